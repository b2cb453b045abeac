#include "app/shell/form_config.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "data/globales.h"
#include "foundation/core/avisos.h"
#include "foundation/core/textos_fecha.h"

namespace nrv {

namespace {

QString Q(const std::string& t) { return QString::fromStdString(t); }

QString Texto_Fecha(TDateTime fecha) {
  if (fecha <= 0) return {};
  return Q(FormatDateTime("dd/mm/yyyy hh:nn", fecha));
}

}  // namespace

// ---- Naming

TFormEditarConfig::TFormEditarConfig(const std::vector<tConfigNombrada>& existentes,
                                     tDialogosConfig::tConfirmar confirmar, QWidget* padre)
    : QDialog(padre), confirmar_(std::move(confirmar)) {
  setObjectName("FormEditarConfig");
  setWindowTitle("Añadir configuración de tabla");
  setMinimumSize(610, 350);
  auto* capa = new QVBoxLayout(this);
  auto* etiqueta = new QLabel("No&mbre", this);
  luNombre = new QComboBox(this);
  luNombre->setObjectName("luNombre");
  luNombre->setEditable(true);
  luNombre->setInsertPolicy(QComboBox::NoInsert);
  luNombre->lineEdit()->setMaxLength(100);
  QStringList nombres;
  for (const tConfigNombrada& n : existentes) nombres << Q(n.Nombre);
  nombres.sort(Qt::CaseInsensitive);
  luNombre->addItems(nombres);
  luNombre->setCurrentIndex(-1);
  etiqueta->setBuddy(luNombre);
  capa->addWidget(etiqueta);
  capa->addWidget(luNombre);
  capa->addWidget(new QLabel("Notas", this));
  mNotas = new QPlainTextEdit(this);
  mNotas->setObjectName("mNotas");
  capa->addWidget(mNotas, 1);
  auto* botones = new QHBoxLayout;
  botones->addStretch(1);
  BtnAceptar = new QPushButton("&Aceptar", this);
  BtnAceptar->setEnabled(false);
  auto* cancelar = new QPushButton("&Cancelar", this);
  botones->addWidget(BtnAceptar);
  botones->addWidget(cancelar);
  botones->addStretch(1);
  capa->addLayout(botones);
  connect(luNombre, &QComboBox::editTextChanged, this,
          [this](const QString& texto) { BtnAceptar->setEnabled(!texto.trimmed().isEmpty()); });
  connect(BtnAceptar, &QPushButton::clicked, this, &TFormEditarConfig::Aceptar);
  connect(cancelar, &QPushButton::clicked, this, &QDialog::reject);
  luNombre->setFocus();
}

void TFormEditarConfig::Aceptar() {
  const std::string nombre = luNombre->currentText().trimmed().toStdString();
  if (nombre.empty()) return;
  if (!confirmar_ || confirmar_(nombre)) {
    accept();
  } else {
    luNombre->setFocus();
  }
}

std::pair<std::string, std::string> TFormEditarConfig::Eleccion() const {
  return {luNombre->currentText().trimmed().toStdString(), mNotas->toPlainText().toStdString()};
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
  btnEliminar_ = new QPushButton("Eliminar registro", this);
  auto* cerrar = new QPushButton("Cerrar la función", this);
  botones->addWidget(btnEliminar_);
  botones->addStretch(1);
  botones->addWidget(cerrar);
  capa->addLayout(botones);
  connect(BtnRestaurar, &QPushButton::clicked, this, &TFormConfig::Restaurar);
  connect(Rejilla, &QTableWidget::doubleClicked, this, &TFormConfig::Restaurar);
  connect(btnEliminar_, &QPushButton::clicked, this, &TFormConfig::Eliminar);
  connect(cerrar, &QPushButton::clicked, this, &QDialog::reject);
  Actualizar_Acciones();
}

void TFormConfig::Actualizar_Acciones() {
  const bool hay = Rejilla->rowCount() > 0 && Rejilla->currentRow() >= 0;
  BtnRestaurar->setEnabled(hay);
  btnEliminar_->setEnabled(hay && config_);
}

std::optional<int32_t> TFormConfig::Elegida() const {
  const int fila = Rejilla->currentRow();
  if (fila < 0 || fila >= static_cast<int>(filas_.size())) return std::nullopt;
  return filas_[static_cast<size_t>(fila)].Id;
}

void TFormConfig::Restaurar() {
  const int fila = Rejilla->currentRow();
  if (fila < 0 || fila >= static_cast<int>(filas_.size())) return;
  const std::string patron = kPreguntaRestaurar;
  const size_t at = patron.find("%s");
  const std::string pregunta = patron.substr(0, at) + filas_[static_cast<size_t>(fila)].Nombre + patron.substr(at + 2);
  if (Servicio_Avisos().Preguntar("", pregunta, false, taConfirmacion, baSiNo)) accept();
}

void TFormConfig::Eliminar() {
  const int fila = Rejilla->currentRow();
  if (!config_ || fila < 0 || fila >= static_cast<int>(filas_.size())) return;
  if (!Confirmar_Eliminacion(filas_[static_cast<size_t>(fila)].Nombre)) return;
  config_->Eliminar_Nombrada(filas_[static_cast<size_t>(fila)].Id);
  filas_.erase(filas_.begin() + fila);
  Rejilla->removeRow(fila);
  Actualizar_Acciones();
}

tDialogosConfig Dialogos_Config(TConfigTablas& config, QWidget* padre) {
  tDialogosConfig d;
  d.Nombrar = [padre](const std::vector<tConfigNombrada>& existentes, const tDialogosConfig::tConfirmar& confirmar)
      -> std::optional<std::pair<std::string, std::string>> {
    TFormEditarConfig dialogo(existentes, confirmar, padre);
    if (dialogo.exec() != QDialog::Accepted) return std::nullopt;
    return dialogo.Eleccion();
  };
  d.Elegir = [&config, padre](const std::string& titulo,
                              const std::vector<tConfigNombrada>& existentes) -> std::optional<int32_t> {
    TFormConfig dialogo(titulo, existentes, &config, padre);
    if (dialogo.exec() != QDialog::Accepted) return std::nullopt;
    return dialogo.Elegida();
  };
  return d;
}

}  // namespace nrv
