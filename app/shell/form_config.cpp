/*
 * Runs two modal dialogs over named table layouts: one takes a name and notes, the other lists the
 * stored layouts and acts on the selected one. TFormConfig copies the rows it is given into
 * datos_, whose current record is the selection that Elegida reads. Editar and Eliminar write to
 * config_ first and then repeat the change in datos_, so the list needs no reload. Between
 * showEvent and done the shared record actions reach the chooser through Mensaje. Dialogos_Config
 * wraps both dialogs as callbacks.
 */
#include "app/shell/form_config.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSizeGrip>
#include <QVBoxLayout>

#include "app/shell/presentador_comun.h"
#include "data/config.h"
#include "data/globales.h"
#include "foundation/core/avisos.h"
#include "foundation/core/textos_fecha.h"
#include "foundation/ui/utiles_ventana.h"
#include "gridhelpers/buscar_texto.h"
#include "gridhelpers/info_cxgrid.h"
#include "gridhelpers/informe_grid.h"
#include "platform/ui/dataset_model.h"
#include "platform/ui/grid/grid_control.h"
#include "platform/ui/grid/grid_table_view.h"
#include "data/modulo_datos.h"

namespace nrv {

// ---- Naming

namespace {

const char* Titulo_Modo(TFormEditarConfig::tModo modo) {
  switch (modo) {
    case TFormEditarConfig::mcEditar: return "Editar configuración de tabla";
    case TFormEditarConfig::mcEliminar: return "Eliminar configuración de tabla";
    // Leaves the switch for the return below, which also serves a value outside the enum.
    case TFormEditarConfig::mcAnadir: break;
  }
  return "Añadir configuración de tabla";
}

}  // namespace

TFormEditarConfig::TFormEditarConfig(const std::vector<tConfigNombrada>& existentes,
                                     tDialogosConfig::tConfirmar confirmar, QWidget* padre)
    : QDialog(padre), modo_(mcAnadir), confirmar_(std::move(confirmar)) {
  Construir();
  QStringList nombres;
  for (const tConfigNombrada& n : existentes) nombres << Q(n.Nombre);
  nombres.sort(Qt::CaseInsensitive);
  luNombre->addItems(nombres);
  // Filling an empty combo selects its first entry. Index -1 clears the text again, so the user
  // starts with no name and BtnAceptar goes back to disabled.
  luNombre->setCurrentIndex(-1);
  luNombre->setFocus();
}

// A mode other than mcEliminar becomes mcEditar. mcAnadir must not get through: Construir would
// then make luNombre and leave edNombre null, and the code below uses edNombre.
TFormEditarConfig::TFormEditarConfig(tModo modo, const tConfigNombrada& fila, QWidget* padre)
    : QDialog(padre), modo_(modo == mcEliminar ? mcEliminar : mcEditar) {
  Construir();
  // Fires textChanged, which enables BtnAceptar when editing a row whose name is not blank.
  edNombre->setText(Q(fila.Nombre));
  mNotas->setPlainText(Q(fila.Notas));
  if (modo_ == mcEliminar) {
    edNombre->setReadOnly(true);
    edNombre->setEnabled(false);
    mNotas->setReadOnly(true);
    mNotas->setEnabled(false);
    // The textChanged handler does nothing in delete mode, so the button that Construir left
    // disabled is enabled by hand.
    BtnAceptar->setEnabled(true);
  } else {
    edNombre->setFocus();
    edNombre->selectAll();
  }
}

// Needs modo_ set beforehand, since it decides the title and which of luNombre and edNombre
// exists; the other stays null, and later code tests luNombre to tell them apart.
void TFormEditarConfig::Construir() {
  setObjectName("FormEditarConfig");
  setWindowTitle(QString::fromUtf8(Titulo_Modo(modo_)));
  setMinimumSize(610, 350);
  auto* capa = new QVBoxLayout(this);
  auto* etiqueta = new QLabel("No&mbre", this);
  // The name: a combo of the names that exist when adding, a plain edit
  // otherwise, at the same place.
  if (modo_ == mcAnadir) {
    luNombre = new QComboBox(this);
    luNombre->setObjectName("luNombre");
    luNombre->setEditable(true);
    // Typed names are not added to the list; the text is read from the edit line.
    luNombre->setInsertPolicy(QComboBox::NoInsert);
    // The same limit as the sNombre field of the chooser, 100 characters.
    luNombre->lineEdit()->setMaxLength(100);
    etiqueta->setBuddy(luNombre);
    // The handler uses BtnAceptar, which is created further down, so no text may be set before
    // Construir has finished.
    connect(luNombre, &QComboBox::editTextChanged, this,
            [this](const QString& texto) { BtnAceptar->setEnabled(!texto.trimmed().isEmpty()); });
  } else {
    edNombre = new QLineEdit(this);
    edNombre->setObjectName("edNombre");
    edNombre->setMaxLength(100);
    etiqueta->setBuddy(edNombre);
    connect(edNombre, &QLineEdit::textChanged, this, [this](const QString& texto) {
      if (modo_ != mcEliminar) BtnAceptar->setEnabled(!texto.trimmed().isEmpty());
    });
  }
  capa->addWidget(etiqueta);
  capa->addWidget(luNombre ? static_cast<QWidget*>(luNombre) : edNombre);
  auto* etiquetaNotas = new QLabel("&Notas", this);
  capa->addWidget(etiquetaNotas);
  mNotas = new QPlainTextEdit(this);
  mNotas->setObjectName("mNotas");
  etiquetaNotas->setBuddy(mNotas);
  capa->addWidget(mNotas, 1);
  auto* panel = new QWidget(this);
  panel->setObjectName("PanelBotones");
  auto* botones = new QHBoxLayout(panel);
  botones->setContentsMargins(0, 0, 0, 0);
  botones->addStretch(1);
  BtnAceptar = new QPushButton("&Aceptar", panel);
  BtnAceptar->setObjectName("BtnAceptar");
  BtnAceptar->setEnabled(false);
  BtnAceptar->setDefault(true);
  auto* cancelar = new QPushButton("&Cancelar", panel);
  cancelar->setObjectName("BtnCancelar");
  botones->addWidget(BtnAceptar);
  botones->addWidget(cancelar);
  botones->addStretch(1);
  // The size grip in the button panel's bottom-right corner.
  auto* agarre = new QSizeGrip(panel);
  agarre->setToolTip("Se puede cambiar el tamaño del diálogo");
  botones->addWidget(agarre, 0, Qt::AlignBottom | Qt::AlignRight);
  capa->addWidget(panel);
  connect(BtnAceptar, &QPushButton::clicked, this, &TFormEditarConfig::Aceptar);
  connect(cancelar, &QPushButton::clicked, this, &QDialog::reject);
}

void TFormEditarConfig::Aceptar() {
  BtnAceptar->setFocus();
  if (modo_ != mcAnadir) {
    // Checked here as well as by the button's state, because Aceptar is public and can be called
    // directly. A name of spaces counts as empty.
    if (modo_ == mcEditar && edNombre->text().trimmed().isEmpty()) return;
    accept();
    return;
  }
  const std::string nombre = luNombre->currentText().trimmed().toStdString();
  if (nombre.empty()) return;
  // confirmar_ gets the trimmed name and may refuse it, in which case the dialog stays open with
  // the focus on the name. Without a callback the name is accepted at once.
  if (!confirmar_ || confirmar_(nombre)) {
    accept();
  } else {
    luNombre->setFocus();
  }
}

// The name comes back trimmed, the notes exactly as typed. It can be called after the dialog has
// closed, while the object still exists.
std::pair<std::string, std::string> TFormEditarConfig::Eleccion() const {
  const QString nombre = luNombre ? luNombre->currentText() : edNombre->text();
  return {nombre.trimmed().toStdString(), mNotas->toPlainText().toStdString()};
}

// ---- Choosing

namespace {

using platform::dataset::TFieldValue;

constexpr const char* kTituloRejilla = "Configuración de tabla";

}  // namespace

// config may be null: the list can still be viewed and restored from, but editing and deleting are
// disabled. The rows are copied, so filas is not needed after construction.
TFormConfig::TFormConfig(const std::string& titulo, const std::vector<tConfigNombrada>& filas, TConfigTablas* config,
                         QWidget* padre)
    : QDialog(padre), config_(config), ds_(&datos_) {
  using namespace platform::dataset;
  setObjectName("FormConfig");
  setWindowTitle(Q(titulo));
  setMinimumSize(300, 200);
  resize(640, 380);
  datos_.FieldDefs() = {{"Id", ftInteger},
                        {"sNombre", ftString, 100},
                        {"mNotas", ftMemo},
                        {"FechaModif", ftDateTime},
                        {"FechaCreacion", ftDateTime}};
  datos_.Open();
  // A date of 0 or less means none is recorded and is stored as an empty value.
  auto fecha = [](TDateTime f) { return f > 0 ? TFieldValue(f) : TFieldValue(); };
  for (const tConfigNombrada& f : filas) {
    // The values go by position and must keep the order of FieldDefs above.
    datos_.AppendRecord({TFieldValue(static_cast<int64_t>(f.Id)), TFieldValue(f.Nombre), TFieldValue(f.Notas),
                         fecha(f.FechaModif), fecha(f.FechaCreacion)});
  }
  // Appending leaves the last row current; this makes the first one the initial selection.
  datos_.First();

  auto* capa = new QVBoxLayout(this);
  BtnRestaurar = new QPushButton("&Restaurar la configuración seleccionada", this);
  BtnRestaurar->setObjectName("BtnRestaurar");
  capa->addWidget(BtnRestaurar, 0, Qt::AlignHCenter);
  modelo_ = new platform::ui::DataSetTableModel(this);
  modelo_->SetDataSource(&ds_);
  Rejilla = new platform::ui::grid::TGrid(this);
  Rejilla->setObjectName("cxGrid");
  Vista = new platform::ui::grid::TGridTableView;
  Vista->setObjectName("gvTable");
  Vista->AddColumn("sNombre", "Nombre");
  Vista->AddColumn("mNotas", "Notas");
  Vista->AddColumn("FechaModif", "Modificado");
  Vista->AddColumn("FechaCreacion", "Creado");
  Rejilla->AddLevel(Vista, "");
  Rejilla->SetModel(modelo_);
  Rejilla->SetActiveLevel(0);
  capa->addWidget(Rejilla, 1);
  // The grid's focused row and the rows' current record follow each other.
  connect(Vista, &platform::ui::grid::TGridView::FocusedRecordChanged, this, [this](int fila) {
    // RecNo counts from 1 and grid rows from 0, so row 0 is record 1. Comparing before setting
    // stops the two handlers from calling each other without end; a negative row means no focus
    // and is ignored.
    if (fila >= 0 && datos_.RecNo() != fila + 1) datos_.SetRecNo(fila + 1);
  });
  connect(modelo_, &platform::ui::DataSetTableModel::currentRowChanged, this, [this](int fila) {
    if (fila >= 0 && Vista->FocusedSourceRow() != fila) Vista->SetFocusedSourceRow(fila);
  });
  Impresora = new tImpresoraComponentes(this);
  tParametrosGrid p;
  p.Titulo = kTituloRejilla;
  p.Impresora = Impresora;
  p.Campo_Notas = "mNotas";
  p.Campos_Busqueda = "sNombre";
  p.Mantener_Modo = true;
  // A double click edits the row instead of restoring it.
  p.Doble_Click = [this](int) { Editar(); };
  Preparar_cxGrid(*Rejilla, *this, p);

  auto* botones = new QHBoxLayout;
  btnEditar_ = new QPushButton("Editar registro", this);
  btnEditar_->setObjectName("BtnEditar");
  btnEliminar_ = new QPushButton("Eliminar registro", this);
  btnEliminar_->setObjectName("BtnEliminar");
  auto* cerrar = new QPushButton("Cerrar la función", this);
  botones->addWidget(btnEditar_);
  botones->addWidget(btnEliminar_);
  botones->addStretch(1);
  botones->addWidget(cerrar);
  capa->addLayout(botones);
  connect(BtnRestaurar, &QPushButton::clicked, this, &TFormConfig::Restaurar);
  connect(btnEditar_, &QPushButton::clicked, this, &TFormConfig::Editar);
  connect(btnEliminar_, &QPushButton::clicked, this, &TFormConfig::Eliminar);
  connect(cerrar, &QPushButton::clicked, this, &QDialog::reject);
  // The functions from here on are defaults held in public members, so a caller can replace them
  // once the dialog is built.
  Ejecutar_Dialogo = [](TFormEditarConfig& dialogo) { return dialogo.exec() == QDialog::Accepted; };
  Buscar_En = [this](platform::dataset::TDataSet& datos, bool repetir, platform::ui::grid::TGridView* vista) {
    // The find dialog is made at the first search and then kept, so its text is still there for a
    // repeated search.
    if (!buscar_) buscar_ = std::make_unique<TFormBuscarTexto>(tServiciosBuscarTexto{}, this);
    buscar_->Buscar_En(datos, repetir, vista, kTituloRejilla);
  };
  Hay_Texto_Busqueda = [this] {
    return buscar_ && buscar_->cbTextoBuscado && !buscar_->cbTextoBuscado->currentText().isEmpty();
  };
  Localizar = [](const tParametrosLocalizar& parametros) {
    // Without a data module there is no database to look in, and -1 reads as nothing chosen.
    return FormModuloDatos ? Localizar_Registro(*FormModuloDatos->DbBds, parametros) : -1;
  };
  Actualizar_Acciones();
}

// datos_ and ds_ are members and are destroyed before the child widgets, which QWidget deletes
// later. The grid and the model are detached first so that they do not reach for data that is
// gone.
TFormConfig::~TFormConfig() {
  Quitar_Activa();
  Rejilla->SetModel(nullptr);
  modelo_->SetDataSource(nullptr);
}

void TFormConfig::showEvent(QShowEvent* evento) {
  QDialog::showEvent(evento);
  // The shared record actions address the chooser while it is open.
  if (!activa_) {
    anterior_ = Fijar_Ventana_Activa(this);
    activa_ = true;
  }
}

// Accepting and rejecting both pass through here, so the previous window is active again before
// exec returns to the caller.
void TFormConfig::done(int resultado) {
  Quitar_Activa();
  QDialog::done(resultado);
}

// Called from done and again from the destructor; activa_ makes the second call do nothing.
void TFormConfig::Quitar_Activa() {
  if (!activa_) return;
  activa_ = false;
  Fijar_Ventana_Activa(anterior_);
  anterior_ = nullptr;
}

// Restoring needs a row, while editing and deleting need a store as well. To be called when the
// number of rows may have changed.
void TFormConfig::Actualizar_Acciones() {
  const bool hay = !datos_.IsEmpty();
  BtnRestaurar->setEnabled(hay);
  btnEliminar_->setEnabled(hay && config_);
  btnEditar_->setEnabled(hay && config_);
}

std::optional<int32_t> TFormConfig::Elegida() const {
  if (datos_.IsEmpty()) return std::nullopt;
  return static_cast<int32_t>(datos_.FieldByName("Id").AsInteger());
}

// Walks the rows with the controls disabled so the grid does not follow, then returns to the
// bookmark before enabling them, which leaves the user's selection as it was.
std::vector<int32_t> TFormConfig::Ids() {
  std::vector<int32_t> ids;
  const platform::dataset::TBookmark marca = datos_.GetBookmark();
  datos_.DisableControls();
  for (datos_.First(); !datos_.Eof(); datos_.Next()) {
    ids.push_back(static_cast<int32_t>(datos_.FieldByName("Id").AsInteger()));
  }
  datos_.GotoBookmark(marca);
  datos_.EnableControls();
  return ids;
}

// Returns true for the three messages handled here and false for others. A wmAccionRegistro with
// another WParam runs nothing, but still moves the focus to the grid and counts as handled.
bool TFormConfig::Mensaje(const tMensajeVentana& mensaje) {
  switch (mensaje.Mensaje) {
    case wmAccionRegistro:
      if (mensaje.WParam == arEditar) Editar();
      else if (mensaje.WParam == arEliminar) Eliminar();
      else if (mensaje.WParam == arInforme) Imprimir_cxGrid(Rejilla, Impresora, kTituloRejilla, false);
      Rejilla->setFocus();
      return true;
    case wmBuscarTexto:
      Buscar(mensaje.WParam != 0);
      return true;
    case wmLocalizarRegistro:
      Localizar_Fila();
      return true;
    default: return false;
  }
}

void TFormConfig::Buscar(bool repetir) {
  if (datos_.IsEmpty()) {
    Servicio_Avisos().Mostrar("", "No hay registros disponibles en esta base de datos", taInformacion);
    return;
  }
  if (Buscar_En) Buscar_En(datos_, repetir, Vista);
  // Repeating a search is offered once there is a text to repeat, so the state is refreshed after
  // the dialog has been used.
  if (PresentadorComun) PresentadorComun->Habilitar(tAccionComun::RepBuscar, Hay_Texto_Busqueda && Hay_Texto_Busqueda());
}

void TFormConfig::Localizar_Fila() {
  if (datos_.IsEmpty()) {
    Servicio_Avisos().Mostrar("", "No hay registros disponibles en esta base de datos", taInformacion);
    return;
  }
  // The dialog reads BdConfig itself: only the rows this chooser lists,
  // named by their numeric keys.
  std::string lista;
  // Ids 3, 7 and 12 give "3, 7, 12" and the condition "Id IN (3, 7, 12)". The empty check above
  // guarantees at least one number, as an empty list would not be valid SQL.
  for (int32_t id : Ids()) lista += (lista.empty() ? "" : ", ") + std::to_string(id);
  tParametrosLocalizar p;
  p.Titulo = kTituloRejilla;
  p.Nombre_Tabla = "BdConfig";
  p.Condicion = "Id IN (" + lista + ")";
  p.Etiqueta = "Nombre";
  p.Campo_Busqueda = "sNombre";
  p.Campo_Clave = "Id";
  const int id = Localizar ? Localizar(p) : -1;
  // Zero or a negative result means no choice, and the selection stays where it is.
  if (id <= 0) return;
  datos_.Locate("Id", {TFieldValue(static_cast<int64_t>(id))});
}

void TFormConfig::Restaurar() {
  const auto id = Elegida();
  if (!id) return;
  const std::string patron = kPreguntaRestaurar;
  const size_t at = patron.find("%s");
  // Puts the name in place of the first "%s" and skips its two characters: with "a %s b", at is 2
  // and the rest starts at 4. The pattern must contain the mark.
  const std::string pregunta =
      patron.substr(0, at) + datos_.FieldByName("sNombre").AsString() + patron.substr(at + 2);
  // Nothing is restored here: accept ends the dialog, and the caller reads the Id through Elegida.
  if (Servicio_Avisos().Preguntar("", pregunta, false, taConfirmacion, baSiNo)) accept();
}

void TFormConfig::Editar() {
  const auto id = Elegida();
  // Checked again although the button is disabled in these cases, since Mensaje and the double
  // click also lead here.
  if (!config_ || !id) return;
  tConfigNombrada f;
  f.Id = *id;
  f.Nombre = datos_.FieldByName("sNombre").AsString();
  f.Notas = datos_.FieldByName("mNotas").AsString();
  TFormEditarConfig dialogo(TFormEditarConfig::mcEditar, f, this);
  if (!Ejecutar_Dialogo(dialogo)) return;
  const auto [nombre, notas] = dialogo.Eleccion();
  // Ejecutar_Dialogo can be replaced, so the name is checked once more before it reaches the
  // store.
  if (nombre.empty()) return;
  // The store comes first: if it throws, the list still shows the old name and notes.
  config_->Editar_Nombrada(f.Id, nombre, notas);
  datos_.Edit();
  datos_.FieldByName("sNombre").SetAsString(nombre);
  datos_.FieldByName("mNotas").SetAsString(notas);
  datos_.Post();
}

void TFormConfig::Eliminar() {
  const auto id = Elegida();
  if (!config_ || !id) return;
  tConfigNombrada f;
  f.Id = *id;
  f.Nombre = datos_.FieldByName("sNombre").AsString();
  f.Notas = datos_.FieldByName("mNotas").AsString();
  // With "Pre&sentar los datos del registro a borrar" the row is shown first.
  if (Config().Leer(cfg::VerRegBorrar)) {
    TFormEditarConfig dialogo(TFormEditarConfig::mcEliminar, f, this);
    if (!Ejecutar_Dialogo(dialogo)) return;
  }
  // Asked whether or not the row was shown first, so with that option on the user answers twice.
  if (!Confirmar_Eliminacion(f.Nombre)) return;
  config_->Eliminar_Nombrada(f.Id);
  datos_.Delete();
  // Deleting the last row leaves the list empty, and the three buttons must then be disabled.
  Actualizar_Acciones();
}

// The callbacks hold a reference to config, which must outlive the returned object.
tDialogosConfig Dialogos_Config(TConfigTablas& config, QWidget* padre) {
  // Without a parent the dialogs open over the active window.
  const auto dueno = [padre] { return padre ? padre : QApplication::activeWindow(); };
  tDialogosConfig d;
  d.Nombrar = [dueno](const std::vector<tConfigNombrada>& existentes, const tDialogosConfig::tConfirmar& confirmar)
      -> std::optional<std::pair<std::string, std::string>> {
    TFormEditarConfig dialogo(existentes, confirmar, dueno());
    if (dialogo.exec() != QDialog::Accepted) return std::nullopt;
    return dialogo.Eleccion();
  };
  d.Elegir = [&config, dueno](const std::string& titulo,
                              const std::vector<tConfigNombrada>& existentes) -> std::optional<int32_t> {
    TFormConfig dialogo(titulo, existentes, &config, dueno());
    if (dialogo.exec() != QDialog::Accepted) return std::nullopt;
    // The dialog is closed but still exists, so its current row can be read. An empty list gives
    // nullopt, the same as cancelling.
    return dialogo.Elegida();
  };
  return d;
}

}  // namespace nrv
