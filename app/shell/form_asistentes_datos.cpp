/*
 * Builds the windows of the export and import wizards and ties them to their presenters, which
 * hold the state and do the work. A derived constructor first creates the widgets, then the
 * presenter with the window's services, and then links both with Enlazar. From there the controls'
 * signals write into the presenter, and Actualizar reads it back to choose the page and enable the
 * buttons. FormShow fills the controls from the presenter, and done tells it the outcome.
 * Exportar_Datos and Importar_Datos run a wizard modally over the global data module.
 */
#include "app/shell/form_asistentes_datos.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/shell/barra_qt.h"
#include "app/shell/seleccionar_directorio.h"
#include "data/config.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "data/palabra_acceso.h"
#include "foundation/ui/screen_utils.h"
#include "foundation/ui/utiles_ventana.h"

namespace nrv {

namespace {

// Gives the presenter access to the window without knowing its widgets: progress, message
// processing and the password prompt. progreso is a reference to the form's own pointer, read at
// each call, so the form must outlive the returned services.
tServiciosAsistente Servicios_Ventana(QProgressBar*& progreso, tBarraProgreso* barra) {
  tServiciosAsistente s;
  s.Barra = barra;
  s.Porcentaje = [&progreso](int p) {
    if (!progreso) return;
    // The same widget also serves the tBarraProgreso passed as barra, so the range is set again
    // before each percentage.
    progreso->setRange(0, 100);
    progreso->setValue(p);
  };
  // Keeps the window painted during long work. It also delivers clicks and key presses, which is
  // why closing and enabling buttons depend on whether the wizard is busy.
  s.Procesar_Mensajes = [] { QCoreApplication::processEvents(); };
  s.Pedir_Palabra = Pedir_Palabra_Libre;
  return s;
}

// The information panel: the wizard's icon and its text.
QFrame* Panel_Info(QWidget* padre, QStyle::StandardPixmap icono, QLabel*& info) {
  // The text label is returned through info, since the form changes its text later; the panel and
  // its children belong to padre.
  auto* panel = new QFrame(padre);
  panel->setObjectName("PanelInfo");
  panel->setFrameShape(QFrame::StyledPanel);
  Colorear_Panel(panel, 0);
  auto* imagen = new QLabel(panel);
  imagen->setPixmap(padre->style()->standardIcon(icono).pixmap(32, 32));
  info = new QLabel(panel);
  info->setObjectName("LblInfo");
  info->setWordWrap(true);
  auto* capa = new QHBoxLayout(panel);
  capa->addWidget(imagen);
  capa->addWidget(info, 1);
  return panel;
}

// A single read-only column that fills the width; the rows are for looking at, so editing is off.
QTableWidget* Rejilla_Registros(QWidget* padre) {
  auto* rejilla = new QTableWidget(padre);
  rejilla->setObjectName("Rejilla");
  rejilla->setColumnCount(1);
  rejilla->setEditTriggers(QAbstractItemView::NoEditTriggers);
  rejilla->setSelectionBehavior(QAbstractItemView::SelectRows);
  rejilla->setSelectionMode(QAbstractItemView::SingleSelection);
  rejilla->horizontalHeader()->setStretchLastSection(true);
  rejilla->verticalHeader()->setDefaultSectionSize(20);
  return rejilla;
}

void Llenar_Rejilla(QTableWidget* rejilla, const std::string& etiqueta, const std::vector<std::string>& valores) {
  rejilla->setHorizontalHeaderLabels({Q(etiqueta)});
  QFont fuente = rejilla->horizontalHeader()->font();
  // The header weight follows the user's grid setting and is read at each filling.
  fuente.setBold(Config().Leer(cfg::GridsBold));
  rejilla->horizontalHeader()->setFont(fuente);
  // Sets the exact number of rows, so rows from an earlier filling disappear. The table owns the
  // items set below and deletes those they replace.
  rejilla->setRowCount(static_cast<int>(valores.size()));
  for (int i = 0; i < static_cast<int>(valores.size()); ++i)
    rejilla->setItem(i, 0, new QTableWidgetItem(Q(valores[static_cast<size_t>(i)])));
}

}  // namespace

// ---- What both wizards share

tFormAsistenteDatos::tFormAsistenteDatos(const char* nombre, QWidget* owner) : tFormBase(owner, kFlagsDialogo) {
  setObjectName(nombre);
  // Set in the constructor so that it is in place before the window is shown.
  Centrado_Fijo = true;
}

tFormAsistenteDatos::~tFormAsistenteDatos() = default;

// Must be the first step of Construir: it makes LblInfo and Paginas, which is the parent of the
// pages. The returned layout is needed again at the end, when Fila_Botones_Asistente puts the
// buttons under the pages.
QVBoxLayout* tFormAsistenteDatos::Empezar(QStyle::StandardPixmap icono) {
  auto* capa = new QVBoxLayout(this);
  capa->addWidget(Panel_Info(this, icono, LblInfo));
  Paginas = new QStackedWidget(this);
  capa->addWidget(Paginas, 1);
  return capa;
}

QGroupBox* tFormAsistenteDatos::Grupo_Separador(QWidget* padre) {
  auto* caja = new QGroupBox(Q(" Carácter separador de los campos "), padre);
  rgSeparador = new QButtonGroup(caja);
  auto* capa = new QGridLayout(caja);
  // The number serves as button id and as grid row, and it is the value kept in OpcionSeparador: 0
  // semicolon, 1 tab, 2 other. A new option has to respect the test for 2 in Habilitar.
  int id = 0;
  for (const char* texto : {"&Punto y coma", "&Tabulador", "&Otro carácter"}) {
    auto* opcion = new QRadioButton(Q(texto), caja);
    rgSeparador->addButton(opcion, id);
    capa->addWidget(opcion, id, 0);
    ++id;
  }
  EdSeparador = new QLineEdit(caja);
  EdSeparador->setObjectName("EdSeparador");
  EdSeparador->setMaxLength(1);
  EdSeparador->setMaximumWidth(40);
  // Row 2 places the box beside the "other character" option, the only one that uses it.
  capa->addWidget(EdSeparador, 2, 1);
  return caja;
}

// The check and its box are connected later, in Fila_Botones_Asistente. The row is returned as a
// layout so each wizard can place it in its own page.
QHBoxLayout* tFormAsistenteDatos::Fila_Delimitador(QWidget* padre) {
  ChkDelimitador = new QCheckBox(Q("Ca&rácter delimitador de los campos de texto"), padre);
  EdDelimitador = new QLineEdit(padre);
  EdDelimitador->setMaxLength(1);
  EdDelimitador->setMaximumWidth(40);
  auto* fila = new QHBoxLayout;
  fila->addWidget(ChkDelimitador);
  fila->addWidget(EdDelimitador);
  fila->addStretch();
  return fila;
}

// Creates the Progreso widget that Servicios wraps, so the page that holds it must be built before
// Servicios is called.
QGroupBox* tFormAsistenteDatos::Grupo_Progreso(QWidget* padre, const char* titulo) {
  auto* grupo = new QGroupBox(Q(titulo), padre);
  Progreso = new QProgressBar(grupo);
  Progreso->setValue(0);
  auto* capa = new QVBoxLayout(grupo);
  capa->addWidget(Progreso);
  return grupo;
}

// Call it last in Construir: besides making the buttons it connects the separator and delimiter
// controls, which must exist by then. The handlers use asistente_, set only afterwards by Enlazar,
// so none of these controls may change before that.
QPushButton* tFormAsistenteDatos::Fila_Botones_Asistente(QVBoxLayout* capa, const char* nombre, const char* texto,
                                                         const char* hint, std::function<void()> anterior,
                                                         std::function<bool()> trabajo) {
  BtnAnterior = Boton(this, "BtnAnterior", "&Anterior", "Ir a la página anterior");
  BtnSiguiente = Boton(this, "BtnSiguiente", "&Siguiente", "Ir a la página siguiente");
  // The reversed direction puts the arrow to the right of the text.
  BtnSiguiente->setLayoutDirection(Qt::RightToLeft);
  BtnSiguiente->setIcon(style()->standardIcon(QStyle::SP_ArrowRight));
  accion_ = Boton(this, nombre, texto, hint);
  BtnCancelar = Boton(this, "BtnCancelar", "&Cancelar");
  auto* fila = new QHBoxLayout;
  fila->addStretch();
  for (QPushButton* b : {BtnAnterior, BtnSiguiente, accion_, BtnCancelar}) fila->addWidget(b);
  capa->addLayout(fila);

  // idClicked comes from user clicks only, so checking an option in Mostrar_Separador does not run
  // this. The text and check signals below do fire for changes made by the program.
  connect(rgSeparador, &QButtonGroup::idClicked, this, [this](int id) {
    asistente_->OpcionSeparador = id;
    Actualizar();
  });
  connect(EdSeparador, &QLineEdit::textChanged, this,
          [this](const QString& t) { asistente_->OtroSeparador = t.toStdString(); });
  connect(ChkDelimitador, &QCheckBox::toggled, this, [this](bool v) {
    asistente_->ConDelimitador = v;
    Actualizar();
  });
  connect(EdDelimitador, &QLineEdit::textChanged, this,
          [this](const QString& t) { asistente_->Delimitador = t.toStdString(); });
  // anterior is moved into the lambda because the parameter ends with this method, while the
  // button may be clicked much later.
  connect(BtnAnterior, &QPushButton::clicked, this, [this, anterior = std::move(anterior)] {
    anterior();
    Actualizar();
  });
  // The rest of the buttons come back as the presenter says; the wizard
  // closes with OK when the work says so.
  connect(accion_, &QPushButton::clicked, this, [this, trabajo = std::move(trabajo)] {
    // Trabajar receives the four buttons, the work and a call that refreshes the window. Only a
    // true result closes the wizard with OK; otherwise it stays open for another try.
    if (Trabajar({BtnAnterior, BtnSiguiente, accion_, BtnCancelar}, trabajo, [this] { Actualizar(); })) accept();
  });
  connect(BtnCancelar, &QPushButton::clicked, this, [this] { reject(); });
  return accion_;
}

// Needs Progreso, so it is called after Construir. The form owns the bar adapter and the presenter
// gets a plain pointer to it, so barra_ has to last as long as the presenter uses it.
tServiciosAsistente tFormAsistenteDatos::Servicios() {
  barra_ = std::make_unique<tBarraQt>(Progreso);
  return Servicios_Ventana(Progreso, barra_.get());
}

void tFormAsistenteDatos::Enlazar(tAsistenteDatos& asistente, const std::string& titulo, int ayuda) {
  // Not owned: the derived form keeps the presenter and must keep it alive while the window can
  // receive signals.
  asistente_ = &asistente;
  setWindowTitle(Q(titulo));
  Contexto_Ayuda = ayuda;
}

void tFormAsistenteDatos::Mostrar_Separador() {
  // button() returns null for an id outside the group, so an unknown stored option leaves the
  // buttons as they are.
  if (QAbstractButton* b = rgSeparador->button(asistente_->OpcionSeparador)) b->setChecked(true);
  EdSeparador->setText(Q(asistente_->OtroSeparador));
  ChkDelimitador->setChecked(asistente_->ConDelimitador);
  EdDelimitador->setText(Q(asistente_->Delimitador));
}

void tFormAsistenteDatos::Habilitar(bool anterior, bool siguiente, bool accion) {
  // These two boxes follow their option even while the wizard works; the return below protects
  // only the navigation and action buttons.
  EdSeparador->setEnabled(asistente_->OpcionSeparador == 2);
  EdDelimitador->setEnabled(asistente_->ConDelimitador);
  // While work is in progress the buttons stay as they are. Without this, a refresh during the
  // work could enable them and let the user start a second run.
  if (asistente_->Ocupado()) return;
  BtnAnterior->setEnabled(anterior);
  BtnSiguiente->setEnabled(siguiente);
  accion_->setEnabled(accion);
}

void tFormAsistenteDatos::reject() {
  // Cancel and the Escape key come through here. While the presenter refuses to close, the request
  // is dropped and the window stays open.
  if (asistente_->Puede_Cerrar()) tFormBase::reject();
}

// The common end of accept and reject. The check is repeated because accept does not pass through
// reject, and Al_Cerrar runs before the base class closes the window, while the controls are still
// in use.
void tFormAsistenteDatos::done(int resultado) {
  if (!asistente_->Puede_Cerrar()) return;
  Al_Cerrar(resultado == QDialog::Accepted);
  tFormBase::done(resultado);
}

// ---- Export wizard

TFormExportarDatos::TFormExportarDatos(int formato, int funcion, const std::string& etiqueta,
                                       const std::string& campo, TFormModuloDatos& modulo,
                                       tConfiguracion& configuracion, QWidget* owner)
    : tFormAsistenteDatos("FormExportarDatos", owner) {
  // The order is fixed: Construir makes the progress bar that Servicios wraps, the presenter takes
  // those services, and Enlazar needs the finished presenter.
  Construir();
  presentador_ = std::make_unique<tAsistenteExportar>(formato, funcion, etiqueta, campo, modulo, configuracion,
                                                      Servicios());
  Enlazar(*presentador_, presentador_->Titulo(), presentador_->Contexto_Ayuda());
  LblInfo->setText(Q(presentador_->Texto_Info()));
}

TFormExportarDatos::~TFormExportarDatos() = default;

// The pages are added in the order records, text format, directory, giving them the indexes 0, 1
// and 2. Actualizar converts the presenter's page straight to that index, so the order here must
// match tPaginaExportar.
void TFormExportarDatos::Construir() {
  auto* capa = Empezar(QStyle::SP_DialogSaveButton);

  // tsDatos
  Rejilla = Rejilla_Registros(Paginas);
  Paginas->addWidget(Rejilla);

  // tsFormatoTexto
  auto* texto = new QWidget(Paginas);
  texto->setObjectName("tsFormatoTexto");
  auto* lblCampos = new QLabel(Q("Ca&mpos que se van a exportar"), texto);
  ListaCampos = new QListWidget(texto);
  ListaCampos->setObjectName("ListaCampos");
  // Top to bottom with wrapping lays the fields out in columns, which are rearranged when the list
  // changes size.
  ListaCampos->setFlow(QListView::TopToBottom);
  ListaCampos->setWrapping(true);
  ListaCampos->setResizeMode(QListView::Adjust);
  ListaCampos->setGridSize(QSize(180, 20));
  lblCampos->setBuddy(ListaCampos);
  LblMarcados = new QLabel(texto);
  LblMarcados->setToolTip(Q("Campos seleccionados"));
  auto* todos = Boton(texto, "BtnTodos", "To&dos");
  auto* ninguno = Boton(texto, "BtnNinguno", "&Ninguno");
  ChkCabecera = new QCheckBox(Q("&Incluir el nombre de los campos en la primera línea"), texto);
  auto* separador = Grupo_Separador(texto);
  auto* filaDelim = Fila_Delimitador(texto);
  auto* capaTexto = new QGridLayout(texto);
  capaTexto->addWidget(lblCampos, 0, 0);
  capaTexto->addWidget(LblMarcados, 0, 1, Qt::AlignRight);
  capaTexto->addWidget(ListaCampos, 1, 0, 1, 3);
  auto* filaBotones = new QHBoxLayout;
  filaBotones->addWidget(todos);
  filaBotones->addWidget(ninguno);
  filaBotones->addStretch();
  capaTexto->addLayout(filaBotones, 2, 0, 1, 3);
  capaTexto->addWidget(ChkCabecera, 3, 0, 1, 3);
  capaTexto->addWidget(separador, 4, 0);
  capaTexto->addLayout(filaDelim, 4, 1, 1, 2, Qt::AlignTop);
  Paginas->addWidget(texto);

  // tsDirectorio
  auto* directorio = new QWidget(Paginas);
  directorio->setObjectName("tsDirectorio");
  auto* grupoDir = new QGroupBox(Q(" Directorio destino "), directorio);
  auto* lblDir = new QLabel(Q("Selecci&one el directorio donde se grabará el fichero exportado"), grupoDir);
  EdDirectorio = new QLineEdit(grupoDir);
  EdDirectorio->setObjectName("EdDirectorio");
  lblDir->setBuddy(EdDirectorio);
  BtnBuscar = Boton(grupoDir, "BtnBuscar", "&Buscar", "Buscar un directorio");
  auto* capaDir = new QGridLayout(grupoDir);
  capaDir->addWidget(lblDir, 0, 0, 1, 2);
  capaDir->addWidget(EdDirectorio, 1, 0);
  capaDir->addWidget(BtnBuscar, 1, 1);
  auto* grupoFich = new QGroupBox(Q(" Fichero donde se grabarán los registros exportados "), directorio);
  auto* lblFich = new QLabel(Q("&Nombre del fichero"), grupoFich);
  EdFichero = new QLineEdit(grupoFich);
  EdFichero->setObjectName("EdFichero");
  lblFich->setBuddy(EdFichero);
  auto* capaFich = new QVBoxLayout(grupoFich);
  capaFich->addWidget(lblFich);
  capaFich->addWidget(EdFichero);
  // Must be made before the constructor calls Servicios, even though this page is the last one
  // shown.
  auto* grupoProg = Grupo_Progreso(directorio, " Progreso de la exportación ");
  ChkProteger = new QCheckBox(Q("&Proteger los datos exportados con la clave de acceso al programa"), directorio);
  ChkHistorial = new QCheckBox(Q("E&xportar el historial de los registros seleccionados"), directorio);
  auto* capaD = new QVBoxLayout(directorio);
  capaD->addWidget(grupoDir);
  capaD->addWidget(grupoFich);
  capaD->addWidget(grupoProg);
  capaD->addWidget(ChkProteger);
  capaD->addWidget(ChkHistorial);
  capaD->addStretch();
  Paginas->addWidget(directorio);

  BtnExportar = Fila_Botones_Asistente(
      capa, "BtnExportar", "&Exportar", "Exportar los datos", [this] { presentador_->Anterior(); },
      [this] { return presentador_->Exportar(); });
  resize(620, 470);

  // Stores the mark of a field in the presenter. The row is also the index in Campos, because
  // Mostrar_Campos adds the items in that order; sorting the list would break the match.
  connect(ListaCampos, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    // Filling the list also fires this signal, and those changes come from the presenter already.
    if (mostrando_) return;
    const int fila = ListaCampos->row(item);
    if (fila >= 0 && fila < static_cast<int>(presentador_->Campos.size()))
      presentador_->Campos[static_cast<size_t>(fila)].Marcado = item->checkState() == Qt::Checked;
    Actualizar();
  });
  connect(ListaCampos, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    // A click anywhere on the item toggles it.
    item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  });
  // The marks are changed in the presenter and the list is then redrawn from it, rather than item
  // by item, which would run the handler above for each field.
  connect(todos, &QPushButton::clicked, this, [this] {
    presentador_->Marcar_Todos(true);
    Mostrar_Campos();
  });
  connect(ninguno, &QPushButton::clicked, this, [this] {
    presentador_->Marcar_Todos(false);
    Mostrar_Campos();
  });
  connect(ChkCabecera, &QCheckBox::toggled, this, [this](bool v) { presentador_->Cabecera = v; });
  // Runs at each key, so the export button follows what has been typed in the folder and file name
  // boxes.
  connect(EdDirectorio, &QLineEdit::textChanged, this, [this](const QString& t) {
    presentador_->Carpeta = t.toStdString();
    Actualizar();
  });
  connect(EdFichero, &QLineEdit::textChanged, this, [this](const QString& t) {
    presentador_->Fichero = t.toStdString();
    Actualizar();
  });
  connect(ChkProteger, &QCheckBox::toggled, this, [this](bool v) { presentador_->Proteger = v; });
  connect(ChkHistorial, &QCheckBox::toggled, this, [this](bool v) { presentador_->Historial = v; });
  connect(BtnBuscar, &QPushButton::clicked, this, [this] {
    Seleccionar_Directorio("Seleccione el directorio destino", Directorio_De_Fichero(presentador_->Carpeta),
                           EdDirectorio);
  });
  connect(BtnSiguiente, &QPushButton::clicked, this, [this] {
    // When the step is refused on the text format page, the focus goes to the field list. The page
    // is read after the call, so a step that succeeded does not move the focus.
    if (!presentador_->Siguiente() && presentador_->Pagina() == tPaginaExportar::FormatoTexto)
      ListaCampos->setFocus();
    Actualizar();
  });
}

// Fills the window from the presenter, whose Mostrar must come first since it prepares the values
// read below. Setting the boxes fires their handlers, which copy the shown text back into the
// presenter.
void TFormExportarDatos::FormShow() {
  presentador_->Mostrar();
  LblInfo->setText(Q(presentador_->Texto_Info()));
  Llenar_Rejilla(Rejilla, presentador_->Etiqueta_Descripcion(), presentador_->Registros());
  Mostrar_Campos();
  // Set after Mostrar_Campos, not before, because that method leaves the flag false when it ends.
  mostrando_ = true;
  ChkCabecera->setChecked(presentador_->Cabecera);
  Mostrar_Separador();
  EdDirectorio->setText(Q(presentador_->Carpeta));
  EdFichero->setText(Q(presentador_->Fichero));
  ChkProteger->setChecked(presentador_->Proteger);
  ChkHistorial->setChecked(presentador_->Historial);
  mostrando_ = false;
  Actualizar();
}

// Rebuilds the list from Campos, keeping its order. The closing Actualizar brings the count of
// marked fields up to date, which the item handler did not do while mostrando_ was on.
void TFormExportarDatos::Mostrar_Campos() {
  mostrando_ = true;
  ListaCampos->clear();
  for (const tCampoLista& c : presentador_->Campos) {
    // Passing the list as parent appends the item at once, so the check state set below already
    // fires itemChanged.
    auto* item = new QListWidgetItem(Q(c.Texto), ListaCampos);
    // Not user-checkable: a click anywhere on the item toggles it, once.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setCheckState(c.Marcado ? Qt::Checked : Qt::Unchecked);
  }
  mostrando_ = false;
  Actualizar();
}

// Brings the window into line with the presenter and changes nothing in it, so it can be called
// after any event.
void TFormExportarDatos::Actualizar() {
  const tAsistenteExportar& p = *presentador_;
  Paginas->setCurrentIndex(static_cast<int>(p.Pagina()));
  LblMarcados->setText(QString::number(p.Marcados()));
  ChkProteger->setEnabled(p.Proteger_Habilitado());
  ChkHistorial->setEnabled(p.Historial_Habilitado());
  Habilitar(p.Anterior_Habilitado(), p.Siguiente_Habilitado(), p.Exportar_Habilitado());
}

// The presenter is closed in the same way after OK and after cancelling, so the result is ignored.
void TFormExportarDatos::Al_Cerrar(bool) { presentador_->Cerrar(); }

// ---- Import wizard

TFormImportarDatos::TFormImportarDatos(int formato, int funcion, const std::string& etiqueta,
                                       const std::string& campo, TFormModuloDatos& modulo,
                                       tConfiguracion& configuracion, QWidget* owner)
    : tFormAsistenteDatos("FormImportarDatos", owner) {
  Construir();
  // Made after Construir for the same reason as in the export wizard. The information text is not
  // set here, because Actualizar writes it at each refresh.
  presentador_ = std::make_unique<tAsistenteImportar>(formato, funcion, etiqueta, campo, modulo, configuracion,
                                                      Servicios());
  Enlazar(*presentador_, presentador_->Titulo(), presentador_->Contexto_Ayuda());
}

TFormImportarDatos::~TFormImportarDatos() = default;

// The pages take the indexes 0 to 4: introduction, own format, text, text format and import.
// Actualizar converts the presenter's page to that index, so the order must match tPaginaImportar.
void TFormImportarDatos::Construir() {
  auto* capa = Empezar(QStyle::SP_DialogOpenButton);

  // tsIntro
  auto* intro = new QWidget(Paginas);
  intro->setObjectName("tsIntro");
  auto* grupoFich =
      new QGroupBox(Q(" Seleccione el fichero que contiene los datos que se van a importar "), intro);
  auto* lblFich = new QLabel(Q("&Nombre del fichero"), grupoFich);
  EdFichero = new QLineEdit(grupoFich);
  EdFichero->setObjectName("EdFichero");
  lblFich->setBuddy(EdFichero);
  BtnBuscar = Boton(grupoFich, "BtnBuscar", "&Buscar", "Buscar fichero a importar");
  auto* capaFich = new QGridLayout(grupoFich);
  capaFich->addWidget(lblFich, 0, 0, 1, 2);
  capaFich->addWidget(EdFichero, 1, 0);
  capaFich->addWidget(BtnBuscar, 1, 1);
  auto* grupoInfo = new QGroupBox(Q(" Información importante "), intro);
  auto* importante = new QLabel(grupoInfo);
  // FormShow finds this label by its name to set the text, so both places must use the same one.
  importante->setObjectName("LblImportante");
  importante->setWordWrap(true);
  QFont negrita = importante->font();
  negrita.setBold(true);
  importante->setFont(negrita);
  importante->setStyleSheet("color: #000080;");
  auto* capaInfo = new QVBoxLayout(grupoInfo);
  capaInfo->addWidget(importante);
  auto* capaIntro = new QVBoxLayout(intro);
  capaIntro->addWidget(grupoFich);
  capaIntro->addWidget(grupoInfo, 1);
  Paginas->addWidget(intro);

  // tsDatosPropios
  auto* propios = new QWidget(Paginas);
  propios->setObjectName("tsDatosPropios");
  auto* capaPropios = new QVBoxLayout(propios);
  capaPropios->addWidget(new QLabel(Q("Contenido del fichero en formato propio que se va a importar"), propios));
  Rejilla = Rejilla_Registros(propios);
  capaPropios->addWidget(Rejilla, 1);
  Paginas->addWidget(propios);

  // tsDatosTexto
  auto* datosTexto = new QWidget(Paginas);
  datosTexto->setObjectName("tsDatosTexto");
  auto* capaDatosTexto = new QVBoxLayout(datosTexto);
  LblTexto = new QLabel(datosTexto);
  MemoTexto = new QPlainTextEdit(datosTexto);
  MemoTexto->setObjectName("MemoTexto");
  MemoTexto->setReadOnly(true);
  // Without wrapping, each line of the file stays on one line of the box and the separators are
  // easier to compare.
  MemoTexto->setLineWrapMode(QPlainTextEdit::NoWrap);
  capaDatosTexto->addWidget(LblTexto);
  capaDatosTexto->addWidget(MemoTexto, 1);
  Paginas->addWidget(datosTexto);

  // tsFormatoTexto
  auto* formato = new QWidget(Paginas);
  formato->setObjectName("tsFormatoTexto");
  auto* lblIzq = new QLabel(Q("Campos d&e la base de datos"), formato);
  ListaIzquierda = new QListWidget(formato);
  ListaIzquierda->setObjectName("ListaIzquierda");
  ListaIzquierda->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lblIzq->setBuddy(ListaIzquierda);
  auto* lblDer = new QLabel(Q("Ca&mpos que se van a importar"), formato);
  ListaDerecha = new QListWidget(formato);
  ListaDerecha->setObjectName("ListaDerecha");
  ListaDerecha->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lblDer->setBuddy(ListaDerecha);
  BtnIncluir = Boton(formato, "BtnIncluir", ">");
  BtnIncluirTodos = Boton(formato, "BtnIncluirTodos", ">>");
  BtnExcluir = Boton(formato, "BtnExcluir", "<");
  BtnExcluirTodos = Boton(formato, "BtnExcluirTodos", "<<");
  BtnSubir = Boton(formato, "BtnSubir", "");
  BtnSubir->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
  BtnBajar = Boton(formato, "BtnBajar", "");
  BtnBajar->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
  auto* botonesLista = new QVBoxLayout;
  botonesLista->addStretch();
  // The four buttons move fields between the lists; the two of the next column change the order on
  // the right, which has to be the order of the fields in the file.
  for (QPushButton* b : {BtnIncluir, BtnIncluirTodos, BtnExcluir, BtnExcluirTodos}) botonesLista->addWidget(b);
  botonesLista->addStretch();
  auto* botonesOrden = new QVBoxLayout;
  botonesOrden->addStretch();
  botonesOrden->addWidget(BtnSubir);
  botonesOrden->addWidget(BtnBajar);
  botonesOrden->addStretch();
  auto* nota = new QLabel(Q("Seleccione los campos que vienen en el fichero de texto en el mismo orden"), formato);
  ChkIgnorar = new QCheckBox(Q("&Ignorar la primera línea, pues contiene los nombres de los campos"), formato);
  auto* separador = Grupo_Separador(formato);
  auto* filaDelim = Fila_Delimitador(formato);
  EdPrimeraLinea = new QLineEdit(formato);
  EdPrimeraLinea->setObjectName("EdPrimeraLinea");
  EdPrimeraLinea->setReadOnly(true);
  EdPrimeraLinea->setToolTip(Q("Primera línea del fichero de texto"));
  auto* capaFormato = new QGridLayout(formato);
  capaFormato->addWidget(lblIzq, 0, 0);
  capaFormato->addWidget(lblDer, 0, 2);
  capaFormato->addWidget(ListaIzquierda, 1, 0);
  capaFormato->addLayout(botonesLista, 1, 1);
  capaFormato->addWidget(ListaDerecha, 1, 2);
  capaFormato->addLayout(botonesOrden, 1, 3);
  capaFormato->addWidget(nota, 2, 0, 1, 4);
  capaFormato->addWidget(ChkIgnorar, 3, 0, 1, 4);
  capaFormato->addWidget(separador, 4, 0);
  capaFormato->addLayout(filaDelim, 4, 2, 1, 2, Qt::AlignTop);
  capaFormato->addWidget(EdPrimeraLinea, 5, 0, 1, 4);
  Paginas->addWidget(formato);

  // tsImportar
  auto* importar = new QWidget(Paginas);
  importar->setObjectName("tsImportar");
  auto* grupoMod = new QGroupBox(Q(" Modificación de registros existentes "), importar);
  auto* textoMod = new QLabel(
      Lineas("Es posible que algunos de los registros que se van a importar ya existan en la base de datos. Indique "
             "si desea que el programa modifique los registros en los que coincida el campo clave con los datos que "
             "vienen en el fichero que se importa.\r\rSi no activa la casilla de modificación, el programa sólo "
             "creará nuevos registros y no modificará los existentes."),
      grupoMod);
  textoMod->setWordWrap(true);
  ChkModificar = new QCheckBox(Q("&Permitir la modificación de registros existentes en la base de datos"), grupoMod);
  auto* capaMod = new QVBoxLayout(grupoMod);
  capaMod->addWidget(textoMod);
  capaMod->addWidget(ChkModificar);
  auto* grupoProg = Grupo_Progreso(importar, " Progreso de la importación ");
  auto* capaImp = new QVBoxLayout(importar);
  capaImp->addWidget(grupoMod);
  capaImp->addWidget(grupoProg);
  capaImp->addStretch();
  Paginas->addWidget(importar);

  BtnImportar = Fila_Botones_Asistente(
      capa, "BtnImportar", "&Importar", "Importar los datos", [this] { presentador_->Anterior(); },
      [this] { return presentador_->Importar(); });
  resize(640, 500);

  // Returns the selected rows from top to bottom, whatever the order in which the user picked
  // them. They are indexes into the presenter's list, because Mostrar_Listas adds the fields in
  // the same order.
  const auto seleccion = [](QListWidget* lista) {
    std::vector<int> filas;
    for (int i = 0; i < lista->count(); ++i) {
      if (lista->item(i)->isSelected()) filas.push_back(i);
    }
    return filas;
  };
  // The rows are collected before Mostrar_Listas, which empties both lists and the selection with
  // them. The lambda captures seleccion by value because it lives on in the connections after
  // Construir returns.
  const auto incluir = [this, seleccion] {
    presentador_->Incluir(seleccion(ListaIzquierda));
    Mostrar_Listas();
  };
  const auto excluir = [this, seleccion] {
    presentador_->Excluir(seleccion(ListaDerecha));
    Mostrar_Listas();
  };
  connect(BtnIncluir, &QPushButton::clicked, this, incluir);
  connect(ListaIzquierda, &QListWidget::itemDoubleClicked, this, incluir);
  connect(BtnExcluir, &QPushButton::clicked, this, excluir);
  connect(ListaDerecha, &QListWidget::itemDoubleClicked, this, excluir);
  connect(BtnIncluirTodos, &QPushButton::clicked, this, [this] {
    presentador_->Incluir_Todos();
    Mostrar_Listas();
  });
  connect(BtnExcluirTodos, &QPushButton::clicked, this, [this] {
    presentador_->Excluir_Todos();
    Mostrar_Listas();
  });
  connect(BtnSubir, &QPushButton::clicked, this, [this] {
    // currentRow is -1 when there is no current row, and the presenter receives it as it is. The
    // selection shown afterwards is the one the presenter chose, so the moved field can be moved
    // again.
    presentador_->Subir(ListaDerecha->currentRow());
    Mostrar_Listas();
  });
  connect(BtnBajar, &QPushButton::clicked, this, [this] {
    presentador_->Bajar(ListaDerecha->currentRow());
    Mostrar_Listas();
  });
  // The shortcuts click the buttons instead of calling the presenter, so a disabled button also
  // disables its key.
  for (auto [tecla, boton] : {std::pair{"Ctrl+Right", BtnIncluir}, std::pair{"Ctrl+Left", BtnExcluir},
                              std::pair{"Ctrl+Up", BtnSubir}, std::pair{"Ctrl+Down", BtnBajar}}) {
    auto* atajo = new QShortcut(QKeySequence(tecla), formato);
    connect(atajo, &QShortcut::activated, boton, &QPushButton::click);
  }
  connect(ChkIgnorar, &QCheckBox::toggled, this, [this](bool v) { presentador_->IgnorarPrimeraLinea = v; });
  connect(ChkModificar, &QCheckBox::toggled, this, [this](bool v) { presentador_->Modificar = v; });
  connect(EdFichero, &QLineEdit::textChanged, this, [this](const QString& t) {
    presentador_->Archivo = t.toStdString();
    Actualizar();
  });
  connect(BtnBuscar, &QPushButton::clicked, this, [this] { Buscar_Fichero(); });
  connect(BtnSiguiente, &QPushButton::clicked, this, [this] {
    // Disabled at once so that a second click cannot start another step while this one runs.
    // Mostrar_Listas ends in Actualizar, which sets the button again for the page reached.
    BtnSiguiente->setEnabled(false);
    // Remembered because Siguiente may change the page. Leaving the introduction is the step after
    // which the file's contents are shown, so the preview boxes and the grid are filled only then.
    const tPaginaImportar antes = presentador_->Pagina();
    presentador_->Siguiente();
    if (antes == tPaginaImportar::Intro) {
      // The pair CR LF is replaced before the lone CR; the other way round, each pair would become
      // two line breaks. "a", CR LF, "b", CR, "c" ends as three lines.
      MemoTexto->setPlainText(Q(presentador_->Texto()).replace("\r\n", "\n").replace('\r', '\n'));
      LblTexto->setText(Q(presentador_->Titulo_Texto()));
      EdPrimeraLinea->setText(Q(presentador_->Primera_Linea()));
      Llenar_Rejilla(Rejilla, presentador_->Etiqueta_Descripcion(), presentador_->Registros());
    }
    Mostrar_Listas();
  });
}

void TFormImportarDatos::Buscar_Fichero() {
  const tAsistenteImportar& p = *presentador_;
  QString filtro = Q(p.Filtro_Dialogo());
  // "Nombre (*.ext)|*.ext|..." as Qt's ";;"-separated filters.
  const QStringList partes = filtro.split('|');
  QStringList filtros;
  for (int i = 0; i + 1 < partes.size(); i += 2) filtros << partes[i];
  const QString elegido =
      QFileDialog::getOpenFileName(this, Q(p.Titulo_Dialogo()), Q(p.Carpeta_Dialogo()), filtros.join(";;"));
  // An empty result means the dialog was cancelled, and the path already written stays. Setting
  // the text fires textChanged, which stores it in the presenter.
  if (!elegido.isEmpty()) EdFichero->setText(elegido);
}

// Fills the window once the presenter has prepared its state. The grid and the text preview stay
// empty here, as they are filled on leaving the introduction.
void TFormImportarDatos::FormShow() {
  presentador_->Mostrar();
  LblInfo->setText(Q(presentador_->Texto_Info()));
  if (auto* importante = findChild<QLabel*>("LblImportante"))
    importante->setText(Lineas(presentador_->Texto_Importante()));
  LblTexto->setText(Q(presentador_->Titulo_Texto()));
  ChkIgnorar->setChecked(presentador_->IgnorarPrimeraLinea);
  Mostrar_Separador();
  // Changing existing records has to be chosen at each showing; the box is not restored from the
  // presenter.
  ChkModificar->setChecked(false);
  Mostrar_Listas();
}

// Redraws both field lists from the presenter and puts back the row it wants selected in each.
// Call it after any change to the lists, since the rows on screen are used as indexes into them.
void TFormImportarDatos::Mostrar_Listas() {
  const tAsistenteImportar& p = *presentador_;
  // The field lists go in as pointers, so they are not copied; the selected rows are plain values.
  for (auto [lista, campos, sel] : {std::tuple{ListaIzquierda, &p.Izquierda, p.SeleccionIzquierda},
                                    std::tuple{ListaDerecha, &p.Derecha, p.SeleccionDerecha}}) {
    lista->clear();
    for (const tCampoLista& c : *campos) lista->addItem(Q(c.Texto));
    // The wanted row may be negative or past the end, for instance when a list has become empty,
    // and then nothing is selected.
    if (sel >= 0 && sel < lista->count()) {
      lista->setCurrentRow(sel);
      lista->item(sel)->setSelected(true);
    }
  }
  Actualizar();
}

void TFormImportarDatos::Actualizar() {
  const tAsistenteImportar& p = *presentador_;
  Paginas->setCurrentIndex(static_cast<int>(p.Pagina()));
  LblInfo->setText(Q(p.Texto_Info()));
  BtnIncluir->setEnabled(p.Incluir_Habilitado());
  BtnIncluirTodos->setEnabled(p.Incluir_Habilitado());
  // Excluding and reordering act on the right-hand list, so the four buttons share one condition.
  for (QPushButton* b : {BtnExcluir, BtnExcluirTodos, BtnSubir, BtnBajar}) b->setEnabled(p.Excluir_Habilitado());
  Habilitar(p.Anterior_Habilitado(), p.Siguiente_Habilitado(), p.Importar_Habilitado());
}

void TFormImportarDatos::Al_Cerrar(bool conOk) {
  // The presenter is closed once, with the first result, even if done runs again.
  if (cerrado_) return;
  cerrado_ = true;
  presentador_->Cerrar(conOk);
}

// ---- Entry points

void Exportar_Datos(int formato, int funcion, const std::string& etiqueta, const std::string& campo) {
  // Without a data module there is nothing to export and the call does nothing.
  if (!FormModuloDatos) return;
  TFormExportarDatos asistente(formato, funcion, etiqueta, campo, *FormModuloDatos, Configuracion(),
                               QApplication::activeWindow());
  // The wizard is modal and lives on the stack, so the form and its presenter are gone when this
  // function returns.
  asistente.exec();
}

void Importar_Datos(int formato, int funcion, const std::string& etiqueta, const std::string& campo) {
  // As for the export, no data module means no wizard, and the caller is not told.
  if (!FormModuloDatos) return;
  TFormImportarDatos asistente(formato, funcion, etiqueta, campo, *FormModuloDatos, Configuracion(),
                               QApplication::activeWindow());
  asistente.exec();
}

}  // namespace nrv
