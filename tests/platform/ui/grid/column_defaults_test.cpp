// What a grid bound to a data set takes from its fields unless the owner or
// a layout says otherwise: the label as caption, the field's alignment, its
// width, the Spanish yes/no texts; columns that fill the view and cut long
// texts with an ellipsis; and the chart's value axis in round steps.
#include <QApplication>
#include <QHeaderView>
#include <gtest/gtest.h>

#include "platform/dataset/memory_dataset.h"
#include "platform/ui/dataset_model.h"
#include "platform/ui/grid/grid_card_view.h"
#include "platform/ui/grid/grid_chart_view.h"
#include "platform/ui/grid/grid_export.h"
#include "platform/ui/grid/grid_table_view.h"
#include "tests/platform/ui/grid/grid_fixtures.h"

namespace platform::ui::grid {
namespace {

using namespace platform::dataset;

class ColumnasDeCampos : public ::testing::Test, ConAplicacion {
 protected:
  void SetUp() override {
    datos.FieldDefs() = {{"Descripcion", ftString, 80}, {"Importe", ftFloat}, {"fActivo", ftBoolean}, {"fUrgente", ftBoolean}};
    datos.AddField<TStringField>("Descripcion", ftString, 80).SetDisplayLabel("Descripción");
    datos.AddField<TFloatField>("Importe").SetDisplayLabel("Importe total");
    datos.AddField<TBooleanField>("fActivo");  // left at the framework's "True;False"
    datos.AddField<TBooleanField>("fUrgente").SetDisplayValues("Urgente;Normal");
    datos.Open();
    datos.AppendRecord({"Revisar la caldera del edificio norte antes de que llegue el invierno", 120.5, true, true});
    datos.AppendRecord({"Nómina", 40.0, false, false});
    datos.First();
    modelo.SetDataSource(&fuente);
  }
  TMemoryDataSet datos;
  TDataSource fuente{&datos};
  DataSetTableModel modelo;
};

TEST_F(ColumnasDeCampos, TakeLabelAlignmentAndTextsOfTheFieldUnlessSet) {
  TGridTableView vista;
  vista.resize(700, 300);
  const int descripcion = vista.AddColumn("Descripcion");
  const int importe = vista.AddColumn("Importe");
  const int activo = vista.AddColumn("fActivo");
  const int urgente = vista.AddColumn("fUrgente", "Urgencia");  // the owner's caption
  vista.UpdateColumn(urgente, [](TGridColumn& c) { c.Alignment = Qt::AlignHCenter | Qt::AlignVCenter; });
  vista.SetModel(&modelo);
  vista.show();
  QApplication::processEvents();

  struct Caso {
    int columna;
    QString titulo;
    Qt::Alignment alineacion;
    QString primera, segunda;  // texts of the two rows
  };
  const Caso casos[] = {
      {descripcion, "Descripción", Qt::AlignLeft, "Revisar la caldera del edificio norte antes de que llegue el invierno",
       "Nómina"},
      {importe, "Importe total", Qt::AlignRight, "120,5", "40"},
      {activo, "fActivo", Qt::AlignLeft, "Sí", "No"},
      {urgente, "Urgencia", Qt::AlignHCenter, "Urgente", "Normal"},
  };
  QAbstractItemModel& filas = *vista.Tree().model();
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.titulo.toStdString());
    const TGridColumn& columna = vista.Column(caso.columna);
    EXPECT_EQ(columna.Caption, caso.titulo);
    EXPECT_EQ(columna.Alignment & Qt::AlignHorizontal_Mask, caso.alineacion);
    EXPECT_EQ(vista.CellText(caso.columna, filas.index(0, columna.ModelColumn)), caso.primera);
    EXPECT_EQ(vista.CellText(caso.columna, filas.index(1, columna.ModelColumn)), caso.segunda);
  }
  // The export shows what the cells show.
  const TExportTable tabla = CollectExport(vista);
  EXPECT_EQ(tabla.Captions, QStringList({"Descripción", "Importe total", "fActivo", "Urgencia"}));
  EXPECT_EQ(tabla.Rows[0].Cells[2].Text, "Sí");
  EXPECT_TRUE(tabla.RightAligned[1]);

  // The layout's own yes/no texts win, and travel with it; a relabelled
  // field shows its new label, a caption the owner set stays.
  vista.UpdateColumn(activo, [](TGridColumn& c) { c.DisplayValues = "Activo;Inactivo"; });
  EXPECT_EQ(vista.CellText(activo, filas.index(1, vista.Column(activo).ModelColumn)), "Inactivo");
  const QString disposicion = vista.LayoutText();
  EXPECT_EQ(disposicion.count("Alineacion="), 1);  // only the column whose alignment was set
  TGridTableView otra;
  for (const char* campo : {"Descripcion", "Importe", "fActivo"}) otra.AddColumn(campo);
  otra.AddColumn("fUrgente", "Urgencia");
  ASSERT_TRUE(otra.ApplyLayoutText(disposicion));
  otra.SetModel(&modelo);
  EXPECT_EQ(otra.Column(activo).DisplayValues, "Activo;Inactivo");
  EXPECT_EQ(otra.Column(importe).Alignment & Qt::AlignHorizontal_Mask, Qt::AlignRight);  // not pinned by the layout
  EXPECT_EQ(otra.Column(urgente).Alignment & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);  // pinned
  datos.FieldByName("Importe").SetDisplayLabel("Coste");
  datos.FieldByName("fUrgente").SetDisplayLabel("Prioridad");
  EXPECT_EQ(otra.Column(importe).Caption, "Coste");
  EXPECT_EQ(otra.Column(urgente).Caption, "Urgencia");

  // The card view shows the same texts.
  TGridCardView tarjetas;
  tarjetas.AddColumn("Descripcion");
  tarjetas.AddColumn("fActivo");
  tarjetas.SetModel(&modelo);
  EXPECT_EQ(tarjetas.CardLines(1), QStringList({"Nómina", "fActivo:\tNo"}));
}

TEST_F(ColumnasDeCampos, FillTheWidthAndEndLongTextsWithAnEllipsis) {
  TGridTableView vista;
  vista.resize(900, 300);
  const int descripcion = vista.AddColumn("Descripcion");
  const int importe = vista.AddColumn("Importe");
  vista.SetModel(&modelo);
  vista.show();
  QApplication::processEvents();
  // Widths from the fields: the text field wider than the number.
  EXPECT_GT(vista.Column(descripcion).Width, vista.Column(importe).Width);
  EXPECT_LE(vista.Column(descripcion).Width, 320);
  // Together the columns reach the right edge; the last one takes the rest.
  const QHeaderView& cabecera = *vista.Tree().header();
  const int ancho = vista.Tree().viewport()->width();
  EXPECT_EQ(cabecera.sectionSize(vista.SectionOfColumn(descripcion)) + cabecera.sectionSize(vista.SectionOfColumn(importe)),
            ancho);
  EXPECT_EQ(cabecera.sectionSize(vista.SectionOfColumn(descripcion)), vista.Column(descripcion).Width);
  // A wider window: still filled.
  vista.resize(1100, 300);
  QApplication::processEvents();
  EXPECT_EQ(cabecera.sectionSize(vista.SectionOfColumn(descripcion)) + cabecera.sectionSize(vista.SectionOfColumn(importe)),
            vista.Tree().viewport()->width());
  EXPECT_EQ(vista.Tree().textElideMode(), Qt::ElideRight);
  Captura(vista, "columnas_de_campos");
}

// Round steps from 0 (or below it) to at or above the largest value.
TEST(EjeDeValores, TicksInRoundSteps) {
  struct Caso {
    double menor, mayor;
    int pasos;
    std::vector<double> marcas;
    int decimales;
  };
  const Caso casos[] = {
      {0, 97, 5, {0, 20, 40, 60, 80, 100}, 0},
      {0, 100, 5, {0, 20, 40, 60, 80, 100}, 0},
      {12, 1234, 4, {0, 500, 1000, 1500}, 0},
      {-30, 45, 5, {-40, -20, 0, 20, 40, 60}, 0},
      {0, 0.37, 4, {0, 0.1, 0.2, 0.3, 0.4}, 1},
      {0, 0, 5, {0, 0.2, 0.4, 0.6, 0.8, 1}, 1},
      {5, 5, 2, {0, 5}, 0},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(std::to_string(caso.menor) + " .. " + std::to_string(caso.mayor));
    const TAxisScale eje = NiceScale(caso.menor, caso.mayor, caso.pasos);
    const std::vector<double> marcas = eje.Ticks();
    ASSERT_EQ(marcas.size(), caso.marcas.size());
    for (size_t i = 0; i < marcas.size(); ++i) EXPECT_NEAR(marcas[i], caso.marcas[i], 1e-9);
    EXPECT_EQ(eje.Decimals, caso.decimales);
  }
}

// A data set closed and opened again takes the model through no columns:
// the header's new sections show only the view's visible columns, in its
// order.
TEST_F(ColumnasDeCampos, KeepTheirVisibilityWhenTheDataSetClosesAndOpensAgain) {
  TGridTableView vista;
  vista.resize(700, 300);
  const int importe = vista.AddColumn("Importe");
  const int descripcion = vista.AddColumn("Descripcion");
  const int activo = vista.AddColumn("fActivo");
  vista.SetColumnVisible(activo, false);
  vista.SetModel(&modelo);
  vista.show();
  QApplication::processEvents();
  auto mostradas = [&vista] {
    const QHeaderView& cabecera = *vista.Tree().header();
    QStringList campos;
    for (int v = 0; v < cabecera.count(); ++v) {
      const int s = cabecera.logicalIndex(v);
      if (cabecera.isSectionHidden(s)) continue;
      const int c = vista.ColumnOfSection(s);
      campos << (c >= 0 ? vista.Column(c).FieldName : QString("sección %1").arg(s));
    }
    return campos.join(", ").toStdString();
  };
  const std::string esperadas = "Importe, Descripcion";
  ASSERT_EQ(mostradas(), esperadas);
  datos.Close();
  QApplication::processEvents();
  datos.Open();
  QApplication::processEvents();
  EXPECT_EQ(mostradas(), esperadas);
  EXPECT_EQ(vista.Column(importe).ModelColumn, 1);
  EXPECT_EQ(vista.Column(descripcion).ModelColumn, 0);
}

}  // namespace
}  // namespace platform::ui::grid
