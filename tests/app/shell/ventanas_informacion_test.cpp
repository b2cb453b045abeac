// The about box, the unsafe-data warning and the program's report preview
// on the offscreen platform: captions and texts, the addresses opened, the
// warning's switch stored whatever the button, and the last PDF folder kept
// in the configuration.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/shell/acerca_de.h"
#include "app/shell/vista_previa.h"
#include "data/config.h"
#include "foundation/core/nrvsoft.h"
#include "foundation/core/titulo_version.h"
#include "tests/foundation/core/carpeta_prueba.h"
#include "tests/support/qt_app.h"

namespace nrv::prueba {
namespace {

// Sends the widget a left-button release at (2, 2), with no press before it. sendEvent is
// synchronous, so whatever the release sets off has run when this returns. The held buttons are
// NoButton because at a release the left one is no longer down.
void Pulsar(QWidget* widget) {
  QMouseEvent pulsar(QEvent::MouseButtonRelease, QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                     Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &pulsar);
}

TEST(AcercaDe, ShowsTheProgramAndOpensTheAddresses) {
  testing_support::AplicacionQt();
  TFormAcercade ventana("Tareas NRV");
  std::vector<std::string> abiertas;
  // Records the addresses instead of opening them; the order of the vector then shows which widget
  // gave which address.
  ventana.Abrir = [&](const std::string& direccion) { abiertas.push_back(direccion); };
  ventana.show();
  QApplication::processEvents();
  EXPECT_EQ(ventana.windowTitle(), "Acerca de Tareas NRV");
  EXPECT_EQ(ventana.LblVersionFg->text().toStdString(), "Versión " + Version_Programa());
  EXPECT_EQ(ventana.LblFechaFg->text().toStdString(), Fecha_Compilacion());
  EXPECT_EQ(ventana.LblCopyRightFg->text().toStdString(), Texto_Copyright());
  EXPECT_EQ(ventana.Lblweb->toolTip(), "Ir a la página web del programa");
  Pulsar(ventana.Lblweb);
  Pulsar(ventana.ImgNrvSoft);
  EXPECT_EQ(abiertas, (std::vector<std::string>{Direccion_Pagina_Programa(), Direccion_Fabricante()}));
  ventana.BtnAceptar->click();
  EXPECT_FALSE(ventana.isVisible());
  EXPECT_EQ(ventana.result(), QDialog::Accepted);
}

TEST(AvisoDatosInseguros, TheSwitchIsStoredWhateverTheButton) {
  testing_support::AplicacionQt();
  CarpetaPrueba carpeta;
  tConfiguracion configuracion(carpeta / "Tareasnrv.opc");
  bool cambiada = false;
  // The configuration is read before the window is built on it.
  configuracion.Leer_Config(cambiada);
  struct Caso {
    bool marcar;
    const char* boton;  // "ayuda", "cerrar" or "x" (the close box)
    int resultado;
    bool avisar;
  };
  // Both results are tried with the box ticked and unticked. The stored switch is the opposite of
  // the tick: marcar true must leave avisar false, whichever way the window ends.
  for (const Caso& caso : {Caso{false, "ayuda", QDialog::Accepted, true}, Caso{true, "ayuda", QDialog::Accepted, false},
                           Caso{false, "cerrar", QDialog::Rejected, true}, Caso{true, "x", QDialog::Rejected, false}}) {
    // Put back to true in each round, so that the false expected after a ticked round was written
    // by that round's window and not left over from an earlier one.
    configuracion.Registro().Fijar(cfg::AvisarDatosInseguros, true);
    TFormAvisoDatosInseguros aviso(configuracion, "Tareas NRV");
    aviso.show();
    QApplication::processEvents();
    EXPECT_EQ(aviso.windowTitle(), "Aviso de seguridad - Tareas NRV");
    EXPECT_TRUE(aviso.LblMensaje->text().startsWith("Actualmente se va a cerrar el programa con los datos sin encriptar."));
    EXPECT_TRUE(aviso.LblMensaje->font().bold());
    EXPECT_EQ(aviso.BtnAyuda->text(), "Obtener &ayuda ");
    aviso.ChbNoMostrar->setChecked(caso.marcar);
    const std::string boton = caso.boton;
    if (boton == "ayuda") {
      aviso.BtnAyuda->click();
    } else if (boton == "cerrar") {
      aviso.BtnCerrar->click();
    } else {
      // close() takes the same path as the close box of the window, which QDialog ends as
      // Rejected.
      aviso.close();
    }
    EXPECT_EQ(aviso.result(), caso.resultado) << caso.boton;
    EXPECT_EQ(configuracion.Registro().Leer(cfg::AvisarDatosInseguros), caso.avisar) << caso.boton;
  }
}

TEST(VistaPreviaPrograma, KeepsTheLastPdfFolder) {
  testing_support::AplicacionQt();
  CarpetaPrueba carpeta;
  tConfiguracion configuracion(carpeta / "Tareasnrv.opc");
  bool cambiada = false;
  configuracion.Leer_Config(cambiada);
  platform::ui::report::TReportDocument paginas;
  paginas.Title = "Prueba";
  paginas.Pages.resize(1);
  TFormQRepPreview vista(paginas, configuracion);
  // The file choice and the message are answered here, so the action runs to its end without
  // waiting for a user.
  vista.ChoosePdfFile = [&] { return QString::fromStdString(carpeta / "informe.pdf"); };
  vista.ShowMessage = [](const QString&) {};
  vista.show();
  QApplication::processEvents();
  // trigger() runs the connected code before it returns, so the results can be checked at once.
  // What is kept is the folder alone: choosing informe.pdf inside the test folder leaves the path
  // of that folder, in the configuration and in the window.
  vista.Action("AccGrabarPDF")->trigger();
  EXPECT_EQ(configuracion.Registro().Leer(cfg::DirPdf), carpeta.Ruta());
  EXPECT_EQ(vista.PdfFolder.toStdString(), carpeta.Ruta());
}

}  // namespace
}  // namespace nrv::prueba
