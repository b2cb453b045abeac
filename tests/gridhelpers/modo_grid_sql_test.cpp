// The SQL texts of large-table mode as tables: literals of every type,
// conditions of every operator and join, orders, footers and counts; then
// the same texts run against a real table, typed injection attempts
// included.
#include <unistd.h>

#include <QDate>
#include <QDateTime>
#include <filesystem>
#include <gtest/gtest.h>

#include "engine/components/korvex_database.h"
#include "engine/components/korvex_query.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"
#include "tests/gridhelpers/base_motor.h"
#include "gridhelpers/modo_grid_sql.h"

namespace nrv {
namespace {

namespace ds = platform::dataset;
using platform::ui::grid::TFilterCondition;
using platform::ui::grid::TFilterJoin;
using platform::ui::grid::TFilterNode;
using platform::ui::grid::TFilterOperator;
using platform::ui::grid::TGridFilter;
using platform::ui::grid::TSortKey;
using platform::ui::grid::TSummaryKind;

// Checks the SQL text built for grid filters, orders, totals and value lists by exact comparison,
// then runs such texts on a small Clientes table and compares the answers. A filter names its
// columns by index; a callback turns the index into a tCampoSql with name, type and kind, and the
// type decides how each value is written. The resulting condition is passed on to the functions
// that build whole statements. The constant below would close a quoted literal and add a condition
// that is true for every record if it were pasted in unescaped, so it appears as a value in both
// halves.
const char* const kInyeccion = "') or (1=1) or ('";

TEST(ModoGridSql, LiteralsOfEveryType) {
  // The field type, not the type held by the QVariant, selects the form of the literal: the text
  // -7 for a Smallint field comes out as a bare number.
  struct Caso {
    QVariant valor;
    ds::TFieldType tipo;
    std::string esperado;
  };
  // This day appears below as a date, as the text 05/03/2026 and as the number 46086.5, which
  // counts days from 1899-12-30, with the half day giving 12:00:00. A date-time on day zero is
  // written as a time alone, and one at midnight as a date alone.
  const QDate marzo(2026, 3, 5);
  // Quotes are doubled, and line breaks leave the quoted text as #13 and #10 joined with plus
  // signs. A CR LF or LF CR pair stays together, but a second pair is preceded by an empty
  // literal, as in the row with two breaks. An empty string gives two quotes while an invalid
  // QVariant gives NULL. Numbers typed with a decimal comma are written with a point, so 12,50
  // becomes 12.5.
  const std::vector<Caso> casos = {
      {QString("O'Brien"), ds::ftString, "'O''Brien'"},
      {QString(kInyeccion), ds::ftString, "''') or (1=1) or ('''"},
      {QString("a\r\nb"), ds::ftString, "'a'+#13+#10+'b'"},
      {QString("a\n\rb"), ds::ftMemo, "'a'+#10+#13+'b'"},
      {QString("a\rb\nc"), ds::ftString, "'a'+#13+'b'+#10+'c'"},
      {QString("a\r\n\r\nb"), ds::ftString, "'a'+#13+#10+''+#13+#10+'b'"},
      {QString(), ds::ftString, "''"},
      {QVariant(), ds::ftString, "NULL"},
      {qlonglong{42}, ds::ftInteger, "42"},
      {QString("-7"), ds::ftSmallint, "-7"},
      {QString("1,5"), ds::ftFloat, "1.5"},
      {2.25, ds::ftCurrency, "2.25"},
      {QString("12,50"), ds::ftBCD, "12.5"},
      {true, ds::ftBoolean, "TRUE"},
      {QString("Sí"), ds::ftBoolean, "TRUE"},
      {QString("no"), ds::ftBoolean, "FALSE"},
      {marzo, ds::ftDate, "'2026-03-05'"},
      {QString("05/03/2026"), ds::ftDate, "'2026-03-05'"},
      {QDateTime(QDate(1899, 12, 30), QTime(10, 30)), ds::ftDateTime, "'10:30:00'"},
      {QDateTime(marzo, QTime(0, 0)), ds::ftDateTime, "'2026-03-05'"},
      {QDateTime(marzo, QTime(8, 5, 9)), ds::ftDateTime, "'2026-03-05 08:05:09'"},
      {QTime(23, 59, 1), ds::ftTime, "'23:59:01'"},
      {46086.5, ds::ftDateTime, "'2026-03-05 12:00:00'"},
  };
  for (const Caso& c : casos) EXPECT_EQ(Literal_Sql(c.valor, c.tipo), c.esperado) << c.valor.toString().toStdString();

  // What the type cannot hold is refused, never written as it came.
  const std::vector<Caso> rechazados = {
      {QString("5) or (1=1"), ds::ftInteger, ""}, {QString("1.5"), ds::ftInteger, ""},
      {QString("1e999"), ds::ftFloat, ""},        {QString(kInyeccion), ds::ftDate, ""},
      {QString("quizá"), ds::ftBoolean, ""},      {QString("x"), ds::ftBlob, ""},
  };
  // The expected text is unused in these rows, since the call must throw. 1.5 is refused for an
  // integer instead of being rounded, 1e999 is beyond the range of a double, and a blob has no
  // literal form.
  for (const Caso& c : rechazados) {
    EXPECT_THROW(Literal_Sql(c.valor, c.tipo), EErrorModoGrid) << c.valor.toString().toStdString();
  }
}

TEST(ModoGridSql, FunctionNamesAndOrders) {
  // The last two rows show that bit 0x80 is ignored: 0x81 gives the same name as 1, and 0x84 the
  // same as 4. Kinds without a function, 0 and 6, give an empty name.
  const std::vector<std::pair<int, std::string>> funciones = {
      {0, ""}, {1, "SUM"}, {2, "MIN"}, {3, "MAX"}, {4, "Count"}, {5, "AVG"}, {6, ""}, {0x81, "SUM"}, {0x84, "Count"}};
  for (const auto& [tipo, nombre] : funciones) EXPECT_EQ(Nombre_Funcion_Sql(tipo), nombre) << tipo;

  // Names are trimmed, blank entries between semicolons are dropped, and a name with a space or a
  // non-ASCII letter is put in double quotes. The lists carry no direction marks, so ASC or DESC
  // is chosen by the function itself.
  const std::vector<std::pair<std::string, std::string>> listas = {
      {"FechaIniActual;Descripcion", "FechaIniActual ASC, Descripcion ASC"},
      {"sNombre", "sNombre DESC"},
      {" Ñandu ; ;fecha;", "\"Ñandu\" ASC, fecha DESC"},
      {"", ""},
      {"Mi campo", "\"Mi campo\" ASC"},
  };
  for (const auto& [lista, orden] : listas) EXPECT_EQ(Orden_Lista_Campos(lista), orden) << lista;

  // Column 2 has no field name, so its sort key must vanish from the result without leaving a
  // stray comma. The other keys keep the order of the list, not that of the column indexes.
  const auto campo = [](int c) { return tCampoSql{c == 0 ? "Nombre" : c == 1 ? "Importe" : "", ds::ftString}; };
  EXPECT_EQ(Orden_Sql({{1, Qt::DescendingOrder}, {0, Qt::AscendingOrder}, {2, Qt::AscendingOrder}}, campo),
            "Importe DESC, Nombre ASC");
  EXPECT_EQ(Orden_Sql({}, campo), "");
}

TEST(ModoGridSql, FilterConditions) {
  // The position in this vector is the column index used by the filters. Column 4 is calculated,
  // so it has no stored value that SQL could compare.
  const std::vector<tCampoSql> campos = {
      {"Nombre", ds::ftString}, {"Importe", ds::ftFloat}, {"Alta", ds::ftDate},
      {"Activo", ds::ftBoolean}, {"Calculado", ds::ftString, ds::fkCalculated}};
  const auto campo = [&](int c) { return campos.at(static_cast<size_t>(c)); };
  struct Caso {
    TGridFilter filtro;
    std::string esperado;
  };
  TGridFilter dosColumnas;
  // Conditions on one column are joined with or by default; the extra true in the next call joins
  // them with and. Different columns are always combined with and, each group in its own
  // parentheses.
  dosColumnas.SetColumn(0, {{0, TFilterOperator::Equal, QString("Ana")}, {0, TFilterOperator::Equal, QString(kInyeccion)}});
  dosColumnas.SetColumn(1, {{1, TFilterOperator::Greater, 10}, {1, TFilterOperator::LessEqual, QString("20,5")}}, true);
  TGridFilter operadores;
  // The tree has one leaf for each special case. LIKE compares in upper case and keeps its
  // wildcards, so a%'b_ becomes 'A%''B_'. A blank text field may be NULL or empty, while a blank
  // number can only be NULL. Equal with no value turns into IS NULL, because comparing with NULL
  // is never true in SQL. The empty group at the end must leave no trace.
  operadores.Tree = TFilterNode::Group(
      TFilterJoin::NotOr,
      {TFilterNode::Leaf({0, TFilterOperator::Like, QString("a%'b_")}),
       TFilterNode::Leaf({0, TFilterOperator::NotLike, QString("x")}),
       TFilterNode::Leaf({2, TFilterOperator::Between, QDate(2026, 1, 1), QDate(2026, 1, 31)}),
       TFilterNode::Leaf({1, TFilterOperator::NotBetween, 1, 2}),
       TFilterNode::Leaf({0, TFilterOperator::IsBlank}),
       TFilterNode::Leaf({1, TFilterOperator::IsNotBlank}),
       TFilterNode::Leaf({3, TFilterOperator::NotEqual, true}),
       TFilterNode::Leaf({1, TFilterOperator::Equal, QVariant()}),
       TFilterNode::Group(TFilterJoin::And)});
  // The copy keeps its conditions, so the empty result expected below comes from Active alone.
  TGridFilter inactivo = dosColumnas;
  inactivo.Active = false;
  const std::vector<Caso> casos = {
      {dosColumnas,
       "((Nombre = 'Ana') or (Nombre = ''') or (1=1) or (''')) and ((Importe > 10) and (Importe <= 20.5))"},
      {operadores,
       "(not ((Upper(Nombre) LIKE 'A%''B_') or (not Upper(Nombre) LIKE 'X') or "
       "((Alta BETWEEN '2026-01-01' AND '2026-01-31')) or (not (Importe BETWEEN 1 AND 2)) or "
       "((Nombre IS NULL or Nombre = '')) or (not Importe IS NULL) or (Activo <> TRUE) or (Importe IS NULL)))"},
      {inactivo, ""},
      {TGridFilter{}, ""},
  };
  for (const Caso& c : casos) EXPECT_EQ(Condicion_Filtro_Sql(c.filtro, campo), c.esperado);

  // A condition on a calculated column must raise an error; leaving it out silently would show
  // records the filter excludes.
  TGridFilter calculado;
  calculado.SetColumn(4, {{4, TFilterOperator::Equal, QString("x")}});
  EXPECT_THROW(Condicion_Filtro_Sql(calculado, campo), EErrorModoGrid);
  TGridFilter tipoErroneo;
  tipoErroneo.SetColumn(1, {{1, TFilterOperator::Equal, QString("1) or (1=1")}});
  EXPECT_THROW(Condicion_Filtro_Sql(tipoErroneo, campo), EErrorModoGrid);
}

TEST(ModoGridSql, ViewConditionsQuoteTheMasterValues) {
  const tCampoSql texto{"Codigo", ds::ftString};
  const tCampoSql numero{"pCliente", ds::ftInteger};
  // Each master field becomes an equality in list order, written by its own type, and the view's
  // own condition comes last.
  EXPECT_EQ(Condicion_Vista_Sql({{numero, qlonglong{7}}, {texto, QString("A'1")}}, "Importe > 3"),
            "pCliente = 7 and Codigo = 'A''1' and Importe > 3");
  EXPECT_EQ(Condicion_Vista_Sql({{texto, QVariant()}}, ""), "Codigo IS NULL");
  // A leading WHERE is removed, so the caller may pass a whole clause or a bare condition.
  EXPECT_EQ(Condicion_Vista_Sql({}, "WHERE Importe > 3"), "Importe > 3");
  EXPECT_EQ(Condicion_Vista_Sql({}, ""), "");
  EXPECT_THROW(Condicion_Vista_Sql({{numero, QString(kInyeccion)}}, ""), EErrorModoGrid);
  // A condition made only of blanks counts as none. When both sides are present each gets
  // parentheses, so an or inside one of them cannot spread to the other.
  EXPECT_EQ(Unir_Condiciones("a = 1", " "), "a = 1");
  EXPECT_EQ(Unir_Condiciones("", "b = 2"), "b = 2");
  EXPECT_EQ(Unir_Condiciones("a = 1", "b = 2"), "(a = 1) and (b = 2)");
}

TEST(ModoGridSql, CountsTotalsAndValueLists) {
  EXPECT_EQ(Sql_Contar("BdTareas", ""), "select count(*) into \"\\memory\\Bd\" from BdTareas");
  EXPECT_EQ(Sql_Contar("BdTareas", "Estado = 1"),
            "select count(*) into \"\\memory\\Bd\" from BdTareas\r\nwhere Estado = 1");

  const tCampoSql importe{"Importe", ds::ftFloat};
  const tCampoSql id{"Id", ds::ftInteger};
  const tCampoSql calculado{"Total", ds::ftFloat, ds::fkCalculated};
  // A lookup column is not stored in its table: pCliente is the stored key, matched with
  // IdRegistro in BdClientes, and sNombre is the text shown.
  tCampoSql cliente{"Cliente", ds::ftString, ds::fkLookup};
  cliente.Claves = "pCliente";
  cliente.Tabla_Busqueda = "BdClientes";
  cliente.Claves_Busqueda = "IdRegistro";
  cliente.Campo_Resultado = "sNombre";

  // Sum and Count in one statement; a calculated sum gets nothing.
  tSqlTotales t = Sql_Totales({{TSummaryKind::Sum, importe}, {TSummaryKind::Count, id}, {TSummaryKind::Sum, calculado},
                               {TSummaryKind::None, importe}},
                              "BdTareas", "Estado = 1", false);
  ASSERT_EQ(t.Sentencias.size(), 1u);
  EXPECT_EQ(t.Sentencias[0], "Select SUM(Importe), Count(*) into \"\\memory\\Bd\" from BdTareas\r\nwhere Estado = 1");
  // There is one reading for each requested total, in the same order. Sentencia is the index of
  // the statement that holds it, or -1 if there is none, and Campo is its position in the select
  // list.
  ASSERT_EQ(t.Lecturas.size(), 4u);
  EXPECT_EQ((std::vector<int>{t.Lecturas[0].Sentencia, t.Lecturas[1].Sentencia, t.Lecturas[2].Sentencia,
                              t.Lecturas[3].Sentencia}),
            (std::vector<int>{0, 0, -1, -1}));
  EXPECT_EQ(t.Lecturas[1].Campo, 1);

  // Empty values ignored: each Count runs alone; the totals after it still
  // come from the unrestricted statement.
  t = Sql_Totales({{TSummaryKind::Count, id}, {TSummaryKind::Max, importe}, {TSummaryKind::Count, cliente}}, "BdTareas",
                  "", true);
  // The shared statement comes first although a Count was requested before it, so reading 0 points
  // to statement 1 and reading 1 to statement 0. The lookup column is counted by its stored key,
  // pCliente.
  ASSERT_EQ(t.Sentencias.size(), 3u);
  EXPECT_EQ(t.Sentencias[0], "Select MAX(Importe) into \"\\memory\\Bd\" from BdTareas");
  EXPECT_EQ(t.Sentencias[1], "Select Count(*) into \"\\memory\\Bd\" from BdTareas\r\nwhere Id IS NOT NULL");
  EXPECT_EQ(t.Sentencias[2], "Select Count(*) into \"\\memory\\Bd\" from BdTareas\r\nwhere pCliente IS NOT NULL");
  EXPECT_EQ(t.Lecturas[0].Sentencia, 1);
  EXPECT_EQ(t.Lecturas[1].Sentencia, 0);
  EXPECT_EQ(t.Lecturas[1].Campo, 0);
  EXPECT_EQ(t.Lecturas[2].Sentencia, 2);
  // With nothing but a Count there is no shared statement, so its own one takes index 0.
  t = Sql_Totales({{TSummaryKind::Count, id}}, "T", "a = 1", true);
  EXPECT_EQ(t.Sentencias.at(0), "Select Count(*) into \"\\memory\\Bd\" from T\r\nwhere (a = 1) and (Id IS NOT NULL)");
  EXPECT_TRUE(Sql_Totales({{TSummaryKind::Sum, calculado}}, "T", "", false).Sentencias.empty());

  EXPECT_EQ(Sql_Valores_Filtro(importe, "BdTareas", "Estado = 1"),
            "Select DISTINCT Importe into \"\\memory\\Bd\" from BdTareas\r\nwhere Estado = 1");
  // A memo column is listed without DISTINCT, so repeated values may come back.
  EXPECT_EQ(Sql_Valores_Filtro({"mNotas", ds::ftMemo}, "BdTareas", ""),
            "Select mNotas into \"\\memory\\Bd\" from BdTareas");
  // Both the key and the text are selected. The left outer join keeps keys that have no match in
  // BdClientes.
  EXPECT_EQ(Sql_Valores_Filtro(cliente, "BdTareas", ""),
            "select DISTINCT a.pCliente, b.sNombre into \"\\memory\\Bd\" from BdTareas as a left outer join "
            "BdClientes as b on (a.pCliente = b.IdRegistro)");
  EXPECT_EQ(Sql_Valores_Filtro(calculado, "BdTareas", ""), "");
}

// The texts run by the engine on a real table.
class ModoGridSqlMotor : public ::testing::Test {
 protected:
  // Declared before the query, so it is built first and destroyed last; its name is the database
  // name that the table and the query use.
  testing_gridhelpers::tBaseMotor motor{"ModoGrid"};
  void SetUp() override {
    korvex::components::TKORVEXTable tabla;
    tabla.SetDatabaseName("ModoGrid");
    tabla.SetTableName("Clientes");
    tabla.FieldDefs().Add("Id", ds::ftInteger, 0, true);
    tabla.FieldDefs().Add("Nombre", ds::ftString, 30);
    tabla.FieldDefs().Add("Importe", ds::ftFloat);
    tabla.FieldDefs().Add("Alta", ds::ftDate);
    tabla.IndexDefs().Add("", "Id", ds::ixPrimary | ds::ixUnique);
    tabla.CreateTable({});
    tabla.Open();
    const char* nombres[] = {"Ana", kInyeccion, "O'Brien", "Línea\r\nDos", "Peña"};
    for (int i = 0; i < 5; ++i) {
      tabla.Append();
      tabla.FieldByName("Id").SetAsInteger(i + 1);
      tabla.FieldByName("Nombre").SetAsString(nombres[i]);
      // Record 3 has no Importe; the others hold 1.5, 3, 6 and 7.5. The counts and sums expected
      // below rest on these values.
      if (i != 2) tabla.FieldByName("Importe").SetAsFloat(1.5 * (i + 1));
      tabla.FieldByName("Alta").SetAsDateTime(QDate(1899, 12, 30).daysTo(QDate(2026, 3, 1 + i)));
      tabla.Post();
    }
    tabla.Close();
    consulta.SetDatabaseName("ModoGrid");
  }
  void TearDown() override {
    consulta.Close();
  }
  // The first field of the first row of a statement's answer, as text.
  std::string Primero(const std::string& sql, int campo = 0) {
    // The query may still be open from an earlier use, so it is closed before its text is
    // replaced.
    consulta.Close();
    consulta.SetSQLText(sql);
    consulta.Open();
    // The text is copied out before the query is closed, and a NULL becomes the word null so that
    // it differs from an empty string.
    const std::string valor = consulta.Field(campo).IsNull() ? "null" : consulta.Field(campo).AsString();
    consulta.Close();
    return valor;
  }
  korvex::components::TKORVEXQuery consulta;
};

TEST_F(ModoGridSqlMotor, TheTextsRunAndTypedValuesStayData) {
  const auto campo = [](int c) {
    const tCampoSql campos[] = {{"Nombre", ds::ftString}, {"Importe", ds::ftFloat}, {"Alta", ds::ftDate}};
    return campos[c];
  };
  struct Caso {
    int columna;
    TFilterOperator op;
    QVariant valor;
    std::string cuenta;
  };
  // The first row would count all 5 records if the value broke out of its literal. The LIKE rows
  // match whatever the case, Ñ included. For Importe from 4.5 upwards the matches are 6 and 7.5,
  // and the dates from 2 to 3 March cover records 2 and 3.
  const std::vector<Caso> casos = {
      {0, TFilterOperator::Equal, QString(kInyeccion), "1"},
      {0, TFilterOperator::Equal, QString("O'Brien"), "1"},
      {0, TFilterOperator::Equal, QString("Línea\r\nDos"), "1"},
      {0, TFilterOperator::Like, QString("%o'b%"), "1"},
      {0, TFilterOperator::Equal, QString("Peña"), "1"},
      {0, TFilterOperator::Like, QString("%PEÑ%"), "1"},
      {1, TFilterOperator::GreaterEqual, QString("4,5"), "2"},
      {1, TFilterOperator::IsBlank, QVariant(), "1"},
      {2, TFilterOperator::Between, QDate(2026, 3, 2), "2"},
  };
  for (const Caso& c : casos) {
    TGridFilter filtro;
    TFilterCondition condicion(c.columna, c.op, c.valor);
    const std::string esperado = c.cuenta;
    // The table has room for one value only, so the upper bound of the range is set here.
    if (c.op == TFilterOperator::Between) condicion.Value2 = QDate(2026, 3, 3);
    filtro.SetColumn(c.columna, {condicion});
    const std::string sql = Sql_Contar("Clientes", Condicion_Filtro_Sql(filtro, campo));
    EXPECT_EQ(Primero(sql), esperado) << sql;
  }

  // Totals: the Count of non-empty Importe values has its own run; the sum
  // after it is that of every record.
  const tSqlTotales t = Sql_Totales(
      {{TSummaryKind::Count, {"Importe", ds::ftFloat}}, {TSummaryKind::Sum, {"Importe", ds::ftFloat}}, {TSummaryKind::Count, {"Id", ds::ftInteger}}},
      "Clientes", "Id <= 4", true);
  ASSERT_EQ(t.Sentencias.size(), 3u);
  // Records 1 to 4 hold 1.5, 3, nothing and 6 in Importe: three values that add up to 10.5, over
  // four records. The sum is read as text with a decimal comma.
  EXPECT_EQ(Primero(t.Sentencias[static_cast<size_t>(t.Lecturas[0].Sentencia)]), "3");
  EXPECT_EQ(Primero(t.Sentencias[static_cast<size_t>(t.Lecturas[1].Sentencia)], t.Lecturas[1].Campo), "10,5");
  EXPECT_EQ(Primero(t.Sentencias[static_cast<size_t>(t.Lecturas[2].Sentencia)]), "4");

  // A value list of a text column with a filter.
  consulta.SetSQLText(Sql_Valores_Filtro({"Nombre", ds::ftString}, "Clientes", "Importe > 2"));
  consulta.Open();
  // Records 2, 4 and 5 have an Importe above 2, with three different names; record 3 drops out
  // because its NULL satisfies no comparison. TearDown closes the query.
  EXPECT_EQ(consulta.RecordCount(), 3);
}

}  // namespace
}  // namespace nrv
