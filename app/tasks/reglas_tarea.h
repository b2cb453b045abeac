// The rules of one task ("Tarea", a row of BdTareas) as the task editor
// applies them, without a data set or a window:
//   - the enumerations of Tipo, Estado and Prioridad and the editor's modes;
//   - the date edits: each date of the editor is a date plus an hour text,
//     composed on saving (an invalid hour takes the working day's start or
//     end);
//   - Validar_Tarea: the twelve rules in their order, each naming its
//     message and the control to focus;
//   - the state rules and the completion of the expected and real ends
//     (Preparar_Fechas), applied before a post;
//   - the editor's caption.
// The data module's before-post handler (QryTareasBeforePost) keeps the
// three date pairs in step afterwards; nothing here repeats it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nrv {

enum tTipoTarea : int { ttUnica = 0, ttPeriodica = 1 };
enum tEstadoTarea : int { etPendiente = 0, etIniciada = 1, etTerminada = 2, etSuspendida = 3, etAnulada = 4 };
enum tPrioridadTarea : int { ptBaja = 0, ptNormal = 1, ptAlta = 2 };
// Modes of the record dialogs (copy and exception are adds).
enum tModoEditor : int { meVer = 0, meEditar = 1, meAnadir = 2, meEliminar = 3 };

// The module code of tasks.
inline constexpr int kFuncionTareas = 3;

// The controls the rules name, and the pages that hold them.
enum class tControlTarea {
  Ninguno,
  Descripcion,
  FechaIntro,
  Equipo,
  FechaEspIni,
  FechaEspFin,
  FechaIni,
  PorcHecho,
  FechaFin,
  FechaFacturacion,
};
enum class tPaginaTarea : int { Descripcion = 0, Planificacion, Periodicidad, OrdenTrabajo, Documento, Imagen };
// "Descripción" for the description, annotation date and team, else
// "Planificación".
tPaginaTarea Pagina_Control(tControlTarea control);

// ---- Hours
// Whether `texto` is an hour of the day "h:nn" or "hh:nn" (an optional
// ":ss" too); blanks around it are ignored, a blank mask is no hour.
bool Es_Hora_Valida(const std::string& texto);
// The hour as a fraction of a day; nullopt when it is not valid.
std::optional<double> Valor_Hora(const std::string& texto);
// "hh:nn" of the time of day of `instante`.
std::string Texto_Hora(double instante);

// A date edit with its hour edit.
struct tFechaHora {
  std::optional<double> Fecha;  // whole days; nullopt when empty
  std::string Hora;             // as typed

  bool Vacia() const { return !Fecha; }
  // Date + hour when the hour is valid, else the date alone; 0 when empty.
  double Instante() const;
};

// Date + hour when the hour is valid; otherwise date + `porDefecto` (the
// working day's start for a start field, its end for an end field).
double Componer_Fecha(double fecha, const std::string& hora, double porDefecto);

// ---- What the rules read and change
struct tDatosTarea {
  std::string Descripcion;
  std::optional<double> FechaIntro;
  std::optional<int32_t> Equipo;
  tFechaHora EspIni, EspFin, Ini, Fin;
  int Estado = etPendiente;
  std::optional<int> PorcHecho;
  std::optional<double> FechaFacturacion;
};

// The multi-user rights over tasks of other teams (rule 12).
struct tDerechosTarea {
  bool Multiusuario = false;   // multi-user edition with a live remote session
  bool Nueva = false;          // adding (also copy and exception)
  int32_t EquipoUsuario = -1;  // the user's own team, -1 when none
  uint16_t Mascara = 0;        // Derechos_Usuario of the connected user
};
// Whether the user may save the task of `equipo`: always in the local
// edition and for his own team; else bit 0x0100 (create for other teams)
// for a new task, 0x0200 (modify for other teams) for an edited one.
bool Puede_Grabar_Equipo(const tDerechosTarea& derechos, std::optional<int32_t> equipo);

struct tFalloValidacion {
  int Regla = 0;  // 1..12
  std::string Mensaje;
  tControlTarea Control = tControlTarea::Ninguno;
};

inline constexpr const char* kCampoEnBlanco = "No se puede dejar este campo en blanco";
inline constexpr const char* kFinPrevistaAnterior =
    "La fecha prevista de terminación de la tarea no puede ser anterior a la de inicio";
inline constexpr const char* kFaltaFechaInicio = "Debe introducir la fecha de inicio de la tarea";
inline constexpr const char* kPorcentajeNoTerminada =
    "Si la tarea no está terminada, el porcentaje debe ser inferior a 100";
inline constexpr const char* kFaltaFechaFin = "Debe introducir la fecha de terminación de la tarea";
inline constexpr const char* kFinAnterior = "La fecha de terminación de la tarea no puede ser anterior a la de inicio";
inline constexpr const char* kFinFutura = "La fecha de terminación de la tarea no puede ser una fecha futura";
inline constexpr const char* kFacturacionAnterior =
    "La fecha de facturación de la tarea no puede ser anterior a la de terminación";
inline constexpr const char* kSinPrivilegiosOtrosEquipos =
    "No tiene privilegios para editar tareas de otros equipos.\r\rSi desea más información, contacte con el "
    "administrador del sistema.";

// Validar_Tarea: first an empty expected start becomes today at the time
// of `ahora` (written into `datos`); then the rules in order; the first
// that fails is returned, nullopt when all pass.
std::optional<tFalloValidacion> Validar_Tarea(tDatosTarea& datos, const tDerechosTarea& derechos, double ahora);

// ---- Before a post
struct tParametrosTarea {
  double MinutosTarea = 60;   // MinutosTareaDef, at least 1
  double HoraIniTrabajo = 0;  // fractions of a day
  double HoraFinTrabajo = 0;
  double DuracionTrabajo = 0;  // days of the chosen predefined job, 0 none
};

// The values a post receives.
struct tFechasTarea {
  std::optional<double> EspIni, EspFin, Ini, Fin;
  std::optional<int> PorcHecho;
};

// Applies the state rules to the edits (Pendiente, Suspendida, Anulada
// clear the real dates and the progress; Iniciada clears the real end and
// makes an empty progress 0; Terminada makes it 100 and an empty real
// start the real end, hour too), then composes each date with its hour and
// completes the expected end (job duration, else the start; never equal to
// the start) and equal real dates (MinutosTarea apart).
tFechasTarea Preparar_Fechas(tDatosTarea& datos, const tParametrosTarea& parametros);

// The state-button rules for the edits when a state is chosen in edit or
// add mode: "Iniciada" fills an empty real start from the expected start
// (today when empty) and its hour, else the time of `ahora`; "Terminada"
// fills the expected and real dates as the editor does. Other states
// change nothing.
void Aplicar_Boton_Estado(tDatosTarea& datos, const tParametrosTarea& parametros, double ahora);

// ---- Caption
// "Ver tareas", "Editar tarea", "Editar tarea (sólo el estado)", "Añadir
// tarea", "Copiar tarea", "Añadir tarea (excepción a tarea periódica)",
// "Eliminar tarea".
std::string Titulo_Editor_Tarea(int modo, bool copia, bool excepcion, bool soloEstado);

}  // namespace nrv
