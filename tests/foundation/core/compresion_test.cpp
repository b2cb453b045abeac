/*
 * Tests LZW compression and decompression through small wrappers that size the output area and cut
 * it to the length reported. Streams are either produced by Comprimir, from repeatable
 * pseudorandom data, or put together code by code with Empaquetar when they have to be malformed.
 * Both routines must report a length of 0 when they fail, and decompression must stay inside its
 * area even for a damaged stream.
 */
#include "foundation/core/compresion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace nrv {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Comprimir(const Bytes& datos) {
  Bytes salida(Tamano_Maximo_LZW(datos.size()));
  // Starts at a wrong length, so a routine that forgets to set it is noticed.
  std::size_t n = 99;
  EXPECT_TRUE(Comprimir_LZW(datos.data(), datos.size(), salida.data(), salida.size(), n));
  salida.resize(n);
  return salida;
}

// Decodes into an area of the given capacity; false for a damaged stream.
bool Descomprimir(const Bytes& flujo, std::size_t capacidad, Bytes& resultado) {
  // The fill differs from zero, so output that was counted but not written does not pass for
  // zeros.
  resultado.assign(capacidad, 0xCC);
  std::size_t n = 99;
  const bool ok = Descomprimir_LZW(flujo.data(), flujo.size(), resultado.data(), capacidad, n);
  if (!ok) {
    EXPECT_EQ(n, 0u);
  }
  resultado.resize(n);
  return ok;
}

// Packs codes of the given widths as the stream does, least significant bit first.
Bytes Empaquetar(const std::vector<std::pair<unsigned, int>>& codigos) {
  Bytes salida;
  std::uint32_t pendientes = 0;
  int n = 0;
  for (auto [codigo, ancho] : codigos) {
    // At most 7 bits are left over and the widest code has 12, so 32 bits are enough. A code must
    // fit its width, or its upper bits would spoil the next one. For 256 and 2, both 9 bits wide,
    // the first bytes are 00 and 05.
    pendientes |= codigo << n;
    n += ancho;
    for (; n >= 8; n -= 8, pendientes >>= 8) salida.push_back(static_cast<std::uint8_t>(pendientes));
  }
  if (n > 0) salida.push_back(static_cast<std::uint8_t>(pendientes));
  return salida;
}

Bytes Aleatorios(std::size_t n, unsigned semilla, int valores = 256) {
  std::mt19937 rng(semilla);
  Bytes datos(n);
  // The generator's sequence is fixed by the C++ standard, so a seed gives the same data on every
  // platform. Fewer distinct values mean more repetition and better compression.
  for (auto& b : datos) b = static_cast<std::uint8_t>(rng() % valores);
  return datos;
}

TEST(Lzw, KnownStreams) {
  // Read as 9-bit codes this is 256 2 (reset), 65 (the byte 0x41) and 256 3 (end).
  EXPECT_EQ(Comprimir({0x41}), (Bytes{0x00, 0x05, 0x04, 0x01, 0x38, 0x00, 0x00}));
  // The second 257 is read before it is defined.
  const Bytes cuatro = Comprimir({0x41, 0x41, 0x41, 0x41});
  // The codes are 256 2, 65, 257, 65, 256 3, which give A, AA and A. The decoder meets 257 while
  // it has only one A behind it, and must build AA from that previous text.
  EXPECT_EQ(cuatro, (Bytes{0x00, 0x05, 0x04, 0x09, 0x18, 0x04, 0xE0, 0x00, 0x00, 0x00}));
  Bytes leido;
  ASSERT_TRUE(Descomprimir(cuatro, 4, leido));
  EXPECT_EQ(leido, (Bytes{0x41, 0x41, 0x41, 0x41}));
}

// Codes stop at 12 bits, 4096 values, so the 70000 random bytes use up the table and force resets.
TEST(Lzw, RoundTripsThroughWideningsAndResets) {
  struct Caso {
    const char* nombre;
    Bytes datos;
  } casos[] = {
      {"empty", {}},
      {"random 70000", Aleatorios(70000, 1)},
      {"few symbols", Aleatorios(200000, 2, 4)},
      {"text-like", Aleatorios(100000, 3, 30)},
      {"zeros", Bytes(256000, 0)},
      {"one of each", [] {
         Bytes b;
         for (int i = 0; i < 256; ++i) b.push_back(static_cast<std::uint8_t>(i));
         return b;
       }()},
  };
  for (const Caso& caso : casos) {
    const Bytes flujo = Comprimir(caso.datos);
    Bytes leido;
    // Exactly the original size is enough room.
    ASSERT_TRUE(Descomprimir(flujo, caso.datos.size(), leido)) << caso.nombre;
    EXPECT_EQ(leido, caso.datos) << caso.nombre;
  }
}

TEST(Lzw, IncompressibleBlockStaysWithinTheBound) {
  // One 12-bit code per byte costs 1.5 bytes, 384000 for this block; the bound lies 813 above
  // that.
  EXPECT_EQ(Tamano_Maximo_LZW(256000), 384813u);
  const Bytes datos = Aleatorios(256000, 4);
  const Bytes flujo = Comprimir(datos);
  EXPECT_LE(flujo.size(), 384813u);
  Bytes leido;
  ASSERT_TRUE(Descomprimir(flujo, 256000, leido));
  EXPECT_EQ(leido, datos);
}

TEST(Lzw, CompressionRefusesAnAreaTooSmall) {
  const Bytes datos = Aleatorios(1000, 5);
  Bytes salida(100);
  std::size_t n = 99;
  EXPECT_FALSE(Comprimir_LZW(datos.data(), datos.size(), salida.data(), salida.size(), n));
  EXPECT_EQ(n, 0u);
}

TEST(Lzw, NothingAfterTheEndControlIsDelivered) {
  const Bytes datos = Aleatorios(5000, 6, 16);
  Bytes flujo = Comprimir(datos);
  flujo.insert(flujo.end(), {0xFF, 0x12, 0x34, 0x56});
  Bytes leido;
  // The area has twice the room needed, so output decoded from the appended bytes would show.
  ASSERT_TRUE(Descomprimir(flujo, 10000, leido));
  EXPECT_EQ(leido, datos);
}

TEST(Lzw, DamagedStreamsFailCleanly) {
  struct Caso {
    const char* nombre;
    Bytes flujo;
  } casos[] = {
      {"empty", {}},
      {"no reset first", Empaquetar({{65, 9}, {256, 9}, {3, 9}, {0, 9}})},
      {"widen before reset", Empaquetar({{256, 9}, {1, 9}, {256, 9}, {2, 9}, {256, 9}, {3, 9}})},
      {"undefined code", Empaquetar({{256, 9}, {2, 9}, {65, 9}, {300, 9}, {256, 9}, {3, 9}})},
      {"next code with no previous", Empaquetar({{256, 9}, {2, 9}, {257, 9}, {256, 9}, {3, 9}})},
      {"widen past 12 bits", Empaquetar({{256, 9}, {2, 9}, {65, 9}, {256, 9}, {1, 9},
                                         {256, 10}, {1, 10}, {256, 11}, {1, 11},
                                         {256, 12}, {1, 12}, {256, 12}, {3, 12}})},
      {"no end control", Empaquetar({{256, 9}, {2, 9}, {65, 9}, {66, 9}})},
  };
  // Each stream breaks one rule. In the undefined code case, for instance, 300 comes after a
  // single 65, when no such entry can exist yet.
  for (const Caso& caso : casos) {
    Bytes leido;
    EXPECT_FALSE(Descomprimir(caso.flujo, 1000, leido)) << caso.nombre;
  }
}

TEST(Lzw, TruncatedOrOversizedOutputFailsCleanly) {
  const Bytes datos = Aleatorios(20000, 7, 8);
  const Bytes flujo = Comprimir(datos);
  Bytes leido;
  EXPECT_FALSE(Descomprimir(flujo, datos.size() - 1, leido));
  EXPECT_FALSE(Descomprimir(flujo, 0, leido));
  // Here the area is ample, so the failure comes from the cut alone. The cut that lacks just the
  // last byte is left out: in the streams of KnownStreams the end control is already complete
  // before that byte.
  for (std::size_t corte = 0; corte + 1 < flujo.size(); corte += 97) {
    EXPECT_FALSE(Descomprimir(Bytes(flujo.begin(), flujo.begin() + corte), 40000, leido)) << corte;
  }
}

TEST(Lzw, CorruptedBytesNeverOverrunTheArea) {
  const Bytes datos = Aleatorios(30000, 8, 20);
  const Bytes flujo = Comprimir(datos);
  std::mt19937 rng(9);
  for (int intento = 0; intento < 300; ++intento) {
    Bytes roto = flujo;
    // The mask runs from 1 to 255 and is never zero, so each step alters a byte.
    for (int k = 0; k < 3; ++k) roto[rng() % roto.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
    // The area is exact: a guard byte after it must survive.
    Bytes area(datos.size() + 1, 0xAB);
    std::size_t n = 0;
    // A damaged stream may still decode, so the result itself is not checked, only that the length
    // and the area's limit are respected.
    const bool ok = Descomprimir_LZW(roto.data(), roto.size(), area.data(), datos.size(), n);
    EXPECT_LE(n, datos.size());
    EXPECT_EQ(area.back(), 0xAB);
    if (!ok) {
      EXPECT_EQ(n, 0u);
    }
  }
}

}  // namespace
}  // namespace nrv
