// The task list report and the work-order report laid out from rows in
// memory: what each form prints per task, group and page breaks, the
// counts, the split client block and its separators, which tasks a printer
// run records, and the logo file. Each report is also written as PDF and
// read back with poppler's pdfinfo and pdftotext; with NRV_CAPTURAS naming
// a folder its pages are saved there as PNG (pdftoppm) to look at.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/tasks/qrep_ot.h"
#include "app/tasks/qrep_tareas.h"
#include "tests/support/qt_app.h"

namespace nrv {
namespace {

namespace report = platform::ui::report;

QString Ejecutar(const QString& programa, const QStringList& argumentos) {
  QProcess proceso;
  proceso.start(programa, argumentos);
  if (!proceso.waitForFinished(30000)) return {};
  return QString::fromUtf8(proceso.readAllStandardOutput());
}

// The report as PDF: its page count (pdfinfo) and each page's text (pdftotext).
struct tPdf {
  int Paginas = 0;
  QStringList Textos;
};
tPdf Como_Pdf(const report::TReportDocument& documento, const QString& nombre) {
  QTemporaryDir carpeta;
  const QString pdf = carpeta.filePath(nombre + ".pdf");
  QString error;
  EXPECT_TRUE(documento.SavePdf(pdf, &error)) << error.toStdString();
  tPdf leido;
  const QRegularExpressionMatch paginas = QRegularExpression("Pages:\\s+(\\d+)").match(Ejecutar("pdfinfo", {pdf}));
  leido.Paginas = paginas.hasMatch() ? paginas.captured(1).toInt() : -1;
  for (int p = 1; p <= leido.Paginas; ++p) {
    // The PDF's fonts join "fi" and "fl" into one glyph.
    leido.Textos << Ejecutar("pdftotext", {"-f", QString::number(p), "-l", QString::number(p), "-layout", pdf, "-"})
                        .replace(QChar(0xFB01), "fi")
                        .replace(QChar(0xFB02), "fl");
  }
  const QString capturas = qEnvironmentVariable("NRV_CAPTURAS");
  if (!capturas.isEmpty()) Ejecutar("pdftoppm", {"-png", "-r", "70", pdf, capturas + "/" + nombre});
  return leido;
}

class ConAplicacion : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::AplicacionQt(); }
};

// ---- Task list report

struct tTarea {
  tTarea(QString descripcion, QString equipo, int estado, QString numOT = {}, QString notas = {},
         bool conProyecto = false)
      : Descripcion(std::move(descripcion)), Equipo(std::move(equipo)), Estado(estado), NumOT(std::move(numOT)),
        Notas(std::move(notas)), ConProyecto(conProyecto) {}
  QString Descripcion, Equipo;
  int Estado = 0;
  QString NumOT;
  QString Notas;
  bool ConProyecto = false;
};

class InformeTareas : public ConAplicacion {
 protected:
  // The rows as the dialog copies them from the task query.
  void Cargar(const std::vector<tTarea>& tareas) {
    report::TReportTable& d = informe.Datos();
    d.Fields = {"sFechaEspIni", "sEstado", "Estado", "Dias", "sNumOT", "Descripcion", "sEquipo", "pEquipo",
                "sTipo", "sPeriodo", "FechaEspIni", "FechaEspFin", "sDuracionPrevista", "sSituacion", "FechaIni",
                "FechaFin", "sDuracionReal", "sRitmoIniciada", "pProyecto", "sProyecto", "pCliente", "sCliente",
                "sCreadaPor", "HorasFacturadas", "ImporteFacturado", "FechaFacturacion", "Notas", "Prioridad",
                "Color"};
    const char* const estados[] = {"Pendiente", "Iniciada", "Terminada"};
    d.Rows.clear();
    for (const tTarea& t : tareas) {
      const bool empezada = t.Estado == 1;
      auto v = [](const QString& s) { return s.isEmpty() ? QVariant() : QVariant(s); };
      d.Rows.push_back({"Lun 11/03 10:00", estados[t.Estado], t.Estado, 2, v(t.NumOT), t.Descripcion, t.Equipo,
                        static_cast<int>(qHash(t.Equipo) % 1000), "Normal", QVariant(), "11/03/2024 10:00",
                        "11/03/2024 12:00", "2 h", empezada ? "Iniciada hace 1 día" : "Falta 1 día",
                        empezada ? QVariant("11/03/2024 10:05") : QVariant(), QVariant(),
                        empezada ? QVariant("1 h") : QVariant(), empezada ? QVariant("Ritmo normal") : QVariant(),
                        t.ConProyecto ? QVariant(4) : QVariant(), t.ConProyecto ? QVariant("Reforma") : QVariant(),
                        t.ConProyecto ? QVariant(2) : QVariant(), t.ConProyecto ? QVariant("Acacias") : QVariant(),
                        QVariant(), t.ConProyecto ? QVariant("2") : QVariant(), QVariant(), QVariant(), v(t.Notas),
                        2, 0u});
    }
    informe.QReport.Data = &d;
  }
  // Texts of one page, its rows joined with " | ".
  static QStringList Filas(const report::TReportDocument& documento, int pagina) {
    QStringList filas;
    for (const QStringList& fila : documento.Pages[pagina].TextLines()) filas << fila.join(" | ");
    return filas;
  }

  TFormQRepTareas informe;
};

TEST_F(InformeTareas, SummaryPrintsOneLinePerTaskAndTheCounts) {
  Cargar({{"Revisar la caldera", "Norte", 0, "OT-7"}, {"Pintar la fachada", "Sur", 1}, {"Cambiar filtros", "Norte", 2, "OT-8"}});
  informe.Fijar_Cabecera("Informe de tareas para hoy (Miércoles, 13-Mar-2024) (resumido)");
  const report::TReportDocument documento = informe.QReport.Generate();
  ASSERT_EQ(documento.PageCount(), 1);
  const QStringList filas = Filas(documento, 0);
  // Heading, captions, three task lines, the summary and the page footer.
  EXPECT_TRUE(filas.join('\n').contains("Informe de tareas para hoy (Miércoles, 13-Mar-2024) (resumido)"));
  EXPECT_EQ(filas.filter("Revisar la caldera").size(), 1);
  EXPECT_FALSE(filas.join('\n').contains("Tipo de tarea"));
  EXPECT_FALSE(filas.join('\n').contains("Fechas previstas"));
  // A task without a work-order number counts only in the first figure.
  EXPECT_TRUE(filas.join('\n').contains("Número de tareas impresas: 3 | Número de tareas impresas con orden de trabajo: 2"))
      << filas.join('\n').toStdString();
  const tPdf pdf = Como_Pdf(documento, "tareas_resumido");
  ASSERT_EQ(pdf.Paginas, 1);
  EXPECT_TRUE(pdf.Textos[0].contains("Pintar la fachada"));
  EXPECT_TRUE(pdf.Textos[0].contains("Página 1"));
}

TEST_F(InformeTareas, DetailedLinesFollowWhatTheTaskHas) {
  Cargar({{"Tarea pendiente", "Norte", 0}, {"Tarea iniciada", "Norte", 1, "OT-1", "Llevar la escalera grande", true}});
  informe.Detallado = true;
  const report::TReportDocument documento = informe.QReport.Generate();
  const QString texto = Filas(documento, 0).join('\n');
  const qsizetype corte = texto.indexOf("Tarea iniciada");
  ASSERT_GT(corte, 0);
  const QString pendiente = texto.left(corte), iniciada = texto.mid(corte);
  // A pending task: type and planned dates, situation, the separator; no real dates.
  EXPECT_TRUE(pendiente.contains("Tipo de tarea: Normal"));
  EXPECT_TRUE(pendiente.contains("Fechas previstas: 11/03/2024 10:00 - 11/03/2024 12:00 (2 h)"));
  EXPECT_TRUE(pendiente.contains("Falta 1 día"));
  for (const char* ausente : {"Fechas reales", "Proyecto:", "Cliente:", "Horas facturadas"})
    EXPECT_FALSE(pendiente.contains(ausente)) << ausente;
  // A started task with project, client, billing and notes.
  for (const char* presente : {"Fechas reales: 11/03/2024 10:05 -  (1 h)", "Iniciada - Ritmo normal",
                               "Proyecto: Reforma", "Cliente: Acacias", "Horas facturadas: 2",
                               "Llevar la escalera grande"})
    EXPECT_TRUE(iniciada.contains(presente)) << presente << "\n" << iniciada.toStdString();
  // The notes switch leaves them out.
  informe.NotasDetallado = false;
  EXPECT_FALSE(informe.QReport.Generate().AllTexts().join('\n').contains("Llevar la escalera grande"));
}

TEST_F(InformeTareas, GroupedEachTeamOnItsOwnPageWithItsCounts) {
  Cargar({{"N1", "Norte", 0, "OT-1"}, {"N2", "Norte", 0}, {"S1", "Sur", 0}, {"E1", "Este", 0, "OT-2"}, {"E2", "Este", 0, "OT-3"}});
  informe.AgrupadoEquipo = true;
  informe.Fijar_Cabecera("Informe de tareas (del 11/03/2024 al 17/03/2024)");
  const report::TReportDocument documento = informe.QReport.Generate();
  const tPdf pdf = Como_Pdf(documento, "tareas_agrupado");
  ASSERT_EQ(pdf.Paginas, 3);
  const char* const equipos[] = {"Norte", "Sur", "Este"};
  const char* const cuentas[] = {"Número de tareas impresas: 2", "Número de tareas impresas: 1",
                                 "Número de tareas impresas: 2"};
  const char* const cuentasOT[] = {"orden de trabajo: 1", "orden de trabajo: 0", "orden de trabajo: 2"};
  for (int p = 0; p < 3; ++p) {
    const QString& pagina = pdf.Textos[p];
    // The first page's heading names its team too.
    EXPECT_TRUE(pagina.contains(QString("Equipo: %1").arg(equipos[p]))) << p << pagina.toStdString();
    EXPECT_TRUE(pagina.contains(cuentas[p])) << p;
    EXPECT_TRUE(pagina.contains(cuentasOT[p])) << p;
    for (int otro = 0; otro < 3; ++otro) {
      if (otro == p) continue;
      EXPECT_FALSE(pagina.contains(QString("Equipo: %1").arg(equipos[otro]))) << p;
    }
  }
  // The summary on the last page counts every task.
  EXPECT_TRUE(pdf.Textos[2].contains("Número de tareas impresas: 5"));
  EXPECT_TRUE(pdf.Textos[2].contains("orden de trabajo: 3"));
  // Laid out again (the printer's run), the heading does not pile up.
  const report::TReportDocument otra = informe.QReport.Generate(report::TDestination::Printer);
  EXPECT_EQ(otra.AllTexts().filter("Equipo: Norte").size(), 1);
}

TEST_F(InformeTareas, ALongListBreaksPagesAndRepeatsTheHeading) {
  std::vector<tTarea> tareas;
  for (int i = 1; i <= 90; ++i) tareas.push_back({QString("Tarea número %1").arg(i), "Norte", 0});
  Cargar(tareas);
  informe.Fijar_Cabecera("Informe de tareas (del 01/03/2024 al 31/03/2024)");
  const tPdf pdf = Como_Pdf(informe.QReport.Generate(), "tareas_largo");
  ASSERT_EQ(pdf.Paginas, 2);
  EXPECT_TRUE(pdf.Textos[1].contains("Informe de tareas (del 01/03/2024 al 31/03/2024)"));
  EXPECT_TRUE(pdf.Textos[1].contains("Tarea número 90"));
  EXPECT_TRUE(pdf.Textos[1].contains("Página 2"));
  EXPECT_FALSE(pdf.Textos[0].contains("Número de tareas impresas"));
  EXPECT_TRUE(pdf.Textos[1].contains("Número de tareas impresas: 90"));
}

// ---- Work orders

QString Lineas(int n, const char* que) {
  QStringList lineas;
  for (int i = 1; i <= n; ++i) lineas << QString("%1 línea %2").arg(que).arg(i);
  return lineas.join('\n');
}

class InformeOT : public ConAplicacion {
 protected:
  void SetUp() override {
    ConAplicacion::SetUp();
    report::TReportTable& d = informe.Datos();
    d.Fields = {"IdRegistro", "Descripcion",   "Notas",           "mNotasOT",      "sNumOT",      "sEquipo",
                "FechaIniActual", "FechaFinActual", "ClienteNombre", "ClienteDireccion", "ClienteNotasOT", "ClienteDatos"};
    tClienteOT cliente;
    cliente.Direccion = "C/ Mayor, 1\n\n   \n2º izquierda";
    cliente.CodPoblacion = "26001 Logroño";
    cliente.CodProvincia = " ";
    cliente.Pais = "España";
    // Task 11: long notes and a client whose remarks run onto another page.
    d.Rows.push_back({11, "Reparar la caldera", Lineas(30, "Nota"), QVariant(), "OT-11", "Taller", "11/03/2024 09:00",
                      "11/03/2024 13:00", "Acacias, S.L.", Lineas_Direccion(cliente).join('\n'), Lineas(40, "Aviso"),
                      QStringList{"941 000 002", "600 000 000", "", "B26000000", "Ana"}});
    // Task 12: remarks of the order, no client.
    d.Rows.push_back({12, "Cambiar el filtro", "Filtro de 20 micras", "Llevar el filtro de repuesto", "OT-12",
                      "Taller", "12/03/2024 09:00", "12/03/2024 10:00", QVariant(), QVariant(), QVariant(), QVariant()});
    informe.QReport.Data = &d;
    informe.Fijar_Etiquetas_Cliente({"Teléfono", "Móvil", "Fax", "NIF/CIF", "Contacto"});
  }
  // Vertical lines at a distance from the left margin on a page.
  static int Verticales(const report::TReportDocument& documento, int pagina, double xMm) {
    int n = 0;
    for (const report::TPageItem& item : documento.Pages[pagina].Items) {
      const bool vertical = item.Kind == report::TPageItem::TKind::Line && qAbs(item.RectMm.width()) < 0.01;
      if (vertical && qAbs(item.RectMm.left() - (10 + xMm)) < 0.01 && item.RectMm.height() > 1) ++n;
    }
    return n;
  }

  TFormQRepOT informe;
};

TEST_F(InformeOT, SheetsPageBreaksFooterAndClientSeparators) {
  tTextosOT textos;
  textos.Cabecera = "Talleres Martínez - Servicio técnico";
  textos.InfoEmpresa = "Talleres Martínez\nPolígono Sur, nave 4";
  textos.Pie = "Conserve esta orden";
  informe.Fijar_Textos(textos);
  const report::TReportDocument documento = informe.QReport.Generate();
  const tPdf pdf = Como_Pdf(documento, "ordenes_trabajo");
  ASSERT_EQ(pdf.Paginas, 3) << pdf.Textos.join("\n=====\n").toStdString();
  for (const QString& pagina : pdf.Textos) {
    EXPECT_TRUE(pagina.contains("Orden de Trabajo"));
    EXPECT_TRUE(pagina.contains("Talleres Martínez - Servicio técnico"));
    EXPECT_TRUE(pagina.contains("Polígono Sur, nave 4"));
  }
  // Task 11 spans pages 1 and 2; the boxes come only where its sheet ends.
  EXPECT_TRUE(pdf.Textos[0].contains("Trabajo: Reparar la caldera"));
  EXPECT_TRUE(pdf.Textos[0].contains("OT-11"));
  EXPECT_FALSE(pdf.Textos[0].contains("Trabajo iniciado"));
  EXPECT_FALSE(pdf.Textos[0].contains("Conserve esta orden"));
  EXPECT_TRUE(pdf.Textos[1].contains("OT-11"));
  EXPECT_TRUE(pdf.Textos[1].contains("Aviso línea 40"));
  EXPECT_TRUE(pdf.Textos[1].contains("Trabajo iniciado"));
  EXPECT_TRUE(pdf.Textos[1].contains("El trabajador"));
  EXPECT_TRUE(pdf.Textos[1].contains("Conserve esta orden"));
  // The client block was cut: its separator is drawn on both pages.
  EXPECT_TRUE(pdf.Textos[0].contains("Cliente: Acacias, S.L.")) << pdf.Textos[0].toStdString();
  EXPECT_EQ(Verticales(documento, 0, 112.2), 1);
  EXPECT_EQ(Verticales(documento, 1, 112.2), 1);
  // The title block's two separators on every page.
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(Verticales(documento, p, 84.7), 1) << p;
    EXPECT_EQ(Verticales(documento, p, 135.2), 1) << p;
  }
  // Blank address lines are skipped; town and country follow.
  EXPECT_TRUE(pdf.Textos[0].contains(QRegularExpression("C/ Mayor, 1\\s.*\\n\\s*2º izquierda")))
      << pdf.Textos[0].toStdString();
  EXPECT_TRUE(pdf.Textos[0].contains("26001 Logroño"));
  EXPECT_TRUE(pdf.Textos[0].contains("Teléfono:"));
  // Task 12: its own sheet with the order's remarks and no client.
  EXPECT_TRUE(pdf.Textos[2].contains("Trabajo: Cambiar el filtro"));
  EXPECT_TRUE(pdf.Textos[2].contains("Observaciones sobre el trabajo"));
  EXPECT_TRUE(pdf.Textos[2].contains("Llevar el filtro de repuesto"));
  EXPECT_FALSE(pdf.Textos[2].contains("Cliente:"));
  EXPECT_TRUE(pdf.Textos[2].contains("Trabajo terminado"));
  EXPECT_EQ(Verticales(documento, 2, 112.2), 0);
}

TEST_F(InformeOT, OnlyAPrinterRunRecordsTheSheetsItLaidOut) {
  informe.QReport.Generate(report::TDestination::Preview);
  EXPECT_TRUE(informe.Tareas_Impresas().empty());
  informe.QReport.Generate(report::TDestination::Printer);
  EXPECT_EQ(informe.Tareas_Impresas(), (std::vector<int32_t>{11, 12}));
  // A page range: the tasks whose sheet begins in it.
  EXPECT_EQ(informe.Tareas_Impresas(2, 2), (std::vector<int32_t>{12}));
  EXPECT_EQ(informe.Tareas_Impresas(0, 0), (std::vector<int32_t>{11}));
  EXPECT_TRUE(informe.Tareas_Impresas(1, 1).empty());
  // Laid out again for the screen, the record of the printer run is gone.
  informe.QReport.Generate(report::TDestination::Preview);
  EXPECT_TRUE(informe.Tareas_Impresas().empty());
}

TEST_F(InformeOT, WithoutALogoTheCompanyDetailsTakeItsPlace) {
  QTemporaryDir carpeta;
  QImage imagen(40, 20, QImage::Format_RGB32);
  imagen.fill(Qt::blue);
  const QString png = carpeta.filePath("logo.png");
  ASSERT_TRUE(imagen.save(png));
  auto izquierda = [this](const QString& logo) {
    tTextosOT textos;
    textos.InfoEmpresa = "Datos de la empresa";
    textos.Logo = logo;
    informe.Fijar_Textos(textos);
    const report::TReportDocument documento = informe.QReport.Generate();
    bool conImagen = false;
    double x = -1;
    for (const report::TPageItem& item : documento.Pages[0].Items) {
      if (item.Kind == report::TPageItem::TKind::Picture) conImagen = true;
      if (item.Text == "Datos de la empresa") x = qRound((item.RectMm.left() - 10) * 10) / 10.0;
    }
    return std::pair{conImagen, x};
  };
  EXPECT_EQ(izquierda(png), (std::pair{true, 23.1}));
  EXPECT_EQ(izquierda(""), (std::pair{false, 1.1}));
  // A logo named but unreadable keeps its (empty) box.
  EXPECT_EQ(izquierda(carpeta.filePath("no_esta.png")), (std::pair{false, 23.1}));
}

TEST(LogoOT, ReadOnlyFromARegularPictureFile) {
  testing_support::AplicacionQt();
  QTemporaryDir carpeta;
  const QString texto = carpeta.filePath("notas.png");
  QFile fichero(texto);
  ASSERT_TRUE(fichero.open(QIODevice::WriteOnly));
  fichero.write("no soy una imagen");
  fichero.close();
  QImage imagen(8, 8, QImage::Format_RGB32);
  imagen.fill(Qt::red);
  const QString bmp = carpeta.filePath("logo.dat");  // a picture whatever its extension
  ASSERT_TRUE(imagen.save(bmp, "BMP"));
  struct Caso {
    QString fichero;
    bool imagen;
  };
  const Caso casos[] = {{"", false},        {carpeta.filePath("falta.png"), false}, {carpeta.path(), false},
                        {texto, false},     {"/dev/zero", false},                 {bmp, true}};
  for (const Caso& c : casos) EXPECT_EQ(!Cargar_Logo(c.fichero).isNull(), c.imagen) << c.fichero.toStdString();
}

TEST(DireccionOT, BlankLinesSkippedUntrimmed) {
  tClienteOT c;
  c.Direccion = "  Calle Real, 3\r\n\r\n \r\nBajo";
  c.CodPoblacion = "28001 Madrid";
  c.CodProvincia = "";
  c.Pais = "  ";
  EXPECT_EQ(Lineas_Direccion(c), (QStringList{"  Calle Real, 3", "Bajo", "28001 Madrid"}));
  EXPECT_TRUE(Lineas_Direccion(tClienteOT{}).isEmpty());
}

}  // namespace
}  // namespace nrv
