/*
 * Connects a record window to the data set of its kind: it turns messages into calls on the
 * window's services and works out which actions are enabled. Messages enter through Mensaje, which
 * checks records and rights and then calls a tServiciosMdi callback, or reports the feature as not
 * available when that callback is null. Actualizar_Acciones gathers facts about the grid, data
 * set, session and rights, has the rules judge them, and passes the result to the view and the
 * shared actions. The data set belongs to the data module, so handlers or state changed here are
 * put back. Activate and FormClose pair up around the global FuncionActiva.
 */
#include "app/shell/presentador_mdi.h"

#include <exception>

#include "app/shell/presentador_comun.h"
#include "app/shell/presentador_principal.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "engine/components/korvex_query.h"
#include "foundation/core/avisos.h"
#include "foundation/ui/error_handler.h"
#include "foundation/ui/message_box.h"

namespace nrv {

namespace {

using platform::dataset::TDataSet;
using A = tAccionComun;

// Only the first "%s" is replaced, and a pattern without one comes back unchanged. The text is
// inserted literally, so a percent sign inside it is not read as a format.
std::string Formato(const char* patron, const std::string& texto) {
  std::string resultado = patron;
  const size_t at = resultado.find("%s");
  if (at != std::string::npos) resultado.replace(at, 2, texto);
  return resultado;
}

// Captions of the record actions by mode, for the not-available message.
const char* Titulo_Accion_Registro(int modo) {
  switch (modo) {
    case arCrear: return "Añadir registro";
    case arEditar: return "Editar registro";
    case arEliminar: return "Eliminar registro";
    case arInforme: return "Presentar informe";
    // Mensaje tests the first character of this result, so an unknown mode must give an empty text
    // and not a null pointer.
    default: return "";
  }
}

}  // namespace

std::string Campo_Clave_Bd(const TDataSet& dataSet) {
  // The order decides: a data set with both fields is tracked by "IdRegistro". Callers skip their
  // refresh when the result is empty.
  for (const char* campo : {"IdRegistro", "Id"}) {
    if (dataSet.FindField(campo)) return campo;
  }
  return {};
}

// A null `comun` falls back to the global PresentadorComun, which may be null as well; that is why
// later uses test comun_. The view and the module are held by reference and must outlive this
// object.
TPresentadorMdi::TPresentadorMdi(iVistaMdi& vista, TFormModuloDatos& modulo, bool guardarEstado, int funcion,
                                 tPartesMdi partes, tServiciosMdi servicios, TPresentadorComun* comun)
    : vista_(vista),
      modulo_(modulo),
      comun_(comun ? comun : PresentadorComun),
      partes_(partes),
      servicios_(std::move(servicios)),
      guardarEstado_(guardarEstado),
      funcion_(funcion) {
  // The data set is looked up once and the pointer kept, so it has to stay valid until the
  // destructor has restored its state.
  bdFuncion_ = modulo_.Bd_Funcion(funcion_);
  if (guardarEstado_) {
    Guardar_Param_Bd(bdFuncion_, paramBd_);
    Guardar_Param_Bd(modulo_.TblHistorial, paramHistorial_);
  }
  // Registration comes last. If saving the state throws, the destructor does not run, and an
  // earlier registration would leave a dangling entry.
  Registrar_Ventana(*this);
}

// The window leaves the register first, so it can no longer be found there while its state is
// being restored.
TPresentadorMdi::~TPresentadorMdi() {
  Retirar_Ventana(*this);
  if (!guardarEstado_) return;
  try {
    Restaurar_Param_Bd(bdFuncion_, paramBd_);
    Restaurar_Param_Bd(modulo_.TblHistorial, paramHistorial_);
  } catch (...) {
    // A destructor must not let an exception out, since that would end the program, so a failed
    // restore is handed to the error handler instead.
    Manejar_Excepcion(std::current_exception());
  }
}

// A missing callback counts as no session, and a single-user program never has a live one,
// whatever the callback would say.
bool TPresentadorMdi::Sesion_Viva() const {
  return servicios_.Multiusuario && servicios_.Sesion_Remota_Activa && servicios_.Sesion_Remota_Activa();
}

uint16_t TPresentadorMdi::G() const { return servicios_.Derechos_Usuario ? servicios_.Derechos_Usuario() : 0; }

uint16_t TPresentadorMdi::R() const {
  return servicios_.Derechos_Usuario_Tarea ? servicios_.Derechos_Usuario_Tarea() : 0;
}

// True also guarantees that bdFuncion_ is not null and is open. The other methods dereference it
// on the strength of this check.
bool TPresentadorMdi::Con_Registros() const {
  return bdFuncion_ && bdFuncion_->Active() && bdFuncion_->RecordCount() > 0;
}

// The nrv:: qualifier is needed: inside the class the plain name finds this member, which hides
// the free function. Callers stop when the result is false.
bool TPresentadorMdi::Avisar_Sin_Registros() { return nrv::Avisar_Sin_Registros(Con_Registros()); }

void TPresentadorMdi::No_Disponible(const std::string& que) {
  Servicio_Avisos().Mostrar("", Formato(kNoDisponible, que), taInformacion);
}

// Must run before a record check, because the refresh can change the record count. Without a key
// field nothing is refreshed, as the current record could not be found again.
void TPresentadorMdi::Refrescar_Si_Remota() {
  if (!bdFuncion_ || !Sesion_Viva()) return;
  const std::string clave = Campo_Clave_Bd(*bdFuncion_);
  if (!clave.empty()) Refrescar_Bd(*bdFuncion_, clave);
}

// Runs the data set's scroll handler by hand, so that whatever follows the current record is
// brought up to date after a dialog or a silent move.
void TPresentadorMdi::Despues_Scroll() {
  if (bdFuncion_ && bdFuncion_->AfterScroll) bdFuncion_->AfterScroll(*bdFuncion_);
}

// Gives 0 when there are no records, no "IdRegistro" field or a null value. Unlike Campo_Clave_Bd
// it does not fall back to "Id".
int32_t TPresentadorMdi::Id_Actual() const {
  if (!Con_Registros()) return 0;
  const auto* campo = bdFuncion_->FindField("IdRegistro");
  return campo && !campo->IsNull() ? static_cast<int32_t>(campo->AsInteger()) : 0;
}

std::string TPresentadorMdi::Campo_Descripcion() const { return TFormModuloDatos::Campo_Descripcion_Funcion(funcion_); }

// Needs no open data set or current record: without the data set or the field, the field name
// itself serves as the label.
std::string TPresentadorMdi::Etiqueta_Descripcion() const {
  const auto* campo = bdFuncion_ ? bdFuncion_->FindField(Campo_Descripcion()) : nullptr;
  return campo ? campo->DisplayName() : Campo_Descripcion();
}

std::string TPresentadorMdi::Descripcion_Actual() const {
  try {
    if (!Con_Registros()) return {};
    return bdFuncion_->FieldByName(Campo_Descripcion()).AsString();
  } catch (const std::exception&) {
    return {};
  }
}

// ---- Record count and actions

void TPresentadorMdi::Mostrar_Numero_Registros(int numero) {
  // A window without the panel still gets its actions recalculated from the count.
  if (partes_.PanelNumReg) vista_.Mostrar_Num_Registros(numero);
  Actualizar_Acciones(numero);
}

// `numero` is the record count if the caller knows it, or -1 to have the grid's view asked for it.
// Facts that are not gathered keep the defaults of tHechosMdi.
void TPresentadorMdi::Actualizar_Acciones(int numero) {
  tHechosMdi h;
  h.Funcion = funcion_;
  h.Numero = numero;
  h.TieneRejilla = partes_.Rejilla;
  if (h.TieneRejilla && numero == -1) h.RegistrosVista = vista_.Registros_Vista();
  h.DataSetAbierto = bdFuncion_ && bdFuncion_->Active();
  // RecordCount is asked only of an open data set; a closed or missing one counts as 0.
  h.RegistrosDataSet = h.DataSetAbierto ? bdFuncion_->RecordCount() : 0;
  h.Multiusuario = servicios_.Multiusuario;
  h.SesionViva = Sesion_Viva();
  // Rights are read only in a live session, so no remote question is asked without one.
  if (h.SesionViva) {
    h.R = R();
    h.G = G();
    h.UsuarioConOtrosEquipos = servicios_.Usuario_Con_Otros_Equipos && servicios_.Usuario_Con_Otros_Equipos();
  }
  h.HayTextoBusqueda = servicios_.Hay_Texto_Busqueda && servicios_.Hay_Texto_Busqueda();
  h.TieneVer = partes_.AccVer;
  h.TieneCrear = partes_.AccCrear;
  h.TieneCopiar = partes_.AccCopiar;
  h.TieneEliminar = partes_.AccEliminar;
  h.TieneEditar = partes_.AccEditar;
  h.TieneInformes = partes_.AccInformes;
  h.TieneFiltrar = partes_.AccFiltrar;
  if (partes_.AccSupFiltro) h.SupFiltro = vista_.SupFiltro_Habilitada();
  // The result is stored before it is handed on, so Acciones() already agrees with what the view
  // receives.
  acciones_ = Reglas_Acciones_Mdi(h);
  vista_.Fijar_Acciones(acciones_);
  if (!comun_) return;
  comun_->Habilitar(A::Historial, acciones_.Historial);
  comun_->Habilitar(A::BtnHistorial, acciones_.BtnHistorial);
  comun_->Habilitar(A::EditarHistorial, acciones_.EditarHistorial);
  comun_->Habilitar(A::Localizar, acciones_.Localizar);
  comun_->Habilitar(A::Buscar, acciones_.Buscar);
  comun_->Habilitar(A::RepBuscar, acciones_.RepBuscar);
  // These two are optional: an empty value leaves the shared action as it was, which differs from
  // disabling it.
  if (acciones_.EditarComun) comun_->Habilitar(A::Editar, *acciones_.EditarComun);
  if (acciones_.InformesComun) comun_->Habilitar(A::Informes, *acciones_.InformesComun);
  comun_->Habilitar(A::BorrarDisponibles, acciones_.BorrarDisponibles);
}

void TPresentadorMdi::Activate() {
  // The test protects funcionAnterior_. With kind 5 active, a window of kind 3 stores 5; a second
  // Activate finds 3 already active and keeps the 5. Without the test it would store 3 and
  // FormClose would restore its own kind.
  if (FuncionActiva != funcion_) {
    funcionAnterior_ = FuncionActiva;
    FuncionActiva = funcion_;
  }
  Actualizar_Acciones(-1);
}

// ---- Show and close

void TPresentadorMdi::FormShow(const std::function<void()>& propio) {
  if (mostrada_) return;
  // The destructor sets the flag on leaving the function, also when a step throws, so a failed
  // show is not repeated before the next FormClose.
  struct tMarca {
    bool& mostrada;
    ~tMarca() { mostrada = true; }
  } marca{mostrada_};
  if (propio) propio();
  if (servicios_.Restaurar_Layouts) servicios_.Restaurar_Layouts();
}

// The active kind and the shown flag are reset whether or not the window's own step or the layout
// saving throws; the exception then goes on to the caller.
void TPresentadorMdi::FormClose(const std::function<void()>& propio) {
  auto final = [this] {
    FuncionActiva = funcionAnterior_;
    mostrada_ = false;
  };
  try {
    if (propio) propio();
    // In multiuser mode layouts are stored only with a user identified (IdUsuarioRed above 0); in
    // single-user mode there is no such condition.
    if ((!servicios_.Multiusuario || IdUsuarioRed > 0) && servicios_.Guardar_Layouts) servicios_.Guardar_Layouts();
  } catch (...) {
    final();
    throw;
  }
  final();
}

void TPresentadorMdi::Cerrar() {
  // With a view callback set, FormClose is not called here, so the view's own close has to run it.
  if (Cerrar_Vista) {
    Cerrar_Vista();
  } else {
    FormClose();
  }
}

// ---- Messages

bool TPresentadorMdi::Mensaje(const tMensajeVentana& m) {
  // True means the message was recognised, even if nothing was done for lack of records or a
  // service. Only an unknown message gives false.
  switch (m.Mensaje) {
    case wmBuscarTexto:
      Buscar(m.WParam != 0);
      return true;
    case wmLocalizarRegistro:
      Localizar();
      return true;
    case wmDespuesBorrar:
      if (bdFuncion_ && bdFuncion_->AfterDelete) bdFuncion_->AfterDelete(*bdFuncion_);
      return true;
    case wmImportarExportar:
      Importar_Exportar(m.WParam, m.LParam);
      return true;
    case wmMenuImpExp:
      // The menu is prepared for any WParam, but dropped down only for 1 and only if the window
      // has the button. The email menu below works the same way.
      if (comun_) comun_->Preparar_Menu_ImpExp(bdFuncion_, servicios_.Multiusuario, G());
      if (m.WParam == 1 && partes_.BtnImpExp) vista_.Desplegar_Menu(tBotonMdi::ImpExp);
      return true;
    case wmDocumentoOle:
      if (!Avisar_Sin_Registros()) return true;
      if (!servicios_.Documento_Ole) {
        No_Disponible("Documento incrustado");
        return true;
      }
      // Dereferencing is allowed here because the record check above has passed.
      servicios_.Documento_Ole(m.WParam, m.LParam, *bdFuncion_, "BlobOle");
      Despues_Scroll();
      return true;
    case wmMenuOle:
      if (partes_.BtnOle) vista_.Desplegar_Menu(tBotonMdi::Ole);
      return true;
    case wmMenuEmail:
      if (comun_) comun_->Preparar_Menu_Email(bdFuncion_);
      if (m.WParam == 1 && partes_.BtnEmail) vista_.Desplegar_Menu(tBotonMdi::Email);
      return true;
    case wmEnviarEmail:
      if (!servicios_.Enviar_Email) {
        No_Disponible("Enviar datos por Email");
        return true;
      }
      servicios_.Enviar_Email(m.WParam, funcion_, Etiqueta_Descripcion(), Campo_Descripcion());
      return true;
    case wmMenuHistorial:
      // Here 0 is the value that drops the menu down, unlike the import/export and email menus,
      // which use 1.
      if (m.WParam == 0 && partes_.BtnHistorial) vista_.Desplegar_Menu(tBotonMdi::Historial);
      return true;
    case wmCrearHistorial:
      if (!servicios_.Crear_Historial) {
        No_Disponible("Añadir historial");
        return true;
      }
      // There is no record check on this path: without records the description is empty and the
      // key is 0.
      servicios_.Crear_Historial(Descripcion_Actual(), Id_Actual(), funcion_);
      Despues_Scroll();
      return true;
    case wmEditarHistorialRegistro: {
      if (!Con_Registros()) return true;
      std::string titulo = Descripcion_Actual();
      // Kind 3 puts the sNumOT text in front of the caption: "125" and "Montaje" give "125:
      // Montaje".
      if (funcion_ == 3) {
        const auto* numOT = bdFuncion_->FindField("sNumOT");
        titulo = (numOT ? numOT->AsString() : std::string()) + ": " + titulo;
      }
      if (!servicios_.Ver_Historial) {
        No_Disponible("Editar historial");
        return true;
      }
      servicios_.Ver_Historial(funcion_, Id_Actual(), titulo);
      if (funcion_ != 3) Actualizar_Acciones(-1);
      return true;
    }
    case wmInformeHistorial:
      if (!Con_Registros()) return true;
      if (!servicios_.Imprimir_Historial) {
        No_Disponible("Informe del historial");
        return true;
      }
      servicios_.Imprimir_Historial(funcion_, Id_Actual(), Descripcion_Actual());
      return true;
    case wmBorrarDisponibles:
      modulo_.Eliminar_Registros_Listados(funcion_);
      return true;
    case wmAccionRegistro:
      if (servicios_.Accion_Registro) {
        servicios_.Accion_Registro(m.WParam);
      } else if (*Titulo_Accion_Registro(m.WParam)) {
        No_Disponible(Titulo_Accion_Registro(m.WParam));
      }
      return true;
    case wmVerCliente:
    case wmVerProyecto: {
      const bool cliente = m.Mensaje == wmVerCliente;
      // Unlike the find and locate paths, this one ends without any notice when there are no
      // records or the reference is null.
      if (!Con_Registros()) return true;
      const auto* campo = bdFuncion_->FindField(cliente ? "pCliente" : "pProyecto");
      if (!campo || campo->IsNull()) return true;
      // Both branches are members of the same type, so this binds a reference and copies no
      // callback.
      const auto& ver = cliente ? servicios_.Ver_Cliente : servicios_.Ver_Proyecto;
      if (!ver) {
        No_Disponible(cliente ? "Ver datos del cliente" : "Ver datos del proyecto");
        return true;
      }
      // The key is taken out before the dialog opens, because the field follows the current record
      // and the data set may change meanwhile.
      const auto clave = static_cast<int32_t>(campo->AsInteger());
      if (m.WParam == 1) {
        ver(0, clave);
      } else if (m.WParam == 2) {
        ver(1, clave);
        const std::string campoClave = Campo_Clave_Bd(*bdFuncion_);
        if (!campoClave.empty()) Refrescar_Bd(*bdFuncion_, campoClave);
      }
      return true;
    }
    default:
      return false;
  }
}

void TPresentadorMdi::Buscar(bool repetir) {
  Refrescar_Si_Remota();
  if (!Avisar_Sin_Registros()) return;
  if (!servicios_.Buscar_En) {
    No_Disponible(repetir ? "Repetir búsqueda" : "Buscar texto");
    return;
  }
  servicios_.Buscar_En(*bdFuncion_, repetir);
  // The search text may have changed in the dialog, so repeating is enabled or disabled
  // afterwards.
  if (comun_) comun_->Habilitar(A::RepBuscar, servicios_.Hay_Texto_Busqueda && servicios_.Hay_Texto_Busqueda());
  Despues_Scroll();
}

void TPresentadorMdi::Localizar() {
  Refrescar_Si_Remota();
  if (!Avisar_Sin_Registros()) return;
  tPeticionLocalizar p;
  // A kind outside the list of names gives an empty title instead of an index out of range.
  p.Titulo = funcion_ >= 0 && funcion_ < static_cast<int>(ListaNombresFunciones.size())
                 ? ListaNombresFunciones[static_cast<size_t>(funcion_)]
                 : std::string();
  p.Tabla = Nombre_Tabla_Bd(*bdFuncion_);
  p.Filtro = bdFuncion_->Filter();
  p.Filtrado = bdFuncion_->Filtered();
  // A query carries its row condition in its own SQL; for any other data set the condition comes
  // from the grid view's filter.
  if (const auto* query = dynamic_cast<const korvex::components::TKORVEXQuery*>(bdFuncion_)) {
    p.Condicion = Condicion_Where_Query(*query);
  } else {
    p.Condicion = vista_.Condicion_Vista();
  }
  p.EtiquetaDescripcion = Etiqueta_Descripcion();
  p.CampoDescripcion = Campo_Descripcion();
  p.CampoClave = "IdRegistro";
  if (!servicios_.Localizar_Registro) {
    No_Disponible("Localizar un registro");
    return;
  }
  const int32_t clave = servicios_.Localizar_Registro(p);
  if (clave <= 0) return;
  // The handler is set aside so that moving to the record does not fire it; it runs once at the
  // end. The explicit null is needed because a moved-from std::function has no specified state.
  TDataSet::TDataSetNotifyEvent manejador = std::move(bdFuncion_->AfterScroll);
  bdFuncion_->AfterScroll = nullptr;
  bdFuncion_->DisableControls();
  try {
    bdFuncion_->Locate("IdRegistro", {platform::dataset::TFieldValue(static_cast<int64_t>(clave))});
  } catch (...) {
    // The same restoring as on the normal path. Without it, a failing Locate would leave the
    // controls frozen and the module's data set without its handler.
    bdFuncion_->EnableControls();
    bdFuncion_->AfterScroll = std::move(manejador);
    throw;
  }
  // Controls are enabled while the handler is still off, so a scroll event raised by this call
  // does not reach it.
  bdFuncion_->EnableControls();
  bdFuncion_->AfterScroll = std::move(manejador);
  Despues_Scroll();
}

// A `wparam` of 1 exports and any other value imports. Rights are checked before records or
// services, and count as 0 without a live session.
void TPresentadorMdi::Importar_Exportar(int wparam, int lparam) {
  const bool exportar = wparam == 1;
  const bool viva = Sesion_Viva();
  const uint16_t g = viva ? G() : 0;
  const bool permitido = exportar ? Puede_Exportar(servicios_.Multiusuario, viva, g)
                                  : Puede_Importar(servicios_.Multiusuario, viva, g);
  if (!permitido) {
    Servicio_Avisos().Mostrar("", kAvisoSinPrivilegios, taAtencion);
    return;
  }
  if (exportar) {
    // Only exporting needs records; an import may start from an empty data set.
    if (!Avisar_Sin_Registros()) return;
    if (lparam == 0 || lparam == 1) {
      if (!servicios_.Exportar_Datos) {
        No_Disponible(lparam == 0 ? "Exportar en formato propio" : "Exportar en formato texto");
        return;
      }
      servicios_.Exportar_Datos(lparam, funcion_, Etiqueta_Descripcion(), Campo_Descripcion());
    } else if (lparam == 2) {
      if (!servicios_.Exportar_Html) {
        No_Disponible("Exportar en formato Html");
        return;
      }
      servicios_.Exportar_Html(*bdFuncion_, Etiqueta_Descripcion(), Campo_Descripcion());
    }
    return;
  }
  if (!servicios_.Importar_Datos) {
    No_Disponible(lparam == 0 ? "Importar en formato propio" : "Importar en formato texto");
    return;
  }
  servicios_.Importar_Datos(lparam, funcion_, Etiqueta_Descripcion(), Campo_Descripcion());
  // Exceptions of the scroll handler end here, so after the import the message still counts as
  // answered.
  try {
    Despues_Scroll();
  } catch (...) {
  }
}

}  // namespace nrv
