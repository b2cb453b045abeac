/*
 * Turns a menu item's tag into an exported file opened on the desktop. Exportar_cxGrid asks for a
 * path, writes the view, waits for the file and opens it, and it reaches the dialog, disk, clock
 * and error handler only through the functions in tServiciosExportacion. Servicios_Exportacion
 * fills those with the Qt versions. An empty path from the dialog stands for a cancelled export
 * and ends the run quietly.
 */
#include "gridhelpers/exportar_grid.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QThread>
#include <stdexcept>

#include "foundation/core/cursor_espera.h"
#include "foundation/core/escritorio.h"
#include "foundation/ui/error_handler.h"
#include "platform/ui/grid/grid_export.h"
#include "platform/ui/grid/grid_view.h"

namespace nrv {

namespace {

constexpr int kComprobaciones = 10;
constexpr int kEsperaComprobacion = 1000;

// "Ficheros de texto (*.txt)|*.txt" as Qt's name filter: the part before "|".
QString Filtro_Qt(const QString& filtro) { return filtro.section(u'|', 0, 0); }

}  // namespace

tDialogoExportacion Dialogo_Exportacion(int tag) {
  tDialogoExportacion dialogo;
  dialogo.Titulo = QStringLiteral("Seleccione el fichero de exportación");
  switch (tag) {
    case 0:
      dialogo.Filtro = QStringLiteral("Ficheros de texto (*.txt)|*.txt");
      dialogo.Extension = QStringLiteral(".txt");
      break;
    case 1:
      dialogo.Filtro = QStringLiteral("Ficheros Html (*.html;*.htm)|*.html;*.htm");
      dialogo.Extension = QStringLiteral(".html");
      break;
    case 2:
      dialogo.Filtro = QStringLiteral("Ficheros XML (*.xml)|*.xml");
      dialogo.Extension = QStringLiteral(".xml");
      break;
    case 3:
      dialogo.Filtro = QStringLiteral("Ficheros Excel (*.xlsx)|*.xlsx");
      dialogo.Extension = QStringLiteral(".xlsx");
      break;
    default:
      // Extension stays empty here, so the save dialog adds no suffix of its own.
      dialogo.Filtro = QStringLiteral("Todos los ficheros (*.*)|*.*");
      break;
  }
  return dialogo;
}

tServiciosExportacion Servicios_Exportacion() {
  tServiciosExportacion servicios;
  servicios.Elegir_Fichero = [](const tDialogoExportacion& dialogo) {
    QFileDialog seleccion(QApplication::activeWindow(), dialogo.Titulo, QString(), Filtro_Qt(dialogo.Filtro));
    seleccion.setAcceptMode(QFileDialog::AcceptSave);
    seleccion.setFileMode(QFileDialog::AnyFile);
    // Drops the leading dot, so ".xlsx" is passed as "xlsx"; an empty extension stays empty.
    seleccion.setDefaultSuffix(dialogo.Extension.mid(1));
    if (seleccion.exec() != QDialog::Accepted || seleccion.selectedFiles().isEmpty()) return QString();
    return seleccion.selectedFiles().first();
  };
  servicios.Existe = [](const QString& fichero) { return QFileInfo::exists(fichero); };
  servicios.Esperar = [](int milisegundos) {
    QApplication::processEvents();
    QThread::msleep(static_cast<unsigned long>(milisegundos));
  };
  servicios.Abrir = [](const QString& fichero) { Abrir_Documento(fichero.toStdString()); };
  servicios.Error = [](const QString& texto) {
    Manejar_Excepcion(std::make_exception_ptr(std::runtime_error(texto.toStdString())));
  };
  return servicios;
}

bool Exportar_cxGrid(platform::ui::grid::TGridView* vista, int tag, const tServiciosExportacion& servicios) {
  using platform::ui::grid::TExportFormat;
  // This range check is what makes the later cast from tag to TExportFormat valid.
  if (!vista || tag < 0 || tag > 3) return false;
  const QString fichero = servicios.Elegir_Fichero(Dialogo_Exportacion(tag));
  if (fichero.isEmpty()) return false;
  platform::ui::grid::TExportResult resultado;
  {
    tCursorEspera espera;
    // The tag is cast directly, so the order of TExportFormat's values must stay in step with the
    // cases of Dialogo_Exportacion.
    resultado = platform::ui::grid::ExportGrid(*vista, static_cast<TExportFormat>(tag), fichero);
  }
  if (!resultado.Ok) {
    servicios.Error(resultado.Error);
    return false;
  }
  {
    tCursorEspera espera;
    QApplication::processEvents();
    // Stops at the first check that finds the file, or after ten waits of 1000 ms, about ten
    // seconds in all. A file already there costs no wait.
    for (int vez = 0; vez < kComprobaciones && !servicios.Existe(resultado.Path); ++vez) servicios.Esperar(kEsperaComprobacion);
  }
  servicios.Abrir(resultado.Path);
  return true;
}

}  // namespace nrv
