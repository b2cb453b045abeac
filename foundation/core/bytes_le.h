// Little-endian integers and doubles at a byte address, for the binary
// records the programs read and write field by field: the program units'
// names for the byte-order routines of platform/os.
#pragma once

#include <cstdint>

#include "platform/os/byte_order.h"

namespace nrv {

inline void Poner_U16(uint8_t* p, uint16_t v) { platform::os::StoreU16(p, v); }
inline uint16_t Leer_U16(const uint8_t* p) { return platform::os::LoadU16(p); }
inline void Poner_I16(uint8_t* p, int16_t v) { platform::os::StoreI16(p, v); }
inline int16_t Leer_I16(const uint8_t* p) { return platform::os::LoadI16(p); }
inline void Poner_U32(uint8_t* p, uint32_t v) { platform::os::StoreU32(p, v); }
inline uint32_t Leer_U32(const uint8_t* p) { return platform::os::LoadU32(p); }
inline void Poner_I32(uint8_t* p, int32_t v) { platform::os::StoreI32(p, v); }
inline int32_t Leer_I32(const uint8_t* p) { return platform::os::LoadI32(p); }
inline void Poner_U64(uint8_t* p, uint64_t v) { platform::os::StoreU64(p, v); }
inline uint64_t Leer_U64(const uint8_t* p) { return platform::os::LoadU64(p); }
inline void Poner_F64(uint8_t* p, double v) { platform::os::StoreF64(p, v); }
inline double Leer_F64(const uint8_t* p) { return platform::os::LoadF64(p); }

}  // namespace nrv
