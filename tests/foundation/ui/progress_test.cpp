/*
 * Checks progress reporting at two levels: the state held by tProgreso, and the Qt window reached
 * through the Progreso_ functions. A tAvisosGrabados stands in for the user, giving a fixed yes or
 * no and recording each question. Cancelling is reported through a caller's bool, and passing no
 * bool makes the operation impossible to cancel. The window is global state, so a test that opens
 * it must end with Progreso_Cerrar.
 */
#include "foundation/ui/progress_window.h"

#include <QProgressBar>
#include <QPushButton>
#include <QLabel>
#include <gtest/gtest.h>

#include "tests/foundation/ui/avisos_grabados.h"
#include "tests/support/qt_app.h"

namespace nrv {
namespace {

using tRespuestaFija = prueba::tAvisosGrabados;

TEST(Progreso, BarAdvancesUpToItsMaximum) {
  tRespuestaFija avisos(true);
  tProgreso p(avisos, 0, 10, nullptr);
  p.Avanzar("uno", 4);
  EXPECT_EQ(p.Estado().Posicion, 4);
  // A zero or negative step leaves the position at 4 but still replaces the text. The step of 100
  // further down stops at the maximum, 10.
  p.Avanzar("dos", 0);
  p.Avanzar("tres", -3);
  EXPECT_EQ(p.Estado().Posicion, 4);
  EXPECT_EQ(p.Estado().Texto, "tres");
  p.Avanzar("fin", 100);
  EXPECT_EQ(p.Estado().Posicion, 10);
}

TEST(Progreso, EnablingOfTheWindowsControls) {
  struct Caso {
    bool cancelable, principalActiva;
    tBotonesProgreso esperado;
  };
  // The first two expected values follow cancelable and the third follows principalActiva, so all
  // four combinations are listed.
  for (const Caso& c : {Caso{false, false, {false, false, false}}, Caso{true, false, {true, true, false}},
                        Caso{false, true, {false, false, true}}, Caso{true, true, {true, true, true}}}) {
    EXPECT_EQ(Botones_Progreso(c.cancelable, c.principalActiva), c.esperado) << c.cancelable << c.principalActiva;
  }
}

TEST(Progreso, CancelAsksAndOnlyYesSetsTheFlag) {
  bool cancelado = false;
  tRespuestaFija no(false);
  tProgreso sigue(no, 0, 10, &cancelado);
  EXPECT_FALSE(sigue.Pedir_Cierre());
  EXPECT_FALSE(cancelado);
  EXPECT_TRUE(sigue.Estado().Visible);
  ASSERT_EQ(no.avisos.size(), 1u);
  EXPECT_EQ(no.avisos[0].Mensaje, "¿Desea abandonar el proceso en curso?");
  EXPECT_TRUE(no.avisos[0].Cancelar_Defecto);
  EXPECT_EQ(no.avisos[0].Botones, baSiNo);

  tRespuestaFija si(true);
  tProgreso corta(si, 0, 10, &cancelado);
  EXPECT_TRUE(corta.Pedir_Cierre());
  EXPECT_TRUE(cancelado);
  EXPECT_FALSE(corta.Estado().Visible);

  // Even with a service that answers yes, a null flag makes Pedir_Cierre return false.
  tProgreso sinBandera(si, 0, 10, nullptr);
  EXPECT_FALSE(sinBandera.Pedir_Cierre());
  EXPECT_FALSE(sinBandera.Estado().Cancelable);
}

TEST(VentanaProgreso, CancelButtonHidesTheWindowAndTheOperationEndsIt) {
  testing_support::AplicacionQt();
  tRespuestaFija si(true);
  tUsarServicioAvisos usar(si);
  QWidget principal;
  principal.show();
  Fijar_Ventana_Principal(&principal);

  Progreso_Avanzar("sin ventana", 1);  // nothing open: nothing happens
  EXPECT_EQ(Progreso_Actual(), nullptr);

  bool cancelado = false;
  Progreso_Mostrar(nullptr, "Copia", "Copiando los datos", 0, 5, nullptr, &cancelado);
  TFormProgreso* ventana = Progreso_Actual();
  ASSERT_NE(ventana, nullptr);
  EXPECT_FALSE(principal.isEnabled());
  // The step of 2 below would not fit the nested range of 0 to 1, so a bar value of 2 also shows
  // that the outer range is kept.
  Progreso_Mostrar(nullptr, "Otra", "anidada", 0, 1);  // a nested operation shares the window
  EXPECT_EQ(Progreso_Actual(), ventana);
  EXPECT_EQ(ventana->windowTitle(), "Copia");

  Progreso_Avanzar("Paso 1", 2);
  EXPECT_EQ(Progreso_Barra()->value(), 2);
  EXPECT_EQ(ventana->LblProgreso->text(), "Paso 1");
  ventana->BtnCancelar->click();
  EXPECT_TRUE(cancelado);
  EXPECT_FALSE(ventana->isVisible());
  ASSERT_NE(Progreso_Actual(), nullptr);

  // Cancelling only hid the window. This single call ends it and enables the main window again,
  // although Progreso_Mostrar ran twice.
  Progreso_Cerrar();
  EXPECT_EQ(Progreso_Actual(), nullptr);
  EXPECT_TRUE(principal.isEnabled());
  // principal is a local widget, so its pointer must be withdrawn before it is destroyed.
  Fijar_Ventana_Principal(nullptr);
}

TEST(VentanaProgreso, WithoutACancelFlagItCannotBeClosed) {
  testing_support::AplicacionQt();
  tRespuestaFija si(true);
  tUsarServicioAvisos usar(si);
  Progreso_Mostrar(nullptr, "Copia", "Copiando", 0, 5);
  TFormProgreso* ventana = Progreso_Actual();
  ASSERT_NE(ventana, nullptr);
  EXPECT_FALSE(ventana->BtnCancelar->isEnabled());
  EXPECT_FALSE(ventana->windowFlags().testFlag(Qt::WindowCloseButtonHint));
  // The close request is refused without asking anything, hence the empty list of notices.
  ventana->close();
  EXPECT_TRUE(ventana->isVisible());
  EXPECT_TRUE(si.avisos.empty());
  Progreso_Cerrar();
}

}  // namespace
}  // namespace nrv
