/*
 * Matches names against masks in one pass over the name, going back only to the latest "*", so no
 * recursion is needed.
 */
#include "foundation/core/mascaras.h"

#include <cctype>

namespace nrv {

bool Tiene_Comodines(const std::string& nombre) { return nombre.find_first_of("*?") != std::string::npos; }

bool Coincide_Mascara(const std::string& nombre, const std::string& mascara) {
  if (mascara == "*.*" || mascara == "*") return true;
  // Iterative match with one back-tracking point per "*".
  size_t n = 0, m = 0, estrella = std::string::npos, marca = 0;
  auto igual = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  while (n < nombre.size()) {
    if (m < mascara.size() && (mascara[m] == '?' || (mascara[m] != '*' && igual(mascara[m], nombre[n])))) {
      ++n;
      ++m;
    } else if (m < mascara.size() && mascara[m] == '*') {
      estrella = m++;
      marca = n;
    } else if (estrella != std::string::npos) {
      // Lets the latest "*" take one more character and tries again after it. With "BD*.dat" and
      // "BD12.dat" the star first takes nothing, then "1", then "12", where ".dat" fits.
      m = estrella + 1;
      n = ++marca;
    } else {
      return false;
    }
  }
  while (m < mascara.size() && mascara[m] == '*') ++m;
  // "name.*" also matches "name" without extension, as the shell does.
  if (m + 2 == mascara.size() && mascara[m] == '.' && mascara[m + 1] == '*') return true;
  return m == mascara.size();
}

}  // namespace nrv
