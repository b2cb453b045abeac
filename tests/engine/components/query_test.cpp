// The query component: scripts of several statements with their
// parameters, errors handled by OnQueryError (continue, retry, abort) and
// the rollback of a transaction the script started.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/components/korvex_database.h"
#include "engine/components/korvex_query.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"
#include "engine/values/engine_error.h"
#include "engine/values/engine_errors.h"
#include "tests/engine/components/message_of.h"

namespace korvex::components {
namespace {

namespace fs = std::filesystem;
using namespace platform::dataset;
using testing_support::MessageOf;

class ConsultaComponente : public ::testing::Test {
 protected:
  void SetUp() override {
    carpeta = fs::temp_directory_path() / ("korvex_qry_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(carpeta);
    fs::create_directories(carpeta);
    base = new TKORVEXDatabase(&GetDefaultSession());
    base->SetDatabaseName("Prueba");
    base->SetDirectoryName(carpeta.string());
    base->SetKeepConnection(false);
    TKORVEXTable tabla;
    tabla.SetDatabaseName("Prueba");
    tabla.SetTableName("Clientes");
    tabla.FieldDefs().Add("Id", ftInteger);
    tabla.FieldDefs().Add("Nombre", ftString, 20);
    tabla.FieldDefs().Add("Importe", ftInteger);
    tabla.IndexDefs().Add("", "Id", ixPrimary | ixUnique);
    tabla.CreateTable({});
    consulta.SetDatabaseName("Prueba");
    Ejecutar("INSERT INTO Clientes VALUES (1, 'Ana', 10);\r\n"
             "INSERT INTO Clientes VALUES (2, 'Berta', 20);\r\n"
             "INSERT INTO Clientes VALUES (3, 'Carlos', 30)");
  }
  void TearDown() override {
    consulta.Close();
    ShutdownEngineComponents();
    fs::remove_all(carpeta);
  }
  void Ejecutar(const std::string& sql) {
    TKORVEXQuery q;
    q.SetDatabaseName("Prueba");
    q.SetSQLText(sql);
    q.ExecSQL();
  }
  // Importe of a client, read through a table.
  int64_t Importe(int id) {
    TKORVEXTable tabla;
    tabla.SetDatabaseName("Prueba");
    tabla.SetTableName("Clientes");
    tabla.Open();
    EXPECT_TRUE(tabla.Locate("Id", {int64_t{id}}));
    return tabla.FieldByName("Importe").AsInteger();
  }

  fs::path carpeta;
  TKORVEXDatabase* base = nullptr;  // the session owns it
  TKORVEXQuery consulta;
};

TEST_F(ConsultaComponente, AScriptRunsEveryStatementAndSumsTheirRows) {
  consulta.SetSQL({"UPDATE Clientes SET Importe = Importe + :Suma WHERE Id < :Hasta;",
                   "UPDATE Clientes SET Importe = 0 WHERE Id = :Cual;", "DELETE FROM Clientes WHERE Id = 99"});
  ASSERT_EQ(consulta.Params().Count(), 2);
  consulta.Params().ParamByName("Suma").SetAsInteger(5);
  consulta.Params().ParamByName("Hasta").SetAsInteger(3);
  int ejecutadas = 0;
  consulta.BeforeExecute = [&](TDataSet&) {
    if (ejecutadas++ == 1) consulta.Params().ParamByName("Cual").SetAsInteger(3);
  };
  consulta.ExecSQL();
  EXPECT_EQ(ejecutadas, 3);
  EXPECT_EQ(consulta.RowsAffected(), 3);
  EXPECT_FALSE(consulta.Active());
  EXPECT_EQ(consulta.Database(), nullptr);  // released after an UPDATE
  // Params describe the first statement again.
  ASSERT_EQ(consulta.Params().Count(), 2);
  EXPECT_EQ(consulta.Params().Items(0).Name(), "Suma");
  EXPECT_EQ(Importe(1), 15);
  EXPECT_EQ(Importe(3), 0);

  // Opening a text whose last statement gives no rows runs it, then fails.
  consulta.SetSQL({"UPDATE Clientes SET Importe = 1 WHERE Id = 2"});
  EXPECT_EQ(MessageOf([&] { consulta.Open(); }), "Error creating table handle");
  EXPECT_EQ(Importe(2), 1);
  EXPECT_FALSE(consulta.Active());
  EXPECT_EQ(consulta.Database(), nullptr);

  consulta.SetSQL({"  ", ""});
  EXPECT_EQ(MessageOf([&] { consulta.ExecSQL(); }), "No SQL statement available");

  // The database and the provider run SQL through a query of their own.
  base->Open();
  TKORVEXParams valores;
  valores.Add("Id").SetAsInteger(2);
  EXPECT_EQ(base->Execute("DELETE FROM Clientes WHERE Id = :Id", &valores), 1);
  consulta.SetSQL({"SELECT * FROM Clientes"});
  consulta.Open();
  std::unique_ptr<TKORVEXQuery> filas;
  EXPECT_EQ(consulta.PSExecuteStatement("SELECT * FROM Clientes WHERE Id > 1", nullptr, &filas), 1);
  ASSERT_TRUE(filas);
  EXPECT_TRUE(filas->Active());
  EXPECT_EQ(filas->FieldByName("Nombre").AsString(), "Carlos");
}

TEST_F(ConsultaComponente, AFailingStatementOfAScriptTransaction) {
  // The third statement breaks the primary key.
  const std::vector<std::string> script{"START TRANSACTION;", "UPDATE Clientes SET Importe = 77 WHERE Id = 1;",
                                        "UPDATE Clientes SET Id = :Nuevo WHERE Id = 3;", "COMMIT"};
  const struct {
    const char* name;
    bool handler;
    TAbortAction action;
    int64_t importe;  // of client 1 afterwards
    int runs;
  } casos[] = {
      {"no handler: rolled back", false, aaAbort, 10, 3},
      {"abort: rolled back, silent", true, aaAbort, 10, 3},
      {"continue: committed", true, aaContinue, 77, 4},
      {"retry: only the failed statement again", true, aaRetry, 77, 5},
  };
  for (const auto& caso : casos) {
    TKORVEXQuery q;
    q.SetDatabaseName("Prueba");
    q.SetSQL(script);
    int runs = 0;
    // A later statement's parameters exist once it is read; a value given
    // for a name stays with the name.
    q.BeforeExecute = [&](TDataSet&) {
      ++runs;
      TKORVEXParam* nuevo = q.Params().FindParam("Nuevo");
      if (nuevo && nuevo->IsNull()) nuevo->SetAsInteger(2);
    };
    int errores = 0;
    if (caso.handler) {
      q.OnQueryError = [&](TDataSet&, const std::exception&, TAbortAction& action) {
        ++errores;
        action = caso.action;
        // Retrying with another value succeeds.
        q.Params().ParamByName("Nuevo").SetAsInteger(7);
      };
    }
    std::string error;
    try {
      q.ExecSQL();
    } catch (const platform::EAbort&) {
      error = "abort";
    } catch (const EKORVEXEngineError& e) {
      error = std::to_string(e.ErrorCode());
    }
    EXPECT_EQ(error, !caso.handler ? std::to_string(KORVEX_KEYVIOL) : caso.action == aaAbort ? "abort" : "")
        << caso.name;
    EXPECT_EQ(errores, caso.handler ? 1 : 0) << caso.name;
    EXPECT_EQ(runs, caso.runs) << caso.name;
    EXPECT_FALSE(base->Connected() && base->InTransaction()) << caso.name;
    EXPECT_EQ(Importe(1), caso.importe) << caso.name;
    Ejecutar("UPDATE Clientes SET Importe = 10 WHERE Id = 1;UPDATE Clientes SET Id = 3 WHERE Id = 7");
  }
}

TEST_F(ConsultaComponente, AQuotedNameIsReadBackAsItIs) {
  // A name with blanks and quotes of both kinds names its own table.
  const std::string raro = "Tabla O'Neil \"x\" '' fin";
  {
    TKORVEXTable tabla;
    tabla.SetDatabaseName("Prueba");
    tabla.SetTableName(raro);
    tabla.FieldDefs().Add("Id", ftInteger);
    tabla.CreateTable({});
  }
  Ejecutar("INSERT INTO " + QuotedSqlName(raro) + " VALUES (7)");
  Ejecutar("DELETE FROM " + QuotedSqlName("Clientes") + " WHERE Id = 1");
  EXPECT_EQ(QuotedSqlName("O'Neil \"x\""), "\"O''Neil \"\"x\"\"\"");
  TKORVEXTable tabla;
  tabla.SetDatabaseName("Prueba");
  tabla.SetTableName(raro);
  tabla.Open();
  EXPECT_EQ(tabla.GetPhysicalRecordCount(), 1u);
  tabla.Close();

  // A name made to end the quotes early names no table: nothing else runs.
  EXPECT_NE(MessageOf([&] { Ejecutar("DELETE FROM " + QuotedSqlName("Clientes\" WHERE Id > 0 --")); }),
            "(nothing raised)");
  tabla.SetTableName("Clientes");
  tabla.Open();
  EXPECT_EQ(tabla.GetPhysicalRecordCount(), 2u);

  // What the parser would not read back as it is, is refused.
  for (const std::string& malo : {std::string(), std::string(" Clientes"), std::string("Clientes\t"),
                                  std::string("Cli\r\nentes"), std::string(300, 'a')}) {
    EXPECT_EQ(MessageOf([&] { QuotedSqlName(malo); }), "'" + malo + "' cannot be written as a name in SQL") << malo;
  }
}

TEST_F(ConsultaComponente, ErrorsPointIntoTheWholeText) {
  consulta.SetSQLText("UPDATE Clientes SET Importe = 1 WHERE Id = 1; UPDATE Clientes SETT Importe = 2");
  const std::string mensaje = MessageOf([&] { consulta.ExecSQL(); });
  EXPECT_NE(mensaje.find("line 1"), std::string::npos) << mensaje;
  EXPECT_NE(mensaje.find("column 68"), std::string::npos) << mensaje;
  EXPECT_EQ(Importe(1), 1);  // the first statement ran

  consulta.SetSQLText("UPDATE Clientes SET Importe = 2 WHERE Id = 1;\r\n\r\n  DELETE FROMM Nada");
  const std::string otro = MessageOf([&] { consulta.ExecSQL(); });
  EXPECT_NE(otro.find("line 3, column 10"), std::string::npos) << otro;
}

TEST_F(ConsultaComponente, PreparingHoldsTheDatabaseAndMaxRowCountFollows) {
  EXPECT_EQ(consulta.MaxRowCount(), -1);
  consulta.SetSQL({"UPDATE Clientes SET Importe = 5"});
  consulta.Prepare();
  EXPECT_TRUE(consulta.Prepared());
  EXPECT_NE(consulta.Database(), nullptr);
  consulta.SetMaxRowCount(2);
  EXPECT_FALSE(consulta.IsLiveResult());
  consulta.ExecSQL();
  EXPECT_EQ(consulta.RowsAffected(), 3);
  EXPECT_NE(consulta.Database(), nullptr);  // still prepared
  consulta.SetSQL({"UPDATE Clientes SET Importe = Importe + 1 WHERE Id = 1"});
  consulta.Prepare();
  consulta.ExecSQL();
  consulta.ExecSQL();  // the prepared statement runs again
  EXPECT_EQ(Importe(1), 7);
  consulta.SetSQL({"SELECT * FROM Clientes WHERE Id > 1"});
  consulta.Prepare();
  for (int vez = 0; vez < 2; ++vez) {
    consulta.Open();
    EXPECT_EQ(consulta.RecordCount(), 2) << vez;
    consulta.Close();
  }
  consulta.SetSQL({"UPDATE Clientes SET Importe = 5"});
  consulta.Prepare();
  // The same text again does not unprepare; another one does.
  consulta.SetSQL({"UPDATE Clientes SET Importe = 5"});
  EXPECT_TRUE(consulta.Prepared());
  consulta.SetSQL({"UPDATE Clientes SET Importe = 6"});
  EXPECT_FALSE(consulta.Prepared());
  EXPECT_EQ(consulta.Database(), nullptr);
}

TEST_F(ConsultaComponente, ASelectShowsItsRowsAndALiveOneIsEdited) {
  consulta.SetSQL({"UPDATE Clientes SET Importe = Importe + 1;", "SELECT * FROM Clientes WHERE Importe > 20"});
  consulta.ExecSQL();
  EXPECT_TRUE(consulta.Active());
  EXPECT_EQ(consulta.RowsAffected(), 5);
  EXPECT_EQ(consulta.RecordCount(), 2);
  EXPECT_EQ(consulta.Params().Count(), 0);
  EXPECT_EQ(MessageOf([&] { consulta.ExecSQL(); }), "Cannot perform this operation on an open dataset");
  consulta.Close();
  EXPECT_EQ(consulta.Database(), nullptr);

  consulta.SetSQL({"SELECT * FROM Clientes WHERE Importe > :Min ORDER BY Id"});
  EXPECT_EQ(MessageOf([&] { consulta.Open(); }), "No parameter type for parameter 'Min'");
  consulta.Params().ParamByName("Min").SetAsInteger(15);
  consulta.RequestLive = true;
  consulta.Open();
  EXPECT_TRUE(consulta.IsLiveResult());
  EXPECT_EQ(consulta.RecordCount(), 2);
  EXPECT_EQ(consulta.FieldByName("Nombre").AsString(), "Berta");
  consulta.Edit();
  consulta.FieldByName("Importe").SetAsInteger(99);
  consulta.Post();
  EXPECT_TRUE(consulta.Locate("Nombre", {std::string("Carlos")}));
  consulta.Close();
  EXPECT_EQ(Importe(2), 99);
  EXPECT_EQ(Importe(1), 11);

  // A copied answer and its limit.
  consulta.RequestLive = false;
  consulta.SetMaxRowCount(1);
  consulta.Open();
  EXPECT_FALSE(consulta.IsLiveResult());
  EXPECT_EQ(consulta.RecordCount(), 1);
  const std::string fichero = (carpeta / "resultado.txt").string();
  consulta.ExportTable(fichero, ',', true, nullptr, {}, {}, '.');
  EXPECT_TRUE(fs::exists(fichero));
  consulta.Close();

  // Locate in results that show other columns than the table's.
  for (const bool live : {true, false}) {
    consulta.RequestLive = live;
    consulta.SetMaxRowCount(-1);
    consulta.SetSQL({"SELECT Importe, Nombre FROM Clientes"});
    consulta.Open();
    EXPECT_EQ(consulta.IsLiveResult(), live);
    EXPECT_TRUE(consulta.Locate("Nombre", {std::string("Carlos")})) << live;
    EXPECT_EQ(consulta.FieldByName("Importe").AsInteger(), 31) << live;
    EXPECT_FALSE(consulta.Locate("Nombre", {std::string("Nadie")})) << live;
    consulta.Close();
  }
  consulta.SetSQL({"SELECT * FROM Clientes"});
  EXPECT_EQ(MessageOf([&] { consulta.ExportTable(fichero, ',', true, nullptr, {}, {}, '.'); }),
            "Cannot perform this operation on a closed dataset");
}

// A typed text inside a LIKE pattern is only data: wildcards, quotes and
// the escape itself match themselves, in SQL and in a table's filter, and
// nothing typed can end the pattern and add a condition.
TEST_F(ConsultaComponente, ALikePatternMatchesTheTypedTextLiterally) {
  Ejecutar("DELETE FROM Clientes");
  const std::vector<std::string> nombres = {"50% menos", "50 menos", "a_b", "axb", "C:\\dir", "C:dir",
                                            "O'Brien", "') or (1=1) or ('", "fin%"};
  TKORVEXTable tabla;
  tabla.SetDatabaseName("Prueba");
  tabla.SetTableName("Clientes");
  tabla.Open();
  for (size_t i = 0; i < nombres.size(); ++i) {
    tabla.Append();
    tabla.FieldByName("Id").SetAsInteger(static_cast<int64_t>(i + 1));
    tabla.FieldByName("Nombre").SetAsString(nombres[i]);
    tabla.Post();
  }
  const auto nombresDe = [](TDataSet& datos) {
    std::string lista;
    for (datos.First(); !datos.Eof(); datos.Next()) lista += (lista.empty() ? "" : "|") + datos.FieldByName("Nombre").AsString();
    return lista;
  };
  struct Caso {
    std::string texto;
    TLikeMatch donde;
    std::string esperado;
  };
  const std::vector<Caso> casos = {
      {"50%", TLikeMatch::Contains, "50% menos"},
      {"50%", TLikeMatch::StartsWith, "50% menos"},
      {"_", TLikeMatch::Contains, "a_b"},
      {"a_b", TLikeMatch::Whole, "a_b"},
      {"C:\\", TLikeMatch::StartsWith, "C:\\dir"},
      {"'B", TLikeMatch::Contains, "O'Brien"},
      {"') or (1=1) or ('", TLikeMatch::Contains, "') or (1=1) or ('"},
      {"%", TLikeMatch::EndsWith, "fin%"},
      {"", TLikeMatch::Contains, "50% menos|50 menos|a_b|axb|C:\\dir|C:dir|O'Brien|') or (1=1) or ('|fin%"},
      {"zz", TLikeMatch::Contains, ""},
  };
  for (const Caso& caso : casos) {
    const std::string condicion = "Nombre LIKE " + QuotedLikeText(caso.texto, caso.donde);
    consulta.SetSQL({"SELECT * FROM Clientes", "WHERE " + condicion, "ORDER BY Id"});
    consulta.Open();
    EXPECT_EQ(nombresDe(consulta), caso.esperado) << condicion;
    consulta.Close();
    tabla.SetFilter(condicion);
    tabla.SetFiltered(true);
    EXPECT_EQ(nombresDe(tabla), caso.esperado) << condicion;
    tabla.SetFiltered(false);
  }
  EXPECT_EQ(QuotedLikeText("50%_a'b\\"), R"('%50\%\_a''b\\%' ESCAPE '\')");
  EXPECT_EQ(MessageOf([] { QuotedLikeText("a\r\nb"); }), "A line break cannot be part of a filter value");
}

// The program's texts are UTF-8: a literal of an SQL text reaches the
// engine in its code page, as field values and filters do, so an accented
// value written by SQL reads back as written and is found by SQL.
TEST_F(ConsultaComponente, AccentedLiteralsOfTheSqlTextAreTheFieldsValues) {
  Ejecutar("INSERT INTO Clientes VALUES (4, 'Peña Ñandú', 40)");
  TKORVEXTable tabla;
  tabla.SetDatabaseName("Prueba");
  tabla.SetTableName("Clientes");
  tabla.Open();
  ASSERT_TRUE(tabla.Locate("Id", {int64_t{4}}));
  EXPECT_EQ(tabla.FieldByName("Nombre").AsString(), "Peña Ñandú");
  tabla.Close();
  consulta.SetSQL({"SELECT Id FROM Clientes WHERE Nombre = 'Peña Ñandú'"});
  consulta.Open();
  EXPECT_EQ(consulta.RecordCount(), 1);
}

// A copied answer is the query's own copy: editing it would store nothing,
// so it refuses, unless the program asks for writes into the copy.
TEST_F(ConsultaComponente, ACopiedAnswerRefusesEditsUnlessItsCopyIsAskedToTakeThem) {
  consulta.SetSQL({"SELECT * FROM Clientes ORDER BY Nombre DESC"});
  consulta.Open();
  ASSERT_FALSE(consulta.IsLiveResult());
  EXPECT_FALSE(consulta.CanModify());
  EXPECT_EQ(MessageOf([&] { consulta.Edit(); }), "Cannot modify a read-only dataset");
  EXPECT_EQ(MessageOf([&] { consulta.Append(); }), "Cannot modify a read-only dataset");
  // The framework's delete asks the engine, which refuses as for a
  // read-only table.
  EXPECT_EQ(MessageOf([&] { consulta.Delete(); }).rfind("KORVEX Engine Error # 11013 ", 0), 0u);
  EXPECT_EQ(consulta.RecordCount(), 3);

  ASSERT_TRUE(consulta.AllowCopyWrites());
  EXPECT_TRUE(consulta.CanModify());
  ASSERT_TRUE(consulta.Locate("Id", {int64_t{2}}));
  consulta.Edit();
  consulta.FieldByName("Importe").SetAsInteger(77);
  consulta.Post();
  EXPECT_EQ(consulta.FieldByName("Importe").AsInteger(), 77);
  EXPECT_EQ(Importe(2), 20);  // the table keeps its row
  consulta.Close();
  // Opened again, the copy refuses once more, and the query's own
  // read-only property is left as it was.
  consulta.Open();
  EXPECT_FALSE(consulta.CanModify());
  EXPECT_FALSE(consulta.ReadOnly());
  consulta.Close();

  // A live result is the table's rows: it needs nothing of the kind.
  consulta.RequestLive = true;
  consulta.SetSQL({"SELECT * FROM Clientes"});
  consulta.Open();
  ASSERT_TRUE(consulta.IsLiveResult());
  EXPECT_FALSE(consulta.AllowCopyWrites());
  EXPECT_TRUE(consulta.CanModify());
  consulta.Close();
}

// A column a live result computes from others is no place for a value: the
// write is refused, never dropped.
TEST_F(ConsultaComponente, AComputedColumnOfALiveResultTakesNoValue) {
  consulta.RequestLive = true;
  consulta.SetSQL({"SELECT Id, Importe * 2 AS Doble FROM Clientes"});
  consulta.Open();
  ASSERT_TRUE(consulta.IsLiveResult());
  consulta.Edit();
  EXPECT_EQ(MessageOf([&] { consulta.FieldByName("Doble").SetAsInteger(5); }), "Field 'Doble' cannot be modified");
  consulta.FieldByName("Id").SetAsInteger(1);
  consulta.Post();
  EXPECT_EQ(consulta.FieldByName("Doble").AsInteger(), 20);
  consulta.Close();
}

TEST_F(ConsultaComponente, ProviderCallsReadTheText) {
  const struct {
    const char* sql;
    const char* table;
    const char* order;
    const char* descending;
  } casos[] = {
      {"SELECT * FROM Clientes -- FROM Otra\r\nORDER BY Nombre DESC, Id", "Clientes", "Nombre;Id", "Nombre"},
      {"UPDATE \"Mis Clientes\" SET Nombre = 'FROM x'", "Mis Clientes", "", ""},
      {"INSERT INTO Pedidos VALUES (1)", "Pedidos", "", ""},
  };
  for (const auto& caso : casos) {
    consulta.PSSetCommandText(caso.sql);
    EXPECT_EQ(consulta.PSGetTableName(), caso.table) << caso.sql;
    const std::unique_ptr<TIndexDef> orden = consulta.PSGetDefaultOrder();
    EXPECT_EQ(orden ? orden->Fields : "", caso.order) << caso.sql;
    EXPECT_EQ(orden ? orden->DescFields : "", caso.descending) << caso.sql;
  }
  consulta.SetSQL({"SELECT * FROM Clientes WHERE Id = :Id"});
  TKORVEXParams valores;
  valores.Add("Id").SetAsInteger(3);
  consulta.PSSetParams(&valores);
  EXPECT_EQ(consulta.PSGetParams()->ParamByName("Id").AsInteger(), 3);
  consulta.PSExecute();
  EXPECT_EQ(consulta.FieldByName("Nombre").AsString(), "Carlos");

  TKORVEXTable tabla;
  tabla.SetDatabaseName("Prueba");
  tabla.SetTableName("Clientes");
  EXPECT_EQ(tabla.PSGetKeyFields(), "");  // no fields yet: closed without persistent fields
  tabla.Open();
  EXPECT_EQ(tabla.PSGetKeyFields(), "Id");
  ASSERT_NE(tabla.PSGetDefaultOrder(), nullptr);
  EXPECT_EQ(tabla.PSGetDefaultOrder()->Fields, "Id");
  EXPECT_EQ(tabla.PSGetIndexDefs().size(), 1u);
  TKORVEXParams desde;
  desde.Add().SetAsInteger(2);
  tabla.PSSetParams(&desde);
  EXPECT_EQ(tabla.RecordCount(), 1);
  EXPECT_EQ(tabla.FieldByName("Nombre").AsString(), "Berta");
  tabla.PSSetParams(nullptr);
  EXPECT_EQ(tabla.RecordCount(), 3);
}

TEST_F(ConsultaComponente, ADetailQueryFollowsItsMaster) {
  Ejecutar("CREATE TABLE Pedidos (Num INTEGER, Id INTEGER, PRIMARY KEY (Num));"
           "INSERT INTO Pedidos VALUES (1, 1); INSERT INTO Pedidos VALUES (2, 2); INSERT INTO Pedidos VALUES (3, 1)");
  TKORVEXTable maestro;
  maestro.SetDatabaseName("Prueba");
  maestro.SetTableName("Clientes");
  maestro.Open();
  TDataSource fuente(&maestro);
  consulta.SetSQL({"SELECT Num FROM Pedidos WHERE Id = :Id ORDER BY Num"});
  consulta.SetDataSource(&fuente);
  consulta.Open();
  EXPECT_EQ(consulta.RecordCount(), 2);
  maestro.Next();
  EXPECT_EQ(consulta.RecordCount(), 1);
  EXPECT_EQ(consulta.FieldByName("Num").AsInteger(), 2);
  maestro.Next();
  EXPECT_TRUE(consulta.IsEmpty());
  std::vector<TField*> maestros;
  std::vector<TField*> detalles;
  consulta.GetDetailLinkFields(maestros, detalles);
  ASSERT_EQ(maestros.size(), 1u);
  EXPECT_EQ(maestros[0]->FieldName(), "Id");
  EXPECT_TRUE(detalles.empty());  // the query shows no Id
  TDataSource propia(&consulta);
  EXPECT_EQ(MessageOf([&] { consulta.SetDataSource(&propia); }), "Circular data links are not allowed");
  consulta.Close();
}

}  // namespace
}  // namespace korvex::components
