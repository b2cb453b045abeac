// The one QApplication of a benchmark program, offscreen unless the caller
// chose a platform.
#pragma once

#include <QApplication>
#include <cstdlib>

inline QApplication& BenchApplication(const char* program) {
  static int argc = 1;
  static char* argv[] = {const_cast<char*>(program), nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Never destroyed: at exit it would go after the platform's own objects.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}
