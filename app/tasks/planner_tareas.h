// What the daily and monthly planner windows do with the task query,
// without a planner or a window: the item built from the task under the
// query's cursor, the team captions and positions, the period filter set
// around the planner's read and taken off afterwards, and the write-back of
// a moved or resized item.
//
// Write-back (Grabar_Movimiento_Tarea): locate the task by IdRegistro, edit,
// write the current-occurrence dates (an occurrence of a periodic task moves
// the task's own dates by the amount it moved) and the team of the new
// position, check the task rules (Validar_Tarea, the rights over other teams'
// tasks included) on the dates the post will keep, then post. The query's
// before-post handler (data layer) copies the current-occurrence dates into
// the expected or real dates, recomputes MinTime and MaxTime and stamps the
// record; nothing here writes around it. A refused rule or a failed post
// cancels the edit: the task stays as it was.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/tasks/reglas_planner.h"
#include "app/tasks/reglas_tarea.h"
#include "platform/dataset/dataset.h"

namespace platform::dataset {
class TDataSet;
}

namespace nrv {

// The task under the data set's cursor, as the item rules read it.
tFilaItemTarea Fila_Item_Tarea(const platform::dataset::TDataSet& tareas);

// A moved or resized item.
struct tMovimientoItem {
  int32_t Clave = 0;
  double InicioAntes = 0, FinAntes = 0;  // the item before the move
  double Inicio = 0, Fin = 0;            // and after it
  std::optional<int32_t> Equipo;         // the new position's team; nullopt: kept
};

struct tResultadoMovimiento {
  bool Grabado = false;
  std::optional<tFalloValidacion> Fallo;  // a task rule refused it
  std::string Error;                      // the task is gone, or the post failed
};

inline constexpr const char* kTareaNoEncontrada = "No se ha encontrado la tarea en la base de datos.";

tResultadoMovimiento Grabar_Movimiento_Tarea(platform::dataset::TDataSet& tareas, const tMovimientoItem& movimiento,
                                             const tDerechosTarea& derechos, double ahora);

// What the window's item-source handlers need.
struct tEntornoPlannerTareas {
  platform::dataset::TDataSet* Tareas = nullptr;  // QryTareas
  const std::vector<int32_t>* Lista = nullptr;    // Lista_Equipos
  std::function<int()> Primero;                   // the tool bar's F
  // BdEquipos look-ups: the team's sNombre, nullopt when it is gone.
  std::function<std::optional<std::string>(int32_t equipo)> Nombre_Equipo;
  std::function<bool()> Mostrar_Orden;            // NumOrdenEquipos
  tContextoItem Contexto;
  // Rights: multi-user edition, the user's mask, AccEditar of the task list.
  bool Multiusuario = false;
  uint16_t Mascara = 0;
  std::function<bool()> Editar_Habilitado;
  tDerechosTarea Derechos;
  std::function<double()> Ahora;  // null: Now()
};

class TPlannerTareas {
 public:
  explicit TPlannerTareas(tEntornoPlannerTareas entorno) : e_(std::move(entorno)) {}

  tEntornoPlannerTareas& Entorno() { return e_; }
  void Fijar_Mascara(uint16_t mascara) { e_.Mascara = mascara; }

  // FieldsToItem: the rules on the current task; `fijo` is the span rule's
  // answer for the planner's period.
  void Construir_Item(tAspectoItem& item, bool fijo) const;
  // GetResourceName, PositionToResource, ResourceToPosition.
  std::string Nombre_Recurso(int numero) const;
  std::optional<int32_t> Equipo_Posicion(int posicion) const;
  std::optional<int> Posicion_Tarea() const;
  // SetFilter and ResetFilter around the planner's read of [d0, d1]: the
  // query's filter, filtering, current record and after-scroll handler are
  // saved and given back (the query is not run again), its controls stay
  // disabled meanwhile, the hourglass shows.
  void Fijar_Filtro(TDateTime d0, TDateTime d1);
  void Quitar_Filtro();
  bool Filtrando() const { return filtrando_; }
  // ItemMoving / ItemSizing.
  bool Puede_Mover(bool decisionPlanificador) const;
  // ItemMove / ItemSize: checked again (a drag that began before the
  // rights changed is refused), then written.
  tResultadoMovimiento Grabar(const tMovimientoItem& movimiento);

 private:
  int Primero() const { return e_.Primero ? e_.Primero() : 0; }
  const std::vector<int32_t>& Lista() const;

  struct tEstadoFiltro {
    std::string Filtro;
    bool Filtrado = false;
    std::string Marca;
    platform::dataset::TDataSet::TDataSetNotifyEvent AfterScroll;
  };

  tEntornoPlannerTareas e_;
  tEstadoFiltro guardado_;
  bool filtrando_ = false;
};

}  // namespace nrv
