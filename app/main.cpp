// TareasNRV: the task manager's program.
//
// The application object catches every exception an event handler lets out
// and hands it to the global handler. The start-up sequence
// (app/shell/arranque.h) does the rest with the real services: the splash,
// the folder browser, the password prompt, the main window and the event
// loop.
//
// TAREASNRV_PRUEBA (test runs only): every message box is written to
// standard error ("AVISO <caption>: <text>", line breaks as "|") and answered
// with its default button, or with its first one in "recorrido".
//   "motor:<code>" raises that engine error through the event loop once the
//     main window shows and ends the program when no message box is left
//     open;
//   "instancia" reports a hand-over from a later copy ("INSTANCIA AVISADA")
//     and ends;
//   "arranque" reports, once the start message has run and the event loop
//     is idle, the milliseconds since main began and the resident memory
//     ("ARRANQUE <ms> <rss kB> <peak kB>"), and ends;
//   "recorrido:<file>" walks the main window once started: reports the tasks
//     of the task query ("TAREAS <n>"), opens the task list's page, saves
//     the window's picture in <file> ("CAPTURA <file>"), presses Escape
//     ("ESCAPE SIGUE" when the window is still open) and closes the window,
//     which asks before ending. "recorrido:<file>:<page>" opens the page of
//     that caption instead (e.g. "Planificador Diario");
//     "recorrido:<file>:<page>:menu" also opens the pop-up menu of the
//     page's first planner item and saves the whole screen, and
//     "recorrido:<file>:<page>:<caption>" runs the action of that caption
//     first (e.g. "Planificador", the task list's planner page).
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <QAction>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QKeyEvent>
#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTabBar>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include "app/shell/arranque.h"
#include "app/shell/config_tablas.h"
#include "app/shell/form_config.h"
#include "app/shell/ventanas_copia.h"
#include "app/shell/form_principal.h"
#include "app/shell/splash.h"
#include "app/tasks/form_planner_tareas.h"
#include "app/tasks/form_tareas.h"
#include "app/tasks/ventanas_tareas.h"
#include "data/config.h"
#include "data/modulo_datos.h"
#include "data/palabra_acceso.h"
#include "engine/session/data_engine.h"
#include "foundation/core/titulo_version.h"
#include "foundation/ui/application.h"
#include "foundation/ui/message_box_dialog.h"
#include "gridhelpers/apariencia_grid.h"
#include "platform/ui/planner/planner.h"

namespace {

QElapsedTimer& Reloj_Inicio() {
  static QElapsedTimer reloj;
  return reloj;
}

void Informar(const QString& linea) {
  std::fprintf(stderr, "%s\n", qUtf8Printable(linea));
  std::fflush(stderr);
}

// Ends the event loop at once, without closing the main window (which
// would ask before closing).
void Terminar() { QCoreApplication::exit(0); }

// Test runs: reports and answers every message box, then ends the program.
class tPruebaAvisos : public QObject {
 public:
  tPruebaAvisos(QObject* padre, bool primerBoton) : QObject(padre), primerBoton_(primerBoton) {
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
      Informar("AVISO " + aviso->windowTitle() + ": " + texto);
      QPushButton* boton = primerBoton_ || aviso->BtnAceptar->isDefault() ? aviso->BtnAceptar : aviso->BtnCancelar;
      boton->click();
      respondidos_++;
      return;
    }
    if (terminar_ && respondidos_ > 0 && !QApplication::activeModalWidget()) Terminar();
  }
  bool primerBoton_;
  bool terminar_ = false;
  int respondidos_ = 0;
};

long Memoria_Proceso(const char* campo) {
  std::ifstream estado("/proc/self/status");
  std::string linea;
  while (std::getline(estado, linea))
    if (linea.rfind(campo, 0) == 0) return std::stol(linea.substr(std::string(campo).size()));
  return -1;
}

// The main window with the test runs' hooks around it.
class tPrincipalPrueba : public nrv::iVentanaPrincipal {
 public:
  tPrincipalPrueba(std::unique_ptr<nrv::iVentanaPrincipal> real, QString prueba, tPruebaAvisos* avisos)
      : real_(std::move(real)), prueba_(std::move(prueba)), avisos_(avisos) {}

  void Arrancar(const QString& titulo) override {
    real_->Arrancar(titulo);
    if (prueba_.startsWith("motor:")) {
      const auto codigo = static_cast<uint16_t>(prueba_.mid(6).toUInt());
      avisos_->Terminar_Al_Acabar();
      QTimer::singleShot(0, Ventana(), [codigo] { korvex::GetDataEngine()->RaiseError(codigo); });
    }
  }
  void Arranque_Fallido() override { real_->Arranque_Fallido(); }
  void Fijar_Motor_Actualizado(bool actualizado) override { real_->Fijar_Motor_Actualizado(actualizado); }
  // The splash closes with the start message: start-up is over.
  void Fijar_Cerrar_Splash(std::function<void()> cerrar) override {
    real_->Fijar_Cerrar_Splash([this, cerrar] {
      cerrar();
      QTimer::singleShot(0, Ventana(), [this] { Arrancado(); });
    });
  }
  void Instancia_Avisada() override {
    real_->Instancia_Avisada();
    if (prueba_ == "instancia") {
      Informar("INSTANCIA AVISADA");
      QTimer::singleShot(100, qApp, &Terminar);
    }
  }
  QWidget* Ventana() override { return real_->Ventana(); }

 private:
  void Arrancado() {
    if (prueba_.startsWith("informes:")) return Recorrer_Informes();
    if (prueba_ == "arranque") {
      Informar(QString("ARRANQUE %1 %2 %3")
                   .arg(Reloj_Inicio().elapsed())
                   .arg(Memoria_Proceso("VmRSS:"))
                   .arg(Memoria_Proceso("VmHWM:")));
      Terminar();
    } else if (prueba_.startsWith("recorrido:")) {
      Recorrer();
    } else if (prueba_.startsWith("accion:")) {
      Accion();
    }
  }
  // "accion:<action>:<file>" triggers the main window's action of that
  // object name once started, saves the picture of the modal window it
  // opens in <file> ("CAPTURA <file>"), closes that window and the main
  // window.
  void Accion() {
    if (QApplication::activeModalWidget()) {
      QTimer::singleShot(100, Ventana(), [this] { Accion(); });
      return;
    }
    const QString nombre = prueba_.section(':', 1, 1);
    const QString captura = prueba_.section(':', 2);
    QWidget* ventana = Ventana();
    QTimer::singleShot(300, ventana, [this, captura, ventana] { Capturar_Modal(captura, ventana); });
    for (QAction* accion : ventana->findChildren<QAction*>()) {
      if (accion->objectName() == nombre) {
        accion->trigger();
        break;
      }
    }
  }
  void Capturar_Modal(const QString& captura, QWidget* ventana) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
      QTimer::singleShot(100, ventana, [this, captura, ventana] { Capturar_Modal(captura, ventana); });
      return;
    }
    QApplication::processEvents();
    if (modal->grab().save(captura)) Informar("CAPTURA " + captura);
    nrv::Config().Fijar(nrv::cfg::AvisarDatosInseguros, false);
    if (auto* dialogo = qobject_cast<QDialog*>(modal)) dialogo->reject();
    QTimer::singleShot(200, ventana, [ventana] { ventana->close(); });
  }
  // Waits for the first run's notices to be answered, then walks the window.
  void Recorrer() {
    if (QApplication::activeModalWidget()) {
      QTimer::singleShot(100, Ventana(), [this] { Recorrer(); });
      return;
    }
    QWidget* ventana = Ventana();
    Informar(QString("TAREAS %1").arg(nrv::FormModuloDatos->QryTareas->RecordCount()));
    // The page asked for (the task list's by default), as a click on its tab
    // opens it.
    const QStringList partes = prueba_.mid(10).split(':');
    const QString titulo = partes.size() > 1 ? partes[1] : QString::fromUtf8("Tareas detalladas");
    for (QTabBar* pestanas : ventana->findChildren<QTabBar*>())
      for (int i = 0; i < pestanas->count(); ++i)
        if (pestanas->tabText(i).remove('&') == titulo) pestanas->setCurrentIndex(i);
    for (int i = 0; i < 10; ++i) {
      QApplication::processEvents();
      QThread::msleep(20);
    }
    // A third part: "menu" opens the pop-up menu of the first item of the
    // page's planner, anything else is the caption of an action to run.
    bool pantalla = false;
    if (partes.size() > 2 && partes[2] == "menu") {
      pantalla = Abrir_Menu_Item(ventana);
    } else if (partes.size() > 2) {
      for (QAction* accion : ventana->findChildren<QAction*>())
        if (accion->text().remove('&') == partes[2]) {
          accion->trigger();
          break;
        }
    }
    for (int i = 0; i < 20; ++i) {
      QApplication::processEvents();
      QThread::msleep(20);
    }
    const QString captura = partes[0];
    // A pop-up menu is a window of its own: the screen shows both.
    const QPixmap imagen = pantalla ? ventana->screen()->grabWindow(0) : ventana->grab();
    if (imagen.save(captura)) Informar("CAPTURA " + captura);
    if (QWidget* menu = QApplication::activePopupWidget()) menu->close();
    for (QEvent::Type tipo : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QKeyEvent escape(tipo, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : ventana, &escape);
    }
    QApplication::processEvents();
    if (ventana->isVisible()) Informar("ESCAPE SIGUE");
    // The ordinary exit question, not the unsafe-data warning.
    nrv::Config().Fijar(nrv::cfg::AvisarDatosInseguros, false);
    QTimer::singleShot(0, ventana, [ventana] { ventana->close(); });
  }

  // Right-clicks the first item of the planner on show; false without one.
  static bool Abrir_Menu_Item(QWidget* ventana) {
    for (auto* planner : ventana->findChildren<platform::ui::planner::TPlanner*>()) {
      if (!planner->isVisible()) continue;
      for (const platform::ui::planner::TSegment& s : planner->Segments()) {
        if (s.Header) continue;
        const QPoint punto = planner->CellRect(s.Position, s.FirstRow).topLeft() + QPoint(6, 6);
        if (planner->ItemAtPoint(punto) < 0) continue;
        QContextMenuEvent clic(QContextMenuEvent::Mouse, punto, planner->viewport()->mapToGlobal(punto));
        QApplication::sendEvent(planner->viewport(), &clic);
        return true;
      }
    }
    Informar("SIN ELEMENTOS EN EL PLANIFICADOR");
    return false;
  }

  // "informes:<folder>" runs the main window's "&Informes de Tareas" command
  // once started and saves into <folder> the dialog's two pages and the
  // preview of each report ("CAPTURA <file>" each), then closes the window
  // as "recorrido" does.
  void Capturar(QWidget* ventana, const QString& nombre) {
    for (int i = 0; i < 10; ++i) {
      QApplication::processEvents();
      QThread::msleep(20);
    }
    const QString fichero = prueba_.mid(9) + "/" + nombre;
    if (ventana->grab().save(fichero)) Informar("CAPTURA " + fichero);
  }
  // The report command as the menu runs it; each step waits for the window
  // the previous one opened.
  void Recorrer_Informes() {
    if (QApplication::activeModalWidget()) {
      QTimer::singleShot(100, Ventana(), [this] { Recorrer_Informes(); });
      return;
    }
    QAction* accion = Ventana()->findChild<QAction*>("AccInformes");
    if (!accion) {
      Informar("SIN ORDEN AccInformes");
      Terminar();
      return;
    }
    QTimer::singleShot(200, Ventana(), [this] { Paso_Informes(); });
    accion->trigger();
  }
  void Paso_Informes() {
    QWidget* modal = QApplication::activeModalWidget();
    const QString nombre = modal ? modal->objectName() : QString();
    auto siguiente = [this] { QTimer::singleShot(300, Ventana(), [this] { Paso_Informes(); }); };
    auto pulsar = [modal](const char* boton) {
      if (auto* b = modal->findChild<QPushButton*>(boton)) QTimer::singleShot(0, b, [b] { b->click(); });
    };
    auto marcar = [modal](const char* opcion) {
      if (auto* r = modal->findChild<QRadioButton*>(opcion)) r->setChecked(true);
    };
    if (pasoInformes_ == 0 && nombre == "FormSelecInformeTareas") {
      marcar("rbRangoFechas");
      Capturar(modal, "dialogo_informe_tareas.png");
      ++pasoInformes_;
      pulsar("BtnVisualizar");
    } else if ((pasoInformes_ == 1 || pasoInformes_ == 3) && nombre == "FormQRepPreview") {
      Capturar(modal, pasoInformes_ == 1 ? "vista_informe_tareas.png" : "vista_ordenes_trabajo.png");
      ++pasoInformes_;
      QTimer::singleShot(0, modal, [modal] { qobject_cast<QDialog*>(modal)->reject(); });
    } else if (pasoInformes_ == 2 && nombre == "FormSelecInformeTareas") {
      if (auto* paginas = modal->findChild<QTabWidget*>("PageControl")) paginas->setCurrentIndex(1);
      marcar("rbRangoFechasOT");
      Capturar(modal, "dialogo_orden_trabajo.png");
      ++pasoInformes_;
      pulsar("BtnVisualizar");
    } else if (pasoInformes_ == 4 && nombre == "FormSelecInformeTareas") {
      ++pasoInformes_;
      QTimer::singleShot(0, modal, [modal] { qobject_cast<QDialog*>(modal)->reject(); });
    } else if (pasoInformes_ == 5 && !modal) {
      nrv::Config().Fijar(nrv::cfg::AvisarDatosInseguros, false);
      QTimer::singleShot(0, Ventana(), [this] { Ventana()->close(); });
      return;
    }
    siguiente();
  }

  std::unique_ptr<nrv::iVentanaPrincipal> real_;
  QString prueba_;
  int pasoInformes_ = 0;
  tPruebaAvisos* avisos_;
};

}  // namespace

int main(int argc, char** argv) {
  Reloj_Inicio().start();
  nrv::tAplicacion aplicacion(argc, argv);
  aplicacion.setApplicationName(QString::fromStdString(nrv::Titulo_Base()));
  aplicacion.setDesktopFileName("tareasnrv");
  aplicacion.setWindowIcon(nrv::Icono_Programa());
  const QString prueba = qEnvironmentVariable("TAREASNRV_PRUEBA");
  tPruebaAvisos* pruebaAvisos =
      prueba.isEmpty() ? nullptr
                       : new tPruebaAvisos(&aplicacion, prueba.startsWith("recorrido:") || prueba.startsWith("informes:"));

  nrv::VentanasTareas.Editar_Tarea = [](int modo, bool copia, double inicio, double fin, int equipo) {
    return nrv::Abrir_Editor_Tarea(modo, copia, inicio, fin, equipo);
  };
  nrv::VentanasTareas.Editar_Eventos = [] { nrv::Abrir_Tipos_Eventos(); };
  nrv::VentanasTareas.Informes_Tareas = [](const std::string& tipo, const std::string& equipo) {
    nrv::Abrir_Informes_Tareas(tipo, equipo);
  };
  nrv::PaginasPlanificador = [](int pagina, QWidget* padre, nrv::TFormPrincipal& principal) -> nrv::iPaginaPlanificador* {
    nrv::tEnlacePlanner enlace;
    enlace.Nueva_Tarea = [&principal](int equipo, double inicio, double fin) {
      principal.Presentador().Crear_Tarea_Planificador(inicio, fin, equipo);
    };
    enlace.Actualizar_Acciones = [&principal] { principal.Presentador().Actualizar_Acciones(); };
    enlace.Editar_Tarea = [&principal] { principal.Presentador().Ejecutar(nrv::tComando::EditarTarea); };
    enlace.Editar_Habilitado = [&principal] {
      const QAction* editar = principal.Accion(nrv::tComando::EditarTarea);
      return editar && editar->isEnabled();
    };
    // The task list is made after the planner pages: its menu is taken
    // when an item's menu opens.
    enlace.Menu_Item = [&principal](double inicio, double fin) -> QMenu* {
      auto* lista = dynamic_cast<nrv::TFormTareas*>(principal.Lista_Tareas());
      if (!lista) return nullptr;
      lista->Abrir_Popup({}, std::pair{inicio, fin}, false);
      return lista->Popup();
    };
    return nrv::Crear_Pagina_Planificador(pagina, padre, std::move(enlace));
  };
  // Grid and tool-bar layouts are kept per user in BdConfig.
  static nrv::tAlmacenConfigBd almacen;
  almacen.Tablas().Dialogos() = nrv::Dialogos_Config(almacen.Tablas(), nullptr);
  nrv::Instalar_Almacen_Config(&almacen);
  nrv::Fabrica_Lista_Tareas = [](nrv::TFormPrincipal& principal, QWidget* pagina) {
    return nrv::Crear_Lista_Tareas(principal, pagina);
  };
  nrv::tServiciosArranque servicios;
  servicios.Esperar = [](int ms) {
    QElapsedTimer reloj;
    reloj.start();
    while (reloj.elapsed() < ms) {
      QApplication::processEvents(QEventLoop::AllEvents, 50);
      QThread::msleep(10);
    }
  };
  servicios.Crear_Splash = [] { return nrv::Crear_Splash_Arranque(); };
  servicios.Servicios_Pak = [] { return nrv::Servicios_Pak(); };
  servicios.Hacer_Copia_Seguridad = [](nrv::TFormModuloDatos& datos, QWidget* ventana) {
    nrv::Hacer_Copia_Seguridad(nrv::Configuracion(), datos, ventana);
  };
  const nrv::tFabricaPrincipal fabrica = nrv::Fabrica_Principal();
  servicios.Crear_Principal = [fabrica, prueba, pruebaAvisos](nrv::TFormModuloDatos& datos) {
    std::unique_ptr<nrv::iVentanaPrincipal> ventana = fabrica(datos);
    if (prueba.isEmpty()) return ventana;
    return std::unique_ptr<nrv::iVentanaPrincipal>(
        std::make_unique<tPrincipalPrueba>(std::move(ventana), prueba, pruebaAvisos));
  };
  servicios.Elegir_Carpeta = [](const std::string& titulo,
                                const std::string& inicial) -> std::optional<std::string> {
    const QString carpeta = QFileDialog::getExistingDirectory(nullptr, QString::fromStdString(titulo),
                                                              QString::fromStdString(inicial));
    if (carpeta.isEmpty()) return std::nullopt;
    return carpeta.toStdString();
  };
  nrv::Instalar_Ayudantes_Grid();
  nrv::tEntornoConfig prompt;
  nrv::Instalar_Pedir_Palabra_Acceso(prompt);
  servicios.Pedir_Palabra_Acceso = prompt.Pedir_Palabra_Acceso;
  servicios.Bucle = [] { return QApplication::exec(); };
  return nrv::Programa_Principal(std::move(servicios));
}
