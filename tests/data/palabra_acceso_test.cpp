/*
 * Drives the real password windows through their widgets, from typing and clicking to the value
 * the caller gets back. The calls that open a window block until it closes, so a test first queues
 * its steps with Al_Mostrarse and then makes the call; the steps run inside it and the results are
 * checked afterwards. The fixture shares a message recorder, installed as the program's message
 * service, and a configuration whose password is "Clave".
 */
#include "data/palabra_acceso.h"

#include <functional>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "data/config.h"
#include "foundation/core/claves.h"
#include "tests/foundation/ui/avisos_grabados.h"
#include "tests/support/qt_app.h"

namespace nrv {
namespace {

using prueba::tAvisosGrabados;

// Runs paso on the visible window of type T once the modal loop is running.
template <typename T>
void Al_Mostrarse(std::function<void(T&)> paso) {
  // The timer fires only when events are processed, so this must be called before the blocking
  // call. The lambda holds its own copy of paso because this function has returned by then. The
  // steps must end with the window closed, or the blocking call does not return.
  QTimer::singleShot(0, [paso] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* ventana = dynamic_cast<T*>(w); ventana && ventana->isVisible()) {
        paso(*ventana);
        return;
      }
    }
    ADD_FAILURE() << "no window";
  });
}

struct VentanaPasswordTest : ::testing::Test {
  VentanaPasswordTest() {
    // Qt widgets can be made only once the application object exists.
    testing_support::AplicacionQt();
    Fijar_Servicio_Avisos(&avisos);
    EXPECT_TRUE(config.Grabar_Clave_Acceso("Clave"));
    guardada = config.Leer_Clave_Acceso();
  }
  // The service points at a member of this fixture, so it is removed before that member is
  // destroyed.
  ~VentanaPasswordTest() override { Fijar_Servicio_Avisos(nullptr); }
  // A click on a disabled button does nothing, so this also relies on the new text having enabled
  // it.
  static void Teclear(TFormPassword& prompt, const char* texto) {
    prompt.EditPassword->setText(QString::fromUtf8(texto));
    prompt.BtnAceptar->click();
  }
  tAvisosGrabados avisos;
  // In memory only: never read nor written.
  tConfiguracion config{"/nonexistent/palabra_acceso.opc"};
  const std::string clave = Clave_Acceso_Programa();
  std::string guardada;
};

TEST_F(VentanaPasswordTest, PedirDevuelveLoTecleadoTrasUnFallo) {
  Al_Mostrarse<TFormPassword>([](TFormPassword& prompt) {
    EXPECT_EQ(prompt.windowTitle(), "Acceso a las opciones");
    EXPECT_FALSE(prompt.BtnAceptar->isEnabled());
    EXPECT_EQ(prompt.EditPassword->echoMode(), QLineEdit::Password);
    Teclear(prompt, "clave");
    EXPECT_TRUE(prompt.isVisible());
    // The rejected text stays selected, so that typing replaces it.
    EXPECT_EQ(prompt.EditPassword->selectedText(), "clave");
    Teclear(prompt, "Clave");
  });
  // A value set beforehand shows that the call overwrites it, with the typed text on success and
  // with nothing on cancel.
  std::string resultado = "antes";
  EXPECT_TRUE(Pedir_Palabra_Acceso(resultado, "Acceso a las opciones", guardada, 2, 0, clave));
  EXPECT_EQ(resultado, "Clave");
  EXPECT_EQ(avisos.avisos.size(), 1u);
}

TEST_F(VentanaPasswordTest, ComprobarFallaTrasLosIntentosYAlCancelar) {
  // The second failure reaches the limit of 2 and closes the window without a click on cancel.
  Al_Mostrarse<TFormPassword>([](TFormPassword& prompt) {
    Teclear(prompt, "uno");
    Teclear(prompt, "dos");
    EXPECT_EQ(prompt.EditPassword->text(), "");
  });
  EXPECT_FALSE(Comprobar_Palabra_Acceso("Acceso", guardada, clave, 2, 0));
  EXPECT_EQ(avisos.avisos.size(), 2u);

  Al_Mostrarse<TFormPassword>([](TFormPassword& prompt) {
    // The right password is in the edit, but cancelling still fails the call and empties the
    // result.
    prompt.EditPassword->setText("Clave");
    prompt.BtnCancelar->click();
  });
  std::string resultado = "antes";
  EXPECT_FALSE(Pedir_Palabra_Acceso(resultado, "Acceso", guardada, 2, 0, clave));
  EXPECT_EQ(resultado, "");
}

TEST_F(VentanaPasswordTest, ElInicioGuardaLaClaveDeSesionConElDialogoInstalado) {
  // The configuration asks through its environment, so the window has to be installed there before
  // the start-up request.
  Instalar_Pedir_Palabra_Acceso(config.Entorno());
  Al_Mostrarse<TFormPassword>([](TFormPassword& prompt) { Teclear(prompt, "Clave"); });
  EXPECT_TRUE(config.Pedir_Clave_Acceso_Inicio("TareasNRV", guardada, true));
  // The session keeps the stored encrypted form, not the text typed.
  EXPECT_EQ(config.Clave_Acceso_Actual(), guardada);

  Al_Mostrarse<TFormPassword>([](TFormPassword& prompt) {
    Teclear(prompt, "CLAVE");
    Teclear(prompt, "clave");
  });
  EXPECT_FALSE(config.Pedir_Clave_Acceso_Inicio("TareasNRV", guardada, true));
}

TEST_F(VentanaPasswordTest, NuevaPalabraEnmascaraYAceptaSoloSiCoinciden) {
  TFormPalabraAcceso dialogo;
  EXPECT_EQ(dialogo.windowTitle(), "Clave de acceso al programa");
  EXPECT_EQ(dialogo.EditPassword->maxLength(), 15);
  EXPECT_TRUE(dialogo.ChkEnmascarar->isChecked());
  EXPECT_EQ(dialogo.EditConfirmar->echoMode(), QLineEdit::Password);
  // One check box governs the masking of both edits.
  dialogo.ChkEnmascarar->setChecked(false);
  EXPECT_EQ(dialogo.EditPassword->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(dialogo.EditConfirmar->echoMode(), QLineEdit::Normal);

  Al_Mostrarse<TFormPalabraAcceso>([](TFormPalabraAcceso& d) {
    d.EditPassword->setText("Nueva");
    EXPECT_FALSE(d.BtnAceptar->isEnabled());
    // "nueva" differs from "Nueva" only in case: the button is enabled, but accepting leaves the
    // window open with the confirmation selected.
    d.EditConfirmar->setText("nueva");
    d.BtnAceptar->click();
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.EditConfirmar->selectedText(), "nueva");
    d.EditConfirmar->setText("Nueva");
    d.BtnAceptar->click();
  });
  EXPECT_EQ(dialogo.exec(), QDialog::Accepted);
  EXPECT_EQ(dialogo.EditPassword->text(), "Nueva");
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje, "Las claves de acceso no coinciden");
}

}  // namespace
}  // namespace nrv
