// TBotoneraPlannerDia: the daily planner's tool bar without widgets. It
// drives the planner through iPlanificadorBotonera (the first day, the
// number of days and of teams per page, the day mode, the working hours,
// the first busy hour, the occupancy footer, fitted height and width,
// printing, a new task on selected cells) and shows its state through
// iVistaBotonera. Its settings live in the configuration record's block
// ParamPlannerDiario.
//
// Every change of the period or the layout runs inside the change bracket
// (Iniciar_Cambio / Terminar_Cambio): light before the first show (the
// item source is unbound meanwhile), full afterwards (the planner's updates
// held, the item source off, the task query's after-scroll handler set
// aside, and everything put back at the end, reading the items anew).
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/tasks/reglas_planner.h"
#include "data/registro_config.h"
#include "platform/dataset/dataset.h"

namespace nrv {

class tServicioAvisos;

// A cell selection of the planner: its position and the time of the first
// cell and of the end of the last one.
struct tSeleccionCeldas {
  int Posicion = 0;
  TDateTime Inicio = 0, Fin = 0;
};

// What the footer's occupancy is measured against.
enum tBaseOcupacion : int { boDia = 0, boJornada = 1, boVisible = 2 };

// What a planner print needs.
struct tImpresionPlanner {
  std::vector<std::string> Cabecera;  // header lines
  std::string Trabajo;                // job name
  int MargenIzquierdo = 200, MargenDerecho = 120, AltoCabecera = 400, AltoPie = 300;
  int AnchoLateral = 0;               // side bar; 0: the planner's
};

// What the tool bars ask of the planner control and its item source.
class iPlanificadorBotonera {
 public:
  virtual ~iPlanificadorBotonera() = default;
  // The item source: unbound and bound again (light bracket), switched off
  // and on (on reads the items), its period and layout.
  virtual void Desvincular_Fuente() = 0;
  virtual void Vincular_Fuente() = 0;
  virtual void Activar_Fuente(bool activa) = 0;
  virtual bool Fuente_Activa() = 0;
  virtual void Fijar_Dia(TDateTime dia) = 0;
  virtual void Fijar_Dias(int dias) = 0;
  virtual void Fijar_Mes(int mes, int anio) = 0;
  virtual void Fijar_Recursos(int recursos) = 0;
  virtual void Fijar_Modo(int modo) = 0;
  // Updates of items and display held and released.
  virtual void Iniciar_Actualizacion() = 0;
  virtual void Terminar_Actualizacion() = 0;
  virtual void Autoajustar_Cabecera(bool activo) = 0;
  virtual void Limpiar_Grupos_Cabecera() = 0;
  // Header captions and items read anew.
  virtual void Refrescar() = 0;
  // Rows: display unit in minutes, rows shown and active.
  virtual int Unidad() = 0;
  virtual void Fijar_Unidad(int minutos) = 0;
  virtual void Fijar_Filas(const tFilasHorario& filas) = 0;
  virtual void Escalar_Altura(bool ajustar) = 0;
  // Position width (0: positions share the width) and whether the header
  // lets the user resize positions.
  virtual int Ancho_Posicion() = 0;
  virtual void Fijar_Ancho_Posicion(int ancho) = 0;
  virtual void Posiciones_Redimensionables(bool si) = 0;
  virtual void Mostrar_Pie(bool visible) = 0;
  virtual void Fijar_Base_Ocupacion(int base) = 0;
  virtual int Fila_Superior() = 0;
  virtual void Fijar_Fila_Superior(int fila) = 0;
  // The starts of the items in view.
  virtual std::vector<TDateTime> Inicios_Items() = 0;
  virtual std::optional<tSeleccionCeldas> Seleccion() = 0;
  virtual void Limpiar_Seleccion() = 0;
  // Selects the item of a key; false when there is none.
  virtual bool Seleccionar_Item(const std::string& clave) = 0;
  virtual void Deseleccionar() = 0;
  virtual void Imprimir(const tImpresionPlanner& impresion) = 0;
};

// The toggles of the tool bars.
enum class tConmutador { HorarioTrabajo, IrHoraOcupada, Ocupacion, AjustarAltura, AjustarAnchura };

// What a tool bar shows. The monthly bar shows a date as its month and
// year and has no days or mode.
class iVistaBotonera {
 public:
  virtual ~iVistaBotonera() = default;
  virtual void Mostrar_Fecha(TDateTime fecha) = 0;          // edFecha; cbMes and seAnio
  virtual void Mostrar_Info(const std::string& texto) = 0;  // LblInfoFecha
  virtual void Mostrar_Dias(int /*dias*/) {}
  virtual void Mostrar_Equipos(int equipos) = 0;
  virtual void Habilitar_Equipos(bool habilitado) = 0;      // seEquipos and the paging actions
  virtual void Mostrar_Modo(int /*modo*/) {}
  virtual void Fijar_Acciones(const tAccionesBotonera& acciones) = 0;
  virtual void Marcar(tConmutador conmutador, bool marcado) = 0;
  // The calendar dialog; nullopt when cancelled.
  virtual std::optional<TDateTime> Pedir_Fecha(TDateTime inicial, const std::string& titulo) = 0;
  // The new-task menu entry (hidden when the caption is empty).
  virtual void Fijar_Nuevo_Item(const std::string& titulo, const std::string& hint) = 0;
};

// The settings block of the daily planner.
struct tParamPlannerDiario {
  bool Guardado = false;
  int32_t Dias = 2, Equipos = 3, Modo = mpDiasPorEquipo;
  bool HorarioTrabajo = false;
  double HoraIni = 8.0 / 24, HoraFin = 18.0 / 24;
  bool IrHoraOcupada = true;
  int32_t FilaSuperior = 0;
  bool AjustarAnchura = true, AjustarAltura = false;
  int32_t AnchoPosicion = 200;
  bool Ocupacion = true;
  uint8_t BaseOcupacion = boDia;
};
tParamPlannerDiario Leer_Param_Planner_Diario(const trConfig& registro);
void Grabar_Param_Planner_Diario(trConfig& registro, const tParamPlannerDiario& param);

// What a tool bar needs around it.
struct tEntornoBotonera {
  iPlanificadorBotonera* Planificador = nullptr;
  platform::dataset::TDataSet* Tareas = nullptr;   // QryTareas (after-scroll handler, current key)
  std::vector<int32_t>* Lista = nullptr;           // Lista_Equipos
  trConfig* Configuracion = nullptr;               // null: no saved block
  tServicioAvisos* Avisos = nullptr;               // null: the service in force
  std::function<TDateTime()> Ahora;                // null: Now()
  std::string Titulo;                              // print header title
  // Main window: new task (team index, start, end) and after selection.
  std::function<void(int equipo, TDateTime inicio, TDateTime fin)> Nueva_Tarea;
  std::function<void()> Despues_Seleccion;
};

// What the daily and monthly tool bars share: the change bracket, the work
// teams per page and their paging, the main window's team and group
// filters, the refresh and selection of the current task, fitted width and
// printing.
class TBotoneraEquipos {
 public:
  TBotoneraEquipos(iVistaBotonera& vista, tEntornoBotonera entorno) : vista_(vista), e_(std::move(entorno)) {}
  virtual ~TBotoneraEquipos() = default;

  // Asignar_Planificador's work once the view is parented: the new-task
  // entry, the display unit to restore, then the first show.
  void Asignar_Planificador(const std::string& tituloNuevo, const std::string& hintNuevo);
  virtual void Ir_A_Fecha(TDateTime fecha) = 0;
  virtual void Refrescar();
  void Seleccionar_Tarea_Actual();
  void Iniciar_Cambio(bool ligero);
  void Terminar_Cambio(bool ligero);
  void Filtrar_Equipo(int32_t equipo, bool refrescar);
  void Filtrar_Grupo(bool refrescar);
  void Fin_Filtro_Equipos();
  virtual void Guardar_Parametros() = 0;
  virtual void Actualizar_Acciones() = 0;

  // ---- The view's events
  virtual void Pagina_Anterior() = 0;
  virtual void Pagina_Siguiente() = 0;
  void Hoy() { Ir_A_Fecha(Ahora()); }
  virtual void Elegir_Fecha() = 0;
  void Equipos_Cambiados(int equipos);
  void Equipo_Anterior();
  void Equipo_Siguiente();
  void Primer_Equipo();
  // Toggles: the new checked state.
  void Conmutar(tConmutador conmutador, bool marcado);
  virtual void Nuevo_Item() = 0;
  bool Nuevo_Item_Habilitado();
  void Imprimir();

  // ---- State
  bool Mostrada() const { return mostrada_; }
  int Primero() const { return primero_; }
  int Equipos() const { return equipos_; }
  bool Marcado(tConmutador c) const { return conmutadores_[static_cast<int>(c)]; }
  const tAccionesBotonera& Acciones() const { return acciones_; }
  const std::string& Info() const { return info_; }
  int Unidad_Visualizacion() const { return unidadVisualizacion_; }
  void Fijar_Unidad_Visualizacion(int unidad) { unidadVisualizacion_ = unidad; }
  bool Filtrando() const { return filtrando_; }

 protected:
  TDateTime Ahora() const;
  const std::vector<int32_t>& Lista() const;
  int Longitud() const { return static_cast<int>(Lista().size()); }
  bool Recordar() const;
  iPlanificadorBotonera& P() { return *e_.Planificador; }
  virtual void Primera_Vista() = 0;
  virtual void Aplicar_Conmutador(tConmutador c) = 0;
  virtual void Ir_Primera_Hora_Ocupada() {}
  // The header's automatic sizing follows the bracket (daily only) and
  // the group captions are cleared with a new number of teams.
  virtual bool Cabecera_Automatica() const = 0;
  virtual tImpresionPlanner Impresion() = 0;
  void Fijar_Equipos(int equipos);
  void Ajustar_A_Lista();
  void Fijar_Marcado(tConmutador c, bool marcado);
  void Ajustar_Anchura(bool marcado);
  tHechosBotonera Hechos() const;
  // Runs `cambio` inside the bracket, which always ends.
  template <typename F>
  void Con_Cambio(bool ligero, F&& cambio) {
    Iniciar_Cambio(ligero);
    try {
      cambio();
    } catch (...) {
      Terminar_Cambio(ligero);
      throw;
    }
    Terminar_Cambio(ligero);
  }
  // Set for the duration of a routine.
  struct tMientras {
    explicit tMientras(bool& b) : b_(b) { b_ = true; }
    ~tMientras() { b_ = false; }
    bool& b_;
  };

  iVistaBotonera& vista_;
  tEntornoBotonera e_;
  int primero_ = 0;
  int guardadoPrimero_ = -1;
  int guardadoEquipos_ = 0;
  int equipos_ = 3;
  bool conmutadores_[5] = {};
  bool filtrando_ = false;
  bool filtroGrupo_ = false;
  bool navegando_ = false;
  bool primeraVistaHecha_ = false;
  bool mostrada_ = false;
  bool equiposHabilitado_ = true;
  bool scrollApartado_ = false;
  platform::dataset::TDataSet::TDataSetNotifyEvent scrollGuardado_;
  int anchoPosicion_ = 200;
  int unidadVisualizacion_ = 30;
  tAccionesBotonera acciones_;
  std::string info_;
};

class TBotoneraPlannerDia : public TBotoneraEquipos {
 public:
  using TBotoneraEquipos::TBotoneraEquipos;

  void Ir_A_Fecha(TDateTime fecha) override;
  void Ajustar_Horario_Trabajo();
  void Guardar_Parametros() override;
  void Actualizar_Acciones() override;
  void Ir_Primera_Hora_Ocupada() override;

  // ---- The view's events
  void Pagina_Anterior() override { Ir_A_Fecha(dia_ - 1); }
  void Pagina_Siguiente() override { Ir_A_Fecha(dia_ + 1); }
  void Elegir_Fecha() override;
  void Fecha_Tecleada(const std::string& texto);
  void Un_Dia() { Fijar_Dias(1); }
  void Una_Semana() { Fijar_Dias(7); }
  void Dias_Cambiados(int dias);
  void Modo_Cambiado(int modo);
  void Nuevo_Item() override;

  TDateTime Primer_Dia() const { return dia_; }
  int Dias() const { return dias_; }
  int Modo() const { return modo_; }

 private:
  tParamPlannerDiario Bloque() const;
  void Primera_Vista() override;
  void Aplicar_Conmutador(tConmutador c) override;
  bool Cabecera_Automatica() const override { return true; }
  tImpresionPlanner Impresion() override;
  void Fijar_Dias(int dias);

  TDateTime dia_ = 0;
  int dias_ = 2, modo_ = mpDiasPorEquipo;
  int baseOcupacion_ = boVisible;
};

}  // namespace nrv
