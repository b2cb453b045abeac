/*
 * Checks the calculator window: where it is placed, how keys and buttons change its panels, and
 * how a button passes the number of a line edit to it and takes the result back. For the tests
 * with an edit, the step that runs the window is replaced by a function that types keys and
 * presses Enter, so nothing waits for a user. That function is shared by all the buttons and must
 * be cleared after each test. A button without an edit opens a free window that stays available
 * and keeps its state.
 */
#include "gridhelpers/calculadora.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "foundation/ui/error_handler.h"
#include "tests/foundation/ui/avisos_grabados.h"
#include "tests/support/qt_app.h"

namespace nrv {
namespace {

TEST(PosicionCalculadora, JuntoAlBotonYDentroDeLaPantalla) {
  const tRect pantalla{0, 0, 1000, 800};
  struct tCaso {
    tRect boton;
    int x, y;
  };
  // The window is 300 by 300. At Left 900 it would end at 1200, so it moves to 1000 - 300 = 700
  // and drops below the button, 100 + 21 = 121. At Top 700 there is no room below either, so it
  // goes above: 700 - 300 = 400. With only the bottom in the way, the bottoms are lined up: 700 +
  // 21 - 300 = 421. In the last row 50 - 300 is negative and becomes 0.
  const tCaso casos[] = {
      {{100, 100, 24, 21}, 100, 100},  // fits at the button's corner
      {{900, 100, 24, 21}, 700, 121},  // past the right edge: below the button
      {{900, 700, 24, 21}, 700, 400},  // and past the bottom: above it
      {{100, 700, 24, 21}, 100, 421},  // past the bottom only: bottoms meet
      {{900, 50, 24, 600}, 700, 0},    // above it would pass the top
  };
  for (const tCaso& c : casos) {
    const tRect r = Posicion_Calculadora(c.boton, 300, 300, pantalla);
    EXPECT_EQ(r.Left, c.x) << c.boton.Left << "," << c.boton.Top;
    EXPECT_EQ(r.Top, c.y) << c.boton.Left << "," << c.boton.Top;
  }
  // Never above the screen's top.
  EXPECT_EQ(Posicion_Calculadora({100, 100, 24, 21}, 300, 900, pantalla).Top, 0);
}

TEST(VentanaCalculadora, TeclasYPaneles) {
  testing_support::AplicacionQt();
  TFmCalculadora calculadora(nullptr, false);
  calculadora.show();
  QTest::keyClicks(&calculadora, "5+3+");
  EXPECT_EQ(calculadora.PnlDisplay->text(), "8");
  EXPECT_EQ(calculadora.PnlOperacionNueva->text(), "+");
  // The star replaces the waiting plus, so this is 8 x 2.
  QTest::keyClicks(&calculadora, "*2=");
  EXPECT_EQ(calculadora.PnlDisplay->text(), "16");
  calculadora.Boton("BtnMS")->click();
  EXPECT_EQ(calculadora.PnlMemoria->text(), "M");
  EXPECT_EQ(calculadora.PnlMemoria->toolTip(), "16");
  // Clearing everything empties the display but not the memory, so MR brings 16 back.
  calculadora.Boton("BtnBorrarTodo")->click();
  EXPECT_EQ(calculadora.PnlDisplay->text(), "");
  calculadora.Boton("BtnMR")->click();
  EXPECT_EQ(calculadora.PnlDisplay->text(), "16");
  // Free: Enter computes, nothing is sent.
  QTest::keyClick(&calculadora, Qt::Key_Return);
  EXPECT_TRUE(calculadora.isVisible());
  EXPECT_FALSE(calculadora.BtnEnviar->isEnabled());
  EXPECT_EQ(calculadora.BtnEnviar->toolTip(), "");
}

TEST(VentanaCalculadora, ErrorAritmeticoDejaLosPanelesVacios) {
  testing_support::AplicacionQt();
  TFmCalculadora calculadora(nullptr, false);
  QTest::keyClicks(&calculadora, "4 ");  // the space changes the sign
  EXPECT_EQ(calculadora.PnlDisplay->text(), "-4");
  // The error reaches the program's handler inside the click: nothing is
  // thrown through Qt.
  tExcepcion& manejador = Excepcion_Global();
  // The handler is global, so its filter is kept and put back after the click. The new filter
  // refers to a local string and must not stay installed.
  const tExcepcion::tFiltro anterior = manejador.Filtro;
  std::string recibido;
  manejador.Filtro = [&recibido](const std::exception& e) {
    // Only the calculator's own error type fills the text, so another exception would fail the
    // comparison below.
    if (dynamic_cast<const EErrorMatematico*>(&e)) recibido = e.what();
    return true;
  };
  EXPECT_NO_THROW(calculadora.Boton("BtnRaizCuadrada")->click());
  manejador.Filtro = anterior;
  EXPECT_EQ(recibido, "Operación de coma flotante no válida");
  EXPECT_EQ(calculadora.PnlDisplay->text(), "");
}

class BotonCalculadoraEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    // Plays the user: notes the initial display, types the keys and presses Enter. It gives a
    // value only if that Enter accepted the window, and otherwise nothing, which leaves the edit
    // as it was.
    tBotonCalculadora::Fijar_Ejecutar([this](TFmCalculadora& c) -> std::optional<double> {
      mostrado = c.PnlDisplay->text();
      c.show();
      QTest::keyClicks(&c, teclas);
      QTest::keyClick(&c, Qt::Key_Return);
      if (c.result() != QDialog::Accepted) return std::nullopt;
      return c.Valor();
    });
    edit = new QLineEdit(&ventana);
    edit->setGeometry(10, 10, 80, 21);
    boton = new tBotonCalculadora(&ventana);
    boton->SetEditComp(edit);
    ventana.show();
  }
  // The function captures this fixture, so it must not remain set once the fixture is gone.
  void TearDown() override { tBotonCalculadora::Fijar_Ejecutar(nullptr); }
  // Members are built in this order, so the application exists before the window, and the recorder
  // before the object that installs it.
  QApplication& aplicacion = testing_support::AplicacionQt();
  prueba::tAvisosGrabados avisos;
  tUsarServicioAvisos usar{avisos};
  QWidget ventana;
  QLineEdit* edit = nullptr;
  tBotonCalculadora* boton = nullptr;
  QString teclas;
  QString mostrado;
};

TEST_F(BotonCalculadoraEdit, EnviaElResultadoAlEdit) {
  // The edit ends at 10 + 80 = 90; the button starts 2 pixels further on, at the same top.
  EXPECT_EQ(boton->geometry(), QRect(92, 10, 24, 21));
  EXPECT_EQ(boton->toolTip(), "Abrir la calculadora");
  edit->setText("12,5");
  teclas = "*2=";
  boton->click();
  EXPECT_EQ(mostrado, "12,5");
  EXPECT_EQ(edit->text(), "25");  // the first Enter after "=" sends
  EXPECT_TRUE(avisos.avisos.empty());
}

TEST_F(BotonCalculadoraEdit, TextoQueNoEsNumero) {
  // No keys are set, so the only key is Enter on an empty display.
  edit->setText("abc");
  boton->click();
  EXPECT_EQ(mostrado, "");
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje, QString::fromUtf8("El número \"abc\" no es correcto"));
  EXPECT_EQ(avisos.avisos[0].Tipo, taError);
  EXPECT_EQ(edit->text(), "abc");  // nothing to send: Enter only computed
  edit->clear();
  boton->click();
  EXPECT_EQ(avisos.avisos.size(), 1u);  // an empty edit: no message
}

TEST(BotonCalculadoraLibre, UnaVentanaQueQuedaEncimaYRecuerdaSuSitio) {
  testing_support::AplicacionQt();
  QWidget ventana;
  tBotonCalculadora boton(&ventana);
  tRect posicion{50, 60, 300, 300};
  bool recordar = true;
  // The button works on the test's own variables: the window opens at this position and writes the
  // new one back on closing.
  boton.Posicion = &posicion;
  boton.Recordar_Posicion = &recordar;
  boton.click();
  TFmCalculadora* libre = boton.Ventana();
  ASSERT_NE(libre, nullptr);
  EXPECT_TRUE(libre->isVisible());
  EXPECT_TRUE(libre->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(libre->pos(), QPoint(50, 60));
  QTest::keyClicks(libre, "7");
  libre->move(80, 90);
  libre->close();
  EXPECT_EQ(posicion.Left, 80);
  EXPECT_EQ(posicion.Top, 90);
  boton.click();
  // Closing did not destroy the window.
  EXPECT_EQ(boton.Ventana(), libre);
  EXPECT_EQ(libre->PnlDisplay->text(), "7");  // the same window, as it was
}

}  // namespace
}  // namespace nrv
