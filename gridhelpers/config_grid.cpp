/*
 * Saves and restores the layouts of grids, tree lists, vertical grids and tool bars through one
 * installed store. Controls are described to it as elements: a name, a column or row count, and
 * two functions that read the layout as text and apply it. The save and restore functions hand the
 * control to the store inside a wrapper that swallows exceptions, so a failing layout does not
 * stop a window from opening or closing. Grid restores also switch the grid hooks and signals off,
 * then report the final state. The window functions at the end run the steps for the controls a
 * window has.
 */
#include "gridhelpers/config_grid.h"

#include <QMainWindow>
#include <QSignalBlocker>
#include <QToolBar>

#include "engine/components/korvex_query.h"
#include "foundation/core/cursor_espera.h"
#include "gridhelpers/info_cxgrid.h"
#include "platform/ui/grid/grid_control.h"
#include "platform/ui/grid/grid_ini.h"
#include "platform/ui/grid/grid_tree_list.h"
#include "platform/ui/grid/grid_vertical.h"

namespace nrv {

using platform::ui::grid::TGrid;
using platform::ui::grid::TGridView;
using platform::ui::grid::TTreeList;
using platform::ui::grid::TVerticalGrid;
using TKind = TGridView::TKind;

namespace {

// Returns a reference to the pointer so that the installer can assign it. It is null until a store
// is installed, which the callers check, and nothing here deletes the store.
tAlmacenConfig*& Almacen() {
  static tAlmacenConfig* almacen = nullptr;
  return almacen;
}

// The grid hooks are off for the scope, and back on whatever happens.
class tGanchosApagados {
 public:
  // Keeps the value it found rather than assuming true, so an inner scope ending inside an outer
  // one leaves the hooks off.
  tGanchosApagados() : antes_(UtilDevExpress().Ganchos_Activos) { UtilDevExpress().Ganchos_Activos = false; }
  ~tGanchosApagados() { UtilDevExpress().Ganchos_Activos = antes_; }
  tGanchosApagados(const tGanchosApagados&) = delete;
  tGanchosApagados& operator=(const tGanchosApagados&) = delete;

 private:
  bool antes_;
};

// An unnamed view is called after its grid and level: level 2 of a grid named "Tabla" gives
// "TablaNivel2". The level must have a view.
QString Nombre_Vista(const TGrid& grid, int nivel) {
  const TGridView* vista = grid.Level(nivel).View;
  if (!vista->objectName().isEmpty()) return vista->objectName();
  return grid.objectName() + QStringLiteral("Nivel%1").arg(nivel);
}

tElementoConfig Elemento_Vista(TGrid& grid, int nivel) {
  TGridView* vista = grid.Level(nivel).View;
  tElementoConfig elemento;
  elemento.Componente = Nombre_Vista(grid, nivel);
  elemento.Grafico = vista->Kind() == TKind::Chart;
  elemento.NumCampos = elemento.Grafico ? 0 : vista->ColumnCount();
  // The functions hold a bare pointer to the view, so the element must not be used after the view
  // is destroyed.
  elemento.Texto = [vista] { return vista->LayoutText(); };
  elemento.Aplicar = [vista](const QString& texto) { return vista->ApplyLayoutText(texto); };
  return elemento;
}

// Gives the first level without a parent, or -1 when there is none.
int Primer_Nivel(const TGrid& grid) {
  for (int i = 0; i < grid.LevelCount(); ++i) {
    if (!grid.Level(i).Parent) return i;
  }
  return -1;
}

// The holder hears of the active level and of its grouping once; the views
// are then shown as restored.
void Tras_Restaurar_Grid(TGrid& grid) {
  tInfocxGrid* info = Info_cxGrid(&grid);
  if (!info) return;
  info->Evento_ActiveTabChanged(grid.ActiveLevelIndex());
  TGridView* activa = grid.ActiveView();
  if (activa && (activa->Kind() == TKind::Table || activa->Kind() == TKind::Banded)) {
    info->Evento_GroupingChanged(*activa);
  }
}

}  // namespace

// An exception ends the step where it was thrown and skips the rest of it. Work that must run
// regardless needs its own call, as in Restaurar_Config_cxGrid.
void Sin_Errores(const std::function<void()>& paso) {
  tCursorEspera espera;
  try {
    paso();
  } catch (...) {
  }
}

void Instalar_Almacen_Config(tAlmacenConfig* almacen) { Almacen() = almacen; }
tAlmacenConfig* Almacen_Config() { return Almacen(); }

// A grid gives one element per level that has a view; a tree or vertical grid gives exactly one.
// Null or any other widget gives an empty list.
std::vector<tElementoConfig> Elementos_Config(QWidget* control) {
  std::vector<tElementoConfig> elementos;
  if (auto* grid = qobject_cast<TGrid*>(control)) {
    for (int i = 0; i < grid->LevelCount(); ++i) {
      if (grid->Level(i).View) elementos.push_back(Elemento_Vista(*grid, i));
    }
  } else if (auto* arbol = qobject_cast<TTreeList*>(control)) {
    tElementoConfig elemento;
    elemento.Componente = arbol->objectName();
    elemento.NumCampos = static_cast<int>(arbol->Columns().size());
    elemento.Texto = [arbol] { return arbol->SaveLayout(); };
    elemento.Aplicar = [arbol](const QString& texto) { return arbol->RestoreLayout(texto); };
    elementos.push_back(elemento);
  } else if (auto* rejilla = qobject_cast<TVerticalGrid*>(control)) {
    tElementoConfig elemento;
    elemento.Componente = rejilla->objectName();
    elemento.NumCampos = rejilla->RowCount();
    elemento.Texto = [rejilla] { return rejilla->LayoutText(); };
    elemento.Aplicar = [rejilla](const QString& texto) { return rejilla->ApplyLayoutText(texto); };
    elementos.push_back(elemento);
  }
  return elementos;
}

// For a grid only the active level counts, and without one the list is empty; other controls have
// a single element anyway.
std::vector<tElementoConfig> Elemento_Activo_Config(QWidget* control) {
  if (auto* grid = qobject_cast<TGrid*>(control)) {
    if (grid->ActiveLevelIndex() < 0) return {};
    return {Elemento_Vista(*grid, grid->ActiveLevelIndex())};
  }
  return Elementos_Config(control);
}

tElementoConfig Elemento_Config_Barras(QMainWindow* gestor) {
  tElementoConfig elemento;
  // Without a window the element comes back with no functions set, so a caller must check before
  // calling Texto or Aplicar.
  if (!gestor) return elemento;
  const QList<QToolBar*> barras = gestor->findChildren<QToolBar*>(Qt::FindDirectChildrenOnly);
  elemento.Componente = gestor->objectName();
  elemento.NumCampos = static_cast<int>(barras.size());
  elemento.Texto = [gestor] {
    // saveState returns binary data, so it is written as Base64 to fit on one line of the text;
    // Aplicar decodes it again.
    QStringList lineas{QStringLiteral("[Barras]"),
                       QStringLiteral("Estado=") + QString::fromLatin1(gestor->saveState().toBase64())};
    int i = 0;
    for (QToolBar* barra : gestor->findChildren<QToolBar*>(Qt::FindDirectChildrenOnly)) {
      lineas << QStringLiteral("Bar%1=%2").arg(i++).arg(platform::ui::grid::EscapeLayoutPart(barra->windowTitle()));
    }
    return lineas.join(u'\n') + u'\n';
  };
  elemento.Aplicar = [gestor](const QString& texto) {
    const auto secciones = platform::ui::grid::ParseIni(texto);
    const platform::ui::grid::TIniSection* barras = platform::ui::grid::FindIniSection(secciones, QStringLiteral("Barras"));
    // A text without the Barras section is refused before the window is touched. The BarN titles
    // are not read back here; only Estado is.
    if (!barras) return false;
    return gestor->restoreState(QByteArray::fromBase64(barras->Value(QStringLiteral("Estado")).toLatin1()));
  };
  return elemento;
}

// Writes one section per direct child tool bar: form "F" and window "G" give "[F.G.Bar0]",
// "[F.G.Bar1]" and so on. The text is also kept as a property of the window, and is empty when
// there are no bars.
QString Guardar_Titulos_Barras(QMainWindow* gestor, const QString& form) {
  if (!gestor) return {};
  QStringList lineas;
  int i = 0;
  for (QToolBar* barra : gestor->findChildren<QToolBar*>(Qt::FindDirectChildrenOnly)) {
    lineas << QStringLiteral("[%1.%2.Bar%3]").arg(form, gestor->objectName()).arg(i++)
           << QStringLiteral("Caption=") + platform::ui::grid::EscapeLayoutPart(barra->windowTitle());
  }
  const QString texto = lineas.isEmpty() ? QString() : lineas.join(u'\n') + u'\n';
  gestor->setProperty(kEstadoReinicioBarras, texto);
  return texto;
}

void Guardar_Config_cxGrid(TGrid* grid, int usuario) {
  Sin_Errores([&] {
    if (grid && Almacen()) Almacen()->Grabar_Config_Tabla_Ultima(grid, usuario);
  });
}

void Guardar_Config_cxTreeList(TTreeList* arbol, int usuario) {
  Sin_Errores([&] {
    if (arbol && Almacen()) Almacen()->Grabar_Config_Tabla_Ultima(arbol, usuario);
  });
}

void Guardar_Config_cxVerticalGrid(TVerticalGrid* rejilla, int usuario) {
  Sin_Errores([&] {
    if (rejilla && Almacen()) Almacen()->Grabar_Config_Tabla_Ultima(rejilla, usuario);
  });
}

void Restaurar_Config_cxGrid(TGrid* grid, bool restaurarUltima, bool forzar, int usuario) {
  if (!grid) return;
  Sin_Errores([&] {
    tAlmacenConfig* almacen = Almacen();
    if (restaurarUltima) {
      {
        tGanchosApagados apagados;
        if (almacen) almacen->Restaurar_Config_Tabla_Ultima(grid, forzar, usuario);
      }
      // Blocks the grid's own signals while the level changes, so listeners don't react to an
      // intermediate state; Tras_Restaurar_Grid reports the result afterwards. The hooks are
      // already back by then, since their scope closed above.
      const QSignalBlocker apartado(grid);
      grid->ActivateTaggedLevel();
    } else {
      // When the last layout is not wanted, the store is given the grid through
      // Grabar_Config_Tabla_Defecto, before the active level moves to the first root level.
      if (almacen) almacen->Grabar_Config_Tabla_Defecto(grid, forzar, usuario);
      const QSignalBlocker apartado(grid);
      grid->SetActiveLevel(Primer_Nivel(*grid));
    }
  });
  // A separate call, so the holder is told of the active level even when the restore threw.
  Sin_Errores([&] { Tras_Restaurar_Grid(*grid); });
}

void Restaurar_Config_cxTreeList(TTreeList* arbol, bool restaurarUltima, bool forzar, int usuario) {
  if (!arbol) return;
  Sin_Errores([&] {
    if (tAlmacenConfig* almacen = Almacen()) {
      if (restaurarUltima) almacen->Restaurar_Config_Tabla_Ultima(arbol, forzar, usuario);
      else almacen->Grabar_Config_Tabla_Defecto(arbol, forzar, usuario);
    }
    platform::dataset::TDataSet* datos = arbol->DataSource() ? arbol->DataSource()->DataSet() : nullptr;
    if (datos) {
      // An open data set only has its records reported; a closed one is opened. This comes before
      // the selection below, which needs rows in the model.
      if (datos->Active()) {
        if (tInfocxGrid* info = Info_cxGrid(arbol)) info->Informar_Registros();
      } else {
        datos->Open();
      }
    }
    if (arbol->model() && arbol->model()->rowCount() > 0) arbol->setCurrentIndex(arbol->model()->index(0, 0));
  });
}

void Restaurar_Config_cxVerticalGrid(TVerticalGrid* rejilla, bool restaurarUltima, bool forzar, int usuario) {
  if (!rejilla) return;
  Sin_Errores([&] {
    tAlmacenConfig* almacen = Almacen();
    if (!almacen) return;
    if (restaurarUltima) almacen->Restaurar_Config_Tabla_Ultima(rejilla, forzar, usuario);
    else almacen->Grabar_Config_Tabla_Defecto(rejilla, forzar, usuario);
  });
}

void Guardar_Config_Con_Nombre(QWidget* control, int usuario) {
  Sin_Errores([&] {
    if (control && Almacen()) Almacen()->Grabar_Config_Tabla_Con_Nombre(control, usuario);
  });
}

void Restaurar_Config_Con_Nombre(QWidget* control, int usuario) {
  Sin_Errores([&] {
    if (!control || !Almacen()) return;
    // Only grids need their hooks off during the restore; the other controls go straight to the
    // store.
    if (qobject_cast<TGrid*>(control)) {
      tGanchosApagados apagados;
      Almacen()->Restaurar_Config_Tabla_Con_Nombre(control, usuario);
    } else {
      Almacen()->Restaurar_Config_Tabla_Con_Nombre(control, usuario);
    }
  });
}

void Restaurar_Config_Defecto(QWidget* control, int usuario) {
  Sin_Errores([&] {
    if (!control || !Almacen()) return;
    auto* grid = qobject_cast<TGrid*>(control);
    if (!grid) {
      Almacen()->Restaurar_Config_Tabla_Defecto(control, usuario);
      return;
    }
    {
      tGanchosApagados apagados;
      Almacen()->Restaurar_Config_Tabla_Defecto(control, usuario);
    }
    tInfocxGrid* info = Info_cxGrid(grid);
    platform::dataset::TDataSet* datos = info ? info->DataSet() : nullptr;
    TGridView* activa = grid->ActiveView();
    const auto& construir = UtilDevExpress().Callback_Construir_Query;
    // The query is rebuilt only after the hooks are back, and only for a grid whose active view is
    // in grid mode, with a callback set and a data set that is a TKORVEXQuery.
    if (datos && activa && activa->GridMode() && construir && dynamic_cast<TKORVEXQuery*>(datos)) construir(*datos);
  });
}

// Restores each control the window has and calls Abrir_Tabla last, so the layouts are in place
// before it runs. Recordar picks between the last layout and the default path.
void Restaurar_Config_Ventana(const tConfigVentana& v) {
  if (v.Grid) {
    Restaurar_Config_cxGrid(v.Grid, v.Recordar, v.Forzar, v.Usuario);
    TGridView* activa = v.Grid->ActiveView();
    // Grouped views are opened out after a restore, except card views and those whose options
    // already keep their groups expanded.
    if (activa && activa->Kind() != TKind::Card && !activa->GroupedColumns().empty() &&
        !activa->Options().GroupsAlwaysExpanded) {
      activa->ExpandAll();
    }
  }
  if (v.Arbol) Restaurar_Config_cxTreeList(v.Arbol, v.Recordar, v.Forzar, v.Usuario);
  if (v.Vertical) {
    Restaurar_Config_cxVerticalGrid(v.Vertical, v.Recordar, v.Forzar, v.Usuario);
    if (v.Mostrar_Filas_Con_Datos) v.Mostrar_Filas_Con_Datos();
  }
  if (v.Abrir_Tabla) v.Abrir_Tabla();
}

void Guardar_Config_Ventana(const tConfigVentana& v) {
  // In multiuser mode a layout needs a real user: with Usuario 0 nothing is saved, while a
  // single-user window saves with whatever number it has.
  if (v.Multiusuario && v.Usuario <= 0) return;
  if (v.Grid) Guardar_Config_cxGrid(v.Grid, v.Usuario);
  if (v.Arbol) Guardar_Config_cxTreeList(v.Arbol, v.Usuario);
  if (v.Vertical) Guardar_Config_cxVerticalGrid(v.Vertical, v.Usuario);
}

}  // namespace nrv
