// What every task planner shares (the daily and monthly pages and the task
// list's multi-month page):
//   - Preparar_Planificador, the common look of the program's planners;
//   - the item source over the task query: its fields, the period filter
//     the page's TPlannerTareas sets around each read, the expansion of
//     periodic tasks and the item rules;
//   - the item events the pages answer alike: the task query follows the
//     item the user picks, the task list's pop-up menu on an item, and the
//     item's hint with the main window's 90-second marker;
//   - the month headers of the multi-month planner as pure texts.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/tasks/reglas_planner.h"
#include "foundation/core/fecha_hora.h"
#include "platform/dataset/data_source.h"

namespace platform::dataset {
class TDataSet;
}
namespace platform::ui {
class TImageList;
}
namespace platform::ui::planner {
class TPlanner;
class TDBItemSource;
}  // namespace platform::ui::planner

namespace nrv {

class TFormModuloDatos;
class TPlannerTareas;
struct tEnlacePlanner;

// The event images and priority colours of the task items.
tContextoItem Contexto_Item_Tareas(TFormModuloDatos& datos);

// The common planner look: selection, current time, item and header
// colours, the side bar, direct moving, rows 26 pixels high; day planners
// also the white completion footer and the side bar's 12 or 24 hours as the
// system's time format says.
void Preparar_Planificador(platform::ui::planner::TPlanner& planificador);

// Binds `fuente` to the task query's fields and answers its read events:
// `propio` is set while the planner reads (the page ignores the query's
// changes meanwhile); `fijo` is the span rule for the planner's period;
// `imagenes` the number of event images the planner has.
void Preparar_Fuente_Tareas(platform::ui::planner::TDBItemSource& fuente, TPlannerTareas& tareas, bool& propio,
                            std::function<bool(double inicio, double fin)> fijo, std::function<int()> imagenes);

// The task query on the task of item `indice` of the planner; errors are
// swallowed.
void Situar_Tarea_Item(platform::ui::planner::TPlanner& planificador, platform::dataset::TDataSet& tareas, int indice);

// The item's pop-up menu (the task list's, through `enlace`), its hint and
// the hint's display time.
void Enganchar_Menu_Hint(platform::ui::planner::TPlanner& planificador, TFormModuloDatos& datos,
                         const tEnlacePlanner& enlace);

// Tells a page of the task query's changes; scrolling is no change.
class tEnlaceCambiosTareas : public platform::dataset::TDataLink {
 public:
  explicit tEnlaceCambiosTareas(std::function<void()> aviso) : aviso_(std::move(aviso)) {}
  void ActiveChanged() override { aviso_(); }
  void DataSetChanged() override { aviso_(); }
  void DataSetScrolled() override {}
  void RecordChanged(const platform::dataset::TField*) override {}

 private:
  std::function<void()> aviso_;
};

// The event types' pictures as the planners' item images.
std::unique_ptr<platform::ui::TImageList> Imagenes_Eventos_Planner();

// A month column's caption of the multi-month planner: the first three
// letters of the month's name, a line break and the year.
std::string Cabecera_Mes_Planificador(int mes, int anio);
// Situar_Planificador_Fecha's test: whether the planner's first month
// (year × 12 + month) lies outside the months from the start's (the end's
// when the start is 0) to the end's.
bool Mes_Fuera_De_Tarea(int mes, int anio, TDateTime inicio, TDateTime fin);

}  // namespace nrv
