// The layout dialogs: TFormEditarConfig names a layout (the names that
// exist in its list, notes beside them), or edits or deletes a named one,
// and TFormConfig lists the named layouts of a table to restore, rename,
// delete, print, find or locate one. Both are the Qt side of tDialogosConfig (config_tablas.h).
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QDialog>

#include "app/shell/config_tablas.h"
#include "app/shell/mensajes_registro.h"
#include "gridhelpers/localizar_registro.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/memory_dataset.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace platform::ui {
class DataSetTableModel;
}
namespace platform::ui::grid {
class TGrid;
class TGridTableView;
class TGridView;
}

namespace nrv {

class TFormBuscarTexto;
class tImpresoraComponentes;

class TFormEditarConfig : public QDialog {
  Q_OBJECT

 public:
  // The modes of Editar_Registro.
  enum tModo : int { mcEditar = 1, mcAnadir = 2, mcEliminar = 3 };

  // Naming a layout (add): the names that exist fill the combo.
  TFormEditarConfig(const std::vector<tConfigNombrada>& existentes, tDialogosConfig::tConfirmar confirmar,
                    QWidget* padre = nullptr);
  // Editing (name and notes editable) or deleting (shown read-only) a named
  // layout.
  TFormEditarConfig(tModo modo, const tConfigNombrada& fila, QWidget* padre = nullptr);
  // "&Aceptar": the name accepted (a new one, or an existing one the user
  // lets overwrite) closes with OK; in the other modes it closes with OK.
  void Aceptar();
  std::pair<std::string, std::string> Eleccion() const;
  tModo Modo() const { return modo_; }

  QLineEdit* edNombre = nullptr;
  QComboBox* luNombre = nullptr;
  QPlainTextEdit* mNotas = nullptr;
  QPushButton* BtnAceptar = nullptr;

 private:
  void Construir();
  tModo modo_ = mcAnadir;
  tDialogosConfig::tConfirmar confirmar_;
};

// The chooser of a table's named layouts, shown in a grid over the rows
// (a record list of its own). While it is open it is the window the shared
// record actions address: "Editar registro" renames a layout or changes its
// notes, "Eliminar registro" deletes it, "Presentar informe" previews the
// grid's report, "Buscar texto" / "Repetir búsqueda" search the rows and
// "Localizar un registro" picks one by its name.
class TFormConfig : public QDialog, public iVentanaRegistro {
  Q_OBJECT

 public:
  TFormConfig(const std::string& titulo, const std::vector<tConfigNombrada>& filas, TConfigTablas* config,
              QWidget* padre = nullptr);
  ~TFormConfig() override;
  // The restore action: asks, and closes with OK on yes.
  void Restaurar();
  // Deletes the selected named layout after the usual confirmation.
  void Eliminar();
  // Edits the selected layout's name and notes in the naming dialog.
  void Editar();
  std::optional<int32_t> Elegida() const;

  // ---- iVentanaRegistro
  int Funcion() const override { return 0; }
  bool Mensaje(const tMensajeVentana& mensaje) override;
  void Cerrar() override { reject(); }

  // The naming dialog of Editar (tests answer it).
  std::function<bool(TFormEditarConfig& dialogo)> Ejecutar_Dialogo;
  // The find dialog over the rows, and whether it holds a text to repeat;
  // the locate dialog over BdConfig (the Id chosen, or -1). Tests replace
  // them.
  std::function<void(platform::dataset::TDataSet& datos, bool repetir, platform::ui::grid::TGridView* vista)>
      Buscar_En;
  std::function<bool()> Hay_Texto_Busqueda;
  std::function<int(const tParametrosLocalizar& parametros)> Localizar;

  // The rows as the grid shows them (fields Id, sNombre, mNotas,
  // FechaModif, FechaCreacion); the current one is the selected one.
  platform::dataset::TMemoryDataSet& Datos() { return datos_; }
  platform::ui::grid::TGrid* Rejilla = nullptr;
  platform::ui::grid::TGridTableView* Vista = nullptr;
  tImpresoraComponentes* Impresora = nullptr;
  QPushButton* BtnRestaurar = nullptr;

 protected:
  void showEvent(QShowEvent* evento) override;
  void done(int resultado) override;

 private:
  void Actualizar_Acciones();
  void Quitar_Activa();
  void Buscar(bool repetir);
  void Localizar_Fila();
  std::vector<int32_t> Ids();
  TConfigTablas* config_;
  platform::dataset::TMemoryDataSet datos_;
  platform::dataset::TDataSource ds_;
  platform::ui::DataSetTableModel* modelo_ = nullptr;
  std::unique_ptr<TFormBuscarTexto> buscar_;
  QPushButton* btnEliminar_ = nullptr;
  QPushButton* btnEditar_ = nullptr;
  bool activa_ = false;
  iVentanaRegistro* anterior_ = nullptr;
};

// The dialogs of the running program for a store.
tDialogosConfig Dialogos_Config(TConfigTablas& config, QWidget* padre);

}  // namespace nrv
