// The multi-user edition's connection button: what it runs, reads and shows
// in each state, and a click whose command changed nothing.
#include "app/shell/boton_conexion.h"

#include <QToolButton>
#include <QWidget>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/qt_app.h"

namespace nrv {
namespace {

// Caption and command name what the next click does, while the pressed look tells the present
// state: connected gives Desconectar, pressed, with picture 89.
TEST(BotonConexion, EachStateHasItsCommandCaptionPressAndPicture) {
  const struct {
    bool conectado;
    tComando comando;
    const char* titulo;
    bool pulsado;
    int imagen;
  } casos[] = {{true, tComando::Desconectar, "Desconectar", true, 89}, {false, tComando::Conectar, "Conectar", false, 91}};
  for (const auto& c : casos) {
    const tBotonConexion b = Boton_Conexion(c.conectado);
    EXPECT_EQ(b.Comando, c.comando);
    EXPECT_STREQ(b.Titulo, c.titulo);
    EXPECT_EQ(b.Pulsado, c.pulsado);
    EXPECT_EQ(b.Imagen, c.imagen);
  }
}

TEST(BotonConexion, AClickRunsTheCommandOfTheStateShownAndKeepsItsLookUntilTheOutcome) {
  testing_support::AplicacionQt();
  QWidget barra;
  std::vector<tComando> ejecutados;
  bool conecta = false;
  // Declared ahead of the call so that the lambda can capture it by reference. It is null until
  // Crear_Boton_Conexion returns, so the callback may use it only on a later click.
  QToolButton* boton = nullptr;
  boton = Crear_Boton_Conexion(&barra, [&](tComando c) {
    ejecutados.push_back(c);
    // With conecta false the button is left untouched, as after a command without effect. With
    // true the new state is connected only if the command run was Conectar.
    if (conecta) Mostrar_Boton_Conexion(boton, c == tComando::Conectar);
  });
  EXPECT_EQ(boton->objectName(), "BtnConexionRed");
  EXPECT_EQ(boton->text(), "Conectar");
  EXPECT_FALSE(boton->isChecked());
  // The connection did not stand (cancelled, refused): still released.
  boton->click();
  EXPECT_FALSE(boton->isChecked());
  EXPECT_EQ(boton->text(), "Conectar");
  conecta = true;
  boton->click();
  EXPECT_TRUE(boton->isChecked());
  EXPECT_EQ(boton->text(), "Desconectar");
  const QImage conectado = boton->icon().pixmap(24, 24).toImage();
  // Disconnecting not confirmed: it stays pressed.
  conecta = false;
  boton->click();
  EXPECT_TRUE(boton->isChecked());
  conecta = true;
  boton->click();
  EXPECT_FALSE(boton->isChecked());
  EXPECT_NE(boton->icon().pixmap(24, 24).toImage(), conectado);
  // Both failed attempts count too: a click that changes nothing repeats the same command next
  // time, hence each command twice.
  EXPECT_EQ(ejecutados, (std::vector<tComando>{tComando::Conectar, tComando::Conectar, tComando::Desconectar,
                                               tComando::Desconectar}));
}

}  // namespace
}  // namespace nrv
