/*
 * Checks Spanish case mapping, list splitting and small string helpers, then the stack of wait
 * cursors and the reset of the calculator record. The cursor functions keep their saved cursors
 * for the whole process and act on whatever tFondoCursor is installed, so the test installs its
 * own, empties the stack before it starts and removes the object at the end.
 */
#include "foundation/core/textos.h"

#include <gtest/gtest.h>

#include "foundation/core/cursor_espera.h"
#include "foundation/core/util_sistema.h"

namespace nrv {
namespace {

TEST(Textos, SpanishCaseMapping) {
  // Only ñ and vowels with an acute accent are mapped beyond plain letters; ü and ÿ stay as they
  // are, in both directions.
  EXPECT_EQ(Mayusculas("año, canción, pingüino ÿ 1a"), "AÑO, CANCIÓN, PINGüINO ÿ 1A");
  EXPECT_EQ(Minusculas("ÁÉÍÑÓÚ ABC Ü"), "áéíñóú abc Ü");
  EXPECT_EQ(Primera_Mayuscula("ñandú"), "Ñandú");
  EXPECT_EQ(Primera_Mayuscula("élite"), "Élite");
  EXPECT_EQ(Primera_Mayuscula(""), "");
  EXPECT_EQ(Primera_Mayuscula("1abc"), "1abc");
}

TEST(Textos, ListsAndCharacters) {
  std::vector<std::string> lista = {"vieja"};
  Separar_Lista("a;;b;", lista);
  // A final separator closes the last item instead of opening an empty one, and the old content of
  // the list is replaced.
  EXPECT_EQ(lista, (std::vector<std::string>{"a", "", "b"}));
  Separar_Lista(";", lista);
  EXPECT_EQ(lista, (std::vector<std::string>{""}));
  Separar_Lista("", lista);
  EXPECT_TRUE(lista.empty());
  Separar_Lista("x;y;;", lista);
  EXPECT_EQ(lista, (std::vector<std::string>{"x", "y", ""}));

  EXPECT_EQ(Tecla_Rapida("&Aceptar"), 'A');
  EXPECT_EQ(Tecla_Rapida("Ac&tualizar"), 'T');
  // Nothing follows the mark, so there is no key.
  EXPECT_EQ(Tecla_Rapida("Guardar&"), '\0');
  EXPECT_EQ(Tecla_Rapida("Sin tecla"), '\0');

  // A carriage return, with or without its line feed, becomes one space; a lone line feed stays.
  EXPECT_EQ(Una_Linea("uno\r\ndos\rtres\ncuatro"), "uno dos tres\ncuatro");
  EXPECT_EQ(Reemplazar_Caracter("a-b-c", '-', '+'), "a+b+c");
  // Replacing with '\0' removes the character.
  EXPECT_EQ(Reemplazar_Caracter("a-b-c", '-', '\0'), "abc");
  EXPECT_EQ(Contar_Caracter("a;b;;c", ';'), 3);
}

class FondoFalso : public tFondoCursor {
 public:
  int Cursor_Actual() override { return actual; }
  void Fijar_Cursor(int cursor) override { actual = cursor; }
  int actual = crDefault;
};

TEST(CursorEspera, TwentyOneDeepPushesAndPops) {
  FondoFalso fondo;
  Fijar_Fondo_Cursor(&fondo);
  Cursor_Reiniciar(crDefault);
  // Push cursors 1..21: the 21st changes nothing.
  for (int i = 1; i <= 21; ++i) Cursor_Espera(i);
  // The stack holds 20 entries, so the 21st push neither saves nor shows anything.
  EXPECT_EQ(fondo.actual, 20);
  EXPECT_EQ(Cursores_Guardados(), 20);
  // The first pop restores what the 20th push saved (cursor 19).
  Cursor_Restaurar();
  EXPECT_EQ(fondo.actual, 19);
  // One pop is already done, so 19 more empty the stack.
  for (int i = 2; i <= 20; ++i) Cursor_Restaurar();
  EXPECT_EQ(fondo.actual, crDefault);
  // Set behind the stack's back, to prove that a pop with nothing saved falls back to crDefault.
  fondo.actual = 5;
  Cursor_Restaurar();  // the 21st pop: nothing saved
  EXPECT_EQ(fondo.actual, crDefault);
  {
    // Shows the hourglass for the length of its scope and restores the cursor on leaving it.
    tCursorEspera espera;
    EXPECT_EQ(fondo.actual, crHourGlass);
  }
  EXPECT_EQ(fondo.actual, crDefault);
  Cursor_Espera(crSQLWait);
  Cursor_Reiniciar(crHourGlass);
  EXPECT_EQ(Cursores_Guardados(), 0);
  EXPECT_EQ(fondo.actual, crHourGlass);
  // The object is local, so the process must drop its pointer before the test returns.
  Fijar_Fondo_Cursor(nullptr);
}

TEST(UtilSistema, CalculatorRecordResets) {
  Info_Calculadora().texto1 = "12";
  Info_Calculadora().cambio = 166.386;
  Limpiar_Info_Calculadora();
  EXPECT_EQ(Info_Calculadora().texto1, "");
  // The rate goes back to 1, not to 0.
  EXPECT_EQ(Info_Calculadora().cambio, 1.0);
}

}  // namespace
}  // namespace nrv
