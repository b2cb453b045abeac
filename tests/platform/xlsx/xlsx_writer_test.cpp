// The workbook writer: every cell type read back from the file, formats,
// merges, sheets, and the file appearing only when Close() succeeds.
#include "platform/xlsx/xlsx_writer.h"

#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/support/xlsx_reader.h"

namespace platform::xlsx {
namespace {

using testing_support::ReadXlsxSheet;

// Leaves the other fields at their defaults, so two calls with the same arguments give equal
// formats.
TCellFormat Formato(const std::string& numero, bool negrita = false) {
  TCellFormat formato;
  formato.NumberFormat = numero;
  formato.Bold = negrita;
  return formato;
}

TXlsxOptions Memoria(bool constante) {
  TXlsxOptions opciones;
  opciones.ConstantMemory = constante;
  return opciones;
}

TEST(LibroXlsx, CellsOfEveryTypeReadBack) {
  // Both memory modes must give the same readable cells, even if they store them differently.
  for (const bool constante : {true, false}) {
    SCOPED_TRACE(constante);
    QTemporaryDir carpeta;
    const QString fichero = carpeta.filePath("libro.xlsx");
    TXlsxWriter libro(fichero.toStdString(), Memoria(constante));
    const int hoja = libro.AddSheet("Tareas");
    const int fecha = libro.AddFormat(Formato("dd/mm/yyyy"));
    const int negrita = libro.AddFormat(Formato({}, true));
    EXPECT_EQ(libro.AddFormat(Formato("dd/mm/yyyy")), fecha);  // equal formats share one
    libro.WriteText(hoja, 0, 0, "Descripción", negrita);
    libro.WriteNumber(hoja, 0, 1, 120.5);
    libro.WriteBoolean(hoja, 0, 2, true);
    libro.WriteDateTime(hoja, 0, 3, 46083, fecha);  // 2 March 2026
    // The file holds the formula without its "=". The result 241 is passed in by the caller, 120.5
    // * 2, and is stored beside it.
    libro.WriteFormula(hoja, 1, 1, "=B1*2", 241);
    libro.WriteText(hoja, 1, 0, "");  // no cell
    libro.SetColumn(hoja, 0, 0, 30);
    // Stops here on failure, since there would be no finished file to read.
    ASSERT_TRUE(libro.Close()) << libro.Error();
    const auto celdas = ReadXlsxSheet(fichero);
    EXPECT_EQ(celdas["A1"].Value, "Descripción");
    // Text may be kept in the shared string table or inside the cell, and either form is accepted.
    EXPECT_TRUE(celdas["A1"].Type == "s" || celdas["A1"].Type == "inlineStr");
    EXPECT_EQ(celdas["B1"].Type, "n");
    EXPECT_EQ(celdas["B1"].Value, "120.5");
    EXPECT_EQ(celdas["C1"].Type, "b");
    EXPECT_EQ(celdas["C1"].Value, "1");
    EXPECT_EQ(celdas["D1"].Value, "46083");
    EXPECT_EQ(celdas["D1"].NumberFormat, "dd/mm/yyyy");
    EXPECT_EQ(celdas["B2"].Formula, "B1*2");
    EXPECT_EQ(celdas["B2"].Value, "241");
    // Writing an empty text leaves no cell behind at all, not a blank one.
    EXPECT_FALSE(celdas.contains("A2"));
  }
}

TEST(LibroXlsx, TheFileAppearsOnlyWhenClosedAndErrorsLeaveTheOldOne) {
  QTemporaryDir carpeta;
  const QString fichero = carpeta.filePath("libro.xlsx");
  {
    // The inner block destroys this writer without Close(), which must discard the work.
    TXlsxWriter abandonado(fichero.toStdString());
    abandonado.WriteNumber(abandonado.AddSheet("Hoja1"), 0, 0, 1);
  }
  EXPECT_FALSE(QFile::exists(fichero));
  // Hidden files are listed too, so a leftover temporary with a dotted name would be counted.
  EXPECT_EQ(QDir(carpeta.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);  // no temporary left

  QFile anterior(fichero);
  ASSERT_TRUE(anterior.open(QIODevice::WriteOnly));
  anterior.write("anterior");
  anterior.close();
  // Constant memory: a row before the one being written is refused, and
  // the error sticks until Close(), which leaves the old file.
  TXlsxWriter libro(fichero.toStdString());
  const int hoja = libro.AddSheet("Hoja1");
  libro.WriteNumber(hoja, 5, 0, 1);
  libro.WriteNumber(hoja, 6, 0, 2);
  // Rows 5 and 6 have already been started, so row 2 comes too late in this mode.
  libro.WriteNumber(hoja, 2, 0, 3);
  EXPECT_FALSE(libro.Ok());
  // A call that would be valid by itself, made after the error; it must not clear it, and Close()
  // still has to fail.
  libro.Merge(hoja, 7, 0, 7, 2, "x");
  EXPECT_FALSE(libro.Close());
  EXPECT_FALSE(libro.Error().empty());
  QFile leido(fichero);
  ASSERT_TRUE(leido.open(QIODevice::ReadOnly));
  EXPECT_EQ(leido.readAll(), "anterior");
  // The one file is the old workbook, so the failed Close() left no temporary beside it.
  EXPECT_EQ(QDir(carpeta.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

  // Merges and a sheet name the format refuses, without constant memory.
  TXlsxWriter libre(fichero.toStdString(), Memoria(false));
  // A refused sheet gives -1 instead of an index and puts the writer in its error state.
  EXPECT_EQ(libre.AddSheet("Mal:nombre"), -1);
  EXPECT_FALSE(libre.Ok());
  // A new writer is needed because the previous one already holds an error.
  TXlsxWriter bien(fichero.toStdString(), Memoria(false));
  const int h = bien.AddSheet("Hoja1");
  bien.WriteNumber(h, 3, 0, 1);
  // Goes back to row 0 after row 3 was written, which works only because constant memory is off.
  // The arguments are first row, first column, last row and last column, so this covers A1:C1.
  bien.Merge(h, 0, 0, 0, 2, "Título", bien.AddFormat(Formato({}, true)));
  ASSERT_TRUE(bien.Close()) << bien.Error();
  EXPECT_TRUE(testing_support::XlsxPart(fichero, "xl/worksheets/sheet1.xml").contains("<mergeCell ref=\"A1:C1\"/>"));
  EXPECT_EQ(ReadXlsxSheet(fichero)["A1"].Value, "Título");
}

TEST(LibroXlsx, AFolderThatCannotTakeTheFileIsAnError) {
  // No folder can be created under /proc, even by root, so the path fails whoever runs the tests.
  // The failure may surface as late as Close(), which is where it is checked.
  TXlsxWriter libro("/proc/no_hay/libro.xlsx");
  libro.WriteNumber(libro.AddSheet("Hoja1"), 0, 0, 1);
  EXPECT_FALSE(libro.Close());
  EXPECT_FALSE(libro.Error().empty());
}

}  // namespace
}  // namespace platform::xlsx
