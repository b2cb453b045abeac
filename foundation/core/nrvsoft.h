// The maker's facts that its programs share: web addresses, the name of its
// folder under the system's program folder, and the shared folder where the
// spell-checker dictionaries live. The texts are kept enciphered and decoded
// on every call under a key built at run time.
#pragma once

#include <string>

namespace nrv {

std::string Clave_Textos_Fabricante();  // 12 bytes

std::string Direccion_Fabricante();
std::string Direccion_Sitio_Web();
std::string Direccion_Pagina_Programa();
std::string Direccion_Soporte();
std::string Direccion_Noticias();
std::string Direccion_Descargas();
std::string Nombre_Carpeta_Fabricante();

// The support contact text of the programs' error messages.
std::string Texto_Contacto();

// The system's program folder: the registry value "ProgramFilesDir" of
// HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion; "" when it
// cannot be read.
std::string Directorio_Archivos_Programa();

// The maker's shared folder, full path without a trailing separator.
// Installed: <program folder>/<maker's folder>/Shared, existing or not.
// Otherwise: "Shared" beside the program's folder when it exists, else the
// installed one when it exists, else the current folder.
std::string Directorio_Compartido(bool instalado);

}  // namespace nrv
