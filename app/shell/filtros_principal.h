// The main window's filter bar without widgets: the category filters the
// user sets (project, client, task type, event, priority, team, group,
// dates, printed work order), the filter expression they make for the task
// browse query, and the clear buttons.
//
// The expression and the task-type terms are pure functions of the chosen
// values and of "today" (the caller's clock), so every task type is tested
// with a fixed date. TPresentadorFiltros keeps the bar's state, applies the
// handlers' rules (team and group exclude each other, the same event is
// not built twice, a date is used only when valid) and hands each new
// expression to its destination (the task query of the data module, in
// barra_filtros.h). A filter-building switch lets commands that change
// several filters at once build only at the end.
//
// Keys and indexes come from the bar's own lists, never from typed text;
// dates are written as the engine's date literal, quoted.
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/core/fecha_hora.h"

namespace nrv {

// The task types of the "Tareas " list, by index.
extern const std::vector<std::string> ListaTiposFiltroTareas;

// The chosen category values.
struct tFiltrosCategorias {
  std::optional<int32_t> Proyecto;
  std::optional<int32_t> Evento;  // the event identifier of the selected row
  int Prioridad = -1;             // 0 low, 1 normal, 2 high
  std::optional<int32_t> Cliente;
  std::optional<int32_t> Grupo;
  std::optional<int32_t> Equipo;
  int TipoTarea = -1;  // index of ListaTiposFiltroTareas
  std::optional<TDateTime> FechaIni;
  std::optional<TDateTime> FechaFin;
  int OTImprimida = -1;  // 0 "No", 1 "Sí"
};

// The filters as the configuration keeps them between sessions: keys of
// the look-ups (-1 none), list indexes (-1 none), dates as day numbers (0
// none).
struct tFiltrosGuardados {
  int32_t Proyecto = -1, Cliente = -1, Grupo = -1, Equipo = -1;
  int32_t TipoTarea = -1, Evento = -1, Prioridad = -1, OTImprimida = -1;
  int32_t FechaIni = 0, FechaFin = 0;
  bool operator==(const tFiltrosGuardados&) const = default;
};

// Adds "(term)" to the expression, " and " between terms.
void Anadir_Termino(std::string& expresion, const std::string& termino);
// The term of a task type (index 0 to 21) on day `hoy`; empty for any
// other index.
std::string Filtro_Tipo_Tareas(int indice, TDateTime hoy);
// A date as the quoted literal the filters compare FechaClave with.
std::string Fecha_Filtro(TDateTime fecha);

struct tExpresionCategorias {
  std::string Expresion;
  bool Categorias = false;  // a category term was added (the team restriction does not count)
};
// `filtroEquipos`: the filter of the teams table when it is filtered (the
// user's teams in the multi-user edition), else empty; `condicionGrupo`
// gives " in (...)" or " = -1" for a group's teams.
tExpresionCategorias Expresion_Categorias(const tFiltrosCategorias& filtros, const std::string& filtroEquipos,
                                          const std::function<std::string(int32_t grupo)>& condicionGrupo,
                                          TDateTime hoy);

// Where the bar's expression goes, and what else the bar changes.
class iDestinoFiltros {
 public:
  virtual ~iDestinoFiltros() = default;
  virtual std::string Filtro_Equipos() = 0;
  virtual std::string Condicion_Equipos_Grupo(int32_t grupo) = 0;
  virtual std::string Filtro_Actual() = 0;
  // Sets the expression on the task query (filtered unless empty).
  virtual void Aplicar_Filtro(const std::string& expresion) = 0;
  // After every build: actions, task and team counts.
  virtual void Filtro_Construido() = 0;
  // The group filter changed: the shared team list is rebuilt.
  virtual void Grupo_Cambiado(std::optional<int32_t> grupo) = 0;
  // The team filter changed (before the expression is built).
  virtual void Equipo_Cambiado(std::optional<int32_t> /*equipo*/) {}
  virtual void Habilitar_SupCategorias(bool habilitado) = 0;
};

class TPresentadorFiltros {
 public:
  enum tControl : int {
    fcProyecto,
    fcCliente,
    fcTipoTarea,
    fcEvento,
    fcPrioridad,
    fcEquipo,
    fcGrupo,
    fcFechaIni,
    fcFechaFin,
    fcOTImprimida,
    fcNumero
  };

  // `hoy` null: today.
  explicit TPresentadorFiltros(iDestinoFiltros& destino, std::function<TDateTime()> hoy = {});

  // ---- The handlers (each one builds unless said)
  void Elegir_Proyecto(std::optional<int32_t> clave);
  void Elegir_Cliente(std::optional<int32_t> clave);
  void Elegir_Equipo(std::optional<int32_t> clave);
  void Elegir_Grupo(std::optional<int32_t> clave);
  void Elegir_Tipo_Tarea(int indice);
  void Elegir_Prioridad(int indice);
  // Builds only when the index differs from the last one seen.
  void Elegir_Evento(int indice, std::optional<int32_t> identificador);
  void Elegir_OT_Imprimida(int indice);
  // Date texts: used when they are valid dates.
  void Fijar_Fecha_Ini(const std::string& texto);
  void Fijar_Fecha_Fin(const std::string& texto);
  // A clear button: the control emptied and its handler run.
  void Limpiar(tControl control);
  // "Suprimir filtros de categorías": every enabled clear button in order,
  // then one build.
  void Suprimir_Filtros_Categorias();

  // Builds and applies the expression (only while building is on).
  void Filtro_Categorias();
  void Fijar_Construir(bool construir) { construir_ = construir; }
  bool Construir() const { return construir_; }

  const tFiltrosCategorias& Filtros() const { return filtros_; }
  bool Limpiar_Habilitado(tControl control) const { return limpiar_[control]; }
  // The team and group controls (label and spinner with them).
  bool Equipo_Habilitado() const { return !filtros_.Grupo.has_value(); }
  bool Grupo_Habilitado() const { return !filtros_.Equipo.has_value(); }
  bool Hay_Categorias() const { return categorias_; }
  const std::string& Texto_Fecha_Ini() const { return textoFechaIni_; }
  const std::string& Texto_Fecha_Fin() const { return textoFechaFin_; }
  // Called after every change of the state (the view follows it).
  std::function<void()> Al_Cambiar;

 private:
  TDateTime Hoy() const;
  void Cambio();

  iDestinoFiltros& destino_;
  std::function<TDateTime()> hoy_;
  tFiltrosCategorias filtros_;
  std::array<bool, fcNumero> limpiar_{};
  std::string textoFechaIni_, textoFechaFin_;
  bool construir_ = true;
  bool categorias_ = false;
  int ultimoEvento_ = -1;
  int ultimaOT_ = -1;
};

// True when the text converts to a date with the current date format.
bool Fecha_Correcta(const std::string& texto);

}  // namespace nrv
