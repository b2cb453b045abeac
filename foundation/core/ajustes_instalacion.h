// Installation settings of the programs: the edition and the built-in keys.
//
// They live in "Instalacion.ini": the one beside the program when there is
// one (an installer's), else the one in Directorio_Archivos of configuration.
//
//   [Instalacion]
//   Multiusuario=1            ; the multi-user edition (default: local)
//   [Claves]
//   ClaveConfig=...           ; each key defaults to the program's built-in one
//   PasswordTablas=...
//   ClaveAccesoPrograma=...
//
// A key is a secret: it is never logged or shown.
#pragma once

#include <string>

namespace nrv {

std::string Ruta_Ajustes_Instalacion();
// The value of a setting, or the default when the file or the value is
// missing or empty. Read anew on every call.
std::string Leer_Ajuste_Instalacion(const std::string& seccion, const std::string& clave,
                                    const std::string& defecto);
bool Leer_Ajuste_Instalacion_Bool(const std::string& seccion, const std::string& clave, bool defecto);

// True in the multi-user edition.
bool Es_Multiusuario();

}  // namespace nrv
