// Small pieces the programs' windows share: the system's UTF-8 texts as Qt
// strings (with the "\r" line breaks they keep), a named push button with
// its hint, the centred row of a dialog's two buttons, a dialog's work run
// with its buttons off, and the flags of a dialog with only its title and
// close button.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include <QString>
#include <Qt>

class QHBoxLayout;
class QPushButton;
class QWidget;

namespace nrv {

inline constexpr Qt::WindowFlags kFlagsDialogo =
    Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint;

inline QString Q(const std::string& texto) { return QString::fromStdString(texto); }
inline QString Q(const char* texto) { return QString::fromUtf8(texto); }
// The system's texts keep "\r" as their line break.
inline QString Lineas(const std::string& texto) { return Q(texto).replace('\r', '\n'); }

// A push button named `nombre`; a hint "short|long" gives its tool tip
// (the short part) and status tip (the long one), a hint without "|" both.
QPushButton* Boton(QWidget* padre, const char* nombre, const char* texto, const char* hint = "");
// The two buttons centred, 12 pixels apart.
QHBoxLayout* Fila_Botones(QPushButton* a, QPushButton* b);
// Runs a dialog's work with `botones` off, the last being its cancel
// button: cancel comes back on and `despues` runs, also when the work
// throws. The work's answer (true: done).
bool Trabajar(std::initializer_list<QPushButton*> botones, const std::function<bool()>& trabajo,
              const std::function<void()>& despues);

}  // namespace nrv
