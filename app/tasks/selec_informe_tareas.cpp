/*
 * Runs the dialog that previews or prints the task list or its work orders from the main task
 * query. Ejecutar calls Preparar, which saves the query's state and measures its dates, then shows
 * the dialog, and Terminar puts the query back. Changes of page, choice or team go through
 * Actualizar, which reads the widgets with Parametros and enables the controls. Both report
 * buttons lead to BtnVisualizarClick, which checks the dates, saves the choices, filters the query
 * and builds the report. Work orders the user confirms as printed are then marked in the table.
 */
#include "app/tasks/selec_informe_tareas.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/shell/vista_previa.h"
#include "app/tasks/eventos_img.h"
#include "app/tasks/qrep_ot.h"
#include "app/tasks/qrep_tareas.h"
#include "data/config.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "engine/components/korvex_table.h"
#include "foundation/core/cursor_espera.h"
#include "foundation/ui/edit_hooks.h"
#include "foundation/ui/message_box.h"
#include "foundation/ui/utiles_ventana.h"
#include "gridhelpers/calendario2000.h"
#include "gridhelpers/edit_button.h"

namespace nrv {

namespace {

QString Texto_Fecha(TDateTime fecha) { return Q(DateToStr(fecha)); }

// Creates a date edit and its calendar button as children of the same parent and returns the
// button through `boton`; placing both is left to the caller. Validar_Fecha_Edit depends on this
// pairing: it searches the edit's parent for the button whose EditComp is the edit.
QLineEdit* Edit_Fecha(QWidget* padre, const char* nombre, const char* titulo, QWidget*& boton) {
  auto* edit = new QLineEdit(padre);
  edit->setObjectName(nombre);
  edit->setInputMask("99/99/9999;_");
  edit->setFixedWidth(100);
  auto* fecha = new tBotonFecha(padre);
  fecha->Titulo = QString::fromUtf8(titulo);
  fecha->setToolTip("Seleccionar una fecha");
  fecha->SetEditComp(edit);
  boton = fecha;
  return edit;
}

QLabel* Panel_Info(QWidget* padre, const char* nombre) {
  auto* panel = new QLabel(padre);
  panel->setObjectName(nombre);
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Sunken);
  panel->setAlignment(Qt::AlignCenter);
  panel->setMinimumWidth(110);
  QFont fuente = panel->font();
  fuente.setBold(true);
  panel->setFont(fuente);
  // A label lets its parent's background show through by default, so without this the Window
  // colour set below would not be painted.
  panel->setAutoFillBackground(true);
  QPalette paleta = panel->palette();
  paleta.setColor(QPalette::Window, QColor(0xFF, 0xFF, 0xE1));
  paleta.setColor(QPalette::WindowText, QColor(0x00, 0x00, 0x80));
  panel->setPalette(paleta);
  return panel;
}

}  // namespace

TFormSelecInformeTareas::TFormSelecInformeTareas(TFormModuloDatos& modulo, tServiciosInformes servicios,
                                                 QWidget* owner)
    : tFormBase(owner), modulo_(modulo), servicios_(std::move(servicios)) {
  setObjectName("FormSelecInformeTareas");
  setWindowTitle("Informes de tareas");
  Centrado_Fijo = true;
  Contexto_Ayuda = 3450;
  // The widgets must exist before the edits are filled. Until Preparar measures the query, today
  // stands as both the first and the last available date.
  Crear();
  const TDateTime hoy = Hoy();
  for (QLineEdit* edit : {eFechaIni, eFechaFin, edFechaIniOT, edFechaFinOT}) edit->setText(Texto_Fecha(hoy));
  primera_ = ultima_ = hoy;
}

// Ejecutar has normally put the query back by now, and Terminar then does nothing. This covers a
// dialog that was prepared but did not get that far. The exception is held here because one that
// leaves a destructor ends the program.
TFormSelecInformeTareas::~TFormSelecInformeTareas() {
  try {
    Terminar();
  } catch (...) {
    // The query's errors were shown when it was put back.
  }
}

// Builds the widgets first and connects the signals last. The setChecked calls along the way would
// otherwise run Actualizar, which reads widgets of both pages, while some of them do not exist
// yet. Each set of radio buttons has its own group box as parent, which is what makes Qt treat the
// sets as independent choices.
void TFormSelecInformeTareas::Crear() {
  auto* principal = new QVBoxLayout(this);
  auto* info = new QLabel("Seleccione el tipo de informe que desea obtener", this);
  info->setObjectName("PanelInfo");
  info->setAlignment(Qt::AlignCenter);
  info->setFrameShape(QFrame::Panel);
  principal->addWidget(info);

  auto* disponibles = new QGridLayout;
  disponibles->addWidget(new QLabel("Primera fecha disponible", this), 0, 0, Qt::AlignCenter);
  disponibles->addWidget(new QLabel("Ultima fecha disponible", this), 0, 1, Qt::AlignCenter);
  PanelFechaIni = Panel_Info(this, "PanelFechaIni");
  PanelFechaFin = Panel_Info(this, "PanelFechaFin");
  disponibles->addWidget(PanelFechaIni, 1, 0, Qt::AlignCenter);
  disponibles->addWidget(PanelFechaFin, 1, 1, Qt::AlignCenter);
  principal->addLayout(disponibles);

  PageControl = new QTabWidget(this);
  PageControl->setObjectName("PageControl");
  principal->addWidget(PageControl, 1);

  // ---- "Informe de tareas"
  tsInforme = new QWidget(PageControl);
  tsInforme->setObjectName("tsInforme");
  auto* informe = new QVBoxLayout(tsInforme);
  auto* tipo = new QGroupBox(" Tipo de Informe ", tsInforme);
  auto* tipoLayout = new QHBoxLayout(tipo);
  rgTipoInforme[0] = new QRadioButton("&Resumido", tipo);
  rgTipoInforme[1] = new QRadioButton("&Detallado", tipo);
  rgTipoInforme[0]->setChecked(true);
  for (QRadioButton* r : rgTipoInforme) tipoLayout->addWidget(r);
  informe->addWidget(tipo);
  chbNotasInformeDetallado = new QCheckBox("&Presentar el campo Notas en el informe detallado", tsInforme);
  chbNotasInformeDetallado->setObjectName("chbNotasInformeDetallado");
  chbNotasAnchuraPag = new QCheckBox("&Ajustar la anchura del campo notas al ancho de la página", tsInforme);
  chbNotasAnchuraPag->setObjectName("chbNotasAnchuraPag");
  informe->addWidget(chbNotasInformeDetallado);
  informe->addWidget(chbNotasAnchuraPag);

  auto* fechas = new QGroupBox(" Fechas ", tsInforme);
  auto* fechasLayout = new QGridLayout(fechas);
  // Captions and object names follow the order of tPeriodoInforme, because the loop index is also
  // the enum value and the byte that is saved. A new period must be added at the same place in the
  // enum and in both arrays.
  const char* const periodos[] = {"&Hoy", "&Mañana", "&La semana completa", "Ha&sta el fin de semana",
                                  "R&ango de fechas"};
  const char* const nombres[] = {"rbHoy", "rbManana", "rbSemana", "rbRestoSemana", "rbRangoFechas"};
  for (int i = 0; i < piNumero; ++i) {
    rbPeriodo[i] = new QRadioButton(QString::fromUtf8(periodos[i]), fechas);
    rbPeriodo[i]->setObjectName(nombres[i]);
    fechasLayout->addWidget(rbPeriodo[i], i, 0);
  }
  rbPeriodo[piRango]->setChecked(true);
  PanelFechas = new QWidget(fechas);
  PanelFechas->setObjectName("PanelFechas");
  auto* panelFechas = new QGridLayout(PanelFechas);
  QWidget* botonIni = nullptr;
  QWidget* botonFin = nullptr;
  eFechaIni = Edit_Fecha(PanelFechas, "eFechaIni", "Fecha Inicial", botonIni);
  eFechaFin = Edit_Fecha(PanelFechas, "eFechaFin", "Fecha Final", botonFin);
  auto* lblIni = new QLabel("I&nicial", PanelFechas);
  lblIni->setBuddy(eFechaIni);
  auto* lblFin = new QLabel("&Final", PanelFechas);
  lblFin->setBuddy(eFechaFin);
  panelFechas->addWidget(lblIni, 0, 0);
  panelFechas->addWidget(eFechaIni, 0, 1);
  panelFechas->addWidget(botonIni, 0, 2);
  panelFechas->addWidget(lblFin, 1, 0);
  panelFechas->addWidget(eFechaFin, 1, 1);
  panelFechas->addWidget(botonFin, 1, 2);
  // The panel spans the rows of all five period buttons, in the column beside them.
  fechasLayout->addWidget(PanelFechas, 0, 1, piNumero, 1);
  informe->addWidget(fechas);

  auto* orden = new QGroupBox(QString::fromUtf8(" Ordenación "), tsInforme);
  auto* ordenLayout = new QHBoxLayout(orden);
  rgOrden[0] = new QRadioButton("F&echa", orden);
  rgOrden[1] = new QRadioButton("Agr&upado por equipo", orden);
  rgOrden[0]->setChecked(true);
  for (QRadioButton* r : rgOrden) ordenLayout->addWidget(r);
  informe->addWidget(orden);
  informe->addStretch();
  PageControl->addTab(tsInforme, "Informe de tareas");

  // ---- "Orden de trabajo"
  tsOT = new QWidget(PageControl);
  tsOT->setObjectName("tsOT");
  auto* ot = new QHBoxLayout(tsOT);
  auto* filtro = new QGroupBox(" Filtro ", tsOT);
  auto* filtroLayout = new QGridLayout(filtro);
  // These two arrays follow tPeriodoOT in the same way, one entry for each value before poNumero.
  const char* const opcionesOT[] = {"Tareas hasta &hoy", "Tareas hasta &mañana", "Tareas para h&oy",
                                    "Tareas para m&añana", "Ra&ngo de fechas", "Ta&rea con esta O.T."};
  const char* const nombresOT[] = {"rbHastaHoyOT", "rbHastaMananaOT", "rbHoyOT",
                                   "rbMananaOT",   "rbRangoFechasOT", "rbNumOT"};
  for (int i = 0; i < poNumero; ++i) {
    rbPeriodoOT[i] = new QRadioButton(QString::fromUtf8(opcionesOT[i]), filtro);
    rbPeriodoOT[i]->setObjectName(nombresOT[i]);
  }
  for (int i = 0; i < poRango; ++i) filtroLayout->addWidget(rbPeriodoOT[i], i, 0, 1, 2);
  filtroLayout->addWidget(rbPeriodoOT[poRango], poRango, 0, 1, 2);
  PanelFechasOT = new QWidget(filtro);
  PanelFechasOT->setObjectName("PanelFechasOT");
  auto* panelOT = new QGridLayout(PanelFechasOT);
  // The two button pointers are reused; the buttons of the first page are already in their layout.
  edFechaIniOT = Edit_Fecha(PanelFechasOT, "edFechaIniOT", "Fecha Inicial", botonIni);
  edFechaFinOT = Edit_Fecha(PanelFechasOT, "edFechaFinOT", "Fecha Final", botonFin);
  auto* lblIniOT = new QLabel("&Inicial", PanelFechasOT);
  lblIniOT->setBuddy(edFechaIniOT);
  auto* lblFinOT = new QLabel("&Final", PanelFechasOT);
  lblFinOT->setBuddy(edFechaFinOT);
  panelOT->addWidget(lblIniOT, 0, 0);
  panelOT->addWidget(edFechaIniOT, 0, 1);
  panelOT->addWidget(botonIni, 0, 2);
  panelOT->addWidget(lblFinOT, 1, 0);
  panelOT->addWidget(edFechaFinOT, 1, 1);
  panelOT->addWidget(botonFin, 1, 2);
  // The date panel takes the row after the range button, which pushes the work-order number one
  // row down: poRango is on row 4, the panel on row 5, and poNumOT, whose value is 5, on row 6.
  filtroLayout->addWidget(PanelFechasOT, poRango + 1, 0, 1, 2);
  edNumOT = new QLineEdit(filtro);
  edNumOT->setObjectName("edNumOT");
  edNumOT->setMaxLength(15);
  filtroLayout->addWidget(rbPeriodoOT[poNumOT], poNumOT + 1, 0);
  filtroLayout->addWidget(edNumOT, poNumOT + 1, 1);
  rbPeriodoOT[poNumOT]->setChecked(true);
  ot->addWidget(filtro);

  auto* equipos = new QGroupBox(" &Equipos de trabajo ", tsOT);
  auto* equiposLayout = new QVBoxLayout(equipos);
  auto* botones = new QHBoxLayout;
  BtnTodos = new QPushButton("&Todos", equipos);
  BtnTodos->setObjectName("BtnTodos");
  BtnTodos->setToolTip("Seleccionar todos los equipos disponibles");
  BtnNinguno = new QPushButton("Ning&uno", equipos);
  BtnNinguno->setObjectName("BtnNinguno");
  BtnNinguno->setToolTip(QString::fromUtf8("No seleccionar ningún equipo de trabajo"));
  PanelNumEquipos = Panel_Info(equipos, "PanelNumEquipos");
  PanelNumEquipos->setMinimumWidth(40);
  PanelNumEquipos->setToolTip(QString::fromUtf8("Número de equipos seleccionados"));
  botones->addWidget(BtnTodos);
  botones->addWidget(BtnNinguno);
  botones->addWidget(PanelNumEquipos);
  equiposLayout->addLayout(botones);
  clbEquipos = new QListWidget(equipos);
  clbEquipos->setObjectName("clbEquipos");
  equiposLayout->addWidget(clbEquipos);
  ot->addWidget(equipos);
  PageControl->addTab(tsOT, "Orden de trabajo");

  auto* pie = new QHBoxLayout;
  BtnVisualizar = new QPushButton("&Visualizar", this);
  BtnVisualizar->setObjectName("BtnVisualizar");
  BtnVisualizar->setToolTip("Visualizar el informe");
  BtnVisualizar->setDefault(true);
  BtnImprimir = new QPushButton("&Imprimir", this);
  BtnImprimir->setObjectName("BtnImprimir");
  BtnImprimir->setToolTip("Imprimir el informe");
  BtnCancelar = new QPushButton("&Cancelar", this);
  BtnCancelar->setObjectName("BtnCancelar");
  pie->addStretch();
  pie->addWidget(BtnVisualizar);
  pie->addWidget(BtnImprimir);
  pie->addWidget(BtnCancelar);
  principal->addLayout(pie);

  // Changing a choice emits toggled for the button that goes off and for the one that comes on.
  // Actualizar works everything out again from the current widgets, so running it twice gives the
  // same result.
  for (QRadioButton* r : rgTipoInforme) connect(r, &QRadioButton::toggled, this, [this] { Actualizar(); });
  connect(chbNotasInformeDetallado, &QCheckBox::toggled, this, [this] { Actualizar(); });
  for (QRadioButton* r : rbPeriodo) connect(r, &QRadioButton::toggled, this, [this] { Actualizar(); });
  for (int i = 0; i < poNumero; ++i) {
    // The focus moves on clicked, which Qt emits for the user's action and not for setChecked, so
    // restoring the saved choice does not move it. Actualizar comes first because a disabled edit
    // cannot take the focus.
    connect(rbPeriodoOT[i], &QRadioButton::clicked, this, [this, i] {
      Actualizar();
      // The focus goes where the choice is typed.
      if (i == poRango) edFechaIniOT->setFocus();
      if (i == poNumOT) edNumOT->setFocus();
    });
    connect(rbPeriodoOT[i], &QRadioButton::toggled, this, [this] { Actualizar(); });
  }
  connect(PageControl, &QTabWidget::currentChanged, this, [this] { Actualizar(); });
  connect(BtnTodos, &QPushButton::clicked, this, [this] { BtnTodosClick(); });
  connect(BtnNinguno, &QPushButton::clicked, this, [this] { BtnNingunoClick(); });
  connect(clbEquipos, &QListWidget::itemChanged, this, [this] { Actualizar(); });
  connect(BtnVisualizar, &QPushButton::clicked, this, [this] { BtnVisualizarClick(false); });
  connect(BtnImprimir, &QPushButton::clicked, this, [this] { BtnVisualizarClick(true); });
  connect(BtnCancelar, &QPushButton::clicked, this, &QDialog::reject);
  // The filter is put on the four date edits alone; the work-order number is checked later, when
  // its filter is built.
  for (QLineEdit* edit : {eFechaIni, eFechaFin, edFechaIniOT, edFechaFinOT}) edit->installEventFilter(this);
}

// The day comes from the service when one is given, so the whole dialog can run on a set date. Its
// time of day is removed, as periods are made of whole days.
TDateTime TFormSelecInformeTareas::Hoy() const { return servicios_.Hoy ? DateOf(servicios_.Hoy()) : Date(); }

// Falls back to today when the text is no date. This can happen with the edits of a range that is
// not chosen, since Validar_Fechas skips them, and the period functions do not use their value
// then.
TDateTime TFormSelecInformeTareas::Fecha_Edit(const QLineEdit* edit) const {
  TDateTime fecha = 0;
  return TryStrToDate(edit->text().toStdString(), fecha) ? DateOf(fecha) : Hoy();
}

// Watches the date edits gaining and losing the focus and validates an edit when it is left. The
// event is passed on to the base class in each case, so the edit still handles its own focus
// change.
bool TFormSelecInformeTareas::eventFilter(QObject* objeto, QEvent* evento) {
  if (auto* edit = qobject_cast<QLineEdit*>(objeto)) {
    if (evento->type() == QEvent::FocusIn) Entrar_Control(edit);
    if (evento->type() == QEvent::FocusOut) {
      Salir_Control(edit);
      // The report buttons validate the dates themselves; Cancel never does.
      QWidget* destino = QApplication::focusWidget();
      const bool boton = destino == BtnVisualizar || destino == BtnImprimir || destino == BtnCancelar;
      // By the time the edit loses the focus, focusWidget already names the control that receives
      // it. For a report button the check is left to BtnVisualizarClick; checking here too would
      // show the same warning twice.
      if (isVisible() && !boton) Validar_Fecha_Edit(edit);
    }
  }
  return tFormBase::eventFilter(objeto, evento);
}

// Runs the whole dialog and puts the query back on both ways out, before an exception goes on to
// the caller. `equipo` is the text shown in the heading, and it also turns off grouping by team.
void TFormSelecInformeTareas::Ejecutar(const std::string& tipoTareas, const std::string& equipo) {
  Preparar(tipoTareas, equipo);
  try {
    exec();
  } catch (...) {
    Terminar();
    throw;
  }
  Terminar();
}

void TFormSelecInformeTareas::Preparar(const std::string& tipoTareas, const std::string& equipo) {
  tipoTareas_ = tipoTareas;
  equipo_ = equipo;
  auto& query = *modulo_.QryTareas;
  // The state is saved before the lines below change the query, and preparado_ is set after that,
  // so Terminar does not restore something that was not saved.
  Guardar_Param_Bd(&query, param_);
  query.DisableControls();
  // The handler is removed because the loop below visits every row and would otherwise call it
  // each time.
  query.AfterScroll = nullptr;
  preparado_ = true;
  // Only a filter in force narrows the reports.
  filtroInicial_ = query.Filtered() ? query.Filter() : std::string();
  // The span of the tasks shown, whatever their order.
  bool primeraFila = true;
  // Takes the smallest FechaClave and the largest FechaFinActual. Tasks from the 3rd to the 5th,
  // the 1st to the 2nd and the 4th to the 9th give the 1st and the 9th. The first row sets both
  // values, so those left by the constructor do not take part.
  if (query.Active()) {
    for (query.First(); !query.Eof(); query.Next()) {
      const TDateTime clave = DateOf(query.FieldByName("FechaClave").AsDateTime());
      const TDateTime fin = DateOf(query.FieldByName("FechaFinActual").AsDateTime());
      if (primeraFila || clave < primera_) primera_ = clave;
      if (primeraFila || fin > ultima_) ultima_ = fin;
      primeraFila = false;
    }
  }
  // With the query closed or without rows, today is the one available day.
  if (primeraFila) primera_ = ultima_ = Hoy();
  PanelFechaIni->setText(Texto_Fecha(primera_));
  PanelFechaFin->setText(Texto_Fecha(ultima_));
  // Both ranges start out as the full span, so a range the user leaves alone covers the tasks that
  // were shown.
  eFechaIni->setText(Texto_Fecha(primera_));
  eFechaFin->setText(Texto_Fecha(ultima_));
  edFechaIniOT->setText(Texto_Fecha(primera_));
  edFechaFinOT->setText(Texto_Fecha(ultima_));
}

// May be called more than once: from Ejecutar and again from the destructor. The flag is cleared
// before the restore, so a restore that throws is not tried a second time.
void TFormSelecInformeTareas::Terminar() {
  if (!preparado_) return;
  preparado_ = false;
  Restaurar_Param_Bd(modulo_.QryTareas, param_);
}

void TFormSelecInformeTareas::FormShow() { Mostrar(); }

// The steps depend on each other: the teams must be loaded before BtnTodosClick can check them,
// and Actualizar must have set the buttons before the focus is chosen. The checked teams are not
// among the saved choices, so the dialog opens with all of them checked. If the work-order page
// opens without teams, the report buttons are disabled and Cancel gets the focus.
void TFormSelecInformeTareas::Mostrar() {
  Restaurar_Parametros();
  Cargar_Equipos();
  BtnTodosClick();
  Actualizar();
  (BtnVisualizar->isEnabled() ? BtnVisualizar : BtnCancelar)->setFocus();
}

// The saved values index the button arrays directly, without a check, and so rely on
// Leer_Param_Informes having replaced bytes out of range.
void TFormSelecInformeTareas::Restaurar_Parametros() {
  const tParamInformes p = Leer_Param_Informes(Config());
  PageControl->setCurrentIndex(p.Pagina);
  rgTipoInforme[p.Tipo]->setChecked(true);
  rgOrden[p.Orden]->setChecked(true);
  chbNotasInformeDetallado->setChecked(p.NotasDetallado);
  chbNotasAnchuraPag->setChecked(p.AnchuraPagina);
  rbPeriodo[p.Periodo]->setChecked(true);
  rbPeriodoOT[p.PeriodoOT]->setChecked(true);
}

// The counterpart of Restaurar_Parametros, reading the widgets back into the same structure. It is
// both what gets saved and what Actualizar and the reports work from, so a new choice has to be
// added in both methods.
tParamInformes TFormSelecInformeTareas::Parametros() const {
  tParamInformes p;
  p.Tipo = rgTipoInforme[1]->isChecked() ? 1 : 0;
  p.AnchuraPagina = chbNotasAnchuraPag->isChecked();
  for (int i = 0; i < piNumero; ++i) {
    if (rbPeriodo[i]->isChecked()) p.Periodo = static_cast<uint8_t>(i);
  }
  p.Orden = rgOrden[1]->isChecked() ? 1 : 0;
  p.Pagina = PageControl->currentIndex() == 1 ? 1 : 0;
  for (int i = 0; i < poNumero; ++i) {
    if (rbPeriodoOT[i]->isChecked()) p.PeriodoOT = static_cast<uint8_t>(i);
  }
  p.NotasDetallado = chbNotasInformeDetallado->isChecked();
  return p;
}

void TFormSelecInformeTareas::Cargar_Equipos() {
  // Blocked so that filling the list does not run Actualizar through itemChanged for each team.
  // Both ways out unblock it.
  clbEquipos->blockSignals(true);
  clbEquipos->clear();
  auto& equipos = *modulo_.TblEquipos;
  if (equipos.Active()) {
    equipos.DisableControls();
    // The loop moves the cursor of a table that belongs to the data module, so its place is kept
    // and taken up again after the list is filled.
    const platform::dataset::TBookmark marca = equipos.GetBookmark();
    try {
      for (equipos.First(); !equipos.Eof(); equipos.Next()) {
        auto* item = new QListWidgetItem(Q(equipos.FieldByName("sNombre").AsString()), clbEquipos);
        // The team's key travels with the item; Informe_OT reads it back from this role for the
        // filter.
        item->setData(Qt::UserRole, static_cast<int>(equipos.FieldByName("IdRegistro").AsInteger()));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // An item shows a check box in Qt once it has a check state, so this is needed even though
        // the teams start unchecked.
        item->setCheckState(Qt::Unchecked);
      }
      if (!marca.empty()) equipos.GotoBookmark(marca);
    } catch (...) {
      equipos.EnableControls();
      clbEquipos->blockSignals(false);
      throw;
    }
    equipos.EnableControls();
  }
  clbEquipos->blockSignals(false);
}

int TFormSelecInformeTareas::Equipos_Marcados() const {
  int marcados = 0;
  for (int i = 0; i < clbEquipos->count(); ++i) marcados += clbEquipos->item(i)->checkState() == Qt::Checked;
  return marcados;
}

// The list's signals are blocked so that the team count and the buttons are worked out once at the
// end, not once for each item.
void TFormSelecInformeTareas::BtnTodosClick() {
  clbEquipos->blockSignals(true);
  for (int i = 0; i < clbEquipos->count(); ++i) clbEquipos->item(i)->setCheckState(Qt::Checked);
  clbEquipos->blockSignals(false);
  Actualizar();
}

// On the work-order page the final Actualizar finds no team checked and disables the report
// buttons until one is checked again.
void TFormSelecInformeTareas::BtnNingunoClick() {
  clbEquipos->blockSignals(true);
  for (int i = 0; i < clbEquipos->count(); ++i) clbEquipos->item(i)->setCheckState(Qt::Unchecked);
  clbEquipos->blockSignals(false);
  Actualizar();
}

// Gathers the facts from the widgets, lets Habilitacion_Informe decide, and applies the answer.
// The decision stays in the rules and this method holds none of its own. It can run at any time
// after Crear, as it depends on nothing but the current widgets.
void TFormSelecInformeTareas::Actualizar() {
  const tParamInformes p = Parametros();
  tHechosInforme h;
  h.Detallado = p.Tipo == 1;
  h.NotasDetallado = p.NotasDetallado;
  h.Periodo = static_cast<tPeriodoInforme>(p.Periodo);
  h.PeriodoOT = static_cast<tPeriodoOT>(p.PeriodoOT);
  h.Pagina = p.Pagina;
  h.EquiposMarcados = Equipos_Marcados();
  const tHabilitacionInforme e = Habilitacion_Informe(h);
  chbNotasInformeDetallado->setEnabled(e.NotasDetallado);
  chbNotasAnchuraPag->setEnabled(e.AnchuraPagina);
  PanelFechas->setEnabled(e.Fechas);
  PanelFechasOT->setEnabled(e.FechasOT);
  edNumOT->setEnabled(e.NumOT);
  BtnTodos->setEnabled(e.Equipos);
  BtnNinguno->setEnabled(e.Equipos);
  BtnVisualizar->setEnabled(e.Informe);
  BtnImprimir->setEnabled(e.Informe);
  PanelNumEquipos->setText(QString::number(h.EquiposMarcados));
}

// Returns true when the date can be used as it stands. On false the edit has been given the focus
// and the report must not go on.
bool TFormSelecInformeTareas::Validar_Fecha_Edit(QLineEdit* edit) {
  // The edits of a range that is not chosen are disabled through their panel, and their text does
  // not matter.
  if (!edit->isEnabled()) return true;
  const tFechaValidada v = Validar_Fecha_Disponible(edit->text().toStdString(), primera_, ultima_);
  if (!v.EsFecha) {
    if (auto* boton = edit->parentWidget()->findChild<tBotonFecha*>()) {
      // The panel holds two date buttons, and findChild may return the other edit's, so the one
      // tied to this edit is looked up.
      for (tBotonFecha* b : edit->parentWidget()->findChildren<tBotonFecha*>()) {
        if (b->EditComp() == edit) boton = b;
      }
      boton->Validar(edit);
    }
    edit->setFocus();
    return false;
  }
  if (v.Sustituta) {
    // The replacement is written before the warning appears. The result is still false, so the
    // user sees the changed date and has to ask for the report again.
    edit->setText(Texto_Fecha(*v.Sustituta));
    Mostrar_Aviso("", Q(v.Aviso), taAtencion);
    edit->setFocus();
    return false;
  }
  return true;
}

// Checks the range of the open page, and passes at once when another period is chosen, since those
// are computed from today or from the first available date. An equal start and end are accepted,
// as a range of one day.
bool TFormSelecInformeTareas::Validar_Fechas() {
  const bool ot = PageControl->currentIndex() == 1;
  QLineEdit* inicial = ot ? edFechaIniOT : eFechaIni;
  QLineEdit* final = ot ? edFechaFinOT : eFechaFin;
  const bool rango = ot ? rbPeriodoOT[poRango]->isChecked() : rbPeriodo[piRango]->isChecked();
  if (!rango) return true;
  // A date edit that keeps the focus stops the report.
  if (!Validar_Fecha_Edit(inicial) || !Validar_Fecha_Edit(final)) return false;
  if (Fecha_Edit(final) < Fecha_Edit(inicial)) {
    Mostrar_Aviso(QString::fromUtf8("Atención"), kFechaFinalMenor, taAtencion);
    final->setFocus();
    return false;
  }
  return true;
}

// Returns whether a report was made. The button takes the focus first because Enter can press the
// default button while a date edit still has it, and the edit must be left before its text is
// read. The enabled test comes after that and also holds for a call that does not come from the
// button.
bool TFormSelecInformeTareas::BtnVisualizarClick(bool imprimir) {
  (imprimir ? BtnImprimir : BtnVisualizar)->setFocus();
  if (!(imprimir ? BtnImprimir : BtnVisualizar)->isEnabled() || !Validar_Fechas()) return false;
  // The choices are saved once the dates are accepted and before the report is built, so they are
  // kept even if no task matches or the user cancels the printing.
  Grabar_Param_Informes(Config(), Parametros());
  if (servicios_.Grabar_Config) {
    servicios_.Grabar_Config();
  } else {
    Configuracion().Grabar_Config();
  }
  return PageControl->currentIndex() == 1 ? Informe_OT(imprimir) : Informe_Tareas(imprimir);
}

// Runs the query again for a report and returns whether it has rows, with a warning when it has
// none. Two conditions work together: the dialog's own goes in the data set's Filter, and the main
// window's goes in the SQL. The query stays filtered like this until the next report or until
// Terminar.
bool TFormSelecInformeTareas::Filtrar(const std::string& filtro, int orden) {
  auto& query = *modulo_.QryTareas;
  {
    // The block ends the wait cursor before the warning for an empty result can appear.
    tCursorEspera reloj(crSQLWait);
    query.Close();
    query.SetFilter(filtro);
    query.SetFiltered(true);
    // The content filter the main window built into the query's SQL stays.
    std::string condicion = modulo_.FiltroTareas;
    // The external condition is added to a copy, so the module's own FiltroTareas does not grow
    // with each report.
    Anadir_Condicion_Filtro(modulo_.FiltroExternoTareas, condicion);
    modulo_.Filtrar_Query_Tareas(query, orden, false, condicion);
    // Opens the query if the call above left it closed, since the row test below needs it open.
    if (!query.Active()) query.Open();
  }
  if (!query.IsEmpty()) return true;
  Mostrar_Aviso("", kSinRegistrosInforme, taAtencion);
  return false;
}

bool TFormSelecInformeTareas::Informe_Tareas(bool imprimir) {
  const tParamInformes p = Parametros();
  const auto opcion = static_cast<tPeriodoInforme>(p.Periodo);
  const tPeriodo periodo = Periodo_Informe(opcion, Hoy(), Fecha_Edit(eFechaIni), Fecha_Edit(eFechaFin));
  // Order 3 goes with the choice to group by team, and order 1 with the choice by date. Grouping
  // needs the tasks of a team to come together.
  if (!Filtrar(Filtro_Informe_Tareas(filtroInicial_, periodo), p.Orden == 1 ? 3 : 1)) return false;

  TFormQRepTareas informe;
  // The icons are shared by later reports, so they are loaded when the list is still empty.
  if (Tipos_Evento().empty()) Cargar_Iconos_Eventos(modulo_);
  informe.Cargar_Datos(*modulo_.QryTareas, [](int evento) {
    for (const tTipoEvento& tipo : Tipos_Evento()) {
      if (tipo.Clave == evento) return tipo.Icono;
    }
    // An event without a known type gets an empty image.
    return QImage();
  });
  const std::string titulo = Titulo_Informe(tipoTareas_);
  informe.QReport.Title = Q(titulo);
  informe.Fijar_Cabecera(Q(Cabecera_Informe(titulo, opcion, periodo, p.Tipo == 0, equipo_)));
  informe.Titulo_Programa = Q(Titulo_Informes());
  informe.Detallado = p.Tipo == 1;
  informe.NotasDetallado = p.NotasDetallado;
  informe.NotasAnchuraPagina = p.AnchuraPagina;
  // With a team in the heading the report is already narrowed to it, so no groups are made even if
  // that order is chosen.
  informe.AgrupadoEquipo = equipo_.empty() && p.Orden == 1;
  if (!imprimir) {
    if (servicios_.Vista_Previa) {
      // The empty callback means that nothing is marked after printing from this preview, unlike
      // the one for work orders.
      servicios_.Vista_Previa(informe.QReport, {});
    } else {
      Vista_Previa_Informe(informe.QReport);
    }
  } else {
    const bool confirmado =
        servicios_.Confirmar_Impresion ? servicios_.Confirmar_Impresion() : Confirmar_Impresion("el informe");
    // Refusing the print counts as no report, although the query has been filtered and the choices
    // saved.
    if (!confirmado) return false;
    if (servicios_.Imprimir) {
      servicios_.Imprimir(informe.QReport);
    } else {
      Imprimir_Informe(informe.QReport);
    }
  }
  QApplication::processEvents();
  return true;
}

// Filters the tasks, loads the texts and client data for the sheets, and previews or prints them.
// Marking is the last step: a task is marked after the printer took its sheet and the user
// confirmed it, because a marked task no longer passes Filtro_Informe_OT and would be missing from
// the next run.
bool TFormSelecInformeTareas::Informe_OT(bool imprimir) {
  const tParamInformes p = Parametros();
  tSeleccionOT s;
  s.Opcion = static_cast<tPeriodoOT>(p.PeriodoOT);
  s.Periodo = Periodo_OT(s.Opcion, Hoy(), primera_, Fecha_Edit(edFechaIniOT), Fecha_Edit(edFechaFinOT));
  s.NumOT = edNumOT->text().toStdString();
  // The filter compares this count with the number of checked keys to see whether all the teams
  // are chosen.
  s.EquiposListados = clbEquipos->count();
  for (int i = 0; i < clbEquipos->count(); ++i) {
    if (clbEquipos->item(i)->checkState() == Qt::Checked) s.Equipos.push_back(clbEquipos->item(i)->data(Qt::UserRole).toInt());
  }
  std::string filtro;
  // Building the filter throws when the number holds a line break. It is caught before Filtrar is
  // called, so the query is untouched and the user can correct the number.
  try {
    filtro = Filtro_Informe_OT(filtroInicial_, s);
  } catch (const std::exception&) {
    Mostrar_Aviso("", kNumOTNoValido, taAtencion);
    edNumOT->setFocus();
    return false;
  }
  if (!Filtrar(filtro, 3)) return false;

  TFormQRepOT informe;
  tTextosOT textos;
  auto& param = *modulo_.TblParam;
  if (param.Active()) {
    // Read again so that the sheets carry the texts as they are stored now, not as they were when
    // the table was opened.
    param.Refresh();
    auto memo = [&param](const char* campo) -> std::optional<QString> {
      const platform::dataset::TField& f = param.FieldByName(campo);
      // A null memo stays apart from an empty one: the heading and the foot are passed on as not
      // given, while the company text and the logo become empty strings.
      if (f.IsNull()) return std::nullopt;
      return Q(f.AsString());
    };
    textos.Cabecera = memo("mCabeceraOT");
    textos.Pie = memo("mPieOT");
    textos.InfoEmpresa = memo("mInfoEmpresaOT").value_or(QString());
    textos.Logo = memo("mLogoOT").value_or(QString());
  }
  informe.Fijar_Textos(textos);
  auto& clientes = *modulo_.QryClientes;
  QStringList etiquetas;
  for (const char* campo : {"sTelefono", "sMovil", "sFax", "sId", "sContacto"}) {
    const platform::dataset::TField* f = clientes.FindField(campo);
    // The labels on the sheet follow the captions of the client fields; a field the query lacks is
    // shown by its own name.
    etiquetas << (f ? Q(f->DisplayLabel()) : QString(campo));
  }
  informe.Fijar_Etiquetas_Cliente(etiquetas);
  // Called with a client's key, it moves the client query to that row and copies the values out. A
  // closed query or an unknown key gives no client, and a missing or null field gives an empty
  // text.
  informe.Cargar_Datos(*modulo_.QryTareas, [&clientes](int32_t clave) -> std::optional<tClienteOT> {
    if (!clientes.Active() ||
        !clientes.Locate("IdRegistro", {platform::dataset::TFieldValue(static_cast<int64_t>(clave))}))
      return std::nullopt;
    auto texto = [&clientes](const char* campo) {
      const platform::dataset::TField* f = clientes.FindField(campo);
      return f && !f->IsNull() ? Q(f->AsString()) : QString();
    };
    return tClienteOT{texto("sNombre"),   texto("mDireccion"), texto("sCodPoblacion"), texto("sCodProvincia"),
                      texto("sPais"),     texto("sTelefono"),  texto("sMovil"),        texto("sFax"),
                      texto("sId"),       texto("sContacto"),  texto("mNotasOT")};
  });

  // Counts the tasks marked for this report. It starts again here because one preview can print,
  // and so mark, several times.
  marcadas_ = 0;
  auto confirmar_hojas = [this] {
    return servicios_.Confirmar_Hojas_Impresas
               ? servicios_.Confirmar_Hojas_Impresas()
               : Preguntar_Aviso("Imprimir", QString::fromUtf8(kPreguntaHojasImpresas), false, taConfirmacion, baSiNo);
  };
  if (!imprimir) {
    // Printing from the preview marks the sheets the printer took, once the
    // user says they came out.
    auto impreso = [this, &informe, confirmar_hojas](int primera, int ultima) {
      // `informe` is captured by reference, so this callback must not be called after the method
      // returns. Only the tasks on the pages from primera to ultima are asked for, so printing
      // part of the preview leaves the others unmarked.
      const std::vector<int32_t> tareas = informe.Tareas_Impresas(primera, ultima);
      if (!tareas.empty() && confirmar_hojas()) Marcar_OT_Impresas(tareas);
    };
    if (servicios_.Vista_Previa) {
      servicios_.Vista_Previa(informe.QReport, impreso);
    } else {
      Vista_Previa_Informe(informe.QReport, true, true, impreso);
    }
  } else {
    const bool confirmado =
        servicios_.Confirmar_Impresion ? servicios_.Confirmar_Impresion() : Confirmar_Impresion("el informe");
    if (!confirmado) return false;
    // The printing function reports whether the sheets went out. Without that neither the question
    // nor the marking takes place.
    const bool impreso = servicios_.Imprimir ? servicios_.Imprimir(informe.QReport) : Imprimir_Informe(informe.QReport);
    if (impreso) {
      const std::vector<int32_t> tareas = informe.Tareas_Impresas();
      if (!tareas.empty() && confirmar_hojas()) Marcar_OT_Impresas(tareas);
    }
  }
  QApplication::processEvents();
  return true;
}

// Writes the marks through a table of its own, opened in the same session and database as the task
// query. The query keeps its filter, its rows and its place while the report still uses it. Edit
// errors go to the module's handler, and the table is closed on both ways out.
void TFormSelecInformeTareas::Marcar_OT_Impresas(const std::vector<int32_t>& tareas) {
  korvex::components::TKORVEXTable tabla;
  tabla.SetSessionName(modulo_.QryTareas->SessionName());
  tabla.SetDatabaseName(modulo_.QryTareas->DatabaseName());
  tabla.SetTableName("BdTareas");
  tabla.OnEditError = [this](platform::dataset::TDataSet& d, const std::exception& e, platform::dataset::TDataAction& a) {
    modulo_.Rutina_EditError(d, e, a);
  };
  tabla.Open();
  try {
    marcadas_ += TFormQRepOT::Marcar_Impresas(tabla, tareas);
  } catch (...) {
    tabla.Close();
    throw;
  }
  tabla.Close();
  // The modification date of the tasks is written when at least one task has been marked since the
  // report began.
  if (marcadas_ > 0) modulo_.Grabar_Fecha_Modif_Tareas();
}

}  // namespace nrv
