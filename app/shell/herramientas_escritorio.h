// The desktop's tools the main window starts: the text editor the desktop
// opens plain text with. Its desktop entry is found through xdg-mime's
// default for text/plain and the XDG application folders, and its Exec line
// becomes a program and an argument list (field codes dropped), started
// without a shell. Nothing is looked for in the program's own folder.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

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
// cannot be started.
bool Iniciar_Editor_Textos();

inline constexpr const char* kSinEditorTextos = "No se encuentra el editor de textos del escritorio.";

}  // namespace nrv
