// TFormQRepPreview: the program's report preview, the shared preview window
// bound to the configuration: the save and load dialogs start in the
// configuration folder, the PDF dialog in the last PDF folder (DirPdf,
// stored back when a PDF is chosen), questions and messages through the
// program's message box.
//
// Vista_Previa_Informe shows the preview at once and generates a band
// report for the screen in it, the caption telling how far it went
// ("generando", then the page being laid out); it returns when the preview
// closes. Printing from the
// preview runs the report again for the printer (reports that mark what
// they printed do so only then).
#pragma once

#include <functional>

#include "platform/ui/report/band_report.h"
#include "platform/ui/report/report_preview.h"

class QPrinter;

namespace nrv {

class tConfiguracion;

class TFormQRepPreview : public platform::ui::report::TReportPreview {
  Q_OBJECT

 public:
  TFormQRepPreview(platform::ui::report::TReportPages& paginas, tConfiguracion& configuracion,
                   platform::ui::report::TPreviewOptions opciones = {}, QWidget* owner = nullptr);
};

// Shows the report's preview modally. Every caller allows printing and saving.
// `impreso`, when given, is told the pages (0-based, -1 the last) of each
// print from the preview that the printer took whole.
void Vista_Previa_Informe(platform::ui::report::TBandReport& informe, bool imprimir = true, bool grabar = true,
                          std::function<void(int primera, int ultima)> impreso = {});
// Prints the report, laid out for the printer, on the default printer
// (`preparar` may set the printer up first); false, after saying so, when
// the printer did not take it.
bool Imprimir_Informe(platform::ui::report::TBandReport& informe,
                      const std::function<void(QPrinter&)>& preparar = {});

}  // namespace nrv
