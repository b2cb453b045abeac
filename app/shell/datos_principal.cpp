/*
 * Answers the main window's questions about the data by passing them on to the data module, the
 * network user name and the configuration. Calls that read a table or query directly check first
 * that it is open, and give 0, false or no action when it is not. Nothing is cached here, so an
 * answer reflects the state at the moment of the call.
 */
#include "app/shell/datos_principal.h"

#include "data/config.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "data/util_korvex.h"

namespace nrv {

bool tDatosModulo::Bds_Permanentes_Abiertas() { return modulo_.Bds_Permanentes_Abiertas(); }

bool tDatosModulo::Abrir_Bases_Datos_Permanentes() { return modulo_.Abrir_Bases_Datos_Permanentes(); }

void tDatosModulo::Cerrar_Bases_Datos_Permanentes() { modulo_.Cerrar_Bases_Datos_Permanentes(); }

int tDatosModulo::Numero_Tareas() {
  const auto* tareas = modulo_.QryTareas;
  if (!tareas->Active()) return 0;
  const int numero = tareas->RecordCount();
  // A negative record count is reported as 0, so callers can use the result as a plain number.
  return numero < 0 ? 0 : numero;
}

bool tDatosModulo::Sesion_Remota_Activa() { return nrv::Sesion_Remota_Activa(); }

std::string tDatosModulo::Usuario_Red() { return UsuarioRed; }

std::string tDatosModulo::Servidor_Host() { return Config().Leer(cfg::ServidorHost); }

std::string tDatosModulo::Servidor_Ip() { return Config().Leer(cfg::ServidorIP); }

uint16_t tDatosModulo::Derechos_Usuario() { return modulo_.Derechos_Usuario(UsuarioRed); }

uint16_t tDatosModulo::Derechos_Usuario_Tarea() {
  return modulo_.Derechos_Usuario_Tarea(UsuarioRed, modulo_.QryTareas);
}

bool tDatosModulo::Usuario_Con_Otros_Equipos() {
  if (!nrv::Sesion_Remota_Activa() || !modulo_.TblRedUsuarios->Active()) return false;
  const auto valores =
      modulo_.TblRedUsuarios->Lookup("sUsuario", {UsuarioRed}, "fOtrosEquipos;fGrupoUsuarios;fOtrosGrupos");
  for (const auto& valor : valores) {
    // get_if gives null for a value that is not a bool, such as an empty field, so only a real
    // true counts.
    if (const bool* b = std::get_if<bool>(&valor); b && *b) return true;
  }
  return false;
}

bool tDatosModulo::Usuario_Tiene_Derecho(int bit) { return modulo_.Usuario_Tiene_Derecho(UsuarioRed, bit); }

void tDatosModulo::Borrar_Registros_Prueba() {
  Borrar_Registros_Bds(*modulo_.DbBds, "fPrueba = True", true);
  modulo_.Compactar_Base_Datos();
}

void tDatosModulo::Vaciar_Buffers_Navegando() {
  auto* bd = modulo_.DbBds;
  if (bd == nullptr) return;
  for (int i = 0; i < bd->DataSetCount(); ++i) {
    auto* datos = bd->GetDataSet(i);
    // Data sets in another state, such as an edit or insert in progress, are skipped.
    if (datos->Active() && datos->State() == platform::dataset::dsBrowse) datos->FlushBuffers();
  }
}

void tDatosModulo::Releer_Fecha_Modif_Tareas() {
  auto* config = modulo_.TblRedConfig;
  if (!nrv::Sesion_Remota_Activa() || config == nullptr || !config->Active()) return;
  // Refresh comes before the read; otherwise the field could still hold the date from an earlier
  // read.
  config->Refresh();
  modulo_.FechaModifTareaLeida = config->FieldByName("FechaModifTarea").AsDateTime();
}

int tDatosModulo::Equipos_Lista() { return static_cast<int>(ListaEquiposGrupo.size()); }

}  // namespace nrv
