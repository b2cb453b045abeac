/*
 * Lets the user edit a recurrence rule and its exceptions on two tabs. Cargar spreads a
 * tModeloRecurrencia over the controls and Modelo gathers a fresh one from them, so between the
 * two calls the widgets themselves hold the rule; only the exceptions live in a vector,
 * excepciones_, which the list widget mirrors. User changes to the rule or to the exception list
 * leave through Cambiado, and cargando_ mutes the rule page's signals while Cargar writes. Button
 * ids, stack pages and combo positions are stored in the model as plain numbers, so the order in
 * which controls are added is part of the data format.
 */
#include "app/tasks/editor_recurrencia.h"

#include <algorithm>
#include <cmath>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include "foundation/core/fecha_hora.h"
#include "gridhelpers/calendario2000.h"

namespace nrv {

namespace {

QDateTime QDateTime_De(double instante) {
  const double dia = std::floor(instante);
  const qint64 segundos = std::llround((instante - dia) * 86400.0);
  return QDateTime(QDate_De(dia), QTime(0, 0)).addSecs(segundos);
}
// The inverse of QDateTime_De, keeping milliseconds: 18:00 is 64800000 ms, a fraction of 0.75.
double Instante_De(const QDateTime& momento) {
  return Fecha_De(momento.date()) + momento.time().msecsSinceStartOfDay() / 86400000.0;
}

QString Mayuscula(QString texto) {
  if (!texto.isEmpty()) texto[0] = texto[0].toUpper();
  return texto;
}

}  // namespace


TEditorRecurrencia::TEditorRecurrencia(QWidget* parent) : QWidget(parent) {
  setObjectName("EditorRecurrencia");
  auto* raiz = new QVBoxLayout(this);
  raiz->setContentsMargins(0, 0, 0, 0);
  Paginas = new QTabWidget(this);
  Paginas->addTab(Pagina_Recurrencia(), "Recurrencia");
  Paginas->addTab(Pagina_Excepciones(), "Excepciones");
  raiz->addWidget(Paginas);
  // Must follow both page builders, because Cargar writes to controls of either page. The default
  // model gives each radio group a checked button from the start.
  Cargar({});
}

QWidget* TEditorRecurrencia::Pagina_Recurrencia() {
  auto* pagina = new QWidget(this);
  auto* fila = new QHBoxLayout(pagina);
  auto* tipo = new QGroupBox("Tipo", pagina);
  auto* tipoLayout = new QVBoxLayout(tipo);
  GrupoTipo = new QButtonGroup(this);
  // The id is the frequency itself: Modelo returns it as Frecuencia and the click handler uses it
  // as the index into Detalles. The stack pages below must therefore be added in the order of
  // kFrecuenciasPagina.
  for (int i = 0; i < 6; ++i) {
    auto* boton = new QRadioButton(QString::fromUtf8(kFrecuenciasPagina[i]), tipo);
    GrupoTipo->addButton(boton, i);
    tipoLayout->addWidget(boton);
  }
  tipoLayout->addStretch();
  fila->addWidget(tipo);

  auto* derecha = new QVBoxLayout;
  auto* detalles = new QGroupBox("Detalles", pagina);
  auto* detallesLayout = new QVBoxLayout(detalles);
  auto* intervalo = new QHBoxLayout;
  intervalo->addWidget(new QLabel("Intervalo", detalles));
  Intervalo = new QSpinBox(detalles);
  Intervalo->setRange(1, 32767);
  intervalo->addWidget(Intervalo);
  intervalo->addStretch();
  detallesLayout->addLayout(intervalo);
  Detalles = new QStackedWidget(detalles);
  // These two types have no details, yet they need blank pages at indices 0 and 1 so that the
  // daily page lands on 2 and the rest follow.
  Detalles->addWidget(new QWidget(Detalles));  // Ninguna
  Detalles->addWidget(new QWidget(Detalles));  // Horaria
  {
    auto* diaria = new QWidget(Detalles);
    auto* l = new QVBoxLayout(diaria);
    cadaDia_ = new QRadioButton("Cada día", diaria);
    cadaLaborable_ = new QRadioButton("Cada día laborable", diaria);
    cadaLaborable_->setMinimumWidth(150);
    auto* g = new QButtonGroup(diaria);
    g->addButton(cadaDia_);
    g->addButton(cadaLaborable_);
    l->addWidget(cadaDia_);
    l->addWidget(cadaLaborable_);
    l->addStretch();
    Detalles->addWidget(diaria);
  }
  const QLocale local(QLocale::Spanish, QLocale::Spain);
  {
    auto* semanal = new QWidget(Detalles);
    auto* l = new QGridLayout(semanal);
    // Four boxes to a row: Friday, i = 4, starts the second row at column 0.
    for (int i = 0; i < 7; ++i) {
      // Monday first: Qt numbers Monday 1 .. Sunday 7.
      dias_[static_cast<size_t>(i)] = new QCheckBox(Mayuscula(local.dayName(i + 1).left(3)), semanal);
      l->addWidget(dias_[static_cast<size_t>(i)], i / 4, i % 4);
    }
    Detalles->addWidget(semanal);
  }
  // Builds the pair "same day" or "every nth weekday" for both the monthly and the yearly page.
  // The pointers are taken by reference, so the caller's members are filled in here. The returned
  // layout has no owner until the caller adds it to its own.
  auto opciones = [&local](QWidget* padre, const char* mismo, QRadioButton*& botonMismo, QRadioButton*& botonCada,
                                 QComboBox*& ordinal, QComboBox*& dia) {
    auto* l = new QGridLayout;
    botonMismo = new QRadioButton(QString::fromUtf8(mismo), padre);
    botonCada = new QRadioButton("Cada", padre);
    auto* g = new QButtonGroup(padre);
    g->addButton(botonMismo);
    g->addButton(botonCada);
    ordinal = new QComboBox(padre);
    for (const char* o : kOrdinales) ordinal->addItem(QString::fromUtf8(o));
    dia = new QComboBox(padre);
    // Positions are stored as DiaMes and DiaAnio: 0 working day, 1 weekend day, 2 Monday up to 8
    // Sunday. Cargar clamps to this same 0 to 8 range.
    dia->addItem("día laborable");
    dia->addItem("día de fin de semana");
    for (int i = 1; i <= 7; ++i) dia->addItem(local.dayName(i));
    dia->setFixedWidth(160);
    dia->setMaxVisibleItems(20);
    l->addWidget(botonMismo, 0, 0, 1, 3);
    l->addWidget(botonCada, 1, 0);
    l->addWidget(ordinal, 1, 1);
    l->addWidget(dia, 1, 2);
    return l;
  };
  {
    auto* mensual = new QWidget(Detalles);
    auto* l = new QVBoxLayout(mensual);
    l->addLayout(opciones(mensual, "El mismo día de cada mes", mismoDiaMes_, cadaMes_, ordinalMes_, diaMes_));
    l->addStretch();
    Detalles->addWidget(mensual);
  }
  {
    auto* anual = new QWidget(Detalles);
    auto* l = new QVBoxLayout(anual);
    l->addLayout(opciones(anual, "El mismo día de cada año", mismoDiaAnio_, cadaAnio_, ordinalAnio_, diaAnio_));
    auto* rejilla = new QGridLayout;
    for (int i = 0; i < 12; ++i) {
      // Initials repeat (March and May are both M), so the tooltip carries the full name.
      meses_[static_cast<size_t>(i)] = new QCheckBox(local.monthName(i + 1).left(1).toUpper(), anual);
      meses_[static_cast<size_t>(i)]->setToolTip(Mayuscula(local.monthName(i + 1)));
      rejilla->addWidget(meses_[static_cast<size_t>(i)], i / 6, i % 6);
    }
    l->addLayout(rejilla);
    l->addStretch();
    Detalles->addWidget(anual);
  }
  detallesLayout->addWidget(Detalles);
  derecha->addWidget(detalles);

  auto* duracion = new QGroupBox("Duración", pagina);
  auto* d = new QGridLayout(duracion);
  grupoFin_ = new QButtonGroup(this);
  // The id is the model's Fin, and also the grid row, which puts the occurrence count beside
  // option 1 and the end date beside option 2.
  for (int i = 0; i < 3; ++i) {
    auto* boton = new QRadioButton(QString::fromUtf8(kFinesRegla[i]), duracion);
    grupoFin_->addButton(boton, i);
    d->addWidget(boton, i, 0);
  }
  ocurrencias_ = new QSpinBox(duracion);
  ocurrencias_->setRange(1, 99999);
  d->addWidget(ocurrencias_, 1, 1);
  d->addWidget(new QLabel("ocurrencias", duracion), 1, 2);
  hasta_ = new QDateEdit(duracion);
  hasta_->setDisplayFormat("dd/MM/yyyy");
  hasta_->setCalendarPopup(true);
  hasta_->setDate(QDate::currentDate());
  d->addWidget(hasta_, 2, 1, 1, 2);
  derecha->addWidget(duracion);
  fila->addLayout(derecha, 1);

  // idClicked reports user clicks only, not setChecked, which is why Cargar switches the stack
  // page itself. One choice can emit Cambiado several times, since the buttons' toggled signals
  // are connected below as well.
  connect(GrupoTipo, &QButtonGroup::idClicked, this, [this](int id) {
    Detalles->setCurrentIndex(id);
    if (!cargando_) emit Cambiado();
  });
  // The search is recursive and reaches the controls inside the stack pages, but it sees only what
  // exists by now: a control created after this loop would change without emitting Cambiado.
  for (QObject* control : pagina->findChildren<QObject*>()) {
    if (auto* b = qobject_cast<QAbstractButton*>(control)) {
      connect(b, &QAbstractButton::toggled, this, [this] {
        if (!cargando_) emit Cambiado();
      });
    } else if (auto* s = qobject_cast<QSpinBox*>(control)) {
      connect(s, &QSpinBox::valueChanged, this, [this] {
        if (!cargando_) emit Cambiado();
      });
    } else if (auto* c = qobject_cast<QComboBox*>(control)) {
      connect(c, &QComboBox::currentIndexChanged, this, [this] {
        if (!cargando_) emit Cambiado();
      });
    } else if (auto* e = qobject_cast<QDateEdit*>(control)) {
      connect(e, &QDateEdit::dateChanged, this, [this] {
        if (!cargando_) emit Cambiado();
      });
    }
  }
  return pagina;
}

QWidget* TEditorRecurrencia::Pagina_Excepciones() {
  auto* pagina = new QWidget(this);
  auto* l = new QVBoxLayout(pagina);
  l->addWidget(new QLabel("Excepciones", pagina));
  Excepciones = new QListWidget(pagina);
  l->addWidget(Excepciones);
  auto* nueva = new QHBoxLayout;
  excepcionIni_ = new QDateTimeEdit(QDateTime::currentDateTime(), pagina);
  excepcionFin_ = new QDateTimeEdit(QDateTime::currentDateTime().addSecs(3600), pagina);
  for (QDateTimeEdit* e : {excepcionIni_, excepcionFin_}) {
    e->setDisplayFormat("dd/MM/yyyy hh:mm");
    e->setCalendarPopup(true);
    nueva->addWidget(e);
  }
  auto* anadir = new QPushButton("Añadir", pagina);
  auto* eliminar = new QPushButton("Eliminar", pagina);
  auto* limpiar = new QPushButton("Limpiar", pagina);
  nueva->addWidget(anadir);
  nueva->addWidget(eliminar);
  nueva->addWidget(limpiar);
  l->addLayout(nueva);
  connect(anadir, &QPushButton::clicked, this, [this] {
    const platform::recurrence::Occurrence o{Instante_De(excepcionIni_->dateTime()),
                                             Instante_De(excepcionFin_->dateTime())};
    // An end before the start is dropped without a message; equal instants are accepted, and
    // duplicates are not checked.
    if (o.End < o.Start) return;
    excepciones_.push_back(o);
    Mostrar_Excepciones();
    emit Cambiado();
  });
  connect(eliminar, &QPushButton::clicked, this, [this] {
    const int fila = Excepciones->currentRow();
    // currentRow is -1 with nothing selected. The row serves directly as the vector index, which
    // holds because Mostrar_Excepciones lists the vector in its own order.
    if (fila < 0 || fila >= static_cast<int>(excepciones_.size())) return;
    excepciones_.erase(excepciones_.begin() + fila);
    Mostrar_Excepciones();
    emit Cambiado();
  });
  connect(limpiar, &QPushButton::clicked, this, [this] {
    if (excepciones_.empty()) return;
    excepciones_.clear();
    Mostrar_Excepciones();
    emit Cambiado();
  });
  return pagina;
}

// Rebuilds the whole list from excepciones_, so it has to run after every change to the vector to
// keep rows and indices aligned.
void TEditorRecurrencia::Mostrar_Excepciones() {
  Excepciones->clear();
  for (const auto& o : excepciones_) {
    Excepciones->addItem(QDateTime_De(o.Start).toString("dd/MM/yyyy hh:mm") + " - " +
                         QDateTime_De(o.End).toString("dd/MM/yyyy hh:mm"));
  }
}

// Out-of-range numbers are clamped, so a Frecuencia of 9 selects id 5 and button() cannot return
// null. The spin boxes apply their own limits, turning an Ocurrencias of 0 into 1, so Modelo may
// return slightly different values from those loaded.
void TEditorRecurrencia::Cargar(const tModeloRecurrencia& m) {
  cargando_ = true;
  GrupoTipo->button(std::clamp(m.Frecuencia, 0, 5))->setChecked(true);
  Detalles->setCurrentIndex(std::clamp(m.Frecuencia, 0, 5));
  Intervalo->setValue(m.Frecuencia == rfNinguna ? 1 : m.Intervalo);
  (m.CadaDiaLaborable ? cadaLaborable_ : cadaDia_)->setChecked(true);
  for (size_t i = 0; i < 7; ++i) dias_[i]->setChecked(m.Dias[i]);
  (m.OpcionMes == 1 ? cadaMes_ : mismoDiaMes_)->setChecked(true);
  ordinalMes_->setCurrentIndex(std::clamp(m.OrdinalMes, 0, 3));
  diaMes_->setCurrentIndex(std::clamp(m.DiaMes, 0, 8));
  (m.OpcionAnio == 1 ? cadaAnio_ : mismoDiaAnio_)->setChecked(true);
  ordinalAnio_->setCurrentIndex(std::clamp(m.OrdinalAnio, 0, 3));
  diaAnio_->setCurrentIndex(std::clamp(m.DiaAnio, 0, 8));
  for (size_t i = 0; i < 12; ++i) meses_[i]->setChecked(m.Meses[i]);
  grupoFin_->button(std::clamp(m.Fin, 0, 2))->setChecked(true);
  ocurrencias_->setValue(m.Ocurrencias);
  // With any other kind of end the picker keeps the date it already showed, initially today's.
  if (m.Fin == frHasta) hasta_->setDate(QDate_De(m.Hasta));
  excepciones_ = m.Excepciones;
  Mostrar_Excepciones();
  Paginas->setCurrentIndex(0);
  cargando_ = false;
}

// Reads hidden detail pages too, so the result carries settings of types that are not selected;
// Frecuencia and Fin tell which were chosen. checkedId is -1 when no button is checked, which
// becomes no recurrence or no end.
tModeloRecurrencia TEditorRecurrencia::Modelo() const {
  tModeloRecurrencia m;
  m.Frecuencia = GrupoTipo->checkedId() < 0 ? rfNinguna : GrupoTipo->checkedId();
  m.Intervalo = Intervalo->value();
  m.Fin = grupoFin_->checkedId() < 0 ? frInfinito : grupoFin_->checkedId();
  m.Ocurrencias = ocurrencias_->value();
  m.Hasta = Fecha_De(hasta_->date());
  m.CadaDiaLaborable = cadaLaborable_->isChecked();
  for (size_t i = 0; i < 7; ++i) m.Dias[i] = dias_[i]->isChecked();
  m.OpcionMes = cadaMes_->isChecked() ? 1 : 0;
  m.OrdinalMes = ordinalMes_->currentIndex();
  m.DiaMes = diaMes_->currentIndex();
  m.OpcionAnio = cadaAnio_->isChecked() ? 1 : 0;
  m.OrdinalAnio = ordinalAnio_->currentIndex();
  m.DiaAnio = diaAnio_->currentIndex();
  for (size_t i = 0; i < 12; ++i) m.Meses[i] = meses_[i]->isChecked();
  m.Excepciones = excepciones_;
  return m;
}

void TEditorRecurrencia::Fijar_Editable(bool editable) {
  // Disabling the page contents instead of the tab widget keeps the tabs clickable, so both pages
  // can still be viewed when read-only.
  for (int i = 0; i < Paginas->count(); ++i) Paginas->widget(i)->setEnabled(editable);
}

// Proposes a one-hour exception from the given instant: a fraction of 0.375 yields 09:00 to 10:00.
// Zero or negative leaves the editors alone. Neither editor is connected to Cambiado, so this does
// not count as a change.
void TEditorRecurrencia::Fijar_Fecha_Inicio(double fecha) {
  if (fecha <= 0) return;
  excepcionIni_->setDateTime(QDateTime_De(fecha));
  excepcionFin_->setDateTime(QDateTime_De(fecha + 1.0 / 24));
}

}  // namespace nrv
