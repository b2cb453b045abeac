/*
 * Builds the buttons and button row of a dialog and runs its work with the buttons disabled.
 */
#include "foundation/ui/utiles_ventana.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace nrv {

QPushButton* Boton(QWidget* padre, const char* nombre, const char* texto, const char* hint) {
  auto* boton = new QPushButton(Q(texto), padre);
  boton->setObjectName(nombre);
  if (*hint) {
    const QString pista = Q(hint);
    boton->setToolTip(pista.section('|', 0, 0));
    // Section -1 is the last part; without a "|" it is the whole hint, as section 0 is.
    boton->setStatusTip(pista.section('|', -1));
  }
  return boton;
}

QHBoxLayout* Fila_Botones(QPushButton* a, QPushButton* b) {
  auto* fila = new QHBoxLayout;
  fila->addStretch();
  fila->addWidget(a);
  fila->addSpacing(12);
  fila->addWidget(b);
  fila->addStretch();
  return fila;
}

bool Trabajar(std::initializer_list<QPushButton*> botones, const std::function<bool()>& trabajo,
              const std::function<void()>& despues) {
  for (QPushButton* b : botones) b->setEnabled(false);
  // The list must not be empty. Cancel alone is turned back on here, before `despues`, which can
  // therefore still change it; the other buttons stay off unless `despues` or the caller enables
  // them.
  QPushButton* cancelar = *(botones.end() - 1);
  bool hecho = false;
  try {
    hecho = trabajo();
  } catch (...) {
    cancelar->setEnabled(true);
    despues();
    throw;
  }
  cancelar->setEnabled(true);
  despues();
  return hecho;
}

}  // namespace nrv
