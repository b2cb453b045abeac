// Pictures of the grid helpers' windows for a person to look at: run under
// a real display (Xvfb, QT_QPA_PLATFORM=xcb) with KORVEX_GRID_CAPTURAS
// naming a folder; skipped otherwise.
#include <QApplication>
#include <QGuiApplication>
#include <QListWidget>
#include <QMenu>
#include <QScreen>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "gridhelpers/config_dbgrid.h"
#include "gridhelpers/editores_columna.h"
#include "gridhelpers/info_cxgrid.h"
#include "gridhelpers/informe_grid.h"
#include "gridhelpers/menu_cxgrid.h"
#include "gridhelpers/vertical_cxgrid.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/memory_dataset.h"
#include "platform/ui/dataset_model.h"
#include "platform/ui/grid/grid_control.h"
#include "platform/ui/grid/grid_report_preview.h"
#include "platform/ui/grid/grid_table_view.h"
#include "platform/ui/grid/grid_vertical.h"
#include "platform/ui/image_list.h"
#include "tests/support/qt_app.h"

namespace nrv {
namespace {

using namespace platform::dataset;

// An unset variable gives an empty string, which is what makes the test skip.
QString Carpeta() { return QString::fromLocal8Bit(qgetenv("KORVEX_GRID_CAPTURAS")); }

// Runs the event loop ten times so that pending layout and painting are done, then grabs window 0,
// the whole screen. Menus and dialogs are windows of their own, and grabbing a single widget would
// miss them.
void Pantalla(const char* nombre) {
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  QScreen* pantalla = QGuiApplication::primaryScreen();
  pantalla->grabWindow(0).save(QString("%1/%2.png").arg(Carpeta(), nombre));
}

// A plain 16 by 16 square, enough to tell the priority icons apart.
QPixmap Cuadro(QColor color) {
  QPixmap imagen(16, 16);
  imagen.fill(color);
  return imagen;
}

// Builds one window with a grid and a vertical grid on the same data, then opens each helper in
// turn and takes a picture. The order matters: every picture shows the whole screen, so the menus
// are hidden again before the next helper is opened.
TEST(Capturas, VentanasDeLosAyudantesDeRejilla) {
  if (Carpeta().isEmpty()) GTEST_SKIP();
  testing_support::AplicacionQt();
  // Checked after the application is created, because the platform name is only known from then
  // on.
  if (QGuiApplication::platformName() == "offscreen") GTEST_SKIP();
  TMemoryDataSet datos;
  datos.FieldDefs() = {{"sNombre", ftString, 40}, {"sEquipo", ftString, 20}, {"Prioridad", ftInteger},
                       {"Fecha", ftString, 10},   {"mNotas", ftMemo}};
  datos.Open();
  // Prioridad is a position in the list given to the image column below: 2 is "Alta", 1 "Normal"
  // and 0 "Baja".
  datos.AppendRecord({std::string("Revisar caldera"), std::string("Norte"), int64_t(2), std::string("16/12/2026"),
                      std::string("Llevar repuestos")});
  datos.AppendRecord({std::string("Nómina de diciembre"), std::string("Sur"), int64_t(1), std::string("19/12/2026"),
                      std::string("")});
  datos.AppendRecord({std::string("Llamar al cliente"), std::string("Norte"), int64_t(0), std::string("21/12/2026"),
                      std::string("Antes de las 10")});
  // Appending moves the cursor, so this returns to the first record, the one the vertical grid
  // shows.
  datos.First();
  TDataSource fuente(&datos);
  platform::ui::DataSetTableModel modelo;
  modelo.SetDataSource(&fuente);

  QWidget ventana;
  ventana.setObjectName("FormTareas");
  ventana.setWindowTitle("Tareas");
  ventana.resize(900, 560);
  auto* capa = new QVBoxLayout(&ventana);
  auto* boton = new QToolButton(&ventana);
  boton->setText("Menú");
  capa->addWidget(boton);
  auto* grid = new platform::ui::grid::TGrid(&ventana);
  grid->setObjectName("Grid");
  auto* tabla = new platform::ui::grid::TGridTableView;
  // The order fixes the indexes used further down: Prioridad is column 2 and Fecha is column 3.
  for (const char* campo : {"sNombre", "sEquipo", "Prioridad", "Fecha"}) tabla->AddColumn(campo);
  grid->AddLevel(tabla, "");
  grid->SetModel(&modelo);
  grid->SetActiveLevel(0);
  capa->addWidget(grid, 2);
  auto* rejilla = new platform::ui::grid::TVerticalGrid(&ventana);
  rejilla->setObjectName("VerticalGrid");
  // The returned index is the parent under which the editor rows are added.
  const int general = rejilla->AddCategory("General");
  for (const char* campo : {"sNombre", "sEquipo", "Prioridad", "mNotas"}) {
    platform::ui::grid::TVerticalEditor editor;
    editor.FieldName = campo;
    rejilla->AddEditorRow(editor, general);
  }
  rejilla->SetDataSource(&fuente);
  capa->addWidget(rejilla, 1);

  platform::ui::TImageList imagenes;
  // Same order as the names passed with the list: green, yellow and red for positions 0, 1 and 2.
  imagenes.Add(Cuadro(Qt::green));
  imagenes.Add(Cuadro(Qt::yellow));
  imagenes.Add(Cuadro(Qt::red));
  auto* registros = new QMenu(&ventana);
  registros->addAction("Editar registro");
  tImpresoraComponentes impresora(&ventana);
  tParametrosGrid p;
  p.Titulo = "Tareas";
  p.Boton_Menu = boton;
  p.Menu_Registros = registros;
  p.Campo_Notas = "mNotas";
  p.Campos_Busqueda = "sNombre";
  // Only the address is stored, so the printer must live as long as the grids that use it.
  p.Impresora = &impresora;
  p.Texto_Cabecera = [] { return QString("Oficina central"); };
  // Attaches the menu that Menu_cxGrid fetches later, so it has to run before that call.
  Preparar_cxGrid(*grid, ventana, p);
  Columna_ImageCombo_Lista(tabla, 2, &imagenes, "Baja;Normal;Alta");
  Columna_Fecha_Dia_Semana(tabla, 3);
  tParametrosVertical pv;
  pv.Titulo = "Detalle";
  pv.Impresora = &impresora;
  Preparar_cxVerticalGrid(*rejilla, ventana, pv);
  ventana.show();
  Mostrar_Filas_Con_Datos(rejilla);
  Pantalla("gridhelp_lista");

  // The configuration menu over the column header.
  tMenucxGrid* menu = Menu_cxGrid(grid);
  // A hand-made hit stands in for a right click on a header; column 1 is sEquipo. It goes through
  // the menu's own routing, with the screen position given separately.
  platform::ui::grid::THit hit;
  hit.Kind = platform::ui::grid::THitKind::ColumnHeader;
  hit.Column = 1;
  menu->Enrutar(*tabla, hit, ventana.mapToGlobal(QPoint(200, 80)));
  Pantalla("gridhelp_menu");
  // popup returns at once, whereas exec would block until the menu closed and the picture would
  // never be taken.
  menu->Opcion("OpcAspecto")->menu()->popup(ventana.mapToGlobal(QPoint(420, 120)));
  Pantalla("gridhelp_menu_aspecto");
  menu->MenucxGrid()->hide();
  menu->Opcion("OpcAspecto")->menu()->hide();

  // The vertical grid's menu.
  tMenucxVerticalGrid* vertical = Menu_cxVerticalGrid(rejilla);
  vertical->Abrir(rejilla->EditorRect(1, 0).center());
  Pantalla("gridhelp_menu_vertical");
  vertical->MenucxVerticalGrid()->hide();

  // The report preview with its PDF command.
  impresora.Mostrar_Vista_Previa = [](platform::ui::grid::TReportPreview& vista) {
    vista.resize(900, 640);
    vista.show();
    Pantalla("gridhelp_vista_previa");
    return 0;
  };
  Imprimir_cxGrid(grid, &impresora, "Lista de tareas", false);

  // The column visibility dialog.
  QStandardItemModel simple(2, 4);
  simple.setHorizontalHeaderLabels({"Nombre", "Equipo", "Notas", "Fecha"});
  QTableView plana;
  plana.setModel(&simple);
  // Gives the dialog one column, "Notas", that starts unticked.
  plana.setColumnHidden(2, true);
  Configurar_Columnas_DbGrid(&plana, [](tFormConfigDbGrid& dialogo) {
    dialogo.show();
    // Ticking it is the change that lets the dialog enable its accept button, so the picture shows
    // it that way.
    dialogo.CheckListBox->item(2)->setCheckState(Qt::Checked);
    Pantalla("gridhelp_columnas_visibles");
    // Rejected discards the tick, and the table keeps its columns.
    return int(QDialog::Rejected);
  });
}

}  // namespace
}  // namespace nrv
