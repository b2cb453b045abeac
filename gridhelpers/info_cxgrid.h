// The grid settings holder: what every record grid of the program shares.
//
// Preparar_cxGrid (or Preparar_cxTreeList) attaches one tInfocxGrid to a
// grid or tree list when its window is created: the holder gives the control
// the program's look and options, remembers who it belongs to (window, user,
// title, printer, data set), keeps the window's record counter in step with
// every open, post, delete, refresh, filter change and level change, and
// builds its configuration menu. The holder is a child of the window, named
// "InfocxGrid" and the control's name ("InfoVerticalGrid" for vertical
// grids, "InfoSpreadSheet" for spreadsheet books); other units find it by
// that name (Info_cxGrid). One holder per control.
//
// The holder hooks the data set's AfterOpen, AfterPost, AfterDelete and
// AfterRefresh, calling what was there before; its destructor puts those
// four back, so a data set of the data module keeps working after the
// window closes (unless the data set went first). Only the active level's
// view of a grid is ever bound.
//
// Shared state (UtilDevExpress) lives for the whole run and is filled once
// by Inicializar_UtilDevExpress. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/dataset/dataset.h"

class QMenu;
class QToolButton;
class QWidget;

namespace korvex::components {
class TKORVEXQuery;
}
namespace platform::dataset {
class TDataSource;
}
namespace platform::ui {
class TImageList;
}
namespace platform::ui::grid {
class TGrid;
class TGridView;
class TTreeList;
}  // namespace platform::ui::grid

namespace nrv {

class tImpresoraComponentes;
class tGestorEstilosImpresion;
class tRepositorioEstilos;

using TKORVEXQuery = korvex::components::TKORVEXQuery;

// What the data module hands over once, at its creation (Part of the
// shared state below): the auxiliary query, print styles, images, options
// and its routines over list queries. Large-table mode (modo_grid.h) reads
// the same state.
struct tInicioUtilDevExpress {
  TKORVEXQuery* Query_Auxiliar = nullptr;            // counts, sums and value lists
  tGestorEstilosImpresion* Estilos_Impresion = nullptr;
  const int* Umbral_Registros = nullptr;             // automatic data mode; absent counts as 0
  const bool* Expandir_Grupos = nullptr;             // after a grouping change; absent counts as on
  platform::ui::TImageList* Imagenes = nullptr;      // 16 x 16; image 2 is the PDF button's
  std::function<bool()> Recordar_Parametros;         // "R&ecordar sus parámetros básicos"
  std::string* Ultima_Carpeta = nullptr;             // the configuration's last-used folder (255 at most)
  // The condition the main window's filter bar puts on a query, or empty.
  std::function<std::string(TKORVEXQuery& query)> Callback_Filtro_Externo;
  // The data module rebuilds a list query from its view's sorting and filter.
  std::function<void(platform::dataset::TDataSet& datos)> Callback_Construir_Query;
  // The data module's routines over a query's SQL text and its tables.
  std::function<std::string(const platform::dataset::TDataSet&)> Nombre_Tabla_Bd;
  std::function<int(const TKORVEXQuery&)> Linea_Where_Query;
  std::function<int(const TKORVEXQuery&)> Linea_Order_By_Query;
  std::function<std::string(const TKORVEXQuery&)> Condicion_Where_Query;
  std::function<int(platform::dataset::TDataSet&)> Num_Registros_Fisicos_Bd;
};

// The unit's shared state (one per program).
struct tEstadoUtilDevExpress : tInicioUtilDevExpress {
  // Off while a layout is restored or saved; the holders' hooks and large-
  // table mode issue nothing then.
  bool Ganchos_Activos = true;
};
tEstadoUtilDevExpress& UtilDevExpress();

// Replaces the handed-over part of the state (the hooks switch is kept).
void Inicializar_UtilDevExpress(const tInicioUtilDevExpress& inicio);
// The option "R&ecordar sus parámetros básicos" (absent counts as off).
bool Recordar_Parametros_Basicos();
// The number of records the view selects: counted by SQL (large-table
// mode's Contar_Registros_Vista) for a view in grid mode, by its data
// controller otherwise.
int Contar_Registros(platform::ui::grid::TGridView& vista);

// What a list window passes when it prepares its grid or tree list.
struct tParametrosGrid {
  int Usuario = 0;
  QString Titulo;
  const tRepositorioEstilos* Estilos = nullptr;
  // Double click on a record (none: the views keep what they have).
  std::function<void(int filaOrigen)> Doble_Click;
  // The record counter of the window (none: no counting).
  std::function<void(int registros)> Informar_Registros;
  QToolButton* Boton_Menu = nullptr;  // opens the configuration menu
  int Imagen_Menu = -1;               // negative: the button keeps its image
  QMenu* Menu_Registros = nullptr;    // the window's own record menu
  tImpresoraComponentes* Impresora = nullptr;
  std::function<QString()> Texto_Cabecera;  // right part of printed headers
  std::function<QString()> Texto_Pie;       // left part of printed footers
  QString Campos_Busqueda;  // ";"-separated field names
  QString Campos_Orden;     // ";"-separated; a capital first letter sorts ascending
  QString Campo_Notas;      // the preview field
  bool Mantener_Modo = false;  // the data mode is not chosen automatically
};

// A view's mark for a double-click handler of its own (a window that
// connects one sets the view's property of this name to true).
inline constexpr const char* kDobleClickPropio = "OnCellDblClick";

class tInfocxGrid : public QObject {
  Q_OBJECT

 public:
  explicit tInfocxGrid(QWidget* form);
  ~tInfocxGrid() override;

  QWidget* Form() const { return form_; }
  QWidget* Control() const { return control_; }
  // The control as a grid or tree list (null once it is gone).
  platform::ui::grid::TGrid* Grid() const;
  platform::ui::grid::TTreeList* TreeList() const;
  platform::dataset::TDataSource* DataSource() const { return dataSource_; }
  platform::dataset::TDataSet* DataSet() const { return dataSet_; }

  int Usuario = 0;
  tImpresoraComponentes* Impresora = nullptr;
  std::function<void(int registros)> Contador;
  std::function<QString()> Texto_Cabecera, Texto_Pie;
  QString Titulo;
  bool Mantener_Modo = false;

  // Grid: look, options, captions and styles; keeps form, grid, title and
  // the data source of the grid.
  void Asociar_Vista(QWidget* form, platform::ui::grid::TGrid& grid, const QString& titulo,
                     const tRepositorioEstilos* estilos);
  void Asociar_TreeList(QWidget* form, platform::ui::grid::TTreeList& arbol, const QString& titulo,
                        const tRepositorioEstilos* estilos);
  // Any other control (vertical grid, spreadsheet book) and its data source.
  void Asociar_Control(QWidget* form, QWidget& control, const QString& titulo,
                       platform::dataset::TDataSource* origen);
  // The data set's four handlers go through the holder.
  void Enganchar_DataSet();

  // The record count to the counter: for a grid the active view's count,
  // else the data set's.
  void Informar_Registros();

  // Event handlers.
  void Evento_AfterOpen(platform::dataset::TDataSet& datos);
  void Evento_AfterPost(platform::dataset::TDataSet& datos);
  void Evento_AfterDelete(platform::dataset::TDataSet& datos);
  void Evento_AfterRefresh(platform::dataset::TDataSet& datos);
  void Evento_FilterChanged();
  void Evento_ActiveTabChanged(int nivel);
  // Grouping changed: every group expanded, unless the switch says no.
  void Evento_GroupingChanged(platform::ui::grid::TGridView& vista);

 private:
  void Encontrar_Origen();
  QPointer<QWidget> form_;
  QPointer<QWidget> control_;
  platform::dataset::TDataSource* dataSource_ = nullptr;
  platform::dataset::TDataSet* dataSet_ = nullptr;
  using tEvento = platform::dataset::TDataSet::TDataSetNotifyEvent;
  tEvento afterOpen_, afterPost_, afterDelete_, afterRefresh_;
  bool enganchado_ = false;
  // Let go by the data set when it is destroyed first: its handlers are
  // then not put back.
  std::unique_ptr<platform::dataset::TDataSource> vigia_;
};

// The companion of type T named `nombre` among the direct children of the
// control's ancestors, nearest first, that `suyo` accepts; null when none.
template <typename T, typename Aceptar>
T* Buscar_Companero(const QWidget* control, const QString& nombre, Aceptar&& suyo) {
  if (!control) return nullptr;
  for (const QObject* dueno = control->parent(); dueno; dueno = dueno->parent()) {
    T* encontrado = dueno->findChild<T*>(nombre, Qt::FindDirectChildrenOnly);
    if (encontrado && suyo(*encontrado)) return encontrado;
  }
  return nullptr;
}

// The holder's name for a control: "InfocxGrid", "InfoVerticalGrid" or
// "InfoSpreadSheet" and the control's name.
QString Nombre_Info(const QWidget& control);
// The control's holder, found by that name among the children of the
// control's ancestors; null when there is none.
tInfocxGrid* Info_cxGrid(const QWidget* control);

// A new holder of the control, owned by the form and named for the control
// (any holder it had goes): user, printer, counter, text routines and the
// keep-data-mode flag taken from `parametros`.
tInfocxGrid* Crear_Info(QWidget& control, QWidget& form, const tParametrosGrid& parametros);
tInfocxGrid* Preparar_cxGrid(platform::ui::grid::TGrid& grid, QWidget& form, const tParametrosGrid& parametros);
tInfocxGrid* Preparar_cxTreeList(platform::ui::grid::TTreeList& arbol, QWidget& form,
                                 const tParametrosGrid& parametros);

// The title kept in the control's holder, else the control's name.
QString Titulo_cxGrid(const QWidget* control);
// Sets the title kept in the grid's holder; nothing without one.
void Poner_Titulo_cxGrid(const QWidget* grid, const QString& titulo);
// Every view of the grid: multiple selection off, unbound.
void Desconectar_Vistas(platform::ui::grid::TGrid& grid);

// The level caption a view without one gets: "%s (%s)" with the title and
// the view's word in lower case ("fichas", "gráfico", "bandas", "tabla").
QString Titulo_Nivel(const QString& titulo, const platform::ui::grid::TGridView& vista);
// Lower case of the view words, accents included.
QString Minusculas_Acentos(const QString& texto);

}  // namespace nrv
