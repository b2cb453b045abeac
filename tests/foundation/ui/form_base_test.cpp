/*
 * Shows real forms and checks what they do to themselves and their children: fonts, colours and
 * drop-down rows on showing, and the window geometry kept in an ini file between one form and the
 * next. The settings that drive this live in the shared Apariencia() object, so the tests fill
 * them in before show() and the fixture puts the old values back afterwards. The last test needs
 * no window, as it checks a decision made from four flags.
 */
#include "foundation/ui/form_base.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/support/qt_app.h"

namespace nrv {
namespace {

// Restores the run-time appearance settings a test changes.
struct tAparienciaPrueba : ::testing::Test {
  // Qt widgets need a running application object before they are constructed. The copy in guardada
  // is taken earlier still, when the fixture itself is built.
  void SetUp() override { testing_support::AplicacionQt(); }
  // GoogleTest also runs this after a skipped or failed test, so changed settings do not reach the
  // next one.
  void TearDown() override { Apariencia() = guardada; }
  tApariencia guardada = Apariencia();
};

TEST_F(tAparienciaPrueba, ConfiguredFontsReachEditsCombosAndGridsOnShow) {
  tApariencia& a = Apariencia();
  a.Fuentes_Configuradas = true;
  a.Fuente_Edicion = Crear_Registro_Fuente("Courier", 13, kCursiva, kColorNegro, 1);
  a.Fuente_Grid = Crear_Registro_Fuente("Courier", 11, 0, kColorNegro, 1);
  a.Filas_Desplegables = 20;
  tFormBase form;
  // The form owns its children and deletes them, so they are created with new and not deleted
  // here.
  auto* edit = new QLineEdit(&form);
  auto* combo = new QComboBox(&form);
  auto* tabla = new QTableView(&form);
  // Starting from 10 makes sure that the 20 seen later was set by the form.
  combo->setMaxVisibleItems(10);
  form.show();
  EXPECT_TRUE(form.Mostrado());
  EXPECT_EQ(edit->font().pointSize(), 13);
  EXPECT_TRUE(edit->font().italic());
  EXPECT_EQ(combo->maxVisibleItems(), 20);
  EXPECT_EQ(tabla->font().pointSize(), 11);
  EXPECT_EQ(tabla->palette().color(QPalette::Base), Color_Qt(a.Color_Grids));
}

TEST_F(tAparienciaPrueba, FewDropDownRowsAndUnconfiguredFontsChangeNothing) {
  tApariencia& a = Apariencia();
  a.Fuentes_Configuradas = true;
  a.Filas_Desplegables = 7;
  tFormBase form;
  auto* combo = new QComboBox(&form);
  // A count below the configured 7 shows that a setting of 7 does not raise it.
  combo->setMaxVisibleItems(5);
  form.show();
  EXPECT_EQ(combo->maxVisibleItems(), 5);

  a.Fuentes_Configuradas = false;
  a.Fuente_Edicion.Tamanio = 30;
  tFormBase otro;
  auto* edit = new QLineEdit(&otro);
  // The default font size depends on the platform, so it is measured before showing and not
  // written as a number.
  const int antes = edit->font().pointSize();
  otro.show();
  EXPECT_EQ(edit->font().pointSize(), antes);
}

TEST_F(tAparienciaPrueba, PositionFileOnlyWhenSwitchedOn) {
  // The position file is beside the test program: use a copy of its folder's
  // name only when the folder is writable.
  const QString fichero = Fichero_Posiciones();
  // A file left by an earlier run would make the check for its absence fail.
  QFile::remove(fichero);
  tFormBase form;
  form.setObjectName("FormPrueba");
  form.setGeometry(40, 50, 300, 200);
  form.show();
  form.close();
  EXPECT_FALSE(QFile::exists(fichero));  // absent switch: no file

  bool enIni = true;
  Apariencia().Recordar_Posicion = true;
  // The setting keeps the address of enIni. That variable is declared before the forms that
  // follow, so it is destroyed after them.
  Apariencia().Posicion_En_Ini = &enIni;
  tFormBase guarda;
  guarda.setObjectName("FormPrueba");
  guarda.show();
  // Set after show(), so that nothing done on showing can replace the geometry that close()
  // records.
  guarda.setGeometry(40, 50, 300, 200);
  guarda.close();
  if (!QFile::exists(fichero)) GTEST_SKIP() << "the program folder is not writable";
  {
    // The inner block destroys this QSettings object before the next form opens the same file.
    QSettings ini(fichero, QSettings::IniFormat);
    EXPECT_EQ(ini.value("FormPrueba/Width").toInt(), 300);
    EXPECT_EQ(ini.value("FormPrueba/Maximized").toString(), "0");
  }
  tFormBase lee;
  // The object name is the section of the ini file, so both forms need the same one. This form
  // sets no size of its own, so 300 by 200 can only come from the file.
  lee.setObjectName("FormPrueba");
  lee.show();
  EXPECT_EQ(lee.geometry().width(), 300);
  EXPECT_EQ(lee.geometry().height(), 200);
  QFile::remove(fichero);
}

TEST(MantenerEncima, OnlyModalParentlessWindowsOfAHiddenProgramOpenedFromATopMostOne) {
  struct Caso {
    bool oculta, sinPadre, modal, activaEncima, esperado;
  };
  // The first case has all four conditions true; the others switch off one each, which shows that
  // every condition is required.
  for (const Caso& c : {Caso{true, true, true, true, true}, Caso{false, true, true, true, false},
                        Caso{true, false, true, true, false}, Caso{true, true, false, true, false},
                        Caso{true, true, true, false, false}}) {
    EXPECT_EQ(Mantener_Encima(c.oculta, c.sinPadre, c.modal, c.activaEncima), c.esperado)
        << c.oculta << c.sinPadre << c.modal << c.activaEncima;
  }
}

}  // namespace
}  // namespace nrv
