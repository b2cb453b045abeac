/*
 * Decides, from plain text and caret positions, what number, date and time edits accept and what
 * text they hold afterwards. Keystrokes go through the filtering and stepping functions, which
 * return the new character or text; finished text goes through the validators, which return a
 * verdict with its message. No state is kept between calls, so the caller passes the current text,
 * caret and AM/PM texts each time and applies the result itself. The two whole-number and
 * real-number checks differ from the rest in that they show their message themselves.
 */
#include "foundation/ui/edit_rules.h"

#include <algorithm>

#include "foundation/core/avisos.h"
#include "foundation/core/fecha_hora.h"
#include "platform/dataset/fields.h"

namespace nrv {

namespace {

bool Tiene_Signo(const QString& texto) { return texto.contains('-') || texto.contains('+'); }

}  // namespace

// The tag packs both flags as decimal digits: 11 is real and signed (11 % 10 = 1, 11 / 10 = 1), 10
// a signed integer, 1 an unsigned real.
tTeclaNumero Filtrar_Tecla_Numero(const QString& texto, int cursor, int etiqueta, QChar tecla, QChar separador) {
  const bool real = etiqueta % 10 == 1;
  const bool conSigno = etiqueta / 10 == 1;
  // Control characters such as Backspace and Enter must pass, or editing keys would stop working.
  if (tecla.unicode() < 32) return {true, tecla};
  if (tecla == separador || tecla == '.') {
    // One separator at most, and none in front of a sign. A typed "." comes back as the locale's
    // separator, so "12" becomes "12," where that is a comma.
    if (!real || texto.contains(separador) || (cursor == 0 && Tiene_Signo(texto))) return {};
    return {true, separador};
  }
  if (tecla == '+' || tecla == '-') {
    if (!conSigno || cursor != 0 || Tiene_Signo(texto)) return {};
    return {true, tecla};
  }
  if (tecla >= '0' && tecla <= '9') {
    // A digit here would land before the sign, turning "-3" into "5-3".
    if (cursor == 0 && Tiene_Signo(texto)) return {};
    return {true, tecla};
  }
  return {};
}

tColor Color_Estado(int estado) {
  switch (estado) {
    case 0: return Color_RGB(238, 238, 238);
    case 2: return Color_RGB(221, 221, 221);
    default: return Color_RGB(255, 255, 255);
  }
}

bool Es_Fecha_Blanca(const QString& texto) {
  // A partly filled date matches none of these forms, so it goes on to the real date check.
  return texto.isEmpty() || texto == "  /  /    " || texto == "__/__/____";
}

bool Es_Fecha_Valida(const QString& texto) {
  TDateTime fecha = 0;
  return TryStrToDate(texto.toStdString(), fecha);
}

bool Es_Hora_Valida(const QString& texto) {
  TDateTime hora = 0;
  return TryStrToTime(texto.toStdString(), hora);
}

namespace {

bool Es_Real(const QString& texto) {
  bool ok = false;
  QString normal = texto.trimmed();
  normal.replace(',', '.');
  normal.toDouble(&ok);
  return ok;
}

bool Es_Entero(const QString& texto) {
  bool ok = false;
  // A number beyond the 64-bit range fails the conversion and counts as invalid.
  texto.trimmed().toLongLong(&ok);
  return ok;
}

}  // namespace

bool Es_Real_Valido(const QString& texto) {
  if (texto.isEmpty() || Es_Real(texto)) return true;
  Servicio_Avisos().Mostrar("Error", QString("\"%1\" no es un valor real válido").arg(texto).toStdString(), taAtencion);
  return false;
}

bool Es_Entero_Valido(const QString& texto) {
  if (texto.isEmpty() || Es_Entero(texto)) return true;
  Servicio_Avisos().Mostrar("Error", QString("\"%1\" no es un valor entero válido").arg(texto).toStdString(),
                            taAtencion);
  return false;
}

// Silent, and stricter than Es_Entero_Valido and Es_Real_Valido: an empty text is not a valid
// number here.
bool Valor_Valido(const QString& texto, int tipo) {
  TDateTime valor = 0;
  switch (tipo) {
    case tvTexto:
    case tvMemo: return true;
    case tvEntero: return Es_Entero(texto);
    case tvReal:
    case tvMoneda: return Es_Real(texto);
    case tvFecha: return TryStrToDate(texto.toStdString(), valor);
    case tvHora: return TryStrToTime(texto.toStdString(), valor);
    case tvFechaHora: {
      const QString limpio = texto.trimmed();
      const int blanco = limpio.indexOf(' ');
      // The time part is optional; without a blank the whole text must be a date.
      if (blanco < 0) return TryStrToDate(limpio.toStdString(), valor);
      return TryStrToDate(limpio.left(blanco).toStdString(), valor) &&
             TryStrToTime(limpio.mid(blanco + 1).trimmed().toStdString(), valor);
    }
    case tvLogico:
      return texto.compare("TRUE", Qt::CaseInsensitive) == 0 || texto.compare("FALSE", Qt::CaseInsensitive) == 0;
    default: return false;
  }
}

tValidacionFecha Validar_Fecha(const QString& texto, bool requerida) {
  tValidacionFecha v;
  if (Es_Fecha_Blanca(texto)) {
    if (requerida) {
      v.Correcta = false;
      v.Mensaje = "No se puede dejar esta fecha en blanco";
    } else {
      v.Vaciar = true;
    }
    return v;
  }
  if (!Es_Fecha_Valida(texto)) {
    v.Correcta = false;
    v.Mensaje = QString("La fecha \"%1\" no es correcta").arg(texto);
  }
  return v;
}

tValidacionHora Validar_Hora(const QString& texto, const QString& textoAM) {
  tValidacionHora v;
  v.Texto = texto;
  QString limpio = texto;
  limpio.remove('_');
  limpio = limpio.trimmed();
  // An untouched mask such as "__:__" reduces to ":" and is accepted as no time.
  if (limpio.isEmpty() || limpio == ":") return v;
  bool bien = Es_Hora_Valida(limpio);
  const QString cabeza = texto.left(5);
  const int rayas = static_cast<int>(cabeza.count('_'));
  // Removing the placeholders could hide a gap, so they are counted in the original text. Only a
  // missing leading digit is allowed: "_9:30" may pass, "1_:30" and "09:3_" may not.
  if (rayas > 1 || (rayas == 1 && !cabeza.startsWith('_'))) bien = false;
  if (bien && !textoAM.isEmpty() && texto.size() >= 7) {
    const QString cola = texto.mid(6);
    // An AM/PM part left unfilled defaults to AM: "09:30 __" becomes "09:30 AM".
    if (std::all_of(cola.begin(), cola.end(), [](QChar c) { return c == '_'; })) v.Texto = texto.left(6) + textoAM;
  }
  if (!bien) {
    v.Correcta = false;
    v.Mensaje = QString("La hora \"%1\" no es correcta").arg(texto);
  }
  return v;
}

QString Paso_Hora(const QString& texto, int cursor, bool arriba, bool formatoAMPM) {
  if (texto.size() < 5) return texto;
  // Placeholders count as blanks, so "_9" reads as 9 and "__" as 0.
  auto numero = [](QString parte) {
    parte.replace('_', ' ');
    bool ok = false;
    const int n = parte.trimmed().toInt(&ok);
    return ok ? n : 0;
  };
  auto dos = [](int n) { return QString("%1").arg(n, 2, 10, QChar('0')); };
  if (cursor == 0 || cursor == 1) {
    int hora = numero(texto.left(2));
    const int tope = formatoAMPM ? 12 : 23;
    if (arriba && hora < tope) ++hora;
    if (!arriba && hora > 0) --hora;
    return dos(hora) + texto.mid(2);
  }
  if (cursor == 3 || cursor == 4) {
    int minuto = numero(texto.mid(3, 2));
    // Minutes stop at 59 without carrying into the hour, and either minute digit steps by one:
    // "09:30" goes to "09:31".
    if (arriba && minuto < 59) ++minuto;
    if (!arriba && minuto > 0) --minuto;
    return texto.left(3) + dos(minuto) + texto.mid(5);
  }
  return texto;
}

tTeclaHora Tecla_Hora(const QString& texto, int cursor, QChar tecla, const QString& textoAM, const QString& textoPM) {
  tTeclaHora r{false, texto};
  if (cursor < 6) {
    r.Tragada = tecla == ' ';
    return r;
  }
  r.Tragada = true;
  // Padding to six characters keeps the AM/PM text at index 6 even when the edit holds only
  // "09:30".
  const QString cabeza = texto.left(6).leftJustified(6, ' ');
  const QChar letra = tecla.toUpper();
  if (!textoAM.isEmpty() && letra == textoAM.at(0).toUpper()) {
    r.Texto = cabeza + textoAM;
  } else if (!textoPM.isEmpty() && letra == textoPM.at(0).toUpper()) {
    r.Texto = cabeza + textoPM;
  } else if (tecla == ' ') {
    // Only the first letter is compared, and anything other than AM turns into AM: "09:30 AM"
    // gives PM, "09:30 __" gives AM.
    const bool esAM = !textoAM.isEmpty() && texto.size() > 6 && texto.at(6).toUpper() == textoAM.at(0).toUpper();
    r.Texto = cabeza + (esAM ? textoPM : textoAM);
  }
  return r;
}

QString Mascara_Hora(bool formatoAMPM, const QString& textoAM, const QString& textoPM) {
  if (!formatoAMPM) return "99:99;_";
  // The longer text sets the width so that either fits; "AM" and "PM" give "99:99 xx;_".
  const int largo = static_cast<int>(std::max(textoAM.size(), textoPM.size()));
  return QString("99:99 %1;_").arg(QString(largo, 'x'));
}

QString Mascara_Hora_Campo(bool formatoAMPM, const QString& textoAM, const QString& textoPM) {
  if (!formatoAMPM) return "!99:99;1;_";
  const int largo = static_cast<int>(std::max(textoAM.size(), textoPM.size()));
  return QString("!99:99 %1;1;_").arg(QString(largo, 'c'));
}

int Tipo_Valor_Campo(const platform::dataset::TField& campo) {
  using namespace platform::dataset;
  switch (campo.DataType()) {
    case ftString:
    case ftFixedChar:
    case ftWideString: return tvTexto;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftBCD: return tvEntero;
    case ftFloat: {
      const auto* real = dynamic_cast<const TFloatField*>(&campo);
      // A float field that is not a TFloatField counts as a plain real.
      return real && real->Currency() ? tvMoneda : tvReal;
    }
    case ftCurrency: return tvMoneda;
    case ftDate: return tvFecha;
    case ftDateTime: return tvFechaHora;
    case ftTime: return tvHora;
    case ftBoolean: return tvLogico;
    case ftMemo:
    case ftFmtMemo: return tvMemo;
    // Valor_Valido rejects every text for this kind.
    default: return tvOtro;
  }
}

}  // namespace nrv
