/*
 * Checks the spreadsheet book from its small parsing helpers up to whole-book storage. Most tests
 * feed a TSpreadSheetBook through SetInput and its typed setters, then read it back as Input (what
 * was entered), DisplayText (the computed result) or a saved blob. Formulas are parsed relative to
 * the cell that holds them, so the cell chosen in a test matters. The blob doubles as a full
 * snapshot: equal blobs before and after an undo or a refused call show that the book's stored
 * state is unchanged. Failed operations are expected to throw ESpreadsheetError, while failed
 * formulas yield error values in their cells.
 */
#include "platform/ui/spreadsheet/spreadsheet_book.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/ui/spreadsheet/spreadsheet_codec.h"

namespace platform::ui::spreadsheet {
namespace {

// Dereferences the parse result without checking it, so pass only names known to be valid; the
// refused names are tested on ParseCellName directly.
TCellRef Ref(const char* name) { return *ParseCellName(name); }
TRange Rango(const char* name) { return *ParseRangeName(name); }

TEST(Referencias, NamesAndNumbersReadAndWrite) {
  EXPECT_EQ(ColumnName(0), "A");
  EXPECT_EQ(ColumnName(25), "Z");
  EXPECT_EQ(ColumnName(26), "AA");
  // The last column is number 16384 counting from one: X, F, D give 24*676 + 6*26 + 4. One index
  // further has no name and yields an empty string.
  EXPECT_EQ(ColumnName(kMaxColumns - 1), "XFD");
  EXPECT_EQ(ColumnName(kMaxColumns), "");
  // A TCellRef is row first, then column, both counted from zero: row 2 is written 3, and column
  // 27 is 26 + 1, hence AB.
  EXPECT_EQ(CellName({2, 27}), "AB3");
  EXPECT_EQ(ParseCellName("$ab$3"), (TCellRef{2, 27}));
  EXPECT_FALSE(ParseCellName("A0"));
  EXPECT_FALSE(ParseCellName("XFE1"));
  // Rows end at 1048576, so this is the first one past the sheet, as XFE is the first column past
  // XFD.
  EXPECT_FALSE(ParseCellName("A1048577"));
  // Corners given in the wrong order are swapped into top left and bottom right.
  EXPECT_EQ(RangeName(*ParseRangeName("C4:B2")), "B2:C4");

  // Typed numbers accept a comma or a single dot as the decimal mark. Repeated dots are read as
  // thousands separators only when they split groups of three digits, so "1.234.567,5" passes and
  // "1.23.4" does not.
  EXPECT_EQ(ParseNumber("-3,5"), -3.5);
  EXPECT_EQ(ParseNumber("1.25"), 1.25);
  EXPECT_EQ(ParseNumber("1.234.567,5"), 1234567.5);
  EXPECT_FALSE(ParseNumber("1.23.4"));
  EXPECT_FALSE(ParseNumber("12abc"));
  EXPECT_FALSE(ParseNumber(""));
  // The binary sum is slightly above 0.3; formatting rounds that tail away instead of showing it.
  EXPECT_EQ(FormatNumber(0.1 + 0.2), "0,3");
  EXPECT_EQ(FormatNumber(-1234.5), "-1234,5");
  EXPECT_EQ(FormatNumber(1e20), "1E+20");
  EXPECT_EQ(FormatNumber(0.00001), "0,00001");
}

// A1..A4 hold 10, 20, "texto", TRUE; B1 is empty; Hoja 2's A1 holds 5.
class Formulas : public ::testing::Test {
 protected:
  void SetUp() override {
    libro.SetNumber(0, Ref("A1"), 10);
    libro.SetNumber(0, Ref("A2"), 20);
    libro.SetText(0, Ref("A3"), "texto");
    libro.SetBoolean(0, Ref("A4"), true);
    libro.AddSheet("Hoja 2");
    libro.SetNumber(1, Ref("A1"), 5);
  }
  // Enters the formula in the book's first sheet and returns what the cell shows. Each call
  // overwrites the same cell, so cases do not pile up, and the default D5 is the origin for
  // relative R1C1 references.
  std::string Resultado(const std::string& formula, const char* celda = "D5") {
    libro.SetInput(0, Ref(celda), "=" + formula);
    return libro.DisplayText(0, Ref(celda));
  }
  TSpreadSheetBook libro;
};

TEST_F(Formulas, ResultsTable) {
  struct Caso {
    const char* formula;
    const char* resultado;
  };
  // Powers group from the left, (2^3)^2 = 64, and the sign binds tighter than the power, (-2)^2 =
  // 4. A boolean counts as 1 when it is an operand or a direct argument, but is skipped inside a
  // range: SUM(A1:A2, TRUE) is 31 while SUM(A1:A4) stays 30. Function names work in English and
  // Spanish, in either case, and arguments may be split by "," or ";".
  const Caso casos[] = {
      {"1+2*3", "7"},
      {"(1+2)*3", "9"},
      {"2^3^2", "64"},  // left to right
      {"-2^2", "4"},
      {"10/4", "2,5"},
      {"50%", "0,5"},
      {"A1+A2", "30"},
      {"A1*B1", "0"},  // empty counts 0
      {"A4+1", "2"},
      {"$A$1+A$2", "30"},
      {"SUM(A1:A4)", "30"},  // texts and booleans in ranges are skipped
      {"sum(A1, A2, 5)", "35"},
      {"SUMA(A1;A2)", "30"},
      {"SUM(A1:A2, TRUE)", "31"},
      {"AVERAGE(A1:A3)", "15"},
      {"PROMEDIO(A1:B1)", "10"},
      {"COUNT(A1:A4, 7, \"x\")", "3"},
      {"CONTAR(A1:A4)", "2"},
      {"MAX(A1:A4, -5)", "20"},
      {"MIN(A1:A2, 3)", "3"},
      {"MÁX(A1:A2)", "20"},
      {"mín(A1:A2)", "10"},
      {"MAX(B1:B9)", "0"},
      {"R1C1+R2C1", "30"},   // absolute R1C1
      {"R[-4]C[-3]", "10"},  // relative to D5: A1
      {"SUM(R1C1:R2C1)", "30"},
      {"'Hoja 2'!A1*2", "10"},
      {"SUM(Hoja2!A1:A2)", "#REF!"},  // no such sheet
      {"\"a\"&\"b\"&1,5", "#NAME?"},  // "," is not a decimal point in formulas
      {"\"a\"&\"b\"&1.5", "ab1,5"},
      {"A1>A2", "FALSO"},
      {"A3=\"TEXTO\"", "VERDADERO"},
      {"A1<>10", "FALSO"},
  };
  for (const Caso& c : casos) EXPECT_EQ(Resultado(c.formula), c.resultado) << c.formula;
}

TEST_F(Formulas, ErrorsAreValuesNeverCrashes) {
  struct Caso {
    const char* formula;
    const char* resultado;
  };
  // An error passes through operators and SUM, but COUNT just does not count it, so COUNT(1/0, 2)
  // is 1. An average over no numbers divides by zero. References outside the sheet give #REF!,
  // whereas unknown names and text that does not parse give #NAME?.
  const Caso casos[] = {
      {"1/0", "#DIV/0!"},      {"A1/B1", "#DIV/0!"},       {"AVERAGE(B1:B5)", "#DIV/0!"},
      {"A3+1", "#VALUE!"},     {"A1:A2+1", "#VALUE!"},     {"XFE1", "#REF!"},
      {"A1048577+1", "#REF!"}, {"R[-9]C", "#REF!"},        {"FOO(1)", "#NAME?"},
      {"nombre", "#NAME?"},    {"1+", "#NAME?"},           {"(1", "#NAME?"},
      {"\"abc", "#NAME?"},     {"SUM(1/0, 2)", "#DIV/0!"}, {"COUNT(1/0, 2)", "1"},
      {"10^400", "#NUM!"},     {"0^0", "#NUM!"},           {"#REF!+1", "#REF!"},
      {"", "#NAME?"},
  };
  for (const Caso& c : casos) EXPECT_EQ(Resultado(c.formula), c.resultado) << c.formula;

  // Nesting too deep for the parser, and a very long flat sum.
  EXPECT_EQ(Resultado(std::string(5000, '(') + "1" + std::string(5000, ')')), "#VALUE!");
  // This sum has no parentheses at all, yet 5000 additions in a row must hit a limit too and give
  // #VALUE!, just as deep nesting does.
  std::string larga = "1";
  for (int i = 0; i < 5000; ++i) larga += "+1";
  EXPECT_EQ(Resultado(larga), "#VALUE!");
  // Repeated signs are a third way to grow the expression, with neither parentheses nor binary
  // operators.
  EXPECT_EQ(Resultado(std::string(100000, '-') + "1"), "#VALUE!");
}

TEST_F(Formulas, CircularReferencesAndWhatReadsThem) {
  // C1, C2 and C3 form the loop. C4 is outside it but reads C1, so it has no value either and
  // shows the same error.
  libro.SetInput(0, Ref("C1"), "=C2+1");
  libro.SetInput(0, Ref("C2"), "=C3+1");
  libro.SetInput(0, Ref("C3"), "=C1+1");
  libro.SetInput(0, Ref("C4"), "=C1*2");
  libro.SetInput(0, Ref("C5"), "=SUM(C5:C6)");  // reads itself through a range
  libro.SetInput(0, Ref("C6"), "=A1");
  for (const char* celda : {"C1", "C2", "C3", "C4", "C5"})
    EXPECT_EQ(libro.DisplayText(0, Ref(celda)), "#CIRC!") << celda;
  // C6 is read by the circular C5 but reads only A1. The error travels to the cells that read a
  // loop, not to the cells a loop reads.
  EXPECT_EQ(libro.DisplayText(0, Ref("C6")), "10");

  // Breaking the loop brings the values back.
  libro.SetInput(0, Ref("C3"), "5");
  // With C3 = 5 the chain gives C2 = 6, C1 = 7 and C4 = 14; no cell may keep its earlier #CIRC!.
  EXPECT_EQ(libro.DisplayText(0, Ref("C1")), "7");
  EXPECT_EQ(libro.DisplayText(0, Ref("C4")), "14");

  // A chain far longer than any recursion would survive.
  for (int fila = 1; fila < 20000; ++fila) libro.SetInput(1, {fila, 1}, "=R[-1]C+1");
  // The start of the chain is stored after the 19999 formulas that depend on it. Each row adds one
  // to the row above, so the cell at row index 19999 must show 20000.
  libro.SetNumber(1, {0, 1}, 1);
  EXPECT_EQ(libro.DisplayText(1, {19999, 1}), "20000");
}

TEST(FormulaDeLibro, WorkbookTextIsTheCanonicalForm) {
  struct Caso {
    const char* formula;
    const char* texto;
  };
  // Spanish names, lower case and ";" become English capitals and ",", while dollar signs are
  // kept. R1C1 references turn into A1 form: from D5, R[1]C[1] is one row down and one column
  // right, E6. Parentheses appear where they are needed to keep the grouping, as in (-2^2)*50%,
  // and #CIRC! is written as #REF!.
  const Caso casos[] = {
      {"suma(a1;$B$2:C$3) + 1,5", "#NAME?"},  // "," is no decimal point
      {"suma(a1;$B$2:C$3)+1.5", "SUM(A1,$B$2:C$3)+1.5"},
      {"PROMEDIO(R1C1:R[1]C[1])", "AVERAGE($A$1:E6)"},  // at D5
      {"-2^2*50%", "(-2^2)*50%"},
      {"'Gastos ''viejos'''!A1&\"di\"\"jo\"", "'Gastos ''viejos'''!A1&\"di\"\"jo\""},
      {"1/(2-3)", "1/(2-3)"},
      {"CONTAR(A1:A3)>=MÁX(1,2)", "COUNT(A1:A3)>=MAX(1,2)"},
      {"#CIRC!", "#REF!"},
  };
  // Parse gives a formula object even for text it cannot read; that object writes itself as
  // #NAME?, which the first case relies on.
  for (const Caso& c : casos) EXPECT_EQ(TFormula::Parse(c.formula, Ref("D5"))->WorkbookText(), c.texto) << c.formula;
}

TEST(FilasYColumnas, InsertAndDeleteMoveCellsLayoutAndFormulas) {
  TSpreadSheetBook libro;
  libro.SetInput(0, Ref("A1"), "10");
  libro.SetInput(0, Ref("A2"), "20");
  libro.SetInput(0, Ref("A3"), "=SUM(A1:A2)");
  libro.SetInput(0, Ref("C1"), "=$A$2*2");
  libro.SetInput(0, Ref("D3"), "=R[-1]C[-3]");  // A2
  libro.SetInput(0, Ref("E9"), "=A1*3");
  libro.Merge(0, Rango("A5:B6"));
  libro.SetRowHidden(0, 6, true);
  libro.SetRowHeight(0, 1, 30);
  libro.AddSheet("Hoja 2");
  libro.SetInput(1, Ref("A1"), "='Hoja 1'!A2+1");
  // Taken after all the setup, so that each Undo below can be compared with the whole book rather
  // than with a few chosen cells.
  std::string antes = SaveBookToBlob(libro);

  // The row index counts from zero and the new rows go before it: A2 moves to A4, A3 to A5 and E9
  // to E11. The range A1:A2 straddles the insertion point, so only its end moves and it grows to
  // A1:A4.
  libro.InsertRows(0, 1, 2);  // before row 2
  EXPECT_EQ(libro.Input(0, Ref("A4")), "20");
  EXPECT_EQ(libro.Input(0, Ref("A5")), "=SUM(A1:A4)");
  EXPECT_EQ(libro.DisplayText(0, Ref("A5")), "30");
  // Dollar signs fix a reference when it is copied, not when its target moves, so $A$2 follows its
  // cell to $A$4.
  EXPECT_EQ(libro.Input(0, Ref("C1")), "=$A$4*2");
  // Entered in D3 as a relative R1C1 reference, it reads back in A1 form and still points at the
  // cell holding 20.
  EXPECT_EQ(libro.Input(0, Ref("D5")), "=A4");
  EXPECT_EQ(libro.Input(0, Ref("E11")), "=A1*3");  // moved, its reference kept
  // Formulas on other sheets are adjusted too when they refer to the sheet that changed.
  EXPECT_EQ(libro.Input(1, Ref("A1")), "='Hoja 1'!A4+1");
  EXPECT_EQ(libro.DisplayText(1, Ref("A1")), "21");
  EXPECT_EQ(libro.Sheet(0).Layout.Merges, std::vector<TRange>{Rango("A7:B8")});
  EXPECT_EQ(libro.Sheet(0).Layout.HiddenRows, std::set<int>{8});
  EXPECT_EQ(libro.RowHeight(0, 3), 30);
  libro.Undo();
  EXPECT_EQ(SaveBookToBlob(libro), antes);

  // Losing one end shrinks a range, so SUM(A1:A2) becomes SUM(A1:A1) and gives 20. A single
  // reference has nothing left to point at: =A1*3 turns into =#REF!*3.
  libro.DeleteRows(0, 0, 1);  // row 1: A1 and the formula in C1
  EXPECT_EQ(libro.Input(0, Ref("A1")), "20");
  EXPECT_EQ(libro.Input(0, Ref("A2")), "=SUM(A1:A1)");
  EXPECT_EQ(libro.DisplayText(0, Ref("A2")), "20");
  EXPECT_EQ(libro.Input(0, Ref("C1")), "");
  EXPECT_EQ(libro.Input(0, Ref("E8")), "=#REF!*3");
  EXPECT_EQ(libro.DisplayText(0, Ref("E8")), "#REF!");
  EXPECT_EQ(libro.Input(1, Ref("A1")), "='Hoja 1'!A1+1");
  EXPECT_EQ(libro.Sheet(0).Layout.Merges, std::vector<TRange>{Rango("A4:B5")});
  libro.Undo();
  EXPECT_EQ(SaveBookToBlob(libro), antes);

  // Row index 4 is row 5, the top of the merge A5:B6; the surviving row moves up, leaving A5:B5.
  libro.DeleteRows(0, 4, 1);  // the merge keeps one row
  EXPECT_EQ(libro.Sheet(0).Layout.Merges, std::vector<TRange>{Rango("A5:B5")});
  // Without column B the merge would cover A5 alone, and a merge of a single cell is not kept. The
  // formula from C1 shifts left to B1.
  libro.DeleteColumns(0, 1, 1);  // and now one cell: it goes
  EXPECT_TRUE(libro.Sheet(0).Layout.Merges.empty());
  EXPECT_EQ(libro.Input(0, Ref("B1")), "=$A$2*2");
  // Inserting before column A moves both the formula, back to C1, and its target, from $A$2 to
  // $B$2; 20*2 is still 40.
  libro.InsertColumns(0, 0, 1);
  EXPECT_EQ(libro.Input(0, Ref("C1")), "=$B$2*2");
  EXPECT_EQ(libro.DisplayText(0, Ref("C1")), "40");

  // Nothing may fall off the page.
  libro.SetInput(0, {kMaxRows - 1, 0}, "x");
  std::string lleno = SaveBookToBlob(libro);
  EXPECT_THROW(libro.InsertRows(0, 0, 1), ESpreadsheetError);
  EXPECT_THROW(libro.DeleteRows(0, kMaxRows - 1, 2), ESpreadsheetError);
  EXPECT_EQ(SaveBookToBlob(libro), lleno);
}

TEST(Portapapeles, CopiedTextPastesBackAndSortKeepsRowsTogether) {
  TSpreadSheetBook libro;
  // Tabs separate columns and line breaks separate rows. Quotes let a field hold a tab, with inner
  // quotes doubled, and the closing line break does not add a fourth row. Cells are read as typed
  // input, so "=B1*2" becomes a formula.
  libro.PasteText(0, Ref("A1"), "Luz\t120,5\r\n\"Dijo \"\"sí\"\"\ttab\"\t=B1*2\r\nagua\t\t7\r\n");
  EXPECT_EQ(libro.Input(0, Ref("A2")), "Dijo \"sí\"\ttab");
  EXPECT_EQ(libro.Input(0, Ref("B1")), "120,5");
  EXPECT_EQ(libro.Input(0, Ref("B2")), "=B1*2");
  EXPECT_EQ(libro.Input(0, Ref("B3")), "");
  // Copying takes the displayed results, not the formulas: B2 gives 241, which is 120,5 * 2. That
  // is why the pasted block at E1 copies back to the same text.
  std::string copiado = libro.CopyText(0, Rango("A1:C3"));
  EXPECT_EQ(copiado, "Luz\t120,5\t\r\n\"Dijo \"\"sí\"\"\ttab\"\t241\t\r\nagua\t\t7\r\n");
  EXPECT_EQ(libro.PasteText(0, Ref("E1"), copiado), Rango("E1:G3"));
  EXPECT_EQ(libro.CopyText(0, Rango("E1:G3")), copiado);
  libro.Undo();  // the paste is one action
  EXPECT_EQ(libro.Input(0, Ref("E1")), "");
  // Two lines starting on the last row do not fit. The paste must be refused before its first cell
  // is written, which the next check confirms.
  EXPECT_THROW(libro.PasteText(0, {kMaxRows - 1, 0}, "a\r\nb"), ESpreadsheetError);
  EXPECT_EQ(libro.Input(0, {kMaxRows - 1, 0}), "");

  // Sorting by the numbers of column B: texts after numbers, empty last.
  TSpreadSheetBook hoja;
  hoja.PasteText(0, Ref("A1"), "a\t3\r\nb\tx\r\nc\t\r\nd\t-1\r\ne\tVERDADERO\r\nf\t3\r\n");
  // Makes B5 a real boolean however the pasted word was read, so the sort meets every kind of
  // value: numbers, text, boolean and empty.
  hoja.SetBoolean(0, Ref("B5"), true);
  hoja.ChangeStyle(0, Rango("A4:B4"), [](TCellStyle& s) { s.Bold = true; });
  auto columnaA = [&] {
    std::string letras;
    for (int fila = 0; fila < 6; ++fila) letras += hoja.Input(0, {fila, 0});
    return letras;
  };
  // Ascending order is numbers, text, booleans, empty: d(-1), a(3), f(3), b(x), e(TRUE), c. The
  // equal values of a and f keep their order.
  hoja.SortRange(0, Rango("A1:B6"), 1, true);
  EXPECT_EQ(columnaA(), "dafbec");
  EXPECT_TRUE(hoja.CellStyle(0, Ref("A1")).Bold);  // the style went with "d"
  // Descending reverses the kinds as well as the values, but the empty cell of c stays last and a
  // still comes before f.
  hoja.SortRange(0, Rango("A1:B6"), 1, false);
  EXPECT_EQ(columnaA(), "ebafdc");
  // The key column is a sheet column index and must lie inside the range; 3 is column D, beyond
  // A:B.
  EXPECT_THROW(hoja.SortRange(0, Rango("A1:B6"), 3, true), ESpreadsheetError);

  // For a single column the formula goes in the cell below: 3 + 3 - 1 = 5, with the text and the
  // boolean skipped. For the single row A7:B7 it goes to the right, in C7, and counts only B7
  // because A7 is empty.
  EXPECT_EQ(hoja.ApplyFunction(0, Rango("B1:B6"), "SUM"), Ref("B7"));
  EXPECT_EQ(hoja.Input(0, Ref("B7")), "=SUM(B1:B6)");
  EXPECT_EQ(hoja.DisplayText(0, Ref("B7")), "5");
  EXPECT_EQ(hoja.ApplyFunction(0, Rango("A7:B7"), "COUNT"), Ref("C7"));
  EXPECT_EQ(hoja.DisplayText(0, Ref("C7")), "1");
  EXPECT_THROW(hoja.ApplyFunction(0, Rango("B1:B6"), "SQRT"), ESpreadsheetError);
}

TEST(Libro, ReadOnlyPagesRefuseChangesAndUndoRedoWalkTheHistory) {
  TSpreadSheetBook libro;
  libro.SetInput(0, Ref("A1"), "1");
  // The changes up to EndAction form one step in the history, so a single Undo takes back both
  // inputs and the style, and a single Redo restores them.
  libro.BeginAction();
  libro.SetInput(0, Ref("A1"), "2");
  libro.SetInput(0, Ref("B1"), "=A1*10");
  libro.ChangeStyle(0, *ParseRangeName("A1:B1"), [](TCellStyle& s) { s.Bold = true; });
  libro.EndAction();
  libro.Merge(0, *ParseRangeName("A3:B4"));
  libro.SetRowHidden(0, 5, true);
  EXPECT_EQ(libro.DisplayText(0, Ref("B1")), "20");
  EXPECT_TRUE(libro.CellStyle(0, Ref("B1")).Bold);

  libro.Undo();  // hidden row
  libro.Undo();  // merge
  EXPECT_FALSE(libro.MergeAt(0, Ref("B4")));
  EXPECT_TRUE(libro.Sheet(0).Layout.HiddenRows.empty());
  libro.Undo();  // the grouped action
  EXPECT_EQ(libro.DisplayText(0, Ref("A1")), "1");
  EXPECT_EQ(libro.Input(0, Ref("B1")), "");
  EXPECT_FALSE(libro.CellStyle(0, Ref("A1")).Bold);
  libro.Redo();
  EXPECT_EQ(libro.Input(0, Ref("B1")), "=A1*10");
  EXPECT_TRUE(libro.CellStyle(0, Ref("A1")).Bold);

  int segunda = libro.AddSheet();
  EXPECT_EQ(libro.Sheet(segunda).Name, "Hoja 2");
  libro.Undo();
  EXPECT_EQ(libro.SheetCount(), 1);
  EXPECT_THROW(libro.DeleteSheet(0), ESpreadsheetError);  // the last page

  libro.SetSheetReadOnly(0, true);
  EXPECT_FALSE(libro.CanEdit(0));
  // Written out rather than with EXPECT_THROW because the message itself is checked; FAIL covers
  // the case where nothing is thrown.
  try {
    libro.SetInput(0, Ref("A1"), "5");
    FAIL() << "a read-only page took a change";
  } catch (const ESpreadsheetError& error) {
    EXPECT_STREQ(error.what(), "La hoja es de solo lectura.");
  }
  // Undo counts as a change, so a read-only page refuses it too. A1 still showing 2 proves the
  // grouped action was not rolled back.
  EXPECT_THROW(libro.Undo(), ESpreadsheetError);
  EXPECT_THROW(libro.Merge(0, *ParseRangeName("D1:E1")), ESpreadsheetError);
  EXPECT_EQ(libro.DisplayText(0, Ref("A1")), "2");
  libro.SetAllReadOnly(false);
  EXPECT_TRUE(libro.CanEdit(0));
  libro.SetAllReadOnly(true);
  libro.Clear();  // keeps the read-only state on its one new page
  EXPECT_TRUE(libro.Sheet(0).ReadOnly);
  EXPECT_FALSE(libro.CanUndo());
}

// Every feature the format stores, in one book.
void Llenar(TSpreadSheetBook& libro) {
  // Values that lose something if written with too few digits: 0.1 and 1/3 have no exact binary
  // form, one is extremely small, and one is an integer beyond the 53 bits a double holds exactly.
  libro.SetNumber(0, Ref("A1"), 0.1);
  libro.SetNumber(0, Ref("A2"), 1.0 / 3);
  libro.SetNumber(0, Ref("A3"), -1e-300);
  libro.SetNumber(0, Ref("A4"), 123456789012345678.0);
  // Mixes quotes, a backslash, a line break, a tab, a control character and non-ASCII letters, so
  // both the escaping and the UTF-8 handling of the blob are exercised.
  libro.SetText(0, Ref("B1"), "Año \"2026\"\\ñ\n\ttab\x01 €");
  libro.SetBoolean(0, Ref("B2"), false);
  libro.SetInput(0, Ref("B3"), "=SUM(A1:A2)/R1C1");
  libro.ChangeStyle(0, *ParseRangeName("A1:B1"), [](TCellStyle& s) {
    s.FontName = "Arial";
    s.FontSize = 14;
    s.Bold = s.Italic = s.Underline = s.StrikeOut = s.WordWrap = true;
    s.FontColor = 0xFF0000;
    s.FillColor = 0x00FF80;
    s.HorizontalAlign = THorizontalAlign::Center;
    s.VerticalAlign = TVerticalAlign::Top;
    s.Left = {TBorderStyle::Thin, 0};
    s.Bottom = {TBorderStyle::Double, 0x123456};
  });
  // C9 has a style but no content; the format must store such a cell and not drop it as empty.
  libro.ChangeStyle(0, {Ref("C9"), Ref("C9")}, [](TCellStyle& s) { s.HorizontalAlign = THorizontalAlign::Right; });
  libro.Merge(0, *ParseRangeName("D1:E2"));
  libro.SetRowHidden(0, 3, true);
  libro.SetColumnHidden(0, 2, true);
  libro.SetColumnWidth(0, 0, 120);
  libro.SetRowHeight(0, 0, 30);
  int otra = libro.AddSheet("Gastos 'viejos'");
  // The formula has to be entered before the sheet becomes read-only, since the book would refuse
  // it afterwards.
  libro.SetInput(otra, Ref("A1"), "='Hoja 1'!A1*2");
  libro.SetSheetReadOnly(otra, true);
  libro.SetActiveSheet(otra);
}

TEST(BlobDeLibro, RoundTripIsByteForByteStable) {
  TSpreadSheetBook libro;
  Llenar(libro);
  std::string blob = SaveBookToBlob(libro);
  TSpreadSheetBook leido;
  LoadBookFromBlob(leido, blob);
  // Saving what was loaded must give the same bytes, which catches lost digits, a changed order or
  // styles that were renumbered.
  EXPECT_EQ(SaveBookToBlob(leido), blob);

  ASSERT_EQ(leido.SheetCount(), 2);
  EXPECT_EQ(leido.ActiveSheet(), 1);
  EXPECT_EQ(leido.Sheet(1).Name, "Gastos 'viejos'");
  EXPECT_TRUE(leido.Sheet(1).ReadOnly);
  EXPECT_FALSE(leido.Sheet(0).ReadOnly);
  for (const auto& [celda, valor] : libro.Sheet(0).Cells) EXPECT_EQ(leido.Cell(0, celda), valor) << CellName(celda);
  EXPECT_EQ(leido.Sheet(0).Layout, libro.Sheet(0).Layout);
  EXPECT_EQ(leido.CellStyle(0, Ref("B1")), libro.CellStyle(0, Ref("B1")));
  EXPECT_EQ(leido.CellStyle(0, Ref("C9")).HorizontalAlign, THorizontalAlign::Right);
  // (0.1 + 1/3) / 0.1, shown with 15 significant digits. It also shows that formulas still work
  // after loading.
  EXPECT_EQ(leido.DisplayText(0, Ref("B3")), "4,33333333333333");
  EXPECT_EQ(leido.DisplayText(1, Ref("A1")), "0,2");
  // Compared as a double and not as display text, because the rounded text would hide a lost last
  // digit.
  EXPECT_EQ(std::get<double>(leido.Value(0, Ref("A2"))), 1.0 / 3);

  // A fresh book has a fixed text.
  EXPECT_EQ(SaveBookToBlob(TSpreadSheetBook{}),
            "{\"format\":\"korvex-hoja-calculo\",\"version\":1,\"activeSheet\":0,\"styles\":[{}],"
            "\"sheets\":[{\"name\":\"Hoja 1\"}]}");
}

TEST(BlobDeLibro, BadBlobsAreRefusedAndLeaveTheBook) {
  TSpreadSheetBook libro;
  Llenar(libro);
  std::string antes = SaveBookToBlob(libro);
  std::string bueno = antes;
  // Replaces the first occurrence in a good blob. A missing search text is reported as a failure,
  // because an unaltered blob would load and test nothing.
  auto cambiar = [&](const std::string& de, const std::string& a) {
    std::string texto = bueno;
    size_t at = texto.find(de);
    EXPECT_NE(at, std::string::npos) << de;
    return texto.replace(at, de.size(), a);
  };
  const std::string malos[] = {
      "",
      "no es json",
      "{}",
      bueno.substr(0, bueno.size() / 2),
      bueno + "x",
      std::string(100, '[') + std::string(100, ']'),
      cambiar("korvex-hoja-calculo", "otro"),
      cambiar("\"version\":1", "\"version\":2"),
      cambiar("\"ref\":\"A1\"", "\"ref\":\"XFE1\""),
      cambiar("\"ref\":\"A2\"", "\"ref\":\"A1\""),
      cambiar("\"style\":1", "\"style\":9"),
      cambiar("\"D1:E2\"", "\"D1:E2\",\"E2:F3\""),
      cambiar("\"name\":\"Gastos 'viejos'\"", "\"name\":\"hoja 1\""),
      cambiar("\"activeSheet\":1", "\"activeSheet\":2"),
      cambiar("\"number\":0.1", "\"number\":1e999"),
      cambiar("\"number\":0.1", "\"number\":01"),
      cambiar("\"width\":120", "\"width\":-3"),
      cambiar("\"color\":\"#FF0000\"", "\"color\":\"rojo\""),
      cambiar("\"Año", "\"\\ud800Año"),
  };
  // The same filled book is the target of every attempt, so a load that changed it before failing
  // would show up in the comparison.
  for (const std::string& malo : malos) {
    EXPECT_THROW(LoadBookFromBlob(libro, malo), ESpreadsheetError) << malo.substr(0, 80);
    EXPECT_EQ(SaveBookToBlob(libro), antes);
  }
}

}  // namespace
}  // namespace platform::ui::spreadsheet
