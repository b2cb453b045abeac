// TFormQRepPreview: the program's report preview, the shared preview window
// bound to the configuration: the save and load dialogs start in the
// configuration folder, the PDF dialog in the last PDF folder (DirPdf,
// stored back when a PDF is chosen), questions and messages through the
// program's message box.
//
// Vista_Previa_Informe generates a band report for the screen, shows it
// in the preview and returns when the preview closes; printing from the
// preview runs the report again for the printer (reports that mark what
// they printed do so only then).
#pragma once

#include "platform/ui/report/band_report.h"
#include "platform/ui/report/report_preview.h"

namespace nrv {

class tConfiguracion;

class TFormQRepPreview : public platform::ui::report::TReportPreview {
  Q_OBJECT

 public:
  TFormQRepPreview(platform::ui::report::TReportPages& paginas, tConfiguracion& configuracion,
                   platform::ui::report::TPreviewOptions opciones = {}, QWidget* owner = nullptr);
};

// Shows the report's preview modally. Every caller allows printing and saving.
void Vista_Previa_Informe(platform::ui::report::TBandReport& informe, bool imprimir = true, bool grabar = true);

}  // namespace nrv
