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
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/shell/presentador_comun.h"
#include "data/config.h"
#include "data/globales.h"
#include "foundation/core/avisos.h"
#include "foundation/core/textos_fecha.h"

namespace nrv {

namespace {

QString Q(const std::string& t) { return QString::fromStdString(t); }

constexpr const char* kImprimirConfigNoDisponible =
    "El informe de las configuraciones de tabla todavía no está disponible en esta versión del programa.";
constexpr const char* kBuscarConfigNoDisponible =
    "Buscar y localizar en las configuraciones de tabla todavía no está disponible en esta versión del programa.";

QString Texto_Fecha(TDateTime fecha) {
  if (fecha <= 0) return {};
  return Q(FormatDateTime("dd/mm/yyyy hh:nn", fecha));
}

}  // namespace

// ---- Naming

namespace {

const char* Titulo_Modo(TFormEditarConfig::tModo modo) {
  switch (modo) {
    case TFormEditarConfig::mcEditar: return "Editar configuración de tabla";
    case TFormEditarConfig::mcEliminar: return "Eliminar configuración de tabla";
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
  luNombre->setCurrentIndex(-1);
  luNombre->setFocus();
}

TFormEditarConfig::TFormEditarConfig(tModo modo, const tConfigNombrada& fila, QWidget* padre)
    : QDialog(padre), modo_(modo == mcEliminar ? mcEliminar : mcEditar) {
  Construir();
  edNombre->setText(Q(fila.Nombre));
  mNotas->setPlainText(Q(fila.Notas));
  if (modo_ == mcEliminar) {
    edNombre->setReadOnly(true);
    edNombre->setEnabled(false);
    mNotas->setReadOnly(true);
    mNotas->setEnabled(false);
    BtnAceptar->setEnabled(true);
  } else {
    edNombre->setFocus();
    edNombre->selectAll();
  }
}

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
    luNombre->setInsertPolicy(QComboBox::NoInsert);
    luNombre->lineEdit()->setMaxLength(100);
    etiqueta->setBuddy(luNombre);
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
    if (modo_ == mcEditar && edNombre->text().trimmed().isEmpty()) return;
    accept();
    return;
  }
  const std::string nombre = luNombre->currentText().trimmed().toStdString();
  if (nombre.empty()) return;
  if (!confirmar_ || confirmar_(nombre)) {
    accept();
  } else {
    luNombre->setFocus();
  }
}

std::pair<std::string, std::string> TFormEditarConfig::Eleccion() const {
  const QString nombre = luNombre ? luNombre->currentText() : edNombre->text();
  return {nombre.trimmed().toStdString(), mNotas->toPlainText().toStdString()};
}

// ---- Choosing

TFormConfig::TFormConfig(const std::string& titulo, const std::vector<tConfigNombrada>& filas, TConfigTablas* config,
                         QWidget* padre)
    : QDialog(padre), filas_(filas), config_(config) {
  setObjectName("FormConfig");
  setWindowTitle(Q(titulo));
  setMinimumSize(300, 200);
  resize(640, 380);
  auto* capa = new QVBoxLayout(this);
  BtnRestaurar = new QPushButton("&Restaurar la configuración seleccionada", this);
  BtnRestaurar->setObjectName("BtnRestaurar");
  capa->addWidget(BtnRestaurar, 0, Qt::AlignHCenter);
  Rejilla = new QTableWidget(static_cast<int>(filas_.size()), 4, this);
  Rejilla->setObjectName("cxGrid");
  Rejilla->setHorizontalHeaderLabels({"Nombre", "Notas", "Modificado", "Creado"});
  Rejilla->setSelectionBehavior(QAbstractItemView::SelectRows);
  Rejilla->setSelectionMode(QAbstractItemView::SingleSelection);
  Rejilla->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Rejilla->verticalHeader()->hide();
  Rejilla->horizontalHeader()->setStretchLastSection(true);
  for (int i = 0; i < static_cast<int>(filas_.size()); ++i) {
    const tConfigNombrada& f = filas_[static_cast<size_t>(i)];
    Rejilla->setItem(i, 0, new QTableWidgetItem(Q(f.Nombre)));
    Rejilla->setItem(i, 1, new QTableWidgetItem(Q(f.Notas)));
    Rejilla->setItem(i, 2, new QTableWidgetItem(Texto_Fecha(f.FechaModif)));
    Rejilla->setItem(i, 3, new QTableWidgetItem(Texto_Fecha(f.FechaCreacion)));
  }
  if (!filas_.empty()) Rejilla->selectRow(0);
  capa->addWidget(Rejilla, 1);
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
  connect(Rejilla, &QTableWidget::doubleClicked, this, &TFormConfig::Restaurar);
  connect(btnEditar_, &QPushButton::clicked, this, &TFormConfig::Editar);
  connect(btnEliminar_, &QPushButton::clicked, this, &TFormConfig::Eliminar);
  connect(cerrar, &QPushButton::clicked, this, &QDialog::reject);
  Ejecutar_Dialogo = [](TFormEditarConfig& dialogo) { return dialogo.exec() == QDialog::Accepted; };
  Actualizar_Acciones();
}

TFormConfig::~TFormConfig() { Quitar_Activa(); }

void TFormConfig::showEvent(QShowEvent* evento) {
  QDialog::showEvent(evento);
  // The shared record actions address the chooser while it is open.
  if (!activa_) {
    anterior_ = Fijar_Ventana_Activa(this);
    activa_ = true;
  }
}

void TFormConfig::done(int resultado) {
  Quitar_Activa();
  QDialog::done(resultado);
}

void TFormConfig::Quitar_Activa() {
  if (!activa_) return;
  activa_ = false;
  Fijar_Ventana_Activa(anterior_);
  anterior_ = nullptr;
}

void TFormConfig::Actualizar_Acciones() {
  const bool hay = Rejilla->rowCount() > 0 && Rejilla->currentRow() >= 0;
  BtnRestaurar->setEnabled(hay);
  btnEliminar_->setEnabled(hay && config_);
  btnEditar_->setEnabled(hay && config_);
}

std::optional<int32_t> TFormConfig::Elegida() const {
  const int fila = Rejilla->currentRow();
  if (fila < 0 || fila >= static_cast<int>(filas_.size())) return std::nullopt;
  return filas_[static_cast<size_t>(fila)].Id;
}

bool TFormConfig::Mensaje(const tMensajeVentana& mensaje) {
  switch (mensaje.Mensaje) {
    case wmAccionRegistro:
      if (mensaje.WParam == arEditar) Editar();
      else if (mensaje.WParam == arEliminar) Eliminar();
      else if (mensaje.WParam == arInforme) Servicio_Avisos().Mostrar("", kImprimirConfigNoDisponible, taInformacion);
      Rejilla->setFocus();
      return true;
    case wmBuscarTexto:
    case wmLocalizarRegistro:
      if (Rejilla->rowCount() == 0) {
        Servicio_Avisos().Mostrar("", "No hay registros disponibles en esta base de datos", taInformacion);
      } else {
        Servicio_Avisos().Mostrar("", kBuscarConfigNoDisponible, taInformacion);
      }
      return true;
    default: return false;
  }
}

void TFormConfig::Restaurar() {
  const int fila = Rejilla->currentRow();
  if (fila < 0 || fila >= static_cast<int>(filas_.size())) return;
  const std::string patron = kPreguntaRestaurar;
  const size_t at = patron.find("%s");
  const std::string pregunta = patron.substr(0, at) + filas_[static_cast<size_t>(fila)].Nombre + patron.substr(at + 2);
  if (Servicio_Avisos().Preguntar("", pregunta, false, taConfirmacion, baSiNo)) accept();
}

void TFormConfig::Editar() {
  const int fila = Rejilla->currentRow();
  if (!config_ || fila < 0 || fila >= static_cast<int>(filas_.size())) return;
  tConfigNombrada& f = filas_[static_cast<size_t>(fila)];
  TFormEditarConfig dialogo(TFormEditarConfig::mcEditar, f, this);
  if (!Ejecutar_Dialogo(dialogo)) return;
  const auto [nombre, notas] = dialogo.Eleccion();
  if (nombre.empty()) return;
  config_->Editar_Nombrada(f.Id, nombre, notas);
  f.Nombre = nombre;
  f.Notas = notas;
  Rejilla->item(fila, 0)->setText(Q(nombre));
  Rejilla->item(fila, 1)->setText(Q(notas));
}

void TFormConfig::Eliminar() {
  const int fila = Rejilla->currentRow();
  if (!config_ || fila < 0 || fila >= static_cast<int>(filas_.size())) return;
  const tConfigNombrada& f = filas_[static_cast<size_t>(fila)];
  // With "Pre&sentar los datos del registro a borrar" the row is shown first.
  if (Config().Leer(cfg::VerRegBorrar)) {
    TFormEditarConfig dialogo(TFormEditarConfig::mcEliminar, f, this);
    if (!Ejecutar_Dialogo(dialogo)) return;
  }
  if (!Confirmar_Eliminacion(f.Nombre)) return;
  config_->Eliminar_Nombrada(f.Id);
  filas_.erase(filas_.begin() + fila);
  Rejilla->removeRow(fila);
  Actualizar_Acciones();
}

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
    return dialogo.Elegida();
  };
  return d;
}

}  // namespace nrv
