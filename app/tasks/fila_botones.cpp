/*
 * Creates both buttons and hands them back through the reference parameters; the caller places the
 * returned layout and connects the clicks, as nothing is connected here.
 */
#include "app/tasks/fila_botones.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace nrv {

QHBoxLayout* Fila_Aceptar_Cancelar(QWidget* dialogo, QPushButton*& aceptar, QPushButton*& cancelar) {
  auto* pie = new QHBoxLayout;
  aceptar = new QPushButton("&Aceptar", dialogo);
  aceptar->setObjectName("BtnAceptar");
  aceptar->setDefault(true);
  cancelar = new QPushButton("&Cancelar", dialogo);
  cancelar->setObjectName("BtnCancelar");
  pie->addStretch();
  pie->addWidget(aceptar);
  pie->addWidget(cancelar);
  pie->addStretch();
  return pie;
}

}  // namespace nrv
