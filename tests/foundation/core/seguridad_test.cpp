/*
 * Checks the encryption wrappers, the UU line codec, the printable form that joins such lines with
 * a separator, and the seeded random generator. Encripta, Desencripta and their buffer variants
 * must agree with each other for keys of 2 to 16 characters; for other lengths they return an
 * empty string and send a notice. AvisosGrabados catches those notices by acting as the
 * process-wide notice service while it is alive. Random inputs come from fixed seeds, so a failure
 * can be repeated.
 */
#include "foundation/core/seguridad.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/core/crypto_twofish.h"
#include "foundation/core/avisos.h"
#include "platform/os/exceptions.h"

namespace nrv {
namespace {

struct Aviso {
  std::string titulo, texto;
  int tipo;
};

// Registers itself on construction and leaves no service on destruction, rather than putting back
// an earlier one, so two recorders must not overlap. A question makes the test fail, since the
// functions under test should only notify.
class AvisosGrabados : public tServicioAvisos {
 public:
  AvisosGrabados() { Fijar_Servicio_Avisos(this); }
  ~AvisosGrabados() override { Fijar_Servicio_Avisos(nullptr); }
  void Mostrar(const std::string& titulo, const std::string& texto, int tipo) override {
    avisos.push_back({titulo, texto, tipo});
  }
  bool Preguntar(const std::string&, const std::string&, bool, int, int) override {
    ADD_FAILURE() << "no question expected";
    return false;
  }
  std::vector<Aviso> avisos;
};

// Yields any byte value, zero included, so code that stops at a zero byte would be caught.
std::string Bytes_Aleatorios(std::mt19937& rng, std::size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

TEST(Seguridad, KeysOf2To16CharactersGoToTwofish) {
  AvisosGrabados avisos;
  // The explicit length keeps the zero byte; without it the string would end after "con".
  const std::string texto("con\0cero", 8);
  for (std::string clave : {"ab", "clave", "0123456789abcdef"}) {
    const std::string cifrado = Encripta(texto, clave);
    EXPECT_EQ(cifrado, TwofishEncryptString(texto, clave));
    // The same text and key must give the same cipher text each time.
    EXPECT_EQ(cifrado, Encripta(texto, clave));
    EXPECT_EQ(Desencripta(cifrado, clave), texto);
    EXPECT_EQ(Encripta_Buffer(texto.data(), texto.size(), clave), cifrado);
    EXPECT_EQ(Desencripta_Buffer(cifrado.data(), cifrado.size(), clave), texto);
  }
  EXPECT_TRUE(avisos.avisos.empty());
}

TEST(Seguridad, RefusedKeyWarnsWithTheOperationsCaptionAndGivesNothing) {
  const std::string texto = "El tamaño de la clave encriptadora no es correcto";
  // The lengths 1, 17 and 0 lie just outside the accepted range.
  for (std::string clave : {std::string("a"), std::string(17, 'k'), std::string()}) {
    // A new recorder for each key starts the count at zero, so exactly four notices are expected.
    AvisosGrabados avisos;
    EXPECT_EQ(Encripta("hola", clave), "");
    EXPECT_EQ(Desencripta("hola", clave), "");
    EXPECT_EQ(Encripta_Buffer("hola", 4, clave), "");
    EXPECT_EQ(Desencripta_Buffer("hola", 4, clave), "");
    ASSERT_EQ(avisos.avisos.size(), 4u);
    const char* titulos[] = {"Encripta", "Desencripta", "Encripta buffer", "Desencripta buffer"};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(avisos.avisos[i].titulo, titulos[i]);
      EXPECT_EQ(avisos.avisos[i].texto, texto);
      EXPECT_EQ(avisos.avisos[i].tipo, taAtencion);
    }
    // An empty cipher text still becomes one line, holding only the length character for zero
    // bytes.
    EXPECT_EQ(Encripta_Texto("hola", clave, "\r\n"), "`");
  }
}

TEST(Seguridad, UUEncodeLines) {
  EXPECT_EQ(UUEncode(""), "`");
  // '#' is 32 + 3 bytes. The 24 bits of "Cat" split into 16, 54, 5 and 52; adding 32 to each gives
  // '0', 'V', '%' and 'T'.
  EXPECT_EQ(UUEncode("Cat"), "#0V%T");
  // A zero value is written as '`', not as the space that 32 + 0 would give.
  EXPECT_EQ(UUEncode(std::string(3, '\0')), "#````");
  EXPECT_EQ(UUEncode("A").size(), 5u);
  // 45 bytes make 15 groups of four characters, plus the length character: 61. A single byte still
  // fills a whole group, hence 5 above.
  EXPECT_EQ(UUEncode(std::string(45, 'x')).size(), 61u);
  try {
    UUEncode(std::string(46, 'x'));
    FAIL();
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "UUEncode: String too long");
  }
  // Every character stays within '!' .. '`'.
  std::string todos;
  // 37 is odd, so the 45 products stay distinct modulo 256 and spread over the byte range.
  for (int b = 0; b < 45; ++b) todos += static_cast<char>(b * 37 % 256);
  for (char c : UUEncode(todos)) {
    EXPECT_GE(c, '!');
    EXPECT_LE(c, '`');
  }
}

TEST(Seguridad, UUDecodeLines) {
  EXPECT_EQ(UUDecode("`"), "");
  EXPECT_EQ(UUDecode("#0V%T"), "Cat");
  EXPECT_EQ(UUDecode("#````"), std::string(3, '\0'));
  // A space lies below '!', 'b' lies above '`', and an empty line has no length character at all.
  for (const char* malo : {" 0V%T", "b0V%T", ""}) {
    try {
      UUDecode(malo);
      FAIL() << malo;
    } catch (const platform::Exception& e) {
      EXPECT_STREQ(e.what(), "UUDecode: Incorrect string format");
    }
  }
  // Lines our writer never makes still decode without reading past the end.
  EXPECT_EQ(UUDecode("M0V%T"), "Cat");   // promises 45 bytes, holds 3
  // '0' and 'V' carry 12 bits, enough for the first byte only: 16 * 4 + 3 = 67, 'C'. The rest of
  // the result is left unchecked.
  EXPECT_EQ(UUDecode("#0V").substr(0, 1), "C");   // a cut last group

  std::mt19937 rng(3);
  // Lengths that aren't multiples of 3 prove that the padding is cut off by the length character.
  for (std::size_t n = 0; n <= 45; ++n) {
    const std::string bytes = Bytes_Aleatorios(rng, n);
    EXPECT_EQ(UUDecode(UUEncode(bytes)), bytes) << n;
  }
}

// A line carries at most 40 bytes. 39 bytes are 13 groups, 1 + 52 = 53 characters; 40 need 14
// groups, 57 characters; the 41st byte starts a second line of 5.
TEST(Seguridad, PrintableFormLineLengths) {
  struct Caso {
    std::size_t bytes;
    std::vector<std::size_t> lineas;
  } casos[] = {
      {0, {1}},  {1, {5}},         {39, {53}},          {40, {57}},
      {41, {57, 5}}, {80, {57, 57}}, {81, {57, 57, 5}},
  };
  for (const Caso& caso : casos) {
    const std::string imprimible = Encripta_Texto(std::string(caso.bytes, 'z'), "clave", "|");
    std::vector<std::size_t> longitudes;
    std::size_t inicio = 0;
    for (std::size_t fin; (fin = imprimible.find('|', inicio)) != std::string::npos; inicio = fin + 1) {
      longitudes.push_back(fin - inicio);
    }
    // No separator follows the last line, so the loop can't see it and it is measured here.
    longitudes.push_back(imprimible.size() - inicio);
    EXPECT_EQ(longitudes, caso.lineas) << caso.bytes;
    if (caso.bytes >= 40) {
      // 'H' is 72, that is 32 + 40 bytes.
      EXPECT_EQ(imprimible[0], 'H');
    }
  }
}

TEST(Seguridad, PrintableFormRoundTrips) {
  std::mt19937 rng(11);
  // These separators use only characters outside '!' to '`', so they can't appear inside an
  // encoded line.
  for (std::string separador : {"\r\n", "\n", " ", "|", "{}", "~~"}) {
    for (std::size_t n : {0u, 1u, 40u, 41u, 200u}) {
      const std::string texto = Bytes_Aleatorios(rng, n);
      const std::string imprimible = Encripta_Texto(texto, "secreta", separador);
      EXPECT_EQ(Desencripta_Texto(imprimible, "secreta", separador), texto)
          << n << " bytes, separator of " << separador.size();
    }
  }
  // Lines kept in a memo come back with line breaks whatever the separator.
  const std::string texto(100, 'q');
  const std::string imprimible = Encripta_Texto(texto, "secreta", "\r\n");
  // The separator passed here is not in the text at all; the line breaks alone must split it, and
  // the extra one at the end must add nothing.
  EXPECT_EQ(Desencripta_Texto(imprimible + "\r\n", "secreta", "|"), texto);
  EXPECT_EQ(Desencripta_Texto("", "secreta", "|"), "");
}

TEST(Seguridad, ProcessGeneratorRepeatsFromASeed) {
  Sembrar_Aleatorio(42);
  std::vector<int> a, b;
  for (int i = 0; i < 20; ++i) a.push_back(Aleatorio(1024));
  Sembrar_Aleatorio(42);
  for (int i = 0; i < 20; ++i) b.push_back(Aleatorio(1024));
  EXPECT_EQ(a, b);
  for (int v : a) {
    EXPECT_GE(v, 0);
    EXPECT_LT(v, 1024);
  }
}

}  // namespace
}  // namespace nrv
