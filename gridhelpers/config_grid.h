// Grid layouts kept per user: the wrappers through which windows save and
// restore the layouts of their grids, tree lists, vertical grids and tool
// bars, and the order of that work when a window opens and closes.
//
// The layout store (table BdConfig: one row per user, window, component and
// layout name; rows "Defecto", "Ultima" and names the user chose) belongs
// to the application shell, which installs it (Instalar_Almacen_Config).
// What a control stores is its layout text: a grid stores one text per
// view (TGridView::LayoutText, which carries the program's view properties
// "LevelActive" to "SubLevelVisible" and the columns' "NombreColumna" and
// "FooterAlignmentHorz"), a tree list or vertical grid one text;
// Elementos_Config lists them for the store with the names and item counts
// it keys its rows by.
//
// Every wrapper brackets its work with the hourglass and swallows every
// error (the store reports restore errors itself), so opening or closing a
// window never fails because of a layout. The grid hooks (UtilDevExpress)
// are off only while a grid's layout is restored, and always back after.
// Main thread only.
#pragma once

#include <QString>
#include <functional>
#include <vector>

class QMainWindow;
class QWidget;

namespace platform::ui::grid {
class TGrid;
class TTreeList;
class TVerticalGrid;
}  // namespace platform::ui::grid

namespace nrv {

// The layout store of the shell. `control` is a grid, tree list or vertical
// grid; `gestor` a window's tool-bar manager.
class tAlmacenConfig {
 public:
  virtual ~tAlmacenConfig() = default;
  virtual void Grabar_Config_Tabla_Defecto(QWidget* control, bool forzar, int usuario) = 0;
  virtual void Restaurar_Config_Tabla_Defecto(QWidget* control, int usuario) = 0;
  virtual void Grabar_Config_Tabla_Ultima(QWidget* control, int usuario) = 0;
  virtual void Restaurar_Config_Tabla_Ultima(QWidget* control, bool forzar, int usuario) = 0;
  virtual void Grabar_Config_Tabla_Con_Nombre(QWidget* control, int usuario) = 0;
  virtual void Restaurar_Config_Tabla_Con_Nombre(QWidget* control, int usuario) = 0;
  virtual void Grabar_Config_Barras_Defecto(QMainWindow* gestor, bool forzar, int usuario) = 0;
  virtual void Grabar_Config_Barras_Ultima(QMainWindow* gestor, int usuario) = 0;
  virtual void Restaurar_Config_Barras_Ultima(QMainWindow* gestor, bool forzar, int usuario) = 0;
};
// Runs a step of a layout wrapper: the hourglass meanwhile, every error
// swallowed.
void Sin_Errores(const std::function<void()>& paso);

// Not owned; nullptr removes it. Without a store the wrappers do nothing.
void Instalar_Almacen_Config(tAlmacenConfig* almacen);
tAlmacenConfig* Almacen_Config();

// One stored item of a control: the component name its rows carry, the
// number of columns or rows it has now ("NumCampos"; 0 for a chart view),
// and its layout text both ways (Aplicar: false when the text holds no
// layout of that kind, with nothing changed).
struct tElementoConfig {
  QString Componente;
  int NumCampos = 0;
  bool Grafico = false;
  std::function<QString()> Texto;
  std::function<bool(const QString& texto)> Aplicar;
};
// A grid: one item per view, in level order (the view's object name); a
// tree list or vertical grid: one item (its name); anything else: none.
std::vector<tElementoConfig> Elementos_Config(QWidget* control);
// The active view of a grid, else the control's one item.
std::vector<tElementoConfig> Elemento_Activo_Config(QWidget* control);
// A tool-bar manager: its bars' places and visibility, and their captions.
tElementoConfig Elemento_Config_Barras(QMainWindow* gestor);
// The name of the manager's property that holds its bars' reset state.
inline constexpr const char* kEstadoReinicioBarras = "EstadoReinicioBarras";
// Writes each bar's caption, in order from 0, as "Caption" of the section
// "<form>.<manager>.Bar<i>" of the manager's reset state (the state a bar
// goes back to when it is reset), so that a reset never brings back the
// captions of an older layout. Answers the reset state's text.
QString Guardar_Titulos_Barras(QMainWindow* gestor, const QString& form);

void Guardar_Config_cxGrid(platform::ui::grid::TGrid* grid, int usuario);
void Guardar_Config_cxTreeList(platform::ui::grid::TTreeList* arbol, int usuario);
void Guardar_Config_cxVerticalGrid(platform::ui::grid::TVerticalGrid* rejilla, int usuario);

// restaurarUltima: the user's last layout (the grid hooks off meanwhile),
// then the level that was active when it was saved; else only the design
// layout stored as "Defecto" and the first level. Then the holder hears of
// the active level once, its grouping once, and every view refreshes.
void Restaurar_Config_cxGrid(platform::ui::grid::TGrid* grid, bool restaurarUltima, bool forzar, int usuario);
// Then the holder reports the count when the data set is open (else it is
// opened) and the first node becomes current.
void Restaurar_Config_cxTreeList(platform::ui::grid::TTreeList* arbol, bool restaurarUltima, bool forzar,
                                 int usuario);
void Restaurar_Config_cxVerticalGrid(platform::ui::grid::TVerticalGrid* rejilla, bool restaurarUltima, bool forzar,
                                     int usuario);

// The configuration menu's layout commands (a grid or tree list).
void Guardar_Config_Con_Nombre(QWidget* control, int usuario);
void Restaurar_Config_Con_Nombre(QWidget* control, int usuario);
// After a grid's default restore, an engine query in grid mode is rebuilt
// through Callback_Construir_Query.
void Restaurar_Config_Defecto(QWidget* control, int usuario);

// What a list window has and knows when it opens and closes.
struct tConfigVentana {
  platform::ui::grid::TGrid* Grid = nullptr;
  platform::ui::grid::TTreeList* Arbol = nullptr;
  platform::ui::grid::TVerticalGrid* Vertical = nullptr;
  int Usuario = 0;
  bool Recordar = false;  // "R&ecordar sus parámetros básicos"
  bool Forzar = false;    // the program's first run
  // Closing: the multi-user edition stores only for a logged-in user.
  bool Multiusuario = false;
  // After the vertical grid's restore (its rows with data) and last (the
  // window's table opened).
  std::function<void()> Mostrar_Filas_Con_Datos;
  std::function<void()> Abrir_Tabla;
};
// First show: grid (then, unless the active view shows cards, its groups
// expanded when grouped and not always expanded), tree list, vertical grid,
// the window's table.
void Restaurar_Config_Ventana(const tConfigVentana& ventana);
// Close: grid, tree list, vertical grid; nothing in the multi-user edition
// without a logged-in user (Usuario 0).
void Guardar_Config_Ventana(const tConfigVentana& ventana);

}  // namespace nrv
