// A column's value list over 100,000 rows with 85,000 distinct texts: read a
// slice at a time (the drop-down shows at once and stays responsive), at
// most 200 values listed with a search box over them, and nothing of it
// kept once the list closes.
#include <QAbstractTableModel>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <gtest/gtest.h>

#include "platform/ui/grid/grid_filter_dialog.h"
#include "platform/ui/grid/grid_filter_values.h"
#include "platform/ui/grid/grid_table_view.h"
#include "tests/platform/ui/grid/grid_fixtures.h"
#include "tests/support/sanitizer.h"

namespace platform::ui::grid {
namespace {

constexpr int kFilas = 100000;
constexpr int kDistintos = 85000;
// How long the values' reading may take at most: the waits end as soon as
// the list is filled; a sanitizer's build reads the column several times
// slower.
constexpr int kEsperaMs = 20000 * testing_support::kSanitizerSlowdown;

// Column 0: "Cliente nnnnn", 85,000 distinct texts (row r holds r % 85,000),
// every 1,000th row from 85,000 on blank; column 1: a number. Counts the
// cells read.
class MuchosValores : public QAbstractTableModel {
 public:
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kFilas; }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    ++leidas;
    const int r = index.row();
    if (index.column() == 1) return double(r % 7);
    if (r >= kDistintos && r % 1000 == 0) return QString();
    return QString("Cliente %1").arg(r % kDistintos, 5, 10, QChar('0'));
  }
  QVariant headerData(int section, Qt::Orientation, int role) const override {
    if (role != Qt::DisplayRole && role != FieldNameRole) return {};
    return section == 0 ? QString("Cliente") : QString("Cuota");
  }
  mutable long leidas = 0;
};

TEST(ListaDeValores, ReadsBySlicesFindsAndLooksUp) {
  ConAplicacion app;
  MuchosValores modelo;
  TFilterValueList lista(modelo, 0);
  EXPECT_EQ(modelo.leidas, 0);
  EXPECT_FALSE(lista.ReadMore(1000));
  EXPECT_EQ(lista.RowsRead(), 1000);
  EXPECT_LE(modelo.leidas, 2000);  // a value and, when new, its text
  lista.ReadAll();
  ASSERT_TRUE(lista.Complete());
  // Distinct, blanks left out (the blank rows' values occur elsewhere too).
  EXPECT_EQ(lista.Count(), kDistintos);
  int total = 0;
  const auto primeros = lista.Find({}, 200, &total);
  EXPECT_EQ(total, kDistintos);
  ASSERT_EQ(primeros.size(), 200u);
  EXPECT_EQ(primeros[0].second, "Cliente 00000");
  EXPECT_EQ(primeros[199].second, "Cliente 00199");
  // Search: contained, case and accents ignored.
  const auto encontrados = lista.Find("CLIENTE 8499", 200, &total);
  EXPECT_EQ(total, 10);  // 84990..84999
  EXPECT_EQ(encontrados.front().second, "Cliente 84990");
  QVariant valor;
  QString texto;
  ASSERT_TRUE(lista.Lookup("cliente 42000", valor, texto));
  EXPECT_EQ(valor.toString(), "Cliente 42000");
  EXPECT_FALSE(lista.Lookup("Cliente 90000", valor, texto));

  // Numbers in numeric order, each once.
  TFilterValueList cuotas(modelo, 1);
  cuotas.ReadAll();
  const auto todas = cuotas.All();
  ASSERT_EQ(todas.size(), 7u);
  EXPECT_EQ(todas.front().first.toDouble(), 0.0);
  EXPECT_EQ(todas.back().first.toDouble(), 6.0);
}

TEST(ListaDeValores, DropDownShowsAtOnceSearchesAndGivesItsMemoryBack) {
  ConAplicacion app;
  MuchosValores modelo;
  TGridTableView vista;
  vista.resize(600, 400);
  const int cliente = vista.AddColumn("Cliente");
  vista.SetModel(&modelo);
  vista.show();
  QApplication::processEvents();

  QElapsedTimer reloj;
  reloj.start();
  modelo.leidas = 0;
  vista.ShowFilterPopup(cliente);
  QWidget* desplegable = QApplication::activePopupWidget();
  ASSERT_NE(desplegable, nullptr);
  auto* lista = desplegable->findChild<QListWidget*>();
  auto* busqueda = desplegable->findChild<QLineEdit*>();
  ASSERT_TRUE(lista && busqueda);
  // Shown before the column is read whole.
  EXPECT_LT(modelo.leidas, kFilas);
  EXPECT_TRUE(lista->item(lista->count() - 1)->text().startsWith("(Leyendo valores: "));
  while (lista->count() <= 5 && reloj.elapsed() < kEsperaMs) QApplication::processEvents();
  // The fixed entries, 200 values and how many more there are.
  ASSERT_EQ(lista->count(), 4 + 200 + 1);
  EXPECT_EQ(lista->item(4)->text(), "Cliente 00000");
  EXPECT_EQ(lista->item(204)->text(), "(84800 valores más: escriba para buscar)");
  EXPECT_FALSE(vista.DataController().HoldsValues(0));

  busqueda->setText("4200");
  ASSERT_EQ(lista->count(), 4 + 19);  // x4200 and 4200x
  EXPECT_EQ(lista->item(4)->text(), "Cliente 04200");
  EXPECT_EQ(lista->item(22)->text(), "Cliente 84200");
  lista->itemClicked(lista->item(4));
  lista->itemClicked(lista->item(22));
  EXPECT_EQ(vista.RecordCount(), 3);  // rows 4200, 89200 and 84200
  // A new search keeps what was ticked.
  busqueda->setText("84200");
  ASSERT_EQ(lista->count(), 4 + 1);
  EXPECT_EQ(lista->item(4)->checkState(), Qt::Checked);
  desplegable->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

  // Without a filter on the column, nothing of its values stays.
  vista.SetFilter({});
  EXPECT_FALSE(vista.DataController().HoldsValues(0));
  // A sort keeps them while it lasts, and gives them back after.
  vista.SortBy(cliente, Qt::AscendingOrder);
  EXPECT_TRUE(vista.DataController().HoldsValues(0));
  vista.RemoveSorting(cliente);
  EXPECT_FALSE(vista.DataController().HoldsValues(0));
}

TEST(ListaDeValores, CustomFilterListsWhatMatchesTheTypedText) {
  ConAplicacion app;
  MuchosValores modelo;
  TGridTableView vista;
  const int cliente = vista.AddColumn("Cliente");
  vista.SetModel(&modelo);
  int listados = -1, tras = -1;
  vista.ExecDialog = [&](QDialog& dialogo) {
    auto* d = dynamic_cast<TCustomFilterDialog*>(&dialogo);
    if (!d) return int(QDialog::Rejected);
    d->show();
    QElapsedTimer reloj;
    reloj.start();
    while (d->ValueBox(0)->count() == 0 && reloj.elapsed() < kEsperaMs) QApplication::processEvents();
    listados = d->ValueBox(0)->count();
    d->OperatorBox(0)->setCurrentText("es igual a");
    d->ValueBox(0)->lineEdit()->setText("8499");
    d->ValueBox(0)->lineEdit()->textEdited("8499");
    tras = d->ValueBox(0)->count();
    d->ValueBox(0)->setCurrentText("cliente 08499");
    d->accept();
    return d->result();
  };
  vista.ShowCustomFilter(cliente);
  EXPECT_EQ(listados, 200);
  EXPECT_EQ(tras, 18);  // x8499 and 8499x
  EXPECT_TRUE(vista.FilterText().contains("Cliente es igual a")) << vista.FilterText().toStdString();
  EXPECT_TRUE(vista.FilterText().contains("Cliente 08499"));
  EXPECT_EQ(vista.RecordCount(), 2);  // rows 8499 and 93499
}

}  // namespace
}  // namespace platform::ui::grid
