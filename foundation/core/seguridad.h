// Key-checked encryption of the program's texts and buffers (Twofish in
// CFB-8, see crypto_twofish.h) and the printable form of cipher text: UU
// lines of at most 40 cipher bytes joined by a separator of the caller's.
//
// Texts, keys and results are byte strings (Windows-1252 texts; cipher text
// may hold any byte, zero included). A key is accepted when it has 2 to 16
// characters; otherwise the routine shows the warning "El tamaño de la clave
// encriptadora no es correcto" through the message box and returns "".
//
// Also home of the process's pseudo-random generator, seeded from the clock
// on first use; file wiping and the data layer draw from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nrv {

std::string Encripta(std::string_view texto, std::string_view clave);
std::string Desencripta(std::string_view texto, std::string_view clave);
std::string Encripta_Buffer(const void* datos, std::size_t tamano, std::string_view clave);
std::string Desencripta_Buffer(const void* datos, std::size_t tamano, std::string_view clave);

// One UU line of at most 45 bytes; more raises platform::Exception
// "UUEncode: String too long". No bytes give the line "`".
std::string UUEncode(std::string_view bytes);

// The bytes of one UU line. A first character outside '!'..'a' raises
// platform::Exception "UUDecode: Incorrect string format". A last group of
// fewer than four characters reads the missing ones as 0, and a length
// character that promises more bytes than the line holds gives those it holds.
std::string UUDecode(std::string_view linea);

// Encripta, then UU lines of 40 cipher bytes (57 characters) and a shorter
// last one, joined by separador. A refused key gives "`".
std::string Encripta_Texto(std::string_view texto, std::string_view clave,
                           std::string_view separador);

// Splits at separador and at line breaks, skips empty pieces, decodes and
// decrypts. A piece that is not a UU line raises platform::Exception.
std::string Desencripta_Texto(std::string_view imprimible, std::string_view clave,
                              std::string_view separador);

// A pseudo-random number in 0 .. limite - 1 (limite at least 1) from the
// process's generator.
int Aleatorio(int limite);

// Restarts the process's generator from a fixed seed (tests).
void Sembrar_Aleatorio(std::uint32_t semilla);

}  // namespace nrv
