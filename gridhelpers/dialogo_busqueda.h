// What the search dialogs (locate a record, find a text) share: the
// information panel at the top, with the search image and a text in the
// colours of information panels, and the row of "&Aceptar" (the default
// button) and "&Cancelar" at the bottom.
#pragma once

#include <QString>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace nrv {

// The panel and, through `texto`, its label.
QWidget* Panel_Informacion_Busqueda(QWidget* padre, const QString& informacion, QLabel** texto = nullptr);
// The two buttons, right-aligned; "Cancelar la búsqueda" is the hint of
// "&Cancelar".
QHBoxLayout* Botones_Busqueda(QWidget* padre, const QString& pistaAceptar, QPushButton*& aceptar,
                              QPushButton*& cancelar);

}  // namespace nrv
