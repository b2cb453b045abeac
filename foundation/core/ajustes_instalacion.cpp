/*
 * Resolves one INI path and reads single settings from it as text or as a yes/no value. The yes/no
 * reader goes through the text reader, so both share the same fallback to the caller's default.
 */
#include "foundation/core/ajustes_instalacion.h"

#include <filesystem>
#include <system_error>

#include "foundation/core/fichero_ini.h"
#include "foundation/core/rutas.h"
#include "foundation/core/textos.h"

namespace nrv {
namespace {

const char kFichero[] = "Instalacion.ini";

}  // namespace

std::string Ruta_Ajustes_Instalacion() {
  const std::string alLado = Ruta_Fichero(Directorio_Programa(), kFichero);
  std::error_code ec;
  // The error_code overload does not throw: a path that cannot be examined counts as absent, and
  // the configuration directory is used.
  if (std::filesystem::is_regular_file(alLado, ec)) return alLado;
  return Ruta_Fichero(Directorio_Archivos(tClaseArchivos::Configuracion), kFichero);
}

std::string Leer_Ajuste_Instalacion(const std::string& seccion, const std::string& clave,
                                    const std::string& defecto) {
  tFicheroIni ini;
  if (!ini.Cargar(Ruta_Ajustes_Instalacion())) return defecto;
  const auto valor = ini.Valor(seccion, clave);
  return valor && !valor->empty() ? *valor : defecto;
}

bool Leer_Ajuste_Instalacion_Bool(const std::string& seccion, const std::string& clave, bool defecto) {
  // The empty default makes a missing setting match neither list below, so the result is defecto.
  // Unknown words such as "2" end there too.
  const std::string valor = Minusculas(Leer_Ajuste_Instalacion(seccion, clave, ""));
  if (valor == "1" || valor == "si" || valor == "sí" || valor == "true" || valor == "verdadero") return true;
  if (valor == "0" || valor == "no" || valor == "false" || valor == "falso") return false;
  return defecto;
}

bool Es_Multiusuario() { return Leer_Ajuste_Instalacion_Bool("Instalacion", "Multiusuario", false); }

}  // namespace nrv
