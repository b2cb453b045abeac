// One look for grids, tab controls and bar managers: the tab style chosen by
// Tag, style sheets chosen by kind and Tag, single-cell styles, the bar
// manager's set-up and the tool-bar layout wrappers.
#include <QMainWindow>
#include <QMenuBar>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QToolBar>
#include <gtest/gtest.h>
#include <stdexcept>

#include "foundation/ui/form_base.h"
#include "gridhelpers/apariencia_grid.h"
#include "gridhelpers/config_grid.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/memory_dataset.h"
#include "platform/ui/dataset_model.h"
#include "platform/ui/grid/grid_control.h"
#include "platform/ui/grid/grid_table_view.h"
#include "tests/platform/ui/grid/grid_fixtures.h"
#include "tests/support/qt_app.h"

namespace nrv {
namespace {

using platform::ui::grid::TGrid;
using platform::ui::grid::TGridTableView;

// The Tag is a dynamic property, so a tab control that never had one counts as not asking for the
// style. The first control checks that nothing is written to it, neither the style property nor
// document mode. The second must also carry the current skin's name.
TEST(AparienciaGrid, APageControlTakesTheOffice11TabStyleOnlyWithTag1) {
  testing_support::AplicacionQt();
  QTabWidget cero, uno;
  uno.setProperty("Tag", 1);
  Aplicar_LookAndFeel(&cero);
  Aplicar_LookAndFeel(&uno);
  EXPECT_FALSE(cero.property(kPropiedadEstiloPestanas).isValid());
  EXPECT_FALSE(cero.documentMode());
  EXPECT_EQ(uno.property(kPropiedadEstiloPestanas).toInt(), kEstiloPestanasOffice11);
  EXPECT_EQ(uno.property(kPropiedadSkin).toString(), Apariencia().Nombre_Skin);
  Aplicar_LookAndFeel(nullptr);  // nothing happens
}

// Binds a one-field memory data set to a grid through a source and a model. Members are destroyed
// in reverse order, so the grid goes first, then the model, the source and the data set, and none
// outlives what it reads from. The grid member is built before SetUp runs, so whatever it needs at
// construction has to come from the base class.
class HojasEstilos : public ::testing::Test, public platform::ui::grid::ConAplicacion {
 protected:
  // The fields must be defined before Open. The view is handed to the grid with AddLevel and is
  // not deleted here; the level has to exist before index 0 can be made the active one.
  void SetUp() override {
    testing_support::AplicacionQt();
    datos.FieldDefs() = {{"sNombre", platform::dataset::ftString, 20}};
    datos.Open();
    modelo.SetDataSource(&fuente);
    vista = new TGridTableView;
    vista->AddColumn("sNombre");
    grid.AddLevel(vista, "Tareas");
    grid.SetModel(&modelo);
    grid.SetActiveLevel(0);
  }
  // Only name, kind, Tag and content background vary. The dark blue text and light grey header are
  // the same in each sheet, so a test can tell whether a colour came from the content or from the
  // header.
  tHojaEstilos Hoja(const char* nombre, tTipoHojaEstilos tipo, int tag, QColor fondo) {
    tHojaEstilos hoja;
    hoja.Nombre = nombre;
    hoja.Tipo = tipo;
    hoja.Tag = tag;
    hoja.Contenido.Background = fondo;
    hoja.Contenido.TextColor = Qt::darkBlue;
    hoja.Cabecera.Background = Qt::lightGray;
    return hoja;
  }
  platform::dataset::TMemoryDataSet datos;
  platform::dataset::TDataSource fuente{&datos};
  platform::ui::DataSetTableModel modelo;
  TGrid grid;
  TGridTableView* vista = nullptr;
};

// The first sheet fails on its kind and the second on its Tag; the third passes both, and the
// fourth would pass too but comes later. Each has its own background, so yellow in the palette
// proves which one was used.
TEST_F(HojasEstilos, TheFirstSheetOfTheKindWithTag1IsApplied) {
  tRepositorioEstilos repositorio;
  repositorio.Hojas = {Hoja("Fichas", tTipoHojaEstilos::Fichas, 1, Qt::red),
                       Hoja("Apagada", tTipoHojaEstilos::Tabla, 0, Qt::green),
                       Hoja("Tabla", tTipoHojaEstilos::Tabla, 1, Qt::yellow),
                       Hoja("Otra", tTipoHojaEstilos::Tabla, 1, Qt::blue)};
  EXPECT_EQ(Aplicar_Hoja_Estilos(vista, nullptr), nullptr);
  const tHojaEstilos* hoja = Aplicar_Hoja_Estilos(vista, &repositorio);
  ASSERT_NE(hoja, nullptr);
  EXPECT_EQ(hoja->Nombre, "Tabla");
  // The view remembers the sheet applied to it: the same pointer comes back, not just an equal
  // sheet.
  EXPECT_EQ(Hoja_Estilos_De(vista), hoja);
  EXPECT_EQ(vista->palette().color(QPalette::Base), QColor(Qt::yellow));
  // The root level's tabs take the table's header style.
  EXPECT_EQ(grid.Tabs().palette().color(QPalette::Button), QColor(Qt::lightGray));
}

// Compares the whole palette before and after, so a change to some other colour role would show up
// too.
TEST_F(HojasEstilos, ASheetWithTag0LeavesTheStylesAlone) {
  tRepositorioEstilos repositorio;
  repositorio.Hojas = {Hoja("Apagada", tTipoHojaEstilos::Tabla, 0, Qt::green)};
  const QPalette antes = vista->palette();
  EXPECT_EQ(Aplicar_Hoja_Estilos(vista, &repositorio), nullptr);
  EXPECT_EQ(vista->palette(), antes);
  // An unbound view takes no table sheet either.
  TGridTableView suelta;
  // This sheet has the right kind and Tag 1, which leaves the missing binding as the only reason
  // for the null result.
  repositorio.Hojas = {Hoja("Tabla", tTipoHojaEstilos::Tabla, 1, Qt::green)};
  EXPECT_EQ(Aplicar_Hoja_Estilos(&suelta, &repositorio), nullptr);
}

// The sheet is applied first because the cell style takes its starting values from the view's
// content style.
TEST_F(HojasEstilos, ACellStyleStartsAsACopyOfTheContentStyle) {
  tRepositorioEstilos repositorio;
  repositorio.Hojas = {Hoja("Tabla", tTipoHojaEstilos::Tabla, 1, Qt::yellow)};
  Aplicar_Hoja_Estilos(vista, &repositorio);
  // A null first argument asks for a new style, and a default QColor is invalid, which means keep
  // the content's colour: yellow and dark blue here.
  tEstiloCelda* estilo = Estilo_cxStyle(nullptr, vista, QColor(), QColor(), false);
  ASSERT_NE(estilo, nullptr);
  // As a child of the view's window, the style is deleted by Qt together with that window.
  EXPECT_EQ(estilo->parent(), vista->window());
  EXPECT_EQ(estilo->Estilo.Background, QColor(Qt::yellow));
  EXPECT_EQ(estilo->Estilo.TextColor, QColor(Qt::darkBlue));
  EXPECT_FALSE(estilo->Estilo.Bold);
  // The same style again, with colours and bold.
  EXPECT_EQ(Estilo_cxStyle(estilo, vista, Qt::red, Qt::white, true), estilo);
  // The colour arguments go text first and background second: red ends up in TextColor and white
  // in Background.
  EXPECT_EQ(estilo->Estilo.TextColor, QColor(Qt::red));
  EXPECT_EQ(estilo->Estilo.Background, QColor(Qt::white));
  EXPECT_TRUE(estilo->Estilo.Bold);
}

// The MenuPrincipal property marks the main menu, not the title, which is replaced. The other bar
// is there to show which settings apply to both, such as no floating.
TEST(AparienciaGrid, TheMainMenuBarIsCaptionedAndOtherBarsCanBeClosed) {
  testing_support::AplicacionQt();
  QMainWindow gestor;
  auto* menu = new QToolBar("Menu de diseño");
  menu->setProperty("MenuPrincipal", true);
  auto* herramientas = new QToolBar("Herramientas");
  gestor.addToolBar(herramientas);
  gestor.addToolBar(menu);
  gestor.setMenuBar(new QMenuBar);
  ASSERT_TRUE(Es_Gestor_Barras(&gestor));
  Configurar_BarManager(&gestor);
  EXPECT_EQ(menu->windowTitle(), "Menú principal");
  EXPECT_EQ(gestor.menuBar()->windowTitle(), "Menú principal");
  EXPECT_FALSE(menu->isMovable());
  EXPECT_FALSE(menu->isFloatable());
  EXPECT_FALSE(herramientas->isFloatable());
  EXPECT_TRUE(herramientas->toggleViewAction()->isVisible());
  // The menu was added after the tool bar, so a break before it puts it on a row of its own.
  EXPECT_TRUE(gestor.toolBarBreak(menu));
}

// A store that writes down each call for the tool bars and keeps the layout text in memory. The
// table methods are empty because they must be overridden but are not used here.
class AlmacenBarras : public tAlmacenConfig {
 public:
  void Grabar_Config_Tabla_Defecto(QWidget*, bool, int) override {}
  void Restaurar_Config_Tabla_Defecto(QWidget*, int) override {}
  void Grabar_Config_Tabla_Ultima(QWidget*, int) override {}
  void Restaurar_Config_Tabla_Ultima(QWidget*, bool, int) override {}
  void Grabar_Config_Tabla_Con_Nombre(QWidget*, int) override {}
  void Restaurar_Config_Tabla_Con_Nombre(QWidget*, int) override {}
  void Grabar_Config_Barras_Defecto(QMainWindow* g, bool forzar, int usuario) override {
    llamadas << QString("defecto %1 %2 %3").arg(g->objectName()).arg(forzar).arg(usuario);
  }
  // Takes the layout text before throwing, so the test can check both that the layout was read and
  // that the caller swallowed the error.
  void Grabar_Config_Barras_Ultima(QMainWindow* g, int usuario) override {
    llamadas << QString("ultima %1 %2").arg(g->objectName()).arg(usuario);
    texto = Elemento_Config_Barras(g).Texto();
    throw std::runtime_error("BdConfig de sólo lectura");
  }
  // Applies the text kept by Grabar_Config_Barras_Ultima, so a save has to come before the
  // restore.
  void Restaurar_Config_Barras_Ultima(QMainWindow* g, bool forzar, int usuario) override {
    llamadas << QString("restaurar %1 %2 %3").arg(g->objectName()).arg(forzar).arg(usuario);
    aplicado = Elemento_Config_Barras(g).Aplicar(texto);
  }
  QStringList llamadas;
  QString texto;
  bool aplicado = false;
};

TEST(AparienciaGrid, ToolBarLayoutsGoThroughTheStoreAndNeverFail) {
  testing_support::AplicacionQt();
  AlmacenBarras almacen;
  Instalar_Almacen_Config(&almacen);
  QWidget form;
  auto* gestor = new QMainWindow(&form);
  gestor->setObjectName("BarManager");
  auto* barra = new QToolBar("Herramientas");
  barra->setObjectName("tbHerramientas");
  gestor->addToolBar(barra);
  auto* apartado = new QMainWindow(&form);  // Tag 1: kept out
  apartado->setProperty("Tag", 1);
  tServicioApariencia& servicio = Servicio_Apariencia_Grid();
  EXPECT_NO_THROW(servicio.Guardar_Config_Barras(&form, 5));
  EXPECT_TRUE(almacen.texto.startsWith("[Barras]\nEstado="));
  EXPECT_TRUE(almacen.texto.contains("Bar0=Herramientas\n"));
  // Called with opposite flags, the two restores add just one restore without force and one
  // default save with force.
  servicio.Restaurar_Config_Barras(&form, true, false, 5);
  servicio.Restaurar_Config_Barras(&form, false, true, 5);
  EXPECT_EQ(almacen.llamadas, QStringList({"ultima BarManager 5", "restaurar BarManager 0 5", "defecto BarManager 1 5"}));
  EXPECT_TRUE(almacen.aplicado);
  // The store is a local of this test, so the global pointer is cleared before it goes out of
  // scope.
  Instalar_Almacen_Config(nullptr);
}

}  // namespace
}  // namespace nrv
