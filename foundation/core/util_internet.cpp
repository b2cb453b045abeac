/*
 * Converts IPv4 texts between the three-digit form and the usual one, and finds the local
 * computer's name and address. Both conversions read their groups through Entero with 0 as the
 * default, so a malformed group becomes zero instead of raising an error. The host lookup passes
 * its result through Formatear_IP.
 */
#include "foundation/core/util_internet.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "foundation/core/textos.h"

namespace nrv {
namespace {

// The class library's whole-number reading with a default: optional sign,
// decimal digits, within 32 bits; anything else gives the default.
int Entero(const std::string& texto, int defecto) {
  const std::string t = Recortar(texto);
  size_t i = 0;
  bool negativo = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negativo = t[i++] == '-';
  if (i >= t.size()) return defecto;
  long long valor = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return defecto;
    valor = valor * 10 + (t[i] - '0');
    // Checked at each digit so that long input cannot overflow. INT_MAX + 1 is let through here
    // because "-2147483648" needs it; the range test after the sign rejects it for positive
    // numbers.
    if (valor > static_cast<long long>(INT_MAX) + 1) return defecto;
  }
  if (negativo) valor = -valor;
  if (valor > INT_MAX || valor < INT_MIN) return defecto;
  return static_cast<int>(valor);
}

}  // namespace

std::string Formatear_IP(const std::string& texto) {
  std::string resto = texto;
  std::string resultado;
  for (int grupo = 0; grupo < 4; ++grupo) {
    std::string parte;
    if (grupo < 3) {
      const size_t punto = resto.find('.');
      if (punto == std::string::npos) {
        parte.clear();  // no dot: an empty group, the rest kept for the next
      } else {
        parte = resto.substr(0, punto);
        resto.erase(0, punto + 1);
      }
    } else {
      // The last group takes everything left, so in "1.2.3.4.5" it is "4.5", which is not a number
      // and counts as 0.
      parte = resto;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.3d", Entero(parte, 0));
    if (grupo > 0) resultado += '.';
    resultado += buf;
  }
  return resultado == "000.000.000.000" ? std::string() : resultado;
}

std::string Simplificar_IP(const std::string& texto) {
  std::string resultado;
  size_t inicio = 0;
  bool primero = true;
  while (true) {
    const size_t punto = texto.find('.', inicio);
    if (punto == std::string::npos) break;
    if (!primero) resultado += '.';
    resultado += std::to_string(Entero(texto.substr(inicio, punto - inicio), 0));
    primero = false;
    inicio = punto + 1;
  }
  const std::string resto = texto.substr(inicio);
  // Text after the last dot is one more group; being empty after a final dot, it adds nothing.
  if (!resto.empty()) {
    if (!primero) resultado += '.';
    resultado += std::to_string(Entero(resto, 0));
  }
  return resultado;
}

bool Nombre_Y_Direccion_Host(std::string& nombreHost, std::string& direccion, std::string& textoError) {
  direccion.clear();
  char nombre[101] = {};
  // The size passed leaves the last zero byte untouched, so the name stays terminated even if it
  // is cut.
  if (gethostname(nombre, sizeof nombre - 1) != 0) {
    textoError = "No se puede leer el nombre del ordenador.";
    return false;
  }
  // Set before the lookup, so the caller has the name even when resolving fails and direccion
  // stays empty.
  nombreHost = nombre;
  addrinfo pista{};
  pista.ai_family = AF_INET;
  pista.ai_socktype = SOCK_STREAM;
  addrinfo* respuesta = nullptr;
  const int error = getaddrinfo(nombre, nullptr, &pista, &respuesta);
  if (error != 0 || !respuesta) {
    textoError = std::string("No se puede resolver la dirección de ") + nombre + ": " + gai_strerror(error);
    if (respuesta) freeaddrinfo(respuesta);
    return false;
  }
  const auto* ip = reinterpret_cast<const sockaddr_in*>(respuesta->ai_addr);
  // s_addr is in network byte order, so its bytes in memory already follow the written order on
  // any machine.
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&ip->sin_addr.s_addr);
  char texto[32];
  std::snprintf(texto, sizeof texto, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  freeaddrinfo(respuesta);
  direccion = Formatear_IP(texto);
  return true;
}

}  // namespace nrv
