// TFormPedirFiltro: the modal dialog "Filtrar ..." with which the user
// narrows a record list by its contents. It filters nothing itself: it
// returns the condition of reglas_pedir_filtro.h for the caller's query.
//
// One instance is made at start and reused: it remembers the last data
// set with its field list (the fields the data module offers for content
// filters) and the search texts accepted in this run.
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include <QDialog>

#include "app/shell/reglas_pedir_filtro.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace platform::dataset {
class TDataSet;
}

namespace nrv {

class TFormPedirFiltro : public QDialog {
  Q_OBJECT

 public:
  explicit TFormPedirFiltro(QWidget* padre = nullptr);

  // Shows the dialog for the data set; true with the condition in `filtro`
  // when accepted, false (filtro untouched) when cancelled.
  bool Pedir_Filtro(platform::dataset::TDataSet& dataSet, std::string& filtro);

  // The steps of Pedir_Filtro, for tests: the dialog prepared for a data
  // set and shown state; "&Aceptar" (false, with the warning, when the
  // condition came out empty); the condition of the controls.
  void Preparar(platform::dataset::TDataSet& dataSet);
  bool Aceptar();
  std::string Construir() const;
  const std::string& Filtro() const { return filtro_; }

  QComboBox* cbCampoBusqueda = nullptr;
  QComboBox* cbTextoBuscado = nullptr;
  QButtonGroup* rgOperacion = nullptr;
  QButtonGroup* rgPosTexto = nullptr;
  QCheckBox* chbCaseSensitive = nullptr;
  QCheckBox* chbNoCamposMemo = nullptr;
  QLabel* PanelTipoCampo = nullptr;
  QCheckBox* chbNoSelec = nullptr;
  QCheckBox* chbHistorial = nullptr;
  QCheckBox* chbDocRtf = nullptr;
  QCheckBox* chbDocIncrustado = nullptr;
  QCheckBox* chbImagen = nullptr;
  QCheckBox* chbNotas = nullptr;
  QCheckBox* chbHojaCalc = nullptr;
  QPushButton* BtnAceptar = nullptr;

 private:
  void Actualizar_Controles();
  int Tipo_Campo() const;

  const platform::dataset::TDataSet* dataSet_ = nullptr;
  std::vector<tCampoFiltro> campos_;
  std::vector<std::string> tiposCampos_;  // the Spanish type names
  int funcion_ = 0;
  std::string filtro_;
  QWidget* grupoPosicion_ = nullptr;
};

// The program's dialog (made on first use; null until then).
TFormPedirFiltro& Form_Pedir_Filtro(QWidget* padre = nullptr);

}  // namespace nrv
