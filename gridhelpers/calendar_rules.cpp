/*
 * Decides, without any widget, what a month calendar shows and how a date picker and a date edit
 * behave. Cell drawing, tooltips, rectangles and date checks depend only on their arguments, while
 * tTextosMes and tSelectorFecha keep state between calls. In the picker a button raises one of two
 * list flags, the chosen row waits in fila_, and Aplicar turns it into a date. OnCambio and
 * OnListas then let the owner redraw from the getters.
 */
#include "gridhelpers/calendar_rules.h"

#include <algorithm>

#include "foundation/core/textos_fecha.h"
#include "foundation/ui/edit_rules.h"

namespace nrv {

void tTextosMes::Anadir(int dia, const QString& texto) {
  if (dia < 1 || dia > 31) return;
  QString& actual = textos_[static_cast<size_t>(dia - 1)];
  if (texto == actual) return;
  if (texto.isEmpty()) {
    actual.clear();
  } else if (actual.isEmpty()) {
    actual = texto;
  } else {
    actual += '\r' + texto;
  }
}

QString tTextosMes::Texto(int dia) const {
  if (dia < 1 || dia > 31) return {};
  return textos_[static_cast<size_t>(dia - 1)];
}

void tTextosMes::Borrar() {
  for (QString& texto : textos_) texto.clear();
}

// Monday 0 becomes 1, and Sunday 6 wraps round to 0.
int Primer_Dia_Calendario(int primerDiaLocale) { return (primerDiaLocale + 1) % 7; }

// The remainder serves a week that starts on Sunday: 7 - 0 must give column 0, not 7. A Monday
// start (1) gives 6, the last column.
int Columna_Domingo(int primerDia) { return (7 - primerDia) % 7; }

tDibujoCelda Dibujo_Celda(const tCeldaDia& celda, tColor colorFiesta, tColor colorFondo, tColor colorTexto) {
  tDibujoCelda dibujo;
  if (celda.Cabecera) {
    dibujo.Fondo = kColorCabeceraCalendario;
    return dibujo;
  }
  if (!celda.Dia) return dibujo;
  const bool marcado = celda.Seleccionado && celda.Marcar_Seleccion;
  dibujo.Aspecto_Seleccion = marcado;
  if (celda.Fiesta) {
    // A marked holiday leaves Fondo unset, so the selection's own background shows; unmarked, it
    // keeps the holiday colours even while selected.
    if (marcado) {
      dibujo.Texto = kColorLima;
    } else {
      dibujo.Texto = kColorMarino;
      dibujo.Fondo = kColorFiesta;
    }
  } else {
    if (celda.Domingo) dibujo.Texto = colorFiesta;
    if (celda.Seleccionado && !celda.Marcar_Seleccion) {
      dibujo.Fondo = colorFondo;
      if (!celda.Domingo) dibujo.Texto = colorTexto;
    }
  }
  dibujo.Elipse_Hoy = celda.Hoy;
  if (celda.Hint) dibujo.Marco = marcado ? kColorPlata : kColorMarcoHint;
  return dibujo;
}

tRect Marco_Hint(const tRect& celda) {
  // A cell 40 pixels wide gives f = 7, so the frame starts 7 pixels in and is 26 wide.
  const int f = celda.Width / 5 - 1;
  return {celda.Left + f, celda.Top, celda.Width - 2 * f, celda.Height - 1};
}

QString Texto_Tooltip_Dia(TDateTime fecha, const QString& fiesta, const QString& hint) {
  QString texto = fiesta;
  if (!hint.isEmpty()) {
    if (!texto.isEmpty()) texto += '\r';
    // This CR ends the holiday line or, with no holiday, follows the date line, so an empty line
    // precedes the hint in both cases.
    texto += '\r' + hint;
  }
  if (texto.isEmpty()) return texto;
  return QString::fromStdString(Fecha_Larga_Dia(fecha)) + '\r' + texto;
}

QStringList Meses_Selector() {
  QStringList meses;
  for (int mes = 1; mes <= 12; ++mes) meses << QString::fromStdString(Nombre_Mes(mes, true));
  return meses;
}

QStringList Anios_Selector() {
  QStringList anios;
  for (int anio = kPrimerAnioSelector; anio <= kUltimoAnioSelector; ++anio) anios << QString::number(anio);
  return anios;
}

// fecha_ is read through the member hoy_, because the parameter has already been moved from; hoy_
// must therefore stay declared before fecha_. An empty function would throw here.
tSelectorFecha::tSelectorFecha(std::function<TDateTime()> hoy) : hoy_(std::move(hoy)), fecha_(hoy_()) {}

void tSelectorFecha::Poner_Fecha(TDateTime fecha) {
  fecha_ = DateOf(fecha);
  if (OnCambio) OnCambio();
}

QString tSelectorFecha::Texto_Fecha() const { return QString::fromStdString(Fecha_Larga(fecha_)); }

QString tSelectorFecha::Texto_Boton_Hoy() const {
  return QString("Fecha de hoy: %1").arg(QString::fromStdString(DateToStr(hoy_())));
}

void tSelectorFecha::Paso(int meses) {
  // Closing first drops the row waiting in an open list: stepping starts from the current date,
  // not from that row.
  Cerrar_Listas();
  Poner_Fecha(Sumar_Meses(meses, fecha_));
}

void tSelectorFecha::Fecha_Hoy() {
  Cerrar_Listas();
  Poner_Fecha(hoy_());
}

void tSelectorFecha::Cerrar_Listas() {
  if (!listaMeses_ && !listaAnios_) return;
  listaMeses_ = false;
  listaAnios_ = false;
  if (OnListas) OnListas();
}

void tSelectorFecha::Boton_Mes(bool abajo) {
  listaAnios_ = false;
  listaMeses_ = abajo;
  if (abajo) fila_ = Mes_Fecha(fecha_) - 1;
  if (OnListas) OnListas();
}

void tSelectorFecha::Boton_Anio(bool abajo) {
  listaMeses_ = false;
  listaAnios_ = abajo;
  if (abajo) {
    // 2024 selects row 124; a year outside the list selects its first or last row.
    fila_ = std::clamp(Anio_Fecha(fecha_), kPrimerAnioSelector, kUltimoAnioSelector) - kPrimerAnioSelector;
  }
  if (OnListas) OnListas();
}

void tSelectorFecha::Click_Lista(int fila) {
  fila_ = fila;
  Aplicar();
}

void tSelectorFecha::Salir_Lista() {
  if (listaMeses_ || listaAnios_) Aplicar();
}

void tSelectorFecha::Aplicar() {
  // Step by step, as the stepping buttons do: 31 January to March passes
  // through February.
  if (listaMeses_) {
    const int mes = std::clamp(fila_ + 1, 1, 12);
    while (Mes_Fecha(fecha_) != mes) fecha_ = Sumar_Meses(mes > Mes_Fecha(fecha_) ? 1 : -1, fecha_);
  } else if (listaAnios_) {
    const int anio = std::clamp(fila_ + kPrimerAnioSelector, kPrimerAnioSelector, kUltimoAnioSelector);
    while (Anio_Fecha(fecha_) != anio) fecha_ = Sumar_Meses(anio > Anio_Fecha(fecha_) ? 12 : -12, fecha_);
  } else {
    return;
  }
  // Both flags fall before the listeners run, so a Salir_Lista reached from them finds no open
  // list and applies nothing twice.
  listaMeses_ = false;
  listaAnios_ = false;
  if (OnCambio) OnCambio();
  if (OnListas) OnListas();
}

void tSelectorFecha::Tecla(char letra) {
  if (letra == 'M' && !listaMeses_) Boton_Mes(true);
  if (letra == 'O' && !listaAnios_) Boton_Anio(true);
}

bool Fecha_Valida(const QString& texto, bool vacia) {
  if (Es_Fecha_Blanca(texto)) return vacia;
  TDateTime fecha = 0;
  if (!TryStrToDate(texto.toStdString(), fecha)) return false;
  const int anio = Anio_Fecha(fecha);
  return anio >= kPrimerAnioSelector && anio <= kUltimoAnioSelector;
}

QString Aviso_Fecha(const QString& texto, bool vacia) {
  if (Fecha_Valida(texto, vacia)) return {};
  if (Es_Fecha_Blanca(texto)) return "No se puede dejar esta fecha en blanco";
  return QString("La fecha \"%1\" no es correcta").arg(texto);
}

tFechaInicial Fecha_Inicial_Selector(const QString& texto, bool vacia, TDateTime hoy) {
  TDateTime fecha = 0;
  if (TryStrToDate(texto.toStdString(), fecha)) {
    // A text can be a real date and still fail here through its year, such as one in 1850; the
    // picker then opens on today with the warning.
    if (Fecha_Valida(texto, vacia)) return {fecha, {}};
    return {hoy, QString("La fecha \"%1\" no es correcta").arg(texto)};
  }
  // Blank opens on today without a warning even when vacia is false; Aviso_Fecha is what objects
  // to a blank.
  if (Es_Fecha_Blanca(texto)) return {hoy, {}};
  return {hoy, QString("La fecha \"%1\" no es correcta").arg(texto)};
}

tRect Rect_Junto_A(const tRect& control, int anchoPropio, int minimo) {
  const int ancho = minimo > 0 ? std::max(control.Height, minimo) : anchoPropio;
  return {control.Right() + 2, control.Top, ancho, control.Height};
}

bool Boton_Edit_Habilitado(bool editHabilitado, bool soloLectura, bool deDatos, bool datosEditando) {
  return editHabilitado && !soloLectura && (!deDatos || datosEditando);
}

}  // namespace nrv
