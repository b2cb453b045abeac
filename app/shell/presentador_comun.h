// TPresentadorComun: the shared record actions without widgets.
//
// One action list serves the main window, the record windows and the
// record dialogs. An action works on the active record window
// (Formulario_Activo): it sends that window one of the messages of
// mensajes_registro.h and waits for it to be handled; nothing happens when
// there is no active window. The enabled state of every action lives here;
// the record windows set it (presentador_mdi.h) and the Qt side
// (form_comun.h) follows it through Al_Cambiar.
//
// The active window: the window put in front of the others (the layout
// chooser while it is open, Fijar_Ventana_Activa), else the record window
// of the main window's current page (FormularioPagina) when its kind is the
// active one (FuncionActiva, data/globales.h), else the first registered
// window of that kind.
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "app/shell/mensajes_registro.h"
#include "app/shell/reglas_mdi.h"

namespace platform::dataset {
class TDataSet;
}

namespace nrv {

enum class tAccionComun : int {
  Buscar,
  RepBuscar,
  Localizar,
  Editar,
  Crear,
  Eliminar,
  Informes,
  BorrarDisponibles,
  CerrarFuncion,
  Filtrar,
  ImpExp,
  ImportarNrv,
  ImportarTexto,
  ExportarNrv,
  ExportarTexto,
  ExportarHtml,
  MenuOle,
  VerOle,
  EditarOle,
  EliminarOle,
  InsertarOtro,
  InsertarWord,
  InsertarExcel,
  InsertarOle,
  MenuEmail,
  EmailRegistroInfo,
  EmailRegistroNrv,
  EmailRegistroTxt,
  EmailRegistrosNrv,
  EmailRegistrosTxt,
  BtnHistorial,
  Historial,
  CrearHistorial,
  EditarHistorial,
  InformeHistorial,
  EditarHistorialGrupos,
  EditarEventos,
  VerCliente,
  VerProyecto,
  VerDocRtf,
  EditarDocRtf,
  EliminarDocRtf,
  ImprimirDocRtf,
  VerImagen,
  NuevaImagen,
  EliminarImagen,
  ImprimirImagen,
  VerHojaCalc,
  EditarHojaCalc,
  EliminarHojaCalc,
  ImprimirHojaCalc,
  Numero
};

// Where an action's message goes.
enum class tDestinoAccion : int {
  Ninguno,         // nothing of its own, or handled below
  Activa,          // the active window
  Busqueda,        // the active window; the task list when the task editor is active
  Pagina,          // the record window of the main window's current page
  Principal,       // the main window
};

struct tInfoAccionComun {
  tAccionComun Id;
  const char* Nombre;   // "AccBuscar"
  const char* Titulo;   // caption with its "&"
  const char* Hint;     // "short|long", may be empty
  const char* Atajo;    // portable key text, may be empty
  int Ayuda;            // help context, 0 none
  tDestinoAccion Destino;
  tMensajeVentana Mensaje;
};

std::span<const tInfoAccionComun> Acciones_Comunes();
const tInfoAccionComun& Info_Accion_Comun(tAccionComun accion);

// The menus the record windows copy into their own (their items in order;
// tAccionComun::Numero is a separator).
enum class tMenuComun : int { ImpExp, Ole, Email, Historial, DocRtf, Imagen, HojaCalc, Numero };
std::span<const tAccionComun> Items_Menu_Comun(tMenuComun menu);

// ---- The active window
void Registrar_Ventana(iVentanaRegistro& ventana);
void Retirar_Ventana(iVentanaRegistro& ventana);
// The record window of the main window's current page (may be null).
extern iVentanaRegistro* FormularioPagina;
// A window put in front of the record windows (null: none); returns the
// one it replaces.
iVentanaRegistro* Fijar_Ventana_Activa(iVentanaRegistro* ventana);
iVentanaRegistro* Formulario_Activo();

// Buttons of the main window whose menu an action drops down.
enum class tBotonPrincipal : int { ImpExp, Ole, Email };

// What the shared actions need of the main window and of windows that do
// not exist yet; each one left empty counts as "not so" and does nothing.
struct tServiciosComun {
  std::function<bool()> Principal_Activa;     // the main window itself is active
  std::function<bool()> Editor_Tareas_Activo;
  std::function<iVentanaRegistro*()> Ventana_Tareas;  // the task list window
  std::function<void(int mensaje)> Mensaje_Principal;
  std::function<void(tBotonPrincipal)> Desplegar_Principal;
  std::function<void()> Localizar_Principal;  // the main window's AccLocalizar
  // The document, picture and spreadsheet actions on the active kind's
  // current record.
  std::function<void(tAccionComun)> Accion_Contenido;
};

class TPresentadorComun {
 public:
  explicit TPresentadorComun(tServiciosComun servicios = {});

  tServiciosComun& Servicios() { return servicios_; }

  // Runs an action (nothing when it is disabled or has no target).
  void Ejecutar(tAccionComun accion);
  // Sends a message to the active window; false when none handled it.
  bool Enviar(iVentanaRegistro* ventana, const tMensajeVentana& mensaje);

  bool Habilitada(tAccionComun accion) const { return habilitada_[Indice(accion)]; }
  bool Visible(tAccionComun accion) const { return visible_[Indice(accion)]; }
  void Habilitar(tAccionComun accion, bool habilitada);
  void Mostrar(tAccionComun accion, bool visible);
  // Called after every change of an action's state.
  std::function<void(tAccionComun)> Al_Cambiar;

  // ---- Menu preparation (also run when the menus pop up)
  // The import/export menu for a data set (may be null).
  void Preparar_Menu_ImpExp(const platform::dataset::TDataSet* dataSet, bool multiusuario, uint16_t g);
  void Preparar_Menu_Email(const platform::dataset::TDataSet* dataSet);
  void Actualizar_Acciones_Ole(const platform::dataset::TDataSet* dataSet, bool multiusuario, uint16_t r);
  void Preparar_Menu_Historial(const tHechosMenuHistorial& hechos);

 private:
  static size_t Indice(tAccionComun a) { return static_cast<size_t>(a); }
  iVentanaRegistro* Destino_Busqueda();

  tServiciosComun servicios_;
  std::array<bool, static_cast<size_t>(tAccionComun::Numero)> habilitada_{};
  std::array<bool, static_cast<size_t>(tAccionComun::Numero)> visible_{};
};

// The program's shared actions (made by the shell at start; null until then).
extern TPresentadorComun* PresentadorComun;

}  // namespace nrv
