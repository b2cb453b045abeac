/*
 * Builds and runs the Qt side of a record window: the constructor completes the services, creates
 * the presenter, and then lays out the tool bar, the drop-down buttons and the grid's pop-up menu
 * as the declared parts ask. The grid is handed over afterwards, and further parts are looked up
 * by object name at the first showing. Show, activation and close events go to the presenter,
 * which reaches back through iVistaMdi for the row count, the counter text and the button menus.
 * Windows that bring no search service of their own share one find dialog, held in file-level
 * pointers and rebuilt when the data module changes.
 */
#include "app/shell/form_mdi.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "app/shell/ayudas_registro.h"
#include "app/shell/form_asistentes_datos.h"
#include "app/shell/form_comun.h"
#include "app/shell/reglas_mdi.h"
#include "data/config.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "data/util_korvex.h"
#include "foundation/ui/appearance.h"
#include "foundation/ui/error_handler.h"
#include "foundation/ui/screen_utils.h"
#include "gridhelpers/buscar_texto.h"
#include "gridhelpers/hoja_calculo.h"
#include "platform/ui/spreadsheet/spreadsheet_view.h"
#include "gridhelpers/localizar_registro.h"

namespace nrv {

namespace {

// The find dialog of the run: one, so its texts and choices last. It is
// never destroyed: at exit it would go after the application object.
TFormBuscarTexto* dialogoBuscar = nullptr;
// The module the dialog's callbacks were bound to. They hold a reference to it, so a request for
// another module needs a new dialog.
TFormModuloDatos* moduloBuscar = nullptr;

// Creates the dialog on first use. Calls with the same module get the same object back; a call
// with a different one replaces it.
TFormBuscarTexto& Form_Buscar_Texto(TFormModuloDatos& modulo) {
  if (!dialogoBuscar || moduloBuscar != &modulo) {
    // Deletion waits for the event loop, so a dialog that still has a handler on the stack is not
    // destroyed under it.
    if (dialogoBuscar) dialogoBuscar->deleteLater();
    moduloBuscar = &modulo;
    tServiciosBuscarTexto s;
    s.Campo_Excluido = [&modulo](const platform::dataset::TDataSet& datos, const platform::dataset::TField& campo) {
      return modulo.Campo_Excluido(&datos, mcBusqueda, campo.FieldName());
    };
    s.Nombre_Modulo = [&modulo](const platform::dataset::TDataSet& datos) {
      // The number is range-checked before it indexes the list: with 10 names, 9 is looked up,
      // while 10 and -1 give an empty name.
      const int funcion = modulo.Funcion_Bd(&datos);
      return funcion >= 0 && funcion < static_cast<int>(ListaNombresFunciones.size())
                 ? ListaNombresFunciones[static_cast<size_t>(funcion)]
                 : std::string();
    };
    s.Nombre_Tipo_Campo = [](const platform::dataset::TField& campo) { return Nombre_Tipo_Campo(campo); };
    dialogoBuscar = new TFormBuscarTexto(std::move(s));
  }
  return *dialogoBuscar;
}

// The find and locate dialogs, for a window that brings none of its own.
void Completar_Busqueda(tServiciosMdi& s, TFormModuloDatos& modulo) {
  if (!s.Buscar_En) {
    // The lambdas keep a reference to the module, so it must outlive the presenter that holds
    // these services.
    s.Buscar_En = [&modulo](platform::dataset::TDataSet& datos, bool repetir) {
      TFormBuscarTexto& dialogo = Form_Buscar_Texto(modulo);
      const int funcion = modulo.Funcion_Bd(&datos);
      const std::string nombre = funcion >= 0 && funcion < static_cast<int>(ListaNombresFunciones.size())
                                     ? ListaNombresFunciones[static_cast<size_t>(funcion)]
                                     : std::string();
      dialogo.Buscar_En(datos, repetir, nullptr, nombre);
    };
  }
  if (!s.Hay_Texto_Busqueda) {
    s.Hay_Texto_Busqueda = [&modulo] {
      // No dialog yet: nothing was searched.
      if (!dialogoBuscar || moduloBuscar != &modulo) return false;
      // Looks at what the box holds now, not at whether a search was run with it.
      return dialogoBuscar->cbTextoBuscado && !dialogoBuscar->cbTextoBuscado->currentText().isEmpty();
    };
  }
  if (!s.Localizar_Registro) {
    // Copies the request field by field into the dialog's parameters, runs the search on the
    // module's DbBds and returns its result unchanged.
    s.Localizar_Registro = [&modulo](const tPeticionLocalizar& p) -> int32_t {
      tParametrosLocalizar l;
      l.Titulo = p.Titulo;
      l.Nombre_Tabla = p.Tabla;
      l.Filtro = p.Filtro;
      l.Filtrado = p.Filtrado;
      l.Condicion = p.Condicion;
      l.Etiqueta = p.EtiquetaDescripcion;
      l.Campo_Busqueda = p.CampoDescripcion;
      l.Campo_Clave = p.CampoClave;
      return Localizar_Registro(*modulo.DbBds, l);
    };
  }
}

// Takes the services by value, so the caller's variable is not altered, and adds the standard
// export and import functions where none were given.
tServiciosMdi Con_Busqueda(tServiciosMdi s, TFormModuloDatos& modulo) {
  Completar_Busqueda(s, modulo);
  if (!s.Exportar_Datos) s.Exportar_Datos = &Exportar_Datos;
  if (!s.Importar_Datos) s.Importar_Datos = &Importar_Datos;
  return s;
}

}  // namespace

// The tool bar exists only if the counter or one of the buttons was asked for, and the pop-up menu
// only with a shared form, so Barra(), PanelNumReg() and PopupGrid() can return null.
tFormMdi::tFormMdi(QWidget* padre, TFormModuloDatos& modulo, bool guardarEstado, int funcion, tPartesMdi partes,
                   tServiciosMdi servicios, TFormComun* comun)
    : QWidget(padre), comun_(comun ? comun : FormComun), partes_(partes) {
  servicios = Con_Busqueda(std::move(servicios), modulo);
  // iVistaMdi is a private base, so the conversion has to be made here; make_unique could not do
  // it from outside. No widget exists yet at this point, which the view methods allow for by
  // testing their pointers.
  presentador_ = std::make_unique<TPresentadorMdi>(static_cast<iVistaMdi&>(*this), modulo, guardarEstado, funcion,
                                                   partes, std::move(servicios),
                                                   comun_ ? &comun_->Presentador() : nullptr);
  // A close asked for by the presenter takes the same path as the user's: close(), closeEvent,
  // FormClose.
  presentador_->Cerrar_Vista = [this] { close(); };
  capa_ = new QVBoxLayout(this);
  capa_->setContentsMargins(0, 0, 0, 0);
  capa_->setSpacing(2);

  const bool conBotones = partes.BtnImpExp || partes.BtnOle || partes.BtnEmail || partes.BtnHistorial;
  if (partes.PanelNumReg || conBotones) {
    tbPpal_ = new QToolBar("tbPpal", this);
    tbPpal_->setObjectName("tbPpal");
    tbPpal_->setIconSize(QSize(16, 16));
    if (partes.PanelNumReg) {
      panelNumReg_ = new QLabel("0", tbPpal_);
      panelNumReg_->setObjectName("PanelNumReg");
      panelNumReg_->setToolTip("Número de registros");
      panelNumReg_->setMinimumWidth(60);
      panelNumReg_->setAlignment(Qt::AlignCenter);
      panelNumReg_->setFrameShape(QFrame::StyledPanel);
      panelNumReg_->setStyleSheet("background: #FFFFE3;");
      tbPpal_->addWidget(panelNumReg_);
      tbPpal_->addSeparator();
    }
    if (comun_) {
      if (partes.BtnImpExp) {
        // The slots run ImpExp, Ole, Email, Historial. Desplegar_Menu finds one by casting a
        // tBotonMdi to int, so the enumerators must keep this order. A slot stays null if its part
        // was not asked for.
        botones_[0] = Boton("BtnImpExp", tMenuComun::ImpExp, "Exportar/Importar", tAccionComun::ImpExp);
      }
      if (partes.BtnOle) botones_[1] = Boton("BtnOle", tMenuComun::Ole, "Documento", tAccionComun::MenuOle);
      if (partes.BtnEmail) botones_[2] = Boton("BtnEmail", tMenuComun::Email, "Email", tAccionComun::MenuEmail);
      if (partes.BtnHistorial) {
        botones_[3] = Boton("BtnHistorial", tMenuComun::Historial, "Historial", tAccionComun::BtnHistorial);
      }
    }
    capa_->addWidget(tbPpal_);
  }

  if (comun_) {
    // A window of its own takes the shared keys; in a page of the main
    // window the main window's commands have them.
    if (!padre) {
      for (const tInfoAccionComun& info : Acciones_Comunes()) {
        if (*info.Atajo) addAction(comun_->Accion(info.Id));
      }
    }
    // The single entries are the QAction objects of the shared form itself, so a change to their
    // text or enabled state shows here without further work.
    popupGrid_ = new QMenu(this);
    popupGrid_->setObjectName("PopupGrid");
    for (tAccionComun a : {tAccionComun::Editar, tAccionComun::Crear, tAccionComun::Eliminar}) {
      popupGrid_->addAction(comun_->Accion(a));
    }
    popupGrid_->addSeparator();
    for (tAccionComun a : {tAccionComun::Buscar, tAccionComun::RepBuscar, tAccionComun::Localizar}) {
      popupGrid_->addAction(comun_->Accion(a));
    }
    popupGrid_->addSeparator();
    // The submenu takes its title from the shared action. The object name goes on the menu's own
    // action, which is the entry seen in the pop-up.
    auto submenu = [this](tMenuComun menu, const char* nombre, tAccionComun accion) {
      QMenu* copia = comun_->Copiar_Menu(menu, comun_->Accion(accion)->text(), popupGrid_);
      copia->menuAction()->setObjectName(nombre);
      popupGrid_->addMenu(copia);
    };
    submenu(tMenuComun::ImpExp, "OpcImpExpGrid", tAccionComun::ImpExp);
    submenu(tMenuComun::Ole, "OpcDocOleGrid", tAccionComun::MenuOle);
    submenu(tMenuComun::Email, "OpcEmailGrid", tAccionComun::MenuEmail);
    submenu(tMenuComun::Historial, "OpcHistorialGrid", tAccionComun::Historial);
    popupGrid_->addSeparator();
    popupGrid_->addAction(comun_->Accion(tAccionComun::Informes));
    popupGrid_->addAction(comun_->Accion(tAccionComun::BorrarDisponibles));
  }
}

tFormMdi::~tFormMdi() = default;

QToolButton* tFormMdi::Boton(const char* nombre, tMenuComun menu, const QString& titulo, tAccionComun accion) {
  auto* boton = new QToolButton(tbPpal_);
  boton->setObjectName(nombre);
  boton->setText(titulo);
  // The text may carry '&' as a mnemonic mark, which a tool tip would show as it stands: "&Email"
  // becomes "Email".
  boton->setToolTip(comun_->Accion(accion)->text().remove('&'));
  boton->setMenu(comun_->Copiar_Menu(menu, titulo, boton));
  boton->setPopupMode(QToolButton::InstantPopup);
  tbPpal_->addWidget(boton);
  return boton;
}

// Call it once per grid, since each call connects the signals anew. A null grid just clears the
// pointer, and the record count is then 0.
void tFormMdi::Fijar_Rejilla(QAbstractItemView* rejilla) {
  rejilla_ = rejilla;
  if (!rejilla_) return;
  rejilla_->setParent(this);
  // The stretch of 1 gives the grid the height that the tool bar, with stretch 0, leaves over.
  capa_->addWidget(rejilla_, 1);
  if (popupGrid_) {
    rejilla_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(rejilla_, &QWidget::customContextMenuRequested, this, [this](const QPoint& punto) {
      // Activation comes before the menu, so whatever the presenter does on it is done when the
      // entries appear.
      presentador_->Activate();
      // A scroll area reports the point in viewport coordinates. Mapping it from the view itself
      // would shift the menu by the frame and the headers.
      popupGrid_->popup(rejilla_->viewport()->mapToGlobal(punto));
    });
  }
  // A double click runs the same Editar action as the pop-up menu; without a shared form it does
  // nothing.
  connect(rejilla_, &QAbstractItemView::doubleClicked, this, [this] {
    if (comun_) comun_->Presentador().Ejecutar(tAccionComun::Editar);
  });
}

void tFormMdi::Contar_Registros() { presentador_->Mostrar_Numero_Registros(Registros_Vista()); }

void tFormMdi::showEvent(QShowEvent* evento) {
  QWidget::showEvent(evento);
  if (!preparado_) {
    // Set before the work starts, so a failed preparation is reported once and not tried again at
    // the next showing.
    preparado_ = true;
    try {
      Preparar_Componentes();
    } catch (...) {
      Manejar_Excepcion(std::current_exception());
    }
  }
  presentador_->FormShow();
}

// Names in kBarrasMdi without a tool bar in this window are skipped. `informar` is true from
// Preparar_Componentes and false from Aplicar_Fuentes, so the first showing paints the bars twice.
void tFormMdi::Pintar_Barras(bool informar) {
  const int funcion = presentador_->Funcion();
  for (const char* nombre : kBarrasMdi) {
    if (auto* barra = findChild<QToolBar*>(nombre)) {
      barra->setContentsMargins(0, 0, 0, 0);
      Preparar_ToolBar(barra, informar, Color_Barra_Mdi(nombre, funcion, ColoresFuncion));
    }
  }
}

void tFormMdi::Preparar_Componentes() {
  Pintar_Barras(true);
  if (auto* panel = findChild<QWidget*>("PanelInfo"); panel && panel->parentWidget()) {
    // Integer division: a parent 500 pixels high gives 166. The width stays as it was.
    panel->resize(panel->width(), panel->parentWidget()->contentsRect().height() / 3);
  }
  if (auto* divisor = findChild<QSplitter*>("Splitter")) {
    // The window keeps its parts' own minimum sizes; the splitter never
    // snaps a part away.
    divisor->setHandleWidth(2);
    divisor->setChildrenCollapsible(false);
    for (int i = 0; i < divisor->count(); ++i) {
      QWidget* parte = divisor->widget(i);
      const QString nombre = parte->objectName();
      if (nombre == "PanelInfo" || nombre == "pcInfo") continue;
      // The minimum is only raised, along the splitter's axis: with a limit of 70, a part asking
      // for 40 gets 70 and one asking for 120 keeps 120.
      if (divisor->orientation() == Qt::Vertical)
        parte->setMinimumHeight(std::max(parte->minimumHeight(), minimoSplitter_));
      else
        parte->setMinimumWidth(std::max(parte->minimumWidth(), minimoSplitter_));
    }
  }
  if (auto* temporizador = findChild<QTimer*>("TimerAfterScroll")) temporizador->setInterval(250);
  if (auto* imagen = findChild<QLabel*>("Imagen")) {
    imagen->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Menu_Contextual(imagen, tMenuComun::Imagen);
  }
  // The first name found wins; the break keeps a window that has both from getting two menus.
  for (const char* nombre : {"mDocRtf", "tsDocRtf"}) {
    if (auto* documento = findChild<QWidget*>(nombre)) {
      Menu_Contextual(documento, tMenuComun::DocRtf);
      break;
    }
  }
  // The spreadsheet of an information page is shown read-only.
  for (auto* hoja : findChildren<platform::ui::spreadsheet::TSpreadSheetView*>()) {
    Hoja_Calculo_Solo_Lectura(hoja->Book(), true);
    Menu_Contextual(&hoja->Table(), tMenuComun::HojaCalc);
  }
  Asignar_Teclado_Comun(this, true);
  Aplicar_Fuentes();
}

// Without a shared form the control keeps its usual context menu. The menu is fetched at each
// request, not copied.
void tFormMdi::Menu_Contextual(QWidget* control, tMenuComun menu) {
  if (!comun_ || !control) return;
  control->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(control, &QWidget::customContextMenuRequested, this, [this, control, menu](const QPoint& punto) {
    presentador_->Activate();
    // Only scroll areas give the point relative to their viewport; other controls, such as the
    // picture label, map it themselves.
    const auto* area = qobject_cast<QAbstractScrollArea*>(control);
    comun_->Menu(menu)->popup(area ? area->viewport()->mapToGlobal(punto) : control->mapToGlobal(punto));
  });
}

// Can be called again after a change of settings: the configuration is read anew and missing parts
// are skipped.
void tFormMdi::Aplicar_Fuentes() {
  const trConfig& c = Config();
  if (panelNumReg_) Resaltar_Fuente(panelNumReg_, c.Leer(cfg::GridsBold), c.Leer(cfg::ColorTextoResaltado));
  if (auto* paginas = findChild<QWidget*>("pcInfo")) {
    QMenu* menu = findChild<QMenu*>("MenuInfo");
    Preparar_Pagina_Info(paginas, menu);
  }
  Pintar_Barras(false);
}

void tFormMdi::closeEvent(QCloseEvent* evento) {
  // A record window cannot refuse to close: it is hidden.
  try {
    // An error here is reported, but the window still closes.
    presentador_->FormClose();
  } catch (...) {
    Manejar_Excepcion(std::current_exception());
  }
  evento->accept();
  hide();
}

bool tFormMdi::event(QEvent* evento) {
  // Qt sends WindowActivate to child widgets too. The isWindow() test keeps a window embedded in a
  // page from reacting when the main window is activated.
  if (evento->type() == QEvent::WindowActivate && isWindow()) presentador_->Activate();
  return QWidget::event(evento);
}

// ---- iVistaMdi

void tFormMdi::Mostrar_Num_Registros(int numero) {
  if (panelNumReg_) panelNumReg_->setText(QString::number(numero));
}

void tFormMdi::Fijar_Acciones(const tEstadoAccionesMdi&) {}

int tFormMdi::Registros_Vista() {
  // Counts the model's top-level rows, so in a tree only the roots; without a grid or a model the
  // answer is 0.
  return rejilla_ && rejilla_->model() ? rejilla_->model()->rowCount() : 0;
}

void tFormMdi::Desplegar_Menu(tBotonMdi boton) {
  // The enumerator must lie between 0 and 3. A missing or hidden button is ignored, and showMenu
  // returns only when the menu has been closed.
  QToolButton* b = botones_[static_cast<int>(boton)];
  if (b && b->isVisible()) b->showMenu();
}

}  // namespace nrv
