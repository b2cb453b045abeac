/*
 * Builds the task list window: a grid of tasks over a splitter, with a stack of information pages
 * about the current task below it. User input and data events go to the presenter lista_, which
 * answers by calling back the view methods here to show a page, set a height, start the timer or
 * fill in the record. The window and the data module share the task query through DsTareas, so the
 * grid, the vertical grid and the note memos follow the same current record. Construction has a
 * fixed order of actions, grid, pages and then presenter, and the destructor unhooks the presenter
 * before the controls. Crear_Lista_Tareas joins the window to the main window by filling a table
 * of callbacks.
 */
#include "app/tasks/form_tareas.h"

#include <algorithm>

#include <QAction>
#include <QActionGroup>
#include <QDate>
#include <QDateTime>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPixmap>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/ayudas_registro.h"
#include "app/shell/barra_filtros.h"
#include "app/shell/form_comun.h"
#include "app/shell/memo_comun.h"
#include "app/shell/presentador_comun.h"
#include "app/tasks/planner_lista_tareas.h"
#include "app/tasks/tareas_periodicas.h"
#include "app/tasks/ventanas_tareas.h"
#include "foundation/core/ajustes_instalacion.h"
#include "foundation/ui/message_box.h"
#include "data/campos_calculados.h"
#include "data/config.h"
#include "data/globales.h"
#include "data/util_korvex.h"
#include "foundation/ui/appearance.h"
#include "foundation/ui/error_handler.h"
#include "foundation/ui/utiles_ventana.h"
#include "gridhelpers/editores_columna.h"
#include "gridhelpers/hoja_calculo.h"
#include "gridhelpers/info_cxgrid.h"
#include "gridhelpers/modo_grid.h"
#include "platform/ui/dataset_model.h"
#include "platform/ui/db_memo.h"
#include "platform/ui/grid/grid_control.h"
#include "platform/ui/grid/grid_table_view.h"
#include "platform/ui/grid/grid_vertical.h"
#include "platform/ui/model_roles.h"
#include "platform/ui/spreadsheet/spreadsheet_book.h"
#include "platform/ui/spreadsheet/spreadsheet_view.h"

namespace nrv {

namespace {

using platform::dataset::TDataSet;
using platform::dataset::TFieldValue;
using platform::ui::grid::TGridCellStyle;

constexpr const char* kDocRtfNoDisponible =
    "El documento de texto enriquecido todavía no se puede mostrar en esta versión del programa.";
constexpr const char* kOleNoDisponible =
    "\"Documento incrustado\" todavía no está disponible en esta versión del programa.";

// Day 0 is 30 December 1899, so 1 January 1900 gives 2. The result is a double so that Valor_Fila
// can add the time of day as a fraction.
double Dias_Desde_1899(const QDate& fecha) { return static_cast<double>(QDate(1899, 12, 30).daysTo(fecha)); }

// A value of the model's row as the data layer's value.
TFieldValue Valor_Fila(const platform::ui::DataSetTableModel& modelo, int fila, int columna) {
  // A field without a column in the model arrives here as -1 and reads as an empty value, the same
  // result as a null or an unhandled type below.
  if (columna < 0) return {};
  const QVariant v = modelo.index(fila, columna).data(platform::ui::kValueRole);
  switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong: return static_cast<int64_t>(v.toLongLong());
    case QMetaType::Double: return v.toDouble();
    case QMetaType::QDate: return Dias_Desde_1899(v.toDate());
    case QMetaType::QDateTime: {
      const QDateTime t = v.toDateTime();
      // The time is the elapsed part of a day of 86400000 ms: 1 January 1900 at 18:00 gives 2 +
      // 64800000 / 86400000 = 2.75.
      return Dias_Desde_1899(t.date()) + t.time().msecsSinceStartOfDay() / 86400000.0;
    }
    case QMetaType::QString: return v.toString().toStdString();
    default: return {};
  }
}

// Numeric columns read right-aligned (the fields keep their own alignment
// for the information pages).
bool Campo_Numerico(const platform::dataset::TField& campo) {
  using namespace platform::dataset;
  switch (campo.DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd: return true;
    default: return false;
  }
}

}  // namespace

// The grid view as the data module's list builders see it.
class tVistaListaTareas : public tVistaLista {
 public:
  explicit tVistaListaTareas(platform::ui::grid::TGridTableView& vista) : vista_(vista) {}
  bool Modo_Rejilla() const override { return vista_.GridMode(); }
  // The nrv:: prefix is needed: without it the name would resolve to this member function, which
  // takes no argument, and not to the free function that reads the view.
  std::string Orden_Vista() const override { return nrv::Orden_Vista(vista_); }
  std::string Condicion_Vista() const override { return nrv::Condicion_Vista(vista_); }
  void Suspender_Actualizaciones() override { vista_.setUpdatesEnabled(false); }
  void Reanudar_Actualizaciones() override { vista_.setUpdatesEnabled(true); }

 private:
  platform::ui::grid::TGridTableView& vista_;
};

namespace {

// The layouts are restored at the first showing and stored at the close.
tServiciosMdi Servicios_Mdi(TFormTareas& ventana);

tPartesMdi Partes_Tareas() {
  tPartesMdi p;
  p.PanelNumReg = true;
  p.Rejilla = true;
  p.BtnImpExp = p.BtnOle = p.BtnEmail = p.BtnHistorial = true;
  return p;
}

}  // namespace

// The base class is built first and gets Servicios_Mdi(*this) while this object's own members do
// not exist yet, so that function may keep the reference but must not use it. The services are
// copied into servicios_ here, because the parameter itself is moved into the presenter at the end
// of the body.
TFormTareas::TFormTareas(QWidget* padre, TFormModuloDatos& modulo, tServiciosTareas servicios, bool forzar)
    : tFormMdi(padre, modulo, true, TPresentadorTareas::kFuncion, Partes_Tareas(), Servicios_Mdi(*this)),
      modulo_(modulo),
      forzar_(forzar),
      servicios_(servicios) {
  setObjectName("FormTareas");
  // These three calls depend on each other: the grid takes its pop-up menu, menu button and
  // shortcut actions from the first, and the pages go into the pcInfo_ stack that the second
  // creates. Their handlers use lista_, which is created after them, so none of them may run
  // during the building.
  Crear_Acciones();
  Crear_Grid();
  Crear_Paginas();
  timer_ = new QTimer(this);
  timer_->setObjectName("TimerAfterScroll");
  // A single shot: Arrancar_Temporizador restarts a running timer, so a quick run of record
  // changes that each restart it ends in one call to Temporizador, after the last one.
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, [this] { lista_->Temporizador(); });
  // The presenter hooks the query last, so it unhooks first.
  lista_ = std::make_unique<TPresentadorTareas>(static_cast<iVistaTareas&>(*this), *modulo_.QryTareas,
                                                 modulo_.TblHistorial, std::move(servicios));
  // The base window asks for the active grid through this callback, which reads vistaLista_ at the
  // time of the call. It captures this, so the destructor clears it first.
  Rejilla_Activa = [this]() -> tVistaLista* { return vistaLista_.get(); };
}

// The child widgets are deleted by the QWidget base, after the members of this class are gone, and
// the data module is only referenced here and not owned. The controls are therefore detached from
// their data sources by hand, so that no control stays linked to dsHistorial_ or DsTareas while
// the window is taken apart.
TFormTareas::~TFormTareas() {
  Rejilla_Activa = nullptr;
  // The timeout handler dereferences lista_, so the timer stops before the presenter is destroyed.
  timer_->stop();
  lista_.reset();
  if (grid_) grid_->SetModel(nullptr);
  if (vertical_) vertical_->SetDataSource(nullptr);
  for (QPlainTextEdit* memo : {memoNotas_, memoNotasOT_}) {
    // The members are declared as plain text edits, while Pagina_Memo stores data-bound memos in
    // them. The cast recovers that type and gives null for a memo that was never created.
    if (auto* datos = dynamic_cast<platform::ui::TDBMemo*>(memo)) datos->SetDataSource(nullptr);
  }
  if (modeloHistorial_) modeloHistorial_->SetDataSource(nullptr);
  dsHistorial_.SetDataSet(nullptr);
  if (modelo_) modelo_->SetDataSource(nullptr);
}

namespace {

tServiciosMdi Servicios_Mdi(TFormTareas& ventana) {
  tServiciosMdi s;
  s.Multiusuario = Es_Multiusuario();
  // The lambda asks for Config_Ventana when the layouts are restored, not now: the window is still
  // under construction at this point, and its grid and services would not be there to read.
  s.Restaurar_Layouts = [&ventana] { Restaurar_Config_Ventana(ventana.Config_Ventana()); };
  s.Guardar_Layouts = [&ventana] { Guardar_Config_Ventana(ventana.Config_Ventana()); };
  return s;
}

}  // namespace

// Collects afresh on each call what the layout functions need, so the restore at the first showing
// and the save at the close see the current user and the current setting.
tConfigVentana TFormTareas::Config_Ventana() const {
  tConfigVentana v;
  v.Grid = grid_;
  v.Vertical = vertical_;
  v.Usuario = IdUsuarioRed;
  // The callback is optional: a window made without it behaves as if the parameters were not to be
  // remembered.
  v.Recordar = servicios_.Recordar_Parametros && servicios_.Recordar_Parametros();
  v.Forzar = forzar_;
  v.Multiusuario = servicios_.Multiusuario;
  return v;
}

// ---- Building

void TFormTareas::Crear_Acciones() {
  for (const tInfoAccionTareas& info : Acciones_Tareas()) {
    auto* accion = new QAction(QString::fromUtf8(info.Titulo), this);
    accion->setObjectName(info.Nombre);
    accion->setToolTip(QString::fromUtf8(info.Hint));
    accion->setStatusTip(QString::fromUtf8(info.Hint));
    // Ctrl+J and Ctrl+P are the main window's; the list keeps the keys of
    // its grid.
    const QString atajo = QString::fromLatin1(info.Atajo);
    // A key that starts with Ctrl is left off the action, so it cannot compete with the main
    // window's own shortcut for the same key. Any other key is bound to the widgets that carry the
    // action; Crear_Grid adds the actions to panelGrid_, which makes the keys work while the focus
    // is in the grid.
    if (!atajo.isEmpty() && !atajo.startsWith("Ctrl")) {
      accion->setShortcut(QKeySequence(atajo));
      accion->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    }
    acciones_[static_cast<size_t>(info.Id)] = accion;
  }
  using A = tAccionTareas;
  // The index -1 stands for the button itself, with no particular page chosen; the entries of
  // menuInfo_ pass the page number, from 0 up.
  connect(Accion(A::VentanaInfo), &QAction::triggered, this, [this] { lista_->Seleccionar_Ventana_Info(-1); });
  connect(Accion(A::Ver), &QAction::triggered, this, [this] { lista_->Ver(); });
  connect(Accion(A::Editar), &QAction::triggered, this, [this] { lista_->Editar(); });
  connect(Accion(A::Crear), &QAction::triggered, this, [this] { lista_->Crear(false); });
  connect(Accion(A::Copiar), &QAction::triggered, this, [this] { lista_->Crear(true); });
  connect(Accion(A::Eliminar), &QAction::triggered, this, [this] { lista_->Eliminar(); });
  connect(Accion(A::Informes), &QAction::triggered, this, [this] { lista_->Informes(); });
  connect(Accion(A::EditarRecurrencia), &QAction::triggered, this, [this] { lista_->Ocurrencia(1); });
  connect(Accion(A::EliminarRecurrencia), &QAction::triggered, this, [this] { lista_->Ocurrencia(3); });
  // The two occurrence actions start disabled and are set again by Abrir_Popup each time the menu
  // is prepared, because they depend on the task or the planner item it is opened for.
  Accion(A::EditarRecurrencia)->setEnabled(false);
  Accion(A::EliminarRecurrencia)->setEnabled(false);

  menuInfo_ = new QMenu(this);
  menuInfo_->setObjectName("MenuInfo");
  // An action group is exclusive by default, so checking one entry unchecks the previous one.
  // Mostrar_Pagina_Info uses setChecked, which does not emit triggered, so showing a page from the
  // presenter does not come back here as a choice of the user.
  auto* grupo = new QActionGroup(menuInfo_);
  for (int i = 0; i < kNumPaginasInfoTareas; ++i) {
    QAction* entrada = menuInfo_->addAction(QString::fromUtf8(Paginas_Info_Tareas()[i].Menu));
    entrada->setCheckable(true);
    entrada->setActionGroup(grupo);
    connect(entrada, &QAction::triggered, this, [this, i] { lista_->Seleccionar_Ventana_Info(i); });
    // The entry is stored under its page number; Mostrar_Pagina_Info checks it and
    // Mostrar_Registro makes it bold through the same index.
    entradasInfo_[static_cast<size_t>(i)] = entrada;
  }

  popup_ = new QMenu(this);
  popup_->setObjectName("PopupTareas");
  popup_->addAction(Accion(A::Ver));
  popup_->addAction(Accion(A::Editar));
  popup_->setDefaultAction(Accion(A::Editar));
  popup_->addAction(Accion(A::EditarRecurrencia));
  popup_->addAction(Accion(A::Crear));
  popup_->addAction(Accion(A::Copiar));
  popup_->addSeparator();
  // The history, document and mail submenus are copies of the shared menus, owned by popup_.
  // Without the common form they are left out together with their separator, and the rest of the
  // menu still works.
  if (FormComun) {
    auto submenu = [this](tMenuComun menu, const char* nombre, tAccionComun accion) {
      QMenu* copia = FormComun->Copiar_Menu(menu, FormComun->Accion(accion)->text(), popup_);
      copia->menuAction()->setObjectName(nombre);
      popup_->addMenu(copia);
    };
    submenu(tMenuComun::Historial, "OpcHistorialGrid", tAccionComun::Historial);
    submenu(tMenuComun::Ole, "OpcDocOleGrid", tAccionComun::MenuOle);
    submenu(tMenuComun::Email, "OpcEmailGrid", tAccionComun::MenuEmail);
    popup_->addSeparator();
  }
  popup_->addAction(Accion(A::Eliminar));
  popup_->addAction(Accion(A::EliminarRecurrencia));
  popup_->addSeparator();
  if (FormComun) popup_->addAction(FormComun->Accion(tAccionComun::Informes));
  popup_->addAction(Accion(A::Informes));

  // The grid's menu button and the information button exist only when the base window has a tool
  // bar; btnMenuGrid_ is handed to the grid helper later in Crear_Grid.
  if (QToolBar* barra = Barra()) {
    btnMenuGrid_ = new QToolButton(barra);
    btnMenuGrid_->setObjectName("BtnMenuGrid");
    btnMenuGrid_->setText("Tabla");
    btnMenuGrid_->setToolTip("Configuración de la tabla");
    barra->addWidget(btnMenuGrid_);
    btnInfo_ = new QToolButton(barra);
    btnInfo_->setObjectName("BtnVentanaInfo");
    btnInfo_->setDefaultAction(Accion(A::VentanaInfo));
    btnInfo_->setMenu(menuInfo_);
    btnInfo_->setPopupMode(QToolButton::MenuButtonPopup);
    btnInfo_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    barra->addWidget(btnInfo_);
  }
}

void TFormTareas::Crear_Grid() {
  using namespace platform::ui::grid;
  splitter_ = new QSplitter(Qt::Vertical, this);
  splitter_->setObjectName("Splitter");
  // A drag cannot close either half completely; hiding the information panel goes through
  // Fijar_Altura_Info(0).
  splitter_->setChildrenCollapsible(false);
  splitter_->setHandleWidth(5);
  splitter_->setStyleSheet("QSplitter::handle { background: #A0A0A0; }");
  panelGrid_ = new QWidget(splitter_);
  panelGrid_->setObjectName("PanelGrid");
  Fijar_Minimo_Splitter(kMinimoSplitter);
  auto* capa = new QVBoxLayout(panelGrid_);
  capa->setContentsMargins(0, 0, 0, 0);
  grid_ = new TGrid(panelGrid_);
  grid_->setObjectName("cxGrid");
  capa->addWidget(grid_);
  vista_ = new TGridTableView;
  vista_->setObjectName("gvTable");
  for (const tColumnaTareas& columna : Columnas_Tareas()) {
    const int c = vista_->AddColumn(columna.Campo);
    // A hidden column is still added to the view, so its index exists and FindColumn can find it
    // when the editors are assigned below.
    if (columna.Oculta) vista_->SetColumnVisible(c, false);
  }
  grid_->AddLevel(vista_, "");
  // Shortcuts with the WidgetWithChildren context need a widget that owns the action; this panel
  // is that widget for the grid.
  for (QAction* a : acciones_) panelGrid_->addAction(a);
  Capa()->addWidget(splitter_, 1);

  modelo_ = new platform::ui::DataSetTableModel(this);
  modelo_->SetBufferCount(64);
  modelo_->SetDataSource(&modulo_.DsTareas);

  // Editors and alignments of the columns.
  auto columna = [this](const char* campo) { return vista_->FindColumn(campo); };
  Columna_ImageCombo_Lista(vista_, columna("Prioridad"), nullptr, "Baja;Normal;Alta");
  Columna_Fecha_Dia_Semana(vista_, columna("FechaClave"));
  Columna_ImageCombo_Lista(vista_, columna("Estado"), nullptr, "Pendiente;Iniciada;Terminada;Suspendida;Anulada");
  Columna_ImageCombo_Lista(vista_, columna("Tipo"), nullptr, "Única;Periódica");
  Columna_ImageCombo_SiNo(vista_, columna("fNoImprimirOT"), nullptr, true, "", "No imprimir O.T.");
  Columna_ImageCombo_SiNo(vista_, columna("fOTImprimida"), nullptr, true, "", "O.T. imprimida");
  Columna_ImageCombo_SiNo(vista_, columna("fOcultarRecurrencia"), nullptr, true, "No", "Sí");
  // Columns with an editor show a text or an icon in place of their number, so they are aligned
  // left although the field may be numeric. pEvento is named apart because its editor is assigned
  // later, in Preparar_Eventos, and it has none yet at this point. The numeric columns that remain
  // go to the right.
  for (int c = 0; c < vista_->ColumnCount(); ++c) {
    const auto* campo = modulo_.QryTareas->FindField(vista_->Column(c).FieldName.toStdString());
    if (vista_->Column(c).Editor.Kind != TColumnEditor::TKind::None || vista_->Column(c).FieldName == "pEvento") {
      Alinear_Izquierda(c);
    } else if (campo && Campo_Numerico(*campo)) {
      Columna_Alineada(vista_, c, Qt::AlignRight | Qt::AlignVCenter);
    }
  }

  // Colours: days left, the description by the task's colour, the state.
  vista_->OnCellStyle = [this](int fila, int c, TGridCellStyle& estilo) {
    const QString campo = vista_->Column(c).FieldName;
    auto valor = [this, fila](const std::string& nombre) {
      const auto* f = modulo_.QryTareas->FindField(nombre);
      return f ? Valor_Fila(*modelo_, fila, modelo_->ColumnOfField(f)) : TFieldValue{};
    };
    auto entero = [](const TFieldValue& v) -> std::optional<int64_t> {
      if (const auto* i = std::get_if<int64_t>(&v)) return *i;
      // The fraction is cut towards zero, so 0.9 and -0.9 both count as 0 and Dias keeps the
      // normal colour.
      if (const auto* d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
      return std::nullopt;
    };
    if (campo == "Dias") {
      const auto dias = entero(valor("Dias"));
      // Positive values are bold red and negative ones navy blue; 0 and empty cells are left
      // alone.
      if (dias && *dias > 0) {
        estilo.TextColor = Qt::red;
        estilo.Bold = true;
      } else if (dias && *dias < 0) {
        estilo.TextColor = QColor(0, 0, 128);
      }
    } else if (campo == "Descripcion") {
      estilo.Bold = true;
      estilo.TextColor = Color_Qt(Color_Tarea_Grid(valor));
    } else if (campo == "Estado") {
      // Indexed by the number stored in Estado, from 0 to 4: purple, green, blue, maroon and
      // black. A state of 2 is drawn in blue. A new state needs a colour here, a wider limit in
      // the test below and an entry in the column's list above.
      static const QColor colores[] = {QColor(128, 0, 128), QColor(0, 128, 0), QColor(0, 0, 255),
                                       QColor(128, 0, 0), QColor(0, 0, 0)};
      const auto estado = entero(valor("Estado"));
      if (estado && *estado >= 0 && *estado < 5) estilo.TextColor = colores[*estado];
    }
  };

  tParametrosGrid p;
  p.Usuario = IdUsuarioRed;
  p.Titulo = "Tareas";
  p.Boton_Menu = btnMenuGrid_;
  p.Menu_Registros = popup_;
  p.Campos_Busqueda = "Descripcion;sEquipo;sCliente;sProyecto";
  // The query's own order (its key) until the user sorts: a sort the
  // engine cannot walk by an index gives a read-only copy.
  p.Campos_Orden = "IdRegistro";
  // The count passed by the grid is ignored and taken again through Registros_Vista's rules, since
  // in large-table mode the figure comes from the query and not from the view.
  p.Informar_Registros = [this](int) { Contar_Registros(); };
  // The double click goes through the action, and a disabled action ignores trigger(). A user
  // without the right to edit therefore gets nothing here, with no separate check.
  p.Doble_Click = [this](int) { Accion(tAccionTareas::Editar)->trigger(); };
  grid_->SetModel(modelo_);
  // Set before the grid is prepared, because Registros_Vista answers 0 for as long as this flag is
  // false.
  conectada_ = true;
  Preparar_cxGrid(*grid_, *this, p);
  vista_->ChangeOptions([](platform::ui::grid::TGridViewOptions& o) {
    o.CellAutoHeight = false;
    o.ColumnAutoWidth = false;
  });
  // Large-table mode: only the rows on screen are read; sorting and the
  // filter become the query's SQL.
  if (UtilDevExpress().Query_Auxiliar) Cambiar_Modo_Grid(*vista_, true);
  vistaLista_ = std::make_unique<tVistaListaTareas>(*vista_);

  connect(vista_, &TGridView::ContextMenuRequested, this,
          [this](const platform::ui::grid::THit&, const QPoint& punto) {
            Presentador().Activate();
            Abrir_Popup(punto);
          });
  // A reset may mean the query has just been opened, so the event types are tried again here. Once
  // they are loaded, Preparar_Eventos returns at its first test and the repeated call costs
  // little.
  connect(modelo_, &QAbstractItemModel::modelReset, this, [this] {
    Preparar_Eventos();
    Contar_Registros();
  });
  connect(modelo_, &QAbstractItemModel::rowsInserted, this, [this] { Contar_Registros(); });
  connect(modelo_, &QAbstractItemModel::rowsRemoved, this, [this] { Contar_Registros(); });

  pcInfo_ = new QStackedWidget(splitter_);
  pcInfo_->setObjectName("pcInfo");
  // An explicit minimum of 1 replaces the one the stack would take from its tallest page;
  // otherwise the splitter could not make the panel lower than that page.
  pcInfo_->setMinimumHeight(1);
  // When the window grows, the grid takes the extra height and the information panel keeps its
  // own.
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 0);
  connect(splitter_, &QSplitter::splitterMoved, this, [this] {
    const int altura = pcInfo_->isVisible() ? splitter_->sizes().value(1) : 0;
    // A drag that leaves the panel visible but lower than the minimum is pushed back up. With a
    // minimum of 80, letting go at 30 sets the panel to 80 and reports 80 to the presenter.
    // Fijar_Altura_Info moves the handle with setSizes, which does not emit splitterMoved, so this
    // handler does not call itself.
    if (altura > 0 && altura < Minimo_Splitter() && lista_->Pagina() != piNinguna) {
      Fijar_Altura_Info(Minimo_Splitter());
      lista_->Altura_Cambiada(Minimo_Splitter());
    } else {
      alturaInfo_ = altura;
      lista_->Altura_Cambiada(altura);
    }
  });
}

// The result is always a QLabel: Crear_Paginas relies on it when it casts the returned widget with
// static_cast. It has no parent until the stack takes it.
QWidget* TFormTareas::Pagina_Mensaje(const QString& texto) {
  auto* etiqueta = new QLabel(texto);
  etiqueta->setAlignment(Qt::AlignCenter);
  etiqueta->setWordWrap(true);
  etiqueta->setMargin(20);
  return etiqueta;
}

QWidget* TFormTareas::Pagina_Vertical() {
  using platform::ui::grid::TVerticalEditor;
  vertical_ = new platform::ui::grid::TVerticalGrid;
  vertical_->setObjectName("VerticalGrid");
  vertical_->SetReadOnly(true);
  vertical_->SetRowHeaderWidth(200);
  const std::pair<const char*, std::vector<const char*>> categorias[] = {
      {"Tarea", {"Descripcion", "sEquipo", "Prioridad", "pEvento", "sCliente", "sProyecto", "sCreadaPor"}},
      {"Planificación",
       {"FechaIntro", "sFechaEspIni", "FechaEspIni", "FechaEspFin", "FechaIni", "FechaFin", "sTipo", "sPeriodo",
        "sFinRecurrencia", "fOcultarRecurrencia"}},
      {"Estado",
       {"sEstado", "Dias", "PorcHecho", "sSituacion", "sRitmoIniciada", "sDuracionPrevista", "sDuracionReal"}},
      {"Orden de Trabajo", {"sNumOT", "mNotasOT", "fOTImprimida", "fNoImprimirOT"}},
      {"Facturación", {"FechaFacturacion", "HorasFacturadas", "ImporteFacturado"}},
      {"Varios", {"NumHistoriales", "Notas", "FechaModif", "sModificadoPor", "FechaCreacion", "sCreadoPor"}},
  };
  for (const auto& [titulo, campos] : categorias) {
    const int categoria = vertical_->AddCategory(QString::fromUtf8(titulo));
    for (const char* campo : campos) {
      // A field the query lacks gets no row, so the table above may list fields that are not
      // present in every data set.
      if (!modulo_.QryTareas->FindField(campo)) continue;
      TVerticalEditor editor;
      editor.FieldName = campo;
      vertical_->AddEditorRow(editor, categoria);
    }
  }
  auto fila = [this](const char* campo) { return vertical_->RowOfField(campo); };
  Fila_ImageCombo_Lista(vertical_, fila("Prioridad"), nullptr, "Baja;Normal;Alta");
  Fila_ImageCombo_SiNo(vertical_, fila("fOcultarRecurrencia"), nullptr, true, "No", "Sí");
  Fila_ImageCombo_SiNo(vertical_, fila("fOTImprimida"), nullptr, true, "", "O.T. imprimida");
  Fila_ImageCombo_SiNo(vertical_, fila("fNoImprimirOT"), nullptr, true, "", "No imprimir O.T.");
  for (const char* campo : {"Dias", "NumHistoriales", "HorasFacturadas", "ImporteFacturado", "PorcHecho"}) {
    Fila_Alineada(vertical_, fila(campo), Qt::AlignLeft);
  }
  // Rows without data are hidden. What counts as empty changes with the record, so
  // Mostrar_Registro and Conectar_Vistas ask for the rows to be worked out again.
  vertical_->SetShowOnlyRowsWithData(true);
  return vertical_;
}

QWidget* TFormTareas::Pagina_Campos(const std::vector<std::pair<const char*, const char*>>& campos,
                                   const char* notas) {
  auto* pagina = new QWidget;
  auto* capa = new QHBoxLayout(pagina);
  // notas works as a switch: any non-null value adds the memo, and its text is filled from the
  // field "Notas" in Mostrar_Registro whatever name is passed. The memo gets two thirds of the
  // stretch and the form one third.
  if (notas) {
    memoObjetivo_ = new QPlainTextEdit(pagina);
    memoObjetivo_->setObjectName("MemoObjetivo");
    memoObjetivo_->setReadOnly(true);
    capa->addWidget(memoObjetivo_, 2);
  }
  auto* formulario = new QFormLayout;
  for (const auto& [titulo, campo] : campos) {
    auto* valor = new QLabel(pagina);
    valor->setObjectName(QString("Lb_") + campo);
    valor->setFrameShape(QFrame::StyledPanel);
    valor->setMinimumWidth(120);
    valor->setTextInteractionFlags(Qt::TextSelectableByMouse);
    formulario->addRow(QString::fromUtf8(titulo), valor);
    // These labels are not data-bound. They join one list shared by the pages built here, which
    // Mostrar_Registro walks to write the text of each field.
    etiquetas_.emplace_back(valor, campo);
  }
  capa->addLayout(formulario, 1);
  // The panel may be lower than the page: it scrolls.
  auto* desplazable = new QScrollArea;
  desplazable->setWidget(pagina);
  desplazable->setWidgetResizable(true);
  desplazable->setFrameShape(QFrame::NoFrame);
  return desplazable;
}

namespace {

// A notes page: its caption above and the memo filling the rest; the memo
// follows the page's size through the record windows' memo sizing.
class tPaginaMemo : public QWidget {
 public:
  QLabel* Titulo = nullptr;
  QWidget* Memo = nullptr;

 protected:
  void resizeEvent(QResizeEvent* evento) override {
    QWidget::resizeEvent(evento);
    // A resize can arrive before Pagina_Memo has set the two pointers, so there may be nothing to
    // place yet.
    if (!Titulo || !Memo) return;
    Titulo->setGeometry(2, 2, std::max(width() - 4, 0), Titulo->sizeHint().height());
    // The bottom of a QRect is its last row of pixels. A caption 16 high placed at 2 ends at 17,
    // so the memo starts at 20 and two pixels stay free between them.
    Memo->move(2, Titulo->geometry().bottom() + 3);
    Ajustar_Ancho_Memo(this, Memo);
    Ajustar_Alto_Memo(this, Memo);
  }
};

}  // namespace

QWidget* TFormTareas::Pagina_Memo(const char* campo, QPlainTextEdit*& memo) {
  auto* pagina = new tPaginaMemo;
  const auto* f = modulo_.QryTareas->FindField(campo);
  // The caption is the field's display name; without the field, the raw field name takes its place
  // so that the page is still labelled.
  auto* titulo = new QLabel(f ? Q(f->DisplayName()) : QString(campo), pagina);
  titulo->setObjectName(QString("Lb") + campo);
  QFont negrita = titulo->font();
  negrita.setBold(true);
  titulo->setFont(negrita);
  // Bound to the task: the memo follows the record, and its double click
  // and the shared memo menu open the memo viewer.
  auto* datos = new platform::ui::TDBMemo(pagina);
  datos->setObjectName(QString("Memo") + campo);
  datos->SetReadOnly(true);
  datos->SetDataSource(&modulo_.DsTareas);
  datos->SetDataField(campo);
  Preparar_Memo(*datos);
  memo = datos;
  pagina->Titulo = titulo;
  pagina->Memo = memo;
  return pagina;
}

QWidget* TFormTareas::Pagina_Historial() {
  historial_ = new QTableView;
  historial_->setObjectName("GridHistorial");
  historial_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  historial_->setSelectionBehavior(QAbstractItemView::SelectRows);
  historial_->verticalHeader()->hide();
  historial_->horizontalHeader()->setStretchLastSection(true);
  // The model is a child of the table and outlives the member dsHistorial_ it reads from, which is
  // why the destructor disconnects it.
  modeloHistorial_ = new platform::ui::DataSetTableModel(historial_);
  modeloHistorial_->SetBufferCount(32);
  historial_->setModel(modeloHistorial_);
  connect(historial_, &QAbstractItemView::doubleClicked, this, [] {
    if (FormComun) FormComun->Presentador().Ejecutar(tAccionComun::EditarHistorial);
  });
  return historial_;
}

// The number of a page is at once its pi constant, its index in the stack and its position in
// Paginas_Info_Tareas. Each turn of the loop must therefore add exactly one widget; the default
// case adds an empty one so that the pages after it keep their index.
void TFormTareas::Crear_Paginas() {
  for (int i = 0; i < kNumPaginasInfoTareas; ++i) {
    QWidget* pagina = nullptr;
    switch (i) {
      case piTodos: pagina = Pagina_Vertical(); break;
      case piInfoDetallada:
        pagina = Pagina_Campos({{"Tarea", "sTipo"},
                                {"Periodo", "sPeriodo"},
                                {"Situación", "sSituacion"},
                                {"Inicio previsto", "FechaEspIni"},
                                {"Terminación prevista", "FechaEspFin"},
                                {"Duración prevista", "sDuracionPrevista"},
                                {"Inicio real", "FechaIni"},
                                {"Terminación real", "FechaFin"},
                                {"Duración real", "sDuracionReal"},
                                {"Estado", "sEstado"},
                                {"Ritmo", "sRitmoIniciada"},
                                {"Historial", "NumHistoriales"},
                                {"Nº O.T.", "sNumOT"},
                                {"O.T. imprimida", "fOTImprimida"}},
                               nullptr);
        break;
      case piInfoObjetivo:
        pagina = Pagina_Campos({{"Tarea", "sTipo"}, {"Situación", "sSituacion"}, {"Estado", "sEstado"},
                                {"Inicio previsto", "FechaEspIni"}, {"Terminación prevista", "FechaEspFin"}},
                               "Notas");
        break;
      case piPlanner: {
        tEnlacePlanner enlace;
        // The callbacks come from servicios_ because the presenter does not exist yet. The lambdas
        // below that reach lista_ through Abrir_Popup run later, when the planner is in use.
        enlace.Nueva_Tarea = servicios_.Nueva_Tarea_Planificador;
        enlace.Actualizar_Acciones = servicios_.Actualizar_Acciones;
        enlace.Editar_Tarea = [this] { Accion(tAccionTareas::Editar)->trigger(); };
        enlace.Editar_Habilitado = [this] { return Accion(tAccionTareas::Editar)->isEnabled(); };
        enlace.Menu_Item = [this](double inicio, double fin) {
          // Prepares the menu for the planner's item, with its start and end, but does not open
          // it: mostrar is false and the planner shows the returned menu itself.
          Abrir_Popup({}, std::pair{inicio, fin}, false);
          return popup_;
        };
        const tInfoAccionTareas& crear = Info_Accion_Tareas(tAccionTareas::Crear);
        enlace.TituloNuevo = crear.Titulo;
        enlace.HintNuevo = crear.Hint;
        planner_ = new TPlannerListaTareas(modulo_, std::move(enlace), "Tareas");
        pagina = planner_;
        break;
      }
      case piNotas: pagina = Pagina_Memo("Notas", memoNotas_); break;
      case piNotasOT: pagina = Pagina_Memo("mNotasOT", memoNotasOT_); break;
      case piHistorial: pagina = Pagina_Historial(); break;
      case piDocRtf:
        lbDocRtf_ = static_cast<QLabel*>(Pagina_Mensaje({}));
        pagina = lbDocRtf_;
        break;
      case piHojaCalc:
        hoja_ = new platform::ui::spreadsheet::TSpreadSheetView;
        hoja_->setObjectName("HojaCalc");
        {
          tParametrosGrid p;
          p.Usuario = IdUsuarioRed;
          p.Titulo = "Hoja de cálculo";
          Preparar_SpreadSheet(*hoja_, *this, p);
        }
        Hoja_Calculo_Solo_Lectura(hoja_->Book(), true);
        pagina = hoja_;
        break;
      case piDocumento:
        lbDocumento_ = static_cast<QLabel*>(Pagina_Mensaje({}));
        pagina = lbDocumento_;
        break;
      case piImagen:
        imagen_ = static_cast<QLabel*>(Pagina_Mensaje({}));
        imagen_->setObjectName("Imagen");
        pagina = imagen_;
        break;
      default: pagina = new QWidget; break;
    }
    // Pages that already named themselves, such as VerticalGrid or GridHistorial, keep that name;
    // the others take the one from the page table.
    if (pagina->objectName().isEmpty()) pagina->setObjectName(Paginas_Info_Tareas()[i].Nombre);
    pcInfo_->addWidget(pagina);
  }
  // The history grid is bound once: its filter follows the task.
  if (modulo_.TblHistorial) {
    dsHistorial_.SetDataSet(modulo_.TblHistorial);
    modeloHistorial_->SetDataSource(&dsHistorial_);
  }
}

// ---- Showing and closing

void TFormTareas::showEvent(QShowEvent* evento) {
  tFormMdi::showEvent(evento);
  Preparar_Eventos();
  // A page is chosen but no height was stored, so the panel would stay closed; it opens at the
  // initial height.
  if (alturaInfo_ == 0 && lista_->Pagina() != piNinguna) Fijar_Altura_Info(kAlturaInfoInicial);
  // An exception must not leave a Qt event handler, so it is reported here and the window stays
  // open.
  try {
    lista_->FormShow();
  } catch (...) {
    Manejar_Excepcion(std::current_exception());
  }
}

void TFormTareas::Preparar_Eventos() {
  // The event types are read once the data is open.
  const int columna = vista_->FindColumn("pEvento");
  // An editor already assigned means the work is done, so the method can be called at each showing
  // and each model reset. While the event table is closed it returns without changes and a later
  // call tries again.
  if (columna < 0 || vista_->Column(columna).Editor.Kind != platform::ui::grid::TColumnEditor::TKind::None) return;
  if (!modulo_.TblEventosImg || !modulo_.TblEventosImg->Active()) return;
  Columna_ImageCombo_Tabla(vista_, columna, nullptr, *modulo_.TblEventosImg, "IdRegistro", "IndIcono", "sEvento", 0);
  Alinear_Izquierda(columna);
  // The vertical grid has the row only if the query has the field, so its editor is conditional
  // while the column has already been checked.
  const int fila = vertical_->RowOfField("pEvento");
  if (fila >= 0) {
    Fila_ImageCombo_Tabla(vertical_, fila, nullptr, *modulo_.TblEventosImg, "IdRegistro", "IndIcono", "sEvento", 0);
  }
}

void TFormTareas::Alinear_Izquierda(int columna) {
  // Accepts the -1 of a failed column search and does nothing.
  if (columna < 0) return;
  vista_->UpdateColumn(columna, [](platform::ui::grid::TGridColumn& c) {
    c.Alignment = c.FooterAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    c.AlignmentSet = true;
  });
}

void TFormTareas::closeEvent(QCloseEvent* evento) {
  // The parameters are saved while the window is still whole. If that fails the error is reported
  // and the close goes on, so a failed save cannot keep the window open.
  try {
    lista_->Guardar_Parametros();
  } catch (...) {
    Manejar_Excepcion(std::current_exception());
  }
  tFormMdi::closeEvent(evento);
}

void TFormTareas::Abrir_Popup(const QPoint& punto, std::optional<std::pair<double, double>> item, bool mostrar) {
  // The presenter decides which occurrence actions fit the current task, or the planner item when
  // one is given, and whether editing is allowed limits them. Both actions are set before the menu
  // can be shown.
  const tOcurrencias o = lista_->Abrir_Menu(Accion(tAccionTareas::Editar)->isEnabled(), item);
  Accion(tAccionTareas::EditarRecurrencia)->setEnabled(o.Editar);
  Accion(tAccionTareas::EliminarRecurrencia)->setEnabled(o.Eliminar);
  if (mostrar) popup_->popup(punto);
}

bool TFormTareas::Comando(tComando comando) {
  using A = tAccionTareas;
  A accion;
  switch (comando) {
    case tComando::VerTarea: accion = A::Ver; break;
    case tComando::EditarTarea: accion = A::Editar; break;
    case tComando::NuevaTarea: accion = A::Crear; break;
    case tComando::CopiarTarea: accion = A::Copiar; break;
    case tComando::EliminarTarea: accion = A::Eliminar; break;
    // An unknown command returns false so that the caller can look elsewhere. The commands above
    // return true even when their action is disabled and trigger() does nothing.
    default: return false;
  }
  Accion(accion)->trigger();
  return true;
}

// ---- iVistaMdi

int TFormTareas::Registros_Vista() {
  if (!conectada_) return 0;
  // In large-table mode the query holds exactly the records the view shows.
  const TDataSet& tareas = *modulo_.QryTareas;
  // RecordCount may be negative, which is shown as 0. Outside large-table mode the view is counted
  // instead, since it may hold fewer rows than the query.
  if (vista_->GridMode()) return tareas.Active() ? std::max(0, tareas.RecordCount()) : 0;
  return Contar_Registros_Vista(*vista_);
}

// ---- iVistaTareas

void TFormTareas::Mostrar_Pagina_Info(int pagina) {
  // An index outside the stack leaves the current page as it is; the test below keeps the same
  // index from running past the menu entries.
  pcInfo_->setCurrentIndex(pagina);
  if (pagina >= 0 && pagina < kNumPaginasInfoTareas) entradasInfo_[static_cast<size_t>(pagina)]->setChecked(true);
}

// isVisibleTo(this) asks whether the panel would show once the window does. With isVisible() the
// height would read 0 while the window itself is hidden.
int TFormTareas::Altura_Info() { return pcInfo_->isVisibleTo(this) ? alturaInfo_ : 0; }

void TFormTareas::Fijar_Altura_Info(int altura) {
  // Keeps the height asked for, not the one that fits, so a panel squeezed by a small window gets
  // its size back when the window grows.
  alturaInfo_ = altura;
  // The splitter's handle shows exactly when the panel does.
  pcInfo_->setVisible(altura > 0);
  Aplicar_Altura_Info();
}

void TFormTareas::Aplicar_Altura_Info() {
  if (alturaInfo_ <= 0) return;
  // The grid keeps at least the splitter's minimum.
  const int total = splitter_->height() - splitter_->handleWidth();
  const int minimo = Minimo_Splitter();
  // With 600 pixels to share, a minimum of 100 and a wish of 550, the panel gets 500 and the grid
  // 100. When less than the minimum is available the difference is negative and the outer max
  // gives the panel 0.
  const int altura = std::max(0, std::min(alturaInfo_, total - minimo));
  splitter_->setSizes({std::max(total - altura, minimo), altura});
}

void TFormTareas::resizeEvent(QResizeEvent* evento) {
  tFormMdi::resizeEvent(evento);
  if (pcInfo_->isVisible()) Aplicar_Altura_Info();
}

void TFormTareas::Enfocar_Rejilla() {
  if (vista_->isVisible() && vista_->isEnabled()) vista_->Tree().setFocus();
}

void TFormTareas::Conectar_Vistas(bool rejilla, bool vertical) {
  // The grid's model is touched only on a real change, because setting it again would rebuild the
  // view. The vertical grid's source below is set on each call.
  if (rejilla != conectada_) {
    grid_->SetModel(rejilla ? modelo_ : nullptr);
    conectada_ = rejilla;
    // Large-table mode is restored if the view has lost it, for it decides whether the view reads
    // the whole query and how Registros_Vista counts.
    if (rejilla && UtilDevExpress().Query_Auxiliar && !vista_->GridMode()) Cambiar_Modo_Grid(*vista_, true);
    if (rejilla) Contar_Registros();
  }
  vertical_->SetDataSource(vertical ? &modulo_.DsTareas : nullptr);
  if (vertical) vertical_->ShowRowsWithData();
}

void TFormTareas::Mostrar_Contador(int numero) { Presentador().Mostrar_Numero_Registros(numero); }

void TFormTareas::Mostrar_Registro(bool navegando) {
  TDataSet& tareas = *modulo_.QryTareas;
  // While navegando is false, or with no records, the texts come out empty and the pages are
  // cleared, so nothing of the previous task stays on screen.
  const bool conRegistro = navegando && tareas.Active() && tareas.RecordCount() > 0;
  auto texto = [&](const char* campo) -> QString {
    const auto* f = tareas.FindField(campo);
    // A field the query lacks gives an empty text, the same as an empty field, so the callers need
    // no check of their own.
    return conRegistro && f ? Q(f->DisplayText()) : QString();
  };
  for (auto& [etiqueta, campo] : etiquetas_) etiqueta->setText(texto(campo));
  if (memoObjetivo_) memoObjetivo_->setPlainText(texto("Notas"));
  const bool conDoc = !texto("mDocRtf").isEmpty();
  lbDocRtf_->setText(conDoc ? QString::fromUtf8(kDocRtfNoDisponible) : QString());
  const auto* ole = tareas.FindField("BlobOle");
  const bool conOle = conRegistro && ole && !ole->IsNull() && !ole->AsString().empty();
  lbDocumento_->setText(conOle ? QString::fromUtf8(kOleNoDisponible) : QString());
  QPixmap imagen;
  if (const auto* f = tareas.FindField("Imagen"); conRegistro && f && !f->IsNull()) {
    const std::string bytes = f->AsString();
    // If the bytes are not a picture Qt can read, the pixmap stays null: the label is cleared and
    // the page counts as empty in the marks below.
    imagen.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<uint>(bytes.size()));
  }
  imagen_->setPixmap(imagen);
  // The pages with something to show are marked, and their entries bold.
  bool conHoja = false;
  if (conRegistro && modulo_.TblBlobs) {
    try {
      // Looking for the sheet can fail; the page then stays unmarked and the rest of the record is
      // still shown.
      conHoja = Existe_Blob_Registro(kTipoBlobHojaCalculo, tareas);
    } catch (const std::exception&) {
    }
  }
  const std::pair<int, bool> marcas[] = {{piNotas, !texto("Notas").isEmpty()},
                                         {piNotasOT, !texto("mNotasOT").isEmpty()},
                                         {piHistorial, texto("NumHistoriales").toInt() > 0},
                                         {piDocRtf, conDoc},
                                         {piHojaCalc, conHoja},
                                         {piDocumento, conOle},
                                         {piImagen, !imagen.isNull()}};
  for (const auto& [pagina, marcada] : marcas) {
    Marcar_Pagina(pcInfo_->widget(pagina), marcada);
    QAction* entrada = entradasInfo_[static_cast<size_t>(pagina)];
    QFont fuente = entrada->font();
    fuente.setBold(marcada);
    entrada->setFont(fuente);
  }
  // Moving to another task, an empty information page gives way to the
  // first one with something to show (CambiarVentanaInfo); a page the user
  // picks stays.
  const QVariant clave = conRegistro ? QVariant(texto("IdRegistro")) : QVariant();
  // The last key is kept as a property of the stack and is empty when there is no record. Going
  // from task 5 to an empty list and back to 5 therefore counts as a move to another task, while a
  // refresh of task 5 does not and leaves the user's page alone.
  const bool otraTarea = clave != pcInfo_->property("ClaveMarcada");
  pcInfo_->setProperty("ClaveMarcada", clave);
  if (otraTarea && conRegistro && servicios_.Cambiar_Ventana_Info && servicios_.Cambiar_Ventana_Info()) {
    std::vector<std::pair<QString, bool>> paginas;
    for (int i = 0; i < kNumPaginasInfoTareas; ++i) {
      paginas.emplace_back(QString::fromUtf8(Paginas_Info_Tareas()[static_cast<size_t>(i)].Nombre),
                           Pagina_Marcada(pcInfo_->widget(i)));
    }
    const int nueva = Pagina_Info_Preferida(paginas, pcInfo_->currentIndex());
    // The change waits for the event loop, because this method is itself called while the
    // presenter is showing a record. Tying the timer to this drops the call if the window is
    // destroyed first. A negative result means the current page stays.
    if (nueva >= 0) QTimer::singleShot(0, this, [this, nueva] { lista_->Seleccionar_Ventana_Info(nueva); });
  }
  if (vertical_->DataSource()) vertical_->ShowRowsWithData();
}

void TFormTareas::Arrancar_Temporizador(int ms) { timer_->start(ms); }

void TFormTareas::Parar_Temporizador() { timer_->stop(); }

void TFormTareas::Cargar_Pagina_Lenta(int pagina, std::optional<int32_t> clave) {
  if (pagina == piPlanner) {
    // The planner follows the current task by itself and does not need the key.
    planner_->Seguir_Tarea_Actual(true);
    return;
  }
  if (pagina != piHojaCalc) return;
  // Without a key there is no sheet to load; the book is emptied so that it does not show the
  // sheet of the previous task.
  if (!clave) {
    Vaciar_Hoja();
    return;
  }
  Cargar_Hoja_Calculo_Blob(hoja_->Book(), modulo_.TblBlobs, TPresentadorTareas::kFuncion, *clave, "");
}

void TFormTareas::Vaciar_Hoja() { Vaciar_Hoja_Calculo(hoja_->Book()); }

void TFormTareas::Refrescar_Planificador(bool recargar) {
  // A planner that is not on screen is not refreshed; it catches up through Cargar_Pagina_Lenta
  // when its page is loaded.
  if (lista_->Pagina() == piPlanner) planner_->Seguir_Tarea_Actual(recargar);
}

void TFormTareas::Suspender_Planificador(bool suspender) { planner_->Suspender(suspender); }

// ---- The program's task page

iListaTareas* Crear_Lista_Tareas(TFormPrincipal& principal, QWidget* pagina) {
  // The module must exist by now, as the pointer is used without a check. The callbacks below keep
  // references to it, to the main window and to its presenter, so these three have to outlive the
  // list.
  TFormModuloDatos& modulo = *principal.Modulo();
  TPresentadorPrincipal& p = principal.Presentador();
  tServiciosTareas s;
  s.Multiusuario = Es_Multiusuario();
  s.Sesion_Viva = [] { return Sesion_Remota_Activa(); };
  s.Usuario = [] { return UsuarioRed; };
  s.Derechos_Usuario = [&modulo] { return modulo.Derechos_Usuario(UsuarioRed); };
  s.Derechos_Usuario_Tarea = [&modulo] { return modulo.Derechos_Usuario_Tarea(UsuarioRed, modulo.QryTareas); };
  s.Editar_Tarea = [&p](int modo, bool copia, int equipo) {
    p.Editar_Tarea(modo, copia, -1, -1, equipo);
    return true;
  };
  s.Editar_Ocurrencia = [&modulo, &p](int tipo, double inicio, double fin) {
    tEntornoOcurrencia entorno;
    const trConfig& c = p.Config_Principal();
    // One of the two options is enough for a question before deleting.
    entorno.Preguntar = c.Leer(cfg::ConfirmarBorrar) || c.Leer(cfg::VerRegBorrar);
    entorno.Confirmar = [](const std::string& texto) {
      return Servicio_Avisos().Preguntar("", texto, false, taConfirmacion, baSiNo);
    };
    entorno.Editar_Excepcion = [&p](platform::recurrence::Occurrence o) {
      p.Suspender_Planificador(true);
      struct tReanudar {
        // A local object resumes the planner in its destructor, so each suspension is matched even
        // if the editor throws. The editor runs inside the return statement, so the planner
        // resumes after it has closed.
        TPresentadorPrincipal& p;
        ~tReanudar() { p.Reanudar_Planificador(true); }
      } reanudar{p};
      return Abrir_Editor_Excepcion(o.Start, o.End);
    };
    entorno.Refrescar = [&modulo](int32_t clave) { Refrescar_Query(*modulo.QryTareas, "IdRegistro", clave, true); };
    Editar_Ocurrencia(tipo, *modulo.QryTareas, platform::recurrence::Occurrence{inicio, fin}, entorno);
    // The list is refreshed and the change announced whatever the outcome, since the result of the
    // edit is not looked at here.
    p.Refrescar_Tareas(true);
    p.Tareas_Cambiadas();
  };
  s.Informes = [&p] { p.Ejecutar(tComando::InformesTareas); };
  s.Numero_Equipos = [&p] { return p.Numero_Equipos(); };
  // Three answers: no value when there is no filter bar or no team filter, the position of the
  // filtered team in the group's list, or -1 when that team is not in it. With a list of 4, 9 and
  // 12, a filter on 9 gives 1 and a filter on 7 gives -1.
  s.Equipo_Filtro = [&principal]() -> std::optional<int> {
    TBarraFiltros* barra = principal.Barra_Filtros();
    if (!barra) return std::nullopt;
    const auto equipo = barra->Presentador().Filtros().Equipo;
    if (!equipo) return std::nullopt;
    for (size_t i = 0; i < ListaEquiposGrupo.size(); ++i) {
      if (ListaEquiposGrupo[i] == *equipo) return static_cast<int>(i);
    }
    return -1;
  };
  s.Cerrar_Lista_Desplegada = [&principal] {
    return principal.Barra_Filtros() && principal.Barra_Filtros()->Cerrar_Lista_Desplegada();
  };
  s.Mostrar_Num_Tareas = [&principal](int n) { principal.PanelNumReg()->setText(QString::number(n)); };
  s.Grabar_Fecha_Modif = [&modulo] { modulo.Grabar_Fecha_Modif_Tareas(); };
  s.Refrescar_Tareas = [&p](bool recargar) { p.Refrescar_Tareas(recargar); };
  s.Actualizar_Acciones = [&p] { p.Actualizar_Acciones(); };
  s.Suspender_Planificador = [&p](bool suspender) {
    if (suspender) {
      p.Suspender_Planificador(true);
    } else {
      p.Reanudar_Planificador(true);
    }
  };
  s.Nueva_Tarea_Planificador = [&p](int equipo, double inicio, double fin) {
    // The order of the arguments changes: the planner gives the team first, and the presenter
    // takes it last.
    p.Crear_Tarea_Planificador(inicio, fin, equipo);
  };
  s.Principal_Activa = [&p] { return p.Primera_Vista_Hecha(); };
  s.Pagina_Tareas_Activa = [&p] { return p.Pagina() == pgTareas; };
  s.Controles_Habilitados = [&modulo] { return !modulo.QryTareas->ControlsDisabled(); };
  trConfig& config = p.Config_Principal();
  s.Config = &config;
  // The option is read at each call, so a change in the settings takes effect without building the
  // window again.
  s.Recordar_Parametros = [&config] { return config.Leer(cfg::ParamVentanas); };
  s.Cambiar_Ventana_Info = [&config] { return config.Leer(cfg::CambiarVentanaInfo); };
  // The last argument becomes Forzar in Config_Ventana: true when the run counter is 0 or 1, false
  // from 2 on. The page is the parent and owns the list.
  auto* lista = new TFormTareas(pagina, modulo, std::move(s), config.Leer(cfg::NumEjecuciones) <= 1);
  // The window's actions follow the main window's task commands, which
  // know the user's rights.
  const std::pair<tComando, tAccionTareas> pares[] = {{tComando::VerTarea, tAccionTareas::Ver},
                                                      {tComando::EditarTarea, tAccionTareas::Editar},
                                                      {tComando::NuevaTarea, tAccionTareas::Crear},
                                                      {tComando::CopiarTarea, tAccionTareas::Copiar},
                                                      {tComando::EliminarTarea, tAccionTareas::Eliminar},
                                                      {tComando::InformesTareas, tAccionTareas::Informes}};
  for (const auto& [comando, accion] : pares) {
    QAction* principalAccion = principal.Accion(comando);
    QAction* propia = lista->Accion(accion);
    // The state is copied once now, because the changed signal reports later changes only.
    propia->setEnabled(principalAccion->isEnabled());
    // changed is emitted for any property of the main action, not just its enabled state, and
    // copying the same state again has no effect. The list's action is the context object, so the
    // connection ends when the list is destroyed.
    QObject::connect(principalAccion, &QAction::changed, propia,
                     [principalAccion, propia] { propia->setEnabled(principalAccion->isEnabled()); });
  }
  return lista;
}

}  // namespace nrv
