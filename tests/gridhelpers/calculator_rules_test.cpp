/*
 * Tests the calculator's arithmetic and panel texts without a window. Key sequences go through
 * Pulsar to a tCalculadora, whose state is then read from Paneles. Errors take two ways: a
 * division by zero is reported to the message service, while an invalid root or an overflow throws
 * EErrorMatematico with no message; both leave the display empty. The constructor's flag says
 * whether there is an edit to receive the result, which decides what Enter does. Currency
 * conversion reads a global record that its test clears before and after.
 */
#include "gridhelpers/calculator_rules.h"

#include <QStringList>

#include <gtest/gtest.h>

#include "foundation/core/util_sistema.h"
#include "tests/foundation/ui/avisos_grabados.h"

namespace nrv {
namespace {

// Presses the keys of a sequence separated by blanks: digits and "," type,
// + - x / % operate, = and Intro compute, and the named keys below.
void Pulsar(tCalculadora& c, const QString& secuencia) {
  // Names are compared with the whole piece between blanks, so keys must be separated: "5+3"
  // without blanks would be typed as three characters.
  for (const QString& tecla : secuencia.split(' ', Qt::SkipEmptyParts)) {
    if (tecla == "+") c.Operador(opSumar);
    else if (tecla == "-") c.Operador(opRestar);
    else if (tecla == "x") c.Operador(opMultiplicar);
    else if (tecla == "/") c.Operador(opDividir);
    else if (tecla == "%") c.Operador(opPorcentaje);
    else if (tecla == "=") c.Igual();
    else if (tecla == "Intro") c.Intro();
    else if (tecla == "CL") c.Borrar();
    else if (tecla == "CA") c.Borrar_Todo();
    else if (tecla == "<") c.Retroceso();
    else if (tecla == "±") c.Cambiar_Signo();
    else if (tecla == "1/x") c.Inverso();
    else if (tecla == "V") c.Raiz_Cuadrada();
    else if (tecla == "MS") c.Memoria_Guardar();
    else if (tecla == "MR") c.Memoria_Recuperar();
    else if (tecla == "MC") c.Memoria_Borrar();
    else if (tecla == "M+") c.Memoria_Operar(opSumar);
    else if (tecla == "M-") c.Memoria_Operar(opRestar);
    else if (tecla == "Mx") c.Memoria_Operar(opMultiplicar);
    else if (tecla == "M/") c.Memoria_Operar(opDividir);
    else if (tecla == "KS") c.Constante_Guardar();
    else if (tecla == "KR") c.Constante_Recuperar();
    else if (tecla == "KC") c.Constante_Borrar();
    else if (tecla == "K+") c.Constante_Operar(opSumar);
    else if (tecla == "Kx") c.Constante_Operar(opMultiplicar);
    else if (tecla == "K/") c.Constante_Operar(opDividir);
    else {
      // Whatever is not a named key is typed one character at a time, so "123" is three presses. A
      // misspelt key name ends up here too.
      for (QChar digito : tecla) c.Teclear(QString(digito));
    }
  }
}

// The texts are UTF-8 and hold signs such as ± and accents, so they go through fromUtf8 before
// use.
struct tCaso {
  const char* secuencia;
  const char* display;
  const char* operacionNueva;
  const char* aviso;  // the one message shown, or empty
};

// A second operator computes what is waiting, and one pressed right after it only replaces it: 5 +
// 3 + gives 8, then x 2 gives 16. The percent key takes 15 per cent of 200, which is 30. A second
// comma is ignored. CL after an operator with no new number drops the operator and keeps the 5. A
// root applies to the number on display, so 5 + 4 V = is 5 + 2.
TEST(Calculadora, SecuenciasDeTeclas) {
  // Memory and constant operations put the display first: with 4 stored, 12 M/ is 12 / 4 = 3, and
  // the result stays in memory. An empty memory or constant counts as zero, so 10 K+ gives 10 and
  // 5 M/ is a division by zero. Results show up to 15 significant digits: 999999890000001 just
  // fits, while 99999999 x 99999999 has 16 digits and changes to exponent form.
  const tCaso casos[] = {
      {"5 + 3 +", "8", "+", ""},
      {"5 + 3 + x", "8", "x", ""},
      {"5 + 3 + x 2 =", "16", "", ""},
      {"200 % 15 =", "30", "", ""},
      {"7 - 9 =", "-2", "", ""},
      {"1 / 4 =", "0,25", "", ""},
      {"1 / 0 =", "", "", "División por cero"},
      {"0 1/x", "", "", "División por cero"},
      {"9 V", "3", "", ""},
      {"2 ± 1/x", "-0,5", "", ""},
      {"1 , 5 , 2", "1,52", "", ""},
      {", 5", "0,5", "", ""},
      {"5 ± <", "", "", ""},
      {"123 <", "12", "", ""},
      {"5 + 3 = CL", "", "", ""},
      {"5 + CL", "5", "", ""},
      {"5 + 3 + CL 2", "2", "", ""},
      {"4 MS CA MR + MR =", "8", "", ""},
      {"4 MS 6 M+ CA MR", "10", "", ""},
      {"4 MS 12 M/ CA MR", "3", "", ""},
      {"MC 0 MS MC 5 M/", "", "", "División por cero"},
      {"3 KS CA 10 K+", "13", "", ""},
      {"3 KS CA 10 Kx", "30", "", ""},
      {"0 KS 10 K/", "", "", "División por cero"},
      {"10 K+", "10", "", ""},
      {"3 KS KC 10 K+", "10", "", ""},
      {"5 + 4 V =", "7", "", ""},
      {"0,1 + 0,2 =", "0,3", "", ""},
      {"9999999 x 99999999 =", "999999890000001", "", ""},
      {"99999999 x 99999999 =", "9,9999998E15", "", ""},
      {"999999999999 x 999999999999 =", "9,99999999998E23", "", ""},
  };
  for (const tCaso& caso : casos) {
    SCOPED_TRACE(caso.secuencia);
    // Each row gets a new recorder and calculator, so no memory, constant or message carries over
    // from the row before.
    prueba::tAvisosGrabados avisos;
    tCalculadora c(avisos, false);
    Pulsar(c, QString::fromUtf8(caso.secuencia));
    EXPECT_EQ(c.Paneles().Display, QString::fromUtf8(caso.display));
    EXPECT_EQ(c.Paneles().Operacion_Nueva, QString::fromUtf8(caso.operacionNueva));
    if (*caso.aviso) {
      // Ends the test if the count is wrong, so the first message is not read from an empty list.
      ASSERT_EQ(avisos.avisos.size(), 1u);
      EXPECT_EQ(avisos.avisos[0].Mensaje, QString::fromUtf8(caso.aviso));
      EXPECT_EQ(avisos.avisos[0].Tipo, taError);
    } else {
      EXPECT_TRUE(avisos.avisos.empty());
    }
  }
}

TEST(Calculadora, PanelesMuestranLaOperacion) {
  prueba::tAvisosGrabados avisos;
  tCalculadora c(avisos, false);
  Pulsar(c, "5 + 3");
  EXPECT_EQ(c.Paneles().Operando1, "5");
  EXPECT_EQ(c.Paneles().Operacion, "+");
  // The second operand stays out of its panel while it is being typed; the 3 appears there only
  // when the next operator computes.
  EXPECT_EQ(c.Paneles().Operando2, "");
  Pulsar(c, "+");
  EXPECT_EQ(c.Paneles().Operando2, "3");
  Pulsar(c, "x 2 =");
  // The result of the first sum has moved to the first operand.
  EXPECT_EQ(c.Paneles().Operando1, "8");
  EXPECT_EQ(c.Paneles().Operacion, "x");
  EXPECT_EQ(c.Paneles().Operando2, "2");
  EXPECT_EQ(c.Operacion_Pendiente(), opNinguna);
  // The next digit starts a new calculation with clear panels.
  Pulsar(c, "4");
  EXPECT_EQ(c.Paneles().Operando1, "");
  EXPECT_EQ(c.Paneles().Display, "4");
  // The minus sign is character 150 of the code page.
  Pulsar(c, "-");
  // That character is the en dash, so the panel's sign differs from the hyphen used as the key
  // here.
  EXPECT_EQ(c.Paneles().Operacion, QString(QChar(0x2013)));
}

TEST(Calculadora, ElDisplayAdmiteVeintitresCaracteres) {
  prueba::tAvisosGrabados avisos;
  tCalculadora c(avisos, false);
  // Exactly 23 digits, the full width; after this, both a digit and a comma are dropped without a
  // message.
  Pulsar(c, "12345678901234567890123");
  EXPECT_EQ(c.Paneles().Display.size(), kMaxDisplay);
  Pulsar(c, "4 ,");
  EXPECT_EQ(c.Paneles().Display, "12345678901234567890123");
  // The sign is not changed on a full display.
  Pulsar(c, "±");
  EXPECT_EQ(c.Paneles().Display, "12345678901234567890123");
}

TEST(Calculadora, MemoriaYConstanteEnSusPaneles) {
  prueba::tAvisosGrabados avisos;
  tCalculadora c(avisos, false);
  // The hint has two parts divided by a bar: the bare value, or "Vacía", and then a full sentence.
  EXPECT_EQ(c.Paneles().Hint_Memoria, QString::fromUtf8("Vacía|La memoria no tiene valor asignado"));
  Pulsar(c, "2,5 MS");
  EXPECT_EQ(c.Paneles().Memoria, "M");
  EXPECT_EQ(c.Paneles().Hint_Memoria, "2,5|El valor de la memoria es 2,5");
  // MS starts a new number.
  Pulsar(c, "7");
  // Without that rule the 7 would be added to the number on display and give 2,57.
  EXPECT_EQ(c.Paneles().Display, "7");
  Pulsar(c, "MC");
  EXPECT_EQ(c.Paneles().Memoria, "");
  Pulsar(c, "MR");
  // Recalling an empty memory leaves the display as it was instead of putting a zero there.
  EXPECT_EQ(c.Paneles().Display, "7");
  Pulsar(c, "KS");
  EXPECT_EQ(c.Paneles().Constante, "K");
  EXPECT_EQ(c.Paneles().Hint_Constante, "7|El valor de la constante es 7");
  Pulsar(c, "KC");
  EXPECT_EQ(c.Paneles().Hint_Constante, QString::fromUtf8("Vacía|La constante no tiene valor asignado"));
  // CA leaves memory and constant alone; a division error too.
  Pulsar(c, "3 MS 4 KS CA 1 / 0 =");
  EXPECT_EQ(c.Paneles().Memoria, "M");
  EXPECT_EQ(c.Paneles().Constante, "K");
}

TEST(Calculadora, ErroresAritmeticosNoLleganAlDisplay) {
  prueba::tAvisosGrabados avisos;
  tCalculadora raiz(avisos, false);
  Pulsar(raiz, "4 ±");
  // The square root of -4. The display and the waiting operation are cleared even though the call
  // ends in an exception.
  EXPECT_THROW(raiz.Raiz_Cuadrada(), EErrorMatematico);
  EXPECT_EQ(raiz.Paneles().Display, "");
  EXPECT_EQ(raiz.Operacion_Pendiente(), opNinguna);

  tCalculadora desborde(avisos, false);
  // Pasting accepts exponent form. The product would be 1E600, beyond the largest double of about
  // 1.8E308.
  desborde.Pegar("1E300");
  Pulsar(desborde, "x");
  desborde.Pegar("1E300");
  EXPECT_THROW(desborde.Igual(), EErrorMatematico);
  EXPECT_EQ(desborde.Paneles().Display, "");
  EXPECT_EQ(desborde.Paneles().Operando1, "");
  // These errors reach the caller as exceptions only; the message service hears nothing.
  EXPECT_TRUE(avisos.avisos.empty());
  // The calculator goes on after the error.
  Pulsar(desborde, "2 + 2 =");
  EXPECT_EQ(desborde.Paneles().Display, "4");
}

// With an edit, the first Enter finishes 5 + 3 and the second sends the 8. Without one, Enter
// computes even when there is nothing to compute, and sending stays disabled.
TEST(Calculadora, IntroCalculaOEnvia) {
  prueba::tAvisosGrabados avisos;
  tCalculadora edit(avisos, true);
  EXPECT_FALSE(edit.Enviar_Habilitado());
  Pulsar(edit, "5 + 3");
  EXPECT_EQ(edit.Intro(), tAccionIntro::Calcular);
  EXPECT_EQ(edit.Paneles().Display, "8");
  EXPECT_TRUE(edit.Enviar_Habilitado());
  EXPECT_EQ(edit.Intro(), tAccionIntro::Enviar);
  EXPECT_EQ(edit.Valor(), 8);

  tCalculadora libre(avisos, false);
  Pulsar(libre, "5");
  EXPECT_EQ(libre.Intro(), tAccionIntro::Calcular);
  EXPECT_FALSE(libre.Enviar_Habilitado());
}

TEST(Calculadora, PegarYValorInicial) {
  prueba::tAvisosGrabados avisos;
  tCalculadora c(avisos, true);
  // A zero start value leaves the display empty, so the user can type at once.
  c.Poner_Valor(0);
  EXPECT_EQ(c.Paneles().Display, "");
  c.Poner_Valor(12.5);
  EXPECT_EQ(c.Paneles().Display, "12,5");
  c.Pegar("abc");
  // Pasting text that is not a number changes nothing.
  EXPECT_EQ(c.Paneles().Display, "12,5");
  // Blanks around the number are dropped, and a decimal point is accepted and shown as a comma.
  c.Pegar(" 3.25 ");
  EXPECT_EQ(c.Paneles().Display, "3,25");

  // Empty text is no error, unlike "abc"; an edit with nothing in it opens the calculator without
  // a message.
  EXPECT_EQ(Valor_Inicial_Calculadora("").Error, "");
  EXPECT_EQ(Valor_Inicial_Calculadora("0").Valor, 0);
  EXPECT_EQ(Valor_Inicial_Calculadora("7,5").Valor, 7.5);
  EXPECT_EQ(Valor_Inicial_Calculadora("abc").Error, QString::fromUtf8("El número \"abc\" no es correcto"));
}

TEST(Calculadora, TextoDeLosNumeros) {
  // One third is cut at 15 digits and 123456789012345 still fits, but 1e15 needs 16 and goes to
  // exponent form. Small numbers change later: 0.00001 is written out and 2e-7 is not. Negative
  // zero loses its sign.
  const std::pair<double, const char*> casos[] = {
      {0, "0"}, {-0.0, "0"}, {8, "8"}, {-2.5, "-2,5"}, {1.0 / 3, "0,333333333333333"},
      {123456789012345, "123456789012345"}, {1e15, "1E15"}, {0.00001, "0,00001"}, {2e-7, "2E-7"},
      {-1.5e20, "-1,5E20"},
  };
  for (const auto& [valor, texto] : casos) EXPECT_EQ(Texto_Numero(valor), texto) << valor;
}

TEST(Calculadora, ConversionDeMoneda) {
  prueba::tAvisosGrabados avisos;
  // The currency data is global, so it is cleared here and again at the end to keep tests
  // independent of each other.
  Limpiar_Info_Calculadora();
  EXPECT_FALSE(tCalculadora::Boton_Moneda_Propia().Habilitado);
  EXPECT_EQ(tCalculadora::Boton_Moneda_Divisa().Hint, "Convertir a moneda extranjera");
  // At a rate of 2, going to the foreign currency multiplies, 10 x 2 = 20, and coming back
  // divides, 20 / 2 = 10. The panels show the symbol converted from and the one converted to.
  Info_Calculadora() = {"euros", "dólares", "€", "$", 2.0};
  EXPECT_EQ(tCalculadora::Boton_Moneda_Divisa().Texto, "$");
  EXPECT_EQ(tCalculadora::Boton_Moneda_Divisa().Hint, QString::fromUtf8("Convertir a dólares"));
  tCalculadora c(avisos, false);
  Pulsar(c, "10");
  c.Convertir_Moneda_Divisa();
  EXPECT_EQ(c.Paneles().Display, "20");
  EXPECT_EQ(c.Paneles().Operacion, QString::fromUtf8("€"));
  EXPECT_EQ(c.Paneles().Operacion_Nueva, "$");
  c.Convertir_Moneda_Propia();
  EXPECT_EQ(c.Paneles().Display, "10");
  // Going back divides by the rate, so a zero rate takes the same path as any division by zero: a
  // message and an empty display.
  Info_Calculadora().cambio = 0;
  c.Convertir_Moneda_Propia();
  EXPECT_EQ(c.Paneles().Display, "");
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje, QString::fromUtf8("División por cero"));
  Limpiar_Info_Calculadora();
}

}  // namespace
}  // namespace nrv
