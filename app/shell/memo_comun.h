// The shared memo menu (MenuMemo) of the data-aware memos, and the data
// module's memo handling: Preparar_Memo gives a memo its double click, menu
// and cursor; Ampliar_Memo opens the memo viewer (gridhelpers/ver_memo.h)
// on a double click when the options ask for it or when the menu's
// "&Maximizar" runs.
//
// The menu works on one target at a time: the memo it popped up on (or the
// control with the focus). Its enabling is a plain function of the target's
// facts (Estado_Menu_Memo).
// Main thread only.
#pragma once

#include <string>

#include <QObject>

#include "gridhelpers/ver_memo.h"

class QAction;
class QMenu;
class QPlainTextEdit;
class QPoint;

namespace nrv {

class tConfiguracion;

struct tHechosMenuMemo {
  bool Escribible = false;    // data set editing or inserting, control writable and enabled
  bool Deshacer = false;      // the text has something to undo
  bool Seleccion = false;
  bool Portapapeles = false;  // the clipboard holds text
};

struct tEstadoMenuMemo {
  bool Ortografia = false, Deshacer = false, Cortar = false, Copiar = false, Pegar = false, Eliminar = false;
  bool operator==(const tEstadoMenuMemo&) const = default;
};

tEstadoMenuMemo Estado_Menu_Memo(const tHechosMenuMemo& hechos);

// A data-aware memo is writable when its data set is editing or inserting
// and the control is neither read-only nor disabled; a plain text edit when
// it is neither read-only nor disabled.
bool Memo_Escribible(const QPlainTextEdit& control);

// The viewer's subtitle: " (Orden de Trabajo=N)" for a memo of the task
// queries whose task has a work-order number, else empty.
std::string Subtitulo_Memo(bool consultaTareas, const std::string& numeroOT);

// The shared memo-maximising flag: raised while "&Maximizar" runs.
extern bool MaximizandoMemo;

class TMenuMemo : public QObject {
  Q_OBJECT

 public:
  explicit TMenuMemo(QObject* owner = nullptr);
  ~TMenuMemo() override;

  QMenu* Menu() const { return menu_; }
  QAction* Accion(const char* nombre) const;

  // Pops the menu up on `control` at a global point.
  void Mostrar(QPlainTextEdit& control, const QPoint& punto);
  // The pop-up target (null when the menu is not up and no control has the
  // focus).
  QPlainTextEdit* Objetivo() const;
  // Enables the entries for the target.
  void Preparar();

  // The viewer is open: the maximise entry reads "&Restaurar" meanwhile.
  void Viendo_Memo(bool abierto);

  // Runs one entry on the target as a click would.
  void Ejecutar(const char* nombre);

 private:
  QMenu* menu_ = nullptr;
  QPlainTextEdit* emergente_ = nullptr;
  QString tituloMaximizar_;
};

// The program's memo menu (null until the shell makes it).
extern TMenuMemo* MenuMemo;

// Wires a data-aware memo: double click to Ampliar_Memo, the shared memo
// menu, the arrow cursor while it cannot be written.
void Preparar_Memo(QPlainTextEdit& control);
// Opens the memo viewer for the control when "&Maximizar" runs or the
// option MaximizarMemos is on; true when it opened.
bool Ampliar_Memo(QPlainTextEdit& control);
// What the memo viewer reads from the configuration and the program.
tServiciosVerMemo Servicios_Ver_Memo(tConfiguracion& configuracion);

}  // namespace nrv
