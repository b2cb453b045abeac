/*
 * Exports books to xlsx and checks the XML inside the resulting files, unpacked with the unzip
 * command. Each test builds a TSpreadSheetBook, then calls ExportBookToXlsx or just
 * WorkbookSheetNames, which gives the sheet names the workbook will use. Those names can differ
 * from the book's own, and formulas must follow the change.
 */
#include "platform/ui/spreadsheet/spreadsheet_xlsx.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform::ui::spreadsheet {
namespace {

TCellRef Ref(const char* name) { return *ParseCellName(name); }
TRange Rango(const char* name) { return *ParseRangeName(name); }

// One member of a zip file, read with unzip (empty when it cannot be read).
std::string Miembro(const std::string& zip, const std::string& member) {
  std::string command = "unzip -p '" + zip + "' '" + member + "' 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

TEST(ExportacionXlsx, EveryKindOfCellAndTheLayoutReadBack) {
  // Without unzip each member would read as empty and look like a broken export, so the test is
  // skipped instead.
  if (std::system("unzip -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "unzip is not installed";
  TSpreadSheetBook libro;
  // Neither ":" nor "/" may appear in a workbook's sheet name; each becomes an underscore on
  // export.
  libro.RenameSheet(0, "Gastos: marzo/abril");
  libro.SetInput(0, Ref("A1"), "Luz & agua <casa>");
  libro.SetInput(0, Ref("B1"), "120,5");
  libro.SetInput(0, Ref("B2"), "=suma(B1;10)");
  libro.SetBoolean(0, Ref("C1"), true);
  libro.SetInput(0, Ref("C2"), "=1/0");
  libro.ChangeStyle(0, Rango("A1:A1"), [](TCellStyle& s) {
    s.Bold = true;
    s.FillColor = 0xFFCC00;
  });
  libro.Merge(0, Rango("A4:B5"));
  libro.SetRowHidden(0, 6, true);
  libro.SetColumnHidden(0, 3, true);
  int otra = libro.AddSheet("Resumen");
  // Refers to the sheet by its name in the book. The exported formula must use the replaced name,
  // or it would point at a sheet the file does not have.
  libro.SetInput(otra, Ref("A1"), "='Gastos: marzo/abril'!B2*2");
  libro.SetSheetReadOnly(otra, true);
  EXPECT_EQ(WorkbookSheetNames(libro), (std::vector<std::string>{"Gastos_ marzo_abril", "Resumen"}));

  std::string ruta = ::testing::TempDir() + "libro_exportado.xlsx";
  // Removes the result of an earlier run, which could otherwise be read in place of a failed
  // export.
  std::remove(ruta.c_str());
  ExportBookToXlsx(libro, ruta);

  std::string hoja = Miembro(ruta, "xl/worksheets/sheet1.xml");
  ASSERT_FALSE(hoja.empty());
  EXPECT_NE(hoja.find("<c r=\"B1\""), std::string::npos);
  EXPECT_NE(hoja.find("<v>120.5</v>"), std::string::npos);
  // The Spanish name and ";" are exported as SUM and ",". The computed result is stored beside the
  // formula: 120.5 + 10 = 130.5.
  EXPECT_NE(hoja.find("<f>SUM(B1,10)</f><v>130.5</v>"), std::string::npos) << hoja;
  EXPECT_NE(hoja.find("<c r=\"C1\" t=\"b\"><v>1</v>"), std::string::npos) << hoja;
  EXPECT_NE(hoja.find("<f>1/0</f>"), std::string::npos);
  EXPECT_NE(hoja.find("<mergeCell ref=\"A4:B5\"/>"), std::string::npos);
  EXPECT_NE(hoja.find("hidden=\"1\""), std::string::npos);
  // Only the presence of a style index is checked, not its number, which depends on how formats
  // are numbered.
  EXPECT_NE(hoja.find("<c r=\"A1\" s=\""), std::string::npos);  // styled
  EXPECT_NE(Miembro(ruta, "xl/sharedStrings.xml").find("Luz &amp; agua &lt;casa&gt;"), std::string::npos);
  std::string libroXml = Miembro(ruta, "xl/workbook.xml");
  EXPECT_NE(libroXml.find("name=\"Gastos_ marzo_abril\""), std::string::npos);
  std::string resumen = Miembro(ruta, "xl/worksheets/sheet2.xml");
  // The result stored here comes from the other sheet: 130.5 * 2 = 261.
  EXPECT_NE(resumen.find("<f>'Gastos_ marzo_abril'!B2*2</f><v>261</v>"), std::string::npos) << resumen;
  EXPECT_NE(resumen.find("<sheetProtection"), std::string::npos);
}

TEST(ExportacionXlsx, AFolderThatCannotTakeTheFileIsAClearError) {
  TSpreadSheetBook libro;
  try {
    ExportBookToXlsx(libro, "/nonexistent-folder/libro.xlsx");
    FAIL() << "exported into a missing folder";
  } catch (const ESpreadsheetError& error) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // whatever follows the path in the message is left open.
    EXPECT_EQ(
        std::string(error.what()).rfind("No se ha podido exportar el libro a \"/nonexistent-folder/libro.xlsx\"", 0),
        0u)
        << error.what();
  }
}

TEST(ExportacionXlsx, SheetNamesAreCutAndMadeUnique) {
  TSpreadSheetBook libro;
  libro.RenameSheet(0, std::string(40, 'x'));
  libro.AddSheet(std::string(35, 'x') + "y");
  libro.AddSheet("[a]");
  libro.AddSheet("_a_");
  // Names are limited to 31 characters. The first two become equal once cut, so the second is
  // shortened further to make room for its suffix: 27 + 4 = 31. "[a]" turns into "_a_", which then
  // forces the real "_a_" to take a suffix.
  EXPECT_EQ(WorkbookSheetNames(libro),
            (std::vector<std::string>{std::string(31, 'x'), std::string(27, 'x') + " (2)", "_a_", "_a_ (2)"}));
}

}  // namespace
}  // namespace platform::ui::spreadsheet
