/*
 * Drives a complete table view through its widgets and its public calls, and compares what the
 * user would see with values worked out from a small task list. The shared fixture fills the
 * model, adds the columns, attaches the model and shows the view, in that order, and the tests
 * then read rows back through the tree's own model, so sorting, filtering and grouping have
 * already been applied. Dialogs are intercepted through the view's ExecDialog function, and drags
 * through hand-made events, so no test waits for a user. Exports are written to temporary folders
 * and read back.
 */
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QToolButton>
#include <QHeaderView>
#include <QMimeData>
#include <QFile>
#include <QDir>
#include <QXmlStreamReader>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QLabel>
#include <QRadioButton>
#include <QComboBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QListWidget>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>
#include <gtest/gtest.h>
#include <set>

#include "platform/ui/grid/grid_export.h"
#include "platform/ui/grid/grid_filter_builder.h"
#include "platform/ui/grid/grid_filter_dialog.h"
#include "platform/ui/grid/grid_navigator.h"
#include "platform/ui/grid/grid_proxies.h"
#include "platform/ui/grid/grid_table_parts.h"
#include "platform/ui/grid/grid_table_view.h"
#include "platform/ui/grid/grid_texts.h"
#include "tests/platform/ui/grid/grid_fixtures.h"
#include "tests/support/qt_app.h"
#include "tests/support/xlsx_reader.h"

namespace platform::ui::grid {
namespace {

// Columns are named by the numbers AddColumn returned, not by their position on screen;
// SectionOfColumn turns such a number into a header section. The view is declared after the model,
// so it is destroyed first.
class VistaTabla : public ::testing::Test, ConAplicacion {
 protected:
  void SetUp() override {
    LlenarTareas(modelo);
    vista.resize(760, 420);
    cDescripcion = vista.AddColumn("Descripcion", "Descripción");
    cEstado = vista.AddColumn("Estado");
    // The field name has to match what the model gives under FieldNameRole, "sEquipo", while the
    // caption is free. Summaries below name fields, whereas sorting, grouping and filters take the
    // column number.
    cEquipo = vista.AddColumn("sEquipo", "Equipo");
    cImporte = vista.AddColumn("Importe");
    cFecha = vista.AddColumn("Fecha");
    vista.SetColumnWidth(cDescripcion, 200);
    vista.UpdateColumn(cImporte, [](TGridColumn& c) {
      c.Alignment = Qt::AlignRight | Qt::AlignVCenter;
      c.FooterAlignment = Qt::AlignRight;
    });
    vista.SetModel(&modelo);
    vista.show();
    // The tests ask for section positions, row rectangles and visibility, which are settled once
    // the show and layout events have been handled.
    QApplication::processEvents();
  }
  QStringList Filas() {
    QStringList filas;
    QAbstractItemModel& m = *vista.Tree().model();
    // Reads the top level only. Without grouping that is the task descriptions in display order;
    // with grouping it is the texts of the outer group rows, and the records below them are not
    // listed.
    for (int r = 0; r < m.rowCount(); ++r) filas << m.index(r, 0).data().toString();
    return filas;
  }
  QStandardItemModel modelo;
  TGridTableView vista;
  int cDescripcion, cEstado, cEquipo, cImporte, cFecha;
};

TEST_F(VistaTabla, HeaderClicksSortByOneOrMoreColumns) {
  int seccion = vista.SectionOfColumn(cEquipo);
  QRect rect(vista.Header().sectionViewportPosition(seccion), 0, vista.Header().sectionSize(seccion), vista.Header().height());
  // Two plain clicks on the same header: the second one turns the order to descending.
  QTest::mouseClick(vista.Header().viewport(), Qt::LeftButton, {}, rect.center() - QPoint(20, 0));
  QTest::mouseClick(vista.Header().viewport(), Qt::LeftButton, {}, rect.center() - QPoint(20, 0));
  EXPECT_EQ(vista.Column(cEquipo).SortOrder, Qt::DescendingOrder);
  int fecha = vista.SectionOfColumn(cFecha);
  // Shift adds Fecha as a second sort column instead of replacing Equipo.
  QTest::mouseClick(vista.Header().viewport(), Qt::LeftButton, Qt::ShiftModifier,
                    QPoint(vista.Header().sectionViewportPosition(fecha) + 10, rect.center().y()));
  EXPECT_EQ(vista.SortedColumns(), std::vector<int>({cEquipo, cFecha}));
  // Equipo descending puts Sur first. Within Sur, Fecha ascending puts the blank date ahead of 15
  // January and 31 March, so "Oferta nueva" leads.
  EXPECT_EQ(Filas().first(), "Oferta nueva");
  // Ctrl takes the clicked column out of the sort and leaves the other one in place.
  QTest::mouseClick(vista.Header().viewport(), Qt::LeftButton, Qt::ControlModifier, rect.center() - QPoint(20, 0));
  EXPECT_EQ(vista.SortedColumns(), std::vector<int>({cFecha}));
}

// A source change that reorders, refilters or regroups the records reaches
// the tree as a layout change: what the user selected, the focused record,
// the open groups and the scroll position stay as they were.
TEST_F(VistaTabla, ASourceChangeKeepsSelectionFocusOpenGroupsAndScroll) {
  // The fixture has 7 tasks, so these take source rows 7 to 66, and task i is at row 7 + i. Odd
  // numbers go to Norte and even ones to Sur, which makes Norte long enough to scroll.
  for (int i = 0; i < 60; ++i) {
    QList<QStandardItem*> items;
    items << new QStandardItem(QString("Tarea %1").arg(i, 2, 10, QChar('0'))) << new QStandardItem("Pendiente")
          << new QStandardItem(i % 2 ? "Norte" : "Sur");
    auto* importe = new QStandardItem;
    importe->setData(double(i), Qt::EditRole);
    items << importe << new QStandardItem;
    modelo.appendRow(items);
  }
  vista.ChangeOptions([](TGridViewOptions& o) {
    o.MultiSelect = true;
    o.CellSelect = false;
  });
  vista.SetFooterSummaries({{"Importe", TSummaryKind::Sum, ",0.00"}});
  vista.SortBy(cImporte, Qt::AscendingOrder);
  vista.GroupBy(cEquipo);
  QTreeView& arbol = vista.Tree();
  QAbstractItemModel& m = *arbol.model();
  ASSERT_EQ(m.rowCount(), 2);
  const QModelIndex norte = m.index(0, 0);
  ASSERT_TRUE(norte.data().toString().contains("Norte"));
  arbol.expand(norte);
  // Indexes are looked up from the source row at each use, because a plain QModelIndex kept from
  // before a model change may point at another record or at none.
  auto indice = [&](int fuente) { return vista.GroupProxy().MapFromSource(modelo.index(fuente, 0)); };
  auto seleccionadas = [&] {
    std::set<int> filas;
    // Source row numbers are compared rather than positions in the tree, since the positions are
    // what the changes below move about.
    for (const QModelIndex& i : arbol.selectionModel()->selectedRows()) filas.insert(i.data(SourceRowRole).toInt());
    return filas;
  };
  // Rows 8 and 10 are the Norte tasks 01 and 03; the focus is on 03.
  const int a = 8, b = 10;
  arbol.selectionModel()->select(indice(a), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // Select without Clear keeps the first record selected while the focus moves to the second.
  arbol.selectionModel()->setCurrentIndex(indice(b), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // Stopping 5 steps short of the end leaves some slack, so a slightly shorter list need not push
  // the scroll bar back.
  arbol.verticalScrollBar()->setValue(arbol.verticalScrollBar()->maximum() - 5);
  QApplication::processEvents();
  const int desplazamiento = arbol.verticalScrollBar()->value();
  // A position of 0 would be kept even by a view that jumps to the top, so the test insists on a
  // real offset.
  ASSERT_GT(desplazamiento, 0);
  ASSERT_EQ(seleccionadas(), std::set<int>({a, b}));
  // Run after each change. The closed second group is checked as well as the open first one, so
  // neither "expand everything" nor "collapse everything" would pass. An ASSERT in here leaves the
  // lambda, not the whole test.
  auto comprobar = [&](const std::set<int>& esperadas, const char* paso) {
    SCOPED_TRACE(paso);
    EXPECT_EQ(seleccionadas(), esperadas);
    EXPECT_EQ(vista.FocusedSourceRow(), b);
    ASSERT_EQ(m.rowCount(), 2);
    EXPECT_TRUE(arbol.isExpanded(m.index(0, 0)));
    EXPECT_FALSE(arbol.isExpanded(m.index(1, 0)));
    EXPECT_EQ(arbol.verticalScrollBar()->value(), desplazamiento);
  };
  // A sorted and summed value of another record changes: the order changes.
  modelo.setData(modelo.index(20, 3), -5.0);
  comprobar({a, b}, "cambio de un valor ordenado");
  EXPECT_EQ(vista.FooterText(cImporte), "2.307,75");
  // A record is inserted above them in the source, another one removed.
  modelo.insertRow(0, {new QStandardItem("Nueva"), new QStandardItem("Pendiente"), new QStandardItem("Norte")});
  modelo.removeRow(1);  // "Revisar caldera"
  comprobar({a, b}, "alta y baja");
  // A selected record leaves its group: it stays selected in the other one.
  modelo.setData(modelo.index(a, 2), "Sur");
  comprobar({a, b}, "cambio de grupo");
  // A selected record is filtered out: only it leaves the selection.
  TGridFilter filtro;
  // Removes task 01, the record at `a`, and nothing else. The focused record at `b` passes the
  // filter and must keep both focus and selection.
  filtro.Conditions = {{cDescripcion, TFilterOperator::NotEqual, "Tarea 01"}};
  vista.SetFilter(filtro);
  comprobar({b}, "filtro");
  Captura(vista, "cambio_incremental");
}

TEST_F(VistaTabla, EmptyGridShowsTheSpanishNotice) {
  TGridFilter filtro;
  // No task has this state, so the filter leaves the tree without rows while the model still holds
  // its seven.
  filtro.Conditions = {{cEstado, TFilterOperator::Equal, "Nada"}};
  vista.SetFilter(filtro);
  EXPECT_EQ(vista.Tree().model()->rowCount(), 0);
  // The painted text cannot be read back as a string, so the picture is searched for a pixel that
  // differs from the one at (0, 40), taken as background. The wording is compared separately,
  // through the constant.
  QImage imagen = vista.Tree().viewport()->grab().toImage();
  bool tinta = false;  // something is written at the top of an empty grid
  for (int y = 4; y < 30 && !tinta; ++y)
    for (int x = 0; x < imagen.width() && !tinta; ++x) tinta = imagen.pixelColor(x, y) != imagen.pixelColor(0, 40);
  EXPECT_TRUE(tinta);
  EXPECT_STREQ(textos::kSinDatos, "<No hay datos disponibles>");
}

TEST_F(VistaTabla, GroupingByTwoColumnsGivesGroupRowsCountsAndFooters) {
  vista.ChangeOptions([](TGridViewOptions& o) {
    o.Footer = true;
    // In this mode the footers belong to expanded groups, which is why ExpandAll has to run before
    // the footer rows are read.
    o.GroupFooters = int(TGroupFooterMode::WhenExpanded);
  });
  // The count goes into the group row's own text, as in "Equipo : Norte (4)", while the sum gets a
  // separate row at the end of the group.
  vista.SetGroupSummaries({{"Descripcion", TSummaryKind::Count, "", TSummaryPosition::GroupRow},
                           {"Importe", TSummaryKind::Sum, ",0.00", TSummaryPosition::GroupFooter}});
  vista.SetFooterSummaries({{"Importe", TSummaryKind::Sum, "Total: ,0.00"}, {"Descripcion", TSummaryKind::Count, ""}});
  vista.GroupBy(cEquipo);
  vista.GroupBy(cEstado);
  vista.ExpandAll();
  EXPECT_EQ(Filas(), QStringList({"Equipo : Norte (4)", "Equipo : Sur (3)"}));
  QAbstractItemModel& m = *vista.Tree().model();
  QModelIndex norte = m.index(0, 0);
  QStringList estados;
  for (int r = 0; r < m.rowCount(norte); ++r) estados << m.index(r, 0, norte).data().toString();
  // The last, empty text is the footer row of Norte: a footer is a child of its group, after the
  // real children.
  EXPECT_EQ(estados, QStringList({"Estado : Iniciada (1)", "Estado : Pendiente (2)", "Estado : Terminada (1)", ""}));
  QModelIndex pendiente = m.index(1, 0, norte);
  // Pendiente has two records in Norte, at rows 0 and 1, so its footer is row 2: 120.5 + 15.25 =
  // 135.75. Norte has three state groups, so its own footer is row 3, with 215.75.
  EXPECT_EQ(m.index(2, vista.SectionOfColumn(cImporte), pendiente).data().toString(), "135,75");
  EXPECT_EQ(m.index(3, vista.SectionOfColumn(cImporte), norte).data().toString(), "215,75");
  EXPECT_EQ(vista.FooterText(cImporte), "Total: 555,75");
  EXPECT_EQ(vista.FooterText(cDescripcion), "7");
  // The group-by box now shows the two columns in order.
  auto botones = static_cast<TGroupByBox&>(vista.GroupByBox()).Buttons();
  ASSERT_EQ(botones.size(), 2u);
  EXPECT_EQ(botones[0].first, cEquipo);
  Captura(vista, "tabla_agrupada");
  vista.Ungroup(cEquipo);
  EXPECT_EQ(vista.GroupedColumns(), std::vector<int>({cEstado}));
  // With Equipo gone, the states become the outer groups: Iniciada, Pendiente and Terminada.
  EXPECT_EQ(Filas().size(), 3);
}

// The custom filter's state turns into conditions, or into "Valor no válido".
TEST(FiltroPersonalizado, RowsBecomeConditions) {
  // A row of the custom filter stores its operator as a position in Operators(), so the tests
  // translate instead of writing numbers that would shift if the list changed.
  auto indice = [](TFilterOperator op) {
    const auto& ops = TCustomFilter::Operators();
    return static_cast<int>(std::find(ops.begin(), ops.end(), op) - ops.begin());
  };
  // Each listed entry pairs the real value with the text shown for it. Typed text that matches an
  // entry stands for that entry's value.
  const std::vector<std::pair<QVariant, QString>> importes = {{40.0, "40"}, {120.5, "120,5"}};
  const std::vector<std::pair<QVariant, QString>> fechas = {{QDate(2026, 1, 15), "15/01/2026"}};
  const std::vector<std::pair<QVariant, QString>> equipos = {{"Norte", "Norte"}, {"Sur", "Sur"}};
  struct Caso {
    std::vector<std::pair<QVariant, QString>> valores;
    TFilterOperator op;
    QString texto;
    QVariant esperado;  // invalid: "Valor no válido"
  };
  // The column's values decide how text is read. "12,5" becomes 12.5 beside numbers, and
  // "1/2/2026" becomes 1 February beside dates, while "31/02/2026" is no date and is refused. A
  // text column takes an unlisted entry such as "Este" as typed.
  const Caso casos[] = {
      {importes, TFilterOperator::Greater, "50", 50.0},
      {importes, TFilterOperator::Less, "12,5", 12.5},
      {importes, TFilterOperator::Equal, "120,5", 120.5},     // from the list
      {importes, TFilterOperator::Equal, "1.000", {}},        // thousands are not read
      {importes, TFilterOperator::Equal, "doce", {}},
      {importes, TFilterOperator::Equal, "  ", {}},
      {importes, TFilterOperator::Like, "1%", "1%"},          // a pattern stays text
      {fechas, TFilterOperator::GreaterEqual, "1/2/2026", QDate(2026, 2, 1)},
      {fechas, TFilterOperator::Equal, "31/02/2026", {}},
      {equipos, TFilterOperator::Equal, "norte", "Norte"},    // the listed value, case ignored
      {equipos, TFilterOperator::NotEqual, "Este", "Este"},
  };
  for (const Caso& caso : casos) {
    TCustomFilter filtro("Columna", caso.valores, {}, false);
    filtro.Rows[0] = {indice(caso.op), caso.texto};
    std::vector<TFilterCondition> condiciones;
    QString error;
    // The 3 is the column number, which Result copies into the conditions it makes.
    const bool leido = filtro.Result(3, condiciones, error);
    EXPECT_EQ(leido, caso.esperado.isValid()) << caso.texto.toStdString();
    if (!leido) {
      EXPECT_EQ(error, "Valor no válido");
      // A refused value must not leave a half-made list of conditions behind.
      EXPECT_TRUE(condiciones.empty());
      continue;
    }
    ASSERT_EQ(condiciones.size(), 1u);
    EXPECT_EQ(condiciones[0].Column, 3);
    EXPECT_EQ(condiciones[0].Operator, caso.op);
    EXPECT_EQ(CompareValues(condiciones[0].Value, caso.esperado), 0) << caso.texto.toStdString();
  }
  // "está vacío" needs no value; a row without operator adds nothing.
  TCustomFilter vacio("Columna", importes, {}, true);
  // Only the second row is filled in, so the single condition also shows that the empty first row
  // does not get in the way.
  vacio.Rows[1] = {indice(TFilterOperator::IsBlank), {}};
  std::vector<TFilterCondition> condiciones;
  QString error;
  ASSERT_TRUE(vacio.Result(0, condiciones, error));
  ASSERT_EQ(condiciones.size(), 1u);
  EXPECT_EQ(condiciones[0].Operator, TFilterOperator::IsBlank);
  // Opened on a column's conditions: the first two, and their join.
  TCustomFilter abierto("Columna", importes,
                        {{3, TFilterOperator::Greater, 50.0}, {3, TFilterOperator::Less, 200.0}}, true);
  EXPECT_EQ(abierto.Rows[0].Operator, indice(TFilterOperator::Greater));
  EXPECT_EQ(abierto.Rows[1].Value, "200");
  EXPECT_TRUE(abierto.And);
  // The join follows the value passed in, even for two equalities on one column, which no single
  // value could meet if both were required.
  EXPECT_FALSE(TCustomFilter("Columna", importes, {{3, TFilterOperator::Equal, 1.0}, {3, TFilterOperator::Equal, 2.0}}, false).And);
}

TEST_F(VistaTabla, PersonalizadoOpensTheCustomFilterOfTheColumn) {
  bool mostrado = false;
  QString error;
  // Stands in for running the dialog modally: it receives the finished dialog, works its controls
  // and returns the result code the view acts on.
  vista.ExecDialog = [&](QDialog& dialogo) {
    auto* d = dynamic_cast<TCustomFilterDialog*>(&dialogo);
    // Another kind of dialog is cancelled and leaves `mostrado` false, which fails the test
    // further down.
    if (!d) return int(QDialog::Rejected);
    mostrado = true;
    // Shown without a modal loop, because the error label's isVisible() would be false in a dialog
    // that is not on screen.
    d->show();
    EXPECT_EQ(d->windowTitle(), "Filtro personalizado");
    d->OperatorBox(0)->setCurrentText("es mayor que");
    d->ValueBox(0)->setCurrentText("50");
    d->OperatorBox(1)->setCurrentText("es menor que");
    d->ValueBox(1)->setCurrentText("2.000");  // not a number here
    d->AndButton()->setChecked(true);
    d->accept();
    // The text is taken only if the label is really visible, so a hidden leftover would not count
    // as an error shown to the user.
    error = d->ErrorLabel()->isVisible() ? d->ErrorLabel()->text() : QString();
    EXPECT_EQ(d->result(), QDialog::Rejected);  // still open
    d->ValueBox(1)->setCurrentText("200");
    EXPECT_FALSE(d->ErrorLabel()->isVisible());  // a new value clears the error
    Captura(*d, "filtro_personalizado");
    d->accept();
    return d->result();
  };
  vista.ShowFilterPopup(cImporte);
  auto* lista = QApplication::activePopupWidget() ? QApplication::activePopupWidget()->findChild<QListWidget*>() : nullptr;
  ASSERT_NE(lista, nullptr);
  ASSERT_EQ(lista->item(1)->text(), "(Personalizado...)");
  EXPECT_EQ(lista->item(2)->text(), "(Vacíos)");
  // The signal is emitted directly, which does what a click on the entry would do without needing
  // its position.
  lista->itemClicked(lista->item(1));
  EXPECT_TRUE(mostrado);
  EXPECT_EQ(error, "Valor no válido");
  EXPECT_EQ(vista.FilterText(), "(Importe es mayor que 50 Y Importe es menor que 200)");
  // Of the seven amounts only 120.5 and 80 lie between 50 and 200. Joined with "O" the same two
  // conditions would let every task through.
  EXPECT_EQ(Filas(), QStringList({"Revisar caldera", "Ñandú"}));
  // The join travels with the layout.
  const QString texto = vista.LayoutText();
  EXPECT_TRUE(texto.contains("TodasLasCondiciones=Importe"));
  // The filter is cleared before the layout is applied, so the rows that come back can only be due
  // to the stored text.
  vista.SetFilter({});
  ASSERT_TRUE(vista.ApplyLayoutText(texto));
  EXPECT_EQ(Filas(), QStringList({"Revisar caldera", "Ñandú"}));
  // Writing the layout again has to give the same text, so saving and loading repeatedly does not
  // make it drift.
  EXPECT_EQ(vista.LayoutText(), texto);
}

TEST_F(VistaTabla, ExportWritesEveryRowWithGroupsExpanded) {
  // Quotes, angle brackets and an ampersand in one value exercise the escaping of each format
  // below.
  modelo.setData(modelo.index(0, 0), "Revisar \"caldera\" <urgente> & co.");
  vista.SetColumnVisible(cEstado, false);
  vista.ChangeOptions([](TGridViewOptions& o) { o.Footer = true; });
  vista.SetFooterSummaries({{"Importe", TSummaryKind::Sum, ",0.00"}});
  vista.SortBy(cDescripcion, Qt::AscendingOrder);
  vista.GroupBy(cEquipo);
  // The groups are closed on purpose: the export has to contain their records all the same.
  vista.CollapseAll();
  const TExportTable tabla = CollectExport(vista);
  // The hidden Estado is left out, but Equipo stays a column although the view is grouped by it.
  EXPECT_EQ(tabla.Captions, QStringList({"Descripción", "Equipo", "Importe", "Fecha"}));
  using K = TExportRow::TKind;
  std::vector<K> clases;
  for (const auto& fila : tabla.Rows) clases.push_back(fila.Kind);
  // Ten rows: Norte and its four records, Sur and its three, and the footer. The positions used
  // below, such as the workbook's row 11, follow from this.
  EXPECT_EQ(clases, std::vector<K>({K::Group, K::Record, K::Record, K::Record, K::Record, K::Group, K::Record,
                                    K::Record, K::Record, K::Footer}));
  EXPECT_EQ(tabla.Rows[0].Cells[0].Text, "Equipo : Norte");
  // Cells are counted over the exported columns, so with Estado hidden Importe is cell 2.
  EXPECT_EQ(tabla.Rows.back().Cells[2].Text, "555,75");

  // Text: captions, then every row; quoted, ";" between, CR LF, Windows-1252.
  const QByteArray texto = ExportText(tabla);
  const QList<QByteArray> lineas = texto.split('\n');
  // Splitting at the line feed leaves the carriage return at the end of each piece. 0xF3 is "ó" in
  // Windows-1252, where UTF-8 would take two bytes.
  EXPECT_EQ(lineas[0], QByteArray("\"Descripci\xf3n\";\"Equipo\";\"Importe\";\"Fecha\"\r"));
  EXPECT_EQ(lineas[1], QByteArray("\"Equipo : Norte\"\r"));
  EXPECT_TRUE(texto.contains("\"Revisar \"\"caldera\"\" <urgente> & co.\";\"Norte\";\"120,5\";\"02/03/2026\"\r\n"));
  // The literal is cut after \xd1 because a hex escape takes as many hex digits as follow, and the
  // "a" of "and" is one.
  EXPECT_TRUE(texto.contains("\"\xd1" "and\xfa\""));

  // HTML escapes what it shows; XML and Excel read back.
  const QByteArray html = ExportHtml(tabla);
  EXPECT_TRUE(html.contains("Revisar &quot;caldera&quot; &lt;urgente&gt; &amp; co."));
  EXPECT_TRUE(html.contains("<th>Descripción</th>"));
  QXmlStreamReader xml(ExportXml(tabla));
  int grupos = 0, registros = 0;
  while (!xml.atEnd()) {
    // Start tags alone are counted, so an element is not counted again at its end tag.
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    grupos += xml.name() == u"Grupo";
    registros += xml.name() == u"Registro";
  }
  // atEnd() also becomes true on a parse error, so without this check a broken document could end
  // the loop early and go unnoticed.
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_EQ(grupos, 2);
  EXPECT_EQ(registros, 7);
  // The workbook: captions, a group row, typed records and the footer.
  QTemporaryDir carpeta;
  const QString xlsx = carpeta.filePath("tareas.xlsx");
  QString error;
  ASSERT_TRUE(ExportXlsx(tabla, xlsx, &error)) << error.toStdString();
  const auto celdas = testing_support::ReadXlsxSheet(xlsx);
  EXPECT_EQ(celdas["A1"].Value, "Descripción");
  EXPECT_EQ(celdas["A2"].Value, "Equipo : Norte");
  // Row 1 has the captions and row 2 the Norte group, so C3 is the amount of the first record and
  // must be stored as a number.
  EXPECT_EQ(celdas["C3"].Type, "n");
  // The captions and ten rows make the footer row 11. It has a sum under Importe and nothing under
  // Descripción.
  EXPECT_EQ(celdas["A11"].Value, "");
  EXPECT_EQ(celdas["C11"].Value, "555,75");  // the footer's text

  // Captura: the HTML as a browser shows it.
  QTextBrowser navegador;
  navegador.resize(620, 330);
  navegador.setHtml(QString::fromUtf8(html));
  navegador.show();
  Captura(navegador, "exportacion_html");
}

TEST_F(VistaTabla, ExportGoesToTheChosenFileWithTheFormatsExtension) {
  QTemporaryDir carpeta;
  ASSERT_TRUE(carpeta.isValid());
  struct Caso {
    TExportFormat formato;
    const char* elegido;
    const char* escrito;
  };
  // Only what follows the last dot is replaced, so "datos.v2.dat" keeps its ".v2". A name without
  // a dot gets the extension added.
  const Caso casos[] = {
      {TExportFormat::Text, "informe", "informe.txt"},
      {TExportFormat::Html, "informe.htm", "informe.html"},
      {TExportFormat::Xml, "datos.v2.dat", "datos.v2.xml"},
      {TExportFormat::Excel, "libro.xls", "libro.xlsx"},
  };
  for (const Caso& caso : casos) {
    const TExportResult hecho = ExportGrid(vista, caso.formato, carpeta.filePath(caso.elegido));
    ASSERT_TRUE(hecho.Ok) << hecho.Error.toStdString();
    EXPECT_EQ(hecho.Path, carpeta.filePath(caso.escrito));
    QFile fichero(hecho.Path);
    ASSERT_TRUE(fichero.open(QIODevice::ReadOnly));
    // A rough floor on the size, enough to tell a written export from an empty or cut-off file.
    EXPECT_GT(fichero.size(), 100);
  }
  EXPECT_EQ(QDir(carpeta.path()).entryList(QDir::Files).size(), 4);  // nothing else left behind
  // A folder that cannot be written: the Spanish error, no file.
  const TExportResult fallo = ExportGrid(vista, TExportFormat::Text, carpeta.filePath("no/existe/informe.txt"));
  EXPECT_FALSE(fallo.Ok);
  EXPECT_TRUE(fallo.Error.startsWith("No se puede crear el fichero de exportación"));
}

// Every value type goes to the workbook as its own type, read back from
// the sheet's XML.
TEST(ExportacionXlsx, EveryColumnTypeKeepsItsType) {
  // A plain TEST has no fixture base to do this, and the view below needs the application object.
  testing_support::AplicacionQt();
  const char* campos[] = {"Texto", "Entero", "Decimal", "Fecha", "Hora", "FechaHora", "Logico", "Vacio"};
  QStandardItemModel modelo(2, 8);
  for (int c = 0; c < 8; ++c) {
    auto* cabecera = new QStandardItem(campos[c]);
    cabecera->setData(campos[c], FieldNameRole);
    modelo.setHorizontalHeaderItem(c, cabecera);
  }
  const QVariant fila[] = {QString("Nómina <marzo> & \"extra\""), qlonglong(42), 1234.5, QDate(2026, 3, 2),
                           QTime(12, 0), QDateTime(QDate(2026, 3, 2), QTime(18, 0)), true, QVariant()};
  for (int c = 0; c < 8; ++c) {
    modelo.setData(modelo.index(0, c), fila[c], Qt::EditRole);
    // The logical column alone gets a value in the second record, so that false is seen to be
    // written as 0 and not taken for a blank.
    if (c == 6) modelo.setData(modelo.index(1, c), false, Qt::EditRole);
  }
  TGridTableView vista;
  for (const char* campo : campos) vista.AddColumn(campo);
  vista.SetModel(&modelo);
  QTemporaryDir carpeta;
  const TExportResult hecho = ExportGrid(vista, TExportFormat::Excel, carpeta.filePath("tipos"));
  ASSERT_TRUE(hecho.Ok) << hecho.Error.toStdString();
  EXPECT_EQ(hecho.Path, carpeta.filePath("tipos.xlsx"));
  const auto celdas = testing_support::ReadXlsxSheet(hecho.Path);
  struct Caso {
    const char* celda;
    QString tipo, valor, formato;
  };
  // Dates are written as days in the workbook's serial count, where 2 March 2026 is 46083. Times
  // are fractions of a day: noon is 0.5, and 18:00 on that date gives 46083.75. The number format
  // is what tells the three kinds apart.
  const Caso casos[] = {
      {"A1", "inlineStr", "Texto", "General"},
      {"A2", "inlineStr", "Nómina <marzo> & \"extra\"", "General"},
      {"B2", "n", "42", "General"},
      {"C2", "n", "1234.5", "General"},
      {"D2", "n", "46083", "dd/mm/yyyy"},
      {"E2", "n", "0.5", "hh:mm:ss"},
      {"F2", "n", "46083.75", "dd/mm/yyyy hh:mm"},
      {"G2", "b", "1", "General"},
      {"G3", "b", "0", "General"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.celda);
    ASSERT_TRUE(celdas.contains(caso.celda));
    EXPECT_EQ(celdas[caso.celda].Type, caso.tipo);
    EXPECT_EQ(celdas[caso.celda].Value, caso.valor);
    EXPECT_EQ(celdas[caso.celda].NumberFormat, caso.formato);
  }
  EXPECT_FALSE(celdas.contains("H2"));  // a blank value is no cell
  EXPECT_FALSE(celdas.contains("A4"));
}

TEST(PersonalizacionRapida, TheIndicatorsButtonListsAtMostThirtyColumnsAndHidesThem) {
  testing_support::AplicacionQt();
  QStandardItemModel modelo(3, 40);
  TGridTableView vista;
  vista.resize(700, 500);
  // Forty columns against a limit of 30, so the drop-down has to scroll.
  for (int c = 0; c < 40; ++c) {
    modelo.setHorizontalHeaderItem(c, new QStandardItem(QString("Campo%1").arg(c)));
    vista.AddColumn(QString("Campo%1").arg(c));
  }
  vista.SetModel(&modelo);
  vista.ChangeOptions([](TGridViewOptions& o) {
    o.Indicator = true;
    o.ColumnsQuickCustomization = true;
    o.ColumnsQuickCustomizationMaxDropDownCount = 30;
  });
  vista.show();
  QApplication::processEvents();
  auto& arbol = static_cast<TGridTree&>(vista.Tree());
  QToolButton& boton = arbol.QuickCustomizationButton();
  ASSERT_TRUE(boton.isVisible());
  EXPECT_EQ(boton.toolTip(), "Pulse aquí para mostrar u ocultar columnas");
  // Both rectangles are in the tree's coordinates; the button must end where the viewport begins,
  // or it would cover cells.
  EXPECT_LE(boton.geometry().right(), arbol.viewport()->geometry().left());  // over the indicator
  QTest::mouseClick(&boton, Qt::LeftButton);
  QWidget* desplegable = QApplication::activePopupWidget();
  ASSERT_NE(desplegable, nullptr);
  auto* lista = desplegable->findChild<QListWidget*>("ListaPersonalizacionRapida");
  ASSERT_NE(lista, nullptr);
  // The limit concerns the height of the list, not its contents: the forty columns are there to
  // scroll to.
  EXPECT_EQ(lista->count(), 40);
  const int fila = lista->sizeHintForRow(0);
  // The height is checked as a range, from 29 rows to 30 rows and 2 pixels, so small differences
  // in row metrics do not fail the test.
  EXPECT_LE(lista->viewport()->height(), 30 * fila + 2);
  EXPECT_GE(lista->viewport()->height(), 29 * fila);
  EXPECT_TRUE(lista->verticalScrollBar()->isVisible());
  Captura(vista, "personalizacion_rapida");
  Captura(*desplegable, "personalizacion_rapida_lista");
  lista->item(0)->setCheckState(Qt::Unchecked);
  EXPECT_FALSE(vista.Column(0).Visible);
  // Tries to hide the remaining 39 columns. The first 38 go, and the last attempt has to be undone
  // in the list as well as refused by the view.
  for (int c = 1; c < 40; ++c) lista->item(c)->setCheckState(Qt::Unchecked);
  EXPECT_TRUE(vista.Column(39).Visible);  // the last visible column stays
  EXPECT_EQ(lista->item(39)->checkState(), Qt::Checked);
  desplegable->close();
  // Without the indicator there is no button.
  vista.ChangeOptions([](TGridViewOptions& o) { o.Indicator = false; });
  EXPECT_FALSE(boton.isVisible());
}

TEST_F(VistaTabla, ColumnFilterAndFilterBoxAgree) {
  // Conditions on one column are joined with "O", and the columns among themselves with "Y"; the
  // parentheses in the filter text show that grouping.
  vista.SetColumnFilter(cEstado, {{cEstado, TFilterOperator::Equal, "Pendiente"}, {cEstado, TFilterOperator::Equal, "Iniciada"}});
  vista.SetColumnFilter(cFecha, {{cFecha, TFilterOperator::GreaterEqual, QDate(2026, 1, 1)}});
  vista.SetColumnFilter(cEquipo, {{cEquipo, TFilterOperator::Equal, "Sur"}});
  EXPECT_TRUE(vista.FilterBox().isVisible());
  EXPECT_EQ(vista.FilterBoxText(),
            "(Estado es igual a 'Pendiente' O Estado es igual a 'Iniciada') Y Fecha es mayor o igual que '01/01/2026' Y "
            "Equipo es igual a 'Sur'");
  // Sur has three tasks, but "Oferta nueva" has no date, and a blank does not satisfy "on or after
  // 1 January".
  EXPECT_EQ(Filas(), QStringList({"Álbum de fotos", "Nómina marzo"}));
  // Unticking the filter box's check switches the filter off and keeps its text.
  auto* activo = vista.FilterBox().findChild<QCheckBox*>();
  ASSERT_NE(activo, nullptr);
  activo->click();
  EXPECT_EQ(Filas().size(), 7);
  // Switching off clears the Active flag and keeps the conditions, which is why a second click can
  // bring the same two rows back.
  EXPECT_FALSE(vista.Filter().Active);
  EXPECT_FALSE(vista.FilterBoxText().isEmpty());
  activo->click();
  EXPECT_EQ(Filas().size(), 2);
  Captura(vista, "tabla_filtrada");
  // An empty filter hides the box, unlike a filter that is merely switched off, which still has to
  // offer its check.
  vista.SetFilter({});
  EXPECT_FALSE(vista.FilterBox().isVisible());
}

TEST_F(VistaTabla, HitTestNamesThePartUnderThePoint) {
  vista.ChangeOptions([](TGridViewOptions& o) {
    o.Footer = true;
    o.Navigator = true;
    o.Indicator = true;
  });
  vista.SetFooterSummaries({{"Importe", TSummaryKind::Sum, ""}});
  QApplication::processEvents();
  // HitTest takes screen coordinates, so a point inside any of the widgets is converted first.
  auto global = [](QWidget& w, QPoint p) { return w.mapToGlobal(p); };
  int importe = vista.SectionOfColumn(cImporte);
  QPoint enCabecera(vista.Header().sectionViewportPosition(importe) + 5, 5);
  THit hit = vista.HitTest(global(*vista.Header().viewport(), enCabecera));
  EXPECT_EQ(hit.Kind, THitKind::ColumnHeader);
  EXPECT_EQ(hit.Column, cImporte);
  QRect fila = vista.Tree().visualRect(vista.Tree().model()->index(2, importe));
  hit = vista.HitTest(global(*vista.Tree().viewport(), fila.center()));
  EXPECT_EQ(hit.Kind, THitKind::Cell);
  EXPECT_EQ(hit.Column, cImporte);
  // The view is neither sorted nor filtered, so the third row on screen is also source row 2.
  EXPECT_EQ(hit.SourceRow, 2);
  EXPECT_EQ(vista.HitTest(global(vista.GroupByBox(), QPoint(5, 5))).Kind, THitKind::GroupByBox);
  EXPECT_EQ(vista.HitTest(global(vista.FooterBar(), QPoint(fila.center().x(), 5))).Column, cImporte);
  EXPECT_EQ(vista.HitTest(global(vista.Navigator(), QPoint(2, 2))).Kind, THitKind::Navigator);
  // A right click reports the same hit.
  THit recibido;
  QObject::connect(&vista, &TGridView::ContextMenuRequested, [&](const THit& h, const QPoint&) { recibido = h; });
  // The event is built by hand with matching local and global positions and sent straight to the
  // viewport, so no real mouse is involved.
  QContextMenuEvent menu(QContextMenuEvent::Mouse, fila.center(), global(*vista.Tree().viewport(), fila.center()));
  QApplication::sendEvent(vista.Tree().viewport(), &menu);
  EXPECT_EQ(recibido.Kind, THitKind::Cell);
  Captura(vista, "tabla_pie_navegador");
}

TEST_F(VistaTabla, NavigatorAndIncrementalSearchMoveTheFocus) {
  vista.SortBy(cDescripcion, Qt::AscendingOrder);
  vista.ChangeOptions([](TGridViewOptions& o) {
    o.Navigator = true;
    o.IncSearch = true;
  });
  vista.SetIncSearchColumn(cDescripcion);
  vista.Navigator().Button(TNavigatorButton::Last).click();
  // In the sorted order "Revisar caldera" is last, "Oferta nueva" just before it, and "Álbum de
  // fotos" first, since the accent does not push it behind the plain letters.
  EXPECT_EQ(modelo.index(vista.FocusedSourceRow(), 0).data().toString(), "Revisar caldera");
  vista.Navigator().Button(TNavigatorButton::Prior).click();
  // The bookmark is set on "Oferta nueva", and moving to the first record in between makes sure
  // that the return is really a jump.
  vista.Navigator().Button(TNavigatorButton::SaveBookmark).click();
  vista.Navigator().Button(TNavigatorButton::First).click();
  EXPECT_EQ(modelo.index(vista.FocusedSourceRow(), 0).data().toString(), "Álbum de fotos");
  vista.Navigator().Button(TNavigatorButton::GotoBookmark).click();
  EXPECT_EQ(modelo.index(vista.FocusedSourceRow(), 0).data().toString(), "Oferta nueva");
  vista.Tree().setFocus();
  // Typed keys build up one search text, and case is ignored: "lla" finds "Llamar cliente".
  QTest::keyClicks(&vista.Tree(), "lla");
  EXPECT_EQ(modelo.index(vista.FocusedSourceRow(), 0).data().toString(), "Llamar cliente");
  EXPECT_TRUE(vista.IncrementalSearch("ñan"));  // "ñ" is its own letter
  EXPECT_EQ(modelo.index(vista.FocusedSourceRow(), 0).data().toString(), "Ñandú");
  EXPECT_FALSE(vista.IncrementalSearch("zzz"));
}

// The filter builder opens from the navigator and from the filter box with
// the view's whole filter as a tree; what is built there replaces the
// filter, an unreadable value keeps the dialog open on its row, and a filter
// goes to a file and comes back.
TEST_F(VistaTabla, FilterBuilderEditsTheWholeFilterAsATree) {
  vista.SetColumnFilter(cEquipo, {{cEquipo, TFilterOperator::Equal, "Norte"}});
  vista.ChangeOptions([](TGridViewOptions& o) {
    o.Navigator = true;
    o.FilterBox = int(TFilterBoxMode::Always);
  });
  QTemporaryDir carpeta;
  const QString fichero = carpeta.filePath("pendientes");
  int abiertos = 0;
  // Called at both openings. The counter makes the first one edit the filter and the second cancel
  // at once; the cast to a reference throws if some other dialog arrives.
  vista.ExecDialog = [&](QDialog& d) {
    ++abiertos;
    auto& dialogo = dynamic_cast<TFilterBuilderDialog&>(d);
    dialogo.show();
    EXPECT_EQ(dialogo.windowTitle(), "Constructor de filtros");
    const TFilterBuilder& b = dialogo.Builder();
    if (abiertos > 1) return int(QDialog::Rejected);
    using TPath = TFilterBuilder::TPath;
    // A path lists child positions from the root: {} is the root, {1} its second child and {1, 0}
    // the first child of that. A condition's boxes are column, operator and value; a group's first
    // box is its join. They are looked up anew each time instead of being kept across edits.
    auto combos = [&](const TPath& fila) {
      return dialogo.Tree().itemWidget(dialogo.ItemOf(fila), 0)->findChildren<QComboBox*>(Qt::FindDirectChildrenOnly);
    };
    // The column filter is the root's one condition.
    EXPECT_EQ(b.Root().Items.size(), 1u);
    EXPECT_EQ(combos({0})[0]->currentText(), "Equipo");
    EXPECT_EQ(combos({0})[2]->currentText(), "Norte");
    // A group of "O" after it, with Estado = pendiente and Importe > 100.
    dialogo.Tree().setCurrentItem(dialogo.ItemOf({}));
    dialogo.AddGroup();
    combos({1})[0]->setCurrentText("O");
    combos({1, 0})[0]->setCurrentText("Estado");
    combos({1, 0})[2]->setCurrentText("pendiente");
    dialogo.AddCondition();  // after the selected condition, in its group
    EXPECT_EQ(b.At({1}).Items.size(), 2u);
    combos({1, 1})[0]->setCurrentText("Importe");
    combos({1, 1})[1]->setCurrentText("es mayor que");
    // Not a number, so that accepting has something to refuse on an amount column.
    combos({1, 1})[2]->setCurrentText("cien");
    Captura(dialogo, "constructor_filtros");
    // The refused dialog stays open, shows the message and moves the selection to the offending
    // row, {1, 1}.
    dialogo.accept();
    EXPECT_TRUE(dialogo.isVisible());
    EXPECT_EQ(dialogo.ErrorLabel().text(), "Valor no válido");
    EXPECT_EQ(dialogo.Tree().currentItem(), dialogo.ItemOf({1, 1}));
    combos({1, 1})[2]->setCurrentText("100");
    EXPECT_TRUE(dialogo.Apply());
    // To a file and back; a file that holds no filter is refused.
    dialogo.ChooseFile = [&](bool) { return fichero; };
    // The name was chosen without an extension; opening it below as "pendientes.flt" shows that
    // one was added.
    dialogo.SaveAs();
    // The tree is emptied so that the two items found after Open() must have come from the file.
    dialogo.ClearAll();
    EXPECT_TRUE(b.Root().Items.empty());
    dialogo.ChooseFile = [&](bool) { return fichero + ".flt"; };
    dialogo.Open();
    EXPECT_EQ(b.Root().Items.size(), 2u);
    QString mensaje;
    dialogo.ShowMessage = [&](const QString& texto) { mensaje = texto; };
    QFile otro(carpeta.filePath("otro.flt"));
    EXPECT_TRUE(otro.open(QIODevice::WriteOnly) && otro.write("[Vista]\n") > 0);
    // Closing writes out buffered data; without it the dialog might read an empty file.
    otro.close();
    dialogo.ChooseFile = [&](bool) { return otro.fileName(); };
    dialogo.Open();
    EXPECT_EQ(mensaje, "No se puede leer el filtro del fichero " + otro.fileName());
    // A failed Open() leaves the tree as it was instead of clearing it.
    EXPECT_EQ(b.Root().Items.size(), 2u);
    // Rejecting does not take back what Apply() has already given the view, as the filter text
    // checked below shows.
    dialogo.reject();
    return int(QDialog::Rejected);
  };
  vista.Navigator().Button(TNavigatorButton::Filter).click();
  EXPECT_EQ(abiertos, 1);
  EXPECT_EQ(vista.FilterText(), "Equipo es igual a 'Norte' Y (Estado es igual a 'Pendiente' O Importe es mayor que 100)");
  // Of the four Norte tasks, two are pending and only "Revisar caldera", one of those two, costs
  // more than 100.
  EXPECT_EQ(Filas(), QStringList({"Revisar caldera", "Llamar cliente"}));
  Captura(vista, "tabla_filtro_constructor");
  // The filter box's button opens it too; cancelling keeps the filter.
  QPushButton* personalizar = nullptr;
  // The button is found by its caption, since the box may hold several.
  for (auto* boton : vista.FilterBox().findChildren<QPushButton*>()) {
    if (boton->text() == "Personalizar...") personalizar = boton;
  }
  ASSERT_NE(personalizar, nullptr);
  personalizar->click();
  EXPECT_EQ(abiertos, 2);
  EXPECT_EQ(Filas().size(), 2);
}

TEST_F(VistaTabla, BestFitWidensToTheLongestTextOnScreen) {
  // Starts far too narrow, so the width measured afterwards can only come from BestFit.
  vista.SetColumnWidth(cDescripcion, 20);
  vista.BestFit(cDescripcion);
  int ancho = vista.Column(cDescripcion).Width;
  // The lower bound is the width of the longest description; the upper one catches a fit that
  // grows without measure.
  EXPECT_GT(ancho, vista.fontMetrics().horizontalAdvance("archivar facturas"));
  EXPECT_LT(ancho, 300);
}

TEST_F(VistaTabla, DroppingAHeaderOnTheGroupByBoxGroupsAndAlwaysExpandedGroupsStayOpen) {
  // Plays a whole drag by sending the enter and drop events itself. The data lives in the lambda,
  // which is enough because sendEvent delivers before returning.
  auto soltar = [&](QWidget& destino, int columna, bool desdeCaja, QPoint en) {
    QMimeData datos;
    // The payload is the view's address, the column and 1 or 0 for "from the group-by box". The
    // address is taken as a TGridView pointer, since a base pointer may differ in value from one
    // to the derived class.
    datos.setData(kColumnMimeType, QString("%1;%2;%3").arg(quintptr(static_cast<TGridView*>(&vista))).arg(columna).arg(desdeCaja ? 1 : 0).toLatin1());
    QDragEnterEvent entra(en, Qt::MoveAction, &datos, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&destino, &entra);
    QDropEvent suelta(QPointF(en), Qt::MoveAction, &datos, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&destino, &suelta);
  };
  soltar(vista.GroupByBox(), cEstado, false, QPoint(5, 5));
  // The horizontal position decides the level: 2 pixels from the left is before the button for
  // Estado, so Equipo becomes the outer group.
  soltar(vista.GroupByBox(), cEquipo, false, QPoint(2, 5));  // in front of Estado
  EXPECT_EQ(vista.GroupedColumns(), std::vector<int>({cEquipo, cEstado}));
  QTreeView& arbol = vista.Tree();
  EXPECT_FALSE(arbol.isExpanded(arbol.model()->index(0, 0)));
  vista.ChangeOptions([](TGridViewOptions& o) { o.GroupsAlwaysExpanded = true; });
  EXPECT_TRUE(arbol.isExpanded(arbol.model()->index(0, 0)));
  // Has to have no effect while the option is on.
  vista.CollapseAll();
  EXPECT_TRUE(arbol.isExpanded(arbol.model()->index(0, 0)));
  vista.SortBy(cImporte, Qt::AscendingOrder);  // a rebuild keeps them open
  // Looks one level down, at the first state group inside the second team, so inner groups are
  // checked as well as outer ones.
  EXPECT_TRUE(arbol.isExpanded(arbol.model()->index(1, 0).model()->index(0, 0, arbol.model()->index(1, 0))));
  // A group button dropped on the header ungroups its column.
  soltar(*vista.Header().viewport(), cEquipo, true, QPoint(5, 5));
  EXPECT_EQ(vista.GroupedColumns(), std::vector<int>({cEstado}));
}

TEST_F(VistaTabla, PreviewRowsAreTallerAndTheirColumnLeavesTheHeader) {
  // Measured before the preview is switched on, as the height to compare with.
  int alto = vista.Tree().visualRect(vista.Tree().model()->index(0, 0)).height();
  vista.SetColumnVisible(cEquipo, false);
  vista.ChangeOptions([](TGridViewOptions& o) {
    o.PreviewField = "Estado";
    o.PreviewVisible = true;
    o.PreviewMaxLineCount = 1;
    o.Indicator = true;
  });
  vista.SetFocusedSourceRow(2);
  // Estado is hidden because it feeds the preview, Equipo because the test hid it; the two reasons
  // must not disturb each other.
  EXPECT_TRUE(vista.Header().isSectionHidden(vista.SectionOfColumn(cEstado)));
  EXPECT_TRUE(vista.Header().isSectionHidden(vista.SectionOfColumn(cEquipo)));
  EXPECT_GT(vista.Tree().visualRect(vista.Tree().model()->index(0, 0)).height(), alto);
  // Subtracting (-30, 3) from the bottom left corner gives a point 30 pixels to the right and 3
  // up, inside the strip under the cells where the preview text is drawn.
  THit hit = vista.HitTest(vista.Tree().viewport()->mapToGlobal(vista.Tree().visualRect(vista.Tree().model()->index(1, 0)).bottomLeft() - QPoint(-30, 3)));
  EXPECT_EQ(hit.Kind, THitKind::Preview);
  Captura(vista, "vista_previa");
}

}  // namespace
}  // namespace platform::ui::grid
