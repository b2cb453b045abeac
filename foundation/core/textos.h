// Spanish-aware text helpers shared by every part of the programs.
//
// The foundation's texts are UTF-8 std::strings; the case routines know the
// Spanish accented letters (á é í ñ ó ú and their capitals) and ASCII, and
// leave every other character alone.
#pragma once

#include <string>
#include <vector>

namespace nrv {

std::string Mayusculas(const std::string& texto);
std::string Minusculas(const std::string& texto);
// The first character through Mayusculas, the rest unchanged.
std::string Primera_Mayuscula(const std::string& texto);

// Clears the list and adds one line per ";"-separated piece, empty pieces
// included, except that a final ";" adds no empty line.
void Separar_Lista(const std::string& texto, std::vector<std::string>& lista);

// The letter after the first "&" of a caption, in capitals (a to z only);
// 0 when there is no "&" or it is the last character.
char Tecla_Rapida(const std::string& titulo);

// The lines of a text, split at CR, LF or CR LF; a final line break ends
// the last line and starts none.
std::vector<std::string> Separar_Lineas(const std::string& texto);

// Every carriage return, with the line feed after it if any, becomes a blank.
std::string Una_Linea(const std::string& texto);

// Every occurrence replaced; removed when the replacement is '\0'.
std::string Reemplazar_Caracter(const std::string& texto, char caracter, char reemplazo);
int Contar_Caracter(const std::string& texto, char caracter);

// Blanks and control characters cut from both ends (the class library's Trim).
std::string Recortar(const std::string& texto);

}  // namespace nrv
