/*
 * Checks password verifiers, fixed-size strings built from a password and a fresh salt, and the
 * equality test that compares whole strings, zero bytes included. One good verifier is made, then
 * wrong passwords and damaged copies must all be refused.
 */
#include "foundation/core/verificador_clave.h"

#include <gtest/gtest.h>

namespace nrv {
namespace {

TEST(VerificadorClave, AcceptsOnlyItsPasswordAndRejectsDamagedForms) {
  // The lowest iteration setting keeps the test quick.
  const std::string v = Verificador_Clave("Clave\xF1", kMinLog2Iteraciones);
  ASSERT_EQ(v.size(), kTamanioVerificadorClave);
  EXPECT_TRUE(Es_Verificador_Clave(v));
  EXPECT_TRUE(Verificar_Clave("Clave\xF1", v));
  EXPECT_NE(Verificador_Clave("Clave\xF1", kMinLog2Iteraciones), v);  // a fresh salt

  struct tCaso {
    const char* nombre;
    std::string clave;
    std::string verificador;
  };
  // Each copy is damaged in one byte only, so a failure points at that field.
  std::string marca = v, iteraciones = v, hash = v, sal = v;
  marca[0] = 50;
  // One above the highest setting allowed.
  iteraciones[1] = static_cast<char>(kMaxLog2Iteraciones + 1);
  hash[49] ^= 1;
  sal[2] ^= 1;
  const tCaso casos[] = {
      {"other case", "clave\xF1", v},
      {"prefix", "Clave", v},
      {"empty", "", v},
      {"mark", "Clave\xF1", marca},
      {"iterations", "Clave\xF1", iteraciones},
      {"hash bit", "Clave\xF1", hash},
      {"salt bit", "Clave\xF1", sal},
      {"short", "Clave\xF1", v.substr(0, 49)},
      {"old cipher text", "Clave\xF1", "Clave\xF1"},
  };
  for (const tCaso& c : casos) EXPECT_FALSE(Verificar_Clave(c.clave, c.verificador)) << c.nombre;
}

TEST(VerificadorClave, ConstantTimeEquality) {
  EXPECT_TRUE(Iguales_Tiempo_Constante("", ""));
  EXPECT_TRUE(Iguales_Tiempo_Constante(std::string("a\0b", 3), std::string("a\0b", 3)));
  EXPECT_FALSE(Iguales_Tiempo_Constante("abc", "abd"));
  // The strings differ only by a final zero byte, so the length has to count.
  EXPECT_FALSE(Iguales_Tiempo_Constante("abc", std::string("abc\0", 4)));
}

}  // namespace
}  // namespace nrv
