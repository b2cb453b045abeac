/*
 * Checks the sorting, filtering, grouping and summaries of the grid's data controller, the texts
 * made from its values, and the two item models that present its rows. The controller reads a
 * seven-row task model and turns record positions into source rows; the rows proxy and the group
 * proxy are both built on that one controller. A test changes the controller or the source model,
 * then compares the resulting order, values or indexes with expectations worked out from the same
 * seven rows. The proxy tests also keep a model tester on each proxy, so a structural error ends
 * the run even where no expectation is written.
 */
#include <QAbstractItemModelTester>
#include <QStandardItemModel>
#include <gtest/gtest.h>

#include "platform/ui/grid/grid_data_controller.h"
#include "platform/ui/grid/grid_format.h"
#include "platform/ui/grid/grid_proxies.h"
#include "platform/os/format_settings.h"
#include "tests/platform/ui/grid/grid_fixtures.h"
#include "tests/support/qt_app.h"

namespace platform::ui::grid {
namespace {

// Column numbers of the task model, in its column order: conditions, sort keys, the title list and
// the items of appended rows all rely on this order.
enum { kDescripcion, kEstado, kEquipo, kImporte, kFecha };

// Members are destroyed in reverse order, so the controller goes before the model it was given.
// Keep the model declared first.
class Controlador : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::AplicacionQt();
    LlenarTareas(modelo);
    controlador.SetModel(&modelo);
  }
  // Walks record positions, not source rows, so the list reflects filter, sort and grouping
  // together. Group rows take no position here, which lets a group's First index straight into
  // this list.
  QStringList Orden(int columna = kDescripcion) {
    QStringList textos;
    for (int p = 0; p < controlador.RecordCount(); ++p)
      textos << modelo.index(controlador.SourceRow(p), columna).data().toString();
    return textos;
  }
  QStandardItemModel modelo;
  TGridDataController controlador;
};

// "Álbum" precedes "archivar" only if Á counts as a and case is ignored, since l comes before r.
// "Ñandú" follows "Nómina" only if Ñ is a letter of its own: read as a plain n, "nandu" would come
// before "nomina".
TEST_F(Controlador, SortsTextsIgnoringCaseAndAccentsWithEnyeAfterN) {
  controlador.SetSortKeys({{kDescripcion, Qt::AscendingOrder}});
  EXPECT_EQ(Orden(), QStringList({"Álbum de fotos", "archivar facturas", "Llamar cliente", "Nómina marzo", "Ñandú",
                                  "Oferta nueva", "Revisar caldera"}));
}

// Descending Equipo puts the three Sur records ahead of the four Norte ones. Within Sur the date
// ascends, and "Oferta nueva", which has no date, leads.
TEST_F(Controlador, SortsByTwoColumnsWithBlanksFirst) {
  controlador.SetSortKeys({{kEquipo, Qt::DescendingOrder}, {kFecha, Qt::AscendingOrder}});
  EXPECT_EQ(Orden(), QStringList({"Oferta nueva", "Álbum de fotos", "Nómina marzo", "archivar facturas",
                                  "Llamar cliente", "Ñandú", "Revisar caldera"}));
}

TEST_F(Controlador, FilterConditionsOfAColumnAreJoinedByOrAndColumnsByAnd) {
  TGridFilter filtro;
  // The lower-case "pendiente" must still match the cells holding "Pendiente": equality on texts
  // ignores case.
  filtro.SetColumn(kEstado, {{kEstado, TFilterOperator::Equal, "pendiente"}, {kEstado, TFilterOperator::Equal, "Iniciada"}});
  filtro.SetColumn(kImporte, {{kImporte, TFilterOperator::Greater, 50}});
  controlador.SetFilter(filtro);
  EXPECT_EQ(Orden(), QStringList({"Revisar caldera", "Nómina marzo", "Ñandú"}));
  EXPECT_EQ(filtro.Text([](int c) { return c == kEstado ? QString("Estado") : QString("Importe"); }),
            "(Estado es igual a 'pendiente' O Estado es igual a 'Iniciada') Y Importe es mayor que 50");
  // The conditions stay in the filter; switching it off is enough to let the seven records through
  // again.
  filtro.Active = false;
  controlador.SetFilter(filtro);
  EXPECT_EQ(controlador.RecordCount(), 7);
}

TEST_F(Controlador, FilterOperatorsTable) {
  struct Caso {
    TFilterCondition condicion;
    QStringList esperado;
  };
  // In Like patterns % stands for any run of characters and _ for exactly one, so "n_mina%" finds
  // "Nómina marzo". NotLike "%a%" leaves nothing because accents are ignored too: "Álbum de fotos"
  // has no plain a, yet its Á matches. LessEqual 15.25 keeps three records, and NotEqual "NORTE"
  // leaves just the Sur ones, again without regard to case.
  const Caso casos[] = {
      {{kDescripcion, TFilterOperator::Like, "%FACT%"}, {"archivar facturas"}},
      {{kDescripcion, TFilterOperator::Like, "n_mina%"}, {"Nómina marzo"}},
      {{kDescripcion, TFilterOperator::NotLike, "%a%"}, {}},
      {{kFecha, TFilterOperator::IsBlank, {}}, {"Oferta nueva"}},
      {{kFecha, TFilterOperator::Between, QDate(2026, 2, 1), QDate(2026, 3, 2)},
       {"Revisar caldera", "Llamar cliente", "Ñandú"}},
      {{kImporte, TFilterOperator::LessEqual, 15.25}, {"archivar facturas", "Llamar cliente", "Oferta nueva"}},
      {{kEquipo, TFilterOperator::NotEqual, "NORTE"}, {"Álbum de fotos", "Nómina marzo", "Oferta nueva"}},
  };
  for (const auto& caso : casos) {
    TGridFilter filtro;
    filtro.Conditions = {caso.condicion};
    controlador.SetFilter(filtro);
    EXPECT_EQ(Orden(), caso.esperado) << caso.condicion.Value.toString().toStdString();
  }
}

// The builder's groups join freely, negate, and sit beside the column
// filters; a column's value list takes that column out of the groups.
TEST_F(Controlador, BuilderGroupsJoinByAnyOperatorBesideTheColumnFilters) {
  using N = TFilterNode;
  auto c = [](int columna, TFilterOperator op, QVariant valor) { return N::Leaf({columna, op, valor}); };
  TGridFilter filtro;
  // Only "archivar facturas" and "Llamar cliente" fail both branches: they belong to Norte with
  // less than 50, so the negated group rejects them, and neither is a pending task above 100. The
  // Sur records pass through the negated group whatever their amount.
  filtro.Tree = N::Group(TFilterJoin::Or, {
      N::Group(TFilterJoin::And, {c(kEstado, TFilterOperator::Equal, "Pendiente"), c(kImporte, TFilterOperator::Greater, 100)}),
      N::Group(TFilterJoin::NotAnd, {c(kEquipo, TFilterOperator::Equal, "Norte"), c(kImporte, TFilterOperator::Less, 50)}),
  });
  controlador.SetFilter(filtro);
  EXPECT_EQ(Orden(), QStringList({"Revisar caldera", "Álbum de fotos", "Nómina marzo", "Ñandú", "Oferta nueva"}));
  auto titulo = [](int columna) { return QStringList({"Descripción", "Estado", "Equipo", "Importe", "Fecha"})[columna]; };
  EXPECT_EQ(filtro.Text(titulo),
            "(Estado es igual a 'Pendiente' Y Importe es mayor que 100) O NO (Equipo es igual a 'Norte' Y Importe es menor que 50)");

  // The column filter is joined to the whole tree by And, so "Oferta nueva", which has no date,
  // drops out although the groups accept it. In the text the column filter comes first and the
  // tree gets a pair of brackets of its own to keep its Or together.
  filtro.SetColumn(kFecha, {{kFecha, TFilterOperator::IsNotBlank}});
  controlador.SetFilter(filtro);
  EXPECT_EQ(Orden(), QStringList({"Revisar caldera", "Álbum de fotos", "Nómina marzo", "Ñandú"}));
  EXPECT_TRUE(filtro.Text(titulo).startsWith("Fecha no está vacío Y ((Estado"));

  // "(Todos)" on Equipo: the negated group keeps only its Importe condition.
  filtro.ClearColumn(kEquipo);
  // What remains of the negated group is NOT (Importe < 50). "Álbum de fotos" had passed only
  // because it is not in Norte; its amount is below 50, so it now leaves.
  controlador.SetFilter(filtro);
  EXPECT_EQ(Orden(), QStringList({"Revisar caldera", "Nómina marzo", "Ñandú"}));
  // A cell the groups test changes: the controller filters again.
  modelo.item(5, kImporte)->setData(20.0, Qt::EditRole);
  // Ñandú's amount fell to 20, so NOT (Importe < 50) no longer holds for it. Importe is tested
  // only inside the tree here, so the controller must look there too when deciding whether an edit
  // matters.
  EXPECT_EQ(Orden(), QStringList({"Revisar caldera", "Nómina marzo"}));
}

// What a builder's tree becomes: column filters where the shape allows,
// the builder's groups otherwise; the whole filter goes back to one tree.
TEST(FiltroArbol, TreesBecomeColumnFiltersWhereTheyCan) {
  using N = TFilterNode;
  auto c = [](int columna, QVariant valor) { return N::Leaf({columna, TFilterOperator::Equal, valor}); };
  auto Y = [](std::vector<N> items) { return N::Group(TFilterJoin::And, std::move(items)); };
  auto O = [](std::vector<N> items) { return N::Group(TFilterJoin::Or, std::move(items)); };
  struct Caso {
    const char* nombre;
    N arbol;
    std::vector<int> columnas;  // of the column filters, in order
    std::vector<int> todas;     // columns whose conditions must all hold
    size_t enArbol;             // items left in the builder's groups
  };
  // A top-level And is split by column. An Or over one column becomes that column's filter, and an
  // And over one column does too but is also listed in AllOfColumns. Groups of one item are
  // unwrapped and empty ones dropped. In "columna repetida" Estado also occurs in a group mixed
  // with Importe, so both items stay in the tree and only Equipo moves out. An Or at the root, or
  // a negated group, stays in the tree.
  const Caso casos[] = {
      {"columnas", Y({c(kEstado, "P"), O({c(kEquipo, "N"), c(kEquipo, "S")})}), {kEstado, kEquipo}, {}, 0},
      {"todas", Y({c(kEstado, "P"), Y({c(kImporte, 1), c(kImporte, 2)})}), {kEstado, kImporte}, {kImporte}, 0},
      {"grupo de uno", Y({Y({O({c(kEstado, "P")})}), N::Group(TFilterJoin::Or)}), {kEstado}, {}, 0},
      {"columna repetida", Y({c(kEstado, "P"), O({c(kEstado, "I"), c(kImporte, 1)}), c(kEquipo, "N")}), {kEquipo}, {}, 2},
      {"raíz O", O({c(kEstado, "P"), c(kEquipo, "N")}), {}, {}, 2},
      {"negado", Y({N::Group(TFilterJoin::NotOr, {c(kEstado, "P")}), c(kEquipo, "N")}), {kEquipo}, {}, 1},
  };
  for (const Caso& caso : casos) {
    TGridFilter filtro = TGridFilter::FromTree(caso.arbol);
    EXPECT_EQ(filtro.Columns(), caso.columnas) << caso.nombre;
    EXPECT_EQ(filtro.AllOfColumns, caso.todas) << caso.nombre;
    EXPECT_EQ(filtro.Tree.Items.size(), caso.enArbol) << caso.nombre;
    // Going back to a single tree and splitting it again must give an equal filter, so AsTree has
    // to keep the column filters, the all-must-hold columns and the remaining groups.
    EXPECT_EQ(TGridFilter::FromTree(filtro.AsTree()), filtro) << caso.nombre;
  }
  // Groups that hold nothing but empty groups impose no condition, so the filter counts as empty.
  EXPECT_TRUE(TGridFilter::FromTree(Y({O({}), Y({})})).IsEmpty());
}

TEST_F(Controlador, GroupsByTwoColumnsWithCountsAndSummaries) {
  // The four settings are made as one update, and the results are read only after EndUpdate.
  controlador.BeginUpdate();
  controlador.SetGroupColumns({kEquipo, kEstado});
  controlador.SetSortKeys({{kImporte, Qt::DescendingOrder}});
  controlador.SetGroupSummaries({{kImporte, TSummaryKind::Sum, {}, TSummaryPosition::GroupFooter},
                                 {kDescripcion, TSummaryKind::Count, {}, TSummaryPosition::GroupRow}});
  controlador.SetFooterSummaries({{kImporte, TSummaryKind::Sum, ",0.00"},
                                  {kImporte, TSummaryKind::Max},
                                  {kFecha, TSummaryKind::Min},
                                  {kImporte, TSummaryKind::Average},
                                  {kFecha, TSummaryKind::Count}});
  controlador.EndUpdate();
  // TopGroups and Children hold indexes into this one list rather than groups. Siblings are in
  // ascending order, so Norte is first and Pendiente is the second of its children.
  const auto& grupos = controlador.Groups();
  ASSERT_EQ(controlador.TopGroups().size(), 2u);
  const auto& norte = grupos[controlador.TopGroups()[0]];
  EXPECT_EQ(norte.DisplayText, "Norte");
  EXPECT_EQ(norte.Count, 4);
  ASSERT_EQ(norte.Children.size(), 3u);  // Iniciada, Pendiente, Terminada
  const auto& pendientes = grupos[norte.Children[1]];
  EXPECT_EQ(pendientes.DisplayText, "Pendiente");
  EXPECT_EQ(pendientes.Count, 2);
  // Summaries follow the order in which they were set, whatever their position: 0 is the sum for
  // the footer, 1 the count for the group row.
  EXPECT_DOUBLE_EQ(pendientes.Summaries[0].toDouble(), 135.75);
  EXPECT_EQ(pendientes.Summaries[1].toInt(), 2);
  // Records of a group are consecutive and sorted inside it.
  EXPECT_EQ(Orden().mid(pendientes.First, 2), QStringList({"Revisar caldera", "Llamar cliente"}));
  // The earliest date ignores the record without one, while the count of Fecha still includes it
  // and gives 7. The average is 555.75 over seven records.
  const auto& pie = controlador.FooterValues();
  EXPECT_EQ(FormatValue(pie[0], controlador.FooterSummaries()[0].Format), "555,75");
  EXPECT_DOUBLE_EQ(pie[1].toDouble(), 300);
  EXPECT_EQ(pie[2].toDate(), QDate(2025, 12, 20));
  EXPECT_NEAR(pie[3].toDouble(), 555.75 / 7, 1e-9);
  EXPECT_EQ(pie[4].toInt(), 7);
  // With nulls ignored the undated record is no longer counted, so 7 becomes 6. The values are
  // fetched again after the switch.
  controlador.SetNullIgnore(true);
  EXPECT_EQ(controlador.FooterValues()[4].toInt(), 6);
}

TEST_F(Controlador, ValueListHoldsDistinctValuesInOrder) {
  // Each entry is a pair whose second part is the text shown. The seven records hold three
  // distinct states, and the list comes sorted rather than in source order.
  auto valores = controlador.FilterValues(kEstado);
  ASSERT_EQ(valores.size(), 3u);
  EXPECT_EQ(valores[0].second, "Iniciada");
  EXPECT_EQ(valores[2].second, "Terminada");
  EXPECT_EQ(controlador.FilterValues(kFecha).size(), 6u);  // the blank date is left out
}

TEST_F(Controlador, SourceChangesRebuildAndUnrelatedCellsAreForwarded) {
  // Importe is the only column the controller depends on here, with no filter or grouping set;
  // that decides which of the two signals an edit raises.
  controlador.SetSortKeys({{kImporte, Qt::AscendingOrder}});
  int cambios = 0, datos = 0;
  QObject::connect(&controlador, &TGridDataController::Changed, [&] { ++cambios; });
  QObject::connect(&controlador, &TGridDataController::SourceDataChanged, [&] { ++datos; });
  modelo.setData(modelo.index(0, kImporte), -5.0);
  EXPECT_EQ(cambios, 1);
  EXPECT_EQ(Orden().front(), "Revisar caldera");
  modelo.setData(modelo.index(0, kEquipo), "Este");
  // The count is 1 after two edits, so the edit of the sort column raised Changed alone. The edit
  // of Equipo in turn raised no Changed, or the count after the removal below would be 3 instead
  // of 2.
  EXPECT_EQ(datos, 1);
  modelo.removeRow(0);
  EXPECT_EQ(cambios, 2);
  EXPECT_EQ(controlador.RecordCount(), 6);
}

TEST(FormatoSumarios, DisplayFormatsTable) {
  struct Caso {
    QVariant valor;
    const char* formato;
    const char* texto;
  };
  // The comma in the format asks for thousands grouping, and other text is kept around the number.
  // A negative value that rounds to zero loses its sign: -0.004 gives "0,00". A format without a
  // digit place, such as "Cuenta ", has the value put after it, and a null gives an empty text
  // even with a format.
  const Caso casos[] = {
      {1234.5, ",0.00", "1.234,50"},        {1234567.0, "Total: ,0.00 €", "Total: 1.234.567,00 €"},
      {12.0, "", "12"},                     {12.5, "", "12,5"},
      {-0.004, "0.00", "0,00"},             {-3.5, "0.0", "-3,5"},
      {7, "Registros: 0", "Registros: 7"},  {QDate(2026, 1, 2), "", "02/01/2026"},
      {QVariant(), "0.00", ""},             {5, "Cuenta ", "Cuenta 5"},
  };
  for (const auto& caso : casos) EXPECT_EQ(FormatValue(caso.valor, caso.formato), QString::fromUtf8(caso.texto)) << caso.formato;
}

TEST(FormatoSumarios, FollowTheProcessFormats) {
  platform::os::TProcessFormatSettings& formatos = platform::os::ProcessFormatSettings();
  // The settings are shared by the whole process, so a copy is kept and put back below; otherwise
  // later tests would format with these separators. The checks in between are EXPECT, which does
  // not leave the test, so a failed one still reaches the restore.
  const platform::os::TProcessFormatSettings guardados = formatos;
  formatos.DecimalSeparator = '.';
  formatos.ThousandSeparator = ',';
  formatos.ShortDateFormat = "mm/dd/yyyy";
  formatos.ShortTimeFormat = "hh:nn AM/PM";
  EXPECT_EQ(FormatValue(1234.5, ",0.00"), "1,234.50");
  EXPECT_EQ(FormatValue(12.5, ""), "12.5");
  EXPECT_EQ(FormatValue(QDate(2026, 1, 2), ""), "01/02/2026");
  // In the time format nn stands for minutes, and AM/PM turns hh into a twelve-hour clock: 15:05
  // becomes 03:05 PM.
  EXPECT_EQ(FormatValue(QDateTime(QDate(2026, 1, 2), QTime(15, 5)), ""), "01/02/2026 03:05 PM");
  formatos = guardados;
  EXPECT_EQ(FormatValue(QDateTime(QDate(2026, 1, 2), QTime(15, 5)), ""), "02/01/2026 15:05");
}

// ---- proxies under the model tester

class Proxies : public Controlador {
 protected:
  // The base set-up must run first so the proxies start on a controller that already has its
  // filled model. The testers watch from here on, and in Fatal mode a broken signal or index
  // aborts the run.
  void SetUp() override {
    Controlador::SetUp();
    filas = std::make_unique<TGridRowsProxy>(controlador);
    grupos = std::make_unique<TGridGroupProxy>(controlador);
    probadorFilas = std::make_unique<QAbstractItemModelTester>(filas.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    probadorGrupos = std::make_unique<QAbstractItemModelTester>(grupos.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  }
  // Reverse destruction removes the testers before the proxies they watch, and the proxies before
  // the controller in the base class.
  std::unique_ptr<TGridRowsProxy> filas;
  std::unique_ptr<TGridGroupProxy> grupos;
  std::unique_ptr<QAbstractItemModelTester> probadorFilas, probadorGrupos;
};

TEST_F(Proxies, StayConsistentThroughSortingFilteringGroupingAndSourceChanges) {
  // The steps below contain no expectations; the testers judge each one. Footer modes are combined
  // with detail rows because both add rows to the group tree.
  for (auto [modo, detalle] : {std::pair{TGroupFooterMode::Never, false}, {TGroupFooterMode::WhenExpanded, false},
                               {TGroupFooterMode::Always, false}, {TGroupFooterMode::Never, true},
                               {TGroupFooterMode::Always, true}}) {
    grupos->SetFooterMode(modo);
    grupos->SetDetailRows(detalle);  // a detail row under every record
    controlador.SetSortKeys({{kDescripcion, Qt::DescendingOrder}});
    TGridFilter filtro;
    filtro.Conditions = {{kImporte, TFilterOperator::Greater, 10}};
    controlador.SetFilter(filtro);
    controlador.SetGroupColumns({kEquipo});
    controlador.SetGroupColumns({kEquipo, kEstado});
    // The new row brings a team that is not there yet, Este, and no amount, while the filter asks
    // for more than 10.
    modelo.appendRow({new QStandardItem("Nueva"), new QStandardItem("Pendiente"), new QStandardItem("Este")});
    // Descripcion is the sort key, so this edit can move the record while two group levels are
    // open.
    modelo.setData(modelo.index(1, kDescripcion), "Cambiada");
    modelo.removeRows(0, 2);
    controlador.SetGroupColumns({});
    controlador.SetFilter({});
    // The refill undoes the added, changed and removed rows, so the next combination starts from
    // the same seven records.
    LlenarTareas(modelo);
  }
}

// Rows held by the views (selection, focus, open groups) follow their
// record, group or group footer through a rebuild, or become invalid when
// it is gone.
TEST_F(Proxies, HeldRowsFollowTheirRecordGroupAndFooter) {
  for (auto modo : {TGroupFooterMode::WhenExpanded, TGroupFooterMode::Always}) {
    SCOPED_TRACE(int(modo));
    grupos->SetFooterMode(modo);
    controlador.SetGroupColumns({kEquipo});
    // Groups are addressed by their index in the controller's list, so Sur is looked up by its
    // text instead of assuming a place.
    int sur = -1;
    for (int g : controlador.TopGroups())
      if (controlador.Groups()[static_cast<size_t>(g)].DisplayText == "Sur") sur = g;
    ASSERT_GE(sur, 0);
    QPersistentModelIndex grupo = grupos->GroupIndex(sur, 0);
    QPersistentModelIndex pie = grupos->FooterIndex(sur, kImporte);
    QPersistentModelIndex nomina = grupos->MapFromSource(modelo.index(2, kDescripcion));
    QPersistentModelIndex album = grupos->MapFromSource(modelo.index(1, kDescripcion));
    // The held indexes are taken again after this call, so the checks below start from the tree
    // that has detail rows. In the second round detail rows are already on.
    grupos->SetDetailRows(true);
    nomina = grupos->MapFromSource(modelo.index(2, kDescripcion));
    album = grupos->MapFromSource(modelo.index(1, kDescripcion));
    grupo = grupos->GroupIndex(sur, 0);
    pie = grupos->FooterIndex(sur, kImporte);
    // DetailIndex expects a record position, not a source row, hence the conversion through
    // PositionOf.
    QPersistentModelIndex detalleNomina = grupos->DetailIndex(controlador.PositionOf(2));
    QPersistentModelIndex detalleAlbum = grupos->DetailIndex(controlador.PositionOf(1));
    // A detail row hangs from column 0 of its record, as children do in Qt's tree models.
    ASSERT_EQ(detalleNomina.parent(), nomina.sibling(nomina.row(), 0));
    ASSERT_TRUE(pie.isValid());
    // Sur was second in ascending order and becomes the first top group, so its held index has to
    // move from row 1 to row 0. The row appended next forces another rebuild through the source.
    controlador.SetSortKeys({{kEquipo, Qt::DescendingOrder}, {kDescripcion, Qt::DescendingOrder}});  // Sur first
    modelo.appendRow({new QStandardItem("Nueva"), new QStandardItem("Pendiente"), new QStandardItem("Norte")});
    EXPECT_TRUE(grupo.data().toString().startsWith("Sur"));
    EXPECT_EQ(grupo.row(), 0);
    EXPECT_EQ(pie.data(RowKindRole).toInt(), int(TRowKind::GroupFooter));
    EXPECT_EQ(pie.column(), kImporte);
    EXPECT_EQ(nomina.data(SourceRowRole).toInt(), 2);
    EXPECT_EQ(nomina.data().toString(), "Nómina marzo");
    EXPECT_EQ(detalleNomina.data(RowKindRole).toInt(), int(TRowKind::Detail));
    EXPECT_EQ(detalleNomina.parent().data(SourceRowRole).toInt(), 2);
    // A record filtered out leaves; its group stays.
    TGridFilter filtro;
    // Sur still holds "Nómina marzo" and "Oferta nueva", so the group survives while the album's
    // record and its detail row must both become invalid.
    filtro.Conditions = {{kDescripcion, TFilterOperator::NotEqual, "Álbum de fotos"}};
    controlador.SetFilter(filtro);
    EXPECT_FALSE(album.isValid());
    EXPECT_FALSE(detalleAlbum.isValid());
    EXPECT_TRUE(nomina.isValid());
    EXPECT_TRUE(detalleNomina.isValid());
    EXPECT_TRUE(grupo.data().toString().startsWith("Sur"));
    // A reset of the source drops every held row.
    LlenarTareas(modelo);
    EXPECT_FALSE(grupo.isValid());
    EXPECT_FALSE(nomina.isValid());
    // The controller is shared by both rounds, so filter, sorting and grouping are cleared before
    // the next footer mode.
    controlador.SetFilter({});
    controlador.SetSortKeys({});
    controlador.SetGroupColumns({});
  }
}

TEST_F(Proxies, GroupTreeShowsGroupRowsRecordsAndFooters) {
  grupos->SetFooterMode(TGroupFooterMode::WhenExpanded);
  controlador.SetGroupSummaries({{kImporte, TSummaryKind::Sum, "0.00", TSummaryPosition::GroupFooter}});
  controlador.SetGroupColumns({kEquipo, kEstado});
  // Only Norte and Sur stand at the top level: footers are children of their group, and there is
  // none for the whole tree.
  ASSERT_EQ(grupos->rowCount(), 2);
  QModelIndex sur = grupos->index(1, 0);
  EXPECT_EQ(sur.data().toString(), "Sur (3)");
  EXPECT_EQ(sur.data(RowKindRole).toInt(), int(TRowKind::Group));
  // A footer is the last child of its group, after the subgroups or records, so it is at row 2
  // both here and under Pendiente.
  ASSERT_EQ(grupos->rowCount(sur), 3);  // Iniciada, Pendiente, footer
  QModelIndex pendiente = grupos->index(1, 0, sur);
  EXPECT_EQ(pendiente.data().toString(), "Pendiente (2)");
  ASSERT_EQ(grupos->rowCount(pendiente), 3);  // two records and the footer
  QModelIndex registro = grupos->index(0, kDescripcion, pendiente);
  EXPECT_EQ(registro.data(RowKindRole).toInt(), int(TRowKind::Record));
  // Mapping to the source and back must return the same index, parent included, although the
  // record lies two group levels deep.
  EXPECT_EQ(grupos->MapFromSource(grupos->MapToSource(registro)), registro);
  QModelIndex pie = grupos->index(2, kImporte, pendiente);
  EXPECT_EQ(pie.data(RowKindRole).toInt(), int(TRowKind::GroupFooter));
  EXPECT_EQ(pie.data().toString(), "300,00");
  // The outer footer sums the whole group: 300 from its Pendiente records plus 40 from the one
  // Iniciada record.
  EXPECT_EQ(grupos->index(2, kImporte, sur).data().toString(), "340,00");
}

}  // namespace
}  // namespace platform::ui::grid
