// The task windows as the main window opens them: the task editor on the
// current task of the task query, a new task with its dates and team, and
// the event types. The program installs them into the main window's hooks.
#pragma once

#include <string>

namespace nrv {

// mode 0 view, 1 edit, 2 add (copy: a copy of the current task), 3 delete;
// `inicio` and `fin` pre-fill a new task's dates (negative: none), `equipo`
// is an index into the team list (negative: none). True when a task was
// saved or deleted. Nothing without the data module.
bool Abrir_Editor_Tarea(int modo, bool copia, double inicio, double fin, int equipo);
// An occurrence of the current periodic task turned into a task of its
// own: the editor adds a copy with the occurrence's dates. True when it was
// saved.
bool Abrir_Editor_Excepcion(double inicio, double fin);
// "Tipos de eventos", modal; the shared event list is rebuilt afterwards.
void Abrir_Tipos_Eventos();
// "Informes de tareas" over the task query, modal, given the texts of the
// main window's task-type and work-team filters (empty: none).
void Abrir_Informes_Tareas(const std::string& tipoTareas, const std::string& equipo);

}  // namespace nrv
