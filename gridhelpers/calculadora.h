// The calculator window TFmCalculadora and the calculator button
// tBotonCalculadora. The calculator's logic is tCalculadora
// (calculator_rules.h); the window shows its panels and forwards keys and
// buttons.
#pragma once

#include <functional>
#include <optional>

#include "foundation/ui/form_base.h"
#include "gridhelpers/calculator_rules.h"
#include "gridhelpers/edit_button.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;

namespace nrv {

// The calculator's help context (the main window sets it at start).
extern int Contexto_Ayuda_Calculadora;

class TFmCalculadora : public tFormBase {
  Q_OBJECT

 public:
  // puedeEnviar: opened for an edit; "&Enviar" then sends the result.
  TFmCalculadora(QWidget* owner, bool puedeEnviar);

  tCalculadora& Calculadora() { return calculadora_; }
  // The display's value (0 when empty).
  double Valor() const { return calculadora_.Valor(); }
  void Poner_Valor(double valor);

  // The free window's position record and the setting that says whether
  // it is remembered (both owned by the caller, either may be null).
  tRect* Posicion = nullptr;
  const bool* Recordar_Posicion = nullptr;

  QLabel* PnlDisplay = nullptr;
  QLabel* PnlOperando1 = nullptr;
  QLabel* PnlOperacion = nullptr;
  QLabel* PnlOperando2 = nullptr;
  QLabel* PnlOperacionNueva = nullptr;
  QLabel* PnlMemoria = nullptr;
  QLabel* PnlConstante = nullptr;
  QMenu* PopupMenu = nullptr;
  QAction* OpcCopiar = nullptr;
  QAction* Pegar1 = nullptr;
  QPushButton* BtnConvMonedaPropia = nullptr;
  QPushButton* BtnConvMonedaDivisa = nullptr;
  QPushButton* BtnEnviar = nullptr;
  QPushButton* BtnCancelar = nullptr;
  // A button of the keypad by its name ("BtnNum7", "BtnSumar", "BtnMS"...).
  QPushButton* Boton(const QString& nombre) const;

  // The panels again from the calculator.
  void Mostrar();

 protected:
  void FormShow() override;
  void FormClose() override;
  bool eventFilter(QObject* objeto, QEvent* evento) override;

 private:
  QPushButton* Nuevo_Boton(const QString& nombre, const QString& texto, const QString& hint,
                           std::function<void()> accion);
  // Runs a step and shows the panels, also when the step raises.
  void Ejecutar(const std::function<void()>& paso);
  bool Tecla(QKeyEvent* evento, bool soltada);

  tServicioAvisos& avisos_;
  tCalculadora calculadora_;
};

// The calculator button. With an edit (EditComp) each click opens a modal
// calculator on the edit's number and, on "&Enviar", writes the result into
// the edit. Without an edit the first click creates a free calculator that
// stays on top, and later clicks show it again.
class tBotonCalculadora : public tBotonEdit {
  Q_OBJECT

 public:
  explicit tBotonCalculadora(QWidget* parent = nullptr);

  // For the free calculator, given before the first click.
  tRect* Posicion = nullptr;
  const bool* Recordar_Posicion = nullptr;
  // The free calculator (null before the first click).
  TFmCalculadora* Ventana() const { return ventana_; }

  // How the modal calculator runs: the value sent, or nothing when
  // cancelled. Tests replace it.
  using tEjecutarCalculadora = std::function<std::optional<double>(TFmCalculadora& calculadora)>;
  static void Fijar_Ejecutar(tEjecutarCalculadora ejecutar);

 private:
  void Click();
  void Click_Edit(QLineEdit* edit);
  void Click_Libre();

  TFmCalculadora* ventana_ = nullptr;
};

}  // namespace nrv
