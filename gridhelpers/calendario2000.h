// The month calendar tCalendario2000, the date picker TFmCalendario, the
// repeat button tRepButton and the date button tBotonFecha. Their rules are
// those of calendar_rules.h; these are the views.
#pragma once

#include <functional>
#include <optional>

#include <QCalendarWidget>
#include <QDate>
#include <QTimer>
#include <QToolButton>
#include <QVector>

#include "foundation/ui/form_base.h"
#include "gridhelpers/calendar_rules.h"
#include "gridhelpers/edit_button.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace nrv {

QDate QDate_De(TDateTime fecha);
TDateTime Fecha_De(const QDate& fecha);

// A month calendar that colours the Sundays, circles today, shades the
// holidays, frames the days with a hint and shows their texts as tooltips
// under the day's long date. Only the shown month's days are drawn.
class tCalendario2000 : public QCalendarWidget {
  Q_OBJECT

 public:
  explicit tCalendario2000(QWidget* parent = nullptr);

  tColor ColorFontFiesta = kColorRojo;
  bool fMarcarDiaSelec = true;

  void Anadir_Fiesta_Dia(int dia, const QString& texto) { fiestas_.Anadir(dia, texto); update(); }
  void Anadir_Hint_Dia(int dia, const QString& texto) { hints_.Anadir(dia, texto); update(); }
  QString Fiesta_Dia(int dia) const { return fiestas_.Texto(dia); }
  QString Hint_Dia(int dia) const { return hints_.Texto(dia); }
  void Borrar_Fiestas() { fiestas_.Borrar(); update(); }
  void Borrar_Hints() { hints_.Borrar(); update(); }

  // The week's first day from a locale (the user's at creation).
  void Primer_Dia_Locale(const QLocale& locale);
  int Columna_Domingo() const;
  // The date of the day cell under a point of the day view (invalid
  // elsewhere); known once the month has been painted.
  QDate Fecha_En(const QPoint& punto) const;
  QWidget* Vista_Dias() const { return vista_; }
  // The tooltip text at a point of the day view ("" when none).
  QString Tooltip_En(const QPoint& punto) const;

  // The change event: every change of the date, and every click.
  std::function<void()> OnChange;

 protected:
  void paintCell(QPainter* pintor, const QRect& rect, QDate fecha) const override;
  bool eventFilter(QObject* objeto, QEvent* evento) override;

 private:
  void Mover_Raton(const QPoint& punto, const QPoint& global);

  tTextosMes fiestas_;
  tTextosMes hints_;
  QWidget* vista_ = nullptr;
  mutable QVector<QPair<QRect, QDate>> celdas_;
  int diaTooltip_ = 0;
};

// A speed button that repeats its click while held down.
class tRepButton : public QToolButton {
  Q_OBJECT

 public:
  explicit tRepButton(QWidget* parent = nullptr);

  bool fRepeticion = false;
  int InitRepeatPause = 400;
  int RepeatPause = 50;

 protected:
  void mousePressEvent(QMouseEvent* evento) override;
  void mouseReleaseEvent(QMouseEvent* evento) override;

 private:
  void Tic();

  QTimer* temporizador_ = nullptr;
  QString hint_;
};

// The modal date picker "Seleccionar una fecha".
class TFmCalendario : public tFormBase {
  Q_OBJECT

 public:
  // The dialog belongs to the window in the foreground.
  explicit TFmCalendario(QWidget* owner = nullptr, std::function<TDateTime()> hoy = Date);

  void Poner_Fecha(TDateTime fecha) { selector_.Poner_Fecha(fecha); }
  TDateTime Fecha() const { return selector_.Fecha(); }

  tCalendario2000* Cal2000 = nullptr;
  tRepButton* BtnMesAnt = nullptr;
  tRepButton* BtnAnoAnt = nullptr;
  tRepButton* BtnMesSig = nullptr;
  tRepButton* BtnAnoSig = nullptr;
  QPushButton* BtnFechaHoy = nullptr;
  QPushButton* BtnMes = nullptr;
  QPushButton* BtnAnio = nullptr;
  QLabel* LblFecha = nullptr;
  QListWidget* lbMeses = nullptr;
  QListWidget* lbAnios = nullptr;
  QPushButton* BtnAceptar = nullptr;
  QPushButton* BtnCancelar = nullptr;

 protected:
  void FormShow() override;
  bool event(QEvent* evento) override;
  bool eventFilter(QObject* objeto, QEvent* evento) override;

 private:
  void Mostrar_Fecha();
  void Mostrar_Listas();
  void Aceptar();

  tSelectorFecha selector_;
  bool sincronizando_ = false;
};

// The date button beside a date edit: a left click opens the picker on the
// edit's date and writes the chosen date back; a right click writes today.
class tBotonFecha : public tBotonEdit {
  Q_OBJECT

 public:
  explicit tBotonFecha(QWidget* parent = nullptr);

  bool fVacia = false;

  // Shows the warning and gives the focus back to the edit when its text is
  // not an acceptable date.
  void Validar(QLineEdit* edit);
  bool Fecha_Valida(const QString& texto) const { return nrv::Fecha_Valida(texto, fVacia); }

  // How the picker is shown: the date it opens on, the caption, scaling;
  // the chosen date or nothing when cancelled. Tests replace it.
  using tAbrirSelector = std::function<std::optional<TDateTime>(QWidget* boton, TDateTime fecha,
                                                                 const QString& titulo, bool escalar)>;
  static void Fijar_Abrir_Selector(tAbrirSelector abrir);
  // Today's date (tests replace it).
  static void Fijar_Hoy(std::function<TDateTime()> hoy);

 protected:
  void mouseReleaseEvent(QMouseEvent* evento) override;

 private:
  void Click();
  void Poner_Hoy();
};

}  // namespace nrv
