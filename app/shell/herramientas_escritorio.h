// The desktop's tools the main window starts: the text editor the desktop
// opens plain text with. Its desktop entry is found through xdg-mime's
// default for text/plain and the XDG application folders, and its Exec line
// becomes a program and an argument list (field codes dropped), started
// without a shell. Nothing is looked for in the program's own folder.
//
// At exit the editors this program started are asked to close as a window
// is closed from its title bar (on X11, WM_DELETE_WINDOW to the windows of
// that process), so an editor with unsaved text asks the user first. No
// signal is sent: an editor that cannot be asked stays open. An editor
// that handed its file to one already running (single-instance editors)
// left no window of its own and nothing is closed.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace nrv {

struct tOrdenPrograma {
  QString Programa;
  QStringList Argumentos;
  bool operator==(const tOrdenPrograma&) const = default;
};

// The command of a desktop entry's text: the Exec line of its
// [Desktop Entry] group, split as the entry specification quotes it, field
// codes (%f, %U, ...) removed and "%%" kept as "%". Nothing without one.
std::optional<tOrdenPrograma> Orden_Entrada_Escritorio(const QString& entrada);

// Starts the desktop's text editor; false when the desktop names none or it
// cannot be started. The process is remembered for Cerrar_Editores_Textos.
bool Iniciar_Editor_Textos();
// Asks the windows of the editors started (still running the program that
// was started) to close.
void Cerrar_Editores_Textos();
// The started processes still running their program (a number the system
// gave to another program since is dropped).
struct tEditorIniciado {
  qint64 Pid = 0;
  QString Programa;  // the executable's full path
};
std::vector<tEditorIniciado> Editores_Vivos(const std::vector<tEditorIniciado>& iniciados);

inline constexpr const char* kSinEditorTextos = "No se encuentra el editor de textos del escritorio.";

}  // namespace nrv
