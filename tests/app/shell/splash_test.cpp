/*
 * Checks the two ways the splash window is shown. Given three texts directly, the form stays on
 * top and its timer closes it after 3000 ms. Made through Crear_Splash_Arranque, it has no running
 * timer, does not stay on top and is hidden by Cerrar.
 */
#include "app/shell/splash.h"

#include <QLabel>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include "tests/support/qt_app.h"

namespace nrv {
namespace {

TEST(Splash, ShownOnItsOwnItClosesAfterThreeSeconds) {
  testing_support::AplicacionQt();
  TFormSplash splash;
  EXPECT_FALSE(splash.Timer->isActive());
  splash.Mostrar("Tareas NRV 6.70", "30 de abril de 2018", "Copyright");
  EXPECT_TRUE(splash.isVisible());
  EXPECT_EQ(splash.LblTitulo->text(), "Tareas NRV 6.70");
  EXPECT_EQ(splash.LblCopyright->text(), "Copyright");
  EXPECT_EQ(splash.LblNRVSoft->text(), "NRV Soft");
  EXPECT_EQ(splash.LblTitulo->font().family(), "Verdana");
  EXPECT_EQ(splash.LblTitulo->font().pointSize(), 15);
  EXPECT_TRUE(splash.windowFlags() & Qt::WindowStaysOnTopHint);
  ASSERT_TRUE(splash.Timer->isActive());
  EXPECT_EQ(splash.Timer->interval(), 3000);
  // The same timer, shortened: its timeout closes the window.
  splash.Timer->start(1);
  // A timer fires only while events are processed, so they are pumped by hand; 200 turns of 5 ms
  // bound the wait to about a second.
  for (int i = 0; i < 200 && splash.isVisible(); ++i) {
    QThread::msleep(5);
    QApplication::processEvents();
  }
  EXPECT_FALSE(splash.isVisible());
}

TEST(Splash, AtStartUpItStaysUntilClosed) {
  testing_support::AplicacionQt();
  std::unique_ptr<iSplash> splash = Crear_Splash_Arranque();
  splash->Mostrar("Tareas NRV 6.70", "Copyright");
  TFormSplash* ventana = nullptr;
  // The factory hands back an iSplash, so the form is looked up among the top-level widgets.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* s = dynamic_cast<TFormSplash*>(w); s && s->isVisible()) ventana = s;
  ASSERT_NE(ventana, nullptr);
  EXPECT_FALSE(ventana->Timer->isActive());
  EXPECT_FALSE(ventana->windowFlags() & Qt::WindowStaysOnTopHint);
  splash->Cerrar();
  EXPECT_FALSE(ventana->isVisible());
}

}  // namespace
}  // namespace nrv
