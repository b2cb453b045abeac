/*
 * Launches the desktop's plain-text editor and later asks the editors it launched to close.
 * Starting queries xdg-mime for a desktop entry, turns that entry's Exec line into a program and
 * its arguments, and records the process id with the resolved executable path. Closing takes that
 * record, drops the processes whose /proc link no longer matches, and sends WM_DELETE_WINDOW to
 * the X11 windows that carry one of the remaining ids. The record is one process-wide list without
 * a lock, so starting and closing belong on the same thread.
 */
#include "app/shell/herramientas_escritorio.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QtGui/qguiapplication_platform.h>

namespace nrv {

namespace {

// The list is built at the first call and handed out by reference, so that the starting and
// closing functions change the same one.
std::vector<tEditorIniciado>& Iniciados() {
  static std::vector<tEditorIniciado> iniciados;
  return iniciados;
}

}  // namespace

std::optional<tOrdenPrograma> Orden_Entrada_Escritorio(const QString& entrada) {
  bool enGrupo = false;
  QString exec;
  for (const QString& bruta : entrada.split('\n')) {
    const QString linea = bruta.trimmed();
    if (linea.startsWith('[')) {
      // Any other group header turns the flag off, so the Exec line of a [Desktop Action ...]
      // group is not taken.
      enGrupo = linea == "[Desktop Entry]";
      continue;
    }
    if (enGrupo && linea.startsWith("Exec=")) {
      exec = linea.mid(5);
      break;
    }
  }
  if (exec.isEmpty()) return std::nullopt;
  // Arguments split at blanks, double quotes keep blanks and take \" \\ \` \$.
  QStringList partes;
  QString actual;
  // hay separates an argument that has begun from none at all: a run of blanks adds nothing, while
  // a quoted empty string adds an empty argument.
  bool comillas = false, hay = false;
  for (qsizetype i = 0; i < exec.size(); ++i) {
    const QChar c = exec[i];
    if (comillas) {
      // A backslash escapes only inside quotes, and there it takes whatever character follows;
      // outside quotes it is an ordinary character.
      if (c == '\\' && i + 1 < exec.size()) {
        actual += exec[++i];
      } else if (c == '"') {
        comillas = false;
      } else {
        actual += c;
      }
    } else if (c == '"') {
      comillas = hay = true;
    } else if (c.isSpace()) {
      if (hay) partes << actual;
      actual.clear();
      hay = false;
    } else {
      actual += c;
      hay = true;
    }
  }
  // The last argument has no blank after it to push it, nor does one whose quote is never closed.
  if (hay) partes << actual;
  QStringList argumentos;
  for (const QString& parte : partes) {
    // A lone field code goes; "%%" is a percent sign.
    if (parte.size() == 2 && parte[0] == '%' && parte[1] != '%') continue;
    QString limpia;
    for (qsizetype i = 0; i < parte.size(); ++i) {
      // Codes inside a longer argument are cut out: "--file=%f" becomes "--file=" and "50%%"
      // becomes "50%". A percent sign at the very end has nothing after it and is kept.
      if (parte[i] == '%' && i + 1 < parte.size()) {
        if (parte[i + 1] == '%') limpia += '%';
        ++i;
        continue;
      }
      limpia += parte[i];
    }
    argumentos << limpia;
  }
  if (argumentos.isEmpty()) return std::nullopt;
  // Braces evaluate from left to right, so the program has left the list before the rest is copied
  // as arguments.
  tOrdenPrograma orden{argumentos.takeFirst(), argumentos};
  return orden;
}

bool Iniciar_Editor_Textos() {
  QProcess consulta;
  consulta.start("xdg-mime", {"query", "default", "text/plain"});
  // Blocks the caller for up to five seconds; a missing xdg-mime also ends here with false.
  if (!consulta.waitForFinished(5000)) return false;
  const QString entrada = QString::fromUtf8(consulta.readAllStandardOutput()).trimmed();
  // The answer must be a bare file name, because it is looked up below the application folders.
  if (entrada.isEmpty() || entrada.contains('/')) return false;
  const QString ruta = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, entrada);
  QFile fichero(ruta);
  if (ruta.isEmpty() || !fichero.open(QIODevice::ReadOnly)) return false;
  const std::optional<tOrdenPrograma> orden = Orden_Entrada_Escritorio(QString::fromUtf8(fichero.readAll()));
  if (!orden) return false;
  const QString programa = QStandardPaths::findExecutable(orden->Programa);
  qint64 pid = 0;
  if (programa.isEmpty() || !QProcess::startDetached(programa, orden->Argumentos, QString(), &pid)) return false;
  // The path is stored with its links resolved, since the /proc link it is later compared with
  // also leads to the real file.
  Iniciados().push_back({pid, QFileInfo(programa).canonicalFilePath()});
  return true;
}

std::vector<tEditorIniciado> Editores_Vivos(const std::vector<tEditorIniciado>& iniciados) {
  std::vector<tEditorIniciado> vivos;
  for (const tEditorIniciado& e : iniciados) {
    // The link resolves to nothing once the process is gone, and to another path when its number
    // now belongs to a different program.
    const QString exe = QFileInfo(QString("/proc/%1/exe").arg(e.Pid)).canonicalFilePath();
    if (e.Pid > 0 && !exe.isEmpty() && exe == e.Programa) vivos.push_back(e);
  }
  return vivos;
}

void Cerrar_Editores_Textos() {
  const std::vector<tEditorIniciado> vivos = Editores_Vivos(Iniciados());
  // Emptied before the early returns, so each started editor is considered in one closing call at
  // most.
  Iniciados().clear();
  if (vivos.empty() || !qGuiApp) return;
  // Null when Qt runs on another platform plugin, such as Wayland; nothing is sent then.
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return;
  auto atomo = [c](const char* nombre) -> xcb_atom_t {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(nombre)), nombre), nullptr);
    const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return a;
  };
  const xcb_atom_t lista = atomo("_NET_CLIENT_LIST"), pidVentana = atomo("_NET_WM_PID");
  const xcb_atom_t protocolos = atomo("WM_PROTOCOLS"), cerrar = atomo("WM_DELETE_WINDOW");
  if (lista == XCB_ATOM_NONE || pidVentana == XCB_ATOM_NONE || protocolos == XCB_ATOM_NONE) return;
  const xcb_window_t raiz = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  // The length is counted in 32-bit units, so at most 4096 windows are read.
  xcb_get_property_reply_t* ventanas =
      xcb_get_property_reply(c, xcb_get_property(c, 0, raiz, lista, XCB_ATOM_WINDOW, 0, 4096), nullptr);
  if (!ventanas) return;
  const int numero = xcb_get_property_value_length(ventanas) / static_cast<int>(sizeof(xcb_window_t));
  const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(ventanas));
  for (int i = 0; i < numero; ++i) {
    xcb_get_property_reply_t* p =
        xcb_get_property_reply(c, xcb_get_property(c, 0, ids[i], pidVentana, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    // A window without the property gives a zero-length value, so the length is checked before the
    // number is read.
    const bool nuestra = p && xcb_get_property_value_length(p) == 4 &&
                         std::any_of(vivos.begin(), vivos.end(), [p](const tEditorIniciado& e) {
                           return e.Pid == *static_cast<const uint32_t*>(xcb_get_property_value(p));
                         });
    std::free(p);
    if (!nuestra) continue;
    xcb_client_message_event_t aviso{};
    aviso.response_type = XCB_CLIENT_MESSAGE;
    aviso.format = 32;
    aviso.window = ids[i];
    aviso.type = protocolos;
    aviso.data.data32[0] = cerrar;
    aviso.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the X server delivers the event to the client that created the
    // window.
    xcb_send_event(c, 0, ids[i], XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&aviso));
  }
  std::free(ventanas);
  // xcb only queues the requests; without the flush the messages could still be in the buffer when
  // the program ends.
  xcb_flush(c);
}

}  // namespace nrv
