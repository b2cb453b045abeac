/*
 * Checks how field values turn into text and back. Numbers and dates pass through shared format
 * settings, with a decimal comma and day before month, and each field type adds its own display
 * and edit text. A text that is set is converted first, then validated, and only then becomes the
 * value, so a refused text leaves the old value in place. Handlers on a field can replace the
 * conversions or veto a value.
 */
#include "platform/dataset/fields.h"

#include <gtest/gtest.h>

#include "platform/dataset/format_settings.h"
#include "platform/dataset/memory_dataset.h"

namespace platform::dataset {
namespace {

TEST(FormatFloat, DisplayFormats) {
  struct Caso {
    const char* formato;
    double valor;
    const char* texto;
  };
  // Inside a format the comma asks for grouping and the point marks the decimals, whatever the
  // output uses: "#,##0.00" turns 1234567.891 into "1.234.567,89". A "#" digit is left out when
  // not needed, so 0 gives an empty text, while "0" pads. A second section after the semicolon
  // serves negative values and replaces the minus sign.
  const Caso casos[] = {
      {"", 1234.5, "1234,5"},
      {"", 0.1 + 0.2, "0,3"},  // at most 15 significant digits
      {"", 1320, "1320"},
      {"", 100000, "100000"},
      {"", 123456789012345.0, "123456789012345"},
      {"", 1e20, "1e+20"},
      {"", -0.25, "-0,25"},
      {"0", 2.5, "2"},         // halves to even
      {"0.00", 3.14159, "3,14"},
      {"#,##0.00", 1234567.891, "1.234.567,89"},
      {"#,##0.##", 1234.5, "1.234,5"},
      {"#,##0.##", 1234.0, "1.234"},
      {"0' %'", 12, "12 %"},
      {"#,##0.00 €", -1234.5, "-1.234,50 €"},
      {"0.00;(0.00)", -2.5, "(2,50)"},
      {"#", 0, ""},
      {"000", 7, "007"},
  };
  for (const Caso& c : casos) EXPECT_EQ(FormatFloat(c.formato, c.valor), c.texto) << c.formato << " " << c.valor;
}

TEST(ReadNumbers, OnlyWholeNumberTextsRead) {
  int64_t entero = 0;
  double real = 0;
  EXPECT_TRUE(TryTextToInt(" -42 ", entero));
  EXPECT_EQ(entero, -42);
  EXPECT_TRUE(TryTextToFloat("3,5", real));
  EXPECT_EQ(real, 3.5);
  EXPECT_TRUE(TryTextToFloat("3.5", real));
  // The last text has twenty digits and does not fit in 64 bits; it must be refused, not wrapped
  // or cut.
  for (const char* malo : {"", "4x", "+-5", "99999999999999999999"}) EXPECT_FALSE(TryTextToInt(malo, entero)) << malo;
  // Both comma and point are read as the decimal mark, so a text with grouping such as "1.234,5"
  // is refused. So are forms the C library would read, such as "nan" and "0x10", and a value too
  // large for a double.
  for (const char* malo : {"1.234,5", "1e999", "nan", "0x10", "3,5,1", "1 000"}) {
    EXPECT_FALSE(TryTextToFloat(malo, real)) << malo;
  }
}

// One field of each type in a record that was appended and is never posted. The open insert state
// is what allows the tests to write to the fields.
class Campos : public ::testing::Test {
 protected:
  void SetUp() override {
    datos.FieldDefs() = {{"Nombre", ftString, 5},  {"Cantidad", ftInteger}, {"Precio", ftFloat},
                         {"Importe", ftCurrency},   {"Fecha", ftDate},       {"Hora", ftTime},
                         {"Alta", ftDateTime},      {"Activo", ftBoolean},   {"Notas", ftMemo},
                         {"Pequenio", ftSmallint}};
    datos.Open();
    datos.Append();
  }
  TMemoryDataSet datos;
};

TEST_F(Campos, TextsOfEachTypeBrowsingAndEditing) {
  // The first five characters take six bytes in UTF-8, so cutting by bytes would split the "í".
  datos.FieldByName("Nombre").SetAsString("Martínez");
  EXPECT_EQ(datos.FieldByName("Nombre").AsString(), "Martí");  // cut to its size in characters

  // The static_cast checks nothing, so the class named here must match the type given in SetUp.
  auto& cantidad = static_cast<TIntegerField&>(datos.FieldByName("Cantidad"));
  cantidad.SetText("1234");
  cantidad.SetDisplayFormat("#,##0 uds");
  EXPECT_EQ(cantidad.DisplayText(), "1.234 uds");
  EXPECT_EQ(cantidad.Text(), "1.234 uds");  // editing uses the display format while there is no edit format
  cantidad.SetEditFormat("0");
  EXPECT_EQ(cantidad.Text(), "1234");
  EXPECT_EQ(cantidad.Alignment(), taRightJustify);

  auto& importe = static_cast<TFloatField&>(datos.FieldByName("Importe"));
  importe.SetText("1234,5");
  EXPECT_TRUE(importe.Currency());
  EXPECT_EQ(importe.DisplayText(), "1.234,50 €");
  // The edit text keeps the two decimals but drops the grouping and the currency sign.
  EXPECT_EQ(importe.Text(), "1234,50");

  datos.FieldByName("Fecha").SetText("29/02/2024");
  // Dates are counted in days from 30/12/1899, and the time is the fraction of a day: .75 below is
  // 18:00.
  EXPECT_EQ(datos.FieldByName("Fecha").AsDateTime(), 45351.0);
  EXPECT_EQ(datos.FieldByName("Fecha").DisplayText(), "29/02/2024");
  datos.FieldByName("Hora").SetText("9:30");
  EXPECT_EQ(datos.FieldByName("Hora").Text(), "09:30:00");
  datos.FieldByName("Alta").SetAsDateTime(45351.75);
  EXPECT_EQ(datos.FieldByName("Alta").DisplayText(), "29/02/2024 18:00:00");

  auto& activo = static_cast<TBooleanField&>(datos.FieldByName("Activo"));
  // The text for true comes before the semicolon. A typed "n" is enough for "No", since a
  // beginning matches, ignoring case.
  activo.SetDisplayValues("Sí;No");
  activo.SetText("n");
  EXPECT_FALSE(activo.AsBoolean());
  EXPECT_EQ(activo.DisplayText(), "No");

  // A null memo shows "(Memo)" and one with content "(MEMO)"; only Text gives the content itself.
  EXPECT_EQ(datos.FieldByName("Notas").DisplayText(), "(Memo)");
  datos.FieldByName("Notas").SetAsString("texto");
  EXPECT_EQ(datos.FieldByName("Notas").DisplayText(), "(MEMO)");
  EXPECT_EQ(datos.FieldByName("Notas").Text(), "texto");
}

TEST_F(Campos, BadTextsRaiseAndKeepTheValueEmptyTextsClear) {
  struct Caso {
    const char* campo;
    const char* bueno;
    const char* malo;
    const char* mensaje;
  };
  const Caso casos[] = {
      {"Cantidad", "1", "12a", "'12a' is not a valid integer value"},
      {"Precio", "1,5", "1,2,3", "'1,2,3' is not a valid floating point value"},
      {"Fecha", "01/01/2020", "31/02/2023", "'31/02/2023' is not a valid date"},
      {"Hora", "10:15:00", "25:00", "'25:00' is not a valid time"},
      {"Activo", "True", "quizá", "'quizá' is not a valid boolean value"},
  };
  // The good value goes in first so that the failed text has something to destroy. Each good text
  // is already in the form Text returns, such as "10:15:00", so it can be compared directly. An
  // empty text is no error: it makes the field null.
  for (const Caso& c : casos) {
    TField& campo = datos.FieldByName(c.campo);
    campo.SetText(c.bueno);
    try {
      campo.SetText(c.malo);
      ADD_FAILURE() << c.campo;
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), c.mensaje);
    }
    EXPECT_EQ(campo.Text(), c.bueno) << c.campo;
    campo.SetText("");
    EXPECT_TRUE(campo.IsNull()) << c.campo;
  }
  // A smallint holds 16 bits, up to 32767.
  EXPECT_THROW(datos.FieldByName("Pequenio").SetAsInteger(40000), EDatabaseError);
}

TEST_F(Campos, GetAndSetTextHandlersReplaceTheFieldsOwn) {
  TField& fecha = datos.FieldByName("Fecha");
  std::string recibido;
  // The handler takes the place of the conversion. It ignores an empty mask, which would otherwise
  // be rejected as a date, and so the field stays null.
  fecha.OnSetText = [&](TField& campo, const std::string& texto) {
    recibido = texto;
    if (texto != "__/__/____") campo.SetAsString(texto);
  };
  // mostrar is true for DisplayText and false for Text, so the prefix appears only when browsing.
  fecha.OnGetText = [](TField& campo, std::string& texto, bool mostrar) {
    texto = campo.IsNull() ? "sin fecha" : (mostrar ? "día " : "") + campo.AsString();
  };
  fecha.SetText("__/__/____");
  EXPECT_EQ(recibido, "__/__/____");
  EXPECT_EQ(fecha.DisplayText(), "sin fecha");
  fecha.SetText("01/01/2025");
  EXPECT_EQ(fecha.DisplayText(), "día 01/01/2025");
  EXPECT_EQ(fecha.Text(), "01/01/2025");
}

TEST_F(Campos, OnValidateSeesTheNewValueAndCanRefuseIt) {
  TField& cantidad = datos.FieldByName("Cantidad");
  cantidad.SetAsInteger(5);
  int64_t visto = 0;
  // While the handler runs, the field already reads as the new value. Throwing puts back the 7,
  // and OnChange is not called for the refused -1, so it counts one change.
  cantidad.OnValidate = [&](TField& campo) {
    visto = campo.AsInteger();
    if (visto < 0) throw EDatabaseError("negativo");
  };
  int cambios = 0;
  cantidad.OnChange = [&](TField&) { ++cambios; };
  cantidad.SetAsInteger(7);
  EXPECT_EQ(visto, 7);
  EXPECT_THROW(cantidad.SetAsInteger(-1), EDatabaseError);
  EXPECT_EQ(visto, -1);
  EXPECT_EQ(cantidad.AsInteger(), 7);
  EXPECT_EQ(cambios, 1);
}

TEST(FormatSettingsTest, AProgramInstallsItsOwnDateRoutines) {
  TFormatSettings propios;
  propios.DateToText = [](double) { return std::string("hoy"); };
  // The settings hold for the whole program, so the defaults must be put back at the end or later
  // tests would read "hoy" for their dates.
  SetFormatSettings(propios);
  TMemoryDataSet datos;
  datos.FieldDefs() = {{"Fecha", ftDate}, {"Hora", ftTime}};
  datos.Open();
  datos.AppendRecord({45000.0, 0.5});
  EXPECT_EQ(datos.FieldByName("Fecha").DisplayText(), "hoy");
  EXPECT_EQ(datos.FieldByName("Hora").DisplayText(), "12:00:00");  // left empty: the built-in one
  SetFormatSettings(DefaultFormatSettings());
}

}  // namespace
}  // namespace platform::dataset
