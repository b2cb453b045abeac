// The memo grid editor: one memo field of a record window's data set shown
// as a grid, every N consecutive lines of the memo one row of N columns.
// While the record is edited the user adds, deletes, reorders, copies and
// pastes lines; the window writes the grid back into the memo before it
// posts the record (Guardar_Memo). The rows live in a table of the
// engine's in-memory database, one per editor, named after the editor and
// its host panel, and deleted with the editor.
//
// The line and width arithmetic is in grid_memo_rules.h; this file holds
// the window. Main thread only.
#pragma once

#include <QStyledItemDelegate>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/core/columnas_grid.h"
#include "foundation/core/registro_fuente.h"
#include "foundation/ui/form_base.h"
#include "gridhelpers/grid_memo_rules.h"

class QAbstractButton;
class QAction;
class QMenu;
class QTableView;

namespace korvex::components {
class TKORVEXTable;
}
namespace platform::dataset {
class TDataSet;
class TDataSource;
}
namespace platform::ui {
class DataSetTableModel;
}

namespace nrv {

struct tParametrosGridMemo {
  std::string Campo_Memo;
  int Columnas = 1;                  // 1 to 10
  std::vector<std::string> Titulos;  // of columns 1 to N
  std::vector<int> Anchuras;         // default width shares in percent
  std::vector<int> Protegidas;       // column numbers
  // User options: the column whose value the option acts on, and the
  // button whose hint and click it takes.
  struct tOpcion {
    int Columna = 1;
    QAbstractButton* Boton = nullptr;
  };
  std::vector<tOpcion> Opciones;
  std::function<void()> Al_Cambiar;  // or none
  std::function<bool()> Permiso;                    // or none
  trFuente Fuente{"Arial", 8, 0, kColorNegro, 1};
  trColumnasGrid* Disposicion = nullptr;            // or none
  bool Con_Titulos = true;
  // Whether a deletion asks first (either deletion setting on).
  std::function<bool()> Confirmar_Borrados;
  // The setting that keeps the user's columns.
  bool Recordar_Parametros = false;
};

class TFormGridMemo : public tFormBase {
  Q_OBJECT

 public:
  TFormGridMemo(QWidget* panel, platform::dataset::TDataSet& datos, const tParametrosGridMemo& parametros);
  ~TFormGridMemo() override;

  QTableView* DBGrid = nullptr;
  QMenu* PopupMenu = nullptr;
  QAction *AccBorrar = nullptr, *AccSubir = nullptr, *AccBajar = nullptr, *AccCrear = nullptr, *AccCopiar = nullptr,
          *AccPegar = nullptr, *AccRestaurarColumnas = nullptr, *AccVer = nullptr;
  std::vector<QAction*> OpcUsuario;  // ten entries

  korvex::components::TKORVEXTable& Tabla() const { return *tabla_; }
  const std::string& Nombre_Tabla() const { return nombreTabla_; }

  // Rows of the table, in the order of Posicion.
  std::vector<tFilaMemo> Filas() const;
  void Cargar_Memo();
  void Guardar_Memo();
  void Preparar_Grid();
  void Ajustar_Columnas();
  void Calcular_Porcentajes();
  // The menu made ready as before it shows.
  void Preparar_Menu();
  // The column selected (1..N; 0 the number column; -1 none).
  int Columna_Actual() const;
  void Seleccionar(int fila, int columna);
  bool Editando() const;
  // A cell's editor is open.
  bool Editor_Abierto() const;
  bool Protegida(int columna) const;
  const std::vector<int>& Porcentajes() const { return porcentajes_; }

 protected:
  void resizeEvent(QResizeEvent* evento) override;
  bool eventFilter(QObject* objeto, QEvent* evento) override;
  void FormClose() override;

 private:
  friend class tGridMemo;
  void Preparar_Tabla();
  void Crear_Acciones();
  void Borrar();
  void Mover(int paso);
  void Crear();
  void Copiar();
  void Pegar();
  void Ver();
  bool Permitido() const;
  QString Texto_Celda(int fila, int columna) const;
  void Renumerar();
  void Localizar_Posicion(int posicion);
  void Salir_Grid();

  platform::dataset::TDataSet& datos_;
  tParametrosGridMemo p_;
  std::string nombreTabla_;
  std::unique_ptr<korvex::components::TKORVEXTable> tabla_;
  std::unique_ptr<platform::dataset::TDataSource> ds_;
  std::unique_ptr<platform::ui::DataSetTableModel> modelo_;
  std::vector<int> porcentajes_, porDefecto_;
  std::vector<bool> protegidas_;
  bool anchurasUsuario_ = false;
  int registroCargado_ = -1;
};

// Draws a protected cell as "*" repeated to its text's length.
class tDelegadoProtegido : public QStyledItemDelegate {
 public:
  tDelegadoProtegido(TFormGridMemo& formulario) : QStyledItemDelegate(&formulario), formulario_(formulario) {}
  void paint(QPainter* pintor, const QStyleOptionViewItem& opcion, const QModelIndex& indice) const override;

 private:
  TFormGridMemo& formulario_;
};

class tGridMemo {
 public:
  tGridMemo(QWidget* panel, platform::dataset::TDataSet& datos, const tParametrosGridMemo& parametros);
  ~tGridMemo();
  tGridMemo(const tGridMemo&) = delete;
  tGridMemo& operator=(const tGridMemo&) = delete;

  // Reloads the grid from the memo of the current record.
  void Actualizar();
  // Writes the grid back into the memo (only while the record is edited).
  void Guardar_Memo();
  TFormGridMemo& Formulario() const { return *form_; }

 private:
  std::unique_ptr<TFormGridMemo> form_;
};

}  // namespace nrv
