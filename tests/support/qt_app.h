// One QApplication for the widget tests of a test executable, made on first
// use, on the offscreen platform.
#pragma once

#include <cstdlib>

#include <QApplication>

namespace testing_support {

inline QApplication& AplicacionQt() {
  static int argc = 1;
  static char nombre[] = "widget_tests";
  static char* argv[] = {nombre, nullptr};
  if (!QApplication::instance()) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QApplication* aplicacion = qobject_cast<QApplication*>(QApplication::instance())
                                        ? qobject_cast<QApplication*>(QApplication::instance())
                                        : new QApplication(argc, argv);
  return *aplicacion;
}

}  // namespace testing_support
