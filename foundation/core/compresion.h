// The LZW coder of the packed data file's blocks. Its bit stream is a file
// format: blocks written by one version must read back with any other.
//
// Codes 0-255 are single bytes, 256 starts a control (sub-code 1 widens,
// 2 resets the dictionary, 3 ends the data), 257 upwards are dictionary
// strings; codes are 9 to 12 bits wide, packed least significant bit first.
// A stream is 256 2, the data codes with their controls, 256 3 and two
// closing zero codes (bits left in the last byte are not written).
//
// Both routines work on the caller's areas and never write beyond the
// capacity given or read beyond the length given.
#pragma once

#include <cstddef>

namespace nrv {

// The most bytes Comprimir_LZW writes for longitud input bytes: every byte
// one 12-bit data code, 8 control codes per dictionary cycle of 3,839 data
// codes, 6 codes of the stream's own (384,813 for 256,000 bytes).
std::size_t Tamano_Maximo_LZW(std::size_t longitud);

// Compresses longitud bytes at origen into destino (capacidad bytes);
// longitud_destino receives the bytes written. False, with longitud_destino
// 0, when the stream does not fit; Tamano_Maximo_LZW(longitud) always fits.
// No input gives a stream with no data that decodes to nothing.
bool Comprimir_LZW(const void* origen, std::size_t longitud, void* destino, std::size_t capacidad,
                   std::size_t& longitud_destino);

// Decodes the stream at origen (longitud bytes) into destino (capacidad
// bytes) up to its end control; longitud_destino receives the bytes
// produced. False, with longitud_destino 0, for a damaged stream: one that
// does not begin with a reset, names an undefined code, widens past 12 bits,
// runs past its input without an end control, or would overflow destino.
bool Descomprimir_LZW(const void* origen, std::size_t longitud, void* destino,
                      std::size_t capacidad, std::size_t& longitud_destino);

}  // namespace nrv
