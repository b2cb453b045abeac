/*
 * Sets up the process-wide Qt hooks when the application object is built, and keeps exceptions
 * thrown by event handlers out of Qt's event loop.
 */
#include "foundation/ui/application.h"

#include <QMetaObject>

#include "foundation/ui/cursor_qt.h"
#include "foundation/ui/error_handler.h"
#include "foundation/ui/formatos_campos.h"
#include "foundation/ui/message_box.h"
#include "foundation/ui/pack_texts.h"

namespace nrv {

tAplicacion::tAplicacion(int& argc, char** argv) : QApplication(argc, argv) {
  Cargar_Traducciones_Qt(*this);
  Instalar_Avisos_Qt();
  Instalar_Cursor_Qt();
  Instalar_Formatos_Campos();
}

tAplicacion::~tAplicacion() = default;

bool tAplicacion::notify(QObject* receptor, QEvent* evento) {
  try {
    return QApplication::notify(receptor, evento);
  } catch (...) {
    Manejar_Excepcion(std::current_exception());
  }
  // Reached after an exception: the event is reported as not handled.
  return false;
}

void Postar(QObject* destino, std::function<void()> llamada) {
  // Queued even within the same thread, so the caller finishes first; Qt drops the call if destino
  // is destroyed before.
  QMetaObject::invokeMethod(destino, std::move(llamada), Qt::QueuedConnection);
}

}  // namespace nrv
