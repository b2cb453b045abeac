/*
 * Reduces a stored telephone number to its dialable characters and hands it to the desktop as a
 * "tel:" URL. In Marcar an empty number, an unset Abrir_Url and a refused URL share one path: an
 * ETapiDialError caught in the same method and shown as a message.
 */
#include "foundation/ui/telephone.h"

#include <QDesktopServices>

#include "foundation/core/avisos.h"

namespace nrv {

QString Numero_Marcable(const QString& numero) {
  QString resultado;
  for (const QChar c : numero.trimmed()) {
    if ((c >= '0' && c <= '9') || c == '*' || c == '#') {
      resultado += c;
    } else if (c == '+' && resultado.isEmpty()) {
      // A plus counts only before the first kept character: "(+34) 91-5" becomes "+34915".
      resultado += c;
    }
  }
  return resultado == "+" ? QString() : resultado;
}

QUrl Url_Telefono(const QString& numero) { return QUrl("tel:" + Numero_Marcable(numero)); }

TTapiDialer::TTapiDialer(QObject* propietario)
    : QObject(propietario), Abrir_Url([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {}

void TTapiDialer::Marcar() {
  try {
    const QString numero = Numero_Marcable(PhoneNumber);
    if (numero.isEmpty() || !Abrir_Url || !Abrir_Url(Url_Telefono(numero))) {
      throw ETapiDialError("No se ha podido realizar la llamada telefónica");
    }
  } catch (const std::exception& e) {
    Servicio_Avisos().Mostrar("Marcador de Teléfono", e.what(), taError);
  }
}

void Cerrar_Marcador() {}

}  // namespace nrv
