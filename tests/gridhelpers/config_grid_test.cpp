// Grid layouts kept per user through the shell's store: a round trip of
// every view property through the wrappers, the level that was active, the
// hooks switched off only while restoring, the preview of a field that is
// gone, and the order of work of a window (nothing stored without a user in
// the multi-user edition).
#include <QMainWindow>
#include <QStandardItemModel>
#include <QToolBar>
#include <gtest/gtest.h>
#include <map>
#include <stdexcept>

#include "gridhelpers/config_grid.h"
#include "gridhelpers/info_cxgrid.h"
#include "platform/ui/grid/grid_card_view.h"
#include "platform/ui/grid/grid_control.h"
#include "platform/ui/grid/grid_table_view.h"
#include "tests/platform/ui/grid/grid_fixtures.h"
#include "tests/support/qt_app.h"

namespace nrv {
namespace {

using platform::ui::grid::TGrid;
using platform::ui::grid::TGridBandedView;
using platform::ui::grid::TGridCardView;
using platform::ui::grid::TGridTableView;
using platform::ui::grid::TGridView;
using platform::ui::grid::TGridViewOptions;

// A store that keeps texts by (user, component, name) and logs its calls.
class AlmacenMemoria : public tAlmacenConfig {
 public:
  using tClave = std::tuple<int, QString, QString>;
  // Writes one row for each element Elementos_Config finds under the control. With soloSiFalta
  // set, a row already stored under the same user, component and name is kept; without it, the row
  // is overwritten.
  void Grabar(QWidget* control, int usuario, const QString& nombre, bool soloSiFalta) {
    for (const tElementoConfig& e : Elementos_Config(control)) {
      tClave clave{usuario, e.Componente, nombre};
      if (soloSiFalta && filas.count(clave)) continue;
      filas[clave] = e.Texto();
    }
  }
  // An element with no stored row is skipped and keeps its current layout, so the first restore
  // for a user changes nothing instead of applying an empty text.
  void Aplicar(QWidget* control, int usuario, const QString& nombre) {
    for (const tElementoConfig& e : Elementos_Config(control)) {
      auto fila = filas.find({usuario, e.Componente, nombre});
      if (fila != filas.end()) e.Aplicar(fila->second);
    }
  }
  // forzar is inverted for Grabar: 1 overwrites the "Defecto" rows, 0 only fills the gaps. A
  // forced save for user 3 is logged as "defecto 1 3".
  void Grabar_Config_Tabla_Defecto(QWidget* control, bool forzar, int usuario) override {
    llamadas << QString("defecto %1 %2").arg(forzar).arg(usuario);
    Grabar(control, usuario, "Defecto", !forzar);
  }
  void Restaurar_Config_Tabla_Defecto(QWidget* control, int usuario) override {
    llamadas << "restaurar defecto";
    // Samples the global hook flag during the call, because by the time a test can look the
    // wrapper has returned and the flag is on again.
    ganchosDurante = UtilDevExpress().Ganchos_Activos;
    Aplicar(control, usuario, "Defecto");
  }
  void Grabar_Config_Tabla_Ultima(QWidget* control, int usuario) override {
    llamadas << QString("ultima %1").arg(usuario);
    Grabar(control, usuario, "Ultima", false);
  }
  void Restaurar_Config_Tabla_Ultima(QWidget* control, bool forzar, int usuario) override {
    llamadas << QString("restaurar ultima %1").arg(forzar);
    ganchosDurante = UtilDevExpress().Ganchos_Activos;
    // Saves the defaults before "Ultima" is applied, so they hold the layout the control had
    // before restoring. The nested call logs too, so one restore leaves two entries.
    Grabar_Config_Tabla_Defecto(control, forzar, usuario);
    // Thrown after the defaults are saved and before anything is applied: the control keeps its
    // layout, but its "Defecto" rows exist.
    if (fallar) throw std::runtime_error("tabla dañada");
    Aplicar(control, usuario, "Ultima");
  }
  void Grabar_Config_Tabla_Con_Nombre(QWidget*, int) override { llamadas << "con nombre"; }
  void Restaurar_Config_Tabla_Con_Nombre(QWidget*, int) override {
    llamadas << "restaurar con nombre";
    ganchosDurante = UtilDevExpress().Ganchos_Activos;
  }
  void Grabar_Config_Barras_Defecto(QMainWindow*, bool forzar, int usuario) override {
    llamadas << QString("barras defecto %1 %2").arg(forzar).arg(usuario);
  }
  void Grabar_Config_Barras_Ultima(QMainWindow*, int usuario) override {
    llamadas << QString("barras ultima %1").arg(usuario);
    if (fallar) throw std::runtime_error("sin tabla");
  }
  void Restaurar_Config_Barras_Ultima(QMainWindow*, bool forzar, int usuario) override {
    llamadas << QString("barras restaurar %1 %2").arg(forzar).arg(usuario);
  }
  // One text per user, component and layout name, so a second forced save replaces the row and the
  // size counts distinct layouts.
  std::map<tClave, QString> filas;
  QStringList llamadas;
  // When set, restoring the last grid layout and saving the last bar layout throw; the other calls
  // still work.
  bool fallar = false;
  // Starts as true so that a false reading proves a restore really ran with the hooks off. A test
  // that checks several restores must set it back to true between them.
  bool ganchosDurante = true;
};

// A grid of a table view, a banded view, a card view and a detail level.
struct Rejilla {
  // Builds the levels in a fixed order that the tests rely on by index: 0 table, 1 banded, 2 card,
  // and 3 for the detail added last.
  explicit Rejilla(QWidget* dueno) {
    grid = new TGrid(dueno);
    grid->setObjectName("Grid");
    modelo.setColumnCount(3);
    modelo.setHorizontalHeaderLabels({"sNombre", "mNotas", "Importe"});
    modelo.appendRow({new QStandardItem("Norte"), new QStandardItem("n"), new QStandardItem("1")});
    tabla = Vista<TGridTableView>("VistaTabla");
    bandas = Vista<TGridBandedView>("VistaBandas");
    bandas->AddBand("Datos");
    fichas = Vista<TGridCardView>("VistaFichas");
    grid->AddLevel(tabla, "Tabla");
    grid->AddLevel(bandas, "Bandas");
    grid->AddLevel(fichas, "Fichas");
    detalle = Vista<TGridTableView>("VistaDetalle");
    grid->AddSubLevel(0, detalle, "Detalle", &modelo, "sNombre", "sNombre");
    grid->SetModel(&modelo);
    // Every fixture starts on level 0, so finding another level active after a restore shows that
    // it came from the store.
    grid->SetActiveLevel(0);
  }
  // The object name matters: the store uses it as the component part of its key, so two fixtures
  // with the same names can exchange layouts.
  template <typename T>
  T* Vista(const char* nombre) {
    auto* vista = new T;
    vista->setObjectName(nombre);
    // The fields match the model's headers. "mNotas" has to be among them, since a preview whose
    // field has no column is dropped on restoring.
    for (const char* campo : {"sNombre", "mNotas", "Importe"}) vista->AddColumn(campo);
    return vista;
  }
  // The order is part of the contract: the round trip pairs the views of two fixtures by position.
  std::vector<TGridView*> Vistas() const { return {tabla, bandas, fichas, detalle}; }
  QStandardItemModel modelo;
  TGrid* grid = nullptr;
  TGridTableView* tabla = nullptr;
  TGridBandedView* bandas = nullptr;
  TGridCardView* fichas = nullptr;
  TGridTableView* detalle = nullptr;
};

// Every stored view property away from what a new view has.
void Cambiar_Todo(TGridViewOptions& o) {
  // Flags are flipped, not set, so they differ from the start whatever the default is. A second
  // call on the same options would undo them.
  o.Indicator = !o.Indicator;
  o.ColumnAutoWidth = !o.ColumnAutoWidth;
  o.CellEndEllipsis = !o.CellEndEllipsis;
  o.CellAutoHeight = !o.CellAutoHeight;
  // Numbers get fixed values instead, which prove something only while a new view's own values are
  // not 7, 3 and 5.
  o.CellTextMaxLineCount = 7;
  o.GridLines = 3;
  o.CellHints = !o.CellHints;
  o.PreviewField = "mNotas";
  o.PreviewVisible = true;
  o.PreviewMaxLineCount = 5;
  o.ColumnFiltering = !o.ColumnFiltering;
  o.GroupsAlwaysExpanded = !o.GroupsAlwaysExpanded;
  o.CellSelect = !o.CellSelect;
  o.InvertSelect = !o.InvertSelect;
  o.EmptyRows = !o.EmptyRows;
  o.ColumnHidingOnGrouping = !o.ColumnHidingOnGrouping;
  o.SummaryNullIgnore = !o.SummaryNullIgnore;
  o.BandHeaders = !o.BandHeaders;
  o.Navigator = !o.Navigator;
  o.HeaderAutoHeight = !o.HeaderAutoHeight;
}

// The properties a view of that kind keeps (the others stay as they were).
void Esperar_Propiedades(const TGridView& vista, const TGridViewOptions& antes, const TGridViewOptions& despues) {
  using K = TGridView::TKind;
  const bool tablas = vista.Kind() == K::Table || vista.Kind() == K::Banded;
  const QString nombre = vista.objectName();
  // The expected values come from the same change applied to the initial options. A property added
  // to Cambiar_Todo still needs its own line below to be checked.
  TGridViewOptions esperado = antes;
  Cambiar_Todo(esperado);
  // Taking a pointer to member lets one lambda compare flags, numbers and texts. A property the
  // kind does not keep must equal its old value exactly.
  auto comprobar = [&](bool aplica, auto miembro, const char* propiedad) {
    EXPECT_EQ(despues.*miembro, aplica ? esperado.*miembro : antes.*miembro) << nombre.toStdString() << " " << propiedad;
  };
  comprobar(tablas, &TGridViewOptions::Indicator, "Indicator");
  comprobar(tablas, &TGridViewOptions::ColumnAutoWidth, "ColumnAutoWidth");
  comprobar(true, &TGridViewOptions::CellEndEllipsis, "CellEndEllipsis");
  comprobar(true, &TGridViewOptions::CellAutoHeight, "CellAutoHeight");
  // Table and card views come back with 7 here, while the banded view must still show the number
  // it had before.
  comprobar(vista.Kind() != K::Banded, &TGridViewOptions::CellTextMaxLineCount, "CellTextMaxLineCount");
  comprobar(tablas, &TGridViewOptions::GridLines, "GridLines");
  comprobar(true, &TGridViewOptions::CellHints, "CellHints");
  comprobar(tablas, &TGridViewOptions::PreviewField, "PreviewField");
  comprobar(tablas, &TGridViewOptions::PreviewVisible, "PreviewField shown");
  comprobar(tablas, &TGridViewOptions::PreviewMaxLineCount, "PreviewMaxLineCount");
  comprobar(true, &TGridViewOptions::ColumnFiltering, "ColumnFiltering");
  comprobar(tablas, &TGridViewOptions::GroupsAlwaysExpanded, "GroupsAlwaysExpanded");
  comprobar(true, &TGridViewOptions::CellSelect, "CellSelect");
  comprobar(true, &TGridViewOptions::InvertSelect, "InvertSelect");
  comprobar(vista.Kind() == K::Card, &TGridViewOptions::EmptyRows, "EmptyRows");
  comprobar(tablas, &TGridViewOptions::ColumnHidingOnGrouping, "ColumnHidingOnGrouping");
  comprobar(tablas, &TGridViewOptions::SummaryNullIgnore, "SumariosNoVacios");
  comprobar(vista.Kind() == K::Banded, &TGridViewOptions::BandHeaders, "BandHeaders");
  comprobar(true, &TGridViewOptions::Navigator, "Navigator");
  comprobar(true, &TGridViewOptions::HeaderAutoHeight, "HeaderAutoHeight");
}

class ConfigGrid : public ::testing::Test, public platform::ui::grid::ConAplicacion {
 protected:
  void SetUp() override {
    // The application has to exist before a test creates its first widget.
    testing_support::AplicacionQt();
    Instalar_Almacen_Config(&almacen);
  }
  // The store is installed by pointer to a member, so it is withdrawn here, before the fixture and
  // the store with it are destroyed.
  void TearDown() override { Instalar_Almacen_Config(nullptr); }
  AlmacenMemoria almacen;
};

TEST_F(ConfigGrid, EveryViewPropertyAndTheActiveLevelMakeARoundTrip) {
  QWidget ventana;
  Rejilla origen(&ventana);
  std::map<QString, TGridViewOptions> iniciales;
  for (TGridView* vista : origen.Vistas()) {
    // Recorded before the change. Both fixtures are built alike, so these also serve as the
    // starting options of the second grid.
    iniciales[vista->objectName()] = vista->Options();
    vista->ChangeOptions(Cambiar_Todo);
  }
  origen.grid->SetLevelVisible(3, false);  // "SubLevelVisible"
  origen.grid->SetActiveLevel(1);
  Guardar_Config_cxGrid(origen.grid, 4);
  // No row belongs to the grid itself, so the active level and the hidden sub-level have to travel
  // inside the views' texts.
  EXPECT_EQ(almacen.filas.size(), 4u);  // one "Ultima" row per view

  QWidget otra;
  Rejilla destino(&otra);
  Restaurar_Config_cxGrid(destino.grid, true, false, 4);
  // mid(1) skips the "ultima 4" of the save. The third argument, false, arrives as forzar 0 in
  // both entries.
  EXPECT_EQ(almacen.llamadas.mid(1), QStringList({"restaurar ultima 0", "defecto 0 4"}));
  EXPECT_EQ(destino.grid->ActiveLevelIndex(), 1);
  // The model follows the active level: with level 1 shown, the banded view holds it and the table
  // view has none.
  EXPECT_EQ(destino.bandas->Model(), &destino.modelo);
  EXPECT_EQ(destino.tabla->Model(), nullptr);
  EXPECT_FALSE(destino.grid->Level(3).Visible);
  for (TGridView* vista : destino.Vistas()) {
    Esperar_Propiedades(*vista, iniciales[vista->objectName()], vista->Options());
  }
  // The restored views write the saved texts again, byte for byte.
  const auto antes = origen.Vistas(), despues = destino.Vistas();
  // Comparing whole texts also covers stored state that the option checks above do not look at.
  for (size_t i = 0; i < antes.size(); ++i) EXPECT_EQ(antes[i]->LayoutText(), despues[i]->LayoutText());
}

TEST_F(ConfigGrid, APreviewFieldThatIsGoneLeavesThePreviewOff) {
  TGridTableView vista;
  vista.AddColumn("sNombre");
  vista.ChangeOptions([](TGridViewOptions& o) { o.PreviewMaxLineCount = 4; });
  // This view has no "mNotas" column, so the field is dropped and the preview stays off. The -1
  // leaves the line count at the 4 set above, and the text still counts as applied.
  ASSERT_TRUE(vista.ApplyLayoutText("[Vista]\nPreviewField=mNotas\nPreviewMaxLineCount=-1\n"));
  EXPECT_FALSE(vista.Options().PreviewVisible);
  EXPECT_TRUE(vista.Options().PreviewField.isEmpty());
  EXPECT_EQ(vista.Options().PreviewMaxLineCount, 4);
}

TEST_F(ConfigGrid, WithoutRememberingTheDesignLayoutIsStoredAndTheFirstLevelShown) {
  QWidget ventana;
  Rejilla r(&ventana);
  r.grid->SetActiveLevel(2);
  Restaurar_Config_cxGrid(r.grid, false, true, 3);
  // With remembering off, "Ultima" is not read at all; the only call is the forced save of the
  // defaults for user 3.
  EXPECT_EQ(almacen.llamadas, QStringList({"defecto 1 3"}));
  EXPECT_EQ(r.grid->ActiveLevelIndex(), 0);
  // The card view's default is stored although its level is no longer the one shown.
  EXPECT_EQ(almacen.filas.count({3, "VistaFichas", "Defecto"}), 1u);
}

TEST_F(ConfigGrid, HooksAreOffOnlyWhileRestoringAndErrorsAreSwallowed) {
  QWidget ventana;
  Rejilla r(&ventana);
  ASSERT_TRUE(UtilDevExpress().Ganchos_Activos);
  almacen.fallar = true;
  // The store throws in the middle of the restore, so the flag can only be on again below if it is
  // put back on the error path too.
  EXPECT_NO_THROW(Restaurar_Config_cxGrid(r.grid, true, false, 1));
  EXPECT_FALSE(almacen.ganchosDurante);
  EXPECT_TRUE(UtilDevExpress().Ganchos_Activos);
  // The previous restore left this false; without the reset the next check would pass even if the
  // store were not called.
  almacen.ganchosDurante = true;
  Restaurar_Config_Con_Nombre(r.grid, 1);
  EXPECT_FALSE(almacen.ganchosDurante);
  almacen.ganchosDurante = true;
  Restaurar_Config_Defecto(r.grid, 1);
  EXPECT_FALSE(almacen.ganchosDurante);
  EXPECT_TRUE(UtilDevExpress().Ganchos_Activos);
  // Tool-bar layouts: a failing store never reaches the window.
  QMainWindow barras(&ventana);
  barras.addToolBar(new QToolBar("Herramientas"));
  tConfigVentana cierre;
  cierre.Grid = r.grid;
  cierre.Usuario = 1;
  EXPECT_NO_THROW(Guardar_Config_Ventana(cierre));
}

TEST_F(ConfigGrid, AWindowStoresNothingInTheMultiUserEditionWithoutAUser) {
  QWidget ventana;
  Rejilla r(&ventana);
  tConfigVentana v;
  v.Grid = r.grid;
  // User 0 stands for nobody in the multi-user edition and the save is skipped. In the single-user
  // one it is a valid key and is stored as "ultima 0".
  v.Usuario = 0;
  v.Multiusuario = true;
  Guardar_Config_Ventana(v);
  EXPECT_TRUE(almacen.llamadas.isEmpty());
  v.Multiusuario = false;
  Guardar_Config_Ventana(v);
  EXPECT_EQ(almacen.llamadas, QStringList({"ultima 0"}));
  // Opening: the grid, its groups expanded, then the window's table.
  almacen.llamadas.clear();
  QStringList orden;
  r.tabla->GroupBy(0);
  r.tabla->CollapseAll();
  v.Usuario = 2;
  v.Recordar = false;
  v.Forzar = true;
  v.Abrir_Tabla = [&] { orden << "tabla"; };
  Restaurar_Config_Ventana(v);
  // Recordar false and Forzar true lead to one forced save of the defaults for user 2, with no
  // "Ultima" call.
  EXPECT_EQ(almacen.llamadas, QStringList({"defecto 1 2"}));
  // A single entry shows that the callback ran exactly once.
  EXPECT_EQ(orden, QStringList({"tabla"}));
}

}  // namespace
}  // namespace nrv
