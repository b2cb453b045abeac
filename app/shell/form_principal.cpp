/*
 * Builds the program's main window with Qt widgets and connects it to a TPresentadorPrincipal,
 * which takes the decisions. A triggered action goes to the presenter's Ejecutar, and the
 * presenter acts on the window through the view methods in the second half, which change labels,
 * pages, enabled states and limits. The actions are created first, because the menus, bars, status
 * bar and tray menu look them up by command. Page numbers are shared by the tab bar, the page
 * stack and the planner array, so the three must keep the same order. When modulo_ is set, the
 * task page and the filter panel get their working windows; otherwise they hold a plain table and
 * a notice. The destructor takes back the hooks that construction left in objects outside the
 * window.
 */
#include "app/shell/form_principal.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSessionManager>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTabBar>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include "app/shell/barra_filtros.h"
#include "app/shell/boton_conexion.h"
#include "app/shell/form_comun.h"
#include "app/shell/form_mdi.h"
#include "app/shell/pedir_filtro.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "data/palabra_acceso.h"
#include "foundation/core/claves.h"
#include "foundation/core/textos_fecha.h"
#include "foundation/ui/application.h"
#include "foundation/ui/appearance.h"
#include "foundation/ui/error_handler.h"
#include "foundation/ui/form_base.h"
#include "foundation/ui/single_instance.h"
#include "foundation/ui/utiles_ventana.h"
#include "gridhelpers/notify_icon.h"
#include "platform/ui/dataset_model.h"
#include "platform/ui/model_roles.h"

namespace nrv {

// Hook that builds the task list for the tasks page. Crear_Paginas uses it only when modulo_ is
// set too; while it is empty, that page falls back to the read-only table.
std::function<iListaTareas*(TFormPrincipal& principal, QWidget* pagina)> Fabrica_Lista_Tareas;

namespace {

// Texts of the pages whose windows come later.
constexpr const char* kTextoPaginas[kNumPaginasPrincipal] = {
    "Aquí se mostrará el planificador diario: las tareas de cada día repartidas por horas y por equipos de "
    "trabajo.\n\nEl planificador todavía no está disponible en esta versión del programa.",
    "Aquí se mostrará el planificador mensual: las tareas de todo el mes, día a día.\n\nEl planificador todavía "
    "no está disponible en esta versión del programa.",
    "La lista completa de tareas, con su información detallada, su historial y sus documentos, llegará en una "
    "próxima versión. Mientras tanto se muestran aquí las tareas, sin poder modificarlas.",
    "Aquí se mostrarán las estadísticas de las tareas: horas previstas y reales, cumplimiento y ritmo por equipo, "
    "proyecto y cliente.\n\nLas estadísticas todavía no están disponibles en esta versión del programa.",
    "Aquí se mostrará la facturación: las horas e importes facturados de las tareas, por equipo, proyecto y "
    "cliente.\n\nLa facturación todavía no está disponible en esta versión del programa.",
};
// Tab captions, indexed by page number. The texts above and the object names below use the same
// index, so a new page needs an entry at the same position in the three arrays.
constexpr const char* kTitulosPaginas[kNumPaginasPrincipal] = {"Planificador Diario", "Planificador Mensual",
                                                               "Tareas detalladas", "Estadísticas", "Facturación"};
// Object names of the page widgets. The label of a page takes its name from here with "Lbl" in
// front, so the tasks page gives "LbltsTareas".
constexpr const char* kNombresPaginas[kNumPaginasPrincipal] = {"tsPlannerDiario", "tsPlannerMensual", "tsTareas",
                                                               "tsEstadisticas", "tsFacturacion"};

// The columns the task page shows, in this order.
constexpr const char* kColumnasTareas[] = {"Descripcion", "sEstado", "sPrioridad", "FechaIniActual", "FechaFinActual",
                                           "PorcHecho",   "sEquipo", "sProyecto",  "sCliente",       "sNumOT"};

// Picks a standard icon of the current style for a command. SP_CustomBase serves as the answer "no
// icon": Crear_Acciones checks for it and leaves the action without one, as happens with
// CopiarTarea, which has no case here.
QStyle::StandardPixmap Icono_Comando(tComando comando) {
  switch (comando) {
    case tComando::Conectar:
      return QStyle::SP_DriveNetIcon;
    case tComando::Equipos:
      return QStyle::SP_DirHomeIcon;
    case tComando::Trabajos:
      return QStyle::SP_FileDialogDetailedView;
    case tComando::Proyectos:
      return QStyle::SP_DirIcon;
    case tComando::Clientes:
      return QStyle::SP_ComputerIcon;
    case tComando::BdAux:
      return QStyle::SP_FileDialogListView;
    case tComando::Opciones:
      return QStyle::SP_FileDialogContentsView;
    case tComando::Salir:
      return QStyle::SP_DialogCloseButton;
    case tComando::VerBarraFiltros:
      return QStyle::SP_FileDialogListView;
    case tComando::SupFiltrosCategorias:
      return QStyle::SP_DialogResetButton;
    case tComando::VerTarea:
      return QStyle::SP_FileDialogInfoView;
    case tComando::EditarTarea:
      return QStyle::SP_FileDialogDetailedView;
    case tComando::NuevaTarea:
      return QStyle::SP_FileIcon;
    case tComando::Historial:
      return QStyle::SP_BrowserReload;
    case tComando::Documentos:
      return QStyle::SP_FileLinkIcon;
    case tComando::Email:
      return QStyle::SP_ArrowForward;
    case tComando::EliminarTarea:
      return QStyle::SP_TrashIcon;
    case tComando::PresentarInforme:
      return QStyle::SP_FileDialogContentsView;
    case tComando::InformesTareas:
      return QStyle::SP_DialogSaveButton;
    case tComando::ImportarExportar:
      return QStyle::SP_ArrowUp;
    case tComando::Filtrar:
      return QStyle::SP_FileDialogStart;
    case tComando::SupFiltroContenido:
      return QStyle::SP_DialogDiscardButton;
    case tComando::Buscar:
      return QStyle::SP_FileDialogContentsView;
    case tComando::RepBuscar:
      return QStyle::SP_MediaSeekForward;
    case tComando::Localizar:
      return QStyle::SP_ArrowRight;
    case tComando::BarraTareas:
      return QStyle::SP_TitleBarMinButton;
    default:
      return QStyle::SP_CustomBase;
  }
}

}  // namespace

// The order matters: the services are completed before the presenter receives them, and the
// presenter exists before Construir, because building the pages already calls it. The presenter
// gets references to this window and to *datos_, so both have to live as long as it does.
TFormPrincipal::TFormPrincipal(std::unique_ptr<iDatosPrincipal> datos, platform::dataset::TDataSource* tareas,
                               tConfiguracion& configuracion, tServiciosPrincipal servicios,
                               std::unique_ptr<tAreaNotificacion> area)
    : datos_(std::move(datos)), servicios_(std::move(servicios)) {
  Completar_Servicios(configuracion);
  presentador_ =
      std::make_unique<TPresentadorPrincipal>(static_cast<iVistaPrincipal&>(*this), *datos_, configuracion, servicios_);
  Construir(tareas, std::move(area));
}

// Factory for the two planner pages, called with the page number and its parent widget. It may be
// empty or return null; the page then keeps its explanatory text.
std::function<iPaginaPlanificador*(int pagina, QWidget* padre, TFormPrincipal& principal)> PaginasPlanificador;

// Undoes construction while the widgets are still alive, since Qt deletes the child widgets only
// after this body and the members are gone. The event filter goes first, so that no event of the
// application reaches a window that is being taken apart.
TFormPrincipal::~TFormPrincipal() {
  qApp->removeEventFilter(this);
  // The callback holds this window, so it must not stay behind in the queue. Both methods that
  // install it also set ventanaTareas_, which is why that pointer tells whether there is anything
  // to clear.
  if (ventanaTareas_) Cola_Registro().Despertar = nullptr;
  if (quitarEnlaces_) quitarEnlaces_();
  presentador_->FormDestroy();
  // The model belongs to the grid and is deleted later than this body, so it lets go of its data
  // source now.
  if (modeloTareas_) modeloTareas_->SetDataSource(nullptr);
  // Counterpart of Inicializar_Rejillas, which runs only on the path that creates listaTareas_.
  if (listaTareas_) Finalizar_Rejillas(*modulo_);
}

// Fills in the password check only when the caller supplied none, so a caller can put its own in
// place. The default reads the current key from the configuration each time it is called, so a
// changed key counts at once. It captures the configuration by reference, which therefore has to
// outlive servicios_.
void TFormPrincipal::Completar_Servicios(tConfiguracion& configuracion) {
  if (!servicios_.Comprobar_Clave) {
    servicios_.Comprobar_Clave = [&configuracion](const std::string& titulo) {
      return Comprobar_Palabra_Acceso(titulo, configuracion.Clave_Acceso_Actual(), Clave_Acceso_Programa(),
                                      kIntentosPalabraAcceso, 0);
    };
  }
}

// Creates the parts in order of dependence: actions before whatever shows them, and the main bar
// before the pages, because Crear_Paginas also adjusts the main bar's import button. The timers,
// application signals and event filter come after the widgets they end up touching.
void TFormPrincipal::Construir(platform::dataset::TDataSource* tareas, std::unique_ptr<tAreaNotificacion> area) {
  setObjectName("FormPrincipal");
  setMinimumSize(635, 475);
  Crear_Acciones();
  Crear_Menus();
  Crear_Barras();
  Crear_Paginas(tareas);
  Crear_Barra_Estado();
  Crear_Bandeja(std::move(area));

  // A wake-up of the queue does not deliver the message on the spot; it hands the delivery to
  // Postar, with this window as the target.
  presentador_->Cola().Despertar = [this] { Postar(this, [this] { presentador_->Entregar_Mensaje(); }); };
  timerHora_ = new QTimer(this);
  timerHora_->setObjectName("TimerHora");
  // The clock ticks every 5000 ms, twelve times a minute, so a time on display can be a few
  // seconds behind.
  timerHora_->setInterval(5000);
  connect(timerHora_, &QTimer::timeout, this, [this] { presentador_->Reloj(); });
  timerHora_->start();
  // Stand-in of the application's idle event.
  timerReposo_ = new QTimer(this);
  // En_Reposo runs twice a second on the interface thread, so whatever it does has to be short or
  // the window will feel slow.
  timerReposo_->setInterval(500);
  connect(timerReposo_, &QTimer::timeout, this, [this] { presentador_->En_Reposo(); });
  timerReposo_->start();
  // These two signals exist only in a graphical application; with a bare QCoreApplication the cast
  // gives null and both connections are skipped.
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    // Qt emits this when the desktop session is about to end. The session manager argument is left
    // unused, so the logout itself is not held up from here.
    connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { presentador_->Fin_Sesion(); });
    // A change of the system's formats is followed when the program comes back.
    connect(gui, &QGuiApplication::applicationStateChanged, this, [](Qt::ApplicationState estado) {
      if (estado == Qt::ApplicationActive) Normalizar_Formato_Fecha();
    });
  }
  // Installed on the application rather than on the window, because eventFilter needs wheel events
  // addressed to native windows and tooltips addressed to any child control. The destructor
  // removes it.
  qApp->installEventFilter(this);
  // Comes last because the presenter may answer through the view methods, which use the labels,
  // bars and pages without checking that they exist.
  presentador_->FormCreate();
}

// Turns the command table into QActions and stores each at the index of its command, where Accion
// finds it. Menus, bars and buttons share these objects, so enabling or hiding one here changes
// every place that shows it.
void TFormPrincipal::Crear_Acciones() {
  for (const tInfoComando& info : Comandos_Principal()) {
    auto* accion = new QAction(Q(info.Titulo), this);
    accion->setObjectName(info.Nombre);
    const std::string hint = info.Hint;
    if (!hint.empty()) {
      // A hint holds a short and a long part split by '|': "Nueva|Crea una tarea" gives the
      // tooltip "Nueva". Without a bar, find returns npos and substr keeps the whole text as the
      // tooltip. The long part becomes the status tip, which event() writes in the status bar.
      const size_t barra = hint.find('|');
      accion->setToolTip(Q(hint.substr(0, barra)));
      accion->setStatusTip(Q(Parte_Larga_Hint(hint)));
    }
    // An empty string means no shortcut. The pointer itself is read without a check, so a table
    // row must not leave it null.
    if (*info.Atajo) accion->setShortcut(QKeySequence(QString::fromLatin1(info.Atajo)));
    if (Icono_Comando(info.Id) != QStyle::SP_CustomBase) accion->setIcon(style()->standardIcon(Icono_Comando(info.Id)));
    // The lambda keeps its own copy of the command instead of a reference to the loop variable.
    const tComando comando = info.Id;
    connect(accion, &QAction::triggered, this, [this, comando] { presentador_->Ejecutar(comando); });
    // Adding the action to the window as well lets its shortcut work even when no menu or visible
    // bar contains it.
    addAction(accion);
    acciones_[static_cast<size_t>(info.Id)] = accion;
  }
  Accion(tComando::VerBarraFiltros)->setCheckable(true);
  // Task commands wait for the first showing.
  for (tComando c :
       {tComando::VerTarea, tComando::EditarTarea, tComando::NuevaTarea, tComando::CopiarTarea, tComando::Historial,
        tComando::Documentos, tComando::Email, tComando::EliminarTarea, tComando::EliminarDisponibles,
        tComando::PresentarInforme, tComando::InformesTareas, tComando::ImportarExportar, tComando::Filtrar,
        tComando::Buscar, tComando::RepBuscar, tComando::Localizar, tComando::EditarHistorial,
        tComando::SupFiltroContenido, tComando::SupFiltrosCategorias}) {
    // Fijar_Acciones later sets seventeen of these nineteen. The two that remove filters are left
    // out of it: SupFiltroContenido follows Aplicar_Filtro_Contenido, and SupFiltrosCategorias
    // follows the filter bar's callback.
    Accion(c)->setEnabled(false);
  }
  // Hiding the action is enough to remove the entry from the menus that contain it, and a hidden
  // action's shortcut does not fire either.
  if (!servicios_.Multiusuario) {
    Accion(tComando::Conectar)->setVisible(false);
    Accion(tComando::Desconectar)->setVisible(false);
  }
}

// Builds one menu of the table and calls itself for submenus, so the table must not contain a menu
// that leads back to itself. An item is a submenu when SubMenu is not negative, a separator when
// its command is Numero, and an action otherwise. The parent widget owns the result.
QMenu* TFormPrincipal::Crear_Menu(int indice, QWidget* padre) {
  const tMenuPrincipal& definicion = Menus_Principal()[static_cast<size_t>(indice)];
  auto* menu = new QMenu(Q(definicion.Titulo), padre);
  bool saltarSeparador = false;
  for (const tItemMenu& item : definicion.Items) {
    if (item.SubMenu >= 0) {
      const tMenuPrincipal& sub = Menus_Principal()[static_cast<size_t>(item.SubMenu)];
      if (sub.SoloMultiusuario && !servicios_.Multiusuario) {
        // For the items A, multiuser submenu, separator, B, a single-user program gets A, B and a
        // multiuser one gets all four. The flag falls at the next item that is processed, so only
        // a separator directly below the skipped submenu is dropped.
        saltarSeparador = true;  // the separator below goes with it
        continue;
      }
      menu->addMenu(Crear_Menu(item.SubMenu, menu));
    } else if (item.Comando == tComando::Numero) {
      if (!saltarSeparador) menu->addSeparator();
    } else {
      menu->addAction(Accion(item.Comando));
    }
    saltarSeparador = false;
  }
  return menu;
}

void TFormPrincipal::Crear_Menus() {
  // Only the first Menus_Barra() entries of the table go in the menu bar; others can be reached by
  // index, as submenus or through a button.
  for (int i = 0; i < Menus_Barra(); ++i) menuBar()->addMenu(Crear_Menu(i, menuBar()));
}

// Fills the main bar from the command list. Most commands are added as plain actions; BdAux and
// Conectar need a widget of their own and leave the loop early.
void TFormPrincipal::Crear_Barras() {
  tbPrincipal_ = new QToolBar("tbPrincipal", this);
  tbPrincipal_->setObjectName("tbPrincipal");
  tbPrincipal_->setMovable(false);
  tbPrincipal_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  tbPrincipal_->setIconSize(QSize(24, 24));
  for (tComando comando : Botones_Principal()) {
    if (comando == tComando::Conectar && !servicios_.Multiusuario) continue;
    if (comando == tComando::BdAux) {
      auto* boton = new QToolButton(tbPrincipal_);
      boton->setDefaultAction(Accion(tComando::BdAux));
      boton->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
      boton->setMenu(Crear_Menu(Menu_Bds_Auxiliares(), boton));
      // With InstantPopup a click opens the menu and does not trigger the button's own action, so
      // BdAux is not sent to the presenter from this button.
      boton->setPopupMode(QToolButton::InstantPopup);
      tbPrincipal_->addWidget(boton);
      // Qt does not pass the bar's style on to a button added as a widget, so without this
      // connection it would keep its caption when Aplicar_Apariencia switches the bar to icons
      // only.
      connect(tbPrincipal_, &QToolBar::toolButtonStyleChanged, boton, &QToolButton::setToolButtonStyle);
      continue;
    }
    if (comando == tComando::Conectar) {
      // The connection button reports its commands through a callback, and they take the same way
      // through Ejecutar as those of the actions.
      tbPrincipal_->addWidget(Crear_Boton_Conexion(tbPrincipal_, [this](tComando c) { presentador_->Ejecutar(c); }));
      tbPrincipal_->addSeparator();
      continue;
    }
    tbPrincipal_->addAction(Accion(comando));
  }
  // Runs after the bar is filled, so that it reaches the action buttons and the added widgets
  // alike; a button added later would not get this minimum size.
  for (QAction* accion : tbPrincipal_->actions()) {
    if (QWidget* boton = tbPrincipal_->widgetForAction(accion)) boton->setMinimumSize(71, 41);
  }
  addToolBar(Qt::TopToolBarArea, tbPrincipal_);
}

// Stacks, from top to bottom, the filter panel, the task toolbar, the tabs and the pages. The
// tasks page has three forms: the factory's list, the table inside a tFormMdi when there is a
// module but no factory, and the bare table under its notice when there is no module.
void TFormPrincipal::Crear_Paginas(platform::dataset::TDataSource* tareas) {
  auto* panelDatos = new QWidget(this);
  panelDatos->setObjectName("PanelDatos");
  auto* capa = new QVBoxLayout(panelDatos);
  capa->setContentsMargins(2, 2, 2, 2);
  capa->setSpacing(2);

  auto* filtros = new QFrame(panelDatos);
  filtros->setObjectName("PanelFiltros");
  filtros->setFrameShape(QFrame::StyledPanel);
  auto* capaFiltros = new QHBoxLayout(filtros);
  // The real filter bar fills the panel to its edges; the notice that replaces it gets 6 and 4
  // pixels of air.
  capaFiltros->setContentsMargins(modulo_ ? 0 : 6, modulo_ ? 0 : 4, modulo_ ? 0 : 6, modulo_ ? 0 : 4);
  if (modulo_) {
    // Needs the layout created above, because Crear_Barra_Filtros adds its widget through the
    // panel's layout().
    Crear_Barra_Filtros(filtros);
  } else {
    capaFiltros->addWidget(new QLabel(
        "Los filtros de tareas por proyecto, cliente, equipo, fechas y tipo llegarán en una próxima versión.",
        filtros));
  }
  panelFiltros_ = filtros;
  // Starts hidden; Mostrar_Barra_Filtros decides from then on.
  panelFiltros_->setVisible(false);
  capa->addWidget(panelFiltros_);

  tbPpal_ = new QToolBar("tbPpal", panelDatos);
  tbPpal_->setObjectName("tbPpal");
  tbPpal_->setIconSize(QSize(16, 16));
  panelNumReg_ = new QLabel("0", tbPpal_);
  panelNumReg_->setObjectName("PanelNumReg");
  panelNumReg_->setToolTip("Número de tareas disponibles");
  panelNumReg_->setMinimumWidth(60);
  panelNumReg_->setAlignment(Qt::AlignCenter);
  panelNumReg_->setFrameShape(QFrame::StyledPanel);
  tbPpal_->addWidget(panelNumReg_);
  tbPpal_->addSeparator();
  // Numero, the count at the end of the enumeration, marks a separator here just as it does in the
  // menu table.
  for (tComando c : {tComando::VerBarraFiltros,
                     tComando::SupFiltrosCategorias,
                     tComando::Numero,
                     tComando::VerTarea,
                     tComando::EditarTarea,
                     tComando::NuevaTarea,
                     tComando::Numero,
                     tComando::Historial,
                     tComando::Documentos,
                     tComando::Email,
                     tComando::Numero,
                     tComando::EliminarTarea,
                     tComando::Numero,
                     tComando::PresentarInforme,
                     tComando::InformesTareas,
                     tComando::ImportarExportar,
                     tComando::Numero,
                     tComando::Filtrar,
                     tComando::SupFiltroContenido,
                     tComando::Numero,
                     tComando::Buscar,
                     tComando::RepBuscar,
                     tComando::Localizar}) {
    if (c == tComando::Numero) {
      tbPpal_->addSeparator();
    } else {
      tbPpal_->addAction(Accion(c));
    }
  }
  capa->addWidget(tbPpal_);

  tabControl_ = new QTabBar(panelDatos);
  tabControl_->setObjectName("TabControl");
  tabControl_->setExpanding(false);
  tabControl_->setDocumentMode(true);
  for (const char* titulo : kTitulosPaginas) tabControl_->addTab(Q(titulo));
  QFont negrita = tabControl_->font();
  negrita.setBold(true);
  tabControl_->setFont(negrita);
  capa->addWidget(tabControl_);

  pageControl_ = new QStackedWidget(panelDatos);
  pageControl_->setObjectName("PageControl");
  for (int i = 0; i < kNumPaginasPrincipal; ++i) {
    auto* pagina = new QWidget(pageControl_);
    pagina->setObjectName(kNombresPaginas[i]);
    auto* capaPagina = new QVBoxLayout(pagina);
    auto* texto = new QLabel(Q(kTextoPaginas[i]), pagina);
    texto->setObjectName(QString("Lbl") + kNombresPaginas[i]);
    texto->setWordWrap(true);
    // The page needs both the module and the factory for the full list. The label goes before it
    // was ever placed in the layout, since the list takes the whole page.
    if (i == pgTareas && modulo_ && Fabrica_Lista_Tareas) {
      capaPagina->setContentsMargins(0, 0, 0, 0);
      delete texto;
      Crear_Lista_Tareas(pagina);
    } else if (i == pgTareas) {
      capaPagina->setContentsMargins(0, 4, 0, 0);
      texto->setContentsMargins(6, 0, 6, 4);
      capaPagina->addWidget(texto);
      rejillaTareas_ = new QTableView(pagina);
      rejillaTareas_->setObjectName("GridTareas");
      rejillaTareas_->setEditTriggers(QAbstractItemView::NoEditTriggers);
      rejillaTareas_->setSelectionBehavior(QAbstractItemView::SelectRows);
      rejillaTareas_->setSelectionMode(QAbstractItemView::SingleSelection);
      rejillaTareas_->setAlternatingRowColors(true);
      // Rows follow the font: with a font 16 pixels high they measure 22.
      rejillaTareas_->verticalHeader()->setDefaultSectionSize(rejillaTareas_->fontMetrics().height() + 6);
      rejillaTareas_->verticalHeader()->hide();
      modeloTareas_ = new platform::ui::DataSetTableModel(rejillaTareas_);
      modeloTareas_->SetBufferCount(64);
      rejillaTareas_->setModel(modeloTareas_);
      // Lays out the columns from scratch on each model reset, since another query may bring other
      // fields or another order.
      auto columnas = [this] {
        // Only the columns a reader needs; the full list comes later.
        QHeaderView* cabecera = rejillaTareas_->horizontalHeader();
        // Everything is hidden first and only the listed columns come back, so a field added to
        // the query does not appear by itself.
        for (int c = 0; c < modeloTareas_->columnCount(); ++c) rejillaTareas_->setColumnHidden(c, true);
        int posicion = 0;
        for (const char* nombre : kColumnasTareas) {
          for (int c = 0; c < modeloTareas_->columnCount(); ++c) {
            // Columns are recognised by field name, not by their visible heading. A listed field
            // that the query lacks is passed over without using up a position: without sEstado,
            // sPrioridad takes position 1 behind Descripcion.
            if (modeloTareas_->headerData(c, Qt::Horizontal, platform::ui::kFieldNameRole).toString() != nombre)
              continue;
            rejillaTareas_->setColumnHidden(c, false);
            // Moves only the visual position. The logical index c stays as it was, so the hidden
            // flags and widths set by c still refer to the same field.
            cabecera->moveSection(cabecera->visualIndex(c), posicion++);
          }
        }
        cabecera->setStretchLastSection(true);
        // Widths from the header and the rows in view (a screenful, never the
        // whole query); the description gets room for a sentence.
        for (int c = 0; c < modeloTareas_->columnCount(); ++c) {
          if (rejillaTareas_->isColumnHidden(c)) continue;
          rejillaTareas_->resizeColumnToContents(c);
          const QString nombre = modeloTareas_->headerData(c, Qt::Horizontal, platform::ui::kFieldNameRole).toString();
          // Gives the description at least 320 pixels: contents that need 180 get 320, and
          // contents that need 450 keep their 450.
          if (nombre == "Descripcion") rejillaTareas_->setColumnWidth(c, std::max(rejillaTareas_->columnWidth(c), 320));
        }
        presentador_->Tareas_Cambiadas();
      };
      connect(modeloTareas_, &QAbstractItemModel::modelReset, this, columnas);
      // New or deleted rows leave the columns as they are, so only the presenter is told and the
      // layout is not repeated.
      connect(modeloTareas_, &QAbstractItemModel::rowsInserted, this, [this] { presentador_->Tareas_Cambiadas(); });
      connect(modeloTareas_, &QAbstractItemModel::rowsRemoved, this, [this] { presentador_->Tareas_Cambiadas(); });
      connect(modeloTareas_, &platform::ui::DataSetTableModel::currentRowChanged, this,
              [this] { presentador_->Actualizar_Acciones(); });
      modeloTareas_->SetDataSource(tareas);
      // Running the layout twice gives the same result, so this direct call covers the case where
      // attaching the source causes no reset.
      columnas();
      if (modulo_) {
        Crear_Ventana_Tareas(pagina);
      } else {
        capaPagina->addWidget(rejillaTareas_, 1);
      }
    } else if (iPaginaPlanificador* planificador =
                   (i == pgPlannerDiario || i == pgPlannerMensual) && modulo_ && PaginasPlanificador
                       ? PaginasPlanificador(i, pagina, *this)
                       : nullptr) {
      delete texto;
      // Kept under the page number, which is how Pagina_Planificador looks it up; a page without a
      // planner leaves its entry null.
      planificadores_[static_cast<size_t>(i)] = planificador;
      capaPagina->setContentsMargins(0, 2, 0, 0);
      capaPagina->addWidget(planificador->Ventana(), 1);
    } else {
      texto->setAlignment(Qt::AlignCenter);
      texto->setMargin(40);
      capaPagina->addWidget(texto, 1);
    }
    // Pages enter the stack in loop order, so stack index, tab index and page number are the same.
    pageControl_->addWidget(pagina);
  }
  capa->addWidget(pageControl_, 1);
  // The import and export command drops down the shared menu.
  if (FormComun) {
    // This block has to follow the page loop, because creating the tasks page may be what creates
    // FormComun.
    QAction* impExp = Accion(tComando::ImportarExportar);
    impExp->setMenu(FormComun->Copiar_Menu(tMenuComun::ImpExp, impExp->text(), this));
    for (QToolBar* barra : {tbPrincipal_, tbPpal_}) {
      // A bar that does not contain the command returns no widget, the cast then gives null, and
      // that bar is skipped.
      if (auto* boton = barra ? qobject_cast<QToolButton*>(barra->widgetForAction(impExp)) : nullptr)
        boton->setPopupMode(QToolButton::InstantPopup);
    }
  }
  // Connected after the tabs were added, because QTabBar already emits currentChanged when its
  // first tab becomes current. The comparison with Pagina() stops a change that the presenter
  // already knows from being sent back to it.
  connect(tabControl_, &QTabBar::currentChanged, this, [this](int indice) {
    if (indice != presentador_->Pagina()) presentador_->Cambiar_Pagina(indice);
  });
  setCentralWidget(panelDatos);
}

// Puts the factory's list in the tasks page. The grid support is initialised before the factory
// runs, and the destructor closes it again because listaTareas_ is set.
void TFormPrincipal::Crear_Lista_Tareas(QWidget* pagina) {
  // A TFormComun that already exists is shared; one is created only when there is none, and as a
  // child of this window.
  if (!FormComun) formComun_ = new TFormComun(this);
  Inicializar_Rejillas(*modulo_, presentador_->Config_Principal());
  Cola_Registro().Despertar = [this] { Postar(this, [] { Cola_Registro().Entregar(); }); };
  listaTareas_ = Fabrica_Lista_Tareas(*this, pagina);
  // Points at the list's own window, so Mostrar_Pagina can treat it like the tFormMdi made by
  // Crear_Ventana_Tareas.
  ventanaTareas_ = &listaTareas_->Ventana();
  ventanaTareas_->setObjectName("FormTareas");
  pagina->layout()->addWidget(ventanaTareas_);
}

// Wraps the plain table in a tFormMdi, for a module without a list factory. The grid and its model
// already exist at this point and are handed over with Fijar_Rejilla.
void TFormPrincipal::Crear_Ventana_Tareas(QWidget* pagina) {
  if (!FormComun) formComun_ = new TFormComun(this);
  Cola_Registro().Despertar = [this] { Postar(this, [] { Cola_Registro().Entregar(); }); };
  tPartesMdi partes;
  partes.Rejilla = true;
  ventanaTareas_ = new tFormMdi(pagina, *modulo_, true, 3, partes);
  ventanaTareas_->setObjectName("FormTareas");
  ventanaTareas_->Fijar_Rejilla(rejillaTareas_);
  pagina->layout()->addWidget(ventanaTareas_);
  // The cast holds because Crear_Paginas gives each page a QVBoxLayout. The stretch hands the
  // spare height to the window instead of the notice above it.
  static_cast<QVBoxLayout*>(pagina->layout())->setStretchFactor(ventanaTareas_, 1);
  // The record count follows resets, insertions and removals. With ventanaTareas_ as the context,
  // Qt drops these connections when that window is destroyed.
  connect(modeloTareas_, &QAbstractItemModel::modelReset, ventanaTareas_,
          [this] { ventanaTareas_->Contar_Registros(); });
  connect(modeloTareas_, &QAbstractItemModel::rowsInserted, ventanaTareas_,
          [this] { ventanaTareas_->Contar_Registros(); });
  connect(modeloTareas_, &QAbstractItemModel::rowsRemoved, ventanaTareas_,
          [this] { ventanaTareas_->Contar_Registros(); });
}

// Gives the filter bar a set of callbacks, so that it can act on the planners, the counters and
// one action without knowing this window or its presenter.
void TFormPrincipal::Crear_Barra_Filtros(QFrame* panel) {
  tEnlaceFiltros enlace;
  enlace.Iniciar_Cambio = [this] { presentador_->Suspender_Planificador(true); };
  enlace.Terminar_Cambio = [this] { presentador_->Reanudar_Planificador(true); };
  // The planners show only the chosen team, or the group's teams.
  enlace.Filtrar_Equipo = [this](std::optional<int32_t> equipo) {
    // Both planners receive the team, so the hidden one is not left with an old choice; the second
    // argument tells each whether its page is the one on display.
    for (int i : {pgPlannerDiario, pgPlannerMensual}) {
      if (iPaginaPlanificador* p = Pagina_Planificador(i)) p->Filtrar_Equipo(equipo, presentador_->Pagina() == i);
    }
  };
  enlace.Filtrar_Grupo = [this](std::optional<int32_t> grupo) {
    for (int i : {pgPlannerDiario, pgPlannerMensual}) {
      if (iPaginaPlanificador* p = Pagina_Planificador(i)) p->Filtrar_Grupo(grupo, presentador_->Pagina() == i);
    }
  };
  enlace.Tareas_Cambiadas = [this] {
    // Filter changes that happen before the views are prepared are not reported as task changes.
    if (presentador_->Vistas_Preparadas()) presentador_->Tareas_Cambiadas();
  };
  enlace.Mostrar_Numero_Equipos = [this] { presentador_->Mostrar_Numero_Equipos(); };
  enlace.Habilitar_SupCategorias = [this](bool habilitado) {
    Accion(tComando::SupFiltrosCategorias)->setEnabled(habilitado);
  };
  barraFiltros_ = new TBarraFiltros(panel, *modulo_, std::move(enlace), servicios_.Ahora);
  // Qt flips the mark of a checkable action on every click, before the command runs.
  // Comando_Ventana therefore sets the mark again when the filter dialog is done.
  Accion(tComando::Filtrar)->setCheckable(true);
  panel->layout()->addWidget(barraFiltros_);
}

// Gives the window the chance to carry out a command itself. True means that it is done; false
// leaves it to the presenter. The task list is asked first, and the commands below need the filter
// bar.
bool TFormPrincipal::Comando_Ventana(tComando comando) {
  if (listaTareas_ && listaTareas_->Comando(comando)) return true;
  if (!barraFiltros_) return false;
  switch (comando) {
    case tComando::SupFiltrosCategorias:
      barraFiltros_->Presentador().Suprimir_Filtros_Categorias();
      return true;
    case tComando::VerBarraFiltros:
      // The look-ups' lists close before the bar hides.
      barraFiltros_->Cerrar_Lista_Desplegada();
      // Answers false on purpose: closing the list is only preparation, and showing or hiding the
      // bar is still to be done by the presenter.
      return false;
    case tComando::Filtrar: {
      std::string filtro;
      if (Form_Pedir_Filtro(this).Pedir_Filtro(*modulo_->QryTareas, filtro)) {
        Repintar();
        Aplicar_Filtro_Contenido(filtro);
      }
      // Runs after accepting and after cancelling, because the click has already flipped the mark.
      // Cancelling with no filter leaves the command unmarked; cancelling with a filter in force
      // leaves it marked.
      Marcar_Comando(tComando::Filtrar, !modulo_->FiltroExternoTareas.empty() ||
                                            Accion(tComando::SupFiltroContenido)->isEnabled());
      return true;
    }
    case tComando::SupFiltroContenido:
      // An empty filter removes the current one, which also unmarks Filtrar and disables this
      // command.
      Aplicar_Filtro_Contenido({});
      return true;
    case tComando::InformesTareas: {
      // Without tasks, or without the dialog, the presenter says why.
      if (!VentanasTareas.Informes_Tareas || !modulo_->QryTareas->Active() || modulo_->QryTareas->IsEmpty())
        return false;
      // The report receives the captions shown in the filter bar, but only for filters in use. A
      // negative task type or an unset team passes an empty string, not whatever text its box
      // displays.
      const tFiltrosCategorias& filtros = barraFiltros_->Presentador().Filtros();
      auto texto = [this](TPresentadorFiltros::tControl control) {
        return barraFiltros_->Control(control)->currentText().trimmed().toStdString();
      };
      VentanasTareas.Informes_Tareas(filtros.TipoTarea >= 0 ? texto(TPresentadorFiltros::fcTipoTarea) : std::string(),
                                     filtros.Equipo ? texto(TPresentadorFiltros::fcEquipo) : std::string());
      return true;
    }
    default:
      return false;
  }
}

// Stores the filter, rebuilds the task query with the planners suspended, and then brings the two
// filter commands and the task count up to date. An empty text means no content filter.
void TFormPrincipal::Aplicar_Filtro_Contenido(const std::string& filtro) {
  // The content filter becomes part of the task query's SQL; the category
  // filter stays on the query.
  modulo_->FiltroExternoTareas = filtro;
  presentador_->Suspender_Planificador(true);
  try {
    // Rejilla_Activa is an optional hook; while it is unset the query is built without a grid.
    modulo_->Construir_Query_Tareas(*modulo_->QryTareas, Rejilla_Activa ? Rejilla_Activa() : nullptr);
  } catch (...) {
    // The planners have to be resumed on failure too, or they would stay suspended after the
    // exception has left this method.
    presentador_->Reanudar_Planificador(true);
    throw;
  }
  presentador_->Reanudar_Planificador(true);
  // Comando_Ventana reads this enabled state later as a sign that a content filter is in force.
  Accion(tComando::SupFiltroContenido)->setEnabled(!filtro.empty());
  Marcar_Comando(tComando::Filtrar, !filtro.empty());
  presentador_->Tareas_Cambiadas();
}

// Permanent widgets line up at the right in the order in which they are added, so moving one of
// these blocks changes its place in the bar.
void TFormPrincipal::Crear_Barra_Estado() {
  QStatusBar* barra = statusBar();
  barra->setObjectName("PanelBarraEstado");
  barra->setSizeGripEnabled(true);
  auto panel = [barra](const char* nombre, const QString& hint) {
    auto* etiqueta = new QLabel(barra);
    etiqueta->setObjectName(nombre);
    etiqueta->setToolTip(hint);
    etiqueta->setAlignment(Qt::AlignCenter);
    etiqueta->setFrameShape(QFrame::StyledPanel);
    etiqueta->setContentsMargins(4, 0, 4, 0);
    return etiqueta;
  };
  panelHint_ = new QLabel(barra);
  panelHint_->setObjectName("PanelHint");
  // The hint label takes the free width. It is an ordinary widget of the bar, which Qt hides while
  // a temporary message shows; event() keeps status tips from becoming such messages.
  barra->addWidget(panelHint_, 1);

  panelUsuario_ = panel("PanelUsuario", {});
  barra->addPermanentWidget(panelUsuario_);

  panelEquipos_ = new QWidget(barra);
  panelEquipos_->setObjectName("PanelEquipos");
  panelEquipos_->setToolTip("Número de equipos disponibles");
  auto* capaEquipos = new QHBoxLayout(panelEquipos_);
  capaEquipos->setContentsMargins(2, 0, 2, 0);
  auto* iconoEquipos = new QLabel(panelEquipos_);
  iconoEquipos->setPixmap(style()->standardIcon(QStyle::SP_DirHomeIcon).pixmap(16, 16));
  capaEquipos->addWidget(iconoEquipos);
  panelNumEquipos_ = new QLabel("0", panelEquipos_);
  panelNumEquipos_->setObjectName("PanelNumEquipos");
  capaEquipos->addWidget(panelNumEquipos_);
  barra->addPermanentWidget(panelEquipos_);

  panelCandado_ = panel("PanelCandado", {});
  barra->addPermanentWidget(panelCandado_);
  // Starting value only; Aplicar_Apariencia sets the visibility again from its own Candado field.
  panelCandado_->setVisible(!servicios_.Multiusuario);

  auto* mini = new QToolButton(barra);
  mini->setObjectName("tbMiniBotones");
  // As default action it gives the button its icon, tooltip and enabled state, and a click
  // triggers the same command as elsewhere.
  mini->setDefaultAction(Accion(tComando::BarraTareas));
  mini->setAutoRaise(true);
  mini->setIconSize(QSize(14, 14));
  miniBarra_ = mini;
  barra->addPermanentWidget(mini);

  panelHora_ = panel("PanelHora", "Hora actual");
  barra->addPermanentWidget(panelHora_);
  panelFecha_ = panel("PanelFecha", "Fecha actual");
  barra->addPermanentWidget(panelFecha_);
}

// Creates the tray icon, which takes over the notification area object, and its menu. The menu is
// not attached here: Menu_Bandeja does that, and can take it away again.
void TFormPrincipal::Crear_Bandeja(std::unique_ptr<tAreaNotificacion> area) {
  notifyIcon_ = new tNotifyIcon(this, std::move(area));
  notifyIcon_->setObjectName("NotifyIcon");
  QIcon icono = QApplication::windowIcon();
  // An application without a window icon would leave the tray entry blank, so a standard one takes
  // its place.
  if (icono.isNull()) icono = style()->standardIcon(QStyle::SP_ComputerIcon);
  notifyIcon_->SetIcon(icono);
  popupBandeja_ = new QMenu(this);
  popupBandeja_->setObjectName("PopupBarraTareas");
  // Left empty because its text is requested from the presenter each time the menu is about to
  // open.
  bandejaTitulo_ = popupBandeja_->addAction(QString());
  connect(bandejaTitulo_, &QAction::triggered, this, [this] { presentador_->Titulo_Bandeja_Pulsado(); });
  popupBandeja_->addSeparator();
  // Borrows only the caption of NuevaTarea. It is a separate action, so it calls
  // Nueva_Tarea_Bandeja instead of Ejecutar and does not turn grey when the window's own command
  // is disabled.
  QAction* nueva = popupBandeja_->addAction(Accion(tComando::NuevaTarea)->text());
  connect(nueva, &QAction::triggered, this, [this] { presentador_->Nueva_Tarea_Bandeja(); });
  popupBandeja_->addSeparator();
  QAction* restaurar = popupBandeja_->addAction("&Restaurar");
  QFont negrita = restaurar->font();
  negrita.setBold(true);
  restaurar->setFont(negrita);
  connect(restaurar, &QAction::triggered, this, [this] { presentador_->Restaurar_Bandeja(); });
  bandejaCerrar_ = popupBandeja_->addAction("&Cerrar");
  connect(bandejaCerrar_, &QAction::triggered, this, [this] { presentador_->Cerrar_Desde_Bandeja(); });
  connect(popupBandeja_, &QMenu::aboutToShow, this,
          [this] { bandejaTitulo_->setText(Q(presentador_->Texto_Menu_Bandeja())); });
  notifyIcon_->OnLMouseUp = [this](tNotifyIcon&) { presentador_->Restaurar_Bandeja(); };
}

QIcon TFormPrincipal::Icono_Funcion(int codigo) const {
  // Drops bit 7 before comparing, so 4 and 132 (0x84) both give the projects icon. A code outside
  // 2 to 7 gives an empty icon.
  switch (codigo & 0x7F) {
    case 2:
    case 3: return style()->standardIcon(QStyle::SP_FileDialogDetailedView);
    case 4: return Accion(tComando::Proyectos)->icon();
    case 5: return Accion(tComando::Clientes)->icon();
    case 6: return Accion(tComando::Equipos)->icon();
    case 7: return Accion(tComando::Trabajos)->icon();
    default: return {};
  }
}

// ---- iVentanaPrincipal

void TFormPrincipal::Arrancar(const QString& titulo) {
  setWindowTitle(titulo);
  // Showing the window leads to showEvent, which arranges the presenter's FormShow.
  show();
}

void TFormPrincipal::Arranque_Fallido() {
  presentador_->Arranque_Fallido();
  // The window is not shown on this path, so FormShow, which otherwise comes from showEvent, is
  // arranged here after the presenter has heard of the failure.
  Postar(this, [this] { presentador_->FormShow(); });
}

void TFormPrincipal::Fijar_Motor_Actualizado(bool actualizado) { presentador_->Fijar_Motor_Actualizado(actualizado); }

void TFormPrincipal::Fijar_Cerrar_Splash(std::function<void()> cerrar) {
  presentador_->Fijar_Cerrar_Splash(std::move(cerrar));
}

void TFormPrincipal::Instancia_Avisada() { presentador_->Mensaje(wmInstanciaAvisada); }

// ---- Events

bool TFormPrincipal::event(QEvent* evento) {
  if (evento->type() == QEvent::StatusTip) {
    const QString tip = static_cast<QStatusTipEvent*>(evento)->tip();
    panelHint_->setText(tip.isEmpty() ? QString() : " " + tip);
    // Answering true keeps QMainWindow from showing the tip as a temporary message, which would
    // cover panelHint_. An empty tip, sent when the pointer leaves, clears the label.
    return true;
  }
  return QMainWindow::event(evento);
}

// Looks at the events of the whole application but acts on two kinds, wheel and tooltip. Returning
// true ends an event's journey, so the wheel case falls through and only handled tooltips stop
// here.
bool TFormPrincipal::eventFilter(QObject* objeto, QEvent* evento) {
  // The wheel over a plain record table moves its current row, as the arrow
  // keys do; the wheel itself goes on as usual. A turn reaches the window
  // once, its widgets once per parent.
  if (evento->type() == QEvent::Wheel && objeto->isWindowType()) {
    // The table with the keyboard focus counts, not the one under the pointer.
    if (auto* tabla = qobject_cast<QTableView*>(QApplication::focusWidget())) {
      const int giro = static_cast<QWheelEvent*>(evento)->angleDelta().y();
      // Each wheel event gives one key press whatever its size: a delta of -120 sends one Down and
      // +120 one Up. The queue takes ownership of the new event, so it is not deleted here.
      QCoreApplication::postEvent(tabla, new QKeyEvent(QEvent::KeyPress, giro <= 0 ? Qt::Key_Down : Qt::Key_Up,
                                                       Qt::NoModifier));
    }
  }
  if (evento->type() == QEvent::ToolTip) {
    auto* control = qobject_cast<QWidget*>(objeto);
    // Tooltips of other windows and dialogs are left alone, even when the hints of this window are
    // switched off.
    if (control && control->window() == this) {
      if (!mostrarHints_) return true;
      QString texto = control->toolTip();
      // A button without a tooltip of its own borrows the one of its action, so that the marker
      // test below sees the same text.
      if (auto* boton = qobject_cast<QToolButton*>(control); boton && boton->defaultAction() && texto.isEmpty()) {
        texto = boton->defaultAction()->toolTip();
      }
      // The "{<" marker means that the hint carries its own display rule, which Regla_Hint splits
      // into text and duration. Hints without it go on to Qt's usual handling.
      if (texto.contains("{<")) {
        const tHintMostrado hint = Regla_Hint(texto.toStdString());
        QToolTip::showText(static_cast<QHelpEvent*>(evento)->globalPos(), Q(hint.Texto), control, {},
                           hint.Milisegundos);
        return true;
      }
    }
  }
  return QMainWindow::eventFilter(objeto, evento);
}

void TFormPrincipal::showEvent(QShowEvent* evento) {
  QMainWindow::showEvent(evento);
  // Showing the window again, for instance when it returns from the tray, does not repeat the
  // first-showing work.
  if (!presentador_->Primera_Vista_Hecha()) {
    Postar(this, [this] {
      presentador_->FormShow();
      // The first showing builds the category filter once.
      if (barraFiltros_ && presentador_->Vistas_Preparadas() && datos_->Bds_Permanentes_Abiertas()) {
        barraFiltros_->Presentador().Filtro_Categorias();
      }
    });
  }
}

void TFormPrincipal::closeEvent(QCloseEvent* evento) {
  // Once closing has been agreed, or Terminar_Aplicacion has been called, a further close is
  // accepted without asking or storing anything again.
  if (cerrada_) {
    evento->accept();
    return;
  }
  if (!presentador_->FormCloseQuery()) {
    evento->ignore();
    return;
  }
  // Set before the closing work, so that a second close event arriving meanwhile takes the short
  // way out above.
  cerrada_ = true;
  evento->accept();
  // An exception must not travel through Qt's event dispatch. It is held here until the exit has
  // been queued and reported afterwards, so a failed FormClose does not keep the program running.
  std::exception_ptr error;
  try {
    // The task list stores its layouts while the tables are open.
    if (listaTareas_) listaTareas_->Ventana().close();
    presentador_->FormClose();
  } catch (...) {
    error = std::current_exception();
  }
  // The zero timer lets this event finish first, and exit runs when control is back in the event
  // loop.
  QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
  if (error) Manejar_Excepcion(error);
}

void TFormPrincipal::moveEvent(QMoveEvent* evento) {
  QMainWindow::moveEvent(evento);
  // Moves made while the window is hidden or still being set up are not passed on as changes of
  // its limits; resizeEvent applies the same condition.
  if (isVisible() && presentador_->Primera_Vista_Hecha()) presentador_->Limites_Cambiados(true);
}

void TFormPrincipal::resizeEvent(QResizeEvent* evento) {
  QMainWindow::resizeEvent(evento);
  if (isVisible() && presentador_->Primera_Vista_Hecha()) presentador_->Limites_Cambiados(true);
}

// ---- iVistaPrincipal

void TFormPrincipal::Fijar_Titulo(const std::string& titulo) { setWindowTitle(Q(titulo)); }

// Answers null both for a page that is not a planner and for a planner that was not created, so
// callers need a single test. The comparison also keeps other page numbers away from the array.
iPaginaPlanificador* TFormPrincipal::Pagina_Planificador(int pagina) const {
  return pagina == pgPlannerDiario || pagina == pgPlannerMensual ? planificadores_[static_cast<size_t>(pagina)]
                                                                 : nullptr;
}

// A planner page refreshes itself, while for the tasks page the request goes to the task list. A
// page that has neither ignores it.
void TFormPrincipal::Refrescar_Planificador(int pagina, bool recargar) {
  if (iPaginaPlanificador* p = Pagina_Planificador(pagina)) {
    p->Refrescar(recargar);
  } else if (pagina == pgTareas && listaTareas_) {
    listaTareas_->Refrescar_Planificador(recargar);
  }
}

// Suspending starts a change and resuming ends it, so calls must come in pairs with the same page
// and the same incluirLista. That flag matters only for the tasks page: when false, the list is
// left running.
void TFormPrincipal::Suspender_Planificador(int pagina, bool incluirLista, bool suspender) {
  if (iPaginaPlanificador* p = Pagina_Planificador(pagina)) {
    if (suspender) {
      p->Iniciar_Cambio();
    } else {
      p->Terminar_Cambio();
    }
  } else if (pagina == pgTareas && incluirLista && listaTareas_) {
    listaTareas_->Suspender_Planificador(suspender);
  }
}

bool TFormPrincipal::Item_Planificador(int pagina) {
  iPaginaPlanificador* p = Pagina_Planificador(pagina);
  // Without a planner on that page the answer is false.
  return p && p->Item_Tarea_Actual();
}

void TFormPrincipal::Aplicar_Opciones_Planificadores() {
  for (iPaginaPlanificador* p : planificadores_) {
    if (p) p->Aplicar_Opciones();
  }
}

// Brings tabs, stack and task window to the given page. It can be called for the page already on
// show.
void TFormPrincipal::Mostrar_Pagina(int pagina) {
  if (tabControl_->currentIndex() != pagina) {
    // Without the blocker, setCurrentIndex would emit currentChanged and could send the change
    // back to the presenter in the middle of its own page switch.
    const QSignalBlocker bloqueo(tabControl_);
    tabControl_->setCurrentIndex(pagina);
  }
  pageControl_->setCurrentIndex(pagina);
  if (ventanaTareas_) {
    // This shared pointer names the task window's presenter only while its page is in front and is
    // null on the others, so it must not be kept across a page change.
    FormularioPagina = pagina == pgTareas ? &ventanaTareas_->Presentador() : nullptr;
    if (pagina == pgTareas) ventanaTareas_->Presentador().Activate();
  }
  // The list is connected to its data while its page is in front and disconnected on the other
  // pages.
  if (listaTareas_) listaTareas_->Conectar_Datos(pagina == pgTareas);
  // The table is null when the factory's list fills the page, and it is not yet visible before the
  // first showing; in both cases the focus stays where it is.
  if (pagina == pgTareas && rejillaTareas_ && rejillaTareas_->isVisible() && rejillaTareas_->isEnabled()) {
    rejillaTareas_->setFocus();
  }
}

// Applies a complete set of enabled states at once. A command missing from this table keeps its
// state, so a new task command needs both a field and a row here.
void TFormPrincipal::Fijar_Acciones(const tEstadoAcciones& e) {
  const std::pair<tComando, bool> estados[] = {{tComando::Filtrar, e.FiltrarContenido},
                                               {tComando::InformesTareas, e.InformesTareas},
                                               {tComando::ImportarExportar, e.ImportarExportar},
                                               {tComando::Buscar, e.Buscar},
                                               {tComando::RepBuscar, e.RepBuscar},
                                               {tComando::Localizar, e.Localizar},
                                               {tComando::PresentarInforme, e.PresentarInforme},
                                               {tComando::EliminarDisponibles, e.EliminarDisponibles},
                                               {tComando::NuevaTarea, e.Nueva},
                                               {tComando::VerTarea, e.Ver},
                                               {tComando::CopiarTarea, e.Copiar},
                                               {tComando::EditarTarea, e.Editar},
                                               {tComando::EliminarTarea, e.Eliminar},
                                               {tComando::Documentos, e.Documentos},
                                               {tComando::Email, e.Email},
                                               {tComando::Historial, e.Historial},
                                               {tComando::EditarHistorial, e.EditarHistorial}};
  for (const auto& [comando, habilitado] : estados) Accion(comando)->setEnabled(habilitado);
}

void TFormPrincipal::Habilitar_Comando(tComando comando, bool habilitado) { Accion(comando)->setEnabled(habilitado); }

void TFormPrincipal::Marcar_Comando(tComando comando, bool marcado) {
  // The action's signals are silenced, so a mark set by the program is not taken for a click or
  // toggle by the user.
  const QSignalBlocker bloqueo(Accion(comando));
  Accion(comando)->setChecked(marcado);
}

void TFormPrincipal::Mostrar_Barra_Filtros(bool visible) { panelFiltros_->setVisible(visible); }

void TFormPrincipal::Mostrar_Reloj(const std::string& fecha, const std::string& hora) {
  const QString textoFecha = Q(fecha);
  const QString textoHora = Q(hora);
  panelFecha_->setText(textoFecha);
  // The label gets room for its text plus "xx" and 8 pixels, so small differences in digit widths
  // do not shift its neighbours.
  panelFecha_->setMinimumWidth(panelFecha_->fontMetrics().horizontalAdvance(textoFecha + "xx") + 8);
  // An unchanged time is not written again, which spares a new layout of the status bar at ticks
  // within the same text.
  if (panelHora_->text() != textoHora) {
    panelHora_->setText(textoHora);
    panelHora_->setMinimumWidth(panelHora_->fontMetrics().horizontalAdvance(textoHora + "xx") + 8);
  }
}

void TFormPrincipal::Mostrar_Num_Tareas(int numero) { panelNumReg_->setText(QString::number(numero)); }

void TFormPrincipal::Mostrar_Num_Equipos(int numero) { panelNumEquipos_->setText(QString::number(numero)); }

void TFormPrincipal::Mostrar_Usuario(const std::string& nombre, const std::string& hint) {
  panelUsuario_->setText(Q(nombre));
  panelUsuario_->setToolTip(Q(hint));
  const QString medida = "X" + Q(nombre) + "X";
  // The name is measured between two X: "Ana" is sized as "XAnaX" plus 8 pixels. An empty name
  // keeps a fixed 90, so the panel does not collapse.
  panelUsuario_->setMinimumWidth(nombre.empty() ? 90 : panelUsuario_->fontMetrics().horizontalAdvance(medida) + 8);
}

// Applies the appearance settings to the bars, the padlock, the highlighted labels and the
// gradients. It can be run again at any time after construction, since it sets each state in both
// directions.
void TFormPrincipal::Aplicar_Apariencia(const tApariencia& a) {
  tbPrincipal_->setVisible(a.Botonera);
  tbPrincipal_->setToolButtonStyle(a.NombresBotones ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
  // 2 is bottom, 3 left and 4 right; any other value puts the bar at the top.
  const Qt::ToolBarArea lado = a.PosBotonera == 2   ? Qt::BottomToolBarArea
                               : a.PosBotonera == 3 ? Qt::LeftToolBarArea
                               : a.PosBotonera == 4 ? Qt::RightToolBarArea
                                                    : Qt::TopToolBarArea;
  // The bar is taken out only when its side really changes. Qt hides a toolbar that is removed, so
  // its visibility has to be set once more afterwards.
  if (toolBarArea(tbPrincipal_) != lado) {
    removeToolBar(tbPrincipal_);
    addToolBar(lado, tbPrincipal_);
    tbPrincipal_->setVisible(a.Botonera);
  }
  statusBar()->setVisible(a.BarraEstado);
  panelCandado_->setVisible(a.Candado);
  const std::string hint = a.HintCandado;
  panelCandado_->setToolTip(Q(hint.substr(0, hint.find('|'))));
  panelCandado_->setStatusTip(Q(Parte_Larga_Hint(hint)));
  panelCandado_->setPixmap(
      style()
          ->standardIcon(a.ImagenCandado == 8 ? QStyle::SP_DialogApplyButton : QStyle::SP_MessageBoxWarning)
          .pixmap(14, 14));
  // Read by eventFilter, which swallows this window's tooltips while it is false.
  mostrarHints_ = a.MostrarHints;
  for (QLabel* panel : {panelFecha_, panelHora_, panelNumReg_, panelNumEquipos_}) {
    Resaltar_Fuente(panel, a.Negrita, a.ColorResaltado);
  }
  // Gradients from each bar's colour to the same colour darkened; vertical
  // bands for a bar standing on a side.
  const bool lateral = lado == Qt::LeftToolBarArea || lado == Qt::RightToolBarArea;
  auto degradado = [&a](QWidget* barra, const char* clase, tColor color, bool vertical) {
    if (!a.Degradado) {
      // An empty style sheet gives the bar back its normal look when gradients are switched off.
      barra->setStyleSheet({});
      return;
    }
    barra->setAttribute(Qt::WA_StyledBackground, true);
    // The selector joins class and object name, as in QToolBar#tbPpal, so the gradient does not
    // spread to the buttons inside. Renaming a bar is harmless, as the name is read here. A
    // horizontal bar runs from (0,0) to (0,1), top to bottom; a side bar runs to (1,0), left to
    // right.
    barra->setStyleSheet(QString("%1#%2 { border: none; background: qlineargradient(x1:0, y1:0, x2:%3, y2:%4, "
                                 "stop:0 %5, stop:1 %6); }")
                             .arg(clase, barra->objectName())
                             .arg(vertical ? 1 : 0)
                             .arg(vertical ? 0 : 1)
                             .arg(Color_Qt(color).name(), Color_Qt(Oscurecer_Color(color, 0)).name()));
  };
  // Only the main bar can stand on a side; the other two stay horizontal inside the central panel.
  degradado(tbPrincipal_, "QToolBar", 16572875, lateral);
  degradado(tbPpal_, "QToolBar", 16768494, false);
  degradado(panelFiltros_, "QFrame", 14216937, false);
}

tRect TFormPrincipal::Monitor() {
  QScreen* pantalla = screen() ? screen() : QGuiApplication::primaryScreen();
  // Uses the area left free by taskbars and docks. With no screen at all, 1024 by 768 stands in,
  // so the caller still gets a usable size.
  const QRect r = pantalla ? pantalla->availableGeometry() : QRect(0, 0, 1024, 768);
  return {r.x(), r.y(), r.width(), r.height()};
}

tRect TFormPrincipal::Limites() {
  // Includes the window frame, the same measure that Fijar_Limites expects, so stored limits can
  // be given back unchanged.
  const QRect r = frameGeometry();
  return {r.x(), r.y(), r.width(), r.height()};
}

// Takes outer limits, but resize works on the interior, so the frame is subtracted first. With a
// frame of 816 by 639 around 800 by 600, a requested width of 1000 becomes 984. move already
// counts from the frame's corner. The result never goes below the minimum size.
void TFormPrincipal::Fijar_Limites(const tRect& l) {
  const QRect marco = frameGeometry();
  const QRect interior = geometry();
  const int anchoMarco = marco.width() - interior.width();
  const int altoMarco = marco.height() - interior.height();
  move(l.Left, l.Top);
  resize(std::max(l.Width - anchoMarco, minimumWidth()), std::max(l.Height - altoMarco, minimumHeight()));
}

bool TFormPrincipal::Maximizada() { return isMaximized(); }

bool TFormPrincipal::Minimizada() { return isMinimized(); }

bool TFormPrincipal::Visible() { return isVisible(); }

void TFormPrincipal::Maximizar() {
  // showMaximized would also show a window that is still hidden, so in that case only the state is
  // noted and it takes effect at the next showing.
  isVisible() ? showMaximized() : setWindowState(windowState() | Qt::WindowMaximized);
}

void TFormPrincipal::Mostrar_Aplicacion(bool mostrar) {
  if (mostrar) {
    // The window may have been disabled before it was hidden, so it is enabled before it comes
    // back.
    setEnabled(true);
    if (maximizadaAlOcultar_) {
      showMaximized();
    } else {
      showNormal();
    }
    raise();
    activateWindow();
  } else {
    // Noted before hiding, because the return uses showNormal or showMaximized and would otherwise
    // lose the maximised state.
    maximizadaAlOcultar_ = isMaximized();
    hide();
  }
}

void TFormPrincipal::Traer_Al_Frente() { Activar_Ventana(this); }

void TFormPrincipal::Mostrar_Icono_Bandeja(bool visible, const std::string& hint) {
  // The text is set first, so the icon does not appear with an old hint.
  notifyIcon_->SetHintText(Q(hint));
  notifyIcon_->SetVisible(visible);
}

// A null menu detaches it, so the icon opens nothing while libre is false; the menu itself is kept
// and can be attached again.
void TFormPrincipal::Menu_Bandeja(bool libre) { notifyIcon_->SetPopupMenu(libre ? popupBandeja_ : nullptr); }

void TFormPrincipal::Habilitar_Cerrar_Bandeja(bool habilitado) { bandejaCerrar_->setEnabled(habilitado); }

bool TFormPrincipal::Ventana_Habilitada() { return isEnabled(); }

void TFormPrincipal::Habilitar_Ventana(bool habilitada) { setEnabled(habilitada); }

void TFormPrincipal::Cerrar() { close(); }

void TFormPrincipal::Terminar_Aplicacion() {
  // Makes any close event that still arrives pass without FormCloseQuery or FormClose, so leaving
  // this way asks no questions.
  cerrada_ = true;
  QCoreApplication::exit(0);
}

// Only requests a repaint; Qt does the painting when control returns to the event loop.
void TFormPrincipal::Repintar() { update(); }

}  // namespace nrv
