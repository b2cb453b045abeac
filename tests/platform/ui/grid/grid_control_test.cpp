/*
 * Exercises a grid whose levels show one task model as a table, as bands, as cards or as a chart.
 * The model is given to the grid, which binds it to the active level's view alone; sorts, filters
 * and options set on a view survive while it is unbound. Mouse and key events are sent straight to
 * the widgets, and results are read from the proxies, the header or the painted pixels. Layout
 * texts carry a view's state to another view, which needs the same columns and bands added first.
 * The last tests count the cells read from a large model.
 */
#include <QMenu>
#include <QMouseEvent>
#include <QComboBox>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <set>
#include <tuple>

#include "platform/ui/grid/grid_card_view.h"
#include "platform/ui/grid/grid_chart_view.h"
#include "platform/ui/grid/grid_control.h"
#include "platform/ui/grid/grid_proxies.h"
#include "platform/ui/grid/grid_table_parts.h"
#include "platform/ui/grid/grid_table_view.h"
#include "tests/platform/ui/grid/grid_fixtures.h"
#include "tests/support/qt_app.h"

namespace platform::ui::grid {
namespace {

// Fixes the column numbers used throughout: 0 Descripcion, 1 Estado, 2 sEquipo, 3 Importe, 4
// Fecha. A view built to receive a layout gets its columns from here too, so both sides agree.
void Columnas(TGridView& vista) {
  vista.AddColumn("Descripcion", "Descripción");
  vista.AddColumn("Estado");
  vista.AddColumn("sEquipo", "Equipo");
  vista.AddColumn("Importe");
  vista.AddColumn("Fecha");
}

// Three levels over the seven tasks, numbered in the order they are added: 0 the table, 1 the
// bands, 2 the cards. Level 0 is active when a test begins.
class Rejilla : public ::testing::Test, ConAplicacion {
 protected:
  void SetUp() override {
    LlenarTareas(modelo);
    tabla = new TGridTableView;
    bandas = new TGridBandedView;
    fichas = new TGridCardView;
    // The casts give the list a single element type; three different pointer types would not
    // deduce one.
    for (TGridView* vista : {static_cast<TGridView*>(tabla), static_cast<TGridView*>(bandas), static_cast<TGridView*>(fichas)})
      Columnas(*vista);
    bandas->AddBand("Tarea");
    bandas->AddBand("Importes");
    // Importe and Fecha go to the second band; the other three columns are left in the first.
    bandas->SetColumnBand(3, 1);
    bandas->SetColumnBand(4, 1);
    rejilla.AddLevel(tabla, "Tareas (tabla)");
    rejilla.AddLevel(bandas, "Tareas (bandas)");
    rejilla.AddLevel(fichas, "Tareas (fichas)");
    rejilla.SetModel(&modelo);
    rejilla.resize(760, 400);
    rejilla.show();
    QApplication::processEvents();
  }
  // Declared before rejilla so that it is destroyed after the grid that shows it.
  QStandardItemModel modelo;
  TGrid rejilla;
  TGridTableView* tabla;
  TGridBandedView* bandas;
  TGridCardView* fichas;
};

TEST_F(Rejilla, SwitchingLevelsRebindsOnlyTheActiveView) {
  EXPECT_TRUE(rejilla.Tabs().isVisible());
  EXPECT_EQ(tabla->Model(), &modelo);
  EXPECT_EQ(bandas->Model(), nullptr);
  // The tabs follow the levels' order, so tab 2 activates the cards; the table loses its model in
  // the same step.
  rejilla.Tabs().setCurrentIndex(2);
  EXPECT_EQ(rejilla.ActiveView(), fichas);
  EXPECT_EQ(tabla->Model(), nullptr);
  EXPECT_EQ(fichas->Model(), &modelo);
  EXPECT_EQ(fichas->RecordCount(), 7);
  // An unbound view counts 0 records, not the number it last showed.
  EXPECT_EQ(tabla->RecordCount(), 0);
  // Sorting set while unbound is kept and applied on binding.
  tabla->SortBy(0, Qt::DescendingOrder);
  rejilla.SetActiveLevel(0);
  EXPECT_EQ(tabla->Tree().model()->index(0, 0).data().toString(), "Revisar caldera");
  // One level: no tabs.
  TGrid sola;
  sola.AddLevel(new TGridTableView, "Sola");
  sola.show();
  EXPECT_FALSE(sola.Tabs().isVisible());
}

TEST_F(Rejilla, CardViewShowsOneCardPerRecordAndHidesEmptyRows) {
  rejilla.SetActiveLevel(2);
  fichas->SortBy(0, Qt::AscendingOrder);
  // The first column gives the card's title without a caption; the others read as caption, colon,
  // tab and value. Álbum comes first, so its accent does not send it behind the plain letters.
  EXPECT_EQ(fichas->CardLines(0), QStringList({"Álbum de fotos", "Estado:\tIniciada", "Equipo:\tSur", "Importe:\t40",
                                               "Fecha:\t15/01/2026"}));
  EXPECT_EQ(fichas->CardLines(5).size(), 4);  // "Oferta nueva" has no date
  // With EmptyRows the blank date comes back as a line holding only its caption.
  fichas->ChangeOptions([](TGridViewOptions& o) { o.EmptyRows = true; });
  EXPECT_EQ(fichas->CardLines(5).last(), "Fecha:\t");
  fichas->ChangeOptions([](TGridViewOptions& o) { o.EmptyRows = false; });
  fichas->Area().setFocus();
  // Focus is held as a source row while the Down key moves through the cards as sorted, so the
  // record reached is read back from the model by FocusedSourceRow.
  fichas->SetFocusedSourceRow(modelo.index(1, 0).row());
  QTest::keyClick(&fichas->Area(), Qt::Key_Down);
  EXPECT_EQ(modelo.index(fichas->FocusedSourceRow(), 0).data().toString(), "archivar facturas");
  Captura(rejilla, "fichas");
}

TEST_F(Rejilla, BandedViewKeepsColumnsInTheirBands) {
  rejilla.SetActiveLevel(1);
  bandas->ChangeOptions([](TGridViewOptions& o) { o.Footer = true; });
  bandas->SetFooterSummaries({{"Importe", TSummaryKind::Sum, ",0.00"}});
  // Column 3 belongs to band 1 and position 0 to band 0, so the move leaves the order as it was.
  bandas->MoveColumn(3, 0);  // a column of the second band cannot lead the first
  std::vector<int> orden = bandas->VisualOrder();
  EXPECT_EQ(orden, std::vector<int>({0, 1, 2, 3, 4}));
  EXPECT_GT(static_cast<TGridHeader&>(bandas->Header()).BandHeight(), 0);
  bandas->SetBandVisible(1, false);
  // Hiding a band hides its columns' header sections. Sections are not numbered like columns,
  // hence SectionOfColumn.
  EXPECT_TRUE(bandas->Header().isSectionHidden(bandas->SectionOfColumn(3)));
  bandas->SetBandVisible(1, true);
  Captura(rejilla, "bandas");
}

TEST_F(Rejilla, BandsMoveByTheirHeadersSizeVerticallyAndSeparateRecords) {
  rejilla.SetActiveLevel(1);
  auto& cabecera = static_cast<TGridHeader&>(bandas->Header());
  const QRect importes = cabecera.BandRect(1);
  ASSERT_TRUE(importes.isValid());
  // The "Importes" band dragged onto "Tarea" takes its place, with its columns.
  QTest::mousePress(cabecera.viewport(), Qt::LeftButton, {}, importes.center());
  // No move event is sent in between: the drop is decided by where the button is released, over
  // the first band.
  QTest::mouseRelease(cabecera.viewport(), Qt::LeftButton, {}, cabecera.BandRect(0).center());
  EXPECT_EQ(bandas->BandsInOrder(), std::vector<int>({1, 0}));
  // Columns 3 and 4 travel with their band and keep their order inside it: 3, 4, then 0, 1, 2.
  EXPECT_EQ(bandas->VisualOrder(), std::vector<int>({3, 4, 0, 1, 2}));
  EXPECT_EQ(cabecera.visualIndex(bandas->SectionOfColumn(3)), 0);
  EXPECT_TRUE(bandas->SortedColumns().empty());  // pressing a band never sorts
  // The band order travels with the layout.
  const QString texto = bandas->LayoutText();
  EXPECT_TRUE(texto.contains("[Bandas]\nBanda0=1;1\nBanda1=0;1\n"));
  TGridBandedView copia;
  Columnas(copia);
  copia.AddBand("Tarea");
  copia.AddBand("Importes");
  // The text restores the order of bands that exist already, which is why the copy adds both
  // before reading it.
  ASSERT_TRUE(copia.ApplyLayoutText(texto));
  EXPECT_EQ(copia.BandsInOrder(), std::vector<int>({1, 0}));
  EXPECT_TRUE(copia.LayoutText().contains("[Bandas]\nBanda0=1;1\nBanda1=0;1\n"));
  // A restored indicator brings its quick column customisation (30 entries).
  ASSERT_TRUE(copia.ApplyLayoutText("[Vista]\nIndicator=1\nColumnLineCount=2\n"));
  EXPECT_TRUE(copia.Options().ColumnsQuickCustomization);
  EXPECT_EQ(copia.Options().ColumnsQuickCustomizationMaxDropDownCount, 30);
  EXPECT_EQ(copia.Options().ColumnLineCount, 2);

  // Vertical sizing: the foot of the headers dragged down two lines.
  bandas->ChangeOptions([](TGridViewOptions& o) { o.ColumnVertSizing = true; });
  const int alto = cabecera.height();
  const int linea = cabecera.fontMetrics().height();
  // Two pixels above the header's lower edge, within the strip that AtSizingEdge takes as the
  // sizing handle.
  const QPoint pie(importes.center().x(), cabecera.height() - 2);
  EXPECT_TRUE(cabecera.AtSizingEdge(pie));
  QTest::mousePress(cabecera.viewport(), Qt::LeftButton, {}, pie);
  // Built by hand so that it reports the left button as held while no button changes, which is
  // what a drag looks like to the header.
  QMouseEvent mover(QEvent::MouseMove, QPointF(pie + QPoint(0, 2 * linea)), cabecera.viewport()->mapToGlobal(QPointF(pie + QPoint(0, 2 * linea))),
                    Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(cabecera.viewport(), &mover);
  QTest::mouseRelease(cabecera.viewport(), Qt::LeftButton, {}, pie + QPoint(0, 2 * linea));
  // The distance dragged is turned into whole lines: two line heights down bring the count to 3.
  EXPECT_EQ(bandas->Options().ColumnLineCount, 3);
  QApplication::processEvents();
  // The header's real height changes only after events are processed; one pixel of tolerance is
  // allowed.
  EXPECT_GE(cabecera.height(), alto + 2 * linea - 1);
  QTreeView& arbol = bandas->Tree();
  // ColumnLineCount applies to the records too, so a row is now at least three lines high.
  const int filaTres = arbol.visualRect(arbol.model()->index(0, 0)).height();
  EXPECT_GE(filaTres, 3 * linea);

  // A row separator of one pixel under every record.
  bandas->ChangeOptions([](TGridViewOptions& o) { o.RowSeparatorWidth = 1; });
  QApplication::processEvents();
  const QRect fila = arbol.visualRect(arbol.model()->index(0, 0));
  // The separator is added to the row's height, not taken from its three lines of text.
  EXPECT_EQ(fila.height(), filaTres + 1);
  const QImage imagen = arbol.viewport()->grab().toImage();
  // The separator occupies the row's last pixel line and has the palette's Mid colour; 40 pixels
  // in is just a point along it.
  EXPECT_EQ(imagen.pixelColor(fila.left() + 40, fila.bottom()).rgb(), arbol.palette().color(QPalette::Mid).rgb());
  // Changed after the measurements, for the capture alone: a text long enough to need several
  // lines.
  modelo.setData(modelo.index(0, 0), "Revisar caldera y radiadores de la planta baja antes del invierno");
  Captura(rejilla, "bandas_movidas");
}

// Checks the sums by comparing "category=value" texts, and the drawing by searching the chart's
// area for a point that ValueAt recognises.
TEST(VistaGrafico, SumsASeriesPerCategoryAndDrawsEveryDiagram) {
  testing_support::AplicacionQt();
  QStandardItemModel modelo;
  LlenarTareas(modelo);
  TGrid rejilla;
  auto* grafico = new TGridChartView;
  // Estado is neither category nor series; it is there as column 0 so that the filter further down
  // can use it.
  grafico->AddColumn("Estado");
  grafico->SetCategoryField("sEquipo", "Equipo");
  grafico->AddSeries("Importe");
  rejilla.AddLevel(new TGridTableView, "Tareas (tabla)");
  rejilla.AddLevel(grafico, "Tareas (gráfico)");
  rejilla.SetModel(&modelo);
  rejilla.resize(620, 360);
  rejilla.show();
  rejilla.SetActiveLevel(1);
  QApplication::processEvents();
  // Reads the points afresh at each call and shows the first series only.
  auto puntos = [&] {
    QStringList textos;
    for (const auto& p : grafico->Points()) textos << QString("%1=%2").arg(p.Category).arg(p.Values[0]);
    return textos;
  };
  EXPECT_EQ(puntos(), QStringList({"Norte=215.75", "Sur=340"}));
  EXPECT_EQ(grafico->ValueHint(0, 0), "Importe para Norte es 215,75");
  QStringList diagramas;
  for (int i = 0; i < grafico->DiagramSelector().count(); ++i) diagramas << grafico->DiagramSelector().itemText(i);
  EXPECT_EQ(diagramas, QStringList({"Sin diagrama", "Diagrama de columnas", "Diagrama de barras", "Diagrama de líneas",
                                    "Diagrama de áreas", "Diagrama de sectores"}));
  // Every diagram draws each value where a hint finds it.
  for (int d = 1; d <= 5; ++d) {
    // The selector's position equals the diagram's enum value. The loop starts at 1 because entry
    // 0 is "Sin diagrama", which has nothing to find.
    grafico->DiagramSelector().setCurrentIndex(d);
    EXPECT_EQ(int(grafico->Diagram()), d);
    // Grabbing paints the diagram just chosen, so the search below looks at it and not at the
    // previous one.
    const QImage imagen = grafico->Area().grab().toImage();
    bool encontrado = false;
    // Looks at every third pixel both ways until a point answers (0, 1): series 0, category 1,
    // which is Sur.
    for (int y = 0; y < imagen.height() && !encontrado; y += 3)
      for (int x = 0; x < imagen.width() && !encontrado; x += 3)
        encontrado = grafico->ValueAt(QPoint(x, y)) == std::pair<int, int>(0, 1);
    EXPECT_TRUE(encontrado) << d;
    if (d == 1) Captura(rejilla, "grafico_columnas");
    if (d == 5) Captura(rejilla, "grafico_sectores");
  }
  // The filter applies; a change of the source reaches the chart.
  grafico->SetColumnFilter(0, {{0, TFilterOperator::Equal, "Pendiente"}});
  EXPECT_EQ(puntos(), QStringList({"Norte=135.75", "Sur=300"}));
  // This task made up all of Sur's pending 300, so the sum becomes 100 with no call on the chart.
  modelo.setData(modelo.index(2, 3), 100.0);  // "Nómina marzo", Sur
  EXPECT_EQ(puntos(), QStringList({"Norte=135.75", "Sur=100"}));
  // Without a category every record is one category.
  grafico->SetCategoryField({});
  // The filter still holds, so the single category has 135.75 + 100 = 235.75.
  EXPECT_EQ(puntos(), QStringList({"Datos=235.75"}));
  EXPECT_TRUE(grafico->LayoutText().contains("Tipo=Gráfico"));
}

// The tool box's customise button lists the series with a tick each; an
// untick leaves the series out of the drawing and the legend's colours.
TEST(VistaGrafico, TheCustomiseButtonChoosesTheSeriesDrawn) {
  testing_support::AplicacionQt();
  QStandardItemModel modelo(0, 3);
  // These headers have only their texts and no FieldNameRole, so the field names given to the
  // chart are matched against the captions.
  modelo.setHorizontalHeaderLabels({"Equipo", "Horas", "Importe"});
  const std::tuple<const char*, double, double> filas[] = {{"Norte", 2, 50}, {"Sur", 3, 80}, {"Norte", 1, 20}};
  for (const auto& [equipo, horas, importe] : filas) {
    QList<QStandardItem*> items{new QStandardItem(equipo), new QStandardItem, new QStandardItem};
    // Stored as doubles under EditRole, so the amounts reach the chart as numbers and not as
    // texts.
    items[1]->setData(horas, Qt::EditRole);
    items[2]->setData(importe, Qt::EditRole);
    modelo.appendRow(items);
  }
  TGrid rejilla;
  auto* grafico = new TGridChartView;
  grafico->SetCategoryField("Equipo");
  grafico->AddSeries("Horas");
  grafico->AddSeries("Importe");
  rejilla.AddLevel(grafico, "Gráfico");
  rejilla.SetModel(&modelo);
  rejilla.resize(620, 360);
  rejilla.show();
  EXPECT_TRUE(grafico->CustomizeButton().isHidden());
  // The first flag shows the customise button and the second the diagram selector, each without
  // the other.
  grafico->SetToolBox(true, false);
  EXPECT_FALSE(grafico->CustomizeButton().isHidden());
  EXPECT_TRUE(grafico->DiagramSelector().isHidden());
  QApplication::processEvents();
  // Collects the series that can be hit in the area, sampling every second pixel. It repaints
  // first so that the answer reflects the current choice; a negative series means the point hits
  // no value.
  auto dibujadas = [&] {
    grafico->Area().grab();
    std::set<int> series;
    for (int y = 0; y < grafico->Area().height(); y += 2)
      for (int x = 0; x < grafico->Area().width(); x += 2)
        if (int s = grafico->ValueAt(QPoint(x, y)).first; s >= 0) series.insert(s);
    return series;
  };
  EXPECT_EQ(dibujadas(), (std::set<int>{0, 1}));
  QMenu& menu = *grafico->CustomizeButton().menu();
  // The menu's entries are prepared when it is about to show. Emitting the signal does this
  // without opening a popup, which would wait for input.
  emit menu.aboutToShow();
  QAction* horas = nullptr;
  for (QAction* accion : menu.actions())
    if (accion->text() == "Horas") horas = accion;
  ASSERT_NE(horas, nullptr);
  EXPECT_TRUE(horas->isChecked());
  horas->setChecked(false);
  EXPECT_EQ(grafico->ShownSeries(), std::vector<int>({1}));
  EXPECT_EQ(dibujadas(), (std::set<int>{1}));
  // Norte's two rows give 2 + 1 = 3 hours. Series numbers do not shift when one is hidden, so 0 is
  // still Horas.
  EXPECT_EQ(grafico->ValueHint(0, 0), "Horas para Norte es 3");  // hidden, still summed
  grafico->SetSeriesVisible(0, true);
  EXPECT_EQ(dibujadas(), (std::set<int>{0, 1}));
}

TEST_F(Rejilla, LayoutTextRoundTripsAndHiddenColumnsStayHidden) {
  tabla->SetColumnVisible(2, false);
  tabla->SetColumnWidth(3, 130);
  tabla->MoveColumn(4, 1);
  tabla->SortBy(3, Qt::DescendingOrder);
  tabla->GroupBy(1);
  // The pattern and its display text contain semicolon, backslash and line break, the characters
  // the layout format itself uses, so the round trip holds only if they are escaped.
  tabla->SetColumnFilter(0, {{0, TFilterOperator::Like, "%a%;b\\c\nd", {}, "con ; y \\"}});
  tabla->SetColumnFilter(4, {{4, TFilterOperator::Between, QDate(2026, 1, 1), QDate(2026, 12, 31)}});
  TGridFilter conGrupos = tabla->Filter();  // and the builder's groups
  // A negated group with a condition and a nested group, so that the text must record depth as
  // well as order.
  conGrupos.Tree = TFilterNode::Group(
      TFilterJoin::NotOr, {TFilterNode::Leaf({3, TFilterOperator::Greater, 10.5}),
                           TFilterNode::Group(TFilterJoin::And, {TFilterNode::Leaf({1, TFilterOperator::Equal, "Norte"}),
                                                                 TFilterNode::Leaf({2, TFilterOperator::IsBlank})})});
  tabla->SetFilter(conGrupos);
  tabla->SetFooterSummaries({{"Importe", TSummaryKind::Sum, "Total: ,0.00"}});
  tabla->SetGroupSummaries({{"Descripcion", TSummaryKind::Count, "", TSummaryPosition::GroupRow}});
  tabla->ChangeOptions([](TGridViewOptions& o) {
    o.Footer = true;
    o.PreviewField = "Descripcion";
    o.PreviewVisible = true;
    o.PreviewMaxLineCount = 2;
    o.GridLines = int(TGridLines::Horizontal);
  });
  // Moves to the cards before the text is taken: the table is then unbound and its layout says
  // LevelActive=0.
  rejilla.SetActiveLevel(2);
  QString texto = tabla->LayoutText();
  EXPECT_TRUE(texto.contains("LevelActive=0\n"));
  // Each node starts with its depth, then G with the join's number or C with a condition. Here 3
  // is NotOr and 0 is And; the condition names its field instead of a column number, and d: marks
  // 10.5 as a double.
  EXPECT_TRUE(texto.contains("Nodo0=0;G;3\nNodo1=1;C;Importe;4;d:10.5;n:;\nNodo2=1;G;0\n"));

  // A fresh view of the same columns reads it back.
  TGrid otra;
  auto* copia = new TGridTableView;
  Columnas(*copia);
  // The copy sits at level 1 and is inactive while it reads the text, so the layout cannot depend
  // on the level's place or on a bound model.
  otra.AddLevel(new TGridCardView, "Fichas");
  otra.AddLevel(copia, "Tabla");
  otra.SetModel(&modelo);
  // The added lines name an unknown property and a column that does not exist. Both are passed
  // over without failing the rest, as the equal text below proves.
  ASSERT_TRUE(copia->ApplyLayoutText(texto + "[Vista]\nPropiedadNueva=3\n[Columna9]\nNombreColumna=NoExiste\nAnchura=5\n"));
  EXPECT_EQ(copia->LayoutText(), texto);
  EXPECT_FALSE(copia->Column(2).Visible);
  otra.SetActiveLevel(1);
  otra.resize(700, 360);
  otra.show();
  copia->ExpandAll();
  EXPECT_TRUE(copia->Header().isSectionHidden(copia->SectionOfColumn(2)));
  EXPECT_EQ(copia->Column(3).Width, 130);
  // The last column shown reaches the right edge.
  EXPECT_GE(copia->Header().sectionSize(copia->SectionOfColumn(3)), 130);
  EXPECT_TRUE(copia->Header().isSectionHidden(copia->SectionOfColumn(0)));  // shown as the preview
  EXPECT_EQ(copia->Header().visualIndex(copia->SectionOfColumn(4)), 1);
  EXPECT_EQ(copia->GroupedColumns(), std::vector<int>({1}));
  EXPECT_EQ(copia->Filter(), tabla->Filter());
  EXPECT_EQ(copia->Options(), tabla->Options());
  // The active level is marked by the layout.
  tabla->ApplyLayoutText("[Vista]\nLevelActive=1\n");
  // The cards were active; the table is chosen because its layout, just applied, carries
  // LevelActive=1.
  rejilla.ActivateTaggedLevel();
  EXPECT_EQ(rejilla.ActiveView(), tabla);
  // A text without any section is not a layout, and the answer is false.
  EXPECT_FALSE(tabla->ApplyLayoutText("no es una configuración"));
  // A preview field that no longer exists leaves the preview off.
  tabla->ApplyLayoutText("[Vista]\nPreviewField=mNotas\nPreviewMaxLineCount=-1\n");
  EXPECT_FALSE(tabla->Options().PreviewVisible);
  // The line count of -1 is refused as well and the earlier 2 is kept.
  EXPECT_EQ(tabla->Options().PreviewMaxLineCount, 2);
}

// ---- grid mode

class Proveedor : public IGridModeProvider {
 public:
  void SortingChanged(const std::vector<TSortKey>& keys) override { orden = keys; }
  void FilterChanged(const TGridFilter& filter) override { filtro = filter; }
  std::vector<std::pair<QVariant, QString>> FilterValues(int) override { return {{"x", "X"}}; }
  // Gives one value however many are asked for; the test sets a single footer item to match.
  std::vector<QVariant> FooterValues(const std::vector<TSummaryDef>& items) override {
    pedidos = items.size();
    return {QVariant(99.5)};
  }
  // Differs on purpose from the model's 100,000 rows, to tell which of the two the view reports.
  int RecordCount() override { return 123456; }
  std::vector<TSortKey> orden;
  TGridFilter filtro;
  size_t pedidos = 0;
};

TEST_F(Rejilla, GridModeAsksTheOwnerInsteadOfReadingAllRows) {
  ModeloGrande grande(100000);
  Proveedor proveedor;
  rejilla.SetModel(&grande);
  // Grouping is set before grid mode so that entering the mode has something to undo: both
  // groupings go and their columns are visible again.
  tabla->GroupBy(1);
  tabla->GroupBy(2);
  tabla->SetGridModeProvider(&proveedor);
  tabla->SetGridMode(true);
  EXPECT_TRUE(tabla->GroupedColumns().empty());
  EXPECT_TRUE(tabla->Column(1).Visible && tabla->Column(2).Visible);
  // The grouping above may read the rows at will; only reads made after this point count towards
  // the limit.
  grande.leidas.clear();
  tabla->SortBy(0, Qt::DescendingOrder);
  ASSERT_EQ(proveedor.orden.size(), 1u);
  EXPECT_EQ(proveedor.orden[0].Order, Qt::DescendingOrder);
  tabla->SetColumnFilter(1, {{1, TFilterOperator::Equal, "Equipo 3"}});
  EXPECT_EQ(proveedor.filtro.Conditions.size(), 1u);
  tabla->SetFooterSummaries({{"Importe", TSummaryKind::Sum, "0.0"}});
  // The owner's 99.5 passes through the item's format and shows with a decimal comma.
  EXPECT_EQ(tabla->FooterText(3), "99,5");
  EXPECT_EQ(tabla->FilterValues(1).front().second, "X");
  EXPECT_EQ(tabla->RecordCount(), 123456);
  QApplication::processEvents();
  // After a sort, a filter, a sum and a repaint the reads stay under 200, far from the 100,000
  // rows.
  EXPECT_LT(grande.leidas.size(), 200u);
}

TEST_F(Rejilla, ScrollingHundredThousandRowsReadsOnlyVisibleRows) {
  ModeloGrande grande(100000);
  rejilla.SetModel(&grande);
  QApplication::processEvents();
  // Forgets the reads of binding and first painting, so that the counts below belong to the two
  // jumps.
  grande.leidas.clear();
  tabla->RowScrollBar().setValue(50000);
  // repaint draws at once; an update could be merged with the next jump and this position would
  // never be painted.
  tabla->Tree().viewport()->repaint();
  tabla->RowScrollBar().setValue(99000);
  tabla->Tree().viewport()->repaint();
  // The lower bound shows that the jumps did paint rows; without it a view that drew nothing would
  // pass the upper one.
  EXPECT_GT(grande.leidas.size(), 10u);
  EXPECT_LT(grande.leidas.size(), 200u);
}

}  // namespace
}  // namespace platform::ui::grid
