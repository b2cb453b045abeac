/*
 * Runs the calendar, the date selector dialog, the repeating button and the date button as live Qt
 * widgets, driven by simulated clicks and keys. AplicacionQt must come before the first widget,
 * since Qt needs its application object to exist. Today's date is injected, into the dialog
 * through its constructor and into tBotonFecha through static hooks. Those hooks outlast a test,
 * so whoever sets them puts them back to nullptr.
 */
#include "gridhelpers/calendario2000.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "foundation/core/textos_fecha.h"
#include "platform/dataset/memory_dataset.h"
#include "platform/ui/db_edit.h"
#include "tests/foundation/ui/avisos_grabados.h"
#include "tests/support/qt_app.h"

namespace nrv {
namespace {

using namespace platform::dataset;

// The first weekday comes from the locale passed in, not from the machine's, and the Sunday column
// has to move with it.
TEST(Calendario2000, DomingosEnLaUltimaColumnaSiLaSemanaEmpiezaEnLunes) {
  testing_support::AplicacionQt();
  tCalendario2000 calendario;
  calendario.Primer_Dia_Locale(QLocale(QLocale::Spanish, QLocale::Spain));
  EXPECT_EQ(calendario.firstDayOfWeek(), Qt::Monday);
  EXPECT_EQ(calendario.Columna_Domingo(), 6);
  calendario.Primer_Dia_Locale(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(calendario.firstDayOfWeek(), Qt::Sunday);
  EXPECT_EQ(calendario.Columna_Domingo(), 0);
}

TEST(Calendario2000, TooltipDeUnDiaConFiestaYNota) {
  testing_support::AplicacionQt();
  Normalizar_Formato_Fecha();
  tCalendario2000 calendario;
  calendario.resize(280, 200);
  calendario.setSelectedDate(QDate(2018, 4, 2));
  calendario.Anadir_Fiesta_Dia(30, "Fiesta local");
  calendario.Anadir_Hint_Dia(30, "Reunión");
  calendario.grab();  // paints the cells
  QPoint dia30, dia29;
  // Probes the day view every 3 pixels to find a point inside each wanted day, so the test needs
  // no knowledge of cell sizes or margins. Later hits overwrite earlier ones, and any point in the
  // cell will do.
  for (int y = 0; y < calendario.Vista_Dias()->height(); y += 3) {
    for (int x = 0; x < calendario.Vista_Dias()->width(); x += 3) {
      const QDate fecha = calendario.Fecha_En({x, y});
      if (fecha == QDate(2018, 4, 30)) dia30 = {x, y};
      if (fecha == QDate(2018, 4, 29)) dia29 = {x, y};
    }
  }
  // A null point means that the scan never met day 30.
  ASSERT_FALSE(dia30.isNull());
  // The \r separators of the rule's text arrive here as \n, the line break Qt tooltips show.
  EXPECT_EQ(calendario.Tooltip_En(dia30), QString::fromUtf8("Lunes, 30 de Abril de 2018\nFiesta local\n\nReunión"));
  EXPECT_EQ(calendario.Tooltip_En(dia29), "");
}

// Walks the dialog by mouse and checks that the label, the calendar and the date stay in step.
TEST(SelectorFechaDialogo, MesesAniosYFechaLarga) {
  testing_support::AplicacionQt();
  Normalizar_Formato_Fecha();
  TFmCalendario dialogo(nullptr, [] { return EncodeDate(2026, 12, 13); });
  EXPECT_EQ(dialogo.windowTitle(), "Seleccionar una fecha");
  EXPECT_EQ(dialogo.BtnFechaHoy->text(), "Fecha de hoy: 13/12/2026");
  // 1900 to 2099, both included.
  EXPECT_EQ(dialogo.lbAnios->count(), 200);
  dialogo.Poner_Fecha(EncodeDate(2026, 1, 31));
  EXPECT_EQ(dialogo.LblFecha->text(), "31 de Enero de 2026");
  EXPECT_EQ(dialogo.Cal2000->selectedDate(), QDate(2026, 1, 31));
  // Needed for the visibility checks: a child of a window that isn't shown never counts as
  // visible.
  dialogo.show();
  dialogo.BtnMes->click();
  EXPECT_TRUE(dialogo.lbMeses->isVisible());
  EXPECT_EQ(dialogo.lbMeses->currentRow(), 0);
  QListWidgetItem* marzo = dialogo.lbMeses->item(2);
  // Item views receive mouse events on their viewport, and visualItemRect is in viewport
  // coordinates too.
  QTest::mouseClick(dialogo.lbMeses->viewport(), Qt::LeftButton, {},
                    dialogo.lbMeses->visualItemRect(marzo).center());
  EXPECT_FALSE(dialogo.lbMeses->isVisible());
  EXPECT_FALSE(dialogo.BtnMes->isChecked());
  // Day 31 became 28 on the way through February.
  EXPECT_EQ(dialogo.Fecha(), EncodeDate(2026, 3, 28));
  dialogo.BtnAnoSig->click();
  EXPECT_EQ(dialogo.LblFecha->text(), "28 de Marzo de 2027");
  dialogo.BtnFechaHoy->click();
  EXPECT_EQ(dialogo.Fecha(), EncodeDate(2026, 12, 13));
}

TEST(SelectorFechaDialogo, LaTeclaMAbreLosMesesYSalirDeLaListaAplica) {
  testing_support::AplicacionQt();
  Normalizar_Formato_Fecha();
  TFmCalendario dialogo(nullptr, [] { return EncodeDate(2026, 12, 13); });
  dialogo.Poner_Fecha(EncodeDate(2026, 1, 31));
  dialogo.show();
  dialogo.activateWindow();
  // Keyboard focus only works in an active window, and both the M key and leaving the list depend
  // on it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialogo));
  dialogo.Cal2000->setFocus();
  QTest::keyClick(dialogo.Cal2000, Qt::Key_M);
  ASSERT_TRUE(dialogo.lbMeses->isVisible());
  EXPECT_TRUE(dialogo.BtnMes->isChecked());
  EXPECT_TRUE(dialogo.lbMeses->hasFocus());
  QTest::keyClick(dialogo.lbMeses, Qt::Key_Down);
  EXPECT_EQ(dialogo.Fecha(), EncodeDate(2026, 1, 31));  // a key only moves the selection
  dialogo.Cal2000->setFocus();  // leaving the list applies it
  EXPECT_FALSE(dialogo.lbMeses->isVisible());
  // Down moved from row 0 to row 1, February, where 31 is clipped to 28.
  EXPECT_EQ(dialogo.Fecha(), EncodeDate(2026, 2, 28));
  QTest::keyClick(dialogo.Cal2000, Qt::Key_O);
  EXPECT_TRUE(dialogo.lbAnios->isVisible());
  // Row 126 is 2026, counted from 1900.
  EXPECT_EQ(dialogo.lbAnios->currentRow(), 126);
}

// Holding the button produces clicks by itself, and releasing it adds one more. The tooltip is
// emptied while the button is down and restored afterwards.
TEST(BotonRepeticion, RepiteMientrasSeMantienePulsado) {
  testing_support::AplicacionQt();
  tRepButton boton;
  boton.fRepeticion = true;
  boton.InitRepeatPause = 5;
  boton.RepeatPause = 5;
  boton.setToolTip("Mes anterior");
  boton.resize(24, 24);
  boton.show();
  int clicks = 0;
  QObject::connect(&boton, &QToolButton::clicked, [&] { ++clicks; });
  QTest::mousePress(&boton, Qt::LeftButton);
  EXPECT_EQ(boton.toolTip(), "");
  // Waits for a number of clicks rather than a fixed time, so a slow machine only takes longer, up
  // to 5 seconds.
  EXPECT_TRUE(QTest::qWaitFor([&] { return clicks >= 3; }, 5000));
  QTest::mouseRelease(&boton, Qt::LeftButton);
  const int alSoltar = clicks;
  EXPECT_GE(alSoltar, 4);  // the repeated ones and the release's own
  EXPECT_EQ(boton.toolTip(), "Mes anterior");
  // Gives a repeat timer that was still running time to add clicks, which the next check would
  // catch.
  QTest::qWait(30);
  EXPECT_EQ(clicks, alSoltar);
}

// Places a date button beside a plain edit and replaces the selector with a function that records
// how it was opened and returns eleccion. An empty eleccion stands for a cancelled selector.
class BotonFechaEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    Normalizar_Formato_Fecha();
    tBotonFecha::Fijar_Hoy([] { return EncodeDate(2026, 12, 13); });
    // The function captures this fixture, so TearDown has to remove it before the fixture is
    // destroyed.
    tBotonFecha::Fijar_Abrir_Selector([this](QWidget*, TDateTime fecha, const QString& titulo, bool) {
      abiertoEn = fecha;
      tituloVisto = titulo;
      return eleccion;
    });
    ventana.resize(300, 100);
    edit = new QLineEdit(&ventana);
    edit->setGeometry(10, 10, 90, 21);
    boton = new tBotonFecha(&ventana);
    boton->SetEditComp(edit);
    boton->Titulo = "Fecha final del filtro";
    ventana.show();
  }
  void TearDown() override {
    tBotonFecha::Fijar_Abrir_Selector(nullptr);
    tBotonFecha::Fijar_Hoy(nullptr);
  }
  // Declared first so that the application exists before ventana, a widget, is constructed.
  QApplication& aplicacion = testing_support::AplicacionQt();
  prueba::tAvisosGrabados avisos;
  tUsarServicioAvisos usar{avisos};
  QWidget ventana;
  QLineEdit* edit = nullptr;
  tBotonFecha* boton = nullptr;
  // 0 stays here until the selector is opened, which lets a test prove that it wasn't.
  TDateTime abiertoEn = 0;
  QString tituloVisto;
  std::optional<TDateTime> eleccion;
};

// Left is 10+90+2=102, and the width is the minimum of 24 because the edit is only 21 high.
// Read-only is undone before the edit is disabled, so each state is seen to disable the button by
// itself.
TEST_F(BotonFechaEdit, SeColocaJuntoAlEditYLoSigue) {
  EXPECT_EQ(boton->geometry(), QRect(102, 10, 24, 21));
  EXPECT_TRUE(boton->isEnabled());
  edit->setReadOnly(true);
  EXPECT_FALSE(boton->isEnabled());
  edit->setReadOnly(false);
  edit->setEnabled(false);
  EXPECT_FALSE(boton->isEnabled());
  EXPECT_EQ(boton->toolTip(), "Seleccionar una fecha");
}

TEST_F(BotonFechaEdit, ClickAbreElSelectorYEscribeLaFecha) {
  edit->setText("31/01/2026");
  eleccion = EncodeDate(2026, 3, 28);
  boton->click();
  EXPECT_EQ(abiertoEn, EncodeDate(2026, 1, 31));
  EXPECT_EQ(tituloVisto, "Fecha final del filtro");
  EXPECT_EQ(edit->text(), "28/03/2026");
  EXPECT_TRUE(avisos.avisos.empty());
  // Cancelled: the edit keeps its text.
  eleccion.reset();
  boton->click();
  EXPECT_EQ(edit->text(), "28/03/2026");
}

// A date one day past the range isn't passed to the selector: one notice appears and the selector
// opens on today.
TEST_F(BotonFechaEdit, FechaFueraDeRangoAbreEnHoyTrasElAviso) {
  edit->setText("01/01/2100");
  boton->click();
  EXPECT_EQ(abiertoEn, EncodeDate(2026, 12, 13));
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje, "La fecha \"01/01/2100\" no es correcta");
  EXPECT_EQ(avisos.avisos[0].Tipo, taAtencion);
}

// The right button writes today's date directly, without opening the selector.
TEST_F(BotonFechaEdit, BotonDerechoPoneHoy) {
  QTest::mouseClick(boton, Qt::RightButton);
  EXPECT_EQ(edit->text(), "13/12/2026");
  EXPECT_EQ(abiertoEn, 0);
}

TEST_F(BotonFechaEdit, ValidarRechazaBlancoYFechasFueraDeRango) {
  // With a mask, setting an empty text leaves the separators in place, so a blank date isn't an
  // empty string here.
  edit->setInputMask("00/00/0000;_");
  edit->setText("");
  boton->Validar(edit);
  edit->setText("31/12/1899");
  boton->Validar(edit);
  edit->setText("31/12/2099");
  boton->Validar(edit);
  // Three validations give two notices, because 31/12/2099 is the last accepted day.
  ASSERT_EQ(avisos.avisos.size(), 2u);
  EXPECT_EQ(avisos.avisos[0].Mensaje, "No se puede dejar esta fecha en blanco");
  EXPECT_EQ(avisos.avisos[1].Mensaje, "La fecha \"31/12/1899\" no es correcta");
  boton->fVacia = true;
  edit->setText("");
  boton->Validar(edit);
  // Once fVacia allows blanks, the same empty edit adds no notice.
  EXPECT_EQ(avisos.avisos.size(), 2u);
}

// With a data-bound edit the button follows the data set's state: off while browsing, on after
// Edit, off again after Cancel. The window is declared after the data set and its source, so its
// widgets are destroyed while both still exist.
TEST(BotonFechaDatos, SoloHabilitadoMientrasSeEdita) {
  QApplication& aplicacion = testing_support::AplicacionQt();
  (void)aplicacion;
  Normalizar_Formato_Fecha();
  TMemoryDataSet datos;
  datos.FieldDefs() = {{"Fecha", ftDate}};
  datos.Open();
  datos.AppendRecord({45000.0});
  TDataSource fuente{&datos};
  QWidget ventana;
  auto* edit = new platform::ui::TDBEdit(&ventana);
  edit->SetDataSource(&fuente);
  edit->SetDataField("Fecha");
  auto* boton = new tBotonFecha(&ventana);
  boton->SetEditComp(edit);
  ventana.show();
  EXPECT_FALSE(boton->isEnabled());
  datos.Edit();
  EXPECT_TRUE(boton->isEnabled());
  tBotonFecha::Fijar_Hoy([] { return EncodeDate(2026, 12, 13); });
  QTest::mouseClick(boton, Qt::RightButton);
  tBotonFecha::Fijar_Hoy(nullptr);
  // Reads the field rather than the edit, proving that the date reached the record being edited.
  EXPECT_EQ(datos.FieldByName("Fecha").AsDateTime(), EncodeDate(2026, 12, 13));
  datos.Cancel();
  EXPECT_FALSE(boton->isEnabled());
}

}  // namespace
}  // namespace nrv
