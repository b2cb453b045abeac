// The rules of the month calendar, the date picker and the date button,
// without widgets: the holiday and hint texts of a month, the week's first
// day and the Sunday column, how a day cell is drawn, the tooltip of a day,
// the picker's stepping and lists, which date texts the date button
// accepts, and where the small buttons beside an edit go.
#pragma once

#include <array>
#include <functional>
#include <optional>

#include <QString>
#include <QStringList>

#include "foundation/core/fecha_hora.h"
#include "foundation/ui/appearance.h"
#include "foundation/ui/screen_rules.h"

namespace nrv {

// ---- Calendar

// One text per day of the month (1 to 31). A new line of text goes after a
// CR; adding the current text again changes nothing and an empty text
// clears the day. Days outside 1 to 31 are ignored.
class tTextosMes {
 public:
  void Anadir(int dia, const QString& texto);
  QString Texto(int dia) const;
  void Borrar();

 private:
  std::array<QString, 31> textos_;
};

// The calendar's first day of the week (0 Sunday to 6 Saturday) from the
// locale's setting (0 Monday to 6 Sunday).
int Primer_Dia_Calendario(int primerDiaLocale);
// The column of the Sundays for that first day.
int Columna_Domingo(int primerDia);

// How one day cell is painted. Colours are 0xBBGGRR; kColorNinguno leaves
// the standard one.
struct tCeldaDia {
  bool Cabecera = false;
  bool Dia = true;              // the cell shows a day of the month
  bool Fiesta = false;          // the day has a holiday text
  bool Hint = false;            // the day has a hint text
  bool Seleccionado = false;
  bool Marcar_Seleccion = true;
  bool Domingo = false;
  bool Hoy = false;
};
struct tDibujoCelda {
  tColor Fondo = kColorNinguno;
  tColor Texto = kColorNinguno;
  bool Negrita_Cabecera = false;  // the header's weekday names: never bold
  bool Aspecto_Seleccion = false;  // drawn as the selected day
  bool Elipse_Hoy = false;         // red, pen of 2 pixels
  tColor Marco = kColorNinguno;    // frame of a day with a hint, pen of 1 pixel
};
constexpr tColor kColorCabeceraCalendario = 0xE7E7E7;
constexpr tColor kColorFiesta = 0xFFD7AE;
constexpr tColor kColorMarcoHint = 0x707070;
constexpr tColor kColorMarino = 0x800000;
constexpr tColor kColorLima = 0x00FF00;
constexpr tColor kColorPlata = 0xC0C0C0;
constexpr tColor kColorRojo = 0x0000FF;
tDibujoCelda Dibujo_Celda(const tCeldaDia& celda, tColor colorFiesta, tColor colorFondo, tColor colorTexto);
// The hint frame inside a cell.
tRect Marco_Hint(const tRect& celda);

// The tooltip of a day: its holiday text, then its hint text after an empty
// line, under the long date with weekday. Empty when the day has neither.
QString Texto_Tooltip_Dia(TDateTime fecha, const QString& fiesta, const QString& hint);

// ---- Date picker

constexpr int kPrimerAnioSelector = 1900;
constexpr int kUltimoAnioSelector = 2099;
// The twelve month names with a capital initial.
QStringList Meses_Selector();
QStringList Anios_Selector();

// The picker dialog's logic. Listeners are told every change of the date.
class tSelectorFecha {
 public:
  explicit tSelectorFecha(std::function<TDateTime()> hoy = Date);

  TDateTime Fecha() const { return fecha_; }
  void Poner_Fecha(TDateTime fecha);
  // LblFecha: the long date of the calendar's date.
  QString Texto_Fecha() const;
  // BtnFechaHoy: "Fecha de hoy: %s".
  QString Texto_Boton_Hoy() const;

  void Mes_Anterior() { Paso(-1); }
  void Mes_Siguiente() { Paso(1); }
  void Anio_Anterior() { Paso(-12); }
  void Anio_Siguiente() { Paso(12); }
  void Fecha_Hoy();

  // The month and year lists: the toggle buttons open and close them; at
  // most one is open.
  bool Lista_Meses() const { return listaMeses_; }
  bool Lista_Anios() const { return listaAnios_; }
  void Boton_Mes(bool abajo);
  void Boton_Anio(bool abajo);
  // The row selected in the open list.
  int Fila_Lista() const { return fila_; }
  // A key moves the selection only; a click applies it.
  void Tecla_Lista(int fila) { fila_ = fila; aplicar_ = false; }
  void Click_Lista(int fila);
  // Leaving the open list applies its selection.
  void Salir_Lista();
  // The key of the letter underlined in a toggle button ("M", "O").
  void Tecla(char letra);

  std::function<void()> OnCambio;  // the date changed
  std::function<void()> OnListas;  // a list opened or closed

 private:
  void Paso(int meses);
  void Cerrar_Listas();
  void Aplicar();

  std::function<TDateTime()> hoy_;
  TDateTime fecha_ = 0;
  bool listaMeses_ = false;
  bool listaAnios_ = false;
  int fila_ = 0;
  bool aplicar_ = true;
};

// ---- Date button

// Acceptable: blank when blank dates are allowed, or a date of the years
// 1900 to 2099 in the process's short date format.
bool Fecha_Valida(const QString& texto, bool vacia);
// The warning for a text that is not acceptable (empty when it is).
QString Aviso_Fecha(const QString& texto, bool vacia);

// The date the picker opens on for an edit's text, and the warning shown
// first (empty for none).
struct tFechaInicial {
  TDateTime Fecha = 0;
  QString Aviso;
};
tFechaInicial Fecha_Inicial_Selector(const QString& texto, bool vacia, TDateTime hoy);

// ---- Buttons beside an edit

// 2 pixels right of the control, at its top, as high as it and as wide as
// its height but at least minimo pixels (minimo 0: the button's own width).
tRect Rect_Junto_A(const tRect& control, int anchoPropio, int minimo);
// A button that serves an edit is enabled when the edit is enabled and not
// read-only; for a data-aware edit, also only while its data set is being
// edited or inserted.
bool Boton_Edit_Habilitado(bool editHabilitado, bool soloLectura, bool deDatos, bool datosEditando);

}  // namespace nrv
