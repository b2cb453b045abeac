/*
 * Converts between a TDateTime, whole days plus a fraction of a day, and calendar parts or text.
 * Decoding splits the value through DiasDe and MsDelDia, and FormatDateTime builds on that; the
 * parsers go from LeerNumeros to TryEncodeDate and TryEncodeTime, which make the range checks.
 * Formatting and parsing read the same process-wide settings at each call, so changing them
 * changes both directions. The Try functions report bad input with false; their counterparts
 * without Try throw EConvertError.
 */
#include "foundation/core/fecha_hora.h"

#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/os/calendar.h"
#include "platform/os/clock.h"
#include "platform/os/exceptions.h"

namespace nrv {
namespace {

constexpr double kMsPorDia = 86400000.0;

// Whole days of a date-time; the fraction of a negative value is still the
// time of day, as the class library keeps it.
long long DiasDe(TDateTime fecha) { return static_cast<long long>(std::trunc(fecha)); }

// Milliseconds of the day, rounded to the nearest one.
long long MsDelDia(TDateTime fecha) {
  // Rounding the last half millisecond of a day would give 86400000, that is 24:00:00.000 with no
  // matching date change, so it is held at 23:59:59.999.
  long long ms = std::llround(std::fabs(fecha - std::trunc(fecha)) * kMsPorDia);
  if (ms >= 86400000) ms = 86399999;
  return ms;
}

bool EmpiezaSinCaso(const std::string& texto, size_t pos, const char* prefijo) {
  for (size_t i = 0; prefijo[i]; ++i) {
    if (pos + i >= texto.size()) return false;
    if (std::tolower(static_cast<unsigned char>(texto[pos + i])) != std::tolower(static_cast<unsigned char>(prefijo[i])))
      return false;
  }
  return true;
}

std::string Cifras(int valor, int ancho) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*d", ancho, valor);
  return buf;
}

}  // namespace

tFormatoFecha& Formato_Fecha_Proceso() { return platform::os::ProcessFormatSettings(); }

bool IsLeapYear(int anio) { return platform::os::IsLeapYear(anio); }

int DaysInAMonth(int anio, int mes) { return platform::os::DaysInMonth(anio, mes); }

bool TryEncodeDate(int anio, int mes, int dia, TDateTime& fecha) {
  // The order counts: mes is known to be 1 to 12 before DaysInAMonth gets it. On failure fecha
  // keeps its old value.
  if (anio < 1 || anio > 9999 || mes < 1 || mes > 12 || dia < 1 || dia > DaysInAMonth(anio, mes)) return false;
  fecha = static_cast<double>(platform::os::DaysFromCivil(anio, mes, dia));
  return true;
}

TDateTime EncodeDate(int anio, int mes, int dia) {
  TDateTime fecha;
  if (!TryEncodeDate(anio, mes, dia, fecha)) throw platform::EConvertError("Invalid argument to date encode");
  return fecha;
}

bool TryEncodeTime(int hora, int minuto, int segundo, int milisegundo, TDateTime& resultado) {
  if (hora < 0 || hora > 23 || minuto < 0 || minuto > 59 || segundo < 0 || segundo > 59 || milisegundo < 0 ||
      milisegundo > 999)
    return false;
  // Dividing by the day's milliseconds gives the fraction: 6:00 is 21600000 / 86400000 = 0.25.
  resultado = ((hora * 3600.0 + minuto * 60.0 + segundo) * 1000.0 + milisegundo) / kMsPorDia;
  return true;
}

TDateTime EncodeTime(int hora, int minuto, int segundo, int milisegundo) {
  TDateTime t;
  if (!TryEncodeTime(hora, minuto, segundo, milisegundo, t)) throw platform::EConvertError("Invalid argument to time encode");
  return t;
}

void DecodeDate(TDateTime fecha, int& anio, int& mes, int& dia) {
  platform::os::CivilFromDays(DiasDe(fecha), anio, mes, dia);
}

void DecodeTime(TDateTime fecha, int& hora, int& minuto, int& segundo, int& milisegundo) {
  long long ms = MsDelDia(fecha);
  // Peels off units from the smallest up: 37805007 leaves 7 ms, then 37805 s leaves 5 s, 630
  // minutes leave 30, and 10 hours remain.
  milisegundo = static_cast<int>(ms % 1000);
  ms /= 1000;
  segundo = static_cast<int>(ms % 60);
  ms /= 60;
  minuto = static_cast<int>(ms % 60);
  hora = static_cast<int>(ms / 60);
}

int DayOfWeek(TDateTime fecha) {
  return platform::os::DayOfWeekFromDays(DiasDe(fecha));
}

TDateTime DateOf(TDateTime fecha) { return std::trunc(fecha); }

TDateTime Now() {
  using namespace std::chrono;
  // One clock reading serves both parts, so date and time cannot fall on different sides of
  // midnight.
  const auto ahora = platform::os::ActiveClockCalls().wallNow();
  const std::time_t t = system_clock::to_time_t(ahora);
  std::tm local{};
  localtime_r(&t, &local);
  const long long ms = duration_cast<milliseconds>(ahora.time_since_epoch()).count() % 1000;
  // tm_year counts from 1900 and tm_mon from 0. The remainder can be negative for a clock before
  // 1970, which EncodeTime would reject, so it becomes 0.
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms < 0 ? 0 : ms));
}

TDateTime Date() { return DateOf(Now()); }

std::string FormatDateTime(const std::string& formato, TDateTime fecha) {
  const tFormatoFecha& proceso = Formato_Fecha_Proceso();
  int anio, mes, dia, hora, minuto, segundo, ms;
  DecodeDate(fecha, anio, mes, dia);
  DecodeTime(fecha, hora, minuto, segundo, ms);
  // Does the pattern show the half of the day? Then hours run 1 to 12.
  const bool doceHoras = formato.find("AM/PM") != std::string::npos || formato.find("am/pm") != std::string::npos ||
                         formato.find("a/p") != std::string::npos || formato.find("A/P") != std::string::npos;
  std::string out;
  bool trasHora = false;
  size_t i = 0;
  while (i < formato.size()) {
    const char c = formato[i];
    const char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Counts the letters of one code from i on, in either case; letra must be lower case. Each
    // branch then moves i past the whole run.
    auto repetidas = [&](char letra) {
      size_t n = 0;
      while (i + n < formato.size() && std::tolower(static_cast<unsigned char>(formato[i + n])) == letra) ++n;
      return n;
    };
    if (c == '\'' || c == '"') {
      size_t fin = formato.find(c, i + 1);
      // An unclosed quote takes the rest of the pattern as literal text; i then ends past the
      // size, which stops the loop.
      if (fin == std::string::npos) fin = formato.size();
      out.append(formato, i + 1, fin - i - 1);
      i = fin + 1;
    } else if (c == '/') {
      out += proceso.DateSeparator;
      ++i;
    } else if (c == ':') {
      out += proceso.TimeSeparator;
      ++i;
    } else if (EmpiezaSinCaso(formato, i, "am/pm")) {
      out += hora < 12 ? proceso.TimeAMString : proceso.TimePMString;
      // The marker is passed over whole; otherwise its letters m would be read as month codes.
      i += 5;
    } else if (EmpiezaSinCaso(formato, i, "a/p")) {
      const bool mayus = c == 'A';
      out += hora < 12 ? (mayus ? 'A' : 'a') : (mayus ? 'P' : 'p');
      i += 3;
    } else if (l == 'y') {
      const size_t n = repetidas('y');
      out += n <= 2 ? Cifras(anio % 100, 2) : Cifras(anio, 4);
      i += n;
      trasHora = false;
    } else if (l == 'm') {
      const size_t n = repetidas('m');
      // m means minutes only when an hour code came before it, with separators or literal text
      // allowed between: in "hh:mm dd/mm" the first pair is minutes, then trasHora is cleared and
      // the second is the month.
      if (trasHora && n <= 2) {
        out += n == 1 ? std::to_string(minuto) : Cifras(minuto, 2);
      } else {
        out += n == 1 ? std::to_string(mes) : Cifras(mes, 2);
      }
      i += n;
      trasHora = false;
    } else if (l == 'd') {
      const size_t n = repetidas('d');
      out += n == 1 ? std::to_string(dia) : Cifras(dia, 2);
      i += n;
      trasHora = false;
    } else if (l == 'h') {
      const size_t n = repetidas('h');
      int h = hora;
      if (doceHoras) {
        // 0 and 12 both leave remainder 0 and show as 12, while 13 shows as 1.
        h %= 12;
        if (h == 0) h = 12;
      }
      out += n == 1 ? std::to_string(h) : Cifras(h, 2);
      i += n;
      trasHora = true;
    } else if (l == 'n') {
      const size_t n = repetidas('n');
      out += n == 1 ? std::to_string(minuto) : Cifras(minuto, 2);
      i += n;
      trasHora = false;
    } else if (l == 's') {
      const size_t n = repetidas('s');
      out += n == 1 ? std::to_string(segundo) : Cifras(segundo, 2);
      i += n;
      trasHora = false;
    } else if (l == 'z') {
      const size_t n = repetidas('z');
      out += n >= 3 ? Cifras(ms, 3) : std::to_string(ms);
      i += n;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::string DateToStr(TDateTime fecha) { return FormatDateTime(Formato_Fecha_Proceso().ShortDateFormat, fecha); }
std::string TimeToStr(TDateTime fecha) { return FormatDateTime(Formato_Fecha_Proceso().LongTimeFormat, fecha); }
std::string DateTimeToStr(TDateTime fecha) {
  std::string texto = DateToStr(fecha);
  if (MsDelDia(fecha) != 0) texto += " " + TimeToStr(fecha);
  return texto;
}

namespace {

// Splits a text into runs of digits separated by single separators or blanks;
// anything else fails. Returns the numbers with the count of their digits.
struct Numero {
  int valor;
  int cifras;
};

// Numbers are appended to numeros, and what follows the last one goes to resto without its outer
// blanks, for the caller to judge: "12:30 pm" with ':' gives 12, 30 and "pm". Success means at
// least one number, which TryStrToTime relies on when it reads n[0].
bool LeerNumeros(const std::string& texto, char separador, std::vector<Numero>& numeros, std::string& resto) {
  size_t i = 0;
  while (i < texto.size() && texto[i] == ' ') ++i;
  while (i < texto.size()) {
    if (!std::isdigit(static_cast<unsigned char>(texto[i]))) break;
    int valor = 0, cifras = 0;
    while (i < texto.size() && std::isdigit(static_cast<unsigned char>(texto[i]))) {
      // Nine digits fit in an int; a tenth could overflow it.
      if (cifras >= 9) return false;
      valor = valor * 10 + (texto[i] - '0');
      ++cifras;
      ++i;
    }
    numeros.push_back({valor, cifras});
    if (i < texto.size() && texto[i] == separador) {
      ++i;
      // A separator promises another number, so "12/" and "12/ 5" fail.
      if (i >= texto.size() || !std::isdigit(static_cast<unsigned char>(texto[i]))) return false;
    } else {
      break;
    }
  }
  resto = texto.substr(i);
  while (!resto.empty() && resto.front() == ' ') resto.erase(0, 1);
  while (!resto.empty() && resto.back() == ' ') resto.pop_back();
  return !numeros.empty();
}

}  // namespace

bool TryStrToDate(const std::string& texto, TDateTime& fecha) {
  const tFormatoFecha& proceso = Formato_Fecha_Proceso();
  std::vector<Numero> n;
  std::string resto;
  if (!LeerNumeros(texto, proceso.DateSeparator, n, resto) || !resto.empty()) return false;
  if (n.size() < 2 || n.size() > 3) return false;
  // Order of day and month by the short date format.
  const std::string& f = proceso.ShortDateFormat;
  // npos is the largest size_t, so a letter missing from the format counts as coming last; with
  // both missing the day comes first.
  size_t pd = std::string::npos, pm = std::string::npos;
  for (size_t i = 0; i < f.size(); ++i) {
    const char l = static_cast<char>(std::tolower(static_cast<unsigned char>(f[i])));
    if (l == 'd' && pd == std::string::npos) pd = i;
    if (l == 'm' && pm == std::string::npos) pm = i;
  }
  const bool mesPrimero = pm < pd;
  const int dia = mesPrimero ? n[1].valor : n[0].valor;
  const int mes = mesPrimero ? n[0].valor : n[1].valor;
  int anio;
  if (n.size() == 3) {
    anio = n[2].valor;
    if (n[2].cifras <= 2) {
      // Two-digit years fall within the 50 years either side of this one.
      int actual, m, d;
      DecodeDate(Date(), actual, m, d);
      // The window runs from base to base + 99. With 2024 as the current year base is 1974: 74
      // stays 1974, while 73 gives 1973, below base, and becomes 2073. The digit count decides, so
      // "0073" means the year 73.
      const int base = actual - 50;
      anio += (base / 100) * 100;
      if (anio < base) anio += 100;
    }
  } else {
    int m, d;
    // Without a year the current one is used, so 29 February is refused outside leap years.
    DecodeDate(Date(), anio, m, d);
  }
  return TryEncodeDate(anio, mes, dia, fecha);
}

bool TryStrToTime(const std::string& texto, TDateTime& hora) {
  const tFormatoFecha& proceso = Formato_Fecha_Proceso();
  std::vector<Numero> n;
  std::string resto;
  if (!LeerNumeros(texto, proceso.TimeSeparator, n, resto)) return false;
  if (n.size() > 3) return false;
  int h = n[0].valor;
  const int m = n.size() > 1 ? n[1].valor : 0;
  const int s = n.size() > 2 ? n[2].valor : 0;
  if (!resto.empty()) {
    auto igual = [&](const std::string& simbolo) {
      if (simbolo.size() != resto.size()) return false;
      for (size_t i = 0; i < simbolo.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(simbolo[i])) != std::toupper(static_cast<unsigned char>(resto[i])))
          return false;
      return true;
    };
    const bool am = igual(proceso.TimeAMString) || igual("AM");
    const bool pm = igual(proceso.TimePMString) || igual("PM");
    if ((!am && !pm) || h < 1 || h > 12) return false;
    // 12 am is hour 0 and 12 pm stays 12; 9 pm becomes 21.
    if (am && h == 12) h = 0;
    if (pm && h != 12) h += 12;
  } else if (n.size() < 2) {
    // A lone number is a time only with a marker: "9 pm" passes and "9" does not.
    return false;
  }
  // The ranges of minutes, seconds and unmarked hours are checked here, so 24:00 fails.
  return TryEncodeTime(h, m, s, 0, hora);
}

TDateTime StrToDate(const std::string& texto) {
  TDateTime fecha;
  if (!TryStrToDate(texto, fecha)) throw platform::EConvertError("'" + texto + "' is not a valid date");
  return fecha;
}

TDateTime StrToTime(const std::string& texto) {
  TDateTime hora;
  if (!TryStrToTime(texto, hora)) throw platform::EConvertError("'" + texto + "' is not a valid time");
  return hora;
}

}  // namespace nrv
