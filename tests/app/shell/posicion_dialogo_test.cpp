// The remembered bounds of dialogs: what a restore applies and what a close
// stores, under the option "&Recordar su posición y tamaño".
#include "app/shell/posicion_dialogo.h"

#include <gtest/gtest.h>

namespace nrv {
namespace {

// The record holds state, left, top, width, height and a stored flag; the expected result holds
// the four bounds, empty where nothing is to be applied, and whether to maximise.
TEST(PosicionDialogo, RestoreAppliesOnlyAStoredPositionAndOnlyUnderTheOption) {
  const trPosVentana guardada{0, 30, 40, 700, 600, true};
  const trPosVentana maximizada{2, 30, 40, 700, 600, true};
  const trPosVentana nunca{};
  // The flag says stored, but a width of 0 makes the whole position count as absent.
  const trPosVentana sinTamanio{0, 30, 40, 0, 600, true};
  const struct {
    const char* caso;
    bool opcion;
    trPosVentana registro;
    bool soloTamanio;
    tRestauracionDialogo esperado;
  } casos[] = {
      {"stored", true, guardada, false, {30, 40, 700, 600, false}},
      {"stored, size only", true, guardada, true, {std::nullopt, std::nullopt, 700, 600, false}},
      {"maximised", true, maximizada, false, {30, 40, 700, 600, true}},
      {"never stored: as designed", true, nunca, false, {}},
      {"never stored, size only: as designed", true, nunca, true, {}},
      {"no width: not stored", true, sinTamanio, false, {}},
      {"option off", false, guardada, false, {}},
      {"option off, size only: the minimum", false, guardada, true, {std::nullopt, std::nullopt, 440, 400, false}},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(Restauracion_Dialogo(c.opcion, c.registro, c.soloTamanio, 440, 400), c.esperado) << c.caso;
  }
  // A minimum of 0 is no constraint.
  EXPECT_EQ(Restauracion_Dialogo(false, guardada, true, 0, 300), (tRestauracionDialogo{{}, {}, {}, 300, false}));
}

// Bounds are taken from the window in state 0. For states 2 and 1 just the state is new: closing
// at 1400 by 1000 maximised still stores 700 by 600, the size to return to.
TEST(PosicionDialogo, SavingKeepsTheNormalBoundsOfAMaximisedWindow) {
  const trPosVentana anterior{0, 30, 40, 700, 600, true};
  // An empty result means that nothing is to be written, which differs from writing an empty
  // position.
  EXPECT_EQ(Posicion_A_Guardar(false, anterior, 0, 1, 2, 3, 4), std::nullopt);
  EXPECT_EQ(Posicion_A_Guardar(true, trPosVentana{}, 0, 10, 20, 640, 480), (trPosVentana{0, 10, 20, 640, 480, true}));
  EXPECT_EQ(Posicion_A_Guardar(true, anterior, 2, 0, 0, 1400, 1000), (trPosVentana{2, 30, 40, 700, 600, true}));
  EXPECT_EQ(Posicion_A_Guardar(true, anterior, 1, 0, 0, 160, 30), (trPosVentana{1, 30, 40, 700, 600, true}));
}

}  // namespace
}  // namespace nrv
