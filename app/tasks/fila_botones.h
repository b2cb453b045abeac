// The foot of the task dialogs: "&Aceptar" (the default button) and
// "&Cancelar", centred in one row.
#pragma once

class QHBoxLayout;
class QPushButton;
class QWidget;

namespace nrv {

// The row, its buttons made children of `dialogo`.
QHBoxLayout* Fila_Aceptar_Cancelar(QWidget* dialogo, QPushButton*& aceptar, QPushButton*& cancelar);

}  // namespace nrv
