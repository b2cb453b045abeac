// Dates in Spanish words and fixed shapes, relative day texts and durations,
// month and year arithmetic, and the process's date and time formats.
#pragma once

#include <string>

#include "foundation/core/fecha_hora.h"

namespace nrv {

// Fixes the process's formats (Formato_Fecha_Proceso): "/" and ":", a short
// date "dd/mm/yyyy" or, when the locale writes the month before the day,
// "mm/dd/yyyy"; two-digit hours and no seconds. The patterns given are the
// locale's short date and short time formats in the class library's letters.
void Normalizar_Formato_Fecha(const std::string& fechaCortaLocale, const std::string& horaCortaLocale);
// The programs' own: the Spanish locale's formats (day first, "H:mm").
void Normalizar_Formato_Fecha();

// Set by Normalizar_Formato_Fecha.
bool Mes_Primero();
bool Formato_AM_PM();

int Anio_Fecha(TDateTime fecha);
int Mes_Fecha(TDateTime fecha);
int Dia_Fecha(TDateTime fecha);
int Dias_Mes(TDateTime fecha);
TDateTime Ahora_Sin_Milisegundos();

// Lower-case names, or with a capital initial when asked. Months 1 to 12
// (any other number gives an empty text).
std::string Nombre_Dia_Semana(TDateTime fecha, bool capitalizar);
std::string Nombre_Mes(int mes, bool capitalizar);
std::string Nombre_Mes_Fecha(TDateTime fecha, bool capitalizar);

// "30 de Abril de 2018" ("Abril 30, 2018" month first), with ", semana 18"
// when the week is asked.
std::string Fecha_Larga(TDateTime fecha, bool semana = false);
// "30-Abr-2018" ("Abr-30-2018" month first).
std::string Fecha_Corta_Mes(TDateTime fecha, bool semana = false);
// The weekday, ", " and the text above; the week goes after the whole text.
std::string Fecha_Larga_Dia(TDateTime fecha, bool semana = false);
std::string Fecha_Corta_Dia(TDateTime fecha, bool semana = false);
// "Lunes, 30 de Abril de 2018 a las 09:05".
std::string Fecha_Hora_Larga(TDateTime fecha);

// ISO 8601 week number.
int Numero_Semana(TDateTime fecha);

// Whole days of fecha minus whole days of referencia (times of day ignored).
int Dias_Entre(TDateTime fecha, TDateTime referencia);
// (a - b) in hours or minutes, rounded to the nearest, halves to even.
long long Horas_Entre(TDateTime a, TDateTime b);
long long Minutos_Entre(TDateTime a, TDateTime b);
// Moves by months; a day the target month lacks becomes its last day. Both
// give a date (no time of day).
TDateTime Sumar_Meses(int meses, TDateTime fecha);
// Moves by years keeping month and day; 29 February into a common year raises
// platform::EConvertError.
TDateTime Sumar_Anios(int anios, TDateTime fecha);

std::string Texto_Dias(long long n);                                 // "1 día", "3 días"
std::string Texto_Faltan_Dias(long long n, bool capitalizar);       // "falta 1 día", "faltan 2 días"
std::string Texto_Hace_Dias(long long n, bool capitalizar);         // "hace 3 días"
std::string Texto_Dias_Relativo(bool capitalizar, TDateTime fecha, TDateTime referencia);
// Unit 0 days, 1 weeks, 2 months, 3 years.
std::string Texto_Periodo_Relativo(int cantidad, int unidad);
std::string Texto_Minutos(long long n);          // "45 min"
std::string Texto_Horas_Minutos(long long minutos);  // "2 h", "1 h 30 min", "45 min"
std::string Texto_Duracion(TDateTime a, TDateTime b);

}  // namespace nrv
