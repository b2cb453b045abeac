// Parameters: markers in SQL text, shared values, and the engine's form.
#include <gtest/gtest.h>

#include "tests/engine/components/message_of.h"

#include "engine/components/korvex_engine.h"
#include "engine/components/korvex_params.h"
#include "engine/values/byte_order.h"
#include "engine/values/data_types.h"
#include "engine/values/engine_error.h"

namespace korvex::components {
namespace {

using namespace platform::dataset;

using testing_support::MessageOf;

// Checks how markers in SQL text become question marks, how parameters of one name share a value,
// and how a collection goes to the engine's form and back. ParseSQL hands out one statement per
// call and moves the position, line and column it is given, so those variables must live on from
// call to call. Troceo gathers the statements and names of one text, to be compared with a table
// of cases. Later tests fill collections by hand, send them through TEngineParams or read an older
// byte form, then damage the data to see it refused.
struct Troceo {
  std::vector<std::string> sentencias;
  std::vector<std::string> nombres;
  int linea = 1;
  int columna = 1;
};

// Calls ParseSQL until the one-based position passes the last character. Names are taken from the
// whole collection after each statement, so a case with markers in several statements must allow
// for what the collection still holds.
Troceo Trocear(const std::string& sql) {
  TKORVEXParams params("Consulta");
  Troceo troceo;
  size_t posicion = 1;
  int inicioLinea = 0;
  int inicioColumna = 0;
  while (posicion <= sql.size()) {
    std::string sentencia;
    params.ParseSQL(sql, posicion, troceo.linea, troceo.columna, inicioLinea, inicioColumna, true, sentencia);
    troceo.sentencias.push_back(sentencia);
    for (int i = 0; i < params.Count(); ++i) troceo.nombres.push_back(params.Items(i).Name());
  }
  return troceo;
}

TEST(Parametros, MarkersBecomeQuestionMarksOutsideLiteralsCommentsAndBrackets) {
  struct Caso {
    std::string sql;
    std::vector<std::string> sentencias;
    std::vector<std::string> nombres;
  };
  // In the second case :x, :X and :x give three parameters: repeated names are not merged and keep
  // their own case. In the fourth the semicolon is dropped, the blanks and comment after it go
  // with the statement just ended, and the final semicolon opens no third, empty statement.
  const Caso casos[] = {
      {"SELECT * FROM BdTareas WHERE pEquipo = :Equipo AND sNota <> 'a:abc'",
       {"SELECT * FROM BdTareas WHERE pEquipo = ? AND sNota <> 'a:abc'"}, {"Equipo"}},
      {"UPDATE T SET A = :x, B = :X WHERE C = :x", {"UPDATE T SET A = ?, B = ? WHERE C = ?"}, {"x", "X", "x"}},
      {"SELECT \"it's :no\" , 'don''t :no' FROM [Mi :tabla] WHERE a=:\"mi nombre\" AND b=:[otro nombre]",
       {"SELECT \"it's :no\" , 'don''t :no' FROM [Mi :tabla] WHERE a=? AND b=?"}, {"mi nombre", "otro nombre"}},
      {"SELECT 1 -- comentario; con :falso\nFROM T; /* otro ; :no */ DELETE FROM T WHERE Id=:Id;",
       {"SELECT 1 -- comentario; con :falso\nFROM T /* otro ; :no */ ", "DELETE FROM T WHERE Id=?"}, {"Id"}},
      {"INSERT INTO T VALUES (:a$1, :b_2@, :c!)", {"INSERT INTO T VALUES (?, ?, ?)"}, {"a$1", "b_2@", "c!"}},
      {"SELECT ':' || :\"comilla \"\"doble\"\"\"", {"SELECT ':' || ?"}, {"comilla \"doble\""}},
  };
  for (const Caso& caso : casos) {
    const Troceo troceo = Trocear(caso.sql);
    EXPECT_EQ(troceo.sentencias, caso.sentencias) << caso.sql;
    EXPECT_EQ(troceo.nombres, caso.nombres) << caso.sql;
  }
}

TEST(Parametros, AScriptIsReadOneStatementPerCallWithLinesAndColumns) {
  const std::string script = "CREATE TABLE A (X INTEGER);\r\n  \r\nDROP TABLE B;\nSELECT :p FROM C";
  TKORVEXParams params;
  size_t posicion = 1;
  int linea = 1, columna = 1, inicioLinea = 0, inicioColumna = 0;
  std::string sentencia;
  params.ParseSQL(script, posicion, linea, columna, inicioLinea, inicioColumna, true, sentencia);
  EXPECT_EQ(sentencia, "CREATE TABLE A (X INTEGER)\r\n  \r\n");
  EXPECT_EQ(script.substr(posicion - 1), "DROP TABLE B;\nSELECT :p FROM C");
  EXPECT_EQ(linea, 3);
  EXPECT_EQ(columna, 1);
  params.ParseSQL(script, posicion, linea, columna, inicioLinea, inicioColumna, true, sentencia);
  EXPECT_EQ(inicioLinea, 3);
  EXPECT_EQ(sentencia, "DROP TABLE B\n");
  params.ParseSQL(script, posicion, linea, columna, inicioLinea, inicioColumna, false, sentencia);
  EXPECT_EQ(sentencia, "SELECT ? FROM C");
  EXPECT_EQ(params.Count(), 0);  // without DoCreate nothing is added
  EXPECT_EQ(linea, 4);
  // The last statement starts at column 1 and has 16 characters, so the column stops one past it.
  EXPECT_EQ(columna, 17);
  EXPECT_GT(posicion, script.size());
}

TEST(Parametros, RepeatedNamesShareOneValueAndTypeComesBeforeValue) {
  TKORVEXParams params("Consulta");
  size_t posicion = 1;
  int linea = 1, columna = 1, a = 0, b = 0;
  std::string sentencia;
  params.ParseSQL("SELECT * FROM T WHERE A = :Dia OR B = :dia", posicion, linea, columna, a, b, true, sentencia);
  ASSERT_EQ(params.Count(), 2);
  // Dia and dia are two parameters with one value, since names match without regard to case; what
  // is written through the second shows in the first, type included.
  params.Items(1).SetAsInteger(7);
  EXPECT_EQ(params.Items(0).AsInteger(), 7);
  EXPECT_EQ(params.Items(0).DataType(), ftInteger);
  EXPECT_TRUE(params.Items(1).Bound());
  params.Items(0).SetDataType(ftString);  // a type clears the value
  EXPECT_TRUE(params.Items(1).IsNull());
  params.ParamByName("DIA").SetValue(std::string("x"));
  EXPECT_EQ(params.Items(1).AsString(), "x");
  EXPECT_EQ(MessageOf([&] { params.ParamByName("Mes"); }), "Consulta: Parameter 'Mes' not found");

  TKORVEXParams otros;
  otros.Add("Nuevo").SetValue(int16_t{3});
  EXPECT_EQ(otros.Items(0).DataType(), ftSmallint);
  otros.Add("Dia").SetValue(TDateValue{46000.5});
  EXPECT_EQ(otros.Items(1).DataType(), ftDateTime);
  // Values go over by name: Dia is second in otros but first in params, and Nuevo, which params
  // lacks, is passed over without an error.
  params.AssignValues(otros);
  EXPECT_DOUBLE_EQ(params.Items(0).AsFloat(), 46000.5);
  EXPECT_FALSE(params.IsEqual(otros));
  TKORVEXParams copia;
  copia.Assign(otros);
  EXPECT_TRUE(copia.IsEqual(otros));
  copia.Items(0).AssignStrings({"uno", "dos"});
  EXPECT_EQ(copia.Items(0).DataType(), ftMemo);
  EXPECT_EQ(copia.Items(0).AsString(), "uno\r\ndos\r\n");
  EXPECT_FALSE(copia.IsEqual(otros));
}

TEST(Parametros, TheEngineFormSendsBlankTextsAsNullAndLongTextsAsMemos) {
  TKORVEXParams params("Consulta");
  // Three blanks in an ordinary string go out as null, while the same blanks typed ftFixedChar
  // stay a value.
  params.Add("Blancos").SetAsString("   ");
  TKORVEXParam& fijo = params.Add("Fijo");
  fijo.SetDataType(ftFixedChar);
  fijo.SetValue(std::string("   "));
  params.Add("Largo").SetAsString(std::string(600, 'x'));
  params.Add("Numero").SetAsInteger(-5);
  params.Add("Importe").SetAsBCD(12.34);
  params.Add("Nombre").SetAsString("Peña ");
  params.Add("Nulo", ftDate);
  const TEngineParams motor = params.BuildEngineParams();
  ASSERT_EQ(motor.Descriptors.size(), 7u);
  // The byte at a value's offset tells whether there is a value: zero means null.
  auto presente = [&](int i) { return motor.Values[motor.Descriptors[static_cast<size_t>(i)].Offset] != 0; };
  EXPECT_FALSE(presente(0));
  EXPECT_TRUE(presente(1));
  EXPECT_EQ(motor.Descriptors[1].SubType, stFixedChar);
  EXPECT_EQ(motor.Descriptors[2].DataType, dtBlob);
  EXPECT_EQ(motor.Descriptors[2].SubType, stMemo);
  // The memo's descriptor counts 8 bytes, not 600; the text itself travels apart in BlobCopies.
  EXPECT_EQ(motor.Descriptors[2].PhysicalSize, 8);
  EXPECT_EQ(motor.BlobCopies.at(0).size(), 600u);
  EXPECT_EQ(motor.Descriptors[4].DataType, dtDecimal);
  EXPECT_EQ(motor.Descriptors[4].Scale, 4);
  EXPECT_EQ(motor.Descriptors[5].PhysicalSize, 6);  // "Peña " in Windows-1252 and its zero
  EXPECT_FALSE(presente(6));
  EXPECT_EQ(motor.DescriptorBytes().size(), 7u * kFieldDefinitionSize);

  // Back through the wire form into a new collection.
  TEngineParams leidos;
  ASSERT_TRUE(TEngineParams::Read(motor.Write(), leidos));
  TKORVEXParams vuelta;
  vuelta.LoadFromEngineParams(leidos);
  ASSERT_EQ(vuelta.Count(), 7);
  EXPECT_TRUE(vuelta.Items(0).IsNull());
  EXPECT_EQ(vuelta.Items(1).DataType(), ftFixedChar);
  EXPECT_EQ(vuelta.Items(1).AsString(), "   ");
  EXPECT_EQ(vuelta.Items(2).DataType(), ftMemo);
  EXPECT_EQ(vuelta.Items(2).AsString(), std::string(600, 'x'));
  EXPECT_EQ(vuelta.Items(3).AsInteger(), -5);
  EXPECT_DOUBLE_EQ(vuelta.Items(4).AsFloat(), 12.34);
  // The blank at the end of "Peña " is lost on the way back, unlike those of the fixed text above.
  EXPECT_EQ(vuelta.Items(5).AsString(), "Peña");
  EXPECT_EQ(vuelta.Items(6).DataType(), ftDate);

  // Damaged forms are refused, never read past their bytes.
  std::vector<uint8_t> cortado = motor.Write();
  cortado.resize(cortado.size() - 3);
  EXPECT_FALSE(TEngineParams::Read(cortado, leidos));
  TEngineParams roto = motor;
  // Changed in memory, this form does not pass through Read again, so LoadFromEngineParams has to
  // check the offset itself.
  roto.Descriptors[3].Offset = 60000;
  EXPECT_THROW(vuelta.LoadFromEngineParams(roto), EKORVEXEngineError);
  ShutdownEngineComponents();

  TKORVEXParams sinTipo("Consulta");
  sinTipo.Add("Nada");
  EXPECT_EQ(MessageOf([&] { sinTipo.BuildEngineParams(); }), "Consulta: No parameter type for parameter 'Nada'");
  EXPECT_EQ(MessageOf([&] { sinTipo.Items(0).GetDataSize(); }), "Consulta: Field 'Nada' is of an unknown type");
  sinTipo.Items(0).SetDataType(ftADT);
  EXPECT_EQ(MessageOf([&] { sinTipo.Items(0).GetDataSize(); }), "Consulta: Field 'Nada' is of an unsupported type");
}

TEST(Parametros, OlderFormDataIsRead) {
  std::vector<uint8_t> datos;
  auto u32 = [&](uint32_t v) {
    uint8_t b[4];
    StoreU32(b, v);
    datos.insert(datos.end(), b, b + 4);
  };
  // After the count, each parameter is written as name length, name, type byte, data length, data,
  // null flag and bound flag. The first has 4 data bytes holding 42 and the flags 0 and 1: not
  // null, and bound.
  u32(2);
  u32(3);
  datos.insert(datos.end(), {'D', 'i', 'a'});
  datos.push_back(ftInteger);
  u32(4);
  u32(42);
  datos.push_back(0);
  datos.push_back(1);
  u32(1);
  datos.push_back('N');
  datos.push_back(ftString);
  u32(1);
  datos.push_back(0);
  datos.push_back(1);  // null
  datos.push_back(0);
  TKORVEXParams params("Consulta");
  params.ReadBinaryData(datos);
  ASSERT_EQ(params.Count(), 2);
  EXPECT_EQ(params.Items(0).AsInteger(), 42);
  EXPECT_TRUE(params.Items(0).Bound());
  EXPECT_TRUE(params.Items(1).IsNull());
  // Ten bytes hold the count, the name's length and two of the three letters of Dia, so reading
  // breaks off inside the name.
  datos.resize(10);
  EXPECT_EQ(MessageOf([&] { params.ReadBinaryData(datos); }), "Consulta: Stream read error");
}

}  // namespace
}  // namespace korvex::components
