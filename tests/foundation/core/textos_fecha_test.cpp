/*
 * Checks Spanish date and time texts, calendar arithmetic, week numbers and the reading of dates,
 * all on TDateTime values: whole days since 30 December 1899, with the time of day as a fraction.
 * Several functions depend on a process-wide format that Normalizar_Formato_Fecha builds from a
 * date pattern and a time pattern. The fixture restores its default around each test, so a test
 * may switch patterns freely. Most tests run a table of inputs against expected values.
 */
#include "foundation/core/textos_fecha.h"

#include <gtest/gtest.h>

#include "platform/os/exceptions.h"

namespace nrv {
namespace {

// Resetting before the test protects it from formats left by others in the process, and resetting
// after it protects those that follow. The default is day first with slashes, which the parsing
// test relies on.
class TextosFecha : public ::testing::Test {
 protected:
  void SetUp() override { Normalizar_Formato_Fecha(); }
  void TearDown() override { Normalizar_Formato_Fecha(); }
};

TEST_F(TextosFecha, DateCodingMatchesTheDayCount) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  // 30 December 1899 is day 0 and the 31st is day 1, so the new year starts at 2.
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(EncodeDate(2018, 4, 30), 43220.0);
  int a, m, d;
  // The fraction .75 is 18:00 and must not disturb the date.
  DecodeDate(43220.75, a, m, d);
  // Packs the three parts into one number, so a single comparison covers them all.
  EXPECT_EQ(a * 10000 + m * 100 + d, 20180430);
  // Sunday counts as 1.
  EXPECT_EQ(DayOfWeek(EncodeDate(2018, 4, 30)), 2);  // Monday
  EXPECT_THROW(EncodeDate(2019, 2, 29), platform::EConvertError);
}

TEST_F(TextosFecha, SpanishLongAndShortTextsDayFirst) {
  const TDateTime f = EncodeDate(2018, 4, 30) + EncodeTime(9, 5, 0, 0);
  EXPECT_EQ(Fecha_Larga(f), "30 de Abril de 2018");
  EXPECT_EQ(Fecha_Larga(f, true), "30 de Abril de 2018, semana 18");
  // The day carries no leading zero in these texts, while the hour in "09:05" does.
  EXPECT_EQ(Fecha_Corta_Mes(EncodeDate(2018, 4, 3)), "3-Abr-2018");
  EXPECT_EQ(Fecha_Larga_Dia(f, true), "Lunes, 30 de Abril de 2018, semana 18");
  EXPECT_EQ(Fecha_Corta_Dia(EncodeDate(2018, 9, 5)), "Miércoles, 5-Sep-2018");
  EXPECT_EQ(Fecha_Hora_Larga(f), "Lunes, 30 de Abril de 2018 a las 09:05");
  EXPECT_EQ(Nombre_Dia_Semana(EncodeDate(2018, 5, 5), true), "Sábado");
  EXPECT_EQ(Nombre_Dia_Semana(EncodeDate(2018, 5, 5), false), "sábado");
  EXPECT_EQ(Nombre_Mes(12, false), "diciembre");
  // A month out of range gives an empty text, not an error.
  EXPECT_EQ(Nombre_Mes(13, true), "");
}

TEST_F(TextosFecha, MonthFirstLocaleOrdersTheTexts) {
  // The month standing before the day switches the order. The single letters are widened as well:
  // M/d/yyyy becomes mm/dd/yyyy.
  Normalizar_Formato_Fecha("M/d/yyyy", "h:mm tt AM/PM");
  EXPECT_TRUE(Mes_Primero());
  EXPECT_TRUE(Formato_AM_PM());
  EXPECT_EQ(Formato_Fecha_Proceso().ShortDateFormat, "mm/dd/yyyy");
  const TDateTime f = EncodeDate(2018, 4, 30);
  EXPECT_EQ(Fecha_Larga(f), "Abril 30, 2018");
  EXPECT_EQ(Fecha_Corta_Mes(f, true), "Abr-30-2018, semana 18");
  EXPECT_EQ(DateToStr(f), "04/30/2018");
}

TEST_F(TextosFecha, ShortTimeFormatAlwaysShowsTwoHourDigits) {
  struct Caso {
    const char* locale;
    // A pattern that doesn't begin with two hour letters gets an 'h' in front, so "H:mm" becomes
    // "hH:mm", and "mm", which has no hour, becomes "hmm". The long format is the same as the
    // short one, without seconds.
    const char* esperado;
  } casos[] = {{"H:mm", "hH:mm"}, {"h:mm", "hh:mm"}, {"HH:mm", "HH:mm"}, {"mm", "hmm"}};
  for (const Caso& c : casos) {
    Normalizar_Formato_Fecha("dd/MM/yyyy", c.locale);
    EXPECT_EQ(Formato_Fecha_Proceso().ShortTimeFormat, c.esperado) << c.locale;
    EXPECT_EQ(Formato_Fecha_Proceso().LongTimeFormat, c.esperado) << c.locale;
  }
  Normalizar_Formato_Fecha("dd/MM/yyyy", "H:mm");
  EXPECT_FALSE(Mes_Primero());
  // The 59 seconds are dropped, not rounded up to 07:04.
  EXPECT_EQ(TimeToStr(EncodeTime(7, 3, 59, 0)), "07:03");
}

// An ISO week belongs to the year that holds its Thursday. 1 January 2021 is a Friday, so it falls
// in week 53 of 2020; 30 December 2019 is a Monday whose Thursday is 2 January, so it is already
// week 1.
TEST_F(TextosFecha, WeekNumbersFollowIso8601) {
  struct Caso {
    int a, m, d, semana;
  } casos[] = {{2018, 4, 30, 18}, {2021, 1, 1, 53}, {2020, 12, 31, 53}, {2019, 12, 30, 1}, {2026, 1, 1, 1},
               {2027, 1, 3, 53}};
  for (const Caso& c : casos) EXPECT_EQ(Numero_Semana(EncodeDate(c.a, c.m, c.d)), c.semana) << c.a << "-" << c.m;
}

TEST_F(TextosFecha, DifferencesCountDatesAndRoundHalvesToEven) {
  const TDateTime marzo = EncodeDate(2020, 3, 1) + EncodeTime(0, 10, 0, 0);
  const TDateTime febrero = EncodeDate(2020, 2, 28) + EncodeTime(23, 50, 0, 0);
  // Little more than 24 hours pass, but the dates are two apart because 2020 has a 29 February.
  // The sign is that of the first argument minus the second.
  EXPECT_EQ(Dias_Entre(marzo, febrero), 2);
  EXPECT_EQ(Dias_Entre(febrero, marzo), -2);
  // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  EXPECT_EQ(Horas_Entre(2.5 / 24, 0), 2);
  EXPECT_EQ(Horas_Entre(3.5 / 24, 0), 4);
  EXPECT_EQ(Minutos_Entre(0, 90.0 / 1440), -90);
}

TEST_F(TextosFecha, MonthArithmeticClampsAtMonthEnds) {
  // The result comes first from the month count, then the day is cut to the length of the target
  // month: 31 March minus one month is 28 February, or the 29th in 2020. The cases also cross year
  // ends in both directions.
  struct Caso {
    int meses;
    int a, m, d;
    int ea, em, ed;
  } casos[] = {
      {-1, 2018, 3, 31, 2018, 2, 28}, {-1, 2020, 3, 31, 2020, 2, 29}, {1, 2019, 1, 31, 2019, 2, 28},
      {1, 2020, 1, 31, 2020, 2, 29},  {13, 2018, 5, 15, 2019, 6, 15}, {-13, 2018, 5, 15, 2017, 4, 15},
      {-12, 2018, 1, 1, 2017, 1, 1},  {12, 2018, 12, 31, 2019, 12, 31}, {0, 2018, 4, 30, 2018, 4, 30},
      {-24, 2020, 2, 29, 2018, 2, 28}, {3, 2018, 11, 30, 2019, 2, 28},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(Sumar_Meses(c.meses, EncodeDate(c.a, c.m, c.d)), EncodeDate(c.ea, c.em, c.ed))
        << c.meses << " from " << c.a << "-" << c.m << "-" << c.d;
  EXPECT_EQ(Sumar_Anios(-2, EncodeDate(2020, 6, 15)), EncodeDate(2018, 6, 15));
  EXPECT_EQ(Sumar_Anios(4, EncodeDate(2020, 2, 29)), EncodeDate(2024, 2, 29));
  // Unlike Sumar_Meses, which turns 29 February 2020 minus 24 months into the 28th, adding years
  // doesn't clamp and throws when the day doesn't exist.
  EXPECT_THROW(Sumar_Anios(1, EncodeDate(2020, 2, 29)), platform::EConvertError);
}

TEST_F(TextosFecha, RelativePeriodTexts) {
  // The units are 0 days, 1 weeks, 2 months and 3 years; others give an empty text. Positive
  // amounts lie ahead, negative ones behind, and zero reads "hoy" for days but "actual" for months
  // and years.
  struct Caso {
    int cantidad, unidad;
    const char* texto;
  } casos[] = {
      {0, 0, "hoy"},          {0, 2, "actual"},          {0, 3, "actual"},         {1, 0, "falta 1 día"},
      {1, 2, "falta 1 mes"},  {5, 3, "faltan 5 años"},   {2, 1, "faltan 2 semanas"}, {-1, 1, "hace 1 semana"},
      {-1, 3, "hace 1 año"},  {-7, 0, "hace 7 días"},    {-3, 2, "hace 3 meses"},  {3, 4, ""},
      {0, -1, ""},
  };
  for (const Caso& c : casos) EXPECT_EQ(Texto_Periodo_Relativo(c.cantidad, c.unidad), c.texto);
}

TEST_F(TextosFecha, RelativeDayTexts) {
  // The added 0.9 makes it late evening, to prove that only dates count: 1 May is 0.1 days away,
  // yet reads "falta 1 día".
  const TDateTime hoy = EncodeDate(2018, 4, 30) + 0.9;
  EXPECT_EQ(Texto_Dias_Relativo(false, EncodeDate(2018, 4, 30), hoy), "hoy");
  EXPECT_EQ(Texto_Dias_Relativo(true, EncodeDate(2018, 4, 30), hoy), "Hoy");
  EXPECT_EQ(Texto_Dias_Relativo(false, EncodeDate(2018, 5, 1), hoy), "falta 1 día");
  EXPECT_EQ(Texto_Dias_Relativo(true, EncodeDate(2018, 5, 2), hoy), "Faltan 2 días");
  EXPECT_EQ(Texto_Dias_Relativo(false, EncodeDate(2018, 4, 27), hoy), "hace 3 días");
  EXPECT_EQ(Texto_Dias_Relativo(true, EncodeDate(2018, 4, 29), hoy), "Hace 1 día");
  EXPECT_EQ(Texto_Dias(0), "0 días");
}

TEST_F(TextosFecha, DurationTexts) {
  const TDateTime base = EncodeDate(2018, 4, 30) + EncodeTime(8, 0, 0, 0);
  // Parts that are zero are left out: 1441 minutes is one day and one minute, with no hours shown.
  // 4385 is 3 * 1440 + 65, so 3 days, 1 h and 5 min. A zero duration still gives "0 h".
  struct Caso {
    double minutos;
    const char* texto;
  } casos[] = {
      {90, "1 h 30 min"}, {1500, "1 día 1 h"}, {2880, "2 días"}, {45, "45 min"}, {0, "0 h"},
      {120, "2 h"},       {1441, "1 día 1 min"}, {1439, "23 h 59 min"}, {4385, "3 días 1 h 5 min"},
  };
  for (const Caso& c : casos) {
    // Most of these fractions of a day aren't exact in binary, so the span must be rounded to
    // whole minutes; cutting it could show one minute less.
    EXPECT_EQ(Texto_Duracion(base + c.minutos / 1440, base), c.texto) << c.minutos;
    // The order of the two moments doesn't matter.
    EXPECT_EQ(Texto_Duracion(base, base + c.minutos / 1440), c.texto) << "reversed " << c.minutos;
  }
  EXPECT_EQ(Texto_Horas_Minutos(120), "2 h");
  EXPECT_EQ(Texto_Horas_Minutos(45), "45 min");
  EXPECT_EQ(Texto_Horas_Minutos(-5), "0 h");
}

TEST_F(TextosFecha, ReadsDatesAndTimesInTheProcessFormats) {
  TDateTime f;
  ASSERT_TRUE(TryStrToDate("30/04/2018", f));
  EXPECT_EQ(f, EncodeDate(2018, 4, 30));
  EXPECT_FALSE(TryStrToDate("31/04/2018", f));
  // The separator must be the one in the process format.
  EXPECT_FALSE(TryStrToDate("30-04-2018", f));
  EXPECT_FALSE(TryStrToDate("", f));
  ASSERT_TRUE(TryStrToTime("09:05", f));
  // In these patterns nn stands for minutes, since mm is the month.
  EXPECT_EQ(FormatDateTime("hh:nn", f), "09:05");
  EXPECT_FALSE(TryStrToTime("25:00", f));
  ASSERT_TRUE(TryStrToTime("12:30 AM", f));
  // 12:30 AM is half past midnight, so the hour 12 has to become 0.
  EXPECT_EQ(FormatDateTime("hh:nn", f), "00:30");
}

TEST_F(TextosFecha, PartsOfDates) {
  const TDateTime f = EncodeDate(2024, 2, 10) + 0.5;
  EXPECT_EQ(Anio_Fecha(f), 2024);
  EXPECT_EQ(Mes_Fecha(f), 2);
  EXPECT_EQ(Dia_Fecha(f), 10);
  EXPECT_EQ(Dias_Mes(f), 29);
  // 2100 divides by 100 but not by 400, so it is not a leap year.
  EXPECT_EQ(Dias_Mes(EncodeDate(2100, 2, 1)), 28);
  int h, n, s, ms;
  DecodeTime(Ahora_Sin_Milisegundos(), h, n, s, ms);
  EXPECT_EQ(ms, 0);
}

}  // namespace
}  // namespace nrv
