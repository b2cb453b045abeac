// The connection dialog's window: its captions, the server group shown for
// a first connection, "C&onectar" enabled only with complete data, and a
// cancel that leaves the record alone. KORVEX_CAPTURAS names a folder for
// its picture.
#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include <gtest/gtest.h>

#include "data/conexion_servidor.h"
#include "engine/components/korvex_engine.h"
#include "engine/components/korvex_session.h"
#include "tests/foundation/ui/avisos_grabados.h"
#include "tests/support/qt_app.h"

namespace nrv {
namespace {

// The caption must match in full, ampersand included, because text() keeps the mnemonic marker.
// With no match the result is null, so callers assert on it before use.
QPushButton* Boton(QWidget* ventana, const char* titulo) {
  for (QPushButton* b : ventana->findChildren<QPushButton*>())
    if (b->text() == QString::fromUtf8(titulo)) return b;
  return nullptr;
}

TEST(ConexionServidorVentana, AFirstConnectionShowsTheServerAndConnectWaitsForCompleteData) {
  testing_support::AplicacionQt();
  prueba::tAvisosGrabados avisos;
  // The service keeps a pointer to this local recorder, so the test clears it before the recorder
  // goes out of scope.
  Fijar_Servicio_Avisos(&avisos);
  auto sesion = std::make_unique<korvex::components::TKORVEXSession>();
  trDatosConexion datos;
  Inicializar_Datos_Conexion(datos);
  datos.IP = "192.168.001.010";
  const trDatosConexion antes = datos;
  bool visto = false;
  // The checks are queued first because the dialog call below does not return until the dialog
  // closes; the timer fires inside its event loop. Capturing by reference works since the locals
  // outlive that call.
  QTimer::singleShot(300, [&] {
    QWidget* ventana = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == QString::fromUtf8(kTituloConexionServidor)) ventana = w;
    ASSERT_NE(ventana, nullptr);
    visto = true;
    EXPECT_EQ(ventana->windowTitle(), QString::fromUtf8(kTituloConexionServidor));
    QPushButton* conectar = Boton(ventana, "C&onectar");
    QPushButton* cancelar = Boton(ventana, "&Cancelar");
    ASSERT_NE(conectar, nullptr);
    ASSERT_NE(cancelar, nullptr);
    EXPECT_FALSE(conectar->isEnabled());
    bool servidorVisible = false;
    for (QGroupBox* g : ventana->findChildren<QGroupBox*>())
      if (g->title() == QString::fromUtf8(" Información de conexión del servidor ")) servidorVisible = g->isVisible();
    EXPECT_TRUE(servidorVisible);
    const auto edits = ventana->findChildren<QLineEdit*>();
    ASSERT_GE(edits.size(), 2);
    // The edits are taken by their order among the window's children, so a new edit placed before
    // these two would receive the texts instead.
    edits[0]->setText("ana");
    edits[1]->setText("clave");
    EXPECT_TRUE(conectar->isEnabled());
    const QByteArray carpeta = qgetenv("KORVEX_CAPTURAS");
    if (!carpeta.isEmpty()) ventana->grab().save(QString(carpeta) + "/conexion_servidor.png");
    // Cancelling closes the dialog, which lets the blocked call return false.
    cancelar->click();
  });
  EXPECT_FALSE(Dialogo_Conexion_Servidor(*sesion, false, false, datos, true, false));
  // Without this flag, a timer that never found the window could go unnoticed.
  EXPECT_TRUE(visto);
  // The texts typed into the edits must not have reached the caller's record.
  EXPECT_EQ(datos, antes);
  // The first connection's notice, with no account in it.
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje.toStdString(), kAvisoPrimeraConexion);
  Fijar_Servicio_Avisos(nullptr);
  sesion.reset();
  korvex::components::ShutdownEngineComponents();
}

}  // namespace
}  // namespace nrv
