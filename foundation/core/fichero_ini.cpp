/*
 * Holds an ini file in memory as a list of sections, each with its keys in the order they were
 * first seen. Cargar replaces everything held, the other methods read or change the copy in
 * memory, and nothing reaches the disk until Guardar. Lookups go through Buscar, a linear search
 * that returns a pointer into the list. That pointer is valid only until a section is added.
 * Comment lines are not stored, so a loaded and saved file comes out without them.
 */
#include "foundation/core/fichero_ini.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "foundation/core/textos.h"

namespace nrv {
namespace {

bool Igual(const std::string& a, const std::string& b) { return Minusculas(a) == Minusculas(b); }

}  // namespace

bool tFicheroIni::Cargar(const std::string& ruta) {
  secciones_.clear();
  std::ifstream f(ruta, std::ios::binary);
  if (!f) return false;
  std::string linea;
  Seccion* actual = nullptr;
  while (std::getline(f, linea)) {
    const std::string t = Recortar(linea);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[' && t.back() == ']') {
      const std::string nombre = Recortar(t.substr(1, t.size() - 2));
      // A section header that appears twice continues the first one, so its keys are merged.
      actual = const_cast<Seccion*>(Buscar(nombre));
      if (!actual) {
        secciones_.push_back({nombre, {}});
        actual = &secciones_.back();
      }
      continue;
    }
    const size_t igual = t.find('=');
    // Keys before the first section and lines without "=" are skipped. Only the first "=" splits,
    // so "Filtro=a=b" gives the key "Filtro" and the value "a=b".
    if (!actual || igual == std::string::npos) continue;
    const std::string clave = Recortar(t.substr(0, igual));
    const std::string valor = Recortar(t.substr(igual + 1));
    // A repeated key takes the last value read but keeps its first position.
    bool sustituido = false;
    for (auto& [k, v] : actual->valores)
      if (Igual(k, clave)) {
        v = valor;
        sustituido = true;
      }
    if (!sustituido) actual->valores.emplace_back(clave, valor);
  }
  return true;
}

bool tFicheroIni::Guardar(const std::string& ruta) const {
  std::ostringstream os;
  for (const Seccion& s : secciones_) {
    os << '[' << s.nombre << "]\n";
    for (const auto& [k, v] : s.valores) os << k << '=' << v << '\n';
    os << '\n';
  }
  const std::string temporal = ruta + ".nuevo";
  {
    std::ofstream f(temporal, std::ios::binary | std::ios::trunc);
    f << os.str();
    f.flush();
    // The stream's state also covers a failed open or write, so one test after the flush is enough
    // to keep the old file.
    if (!f) {
      std::remove(temporal.c_str());
      return false;
    }
  }
  if (std::rename(temporal.c_str(), ruta.c_str()) != 0) {
    std::remove(temporal.c_str());
    return false;
  }
  return true;
}

const tFicheroIni::Seccion* tFicheroIni::Buscar(const std::string& seccion) const {
  for (const Seccion& s : secciones_)
    if (Igual(s.nombre, seccion)) return &s;
  return nullptr;
}

bool tFicheroIni::Existe_Seccion(const std::string& seccion) const { return Buscar(seccion) != nullptr; }

std::optional<std::string> tFicheroIni::Valor(const std::string& seccion, const std::string& clave) const {
  const Seccion* s = Buscar(seccion);
  if (!s) return std::nullopt;
  for (const auto& [k, v] : s->valores)
    if (Igual(k, clave)) return v;
  return std::nullopt;
}

void tFicheroIni::Fijar(const std::string& seccion, const std::string& clave, const std::string& texto) {
  // One line per value.
  const std::string valor = Reemplazar_Caracter(Una_Linea(texto), '\n', ' ');
  Seccion* s = const_cast<Seccion*>(Buscar(seccion));
  if (!s) {
    secciones_.push_back({seccion, {}});
    s = &secciones_.back();
  }
  for (auto& [k, v] : s->valores)
    if (Igual(k, clave)) {
      v = valor;
      return;
    }
  s->valores.emplace_back(clave, valor);
}

bool tFicheroIni::Borrar(const std::string& seccion, const std::string& clave) {
  Seccion* s = const_cast<Seccion*>(Buscar(seccion));
  if (!s) return false;
  for (auto it = s->valores.begin(); it != s->valores.end(); ++it)
    if (Igual(it->first, clave)) {
      // Erasing invalidates the iterator, so the method returns at once. The section stays even
      // when its last key goes.
      s->valores.erase(it);
      return true;
    }
  return false;
}

}  // namespace nrv
