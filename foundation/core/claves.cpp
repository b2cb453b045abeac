#include "foundation/core/claves.h"

#include "foundation/core/ajustes_instalacion.h"
#include "foundation/core/seguridad.h"

namespace nrv {
namespace {

// Scrambling material: each key is enciphered out of a slice of a text under
// another text; the table password is stored enciphered under the
// configuration key.
const char kTextoConfig[] = "TareasNRV:configuracion-clave";
const char kClaveConfig[] = "Cfg$Nrv_2018";
const char kTextoAcceso[] = "TareasNRV:acceso-al-programa!";
const char kClaveAcceso[] = "Acc%Nrv_2018";
const unsigned char kPasswordTablas[9] = {0x55, 0x19, 0xD2, 0x66, 0x28, 0xC4, 0x87, 0x93, 0xCE};

std::string Clave_Config_Interna() { return Encripta(std::string(kTextoConfig).substr(1, 14), kClaveConfig); }

}  // namespace

std::string Clave_Config() { return Leer_Ajuste_Instalacion("Claves", "ClaveConfig", Clave_Config_Interna()); }

std::string Password_Tablas() {
  const std::string defecto =
      Desencripta(std::string(reinterpret_cast<const char*>(kPasswordTablas), sizeof kPasswordTablas),
                  Clave_Config_Interna());
  return Leer_Ajuste_Instalacion("Claves", "PasswordTablas", defecto);
}

std::string Clave_Acceso_Programa() {
  return Leer_Ajuste_Instalacion("Claves", "ClaveAccesoPrograma",
                                 Encripta(std::string(kTextoAcceso).substr(1, 14), kClaveAcceso));
}

}  // namespace nrv
