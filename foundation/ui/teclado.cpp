/*
 * Turns one simulated keystroke into a series of QKeyEvents posted to the focused widget.
 * Simular_Tecla walks kModificadores forwards for the presses and backwards for the releases, with
 * the key itself in between, so both orders come from one table. Posting only queues the events:
 * the widget handles them when the event loop next runs.
 */
#include "foundation/ui/teclado.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

namespace nrv {
namespace {

struct Modificador {
  Qt::KeyboardModifier marca;
  int tecla;
};

// Pressing order; releasing goes the other way round.
constexpr Modificador kModificadores[] = {
    {Qt::ControlModifier, Qt::Key_Control},
    {Qt::ShiftModifier, Qt::Key_Shift},
    {Qt::AltModifier, Qt::Key_Alt},
};

// The text a key types: none while Control or Alt are held or for keys that
// are not characters.
QString Texto_Tecla(int tecla, Qt::KeyboardModifiers estado) {
  if (estado & (Qt::ControlModifier | Qt::AltModifier)) return {};
  // Qt gives Latin-1 characters their own code and keys such as Enter or the arrows codes far
  // above 0xFF. Key_A is 0x41 and types "a", or "A" with Shift.
  if (tecla < 0x20 || tecla > 0xFF) return {};
  QChar caracter(tecla);
  return estado & Qt::ShiftModifier ? QString(caracter.toUpper()) : QString(caracter.toLower());
}

}  // namespace

void Simular_Tecla(int tecla, Qt::KeyboardModifiers estado, bool /*extendida*/) {
  QWidget* destino = QApplication::focusWidget();
  if (destino == nullptr) return;
  Qt::KeyboardModifiers pulsados;
  for (const Modificador& m : kModificadores) {
    if (!(estado & m.marca)) continue;
    // Updated before the event is built, so Control+Shift+A carries Control, then Control|Shift up
    // to the key's release, then Control, then nothing.
    pulsados |= m.marca;
    QCoreApplication::postEvent(destino, new QKeyEvent(QEvent::KeyPress, m.tecla, pulsados));
  }
  const QString texto = Texto_Tecla(tecla, pulsados);
  QCoreApplication::postEvent(destino, new QKeyEvent(QEvent::KeyPress, tecla, pulsados, texto));
  QCoreApplication::postEvent(destino, new QKeyEvent(QEvent::KeyRelease, tecla, pulsados, texto));
  for (int i = static_cast<int>(std::size(kModificadores)) - 1; i >= 0; --i) {
    const Modificador& m = kModificadores[i];
    if (!(estado & m.marca)) continue;
    pulsados &= ~Qt::KeyboardModifiers(m.marca);
    QCoreApplication::postEvent(destino, new QKeyEvent(QEvent::KeyRelease, m.tecla, pulsados));
  }
}

void Parar_Sonido() {}

}  // namespace nrv
