#include "foundation/ui/application.h"

#include <QCoreApplication>
#include <QObject>
#include <gtest/gtest.h>

#include "tests/support/qt_app.h"

namespace nrv {
namespace {

TEST(Mensajes, APostedCallRunsWhenTheEventLoopDeliversIt) {
  testing_support::AplicacionQt();
  QObject destino;
  int llamadas = 0;
  Postar(&destino, [&llamadas] { ++llamadas; });
  EXPECT_EQ(llamadas, 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(llamadas, 1);

  // A call posted to an object that is gone by then is dropped.
  auto* efimero = new QObject;
  Postar(efimero, [&llamadas] { ++llamadas; });
  delete efimero;
  QCoreApplication::processEvents();
  EXPECT_EQ(llamadas, 1);
}

}  // namespace
}  // namespace nrv
