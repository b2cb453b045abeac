/*
 * Checks the pure calculations behind window placement, colour shading and button layout, using
 * plain numbers and no Qt widgets. Sizes are first fitted to a monitor, then rectangles are placed
 * on it or tested for being visible enough. The colour tests fix the rounding and the clamping of
 * percentages, where a change of one unit would show.
 */
#include "foundation/ui/screen_rules.h"

#include <gtest/gtest.h>

namespace nrv {
namespace {

TEST(AjusteMonitor, FitsNewWindowsByTheBaseFormRules) {
  struct Caso {
    int ancho, alto, anchoMonitor, altoMonitor;
    bool principal;
    tAjusteMonitor esperado;
  };
  // Overflow is the percentage by which a window exceeds the monitor, and it is taken off the
  // scale. For 1000x800 on 640x480 the height exceeds by 66.7, so the scale is 100 - 67 = 33 and
  // the size 330x264. For 2000x400 the overflow is 212.5, which would leave a negative scale, so
  // 640 / 2000 = 32 % is used.
  const Caso casos[] = {
      {1200, 700, 1024, 768, false, {922, 700, 100}},   // 1024 x 0.9 = 921.6
      {1200, 900, 1024, 768, false, {922, 691, 100}},   // 768 x 0.9 = 691.2
      {800, 600, 1024, 768, false, {800, 600, 100}},
      {800, 600, 700, 500, false, {630, 450, 100}},     // exactly 700 wide: the 90 % rule
      {1000, 800, 640, 480, false, {330, 264, 33}},     // larger overflow 66.7 -> 67
      {1000, 800, 640, 480, true, {1000, 800, 100}},    // the main window is left alone
      {600, 400, 640, 480, false, {600, 400, 100}},
      {2000, 400, 640, 480, false, {640, 128, 32}},      // overflow beyond 100 %: scaled to fit
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(Ajuste_Al_Monitor(c.ancho, c.alto, c.anchoMonitor, c.altoMonitor, c.principal), c.esperado)
        << c.ancho << "x" << c.alto << " on " << c.anchoMonitor << "x" << c.altoMonitor;
  }
}

TEST(AjusteMonitor, PlacesWindowsOnTheirMonitor) {
  const tRect monitor{1280, 0, 1280, 1024};
  // 95 % of 1280x1024 is 1216x972 with the fraction dropped, and halving the remainder gives
  // margins of 32 and 26. With 0 the window keeps its size, cut to the monitor and centred; values
  // above 100 count as 100.
  EXPECT_EQ(Rect_Ajustado_Monitor({0, 0, 500, 500}, monitor, 95), (tRect{1280 + 32, 26, 1216, 972}));
  EXPECT_EQ(Rect_Ajustado_Monitor({5, 5, 1400, 300}, monitor, 0), (tRect{1280, 362, 1280, 300}));
  EXPECT_EQ(Rect_Ajustado_Monitor({5, 5, 10, 10}, monitor, 100), monitor);
  EXPECT_EQ(Rect_Ajustado_Monitor({5, 5, 10, 10}, monitor, 255), monitor);

  const tRect pantalla{0, 0, 1024, 768};
  EXPECT_TRUE(Principal_En_Monitor({0, 0, 1025, 769}, pantalla));
  EXPECT_FALSE(Principal_En_Monitor({-1, 0, 100, 100}, pantalla));
  EXPECT_EQ(Rect_Principal_En_Monitor({900, -20, 300, 200}, pantalla), (tRect{724, 0, 300, 200}));
  // The width is cut to 1024 and the window is centred vertically: (768 - 200) / 2 = 284.
  EXPECT_EQ(Rect_Principal_En_Monitor({0, 0, 2000, 200}, pantalla), (tRect{0, 284, 1024, 200}));

  EXPECT_TRUE(Formulario_En_Monitor({-200, 718, 300, 300}, pantalla));   // 50 pixels left on both sides
  EXPECT_FALSE(Formulario_En_Monitor({-200, 719, 300, 300}, pantalla));
  // Only 49 columns remain visible here (300 - 251), and also in the next case (1024 - 975), one
  // short of the 50 needed.
  EXPECT_FALSE(Formulario_En_Monitor({-251, 100, 300, 300}, pantalla));
  EXPECT_FALSE(Formulario_En_Monitor({975, 100, 300, 300}, pantalla));
  EXPECT_FALSE(Formulario_En_Monitor({10, -1, 300, 300}, pantalla));
}

TEST(Colores, DarkenEachChannelWithinBounds) {
  const tColor gris = Color_RGB(244, 244, 244);
  EXPECT_EQ(Oscurecer_Color(gris, 0), Color_RGB(195, 195, 195));    // default 20 %
  EXPECT_EQ(Oscurecer_Color(gris, 150), Color_RGB(2, 2, 2));        // clamped to 99 %
  EXPECT_EQ(Oscurecer_Color(gris, -5), Color_RGB(242, 242, 242));   // clamped to 1 %
  EXPECT_EQ(Oscurecer_Color(0xFF000000u | Color_RGB(10, 20, 30), 50), Color_RGB(5, 10, 15));
}

TEST(Colores, GradientBandsStepFromTheFirstColour) {
  // Each band advances a quarter of the difference, so the last one stops at 75 % and does not
  // reach the second colour.
  const auto bandas = Bandas_Degradado(Color_RGB(0, 0, 0), Color_RGB(100, 200, 10), false, {0, 0, 30, 10}, 4);
  ASSERT_EQ(bandas.size(), 4u);
  EXPECT_EQ(bandas[0].Color, Color_RGB(0, 0, 0));
  EXPECT_EQ(bandas[1].Color, Color_RGB(25, 50, 2));   // 2.5 rounds to even
  EXPECT_EQ(bandas[3].Color, Color_RGB(75, 150, 8));
  EXPECT_EQ(bandas[1].Rect, (tRect{0, 2, 30, 3}));    // step 2.5: starts at 2 (half to even), 2 + 1 long
  EXPECT_EQ(bandas[3].Rect, (tRect{0, 8, 30, 3}));
  EXPECT_EQ(Bandas_Degradado(0, 0, true, {0, 0, 10, 10}, 0).size(), 1u);
}

TEST(Botones, PairIsCentredKeepingTheGap) {
  // The pair takes 90 + 40 + 90 = 220, leaving 81; half of that, rounded down, is 40, and the
  // second button starts at 40 + 90 + 40 = 170.
  const tPosicionBotones p = Centrar_Botones(301, 90, 90, 40);
  EXPECT_EQ(p.Izquierda1, 40);
  EXPECT_EQ(p.Izquierda2, 170);
}

}  // namespace
}  // namespace nrv
