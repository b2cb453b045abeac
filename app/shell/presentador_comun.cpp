/*
 * Holds the table of shared actions, the menus built from them, the registry of record windows and
 * the presenter that runs an action. Ejecutar drops a disabled action, settles the few special
 * cases itself and routes the rest by the table's Destino, mostly as a message to the window
 * Formulario_Activo picks. The window pointers are shared by the whole program and not owned, so a
 * window has to be withdrawn with Retirar_Ventana before it is destroyed. The Preparar and
 * Actualizar methods turn facts about the data into enabled states through the Reglas functions.
 */
#include "app/shell/presentador_comun.h"

#include <algorithm>

#include "data/globales.h"
#include "platform/dataset/dataset.h"

namespace nrv {

namespace {

using A = tAccionComun;
using D = tDestinoAccion;

// Fills in a message with its two arguments, which tell apart actions sharing one message. With
// wmImportarExportar the first is 0 to import and 1 to export, the second the format:
// M(wmImportarExportar, 1, 2) is the Html export.
constexpr tMensajeVentana M(int mensaje, int w = 0, int l = 0) { return {mensaje, w, l}; }

// The rows stand in the order of tAccionComun, because Info_Accion_Comun uses the enumerator as
// index. A new action needs its row at the same place as its enumerator; two swapped rows would
// still compile and give each action the other's caption and message.
constexpr tInfoAccionComun kAcciones[] = {
    {A::Buscar, "AccBuscar", "Buscar texto", "", "Ctrl+F", 0, D::Busqueda, M(wmBuscarTexto, 0)},
    {A::RepBuscar, "AccRepBuscar", "Repetir búsqueda", "", "Ctrl+R", 0, D::Busqueda, M(wmBuscarTexto, 1)},
    {A::Localizar, "AccLocalizar", "&Localizar un registro",
     "Localizar un registro|Localizar un registro determinado por su descripción", "Ctrl+L", 0, D::Activa,
     M(wmLocalizarRegistro)},
    {A::Editar, "AccEditar", "Editar registro", "", "Return", 0, D::Activa, M(wmAccionRegistro, arEditar)},
    {A::Crear, "AccCrear", "Añadir registro", "", "Ins", 0, D::Activa, M(wmAccionRegistro, arCrear)},
    {A::Eliminar, "AccEliminar", "Eliminar registro", "", "Del", 0, D::Activa, M(wmAccionRegistro, arEliminar)},
    {A::Informes, "AccInformes", "Presentar informe", "", "Ctrl+P", 0, D::Activa, M(wmAccionRegistro, arInforme)},
    {A::BorrarDisponibles, "AccBorrarDisponibles", "Eliminar registros disponibles", "", "", 0, D::Activa,
     M(wmBorrarDisponibles)},
    {A::CerrarFuncion, "AccCerrarFuncion", "Cerrar la función", "", "Esc", 0, D::Ninguno, {}},
    {A::Filtrar, "AccFiltrar", "Fil&tros", "", "", 0, D::Ninguno, {}},
    {A::ImpExp, "AccImpExp", "E&xportar/Importar datos", "", "", 24920, D::Ninguno, M(wmMenuImpExp, 1)},
    {A::ImportarNrv, "AccImportarNrv", "Importar en formato p&ropio", "", "", 24926, D::Activa,
     M(wmImportarExportar, 0, 0)},
    {A::ImportarTexto, "AccImportarTexto", "Importar en formato &texto", "", "", 24928, D::Activa,
     M(wmImportarExportar, 0, 1)},
    {A::ExportarNrv, "AccExportarNrv", "Exportar en formato pr&opio", "", "", 24922, D::Activa,
     M(wmImportarExportar, 1, 0)},
    {A::ExportarTexto, "AccExportarTexto", "Exportar en formato te&xto", "", "", 24924, D::Activa,
     M(wmImportarExportar, 1, 1)},
    {A::ExportarHtml, "AccExportarHtml", "Exportar en formato Html", "", "", 24910, D::Activa,
     M(wmImportarExportar, 1, 2)},
    {A::MenuOle, "AccMenuOle", "&Documento incrustado", "", "", 24950, D::Ninguno, M(wmMenuOle)},
    {A::VerOle, "AccVerOle", "Ver documento", "", "", 24950, D::Activa, M(wmDocumentoOle, 1, 0)},
    {A::EditarOle, "AccEditarOle", "&Editar documento", "", "", 0, D::Activa, M(wmDocumentoOle, 2, 0)},
    {A::EliminarOle, "AccEliminarOle", "Eliminar documento", "", "", 24950, D::Activa, M(wmDocumentoOle, 4, 0)},
    {A::InsertarOtro, "AccInsertarOtro", "Otro documento", "", "", 0, D::Activa, M(wmDocumentoOle, 3, 0)},
    {A::InsertarWord, "AccInsertarWord", "Documento Word", "", "", 0, D::Activa, M(wmDocumentoOle, 3, 1)},
    {A::InsertarExcel, "AccInsertarExcel", "Hoja de cálculo Excel", "", "", 0, D::Activa, M(wmDocumentoOle, 3, 2)},
    {A::InsertarOle, "AccInsertarOle", "Incrustar documento", "", "", 24950, D::Ninguno, {}},
    {A::MenuEmail, "AccMenuEmail", "Enviar datos por Email", "", "", 24960, D::Ninguno, M(wmMenuEmail, 1)},
    {A::EmailRegistroInfo, "AccEmailRegistroInfo", "Enviar información del registro actual", "", "", 24961,
     D::Activa, M(wmEnviarEmail, 0)},
    {A::EmailRegistroNrv, "AccEmailRegistroNrv", "Enviar registro actual en formato propio", "", "", 24963,
     D::Activa, M(wmEnviarEmail, 1)},
    {A::EmailRegistroTxt, "AccEmailRegistroTxt", "Enviar registro actual en formato texto", "", "", 24962,
     D::Activa, M(wmEnviarEmail, 2)},
    {A::EmailRegistrosNrv, "AccEmailRegistrosNrv", "Enviar registros disponibles en formato propio", "", "",
     24964, D::Activa, M(wmEnviarEmail, 3)},
    {A::EmailRegistrosTxt, "AccEmailRegistrosTxt", "Enviar registros disponibles en formato texto", "", "",
     24965, D::Activa, M(wmEnviarEmail, 4)},
    {A::BtnHistorial, "AccBtnHistorial", "Historial", "", "", 0, D::Ninguno, {}},
    {A::Historial, "AccHistorial", "Historial", "", "", 0, D::Ninguno, {}},
    {A::CrearHistorial, "AccCrearHistorial", "Añadir historial", "", "", 0, D::Activa, M(wmCrearHistorial)},
    {A::EditarHistorial, "AccEditarHistorial", "Editar historial", "", "Ctrl+H", 0, D::Activa,
     M(wmEditarHistorialRegistro)},
    {A::InformeHistorial, "AccInformeHistorial", "Informe del historial", "", "", 0, D::Activa,
     M(wmInformeHistorial)},
    {A::EditarHistorialGrupos, "AccEditarHistorialGrupos", "Editar grupos de historial", "", "", 0, D::Principal,
     M(0x8186)},
    {A::EditarEventos, "AccEditarEventos", "Editar tipos de eventos", "", "", 0, D::Principal, M(0x81AE)},
    {A::VerCliente, "AccVerCliente", "Ver datos del cliente", "", "", 0, D::Pagina, M(wmVerCliente, 1)},
    {A::VerProyecto, "AccVerProyecto", "Ver datos del proyecto", "", "", 0, D::Pagina, M(wmVerProyecto, 1)},
    {A::VerDocRtf, "AccVerDocRtf", "Ver documento", "", "", 0, D::Ninguno, {}},
    {A::EditarDocRtf, "AccEditarDocRtf", "Editar documento", "", "", 0, D::Ninguno, {}},
    {A::EliminarDocRtf, "AccEliminarDocRtf", "Eliminar documento", "", "", 0, D::Ninguno, {}},
    {A::ImprimirDocRtf, "AccImprimirDocRtf", "Imprimir documento", "", "", 0, D::Ninguno, {}},
    {A::VerImagen, "AccVerImagen", "Ver imagen", "", "", 0, D::Ninguno, {}},
    {A::NuevaImagen, "AccNuevaImagen", "Añadir imagen", "", "", 0, D::Ninguno, {}},
    {A::EliminarImagen, "AccEliminarImagen", "Eliminar imagen", "", "", 0, D::Ninguno, {}},
    {A::ImprimirImagen, "AccImprimirImagen", "Imprimir imagen", "", "", 0, D::Ninguno, {}},
    {A::VerHojaCalc, "AccVerHojaCalc", "Ver hoja de cálculo", "", "", 0, D::Ninguno, {}},
    {A::EditarHojaCalc, "AccEditarHojaCalc", "Editar hoja de cálculo", "", "", 0, D::Ninguno, {}},
    {A::EliminarHojaCalc, "AccEliminarHojaCalc", "Eliminar hoja de cálculo", "", "", 0, D::Ninguno, {}},
    {A::ImprimirHojaCalc, "AccImprimirHojaCalc", "Imprimir hoja de cálculo", "", "", 0, D::Ninguno, {}},
};
// Catches a missing or surplus row, but not a wrong order.
static_assert(std::size(kAcciones) == static_cast<size_t>(A::Numero));

constexpr A S = A::Numero;
constexpr A kMenuImpExp[] = {A::ExportarNrv, A::ExportarTexto, A::ExportarHtml, S, A::ImportarNrv,
                             A::ImportarTexto};
constexpr A kMenuOle[] = {A::VerOle, A::EditarOle, A::InsertarWord, A::InsertarExcel, A::InsertarOtro, S,
                          A::EliminarOle};
constexpr A kMenuEmail[] = {A::EmailRegistroInfo, A::EmailRegistroNrv, A::EmailRegistroTxt, S,
                            A::EmailRegistrosNrv, A::EmailRegistrosTxt};
constexpr A kMenuHistorial[] = {A::CrearHistorial, A::EditarHistorial, S, A::InformeHistorial};
constexpr A kMenuDocRtf[] = {A::VerDocRtf, A::EditarDocRtf, A::EliminarDocRtf, S, A::ImprimirDocRtf};
constexpr A kMenuImagen[] = {A::VerImagen, A::NuevaImagen, A::EliminarImagen, S, A::ImprimirImagen};
constexpr A kMenuHojaCalc[] = {A::VerHojaCalc, A::EditarHojaCalc, A::EliminarHojaCalc, S, A::ImprimirHojaCalc};

// A local static is built on first call, so a window may register before this file's own globals
// are initialised. The order of registration counts: Formulario_Activo takes the first match.
std::vector<iVentanaRegistro*>& Ventanas() {
  static std::vector<iVentanaRegistro*> ventanas;
  return ventanas;
}

iVentanaRegistro* ventanaDelante = nullptr;

}  // namespace

std::span<const tInfoAccionComun> Acciones_Comunes() { return kAcciones; }

// Precondition: not tAccionComun::Numero, which would read one past the table. Code walking
// Items_Menu_Comun has to sort out the separators before it asks here.
const tInfoAccionComun& Info_Accion_Comun(tAccionComun accion) { return kAcciones[static_cast<size_t>(accion)]; }

// The spans point at constant arrays that live as long as the program, so they may be kept.
// Numero, or a value outside the enumeration, gives an empty menu.
std::span<const tAccionComun> Items_Menu_Comun(tMenuComun menu) {
  switch (menu) {
    case tMenuComun::ImpExp: return kMenuImpExp;
    case tMenuComun::Ole: return kMenuOle;
    case tMenuComun::Email: return kMenuEmail;
    case tMenuComun::Historial: return kMenuHistorial;
    case tMenuComun::DocRtf: return kMenuDocRtf;
    case tMenuComun::Imagen: return kMenuImagen;
    case tMenuComun::HojaCalc: return kMenuHojaCalc;
    default: return {};
  }
}

iVentanaRegistro* FormularioPagina = nullptr;
TPresentadorComun* PresentadorComun = nullptr;

void Registrar_Ventana(iVentanaRegistro& ventana) {
  auto& v = Ventanas();
  // A second registration is ignored and the window keeps its first place in the order.
  if (std::find(v.begin(), v.end(), &ventana) == v.end()) v.push_back(&ventana);
}

// Clears each place here that may still hold the pointer, since Formulario_Activo calls Funcion()
// on these pointers without any further check. Withdrawing a window that was not registered does
// no harm to the list.
void Retirar_Ventana(iVentanaRegistro& ventana) {
  std::erase(Ventanas(), &ventana);
  if (FormularioPagina == &ventana) FormularioPagina = nullptr;
  if (ventanaDelante == &ventana) ventanaDelante = nullptr;
  Cola_Registro().Retirar(ventana);
}

// The returned window lets calls nest: with X in front, putting Y in front returns X, and passing
// X back when Y closes restores the earlier state.
iVentanaRegistro* Fijar_Ventana_Activa(iVentanaRegistro* ventana) {
  iVentanaRegistro* anterior = ventanaDelante;
  ventanaDelante = ventana;
  return anterior;
}

iVentanaRegistro* Formulario_Activo() {
  if (ventanaDelante) return ventanaDelante;
  // With no active kind only a window put in front can be the answer. Without this test a window
  // whose Funcion() is 0 would match.
  if (FuncionActiva == 0) return nullptr;
  // The page's window goes before the registered ones, so with two windows of the same kind the
  // one on the current page wins, whatever their order of registration.
  if (FormularioPagina && FormularioPagina->Funcion() == FuncionActiva) return FormularioPagina;
  for (iVentanaRegistro* v : Ventanas()) {
    if (v->Funcion() == FuncionActiva) return v;
  }
  return nullptr;
}

// The initial states are written straight into the arrays, without Al_Cambiar, so a listener
// attached later has to read them once for itself. The two e-mail actions in the program's own
// format start hidden until Preparar_Menu_Email applies its rule.
TPresentadorComun::TPresentadorComun(tServiciosComun servicios) : servicios_(std::move(servicios)) {
  habilitada_.fill(true);
  visible_.fill(true);
  visible_[Indice(A::EmailRegistroNrv)] = visible_[Indice(A::EmailRegistrosNrv)] = false;
}

void TPresentadorComun::Habilitar(tAccionComun accion, bool habilitada) {
  // An unchanged state returns early, so the menus can be prepared again at every popup without
  // needless notifications.
  if (habilitada_[Indice(accion)] == habilitada) return;
  // Stored before the call, so that a listener asking Habilitada already gets the new value.
  habilitada_[Indice(accion)] = habilitada;
  if (Al_Cambiar) Al_Cambiar(accion);
}

// Works like Habilitar but on a separate state: Ejecutar looks only at Habilitada, so hiding an
// action does not stop it from running.
void TPresentadorComun::Mostrar(tAccionComun accion, bool visible) {
  if (visible_[Indice(accion)] == visible) return;
  visible_[Indice(accion)] = visible;
  if (Al_Cambiar) Al_Cambiar(accion);
}

bool TPresentadorComun::Enviar(iVentanaRegistro* ventana, const tMensajeVentana& mensaje) {
  return ventana && ventana->Mensaje(mensaje);
}

iVentanaRegistro* TPresentadorComun::Destino_Busqueda() {
  // Both services must be set for the task list to be chosen. If Ventana_Tareas then returns null
  // the search goes nowhere; it does not fall back to the record window.
  if (servicios_.Editor_Tareas_Activo && servicios_.Editor_Tareas_Activo() && servicios_.Ventana_Tareas) {
    return servicios_.Ventana_Tareas();
  }
  return Formulario_Activo();
}

// Works in two stages: the first switch returns for actions it handles completely, and whatever
// breaks out of it is sent by the table's Destino in the second.
void TPresentadorComun::Ejecutar(tAccionComun accion) {
  if (!Habilitada(accion)) return;
  const tInfoAccionComun& info = Info_Accion_Comun(accion);
  const bool principal = servicios_.Principal_Activa && servicios_.Principal_Activa();
  switch (accion) {
    case A::Localizar:
      if (servicios_.Editor_Tareas_Activo && servicios_.Editor_Tareas_Activo()) {
        if (servicios_.Localizar_Principal) servicios_.Localizar_Principal();
        // Returns even when Localizar_Principal is empty, so that a record window behind the task
        // editor does not start a search of its own.
        return;
      }
      break;
    case A::CerrarFuncion:
      if (iVentanaRegistro* v = Formulario_Activo()) v->Cerrar();
      return;
    case A::ImpExp:
    case A::MenuOle:
    case A::MenuEmail:
      // The main window drops down its own button's menu; any other window is asked by message to
      // show its copy. These three rows carry D::Ninguno, so without this case they would end in
      // Accion_Contenido.
      if (principal) {
        if (servicios_.Desplegar_Principal) {
          servicios_.Desplegar_Principal(accion == A::ImpExp    ? tBotonPrincipal::ImpExp
                                         : accion == A::MenuOle ? tBotonPrincipal::Ole
                                                                : tBotonPrincipal::Email);
        }
      } else {
        Enviar(Formulario_Activo(), info.Mensaje);
      }
      return;
    case A::BtnHistorial:
      // Going through Ejecutar again applies the enabled state of EditarHistorial too, so both
      // actions must be enabled for anything to happen.
      Ejecutar(A::EditarHistorial);
      return;
    case A::Historial:
      // Outside the main window this does nothing, and the return keeps it from reaching
      // Accion_Contenido.
      if (principal) Ejecutar(A::EditarHistorial);
      return;
    default:
      break;
  }
  switch (info.Destino) {
    case D::Ninguno:
      // Besides the document, picture and spreadsheet actions, Filtrar and InsertarOle also arrive
      // here, so the service must expect them.
      if (servicios_.Accion_Contenido) servicios_.Accion_Contenido(accion);
      return;
    case D::Activa: Enviar(Formulario_Activo(), info.Mensaje); return;
    case D::Busqueda: Enviar(Destino_Busqueda(), info.Mensaje); return;
    // Goes to the page's window directly, past any window put in front and without comparing its
    // kind with FuncionActiva.
    case D::Pagina: Enviar(FormularioPagina, info.Mensaje); return;
    case D::Principal:
      // Only the message number is passed on. Both rows with this destination have zero arguments;
      // a new one that needs them would lose them here.
      if (servicios_.Mensaje_Principal) servicios_.Mensaje_Principal(info.Mensaje.Mensaje);
      return;
  }
}

void TPresentadorComun::Preparar_Menu_ImpExp(const platform::dataset::TDataSet* dataSet, bool multiusuario,
                                             uint16_t g) {
  iVentanaRegistro* activa = Formulario_Activo();
  // A null, closed or empty data set all count as no data, and no active window counts as kind 0.
  // IsEmpty is asked only once the data set is known to be open.
  const tEstadoMenuImpExp e = Reglas_Menu_ImpExp(dataSet && dataSet->Active() && !dataSet->IsEmpty(),
                                                 activa ? activa->Funcion() : 0, multiusuario, g);
  Habilitar(A::ExportarNrv, e.ExportarNrv);
  Habilitar(A::ExportarTexto, e.ExportarTexto);
  Habilitar(A::ExportarHtml, e.ExportarHtml);
  Habilitar(A::ImportarNrv, e.ImportarNrv);
  Habilitar(A::ImportarTexto, e.ImportarTexto);
}

void TPresentadorComun::Preparar_Menu_Email(const platform::dataset::TDataSet* dataSet) {
  const tEstadoMenuEmail e = Reglas_Menu_Email(dataSet && dataSet->Active() && !dataSet->IsEmpty());
  Habilitar(A::EmailRegistroInfo, e.RegistroInfo);
  Habilitar(A::EmailRegistroNrv, e.RegistroNrv);
  Habilitar(A::EmailRegistroTxt, e.RegistroTxt);
  Habilitar(A::EmailRegistrosNrv, e.RegistrosNrv);
  Habilitar(A::EmailRegistrosTxt, e.RegistrosTxt);
  // One rule decides for both actions in the program's own format, so they appear and disappear
  // together.
  Mostrar(A::EmailRegistroNrv, e.VisibleNrv);
  Mostrar(A::EmailRegistrosNrv, e.VisibleNrv);
}

// Sets the embedded document actions from the current record, so it has to run again when the
// record changes.
void TPresentadorComun::Actualizar_Acciones_Ole(const platform::dataset::TDataSet* dataSet, bool multiusuario,
                                                uint16_t r) {
  const bool conDatos = dataSet && dataSet->Active() && !dataSet->IsEmpty();
  // The field is looked up only when there is data, so a null flag means either no data or no such
  // field; conDatos tells the rules which. A null field value counts as no document: the rules
  // then get true, true, false.
  const platform::dataset::TField* flag = conDatos ? dataSet->FindField("fBlobOle") : nullptr;
  const bool conOle = flag && !flag->IsNull() && flag->AsBoolean();
  const tEstadoOle e = Reglas_Acciones_Ole(conDatos, flag != nullptr, conOle, multiusuario, r);
  Habilitar(A::InsertarOle, e.Insertar);
  Habilitar(A::VerOle, e.Ver);
  Habilitar(A::EditarOle, e.Editar);
  Habilitar(A::EliminarOle, e.Eliminar);
}

// The caller gathers the facts here; unlike the other preparations this one reads neither a data
// set nor the active window.
void TPresentadorComun::Preparar_Menu_Historial(const tHechosMenuHistorial& hechos) {
  const tEstadoMenuHistorial e = Reglas_Menu_Historial(hechos);
  Habilitar(A::CrearHistorial, e.Crear);
  Habilitar(A::EditarHistorial, e.Editar);
  Habilitar(A::InformeHistorial, e.Informe);
}

}  // namespace nrv
