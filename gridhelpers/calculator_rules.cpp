/*
 * Holds the calculator's rules without any widget: what each button does to the display, the
 * operand panels, the memory and the constant. The display text is itself the current number, read
 * back with Valor, while a_ carries the running result and operacion_ the operation still waiting
 * for its second operand. Three flags steer the next key: numeroNuevo_ starts a fresh number,
 * limpiarPaneles_ clears a finished calculation and mostrarPendiente_ moves the running result to
 * the first operand. Number texts, currency conversion and the placing of the window are here too.
 */
#include "gridhelpers/calculator_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "foundation/core/util_sistema.h"
#include "platform/dataset/format_settings.h"
#include "platform/os/format_settings.h"

namespace nrv {

namespace {

// The text before the bar is the short hint and the text after it the long one, the same shape
// that Hint_Registro builds for a register with a value.
constexpr const char* kMemoriaVacia = "Vacía|La memoria no tiene valor asignado";
constexpr const char* kConstanteVacia = "Vacía|La constante no tiene valor asignado";

// Asked for each time, so a change of the format settings takes effect at once.
QChar Separador() { return QChar(platform::os::ProcessFormatSettings().DecimalSeparator); }

// A memory of 12.5 gives "12.5|El valor de la memoria es 12.5", with the separator in force.
QString Hint_Registro(double valor, const char* texto) {
  const QString numero = Texto_Numero(valor);
  return QString("%1|%2 %3").arg(numero, QString::fromUtf8(texto), numero);
}

}  // namespace

// Writes a number with up to 15 significant digits and no trailing zeros. It takes the digits and
// the exponent from the scientific form and places the separator itself: 1234.5 yields the digits
// 12345 and exponent 3, so four digits go before the separator.
QString Texto_Numero(double valor) {
  // Covers negative zero as well, so "-0" is never shown. The digit handling below needs a finite
  // number, since "inf" or "nan" has no exponent to find.
  if (valor == 0 || !std::isfinite(valor)) return "0";
  char buffer[64];
  // Precision 14 means one digit before the point and 14 after it, 15 in all. That hides binary
  // rounding: 0.1 + 0.2 becomes 0.3.
  const auto escrito = std::to_chars(buffer, buffer + sizeof buffer, valor, std::chars_format::scientific, 14);
  std::string texto(buffer, escrito.ptr);
  const bool negativo = texto[0] == '-';
  if (negativo) texto.erase(0, 1);
  const size_t e = texto.find('e');
  const int exponente = std::atoi(texto.c_str() + e + 1);
  std::string cifras = texto.substr(0, e);
  cifras.erase(1, 1);  // the point after the first digit
  while (cifras.size() > 1 && cifras.back() == '0') cifras.pop_back();
  const std::string separador(1, platform::os::ProcessFormatSettings().DecimalSeparator);
  std::string resultado;
  // Plain notation reaches from exponent -5 to 14. 0.00001 is still written out, 0.0000015 becomes
  // 1.5E-6, and 1e15 becomes 1E15, all with the separator in force.
  if (exponente >= 15 || exponente < -5) {
    resultado = cifras.substr(0, 1);
    if (cifras.size() > 1) resultado += separador + cifras.substr(1);
    resultado += "E" + std::to_string(exponente);
  } else if (exponente >= 0) {
    const size_t enteros = static_cast<size_t>(exponente) + 1;
    // Round numbers lost their zeros above and get them back here: 1500 has the digits 15 and
    // needs four places, so two zeros follow.
    if (cifras.size() <= enteros) {
      resultado = cifras + std::string(enteros - cifras.size(), '0');
    } else {
      resultado = cifras.substr(0, enteros) + separador + cifras.substr(enteros);
    }
  } else {
    // The zeros between the separator and the first digit number one less than the negative
    // exponent: 0.05 has exponent -2 and gets one.
    resultado = "0" + separador + std::string(static_cast<size_t>(-exponente - 1), '0') + cifras;
  }
  return QString::fromStdString((negativo ? "-" : "") + resultado);
}

bool Leer_Numero(const QString& texto, double& valor) {
  return platform::dataset::TryTextToFloat(texto.toStdString(), valor);
}

// Symbols for the panels only. The minus is an en dash, so it cannot be compared with a typed "-".
// An unknown code gives a space, which leaves a panel that does not count as empty.
QString Simbolo_Operacion(int operacion) {
  switch (operacion) {
    case opSumar: return "+";
    case opRestar: return QString(QChar(0x2013));  // "–", character 150 of the code page
    case opMultiplicar: return "x";
    case opDividir: return "/";
    case opPorcentaje: return "%";
    default: return " ";
  }
}

// Both registers start with an empty panel, the sign for "no value", so their hints must say the
// same.
tCalculadora::tCalculadora(tServicioAvisos& avisos, bool puedeEnviar) : avisos_(avisos), puedeEnviar_(puedeEnviar) {
  paneles_.Hint_Memoria = QString::fromUtf8(kMemoriaVacia);
  paneles_.Hint_Constante = QString::fromUtf8(kConstanteVacia);
}

// Reads the number back from the display text, so later steps work with what the user sees,
// rounded to the digits shown. An empty or unreadable display counts as 0.
double tCalculadora::Valor() const {
  double valor = 0;
  if (!Leer_Numero(paneles_.Display, valor)) return 0;
  return valor;
}

// Zero is shown as an empty display. The next digit typed replaces the value instead of extending
// it.
void tCalculadora::Poner_Valor(double valor) {
  paneles_.Display = valor == 0 ? QString() : Texto_Numero(valor);
  numeroNuevo_ = true;
}

// Leaves the display alone, because Teclear calls this while a result may still be standing there.
void tCalculadora::Vaciar_Paneles() {
  paneles_.Operando1.clear();
  paneles_.Operacion.clear();
  paneles_.Operando2.clear();
  paneles_.Operacion_Nueva.clear();
}

// Enters a digit, the separator or a whole number. For 2 + 3 x 4, the panels read "2 + 3 x" with 5
// on display; typing 4 turns them into "5 x" and shows 4.
void tCalculadora::Teclear(const QString& texto) {
  // Clearing must come before the pending operation is redrawn. After 2 + 3 = + both flags are
  // set, and the next digit first wipes the old operands and then writes "5 +".
  if (limpiarPaneles_) {
    Vaciar_Paneles();
    limpiarPaneles_ = false;
  }
  if (mostrarPendiente_) {
    paneles_.Operando1 = Texto_Numero(a_);
    paneles_.Operacion = Simbolo_Operacion(operacion_);
    paneles_.Operando2.clear();
    paneles_.Operacion_Nueva.clear();
    mostrarPendiente_ = false;
  }
  QString& display = paneles_.Display;
  // A number that begins with the separator gets a leading 0. A second separator in the same
  // number is ignored, and so is one that would exceed kMaxDisplay.
  if (texto == "." || texto == QString(Separador())) {
    if (numeroNuevo_) {
      display = QString("0") + Separador();
    } else if (!display.contains(Separador()) && display.size() < kMaxDisplay) {
      display += Separador();
    }
    numeroNuevo_ = false;
    return;
  }
  // The text replaces the display whatever its length, which lets Recuperar and Pegar pass a
  // complete number. Only added digits are held to kMaxDisplay.
  if (numeroNuevo_) {
    display = texto;
    numeroNuevo_ = false;
  } else if (display.size() < kMaxDisplay) {
    display += texto;
  }
}

// With a value on display, the operator either opens a calculation, replaces an operator just
// pressed, or finishes the waiting operation and queues itself. With an empty display it can only
// change the operator already shown.
void tCalculadora::Operador(int operacion) {
  if (Hay_Valor()) {
    if (operacion_ == opNinguna) {
      a_ = Valor();
      paneles_.Operando1 = Texto_Numero(a_);
      paneles_.Operando2.clear();
      operacion_ = operacion;
      paneles_.Operacion = Simbolo_Operacion(operacion);
      paneles_.Display.clear();
      paneles_.Operacion_Nueva.clear();
    } else if (!paneles_.Operacion_Nueva.isEmpty()) {
      operacion_ = operacion;
      paneles_.Operacion_Nueva = Simbolo_Operacion(operacion);
    } else {
      b_ = Valor();
      paneles_.Operando1 = Texto_Numero(a_);
      paneles_.Operando2 = Texto_Numero(b_);
      // Calcular still needs the previous operator, so the new one is stored only afterwards. On a
      // division by zero everything has been reset and the operator is dropped.
      if (!Calcular()) return;
      operacion_ = operacion;
      paneles_.Operacion_Nueva = Simbolo_Operacion(operacion);
    }
    mostrarPendiente_ = true;
    numeroNuevo_ = true;
  } else if (Operacion_Mostrada()) {
    operacion_ = operacion;
    paneles_.Operacion = Simbolo_Operacion(operacion);
  }
}

// Applies the waiting operation to a_ and b_ and leaves the result in a_ and on the display. The
// percentage takes b_ per cent of a_: 200 % 15 gives 30. False means a division by zero that has
// already been reported; an overflow leaves by exception.
bool tCalculadora::Calcular() {
  double resultado = a_;
  switch (operacion_) {
    case opSumar: resultado = a_ + b_; break;
    case opRestar: resultado = a_ - b_; break;
    case opMultiplicar: resultado = a_ * b_; break;
    case opDividir:
      if (b_ == 0) {
        Error_Division();
        return false;
      }
      resultado = a_ / b_;
      break;
    case opPorcentaje: resultado = a_ * b_ / 100; break;
    default: break;
  }
  a_ = Comprobar(resultado, false);
  if (Hay_Valor()) paneles_.Display = Texto_Numero(a_);
  return true;
}

// Passes a finite result through. Otherwise it resets the calculation before throwing, so an
// infinite or undefined value never reaches a panel or a register. The flag only chooses the
// message.
double tCalculadora::Comprobar(double resultado, bool raiz) {
  if (std::isfinite(resultado)) return resultado;
  Reiniciar_Calculo();
  throw EErrorMatematico(raiz ? "Operación de coma flotante no válida" : "Desbordamiento de coma flotante");
}

// Used after errors. Memory and constant keep their values, since only the calculation is lost.
void tCalculadora::Reiniciar_Calculo() {
  a_ = 0;
  b_ = 0;
  operacion_ = opNinguna;
  paneles_.Display.clear();
  Vaciar_Paneles();
  numeroNuevo_ = true;
  limpiarPaneles_ = true;
  mostrarPendiente_ = false;
}

// Callers must stop after this call, because the operands and the operation they were working with
// are gone.
void tCalculadora::Error_Division() {
  avisos_.Mostrar("", "División por cero", taError);
  Reiniciar_Calculo();
}

// Calculates only with a complete pair of operands. After "12 +" with an empty display nothing is
// worked out and the operation stays open: typing 3 next shows "12 +" again with 3 on display.
void tCalculadora::Igual() {
  if (operacion_ != opNinguna && Hay_Valor() && paneles_.Operacion_Nueva.isEmpty()) {
    b_ = Valor();
    paneles_.Operando1 = Texto_Numero(a_);
    paneles_.Operando2 = Texto_Numero(b_);
    if (Calcular()) {
      // The result lives on in the display, from which the next operator reads it as its first
      // operand.
      a_ = 0;
      b_ = 0;
      operacion_ = opNinguna;
    }
  }
  numeroNuevo_ = true;
  limpiarPaneles_ = true;
}

// Decides what Enter means. With "2 + 3" entered the second operand panel is still empty, so the
// first Enter calculates 5 and fills it; a second Enter then asks to send, if sending is enabled.
tAccionIntro tCalculadora::Intro() {
  if ((Operacion_Mostrada() && paneles_.Operando2.isEmpty()) || !Enviar_Habilitado()) {
    Igual();
    return tAccionIntro::Calcular;
  }
  return tAccionIntro::Enviar;
}

void tCalculadora::Retroceso() {
  QString& display = paneles_.Display;
  // With a second operand or a new operator in the panels the display holds a calculated result,
  // and single digits are not taken from that.
  if (display.isEmpty() || !paneles_.Operacion_Nueva.isEmpty() || !paneles_.Operando2.isEmpty()) return;
  if (display.size() == 1) {
    display.clear();
    return;
  }
  display.chop(1);
  // Taking the last digit from "-5" would leave a lone minus, which is not a number.
  if (display == "-") display.clear();
}

// A full display is left as it is, since a minus would need one more character. The new-number
// flag is not touched, so further digits still extend the number.
void tCalculadora::Cambiar_Signo() {
  if (!Hay_Valor() || paneles_.Display.size() >= kMaxDisplay) return;
  const double valor = Valor();
  paneles_.Display = Texto_Numero(valor == 0 ? 0.0 : -valor);
}

// Takes back the latest entry, in this order: a newly pressed operator; the operator of "2 +",
// which puts 2 back on the display; the second operand of "2 + 3". For a finished calculation
// still in the panels it clears everything.
void tCalculadora::Borrar() {
  if (!paneles_.Operacion_Nueva.isEmpty()) {
    paneles_.Operacion_Nueva.clear();
    operacion_ = opNinguna;
    numeroNuevo_ = true;
  } else if (!Hay_Valor() && Operacion_Mostrada()) {
    paneles_.Display = paneles_.Operando1;
    paneles_.Operando1.clear();
    paneles_.Operacion.clear();
    operacion_ = opNinguna;
    numeroNuevo_ = true;
  } else if (operacion_ != opNinguna) {
    paneles_.Display.clear();
    numeroNuevo_ = true;
  } else if (Operacion_Mostrada()) {
    Borrar_Todo();
  } else {
    paneles_.Display.clear();
    numeroNuevo_ = true;
  }
}

// Memory and constant survive. Unlike Reiniciar_Calculo it leaves limpiarPaneles_ off, as the
// panels are already empty.
void tCalculadora::Borrar_Todo() {
  a_ = 0;
  b_ = 0;
  operacion_ = opNinguna;
  paneles_.Display.clear();
  Vaciar_Paneles();
  numeroNuevo_ = true;
  limpiarPaneles_ = false;
  mostrarPendiente_ = false;
}

// Bundles references to the memory's value, panel and hint with its texts, so the shared register
// methods write straight into these members even through a const tRegistro.
tCalculadora::tRegistro tCalculadora::Memoria() {
  return {memoria_, paneles_.Memoria, paneles_.Hint_Memoria, "M", "El valor de la memoria es", kMemoriaVacia};
}

tCalculadora::tRegistro tCalculadora::Constante() {
  return {constante_, paneles_.Constante, paneles_.Hint_Constante, "K", "El valor de la constante es",
          kConstanteVacia};
}

// The letter in the panel is also the mark that the register is in use; Recuperar and
// Borrar_Registro test it, so a stored 0 still counts as a value.
void tCalculadora::Fijar_Registro(const tRegistro& registro, double valor) {
  registro.Valor = valor;
  registro.Panel = registro.Letra;
  registro.Hint = Hint_Registro(valor, registro.Texto);
  numeroNuevo_ = true;
}

// The flag is set before Teclear so that the recalled number replaces the display, and again after
// it so that the next digit does not extend that number.
void tCalculadora::Recuperar(const tRegistro& registro) {
  if (registro.Panel.isEmpty()) return;
  numeroNuevo_ = true;
  Teclear(Texto_Numero(registro.Valor));
  numeroNuevo_ = true;
}

void tCalculadora::Borrar_Registro(const tRegistro& registro) {
  if (registro.Panel.isEmpty()) return;
  registro.Valor = 0;
  registro.Panel.clear();
  registro.Hint = QString::fromUtf8(registro.Vacio);
}

void tCalculadora::Memoria_Guardar() {
  if (Hay_Valor()) Fijar_Registro(Memoria(), Valor());
}

// Works on the memory and leaves the display as it is. The memory is the first operand except in a
// division, where it is the divisor: display 20 and memory 4 leave 5 in the memory.
void tCalculadora::Memoria_Operar(int operacion) {
  if (!Hay_Valor()) return;
  const double valor = Valor();
  double resultado = memoria_;
  switch (operacion) {
    case opSumar: resultado = memoria_ + valor; break;
    case opRestar: resultado = memoria_ - valor; break;
    case opMultiplicar: resultado = memoria_ * valor; break;
    case opDividir:
      if (memoria_ == 0) {
        Error_Division();
        return;
      }
      resultado = valor / memoria_;
      break;
    default: return;
  }
  // Comprobar runs before the register is written, so an overflow resets the calculation but the
  // memory keeps its former value.
  Fijar_Registro(Memoria(), Comprobar(resultado, false));
}

void tCalculadora::Memoria_Recuperar() { Recuperar(Memoria()); }
void tCalculadora::Memoria_Borrar() { Borrar_Registro(Memoria()); }

void tCalculadora::Constante_Guardar() {
  if (Hay_Valor()) Fijar_Registro(Constante(), Valor());
}

void tCalculadora::Constante_Recuperar() { Recuperar(Constante()); }
void tCalculadora::Constante_Borrar() { Borrar_Registro(Constante()); }

// Works on the display and leaves the constant unchanged. A waiting operation stays open: with
// constant 3, "2 + 10" times the constant shows 30, and "=" then gives 32. It does nothing without
// a constant or right after an operator that queued a result.
void tCalculadora::Constante_Operar(int operacion) {
  if (!Hay_Valor() || paneles_.Constante.isEmpty() || !paneles_.Operacion_Nueva.isEmpty()) return;
  const double valor = Valor();
  double resultado = valor;
  switch (operacion) {
    case opSumar: resultado = valor + constante_; break;
    case opRestar: resultado = valor - constante_; break;
    case opMultiplicar: resultado = valor * constante_; break;
    case opDividir:
      if (constante_ == 0) {
        Error_Division();
        return;
      }
      resultado = valor / constante_;
      break;
    default: return;
  }
  paneles_.Display = Texto_Numero(Comprobar(resultado, false));
  numeroNuevo_ = true;
  // With no operation waiting, the panels would still describe an earlier calculation that no
  // longer explains the display.
  if (operacion_ == opNinguna) {
    paneles_.Operando1.clear();
    paneles_.Operacion.clear();
    paneles_.Operando2.clear();
  }
}

// Clears bien when a division by zero was reported and the calculation reset; callers must then
// not write to the panels. A negative root becomes NaN, so that Comprobar resets and throws for
// it.
double tCalculadora::Aplicar_Funcion(double valor, bool raiz, bool& bien) {
  bien = true;
  if (raiz) return Comprobar(valor < 0 ? std::nan("") : std::sqrt(valor), true);
  if (valor == 0) {
    Error_Division();
    bien = false;
    return 0;
  }
  return Comprobar(1 / valor, false);
}

// Applies the root or the reciprocal to the first operand, the second or a lone number. Only the
// second keeps the operation open: "2 + 4" with the root shows 2, and "=" then gives 4.
void tCalculadora::Funcion(bool raiz) {
  const QString simbolo = raiz ? QString::fromUtf8("V¯") : QString("1/x");
  bool bien = true;
  // The display is empty after "9 +", so the function takes the 9 from its panel and the "+" is
  // dropped.
  if (!Hay_Valor() && Operacion_Mostrada()) {
    double valor = 0;
    Leer_Numero(paneles_.Operando1, valor);
    a_ = valor;
    paneles_.Operando2.clear();
    paneles_.Operacion_Nueva.clear();
    paneles_.Operacion = simbolo;
    a_ = Aplicar_Funcion(a_, raiz, bien);
    if (!bien) return;
    paneles_.Display = Texto_Numero(a_);
    operacion_ = opNinguna;
    numeroNuevo_ = true;
    limpiarPaneles_ = true;
  } else if (Hay_Valor() && operacion_ != opNinguna) {
    b_ = Valor();
    paneles_.Operando2.clear();
    paneles_.Operacion_Nueva.clear();
    const double resultado = Aplicar_Funcion(b_, raiz, bien);
    if (!bien) return;
    paneles_.Display = Texto_Numero(resultado);
    b_ = 0;
    numeroNuevo_ = true;
  } else if (Hay_Valor()) {
    a_ = Valor();
    paneles_.Operando1 = Texto_Numero(a_);
    paneles_.Operando2.clear();
    paneles_.Operacion_Nueva.clear();
    paneles_.Operacion = simbolo;
    a_ = Aplicar_Funcion(a_, raiz, bien);
    if (!bien) return;
    paneles_.Display = Texto_Numero(a_);
    operacion_ = opNinguna;
    numeroNuevo_ = true;
    limpiarPaneles_ = true;
  }
}

void tCalculadora::Inverso() { Funcion(false); }
void tCalculadora::Raiz_Cuadrada() { Funcion(true); }

namespace {

// One filled text is enough for the conversion buttons to be enabled; the rate is not looked at
// here, so Convertir checks for 0 itself.
bool Hay_Monedas() {
  const trInfoCalculadora& info = Info_Calculadora();
  return !info.texto1.empty() || !info.texto2.empty() || !info.texto3.empty() || !info.texto4.empty();
}

}  // namespace

// The exchange record: own currency name, foreign currency name, own
// symbol, foreign symbol, rate.
tBotonMoneda tCalculadora::Boton_Moneda_Propia() {
  const trInfoCalculadora& info = Info_Calculadora();
  if (!Hay_Monedas()) return {"", "Convertir a moneda propia", false};
  return {QString::fromStdString(info.texto3), QString("Convertir a %1").arg(QString::fromStdString(info.texto1)),
          true};
}

tBotonMoneda tCalculadora::Boton_Moneda_Divisa() {
  const trInfoCalculadora& info = Info_Calculadora();
  if (!Hay_Monedas()) return {"", "Convertir a moneda extranjera", false};
  return {QString::fromStdString(info.texto4), QString("Convertir a %1").arg(QString::fromStdString(info.texto2)),
          true};
}

// The rate is foreign units per own unit: at rate 2, 100 own become 200 foreign, and 200 foreign
// become 100 own. The operator panels show the source and the target symbol, and a waiting
// operation is dropped.
void tCalculadora::Convertir(bool aDivisa) {
  if (!Hay_Valor()) return;
  const trInfoCalculadora& info = Info_Calculadora();
  const QString propia = QString::fromStdString(info.texto3);
  const QString divisa = QString::fromStdString(info.texto4);
  a_ = Valor();
  paneles_.Operando1 = Texto_Numero(a_);
  b_ = info.cambio;
  paneles_.Operando2.clear();
  if (aDivisa) {
    a_ = Comprobar(a_ * b_, false);
    paneles_.Operacion = propia;
    paneles_.Operacion_Nueva = divisa;
  } else {
    if (b_ == 0) {
      Error_Division();
      return;
    }
    a_ = Comprobar(a_ / b_, false);
    paneles_.Operacion = divisa;
    paneles_.Operacion_Nueva = propia;
  }
  paneles_.Display = Texto_Numero(a_);
  operacion_ = opNinguna;
  numeroNuevo_ = true;
  limpiarPaneles_ = true;
  // Otherwise the next digit would redraw the converted amount as the first operand of an
  // operation that is no longer there.
  mostrarPendiente_ = false;
}

void tCalculadora::Convertir_Moneda_Propia() { Convertir(false); }
void tCalculadora::Convertir_Moneda_Divisa() { Convertir(true); }

// Text that is not a number is ignored without a message. The number is rewritten in the
// calculator's own form, and digits typed afterwards extend it, unlike after a recall.
void tCalculadora::Pegar(const QString& texto) {
  double valor = 0;
  if (!Leer_Numero(texto, valor)) return;
  numeroNuevo_ = true;
  Teclear(Texto_Numero(valor));
}

// An empty edit is no error. For unreadable text the value is forced to 0 and the message is
// returned for the caller to show.
tValorInicialCalculadora Valor_Inicial_Calculadora(const QString& textoEdit) {
  tValorInicialCalculadora inicial;
  if (textoEdit.isEmpty()) return inicial;
  if (!Leer_Numero(textoEdit, inicial.Valor)) {
    inicial.Valor = 0;
    inicial.Error = QString("El número \"%1\" no es correcto").arg(textoEdit);
  }
  return inicial;
}

// Opens the window over the button's top left corner if it fits. Too wide, it moves to the right
// edge and below the button, or above it: on a 1920 by 1080 screen, a 300 by 400 window for a 20
// pixel button at 1800, 900 lands at 1620, 500. Only too tall, its bottom lines up with the
// button's.
tRect Posicion_Calculadora(const tRect& boton, int ancho, int alto, const tRect& pantalla) {
  int x = boton.Left;
  int y = boton.Top;
  if (x + ancho > pantalla.Right()) {
    x = pantalla.Right() - ancho;
    y = boton.Bottom();
    if (y + alto > pantalla.Bottom()) y = boton.Top - alto;
  } else if (y + alto > pantalla.Bottom()) {
    y = boton.Bottom() - alto;
  }
  // The top edge wins over the bottom one, so on a low screen the display stays visible and the
  // lower rows may run off.
  return {x, std::max(y, pantalla.Top), ancho, alto};
}

}  // namespace nrv
