// TFormComun: the Qt side of the shared record actions (presentador_comun.h).
//
// One QAction per shared action, named as the action ("AccBuscar"), with
// its caption, hint and key; the actions follow the presenter's enabled and
// visible states and run the presenter when triggered. The shared pop-up
// menus (MenuImpExp, MenuOle, MenuEmail, MenuHistorial and the document,
// picture and spreadsheet menus) hold these actions; a record window's copy
// of a menu (Copiar_Menu) holds the same actions and is prepared the same
// way when it pops up. Made once at start (global FormComun) and kept for
// the whole run; it is not a window. It also holds the memo menu and
// configures the program's spell checker.
// Main thread only.
#pragma once

#include <array>
#include <functional>
#include <memory>

#include <QObject>

#include "app/shell/presentador_comun.h"
#include "foundation/ui/spell_checker.h"

class QAction;
class QMenu;
class QWidget;

namespace nrv {

class TMenuMemo;
class TFormModuloDatos;
class trConfig;

class TFormComun : public QObject {
  Q_OBJECT

 public:
  explicit TFormComun(QObject* owner = nullptr, tServiciosComun servicios = {});
  ~TFormComun() override;

  TPresentadorComun& Presentador() { return presentador_; }
  QAction* Accion(tAccionComun accion) const { return acciones_[static_cast<size_t>(accion)]; }
  QMenu* Menu(tMenuComun menu) const { return menus_[static_cast<size_t>(menu)].get(); }
  // The memo menu of the data-aware memos (MenuMemo).
  TMenuMemo* Menu_Memo() const { return menuMemo_; }
  // A new menu titled `titulo` with the items of a shared menu, prepared
  // as the shared one when it pops up; owned by `padre`.
  QMenu* Copiar_Menu(tMenuComun menu, const QString& titulo, QWidget* padre);
  // Runs a shared menu's pop-up preparation.
  void Preparar_Menu(tMenuComun menu);

  // The facts of the history menu (null: the local edition's, from the
  // data module's data set of the active kind).
  std::function<tHechosMenuHistorial()> Hechos_Historial;

 private:
  void Sincronizar(tAccionComun accion);
  // The document, picture and spreadsheet menus, from the active kind's
  // current record.
  void Preparar_Menu_Contenido(tMenuComun menu);

  TPresentadorComun presentador_;
  std::array<QAction*, static_cast<size_t>(tAccionComun::Numero)> acciones_{};
  std::array<std::unique_ptr<QMenu>, static_cast<size_t>(tMenuComun::Numero)> menus_;
  TMenuMemo* menuMemo_ = nullptr;
  // The program's spell checker, configured once here.
  tCorrectorOrtografico corrector_;
};

// The program's shared actions (null until the shell makes them).
extern TFormComun* FormComun;

// Hands the grid helpers' shared state (UtilDevExpress: large-table mode's
// auxiliary query, the data module's query builders and SQL routines, the
// option that remembers layouts) the program's data module and options;
// Finalizar_Rejillas takes them back when that data module goes.
void Inicializar_Rejillas(TFormModuloDatos& modulo, const trConfig& config);
void Finalizar_Rejillas(const TFormModuloDatos& modulo);

}  // namespace nrv
