// The main window's decisions without widgets: which task commands are
// enabled, the caption, the clock panels, how long a hint stays, where the
// window opens, the first page and the backup reminder. The presenter
// (presentador_principal.h) gathers the facts and applies the answers.
#pragma once

#include <cstdint>
#include <string>

#include "data/registro_config.h"
#include "foundation/core/fecha_hora.h"
#include "foundation/ui/screen_rules.h"

namespace nrv {

// The five pages, in the order of the tabs.
enum tPaginaPrincipal : int {
  pgPlannerDiario = 0,
  pgPlannerMensual = 1,
  pgTareas = 2,
  pgEstadisticas = 3,
  pgFacturacion = 4,
};
inline constexpr int kNumPaginasPrincipal = 5;

// The module code a page makes active: 2 planner, 3 tasks, 8 statistics,
// 9 invoicing; 0 for any other index.
int Funcion_Pagina(int pagina);

// What the enabling of the task commands depends on.
struct tHechosAcciones {
  int NumRegistros = 0;  // records of the task browse query
  int Pagina = pgTareas;
  // On a planner page: the planner shows the current task's item selected
  // (or, on the daily page, in its header row; or as an occurrence).
  bool ItemPlanificador = false;
  bool FiltroContenidoActivo = false;
  bool HayTextoBusqueda = false;  // the find dialog holds a text
  // Multi-user edition in a live remote session: the rights below narrow
  // the commands.
  bool AplicarDerechos = false;
  uint16_t DerechosTarea = 0;    // the user's rights on the current task
  uint16_t DerechosUsuario = 0;  // the user's own rights
  // The user's row has fOtrosEquipos, fGrupoUsuarios or fOtrosGrupos.
  bool UsuarioConOtrosEquipos = false;
};

struct tEstadoAcciones {
  bool FiltrarContenido = false;
  bool InformesTareas = false;
  bool ExportarPropio = false;
  bool ExportarTexto = false;
  bool Buscar = false;
  bool RepBuscar = false;
  bool Localizar = false;
  bool ImportarExportar = false;
  bool PresentarInforme = false;  // the grid report
  bool EliminarDisponibles = false;
  bool Nueva = false;
  bool Ver = false;
  bool Copiar = false;
  bool Editar = false;  // also the shared edit command
  bool Eliminar = false;
  bool Documentos = false;
  bool Email = false;
  bool Historial = false;
  bool EditarHistorial = false;
  bool operator==(const tEstadoAcciones&) const = default;
};

tEstadoAcciones Reglas_Acciones(const tHechosAcciones& hechos);

// The caption: the program's title, then " [Datos en <folder>]" when the
// data folder differs (in upper case) from the default one, or, in a remote
// session, " [<user> conectado a <host or address>]".
struct tHechosTitulo {
  std::string Titulo;
  bool SesionRemota = false;
  std::string DirDatos;
  std::string DirDatosDefecto;
  std::string Usuario;
  std::string Host;
  std::string Ip;
};
std::string Texto_Titulo(const tHechosTitulo& hechos);

// The date panel: weekday and long date on monitors at least 1024 pixels
// wide, weekday and short date below.
std::string Texto_Panel_Fecha(TDateTime ahora, int anchoMonitor);
std::string Texto_Panel_Hora(TDateTime ahora);

// A hint as shown: a marker "{<n>}" makes it stay n seconds and is removed
// when it ends the hint; any other hint stays 3 seconds.
struct tHintMostrado {
  std::string Texto;
  int Milisegundos = 3000;
  bool operator==(const tHintMostrado&) const = default;
};
tHintMostrado Regla_Hint(const std::string& hint);
// The long part of a hint "short|long" (the whole text without a bar).
std::string Parte_Larga_Hint(const std::string& hint);

// Where the main window opens. With stored bounds (PosicionVentanas and a
// stored width plus height other than 0) it takes them, moved back onto the
// monitor when it does not lie wholly on it, and maximises later when the
// stored state was 2. Otherwise it opens normal at 95 % of the monitor
// (100 % on monitors 640 pixels wide or narrower), centred, and those
// bounds are stored.
struct tLimitesIniciales {
  tRect Rect;
  bool Maximizar = false;
  bool Guardar = false;
  bool operator==(const tLimitesIniciales&) const = default;
};
tLimitesIniciales Limites_Iniciales(bool posicionVentanas, const trPosVentana& guardada, const tRect& monitor);
// The state stored at close: maximised 2, anything else (minimised too) 0.
uint8_t Estado_A_Guardar(bool maximizada);

// The page opened at start: PaginaActiva when VentanaIni is 5 (the page of
// the last close), else VentanaIni; an index outside the pages opens the
// first one.
int Pagina_Inicial(int ventanaIni, int paginaActiva);

// Whether the start offers a backup: the reminder is on, a backup was made
// before and it is at least `dias` days old.
bool Recordar_Backup(bool avisar, TDateTime fechaUltBackup, TDateTime hoy, int dias);

}  // namespace nrv
