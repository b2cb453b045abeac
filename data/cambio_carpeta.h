// Switching the local data to another folder (the options' data folder):
// the data of the old folder are left as the program leaves them at its
// close (packed and enciphered when so configured), and the new folder is
// made ready as at start (its packed file reconciled, a half-done table swap
// finished, its structure upgraded with the backup offer) before its tables
// are opened.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>

namespace nrv {

class tConfiguracion;

struct tServiciosCambioCarpeta {
  // A remote session to end first (null: none).
  std::function<bool()> Sesion_Remota;
  std::function<void()> Desconectar;
  std::function<void()> Cerrar_Tablas;
  std::function<void()> Procesar_Mensajes;
  // Empaqueta_Datos on the old folder (true also when packing is off).
  std::function<bool(const std::string& carpeta)> Empaquetar;
  // Comprobar_Datos_Encriptados on the new folder: false stops the switch.
  std::function<bool(const std::string& carpeta)> Desempaquetar;
  // The structure check and upgrade of the new folder, with the backup offer.
  std::function<void(const std::string& carpeta)> Actualizar_Estructura;
  // The data module's database pointed at the configured folder.
  std::function<void()> Conectar;
  std::function<bool()> Abrir_Tablas;
};

// Switches to `nueva` (stored in DirDatos); true when its tables are open.
// False, after the failing step told the user, when the new folder cannot
// be used: the caller then ends the program.
bool Cambiar_Carpeta_Datos(tConfiguracion& configuracion, const std::string& nueva,
                           const tServiciosCambioCarpeta& servicios);

}  // namespace nrv
