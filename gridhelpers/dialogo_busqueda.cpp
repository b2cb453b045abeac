/*
 * Builds the two pieces a search dialog lays out at its top and bottom; the caller puts both into
 * its own layout and connects the buttons, as no signal is connected here.
 */
#include "gridhelpers/dialogo_busqueda.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "foundation/ui/screen_utils.h"

namespace nrv {

// `padre` must not be null, since its style supplies the image. The label takes all the spare
// width and wraps, so long texts grow downwards.
QWidget* Panel_Informacion_Busqueda(QWidget* padre, const QString& informacion, QLabel** texto) {
  auto* panel = new QWidget(padre);
  auto* capa = new QHBoxLayout(panel);
  auto* imagen = new QLabel(panel);
  imagen->setObjectName("Imagen");
  imagen->setPixmap(padre->style()->standardIcon(QStyle::SP_FileDialogContentsView).pixmap(32, 32));
  auto* etiqueta = new QLabel(informacion, panel);
  etiqueta->setWordWrap(true);
  capa->addWidget(imagen);
  capa->addWidget(etiqueta, 1);
  Colorear_Panel(panel, 0);
  if (texto) *texto = etiqueta;
  return panel;
}

// The buttons belong to `padre`, but the row has no parent until the caller adds it to a layout.
QHBoxLayout* Botones_Busqueda(QWidget* padre, const QString& pistaAceptar, QPushButton*& aceptar,
                              QPushButton*& cancelar) {
  auto* botones = new QHBoxLayout;
  aceptar = new QPushButton("&Aceptar", padre);
  aceptar->setToolTip(pistaAceptar);
  aceptar->setDefault(true);
  cancelar = new QPushButton("&Cancelar", padre);
  cancelar->setToolTip("Cancelar la búsqueda");
  botones->addStretch();
  botones->addWidget(aceptar);
  botones->addWidget(cancelar);
  return botones;
}

}  // namespace nrv
