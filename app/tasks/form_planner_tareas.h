// The planner pages of the main window and their tool bars, as thin Qt
// views over the headless parts:
//   - TFormPlannerDiario ("Planificador Diario") and TFormPlannerMensual
//     ("Planificador Mensual"): the planner control over the task query,
//     its item source's events answered by TPlannerTareas (planner_tareas.h),
//     a drop written back through the task rules;
//   - TFormBotoneraPlannerDia and TFormBotoneraPlannerMes: the tool bars
//     docked on top, forwarding to TBotoneraPlannerDia / TBotoneraPlannerMes;
//   - TFormBotoneraPlanner: the multi-month planner's narrow bar at the
//     right of a planner, forwarding to TBotoneraPlanner.
// A page reads its items when shown and stops reading when hidden.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QWidget>

#include "app/shell/pagina_planificador.h"
#include "app/tasks/botonera_planner.h"
#include "app/tasks/botonera_planner_mes.h"
#include "app/tasks/planner_tareas.h"
#include "platform/dataset/data_source.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QSpinBox;
class QToolBar;

namespace platform::ui {
class TImageList;
}
namespace platform::ui::planner {
class TPlanner;
class TDBItemSource;
struct TPlannerItem;
}

namespace nrv {

class TFormModuloDatos;

// What the planner pages ask of the main window.
struct tEnlacePlanner {
  // Nueva_Tarea_Planificador: checks the right to create tasks and opens
  // the task editor (team index in the team list, -1 none).
  std::function<void(int equipo, TDateTime inicio, TDateTime fin)> Nueva_Tarea;
  // After a selection or a click on the planner: the main window's actions.
  std::function<void()> Actualizar_Acciones;
  // "&Editar tarea" of the task list on the current task, and whether it
  // is enabled now.
  std::function<void()> Editar_Tarea;
  std::function<bool()> Editar_Habilitado;
  // The task list's pop-up menu for the item under the mouse, given its
  // start and end (the occurrence actions follow them); the task query is
  // on that item's task by then. Null or none returned: no menu.
  std::function<QMenu*(TDateTime inicio, TDateTime fin)> Menu_Item;
  // The caption and hint of the task list's "&Añadir tarea".
  std::string TituloNuevo = "&Añadir tarea";
  std::string HintNuevo = "Añadir una tarea";
};

// The common frame of the two tool bars: the flat bar, its actions and the
// controls of the work teams, the toggles and printing.
class tBarraPlanner : public QWidget, public iVistaBotonera {
  Q_OBJECT

 public:
  explicit tBarraPlanner(QWidget* padre);
  void Conectar(TBotoneraEquipos& botonera);

  QToolBar* ToolBar = nullptr;
  QLabel* LblInfoFecha = nullptr;
  QSpinBox* seEquipos = nullptr;
  QAction *AccPagAnt = nullptr, *AccHoy = nullptr, *AccPagSig = nullptr, *AccFecha = nullptr;
  QAction *AccEquipoAnt = nullptr, *AccEquipoSig = nullptr, *AccEquipoCero = nullptr;
  QAction *AccHorarioTrabajo = nullptr, *AccIrHoraOcupada = nullptr, *AccOcupacion = nullptr;
  QAction *AccAjustarAltura = nullptr, *AccAjustarAnchura = nullptr;
  QAction *AccImprimir = nullptr, *AccNuevoItem = nullptr;
  // The planner's pop-up for empty cells.
  QMenu* PopupMenu = nullptr;

  // ---- iVistaBotonera
  void Mostrar_Info(const std::string& texto) override;
  void Mostrar_Equipos(int equipos) override;
  void Habilitar_Equipos(bool habilitado) override;
  void Fijar_Acciones(const tAccionesBotonera& acciones) override;
  void Marcar(tConmutador conmutador, bool marcado) override;
  std::optional<TDateTime> Pedir_Fecha(TDateTime inicial, const std::string& titulo) override;
  void Fijar_Nuevo_Item(const std::string& titulo, const std::string& hint) override;

 protected:
  QAction* Accion(const char* nombre, const QString& titulo, const QString& hint, bool conmutador = false);
  QAction* Conmutador(tConmutador c) const;
  void Anadir_Equipos();
  void Anadir_Final(bool conHoras);
  void Construir_Menu(bool conHoras);

  TBotoneraEquipos* botonera_ = nullptr;
  bool cargando_ = false;  // the presenter is writing a control
};

class TFormBotoneraPlannerDia : public tBarraPlanner {
  Q_OBJECT

 public:
  explicit TFormBotoneraPlannerDia(QWidget* padre);
  void Conectar(TBotoneraPlannerDia& botonera);

  QLineEdit* edFecha = nullptr;
  QSpinBox* seDias = nullptr;
  QComboBox* cbModo = nullptr;
  QAction *AccDia = nullptr, *AccSemana = nullptr;

  void Mostrar_Fecha(TDateTime fecha) override;
  void Mostrar_Dias(int dias) override;
  void Mostrar_Modo(int modo) override;
};

class TFormBotoneraPlannerMes : public tBarraPlanner {
  Q_OBJECT

 public:
  explicit TFormBotoneraPlannerMes(QWidget* padre);
  void Conectar(TBotoneraPlannerMes& botonera);

  QComboBox* cbMes = nullptr;
  QSpinBox* seAnio = nullptr;

  void Mostrar_Fecha(TDateTime fecha) override;
};

// The daily or monthly planner page.
class TFormPlannerTareas : public QWidget, public iPaginaPlanificador {
  Q_OBJECT

 public:
  TFormPlannerTareas(TFormModuloDatos& datos, tEnlacePlanner enlace, bool mensual, QWidget* padre = nullptr);
  ~TFormPlannerTareas() override;

  // ---- iPaginaPlanificador (the main window's calls)
  QWidget* Ventana() override { return this; }
  void Refrescar(bool recargar) override;
  void Iniciar_Cambio() override;
  void Terminar_Cambio() override;
  void Filtrar_Equipo(std::optional<int32_t> equipo, bool activa) override;
  void Filtrar_Grupo(std::optional<int32_t> grupo, bool activa) override;
  // Daily page: the display unit, the working day and the occupancy basis
  // of the options, each applied when it changed.
  void Aplicar_Opciones() override;

  platform::ui::planner::TPlanner* Planificador() const { return planificador_; }
  platform::ui::planner::TDBItemSource& Fuente() { return *fuente_; }
  TBotoneraEquipos& Botonera() { return *botonera_; }
  tBarraPlanner* Barra() const { return barra_; }
  TPlannerTareas& Tareas() { return *tareas_; }
  // The rights mask of the connected user (multi-user edition).
  void Leer_Privilegios() override;
  bool Item_Tarea_Actual() override;
  // Message 0x81CC: selects the item of a task key; errors are swallowed.
  void Mensaje_Seleccionar_Tarea(int32_t clave);

 protected:
  void showEvent(QShowEvent* evento) override;
  void hideEvent(QHideEvent* evento) override;

 private:
  // The first show once the data are open, then the items read.
  void Preparar();
  // The task query changed (reopened, refreshed, a record posted): the
  // items are read again once, unless the planner itself caused it.
  void Tareas_Cambiadas();
  void Construir_Fuente();
  void Construir_Eventos();
  void Cargar_Imagenes();
  bool Escribir(const platform::ui::planner::TPlannerItem& item, double inicio, double fin, int recurso);

  TFormModuloDatos& datos_;
  tEnlacePlanner enlace_;
  bool mensual_;
  platform::dataset::TDataSource ds_;
  std::unique_ptr<platform::dataset::TDataLink> enlaceTareas_;
  bool propio_ = false;      // a read or a write of the planner is under way
  // The brackets opened by Iniciar_Cambio (true: the tool bar's full one).
  std::vector<bool> cambios_;
  bool pendiente_ = false;   // a read is posted
  std::unique_ptr<platform::ui::planner::TDBItemSource> fuente_;
  std::unique_ptr<platform::ui::TImageList> imagenes_;
  platform::ui::planner::TPlanner* planificador_ = nullptr;
  std::unique_ptr<TPlannerTareas> tareas_;
  std::unique_ptr<iPlanificadorBotonera> adaptador_;
  tBarraPlanner* barra_ = nullptr;
  std::unique_ptr<TBotoneraEquipos> botonera_;
};

class TFormPlannerDiario : public TFormPlannerTareas {
  Q_OBJECT
 public:
  TFormPlannerDiario(TFormModuloDatos& datos, tEnlacePlanner enlace, QWidget* padre = nullptr)
      : TFormPlannerTareas(datos, std::move(enlace), false, padre) {}
};

class TFormPlannerMensual : public TFormPlannerTareas {
  Q_OBJECT
 public:
  TFormPlannerMensual(TFormModuloDatos& datos, tEnlacePlanner enlace, QWidget* padre = nullptr)
      : TFormPlannerTareas(datos, std::move(enlace), true, padre) {}
};

// The multi-month planner's tool bar.
class TFormBotoneraPlanner : public QWidget {
  Q_OBJECT

 public:
  explicit TFormBotoneraPlanner(QWidget* padre = nullptr);
  ~TFormBotoneraPlanner() override;

  // Docks the bar at the right of `panel` and drives `planificador` (a
  // multi-month planner); nothing unless both are given. `situar` shows a
  // date in the planner (Situar_Planificador_Fecha).
  void Asignar_Planificador(QWidget* panel, platform::ui::planner::TPlanner* planificador,
                            const std::string& titulo, const std::string& modulo, const std::string& hintNuevo,
                            const std::string& tituloNuevo,
                            std::function<void(int equipo, TDateTime inicio, TDateTime fin)> nuevaTarea,
                            std::function<void(TDateTime fecha)> situar);

  QToolBar* ToolBar = nullptr;
  QAction *AccPagAnt = nullptr, *AccPagSig = nullptr, *AccHoy = nullptr, *AccFecha = nullptr;
  QAction *AccImprimir = nullptr, *AccNuevoItem = nullptr;
  QMenu* PopupMenu = nullptr;
  TBotoneraPlanner* Presentador() const { return presentador_.get(); }

 private:
  std::unique_ptr<iPlanificadorMultimes> adaptador_;
  std::unique_ptr<TBotoneraPlanner> presentador_;
};

// The page window the main window shows on page `pagina` (0 daily, 1
// monthly); null for any other page or without the data module.
iPaginaPlanificador* Crear_Pagina_Planificador(int pagina, QWidget* padre, tEnlacePlanner enlace);

}  // namespace nrv
