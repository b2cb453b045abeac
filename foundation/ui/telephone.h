// Dialling a client's telephone through the desktop's "tel:" handler.
//
// The number of a record is outside input: only the characters a telephone
// number can hold (digits, "*", "#" and a leading "+") reach the URL, so a
// stored text can never make the handler open anything but a call.
#pragma once

#include <functional>

#include <QObject>
#include <QString>
#include <QUrl>

#include "platform/os/exceptions.h"

namespace nrv {

class ETapiDialError : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

// The dialable form of a number; empty when nothing dialable remains.
QString Numero_Marcable(const QString& numero);
// "tel:" and the dialable number.
QUrl Url_Telefono(const QString& numero);

class TTapiDialer : public QObject {
  Q_OBJECT

 public:
  explicit TTapiDialer(QObject* propietario = nullptr);

  QString PhoneNumber;
  QString PartyToCall;
  // Hands a URL to the desktop; false when no handler took it. Tests
  // replace it.
  std::function<bool(const QUrl&)> Abrir_Url;

  // Dials PhoneNumber; never raises: failures reach the user in the
  // message box ("Marcador de Teléfono").
  void Marcar();
};

// The desktop's dialler is another program: there is nothing of ours to close.
void Cerrar_Marcador();

}  // namespace nrv
