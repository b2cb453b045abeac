// TBotoneraPlannerMes: the monthly planner's tool bar without widgets: the
// month and year shown, work teams per page with their paging and filters
// (shared with the daily bar, TBotoneraEquipos), fitted height and width,
// printing and a new task on selected days. Its settings live in the
// configuration record's block ParamPlannerMensual.
// Main thread only.
#pragma once

#include "app/tasks/botonera_planner_dia.h"

namespace nrv {

struct tParamPlannerMensual {
  bool Guardado = false;
  int32_t Equipos = 3;
  bool AjustarAnchura = true, AjustarAltura = false;
  int32_t AnchoPosicion = 200;
};
tParamPlannerMensual Leer_Param_Planner_Mensual(const trConfig& registro);
void Grabar_Param_Planner_Mensual(trConfig& registro, const tParamPlannerMensual& param);

class TBotoneraPlannerMes : public TBotoneraEquipos {
 public:
  using TBotoneraEquipos::TBotoneraEquipos;

  void Ir_A_Fecha(TDateTime fecha) override;
  // Nothing before the first show or while a filter is being applied.
  void Refrescar() override;
  void Guardar_Parametros() override;
  void Actualizar_Acciones() override;

  // ---- The view's events
  void Pagina_Anterior() override;
  void Pagina_Siguiente() override;
  void Elegir_Fecha() override;
  // cbMes or seAnio changed: the first day of that month. A year that
  // forms no date raises the conversion error; the planner keeps its month.
  void Mes_Elegido(int mes, int anio);
  void Nuevo_Item() override;

  int Mes() const { return mes_; }
  int Anio() const { return anio_; }

 private:
  void Primera_Vista() override;
  void Aplicar_Conmutador(tConmutador c) override;
  bool Cabecera_Automatica() const override { return false; }
  tImpresionPlanner Impresion() override;
  TDateTime Primer_Dia() const;

  int mes_ = 0, anio_ = 0;
};

}  // namespace nrv
