// tFormMdi: the thin Qt view of a record window (presentador_mdi.h).
//
// The parts a derived window builds are found by name at the first showing:
// the tool bars "tbPrincipal", "tbPpal", "tbPpal2", "tbTitulo", "tbFiltros",
// "tbFiltros1" and "tbFiltros2" take the gradient of the window's kind, the
// panel "PanelInfo" a third of its parent's height, the splitter "Splitter"
// a thin handle that never snaps a part away and leaves its other parts at
// least Minimo_Splitter(), the picture "Imagen" the
// shared picture menu, and the
// information pages "pcInfo" their captions from "MenuInfo".
//
// A record window shows one kind of record in a page of the main window or
// as a window of its own. The view holds what the window declares in its
// tPartesMdi: the record-count panel "PanelNumReg" on the tool bar
// "tbPpal", the grid (any item view the window hands over with
// Fijar_Rejilla; it gets the pop-up menu "PopupGrid" of the shared
// actions), and the drop-down buttons "BtnImpExp", "BtnOle", "BtnEmail" and
// "BtnHistorial" with copies of the shared menus. Activation, showing and
// closing go to the presenter; a record window cannot refuse to close (it
// is hidden). A window of its own (no parent) takes the shared actions'
// keys; in a page of the main window its commands keep them.
// Main thread only.
#pragma once

#include <memory>

#include <QWidget>

#include "app/shell/presentador_comun.h"
#include "app/shell/presentador_mdi.h"

class QAbstractItemView;
class QLabel;
class QMenu;
class QToolBar;
class QToolButton;
class QVBoxLayout;

namespace nrv {

class TFormComun;

class tFormMdi : public QWidget, private iVistaMdi {
  Q_OBJECT

 public:
  // `comun` null: FormComun (the window then has no shared menus when
  // there is none).
  tFormMdi(QWidget* padre, TFormModuloDatos& modulo, bool guardarEstado, int funcion, tPartesMdi partes,
           tServiciosMdi servicios = {}, TFormComun* comun = nullptr);
  ~tFormMdi() override;

  TPresentadorMdi& Presentador() { return *presentador_; }
  // The window's grid: placed below the tool bar, given the pop-up menu
  // and the record count (its model's rows).
  void Fijar_Rejilla(QAbstractItemView* rejilla);
  QAbstractItemView* Rejilla() const { return rejilla_; }
  QToolBar* Barra() const { return tbPpal_; }
  QLabel* PanelNumReg() const { return panelNumReg_; }
  QMenu* PopupGrid() const { return popupGrid_; }
  QVBoxLayout* Capa() const { return capa_; }
  // Counts the grid's records anew and enables the actions.
  void Contar_Registros();
  // The least size the splitter "Splitter" leaves its parts (70 unless the
  // window sets its own before its first showing); the information panel
  // is the window's own to size.
  int Minimo_Splitter() const { return minimoSplitter_; }
  void Fijar_Minimo_Splitter(int minimo) { minimoSplitter_ = minimo; }
  // The program's fonts and colours on the window's own parts: the record
  // counter highlighted, the information pages ("pcInfo") as read-only
  // displays captioned from "MenuInfo", the tool bars repainted.
  void Aplicar_Fuentes();

 protected:
  void showEvent(QShowEvent* evento) override;
  void closeEvent(QCloseEvent* evento) override;
  bool event(QEvent* evento) override;

 private:
  // ---- iVistaMdi
  void Mostrar_Num_Registros(int numero) override;
  void Fijar_Acciones(const tEstadoAccionesMdi& estado) override;
  int Registros_Vista() override;
  std::string Condicion_Vista() override { return {}; }
  bool SupFiltro_Habilitada() override { return false; }
  void Desplegar_Menu(tBotonMdi boton) override;

  QToolButton* Boton(const char* nombre, tMenuComun menu, const QString& titulo, tAccionComun accion);
  // Once, at the first showing (the window's own parts exist by then): the
  // tool bars' gradient, the information panel and splitter, the picture's
  // menu, the shared keys, then Aplicar_Fuentes.
  void Preparar_Componentes();
  void Pintar_Barras(bool informar);
  // The shared menu pops up over the control (the window becomes active).
  void Menu_Contextual(QWidget* control, tMenuComun menu);
  bool preparado_ = false;
  int minimoSplitter_ = 70;

  TFormComun* comun_ = nullptr;
  tPartesMdi partes_;
  std::unique_ptr<TPresentadorMdi> presentador_;
  QVBoxLayout* capa_ = nullptr;
  QToolBar* tbPpal_ = nullptr;
  QLabel* panelNumReg_ = nullptr;
  QAbstractItemView* rejilla_ = nullptr;
  QMenu* popupGrid_ = nullptr;
  QToolButton* botones_[4] = {};
};

}  // namespace nrv
