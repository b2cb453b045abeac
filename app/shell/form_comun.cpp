/*
 * Builds one QAction per shared record action and the pop-up menus that hold them, and keeps both
 * in step with the presenter. A click goes to presentador_.Ejecutar; a state change comes back
 * through Al_Cambiar to Sincronizar, which updates the QAction that the shared menus and their
 * copies have in common. Opening a menu first runs Preparar_Menu, which gathers facts about the
 * active window or record so the right actions are switched on. The constructor makes the actions
 * before the menus because Llenar_Menu reads them. The free functions at the end connect the grid
 * helpers to a data module and disconnect them.
 */
#include "app/shell/form_comun.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

#include "app/shell/ayudas_registro.h"
#include "app/shell/memo_comun.h"
#include "app/shell/reglas_principal.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "data/util_korvex.h"
#include "gridhelpers/hoja_calculo.h"
#include "gridhelpers/info_cxgrid.h"

namespace nrv {

namespace {

// Object names indexed by tMenuComun value: the order must follow the enum, with one name per
// menu, since the constructor reads kNombresMenus[i] for the whole of menus_.
constexpr const char* kNombresMenus[] = {"MenuImpExp", "MenuOle",    "MenuEmail",   "MenuHistorial",
                                         "MenuDocRtf", "MenuImagen", "MenuHojaCalc"};

void Llenar_Menu(QMenu& menu, tMenuComun cual, const TFormComun& comun) {
  for (tAccionComun a : Items_Menu_Comun(cual)) {
    // In an item list the value Numero is no action but the mark for a separator.
    if (a == tAccionComun::Numero) {
      menu.addSeparator();
    } else if (cual == tMenuComun::Ole && a == tAccionComun::InsertarWord) {
      // The three insert actions hang from "Incrustar documento".
      QMenu* insertar = menu.addMenu(comun.Accion(tAccionComun::InsertarOle)->text());
      insertar->menuAction()->setObjectName("OpcInsertarOle");
      for (tAccionComun i : {tAccionComun::InsertarWord, tAccionComun::InsertarExcel, tAccionComun::InsertarOtro}) {
        insertar->addAction(comun.Accion(i));
      }
    } else if (cual == tMenuComun::Ole && (a == tAccionComun::InsertarExcel || a == tAccionComun::InsertarOtro)) {
      // Already placed in the submenu when InsertarWord was met, so they are not added a second
      // time at the top level.
      continue;
    } else {
      menu.addAction(comun.Accion(a));
    }
  }
}

}  // namespace

TFormComun* FormComun = nullptr;

TFormComun::TFormComun(QObject* owner, tServiciosComun servicios) : QObject(owner), presentador_(std::move(servicios)) {
  setObjectName("FormComun");
  for (const tInfoAccionComun& info : Acciones_Comunes()) {
    auto* accion = new QAction(QString::fromUtf8(info.Titulo), this);
    accion->setObjectName(info.Nombre);
    const std::string hint = info.Hint;
    // A hint has the form "short|long". "Corto|Largo" gives the tooltip "Corto"; without a '|'
    // find returns npos and substr keeps the whole text.
    if (!hint.empty()) {
      accion->setToolTip(QString::fromStdString(hint.substr(0, hint.find('|'))));
      accion->setStatusTip(QString::fromStdString(Parte_Larga_Hint(hint)));
    }
    if (*info.Atajo) accion->setShortcut(QKeySequence(QString::fromLatin1(info.Atajo)));
    // The key works while the focus is in a widget the action was added to, or in a child of it,
    // so a window that wants the keys has to add the actions.
    accion->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    const tAccionComun id = info.Id;
    connect(accion, &QAction::triggered, this, [this, id] { presentador_.Ejecutar(id); });
    acciones_[static_cast<size_t>(id)] = accion;
  }
  for (size_t i = 0; i < menus_.size(); ++i) {
    menus_[i] = std::make_unique<QMenu>();
    menus_[i]->setObjectName(kNombresMenus[i]);
    Llenar_Menu(*menus_[i], static_cast<tMenuComun>(i), *this);
    const auto cual = static_cast<tMenuComun>(i);
    connect(menus_[i].get(), &QMenu::aboutToShow, this, [this, cual] { Preparar_Menu(cual); });
  }
  // A service supplied by the caller is kept. The default asks for the active window at the moment
  // of the click, and falls back to FuncionActiva when there is none.
  if (!presentador_.Servicios().Accion_Contenido) {
    presentador_.Servicios().Accion_Contenido = [](tAccionComun a) {
      Ejecutar_Accion_Contenido(static_cast<int>(a), Formulario_Activo() ? Formulario_Activo()->Funcion() : FuncionActiva);
    };
  }
  // From here on state changes arrive by themselves; the loop below brings over the states the
  // presenter already holds.
  presentador_.Al_Cambiar = [this](tAccionComun a) { Sincronizar(a); };
  for (const tInfoAccionComun& info : Acciones_Comunes()) Sincronizar(info.Id);
  menuMemo_ = new TMenuMemo(this);
  // The first instance takes the globals and configures the spell checker; a later one leaves them
  // alone.
  if (!PresentadorComun) PresentadorComun = &presentador_;
  if (!FormComun) {
    FormComun = this;
    Configurar_Ortografia(corrector_, 4212, 4214);
  }
}

// Clears a global only if it points to this instance. The body runs before presentador_ is
// destroyed, so PresentadorComun does not outlive its target.
TFormComun::~TFormComun() {
  if (PresentadorComun == &presentador_) PresentadorComun = nullptr;
  if (FormComun == this) FormComun = nullptr;
}

void TFormComun::Sincronizar(tAccionComun accion) {
  QAction* a = Accion(accion);
  if (!a) return;
  a->setEnabled(presentador_.Habilitada(accion));
  a->setVisible(presentador_.Visible(accion));
}

QMenu* TFormComun::Copiar_Menu(tMenuComun menu, const QString& titulo, QWidget* padre) {
  auto* copia = new QMenu(titulo, padre);
  Llenar_Menu(*copia, menu, *this);
  // The connection has this object as its context, so it ends with whichever of the two goes
  // first, the copy or TFormComun.
  connect(copia, &QMenu::aboutToShow, this, [this, menu] { Preparar_Menu(menu); });
  return copia;
}

void TFormComun::Preparar_Menu(tMenuComun menu) {
  switch (menu) {
    case tMenuComun::ImpExp:
      // What can be imported, exported or mailed depends on the window, so the active one is sent
      // a message instead of being judged here.
      presentador_.Enviar(Formulario_Activo(), {wmMenuImpExp, 0, 0});
      return;
    case tMenuComun::Email:
      presentador_.Enviar(Formulario_Activo(), {wmMenuEmail, 0, 0});
      return;
    case tMenuComun::Historial: {
      tHechosMenuHistorial h;
      // When set, this function supplies the whole set of facts and nothing below is consulted.
      if (Hechos_Historial) {
        h = Hechos_Historial();
      } else {
        h.HayVentana = Formulario_Activo() != nullptr;
        h.Funcion = FuncionActiva;
        const platform::dataset::TDataSet* datos = FormModuloDatos ? FormModuloDatos->Bd_Funcion(FuncionActiva) : nullptr;
        h.ConRegistros = datos && datos->Active() && datos->RecordCount() > 0;
        if (h.ConRegistros) {
          // A missing or null field leaves NumHistoriales at its default.
          if (const auto* numero = datos->FindField("NumHistoriales"); numero && !numero->IsNull()) {
            h.NumHistoriales = static_cast<int>(numero->AsInteger());
          }
        }
        h.AccHistorial = presentador_.Habilitada(tAccionComun::Historial);
        h.CrearVentana = presentador_.Habilitada(tAccionComun::Editar);
        h.InformesVentana = presentador_.Habilitada(tAccionComun::Informes);
      }
      presentador_.Preparar_Menu_Historial(h);
      return;
    }
    case tMenuComun::DocRtf:
    case tMenuComun::Imagen:
    case tMenuComun::HojaCalc: Preparar_Menu_Contenido(menu); return;
    default:
      return;
  }
}

// Picks the content class and its four actions, finds out whether the current record holds such
// content, and applies what Reglas_Menu_Contenido returns.
void TFormComun::Preparar_Menu_Contenido(tMenuComun menu) {
  using A = tAccionComun;
  const int funcion = Formulario_Activo() ? Formulario_Activo()->Funcion() : FuncionActiva;
  platform::dataset::TDataSet* datos = FormModuloDatos ? FormModuloDatos->Bd_Funcion(funcion) : nullptr;
  const bool conRegistros = datos && datos->Active() && datos->RecordCount() > 0;
  bool conContenido = false;
  tClaseContenido clase = tClaseContenido::Documento;
  std::array<A, 4> acciones = {A::VerDocRtf, A::EditarDocRtf, A::EliminarDocRtf, A::ImprimirDocRtf};
  if (menu == tMenuComun::Imagen) {
    clase = tClaseContenido::Imagen;
    acciones = {A::VerImagen, A::NuevaImagen, A::EliminarImagen, A::ImprimirImagen};
  } else if (menu == tMenuComun::HojaCalc) {
    clase = tClaseContenido::HojaCalculo;
    acciones = {A::VerHojaCalc, A::EditarHojaCalc, A::EliminarHojaCalc, A::ImprimirHojaCalc};
  }
  if (conRegistros) {
    try {
      if (clase == tClaseContenido::HojaCalculo) {
        // A spreadsheet is looked up as a blob belonging to the record, while documents and
        // pictures are read from a field of the data set.
        conContenido = Existe_Blob_Registro(kTipoBlobHojaCalculo, *datos);
      } else if (const auto* campo = datos->FindField(clase == tClaseContenido::Imagen ? "Imagen" : "mDocRtf")) {
        conContenido = !campo->IsNull() && !campo->AsString().empty();
      }
    } catch (const std::exception&) {
    }
  }
  const bool multiusuario = Sesion_Remota_Activa();
  // Rights are asked for in a remote session with a data set at hand, otherwise r is 0. A non-null
  // datos implies that FormModuloDatos is set, as it came from there.
  const uint16_t r = multiusuario && datos ? FormModuloDatos->Derechos_Usuario_Tarea(UsuarioRed, datos) : 0;
  const tEstadoMenuContenido e = Reglas_Menu_Contenido(clase, conRegistros, conContenido, multiusuario, r, false);
  // Same order as acciones: view, edit (for pictures, NuevaImagen), delete, print. The loop pairs
  // them by index.
  const bool estados[] = {e.Ver, e.Editar, e.Eliminar, e.Imprimir};
  for (size_t i = 0; i < acciones.size(); ++i) presentador_.Habilitar(acciones[i], estados[i]);
}

// The callbacks keep references to modulo and config, so both must live until Finalizar_Rejillas
// or another call replaces them.
void Inicializar_Rejillas(TFormModuloDatos& modulo, const trConfig& config) {
  using korvex::components::TKORVEXQuery;
  tInicioUtilDevExpress e;
  e.Query_Auxiliar = modulo.QryAux;
  e.Recordar_Parametros = [&config] { return config.Leer(cfg::ParamVentanas) != 0; };
  e.Callback_Construir_Query = [&modulo](platform::dataset::TDataSet& datos) {
    // Data sets of another type are passed over.
    if (auto* query = dynamic_cast<TKORVEXQuery*>(&datos)) modulo.Callback_Construir_Query(*query);
  };
  e.Callback_Filtro_Externo = [&modulo](TKORVEXQuery& query) {
    std::string filtro;
    modulo.Callback_Filtro_Externo(query, filtro);
    return filtro;
  };
  e.Nombre_Tabla_Bd = [](const platform::dataset::TDataSet& d) { return Nombre_Tabla_Bd(d); };
  e.Linea_Where_Query = [](const TKORVEXQuery& q) { return Linea_Where_Query(q); };
  e.Linea_Order_By_Query = [](const TKORVEXQuery& q) { return Linea_Order_By_Query(q); };
  e.Condicion_Where_Query = [](const TKORVEXQuery& q) { return Condicion_Where_Query(q); };
  e.Num_Registros_Fisicos_Bd = [](platform::dataset::TDataSet& d) { return Num_Registros_Fisicos_Bd(d); };
  Inicializar_UtilDevExpress(e);
}

void Finalizar_Rejillas(const TFormModuloDatos& modulo) {
  // The auxiliary query identifies the owner: if another module has been installed meanwhile, its
  // settings stay.
  if (UtilDevExpress().Query_Auxiliar == modulo.QryAux) Inicializar_UtilDevExpress({});
}

}  // namespace nrv
