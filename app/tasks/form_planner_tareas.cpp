/*
 * Shows scheduled tasks in a planner control, as a day page or a month page, and adds a separate
 * vertical tool bar for a multi-month planner. A tool bar widget holds actions and editors and
 * passes each user gesture to a presenter, which drives the planner back through a small adapter.
 * On a page, items flow from the task query through the item source to the planner, and a drag
 * flows back through Escribir to the task rules object. Flags such as cargando_, propio_ and
 * pendiente_ stop those loops from feeding themselves. A page loads its items only once it is
 * visible and the permanent tables are open, and change brackets hold back refreshes until they
 * close.
 */
#include "app/tasks/form_planner_tareas.h"

#include <algorithm>
#include <cmath>

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/tasks/eventos_img.h"
#include "app/tasks/planner_comun.h"
#include "data/config.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "foundation/core/ajustes_instalacion.h"
#include "foundation/core/avisos.h"
#include "foundation/core/fecha_hora.h"
#include "foundation/core/textos_fecha.h"
#include "foundation/ui/appearance.h"
#include "foundation/ui/screen_utils.h"
#include "foundation/ui/utiles_ventana.h"
#include "gridhelpers/calendario2000.h"
#include "platform/ui/image_list.h"
#include "platform/ui/planner/planner.h"

namespace nrv {

namespace pl = platform::ui::planner;

namespace {

constexpr const char* kSinImpresora =
    "No hay ninguna impresora instalada.\r\rInstale una impresora para poder imprimir el planificador.";

// The tool bars' view of the planner control and its item source.
class tPlanificadorQt : public iPlanificadorBotonera {
 public:
  tPlanificadorQt(pl::TPlanner& p, pl::TDBItemSource& f) : p_(p), f_(f) {}

  // Detaches the item source from its data and parks the pointer, so that Vincular_Fuente can put
  // the same one back. A call to Vincular_Fuente with nothing parked leaves the source alone.
  void Desvincular_Fuente() override {
    // On a second detach in a row the source already answers null, and reading it then would lose
    // the parked pointer.
    if (!apartado_) apartado_ = f_.DataSource();
    f_.SetDataSource(nullptr);
  }
  void Vincular_Fuente() override {
    if (apartado_) f_.SetDataSource(apartado_);
    apartado_ = nullptr;
  }
  void Activar_Fuente(bool activa) override { f_.SetActive(activa); }
  bool Fuente_Activa() override { return f_.Active(); }
  void Fijar_Dia(TDateTime dia) override { p_.SetDay(dia); }
  void Fijar_Dias(int dias) override { p_.SetNumberOfDays(dias); }
  // The interface passes month then year, while the planner takes year then month.
  void Fijar_Mes(int mes, int anio) override { p_.SetMonth(anio, mes); }
  // At least one resource column is kept: a request for 0 gives 1.
  void Fijar_Recursos(int recursos) override { p_.SetNumberOfResources(std::max(1, recursos)); }
  // Any mode other than mpEquipos and mpDiasPorEquipo falls back to the plain days layout.
  void Fijar_Modo(int modo) override {
    p_.SetDayLayout(modo == mpEquipos         ? pl::TDayLayout::Teams
                    : modo == mpDiasPorEquipo ? pl::TDayLayout::DaysPerTeam
                                              : pl::TDayLayout::Days);
  }
  void Iniciar_Actualizacion() override { p_.BeginUpdate(); }
  void Terminar_Actualizacion() override { p_.EndUpdate(); }
  void Autoajustar_Cabecera(bool activo) override {
    // The look is read, changed and written back whole, so that the settings made elsewhere
    // survive. When the flag already has the wanted value, nothing is written.
    pl::TPlannerLook look = p_.Look();
    if (look.HeaderAutoSize == activo) return;
    look.HeaderAutoSize = activo;
    p_.SetLook(look);
  }
  void Limpiar_Grupos_Cabecera() override {}
  void Refrescar() override { p_.Refresh(); }
  int Unidad() override { return p_.DisplayUnit(); }
  void Fijar_Unidad(int minutos) override { p_.SetDisplayUnit(minutos); }
  void Fijar_Filas(const tFilasHorario& f) override {
    p_.SetDisplayRows(f.InicioVisible, f.FinVisible);
    p_.SetActiveRows(f.InicioActivo, f.FinActivo);
  }
  void Escalar_Altura(bool ajustar) override { p_.SetScaleToFit(ajustar); }
  int Ancho_Posicion() override { return p_.PositionWidth(); }
  void Fijar_Ancho_Posicion(int ancho) override { p_.SetPositionWidth(ancho); }
  void Posiciones_Redimensionables(bool si) override { p_.SetPositionResize(si); }
  void Mostrar_Pie(bool visible) override {
    pl::TPlannerLook look = p_.Look();
    look.FooterVisible = visible;
    p_.SetLook(look);
  }
  void Fijar_Base_Ocupacion(int base) override {
    pl::TPlannerLook look = p_.Look();
    // The footer has a two-way setting: boJornada gives the working basis and every other value
    // the alternative.
    look.FooterWorkingBasis = base == boJornada;
    p_.SetLook(look);
  }
  int Fila_Superior() override { return p_.TopRow(); }
  void Fijar_Fila_Superior(int fila) override { p_.SetTopRow(fila); }
  // One start per planner item, in the planner's own order. Nothing is sorted or made unique, so
  // two items starting together give two equal entries.
  std::vector<TDateTime> Inicios_Items() override {
    std::vector<TDateTime> inicios;
    for (const pl::TPlannerItem& item : p_.Items()) inicios.push_back(item.Start);
    return inicios;
  }
  // An empty optional means that no cells are selected, so callers must test it before reading
  // position or times.
  std::optional<tSeleccionCeldas> Seleccion() override {
    if (!p_.HasSelection()) return std::nullopt;
    return tSeleccionCeldas{p_.SelectionPosition(), p_.SelectionStart(), p_.SelectionEnd()};
  }
  void Limpiar_Seleccion() override { p_.ClearSelection(); }
  // Returns false only when the key has no item in the planner. An item that is already selected
  // counts as success and is not selected again.
  bool Seleccionar_Item(const std::string& clave) override {
    const int indice = p_.FindItem(clave);
    if (indice < 0) return false;
    if (p_.SelectedItem() != indice) p_.SelectItem(indice);
    return true;
  }
  void Deseleccionar() override {
    if (p_.SelectedItem() >= 0) p_.UnselectItem();
  }
  void Imprimir(const tImpresionPlanner& impresion) override { Imprimir_Planificador(p_, impresion); }

  // The tool bar asked already: the planner goes to the default printer.
  static void Imprimir_Planificador(pl::TPlanner& p, const tImpresionPlanner& impresion) {
    // The system default printer comes first, then the first one installed. With neither, the user
    // gets a notice and the method leaves before any QPrinter is built.
    QPrinterInfo destino = QPrinterInfo::defaultPrinter();
    if (destino.isNull() && !QPrinterInfo::availablePrinters().isEmpty())
      destino = QPrinterInfo::availablePrinters().first();
    if (destino.isNull()) {
      Servicio_Avisos().Mostrar("", kSinImpresora, taAtencion);
      return;
    }
    QPrinter impresora(destino, QPrinter::HighResolution);
    pl::TPlannerPrintOptions opciones;
    // Header and footer share the report font, so the footer is copied after the registered font
    // has been applied to the header.
    Aplicar_Registro_Fuente(Apariencia().Fuente_Informes, opciones.HeaderFont);
    opciones.FooterFont = opciones.HeaderFont;
    for (const std::string& linea : impresion.Cabecera) opciones.Header << Q(linea);
    opciones.JobName = Q(impresion.Trabajo);
    opciones.LeftMargin = impresion.MargenIzquierdo;
    opciones.RightMargin = impresion.MargenDerecho;
    opciones.HeaderSize = impresion.AltoCabecera;
    opciones.FooterSize = impresion.AltoPie;
    opciones.SideWidth = impresion.AnchoLateral;
    // The caller gets no result back: a failed print is known only through this notice.
    if (!p.Print(impresora, opciones)) Servicio_Avisos().Mostrar("", "No se ha podido imprimir el planificador.", taAtencion);
  }

 private:
  // Planner and source are borrowed by reference, so both must outlive the adapter.
  pl::TPlanner& p_;
  pl::TDBItemSource& f_;
  // Borrowed, not owned. Null means that nothing is parked at the moment.
  platform::dataset::TDataSource* apartado_ = nullptr;
};

// A narrower adapter for the multi-month tool bar: it reads the month on show and the selected
// cells, and prints through the same static routine as the page adapter.
class tMultimesQt : public iPlanificadorMultimes {
 public:
  explicit tMultimesQt(pl::TPlanner& p) : p_(p) {}
  int Mes() override { return p_.Month(); }
  int Anio() override { return p_.Year(); }
  std::optional<tSeleccionCeldas> Seleccion() override {
    if (!p_.HasSelection()) return std::nullopt;
    return tSeleccionCeldas{p_.SelectionPosition(), p_.SelectionStart(), p_.SelectionEnd()};
  }
  void Limpiar_Seleccion() override { p_.ClearSelection(); }
  void Imprimir(const tImpresionPlanner& impresion) override {
    tPlanificadorQt::Imprimir_Planificador(p_, impresion);
  }

 private:
  pl::TPlanner& p_;
};

// Runs the calendar as a modal dialog and blocks until it closes. Cancelling gives an empty
// optional, which lets the caller tell "no choice" from a chosen date.
std::optional<TDateTime> Calendario(QWidget* padre, TDateTime inicial, const std::string& titulo) {
  TFmCalendario calendario(padre);
  calendario.setWindowTitle(Q(titulo));
  calendario.Poner_Fecha(inicial);
  if (calendario.exec() != QDialog::Accepted) return std::nullopt;
  return calendario.Fecha();
}

}  // namespace

// ---- The tool bars

tBarraPlanner::tBarraPlanner(QWidget* padre) : QWidget(padre) {
  // Builds what the day and month bars have in common. Only the tool bar enters the layout here;
  // actions, label and spin box are created loose, because each derived constructor places them in
  // its own order.
  auto* capa = new QHBoxLayout(this);
  capa->setContentsMargins(0, 0, 0, 0);
  ToolBar = new QToolBar("ToolBar", this);
  ToolBar->setObjectName("ToolBar");
  ToolBar->setIconSize(QSize(16, 16));
  ToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  capa->addWidget(ToolBar);
  QStyle* estilo = style();
  // The paging actions start without texts, since the derived class words them for days or for
  // months.
  AccPagAnt = Accion("AccPagAnt", "", "");
  AccPagAnt->setIcon(estilo->standardIcon(QStyle::SP_ArrowLeft));
  AccHoy = Accion("AccHoy", "", "");
  AccHoy->setIcon(estilo->standardIcon(QStyle::SP_DialogResetButton));
  AccPagSig = Accion("AccPagSig", "", "");
  AccPagSig->setIcon(estilo->standardIcon(QStyle::SP_ArrowRight));
  AccFecha = Accion("AccFecha", "", "");
  AccFecha->setIcon(estilo->standardIcon(QStyle::SP_FileDialogDetailedView));
  AccEquipoAnt = Accion("AccEquipoAnt", "Equipo anterior", "Ir al equipo de trabajo anterior");
  AccEquipoAnt->setIcon(estilo->standardIcon(QStyle::SP_MediaSeekBackward));
  AccEquipoCero = Accion("AccEquipoCero", "Primer equipo", "Ir al primer equipo de trabajo");
  AccEquipoCero->setIcon(estilo->standardIcon(QStyle::SP_MediaSkipBackward));
  AccEquipoSig = Accion("AccEquipoSig", "Equipo siguiente", "Ir al equipo de trabajo siguiente");
  AccEquipoSig->setIcon(estilo->standardIcon(QStyle::SP_MediaSeekForward));
  AccHorarioTrabajo = Accion("AccHorarioTrabajo", "Horario de trabajo", "Presentar sólo el horario de trabajo", true);
  AccIrHoraOcupada =
      Accion("AccIrHoraOcupada", "Primera hora ocupada", "Ir automáticamente a la primera hora ocupada", true);
  AccOcupacion = Accion("AccOcupacion", "Porcentaje de ocupación",
                        "Presentar el porcentaje de ocupación de cada día", true);
  AccAjustarAltura =
      Accion("AccAjustarAltura", "Altura ajustada", "Ajustar el planificador a la altura de la ventana", true);
  AccAjustarAnchura =
      Accion("AccAjustarAnchura", "Anchura ajustada", "Ajustar el planificador a la anchura de la ventana", true);
  AccImprimir = Accion("AccImprimir", "Imprimir", "Imprimir el planificador");
  AccImprimir->setIcon(estilo->standardIcon(QStyle::SP_FileIcon));
  AccNuevoItem = Accion("AccNuevoItem", "", "");
  LblInfoFecha = new QLabel(this);
  LblInfoFecha->setObjectName("LblInfoFecha");
  seEquipos = new QSpinBox(this);
  seEquipos->setObjectName("seEquipos");
  // Range and starting value are set before Conectar runs, so they reach no presenter and save
  // nothing.
  seEquipos->setRange(0, 999);
  seEquipos->setValue(3);
  PopupMenu = new QMenu(this);
  PopupMenu->setObjectName("PopupMenu");
}

// The action belongs to this widget but appears nowhere until it is added to a bar or menu. The
// same object can go into both, which keeps enabled and checked state in step between them.
QAction* tBarraPlanner::Accion(const char* nombre, const QString& titulo, const QString& hint, bool conmutador) {
  auto* accion = new QAction(titulo, this);
  accion->setObjectName(nombre);
  accion->setToolTip(hint);
  accion->setStatusTip(hint);
  accion->setCheckable(conmutador);
  return accion;
}

// Maps the presenter's toggle names to actions. Callers use the result without a test, so a new
// enumerator needs its own case here.
QAction* tBarraPlanner::Conmutador(tConmutador c) const {
  switch (c) {
    case tConmutador::HorarioTrabajo: return AccHorarioTrabajo;
    case tConmutador::IrHoraOcupada: return AccIrHoraOcupada;
    case tConmutador::Ocupacion: return AccOcupacion;
    case tConmutador::AjustarAltura: return AccAjustarAltura;
    case tConmutador::AjustarAnchura: return AccAjustarAnchura;
  }
  return nullptr;
}

void tBarraPlanner::Anadir_Equipos() {
  ToolBar->addWidget(new QLabel("  Equipos ", this));
  ToolBar->addWidget(seEquipos);
  ToolBar->addAction(AccEquipoAnt);
  ToolBar->addAction(AccEquipoCero);
  ToolBar->addAction(AccEquipoSig);
}

// Must run after the class's own widgets are in place, because it appends the closing group. The
// month bar passes false, which leaves out the three toggles about hours.
void tBarraPlanner::Anadir_Final(bool conHoras) {
  ToolBar->addSeparator();
  if (conHoras) {
    for (QAction* a : {AccHorarioTrabajo, AccIrHoraOcupada, AccOcupacion}) ToolBar->addAction(a);
  }
  ToolBar->addAction(AccAjustarAltura);
  ToolBar->addAction(AccAjustarAnchura);
  ToolBar->addSeparator();
  ToolBar->addAction(AccImprimir);
  // The toggles show their captions: they have no pictures of their own.
  for (QAction* a : {AccHorarioTrabajo, AccIrHoraOcupada, AccOcupacion, AccAjustarAltura, AccAjustarAnchura}) {
    // An action that was not added to this bar has no button, as happens with the three hour
    // toggles on the month bar, so the null result is expected.
    if (QWidget* boton = ToolBar->widgetForAction(a)) {
      if (auto* b = qobject_cast<QToolButton*>(boton)) b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    }
  }
  Preparar_ToolBar(ToolBar);
}

void tBarraPlanner::Construir_Menu(bool conHoras) {
  PopupMenu->addAction(AccNuevoItem);
  // The separator is named so that Fijar_Nuevo_Item can find it later and hide it together with
  // the action above it.
  PopupMenu->addSeparator()->setObjectName("OpcSepNuevoItem");
  for (QAction* a : {AccFecha, AccPagAnt, AccHoy, AccPagSig}) PopupMenu->addAction(a);
  PopupMenu->addSeparator();
  for (QAction* a : {AccEquipoAnt, AccEquipoSig, AccEquipoCero}) PopupMenu->addAction(a);
  PopupMenu->addSeparator();
  if (conHoras) {
    for (QAction* a : {AccHorarioTrabajo, AccIrHoraOcupada, AccOcupacion}) PopupMenu->addAction(a);
  }
  PopupMenu->addAction(AccAjustarAltura);
  PopupMenu->addAction(AccAjustarAnchura);
  PopupMenu->addSeparator();
  PopupMenu->addAction(AccImprimir);
}

// Joins the actions to the presenter. The handlers hold a reference to it, so it must stay alive
// for as long as the bar can emit signals.
void tBarraPlanner::Conectar(TBotoneraEquipos& b) {
  botonera_ = &b;
  auto guardar = [&b] { b.Guardar_Parametros(); };
  connect(AccPagAnt, &QAction::triggered, this, [&b] { b.Pagina_Anterior(); });
  connect(AccPagSig, &QAction::triggered, this, [&b] { b.Pagina_Siguiente(); });
  connect(AccHoy, &QAction::triggered, this, [&b] { b.Hoy(); });
  connect(AccFecha, &QAction::triggered, this, [&b] { b.Elegir_Fecha(); });
  connect(AccEquipoAnt, &QAction::triggered, this, [&b] { b.Equipo_Anterior(); });
  connect(AccEquipoSig, &QAction::triggered, this, [&b] { b.Equipo_Siguiente(); });
  connect(AccEquipoCero, &QAction::triggered, this, [&b] { b.Primer_Equipo(); });
  connect(AccImprimir, &QAction::triggered, this, [&b] { b.Imprimir(); });
  connect(AccNuevoItem, &QAction::triggered, this, [&b] { b.Nuevo_Item(); });
  connect(seEquipos, &QSpinBox::valueChanged, this, [this, &b, guardar](int valor) {
    // A spin box emits valueChanged for setValue in code as well as for typing. Without this test,
    // showing a stored number would call the presenter back and save it again.
    if (cargando_) return;
    b.Equipos_Cambiados(valor);
    guardar();
  });
  // The five toggles share one handler, with c copied into each connection. The presenter applies
  // the change first and the parameters are saved after it, so that the new state is what gets
  // stored.
  for (tConmutador c : {tConmutador::HorarioTrabajo, tConmutador::IrHoraOcupada, tConmutador::Ocupacion,
                        tConmutador::AjustarAltura, tConmutador::AjustarAnchura}) {
    connect(Conmutador(c), &QAction::triggered, this, [this, &b, c, guardar](bool marcado) {
      if (cargando_) return;
      b.Conmutar(c, marcado);
      guardar();
    });
  }
  // Whether a new item can be created is asked each time the menu opens, so the presenter need not
  // announce every change of selection.
  connect(PopupMenu, &QMenu::aboutToShow, this, [this, &b] { AccNuevoItem->setEnabled(b.Nuevo_Item_Habilitado()); });
}

void tBarraPlanner::Mostrar_Info(const std::string& texto) { LblInfoFecha->setText(Q(texto)); }

// The presenter's way to show a number of teams: cargando_ is raised around setValue so that the
// handler in Conectar takes it for a display and not a user's change.
void tBarraPlanner::Mostrar_Equipos(int equipos) {
  cargando_ = true;
  seEquipos->setValue(equipos);
  cargando_ = false;
}

void tBarraPlanner::Habilitar_Equipos(bool habilitado) { seEquipos->setEnabled(habilitado); }

// Only these five actions depend on the presenter's state; paging by date and choosing a date are
// not touched here.
void tBarraPlanner::Fijar_Acciones(const tAccionesBotonera& a) {
  AccHoy->setEnabled(a.Hoy);
  AccEquipoAnt->setEnabled(a.EquipoAnt);
  AccEquipoCero->setEnabled(a.EquipoCero);
  AccEquipoSig->setEnabled(a.EquipoSig);
  AccIrHoraOcupada->setEnabled(a.IrHoraOcupada);
}

// Shows a toggle's state without running it. The presenter must apply the effect itself.
void tBarraPlanner::Marcar(tConmutador c, bool marcado) {
  cargando_ = true;
  Conmutador(c)->setChecked(marcado);
  cargando_ = false;
}

std::optional<TDateTime> tBarraPlanner::Pedir_Fecha(TDateTime inicial, const std::string& titulo) {
  return Calendario(this, inicial, titulo);
}

// An empty title means the host offers no new item: the action goes, and its separator too, since
// the menu would otherwise open with a line on top.
void tBarraPlanner::Fijar_Nuevo_Item(const std::string& titulo, const std::string& hint) {
  AccNuevoItem->setText(Q(titulo));
  AccNuevoItem->setToolTip(Q(hint));
  AccNuevoItem->setVisible(!titulo.empty());
  for (QAction* a : PopupMenu->actions()) {
    if (a->objectName() == "OpcSepNuevoItem") a->setVisible(!titulo.empty());
  }
}

// Words the shared actions for days, adds the date, days and mode editors, and then fills the bar
// from left to right. The calls to addAction and addWidget fix the visible order.
TFormBotoneraPlannerDia::TFormBotoneraPlannerDia(QWidget* padre) : tBarraPlanner(padre) {
  setObjectName("FormBotoneraPlannerDia");
  AccPagAnt->setText("Día anterior");
  AccPagAnt->setToolTip("Presentar el día anterior");
  AccPagSig->setText("Día siguiente");
  AccPagSig->setToolTip("Presentar el día siguiente");
  AccHoy->setText("Día actual");
  AccHoy->setToolTip("Presentar el día actual");
  AccFecha->setText("Seleccionar día");
  AccFecha->setToolTip("Seleccionar el día del planificador");
  AccDia = Accion("AccDia", "1", "Ver la información de un día");
  AccSemana = Accion("AccSemana", "7", "Ver la información de una semana");

  edFecha = new QLineEdit(this);
  edFecha->setObjectName("edFecha");
  // The mask requires all eight digits, and QLineEdit emits editingFinished only once the mask is
  // met, so a half-typed date does not reach the presenter. It checks digits only: 99/99/9999
  // passes, so the text still needs checking as a date.
  edFecha->setInputMask("99/99/9999;_");
  edFecha->setToolTip("Fecha inicial del planificador");
  // Room for one digit more than a full date, plus 12 pixels for the frame and margins.
  edFecha->setFixedWidth(edFecha->fontMetrics().horizontalAdvance("00/00/00000") + 12);
  seDias = new QSpinBox(this);
  seDias->setObjectName("seDias");
  seDias->setRange(1, 31);
  seDias->setValue(2);
  cbModo = new QComboBox(this);
  cbModo->setObjectName("cbModo");
  // The position in this list is the mode number: the index goes straight to Modo_Cambiado, and
  // Mostrar_Modo uses the mode as an index. Reordering the texts would change what each one
  // selects.
  cbModo->addItems({"Días", "Equipos", "Días por equipo"});
  cbModo->setToolTip("Modo de presentación del planificador");

  ToolBar->addAction(AccFecha);
  ToolBar->addWidget(edFecha);
  ToolBar->addAction(AccPagAnt);
  ToolBar->addAction(AccHoy);
  ToolBar->addAction(AccPagSig);
  ToolBar->addWidget(LblInfoFecha);
  ToolBar->addWidget(new QLabel("  Días ", this));
  ToolBar->addWidget(seDias);
  ToolBar->addAction(AccDia);
  ToolBar->addAction(AccSemana);
  Anadir_Equipos();
  ToolBar->addWidget(cbModo);
  Anadir_Final(true);
  Construir_Menu(true);
}

// Takes the day presenter, then lets the base connect the shared actions before adding those for
// date, days and mode.
void TFormBotoneraPlannerDia::Conectar(TBotoneraPlannerDia& b) {
  tBarraPlanner::Conectar(b);
  auto guardar = [&b] { b.Guardar_Parametros(); };
  // The two shortcuts save after acting, as the spin box does, so a number of days chosen by
  // button is remembered too.
  connect(AccDia, &QAction::triggered, this, [&b, guardar] {
    b.Un_Dia();
    guardar();
  });
  connect(AccSemana, &QAction::triggered, this, [&b, guardar] {
    b.Una_Semana();
    guardar();
  });
  connect(seDias, &QSpinBox::valueChanged, this, [this, &b, guardar](int valor) {
    if (cargando_) return;
    b.Dias_Cambiados(valor);
    guardar();
  });
  connect(cbModo, &QComboBox::currentIndexChanged, this, [this, &b, guardar](int indice) {
    // A combo box reports -1 when it has no current entry, which is no mode.
    if (cargando_ || indice < 0) return;
    b.Modo_Cambiado(indice);
    guardar();
  });
  // No loading test is needed here: editingFinished comes from the user leaving the field or
  // pressing Enter, not from setText in Mostrar_Fecha. The parameters are not saved from this
  // handler.
  connect(edFecha, &QLineEdit::editingFinished, this, [this, &b] { b.Fecha_Tecleada(edFecha->text().toStdString()); });
}

void TFormBotoneraPlannerDia::Mostrar_Fecha(TDateTime fecha) {
  cargando_ = true;
  edFecha->setText(Q(DateToStr(fecha)));
  cargando_ = false;
}

void TFormBotoneraPlannerDia::Mostrar_Dias(int dias) {
  cargando_ = true;
  seDias->setValue(dias);
  cargando_ = false;
}

void TFormBotoneraPlannerDia::Mostrar_Modo(int modo) {
  cargando_ = true;
  cbModo->setCurrentIndex(modo);
  cargando_ = false;
}

TFormBotoneraPlannerMes::TFormBotoneraPlannerMes(QWidget* padre) : tBarraPlanner(padre) {
  setObjectName("FormBotoneraPlannerMes");
  AccPagAnt->setText("Mes anterior");
  AccPagAnt->setToolTip("Presentar el mes anterior");
  AccPagSig->setText("Mes siguiente");
  AccPagSig->setToolTip("Presentar el mes siguiente");
  AccHoy->setText("Mes actual");
  AccHoy->setToolTip("Presentar el mes actual");
  AccFecha->setText("Seleccionar mes");
  AccFecha->setToolTip("Seleccionar el mes del planificador");
  cbMes = new QComboBox(this);
  cbMes->setObjectName("cbMes");
  // Months are added in calendar order, so the index is the month less one: January is 0 and
  // December 11. Conectar and Mostrar_Fecha both rely on that.
  for (int mes = 1; mes <= 12; ++mes) cbMes->addItem(Q(Nombre_Mes(mes, true)));
  cbMes->setToolTip("Mes del planificador");
  seAnio = new QSpinBox(this);
  seAnio->setObjectName("seAnio");
  seAnio->setRange(0, 9999);
  seAnio->setToolTip("Año del planificador");

  ToolBar->addWidget(cbMes);
  ToolBar->addWidget(seAnio);
  ToolBar->addAction(AccFecha);
  ToolBar->addAction(AccPagAnt);
  ToolBar->addAction(AccHoy);
  ToolBar->addAction(AccPagSig);
  ToolBar->addWidget(LblInfoFecha);
  Anadir_Equipos();
  // The month bar and its menu leave out the toggles about hours.
  Anadir_Final(false);
  Construir_Menu(false);
}

void TFormBotoneraPlannerMes::Conectar(TBotoneraPlannerMes& b) {
  tBarraPlanner::Conectar(b);
  // One handler serves both editors, and it reads both whichever of them changed, because the
  // presenter needs the full pair. Index 2 with 2024 becomes month 3 of 2024.
  auto elegido = [this, &b] {
    if (cargando_) return;
    b.Mes_Elegido(cbMes->currentIndex() + 1, seAnio->value());
  };
  connect(cbMes, &QComboBox::currentIndexChanged, this, elegido);
  connect(seAnio, &QSpinBox::valueChanged, this, elegido);
}

// Both editors change under a single raised flag. Going from December 2023 to January 2024, the
// year is set first, and without the flag the presenter would be told December 2024 halfway
// through.
void TFormBotoneraPlannerMes::Mostrar_Fecha(TDateTime fecha) {
  cargando_ = true;
  seAnio->setValue(Anio_Fecha(fecha));
  cbMes->setCurrentIndex(Mes_Fecha(fecha) - 1);
  cargando_ = false;
}

// ---- The planner pages

TFormPlannerTareas::TFormPlannerTareas(TFormModuloDatos& datos, tEnlacePlanner enlace, bool mensual, QWidget* padre)
    : QWidget(padre), datos_(datos), enlace_(std::move(enlace)), mensual_(mensual) {
  // The build order matters: planner and images first, then the task rules object, then the item
  // source and events that call it, then the adapter and presenter, and the data links last.
  setObjectName(mensual ? "FormPlannerMensual" : "FormPlannerDiario");
  auto* capa = new QVBoxLayout(this);
  capa->setContentsMargins(0, 0, 0, 0);
  capa->setSpacing(0);
  auto* panel = new QWidget(this);
  panel->setObjectName("PanelBotoneraPlanner");
  auto* capaPanel = new QVBoxLayout(panel);
  capaPanel->setContentsMargins(0, 0, 0, 0);
  capa->addWidget(panel);
  planificador_ = new pl::TPlanner(this);
  planificador_->setObjectName("Planificador");
  capa->addWidget(planificador_, 1);

  planificador_->SetMode(mensual_ ? pl::TPlannerMode::Month : pl::TPlannerMode::Day);
  Preparar_Planificador(*planificador_);
  // Starts from the look left by Preparar_Planificador and changes only what these pages need, so
  // that call has to come before.
  pl::TPlannerLook look = planificador_->Look();
  look.ActiveColor = QColor(0xFA, 0xFA, 0xFA);
  look.InactiveColor = QColor(0xED, 0xED, 0xED);
  // A printf-style format: 40 shows as "40%", the doubled sign giving a literal one.
  look.CompletionFormat = "%d%%";
  look.ShowCompletion = true;
  if (mensual_) {
    look.HeaderHeight = 22;
    look.HeaderAutoSize = false;
    look.SideWidthMonth = 120;
    // The side bar's dates with the abbreviated weekday.
    look.SideDayNames = true;
    look.SideDateFormat = "dd/MM/yyyy ddd";
  } else {
    look.HeaderDateFormat = "dd/MM/yyyy dddd";
    look.HeaderAutoSize = true;
  }
  planificador_->SetLook(look);
  planificador_->SetItemGap(2);
  planificador_->SetPositionGap(1);
  Cargar_Imagenes();

  tEntornoPlannerTareas e;
  e.Tareas = datos_.QryTareas;
  e.Lista = &ListaEquiposGrupo;
  // Three outcomes: no value when the teams table is closed or holds no such team, the name when
  // it is text, and an empty string when the team exists but its name field holds no text.
  e.Nombre_Equipo = [this](int32_t equipo) -> std::optional<std::string> {
    if (!datos_.TblEquipos->Active()) return std::nullopt;
    std::vector<platform::dataset::TFieldValue> v =
        datos_.TblEquipos->Lookup("IdRegistro", {platform::dataset::TFieldValue(int64_t{equipo})}, "sNombre");
    if (v.empty()) return std::nullopt;
    if (const auto* texto = std::get_if<std::string>(&v[0])) return *texto;
    return std::string{};
  };
  e.Mostrar_Orden = [] { return Config().Leer(cfg::NumOrdenEquipos); };
  e.Contexto = Contexto_Item_Tareas(datos_);
  e.Multiusuario = Es_Multiusuario();
  e.Editar_Habilitado = enlace_.Editar_Habilitado;
  // Multi-user rights apply only when a network user is really identified, that is, with an id
  // above zero.
  e.Derechos.Multiusuario = e.Multiusuario && IdUsuarioRed > 0;
  // The environment is moved away here, so e must not be read afterwards. Leer_Privilegios follows
  // because it writes the rights mask into the new object.
  tareas_ = std::make_unique<TPlannerTareas>(std::move(e));
  Leer_Privilegios();

  ds_.SetDataSet(datos_.QryTareas);
  Construir_Fuente();
  Construir_Eventos();

  // The adapter keeps references to the planner and to the source made by Construir_Fuente, so it
  // cannot be built earlier.
  adaptador_ = std::make_unique<tPlanificadorQt>(*planificador_, *fuente_);
  tEntornoBotonera b;
  b.Planificador = adaptador_.get();
  b.Tareas = datos_.QryTareas;
  b.Lista = &ListaEquiposGrupo;
  b.Configuracion = &Config();
  b.Titulo = Titulo_Informes();
  // botonera_ is still empty when this function is created; it is read through this at call time.
  // Without a host callback nothing is created, and so nothing is refreshed.
  b.Nueva_Tarea = [this](int equipo, TDateTime inicio, TDateTime fin) {
    if (!enlace_.Nueva_Tarea) return;
    enlace_.Nueva_Tarea(equipo, inicio, fin);
    botonera_->Refrescar();
  };
  b.Despues_Seleccion = [this] {
    if (enlace_.Actualizar_Acciones) enlace_.Actualizar_Acciones();
  };
  // Bar and presenter refer to each other: the presenter is built on the bar, then Conectar gives
  // the bar its presenter. The local pointers keep the concrete types that Conectar needs, before
  // both are stored in the common members.
  if (mensual_) {
    auto* barra = new TFormBotoneraPlannerMes(panel);
    auto botonera = std::make_unique<TBotoneraPlannerMes>(*barra, std::move(b));
    barra->Conectar(*botonera);
    barra_ = barra;
    botonera_ = std::move(botonera);
  } else {
    auto* barra = new TFormBotoneraPlannerDia(panel);
    auto botonera = std::make_unique<TBotoneraPlannerDia>(*barra, std::move(b));
    barra->Conectar(*botonera);
    barra_ = barra;
    botonera_ = std::move(botonera);
  }
  capaPanel->addWidget(barra_);
  planificador_->PopupMenu = barra_->PopupMenu;
  // The data reaches the item source only now that presenter and menu are in place.
  fuente_->SetDataSource(&ds_);
  // Linked last, because Tareas_Cambiadas consults botonera_, which has to exist by then.
  enlaceTareas_ = std::make_unique<tEnlaceCambiosTareas>([this] { Tareas_Cambiadas(); });
  enlaceTareas_->SetDataSource(&ds_);
}

TFormPlannerTareas::~TFormPlannerTareas() {
  // Saving may throw, and an exception leaving a destructor would end the program, so a failed
  // save is dropped.
  try {
    botonera_->Guardar_Parametros();
  } catch (const std::exception&) {
  }
  // Change notices stop first, so that undoing the rest triggers no refresh. The planner is a
  // child widget and outlives the members of this class, so it must let go of the item source
  // before that is destroyed.
  enlaceTareas_.reset();
  planificador_->SetItemSource(nullptr);
  fuente_->SetDataSource(nullptr);
}

// Runs at construction and again on each preparation. The planner is given a bare pointer, so
// every reload must hand it the new list.
void TFormPlannerTareas::Cargar_Imagenes() {
  imagenes_ = Imagenes_Eventos_Planner();
  planificador_->SetImages(imagenes_.get());
}

// Sets up both directions of the item source: how a task row becomes an item in a column, and how
// a dragged item is written back.
void TFormPlannerTareas::Construir_Fuente() {
  fuente_ = std::make_unique<pl::TDBItemSource>();
  fuente_->Fields.ResourceField = "pEquipo";
  // The month, year and day are read from the planner at each call, so paging needs no new set-up.
  // The image count is also asked for late, since the list can be reloaded.
  Preparar_Fuente_Tareas(
      *fuente_, *tareas_, propio_,
      [this](double inicio, double fin) {
        return mensual_ ? Fijo_Por_Meses(inicio, fin, planificador_->Month(), planificador_->Year())
                        : Fijo_Por_Dias(inicio, fin, planificador_->Day());
      },
      [this] { return imagenes_ ? imagenes_->Count() : 0; });
  // A task whose team has no position is refused and its resource number left as it came.
  fuente_->OnResourceToPosition = [this](platform::dataset::TDataSet&, int& recurso, bool& aceptar) {
    const std::optional<int> posicion = tareas_->Posicion_Tarea();
    aceptar = posicion.has_value();
    if (posicion) recurso = *posicion;
  };
  fuente_->OnGetResourceName = [this](int recurso, std::string& nombre) {
    // The planner counts resources from 0 and the task rules from 1: the first column, 0, asks for
    // name 1.
    nombre = tareas_->Nombre_Recurso(recurso + 1);
  };
  fuente_->OnWriteItem = [this](platform::dataset::TDataSet&, const pl::TPlannerLayout&, const pl::TPlannerItem& item,
                                const pl::TDragTarget& destino) {
    return Escribir(item, destino.Start, destino.End, destino.Resource);
  };
  planificador_->SetItemSource(fuente_.get());
}

// Writes a moved or resized item through the task rules and returns whether it was stored. Old and
// new times travel together in the movement. The team is filled in only when columns stand for
// teams; in the plain days layout it keeps its default.
bool TFormPlannerTareas::Escribir(const pl::TPlannerItem& item, double inicio, double fin, int recurso) {
  tMovimientoItem m;
  try {
    // A key that is not a number identifies no task, so the write is refused before anything is
    // touched.
    m.Clave = std::stoi(item.Key);
  } catch (const std::exception&) {
    return false;
  }
  m.InicioAntes = item.Start;
  m.FinAntes = item.End;
  m.Inicio = inicio;
  m.Fin = fin;
  // Teams follow the position where positions are teams.
  if (mensual_ || planificador_->DayLayout() != pl::TDayLayout::Days) m.Equipo = tareas_->Equipo_Posicion(recurso);
  // Marks the dataset changes that follow as this page's own, so that Tareas_Cambiadas ignores
  // them. It must be lowered on the exception path as well, or the page would go on ignoring every
  // later change.
  propio_ = true;
  tResultadoMovimiento r;
  try {
    r = tareas_->Grabar(m);
  } catch (...) {
    propio_ = false;
    throw;
  }
  propio_ = false;
  // A failure object is shown as a warning and a plain error text as an error. If neither is
  // present, a refused write stays silent.
  if (r.Fallo) {
    Servicio_Avisos().Mostrar("", r.Fallo->Mensaje, taAtencion);
  } else if (!r.Grabado && !r.Error.empty()) {
    Servicio_Avisos().Mostrar("", r.Error, taError);
  }
  return r.Grabado;
}

void TFormPlannerTareas::Construir_Eventos() {
  // The planner's own verdict goes in and the user's rights are weighed with it. Moving and
  // resizing share the rule.
  auto permiso = [this](const pl::TPlannerItem&, const pl::TDragTarget&, bool& permitir) {
    permitir = tareas_->Puede_Mover(permitir);
  };
  planificador_->OnItemMoving = permiso;
  planificador_->OnItemSizing = permiso;
  // After a drag the selection is set again by key, because indexes may differ once the items have
  // been read anew. The key is copied into the posted call, as the reference may be gone by then.
  auto reseleccionar = [this](const std::string& clave) {
    // Posted: the planner has read its items again by then.
    QTimer::singleShot(0, this, [this, clave] {
      try {
        Mensaje_Seleccionar_Tarea(std::stoi(clave));
      } catch (const std::exception&) {
      }
    });
  };
  planificador_->OnItemMove = reseleccionar;
  planificador_->OnItemSize = reseleccionar;
  planificador_->OnItemSelect = [this](int indice) {
    // The index is checked against the current items, so a negative or outdated one changes
    // nothing.
    if (indice < 0 || indice >= static_cast<int>(planificador_->Items().size())) return;
    // The task query is brought to the chosen item first; the host's actions are updated after it,
    // so that they can judge by that task.
    Situar_Tarea_Item(*planificador_, *datos_.QryTareas, indice);
    if (enlace_.Actualizar_Acciones) enlace_.Actualizar_Acciones();
  };
  Enganchar_Menu_Hint(*planificador_, datos_, enlace_);
  // The refresh stands outside the try block, so the page is read again even when editing fails
  // with an exception.
  planificador_->OnItemDblClick = [this](int) {
    try {
      if (enlace_.Editar_Tarea) enlace_.Editar_Tarea();
    } catch (const std::exception&) {
    }
    botonera_->Refrescar();
  };
  planificador_->OnPlannerLeftClick = [this] {
    if (enlace_.Actualizar_Acciones) enlace_.Actualizar_Acciones();
  };
  if (mensual_) {
    // Highlights today in the side bar. Row 0 is the first of the month, so row 14 is the 15th.
    // Both dates are floored to compare whole days, and returning false leaves the row's colour
    // alone.
    planificador_->OnSideProp = [this](int fila, QColor& color) {
      if (std::floor(EncodeDate(planificador_->Year(), planificador_->Month(), 1)) + fila != std::floor(Date()))
        return false;
      color = planificador_->Look().CurrentDayColor;
      return true;
    };
  }
}

// In single-user mode no mask is set and the rules object keeps the one it started with.
void TFormPlannerTareas::Leer_Privilegios() {
  if (Es_Multiusuario()) tareas_->Fijar_Mascara(datos_.Derechos_Usuario(UsuarioRed));
}

// Selects a task's item if it is on view. A task outside the period shown, or one already
// selected, changes nothing.
void TFormPlannerTareas::Mensaje_Seleccionar_Tarea(int32_t clave) {
  try {
    const int indice = planificador_->FindItem(std::to_string(clave));
    if (indice >= 0 && planificador_->SelectedItem() != indice) planificador_->SelectItem(indice);
  } catch (const std::exception&) {
  }
}

// ---- The main window's calls

void TFormPlannerTareas::Refrescar(bool recargar) {
  // A hidden or not yet assigned page skips the request, and loses nothing by it: showing the page
  // refreshes it through Preparar.
  if (!botonera_->Mostrada() || !isVisible()) return;
  // Without a reload only the selection follows the current task, and the items stay as they are.
  if (recargar) {
    botonera_->Refrescar();
  } else {
    botonera_->Seleccionar_Tarea_Actual();
  }
}

// Opens a change bracket, during which the planner is disabled and refreshes wait. Brackets can
// nest, and each needs its own Terminar_Cambio.
void TFormPlannerTareas::Iniciar_Cambio() {
  // A hidden page reads nothing: its item source is off until it shows.
  const bool completo = botonera_->Mostrada() && isVisible();
  // What was done at the start is remembered for each bracket, because the page may be shown or
  // hidden before it closes. A bracket opened on a visible page is still closed in the presenter
  // after the page is hidden.
  cambios_.push_back(completo);
  planificador_->setEnabled(false);
  if (completo) botonera_->Iniciar_Cambio(false);
}

void TFormPlannerTareas::Terminar_Cambio() {
  // A close without an open bracket is ignored.
  if (cambios_.empty()) return;
  const bool completo = cambios_.back();
  cambios_.pop_back();
  // Only the outermost close enables the planner: with two brackets open, the first close leaves
  // one entry and the planner stays disabled.
  if (cambios_.empty()) planificador_->setEnabled(true);
  if (completo) botonera_->Terminar_Cambio(false);
}

// No team means the end of the filter. The presenter is told that the page is active only if the
// planner has also been assigned to it.
void TFormPlannerTareas::Filtrar_Equipo(std::optional<int32_t> equipo, bool activa) {
  if (equipo) {
    botonera_->Filtrar_Equipo(*equipo, activa && botonera_->Mostrada());
  } else {
    botonera_->Fin_Filtro_Equipos();
  }
}

// Only the presence of a group counts here: its number is not passed on, unlike the team's in
// Filtrar_Equipo.
void TFormPlannerTareas::Filtrar_Grupo(std::optional<int32_t> grupo, bool activa) {
  if (grupo) {
    botonera_->Filtrar_Grupo(activa && botonera_->Mostrada());
  } else {
    botonera_->Fin_Filtro_Equipos();
  }
}

// Tells whether the query's current task can be taken as the planner's current item. The selected
// item is tried first. Failing that, an occurrence of the task counts, and on the day page so does
// a segment drawn in the header. A task merely drawn in the grid without being selected gives
// false.
bool TFormPlannerTareas::Item_Tarea_Actual() {
  auto& q = *datos_.QryTareas;
  if (!q.Active() || q.IsEmpty()) return false;
  const std::string clave = std::to_string(q.FieldByName("IdRegistro").AsInteger());
  const auto& items = planificador_->Items();
  const int seleccionado = planificador_->SelectedItem();
  if (seleccionado >= 0 && seleccionado < static_cast<int>(items.size()) && items[seleccionado].Key == clave)
    return true;
  for (size_t i = 0; i < items.size(); ++i) {
    // Several items may carry the same key, so the search goes on after one that does not qualify.
    if (items[i].Key != clave) continue;
    if (items[i].Attachment == kAdjuntoOcurrencia) return true;
    if (mensual_) continue;
    for (const pl::TSegment& s : planificador_->Segments())
      if (s.Item == static_cast<int>(i) && s.Header) return true;
  }
  return false;
}

// Applies changed options to the day page; on the month page the cast gives null and nothing
// happens. Hours and footer basis are compared with the values last applied, so unchanged options
// do not undo what the user has set on the page.
void TFormPlannerTareas::Aplicar_Opciones() {
  auto* dia = dynamic_cast<TBotoneraPlannerDia*>(botonera_.get());
  if (!dia) return;
  trConfig& c = Config();
  // Keeps the unit between 1 and 60 minutes: a stored 0 becomes 1 and 90 becomes 60.
  const int unidad = std::clamp(static_cast<int>(c.Leer(cfg::DisplayUnitPlannerDiario)), 1, 60);
  if (dia->Marcado(tConmutador::AjustarAltura)) {
    // Fitted height shows hours; the unit waits for the toggle.
    dia->Fijar_Unidad_Visualizacion(unidad);
  } else if (planificador_->DisplayUnit() != unidad) {
    // Rows are counted in display units, so a new unit changes which rows the working hours cover
    // and they have to be adjusted afterwards.
    planificador_->SetDisplayUnit(unidad);
    dia->Ajustar_Horario_Trabajo();
  }
  const double inicio = c.Leer(cfg::HoraIniTrabajo), fin = c.Leer(cfg::HoraFinTrabajo);
  // A difference in either hour applies both. The new pair is recorded as applied, so the next
  // call with the same options skips this block.
  if (inicio != c.Leer(cfg::HoraIniAplicada) || fin != c.Leer(cfg::HoraFinAplicada)) {
    c.Fijar(cfg::HoraIniAplicada, inicio);
    c.Fijar(cfg::HoraFinAplicada, fin);
    // The unit divides below, so it must not be zero.
    const int u = std::max(1, planificador_->DisplayUnit());
    // Turns a time into a row: the whole days are dropped, the fraction becomes minutes and these
    // are divided by the unit. 8:30 is 510 minutes, which gives row 17 with a unit of 30. Rounding
    // absorbs the small error of times held as fractions of a day.
    const auto fila = [u](double hora) {
      return static_cast<int>(std::lround((hora - std::floor(hora)) * 1440 / u));
    };
    planificador_->SetActiveRows(fila(inicio), fila(fin));
    // Rows limited to the former working hours no longer fit, so that view is switched off through
    // the presenter.
    if (dia->Marcado(tConmutador::HorarioTrabajo)) dia->Conmutar(tConmutador::HorarioTrabajo, false);
  }
  const uint8_t ocupacion = c.Leer(cfg::OcupacionPlanner);
  if (ocupacion != c.Leer(cfg::OcupacionAplicada)) {
    c.Fijar(cfg::OcupacionAplicada, ocupacion);
    // While only working hours are shown, the footer's basis is left as it stands.
    if (!dia->Marcado(tConmutador::HorarioTrabajo)) {
      pl::TPlannerLook look = planificador_->Look();
      look.FooterWorkingBasis = ocupacion == boJornada;
      planificador_->SetLook(look);
    }
  }
}

void TFormPlannerTareas::showEvent(QShowEvent* evento) {
  QWidget::showEvent(evento);
  Preparar();
}

// Brings the page up to date whenever it is shown. While the data is not ready it tries again
// every 100 ms; hiding the page ends the attempts, and the next show starts them again.
void TFormPlannerTareas::Preparar() {
  if (!isVisible()) return;
  // The first show waits for the program's data: the page may be on show
  // before the tables and the team list are open.
  if (!datos_.Bds_Permanentes_Abiertas() || !datos_.QryTareas->Active()) {
    QTimer::singleShot(100, this, [this] { Preparar(); });
    return;
  }
  Cargar_Imagenes();
  // The presenter takes over the planner only if it has not done so yet; later shows go straight
  // to the refresh.
  if (!botonera_->Mostrada()) botonera_->Asignar_Planificador(enlace_.TituloNuevo, enlace_.HintNuevo);
  botonera_->Refrescar();
}

// Reacts to changes in the task query made outside this page. The page's own writes, open brackets
// and hidden pages are left out.
void TFormPlannerTareas::Tareas_Cambiadas() {
  // A change bracket reads the items at its end.
  if (propio_ || pendiente_ || !cambios_.empty() || !isVisible() || !botonera_->Mostrada()) return;
  // Many changes in one pass of the event loop give one refresh: the first posts it and the others
  // find the flag raised.
  pendiente_ = true;
  QTimer::singleShot(0, this, [this] {
    // The flag is lowered before refreshing, so a later change can post again. The conditions are
    // tested once more, since the page may have been hidden or a bracket opened in between.
    pendiente_ = false;
    if (isVisible() && cambios_.empty() && datos_.QryTareas->Active()) botonera_->Refrescar();
  });
}

void TFormPlannerTareas::hideEvent(QHideEvent* evento) {
  QWidget::hideEvent(evento);
  // Switches the item source off while the page is out of sight; the next show refreshes through
  // Preparar.
  fuente_->SetActive(false);
}

// ---- The multi-month tool bar

TFormBotoneraPlanner::TFormBotoneraPlanner(QWidget* padre) : QWidget(padre) {
  // Builds a vertical bar and its menu with no presenter behind them, so the actions do nothing
  // until Asignar_Planificador connects them.
  setObjectName("FormBotoneraPlanner");
  auto* capa = new QVBoxLayout(this);
  capa->setContentsMargins(0, 0, 0, 0);
  ToolBar = new QToolBar("ToolBar", this);
  ToolBar->setObjectName("ToolBar");
  ToolBar->setOrientation(Qt::Vertical);
  ToolBar->setIconSize(QSize(16, 16));
  capa->addWidget(ToolBar);
  capa->addStretch(1);
  auto accion = [this](const char* nombre, const char* titulo, const char* hint, QStyle::StandardPixmap icono) {
    auto* a = new QAction(style()->standardIcon(icono), QString::fromUtf8(titulo), this);
    a->setObjectName(nombre);
    a->setToolTip(QString::fromUtf8(hint));
    return a;
  };
  AccFecha = accion("AccFecha", "Seleccionar mes", "Seleccionar el mes manualmente", QStyle::SP_FileDialogDetailedView);
  AccPagAnt = accion("AccPagAnt", "Mes anterior", "Presentar el mes anterior", QStyle::SP_ArrowUp);
  AccHoy = accion("AccHoy", "Mes actual", "Presentar el mes actual", QStyle::SP_DialogResetButton);
  AccPagSig = accion("AccPagSig", "Mes siguiente", "Presentar el mes siguiente", QStyle::SP_ArrowDown);
  AccImprimir = accion("AccImprimir", "Imprimir", "Imprimir el planificador", QStyle::SP_FileIcon);
  // This action goes into the menu only, and gets its text later from the host.
  AccNuevoItem = new QAction(this);
  AccNuevoItem->setObjectName("AccNuevoItem");
  for (QAction* a : {AccFecha, AccPagAnt, AccHoy, AccPagSig, AccImprimir}) ToolBar->addAction(a);
  Preparar_ToolBar(ToolBar);
  PopupMenu = new QMenu(this);
  PopupMenu->setObjectName("PopupMenu");
  PopupMenu->addAction(AccNuevoItem);
  PopupMenu->addSeparator();
  for (QAction* a : {AccFecha, AccPagAnt, AccHoy}) PopupMenu->addAction(a);
  PopupMenu->addSeparator();
  PopupMenu->addAction(AccPagSig);
  PopupMenu->addSeparator();
  PopupMenu->addAction(AccImprimir);
  // Measured after all buttons are in, so that the bar takes no more width than they need.
  setMaximumWidth(ToolBar->sizeHint().width());
}

TFormBotoneraPlanner::~TFormBotoneraPlanner() = default;

// Puts the bar into the panel and ties it to a planner. A null panel or planner leaves the bar as
// it was. It is meant to run once per bar, because the connections below hold a reference to the
// presenter created in this call.
void TFormBotoneraPlanner::Asignar_Planificador(QWidget* panel, pl::TPlanner* planificador, const std::string& titulo,
                                                const std::string& modulo, const std::string& hintNuevo,
                                                const std::string& tituloNuevo,
                                                std::function<void(int, TDateTime, TDateTime)> nuevaTarea,
                                                std::function<void(TDateTime)> situar) {
  if (!panel || !planificador) return;
  // Changing a widget's parent hides it in Qt, which is why show() is called at the end.
  setParent(panel);
  // Only a box layout takes the bar in; with any other layout, or none, it is just a child of the
  // panel.
  if (auto* capa = qobject_cast<QBoxLayout*>(panel->layout())) capa->addWidget(this);
  planificador->PopupMenu = PopupMenu;
  // The presenter receives a bare pointer to this adapter, so the adapter is built first and must
  // stay alive as long as the presenter uses it.
  adaptador_ = std::make_unique<tMultimesQt>(*planificador);
  tEntornoBotoneraMultimes e;
  e.Planificador = adaptador_.get();
  e.Nueva_Tarea = std::move(nuevaTarea);
  e.Situar = std::move(situar);
  e.Pedir_Fecha = [this](TDateTime inicial, const std::string& t) { return Calendario(this, inicial, t); };
  e.Titulo = titulo;
  e.Modulo = modulo;
  presentador_ = std::make_unique<TBotoneraPlanner>(std::move(e));
  AccNuevoItem->setText(Q(tituloNuevo));
  AccNuevoItem->setToolTip(Q(hintNuevo));
  TBotoneraPlanner& b = *presentador_;
  connect(AccPagAnt, &QAction::triggered, this, [&b] { b.Mes_Anterior(); });
  connect(AccPagSig, &QAction::triggered, this, [&b] { b.Mes_Siguiente(); });
  connect(AccHoy, &QAction::triggered, this, [&b] { b.Mes_Actual(); });
  connect(AccFecha, &QAction::triggered, this, [&b] { b.Seleccionar_Mes(); });
  connect(AccImprimir, &QAction::triggered, this, [&b] { b.Imprimir(); });
  connect(AccNuevoItem, &QAction::triggered, this, [&b] { b.Nuevo_Item(); });
  // As on the page bars, the new-item action is judged at the moment the menu opens.
  connect(PopupMenu, &QMenu::aboutToShow, this, [this, &b] { AccNuevoItem->setEnabled(b.Nuevo_Item_Habilitado()); });
  show();
  planificador->viewport()->update();
}

// Page 0 is the daily planner and page 1 the monthly one. Any other number, or a call before the
// data module exists, gives null, so callers must test the result. The page is created under
// padre, and no other reference to it is kept here.
iPaginaPlanificador* Crear_Pagina_Planificador(int pagina, QWidget* padre, tEnlacePlanner enlace) {
  if (!FormModuloDatos || (pagina != 0 && pagina != 1)) return nullptr;
  if (pagina == 0) return new TFormPlannerDiario(*FormModuloDatos, std::move(enlace), padre);
  return new TFormPlannerMensual(*FormModuloDatos, std::move(enlace), padre);
}

}  // namespace nrv
