/*
 * Hands the data-set fields one bundle of callbacks that turn dates and times into text and back
 * through the program's own conversion functions, so the fields keep no format rules of their own.
 */
#include "foundation/ui/formatos_campos.h"

#include "foundation/core/fecha_hora.h"
#include "platform/dataset/format_settings.h"

namespace nrv {

void Instalar_Formatos_Campos() {
  platform::dataset::TFormatSettings formatos;
  formatos.DateToText = [](double fecha) { return DateToStr(fecha); };
  formatos.TimeToText = [](double hora) { return TimeToStr(hora); };
  formatos.DateTimeToText = [](double fecha) { return DateTimeToStr(fecha); };
  formatos.TextToDate = [](const std::string& texto, double& fecha) { return TryStrToDate(texto, fecha); };
  formatos.TextToTime = [](const std::string& texto, double& hora) { return TryStrToTime(texto, hora); };
  // The search starts after leading blanks, so " 1/2/2024 10:30" splits before "10:30" and not at
  // the first character. Both parts must parse, and valor is written only on success.
  formatos.TextToDateTime = [](const std::string& texto, double& valor) {
    // A date, optionally followed by a blank and a time.
    const size_t blanco = texto.find(' ', texto.find_first_not_of(' '));
    TDateTime fecha = 0;
    TDateTime hora = 0;
    if (blanco == std::string::npos) {
      if (!TryStrToDate(texto, fecha)) return false;
      valor = fecha;
      return true;
    }
    if (!TryStrToDate(texto.substr(0, blanco), fecha) || !TryStrToTime(texto.substr(blanco + 1), hora)) return false;
    valor = fecha + hora;
    return true;
  };
  formatos.FormatDateTime = [](const std::string& formato, double valor) { return FormatDateTime(formato, valor); };
  platform::dataset::SetFormatSettings(std::move(formatos));
}

}  // namespace nrv
