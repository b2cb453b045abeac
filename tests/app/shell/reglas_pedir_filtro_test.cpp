// The content filter: the conditions of the dialog's choices, typed text
// that stays data (quotes, LIKE wildcards, numbers read strictly), the
// control rules, and the dialog's conditions run on a real task query.
#include "app/shell/reglas_pedir_filtro.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>

#include <algorithm>
#include <string>
#include <vector>

#include "app/shell/pedir_filtro.h"
#include "data/modulo_datos.h"
#include "engine/components/korvex_table.h"
#include "foundation/core/fecha_hora.h"
#include "foundation/ui/edit_rules.h"
#include "tests/data/modulo_prueba.h"
#include "tests/support/qt_app.h"

namespace nrv {
namespace {

// Sample columns as name, visible label and kind. The order matters twice: a field is chosen by
// its position here, and the all-fields condition lists its terms in this same order.
const std::vector<tCampoFiltro> kCampos = {
    {"sNombre", "Nombre", tvTexto},       {"NumEmpleados", "Empleados", tvEntero},
    {"sCiudad", "Ciudad", tvTexto},       {"mNotas", "Notas", tvMemo},
    {"Importe", "Importe", tvMoneda},     {"FechaAlta", "Alta", tvFecha},
    {"FechaModif", "Modificado", tvFechaHora}, {"HoraIni", "Hora", tvHora},
    {"fActivo", "Activo", tvLogico},      {"bFoto", "Foto", tvOtro},
};

// Gives the 1-based position, so "sNombre" is 1 and "sCiudad" is 3. Zero is the all-fields choice,
// which means a misspelt name here would quietly test that choice instead of failing.
int Campo(const char* nombre) {
  for (size_t i = 0; i < kCampos.size(); ++i) {
    if (kCampos[i].Nombre == nombre) return static_cast<int>(i) + 1;
  }
  return 0;
}

// The expected SQL is compared letter by letter, so spacing, brackets and the order of terms are
// part of what is tested.
TEST(ReglasPedirFiltro, ConditionsOfTheChoices) {
  struct Caso {
    const char* nombre;
    tOpcionesFiltro o;
    std::string esperado;
  };
  // Closes every expected LIKE. The doubled backslash is C++ spelling: the SQL holds a single one,
  // and likewise '50\\%' below stands for 50\%.
  const std::string escape = " ESCAPE '\\'";
  std::vector<Caso> casos;
  {
    // All fields, abc: the text fields and the memo; the number, dates,
    // time, boolean and the picture are left out.
    tOpcionesFiltro o;
    o.Texto = "abc";
    casos.push_back({"todos", o,
                     "(Upper(sNombre) like '%ABC%'" + escape + " or Upper(sCiudad) like '%ABC%'" + escape +
                         " or Upper(mNotas) like '%ABC%'" + escape + ")"});
    // The case above already holds its own copy of the options, so changing them here leaves it
    // alone. Matching case drops Upper and keeps the text as typed, and a match at the beginning
    // has a wildcard only after the text.
    o.NoMemo = true;
    o.Mayusculas = true;
    o.Posicion = ptPrincipio;
    casos.push_back({"sin memo, mayúsculas, principio", o,
                     "(sNombre like 'abc%'" + escape + " or sCiudad like 'abc%'" + escape + ")"});
  }
  {
    tOpcionesFiltro o;
    o.Campo = Campo("sNombre");
    o.Texto = "O'Neil";
    // An exact match still uses LIKE, but with no wildcard around the text. The quote is doubled
    // to stay inside the literal, and the text is upper-cased to match Upper on the column.
    o.Posicion = ptExacta;
    casos.push_back({"comilla exacta", o, "(Upper(sNombre) like 'O''NEIL'" + escape + ")"});
    o.Posicion = ptFinal;
    o.Texto = "50%_x";
    casos.push_back({"comodines literales", o, "(Upper(sNombre) like '%50\\%\\_X'" + escape + ")"});
    // Any operation but 0 is a plain comparison: no wildcards, no ESCAPE, and the position left
    // over from the previous case has no effect. The codes in these cases are 0 equal or like, 1
    // <, 2 <=, 3 > and 4 >=.
    o.Operacion = 3;
    o.Texto = "m'";
    casos.push_back({"mayor que un texto", o, "(Upper(sNombre) > 'M''')"});
  }
  {
    tOpcionesFiltro o;
    o.Campo = Campo("FechaAlta");
    // A chosen date field with no text asks for the records that have no date, instead of giving
    // no condition.
    casos.push_back({"fecha vacía", o, "(FechaAlta = NULL)"});
    o.Texto = "31/01/2027";
    o.Operacion = 4;
    casos.push_back({"fecha", o, "(FechaAlta >= '2027-01-31')"});
    o.Campo = Campo("FechaModif");
    // The column is cast to a date and the typed 10:30 is dropped, so equality finds the whole
    // day.
    o.Texto = "16/12/2026 10:30";
    o.Operacion = 0;
    casos.push_back({"fecha y hora", o, "(cast(FechaModif as Date) = '2026-12-16')"});
    o.Campo = Campo("HoraIni");
    // The hour is padded to two digits: 9:05 becomes '09:05'.
    o.Texto = "9:05";
    o.Operacion = 1;
    casos.push_back({"hora", o, "(HoraIni < '09:05')"});
  }
  {
    tOpcionesFiltro o;
    o.Campo = Campo("NumEmpleados");
    // The spaces around the number are trimmed and the sign is kept.
    o.Texto = " -12 ";
    o.Operacion = 2;
    casos.push_back({"entero", o, "(NumEmpleados <= -12)"});
    o.Campo = Campo("Importe");
    o.Texto = "3,5";
    casos.push_back({"moneda con coma", o, "(Importe <= 3.5)"});
    o.Campo = Campo("fActivo");
    // Back to equality, since the operation 2 of the number cases would otherwise carry over.
    o.Operacion = 0;
    for (const char* si : {"Sí", "si", "SÍ"}) {
      o.Texto = si;
      casos.push_back({"sí", o, "(fActivo = True)"});
    }
    o.Texto = "No";
    casos.push_back({"no", o, "(fActivo = False)"});
  }
  {
    // Special conditions, with and without a text; NOT around everything.
    tOpcionesFiltro o;
    o.Notas = true;
    o.CampoNotas = "mNotas";
    casos.push_back({"solo notas", o, "(not (mNotas = NULL))"});
    // The notes flag is still set from the case above. The chosen conditions are joined with "or",
    // so a record with one of them is enough.
    o.Historial = o.DocRtf = o.HojaCalc = o.DocIncrustado = o.Imagen = true;
    o.HistorialHabilitado = false;  // the history table itself
    o.ImagenHabilitada = true;
    casos.push_back({"especiales", o, "(not (mNotas = NULL) or not (mDocRtf = NULL) or fHojaCalc or not (Imagen = NULL))"});
    // Starts from the defaults again, so none of the flags set above reach this case.
    o = {};
    o.Campo = Campo("sCiudad");
    o.Texto = "x";
    o.DocRtf = true;
    // The text condition and the group of special conditions are joined with "and" first; the
    // negation then covers both.
    o.NoSelec = true;
    casos.push_back({"no seleccionar", o,
                     "(not ((Upper(sCiudad) like '%X%'" + escape + ") and (not (mDocRtf = NULL))))"});
  }
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(Construir_Filtro(kCampos, c.o), c.esperado);
  }
}

TEST(ReglasPedirFiltro, TextThatFitsNoFieldGivesNoCondition) {
  // Numbers are read strictly: anything but a sign, digits and one
  // separator leaves the field out, so the typed text never reaches SQL.
  for (const char* texto : {"abc", "1 or 1=1", "1) or (1=1", "12abc", "1e5", "inf", "nan", "0x10", "1,5", "--1",
                            "99999999999999999999", "", " "}) {
    // An empty result means "no condition". The twenty nines are all digits but exceed even a
    // 64-bit integer, and 1,5 is refused because the field is whole.
    SCOPED_TRACE(texto);
    EXPECT_EQ(Valor_Filtro(texto, tvEntero, false), "");
  }
  // One separator is accepted, as 3,5 showed above; two of them, an exponent or a lone point are
  // not.
  for (const char* texto : {"1e5", "inf", "nan", "1.2.3", "1,2,3", "3 or 1=1", "."}) {
    SCOPED_TRACE(texto);
    EXPECT_EQ(Valor_Filtro(texto, tvReal, false), "");
  }
  // A leading plus is accepted but not written out.
  EXPECT_EQ(Valor_Filtro("+7", tvEntero, false), "7");
  EXPECT_EQ(Valor_Filtro("quizá", tvLogico, false), "");
  // The day must exist in the calendar, not just have the right shape.
  EXPECT_EQ(Valor_Filtro("31/02/2027", tvFecha, false), "");

  // The same refusal seen through the whole builder: the only chosen field drops out, so the
  // filter is empty, without even a pair of brackets.
  tOpcionesFiltro o;
  o.Campo = Campo("NumEmpleados");
  o.Texto = "1 or 1=1";
  EXPECT_EQ(Construir_Filtro(kCampos, o), "");
  o.Campo = Campo("bFoto");  // a field of no comparable kind
  o.Texto = "x";
  EXPECT_EQ(Construir_Filtro(kCampos, o), "");
}

TEST(ReglasPedirFiltro, ControlRules) {
  struct Caso {
    const char* nombre;
    tHechosPedirFiltro h;
    tEstadoPedirFiltro esperado;
  };
  // The position applies only to a LIKE, so it goes off for a number field or another comparison.
  // Leaving out memos makes sense only while all fields are searched. Accepting needs a text, a
  // chosen field or a special condition that is enabled; a field alone is enough, as with the
  // empty date above.
  const Caso casos[] = {
      {"nada", {}, {.Posicion = true, .NoMemo = true, .Aceptar = false}},
      {"texto", {.HayTexto = true}, {.Posicion = true, .NoMemo = true, .Aceptar = true}},
      {"un campo de texto", {.Campo = 2, .TipoCampo = tvTexto}, {.Posicion = true, .Aceptar = true}},
      {"un memo", {.Campo = 2, .TipoCampo = tvMemo}, {.Posicion = true, .Aceptar = true}},
      {"un entero", {.Campo = 2, .TipoCampo = tvEntero}, {.Aceptar = true}},
      {"otra comparación", {.HayTexto = true, .Operacion = 2}, {.NoMemo = true, .Aceptar = true}},
      {"notas", {.Notas = true}, {.Posicion = true, .NoMemo = true, .Aceptar = true}},
      {"historial deshabilitado", {.Historial = true, .HistorialHabilitado = false}, {.Posicion = true, .NoMemo = true}},
      {"imagen deshabilitada", {.Imagen = true}, {.Posicion = true, .NoMemo = true}},
      {"imagen", {.Imagen = true, .ImagenHabilitada = true}, {.Posicion = true, .NoMemo = true, .Aceptar = true}},
      {"hoja", {.HojaCalc = true}, {.Posicion = true, .NoMemo = true, .Aceptar = true}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(Reglas_Pedir_Filtro(c.h), c.esperado);
  }
}

// The dialog over the task query, and its conditions as the task list's
// content filter: typed quotes and wildcards find only what they say.
class PedirFiltroTareas : public prueba::ModuloConBaseDatos {
 protected:
  PedirFiltroTareas() : ModuloConBaseDatos("nrv_pedir_filtro", false) {}
  // Qt needs its application object before any widget exists, and the test builds a real dialog.
  void SetUp() override {
    testing_support::AplicacionQt();
    ModuloConBaseDatos::SetUp();
  }
  // Adds a task through a table of its own, not through the module's query, so rows show up in the
  // tests only by way of Con_Filtro.
  void Alta(const char* descripcion, int porcentaje) {
    korvex::components::TKORVEXTable tabla;
    tabla.SetSessionName(NombreSesionBds);
    tabla.SetDatabaseName(NombreBaseDatosBds);
    tabla.SetTableName("BdTareas");
    tabla.Open();
    tabla.Append();
    tabla.FieldByName("Descripcion").SetAsString(descripcion);
    tabla.FieldByName("PorcHecho").SetAsInteger(porcentaje);
    tabla.Post();
  }
  // Replaces the previous content filter, rebuilds the task query and returns the descriptions
  // found, each followed by a semicolon. An empty text means that no task matched.
  std::string Con_Filtro(const std::string& filtro) {
    modulo->FiltroExternoTareas = filtro;
    modulo->Construir_Query_Tareas(*modulo->QryTareas, nullptr);
    std::vector<std::string> filas;
    auto* q = modulo->QryTareas;
    for (q->First(); !q->Eof(); q->Next()) filas.push_back(q->FieldByName("Descripcion").AsString());
    // Sorted so that the result does not depend on the query's order. The comparison is by
    // character: "50 por" comes before "50%_a" because a space sorts before the percent sign.
    std::sort(filas.begin(), filas.end());
    std::string texto;
    for (const auto& f : filas) texto += f + ";";
    return texto;
  }
};

TEST_F(PedirFiltroTareas, TypedTextStaysDataOnTheRealQuery) {
  // The first description alone holds a percent sign and an underscore, so searching for either
  // must find one task; read as wildcards they would find all four. Only O'Neil has 20 as
  // percentage, which the number search below relies on.
  Alta("Subir el 50%_a'b del pedido", 0);
  Alta("Subir el 50 por ciento", 10);
  Alta("Llamar a O'Neil", 20);
  Alta("Tarea normal", 10);
  modulo->QryTareas->Open();

  TFormPedirFiltro dialogo;
  dialogo.Preparar(*modulo->QryTareas);
  EXPECT_EQ(dialogo.windowTitle(), "Filtrar tareas");
  EXPECT_EQ(dialogo.cbCampoBusqueda->itemText(0), "En todos los campos");
  // Goes the user's way: choose the field, type, accept, then run the resulting condition on the
  // query. The position is left as the dialog has it.
  auto buscar = [&](const QString& texto) {
    dialogo.cbCampoBusqueda->setCurrentIndex(dialogo.cbCampoBusqueda->findText("Descripción"));
    dialogo.cbTextoBuscado->setEditText(texto);
    EXPECT_TRUE(dialogo.Aceptar()) << texto.toStdString();
    return Con_Filtro(dialogo.Filtro());
  };
  // Checked before the first search: findText gives -1 for a missing label, and 0 is the
  // all-fields entry.
  ASSERT_GT(dialogo.cbCampoBusqueda->findText("Descripción"), 0);
  EXPECT_EQ(buscar("50%_a'b"), "Subir el 50%_a'b del pedido;");
  EXPECT_EQ(buscar("%"), "Subir el 50%_a'b del pedido;");
  EXPECT_EQ(buscar("_"), "Subir el 50%_a'b del pedido;");
  EXPECT_EQ(buscar("o'neil"), "Llamar a O'Neil;");
  // If the quote ended the literal, the rest would be true for every task. As plain text it
  // appears in no description.
  EXPECT_EQ(buscar("x' or 'a'='a"), "");
  EXPECT_EQ(buscar("') or (1=1) or ('"), "");
  EXPECT_EQ(buscar("subir"), "Subir el 50 por ciento;Subir el 50%_a'b del pedido;");

  // A number field: typed SQL is no number, so there is no condition.
  dialogo.cbCampoBusqueda->setCurrentIndex(dialogo.cbCampoBusqueda->findText("Porcentaje cumplido"));
  ASSERT_GT(dialogo.cbCampoBusqueda->currentIndex(), 0);
  dialogo.cbTextoBuscado->setEditText("1 or 1=1");
  // Emptied so that the count below covers only the notice from this refusal.
  avisos.avisos.clear();
  EXPECT_FALSE(dialogo.Aceptar());
  // Stops the test here if there is no notice, since the next check reads the first one.
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje.toStdString(), kTextoIncompatible);
  dialogo.cbTextoBuscado->setEditText("20");
  EXPECT_TRUE(dialogo.Aceptar());
  EXPECT_EQ(Con_Filtro(dialogo.Filtro()), "Llamar a O'Neil;");
  // Every record that does NOT match.
  dialogo.chbNoSelec->setChecked(true);
  // Field and text are still percentage and 20, so the tasks at 0, 10 and 10 remain.
  EXPECT_TRUE(dialogo.Aceptar());
  EXPECT_EQ(Con_Filtro(dialogo.Filtro()), "Subir el 50 por ciento;Subir el 50%_a'b del pedido;Tarea normal;");
  // The accepted texts are kept in the list.
  EXPECT_GE(dialogo.cbTextoBuscado->findText("o'neil"), 0);
}

}  // namespace
}  // namespace nrv
