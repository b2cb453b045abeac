// Seleccionar_Directorio: the shared folder browser ("Selección de
// directorio", DlgSelDir). It opens over the active window, titled with the
// caller's text and starting at a folder, and on OK writes the chosen folder
// into an edit (into the field behind it when the edit is data-aware); the
// edit then gets the focus.
#pragma once

#include <functional>
#include <optional>
#include <string>

class QLineEdit;
class QWidget;

namespace nrv {

// Opens the browser; the chosen folder, or nothing when cancelled.
std::optional<std::string> Elegir_Directorio(const std::string& titulo, const std::string& inicio,
                                             QWidget* padre = nullptr);
// The browser the program uses (tests put their own); empty: Elegir_Directorio.
extern std::function<std::optional<std::string>(const std::string& titulo, const std::string& inicio)>
    Dialogo_Seleccionar_Directorio;

void Seleccionar_Directorio(const std::string& titulo, const std::string& inicio, QLineEdit* edit);

}  // namespace nrv
