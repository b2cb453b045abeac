// One QApplication for the widget tests of this executable, on the
// offscreen platform.
#pragma once

#include <cstdlib>

#include <QApplication>

namespace platform::ui::testing_qt {

inline QApplication& Aplicacion() {
  static int argc = 1;
  static char nombre[] = "test_platform_ui";
  static char* argv[] = {nombre, nullptr};
  if (!QApplication::instance()) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QApplication* aplicacion = qobject_cast<QApplication*>(QApplication::instance())
                                        ? qobject_cast<QApplication*>(QApplication::instance())
                                        : new QApplication(argc, argv);
  return *aplicacion;
}

}  // namespace platform::ui::testing_qt
