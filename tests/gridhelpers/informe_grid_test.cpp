// Grid reports: the question above 4000 records, the page header and footer
// of a holder, a component's title moved to the header, the vertical grid
// printed as rows, the preview's PDF command (one button, the last-used
// folder, the PDF read back with poppler-utils).
#include <QAction>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "foundation/ui/message_box.h"
#include "gridhelpers/info_cxgrid.h"
#include "gridhelpers/hoja_calculo.h"
#include "gridhelpers/informe_grid.h"
#include "platform/ui/spreadsheet/spreadsheet_book.h"
#include "platform/ui/spreadsheet/spreadsheet_view.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/memory_dataset.h"
#include "platform/ui/grid/grid_control.h"
#include "platform/ui/grid/grid_report_preview.h"
#include "platform/ui/grid/grid_table_view.h"
#include "platform/ui/grid/grid_vertical.h"
#include "tests/platform/ui/grid/grid_fixtures.h"
#include "tests/support/qt_app.h"

namespace nrv {
namespace {

using platform::ui::grid::TGrid;
using platform::ui::grid::TGridReportLink;
using platform::ui::grid::TGridTableView;
using platform::ui::grid::TReportPreview;
using platform::ui::grid::TReportSettings;
using platform::ui::grid::TVerticalGrid;

// Runs an external tool and returns its standard output read as UTF-8. It waits at most 20
// seconds. A tool that is not installed gives an empty text, so the test fails on a missing word
// and not on an error about the program.
QString Ejecutar(const QString& programa, const QStringList& argumentos) {
  QProcess proceso;
  proceso.start(programa, argumentos);
  proceso.waitForFinished(20000);
  return QString::fromUtf8(proceso.readAllStandardOutput());
}

// Stores the texts alone, without titles, and answers "no" unless a test sets respuesta, so
// anything that goes on after a question did so by explicit consent.
class Preguntas : public tServicioAvisos {
 public:
  void Mostrar(const std::string&, const std::string& texto, int) override { mostrados.push_back(texto); }
  bool Preguntar(const std::string&, const std::string& texto, bool, int, int) override {
    preguntas.push_back(texto);
    return respuesta;
  }
  std::vector<std::string> mostrados, preguntas;
  bool respuesta = false;
};

// The grid is prepared here, holder and printer included, and the printer's two callbacks store
// what they are given in place of printing or opening a window. A test then calls a print function
// and reads impresos for direct printing or vistas for the preview.
class InformeGrid : public ::testing::Test, public platform::ui::grid::ConAplicacion {
 protected:
  void SetUp() override {
    testing_support::AplicacionQt();
    modelo.setColumnCount(2);
    modelo.setHorizontalHeaderLabels({"sNombre", "Importe"});
    Filas(3);
    grid = new TGrid(&form);
    grid->setObjectName("Grid");
    vista = new TGridTableView;
    // The caption differs from the field name, while the second column is added without one.
    vista->AddColumn("sNombre", "Nombre");
    vista->AddColumn("Importe");
    grid->AddLevel(vista, "");
    grid->SetModel(&modelo);
    grid->SetActiveLevel(0);
    impresora = new tImpresoraComponentes(&form);
    // The settings are copied because the link is lent only by reference for the call; the tests
    // read them after printing has ended.
    impresora->Imprimir = [this](TGridReportLink& informe) {
      impresos.push_back(informe.Settings);
      paginas = informe.PageCount();
      return true;
    };
    impresora->Mostrar_Vista_Previa = [this](TReportPreview& vista) {
      vistas.push_back(vista.windowTitle());
      return 0;
    };
    tParametrosGrid p;
    p.Titulo = "Tareas";
    // The holder keeps this printer, which is what a print call falls back on when it is given
    // none.
    p.Impresora = impresora;
    p.Texto_Cabecera = [] { return QString("Empresa"); };
    p.Texto_Pie = [] { return QString("Usuario 7"); };
    Preparar_cxGrid(*grid, form, p);
  }
  // Replaces all rows by n new ones, from "Tarea 1" to "Tarea n" with amounts from 0 to n - 1. On
  // an empty model the removal does nothing, and the model takes ownership of the items appended.
  void Filas(int n) {
    modelo.removeRows(0, modelo.rowCount());
    for (int i = 0; i < n; ++i) {
      modelo.appendRow({new QStandardItem(QString("Tarea %1").arg(i + 1)), new QStandardItem(QString::number(i))});
    }
  }
  // Declared before the form and so destroyed after it: the grid is gone before its model is.
  QStandardItemModel modelo;
  QWidget form;
  TGrid* grid = nullptr;
  TGridTableView* vista = nullptr;
  tImpresoraComponentes* impresora = nullptr;
  std::vector<TReportSettings> impresos;
  QStringList vistas;
  int paginas = 0;
};

TEST_F(InformeGrid, AGridPrintsWithTheProgramsPageAndItsHoldersTexts) {
  Imprimir_cxGrid(grid, nullptr, "", true);  // the holder's printer
  ASSERT_EQ(impresos.size(), 1u);
  const TReportSettings& s = impresos[0];
  EXPECT_EQ(s.Title, "Tareas");  // the holder's title, kept as report title
  // The page header takes the caption of the active level, composed when the grid was prepared,
  // while the report title above is the holder's bare title.
  EXPECT_EQ(s.Header.Left, "Tareas (tabla)");
  EXPECT_EQ(s.Header.Right, "Empresa");
  EXPECT_EQ(s.Footer.Left, "Usuario 7");
  // The bracketed words are codes kept as they are in the settings; they are replaced when pages
  // are made, so the PDF test below reads "Página 1 de 1".
  EXPECT_EQ(s.Footer.Center, "Página [Página #] de [Páginas #]");
  EXPECT_EQ(s.Footer.Right, "[Fecha] [Hora]");
  EXPECT_EQ(s.Page.Paper, QPageSize::A4);
  EXPECT_EQ(s.Page.Orientation, QPageLayout::Portrait);
  EXPECT_EQ(s.TitleFont.pointSize(), 12);
  EXPECT_FALSE(s.TitleFont.bold());
  // The last argument chooses between printing at once (true) and the preview (false), so this
  // call adds to vistas and leaves impresos alone.
  Imprimir_cxGrid(grid, impresora, "Pendientes", false);
  ASSERT_EQ(vistas.size(), 1);
  EXPECT_TRUE(vistas[0].startsWith(" Pendientes"));
}

TEST_F(InformeGrid, MoreThan4000RecordsAskFirst) {
  Preguntas avisos;
  tUsarServicioAvisos usar(avisos);
  // Exactly 4000 records is still within the limit and prints unasked; one more brings the
  // question. Both sides are tested to pin the comparison.
  Filas(4000);
  Imprimir_cxGrid(grid, impresora, "", true);
  EXPECT_TRUE(avisos.preguntas.empty());
  EXPECT_EQ(impresos.size(), 1u);
  Filas(4001);
  Imprimir_cxGrid(grid, impresora, "", true);
  ASSERT_EQ(avisos.preguntas.size(), 1u);
  // The number goes in without a thousands separator, and the line breaks are single carriage
  // returns.
  EXPECT_EQ(QString::fromStdString(avisos.preguntas[0]),
            "Esta base de datos tiene actualmente 4001 registros disponibles.\r\r¿Desea generar el informe ahora?");
  EXPECT_EQ(impresos.size(), 1u);  // "no": nothing printed
  // With the answer turned to "yes" the same 4001 rows are printed, which makes two reports in
  // all: this one and the one with 4000.
  avisos.respuesta = true;
  Imprimir_cxGrid(grid, impresora, "", true);
  EXPECT_EQ(impresos.size(), 2u);
}

TEST_F(InformeGrid, AComponentsTitleGoesToThePageHeader) {
  Imprimir_Componente(grid, impresora, "Listado", true);
  ASSERT_EQ(impresos.size(), 1u);
  // Here the title given moves into the left part of the header and the report title stays empty,
  // unlike Imprimir_cxGrid, which uses the Title setting.
  EXPECT_EQ(impresos[0].Header.Left, "Listado");
  EXPECT_TRUE(impresos[0].Title.isEmpty());
  // Without a printer nothing happens.
  Imprimir_Componente(grid, nullptr, "Listado", true);
  EXPECT_EQ(impresos.size(), 1u);
}

TEST_F(InformeGrid, AVerticalGridPrintsItsRowsAndGetsItsHeaderWidthBack) {
  using namespace platform::dataset;
  TMemoryDataSet datos;
  datos.FieldDefs() = {{"sNombre", ftString, 30}, {"Importe", ftFloat}};
  datos.Open();
  datos.AppendRecord({std::string("Revisar caldera"), 12.5});
  TDataSource fuente(&datos);
  // A local object with the form as parent: it is destroyed at the end of the test, before the
  // form, and so removes itself from the form's children in time.
  TVerticalGrid rejilla(&form);
  rejilla.setObjectName("Rejilla");
  // The number returned identifies the category and is passed on to AddEditorRow to place the row
  // under it.
  const int general = rejilla.AddCategory("General");
  platform::ui::grid::TVerticalEditor nombre;
  nombre.FieldName = "sNombre";
  nombre.Caption = "Nombre";
  rejilla.AddEditorRow(nombre, general);
  rejilla.SetDataSource(&fuente);
  rejilla.SetRowHeaderWidth(100);
  Imprimir_cxVerticalGrid(&rejilla, impresora, "Registro", true);
  ASSERT_EQ(impresos.size(), 1u);
  // 100 times 1.15 is 115. It is read from the printer's current link, since the grid itself has
  // its old width again once the call returns, as the next check shows.
  EXPECT_EQ(impresora->Enlace_Actual()->Anchura_Cabecera, 115);  // 1.15 times wider while printed
  EXPECT_EQ(rejilla.RowHeaderWidth(), 100);
  const QStandardItemModel& filas = *impresora->Enlace_Actual()->Modelo;
  // One row for the category and one for its editor. The Importe field has no editor row, so it is
  // not printed although the data set has it.
  ASSERT_EQ(filas.rowCount(), 2);
  EXPECT_EQ(filas.item(0, 0)->text(), "General");
  EXPECT_EQ(filas.item(1, 0)->text(), "Nombre");
  EXPECT_EQ(filas.item(1, 1)->text(), "Revisar caldera");
}

TEST_F(InformeGrid, ASpreadsheetBookHasItsHolderAndPrintsItsActivePage) {
  platform::ui::spreadsheet::TSpreadSheetView hoja(&form);
  hoja.setObjectName("cxSSBook");
  hoja.Book().SetText(0, {0, 0}, "Material");
  // The cell is given as row and column counted from 0. As the furthest cell used, {1, 2} makes
  // the printed area two rows by three columns.
  hoja.Book().SetNumber(0, {1, 2}, 12.5);
  tParametrosGrid p;
  p.Titulo = "Hoja de cálculo";
  p.Impresora = impresora;
  tInfocxGrid* info = Preparar_SpreadSheet(hoja, form, p);
  ASSERT_NE(info, nullptr);
  // A spreadsheet's holder has a prefix of its own, "InfoSpreadSheet", and the general lookup by
  // control has to find it all the same.
  EXPECT_EQ(info->objectName(), "InfoSpreadSheetcxSSBook");
  EXPECT_EQ(Info_cxGrid(&hoja), info);
  EXPECT_EQ(Titulo_cxGrid(&hoja), "Hoja de cálculo");
  Imprimir_Componente(&hoja, impresora, "Hoja", true);
  ASSERT_EQ(impresos.size(), 1u);
  const QStandardItemModel& filas = *impresora->Enlace_Actual()->Modelo;
  ASSERT_EQ(filas.rowCount(), 2);
  ASSERT_EQ(filas.columnCount(), 3);
  EXPECT_EQ(filas.item(0, 0)->text(), "Material");
  // Compared with the text the book displays and not with a fixed "12.5", so the check holds
  // whatever way the number is formatted.
  EXPECT_EQ(filas.item(1, 2)->text().toStdString(), hoja.Book().DisplayText(0, {1, 2}));
}

TEST_F(InformeGrid, ThePdfCommandUsesTheLastFolderAndWritesTheReport) {
  Preguntas avisos;
  tUsarServicioAvisos usar(avisos);
  QTemporaryDir carpeta;
  std::string ultima = "/no/existe/ya";
  // The helper is lent the address of a local variable, so the pointer must be set back to null
  // before this test ends.
  UtilDevExpress().Ultima_Carpeta = &ultima;
  QStringList iniciales;
  impresora->Elegir_Pdf = [&](const QString& inicial) {
    iniciales << inicial;
    // Returned without an extension on purpose: the file read at the end is informe.pdf, so saving
    // has to add it.
    return carpeta.filePath("informe");
  };
  impresora->Mostrar_Vista_Previa = [&](TReportPreview& vista) {
    // The button is already there when the preview is shown, so this is the second call and must
    // not add another.
    Anadir_Pdf_Vista_Previa(vista, *impresora, *impresora->Enlace_Actual()->Informe);  // twice: one button
    int botones = 0;
    for (QAction* accion : vista.findChildren<QAction*>()) botones += accion->objectName() == "AccGrabarPDF";
    EXPECT_EQ(botones, 1);
    // Two saves to the same name: the first writes the file, the second finds it, asks and gets
    // "no". That is why one question and one success message are expected below.
    Grabar_Pdf(vista, *impresora, *impresora->Enlace_Actual()->Informe);
    Grabar_Pdf(vista, *impresora, *impresora->Enlace_Actual()->Informe);  // it exists now: "no"
    return 0;
  };
  Imprimir_cxGrid(grid, impresora, "Lista de tareas", false);
  UtilDevExpress().Ultima_Carpeta = nullptr;
  // The remembered folder does not exist, so the first save proposes an empty one; the second
  // proposes the folder just used.
  EXPECT_EQ(iniciales, QStringList({"", QDir(carpeta.path()).absolutePath()}));
  EXPECT_EQ(QString::fromStdString(ultima), QDir(carpeta.path()).absolutePath());
  ASSERT_EQ(avisos.preguntas.size(), 1u);
  EXPECT_TRUE(QString::fromStdString(avisos.preguntas[0]).startsWith("El fichero PDF seleccionado ya existe:\r"));
  ASSERT_EQ(avisos.mostrados.size(), 1u);
  EXPECT_EQ(avisos.mostrados[0], "El informe ha sido grabado en formato PDF");
  const QString pdf = carpeta.filePath("informe.pdf");
  EXPECT_TRUE(Ejecutar("pdfinfo", {pdf}).contains(QRegularExpression("Pages:\\s+1\\n")));
  // The final "-" sends the text to standard output, where Ejecutar reads it, and -layout keeps
  // the words of a line together as on the page.
  const QString texto = Ejecutar("pdftotext", {"-layout", pdf, "-"});
  EXPECT_TRUE(texto.contains("Lista de tareas")) << texto.toStdString();
  EXPECT_TRUE(texto.contains("Tarea 3"));
  EXPECT_TRUE(texto.contains("Página 1 de 1"));
  EXPECT_TRUE(texto.contains("Empresa"));
}

}  // namespace
}  // namespace nrv
