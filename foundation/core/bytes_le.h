// Little-endian integers and doubles at a byte address, for the binary
// records the programs read and write field by field.
#pragma once

#include <bit>
#include <cstdint>

namespace nrv {

inline void Poner_U16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline uint16_t Leer_U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void Poner_I16(uint8_t* p, int16_t v) { Poner_U16(p, static_cast<uint16_t>(v)); }
inline int16_t Leer_I16(const uint8_t* p) { return static_cast<int16_t>(Leer_U16(p)); }

inline void Poner_U32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t Leer_U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline void Poner_I32(uint8_t* p, int32_t v) { Poner_U32(p, static_cast<uint32_t>(v)); }
inline int32_t Leer_I32(const uint8_t* p) { return static_cast<int32_t>(Leer_U32(p)); }

inline void Poner_U64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint64_t Leer_U64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline void Poner_F64(uint8_t* p, double v) { Poner_U64(p, std::bit_cast<uint64_t>(v)); }
inline double Leer_F64(const uint8_t* p) { return std::bit_cast<double>(Leer_U64(p)); }

}  // namespace nrv
