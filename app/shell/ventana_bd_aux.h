// The auxiliary tables window TFormBdAux (the rows of "BdPaises",
// "BdHistorialGrupos" or "BdGruposUsuarios" in a one-column list) and its
// edit dialog TFormEditarBdAux (add, change or delete one row). Both work on
// a private table component opened on the same table as the data module's,
// whose cursor and filters stay untouched; the rules and the keys are those
// of data/bd_aux.h.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "data/bd_aux.h"
#include "foundation/ui/form_base.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace korvex::components {
class TKORVEXTable;
}

namespace nrv {

class TFormModuloDatos;

class TFormEditarBdAux : public tFormBase {
 public:
  // modo 0 add, 1 edit, 2 delete (the current row of `tabla`).
  TFormEditarBdAux(korvex::components::TKORVEXTable& tabla, int modo, const std::string& titulo,
                   QWidget* owner = nullptr);
  QLabel* LblDato = nullptr;
  QLineEdit* EditDato = nullptr;
  QPushButton* BtnAceptar = nullptr;
  QPushButton* BtnCancelar = nullptr;

 private:
  void Aceptar();
  korvex::components::TKORVEXTable& tabla_;
  int modo_;
  tNombresBdAux nombres_;
};

class TFormBdAux : public tFormBase {
 public:
  TFormBdAux(korvex::components::TKORVEXTable& tabla, tHechosBdAux hechos, QWidget* owner = nullptr);
  // 0 nothing changed, 1 a row added or changed, 2 a row deleted.
  int Cambios() const { return cambios_; }

  QLabel* LblContador = nullptr;
  QTableWidget* Grid = nullptr;
  QPushButton* BtnEditar = nullptr;
  QPushButton* BtnAnadir = nullptr;
  QPushButton* BtnEliminar = nullptr;
  QPushButton* BtnCerrar = nullptr;

 private:
  void Leer_Filas();
  bool Ir_A_Fila();
  void Actualizar_Acciones();
  void Editar(int modo);
  void Eliminar();

  korvex::components::TKORVEXTable& tabla_;
  tHechosBdAux hechos_;
  tNombresBdAux nombres_;
  int cambios_ = 0;
};

// Mostrar_Bd_Aux: the window for the data module's table `tabla` (its
// session, database and table name), shown modally. Returns its Cambios;
// when not 0 and `tabla` is open, `tabla` is closed and opened again.
int Mostrar_Bd_Aux(korvex::components::TKORVEXTable& tabla, TFormModuloDatos& datos, QWidget* owner);

}  // namespace nrv
