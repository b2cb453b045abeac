/*
 * Switches a label and the control it names on or off together.
 */
#include "gridhelpers/label_nrv.h"

namespace nrv {

void tLabelNrv::Habilitar(bool activo) {
  setEnabled(activo);
  if (QWidget* control = buddy()) {
    control->setEnabled(activo);
    control->repaint();
  }
}

}  // namespace nrv
