/*
 * Checks how a typed telephone number becomes a tel: URL and how TTapiDialer reports failure.
 * Abrir_Url is replaced by a lambda, so no call is really made, and notices go to a recorder.
 */
#include "foundation/ui/telephone.h"

#include <gtest/gtest.h>

#include "tests/foundation/ui/avisos_grabados.h"

namespace nrv {
namespace {

TEST(Telefono, OnlyDialableCharactersReachTheUrl) {
  // A plus survives only ahead of the digits, and a number without digits becomes empty. Digits of
  // an extension are simply appended, as the next case shows.
  EXPECT_EQ(Numero_Marcable(" +34 (91) 555-12.34 "), "+34915551234");
  EXPECT_EQ(Numero_Marcable("91 555 12 34 ext. 5#*"), "9155512345#*");
  EXPECT_EQ(Numero_Marcable("1+2"), "12");
  EXPECT_EQ(Numero_Marcable("x;rm -rf /?a=b&c"), "");
  EXPECT_EQ(Numero_Marcable("+"), "");
  EXPECT_EQ(Url_Telefono("+34 600/11 22 33").toString(), "tel:+34600112233");
}

TEST(Telefono, DialsThroughTheHandlerAndReportsRefusals) {
  prueba::tAvisosGrabados avisos;
  tUsarServicioAvisos usar(avisos);
  TTapiDialer marcador;
  QUrl abierta;
  marcador.Abrir_Url = [&](const QUrl& url) {
    abierta = url;
    return true;
  };
  marcador.PhoneNumber = "600 11 22 33";
  marcador.PartyToCall = "Cliente";
  marcador.Marcar();
  EXPECT_EQ(abierta.toString(), "tel:600112233");
  EXPECT_TRUE(avisos.avisos.empty());

  marcador.Abrir_Url = [](const QUrl&) { return false; };  // no handler for tel: URLs
  marcador.Marcar();
  marcador.PhoneNumber = "sin número";
  marcador.Marcar();
  // One notice comes from the refusing handler and one from the text without digits.
  ASSERT_EQ(avisos.avisos.size(), 2u);
  EXPECT_EQ(avisos.avisos[0].Titulo, "Marcador de Teléfono");
  EXPECT_EQ(avisos.avisos[0].Mensaje, "No se ha podido realizar la llamada telefónica");
  EXPECT_EQ(avisos.avisos[0].Tipo, taError);
}

}  // namespace
}  // namespace nrv
