// One QApplication for the widget tests of a test executable, made on first
// use, on the offscreen platform.
#pragma once

#include <cstdlib>

#include <QApplication>
#include <QTimer>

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

// A closed main window posts the program's exit. Delivered outside the
// application's loop it is remembered, and every later dialog's loop would
// end at once: deliver it, then let one loop of the application's own end
// normally, which forgets it.
inline void Descartar_Salida() {
  QCoreApplication::sendPostedEvents();
  QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
}

}  // namespace testing_support
