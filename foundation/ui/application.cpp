#include "foundation/ui/application.h"

#include <QMetaObject>

#include "foundation/ui/error_handler.h"
#include "foundation/ui/pack_texts.h"

namespace nrv {

tAplicacion::tAplicacion(int& argc, char** argv) : QApplication(argc, argv) {
  Cargar_Traducciones_Qt(*this);
}

tAplicacion::~tAplicacion() = default;

bool tAplicacion::notify(QObject* receptor, QEvent* evento) {
  try {
    return QApplication::notify(receptor, evento);
  } catch (...) {
    Manejar_Excepcion(std::current_exception());
  }
  return false;
}

void Postar(QObject* destino, std::function<void()> llamada) {
  QMetaObject::invokeMethod(destino, std::move(llamada), Qt::QueuedConnection);
}

}  // namespace nrv
