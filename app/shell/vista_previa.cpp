/*
 * Binds the shared report preview to the program's configuration and message boxes, and runs a
 * band report through it or straight to a printer. Vista_Previa_Informe opens the window, fills
 * its page document while it shows and then waits in it; Imprimir_Informe lays the report out and
 * prints it without a window.
 */
#include "app/shell/vista_previa.h"

#include <QDir>
#include <QPrinter>

#include "data/config.h"
#include "foundation/core/rutas.h"
#include "foundation/ui/message_box.h"
#include "platform/ui/report/report_texts.h"

namespace nrv {

namespace report = platform::ui::report;

TFormQRepPreview::TFormQRepPreview(report::TReportPages& paginas, tConfiguracion& configuracion,
                                   report::TPreviewOptions opciones, QWidget* owner)
    : report::TReportPreview(paginas, opciones, owner) {
  setObjectName("FormQRepPreview");
  StartFolder = QString::fromStdString(Directorio_Config());
  PdfFolder = QString::fromStdString(configuracion.Registro().Leer(cfg::DirPdf));
  PdfFolderChosen = [this, &configuracion](const QString& carpeta) {
    // Keeps the window's own copy in step with the stored one, which has native separators and is
    // cut to 255 characters. The configuration is held by reference and must outlive the window.
    PdfFolder = carpeta;
    configuracion.Registro().Fijar(cfg::DirPdf, QDir::toNativeSeparators(carpeta).left(255).toStdString());
  };
  Confirm = [](const QString& pregunta, const QString& titulo) {
    return Preguntar_Aviso(titulo, pregunta, false, taConfirmacion, baSiNo);
  };
  ShowMessage = [](const QString& texto) { Mostrar_Aviso("", texto, taAtencion); };
  ShowError = [](const QString& texto) { Mostrar_Aviso("", texto, taError); };
}

void Vista_Previa_Informe(report::TBandReport& informe, bool imprimir, bool grabar,
                          std::function<void(int primera, int ultima)> impreso) {
  // Declared before the window built over it, so it is destroyed after it.
  report::TReportDocument paginas;
  paginas.Title = informe.Title;
  TFormQRepPreview vista(paginas, Configuracion(), {.AllowPrint = imprimir, .AllowSave = grabar});
  // Holds the report by reference, which is sound because this function does not return before the
  // preview closes.
  vista.PagesForPrinter = [&informe]() -> std::unique_ptr<report::TReportPages> {
    return std::make_unique<report::TReportDocument>(informe.Generate(report::TDestination::Printer));
  };
  vista.Printed = std::move(impreso);
  // The window shows at once and tells how far the generation went.
  report::GenerateInPreview(informe, vista, report::TDestination::Preview, paginas);
  // A close asked meanwhile has been done.
  if (vista.isVisible()) vista.exec();
}

bool Imprimir_Informe(report::TBandReport& informe, const std::function<void(QPrinter&)>& preparar) {
  const report::TReportDocument paginas = informe.Generate(report::TDestination::Printer);
  QPrinter impresora(QPrinter::HighResolution);
  // Runs before the document name is set, so a name given here is replaced by the report's title.
  if (preparar) preparar(impresora);
  impresora.setDocName(paginas.ReportTitle());
  if (paginas.Print(impresora)) return true;
  Mostrar_Aviso("", platform::ui::report::textos::kNoSeImprime, taError);
  return false;
}

}  // namespace nrv
