// The desk calculator without widgets: the four operations and percentage,
// square root and reciprocal, memory M, constant K, currency conversion and
// the panels that show the operation being done.
//
// The display and the panels are texts; an empty display has no value (its
// value is 0). Numbers are shown in the general format with 15 significant
// digits and the process's decimal separator. A division by zero is
// reported as "División por cero" and resets the calculation (M and K
// stay). Any other result that is no finite number (the square root of a
// negative number, an overflow) resets the calculation the same way and is
// raised as EErrorMatematico for the global error handler: a NaN or an
// infinity never reaches the display.
#pragma once

#include <QString>

#include "foundation/core/avisos.h"
#include "foundation/ui/screen_rules.h"
#include "platform/os/exceptions.h"

namespace nrv {

class EErrorMatematico : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

// At most this many characters are typed into the display.
constexpr int kMaxDisplay = 23;

// A number as the calculator shows it ("1234,5", "1,5E20", "-2E-7").
QString Texto_Numero(double valor);
// A text of the display or the clipboard as a number (the process's decimal
// separator or "."); false when it is none.
bool Leer_Numero(const QString& texto, double& valor);

// Pending operations, as the panels show them.
enum tOperacion { opNinguna = 0, opSumar, opRestar, opMultiplicar, opDividir, opPorcentaje };
QString Simbolo_Operacion(int operacion);

// The panels of the calculator window.
struct tPanelesCalculadora {
  QString Display;
  QString Operando1;
  QString Operacion;
  QString Operando2;
  QString Operacion_Nueva;
  QString Memoria;          // "M" while the memory holds a value
  QString Hint_Memoria;
  QString Constante;        // "K" while the constant holds a value
  QString Hint_Constante;
};

// One of the two currency buttons.
struct tBotonMoneda {
  QString Texto;
  QString Hint;
  bool Habilitado = false;
};

// What Enter does.
enum class tAccionIntro { Calcular, Enviar };

class tCalculadora {
 public:
  // puedeEnviar: opened for an edit (Enviar sends the result to it).
  tCalculadora(tServicioAvisos& avisos, bool puedeEnviar);

  const tPanelesCalculadora& Paneles() const { return paneles_; }
  bool Puede_Enviar() const { return puedeEnviar_; }
  bool Enviar_Habilitado() const { return puedeEnviar_ && !paneles_.Display.isEmpty(); }
  bool Copiar_Habilitado() const { return !paneles_.Display.isEmpty(); }
  // The value of the display (0 when empty).
  double Valor() const;
  int Operacion_Pendiente() const { return operacion_; }

  // The number the calculator opens on: nothing for 0.
  void Poner_Valor(double valor);

  // A digit "0" to "9", the decimal point "." (or the process's separator),
  // or a whole number's text (memory, constant, paste).
  void Teclear(const QString& texto);
  void Operador(int operacion);
  void Igual();
  tAccionIntro Intro();
  void Retroceso();
  void Cambiar_Signo();
  void Borrar();       // "CL"
  void Borrar_Todo();  // "CA"

  void Memoria_Guardar();
  void Memoria_Recuperar();
  void Memoria_Borrar();
  void Memoria_Operar(int operacion);  // opSumar, opRestar, opMultiplicar, opDividir
  void Constante_Guardar();
  void Constante_Recuperar();
  void Constante_Borrar();
  void Constante_Operar(int operacion);

  void Inverso();
  void Raiz_Cuadrada();

  // The currency buttons from the exchange record (Info_Calculadora).
  static tBotonMoneda Boton_Moneda_Propia();
  static tBotonMoneda Boton_Moneda_Divisa();
  void Convertir_Moneda_Propia();
  void Convertir_Moneda_Divisa();

  // Paste: a text that is no number is ignored.
  void Pegar(const QString& texto);

 private:
  // The memory or the constant, with its panel and hint.
  struct tRegistro {
    double& Valor;
    QString& Panel;
    QString& Hint;
    const char* Letra;
    const char* Texto;
    const char* Vacio;
  };
  tRegistro Memoria();
  tRegistro Constante();
  void Fijar_Registro(const tRegistro& registro, double valor);
  void Recuperar(const tRegistro& registro);
  void Borrar_Registro(const tRegistro& registro);

  bool Hay_Valor() const { return !paneles_.Display.isEmpty(); }
  bool Operacion_Mostrada() const { return !paneles_.Operacion.trimmed().isEmpty(); }
  void Vaciar_Paneles();
  // Carries out the pending operation on A and B; false after an error.
  bool Calcular();
  // A finite result, or the calculation reset and EErrorMatematico raised.
  double Comprobar(double resultado, bool raiz);
  void Error_Division();
  void Reiniciar_Calculo();
  // 1/x or the square root.
  void Funcion(bool raiz);
  double Aplicar_Funcion(double valor, bool raiz, bool& bien);
  void Convertir(bool aDivisa);

  tServicioAvisos& avisos_;
  bool puedeEnviar_;
  tPanelesCalculadora paneles_;
  double memoria_ = 0;
  double constante_ = 0;
  double a_ = 0;
  double b_ = 0;
  int operacion_ = opNinguna;
  bool numeroNuevo_ = true;
  bool limpiarPaneles_ = false;
  bool mostrarPendiente_ = false;
};

// What a calculator opened for an edit shows first: the edit's number
// (nothing for 0 or an empty text); a text that is no number shows nothing
// and gives the error "El número \"%s\" no es correcto".
struct tValorInicialCalculadora {
  double Valor = 0;
  QString Error;
};
tValorInicialCalculadora Valor_Inicial_Calculadora(const QString& textoEdit);

// Where a calculator opened from a button goes: at the button's top-left
// corner; past the screen's right edge it ends at the edge and goes below
// the button (above it when below passes the bottom edge); otherwise past
// the bottom edge its bottom meets the button's. Never above the screen's
// top.
tRect Posicion_Calculadora(const tRect& boton, int ancho, int alto, const tRect& pantalla);

}  // namespace nrv
