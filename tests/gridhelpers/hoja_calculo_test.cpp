// Spreadsheets of records: loaded from the attachments table, a record
// without one or with a damaged stream left with an empty book, and the
// read-only state kept across loading and emptying.
#include <unistd.h>

#include <filesystem>
#include <gtest/gtest.h>

#include "engine/components/korvex_database.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"
#include "foundation/core/avisos.h"
#include "gridhelpers/hoja_calculo.h"
#include "tests/gridhelpers/base_motor.h"
#include "platform/ui/spreadsheet/spreadsheet_book.h"
#include "platform/ui/spreadsheet/spreadsheet_codec.h"

namespace nrv {
namespace {

namespace ds = platform::dataset;
using platform::ui::spreadsheet::TSpreadSheetBook;

// Keeps the warnings for checking, so that a damaged sheet does not stop the test with a dialog.
class AvisosAnotados : public tServicioAvisos {
 public:
  void Mostrar(const std::string&, const std::string& texto, int) override { textos.push_back(texto); }
  bool Preguntar(const std::string&, const std::string&, bool, int, int) override { return true; }
  std::vector<std::string> textos;
};

TEST(HojaCalculo, LoadedFromItsRowOrLeftEmpty) {
  testing_gridhelpers::tBaseMotor motor("Hojas");
  korvex::components::TKORVEXTable blobs;
  blobs.SetDatabaseName("Hojas");
  blobs.SetTableName("BdBlobs");
  blobs.FieldDefs().Add("TipoBlob", ds::ftInteger);
  blobs.FieldDefs().Add("pFuncion", ds::ftInteger);
  blobs.FieldDefs().Add("pRegistro", ds::ftInteger);
  blobs.FieldDefs().Add("sNombre", ds::ftString, 40);
  blobs.FieldDefs().Add("Blob", ds::ftBlob);
  blobs.CreateTable({});
  blobs.Open();
  TSpreadSheetBook origen;
  // A new book already has one page, so adding "Gastos" makes two. That count tells a loaded book
  // from an emptied one.
  origen.SetText(0, {0, 0}, "Presupuesto");
  origen.AddSheet("Gastos");
  // Adds one attachment row. Type, function, record and name together are what the loader is asked
  // for; the content may be anything, which allows a damaged one.
  const auto alta = [&](int registro, const std::string& nombre, const std::string& contenido) {
    blobs.Append();
    blobs.FieldByName("TipoBlob").SetAsInteger(kTipoBlobHojaCalculo);
    blobs.FieldByName("pFuncion").SetAsInteger(3);
    blobs.FieldByName("pRegistro").SetAsInteger(registro);
    blobs.FieldByName("sNombre").SetAsString(nombre);
    blobs.FieldByName("Blob").SetAsString(contenido);
    blobs.Post();
  };
  alta(10, "Costes", platform::ui::spreadsheet::SaveBookToBlob(origen));
  alta(11, "Costes", "no es una hoja");
  AvisosAnotados avisos;
  Fijar_Servicio_Avisos(&avisos);

  TSpreadSheetBook libro;
  Hoja_Calculo_Solo_Lectura(libro, true);
  // The name is given in capitals while the row holds "Costes", so the match must ignore case.
  EXPECT_TRUE(Cargar_Hoja_Calculo_Blob(libro, &blobs, 3, 10, "COSTES"));
  EXPECT_EQ(libro.SheetCount(), 2);
  EXPECT_TRUE(libro.ReadOnly());
  EXPECT_FALSE(libro.CanEdit(0));
  // This page did not exist when the book was made read-only, so loading has to apply the state to
  // the pages it brings in.
  EXPECT_FALSE(libro.CanEdit(1));
  EXPECT_TRUE(avisos.textos.empty());

  // No row: an empty book of one page; a damaged stream: the warning too.
  EXPECT_FALSE(Cargar_Hoja_Calculo_Blob(libro, &blobs, 3, 99, "Costes"));
  // The two pages of the earlier load are gone: a failed search must not leave another record's
  // sheet on view.
  EXPECT_EQ(libro.SheetCount(), 1);
  EXPECT_TRUE(avisos.textos.empty());
  EXPECT_FALSE(Cargar_Hoja_Calculo_Blob(libro, &blobs, 3, 11, "Costes"));
  EXPECT_EQ(libro.SheetCount(), 1);
  EXPECT_EQ(avisos.textos,
            std::vector<std::string>{"Se ha producido un error al leer la hoja de cálculo de la base de datos."});
  // Neither emptying after a missing row nor after a damaged stream may unlock the book.
  EXPECT_TRUE(libro.ReadOnly());
  EXPECT_FALSE(libro.CanEdit(0));
  // A null table is accepted and counts as not loaded.
  EXPECT_FALSE(Cargar_Hoja_Calculo_Blob(libro, nullptr, 3, 10, "Costes"));

  Hoja_Calculo_Solo_Lectura(libro, false);
  EXPECT_TRUE(Cargar_Hoja_Calculo_Blob(libro, &blobs, 3, 10, "Costes"));
  // Checks the second page, which arrived with the load, to show that the editable state is
  // carried over too.
  EXPECT_TRUE(libro.CanEdit(1));
  Vaciar_Hoja_Calculo(libro);
  EXPECT_EQ(libro.SheetCount(), 1);
  EXPECT_TRUE(libro.CanEdit(0));

  // The service is held globally by pointer to a local object, so it must be withdrawn before the
  // test ends.
  Fijar_Servicio_Avisos(nullptr);
  blobs.Close();
}

}  // namespace
}  // namespace nrv
