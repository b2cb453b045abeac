/*
 * Checks the conversion of IPv4 addresses between a padded form with three digits in each group
 * and the plain form, and the lookup of this machine's name and address, which is given in the
 * padded form.
 */
#include "foundation/core/util_internet.h"

#include <gtest/gtest.h>

namespace nrv {
namespace {

TEST(UtilInternet, FormatearIpWritesThreeDigitGroups) {
  // The last group takes all the text still left: in "1.2" that is 2, with zeros between, and in
  // "1.2.3.4.5" it is "4.5", which isn't a number and gives 0. Numbers too large also count as 0,
  // and an all-zero result becomes an empty text.
  struct Caso {
    const char* texto;
    const char* esperado;
  } casos[] = {
      {"192.168.1.10", "192.168.001.010"},
      {"10 . 0 . 0 . 1", "010.000.000.001"},
      {"0.0.0.0", ""},
      {"", ""},
      {"1.2", "001.000.000.002"},
      {"1000.1.1.1", "1000.001.001.001"},
      {"a.b.c.d", ""},
      {"192.168.001.010", "192.168.001.010"},
      {"1.2.3.4.5", "001.002.003.000"},
      {"99999999999.1.1.1", "000.001.001.001"},
      {"-1.0.0.1", "-001.000.000.001"},
  };
  for (const Caso& c : casos) EXPECT_EQ(Formatear_IP(c.texto), c.esperado) << c.texto;
}

TEST(UtilInternet, SimplificarIpDropsLeadingZeros) {
  struct Caso {
    const char* texto;
    const char* esperado;
  } casos[] = {
      {"192.168.001.010", "192.168.1.10"},
      {"010.000.000.001.", "10.0.0.1"},
      {"010.0x0.000.001", "10.0.0.1"},
      {" 001 .002.003.004", "1.2.3.4"},
      {"", ""},
      {"7", "7"},
  };
  for (const Caso& c : casos) EXPECT_EQ(Simplificar_IP(c.texto), c.esperado) << c.texto;
  EXPECT_EQ(Simplificar_IP(Formatear_IP("172.16.5.20")), "172.16.5.20");
}

TEST(UtilInternet, LocalHostNameAndAddress) {
  std::string nombre, direccion, error;
  if (Nombre_Y_Direccion_Host(nombre, direccion, error)) {
    EXPECT_FALSE(nombre.empty());
    // Four groups of three digits and three dots.
    EXPECT_EQ(direccion.size(), 15u) << direccion;
    EXPECT_EQ(Formatear_IP(Simplificar_IP(direccion)), direccion);
  } else {
    EXPECT_FALSE(error.empty());  // a host without a resolvable name
  }
}

}  // namespace
}  // namespace nrv
