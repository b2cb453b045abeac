// The configuration menu of every record grid and tree list: look and
// behaviour of the grid, sorting and grouping by the column under the
// mouse, the column chooser and the filter builder, layouts, and the export
// of the grid's data (text, HTML, XML, Excel).
//
// Crear_Menu_cxGrid makes one tMenucxGrid per control, owned by the list
// window, and wires it: the tool button drops it down; a right click on the
// grid opens it on headers, the group-by box, footers, the indicator and
// the like, and the window's own record menu on records, cells and
// previews (nothing when the window has none). Each opening looks at the
// active view (Actualizar) and sets the items' visibility, enabling and
// check marks; each item changes that view, or the tree list. Items are
// QActions named after the menu's items ("OpcAgrupar", ...); where one
// handler serves several items, the action's "Tag" property chooses.
// Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "gridhelpers/exportar_grid.h"

class QAction;
class QMenu;
class QPoint;
class QToolButton;
class QWidget;

namespace platform::ui::grid {
class TGrid;
class TGridView;
class TTreeList;
struct THit;
}  // namespace platform::ui::grid

namespace nrv {

class tMenucxGrid : public QObject {
  Q_OBJECT

 public:
  tMenucxGrid(QWidget* form, QWidget* control);

  QWidget* Control() const { return control_; }
  platform::ui::grid::TGrid* Grid() const { return grid_; }
  platform::ui::grid::TTreeList* TreeList() const { return treeList_; }
  QMenu* MenucxGrid() const { return menu_; }
  // The tree list's empty pop-up, whose opening does the routing.
  QMenu* MenuVacio() const { return vacio_; }
  QAction* Opcion(const QString& nombre) const;

  QPointer<QMenu> Menu_Registros;
  int Usuario = 0;
  QString Campo_Notas;
  // The export's dialog, files and desktop (tests replace them).
  tServiciosExportacion Servicios_Exportar;

  // A right click on a grid view: the record menu on nothing, records,
  // cells and previews; this menu elsewhere. Returns the menu opened (null
  // for none); `abrir` false only decides and prepares.
  QMenu* Enrutar(platform::ui::grid::TGridView& vista, const platform::ui::grid::THit& hit, const QPoint& donde,
                 bool abrir = true);
  // A right click on a tree list: this menu on headers and outside the
  // columns (`cabecera`), the record menu elsewhere.
  QMenu* Enrutar_Arbol(bool cabecera, const QPoint& donde, bool abrir = true);

  // Visibility, enabling and check marks for the active view (or the tree
  // list) and the column under the mouse (-1 for none).
  void Actualizar(int columna);
  int Columna_Seleccionada() const { return columna_; }

 private:
  void Crear_Opciones();
  void Actualizar_Grid(platform::ui::grid::TGridView* vista);
  void Actualizar_Arbol();
  void Ejecutar(const QString& nombre, int tag);
  void Ejecutar_Grid(platform::ui::grid::TGridView& vista, const QString& nombre, int tag);
  void Ejecutar_Arbol(const QString& nombre, int tag);
  QAction* Anadir(QMenu* menu, const char* nombre, const char* titulo, int tag = -1, bool marcable = false);

  QPointer<QWidget> form_;
  QPointer<QWidget> control_;
  platform::ui::grid::TGrid* grid_ = nullptr;
  platform::ui::grid::TTreeList* treeList_ = nullptr;
  QMenu* menu_ = nullptr;
  QMenu* vacio_ = nullptr;
  int columna_ = -1;
  bool cabeceraArbol_ = false;
};

// Creates and wires the menu of a grid or tree list (see above). A button
// gets the hint "Menú de configuración de la tabla" and, with an image index
// of 0 or more, that image of the shared image list.
tMenucxGrid* Crear_Menu_cxGrid(QWidget& form, QWidget* control, QToolButton* boton, const QString& campoNotas,
                               int usuario, QMenu* menuRegistros, int imagen);
// The menu of a control, found among the window's children.
tMenucxGrid* Menu_cxGrid(const QWidget* control);

// Table and banded views: with `ver`, the column of the field becomes the
// preview and the preview is shown; without, the preview has no column.
// Other views are left alone.
void Vista_Previa_cxGrid(platform::ui::grid::TGridView* vista, const QString& campo, bool ver);
// The same for a tree list (the field found without regard to case).
void Vista_Previa_TreeList(platform::ui::grid::TTreeList* arbol, const QString& campo, bool ver);

}  // namespace nrv
