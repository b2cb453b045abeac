// The rules of the shared edit handlers, without widgets: which keys a
// number edit takes, when a date or a time typed by the user is good, how
// the arrow keys step a time, and the edit-state colours. The Qt hooks of
// edit_hooks.h apply them to live controls.
#pragma once

#include <QChar>
#include <QString>

#include "foundation/ui/appearance.h"

namespace platform::dataset {
class TField;
}

namespace nrv {

// The Tag of a number edit: real flag + 10 x signed flag.
constexpr int Etiqueta_Numero(bool real, bool conSigno) { return (real ? 1 : 0) + (conSigno ? 10 : 0); }

// What a number edit does with a typed character.
struct tTeclaNumero {
  bool Aceptada = false;
  QChar Caracter;  // the character to insert (the locale's separator for "." or ",")
};
tTeclaNumero Filtrar_Tecla_Numero(const QString& texto, int cursor, int etiqueta, QChar tecla, QChar separador);

// Edit-state colours: 0 read-only, 1 editable, 2 grey.
tColor Color_Estado(int estado);

bool Es_Fecha_Blanca(const QString& texto);
bool Es_Fecha_Valida(const QString& texto);
bool Es_Hora_Valida(const QString& texto);
// Empty or converting texts are valid; others are reported through the
// message box ("\"%s\" no es un valor real válido", kind 2) and are not.
bool Es_Real_Valido(const QString& texto);
bool Es_Entero_Valido(const QString& texto);

// Value kinds of a field.
enum tTipoValor { tvTexto = 0, tvEntero, tvReal, tvMoneda, tvFecha, tvFechaHora, tvHora, tvLogico, tvMemo, tvOtro };
bool Valor_Valido(const QString& texto, int tipo);
// The value kind of a field: integers (small, normal, word, auto-increment,
// large) and BCD numbers are tvEntero; a float field marked as currency is
// tvMoneda.
int Tipo_Valor_Campo(const platform::dataset::TField& campo);

// A date typed into a date field.
struct tValidacionFecha {
  bool Correcta = true;
  bool Vaciar = false;   // a blank date clears a field that may be blank
  QString Mensaje;       // the message to show when not correct
};
tValidacionFecha Validar_Fecha(const QString& texto, bool requerida);

// A time edit being left. textoAM: the AM text on AM/PM locales, else empty.
struct tValidacionHora {
  bool Correcta = true;
  QString Texto;    // the edit's text afterwards
  QString Mensaje;
};
tValidacionHora Validar_Hora(const QString& texto, const QString& textoAM);

// The Up or Down key on a time edit "hh:mm..." at a caret position; the
// text unchanged when the caret is elsewhere or the value is at its limit.
QString Paso_Hora(const QString& texto, int cursor, bool arriba, bool formatoAMPM);

// A key typed at the AM/PM part of a time edit (caret at 6 or beyond) on
// AM/PM locales: the first letter of either text picks it, a blank toggles.
// Every key there is swallowed; the result is the new text (unchanged when
// the key means nothing there). Before the 6th character a blank is
// swallowed and other keys pass (Tragada false).
struct tTeclaHora {
  bool Tragada = false;
  QString Texto;
};
tTeclaHora Tecla_Hora(const QString& texto, int cursor, QChar tecla, const QString& textoAM, const QString& textoPM);

// The time edit's input mask.
QString Mascara_Hora(bool formatoAMPM, const QString& textoAM, const QString& textoPM);
// The same as a field's edit mask ("!99:99;1;_", "!99:99 cc;1;_").
QString Mascara_Hora_Campo(bool formatoAMPM, const QString& textoAM, const QString& textoPM);

}  // namespace nrv
