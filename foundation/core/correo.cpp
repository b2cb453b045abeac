/*
 * Builds an e-mail draft as one text: headers, then a base64 body, then base64 attachments. Names
 * and subject pass through helpers that encode whatever is not printable ASCII. Attachments are
 * read whole before the content headers are written, because the message is multipart only if at
 * least one could be read.
 */
#include "foundation/core/correo.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/core/textos.h"

namespace nrv {
namespace {

bool AsciiImprimible(const std::string& texto) {
  // Unsigned, so that UTF-8 bytes from 0x80 up fail the upper test instead of turning negative
  // where char is signed.
  for (unsigned char c : texto)
    if (c < 0x20 || c >= 0x7F) return false;
  return true;
}

// An encoded word for any text that is not plain printable ASCII.
std::string Palabra(const std::string& texto) {
  if (AsciiImprimible(texto)) return texto;
  return "=?UTF-8?B?" + Base64(texto) + "?=";
}

std::string Nombre(const std::string& nombre) {
  if (!AsciiImprimible(nombre)) return Palabra(nombre);
  std::string out = "\"";
  for (char c : nombre) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string Lista(const std::vector<std::string>& direcciones, const std::vector<std::string>& nombres) {
  std::string out;
  for (size_t i = 0; i < direcciones.size(); ++i) {
    // A line break followed by a space continues a header, which keeps a long list on short lines.
    if (!out.empty()) out += ",\r\n ";
    const std::string nombre = i < nombres.size() ? Una_Linea(nombres[i]) : std::string();
    if (nombre.empty()) {
      out += direcciones[i];
    } else {
      out += Nombre(nombre) + " <" + direcciones[i] + ">";
    }
  }
  return out;
}

std::string Lineas76(const std::string& b64) {
  std::string out;
  // 76 is MIME's line limit and a multiple of 4, so no base64 group is split. Empty input gives no
  // line.
  for (size_t i = 0; i < b64.size(); i += 76) out += b64.substr(i, 76) + "\r\n";
  return out;
}

std::string FechaRfc(TDateTime fecha) {
  // Fixed English names, as the mail format demands, whatever the locale. DayOfWeek and the month
  // count from 1, hence the - 1 below.
  static const char* const kDias[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMeses[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int a, m, d, h, n, s, ms;
  DecodeDate(fecha, a, m, d);
  DecodeTime(fecha, h, n, s, ms);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d", kDias[DayOfWeek(fecha) - 1], d, kMeses[m - 1], a, h,
                n, s);
  return buf;
}

bool LeerFichero(const std::string& ruta, std::string& datos) {
  std::ifstream f(ruta, std::ios::binary);
  if (!f) return false;
  std::ostringstream os;
  os << f.rdbuf();
  datos = os.str();
  // An empty file sets the failure state of os, not of f, so it still counts as read.
  return static_cast<bool>(f) || f.eof();
}

}  // namespace

bool Direccion_Correo_Aceptable(const std::string& direccion) {
  // The blank test comes first so that front() is not called on an empty string.
  if (Recortar(direccion).empty() || direccion.front() == '-') return false;
  for (unsigned char c : direccion)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

std::string Base64(const std::string& datos) {
  static const char kTabla[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((datos.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size() because size() - 2 would wrap for inputs shorter than two bytes.
  for (; i + 2 < datos.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(datos[i]) << 16) | (static_cast<unsigned char>(datos[i + 1]) << 8) |
                       static_cast<unsigned char>(datos[i + 2]);
    out += kTabla[(v >> 18) & 63];
    out += kTabla[(v >> 12) & 63];
    out += kTabla[(v >> 6) & 63];
    out += kTabla[v & 63];
  }
  // One or two bytes are left: the missing ones count as zero bits and "=" fills the group. "M"
  // gives "TQ==", "Ma" gives "TWE=".
  if (i < datos.size()) {
    unsigned v = static_cast<unsigned char>(datos[i]) << 16;
    if (i + 1 < datos.size()) v |= static_cast<unsigned char>(datos[i + 1]) << 8;
    out += kTabla[(v >> 18) & 63];
    out += kTabla[(v >> 12) & 63];
    out += i + 1 < datos.size() ? kTabla[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Mensaje_RFC5322(const tMensajeCorreo& mensaje, TDateTime fecha, const std::string& separador) {
  std::string out;
  out += "Date: " + FechaRfc(fecha) + "\r\n";
  if (!mensaje.para.empty()) out += "To: " + Lista(mensaje.para, mensaje.nombresPara) + "\r\n";
  if (!mensaje.copia.empty()) out += "Cc: " + Lista(mensaje.copia, mensaje.nombresCopia) + "\r\n";
  if (!mensaje.copiaOculta.empty()) out += "Bcc: " + Lista(mensaje.copiaOculta, mensaje.nombresCopiaOculta) + "\r\n";
  // A line break left in the subject would end the header and turn the rest into another one.
  out += "Subject: " + Palabra(Reemplazar_Caracter(Una_Linea(mensaje.asunto), '\n', ' ')) + "\r\n";
  out += "X-Unsent: 1\r\n";
  out += "MIME-Version: 1.0\r\n";
  // Carries its own content headers, so the same text can finish the main headers or stand as the
  // first part.
  const std::string texto =
      "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Lineas76(Base64(mensaje.cuerpo));

  std::vector<std::pair<std::string, std::string>> adjuntos;
  for (const std::string& ruta : mensaje.adjuntos) {
    std::string datos;
    // Only the file name goes into the message, not its directory.
    if (LeerFichero(ruta, datos)) adjuntos.emplace_back(std::filesystem::path(ruta).filename().string(), datos);
  }
  if (adjuntos.empty()) return out + texto;

  out += "Content-Type: multipart/mixed; boundary=\"" + separador + "\"\r\n\r\n";
  // Part contents are base64, which has no "-", so a content line cannot be taken for a separator.
  out += "--" + separador + "\r\n" + texto;
  for (const auto& [nombre, datos] : adjuntos) {
    const std::string n = Nombre(nombre);
    out += "--" + separador + "\r\n";
    out += "Content-Type: application/octet-stream; name=" + n + "\r\n";
    out += "Content-Transfer-Encoding: base64\r\n";
    out += "Content-Disposition: attachment; filename=" + n + "\r\n\r\n";
    out += Lineas76(Base64(datos));
  }
  out += "--" + separador + "--\r\n";
  return out;
}

}  // namespace nrv
