/*
 * Changes case, splits, trims and cleans UTF-8 texts by walking their bytes. The case routines
 * share one walker and differ only in direction and in how many characters they may change. The
 * splitting routines look for ASCII bytes, which never occur inside a longer UTF-8 character, so a
 * cut cannot break a letter. Nothing is kept between calls.
 */
#include "foundation/core/textos.h"

#include <algorithm>

namespace nrv {
namespace {

// Second bytes of the UTF-8 forms (lead byte 0xC3) of the Spanish letters.
constexpr unsigned char kMinusculas[] = {0xA1, 0xA9, 0xAD, 0xB1, 0xB3, 0xBA};  // á é í ñ ó ú
// Must keep the order of kMinusculas, since position k in one table is the other case of position
// k in the other.
constexpr unsigned char kMayusculas[] = {0x81, 0x89, 0x8D, 0x91, 0x93, 0x9A};  // Á É Í Ñ Ó Ú

// limite counts characters, not bytes: with 1, "ñu" becomes "Ñu". Passing the byte size covers the
// whole text, as there are never more characters than bytes. Both cases of a letter take the same
// number of bytes, so changes are made in place.
std::string CambiarCaso(const std::string& texto, bool aMayusculas, size_t limite) {
  const unsigned char* desde = aMayusculas ? kMinusculas : kMayusculas;
  const unsigned char* hacia = aMayusculas ? kMayusculas : kMinusculas;
  std::string out = texto;
  size_t i = 0;
  size_t caracteres = 0;
  while (i < out.size() && caracteres < limite) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (c < 0x80) {
      if (aMayusculas && c >= 'a' && c <= 'z') out[i] = static_cast<char>(c - 32);
      if (!aMayusculas && c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c + 32);
      ++i;
    } else if (c == 0xC3 && i + 1 < out.size()) {
      const unsigned char s = static_cast<unsigned char>(out[i + 1]);
      for (size_t k = 0; k < sizeof kMinusculas; ++k) {
        if (s == desde[k]) {
          out[i + 1] = static_cast<char>(hacia[k]);
          break;
        }
      }
      // Both bytes are passed even when no table entry matched, so "ü" stays as it is and counts
      // as one character.
      i += 2;
    } else {
      // Any other character: skip its continuation bytes.
      ++i;
      while (i < out.size() && (static_cast<unsigned char>(out[i]) & 0xC0) == 0x80) ++i;
    }
    ++caracteres;
  }
  return out;
}

}  // namespace

std::string Mayusculas(const std::string& texto) { return CambiarCaso(texto, true, texto.size()); }
std::string Minusculas(const std::string& texto) { return CambiarCaso(texto, false, texto.size()); }
std::string Primera_Mayuscula(const std::string& texto) { return CambiarCaso(texto, true, 1); }

void Separar_Lista(const std::string& texto, std::vector<std::string>& lista) {
  lista.clear();
  size_t inicio = 0;
  // "a;;b;" gives "a", "" and "b": after the final ";" inicio equals the size and the loop ends.
  // An empty text gives an empty list.
  while (inicio < texto.size()) {
    const size_t fin = texto.find(';', inicio);
    if (fin == std::string::npos) {
      lista.push_back(texto.substr(inicio));
      return;
    }
    lista.push_back(texto.substr(inicio, fin - inicio));
    inicio = fin + 1;
  }
}

char Tecla_Rapida(const std::string& titulo) {
  const size_t pos = titulo.find('&');
  // Only the first "&" is looked at: "Sal&ir" gives 'I', and "&&" gives '&'.
  if (pos == std::string::npos || pos + 1 >= titulo.size()) return '\0';
  char c = titulo[pos + 1];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return c;
}

std::string Una_Linea(const std::string& texto) {
  std::string out;
  out.reserve(texto.size());
  for (size_t i = 0; i < texto.size(); ++i) {
    if (texto[i] == '\r') {
      out += ' ';
      // Skipping the line feed makes CR LF one blank; a line feed without a carriage return before
      // it is copied unchanged.
      if (i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
    } else {
      out += texto[i];
    }
  }
  return out;
}

std::string Reemplazar_Caracter(const std::string& texto, char caracter, char reemplazo) {
  std::string out;
  out.reserve(texto.size());
  for (char c : texto) {
    if (c != caracter) {
      out += c;
    } else if (reemplazo != '\0') {
      out += reemplazo;
    }
  }
  return out;
}

int Contar_Caracter(const std::string& texto, char caracter) {
  return static_cast<int>(std::count(texto.begin(), texto.end(), caracter));
}

std::string Recortar(const std::string& texto) {
  // The unsigned casts keep UTF-8 bytes of 0x80 and above from comparing as negative and being
  // cut. In an all-blank text a reaches b and the result is empty.
  size_t a = 0, b = texto.size();
  while (a < b && static_cast<unsigned char>(texto[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(texto[b - 1]) <= ' ') --b;
  return texto.substr(a, b - a);
}

std::vector<std::string> Separar_Lineas(const std::string& texto) {
  std::vector<std::string> lineas;
  std::string linea;
  for (size_t i = 0; i < texto.size(); ++i) {
    const char c = texto[i];
    if (c == '\r' || c == '\n') {
      lineas.push_back(linea);
      linea.clear();
      // Taking CR LF as one break avoids an extra empty line; "a\r\n\r\nb" gives "a", "" and "b".
      if (c == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
    } else {
      linea += c;
    }
  }
  // Only text after the last break is still waiting here, so "a\n" gives one line and an empty
  // text none.
  if (!linea.empty()) lineas.push_back(linea);
  return lineas;
}

}  // namespace nrv
