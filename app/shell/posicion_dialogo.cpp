/*
 * Saves and restores a window's bounds through the configuration record, in two layers.
 * Restauracion_Dialogo and Posicion_A_Guardar decide on plain values without touching a widget;
 * Restaurar_Posicion_Dialogo and Guardar_Posicion_Dialogo read the live window and Config(), ask
 * the matching function and carry out its answer. An empty optional means that value stays as it
 * is.
 */
#include "app/shell/posicion_dialogo.h"

#include <algorithm>

#include <QWidget>

#include "data/config.h"

namespace nrv {

tRestauracionDialogo Restauracion_Dialogo(bool posicionVentanas, const trPosVentana& g, bool soloTamanio,
                                          int minimoAncho, int minimoAlto) {
  tRestauracionDialogo r;
  if (!posicionVentanas) {
    if (soloTamanio) {
      if (minimoAncho > 0) r.Width = minimoAncho;
      if (minimoAlto > 0) r.Height = minimoAlto;
    }
    return r;
  }
  if (!Posicion_Guardada(g)) return r;
  if (!soloTamanio) {
    r.Left = g.Left;
    r.Top = g.Top;
  }
  r.Width = g.Width;
  r.Height = g.Height;
  r.Maximizar = g.Estado == 2;
  return r;
}

std::optional<trPosVentana> Posicion_A_Guardar(bool posicionVentanas, const trPosVentana& anterior, uint8_t estado,
                                               int left, int top, int width, int height) {
  if (!posicionVentanas) return std::nullopt;
  trPosVentana p = anterior;
  if (estado == 0) {
    p.Left = left;
    p.Top = top;
    p.Width = width;
    p.Height = height;
  }
  p.Estado = estado;
  p.Guardado = true;
  return p;
}

void Restaurar_Posicion_Dialogo(QWidget* form, cPosVentana posicion, bool soloTamanio) {
  if (!form) return;
  const trConfig& c = Config();
  const QSize minimo = form->minimumSize();
  const tRestauracionDialogo r =
      Restauracion_Dialogo(c.Leer(cfg::PosicionVentanas), c.Leer(posicion), soloTamanio, minimo.width(), minimo.height());
  QRect bounds = form->geometry();
  if (r.Left) bounds.moveLeft(*r.Left);
  if (r.Top) bounds.moveTop(*r.Top);
  // A stored width of 300 with a minimum of 400 gives 400.
  if (r.Width) bounds.setWidth(std::max(*r.Width, minimo.width()));
  if (r.Height) bounds.setHeight(std::max(*r.Height, minimo.height()));
  if (bounds != form->geometry()) {
    // resize() sets no explicit position, so a size-only restore leaves placement to whoever
    // places the window; setGeometry() would pin it.
    if (r.Left || r.Top) {
      form->setGeometry(bounds);
    } else {
      form->resize(bounds.size());
    }
  }
  if (r.Maximizar) form->setWindowState(form->windowState() | Qt::WindowMaximized);
}

void Guardar_Posicion_Dialogo(const QWidget* form, cPosVentana posicion) {
  if (!form) return;
  trConfig& c = Config();
  // Maximised is tested first: a window minimised from maximised carries both Qt flags and is
  // stored as 2.
  const uint8_t estado = form->isMaximized() ? 2 : form->isMinimized() ? 1 : 0;
  const QRect g = form->geometry();
  if (const auto p = Posicion_A_Guardar(c.Leer(cfg::PosicionVentanas), c.Leer(posicion), estado, g.left(), g.top(),
                                        g.width(), g.height())) {
    c.Fijar(posicion, *p);
  }
}

}  // namespace nrv
