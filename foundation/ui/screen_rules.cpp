/*
 * Computes window bounds, colours and button positions from plain numbers, so the results depend
 * only on the arguments. Fractions go through Redondear, while integer divisions drop theirs. The
 * placing rules build on each other: Rect_Principal_En_Monitor first asks Principal_En_Monitor and
 * hands windows too large for the monitor to Rect_Ajustado_Monitor.
 */
#include "foundation/ui/screen_rules.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

namespace nrv {

// 2.5 gives 2 and 3.5 gives 4. The caller's rounding mode is put back afterwards.
int Redondear(double valor) {
  // std::nearbyint follows the current rounding mode, which is to nearest,
  // halves to even, unless someone changed it.
  const int modo = std::fegetround();
  if (modo != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  const double r = std::nearbyint(valor);
  if (modo != FE_TONEAREST) std::fesetround(modo);
  return static_cast<int>(r);
}

// On a 1000-pixel monitor a width of 1200 becomes 900, each side being judged alone. On a 600x500
// one, a 900x500 window overflows by 50 %, so both sides are scaled by 50 to 450x250. A monitor
// without size leaves the window as it is.
tAjusteMonitor Ajuste_Al_Monitor(int ancho, int alto, int anchoMonitor, int altoMonitor, bool esPrincipal) {
  tAjusteMonitor ajuste{ancho, alto, 100};
  if (anchoMonitor <= 0 || altoMonitor <= 0) return ajuste;
  if (anchoMonitor >= 700) {
    if (anchoMonitor < ancho) ajuste.Ancho = Redondear(anchoMonitor * 0.9);
    if (altoMonitor < alto) ajuste.Alto = Redondear(altoMonitor * 0.9);
    return ajuste;
  }
  if (esPrincipal) return ajuste;
  const double sobraAncho = ancho > anchoMonitor ? (static_cast<double>(ancho) / anchoMonitor - 1) * 100 : 0;
  const double sobraAlto = alto > altoMonitor ? (static_cast<double>(alto) / altoMonitor - 1) * 100 : 0;
  const double sobra = std::max(sobraAncho, sobraAlto);
  if (sobra <= 0) return ajuste;
  int porcentaje = 100 - Redondear(sobra);
  // A window twice the monitor's size or more would shrink to nothing by
  // that rule: scale it to fit instead.
  if (porcentaje < 1) porcentaje = std::max(1, static_cast<int>(100.0 * 100.0 / (100.0 + sobra)));
  ajuste.Porcentaje = porcentaje;
  ajuste.Ancho = ancho * porcentaje / 100;
  ajuste.Alto = alto * porcentaje / 100;
  return ajuste;
}

// From 100 up the window takes the whole monitor. Between 1 and 99 it takes that share, centred:
// 50 on 1920x1080 gives 960x540 at 480, 270. Zero or less keeps its size, cut to the monitor's.
tRect Rect_Ajustado_Monitor(const tRect& ventana, const tRect& monitor, int porcentaje) {
  tRect r = ventana;
  if (porcentaje >= 100) return monitor;
  if (porcentaje > 0) {
    r.Width = porcentaje * monitor.Width / 100;
    r.Height = porcentaje * monitor.Height / 100;
  } else {
    r.Width = std::min(r.Width, monitor.Width);
    r.Height = std::min(r.Height, monitor.Height);
  }
  r.Left = monitor.Left + (monitor.Width - r.Width) / 2;
  r.Top = monitor.Top + (monitor.Height - r.Height) / 2;
  return r;
}

// The right and bottom edges may pass the monitor's by one pixel.
bool Principal_En_Monitor(const tRect& v, const tRect& m) {
  return v.Left >= m.Left && v.Top >= m.Top && v.Right() <= m.Right() + 1 && v.Bottom() <= m.Bottom() + 1;
}

// Asks only that the window can still be reached: its top edge on the monitor and 50 pixels
// showing. On a monitor from 0 to 1000, Left 950 passes and 951 does not.
bool Formulario_En_Monitor(const tRect& v, const tRect& m) {
  return v.Top >= m.Top && v.Top <= m.Bottom() - 50 && v.Right() >= m.Left + 50 && v.Left <= m.Right() - 50;
}

tRect Rect_Principal_En_Monitor(const tRect& v, const tRect& m) {
  if (Principal_En_Monitor(v, m)) return v;
  if (v.Width > m.Width || v.Height > m.Height) return Rect_Ajustado_Monitor(v, m, 0);
  tRect r = v;
  // The size is known to fit by now, so pulling back the right or bottom edge cannot push the left
  // or top one out. Left 900 with width 300 on 0 to 1000 ends at 700.
  r.Left = std::max(r.Left, m.Left);
  r.Top = std::max(r.Top, m.Top);
  if (r.Right() > m.Right()) r.Left = m.Right() - r.Width;
  if (r.Bottom() > m.Bottom()) r.Top = m.Bottom() - r.Height;
  return r;
}

tColor Oscurecer_Color(tColor color, int porcentaje) {
  // Zero stands for the default of 20 %, where a channel of 244 becomes 195; other values are held
  // to 1 to 99.
  int p = porcentaje == 0 ? Porcentaje_Oscurecer : porcentaje;
  p = std::clamp(p, 1, 99);
  auto canal = [p](int valor) { return std::clamp(Redondear(valor * (100 - p) / 100.0), 0, 255); };
  return Color_RGB(canal(Rojo(color)), canal(Verde(color)), canal(Azul(color)));
}

std::vector<tBanda> Bandas_Degradado(tColor c1, tColor c2, bool aLoAncho, const tRect& rect, int bandas) {
  if (bandas <= 0) bandas = 1;
  std::vector<tBanda> resultado;
  resultado.reserve(static_cast<size_t>(bandas));
  const double paso = static_cast<double>(aLoAncho ? rect.Width : rect.Height) / bandas;
  for (int n = 0; n < bandas; ++n) {
    // The last band stops one step short of the second colour: 0 to 100 in four bands gives 0, 25,
    // 50 and 75.
    auto canal = [&](int a, int b) { return a + Redondear(static_cast<double>(n) * (b - a) / bandas); };
    const tColor color = Color_RGB(canal(Rojo(c1), Rojo(c2)), canal(Verde(c1), Verde(c2)), canal(Azul(c1), Azul(c2)));
    const int inicio = Redondear(n * paso);
    // The extra pixel closes gaps left by rounding: 10 pixels in four bands start at 0, 2, 5 and
    // 8, and a length of 2 would leave pixel 4 unpainted.
    const int largo = Redondear(paso) + 1;
    tRect banda = rect;
    if (aLoAncho) {
      banda.Left = rect.Left + inicio;
      banda.Width = largo;
    } else {
      banda.Top = rect.Top + inicio;
      banda.Height = largo;
    }
    resultado.push_back({banda, color});
  }
  return resultado;
}

tPosicionBotones Centrar_Botones(int anchoPanel, int ancho1, int ancho2, int hueco) {
  const int total = ancho1 + hueco + ancho2;
  tPosicionBotones p;
  // Panel 300 with buttons of 80 and a gap of 10 gives 65 and 155. A panel narrower than the pair
  // gives a negative first edge.
  p.Izquierda1 = (anchoPanel - total) / 2;
  p.Izquierda2 = p.Izquierda1 + ancho1 + hueco;
  return p;
}

}  // namespace nrv
