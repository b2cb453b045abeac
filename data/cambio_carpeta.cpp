#include "data/cambio_carpeta.h"

#include "data/cambio_tablas.h"
#include "data/config.h"
#include "foundation/ui/error_handler.h"

namespace nrv {

bool Cambiar_Carpeta_Datos(tConfiguracion& configuracion, const std::string& nueva,
                           const tServiciosCambioCarpeta& servicios) {
  trConfig& cfg = configuracion.Registro();
  const std::string anterior = cfg.Leer(cfg::DirDatos);
  if (servicios.Sesion_Remota && servicios.Sesion_Remota() && servicios.Desconectar) servicios.Desconectar();
  if (servicios.Cerrar_Tablas) servicios.Cerrar_Tablas();
  if (servicios.Procesar_Mensajes) servicios.Procesar_Mensajes();
  // The old folder as the program leaves it at its close.
  if (servicios.Empaquetar) servicios.Empaquetar(anterior);
  cfg.Fijar(cfg::DirDatos, nueva);
  // The new one as at start: unpacked, a half-done swap finished, then
  // upgraded (the packed tables too) before anything opens them.
  if (servicios.Desempaquetar && !servicios.Desempaquetar(nueva)) return false;
  try {
    Completar_Cambio_Tablas(nueva);
    if (servicios.Actualizar_Estructura) servicios.Actualizar_Estructura(nueva);
    if (servicios.Conectar) servicios.Conectar();
  } catch (const std::exception&) {
    Manejar_Excepcion(std::current_exception(), "Error al preparar el directorio de datos");
    return false;
  }
  return !servicios.Abrir_Tablas || servicios.Abrir_Tablas();
}

}  // namespace nrv
