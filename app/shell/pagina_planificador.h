// iPaginaPlanificador: a planner page of the main window (daily or
// monthly) as the shell drives it. The program (app/tasks) makes the pages
// and installs their maker in PaginasPlanificador (form_principal.h); the
// shell never links them. Main thread only.
#pragma once

#include <cstdint>
#include <optional>

class QWidget;

namespace nrv {

class iPaginaPlanificador {
 public:
  virtual ~iPaginaPlanificador() = default;
  // The page's window (a child of the page it was made in).
  virtual QWidget* Ventana() = 0;
  // The items read again (recargar) or the current task's item selected.
  virtual void Refrescar(bool recargar) = 0;
  // The change bracket around long work on the task query, in pairs: the
  // planner holds its items and its display, then reads them once.
  virtual void Iniciar_Cambio() = 0;
  virtual void Terminar_Cambio() = 0;
  // The filter bar's work team or user group chosen (none: the team view
  // ends); `activa`: the page is the one shown, and reads its items now.
  virtual void Filtrar_Equipo(std::optional<int32_t> equipo, bool activa) = 0;
  virtual void Filtrar_Grupo(std::optional<int32_t> grupo, bool activa) = 0;
  // The planner options of the configuration in force.
  virtual void Aplicar_Opciones() = 0;
  // The connected user's rights, read again after a connection.
  virtual void Leer_Privilegios() = 0;
  // The planner shows the current task's item as the current item:
  // selected, or (daily page) in its header row, or as an occurrence.
  virtual bool Item_Tarea_Actual() = 0;
};

}  // namespace nrv
