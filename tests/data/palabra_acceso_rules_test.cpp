/*
 * Checks the password rules without opening a window: comparing a typed text with the stored
 * encrypted form, the prompt that counts failed attempts, and the entry of a new password with its
 * confirmation. Text goes in through the Editar calls, and Aceptar then returns how the dialog
 * goes on. The prompt and dialog objects are given a message recorder, so a test can also check
 * what the user was told.
 */
#include "data/palabra_acceso_rules.h"

#include <gtest/gtest.h>

#include "data/config.h"
#include "foundation/core/claves.h"
#include "foundation/core/seguridad.h"
#include "tests/foundation/ui/avisos_grabados.h"

namespace nrv {
namespace {

using prueba::tAvisosGrabados;

// A configuration in memory (never written) holding one access password.
std::string Forma_Guardada(const std::string& palabra) {
  // The stored form comes from the configuration's own write and read, so the comparison is tested
  // against what the program keeps and not against a form built here.
  tConfiguracion config("/nonexistent/palabra_acceso.opc");
  EXPECT_TRUE(config.Grabar_Clave_Acceso(palabra));
  return config.Leer_Clave_Acceso();
}

TEST(PalabraAccesoCorrecta, ComparaLaFormaCifradaConLaMismaClave) {
  const std::string clave = Clave_Acceso_Programa();
  const std::string guardada = Forma_Guardada("Secreto1");
  struct tCaso {
    const char* texto;
    bool correcta;
  };
  const tCaso casos[] = {
      {"Secreto1", true},
      {"secreto1", false},   // one letter in another case is another password
      {"Secreto", false},    // a prefix
      {"Secreto12", false},  // one more character
      {"", false},
  };
  for (const tCaso& c : casos) {
    EXPECT_EQ(Palabra_Acceso_Correcta(c.texto, guardada, clave), c.correcta) << c.texto;
  }
  // Typed as UTF-8, stored as Windows-1252: the same password either way.
  EXPECT_TRUE(Palabra_Acceso_Correcta("A\xC3\xB1o\xE2\x82\xAC", Forma_Guardada("A\xC3\xB1o\xE2\x82\xAC"), clave));
  // Without a key the text is compared as it is.
  EXPECT_TRUE(Palabra_Acceso_Correcta("abcd", "abcd", ""));
  // An empty key means plain comparison, so the encrypted form of "abcd" is just another text and
  // must not match.
  EXPECT_FALSE(Palabra_Acceso_Correcta("abcd", Encripta("abcd", clave), ""));
}

struct PromptTest : ::testing::Test {
  tAvisosGrabados avisos;
  // The expected password is "Buena", given encrypted along with its key. With intentos at 0 there
  // is no limit.
  tPassword Prompt(int intentos, int mayusculas = 0) {
    return tPassword(avisos, {.Esperada = Encripta("Buena", Clave_Acceso_Programa()),
                              .Clave = Clave_Acceso_Programa(),
                              .Intentos = intentos,
                              .Mayusculas = mayusculas});
  }
};

TEST_F(PromptTest, ConDosIntentosElSegundoFalloCancelaConElEditVacio) {
  tPassword prompt = Prompt(2);
  prompt.Editar("mala");
  EXPECT_EQ(prompt.Aceptar(), tFinPassword::Seguir);
  // A failure that leaves attempts keeps the text, so the next Aceptar tries "mala" again. The
  // failure that reaches the limit empties it, which also disables the button.
  EXPECT_EQ(prompt.Texto(), "mala");
  EXPECT_EQ(prompt.Aceptar(), tFinPassword::Cancelado);
  EXPECT_EQ(prompt.Texto(), "");
  EXPECT_FALSE(prompt.Aceptar_Habilitado());
  ASSERT_EQ(avisos.avisos.size(), 2u);
  for (const tAviso& aviso : avisos.avisos) {
    EXPECT_EQ(aviso.Mensaje, "La palabra de acceso no es correcta");
    EXPECT_EQ(aviso.Tipo, taAtencion);
  }
}

TEST_F(PromptTest, AciertoAlSegundoIntento) {
  tPassword prompt = Prompt(2);
  prompt.Editar("buena");
  EXPECT_EQ(prompt.Aceptar(), tFinPassword::Seguir);
  prompt.Editar("Buena");
  EXPECT_EQ(prompt.Aceptar(), tFinPassword::Aceptado);
  // The successful attempt counts too: one failure plus one success gives 2, with a single
  // message.
  EXPECT_EQ(prompt.Intentos_Hechos(), 2);
  EXPECT_EQ(avisos.avisos.size(), 1u);
}

TEST_F(PromptTest, SinLimiteNuncaCancela) {
  tPassword prompt = Prompt(0);
  prompt.Editar("mala");
  // The text is not typed again between calls, yet each one is a new failure with its own message.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(prompt.Aceptar(), tFinPassword::Seguir);
  EXPECT_EQ(avisos.avisos.size(), 10u);
}

TEST_F(PromptTest, SinPalabraEsperadaAceptaCualquierEntradaNoVacia) {
  tPassword prompt(avisos);
  EXPECT_FALSE(prompt.Aceptar_Habilitado());
  EXPECT_EQ(prompt.Aceptar(), tFinPassword::Seguir);  // the disabled button does nothing
  prompt.Editar("x");
  EXPECT_TRUE(prompt.Aceptar_Habilitado());
  EXPECT_EQ(prompt.Aceptar(), tFinPassword::Aceptado);
  // With no expected password nothing is compared, so the accepted entry is not counted as an
  // attempt.
  EXPECT_EQ(prompt.Intentos_Hechos(), 0);
  EXPECT_TRUE(avisos.avisos.empty());
}

TEST_F(PromptTest, UnEditVacioNoGastaIntentos) {
  // With a limit of 1 a single counted failure would cancel, so Seguir here shows that an empty
  // text is not even tried.
  tPassword prompt = Prompt(1);
  EXPECT_EQ(prompt.Aceptar(), tFinPassword::Seguir);
  EXPECT_EQ(prompt.Intentos_Hechos(), 0);
  EXPECT_TRUE(avisos.avisos.empty());
}

TEST_F(PromptTest, MayusculasSoloConUno) {
  // Editar returns the text as the edit is left holding it. Only the value 1 turns it into
  // capitals; 2 behaves like 0.
  EXPECT_EQ(Prompt(0, 1).Editar("buena"), "BUENA");
  EXPECT_EQ(Prompt(0, 0).Editar("buena"), "buena");
  EXPECT_EQ(Prompt(0, 2).Editar("buena"), "buena");
}

TEST(NuevaPalabraAcceso, LongitudMinimaYConfirmacion) {
  struct tCaso {
    const char* password;
    const char* confirmar;
    tFinPalabraAcceso fin;
    const char* aviso;
  };
  // The length is checked before the match: "abc" with "xyz" breaks both rules but gets only the
  // length message. The result names the field to select, the password when it is short and the
  // confirmation when they differ.
  const tCaso casos[] = {
      {"abcd", "abcd", tFinPalabraAcceso::Aceptada, ""},
      {"abc", "abc", tFinPalabraAcceso::SeleccionarPassword, "La clave de acceso debe tener 4 caracteres como mínimo"},
      {"abc", "xyz", tFinPalabraAcceso::SeleccionarPassword, "La clave de acceso debe tener 4 caracteres como mínimo"},
      {"Abcd", "abcd", tFinPalabraAcceso::SeleccionarConfirmar, "Las claves de acceso no coinciden"},
      {"abcde", "abcd", tFinPalabraAcceso::SeleccionarConfirmar, "Las claves de acceso no coinciden"},
      {"\xC3\xB1" "123", "\xC3\xB1" "123", tFinPalabraAcceso::Aceptada, ""},  // 4 characters, 5 bytes
  };
  for (const tCaso& c : casos) {
    // A new recorder for each case keeps the count of messages to that case alone.
    tAvisosGrabados avisos;
    tPalabraAcceso dialogo(avisos);
    dialogo.Editar_Password(QString::fromUtf8(c.password));
    dialogo.Editar_Confirmar(QString::fromUtf8(c.confirmar));
    EXPECT_EQ(dialogo.Aceptar(), c.fin) << c.password << " / " << c.confirmar;
    if (*c.aviso) {
      ASSERT_EQ(avisos.avisos.size(), 1u) << c.password;
      EXPECT_EQ(avisos.avisos[0].Mensaje, QString::fromUtf8(c.aviso));
      EXPECT_EQ(avisos.avisos[0].Titulo, QString::fromUtf8("Atención"));
    } else {
      EXPECT_TRUE(avisos.avisos.empty()) << c.password;
    }
  }
}

TEST(NuevaPalabraAcceso, HabilitadoConAmbasYComoMucho15Caracteres) {
  tAvisosGrabados avisos;
  tPalabraAcceso dialogo(avisos);
  EXPECT_TRUE(dialogo.Enmascarar());
  EXPECT_FALSE(dialogo.Aceptar_Habilitado());
  dialogo.Editar_Password("a");
  EXPECT_FALSE(dialogo.Aceptar_Habilitado());
  dialogo.Editar_Confirmar("b");
  // Two filled fields are enough to enable the button, even though "a" and "b" are short and
  // different; those rules wait for Aceptar.
  EXPECT_TRUE(dialogo.Aceptar_Habilitado());
  // Of the 17 characters given, the first 15 stay.
  EXPECT_EQ(dialogo.Editar_Password("0123456789ABCDEFG"), "0123456789ABCDE");
}

}  // namespace
}  // namespace nrv
