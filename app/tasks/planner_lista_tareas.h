// TPlannerListaTareas: the task list's information page "Planificador", a
// multi-month planner over the task query (read-only, one column per
// month) with its narrow tool bar (TFormBotoneraPlanner) at the right.
//
// Its item source reads only while the page is shown, and only the tasks
// whose span meets the shown months (the period filter of TPlannerTareas).
// The page follows the current task: Situar_Fecha moves the planner to the
// task's months when its first month lies outside them (the shell's
// Situar_Planificador_Fecha) and Cabeceras selects the current task's item
// (Cabeceras_Planificador_Meses). The column of the current month is bold
// and today's row coloured.
// Main thread only.
#pragma once

#include <memory>
#include <vector>

#include <QWidget>

#include "app/tasks/form_planner_tareas.h"

namespace nrv {

class TPlannerListaTareas : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMeses = 3;  // months shown side by side

  TPlannerListaTareas(TFormModuloDatos& datos, tEnlacePlanner enlace, const std::string& modulo,
                      QWidget* padre = nullptr);
  ~TPlannerListaTareas() override;

  platform::ui::planner::TPlanner* Planificador() const { return planificador_; }
  platform::ui::planner::TDBItemSource& Fuente() { return *fuente_; }
  TFormBotoneraPlanner* Barra() const { return barra_; }

  // Situar_Planificador_Fecha: the months of a task (start 0: the end's
  // month only); `seleccionar`: the current task's item selected when the
  // planner stays where it is.
  void Situar_Fecha(bool seleccionar, TDateTime inicio, TDateTime fin);
  // Cabeceras_Planificador_Meses: with `refrescar` the items read again;
  // the current task's item selected.
  void Cabeceras(bool refrescar);
  // The planner on the current task (today without tasks); `recargar` or
  // a planner not yet positioned (Tag 0) move it, otherwise nothing.
  void Seguir_Tarea_Actual(bool recargar);
  // Held around long work on the task query, in pairs.
  void Suspender(bool suspender);
  // 1 once positioned on the current task; 0 makes the next showing
  // position it again.
  int Tag = 0;

 protected:
  void showEvent(QShowEvent* evento) override;
  void hideEvent(QHideEvent* evento) override;

 private:
  void Tareas_Cambiadas();
  // Runs `accion` with the display held and the query's after-scroll
  // handler set aside.
  template <typename F>
  void Sin_Scroll(F&& accion);

  TFormModuloDatos& datos_;
  tEnlacePlanner enlace_;
  platform::dataset::TDataSource ds_;
  std::unique_ptr<platform::dataset::TDataLink> enlaceTareas_;
  bool propio_ = false;
  bool pendiente_ = false;
  int suspendido_ = 0;
  std::unique_ptr<platform::ui::TImageList> imagenes_;
  std::unique_ptr<platform::ui::planner::TDBItemSource> fuente_;
  platform::ui::planner::TPlanner* planificador_ = nullptr;
  std::unique_ptr<TPlannerTareas> tareas_;
  TFormBotoneraPlanner* barra_ = nullptr;
};

}  // namespace nrv
