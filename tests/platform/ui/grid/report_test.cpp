// Grid reports: pages laid out without a display, header and footer fields
// filled on every page, a 3-page report saved as a PDF of 3 pages (read back
// with poppler's pdfinfo and pdftotext), and the preview's rules.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QDir>
#include <QPrinter>
#include <QProcess>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/ui/grid/grid_card_view.h"
#include "platform/ui/grid/grid_format.h"
#include "platform/ui/grid/grid_report.h"
#include "platform/ui/grid/grid_report_preview.h"
#include "platform/ui/grid/grid_table_view.h"
#include "tests/platform/ui/grid/grid_fixtures.h"

namespace platform::ui::grid {
namespace {

TEST(Informe, PageBreaksFillEachPage) {
  // `cortes` holds the first row of each page. A row that fills the room exactly still fits, and
  // one taller than a page is placed rather than dropped. In the last case the first 10 stays
  // alone because 150 does not fit after it, and the last 10 cannot join the overfull page, hence
  // 0, 1, 2.
  struct Caso {
    std::vector<double> alturas;
    double primera, resto;
    std::vector<int> cortes;
  };
  const Caso casos[] = {
      {{}, 100, 100, {0}},                                  // no rows: one empty page
      {{10, 10, 10}, 100, 100, {0}},
      {{10, 10, 10, 10, 10}, 25, 30, {0, 2}},              // 2 rows (20 of 25), then 3 (30 of 30)
      {{40, 40, 40}, 50, 100, {0, 1}},                      // the title leaves less room on page 1
      {{150, 10, 10}, 100, 100, {0, 1}},                    // too tall: a page of its own
      {{10, 150, 10}, 100, 100, {0, 1, 2}},
  };
  for (const Caso& caso : casos) {
    EXPECT_EQ(PageBreaks(caso.alturas, caso.primera, caso.resto), caso.cortes);
  }
}

TEST(Informe, FieldsOfHeaderAndFooter) {
  // A fixed moment, passed in as an argument, keeps the expected date and time independent of the
  // clock.
  const QDateTime ahora(QDate(2026, 3, 2), QTime(9, 5));
  EXPECT_EQ(FillReportFields(kTextoPaginaDe, 2, 5, {}, ahora), "Página 2 de 5");
  EXPECT_EQ(FillReportFields("[Título] - [Fecha] [Hora]", 1, 1, "Tareas", ahora),
            "Tareas - " + FormatValue(QDate(2026, 3, 2), {}) + " " + FormatValue(QTime(9, 5), {}));
}

// Tasks: n records of three columns.
void LlenarLista(QStandardItemModel& modelo, int filas) {
  // clear() drops the headers as well as the rows, so the list can be refilled with another size
  // while a view holds the model, but the headers have to be set again each time.
  modelo.clear();
  modelo.setColumnCount(3);
  const char* campos[] = {"Descripcion", "Equipo", "Importe"};
  for (int c = 0; c < 3; ++c) {
    auto* cabecera = new QStandardItem(campos[c]);
    cabecera->setData(campos[c], FieldNameRole);
    modelo.setHorizontalHeaderItem(c, cabecera);
  }
  for (int r = 0; r < filas; ++r) {
    auto* importe = new QStandardItem;
    importe->setData(r * 1.5, Qt::EditRole);
    modelo.appendRow({new QStandardItem(QString("Tarea número %1").arg(r + 1)), new QStandardItem(r % 2 ? "Norte" : "Sur"),
                      importe});
  }
}

QString Ejecutar(const QString& programa, const QStringList& argumentos) {
  QProcess proceso;
  proceso.start(programa, argumentos);
  // waitForFinished is false when the program cannot be started as well as when it runs past 30
  // seconds. The empty text then leaves the callers' searches without a match, so a missing tool
  // shows up as failed checks.
  if (!proceso.waitForFinished(30000)) return {};
  return QString::fromUtf8(proceso.readAllStandardOutput());
}

// The report link is built on the view and the view shows the model, so the members are declared
// in that order and destroyed in the reverse one.
class InformeRejilla : public ::testing::Test, ConAplicacion {
 protected:
  void SetUp() override {
    // One record is enough to measure with; tests that need more refill the model later, with the
    // columns already in place.
    LlenarLista(modelo, 1);
    vista.AddColumn("Descripcion", "Descripción");
    vista.AddColumn("Equipo");
    vista.AddColumn("Importe");
    vista.SetModel(&modelo);
    informe.Settings.Title = "Lista de tareas";
    informe.Settings.Header.Left = "Tareas del equipo";
    informe.Settings.Header.Right = "Cabecera derecha";
    informe.Settings.Footer.Left = "Pie izquierdo";
    informe.Settings.Now = QDateTime(QDate(2026, 3, 2), QTime(9, 5));
  }
  // Records that fill two pages and half a third.
  int FilasDeTresPaginas() {
    // Measured after a layout, because the first page has less room than the others when it
    // carries the title. The casts drop the part of a row that does not fit. With rooms of 640 and
    // 700 and records of 20, the result is 32 + 35 + 17 = 84 records.
    informe.Build();
    const int primera = static_cast<int>(informe.RowRoom(0) / informe.RecordHeight());
    const int resto = static_cast<int>(informe.RowRoom(1) / informe.RecordHeight());
    return primera + resto + resto / 2;
  }
  QStandardItemModel modelo;
  TGridTableView vista;
  TGridReportLink informe{vista};
};

TEST_F(InformeRejilla, ThreePagesSaveAsAPdfOfThreePagesWithHeaderAndFooterOnEach) {
  const int filas = FilasDeTresPaginas();
  LlenarLista(modelo, filas);
  informe.Build();
  ASSERT_EQ(informe.PageCount(), 3);
  // Every record on exactly one page, in order.
  int siguiente = 0;
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(informe.PageRows(p).first, siguiente);
    siguiente += informe.PageRows(p).second;
  }
  EXPECT_EQ(siguiente, filas);

  QTemporaryDir carpeta;
  const QString pdf = carpeta.filePath("informe.pdf");
  QString error;
  ASSERT_TRUE(informe.SavePdf(pdf, &error)) << error.toStdString();
  const QString info = Ejecutar("pdfinfo", {pdf});
  // The newline after the 3 keeps a count such as 30 from matching.
  EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+3\\n"))) << info.toStdString();
  EXPECT_TRUE(info.contains("A4")) << info.toStdString();
  const QString fecha = FormatValue(QDate(2026, 3, 2), {}) + " " + FormatValue(QTime(9, 5), {});
  for (int p = 1; p <= 3; ++p) {
    SCOPED_TRACE(p);
    // Equal -f and -l values take the text of a single page, and the final "-" sends it to
    // standard output, where Ejecutar reads it.
    const QString texto = Ejecutar("pdftotext", {"-f", QString::number(p), "-l", QString::number(p), "-layout", pdf, "-"});
    EXPECT_TRUE(texto.contains("Tareas del equipo"));
    EXPECT_TRUE(texto.contains("Cabecera derecha"));
    EXPECT_TRUE(texto.contains("Pie izquierdo"));
    // SetUp gives the footer a left text and nothing else, so the page number and the date looked
    // for here come from settings it leaves alone.
    EXPECT_TRUE(texto.contains(QString("Página %1 de 3").arg(p))) << texto.toStdString();
    EXPECT_TRUE(texto.contains(fecha));
    EXPECT_TRUE(texto.contains("Descripción"));  // the captions on every page
    EXPECT_EQ(texto.contains("Lista de tareas"), p == 1);  // the title on the first page only
    const int primera = informe.PageRows(p - 1).first + 1;
    // The blank after the number matters: without it, "Tarea número 1" would also be found in
    // "Tarea número 10". p counts from 1 here while PageRows counts from 0.
    EXPECT_TRUE(texto.contains(QString("Tarea número %1 ").arg(primera))) << primera;
  }
  // Through a printer: the same pages.
  QPrinter impresora(QPrinter::HighResolution);
  // With PdfFormat the QPrinter writes a file, so no real printer is needed.
  impresora.setOutputFormat(QPrinter::PdfFormat);
  impresora.setOutputFileName(carpeta.filePath("impreso.pdf"));
  ASSERT_TRUE(informe.Print(impresora));
  EXPECT_TRUE(Ejecutar("pdfinfo", {carpeta.filePath("impreso.pdf")}).contains(QRegularExpression("Pages:\\s+3\\n")));
  EXPECT_TRUE(Ejecutar("pdftotext", {"-f", "3", "-l", "3", carpeta.filePath("impreso.pdf"), "-"}).contains("Página 3 de 3"));

  // Landscape: fewer rows a page, so more pages, and a wider sheet.
  informe.Settings.Page.Orientation = QPageLayout::Landscape;
  informe.Build();
  EXPECT_GT(informe.PageCount(), 3);
  ASSERT_TRUE(informe.SavePdf(pdf, &error));
  const QString apaisado = Ejecutar("pdfinfo", {pdf});
  // A4 on its side is about 841.89 by 595.28 points; the pattern takes a width of 841 or 842 with
  // whatever decimals the tool prints.
  EXPECT_TRUE(apaisado.contains(QRegularExpression("Page size:\\s+84[12][.0-9]* x 595"))) << apaisado.toStdString();
}

TEST_F(InformeRejilla, GroupsAndCardsArePrintedAsTheViewShowsThem) {
  LlenarLista(modelo, 6);
  vista.GroupBy(vista.FindColumn("Equipo"));
  informe.Build();
  // The groups are not expanded by the test, yet their 6 records are expected in the report along
  // with the rows for Norte and Sur.
  EXPECT_EQ(informe.RowCount(), 2 + 6);  // two group rows and the records
  TGridCardView tarjetas;
  tarjetas.AddColumn("Descripcion");
  tarjetas.AddColumn("Importe");
  tarjetas.SetModel(&modelo);
  TGridReportLink deTarjetas(tarjetas);
  deTarjetas.Build();
  EXPECT_EQ(deTarjetas.PageCount(), 1);
  EXPECT_GE(deTarjetas.RowCount(), 1);
  EXPECT_LT(deTarjetas.RowCount(), 6);  // several cards side by side
}

TEST(VistaPrevia, ZoomStepsAndTypedPages) {
  struct Caso {
    int desde, mas, menos;
  };
  // Steps are of 20 points, held between 50 and 300: 290 goes up by 10 only, and 60 down by 10
  // only.
  for (const Caso& caso : {Caso{100, 120, 80}, Caso{290, 300, 270}, Caso{300, 300, 280}, Caso{60, 80, 50}, Caso{50, 70, 50}}) {
    EXPECT_EQ(ZoomIn(caso.desde), caso.mas) << caso.desde;
    EXPECT_EQ(ZoomOut(caso.desde), caso.menos) << caso.desde;
  }
  // The arguments are the typed number, the current page and the page count. A number outside 1 to
  // 5 leaves the current page, 2, as it is.
  EXPECT_EQ(PageOfTypedNumber(0, 2, 5), 2);
  EXPECT_EQ(PageOfTypedNumber(6, 2, 5), 2);
  EXPECT_EQ(PageOfTypedNumber(5, 2, 5), 5);
}

TEST_F(InformeRejilla, PreviewNavigatesZoomsAndSavesThePdf) {
  // The argument is worked out first, on the single record from SetUp, and only then is the model
  // refilled.
  LlenarLista(modelo, FilasDeTresPaginas());
  TReportPreview vistaPrevia(informe);
  vistaPrevia.resize(900, 700);
  vistaPrevia.show();
  QApplication::processEvents();
  // The test does not call Build() after refilling the model, so a count of 3 also shows that the
  // report was laid out again for the preview.
  EXPECT_EQ(vistaPrevia.PageCount(), 3);
  EXPECT_EQ(vistaPrevia.PagePanelText(), " Página 1 de 3");
  Captura(vistaPrevia, "vista_previa_inicio");
  EXPECT_FALSE(vistaPrevia.Action("AccPagAnterior")->isEnabled());
  vistaPrevia.Action("AccPagUltima")->trigger();
  EXPECT_EQ(vistaPrevia.Page(), 3);
  EXPECT_FALSE(vistaPrevia.Action("AccPagSiguiente")->isEnabled());
  vistaPrevia.Action("AccPagAnterior")->trigger();
  EXPECT_EQ(vistaPrevia.PagePanelText(), " Página 2 de 3");
  // Starts from a known percentage, so that the next step has a definite result, 120.
  vistaPrevia.Action("AccZoomTo100")->trigger();
  EXPECT_EQ(vistaPrevia.ZoomPercent(), 100);
  vistaPrevia.Action("AccZoomIn")->trigger();
  EXPECT_EQ(vistaPrevia.ZoomPercent(), 120);
  EXPECT_EQ(vistaPrevia.ZoomMode(), TReportPreview::TZoomMode::Percent);
  const int ancho120 = vistaPrevia.PageImage().width();
  vistaPrevia.Action("AccZoomOut")->trigger();
  EXPECT_LT(vistaPrevia.PageImage().width(), ancho120);
  Captura(vistaPrevia, "vista_previa");

  // Save as PDF: an existing file asks first; no keeps it.
  QTemporaryDir carpeta;
  const QString pdf = carpeta.filePath("informe.pdf");
  QStringList mensajes, preguntas;
  bool responder = false;
  // The file dialog, the question and the message box are replaced by functions, so nothing waits
  // for a user. The chosen name has no extension, and the file is expected as informe.pdf.
  vistaPrevia.ChoosePdfFile = [&] { return carpeta.filePath("informe"); };
  vistaPrevia.Confirm = [&](const QString& pregunta, const QString&) {
    preguntas << pregunta;
    return responder;
  };
  vistaPrevia.ShowMessage = [&](const QString& texto) { mensajes << texto; };
  EXPECT_EQ(vistaPrevia.Action("AccGrabarPDF")->toolTip(), "Grabar el informe en un fichero en formato PDF");
  vistaPrevia.Action("AccGrabarPDF")->trigger();
  ASSERT_TRUE(QFile::exists(pdf));
  EXPECT_TRUE(preguntas.isEmpty());
  EXPECT_EQ(mensajes, QStringList({"El informe ha sido grabado en formato PDF"}));
  // Emptying the file makes it a marker: it stays at 0 bytes if the answer "no" is respected and
  // grows once the report is really written.
  QFile(pdf).resize(0);
  vistaPrevia.Action("AccGrabarPDF")->trigger();
  ASSERT_EQ(preguntas.size(), 1);
  EXPECT_TRUE(preguntas[0].startsWith("El fichero PDF seleccionado ya existe:\r" + pdf));
  EXPECT_EQ(QFileInfo(pdf).size(), 0);
  // `responder` is captured by reference, so the function set above gives the new answer from here
  // on.
  responder = true;
  vistaPrevia.Action("AccGrabarPDF")->trigger();
  EXPECT_GT(QFileInfo(pdf).size(), 0);
}

}  // namespace
}  // namespace platform::ui::grid
