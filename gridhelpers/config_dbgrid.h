// The column visibility dialog of the plain data grids ("Visibilidad de las
// columnas"): the user ticks the columns the grid shows. "&Aceptar" stays
// disabled until a tick changes and whenever nothing is ticked, so a grid
// is never left without columns; a column shown for the first time (width
// never set) gets 100 pixels. Cancel changes nothing.
//
// The rules (tVisibilidadColumnas) work on the grid's columns by position
// (tColumnasGrid) without a display; the dialog only shows and forwards.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "foundation/ui/form_base.h"

class QLabel;
class QListWidget;
class QPushButton;
class QTableView;

namespace nrv {

class tColumnasGrid;

inline constexpr int kAnchuraColumnaNueva = 100;

class tVisibilidadColumnas {
 public:
  // One item per column, in column order, ticked when the column is visible.
  tVisibilidadColumnas(const tColumnasGrid& columnas, const QStringList& titulos);
  const QStringList& Titulos() const { return titulos_; }
  const std::vector<bool>& Marcadas() const { return marcadas_; }
  void Marcar(int item, bool marcada);
  bool Aceptar_Activo() const { return aceptar_; }
  // Every column visible exactly when its item is ticked.
  void Aplicar(tColumnasGrid& columnas) const;

 private:
  QStringList titulos_;
  std::vector<bool> marcadas_;
  bool aceptar_ = false;
};

class tFormConfigDbGrid : public tFormBase {
  Q_OBJECT

 public:
  tFormConfigDbGrid(tVisibilidadColumnas& reglas, QWidget* owner = nullptr);

  QLabel* LblInfo = nullptr;
  QListWidget* CheckListBox = nullptr;
  QPushButton* BtnAceptar = nullptr;
  QPushButton* BtnCancelar = nullptr;

 protected:
  void FormShow() override;

 private:
  tVisibilidadColumnas& reglas_;
};

// Runs the dialog (tests replace it); returns the dialog's result.
using tEjecutarDialogo = std::function<int(tFormConfigDbGrid& dialogo)>;
// Shows the dialog for a table view's columns and applies the choice.
void Configurar_Columnas_DbGrid(QTableView* grid, const tEjecutarDialogo& ejecutar = {});

}  // namespace nrv
