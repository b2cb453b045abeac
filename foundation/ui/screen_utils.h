// Screen and control utilities on live Qt widgets: monitors, panel colours,
// gradients, menus and actions, and the column layout of plain data grids
// (QTableView) kept in the 484-byte record of grid_columns.h. The decisions
// are those of screen_rules.h and grid_columns.h.
#pragma once

#include <functional>

#include <QIcon>

#include "foundation/ui/grid_columns.h"
#include "platform/dataset/db_types.h"
#include "foundation/ui/screen_rules.h"

class QMenu;
class QObject;
class QPainter;
class QPushButton;
class QScreen;
class QTableView;
class QToolBar;
class QWidget;

namespace platform::ui {
class TDBEdit;
}

namespace nrv {

void Ajustar_Formulario_Monitor(QWidget* form, int porcentaje);
bool Principal_En_Monitor(const QWidget* ventana);
bool Formulario_En_Monitor(const QWidget* form);
void Ajustar_Principal_Monitor(QWidget* principal);
QScreen* Monitor_Principal();
// Shows the program again (restored, enabled) or hides it.
void Mostrar_Aplicacion(bool mostrar);
void Centrar_Botones(QWidget* panel, QPushButton* boton1, QPushButton* boton2);
// A window that fills its container (a maximised MDI child, or a widget laid
// out over its whole parent) lays itself out anew.
void Reajustar_Mdi(QWidget* ventana);

void Colorear_Panel(QWidget* panel, int estilo);
void Pintar_Degradado(QPainter& pintor, tColor color1, tColor color2, bool aLoAncho, const tRect& rect, int bandas);
// Tool bars (QToolBar or the wrapping TToolBar) get the program's gradient
// background when Barras_Degradado. A bar that already has a look of its own
// keeps it (and says so when asked).
void Preparar_ToolBar(QWidget* barra, bool informar = false);
// The same from the colour `base` to its darkened tone; base 0: no gradient.
void Preparar_ToolBar(QWidget* barra, bool informar, tColor base);

// Rebuilds the target's items as copies of the source's, sub-menus included.
void Copiar_Menu(const QMenu* origen, QMenu* destino);
// An action or a widget made visible and enabled together, or neither.
void Mostrar_Accion(QObject* componente, bool mostrar);
// The alignment of the edit's field (nothing without a field).
void Alinear_Campo_DbEdit(platform::ui::TDBEdit* edit, platform::dataset::TAlignment alineacion);

// The columns of a table view by visual position, for the record rules.
class tColumnasTabla : public tColumnasGrid {
 public:
  explicit tColumnasTabla(QTableView* tabla);
  int Numero() const override;
  int Ancho(int posicion) const override;
  bool Visible(int posicion) const override;
  int Identidad(int posicion) const override;
  void Mover(int identidad, int posicion) override;
  void Fijar_Ancho(int posicion, int ancho) override;
  void Fijar_Visible(int posicion, bool visible) override;

 private:
  QTableView* tabla_;
};

void Guardar_Columnas_DbGrid(QTableView* grid, trColumnasGrid& registro);
void Restaurar_Columnas_DbGrid(const trColumnasGrid& registro, QTableView* grid);
// The user cannot move the grid's columns.
void Fijar_Columnas_DbGrid(QTableView* grid);
// The selected row of an unfocused grid is painted in Color_Seleccion_Inactiva.
void Enganchar_Dibujo_DbGrid(QTableView* grid);
// The column menu of a grid: "Configurar tabla" with "Columnas visibles" and
// "Restaurar las columnas de la tabla". The record must outlive the grid.
void Menu_Columnas_DbGrid(QTableView* grid, QMenu* menu, const QIcon& imagen1, const QIcon& imagen2,
                          trColumnasGrid& registro);
// The column visibility dialog that "Columnas visibles" opens.
void Fijar_Dialogo_Columnas_Visibles(std::function<void(QTableView*)> dialogo);

}  // namespace nrv
