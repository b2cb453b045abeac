// TFormTareas: the task list, the thin Qt view of TPresentadorTareas
// (presentador_tareas.h) on the main window's page "Tareas detalladas".
//
// A record window (tFormMdi, module code 3): its tool bar with the record
// counter, the grid menu button and the "Ventana de In&formación" drop-down;
// the grid "cxGrid" with its table view "gvTable" over the data module's
// DsTareas in large-table mode (only the rows on screen are read; sorting
// and filtering run as SQL); a splitter and the information panel "pcInfo"
// with the twelve pages. The pop-up menu "PopupGrid" holds the window's
// actions and the shared menus; the planner page (TPlannerListaTareas)
// shows the tasks by months and opens the same menu on its items.
// Main thread only.
#pragma once

#include <array>
#include <memory>
#include <optional>

#include "app/shell/form_mdi.h"
#include "app/shell/form_principal.h"
#include "app/tasks/presentador_tareas.h"
#include "data/modulo_datos.h"
#include "gridhelpers/config_grid.h"

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QStackedWidget;
class QTableView;
class QTimer;
class QToolButton;

namespace platform::ui {
class DataSetTableModel;
}
namespace platform::ui::grid {
class TGrid;
class TGridTableView;
class TVerticalGrid;
}  // namespace platform::ui::grid
namespace platform::ui::spreadsheet {
class TSpreadSheetView;
}

namespace nrv {

class tVistaListaTareas;
class TPlannerListaTareas;

class TFormTareas : public tFormMdi, public iListaTareas, private iVistaTareas {
  Q_OBJECT

 public:
  // `servicios` reach the main window and the editor; those left empty do
  // nothing (or say that they are not available).
  // `forzar`: the program's first run (the design layouts are stored anew).
  TFormTareas(QWidget* padre, TFormModuloDatos& modulo, tServiciosTareas servicios, bool forzar = false);
  ~TFormTareas() override;

  TPresentadorTareas& Lista() { return *lista_; }
  platform::ui::grid::TGrid* Grid() const { return grid_; }
  platform::ui::grid::TGridTableView* Vista() const { return vista_; }
  platform::ui::grid::TVerticalGrid* Vertical() const { return vertical_; }
  QStackedWidget* PcInfo() const { return pcInfo_; }
  QSplitter* Splitter() const { return splitter_; }
  QMenu* MenuInfo() const { return menuInfo_; }
  QMenu* Popup() const { return popup_; }
  QAction* Accion(tAccionTareas accion) const { return acciones_[static_cast<size_t>(accion)]; }
  QTimer* TimerAfterScroll() const { return timer_; }
  // Opens the pop-up menu at a global point (on the planner over an item:
  // its start and end) after setting the occurrence actions.
  void Abrir_Popup(const QPoint& punto, std::optional<std::pair<double, double>> item = std::nullopt,
                   bool mostrar = true);

  // The window's grid and vertical grid for the layout store.
  tConfigVentana Config_Ventana() const;

  // ---- iListaTareas
  tFormMdi& Ventana() override { return *this; }
  bool Comando(tComando comando) override;
  void Conectar_Datos(bool conectar) override { lista_->Conectar_Datos(conectar); }
  void Refrescar_Planificador(bool recargar) override;
  void Suspender_Planificador(bool suspender) override;
  // The planner page's multi-month planner.
  TPlannerListaTareas* Planner() const { return planner_; }

 protected:
  void showEvent(QShowEvent* evento) override;
  void resizeEvent(QResizeEvent* evento) override;
  void closeEvent(QCloseEvent* evento) override;

 private:
  void Crear_Acciones();
  void Crear_Grid();
  void Crear_Paginas();
  QWidget* Pagina_Vertical();
  QWidget* Pagina_Campos(const std::vector<std::pair<const char*, const char*>>& campos, const char* notas);
  QWidget* Pagina_Memo(const char* campo, QPlainTextEdit*& memo);
  QWidget* Pagina_Historial();
  QWidget* Pagina_Mensaje(const QString& texto);
  // The event column and row, once the event types are open.
  void Preparar_Eventos();
  void Alinear_Izquierda(int columna);
  // The remembered panel height within the splitter's room.
  void Aplicar_Altura_Info();
  // The task list's splitter leaves the grid and a shown panel this much.
  static constexpr int kMinimoSplitter = 120;
  static constexpr int kAlturaInfoInicial = 220;

  // ---- iVistaMdi
  int Registros_Vista() override;
  // ---- iVistaTareas
  void Mostrar_Pagina_Info(int pagina) override;
  int Altura_Info() override;
  void Fijar_Altura_Info(int altura) override;
  void Enfocar_Rejilla() override;
  void Conectar_Vistas(bool rejilla, bool vertical) override;
  void Mostrar_Contador(int numero) override;
  void Mostrar_Registro(bool navegando) override;
  void Arrancar_Temporizador(int ms) override;
  void Parar_Temporizador() override;
  void Cargar_Pagina_Lenta(int pagina, std::optional<int32_t> clave) override;
  void Vaciar_Hoja() override;

  TFormModuloDatos& modulo_;
  std::unique_ptr<TPresentadorTareas> lista_;
  std::unique_ptr<tVistaListaTareas> vistaLista_;
  std::array<QAction*, static_cast<size_t>(tAccionTareas::Numero)> acciones_{};
  std::array<QAction*, kNumPaginasInfoTareas> entradasInfo_{};
  QMenu* menuInfo_ = nullptr;
  QMenu* popup_ = nullptr;
  QToolButton* btnInfo_ = nullptr;
  QToolButton* btnMenuGrid_ = nullptr;
  QSplitter* splitter_ = nullptr;
  QWidget* panelGrid_ = nullptr;
  QStackedWidget* pcInfo_ = nullptr;
  platform::ui::grid::TGrid* grid_ = nullptr;
  platform::ui::grid::TGridTableView* vista_ = nullptr;
  platform::ui::DataSetTableModel* modelo_ = nullptr;
  platform::ui::grid::TVerticalGrid* vertical_ = nullptr;
  std::vector<std::pair<QLabel*, const char*>> etiquetas_;  // the summary pages' values
  QPlainTextEdit* memoObjetivo_ = nullptr;
  QPlainTextEdit* memoNotas_ = nullptr;
  QPlainTextEdit* memoNotasOT_ = nullptr;
  QLabel* lbDocRtf_ = nullptr;
  QLabel* lbDocumento_ = nullptr;
  QLabel* imagen_ = nullptr;
  QTableView* historial_ = nullptr;
  platform::ui::DataSetTableModel* modeloHistorial_ = nullptr;
  platform::dataset::TDataSource dsHistorial_;
  platform::ui::spreadsheet::TSpreadSheetView* hoja_ = nullptr;
  QTimer* timer_ = nullptr;
  TPlannerListaTareas* planner_ = nullptr;
  int alturaInfo_ = 0;
  bool conectada_ = false;
  bool forzar_ = false;
  tServiciosTareas servicios_;
};

// Puts the task list on the main window's task page (the maker installed
// in Fabrica_Lista_Tareas).
iListaTareas* Crear_Lista_Tareas(TFormPrincipal& principal, QWidget* pagina);

}  // namespace nrv
