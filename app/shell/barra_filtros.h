// TBarraFiltros: the Qt filter bar of the main window (the panel
// "PanelFiltros"), the thin view of TPresentadorFiltros
// (filtros_principal.h).
//
// Three rows of filters, each a label, its control, an up-down spinner
// stepping through the control's list and a clear button. The look-up
// lists (clients, projects, user groups, work teams, event types) are read
// from the data module's data sets whenever the bar is shown and whenever a
// list drops down, keeping the chosen key. The controls only report the
// user's choices to the presenter and show its state.
//
// tDestinoFiltrosModulo is the destination of the expression in the
// running program: the data module's task browse query.
// Main thread only.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include <QComboBox>
#include <QFrame>

#include "app/shell/filtros_principal.h"

class QLabel;
class QLineEdit;
class QToolButton;

namespace nrv {

class TFormModuloDatos;
class tComboUpDn;

// What the bar needs of the main window around a change of the filter.
struct tEnlaceFiltros {
  std::function<void()> Iniciar_Cambio;    // planner change begins
  std::function<void()> Terminar_Cambio;   // and ends
  std::function<void()> Tareas_Cambiadas;  // actions and task count
  std::function<void()> Mostrar_Numero_Equipos;
  std::function<void(bool)> Habilitar_SupCategorias;
  // The planners' team views: a team or group chosen (none: cleared).
  std::function<void(std::optional<int32_t> equipo)> Filtrar_Equipo;
  std::function<void(std::optional<int32_t> grupo)> Filtrar_Grupo;
};

class tDestinoFiltrosModulo : public iDestinoFiltros {
 public:
  tDestinoFiltrosModulo(TFormModuloDatos& modulo, tEnlaceFiltros enlace)
      : modulo_(modulo), enlace_(std::move(enlace)) {}
  std::string Filtro_Equipos() override;
  std::string Condicion_Equipos_Grupo(int32_t grupo) override;
  std::string Filtro_Actual() override;
  void Aplicar_Filtro(const std::string& expresion) override;
  void Filtro_Construido() override;
  void Grupo_Cambiado(std::optional<int32_t> grupo) override;
  void Equipo_Cambiado(std::optional<int32_t> equipo) override;
  void Habilitar_SupCategorias(bool habilitado) override;

 private:
  TFormModuloDatos& modulo_;
  tEnlaceFiltros enlace_;
};

// A list that reloads itself before it drops down.
class tComboFiltro : public QComboBox {
  Q_OBJECT
 public:
  using QComboBox::QComboBox;
  std::function<void()> Antes_De_Desplegar;
  bool Desplegada() const { return desplegada_; }
  void showPopup() override;
  void hidePopup() override;

 private:
  bool desplegada_ = false;
};

class TBarraFiltros : public QFrame {
  Q_OBJECT

 public:
  // `hoy` null: today.
  TBarraFiltros(QWidget* padre, TFormModuloDatos& modulo, tEnlaceFiltros enlace,
                std::function<TDateTime()> hoy = {});
  ~TBarraFiltros() override;

  TPresentadorFiltros& Presentador() { return *presentador_; }
  // The group chosen (-1 none): the data module's team list follows it.
  int32_t Grupo() const;
  // Reads the look-up lists anew, keeping the chosen keys.
  void Recargar_Listas();
  // The filters as the configuration keeps them, and their restore: each
  // control found gets its value, the expression is built once at the end.
  tFiltrosGuardados Filtros_Guardados() const;
  void Restaurar_Filtros(const tFiltrosGuardados& filtros);
  // Closes the look-ups' lists without accepting; true when one was open.
  bool Cerrar_Lista_Desplegada();

  tComboFiltro* Control(TPresentadorFiltros::tControl control) const { return combos_[control]; }
  QLineEdit* Fecha(bool inicial) const { return inicial ? edFechaIni_ : edFechaFin_; }
  QToolButton* Boton_Limpiar(TPresentadorFiltros::tControl control) const { return limpiar_[control]; }

 protected:
  void showEvent(QShowEvent* evento) override;

 private:
  void Crear();
  void Seguir_Estado();
  void Elegido(TPresentadorFiltros::tControl control);
  void Llenar(TPresentadorFiltros::tControl control);

  TFormModuloDatos& modulo_;
  std::unique_ptr<tDestinoFiltrosModulo> destino_;
  std::unique_ptr<TPresentadorFiltros> presentador_;
  std::array<tComboFiltro*, TPresentadorFiltros::fcNumero> combos_{};
  std::array<QToolButton*, TPresentadorFiltros::fcNumero> limpiar_{};
  std::array<QLabel*, TPresentadorFiltros::fcNumero> etiquetas_{};
  std::array<tComboUpDn*, TPresentadorFiltros::fcNumero> spinners_{};
  QLineEdit* edFechaIni_ = nullptr;
  QLineEdit* edFechaFin_ = nullptr;
  bool siguiendo_ = false;
};

}  // namespace nrv
