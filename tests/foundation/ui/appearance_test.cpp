/*
 * Checks the font record and the default appearance values. A font record is built from loose
 * values, written into a fixed-size byte block and read back, so the tests pin both the byte
 * layout and the round trip. A separate reader takes a face and size from typed text and fills the
 * gaps from a base record. The last test pins the values a new appearance object starts with.
 */
#include "foundation/ui/appearance.h"

#include <array>

#include <gtest/gtest.h>

namespace nrv {
namespace {

TEST(RegistroFuente, LaysOutFieldsLittleEndianAndLeavesReservedBytes) {
  std::array<uint8_t, kTamanioRegistroFuente> bytes;
  // The filler shows which bytes the writer touches: 57 to 59 must come back as 0, while those
  // from 65 on must still hold 0xEE.
  bytes.fill(0xEE);
  const trFuente fuente = Crear_Registro_Fuente("Tahoma Ñ", -11, kNegrita | kSubrayado, Color_RGB(1, 2, 3), 0);
  Escribir_Registro_Fuente(fuente, bytes);

  EXPECT_EQ(bytes[0], 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[1]), 8), "Tahoma \xD1");  // Windows-1252
  EXPECT_EQ(bytes[9], 0);
  EXPECT_EQ(bytes[51], 0);
  // -11 as a 32-bit two's complement number is 0xFFFFFFF5, stored with its lowest byte first.
  EXPECT_EQ((std::array<uint8_t, 4>{bytes[52], bytes[53], bytes[54], bytes[55]}),
            (std::array<uint8_t, 4>{0xF5, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(bytes[56], 5);
  EXPECT_EQ((std::array<uint8_t, 3>{bytes[57], bytes[58], bytes[59]}), (std::array<uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ((std::array<uint8_t, 4>{bytes[60], bytes[61], bytes[62], bytes[63]}),
            (std::array<uint8_t, 4>{1, 2, 3, 0}));
  EXPECT_EQ(bytes[64], 0);
  for (size_t i = 65; i < kTamanioRegistroFuente; ++i) ASSERT_EQ(bytes[i], 0xEE) << i;

  EXPECT_EQ(Leer_Bytes_Fuente(bytes), fuente);
}

TEST(RegistroFuente, NamesAreCutToFiftyCharacters) {
  const QString largo(60, 'x');
  EXPECT_EQ(Crear_Registro_Fuente(largo, 8, 0, 0, 1).Nombre.size(), 50);

  std::array<uint8_t, kTamanioRegistroFuente> bytes{};
  trFuente fuente;
  fuente.Nombre = largo;
  Escribir_Registro_Fuente(fuente, bytes);
  EXPECT_EQ(bytes[0], 50);

  bytes[0] = 200;  // a damaged length reads as 50 characters at most
  EXPECT_EQ(Leer_Bytes_Fuente(bytes).Nombre, QString(50, 'x'));
}

TEST(RegistroFuente, ReadsFaceAndSizeBackFromAControlText) {
  const trFuente base{"Arial", 8, kCursiva, Color_RGB(9, 9, 9), 1};
  struct Caso {
    const char* texto;
    const char* nombre;
    int tamanio;
  };
  // A missing size, or one that is not a number such as "grande", falls back to the 8 of the base
  // record.
  for (const Caso& c : {Caso{" Verdana, 12", "Verdana", 12}, Caso{"Verdana", "Verdana", 8},
                        Caso{" Courier New , grande", "Courier New", 8}}) {
    const trFuente r = Leer_Registro_Fuente_Control(c.texto, base);
    EXPECT_EQ(r.Nombre, c.nombre) << c.texto;
    EXPECT_EQ(r.Tamanio, c.tamanio) << c.texto;
    EXPECT_EQ(r.Estilo, kCursiva);
    EXPECT_EQ(r.Color, base.Color);
  }
}

TEST(Apariencia, StartsWithTheProgramDefaults) {
  const tApariencia a;
  EXPECT_EQ(a.Fuente_Edicion.Estilo, kNegrita);
  EXPECT_EQ(a.Fuente_Notas_Informes.Tamanio, 10);
  EXPECT_EQ(a.Fuente_General, (trFuente{"Arial", 8, 0, 0, 1}));
  EXPECT_EQ(a.Color_Grids, Color_RGB(232, 232, 234));
  EXPECT_EQ(a.Color_Resaltado, Color_RGB(0, 0, 128));
  EXPECT_FALSE(a.Fuentes_Configuradas);
  EXPECT_EQ(a.Posicion_En_Ini, nullptr);
}

}  // namespace
}  // namespace nrv
