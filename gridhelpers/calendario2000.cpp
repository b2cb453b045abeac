/*
 * Puts the calendar and picker rules on screen with Qt: a month calendar that paints its own day
 * cells, a button that repeats while held, the date dialog, and the button beside an edit that
 * opens it. In the dialog, user actions go to selector_, whose callbacks copy its state back into
 * the widgets. While they do so, sincronizando_ is raised so that the signals this causes are not
 * taken for user input. The date button reads the edit's text, opens the dialog through a
 * replaceable function and writes the chosen date back.
 */
#include "gridhelpers/calendario2000.h"

#include <cmath>

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QTextCharFormat>
#include <QToolTip>
#include <QVBoxLayout>

#include "foundation/core/avisos.h"
#include "foundation/core/textos_fecha.h"
#include "platform/dataset/fields.h"

namespace nrv {

namespace {

// Day 0 of a TDateTime. QDate_De and Fecha_De must both count from it, or dates would shift on the
// way to the calendar and back.
const QDate kOrigenFechas(1899, 12, 30);

// The rules separate lines with CR, while Qt's tooltips break them at LF.
QString Lineas(QString texto) { return texto.replace('\r', '\n'); }

// The edit's text as the user sees it (a masked edit's blanks included).
QString Texto_Edit(const QLineEdit* edit) { return edit->inputMask().isEmpty() ? edit->text() : edit->displayText(); }

// The date button's glyph: a small calendar sheet with a red top.
QIcon Glifo_Fecha() {
  QPixmap imagen(16, 16);
  imagen.fill(Qt::transparent);
  QPainter p(&imagen);
  p.setPen(QColor(64, 64, 64));
  p.setBrush(Qt::white);
  p.drawRect(1, 2, 13, 12);
  p.fillRect(2, 3, 12, 3, QColor(200, 0, 0));
  p.setPen(QColor(96, 96, 96));
  for (int fila = 0; fila < 3; ++fila) {
    for (int columna = 0; columna < 4; ++columna) p.drawPoint(3 + columna * 3, 8 + fila * 2);
  }
  return QIcon(imagen);
}

}  // namespace

// The time of day is the fraction and is dropped: 2.75 gives 1 January 1900, two days after the
// origin.
QDate QDate_De(TDateTime fecha) { return kOrigenFechas.addDays(static_cast<qint64>(std::floor(fecha))); }

TDateTime Fecha_De(const QDate& fecha) { return static_cast<TDateTime>(kOrigenFechas.daysTo(fecha)); }

// ---- tCalendario2000

tCalendario2000::tCalendario2000(QWidget* parent) : QCalendarWidget(parent) {
  setNavigationBarVisible(false);
  setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
  setGridVisible(true);
  setLocale(QLocale(QLocale::Spanish, QLocale::Spain));
  QTextCharFormat cabecera;
  cabecera.setBackground(Color_Qt(kColorCabeceraCalendario));
  // The explicit normal weight keeps the weekday names from following the bold font that the
  // dialog gives the calendar.
  cabecera.setFontWeight(QFont::Normal);
  setHeaderTextFormat(cabecera);
  QTextCharFormat diaNormal;
  diaNormal.setForeground(palette().color(QPalette::Text));
  // Qt colours weekends red by default. Plain text colour for both days keeps their names in the
  // header like the others; the day numbers get their colours in paintCell.
  setWeekdayTextFormat(Qt::Saturday, diaNormal);
  setWeekdayTextFormat(Qt::Sunday, diaNormal);
  // Comes after setLocale: the day names are Spanish, but the system's locale decides the first
  // day of the week.
  Primer_Dia_Locale(QLocale::system());
  if (auto* tabla = findChild<QTableView*>()) {
    vista_ = tabla->viewport();
    // Without tracking, moves arrive only while a button is pressed, and the day tooltips depend
    // on plain moves.
    vista_->setMouseTracking(true);
    vista_->installEventFilter(this);
  }
  connect(this, &QCalendarWidget::selectionChanged, this, [this] {
    if (OnChange) OnChange();
  });
  // A click on the day already selected changes no selection and is reported only here. A click on
  // another day raises both signals, so OnChange must bear being called twice for one date.
  connect(this, &QCalendarWidget::clicked, this, [this] {
    if (OnChange) OnChange();
  });
}

void tCalendario2000::Primer_Dia_Locale(const QLocale& locale) {
  // Qt counts Monday 1 to Sunday 7 and the rule expects Monday 0 to Sunday 6, hence the - 1. The
  // result has Sunday as 0, which Qt::DayOfWeek lacks, so that value is mapped by hand.
  const int primero = Primer_Dia_Calendario(static_cast<int>(locale.firstDayOfWeek()) - 1);
  setFirstDayOfWeek(primero == 0 ? Qt::Sunday : static_cast<Qt::DayOfWeek>(primero));
}

// The remainder turns Qt's Sunday, 7, into 0. The nrv:: prefix is needed because this method hides
// the free function of the same name.
int tCalendario2000::Columna_Domingo() const { return nrv::Columna_Domingo(static_cast<int>(firstDayOfWeek()) % 7); }

// Looks the point up among the rectangles noted by paintCell, so it finds nothing before the first
// painting. Entries of other months may still be in the list with overlapping rectangles; the
// check against the month shown passes them over. An invalid date means that no day is there.
QDate tCalendario2000::Fecha_En(const QPoint& punto) const {
  for (const auto& [rect, fecha] : celdas_) {
    if (rect.contains(punto) && fecha.month() == monthShown() && fecha.year() == yearShown()) return fecha;
  }
  return {};
}

QString tCalendario2000::Tooltip_En(const QPoint& punto) const {
  const QDate fecha = Fecha_En(punto);
  if (!fecha.isValid()) return {};
  return Lineas(Texto_Tooltip_Dia(Fecha_De(fecha), fiestas_.Texto(fecha.day()), hints_.Texto(fecha.day())));
}

// Runs once per cell at each repaint and does two jobs: it notes where the date lies, for
// Fecha_En, and paints it as Dibujo_Celda decides. Since Qt declares it const, celdas_ has to be
// mutable.
void tCalendario2000::paintCell(QPainter* pintor, const QRect& rect, QDate fecha) const {
  // The cells of the month shown, for the tooltips.
  bool nueva = true;
  for (auto& celda : celdas_) {
    if (celda.second == fecha) {
      celda.first = rect;
      nueva = false;
    }
  }
  if (nueva) {
    // A page holds 42 dates, and those of months seen earlier stay in the list. Emptying it past
    // 60 keeps it to 61 entries at most.
    if (celdas_.size() > 60) celdas_.clear();
    celdas_.append({rect, fecha});
  }
  tCeldaDia celda;
  // Days of the neighbouring months count as no day: their cell gets its background and no number.
  celda.Dia = fecha.month() == monthShown() && fecha.year() == yearShown();
  // The texts are stored by day number alone, so the 3rd of the next month finds this month's text
  // too. It has no effect, as Dibujo_Celda returns before looking at it when Dia is false.
  celda.Fiesta = !fiestas_.Texto(fecha.day()).isEmpty();
  celda.Hint = !hints_.Texto(fecha.day()).isEmpty();
  celda.Seleccionado = fecha == selectedDate();
  celda.Marcar_Seleccion = fMarcarDiaSelec;
  celda.Domingo = fecha.dayOfWeek() == Qt::Sunday;
  celda.Hoy = fecha == QDate::currentDate();
  const QPalette& paleta = palette();
  const tDibujoCelda dibujo = Dibujo_Celda(celda, ColorFontFiesta, Color_Desde_Qt(paleta.color(QPalette::Base)),
                                           Color_Desde_Qt(paleta.color(QPalette::Text)));
  pintor->save();
  // The palette gives the starting colour and the rules replace it only when they name one; the
  // text colour below works the same way.
  QColor fondo = paleta.color(dibujo.Aspecto_Seleccion ? QPalette::Highlight : QPalette::Base);
  if (dibujo.Fondo != kColorNinguno) fondo = Color_Qt(dibujo.Fondo);
  pintor->fillRect(rect, fondo);
  if (celda.Dia) {
    QColor texto = paleta.color(dibujo.Aspecto_Seleccion ? QPalette::HighlightedText : QPalette::Text);
    if (dibujo.Texto != kColorNinguno) texto = Color_Qt(dibujo.Texto);
    pintor->setPen(texto);
    pintor->setFont(font());
    pintor->drawText(rect, Qt::AlignCenter, QString::number(fecha.day()));
    pintor->setBrush(Qt::NoBrush);
    if (dibujo.Elipse_Hoy) {
      pintor->setRenderHint(QPainter::Antialiasing);
      pintor->setPen(QPen(Color_Qt(kColorRojo), 2));
      // The inset of 2 keeps the 2-pixel pen, which straddles the outline, inside the cell.
      pintor->drawEllipse(QRectF(rect).adjusted(2, 2, -2, -2));
      pintor->setRenderHint(QPainter::Antialiasing, false);
    }
    if (dibujo.Marco != kColorNinguno) {
      const tRect marco = Marco_Hint(Rect_De(rect));
      pintor->setPen(QPen(Color_Qt(dibujo.Marco), 1));
      // With a 1-pixel pen drawRect covers one pixel more than the given width and height, hence
      // the - 1 on both.
      pintor->drawRect(QRect(marco.Left, marco.Top, marco.Width - 1, marco.Height - 1));
    }
  }
  pintor->restore();
}

bool tCalendario2000::eventFilter(QObject* objeto, QEvent* evento) {
  if (objeto == vista_) {
    if (evento->type() == QEvent::MouseMove) {
      auto* raton = static_cast<QMouseEvent*>(evento);
      // The move is not consumed: it goes on to QCalendarWidget below, which needs it for its own
      // selection.
      Mover_Raton(raton->position().toPoint(), raton->globalPosition().toPoint());
    } else if (evento->type() == QEvent::ToolTip) {
      return true;  // the day tooltips are shown on mouse moves
    } else if (evento->type() == QEvent::Leave) {
      diaTooltip_ = 0;
      QToolTip::hideText();
    }
  }
  return QCalendarWidget::eventFilter(objeto, evento);
}

// Shows the tooltip on entering a day and leaves it alone while the mouse stays there, so the text
// is not rebuilt at each move. diaTooltip_ is 0 when no day is under the mouse; resetting it lets
// the same day show its tooltip again on return.
void tCalendario2000::Mover_Raton(const QPoint& punto, const QPoint& global) {
  const QDate fecha = Fecha_En(punto);
  if (!fecha.isValid()) {
    diaTooltip_ = 0;
    QToolTip::hideText();
    return;
  }
  if (fecha.day() == diaTooltip_) return;
  diaTooltip_ = fecha.day();
  const QString texto = Tooltip_En(punto);
  if (texto.isEmpty()) QToolTip::hideText();
  else QToolTip::showText(global, texto, vista_);
}

// ---- tRepButton

tRepButton::tRepButton(QWidget* parent) : QToolButton(parent) {}

// The first repeat comes after InitRepeatPause and the next ones every RepeatPause. The press
// itself emits no click; the base class emits one on release over the button, so a hold with three
// repeats gives four clicks. The base class goes first because Tic relies on isDown. The tooltip
// is taken away for the hold and kept in hint_.
void tRepButton::mousePressEvent(QMouseEvent* evento) {
  QToolButton::mousePressEvent(evento);
  if (!fRepeticion || evento->button() != Qt::LeftButton) return;
  hint_ = toolTip();
  setToolTip({});
  if (!temporizador_) {
    temporizador_ = new QTimer(this);
    connect(temporizador_, &QTimer::timeout, this, [this] { Tic(); });
  }
  temporizador_->start(InitRepeatPause);
}

void tRepButton::Tic() {
  temporizador_->setInterval(RepeatPause);
  // With the pointer dragged off, the button is no longer down: the timer runs on without clicking
  // and the repeats resume when the pointer comes back.
  if (!isDown()) return;
  try {
    emit clicked();
  } catch (...) {
    // A slot that throws would otherwise throw again at every tick while the button is held.
    temporizador_->stop();
    throw;
  }
}

void tRepButton::mouseReleaseEvent(QMouseEvent* evento) {
  if (temporizador_ && temporizador_->isActive()) {
    // Stopped before the base class emits the final click, so that no repeat can fire while its
    // slots run.
    temporizador_->stop();
    setToolTip(hint_);
  }
  QToolButton::mouseReleaseEvent(evento);
}

// ---- TFmCalendario

namespace {

tRepButton* Boton_Paso(QWidget* padre, const QString& texto, const QString& hint) {
  auto* boton = new tRepButton(padre);
  boton->setText(texto);
  boton->fRepeticion = true;
  boton->RepeatPause = 100;
  boton->setAutoRaise(true);
  // Without focus of its own, a step button does not pull it from an open list. The list's pending
  // row is therefore not applied; the step closes the list and drops it.
  boton->setFocusPolicy(Qt::NoFocus);
  boton->setMinimumWidth(28);
  Fijar_Hint(boton, hint);
  return boton;
}

QListWidget* Lista(QWidget* padre, const QStringList& filas, const QString& hint) {
  auto* lista = new QListWidget(padre);
  lista->addItems(filas);
  lista->setUniformItemSizes(true);
  // Mostrar_Listas works out the height of the open list from these 16 pixels per row; change both
  // together.
  for (int i = 0; i < lista->count(); ++i) lista->item(i)->setSizeHint(QSize(0, 16));
  Fijar_Hint(lista, hint);
  lista->hide();
  return lista;
}

}  // namespace

// Builds the widgets first and connects selector_ afterwards, since its callbacks use them. The
// signals of the buttons, lists and calendar lead into selector_, and only its callbacks write the
// date and the list state back.
TFmCalendario::TFmCalendario(QWidget* owner, std::function<TDateTime()> hoy)
    : tFormBase(owner ? owner : QApplication::activeWindow()), selector_(std::move(hoy)) {
  setObjectName("FmCalendario");
  setWindowTitle("Seleccionar una fecha");
  Centrado_Fijo = true;
  Sin_Posicion = true;

  BtnAnoAnt = Boton_Paso(this, QString::fromUtf8("«"), QString::fromUtf8("Año anterior"));
  BtnMesAnt = Boton_Paso(this, QString::fromUtf8("‹"), "Mes anterior");
  BtnMesSig = Boton_Paso(this, QString::fromUtf8("›"), "Mes siguiente");
  BtnAnoSig = Boton_Paso(this, QString::fromUtf8("»"), QString::fromUtf8("Año siguiente"));
  BtnMes = new QPushButton("&Mes", this);
  BtnMes->setCheckable(true);
  Fijar_Hint(BtnMes, "Cambiar el mes");
  BtnAnio = new QPushButton(QString::fromUtf8("Añ&o"), this);
  BtnAnio->setCheckable(true);
  Fijar_Hint(BtnAnio, QString::fromUtf8("Cambiar el año"));

  Cal2000 = new tCalendario2000(this);
  Cal2000->setObjectName("Cal2000");
  Cal2000->ColorFontFiesta = kColorRojo;
  Cal2000->fMarcarDiaSelec = true;
  QPalette blanco = Cal2000->palette();
  blanco.setColor(QPalette::Base, Qt::white);
  Cal2000->setPalette(blanco);
  Cal2000->setMinimumSize(260, 170);

  auto* panelFecha = new QFrame(this);
  panelFecha->setAutoFillBackground(true);
  QPalette marino = panelFecha->palette();
  marino.setColor(QPalette::Window, Color_Qt(kColorMarino));
  panelFecha->setPalette(marino);
  LblFecha = new QLabel(panelFecha);
  LblFecha->setAlignment(Qt::AlignCenter);
  Fijar_Hint(LblFecha, "Fecha seleccionada");
  auto* capaFecha = new QHBoxLayout(panelFecha);
  capaFecha->setContentsMargins(4, 3, 4, 3);
  capaFecha->addWidget(LblFecha);

  BtnFechaHoy = new QPushButton(this);
  Fijar_Hint(BtnFechaHoy, "Seleccionar la fecha de hoy");
  BtnFechaHoy->setAutoDefault(false);
  BtnAceptar = new QPushButton("&Aceptar", this);
  BtnAceptar->setDefault(true);
  BtnCancelar = new QPushButton("&Cancelar", this);
  BtnCancelar->setAutoDefault(false);

  lbMeses = Lista(this, Meses_Selector(), "Seleccionar un mes");
  lbAnios = Lista(this, Anios_Selector(), QString::fromUtf8("Seleccionar un año"));

  auto* pasos = new QHBoxLayout;
  pasos->addWidget(BtnAnoAnt);
  pasos->addWidget(BtnMesAnt);
  pasos->addStretch();
  pasos->addWidget(BtnMes);
  pasos->addWidget(BtnAnio);
  pasos->addStretch();
  pasos->addWidget(BtnMesSig);
  pasos->addWidget(BtnAnoSig);
  auto* botones = new QHBoxLayout;
  botones->addStretch();
  botones->addWidget(BtnAceptar);
  botones->addWidget(BtnCancelar);
  auto* capa = new QVBoxLayout(this);
  capa->addLayout(pasos);
  capa->addWidget(Cal2000, 1);
  capa->addWidget(panelFecha);
  capa->addWidget(BtnFechaHoy);
  capa->addLayout(botones);
  setSizeGripEnabled(false);
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  selector_.OnCambio = [this] { Mostrar_Fecha(); };
  selector_.OnListas = [this] { Mostrar_Listas(); };
  connect(BtnAnoAnt, &QToolButton::clicked, this, [this] { selector_.Anio_Anterior(); });
  connect(BtnMesAnt, &QToolButton::clicked, this, [this] { selector_.Mes_Anterior(); });
  connect(BtnMesSig, &QToolButton::clicked, this, [this] { selector_.Mes_Siguiente(); });
  connect(BtnAnoSig, &QToolButton::clicked, this, [this] { selector_.Anio_Siguiente(); });
  connect(BtnFechaHoy, &QPushButton::clicked, this, [this] { selector_.Fecha_Hoy(); });
  connect(BtnMes, &QPushButton::toggled, this, [this](bool abajo) {
    // setChecked in Mostrar_Listas also raises toggled; without the guard, showing the state would
    // be taken for a press.
    if (!sincronizando_) selector_.Boton_Mes(abajo);
  });
  connect(BtnAnio, &QPushButton::toggled, this, [this](bool abajo) {
    if (!sincronizando_) selector_.Boton_Anio(abajo);
  });
  for (QListWidget* lista : {lbMeses, lbAnios}) {
    connect(lista, &QListWidget::currentRowChanged, this, [this](int fila) {
      // Row -1 means that no row is current and is not passed on. A mouse press may arrive here
      // first as a mere selection; itemClicked below then applies the row.
      if (!sincronizando_ && fila >= 0) selector_.Tecla_Lista(fila);
    });
    connect(lista, &QListWidget::itemClicked, this, [this, lista](QListWidgetItem* item) {
      selector_.Click_Lista(lista->row(item));
    });
    lista->installEventFilter(this);
  }
  Cal2000->OnChange = [this] {
    // Breaks the circle in which Poner_Fecha calls Mostrar_Fecha, which selects the date in the
    // calendar, which reports a change again.
    if (!sincronizando_) selector_.Poner_Fecha(Fecha_De(Cal2000->selectedDate()));
  };
  connect(Cal2000, &QCalendarWidget::activated, BtnAceptar, &QPushButton::click);
  connect(BtnAceptar, &QPushButton::clicked, this, [this] { Aceptar(); });
  connect(BtnCancelar, &QPushButton::clicked, this, &QDialog::reject);
  // Must follow the creation of all the widgets. findChildren also goes down into the calendar's
  // inner view, so M and O work wherever the focus is. For the lists, filtered already, Qt keeps a
  // single installation.
  for (QWidget* hijo : findChildren<QWidget*>()) hijo->installEventFilter(this);

  BtnFechaHoy->setText(selector_.Texto_Boton_Hoy());
  // selector_ took its first date before OnCambio was set, so that date has to be shown by hand.
  Mostrar_Fecha();
}

void TFmCalendario::Mostrar_Fecha() {
  sincronizando_ = true;
  Cal2000->setSelectedDate(QDate_De(selector_.Fecha()));
  sincronizando_ = false;
  LblFecha->setText(selector_.Texto_Fecha());
}

// Brings the toggle buttons and both lists into line with selector_, placing an open list under
// its button. The flag covers the toggled, row and focus signals raised meanwhile.
void TFmCalendario::Mostrar_Listas() {
  sincronizando_ = true;
  BtnMes->setChecked(selector_.Lista_Meses());
  BtnAnio->setChecked(selector_.Lista_Anios());
  const std::pair<QListWidget*, QPushButton*> listas[] = {{lbMeses, BtnMes}, {lbAnios, BtnAnio}};
  QWidget* abierta = nullptr;
  for (const auto& [lista, boton] : listas) {
    const bool abrir = lista == lbMeses ? selector_.Lista_Meses() : selector_.Lista_Anios();
    if (!abrir) {
      lista->hide();
      continue;
    }
    lista->setCurrentRow(selector_.Fila_Lista());
    // The height is 16 * 25 / 2 + 4 = 204: twelve and a half rows, with 4 pixels left for the
    // frame.
    lista->setGeometry(QRect(boton->mapTo(this, QPoint(0, boton->height())), QSize(110, 16 * 25 / 2 + 4)));
    lista->raise();
    lista->show();
    lista->scrollToItem(lista->currentItem(), QAbstractItemView::PositionAtCenter);
    abierta = lista;
  }
  sincronizando_ = false;
  // The open list needs the focus, because losing it later is what makes eventFilter apply the
  // selected row.
  if (abierta) abierta->setFocus();
  else if (lbMeses->hasFocus() || lbAnios->hasFocus()) Cal2000->setFocus();
}

void TFmCalendario::FormShow() {
  const tApariencia& a = Apariencia();
  Resaltar_Fuente(BtnMes, true, a.Color_Resaltado);
  Resaltar_Fuente(BtnAnio, true, a.Color_Resaltado);
  QFont negrita = Cal2000->font();
  negrita.setBold(true);
  // paintCell draws the day numbers with the widget's font, so bold set here reaches them.
  Cal2000->setFont(negrita);
  QFont etiqueta = LblFecha->font();
  etiqueta.setBold(true);
  LblFecha->setFont(etiqueta);
  QPalette amarillo = LblFecha->palette();
  amarillo.setColor(QPalette::WindowText, Qt::yellow);
  LblFecha->setPalette(amarillo);
}

bool TFmCalendario::event(QEvent* evento) {
  // Asks for today's date again, so a dialog left open past midnight shows the new day once it is
  // activated.
  if (evento->type() == QEvent::WindowActivate) BtnFechaHoy->setText(selector_.Texto_Boton_Hoy());
  return tFormBase::event(evento);
}

// Opens the lists on releasing M or O, and applies the selected row when an open list loses the
// focus. One key release may pass through several filtered widgets; Tecla ignores the repeats
// because the list is already open by then.
bool TFmCalendario::eventFilter(QObject* objeto, QEvent* evento) {
  if (evento->type() == QEvent::KeyRelease) {
    const int tecla = static_cast<QKeyEvent*>(evento)->key();
    if (tecla == Qt::Key_M) selector_.Tecla('M');
    else if (tecla == Qt::Key_O) selector_.Tecla('O');
  } else if (evento->type() == QEvent::FocusOut && (objeto == lbMeses || objeto == lbAnios)) {
    // A list being hidden by Mostrar_Listas loses the focus too, and that must not count as the
    // user leaving it.
    if (!sincronizando_ && static_cast<QWidget*>(objeto)->isVisible()) {
      selector_.Salir_Lista();
      Cal2000->setFocus();
    }
  }
  return tFormBase::eventFilter(objeto, evento);
}

void TFmCalendario::Aceptar() {
  // If the focus leaves an open list here, eventFilter applies its row before the dialog closes,
  // so the accepted date includes it.
  if (Tomar_Foco(BtnAceptar)) accept();
}

// ---- tBotonFecha

namespace {

std::optional<TDateTime> Abrir_Selector_Modal(QWidget*, TDateTime fecha, const QString& titulo, bool escalar) {
  TFmCalendario selector;
  if (!titulo.isEmpty()) selector.setWindowTitle(titulo);
  selector.Poner_Fecha(fecha);
  if (escalar) Escalar_A_Resolucion(&selector);
  if (selector.exec() != QDialog::Accepted) return std::nullopt;
  return selector.Fecha();
}

// Holds the function that opens the picker, created on first use. It returns a reference so that
// Fijar_Abrir_Selector can replace it for all date buttons at once.
tBotonFecha::tAbrirSelector& Abrir_Selector() {
  static tBotonFecha::tAbrirSelector abrir = Abrir_Selector_Modal;
  return abrir;
}

std::function<TDateTime()>& Hoy_Boton() {
  static std::function<TDateTime()> hoy = [] { return Date(); };
  return hoy;
}

}  // namespace

void tBotonFecha::Fijar_Abrir_Selector(tAbrirSelector abrir) {
  // An empty function brings back the modal dialog, so Click never calls an empty one.
  Abrir_Selector() = abrir ? std::move(abrir) : tAbrirSelector(Abrir_Selector_Modal);
}

void tBotonFecha::Fijar_Hoy(std::function<TDateTime()> hoy) {
  Hoy_Boton() = hoy ? std::move(hoy) : [] { return Date(); };
}

tBotonFecha::tBotonFecha(QWidget* parent) : tBotonEdit(parent) {
  Fijar_Hint(this, QString::fromUtf8(
                       "Seleccionar una fecha|Seleccionar una fecha (pulse el botón derecho para obtener fecha de hoy)"));
  setIcon(Glifo_Fecha());
  connect(this, &QToolButton::clicked, this, [this] { Click(); });
}

void tBotonFecha::Click() {
  QLineEdit* edit = EditComp();
  if (!edit || !edit->isEnabled() || !Tomar_Foco(edit)) return;
  const tFechaInicial inicial = Fecha_Inicial_Selector(Texto_Edit(edit), fVacia, Hoy_Boton()());
  // The warning comes before the picker, which then opens on today's date; the edit keeps its text
  // unless a date is accepted.
  if (!inicial.Aviso.isEmpty()) Servicio_Avisos().Mostrar("", inicial.Aviso.toStdString(), taAtencion);
  const std::optional<TDateTime> elegida = Abrir_Selector()(this, inicial.Fecha, Titulo, fScaled);
  if (!elegida) return;
  const TDateTime fecha = *elegida;
  // The date goes along twice, as text and as a function that gives a field the date value itself.
  // The function captures the date by copy.
  Escribir_En_Edit(edit, QString::fromStdString(DateToStr(fecha)),
                   [fecha](platform::dataset::TField& campo) { campo.SetAsDateTime(fecha); });
}

// Writes today's date without opening the picker or looking at the text already there, so it also
// replaces one that is not a date.
void tBotonFecha::Poner_Hoy() {
  QLineEdit* edit = EditComp();
  if (!edit || !edit->isEnabled() || !Tomar_Foco(edit)) return;
  const TDateTime hoy = DateOf(Hoy_Boton()());
  Escribir_En_Edit(edit, QString::fromStdString(DateToStr(hoy)),
                   [hoy](platform::dataset::TField& campo) { campo.SetAsDateTime(hoy); });
}

void tBotonFecha::mouseReleaseEvent(QMouseEvent* evento) {
  if (evento->button() == Qt::RightButton && isEnabled()) {
    Poner_Hoy();
    // Returning here keeps the right button's release from the base class; the other buttons go on
    // to it and produce the normal click.
    return;
  }
  tBotonEdit::mouseReleaseEvent(evento);
}

// Leaves an unacceptable text as it is, shows why and puts the focus back in the edit for
// correction.
void tBotonFecha::Validar(QLineEdit* edit) {
  const QString aviso = Aviso_Fecha(Texto_Edit(edit), fVacia);
  if (aviso.isEmpty()) return;
  Servicio_Avisos().Mostrar("", aviso.toStdString(), taAtencion);
  edit->setFocus();
}

}  // namespace nrv
