// The preview of band reports: loading saved pages (captions, a missing
// file), saving in each format, printing after the question on pages made
// for the printer, restricted mode, and the Esc that only re-arms after a
// cancelled dialog.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QPrinter>
#include <QTemporaryDir>
#include <stdexcept>
#include <gtest/gtest.h>

#include "platform/ui/report/band_report.h"
#include "platform/ui/report/report_preview.h"
#include "tests/support/qt_app.h"

namespace platform::ui::report {
namespace {

// A document of n pages with one text each.
TReportDocument Paginas(int n, const QString& titulo) {
  // The text differs on each page, so a test can tell from the content which pages reached a file.
  TReportDocument documento;
  documento.Title = titulo;
  for (int p = 1; p <= n; ++p) {
    TPageItem item;
    item.RectMm = QRectF(20, 20, 100, 8);
    item.Text = QString("Contenido de la página %1").arg(p);
    item.Font.Points = 14;
    documento.Pages.push_back({{item}});
  }
  return documento;
}

// Sends the press and then the release straight to the window, so neither focus nor the event
// queue matters. Both calls return after handling, which lets the events live on the stack.
void Soltar(QWidget& ventana, int tecla, Qt::KeyboardModifiers modificadores = Qt::NoModifier) {
  QKeyEvent pulsar(QEvent::KeyPress, tecla, modificadores);
  QApplication::sendEvent(&ventana, &pulsar);
  QKeyEvent soltar(QEvent::KeyRelease, tecla, modificadores);
  QApplication::sendEvent(&ventana, &soltar);
}

class VistaPrevia : public ::testing::Test {
 protected:
  // The preview is a widget, so the application must exist first; that is why vista is a pointer
  // filled here. The hooks record each question, message and error in a list, so the tests need
  // nobody to answer.
  void SetUp() override {
    testing_support::AplicacionQt();
    vista = std::make_unique<TReportPreview>(documento);
    vista->ProgramHidden = [this] { return programaOculto; };
    vista->Confirm = [this](const QString& pregunta, const QString& titulo) {
      preguntas << titulo + ": " + pregunta;
      // Read when the question is asked, so a test can change the answer between two prints.
      return responder;
    };
    vista->ShowMessage = [this](const QString& texto) { mensajes << texto; };
    vista->ShowError = [this](const QString& texto) { errores << texto; };
  }
  // Kept apart from SetUp so that a test can set programaOculto before the window is shown.
  void Mostrar() {
    vista->show();
    QApplication::processEvents();
  }
  // Declared before vista, so the document outlives the preview built on it.
  TReportDocument documento = Paginas(3, "Informe de tareas");
  std::unique_ptr<TReportPreview> vista;
  QTemporaryDir carpeta;
  QStringList preguntas, mensajes, errores;
  bool responder = true, programaOculto = false;
};

TEST(NombresDeFichero, EachSaveFilterWritesItsExtension) {
  struct Caso {
    const char* elegido;
    int filtro;
    const char* fichero;
  };
  // A known extension is replaced by that of the filter, so "/d/informe.txt" with filter 1 becomes
  // "/d/informe.qrp". The dot in the folder "a.b" must not be taken for one: that name simply gets
  // ".csv" added.
  const Caso casos[] = {{"/d/informe", 1, "/d/informe.qrp"},      {"/d/informe.txt", 1, "/d/informe.qrp"},
                        {"/d/informe.qrp", 2, "/d/informe.txt"},  {"/d/a.b/informe", 3, "/d/a.b/informe.csv"},
                        {"/d/informe.pdf", 4, "/d/informe.htm"},  {"/d/informe", 5, "/d/informe.pdf"}};
  for (const Caso& caso : casos) EXPECT_EQ(SaveFileName(caso.elegido, caso.filtro), caso.fichero) << caso.elegido;
  EXPECT_EQ(PreviewTitlePart(""), " Informe sin título               ");
  EXPECT_EQ(LoadedCaption("Tareas", 1), "Tareas - 1 página");
  EXPECT_EQ(LoadedCaption("Tareas", 3), "Tareas - 3 páginas");
}

TEST_F(VistaPrevia, LoadsSavedPagesWithTheirCaption) {
  Mostrar();
  EXPECT_EQ(vista->windowTitle(), " Informe de tareas               ");
  const QString una = carpeta.filePath("una.qrp"), tres = carpeta.filePath("tres.qrp");
  ASSERT_TRUE(Paginas(1, "Listado").Save(una));
  ASSERT_TRUE(Paginas(3, "").Save(tres));
  // Takes the place of the file dialog: the action loads whatever path this returns.
  vista->ChooseLoadFile = [&] { return una; };
  vista->Action("AccCargar")->trigger();
  EXPECT_EQ(vista->windowTitle(), "Listado - 1 página");
  EXPECT_EQ(vista->PageCount(), 1);
  vista->ChooseLoadFile = [&] { return tres; };
  vista->Action("AccCargar")->trigger();
  EXPECT_EQ(vista->windowTitle(), "tres.qrp - 3 páginas");  // no title: the file's name
  EXPECT_EQ(vista->PagePanelText(), " Página 1 de 3");
  vista->Action("AccPagUltima")->trigger();
  EXPECT_EQ(vista->Page(), 3);

  // A failed load gives exactly one error naming the path, and the three pages loaded before stay
  // in the preview.
  const QString falta = carpeta.filePath("no_existe.qrp");
  vista->ChooseLoadFile = [&] { return falta; };
  vista->Action("AccCargar")->trigger();
  EXPECT_EQ(errores, QStringList{QString("No se puede cargar el fichero seleccionado: \"%1\"").arg(falta)});
  EXPECT_EQ(vista->PageCount(), 3);
}

TEST_F(VistaPrevia, SavesEachFormat) {
  Mostrar();
  struct Caso {
    int filtro;
    const char* fichero;
    const char* contiene;
  };
  // Each case looks for something typical of its format; the text and CSV cases look for pages 2
  // and 3, so a save that wrote only the first page would fail.
  for (const Caso& caso : {Caso{1, "informe.qrp", "KVXPAGES"}, Caso{2, "informe.txt", "Contenido de la página 2"},
                           Caso{3, "informe.csv", "Contenido de la página 3"}, Caso{4, "informe.htm", "<td>"},
                           Caso{5, "informe.pdf", "%PDF"}}) {
    // Set again in every round because it captures the loop's case by reference. The chosen name
    // has no extension: the filter alone decides which file must appear.
    vista->ChooseSaveFile = [&] { return TSaveChoice{carpeta.filePath("informe"), caso.filtro}; };
    vista->Action("AccGrabar")->trigger();
    QFile fichero(carpeta.filePath(caso.fichero));
    ASSERT_TRUE(fichero.open(QIODevice::ReadOnly)) << caso.fichero;
    EXPECT_TRUE(fichero.readAll().contains(caso.contiene)) << caso.fichero;
  }
  EXPECT_TRUE(errores.isEmpty());
}

TEST_F(VistaPrevia, PrintsAfterTheQuestionThePagesMadeForThePrinter) {
  Mostrar();
  const QString salida = carpeta.filePath("impreso.pdf");
  // Sends the output to a PDF file, so the test needs no printer and can check the result on disk.
  vista->PreparePrinter = [&](QPrinter& impresora) {
    impresora.setOutputFormat(QPrinter::PdfFormat);
    impresora.setOutputFileName(salida);
  };
  int generadas = 0;
  // Counts its calls, to show that pages for the printer are made only after a yes.
  vista->PagesForPrinter = [&]() -> std::unique_ptr<TReportPages> {
    ++generadas;
    return std::make_unique<TReportDocument>(Paginas(2, "Para la impresora"));
  };
  QStringList impresas;
  vista->Printed = [&](int primera, int ultima) { impresas << QString("%1-%2").arg(primera).arg(ultima); };
  // With a no, the question has been asked but no pages are generated and no file is written.
  responder = false;
  vista->Action("AccPrint")->trigger();
  EXPECT_EQ(preguntas, QStringList{"Imprimir: ¿Desea imprimir el informe?"});
  EXPECT_EQ(generadas, 0);
  EXPECT_FALSE(QFile::exists(salida));
  responder = true;
  vista->Action("AccPrint")->trigger();
  EXPECT_EQ(generadas, 1);
  ASSERT_TRUE(QFile::exists(salida));
  // Only a print the printer took whole is told.
  EXPECT_EQ(impresas, QStringList{"0--1"});
  // The folder does not exist, so the printer cannot write its output. The failure must give one
  // message and no further call of Printed, and must leave the actions usable.
  vista->PreparePrinter = [&](QPrinter& impresora) {
    impresora.setOutputFormat(QPrinter::PdfFormat);
    impresora.setOutputFileName(carpeta.filePath("no_hay/carpeta/impreso.pdf"));
  };
  vista->Action("AccPrint")->trigger();
  EXPECT_EQ(mensajes, QStringList{"No se puede imprimir el informe"});
  EXPECT_EQ(impresas.size(), 1);
  EXPECT_TRUE(vista->Action("AccPrint")->isEnabled());
  EXPECT_TRUE(vista->Action("AccGrabar")->isEnabled());
}

TEST_F(VistaPrevia, RestrictedWhenTheProgramIsHidden) {
  programaOculto = true;
  Mostrar();
  EXPECT_TRUE(vista->Restricted());
  EXPECT_TRUE(vista->windowFlags() & Qt::WindowStaysOnTopHint);
  // What touches files or the printer's setup is disabled, while printing itself stays available.
  for (const char* accion : {"AccCargar", "AccGrabar", "AccGrabarPDF", "AccPrintSetup"})
    EXPECT_FALSE(vista->Action(accion)->isEnabled()) << accion;
  EXPECT_TRUE(vista->Action("AccPrint")->isEnabled());
}

TEST_F(VistaPrevia, EscAfterACancelledDialogOnlyArmsTheNext) {
  Mostrar();
  // An empty path is what a cancelled dialog gives.
  vista->ChooseLoadFile = [] { return QString(); };
  vista->Action("AccCargar")->trigger();
  // The cancelled dialog leaves Esc disarmed: the first one below only arms it again and the
  // window stays, and the one at the end of the test closes it.
  EXPECT_FALSE(vista->CloseOnEsc());
  Soltar(*vista, Qt::Key_Escape);
  EXPECT_TRUE(vista->isVisible());
  Soltar(*vista, Qt::Key_PageDown);
  EXPECT_EQ(vista->Page(), 2);
  Soltar(*vista, Qt::Key_End);
  EXPECT_EQ(vista->Page(), 3);
  Soltar(*vista, Qt::Key_Home);
  EXPECT_EQ(vista->Page(), 1);
  // Fixes the starting zoom, so that one step up must give exactly 120.
  vista->Action("AccZoomTo100")->trigger();
  Soltar(*vista, Qt::Key_Plus, Qt::KeypadModifier);
  EXPECT_EQ(vista->ZoomPercent(), 120);
  Soltar(*vista, Qt::Key_Plus);  // only the numeric pad's
  EXPECT_EQ(vista->ZoomPercent(), 120);
  const QByteArray capturas = qgetenv("KORVEX_INFORME_CAPTURAS");
  if (!capturas.isEmpty()) vista->grab().save(QString(capturas) + "/vista_previa_bandas.png");
  Soltar(*vista, Qt::Key_Escape);
  EXPECT_FALSE(vista->isVisible());
}

// GenerateInPreview does not return until the report is done, so the test looks at the window from
// inside, through the signal that each change of caption sends.
TEST(GeneracionEnVista, TheCaptionTellsHowFarTheGenerationWentAndNothingCloses) {
  testing_support::AplicacionQt();
  // Three groups, each on a page of its own.
  TReportTable datos;
  datos.Fields = {"Equipo"};
  for (const char* equipo : {"Norte", "Sur", "Este"}) datos.Rows.push_back({equipo});
  TBandReport informe;
  informe.Title = "Listado de Tareas";
  informe.Data = &datos;
  TBand grupo;
  grupo.Name = "Grupo";
  grupo.Kind = TBandKind::GroupHeader;
  grupo.HeightMm = 6;
  grupo.ForceNewPage = true;
  grupo.GroupExpression = "[Equipo]";
  informe.AddBand(grupo);

  TReportDocument paginas;
  // The caption shows the title from the start, before any page exists, so the empty document
  // needs it already.
  paginas.Title = informe.Title;
  TReportPreview vista(paginas);
  vista.ProgramHidden = [] { return false; };
  QStringList titulos;
  QList<bool> cerrables;
  QObject::connect(&vista, &QWidget::windowTitleChanged, [&](const QString& titulo) {
    // Trimming removes only the blanks at the ends; those between the title and the progress text
    // remain.
    titulos << titulo.trimmed();
    cerrables << vista.Action("AccSalir")->isEnabled();
    // The last caption arrives once the generation is over; the attempts to close are meant only
    // for the ones before it.
    if (!vista.Generating()) return;
    // The user's close is refused; the program's waits for the pages.
    const bool visible = vista.isVisible();
    // Neither close nor reject may change the visibility at once. The reject is remembered and
    // takes effect after the generation, as the checks at the end show.
    vista.close();
    if (titulo.contains("página 2")) vista.reject();
    EXPECT_EQ(vista.isVisible(), visible);
  });
  GenerateInPreview(informe, vista, TDestination::Preview, paginas);
  // The 15 blanks that pad the title in the caption lie between it and the progress text here, so
  // they must be part of the expected strings.
  const QString titulo = QString("Listado de Tareas") + QString(15, ' ');
  const QStringList esperados = {titulo + "(generando el informe; por favor, espere...)",
                                 titulo + "(procesando la página 1)", titulo + "(procesando la página 2)",
                                 titulo + "(procesando la página 3)", "Listado de Tareas"};
  EXPECT_EQ(titulos, esperados);
  // One entry per caption: the exit action is disabled for the four captions of the generation and
  // enabled again at the final one.
  EXPECT_EQ(cerrables, QList<bool>({false, false, false, false, true}));
  // The reject asked on page 2 closed the window once it had its pages.
  EXPECT_FALSE(vista.isVisible());
  EXPECT_EQ(vista.result(), QDialog::Rejected);
  EXPECT_EQ(vista.PageCount(), 3);
  EXPECT_FALSE(vista.Generating());
  EXPECT_EQ(vista.windowModality(), Qt::ApplicationModal);
}

// The exception must reach the caller of GenerateInPreview, but only after the preview has left
// its generating state.
TEST(GeneracionEnVista, AFailedGenerationLeavesAUsablePreviewAndGoesOn) {
  testing_support::AplicacionQt();
  TReportTable datos;
  datos.Fields = {"Equipo"};
  datos.Rows.push_back({"Norte"});
  TBandReport informe;
  informe.Data = &datos;
  // Throws from the report's own hook, so the generation fails before it can finish any page.
  informe.BeforePrint = [](TBandReport&, TReportContext&) { throw std::runtime_error("sin datos"); };
  TReportDocument paginas;
  TReportPreview vista(paginas);
  vista.ProgramHidden = [] { return false; };
  EXPECT_THROW(GenerateInPreview(informe, vista, TDestination::Preview, paginas), std::runtime_error);
  EXPECT_FALSE(vista.Generating());
  EXPECT_TRUE(vista.Action("AccSalir")->isEnabled());
  // PageStarted must not stay set on the report, which is declared before the preview and so
  // outlives it.
  EXPECT_FALSE(informe.PageStarted);
}

}  // namespace
}  // namespace platform::ui::report
