// TEditorTarea: the task editor's presenter (TFormEditarTarea's logic
// without widgets). One task is viewed, edited, added, copied, turned from
// an occurrence into a task of its own, or deleted:
//   Abrir     binds the record: in view mode the caller's browse query, in
//             every other mode the live query QryTareasVivo, prepared as a
//             copy of the list's query, located on the task (a task deleted
//             meanwhile: "El registro al que intenta acceder ha sido
//             borrado", nothing opens) and put into edit or insert;
//   Valores   what the dialog shows, read from the record (dates without
//             their times, which go to the hour edits);
//   Aceptar   the save (Grabar_Tarea) or the delete, with the messages of
//             the task rules;
//   Cerrar    the record cancelled and the live query closed, always.
// The view forwards changes (Cambio), the state buttons, the project and
// job choices and the picture page, and shows what the presenter answers.
// Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/tasks/grabacion_tarea.h"
#include "app/tasks/reglas_tarea.h"
#include "app/tasks/tareas_periodicas.h"

namespace korvex::components {
class TKORVEXQuery;
}
namespace platform::dataset {
class TDataSet;
}

namespace nrv {

class TFormModuloDatos;

// What the dialog's controls hold.
struct tCamposEditor {
  std::string Descripcion, Notas, NumOT, NotasOT;
  std::optional<double> FechaIntro, FechaFacturacion;
  tFechaHora EspIni, EspFin, Ini, Fin;
  std::optional<int> PorcHecho;
  std::optional<double> HorasFacturadas, ImporteFacturado;
  int Estado = etPendiente;
  int Prioridad = ptNormal;
  std::optional<int32_t> Equipo, Cliente, Proyecto, Trabajo, CreadaPor, Evento;
  bool OTImprimida = false, NoImprimirOT = false, OcultarRecurrencia = false;
  // The recurrence page; nullopt when the stored rule cannot be read (it is
  // then kept as it is).
  std::optional<tModeloRecurrencia> Recurrencia = tModeloRecurrencia{};
  std::string Imagen;  // JPEG bytes
};

struct tAperturaTarea {
  int Modo = meVer;
  // The caller's task data set, on the task (for a copy, the source).
  korvex::components::TKORVEXQuery* Origen = nullptr;
  bool Copia = false;
  double Inicio = -1, Fin = -1;  // negative: none
  int IndiceEquipo = -1;         // into ListaEquiposGrupo; negative: none
  bool Excepcion = false;        // an occurrence turned into a task
};

// What the state buttons leave editable.
struct tEdicionEstado {
  bool FechasReales = false;  // the real-dates panel
  bool FinReal = false;
  bool Progreso = false;
  bool Facturacion = false;
};

struct tResultadoAceptar {
  bool Cerrar = false;
  bool Ok = false;
  // A rule failed: the page and control to show.
  std::optional<tPaginaTarea> Pagina;
  tControlTarea Control = tControlTarea::Ninguno;
};

inline constexpr const char* kRegistroBorradoTarea = "El registro al que intenta acceder ha sido borrado";
inline constexpr const char* kPreguntaClienteProyecto =
    "¿Desea cambiar el cliente actual por el cliente asociado al proyecto?";
inline constexpr const char* kPreguntaTrabajo =
    "¿Desea perder los datos actuales de la tarea y sustituirlos por los del trabajo predefinido seleccionado?";
inline constexpr const char* kPreguntaEliminarImagen = "¿Desea eliminar la imagen del registro actual?";
inline constexpr const char* kErrorEliminarRegistro = "Error al intentar eliminar un registro";

// Keys and names of a master table ("BdEquipos", "BdClientes",
// "BdProyectos", "BdTrabajos") in name order.
std::vector<std::pair<int32_t, std::string>> Lista_Maestra(const std::string& tabla);

class TEditorTarea {
 public:
  TEditorTarea(TFormModuloDatos& modulo, iNumeracionOT* numeracion);
  ~TEditorTarea();
  TEditorTarea(const TEditorTarea&) = delete;
  TEditorTarea& operator=(const TEditorTarea&) = delete;

  // False when nothing opens: the task was deleted meanwhile, or a delete
  // was done at once (option "Pre&sentar los datos del registro a borrar"
  // off; Eliminado() tells).
  bool Abrir(const tAperturaTarea& apertura);
  bool Eliminado() const { return eliminado_; }
  void Cerrar();

  int Modo() const { return apertura_.Modo; }
  bool Copia() const { return apertura_.Copia; }
  bool Excepcion() const { return apertura_.Excepcion; }
  std::string Titulo() const;
  // Multi-user edition, editing with right 0x0800: only the state, the
  // real dates and the notes change.
  bool Solo_Estado() const;
  // The work-order number is typed by hand (automatic numbering off).
  bool NumOT_Editable() const { return !numeracionAutomatica_; }
  // The creating team may be changed (an administrator editing or adding).
  bool Creador_Editable() const;
  bool Editable() const { return apertura_.Modo == meEditar || apertura_.Modo == meAnadir; }

  const tCamposEditor& Valores() const { return valores_; }
  // The record as it is now (view mode: after the navigator moved).
  void Releer();
  platform::dataset::TDataSet* Registro() const { return registro_; }

  // "&Aceptar": enabled from the first change in every mode but view.
  bool Aceptar_Habilitado() const { return aceptarHabilitado_; }
  void Cambio();

  // A state button: the editable parts, and the dates it fills (edit and add).
  tEdicionEstado Elegir_Estado(int estado, tCamposEditor& valores);
  static tEdicionEstado Edicion_Estado(int estado, int modo, bool soloEstado);
  // A project chosen: its client, asked first when another is set.
  void Elegir_Proyecto(std::optional<int32_t> proyecto, tCamposEditor& valores);
  // A predefined job chosen: false when the user declined (the view puts
  // the previous job back); otherwise its fields are copied.
  bool Elegir_Trabajo(std::optional<int32_t> trabajo, tCamposEditor& valores);
  std::optional<int32_t> Ultimo_Trabajo() const { return ultimoTrabajo_; }
  // "Horas reales:", "Horas laborables:", "Importe sugerido:" values
  // (empty when not shown).
  struct tHoras {
    std::string Reales, Laborables, Importe;
  };
  tHoras Calcular_Horas(const tCamposEditor& valores) const;

  // The pages whose tab shows the content icon: "Periodicidad" with a
  // frequency, "Orden de trabajo" with remarks or the do-not-print box,
  // "Documento" with a document, "Imagen" with a picture.
  std::vector<tPaginaTarea> Paginas_Con_Contenido(const tCamposEditor& valores) const;

  tResultadoAceptar Aceptar(tCamposEditor& valores);
  // Closing without OK: true when it may close (asks when there are changes).
  bool Puede_Cerrar(bool conOk) const;

  // Tests: the save's surroundings.
  tEntornoGrabacion& Entorno_Grabacion() { return entorno_; }

 private:
  void Leer_Valores();
  void Escribir_Valores(const tCamposEditor& valores);
  void Eliminar_Tarea();

  TFormModuloDatos& modulo_;
  iNumeracionOT* numeracion_;
  tAperturaTarea apertura_;
  platform::dataset::TDataSet* registro_ = nullptr;
  korvex::components::TKORVEXQuery* vivo_ = nullptr;
  tCamposEditor valores_;
  tEntornoGrabacion entorno_;
  uint16_t derechos_ = 0;
  bool multiusuario_ = false;
  bool numeracionAutomatica_ = false;
  bool aceptarHabilitado_ = false;
  bool eliminado_ = false;
  bool abierto_ = false;
  std::optional<int32_t> ultimoTrabajo_;
  double duracionTrabajo_ = 0;
};

}  // namespace nrv
