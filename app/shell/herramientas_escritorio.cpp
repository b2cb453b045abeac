#include "app/shell/herramientas_escritorio.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace nrv {

std::optional<tOrdenPrograma> Orden_Entrada_Escritorio(const QString& entrada) {
  bool enGrupo = false;
  QString exec;
  for (const QString& bruta : entrada.split('\n')) {
    const QString linea = bruta.trimmed();
    if (linea.startsWith('[')) {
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
  bool comillas = false, hay = false;
  for (qsizetype i = 0; i < exec.size(); ++i) {
    const QChar c = exec[i];
    if (comillas) {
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
  if (hay) partes << actual;
  QStringList argumentos;
  for (const QString& parte : partes) {
    // A lone field code goes; "%%" is a percent sign.
    if (parte.size() == 2 && parte[0] == '%' && parte[1] != '%') continue;
    QString limpia;
    for (qsizetype i = 0; i < parte.size(); ++i) {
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
  tOrdenPrograma orden{argumentos.takeFirst(), argumentos};
  return orden;
}

bool Iniciar_Editor_Textos() {
  QProcess consulta;
  consulta.start("xdg-mime", {"query", "default", "text/plain"});
  if (!consulta.waitForFinished(5000)) return false;
  const QString entrada = QString::fromUtf8(consulta.readAllStandardOutput()).trimmed();
  if (entrada.isEmpty() || entrada.contains('/')) return false;
  const QString ruta = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, entrada);
  QFile fichero(ruta);
  if (ruta.isEmpty() || !fichero.open(QIODevice::ReadOnly)) return false;
  const std::optional<tOrdenPrograma> orden = Orden_Entrada_Escritorio(QString::fromUtf8(fichero.readAll()));
  return orden && QProcess::startDetached(orden->Programa, orden->Argumentos);
}

}  // namespace nrv
