// The layout dialogs: TFormEditarConfig names a layout (the names that
// exist in its list, notes beside them) and TFormConfig lists the named
// layouts of a table to restore or delete one. Both are the Qt side of
// tDialogosConfig (config_tablas.h).
// Main thread only.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QDialog>

#include "app/shell/config_tablas.h"

class QComboBox;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace nrv {

class TFormEditarConfig : public QDialog {
  Q_OBJECT

 public:
  TFormEditarConfig(const std::vector<tConfigNombrada>& existentes, tDialogosConfig::tConfirmar confirmar,
                    QWidget* padre = nullptr);
  // "&Aceptar": the name accepted (a new one, or an existing one the user
  // lets overwrite) closes with OK.
  void Aceptar();
  std::pair<std::string, std::string> Eleccion() const;

  QComboBox* luNombre = nullptr;
  QPlainTextEdit* mNotas = nullptr;
  QPushButton* BtnAceptar = nullptr;

 private:
  tDialogosConfig::tConfirmar confirmar_;
};

class TFormConfig : public QDialog {
  Q_OBJECT

 public:
  TFormConfig(const std::string& titulo, const std::vector<tConfigNombrada>& filas, TConfigTablas* config,
              QWidget* padre = nullptr);
  // The restore action: asks, and closes with OK on yes.
  void Restaurar();
  // Deletes the selected named layout after the usual confirmation.
  void Eliminar();
  std::optional<int32_t> Elegida() const;

  QTableWidget* Rejilla = nullptr;
  QPushButton* BtnRestaurar = nullptr;

 private:
  void Actualizar_Acciones();
  std::vector<tConfigNombrada> filas_;
  TConfigTablas* config_;
  QPushButton* btnEliminar_ = nullptr;
};

// The dialogs of the running program for a store.
tDialogosConfig Dialogos_Config(TConfigTablas& config, QWidget* padre);

}  // namespace nrv
