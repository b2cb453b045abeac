// Band reports: groups each on a new page with their footers, a growing
// memo split across pages with nothing lost, a page footer only on the page
// where a sheet ends, expressions, the saved-pages file (round trip and
// damaged files refused), and a PDF of N pages read back with poppler's
// pdfinfo and pdftotext and rendered to PNG.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/ui/report/band_report.h"
#include "tests/support/qt_app.h"

namespace platform::ui::report {
namespace {

// Fixtures inherit this after ::testing::Test, so its constructor runs before their own members
// are built; the QApplication therefore already exists when a TBandReport member is constructed.
struct ConAplicacion {
  ConAplicacion() { testing_support::AplicacionQt(); }
};

// Sets only what every band here needs; frame, grouping, page breaks and hooks keep their defaults
// until the caller changes them.
TBand Banda(const QString& nombre, TBandKind tipo, double alto) {
  TBand banda;
  banda.Name = nombre;
  banda.Kind = tipo;
  banda.HeightMm = alto;
  return banda;
}

// Pass an empty expression for an element whose Text a BeforePrint hook fills in, as the group
// count and the grand total do.
TBandElement Texto(const QString& nombre, QRectF rect, const QString& expresion) {
  TBandElement elemento;
  elemento.Name = nombre;
  elemento.RectMm = rect;
  elemento.Expression = expresion;
  return elemento;
}

// The rectangle gives only the starting height: with Grows set, a longer text makes the element
// taller than that.
TBandElement Memo(QRectF rect, const QString& expresion) {
  TBandElement elemento = Texto("Notas", rect, expresion);
  elemento.Grows = true;
  return elemento;
}

// The page numbers (1-based) whose texts include the text.
std::vector<int> PaginasCon(const TReportDocument& documento, const QString& texto) {
  // An item matches only when its whole text is equal, so "Norte: 3" does not match a longer text
  // that contains it. No match gives an empty vector.
  std::vector<int> paginas;
  for (int p = 0; p < documento.PageCount(); ++p) {
    for (const TPageItem& item : documento.Pages[p].Items) {
      if (item.Kind == TPageItem::TKind::Text && item.Text == texto) {
        paginas.push_back(p + 1);
        // One hit is enough: a page that shows the text twice is still listed once, which lets the
        // tests compare against exact page lists.
        break;
      }
    }
  }
  return paginas;
}

// Returns what the program wrote to standard output, or an empty string if it could not start or
// did not end within 30 seconds. The exit code is not looked at, so callers judge by the text.
QString Ejecutar(const QString& programa, const QStringList& argumentos) {
  QProcess proceso;
  proceso.start(programa, argumentos);
  if (!proceso.waitForFinished(30000)) return {};
  return QString::fromUtf8(proceso.readAllStandardOutput());
}

// Tasks of three teams: a grouped list with counts per team and in total.
class InformeAgrupado : public ::testing::Test, ConAplicacion {
 protected:
  void SetUp() override {
    datos.Fields = {"Equipo", "Descripcion", "Notas"};
    // The rows of a team must stay together, because the group header works on the value of
    // [Equipo]: three runs of three rows give three groups.
    for (const char* equipo : {"Norte", "Sur", "Este"}) {
      for (int i = 1; i <= 3; ++i) datos.Rows.push_back({equipo, QString("%1 tarea %2").arg(equipo).arg(i), QString()});
    }
    informe.Title = "Listado de Tareas";
    informe.Data = &datos;
    TBand cabecera = Banda("Cabecera", TBandKind::PageHeader, 6);
    cabecera.Frame.Bottom = true;
    cabecera.Add(Texto("Titulo", {0, 0, 100, 6}, "'Listado de Tareas'"));
    informe.AddBand(cabecera);
    TBand grupo = Banda("Grupo", TBandKind::GroupHeader, 0.5);
    grupo.ForceNewPage = true;
    grupo.GroupExpression = "[Equipo]";
    informe.AddBand(grupo);
    TBand detalle = Banda("Detalle", TBandKind::Detail, 4.5);
    detalle.Add(Texto("Descripcion", {0, 0, 120, 4.5}, "[Descripcion]"));
    // Counting happens once a row has been printed, so both counters hold the rows already on
    // paper when a footer or the summary reads them.
    detalle.AfterPrint = [this](TBand&, TReportContext&) {
      ++delEquipo;
      ++total;
    };
    informe.AddBand(detalle);
    TBand pieGrupo = Banda("PieGrupo", TBandKind::GroupFooter, 5.3);
    // Ties the footer to its header by the name of the band, so this must match the "Grupo" given
    // above.
    pieGrupo.Group = "Grupo";
    pieGrupo.Add(Texto("Cuenta", {0, 0, 100, 5.3}, ""));
    // Runs as a team ends, while the context still gives that team's name. Clearing the counter
    // here is what makes the second footer read "Sur: 3" and not "Sur: 6"; returning true lets the
    // band print.
    pieGrupo.BeforePrint = [this](TBand& banda, TReportContext& contexto) {
      banda.Element("Cuenta")->Text = QString("%1: %2").arg(contexto.Value("Equipo").toString()).arg(delEquipo);
      delEquipo = 0;
      return true;
    };
    informe.AddBand(pieGrupo);
    TBand resumen = Banda("Resumen", TBandKind::Summary, 5.3);
    resumen.Background = QColor(0xF2, 0xF2, 0xF2);
    resumen.Add(Texto("Total", {0, 0, 100, 5.3}, ""));
    // The total is not cleared here, so it runs over all teams: 3 + 3 + 3 gives "Total: 9". A
    // second Generate with rows on the same fixture would go on counting from there.
    resumen.BeforePrint = [this](TBand& banda, TReportContext&) {
      banda.Element("Total")->Text = QString("Total: %1").arg(total);
      return true;
    };
    informe.AddBand(resumen);
    TBand pie = Banda("Pie", TBandKind::PageFooter, 4.8);
    pie.Frame.Top = true;
    // Add returns the stored element, so the alignment can be set in the same statement. The
    // number of pages is known only at the end, yet the finished pages must show it.
    pie.Add(Texto("Pagina", {0, 0, 190, 4.8}, "'Página ' + [Página #] + ' de ' + [Páginas #]")).Align = Qt::AlignCenter;
    informe.AddBand(pie);
  }
  TReportTable datos;
  // Holds a pointer to datos, which is declared first and so is destroyed after the report.
  TBandReport informe;
  int delEquipo = 0, total = 0;
};

// Comparing with a list of one page checks two things at once: the text is on its page and on no
// other. Three pages for three groups also shows that the forced break adds no blank page before
// the first group.
TEST_F(InformeAgrupado, EachGroupStartsANewPageWithItsOwnFooter) {
  const TReportDocument documento = informe.Generate();
  ASSERT_EQ(documento.PageCount(), 3);
  const char* equipos[] = {"Norte", "Sur", "Este"};
  for (int p = 0; p < 3; ++p) {
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(PaginasCon(documento, QString("%1 tarea %2").arg(equipos[p]).arg(i)), std::vector<int>{p + 1});
    }
    EXPECT_EQ(PaginasCon(documento, QString("%1: 3").arg(equipos[p])), std::vector<int>{p + 1});
    EXPECT_EQ(PaginasCon(documento, QString("Página %1 de 3").arg(p + 1)), std::vector<int>{p + 1});
  }
  EXPECT_EQ(PaginasCon(documento, "Listado de Tareas"), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(PaginasCon(documento, "Total: 9"), std::vector<int>{3});

  // Without rows nothing prints, unless asked to.
  datos.Rows.clear();
  EXPECT_EQ(informe.Generate().PageCount(), 0);
  informe.PrintIfEmpty = true;
  EXPECT_EQ(informe.Generate().PageCount(), 1);
}

// Each switch must affect one end only: the header goes from page 1 but stays on 2 and 3, and the
// footer goes from page 3 but stays on page 1, still counting three pages.
TEST_F(InformeAgrupado, FirstPageHeaderAndLastPageFooterSwitches) {
  informe.FirstPageHeader = false;
  informe.LastPageFooter = false;
  const TReportDocument documento = informe.Generate();
  EXPECT_EQ(PaginasCon(documento, "Listado de Tareas"), (std::vector<int>{2, 3}));
  EXPECT_TRUE(PaginasCon(documento, "Página 3 de 3").empty());
  EXPECT_EQ(PaginasCon(documento, "Página 1 de 3"), std::vector<int>{1});
}

// A growing memo: numbered lines, so that a lost or repeated line shows.
QString LineasNumeradas(int cuantas) {
  // Lines are joined with CR LF and no break at the end, so n lines give exactly n texts. The
  // exact comparison in the test would also show a stray carriage return left on a line.
  QStringList lineas;
  for (int i = 1; i <= cuantas; ++i) lineas << QString("Línea %1 de las notas").arg(i);
  return lineas.join("\r\n");
}

class InformeConNotas : public ::testing::Test, ConAplicacion {
 protected:
  void SetUp() override {
    datos.Fields = {"Descripcion", "Notas"};
    informe.Data = &datos;
    TBand detalle = Banda("Trabajo", TBandKind::Detail, 21.2);
    // All four sides are framed so that the split test can tell which parts of a divided band get
    // a top or a bottom line.
    detalle.Frame.Top = detalle.Frame.Bottom = detalle.Frame.Left = detalle.Frame.Right = true;
    detalle.Add(Texto("Descripcion", {1, 0.5, 150, 4.5}, "'Trabajo: ' + [Descripcion]")).Font.Bold = true;
    // The memo starts 14 mm tall inside a 21.2 mm band; short notes fit, while the hundreds of
    // lines used below force the band over several pages.
    detalle.Add(Memo({1, 6, 180, 14}, "[Notas]"));
    informe.AddBand(detalle);
    TBand pie = Banda("Pie", TBandKind::PageFooter, 20.1);
    pie.Add(Texto("Firmas", {0, 0, 190, 5}, "'El trabajador'"));
    informe.AddBand(pie);
  }
  TReportTable datos;
  TBandReport informe;
};

TEST_F(InformeConNotas, AGrowingMemoSplitsAcrossPagesLosingNoLine) {
  // The short second task is there to show that printing goes on below the end of the long one.
  datos.Rows = {{"Caldera", LineasNumeradas(250)}, {"Bomba", "Cambiar el filtro"}};
  const TReportDocument documento = informe.Generate();
  ASSERT_GE(documento.PageCount(), 3);
  // Every line once, in order, never below the room kept for the footer.
  const double cuerpoAbajo = 297 - 10 - 20.1;
  // The next line number expected, carried from page to page: a lost, repeated or swapped line
  // breaks the sequence at that point.
  int siguiente = 1, paginaAnterior = 0;
  for (int p = 0; p < documento.PageCount(); ++p) {
    for (const TPageItem& item : documento.Pages[p].Items) {
      if (!item.Text.startsWith("Línea ")) continue;
      EXPECT_EQ(item.Text, QString("Línea %1 de las notas").arg(siguiente)) << "página " << p + 1;
      // The limit is 297 - 10 - 20.1 = 266.9 mm from the top; the extra 0.01 only absorbs
      // rounding.
      EXPECT_LE(item.RectMm.bottom(), cuerpoAbajo + 0.01);
      EXPECT_GE(p, paginaAnterior);
      paginaAnterior = p;
      ++siguiente;
    }
  }
  // The counter stands one past the last line found, so 251 means that all 250 were seen; without
  // this check, notes cut short at the end would pass.
  EXPECT_EQ(siguiente, 251);
  // The heading prints once; the next task follows the notes on the last page.
  EXPECT_EQ(PaginasCon(documento, "Trabajo: Caldera"), std::vector<int>{1});
  EXPECT_EQ(PaginasCon(documento, "Trabajo: Bomba"), std::vector<int>{documento.PageCount()});
  // The frame: a top line on the first part only, a bottom line on the last only.
  auto horizontales = [&](int pagina) {
    // Adds one for each flat line wider than 150 mm. Zero height leaves out the vertical sides of
    // the frame, and the width leaves out short strokes.
    int cuantas = 0;
    for (const TPageItem& item : documento.Pages[pagina].Items)
      cuantas += item.Kind == TPageItem::TKind::Line && item.RectMm.height() == 0 && item.RectMm.width() > 150;
    return cuantas;
  };
  // PaginasCon counts pages from 1 and the Pages index from 0, hence the subtraction.
  const int ultimaDeCaldera = PaginasCon(documento, "Línea 250 de las notas").at(0) - 1;
  // The notes must reach at least a third page, or the loop below would have no middle page to
  // check.
  ASSERT_GE(ultimaDeCaldera, 2);
  EXPECT_EQ(horizontales(0), 1);
  for (int p = 1; p < ultimaDeCaldera; ++p) EXPECT_EQ(horizontales(p), 0) << p;
  // One line closes the frame of the first task. If that page is also the last, the second task's
  // frame adds its top and bottom: with three pages and index 2, 1 + 2 = 3.
  EXPECT_EQ(horizontales(ultimaDeCaldera), 1 + 2 * (documento.PageCount() - 1 == ultimaDeCaldera));
}

TEST_F(InformeConNotas, PageFooterOnlyOnThePageWhereASheetEnds) {
  // One sheet per task; the footer (signatures) only where the sheet ends.
  informe.Bands[0].ForceNewPage = true;
  // Starts at 0, which no page number equals, so the footer stays away until a sheet has ended.
  int finDeHoja = 0;
  // Notes the page on which the detail band finished, and the footer hook compares it with its own
  // page. The first sheet covers pages 1 and 2: on page 1 the value is still 0 and the footer is
  // refused, on page 2 both are 2 and it prints.
  informe.Bands[0].AfterPrint = [&](TBand&, TReportContext& contexto) { finDeHoja = contexto.Page; };
  informe.Bands[1].BeforePrint = [&](TBand&, TReportContext& contexto) { return finDeHoja == contexto.Page; };
  datos.Rows = {{"Caldera", LineasNumeradas(100)}, {"Bomba", "Cambiar el filtro"}, {"Grifo", ""}};
  const TReportDocument documento = informe.Generate();
  // Two pages for the long task and one for each of the others; the empty notes of the last task
  // still give a sheet.
  ASSERT_EQ(documento.PageCount(), 4);
  EXPECT_EQ(PaginasCon(documento, "El trabajador"), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(PaginasCon(documento, "Trabajo: Bomba"), std::vector<int>{3});
  EXPECT_EQ(PaginasCon(documento, "Trabajo: Grifo"), std::vector<int>{4});
}

TEST(ExpresionInforme, LiteralsFieldsAndPageFields) {
  testing_support::AplicacionQt();
  TReportTable datos;
  datos.Fields = {"sCliente", "FechaIni", "Importe", "Nulo"};
  // The apostrophe inside the name checks that field values are not read as quoted literals, and
  // the null value must come out as empty text.
  datos.Rows = {{"Ana O'Neill", QDateTime(QDate(2026, 3, 2), QTime(9, 5)), 12.5, QVariant()}};
  TReportContext contexto;
  contexto.Data = &datos;
  contexto.Row = 0;
  contexto.Page = 4;
  // A fixed moment, so that [Fecha] and [Hora] have a known result whenever the test runs.
  contexto.Now = QDateTime(QDate(2026, 5, 1), QTime(18, 30));
  struct Caso {
    const char* expresion;
    const char* valor;
  };
  // A doubled quote inside a literal yields one quote. Dates come out day first without seconds,
  // and numbers with a decimal comma. Anything that is not a well formed expression comes back
  // unchanged, and so does [Páginas #] in this context.
  const Caso casos[] = {
      {"'Cliente: ' + [sCliente]", "Cliente: Ana O'Neill"},
      {"'%s ' +  [FechaIni] + ' - ' + [Importe]", "%s 02/03/2026 09:05 - 12,5"},
      {"'It''s' + [Nulo]", "It's"},
      {"'Página ' + [Página #] + ' de ' + [Páginas #]", "Página 4 de [Páginas #]"},
      {"[Fecha] + ' ' + [Hora]", "01/05/2026 18:30"},
      {"Texto sin comillas", "Texto sin comillas"},   // not an expression: the text itself
      {"'sin cerrar", "'sin cerrar"},
      {"[Campo] [Otro]", "[Campo] [Otro]"},            // two terms without '+'
  };
  for (const Caso& caso : casos) EXPECT_EQ(EvaluateReportExpression(caso.expresion, contexto), caso.valor) << caso.expresion;
}

TEST_F(InformeAgrupado, SavedPagesComeBackWholeAndDamagedFilesAreRefused) {
  const TReportDocument documento = informe.Generate();
  QTemporaryDir carpeta;
  const QString fichero = carpeta.filePath("tareas.qrp");
  ASSERT_TRUE(documento.Save(fichero));
  const auto leido = TReportDocument::Load(fichero);
  ASSERT_TRUE(leido);
  EXPECT_EQ(leido->Title, "Listado de Tareas");
  EXPECT_EQ(leido->PageCount(), 3);
  EXPECT_EQ(leido->AllTexts(), documento.AllTexts());
  // Comparing the last rectangle of the last page shows that positions survive too, which the
  // texts alone would not tell.
  EXPECT_EQ(leido->Pages[2].Items.back().RectMm, documento.Pages[2].Items.back().RectMm);

  QFile original(fichero);
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  const QByteArray bytes = original.readAll();
  original.close();
  // Writes the bytes to a scratch file, cut to zero length on each call, and tells whether it
  // loads. A refusal must also come with an error text.
  auto cargar = [&](const QByteArray& contenido) {
    const QString dañado = carpeta.filePath("dañado.qrp");
    QFile salida(dañado);
    EXPECT_TRUE(salida.open(QIODevice::WriteOnly | QIODevice::Truncate));
    salida.write(contenido);
    salida.close();
    QString error;
    const bool cargado = TReportDocument::Load(dañado, &error).has_value();
    if (!cargado) {
      EXPECT_FALSE(error.isEmpty());
    }
    return cargado;
  };
  // The cuts run from an empty file to one that lacks just its last byte; each must be refused.
  for (qsizetype corte : {qsizetype(0), qsizetype(7), qsizetype(20), bytes.size() / 2, bytes.size() - 1})
    EXPECT_FALSE(cargar(bytes.left(corte))) << corte;
  QByteArray enorme = bytes;
  enorme[12] = '\xff';  // the title's length far beyond the file
  enorme[13] = '\xff';
  EXPECT_FALSE(cargar(enorme));
  // A single byte too many is refused as well, so the content has to end exactly where the file
  // does.
  EXPECT_FALSE(cargar(bytes + "x"));
  // The untouched bytes load through the same helper, which shows that the refusals above come
  // from the damage and not from the way the file is written.
  EXPECT_TRUE(cargar(bytes));

  // The exports carry the texts row by row.
  const QString csv = documento.ExportText(TExportKind::Csv);
  EXPECT_TRUE(csv.contains("Norte tarea 1\n")) << csv.toStdString();
  EXPECT_TRUE(documento.ExportText(TExportKind::Html).contains("<td>Total: 9</td>"));
  // Form feeds separate the pages and none follows the last: three pages, two marks.
  EXPECT_EQ(documento.ExportText(TExportKind::Text).count('\f'), 2);
}

TEST_F(InformeConNotas, APdfOfNPagesReadsBackPageByPage) {
  datos.Rows = {{"Caldera", LineasNumeradas(120)}, {"Bomba", "Cambiar el filtro"}};
  informe.Title = "Órdenes de trabajo";
  const TReportDocument documento = informe.Generate();
  const int paginas = documento.PageCount();
  ASSERT_GE(paginas, 2);
  QTemporaryDir carpeta;
  const QString pdf = carpeta.filePath("ordenes.pdf");
  QString error;
  ASSERT_TRUE(documento.SavePdf(pdf, &error)) << error.toStdString();
  const QString info = Ejecutar("pdfinfo", {pdf});
  // The line break after the number keeps a count such as 3 from matching 30.
  EXPECT_TRUE(info.contains(QRegularExpression(QString("Pages:\\s+%1\\n").arg(paginas)))) << info.toStdString();
  // A4 in points, about 595 by 842; the pattern accepts the height as 841 or 842 and the width
  // with or without decimals.
  EXPECT_TRUE(info.contains(QRegularExpression("Page size:\\s+595(\\.\\d+)? x 84[12]"))) << info.toStdString();
  // The options -f and -l limit the text to one page, and the final "-" sends it to standard
  // output, where Ejecutar reads it.
  const QString primera = Ejecutar("pdftotext", {"-f", "1", "-l", "1", "-layout", pdf, "-"});
  EXPECT_TRUE(primera.contains("Trabajo: Caldera"));
  EXPECT_TRUE(primera.contains("Línea 1 de las notas"));
  const QString ultima = Ejecutar("pdftotext", {"-f", QString::number(paginas), "-l", QString::number(paginas), pdf, "-"});
  EXPECT_TRUE(ultima.contains("Línea 120 de las notas"));
  EXPECT_TRUE(ultima.contains("Trabajo: Bomba"));
  EXPECT_FALSE(ultima.contains("Línea 1 de las notas\n"));
  // Pictures of the pages, to look at, when a folder is named.
  const QByteArray capturas = qgetenv("KORVEX_INFORME_CAPTURAS");
  if (!capturas.isEmpty()) Ejecutar("pdftoppm", {"-png", "-r", "60", pdf, QString(capturas) + "/ordenes"});
}

}  // namespace
}  // namespace platform::ui::report
