// Date-times of the programs and the process's date and time formats.
//
// A date-time is a double counting days since 30 December 1899; the fraction
// is the time of day. Format patterns are the class library's: d dd m mm yy
// yyyy for dates, h hh n nn s ss z zzz for times ("m"/"mm" right after an hour
// mean minutes), "AM/PM", "am/pm" and "a/p" for the half of the day, "/" and
// ":" for the process's separators, and '...' or "..." for literal text.
// Letters are matched case-insensitively.
#pragma once

#include <string>

#include "platform/os/format_settings.h"

namespace nrv {

using TDateTime = double;

// The process's formats (the one object of platform/os), fixed at start by
// Normalizar_Formato_Fecha.
using tFormatoFecha = platform::os::TProcessFormatSettings;

tFormatoFecha& Formato_Fecha_Proceso();

// Dates that do not exist raise platform::EConvertError.
TDateTime EncodeDate(int anio, int mes, int dia);
bool TryEncodeDate(int anio, int mes, int dia, TDateTime& fecha);
TDateTime EncodeTime(int hora, int minuto, int segundo, int milisegundo);
bool TryEncodeTime(int hora, int minuto, int segundo, int milisegundo, TDateTime& resultado);
void DecodeDate(TDateTime fecha, int& anio, int& mes, int& dia);
void DecodeTime(TDateTime fecha, int& hora, int& minuto, int& segundo, int& milisegundo);
// Day of the week, 1 = Sunday to 7 = Saturday.
int DayOfWeek(TDateTime fecha);
bool IsLeapYear(int anio);
int DaysInAMonth(int anio, int mes);
TDateTime DateOf(TDateTime fecha);

// The local date and time now, from the wall clock of platform/os/clock.h
// (tests fix it there).
TDateTime Now();
TDateTime Date();

std::string FormatDateTime(const std::string& formato, TDateTime fecha);
// In the process's short date and short time formats.
std::string DateToStr(TDateTime fecha);
std::string TimeToStr(TDateTime fecha);
std::string DateTimeToStr(TDateTime fecha);

// Read a date in the order of the process's short date format (day, month,
// year; or month first), the year with 2 or 4 digits or left out (this year);
// a time as hours and minutes with optional seconds and an optional AM/PM.
bool TryStrToDate(const std::string& texto, TDateTime& fecha);
bool TryStrToTime(const std::string& texto, TDateTime& hora);
TDateTime StrToDate(const std::string& texto);  // raises platform::EConvertError
TDateTime StrToTime(const std::string& texto);  // raises platform::EConvertError

}  // namespace nrv
