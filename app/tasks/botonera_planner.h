// TBotoneraPlanner: the multi-month planner's narrow tool bar without
// widgets. It moves the planner by months through the positioning routine
// the task list hands it, opens a month chosen in a calendar, prints the
// planner and creates a task, without a work team, on the selected cells.
// It keeps no settings and knows no work teams.
// Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/tasks/botonera_planner_dia.h"

namespace nrv {

// What the tool bar asks of the multi-month planner.
class iPlanificadorMultimes {
 public:
  virtual ~iPlanificadorMultimes() = default;
  // The first month shown.
  virtual int Mes() = 0;
  virtual int Anio() = 0;
  virtual std::optional<tSeleccionCeldas> Seleccion() = 0;
  virtual void Limpiar_Seleccion() = 0;
  virtual void Imprimir(const tImpresionPlanner& impresion) = 0;
};

struct tEntornoBotoneraMultimes {
  iPlanificadorMultimes* Planificador = nullptr;
  // The main window's new-task callback (team index -1: none).
  std::function<void(int equipo, TDateTime inicio, TDateTime fin)> Nueva_Tarea;
  // Situar_Planificador_Fecha over the planner: the date to show.
  std::function<void(TDateTime fecha)> Situar;
  // The calendar dialog (initial date, caption); nullopt when cancelled.
  std::function<std::optional<TDateTime>(TDateTime inicial, const std::string& titulo)> Pedir_Fecha;
  std::string Titulo;  // print header title
  std::string Modulo;  // the module the planner belongs to ("Tareas")
  tServicioAvisos* Avisos = nullptr;
  std::function<TDateTime()> Ahora;
};

inline constexpr const char* kTituloCalendarioMultimes = "Seleccione el mes del planificador";

class TBotoneraPlanner {
 public:
  explicit TBotoneraPlanner(tEntornoBotoneraMultimes entorno) : e_(std::move(entorno)) {}

  tEntornoBotoneraMultimes& Entorno() { return e_; }
  void Mes_Anterior();
  void Mes_Siguiente();
  void Mes_Actual();
  void Seleccionar_Mes();
  // Enabled only with cells selected.
  bool Nuevo_Item_Habilitado();
  void Nuevo_Item();
  void Imprimir();

 private:
  TDateTime Primer_Dia_Inicio() const;

  tEntornoBotoneraMultimes e_;
};

}  // namespace nrv
