// Pure geometry and colour rules of the screen utilities and the base form:
// fitting a window to its monitor, placing it, darkening colours, gradient
// bands and centring a pair of buttons. No widgets: the Qt side measures and
// applies, these decide.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ui/appearance.h"

namespace nrv {

struct tRect {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  int Right() const { return Left + Width; }
  int Bottom() const { return Top + Height; }
  bool operator==(const tRect&) const = default;
};

// Rounds to the nearest integer, halves to even.
int Redondear(double valor);

// How the base form fits a new window to the monitor it opens on.
struct tAjusteMonitor {
  int Ancho = 0;
  int Alto = 0;
  int Porcentaje = 100;  // scale of the whole form; 100 = not scaled
  bool operator==(const tAjusteMonitor&) const = default;
};
// Monitors at least 700 pixels wide: a side larger than the monitor becomes
// 90 % of it. Narrower monitors: the main window is left alone, any other
// window is scaled by 100 - the larger overflow in percent.
tAjusteMonitor Ajuste_Al_Monitor(int ancho, int alto, int anchoMonitor, int altoMonitor, bool esPrincipal);

// Bounds of a window after Ajustar_Formulario_Monitor with a percentage.
tRect Rect_Ajustado_Monitor(const tRect& ventana, const tRect& monitor, int porcentaje);
bool Principal_En_Monitor(const tRect& ventana, const tRect& monitor);
bool Formulario_En_Monitor(const tRect& ventana, const tRect& monitor);
// Bounds of the main window brought back inside its monitor (unchanged when
// already inside).
tRect Rect_Principal_En_Monitor(const tRect& ventana, const tRect& monitor);

constexpr int Porcentaje_Oscurecer = 20;
tColor Oscurecer_Color(tColor color, int porcentaje);

struct tBanda {
  tRect Rect;
  tColor Color;
};
std::vector<tBanda> Bandas_Degradado(tColor color1, tColor color2, bool aLoAncho, const tRect& rect, int bandas);

// Left edges of two buttons centred as a pair in a panel, the gap between them
// kept.
struct tPosicionBotones {
  int Izquierda1 = 0;
  int Izquierda2 = 0;
};
tPosicionBotones Centrar_Botones(int anchoPanel, int ancho1, int ancho2, int hueco);

// Panel colour styles.
constexpr tColor Color_Panel_0 = Color_RGB(255, 227, 255);
constexpr tColor Color_Texto_Panel_0 = Color_RGB(0, 0, 128);
constexpr tColor Color_Panel_1 = Color_RGB(255, 255, 255);
constexpr tColor Color_Texto_Panel_1 = Color_RGB(128, 0, 0);

}  // namespace nrv
