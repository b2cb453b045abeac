// TareasNRV: the task manager's program.
//
// The application object catches every exception an event handler lets out
// and hands it to the global handler. A second start while a copy runs
// tells the user, hands over to the running copy and ends.
//
// TAREASNRV_PRUEBA (test runs only): every message box is written to
// standard error ("AVISO <caption>: <text>", line breaks as "|") and answered
// with its default button. "motor:<code>" raises that engine error through
// the event loop once the main window shows and ends the program when no
// message box is left open; "instancia" reports a hand-over from a later
// copy ("INSTANCIA AVISADA") and ends.
#include <cstdio>
#include <memory>

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "engine/session/data_engine.h"
#include "foundation/core/titulo_version.h"
#include "foundation/ui/application.h"
#include "foundation/ui/error_handler.h"
#include "foundation/ui/form_base.h"
#include "foundation/ui/message_box.h"
#include "foundation/ui/message_box_dialog.h"
#include "foundation/ui/single_instance.h"

namespace {

// Test runs: reports and answers every message box, then ends the program.
class tPruebaAvisos : public QObject {
 public:
  explicit tPruebaAvisos(QObject* padre) : QObject(padre) {
    auto* reloj = new QTimer(this);
    connect(reloj, &QTimer::timeout, this, [this] { Revisar(); });
    reloj->start(50);
  }
  void Terminar_Al_Acabar() { terminar_ = true; }

 private:
  void Revisar() {
    auto* aviso = qobject_cast<nrv::TFormAvisos*>(QApplication::activeModalWidget());
    if (aviso && aviso->isVisible()) {
      QString texto = aviso->LblMensaje->text();
      texto.replace('\n', '|');
      std::fprintf(stderr, "AVISO %s: %s\n", qUtf8Printable(aviso->windowTitle()), qUtf8Printable(texto));
      std::fflush(stderr);
      QPushButton* defecto = aviso->BtnAceptar->isDefault() ? aviso->BtnAceptar : aviso->BtnCancelar;
      defecto->click();
      respondidos_++;
      return;
    }
    if (terminar_ && respondidos_ > 0 && !QApplication::activeModalWidget()) QApplication::quit();
  }
  bool terminar_ = false;
  int respondidos_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  nrv::tAplicacion aplicacion(argc, argv);
  const QString titulo = QString::fromStdString(nrv::Titulo_Base());
  aplicacion.setApplicationName(titulo);
  const QString prueba = qEnvironmentVariable("TAREASNRV_PRUEBA");
  tPruebaAvisos* pruebaAvisos = prueba.isEmpty() ? nullptr : new tPruebaAvisos(&aplicacion);

  nrv::tSharedMem instancia(titulo);
  if (instancia.Existia()) {
    nrv::Mostrar_Aviso(QString::fromStdString(nrv::Titulo_Version()), "El programa ya se está ejecutando.",
                       nrv::taAtencion);
    instancia.Avisar_Instancia();
    return 0;
  }

  nrv::tFormBase principal;
  principal.setObjectName("FormPrincipal");
  principal.Es_Principal = true;
  principal.setWindowTitle(QString::fromStdString(nrv::Titulo_Version()));
  principal.setWindowFlags(Qt::Window);
  principal.resize(800, 600);
  nrv::Fijar_Ventana_Principal(&principal);
  QObject::connect(&instancia, &nrv::tSharedMem::Instancia_Avisada, &principal, [&principal, prueba] {
    nrv::Activar_Ventana(&principal);
    if (prueba == "instancia") {
      std::fprintf(stderr, "INSTANCIA AVISADA\n");
      std::fflush(stderr);
      QTimer::singleShot(100, qApp, &QApplication::quit);
    }
  });
  QObject::connect(&principal, &QDialog::finished, &aplicacion, &QApplication::quit);
  principal.show();

  std::unique_ptr<korvex::TDataEngine> motor;
  if (prueba.startsWith("motor:")) {
    const uint16_t codigo = static_cast<uint16_t>(prueba.mid(6).toUInt());
    if (!korvex::GetDataEngine()) motor = std::make_unique<korvex::TDataEngine>();
    pruebaAvisos->Terminar_Al_Acabar();
    QTimer::singleShot(0, &principal, [codigo] { korvex::GetDataEngine()->RaiseError(codigo); });
  }
  return aplicacion.exec();
}
