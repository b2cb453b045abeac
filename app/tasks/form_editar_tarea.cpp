/*
 * Shows one task in a tabbed dialog and passes what the user does to editor_, which holds the
 * record and the rules. Values cross in a tCamposEditor: Mostrar writes it to the controls and
 * Recoger reads it back. Preparar must run first; it fills the lists, opens the task, shows it and
 * enables the controls. From then on edits go through Cambio, and Aceptar hands the collected
 * values to editor_, which decides whether the window may close. The flag mostrado_ is false while
 * code fills the controls, so that their signals do not count as edits.
 */
#include "app/tasks/form_editar_tarea.h"

#include <algorithm>
#include <cmath>

#include <QAction>
#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/form_mdi.h"
#include "app/shell/form_principal.h"
#include "app/shell/posicion_dialogo.h"
#include "app/shell/presentador_comun.h"
#include "app/tasks/editor_recurrencia.h"
#include "app/tasks/eventos_img.h"
#include "app/tasks/fila_botones.h"
#include "app/tasks/numeracion_tarea.h"
#include "data/modulo_datos.h"
#include "foundation/core/avisos.h"
#include "foundation/core/fecha_hora.h"
#include "foundation/core/nombres_bd.h"
#include "foundation/core/textos.h"
#include "foundation/ui/edit_hooks.h"
#include "foundation/ui/error_handler.h"
#include "foundation/ui/screen_utils.h"
#include "foundation/ui/utiles_ventana.h"
#include "gridhelpers/calendario2000.h"
#include "platform/dataset/dataset.h"

namespace nrv {

namespace {

std::string Texto_Fecha(const std::optional<double>& fecha) {
  return fecha ? FormatDateTime("dd/mm/yyyy", *fecha) : std::string();
}
// A masked date box left empty gives "//", because Qt drops the blanks but keeps the separators.
// That, an empty text and a text that is no date all read as no date; floor drops any time of day.
std::optional<double> Leer_Fecha(const QLineEdit* edit) {
  const std::string texto = Recortar(edit->text().toStdString());
  if (texto.empty() || texto == "//") return std::nullopt;
  TDateTime fecha = 0;
  if (!TryStrToDate(texto, fecha)) return std::nullopt;
  return std::floor(fecha);
}
std::optional<double> Leer_Real(const QLineEdit* edit) {
  QString texto = edit->text().trimmed();
  if (texto.isEmpty()) return std::nullopt;
  texto.replace(',', '.');
  bool ok = false;
  const double valor = texto.toDouble(&ok);
  if (!ok) return std::nullopt;
  return valor;
}
QString Texto_Real(const std::optional<double>& valor) {
  if (!valor) return {};
  return QString::number(*valor, 'f', 2).replace('.', ',');
}

// The blank first entry with key -1 stands for "no choice"; Clave_Combo and Elegir_Clave rely on
// it being at index 0.
void Llenar_Combo(QComboBox* combo, const std::vector<std::pair<int32_t, std::string>>& lista) {
  combo->clear();
  combo->addItem(QString(), -1);
  for (const auto& [clave, nombre] : lista) combo->addItem(Q(nombre), clave);
}
// The blank entry, an empty combo (index -1) and a negative key all give no value.
std::optional<int32_t> Clave_Combo(const QComboBox* combo) {
  const int clave = combo->currentData().toInt();
  if (combo->currentIndex() <= 0 || clave < 0) return std::nullopt;
  return clave;
}
// findData returns -1 for a key that is not in the list; the blank entry is then selected, as it
// is for no key.
void Elegir_Clave(QComboBox* combo, const std::optional<int32_t>& clave) {
  const int indice = clave ? combo->findData(*clave) : 0;
  combo->setCurrentIndex(indice < 0 ? 0 : indice);
}

// Only the edit is returned for the layout. The calendar button is owned by `padre` and tied to
// the edit through SetEditComp.
QLineEdit* Edit_Fecha(QWidget* padre, const char* titulo) {
  auto* edit = new QLineEdit(padre);
  edit->setInputMask("00/00/0000;_");
  edit->setFixedWidth(100);
  auto* boton = new tBotonFecha(padre);
  boton->fVacia = true;
  boton->Titulo = QString::fromUtf8(titulo);
  boton->SetEditComp(edit);
  return edit;
}
// As with the dates, the separator survives in an empty box: its text is then ":", and Recoger
// passes it on in that form.
QLineEdit* Edit_Hora(QWidget* padre) {
  auto* edit = new QLineEdit(padre);
  edit->setInputMask("00:00;_");
  edit->setFixedWidth(60);
  return edit;
}
// Takes its parent from the control, so the control must have been created with one. The buddy
// makes the '&' letter of the label move the focus to the control.
QLabel* Etiqueta(const char* texto, QWidget* control) {
  auto* etiqueta = new QLabel(QString::fromUtf8(texto), control->parentWidget());
  etiqueta->setBuddy(control);
  return etiqueta;
}

// Adding a control to this layout makes the row its new parent. The stretch at the end keeps the
// controls together on the left.
QWidget* Fila(QWidget* padre, std::initializer_list<QWidget*> controles) {
  auto* fila = new QWidget(padre);
  auto* l = new QHBoxLayout(fila);
  l->setContentsMargins(0, 0, 0, 0);
  for (QWidget* c : controles) l->addWidget(c);
  l->addStretch();
  return fila;
}
// The colours of the controls: 0 read-only (view), 1 editable, 2 to be deleted.
int Estado_Colores_Tarea(int modo) {
  switch (modo) {
    case meEditar:
    case meAnadir: return 1;
    case meEliminar: return 2;
    default: return 0;
  }
}

QToolButton* Boton_Limpiar(QWidget* padre, const char* hint) {
  auto* b = new QToolButton(padre);
  b->setText("X");
  b->setToolTip(QString::fromUtf8(hint));
  return b;
}

}  // namespace

// editor_ receives a plain pointer to the object numeracion_ owns, so numeracion_ has to be
// constructed before it. Members are initialised in the order of their declaration in the class,
// not in the order written here.
TFormEditarTarea::TFormEditarTarea(TFormModuloDatos& modulo, QWidget* owner)
    : tFormBase(owner),
      modulo_(modulo),
      numeracion_(std::make_unique<tNumeracionModulo>(modulo)),
      editor_(std::make_unique<TEditorTarea>(modulo, numeracion_.get())) {
  // Finds the list that the search buttons drive: the task list of the main window if it is there,
  // otherwise the active form if it works on tasks, otherwise null. It is called again for each
  // use, so the pointer is not kept while windows open and close.
  Ventana_Busqueda = []() -> iVentanaRegistro* {
    auto* principal = dynamic_cast<TFormPrincipal*>(Ventana_Principal());
    if (tFormMdi* lista = principal ? principal->Ventana_Tareas() : nullptr) return &lista->Presentador();
    iVentanaRegistro* activa = Formulario_Activo();
    return activa && activa->Funcion() == fnTareas ? activa : nullptr;
  };
  Contexto_Ayuda = 3420;
  // Its bounds live in the configuration record, not in the position file.
  Sin_Posicion = true;
  setObjectName("FormEditarTarea");
  setMinimumSize(608, 580);
  auto* raiz = new QVBoxLayout(this);
  auto* barra = new QHBoxLayout;
  const char* flechas[4] = {"|<", "<", ">", ">|"};
  const char* hints[4] = {"Primer registro", "Registro anterior", "Registro siguiente", "Último registro"};
  for (int i = 0; i < 4; ++i) {
    auto* b = new QToolButton(this);
    b->setText(flechas[i]);
    b->setToolTip(QString::fromUtf8(hints[i]));
    connect(b, &QToolButton::clicked, this, [this, i] { Navegar(i); });
    Navegador[static_cast<size_t>(i)] = b;
    barra->addWidget(b);
  }
  barra->addSpacing(12);
  // The position in this array is the number passed to Buscar, which has the same three commands
  // in the same order.
  const tAccionComun busquedas[3] = {tAccionComun::Buscar, tAccionComun::RepBuscar, tAccionComun::Localizar};
  const QStyle::StandardPixmap iconos[3] = {QStyle::SP_FileDialogContentsView, QStyle::SP_MediaSeekForward,
                                            QStyle::SP_ArrowRight};
  for (int i = 0; i < 3; ++i) {
    const tInfoAccionComun& info = Info_Accion_Comun(busquedas[i]);
    auto* accion = new QAction(style()->standardIcon(iconos[i]), QString::fromUtf8(info.Titulo), this);
    accion->setObjectName(info.Nombre);
    // A command without a hint uses its title, without the '&'. For a hint "A|B" the tool tip is
    // "A" and the status tip "B"; without a '|' both get the whole text.
    const QString hint = QString::fromUtf8(*info.Hint ? info.Hint : info.Titulo).remove('&');
    accion->setToolTip(hint.section('|', 0, 0));
    accion->setStatusTip(hint.section('|', -1));
    if (*info.Atajo) accion->setShortcut(QKeySequence(QString::fromLatin1(info.Atajo)));
    connect(accion, &QAction::triggered, this, [this, i] { Buscar(i); });
    addAction(accion);
    auto* b = new QToolButton(this);
    b->setDefaultAction(accion);
    Busqueda[static_cast<size_t>(i)] = b;
    barra->addWidget(b);
  }
  barra->addStretch();
  raiz->addLayout(barra);
  Paginas = new QTabWidget(this);
  // The order of the tabs must match the values of tPaginaTarea, because pages are chosen and
  // marked by casting that enum to a tab index.
  Paginas->addTab(Pagina_Descripcion(), "Descripción");
  Paginas->addTab(Pagina_Planificacion(), "Planificación");
  Paginas->addTab(Pagina_Periodicidad(), "Periodicidad");
  Paginas->addTab(Pagina_Orden_Trabajo(), "Orden de trabajo");
  Paginas->addTab(Pagina_Documento(), "Documento");
  Paginas->addTab(Pagina_Imagen(), "Imagen");
  raiz->addWidget(Paginas, 1);
  raiz->addLayout(Fila_Aceptar_Cancelar(this, BtnAceptar, BtnCancelar));
  connect(BtnAceptar, &QPushButton::clicked, this, [this] { Aceptar(); });
  connect(BtnCancelar, &QPushButton::clicked, this, [this] { reject(); });
  connect(Paginas, &QTabWidget::currentChanged, this, [this](int pagina) {
    // The two image buttons are enabled only while their page is in front. Aplicar_Edicion applies
    // the same condition, and the two must be changed together.
    const bool editable = editor_->Editable() && !editor_->Solo_Estado();
    BtnBuscarImagen->setEnabled(editable && pagina == static_cast<int>(tPaginaTarea::Imagen));
    BtnEliminarImagen->setEnabled(editable && pagina == static_cast<int>(tPaginaTarea::Imagen) && !imagen_.empty());
  });
}

TFormEditarTarea::~TFormEditarTarea() = default;


// Each label made here is also kept in descripciones_, so that Mostrar and Cambio can update the
// description on the pages that repeat it.
QLabel* TFormEditarTarea::Descripcion_Solo_Lectura(QWidget* pagina) {
  auto* etiqueta = new QLabel(pagina);
  etiqueta->setFrameShape(QFrame::Panel);
  etiqueta->setStyleSheet("background:#F0F0F0; padding:3px; font-weight:bold;");
  descripciones_.push_back(etiqueta);
  return etiqueta;
}

QWidget* TFormEditarTarea::Pagina_Descripcion() {
  auto* pagina = new QWidget(this);
  auto* f = new QFormLayout(pagina);
  EdDescripcion = new QLineEdit(pagina);
  EdDescripcion->setMaxLength(60);
  f->addRow("&Descripción", EdDescripcion);
  CbEvento = new QComboBox(pagina);
  auto* botonEventos = new QToolButton(pagina);
  botonEventos->setText("...");
  botonEventos->setToolTip("Editar tipos de eventos");
  auto* limpiarEvento = Boton_Limpiar(pagina, "Limpiar el campo Evento");
  f->addRow("Tipo de e&vento", Fila(pagina, {CbEvento, botonEventos, limpiarEvento}));
  CbPrioridad = new QComboBox(pagina);
  CbPrioridad->addItems({"Baja", "Normal", "Alta"});
  f->addRow("P&rioridad", CbPrioridad);
  EdFechaIntro = Edit_Fecha(pagina, "Fecha de anotación de la tarea");
  f->addRow("&Fecha de anotación", EdFechaIntro);
  CbEquipo = new QComboBox(pagina);
  CbCliente = new QComboBox(pagina);
  CbProyecto = new QComboBox(pagina);
  CbTrabajo = new QComboBox(pagina);
  CbCreadaPor = new QComboBox(pagina);
  for (QComboBox* c : {CbEquipo, CbCliente, CbProyecto, CbTrabajo, CbCreadaPor}) c->setMinimumWidth(260);
  auto* limpiarEquipo = Boton_Limpiar(pagina, "Limpiar el campo Equipo");
  auto* limpiarCliente = Boton_Limpiar(pagina, "Limpiar el campo Cliente");
  auto* limpiarProyecto = Boton_Limpiar(pagina, "Limpiar el campo Proyecto");
  auto* limpiarTrabajo = Boton_Limpiar(pagina, "Limpiar el campo Trabajo");
  auto* limpiarCreadaPor = Boton_Limpiar(pagina, "Limpiar el campo Creada por");
  f->addRow("&Equipo", Fila(pagina, {CbEquipo, limpiarEquipo}));
  f->addRow("C&liente", Fila(pagina, {CbCliente, limpiarCliente}));
  f->addRow("&Proyecto", Fila(pagina, {CbProyecto, limpiarProyecto}));
  f->addRow("&Trabajo predefinido", Fila(pagina, {CbTrabajo, limpiarTrabajo}));
  EdNumOT = new QLineEdit(pagina);
  EdNumOT->setMaxLength(15);
  EdNumOT->setFixedWidth(140);
  f->addRow("Nº &orden de trabajo", EdNumOT);
  ChkOTImprimida = new QCheckBox("La orden de trabajo ha sido i&mprimida", pagina);
  f->addRow(QString(), ChkOTImprimida);
  ChkOcultarRecurrencia = new QCheckBox("No pre&sentar las ocurrencias futuras en los planificadores", pagina);
  f->addRow(QString(), ChkOcultarRecurrencia);
  f->addRow("&Tarea creada por", Fila(pagina, {CbCreadaPor, limpiarCreadaPor}));
  MemoNotas = new QPlainTextEdit(pagina);
  f->addRow("&Notas", MemoNotas);

  connect(EdDescripcion, &QLineEdit::textEdited, this, [this] { Cambio(); });
  connect(EdNumOT, &QLineEdit::textEdited, this, [this] { Cambio(); });
  // Unlike textEdited, textChanged also reports text set by code; Cambio drops those calls while
  // Mostrar is filling the page.
  connect(EdFechaIntro, &QLineEdit::textChanged, this, [this] { Cambio(); });
  connect(MemoNotas, &QPlainTextEdit::textChanged, this, [this] { Cambio(); });
  for (QCheckBox* c : {ChkOTImprimida, ChkOcultarRecurrencia})
    connect(c, &QCheckBox::toggled, this, [this] { Cambio(); });
  // The signal activated reports choices made by the user and not calls of setCurrentIndex, so
  // filling the form does not reach Cambio through these combos.
  for (QComboBox* c : {CbEvento, CbPrioridad, CbEquipo, CbCliente, CbCreadaPor})
    connect(c, &QComboBox::activated, this, [this] { Cambio(); });
  connect(CbProyecto, &QComboBox::activated, this, [this] {
    if (!mostrado_) return;
    tCamposEditor v = Recoger();
    // The rules may change the client along with the project, so the client is written back to its
    // combo from `v`.
    editor_->Elegir_Proyecto(Clave_Combo(CbProyecto), v);
    Elegir_Clave(CbCliente, v.Cliente);
  });
  connect(CbTrabajo, &QComboBox::activated, this, [this] {
    if (!mostrado_) return;
    tCamposEditor v = Recoger();
    // If the job is not accepted, the combo returns to the last one that was, and the other
    // controls stay untouched. Otherwise `v` may have been filled from the job and the whole form
    // is shown again.
    if (!editor_->Elegir_Trabajo(Clave_Combo(CbTrabajo), v)) {
      Elegir_Clave(CbTrabajo, editor_->Ultimo_Trabajo());
      return;
    }
    Mostrar(v);
  });
  // Setting the index from code does not fire activated, so the change has to be reported here.
  // The button of the predefined job passes false: it empties the combo without reporting an edit.
  auto limpiar = [this](QToolButton* boton, QComboBox* combo, bool avisar) {
    connect(boton, &QToolButton::clicked, this, [this, combo, avisar] {
      combo->setCurrentIndex(0);
      if (avisar) Cambio();
    });
  };
  limpiar(limpiarEvento, CbEvento, true);
  limpiar(limpiarEquipo, CbEquipo, true);
  limpiar(limpiarCliente, CbCliente, true);
  limpiar(limpiarProyecto, CbProyecto, true);
  limpiar(limpiarTrabajo, CbTrabajo, false);
  limpiar(limpiarCreadaPor, CbCreadaPor, true);
  connect(botonEventos, &QToolButton::clicked, this, [this] {
    const std::optional<int32_t> elegido = Clave_Combo(CbEvento);
    TFormEventosImg ventana(modulo_, this);
    ventana.exec();
    Llenar_Listas();
    Elegir_Clave(CbEvento, elegido);
  });
  return pagina;
}

QWidget* TFormEditarTarea::Pagina_Planificacion() {
  auto* pagina = new QWidget(this);
  auto* l = new QVBoxLayout(pagina);
  l->addWidget(Descripcion_Solo_Lectura(pagina));
  auto* previstas = new QGroupBox(" Fechas previstas de la tarea ", pagina);
  auto* g = new QGridLayout(previstas);
  EdEspIni = Edit_Fecha(previstas, "Fecha prevista de inicio");
  EdHoraEspIni = Edit_Hora(previstas);
  EdEspFin = Edit_Fecha(previstas, "Fecha prevista de terminación");
  EdHoraEspFin = Edit_Hora(previstas);
  g->addWidget(Etiqueta("I&nicio", EdEspIni), 0, 0);
  g->addWidget(EdEspIni, 0, 1);
  g->addWidget(Etiqueta("&Hora", EdHoraEspIni), 0, 2);
  g->addWidget(EdHoraEspIni, 0, 3);
  g->addWidget(Etiqueta("Ter&minación", EdEspFin), 1, 0);
  g->addWidget(EdEspFin, 1, 1);
  g->addWidget(Etiqueta("H&ora", EdHoraEspFin), 1, 2);
  g->addWidget(EdHoraEspFin, 1, 3);
  g->setHorizontalSpacing(28);
  g->setColumnStretch(4, 1);
  l->addWidget(previstas);

  auto* estado = new QGroupBox(" Estado y fechas reales de la tarea ", pagina);
  auto* e = new QGridLayout(estado);
  GrupoEstado = new QButtonGroup(this);
  // The button ids 0 to 4 are the state numbers: Mostrar, Recoger and Aplicar_Edicion use them
  // directly. Each id is also the row in the grid, which puts the real start beside "Iniciada"
  // (row 1) and the real end beside "Terminada" (row 2).
  const char* estados[5] = {"&Pendiente", "&Iniciada", "&Terminada", "S&uspendida", "Anu&lada"};
  for (int i = 0; i < 5; ++i) {
    auto* boton = new QRadioButton(QString::fromUtf8(estados[i]), estado);
    GrupoEstado->addButton(boton, i);
    e->addWidget(boton, i, 0);
  }
  EdIni = Edit_Fecha(estado, "Fecha real de inicio");
  EdHoraIni = Edit_Hora(estado);
  SpinPorcHecho = new QSpinBox(estado);
  SpinPorcHecho->setRange(0, 100);
  SpinPorcHecho->setSingleStep(5);
  SpinPorcHecho->setSuffix(" %");
  EdFin = Edit_Fecha(estado, "Fecha real de terminación");
  EdHoraFin = Edit_Hora(estado);
  e->addWidget(EdIni, 1, 1);
  e->addWidget(Etiqueta("Ho&ra", EdHoraIni), 1, 2);
  e->addWidget(EdHoraIni, 1, 3);
  e->addWidget(Etiqueta("Progre&so", SpinPorcHecho), 1, 4);
  e->addWidget(SpinPorcHecho, 1, 5);
  e->addWidget(EdFin, 2, 1);
  e->addWidget(Etiqueta("Ho&ra", EdHoraFin), 2, 2);
  e->addWidget(EdHoraFin, 2, 3);
  e->setHorizontalSpacing(28);
  e->setColumnStretch(6, 1);
  l->addWidget(estado);

  auto* facturacion = new QGroupBox(" Facturación ", pagina);
  auto* fa = new QGridLayout(facturacion);
  EdHorasFacturadas = new QLineEdit(facturacion);
  EdHorasFacturadas->setMaxLength(10);
  EdImporteFacturado = new QLineEdit(facturacion);
  EdImporteFacturado->setMaxLength(13);
  EdFechaFacturacion = Edit_Fecha(facturacion, "Fecha de facturación de la tarea");
  fa->addWidget(Etiqueta("Horas &facturadas", EdHorasFacturadas), 0, 0);
  fa->addWidget(EdHorasFacturadas, 0, 1);
  fa->addWidget(Etiqueta("Importe factura&do", EdImporteFacturado), 1, 0);
  fa->addWidget(EdImporteFacturado, 1, 1);
  fa->addWidget(new QLabel("Fecha facturación", facturacion), 2, 0);
  fa->addWidget(EdFechaFacturacion, 2, 1);
  LbHorasReales = new QLabel(facturacion);
  LbHorasLaborables = new QLabel(facturacion);
  LbImporteSugerido = new QLabel(facturacion);
  fa->addWidget(new QLabel("Horas reales:", facturacion), 0, 2);
  fa->addWidget(LbHorasReales, 0, 3);
  fa->addWidget(new QLabel("Horas laborables:", facturacion), 1, 2);
  fa->addWidget(LbHorasLaborables, 1, 3);
  fa->addWidget(new QLabel("Importe sugerido:", facturacion), 2, 2);
  fa->addWidget(LbImporteSugerido, 2, 3);
  fa->setHorizontalSpacing(28);
  fa->setColumnStretch(4, 1);
  l->addWidget(facturacion);
  l->addStretch();

  for (QLineEdit* edit : {EdEspIni, EdHoraEspIni, EdEspFin, EdHoraEspFin, EdIni, EdHoraIni, EdFin, EdHoraFin,
                          EdHorasFacturadas, EdImporteFacturado, EdFechaFacturacion}) {
    connect(edit, &QLineEdit::textEdited, this, [this] { Cambio(); });
    // The hours are recalculated when a box is left, not at each key, so that half-typed dates are
    // not used.
    connect(edit, &QLineEdit::editingFinished, this, [this] { Mostrar_Horas(); });
  }
  // Also fires when Mostrar sets the value; mostrado_ keeps that from counting as an edit.
  connect(SpinPorcHecho, &QSpinBox::valueChanged, this, [this] { Cambio(); });
  // idClicked comes from clicks and not from setChecked, so Mostrar can check a state without
  // starting Estado_Elegido again.
  connect(GrupoEstado, &QButtonGroup::idClicked, this, [this](int estado) { Estado_Elegido(estado); });
  return pagina;
}

QWidget* TFormEditarTarea::Pagina_Periodicidad() {
  auto* pagina = new QWidget(this);
  auto* l = new QVBoxLayout(pagina);
  l->addWidget(Descripcion_Solo_Lectura(pagina));
  Recurrencia = new TEditorRecurrencia(pagina);
  l->addWidget(Recurrencia, 1);
  // The icon of the tab depends on the rule being described, so it is updated together with the
  // edit mark.
  connect(Recurrencia, &TEditorRecurrencia::Cambiado, this, [this] {
    Cambio();
    Marcar_Paginas();
  });
  return pagina;
}

QWidget* TFormEditarTarea::Pagina_Orden_Trabajo() {
  auto* pagina = new QWidget(this);
  auto* l = new QVBoxLayout(pagina);
  l->addWidget(Descripcion_Solo_Lectura(pagina));
  MemoNotasOT = new QPlainTextEdit(pagina);
  l->addWidget(Etiqueta("&Observaciones de la tarea en la orden de trabajo", MemoNotasOT));
  l->addWidget(MemoNotasOT, 1);
  ChkNoImprimirOT = new QCheckBox("&No imprimir esta tarea en los informes de orden de trabajo", pagina);
  l->addWidget(ChkNoImprimirOT);
  connect(MemoNotasOT, &QPlainTextEdit::textChanged, this, [this] { Cambio(); });
  // The mark on this tab is refreshed at once, as this box is one of the values
  // Paginas_Con_Contenido receives.
  connect(ChkNoImprimirOT, &QCheckBox::toggled, this, [this] {
    Cambio();
    Marcar_Paginas();
  });
  return pagina;
}

QWidget* TFormEditarTarea::Pagina_Documento() {
  auto* pagina = new QWidget(this);
  auto* l = new QVBoxLayout(pagina);
  l->addWidget(Descripcion_Solo_Lectura(pagina));
  LbDocumento = new QLabel(QString::fromUtf8(kPanelRtfPendiente), pagina);
  LbDocumento->setObjectName("LbDocumento");
  LbDocumento->setWordWrap(true);
  LbDocumento->setAlignment(Qt::AlignCenter);
  LbDocumento->setFrameShape(QFrame::StyledPanel);
  l->addWidget(LbDocumento, 1);
  return pagina;
}

QWidget* TFormEditarTarea::Pagina_Imagen() {
  auto* pagina = new QWidget(this);
  auto* l = new QVBoxLayout(pagina);
  l->addWidget(Descripcion_Solo_Lectura(pagina));
  BtnBuscarImagen = new QPushButton("&Buscar", pagina);
  BtnBuscarImagen->setToolTip("Seleccione un gráfico");
  BtnEliminarImagen = new QPushButton("&Eliminar", pagina);
  BtnEliminarImagen->setToolTip("Eliminar el gráfico");
  LbTamanioImagen = new QLabel(pagina);
  l->addWidget(Fila(pagina, {BtnBuscarImagen, BtnEliminarImagen, LbTamanioImagen}));
  auto* scroll = new QScrollArea(pagina);
  ImgImagen = new QLabel(scroll);
  scroll->setWidget(ImgImagen);
  scroll->setWidgetResizable(true);
  l->addWidget(scroll, 1);
  connect(BtnBuscarImagen, &QPushButton::clicked, this, [this] { Buscar_Imagen(); });
  connect(BtnEliminarImagen, &QPushButton::clicked, this, [this] { Eliminar_Imagen(); });
  return pagina;
}

// Event types come from the shared list in memory, with their icons; the other lists are read from
// their tables. A read error is reported and ends the filling at that point, so the combos that
// follow are not refilled.
void TFormEditarTarea::Llenar_Listas() {
  CbEvento->clear();
  CbEvento->addItem(QString(), -1);
  for (const tTipoEvento& tipo : Tipos_Evento()) {
    if (tipo.Icono.isNull()) {
      CbEvento->addItem(Q(tipo.Nombre), tipo.Clave);
    } else {
      CbEvento->addItem(QIcon(QPixmap::fromImage(tipo.Icono)), Q(tipo.Nombre), tipo.Clave);
    }
  }
  try {
    // Read once for two combos: the team of the task and its creator are chosen from the same
    // table.
    const auto equipos = Lista_Maestra("BdEquipos");
    Llenar_Combo(CbEquipo, equipos);
    Llenar_Combo(CbCreadaPor, equipos);
    Llenar_Combo(CbCliente, Lista_Maestra("BdClientes"));
    Llenar_Combo(CbProyecto, Lista_Maestra("BdProyectos"));
    Llenar_Combo(CbTrabajo, Lista_Maestra("BdTrabajos"));
  } catch (const std::exception&) {
    Manejar_Excepcion(std::current_exception());
  }
}

// The lists are filled before Mostrar because Elegir_Clave looks for each key among the items.
// Aplicar_Edicion follows Mostrar because it depends on the checked state and on the image. False
// means that there is nothing to show.
bool TFormEditarTarea::Preparar(const tAperturaTarea& apertura) {
  mostrado_ = false;
  cerrandoOk_ = false;
  // The shared list is loaded here if it is still empty; otherwise the one already in memory is
  // used.
  if (Tipos_Evento().empty()) Cargar_Iconos_Eventos(modulo_);
  Llenar_Listas();
  if (!editor_->Abrir(apertura)) return false;
  setWindowTitle(Q(editor_->Titulo()));
  Mostrar(editor_->Valores());
  Aplicar_Edicion();
  // When only the state may be changed, the window opens on the page that holds it.
  Paginas->setCurrentIndex(editor_->Solo_Estado() ? static_cast<int>(tPaginaTarea::Planificacion) : 0);
  Colorear_Controles(this, Estado_Colores_Tarea(editor_->Modo()));
  // Set last, so that none of the signals fired while filling marks the task as changed.
  mostrado_ = true;
  return true;
}

bool TFormEditarTarea::Editar_Registro(const tAperturaTarea& apertura) {
  // Without a window to run, the answer is whether opening the task deleted it.
  if (!Preparar(apertura)) return editor_->Eliminado();
  if (editor_->Editable()) {
    EdDescripcion->setFocus();
  } else {
    BtnCancelar->setFocus();
  }
  return exec() == QDialog::Accepted;
}

// Writes the values to every page with the signals muted. It runs before the window is ready as
// well as during editing, so it puts mostrado_ back to its former value instead of setting it to
// true.
void TFormEditarTarea::Mostrar(const tCamposEditor& v) {
  const bool antes = mostrado_;
  mostrado_ = false;
  EdDescripcion->setText(Q(v.Descripcion));
  for (QLabel* d : descripciones_) d->setText(Q(v.Descripcion));
  Elegir_Clave(CbEvento, v.Evento);
  // Keeps a stored value inside the three entries of the list: 5 would select "Alta" and -1
  // "Baja".
  CbPrioridad->setCurrentIndex(std::clamp(v.Prioridad, 0, 2));
  EdFechaIntro->setText(Q(Texto_Fecha(v.FechaIntro)));
  Elegir_Clave(CbEquipo, v.Equipo);
  Elegir_Clave(CbCliente, v.Cliente);
  Elegir_Clave(CbProyecto, v.Proyecto);
  Elegir_Clave(CbTrabajo, v.Trabajo);
  Elegir_Clave(CbCreadaPor, v.CreadaPor);
  EdNumOT->setText(Q(v.NumOT));
  ChkOTImprimida->setChecked(v.OTImprimida);
  ChkOcultarRecurrencia->setChecked(v.OcultarRecurrencia);
  MemoNotas->setPlainText(Q(v.Notas));
  EdEspIni->setText(Q(Texto_Fecha(v.EspIni.Fecha)));
  EdHoraEspIni->setText(Q(v.EspIni.Hora));
  EdEspFin->setText(Q(Texto_Fecha(v.EspFin.Fecha)));
  EdHoraEspFin->setText(Q(v.EspFin.Hora));
  EdIni->setText(Q(Texto_Fecha(v.Ini.Fecha)));
  EdHoraIni->setText(Q(v.Ini.Hora));
  EdFin->setText(Q(Texto_Fecha(v.Fin.Fecha)));
  EdHoraFin->setText(Q(v.Fin.Hora));
  // A task without progress shows 0; Recoger takes care not to turn that into a stored 0 while the
  // box is disabled.
  SpinPorcHecho->setValue(v.PorcHecho.value_or(0));
  if (QAbstractButton* b = GrupoEstado->button(std::clamp(v.Estado, 0, 4))) b->setChecked(true);
  EdHorasFacturadas->setText(Texto_Real(v.HorasFacturadas));
  EdImporteFacturado->setText(Texto_Real(v.ImporteFacturado));
  EdFechaFacturacion->setText(Q(Texto_Fecha(v.FechaFacturacion)));
  MemoNotasOT->setPlainText(Q(v.NotasOT));
  ChkNoImprimirOT->setChecked(v.NoImprimirOT);
  if (v.Recurrencia) Recurrencia->Cargar(*v.Recurrencia);
  Mostrar_Imagen(v.Imagen);
  // Reads the controls back through Recoger, so it must come after the dates, the state and the
  // image have been set.
  Mostrar_Horas();
  mostrado_ = antes;
  // Signals fired while filling may already have marked pages from half-filled controls; this last
  // call sets the icons from the complete values.
  Marcar_Paginas();
}

// First removes the icon from the four pages that can carry one, then marks those that editor_
// reports as having content. It works on the controls as they are, including edits not yet
// accepted.
void TFormEditarTarea::Marcar_Paginas() {
  const QIcon contenido = style()->standardIcon(QStyle::SP_FileDialogDetailedView);
  for (tPaginaTarea p : {tPaginaTarea::Periodicidad, tPaginaTarea::OrdenTrabajo, tPaginaTarea::Documento,
                         tPaginaTarea::Imagen})
    Paginas->setTabIcon(static_cast<int>(p), QIcon());
  for (tPaginaTarea p : editor_->Paginas_Con_Contenido(Recoger())) Paginas->setTabIcon(static_cast<int>(p), contenido);
}

// Starts from the values held by editor_ and overwrites what has a control, so fields without one
// are carried through unchanged.
tCamposEditor TFormEditarTarea::Recoger() const {
  tCamposEditor v = editor_->Valores();
  v.Descripcion = EdDescripcion->text().toStdString();
  v.Evento = Clave_Combo(CbEvento);
  v.Prioridad = CbPrioridad->currentIndex();
  v.FechaIntro = Leer_Fecha(EdFechaIntro);
  v.Equipo = Clave_Combo(CbEquipo);
  v.Cliente = Clave_Combo(CbCliente);
  v.Proyecto = Clave_Combo(CbProyecto);
  v.Trabajo = Clave_Combo(CbTrabajo);
  v.CreadaPor = Clave_Combo(CbCreadaPor);
  v.NumOT = EdNumOT->text().toStdString();
  v.OTImprimida = ChkOTImprimida->isChecked();
  v.OcultarRecurrencia = ChkOcultarRecurrencia->isChecked();
  v.Notas = MemoNotas->toPlainText().toStdString();
  v.EspIni = {Leer_Fecha(EdEspIni), EdHoraEspIni->text().toStdString()};
  v.EspFin = {Leer_Fecha(EdEspFin), EdHoraEspFin->text().toStdString()};
  v.Ini = {Leer_Fecha(EdIni), EdHoraIni->text().toStdString()};
  v.Fin = {Leer_Fecha(EdFin), EdHoraFin->text().toStdString()};
  // checkedId gives -1 when no button is checked; that is read as state 0.
  v.Estado = std::max(0, GrupoEstado->checkedId());
  // The box cannot show "no value". While it is disabled and the state is not etIniciada, the
  // former value is kept: a pending task without progress shows 0 but still returns no value.
  v.PorcHecho = SpinPorcHecho->isEnabled() || v.Estado == etIniciada ? std::optional<int>(SpinPorcHecho->value())
                                                                      : v.PorcHecho;
  v.HorasFacturadas = Leer_Real(EdHorasFacturadas);
  v.ImporteFacturado = Leer_Real(EdImporteFacturado);
  v.FechaFacturacion = Leer_Fecha(EdFechaFacturacion);
  v.NotasOT = MemoNotasOT->toPlainText().toStdString();
  v.NoImprimirOT = ChkNoImprimirOT->isChecked();
  // A task that has no recurrence model stays without one, whatever the page shows.
  if (v.Recurrencia) v.Recurrencia = Recurrencia->Modelo();
  // Returns the original bytes and not the picture on screen, so an untouched image is not encoded
  // again.
  v.Imagen = imagen_;
  return v;
}

// The common end of the edit signals: it tells editor_, asks it whether OK is now allowed, and
// copies the description to the other pages. Calls made before the window is ready or while
// Mostrar fills it are ignored.
void TFormEditarTarea::Cambio() {
  if (!mostrado_) return;
  editor_->Cambio();
  BtnAceptar->setEnabled(editor_->Aceptar_Habilitado());
  for (QLabel* d : descripciones_) d->setText(EdDescripcion->text());
}

// Choosing a state can alter other fields, so the values are collected, adjusted by editor_ and
// shown again. Aplicar_Edicion must follow Mostrar, because it reads the checked button to decide
// which dates and progress can be edited.
void TFormEditarTarea::Estado_Elegido(int estado) {
  if (!mostrado_) return;
  tCamposEditor v = Recoger();
  editor_->Elegir_Estado(estado, v);
  Mostrar(v);
  Aplicar_Edicion();
  Cambio();
}

// Enables or disables in two passes: first a sweep gives every input control on the pages the same
// value, then the exceptions are set one by one. New exceptions must go after the sweep, or it
// would overwrite them.
void TFormEditarTarea::Aplicar_Edicion() {
  const bool editable = editor_->Editable();
  const bool completo = editable && !editor_->Solo_Estado();
  // Moving to another record is offered only when viewing, so an edit in progress cannot lose its
  // row.
  for (QToolButton* b : Navegador) b->setEnabled(editor_->Modo() == meVer);
  iVentanaRegistro* busqueda = Ventana_Busqueda ? Ventana_Busqueda() : nullptr;
  // The search commands also need a task list to act on; without one they are disabled.
  for (QToolButton* b : Busqueda) b->defaultAction()->setEnabled(editor_->Modo() == meVer && busqueda);
  for (int i = 0; i < Paginas->count(); ++i) {
    for (QWidget* w : Paginas->widget(i)->findChildren<QWidget*>()) {
      if (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractButton*>(w) ||
          qobject_cast<QSpinBox*>(w) || qobject_cast<QPlainTextEdit*>(w))
        w->setEnabled(completo);
    }
  }
  // The sweep also reached the controls inside the recurrence page, so that page sets its own
  // rules again here.
  Recurrencia->Fijar_Editable(completo);
  // Uses `editable` and not `completo`: the notes, like the state buttons below, stay open when
  // only the state may be changed.
  MemoNotas->setEnabled(editable);
  EdNumOT->setEnabled(completo && editor_->NumOT_Editable());
  // A predefined job can be picked only while adding a task.
  CbTrabajo->setEnabled(completo && editor_->Modo() == meAnadir);
  CbCreadaPor->setEnabled(editor_->Creador_Editable());
  for (QAbstractButton* b : GrupoEstado->buttons()) b->setEnabled(editable);
  // The rules for the real dates, the progress and the billing depend on the state now checked,
  // which may not have been stored yet.
  const tEdicionEstado e =
      TEditorTarea::Edicion_Estado(std::max(0, GrupoEstado->checkedId()), editor_->Modo(), editor_->Solo_Estado());
  for (QWidget* w : {static_cast<QWidget*>(EdIni), static_cast<QWidget*>(EdHoraIni)}) w->setEnabled(e.FechasReales);
  for (QWidget* w : {static_cast<QWidget*>(EdFin), static_cast<QWidget*>(EdHoraFin)}) w->setEnabled(e.FinReal);
  SpinPorcHecho->setEnabled(e.Progreso);
  for (QWidget* w : {EdHorasFacturadas, EdImporteFacturado, EdFechaFacturacion}) w->setEnabled(e.Facturacion);
  const int pagina = Paginas->currentIndex();
  BtnBuscarImagen->setEnabled(completo && pagina == static_cast<int>(tPaginaTarea::Imagen));
  BtnEliminarImagen->setEnabled(completo && pagina == static_cast<int>(tPaginaTarea::Imagen) && !imagen_.empty());
  BtnAceptar->setEnabled(editor_->Aceptar_Habilitado());
}

// Calculates from the controls as they stand, through Recoger, so the figures follow edits before
// they are accepted.
void TFormEditarTarea::Mostrar_Horas() {
  const TEditorTarea::tHoras horas = editor_->Calcular_Horas(Recoger());
  LbHorasReales->setText(Q(horas.Reales));
  LbHorasLaborables->setText(Q(horas.Laborables));
  LbImporteSugerido->setText(Q(horas.Importe));
}

// Keeps the bytes in imagen_, from where Recoger returns them, and shows the picture if they can
// be decoded. Bytes that cannot be decoded are still kept, with no picture on screen and their
// size in the label.
void TFormEditarTarea::Mostrar_Imagen(const std::string& bytes) {
  imagen_ = bytes;
  QImage imagen;
  if (!bytes.empty()) imagen.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
  ImgImagen->setPixmap(imagen.isNull() ? QPixmap() : QPixmap::fromImage(imagen));
  LbTamanioImagen->setText(QString("  Tamaño de la imagen: %1 bytes").arg(bytes.size()));
}

void TFormEditarTarea::Buscar_Imagen() {
  const QString fichero = QFileDialog::getOpenFileName(this, "Seleccione un gráfico", {},
                                                       "Imágenes (*.jpg *.jpeg *.bmp *.png *.gif)");
  if (fichero.isEmpty()) return;
  // Loading the file first rejects anything that is not a readable picture before the current
  // image is replaced.
  QImage imagen(fichero);
  if (imagen.isNull()) {
    Servicio_Avisos().Mostrar("", "Error al leer un gráfico", taError);
    return;
  }
  QByteArray bytes;
  const QByteArray formato = QImageReader::imageFormat(fichero);
  // A JPEG is stored byte for byte, which avoids a second loss of quality. Other formats go to the
  // encoding below.
  if (formato == "jpeg") {
    QFile f(fichero);
    if (f.open(QIODevice::ReadOnly)) bytes = f.readAll();
  }
  // Reached for the other formats and also for a JPEG whose file could not be read again. The
  // picture is encoded as JPEG with quality 25, which makes it small at the cost of detail and
  // drops any transparency.
  if (bytes.isEmpty()) {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    imagen.save(&buffer, "JPG", 25);
  }
  // This sets imagen_, so it must come before Marcar_Paginas, which collects the values again to
  // decide the icon of the tab.
  Mostrar_Imagen(bytes.toStdString());
  Cambio();
  Marcar_Paginas();
  BtnEliminarImagen->setEnabled(true);
}

// Empties the bytes held by the window; the shown size goes to 0 and the tab loses its mark if the
// image was its content.
void TFormEditarTarea::Eliminar_Imagen() {
  if (!Servicio_Avisos().Preguntar("", kPreguntaEliminarImagen, false, taConfirmacion, baSiNo)) return;
  Mostrar_Imagen({});
  Cambio();
  Marcar_Paginas();
  BtnEliminarImagen->setEnabled(false);
}

// Moves the dataset of editor_ and then has it read the new row before showing it; showing without
// Releer would repeat the former task. Any number other than 0, 1 or 2 goes to the last record.
void TFormEditarTarea::Navegar(int boton) {
  platform::dataset::TDataSet* d = editor_->Registro();
  if (!d || editor_->Modo() != meVer) return;
  switch (boton) {
    case 0: d->First(); break;
    case 1: d->Prior(); break;
    case 2: d->Next(); break;
    default: d->Last(); break;
  }
  editor_->Releer();
  Mostrar(editor_->Valores());
}

// Passes the command to the window that Ventana_Busqueda finds, which does the searching. The
// number is clamped to 0..2 before it indexes the array.
void TFormEditarTarea::Buscar(int comando) {
  if (editor_->Modo() != meVer || !Ventana_Busqueda) return;
  iVentanaRegistro* ventana = Ventana_Busqueda();
  if (!ventana) return;
  const tAccionComun acciones[3] = {tAccionComun::Buscar, tAccionComun::RepBuscar, tAccionComun::Localizar};
  ventana->Mensaje(Info_Accion_Comun(acciones[std::clamp(comando, 0, 2)]).Mensaje);
  // The list moved its record: the editor shows the task found.
  editor_->Releer();
  Mostrar(editor_->Valores());
}

// Translates the control named by the rules into the widget that should get the focus. Null means
// that there is none, and Aceptar then just changes the page.
QWidget* TFormEditarTarea::Control(tControlTarea control) const {
  switch (control) {
    case tControlTarea::Descripcion: return EdDescripcion;
    case tControlTarea::FechaIntro: return EdFechaIntro;
    case tControlTarea::Equipo: return CbEquipo;
    case tControlTarea::FechaEspIni: return EdEspIni;
    case tControlTarea::FechaEspFin: return EdEspFin;
    case tControlTarea::FechaIni: return EdIni;
    case tControlTarea::PorcHecho: return SpinPorcHecho;
    case tControlTarea::FechaFin: return EdFin;
    case tControlTarea::FechaFacturacion: return EdFechaFacturacion;
    default: return nullptr;
  }
}

// There are three results: a page to return to, because something there stopped the task from
// being accepted; no page but no closing either; or closing, with or without OK.
void TFormEditarTarea::Aceptar() {
  tCamposEditor v = Recoger();
  const tResultadoAceptar r = editor_->Aceptar(v);
  if (r.Pagina) {
    // editor_ receives `v` and may adjust it, so it is shown again. The page is brought to the
    // front before the focus is set, since a control on a hidden page cannot take it.
    Mostrar(v);
    Paginas->setCurrentIndex(static_cast<int>(*r.Pagina));
    if (QWidget* c = Control(r.Control)) c->setFocus();
    return;
  }
  BtnAceptar->setEnabled(editor_->Aceptar_Habilitado());
  if (!r.Cerrar) return;
  // Remembered so that reject does not ask about changes that have already been accepted.
  cerrandoOk_ = r.Ok;
  // A window that was prepared but never shown has nothing to close.
  if (isVisible()) {
    if (r.Ok) {
      accept();
    } else {
      reject();
    }
  }
}

// Asks editor_ before closing and stays open if it refuses. The question is skipped when the
// window is not ready or when Aceptar has ended with OK.
void TFormEditarTarea::reject() {
  if (mostrado_ && !cerrandoOk_ && !editor_->Puede_Cerrar(false)) return;
  mostrado_ = false;
  tFormBase::reject();
}

void TFormEditarTarea::FormShow() {
  Restaurar_Posicion_Dialogo(this, cfg::PosEditarTarea);
  // Bounds remembered on another monitor layout are brought back onto this one.
  if (!isMaximized() && !Formulario_En_Monitor(this)) Ajustar_Formulario_Monitor(this, 0);
}

// Stops reacting to the controls before editor_ lets go of the task, so that late signals do not
// reach it.
void TFormEditarTarea::FormClose() {
  mostrado_ = false;
  Guardar_Posicion_Dialogo(this, cfg::PosEditarTarea);
  editor_->Cerrar();
}

// Runs the dialog from beginning to end for one task; the window and its editor are destroyed on
// return, and only the result is left.
bool Editar_Registro_Tarea(TFormModuloDatos& modulo, const tAperturaTarea& apertura, QWidget* owner) {
  TFormEditarTarea ventana(modulo, owner);
  return ventana.Editar_Registro(apertura);
}

}  // namespace nrv
