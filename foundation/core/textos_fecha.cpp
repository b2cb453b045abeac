/*
 * Builds Spanish texts for dates, day counts and durations, and does the calendar arithmetic they
 * rest on. Normalizar_Formato_Fecha fills the process's format record and sets the two flags kept
 * here; mesPrimero then decides the word order in Fecha_Larga and Fecha_Corta_Mes, and the weekday
 * and date-with-time variants are built on those two. Call it before the first text is made: until
 * then both flags are false and dates come out day first. The relative texts and durations reduce
 * two dates to whole days or minutes and share Texto_Dias and Texto_Horas_Minutos for the wording.
 */
#include "foundation/core/textos_fecha.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "foundation/core/textos.h"
#include "platform/os/exceptions.h"

namespace nrv {
namespace {

// Sunday stands first because DayOfWeek gives 1 for Sunday and Nombre_Dia_Semana subtracts 1 to
// index the table.
const char* const kDias[7] = {"domingo", "lunes", "martes", "miércoles", "jueves", "viernes", "sábado"};
const char* const kMeses[12] = {"enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
                                "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};

bool mesPrimero = false;
bool formatoAmPm = false;

std::string Capitalizado(const std::string& texto, bool capitalizar) {
  return capitalizar ? Primera_Mayuscula(texto) : texto;
}

std::string Semana(TDateTime fecha, bool semana) {
  if (!semana) return "";
  char buf[32];
  std::snprintf(buf, sizeof buf, ", semana %d", Numero_Semana(fecha));
  return buf;
}

// The first three characters (letters, some of them two bytes long).
std::string TresLetras(const std::string& texto) {
  // Counts characters by stepping over UTF-8 continuation bytes (binary 10xxxxxx). "Miércoles"
  // would give the four bytes of "Mié", where a plain substr(0, 3) would cut the é in half.
  size_t i = 0;
  for (int n = 0; n < 3 && i < texto.size(); ++n) {
    ++i;
    while (i < texto.size() && (static_cast<unsigned char>(texto[i]) & 0xC0) == 0x80) ++i;
  }
  return texto.substr(0, i);
}

std::string Mayus(const std::string& texto) {
  std::string out = texto;
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

void Normalizar_Formato_Fecha(const std::string& fechaCortaLocale, const std::string& horaCortaLocale) {
  tFormatoFecha& f = Formato_Fecha_Proceso();
  f.DateSeparator = '/';
  f.TimeSeparator = ':';
  const std::string fecha = Mayus(fechaCortaLocale);
  const size_t m = fecha.find('M');
  const size_t d = fecha.find('D');
  // A pattern with M but no D counts as month first, one without M as day first. In "dd/MM/yyyy" D
  // is at 0 and M at 3, so the flag is false.
  mesPrimero = m != std::string::npos && (d == std::string::npos || m < d);
  f.ShortDateFormat = mesPrimero ? "mm/dd/yyyy" : "dd/mm/yyyy";
  const std::string hora = Mayus(horaCortaLocale);
  formatoAmPm = hora.find("AM") != std::string::npos || hora.find("PM") != std::string::npos;
  std::string corta = horaCortaLocale;
  int horas = 0;
  for (char c : corta)
    if (std::tolower(static_cast<unsigned char>(c)) == 'h') ++horas;
  // Ensures two hour letters. "h:mm" becomes "hh:mm"; in "H:mm" the search for a small h finds
  // nothing, so the letter goes in at the front and gives "hH:mm".
  if (horas < 2) {
    const size_t h = corta.find('h');
    corta.insert(h == std::string::npos ? 0 : h, "h");
  }
  f.ShortTimeFormat = corta;
  f.LongTimeFormat = corta;
}

void Normalizar_Formato_Fecha() { Normalizar_Formato_Fecha("dd/MM/yyyy", "H:mm"); }

bool Mes_Primero() { return mesPrimero; }
bool Formato_AM_PM() { return formatoAmPm; }

int Anio_Fecha(TDateTime fecha) {
  int a, m, d;
  DecodeDate(fecha, a, m, d);
  return a;
}

int Mes_Fecha(TDateTime fecha) {
  int a, m, d;
  DecodeDate(fecha, a, m, d);
  return m;
}

int Dia_Fecha(TDateTime fecha) {
  int a, m, d;
  DecodeDate(fecha, a, m, d);
  return d;
}

int Dias_Mes(TDateTime fecha) {
  int a, m, d;
  DecodeDate(fecha, a, m, d);
  // The year matters for February alone: 29 days in 2020, 28 in 2018.
  return DaysInAMonth(a, m);
}

TDateTime Ahora_Sin_Milisegundos() {
  const TDateTime ahora = Now();
  int h, n, s, ms;
  DecodeTime(ahora, h, n, s, ms);
  // Rebuilding the time from its decoded parts cuts the milliseconds off instead of rounding:
  // 10:20:30.900 gives 10:20:30.
  return DateOf(ahora) + EncodeTime(h, n, s, 0);
}

std::string Nombre_Dia_Semana(TDateTime fecha, bool capitalizar) {
  return Capitalizado(kDias[DayOfWeek(fecha) - 1], capitalizar);
}

std::string Nombre_Mes(int mes, bool capitalizar) {
  if (mes < 1 || mes > 12) return "";
  return Capitalizado(kMeses[mes - 1], capitalizar);
}

std::string Nombre_Mes_Fecha(TDateTime fecha, bool capitalizar) { return Nombre_Mes(Mes_Fecha(fecha), capitalizar); }

std::string Fecha_Larga(TDateTime fecha, bool semana) {
  int a, m, d;
  DecodeDate(fecha, a, m, d);
  const std::string mes = Nombre_Mes(m, true);
  std::string texto = mesPrimero ? mes + " " + std::to_string(d) + ", " + std::to_string(a)
                                 : std::to_string(d) + " de " + mes + " de " + std::to_string(a);
  return texto + Semana(fecha, semana);
}

std::string Fecha_Corta_Mes(TDateTime fecha, bool semana) {
  int a, m, d;
  DecodeDate(fecha, a, m, d);
  const std::string mes = TresLetras(Nombre_Mes(m, true));
  std::string texto = mesPrimero ? mes + "-" + std::to_string(d) + "-" + std::to_string(a)
                                 : std::to_string(d) + "-" + mes + "-" + std::to_string(a);
  return texto + Semana(fecha, semana);
}

std::string Fecha_Larga_Dia(TDateTime fecha, bool semana) {
  // The inner call leaves the week out by its default; passing semana on would print the week
  // twice.
  return Nombre_Dia_Semana(fecha, true) + ", " + Fecha_Larga(fecha) + Semana(fecha, semana);
}

std::string Fecha_Corta_Dia(TDateTime fecha, bool semana) {
  return Nombre_Dia_Semana(fecha, true) + ", " + Fecha_Corta_Mes(fecha) + Semana(fecha, semana);
}

std::string Fecha_Hora_Larga(TDateTime fecha) {
  return Fecha_Larga_Dia(fecha) + " a las " + FormatDateTime(Formato_Fecha_Proceso().ShortTimeFormat, fecha);
}

int Numero_Semana(TDateTime fecha) {
  // The Thursday of the date's week decides the year; count its weeks.
  const TDateTime dia = DateOf(fecha);
  // Maps Sunday = 1 .. Saturday = 7 to Monday = 1 .. Sunday = 7. For Monday 30 April 2018, (2 + 5)
  // % 7 + 1 = 1, so the Thursday is 3 May, 122 days after 1 January; 122 / 7 gives 17 full weeks
  // and the result is 18.
  const int isoDia = (DayOfWeek(dia) + 5) % 7 + 1;  // 1 Monday .. 7 Sunday
  const TDateTime jueves = dia + (4 - isoDia);
  const TDateTime primero = EncodeDate(Anio_Fecha(jueves), 1, 1);
  return static_cast<int>((jueves - primero) / 7) + 1;
}

int Dias_Entre(TDateTime fecha, TDateTime referencia) {
  // Times are dropped before subtracting, so 23:00 to 01:00 of the next day counts as one day.
  return static_cast<int>(std::lround(DateOf(fecha) - DateOf(referencia)));
}

long long Horas_Entre(TDateTime a, TDateTime b) { return static_cast<long long>(std::nearbyint((a - b) * 24.0)); }

long long Minutos_Entre(TDateTime a, TDateTime b) { return static_cast<long long>(std::nearbyint((a - b) * 1440.0)); }

TDateTime Sumar_Meses(int meses, TDateTime fecha) {
  int a, m, d;
  DecodeDate(fecha, a, m, d);
  // Counts months from year 0 so that year changes need no special case. 31 January 2018 plus 1
  // gives 2018 * 12 + 0 + 1 = 24217, that is year 2018 with remainder 1: February, where day 31 is
  // cut to 28.
  const long long total = static_cast<long long>(a) * 12 + (m - 1) + meses;
  long long anio = total / 12;
  long long mes = total % 12;
  // The remainder takes the sign of the dividend in C++, so a negative total is shifted back to
  // 0..11 and the year lowered by one.
  if (mes < 0) {
    mes += 12;
    --anio;
  }
  const int nuevoAnio = static_cast<int>(anio);
  const int nuevoMes = static_cast<int>(mes) + 1;
  const int ultimo = DaysInAMonth(nuevoAnio, nuevoMes);
  return EncodeDate(nuevoAnio, nuevoMes, d > ultimo ? ultimo : d);
}

TDateTime Sumar_Anios(int anios, TDateTime fecha) {
  int a, m, d;
  DecodeDate(fecha, a, m, d);
  return EncodeDate(a + anios, m, d);
}

std::string Texto_Dias(long long n) { return n == 1 ? "1 día" : std::to_string(n) + " días"; }

std::string Texto_Faltan_Dias(long long n, bool capitalizar) {
  return Capitalizado((n == 1 ? "falta " : "faltan ") + Texto_Dias(n), capitalizar);
}

std::string Texto_Hace_Dias(long long n, bool capitalizar) { return Capitalizado("hace " + Texto_Dias(n), capitalizar); }

std::string Texto_Dias_Relativo(bool capitalizar, TDateTime fecha, TDateTime referencia) {
  const int d = Dias_Entre(fecha, referencia);
  if (d == 0) return Capitalizado("hoy", capitalizar);
  // Widened before negating, since the smallest int has no positive counterpart.
  if (d < 0) return Texto_Hace_Dias(-static_cast<long long>(d), capitalizar);
  return Texto_Faltan_Dias(d, capitalizar);
}

std::string Texto_Periodo_Relativo(int cantidad, int unidad) {
  static const char* const kSingular[4] = {"día", "semana", "mes", "año"};
  static const char* const kPlural[4] = {"días", "semanas", "meses", "años"};
  if (unidad < 0 || unidad > 3) return "";
  // Zero has its own words and must be handled before the sign picks "falta" or "hace".
  if (cantidad == 0) return unidad == 0 ? "hoy" : "actual";
  const long long n = std::llabs(static_cast<long long>(cantidad));
  const std::string cuanto = std::to_string(n) + " " + (n == 1 ? kSingular[unidad] : kPlural[unidad]);
  if (cantidad > 0) return (n == 1 ? "falta " : "faltan ") + cuanto;
  return "hace " + cuanto;
}

std::string Texto_Minutos(long long n) { return std::to_string(n) + " min"; }

std::string Texto_Horas_Minutos(long long minutos) {
  // Zero or negative input reads "0 h", and 1 to 59 leaves the hours out.
  if (minutos < 60) return minutos <= 0 ? "0 h" : Texto_Minutos(minutos);
  std::string texto = std::to_string(minutos / 60) + " h";
  if (minutos % 60 != 0) texto += " " + Texto_Minutos(minutos % 60);
  return texto;
}

std::string Texto_Duracion(TDateTime a, TDateTime b) {
  // The absolute value makes the order of the two dates irrelevant. 1530 minutes split into 1530 /
  // 1440 = 1 day and 90 minutes: "1 día 1 h 30 min".
  const long long minutos = std::llabs(Minutos_Entre(a, b));
  if (minutos < 1440) return Texto_Horas_Minutos(minutos);
  std::string texto = Texto_Dias(minutos / 1440);
  if (minutos % 1440 != 0) texto += " " + Texto_Horas_Minutos(minutos % 1440);
  return texto;
}

}  // namespace nrv
