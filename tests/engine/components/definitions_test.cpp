// Field and index definitions of an engine table.
#include <gtest/gtest.h>

#include "tests/engine/components/message_of.h"

#include "engine/components/korvex_definitions.h"
#include "platform/dataset/memory_dataset.h"

namespace korvex::components {
namespace {

using namespace platform::dataset;

using testing_support::MessageOf;

// Checks the lists that describe a table's fields and indexes, without opening the table. Both
// lists are built on a memory data set, whose name goes into generated definition names and starts
// the error messages. The tests cover size limits by type, failed additions, the way index options
// and field lists change each other, and the choice of an index for given fields. The data set is
// declared first because both lists take it when they are built.
class Definiciones : public ::testing::Test {
 protected:
  Definiciones() { tabla.Name = "TblTareas"; }
  TMemoryDataSet tabla;
  TKORVEXFieldDefs campos{tabla};
  TKORVEXIndexDefs indices{tabla};
};

TEST_F(Definiciones, FieldSizesFollowTheirType) {
  TKORVEXFieldDef& campo = campos.AddFieldDef();
  EXPECT_EQ(campo.Name, "TblTareasFieldDef1");
  campo.SetDataType(ftString);
  EXPECT_EQ(campo.Size(), 20);
  EXPECT_EQ(MessageOf([&] { campo.SetSize(513); }), "TblTareas: Invalid field size");
  campo.SetSize(0);
  struct Caso {
    TFieldType tipo;
    int tamano;
    bool valido;
  };
  // The limit depends on the type, so the type is set before each size. Integer and memo refuse a
  // size other than zero, while BCD takes 32 and refuses 33.
  for (const Caso& caso : {Caso{ftInteger, 4, false}, Caso{ftInteger, 0, true}, Caso{ftBCD, 32, true},
                           Caso{ftBCD, 33, false}, Caso{ftGuid, 512, true}, Caso{ftBytes, 512, true},
                           Caso{ftMemo, 1, false}}) {
    campo.SetDataType(caso.tipo);
    // MessageOf answers "(nothing raised)" when the call succeeds, so the comparison is true
    // exactly when the size was accepted.
    EXPECT_EQ(MessageOf([&] { campo.SetSize(caso.tamano); }) == "(nothing raised)", caso.valido)
        << caso.tipo << " " << caso.tamano;
  }
  EXPECT_EQ(DefaultFieldSize(ftGuid), 38);
  EXPECT_EQ(DefaultFieldSize(ftBCD), 4);
  EXPECT_EQ(DefaultFieldSize(ftDate), 0);
}

TEST_F(Definiciones, AddingFieldsChecksNameAndSizeAndLeavesNothingBehind) {
  // Of the values after the size, true makes the field required, 'x' is its default and "Nombre"
  // its description, as the checks below show.
  campos.Add("sNombre", ftString, 40, true, "'x'", "", "", "Nombre", fcUpperCase, 0);
  EXPECT_EQ(MessageOf([&] { campos.Add("", ftInteger); }), "TblTareas: Field name missing");
  EXPECT_EQ(MessageOf([&] { campos.Add("Mal", ftString, 600); }), "TblTareas: Invalid field size");
  // Still one: the two refused additions left no half-made definition in the list.
  ASSERT_EQ(campos.Count(), 1);
  // The search ignores case.
  TKORVEXFieldDef& nombre = campos.Find("SNOMBRE");
  EXPECT_TRUE(nombre.Required());
  EXPECT_EQ(nombre.Size(), 40);
  EXPECT_EQ(nombre.FieldNo, 0);
  EXPECT_EQ(MessageOf([&] { campos.Find("Otro"); }), "TblTareas: Field 'Otro' not found");
  // This form takes the field number first. nombre is used again below, so adding a definition
  // must not move the ones already there.
  EXPECT_EQ(campos.Add(7, "Id", ftAutoInc).FieldNo, 7);

  // A framework definition brings number, name, type, size and the required
  // flag; the engine's own values stay.
  nombre.Assign(TFieldDef{"sTitulo", ftString, 30, false, 3});
  EXPECT_EQ(nombre.Name, "sTitulo");
  EXPECT_EQ(nombre.FieldNo, 3);
  EXPECT_FALSE(nombre.Required());
  EXPECT_EQ(nombre.DefaultValue, "'x'");
  EXPECT_EQ(nombre.Description, "Nombre");
  EXPECT_EQ(nombre.CharCase, fcUpperCase);
  TFieldDef salida;
  nombre.AssignTo(salida);
  EXPECT_EQ(salida.Size, 30);
}

TEST_F(Definiciones, IndexOptionsFollowTheirFields) {
  TKORVEXIndexDef& primario = indices.Add("", "Id", ixPrimary | ixUnique);
  EXPECT_EQ(primario.DisplayName(), "<Primary>");
  indices.Add("IndFecha", "Fecha", 0);
  // Names are compared without case, so this clashes with IndFecha.
  EXPECT_EQ(MessageOf([&] { indices.Add("indfecha", "Fecha", 0); }),
            "TblTareas: Duplicate index name 'indfecha'");
  TKORVEXIndexDef& libre = indices.AddIndexDef();
  libre.SetFields("A;B");
  libre.SetDescFields("B");
  // Naming a descending field switches the option on.
  EXPECT_TRUE(libre.Options() & ixDescending);
  TKORVEXIndexDef& todo = indices.Add("Bajando", "C;D", ixDescending);
  // The other way round, the option without a list of its own makes all the fields descending.
  EXPECT_EQ(todo.DescFields(), "C;D");
  todo.SetOptions(ixExpression);
  // An expression index has no field list, so setting the option empties it; setting fields again
  // takes the option away.
  EXPECT_EQ(todo.Fields(), "");
  todo.SetFields("C;D");
  EXPECT_FALSE(todo.Options() & ixExpression);
  EXPECT_EQ(MessageOf([&] { indices.Find("Nada"); }), "TblTareas: Index 'Nada' not found");
}

TEST_F(Definiciones, FindIndexForFieldsTakesWholeFieldsOfTheKeyStart) {
  int refrescos = 0;
  indices.OnUpdate = [&] { ++refrescos; };
  // This index and the next name exactly the field searched for and stand first in the list, yet
  // neither is chosen: descending and expression indexes are passed over.
  indices.Add("Bajando", "Fecha", ixDescending);
  indices.Add("Expresion", "Fecha", ixExpression);
  TKORVEXIndexDef& compuesto = indices.Add("IndFecha", "Fecha;pGrupo;sDescripcion", 0);
  TKORVEXIndexDef& exacto = indices.Add("IndFechaSola", "FECHA", ixCaseInsensitive);
  EXPECT_EQ(indices.FindIndexForFields("Fecha", false), &exacto);  // an exact list wins
  // The two fields are the start of a longer key, which is enough when no index has exactly this
  // list.
  EXPECT_EQ(indices.FindIndexForFields("fecha;pgrupo", false), &compuesto);
  // A prefix of the text but not of the field list: pGru is not a whole field name.
  EXPECT_EQ(indices.FindIndexForFields("Fecha;pGru", false), nullptr);
  // IndFechaSola ignores case but has one field only, and the longer index lacks the option.
  EXPECT_EQ(indices.FindIndexForFields("Fecha;pGrupo", true), nullptr);  // not case-insensitive
  // One update for each of the four searches above, including those that found nothing.
  EXPECT_EQ(refrescos, 4);
  // The Get form raises where the Find form returns null.
  EXPECT_EQ(MessageOf([&] { indices.GetIndexForFields("sNombre"); }),
            "TblTareas: No index for fields 'sNombre'");
}

}  // namespace
}  // namespace korvex::components
