// The locate-record dialog: its query and filter texts as a table, typed
// texts (injection attempts, wildcards, accents) searched in a real table
// as they stand, and the dialog itself choosing, cancelling and refusing
// an empty list.
#include <unistd.h>

#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>

#include "engine/components/korvex_database.h"
#include "engine/components/korvex_query.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"
#include "gridhelpers/localizar_registro.h"
#include "platform/ui/dataset_model.h"
#include "tests/gridhelpers/base_motor.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

namespace nrv {
namespace {

namespace ds = platform::dataset;
using korvex::components::TKORVEXQuery;

// The plainest case: no filter, no condition and a text field. Tests change single members of
// their copy to reach the other branches.
tParametrosLocalizar Parametros() {
  tParametrosLocalizar p;
  p.Titulo = "Tareas";
  p.Nombre_Tabla = "BdTareas";
  p.Etiqueta = "Descripción";
  p.Campo_Busqueda = "Descripcion";
  p.Campo_Clave = "IdRegistro";
  return p;
}

TEST(LocalizarRegistro, TextsOfTheQueryAndTheSearch) {
  tLocalizarRegistro simple(Parametros());
  EXPECT_EQ(simple.Titulo_Ventana(), "Localizar un registro de tareas");
  EXPECT_EQ(simple.Texto_Informacion(),
            "Introduzca un texto que pudiera estar contenido en el campo \"Descripción\" del registro que busca.");
  EXPECT_EQ(simple.Sql(), (std::vector<std::string>{"select IdRegistro, Descripcion from \"BdTareas\"",
                                                    "order by Descripcion NOCASE"}));
  EXPECT_EQ(simple.Intervalo(), 200);
  // The field goes through Upper and the typed text is put in capitals too, accents included, so
  // the search ignores case.
  EXPECT_EQ(simple.Filtro_Busqueda("ab"), "Upper(Descripcion) like '%AB%' ESCAPE '\\'");
  EXPECT_EQ(simple.Filtro_Busqueda("camión"), "Upper(Descripcion) like '%CAMIÓN%' ESCAPE '\\'");
  // A typed % gets a backslash before it to lose its meaning as a wildcard, and a quote is doubled
  // to stay inside the literal: 50%' becomes 50\%''.
  EXPECT_EQ(simple.Filtro_Busqueda("50%'"), "Upper(Descripcion) like '%50\\%''%' ESCAPE '\\'");
  EXPECT_EQ(simple.Filtro_Busqueda(""), "");

  tParametrosLocalizar p = Parametros();
  p.Filtro = "Estado = 1";
  p.Filtrado = true;
  p.Condicion = "pEquipo = 3";
  // A name that already has its quotes is used as it is, without a second pair.
  p.Nombre_Tabla = "\"\\memory\\BdTareas\"";
  p.Es_Texto = false;
  tLocalizarRegistro filtrado(p);
  EXPECT_EQ(filtrado.Sql(), (std::vector<std::string>{"select * from \"\\memory\\BdTareas\"", "where (pEquipo = 3)",
                                                      "order by Descripcion NOCASE"}));
  EXPECT_EQ(filtrado.Intervalo(), 500);
  // Both sides are put in brackets before they are joined with "and", so an "or" inside the
  // caller's filter cannot widen the result. The cast gives a field that is not text something to
  // compare with like.
  EXPECT_EQ(filtrado.Filtro_Busqueda("ab"),
            "(Upper(cast (Descripcion as char(15))) like '%AB%' ESCAPE '\\') and (Estado = 1)");
  // With nothing typed the caller's filter still applies by itself.
  EXPECT_EQ(filtrado.Filtro_Busqueda(""), "Estado = 1");

  // A filter not in force is not taken.
  p.Filtrado = false;
  p.Condicion.clear();
  EXPECT_EQ(tLocalizarRegistro(p).Filtro_Busqueda(""), "");
  // The filter text is still in p, but with Filtrado off and no condition the interval drops from
  // 500 back to 200.
  EXPECT_EQ(tLocalizarRegistro(p).Intervalo(), 200);
}

// Builds a real table, so that the filter texts are judged by the records they find. The database
// helper is declared before the query and so outlives it.
class LocalizarMotor : public ::testing::Test {
 protected:
  testing_gridhelpers::tBaseMotor motor{"Localizar"};
  void SetUp() override {
    korvex::components::TKORVEXTable tabla;
    tabla.SetDatabaseName("Localizar");
    tabla.SetTableName("BdTareas");
    tabla.FieldDefs().Add("IdRegistro", ds::ftInteger, 0, true);
    tabla.FieldDefs().Add("Descripcion", ds::ftString, 40);
    tabla.FieldDefs().Add("Estado", ds::ftInteger);
    tabla.IndexDefs().Add("", "IdRegistro", ds::ixPrimary | ds::ixUnique);
    tabla.CreateTable({});
    tabla.Open();
    // Some texts come in pairs that differ just where a wildcard would match: "50%" and "50
    // euros", "Nota_1" and "Nota 1". Treating % or _ as a wildcard would find both of a pair.
    const char* textos[] = {"Revisar caldera", "') or (1=1) or ('", "Camión averiado", "Descuento 50%",
                            "Descuento 50 euros", "Nota_1", "Nota 1", "O'Brien llama"};
    for (int i = 0; i < 8; ++i) {
      tabla.Append();
      tabla.FieldByName("IdRegistro").SetAsInteger(i + 1);
      tabla.FieldByName("Descripcion").SetAsString(textos[i]);
      // The index starts at 0 and the identifiers at 1, so Estado is 1 for the identifiers 2, 4, 6
      // and 8.
      tabla.FieldByName("Estado").SetAsInteger(i % 2);
      tabla.Post();
    }
    tabla.Close();
    query.SetDatabaseName("Localizar");
  }
  void TearDown() override {
    query.Close();
  }
  // Applies the search and joins the identifiers with commas in the query's own order, by
  // description without regard to case. An empty string means that nothing was found.
  std::string Encontrados(tLocalizarRegistro& reglas, const std::string& texto) {
    reglas.Buscar(query, texto);
    std::string lista;
    for (query.First(); !query.Eof(); query.Next()) {
      lista += (lista.empty() ? "" : ",") + std::to_string(query.FieldByName("IdRegistro").AsInteger());
    }
    return lista;
  }
  TKORVEXQuery query;
};

TEST_F(LocalizarMotor, TypedTextsAreSearchedAsTheyStand) {
  tParametrosLocalizar p = Parametros();
  p.Filtro = "Estado = 1";
  struct Caso {
    bool conFiltro;
    std::string texto;
    std::string ids;
  };
  // The expected lists follow that order too: with no text typed, the quote of record 2 sorts
  // first, and "50 euros" (5) comes before "50%" (4) because a space sorts before the percent
  // sign.
  const std::vector<Caso> casos = {
      {false, "') or (1=1) or ('", "2"},
      {false, "or (1=1", "2"},
      {false, "50%", "4"},
      {false, "nota_", "6"},
      {false, "o'b", "8"},
      {false, "camión", "3"},
      {false, "\\", ""},
      {false, "", "2,3,5,4,7,6,8,1"},
      // The caller's filter (odd records) holds whatever is typed.
      {true, "') or (1=1) or ('", "2"},
      {true, "') or (Estado = 0) or ('", ""},
      {true, "descuento", "4"},
      {true, "", "2,4,6,8"},
  };
  for (const bool conFiltro : {false, true}) {
    p.Filtrado = conFiltro;
    tLocalizarRegistro reglas(p);
    // The query is still open from the previous pass, so Abrir must also work on one already in
    // use.
    reglas.Abrir(query);
    for (const Caso& c : casos) {
      if (c.conFiltro == conFiltro) {
        EXPECT_EQ(Encontrados(reglas, c.texto), c.ids) << conFiltro << " " << c.texto;
      }
    }
  }
  // Without the caller's filter an empty text switches filtering off.
  p.Filtrado = false;
  tLocalizarRegistro reglas(p);
  reglas.Abrir(query);
  reglas.Buscar(query, "caldera");
  EXPECT_TRUE(query.Filtered());
  reglas.Buscar(query, "");
  EXPECT_FALSE(query.Filtered());
  // A field that is not text is matched on its first 15 characters.
  p.Es_Texto = false;
  p.Campo_Busqueda = "IdRegistro";
  tLocalizarRegistro numerico(p);
  numerico.Abrir(query);
  // The identifiers run from 1 to 8, so the pattern for 7 can match a single record.
  EXPECT_EQ(Encontrados(numerico, "7"), "7");
}

TEST_F(LocalizarMotor, TheDialogChoosesTheMarkedRecordOrNothing) {
  tParametrosLocalizar p = Parametros();
  {
    TFormLocalizarRegistro dialogo(motor.Base(), p);
    dialogo.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialogo));
    dialogo.activateWindow();
    QTest::qWait(50);
    QEvent activar(QEvent::WindowActivate);
    // The query opens when the window is activated, which a platform without a window manager may
    // not report; the event is then sent by hand.
    if (!dialogo.Query().Active()) QCoreApplication::sendEvent(&dialogo, &activar);
    ASSERT_TRUE(dialogo.Query().Active());
    EXPECT_TRUE(dialogo.BtnAceptar->isEnabled());
    dialogo.edTexto->setText("or (1=1");
    // Called directly so as not to wait for the interval that normally follows typing.
    dialogo.Timer_Timer();
    EXPECT_EQ(dialogo.Query().RecordCount(), 1);
    if (const char* carpeta = std::getenv("KORVEX_CAPTURAS")) {
      dialogo.grab().save(QString("%1/localizar_registro.png").arg(carpeta));
    }
    dialogo.BtnAceptar->click();
    // The result is the key of the marked record, here IdRegistro 2, the one record containing the
    // typed text.
    EXPECT_EQ(dialogo.Resultado(), 2);
  }
  {
    TFormLocalizarRegistro dialogo(motor.Base(), p);
    dialogo.show();
    QEvent activar(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&dialogo, &activar);
    dialogo.edTexto->setText("nada parecido");
    dialogo.Timer_Timer();
    // An empty list leaves nothing to choose, so accepting is disabled. Cancelling gives -1, which
    // is none of the table's keys.
    EXPECT_FALSE(dialogo.BtnAceptar->isEnabled());
    dialogo.BtnCancelar->click();
    EXPECT_EQ(dialogo.Resultado(), -1);
  }
}

}  // namespace
}  // namespace nrv
