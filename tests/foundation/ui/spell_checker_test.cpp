/*
 * Checks the spelling corrector with a real Spanish dictionary, and then the word-by-word review
 * with a made-up one. The fixture points every user file at a temporary folder before loading, and
 * a second corrector on the same files shows what was really written to disk. The review keeps its
 * own copy of the text and a list of changes, which the last test replays on a rich text edit.
 */
#include "foundation/ui/spell_checker.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/support/qt_app.h"

namespace nrv {
namespace {

struct tOrtografia : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(carpeta.isValid());
    corrector.Fichero_Opciones = carpeta.filePath("Spell.cfg");
    corrector.Diccionario_Usuario = carpeta.filePath("Diccionario_Usuario.adu");
    corrector.Fichero_Aprendizaje = carpeta.filePath("Aprendizaje.adl");
    corrector.Carpetas_Diccionarios = {carpeta.path()};
    // Skipping in SetUp also keeps the test body from running, so a machine without the dictionary
    // reports a skip and not a failure.
    if (!corrector.Cargar()) GTEST_SKIP() << "the Spanish dictionary is not installed";
  }
  // Declared before corrector so that the folder is destroyed after it.
  QTemporaryDir carpeta;
  tCorrectorOrtografico corrector;
};

TEST_F(tOrtografia, ChecksSpanishAndSuggests) {
  EXPECT_TRUE(corrector.Correcta("camión"));
  EXPECT_TRUE(corrector.Correcta("información"));
  EXPECT_FALSE(corrector.Correcta("camion"));
  EXPECT_TRUE(corrector.Sugerencias("camion").contains("camión"));
  EXPECT_TRUE(corrector.Correcta("NRVSOFT"));  // all in capitals
  EXPECT_TRUE(corrector.Correcta("ana@ejemplo.es"));
}

TEST_F(tOrtografia, UserWordsAndLearnedReplacementsAreKeptInTheUserFolder) {
  EXPECT_FALSE(corrector.Correcta("Dezeru"));
  ASSERT_TRUE(corrector.Anadir_Palabra("Dezeru"));
  EXPECT_TRUE(corrector.Correcta("Dezeru"));
  ASSERT_TRUE(corrector.Aprender("qeu", "que"));
  // A word containing a line break is refused.
  EXPECT_FALSE(corrector.Anadir_Palabra("dos\nlineas"));

  tCorrectorOrtografico otro;
  otro.Diccionario_Usuario = corrector.Diccionario_Usuario;
  otro.Fichero_Aprendizaje = corrector.Fichero_Aprendizaje;
  ASSERT_TRUE(otro.Cargar());
  EXPECT_TRUE(otro.Correcta("Dezeru"));
  // value(0) yields an empty string when there are no suggestions, so the check fails cleanly
  // where an index would be out of range.
  EXPECT_EQ(otro.Sugerencias("qeu").value(0), "que");

  struct stat datos {};
  ASSERT_EQ(::stat(QFile::encodeName(corrector.Diccionario_Usuario).constData(), &datos), 0);
  // The mask keeps only the permission bits: the owner may read and write, and nobody else has
  // access.
  EXPECT_EQ(datos.st_mode & 0777, 0600);
}

TEST_F(tOrtografia, OptionsFileAndAsYouTypeChecking) {
  corrector.Revisar_Al_Escribir = false;
  ASSERT_TRUE(corrector.Grabar_Opciones());
  tCorrectorOrtografico otro;
  otro.Fichero_Opciones = corrector.Fichero_Opciones;
  otro.Leer_Opciones();
  EXPECT_FALSE(otro.Revisar_Al_Escribir);

  testing_support::AplicacionQt();
  QPlainTextEdit edit;
  corrector.Anadir_Control(&edit);
  EXPECT_TRUE(corrector.Revisando(&edit));
  EXPECT_EQ(edit.contextMenuPolicy(), Qt::CustomContextMenu);  // suggestions in the context menu
  corrector.Quitar_Control(&edit);
  EXPECT_FALSE(corrector.Revisando(&edit));
  EXPECT_EQ(edit.contextMenuPolicy(), Qt::DefaultContextMenu);
}

}  // namespace
}  // namespace nrv

#include <QTextEdit>

#include "foundation/ui/spell_review.h"

namespace nrv {
namespace {

// Words starting with "mal" are wrong, and the suggestion swaps that prefix: "malA" gives "bienA".
// The list is captured as a pointer, so it must outlive the dictionary; with null, added words are
// dropped.
tDiccionario Diccionario_Fijo(QStringList* anadidas = nullptr) {
  tDiccionario d;
  d.Correcta = [](const QString& p) { return !p.startsWith("mal"); };
  d.Sugerencias = [](const QString& p) { return QStringList{"bien" + p.mid(3)}; };
  d.Anadir = [anadidas](const QString& p) {
    if (anadidas) *anadidas << p;
  };
  return d;
}

TEST(RevisionOrtografica, WalksTheWordsAndAppliesTheAnswers) {
  QStringList anadidas;
  tRevisionOrtografica r("uno malA dos malB malA malC malB fin", Diccionario_Fijo(&anadidas));
  ASSERT_TRUE(r.Siguiente());
  EXPECT_EQ(r.Palabra(), "malA");
  EXPECT_EQ(r.Sugerencias(), QStringList{"bienA"});
  r.Cambiar_Todas("bienA");
  ASSERT_TRUE(r.Siguiente());
  EXPECT_EQ(r.Palabra(), "malB");
  // From here both malB are passed over unchanged, which is why the last Siguiente finds nothing
  // after malC.
  r.Omitir_Todas();
  ASSERT_TRUE(r.Siguiente());  // the second malA is changed on the way
  EXPECT_EQ(r.Palabra(), "malC");
  r.Anadir();
  EXPECT_FALSE(r.Siguiente());
  EXPECT_EQ(r.Texto(), "uno bienA dos malB bienA malC malB fin");
  EXPECT_EQ(r.Cambios(), 2);
  EXPECT_EQ(anadidas, QStringList{"malC"});
}

TEST(RevisionOrtografica, ChangesKeepTheFormattingOfARichEdit) {
  testing_support::AplicacionQt();
  QTextEdit edit;
  edit.setHtml("<p>uno <b>malA</b> dos malA</p>");
  tRevisionOrtografica r(edit.toPlainText(), Diccionario_Fijo());
  ASSERT_TRUE(r.Siguiente());
  r.Cambiar_Todas("bienAAA");
  EXPECT_FALSE(r.Siguiente());
  QTextCursor cursor(edit.document());
  // Each position must fit the text as it stands when its change is applied. The replacement is
  // three characters longer, so once the first malA is changed the second moves from 13 to 16.
  for (const auto& c : r.Lista_Cambios()) {
    cursor.setPosition(c.Posicion);
    cursor.setPosition(c.Posicion + c.Largo, QTextCursor::KeepAnchor);
    cursor.insertText(c.Reemplazo);
  }
  EXPECT_EQ(edit.toPlainText(), r.Texto());
  EXPECT_EQ(edit.toPlainText(), "uno bienAAA dos bienAAA");
  QTextCursor negrita(edit.document());
  // charFormat describes the character before the cursor, here one inside the first replaced word,
  // which spans 4 to 10.
  negrita.setPosition(6);
  EXPECT_EQ(negrita.charFormat().fontWeight(), QFont::Bold);
}

}  // namespace
}  // namespace nrv
