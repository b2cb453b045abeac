/*
 * Exercises the calendar's date rules as plain values, with no widget involved. A day's texts, its
 * cell colours and its tooltip are each computed from their inputs, while the month and year
 * selector carries state from one call to the next. That selector gets today's date from a
 * function passed to it, so results don't depend on the real clock. Tests that turn dates into
 * text or back call Normalizar_Formato_Fecha first. The last tests cover the date button's rules
 * for typed text, placement and enabling.
 */
#include "gridhelpers/calendar_rules.h"

#include <gtest/gtest.h>

#include "foundation/core/textos_fecha.h"

namespace nrv {
namespace {

// Texts added to one day are joined with \r, and a text already there is not added twice. Days run
// from 1 to 31.
TEST(Calendario, TextosDeLosDias) {
  tTextosMes textos;
  textos.Anadir(5, "Fiesta");
  textos.Anadir(5, "Fiesta");
  EXPECT_EQ(textos.Texto(5), "Fiesta");
  textos.Anadir(5, "Otra");
  EXPECT_EQ(textos.Texto(5), "Fiesta\rOtra");
  // An empty text wipes what the day had gathered instead of adding a blank line.
  textos.Anadir(5, "");
  EXPECT_EQ(textos.Texto(5), "");
  // 0 and 32 lie just outside the range, and adding to them must do no harm; 31 is still accepted.
  textos.Anadir(0, "x");
  textos.Anadir(32, "x");
  textos.Anadir(31, "Fin");
  EXPECT_EQ(textos.Texto(31), "Fin");
  textos.Borrar();
  EXPECT_EQ(textos.Texto(31), "");
}

// The first day is counted from 0 for Sunday, so locale digit 0 (Monday) becomes 1. The Sunday
// column is then the distance from that first day to the next Sunday: a week starting on Monday
// puts it at 6, one starting on Sunday at 0, and one starting on Saturday at 1.
TEST(Calendario, ColumnaDeLosDomingos) {
  // Locale digit: 0 Monday ... 6 Sunday.
  EXPECT_EQ(Primer_Dia_Calendario(0), 1);
  EXPECT_EQ(Columna_Domingo(Primer_Dia_Calendario(0)), 6);
  EXPECT_EQ(Primer_Dia_Calendario(6), 0);
  EXPECT_EQ(Columna_Domingo(Primer_Dia_Calendario(6)), 0);
  EXPECT_EQ(Columna_Domingo(Primer_Dia_Calendario(5)), 1);  // Saturday first
}

// Each case starts from a default cell and sets only the flags it needs. The defaults are a real
// day with selection marking on: "hoy con nota" gets its ellipse without setting Dia, and "fiesta
// elegida" gets the selected look without setting Marcar_Seleccion. kColorNinguno as a result
// means that the rule imposes no colour.
TEST(Calendario, DibujoDeLasCeldas) {
  const tColor rojo = kColorRojo, blanco = 0xFFFFFF, negro = 0;
  struct tCaso {
    const char* nombre;
    tCeldaDia celda;
    tColor fondo, texto, marco;
    bool seleccion, elipse;
  };
  // The cases fix which flag wins. A holiday's text colour beats Sunday red, and a marked
  // selection drops the holiday background and turns its text lime. With marking off, a chosen
  // holiday looks like any holiday, while a chosen plain day gets the white and black passed in,
  // or red text on a Sunday. A cell without a day ignores Hoy.
  const tCaso casos[] = {
      {"cabecera", {.Cabecera = true}, kColorCabeceraCalendario, kColorNinguno, kColorNinguno, false, false},
      {"sin dia", {.Dia = false, .Hoy = true}, kColorNinguno, kColorNinguno, kColorNinguno, false, false},
      {"normal", {}, kColorNinguno, kColorNinguno, kColorNinguno, false, false},
      {"domingo", {.Domingo = true}, kColorNinguno, rojo, kColorNinguno, false, false},
      {"fiesta", {.Fiesta = true, .Domingo = true}, kColorFiesta, kColorMarino, kColorNinguno, false, false},
      {"fiesta elegida", {.Fiesta = true, .Seleccionado = true}, kColorNinguno, kColorLima, kColorNinguno, true, false},
      {"fiesta elegida sin marca", {.Fiesta = true, .Seleccionado = true, .Marcar_Seleccion = false}, kColorFiesta,
       kColorMarino, kColorNinguno, false, false},
      {"elegido sin marca", {.Seleccionado = true, .Marcar_Seleccion = false}, blanco, negro, kColorNinguno, false,
       false},
      {"domingo elegido sin marca", {.Seleccionado = true, .Marcar_Seleccion = false, .Domingo = true}, blanco, rojo,
       kColorNinguno, false, false},
      {"hoy con nota", {.Hint = true, .Hoy = true}, kColorNinguno, kColorNinguno, kColorMarcoHint, false, true},
      {"nota elegida", {.Hint = true, .Seleccionado = true}, kColorNinguno, kColorNinguno, kColorPlata, true, false},
  };
  for (const tCaso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const tDibujoCelda d = Dibujo_Celda(caso.celda, rojo, blanco, negro);
    EXPECT_EQ(d.Fondo, caso.fondo);
    EXPECT_EQ(d.Texto, caso.texto);
    EXPECT_EQ(d.Marco, caso.marco);
    EXPECT_EQ(d.Aspecto_Seleccion, caso.seleccion);
    EXPECT_EQ(d.Elipse_Hoy, caso.elipse);
  }
  // The note frame is inset 5 pixels on the left and right and loses one at the bottom: left
  // 10+5=15, width 30-10=20, height 18-1=17.
  EXPECT_EQ(Marco_Hint({10, 20, 30, 18}), (tRect{15, 20, 20, 17}));
}

// Without a holiday or note there is no tooltip, not even the date. The holiday follows the date
// after one \r and the note after two, so a note alone still has a blank line above it.
TEST(Calendario, TooltipConFechaLarga) {
  Normalizar_Formato_Fecha();
  const TDateTime fecha = EncodeDate(2018, 4, 30);
  EXPECT_EQ(Texto_Tooltip_Dia(fecha, "", ""), "");
  EXPECT_EQ(Texto_Tooltip_Dia(fecha, "Fiesta", ""), "Lunes, 30 de Abril de 2018\rFiesta");
  EXPECT_EQ(Texto_Tooltip_Dia(fecha, "", "Nota"), "Lunes, 30 de Abril de 2018\r\rNota");
  EXPECT_EQ(Texto_Tooltip_Dia(fecha, "Fiesta", "Nota"), "Lunes, 30 de Abril de 2018\rFiesta\r\rNota");
}

class SelectorFecha : public ::testing::Test {
 protected:
  void SetUp() override { Normalizar_Formato_Fecha(); }
  TDateTime hoy = EncodeDate(2026, 12, 13);
  // hoy has to be declared before the selector: members are initialised in that order, and the
  // selector starts on the date this function returns.
  tSelectorFecha selector{[this] { return hoy; }};
};

TEST_F(SelectorFecha, ListasDeMesesYAnios) {
  EXPECT_EQ(Meses_Selector().size(), 12);
  EXPECT_EQ(Meses_Selector().at(2), "Marzo");
  EXPECT_EQ(Anios_Selector().first(), "1900");
  EXPECT_EQ(Anios_Selector().last(), "2099");
  EXPECT_EQ(selector.Fecha(), hoy);
  EXPECT_EQ(selector.Texto_Boton_Hoy(), "Fecha de hoy: 13/12/2026");
}

// Choosing a month walks there one month at a time, and each step clips the day. From 31 January,
// row 2 goes to 28 February and then to 28 March; a direct jump would have kept the 31.
TEST_F(SelectorFecha, ElegirMarzoDesdeElTreintaYUnoDeEnero) {
  selector.Poner_Fecha(EncodeDate(2026, 1, 31));
  selector.Boton_Mes(true);
  EXPECT_TRUE(selector.Lista_Meses());
  EXPECT_EQ(selector.Fila_Lista(), 0);
  selector.Tecla_Lista(2);
  EXPECT_EQ(selector.Fecha(), EncodeDate(2026, 1, 31));  // a key only moves the selection
  selector.Salir_Lista();
  EXPECT_EQ(selector.Fecha(), EncodeDate(2026, 3, 28));  // through February
  EXPECT_FALSE(selector.Lista_Meses());
  EXPECT_EQ(selector.Texto_Fecha(), "28 de Marzo de 2026");
}

// OnCambio counts date changes, not list openings. The total of 5 matches Poner_Fecha,
// Anio_Siguiente, Mes_Anterior, Click_Lista and Fecha_Hoy.
TEST_F(SelectorFecha, PasosYListaDeAnios) {
  int cambios = 0;
  selector.OnCambio = [&] { ++cambios; };
  selector.Poner_Fecha(EncodeDate(2024, 2, 29));
  selector.Boton_Anio(true);
  // Rows count from 1900, so 2024 is row 124.
  EXPECT_EQ(selector.Fila_Lista(), 124);
  selector.Boton_Mes(true);  // the lists are exclusive
  EXPECT_FALSE(selector.Lista_Anios());
  selector.Anio_Siguiente();  // stepping closes the lists
  EXPECT_FALSE(selector.Lista_Meses());
  EXPECT_EQ(selector.Fecha(), EncodeDate(2025, 2, 28));
  selector.Mes_Anterior();
  EXPECT_EQ(selector.Fecha(), EncodeDate(2025, 1, 28));
  selector.Tecla('O');
  EXPECT_TRUE(selector.Lista_Anios());
  // Unlike a key, a click applies the row at once: row 0 is 1900, with day and month kept.
  selector.Click_Lista(0);
  EXPECT_EQ(selector.Fecha(), EncodeDate(1900, 1, 28));
  selector.Fecha_Hoy();
  EXPECT_EQ(selector.Fecha(), hoy);
  EXPECT_EQ(cambios, 5);
}

// The range is 1900 to 2099, tested on both sides of each end. The flag that allows blanks affects
// only blank text, which may be empty or an unfilled mask of underscores or spaces.
TEST(BotonFecha, FechasAceptadas) {
  Normalizar_Formato_Fecha();
  struct tCaso {
    const char* texto;
    bool vacia;
    const char* aviso;
  };
  const tCaso casos[] = {
      {"01/01/1900", false, ""},
      {"31/12/2099", false, ""},
      {"31/12/1899", false, "La fecha \"31/12/1899\" no es correcta"},
      {"01/01/2100", false, "La fecha \"01/01/2100\" no es correcta"},
      {"31/02/2020", false, "La fecha \"31/02/2020\" no es correcta"},
      {"__/__/____", false, "No se puede dejar esta fecha en blanco"},
      {"  /  /    ", false, "No se puede dejar esta fecha en blanco"},
      {"", false, "No se puede dejar esta fecha en blanco"},
      {"__/__/____", true, ""},
      {"", true, ""},
  };
  for (const tCaso& caso : casos) {
    SCOPED_TRACE(caso.texto);
    EXPECT_EQ(Aviso_Fecha(caso.texto, caso.vacia), caso.aviso);
    // An empty expected notice means that the date is valid, so both functions must agree on every
    // case.
    EXPECT_EQ(Fecha_Valida(caso.texto, caso.vacia), *caso.aviso == 0);
  }
}

// The selector needs a date to open on even when the text gives none, so it falls back to today.
// Blank text does so silently, even where blanks aren't allowed; unreadable or out-of-range text
// also brings a notice.
TEST(BotonFecha, FechaConLaQueAbreElSelector) {
  Normalizar_Formato_Fecha();
  const TDateTime hoy = EncodeDate(2026, 12, 13);
  EXPECT_EQ(Fecha_Inicial_Selector("05/03/2024", false, hoy).Fecha, EncodeDate(2024, 3, 5));
  EXPECT_EQ(Fecha_Inicial_Selector("05/03/2024", false, hoy).Aviso, "");
  const tFechaInicial fuera = Fecha_Inicial_Selector("05/03/1850", false, hoy);
  EXPECT_EQ(fuera.Fecha, hoy);
  EXPECT_EQ(fuera.Aviso, "La fecha \"05/03/1850\" no es correcta");
  EXPECT_EQ(Fecha_Inicial_Selector("__/__/____", false, hoy).Aviso, "");
  EXPECT_EQ(Fecha_Inicial_Selector("__/__/____", false, hoy).Fecha, hoy);
  EXPECT_EQ(Fecha_Inicial_Selector("xx", true, hoy).Aviso, "La fecha \"xx\" no es correcta");
}

TEST(BotonFecha, JuntoAlEditYHabilitado) {
  // The button sits 2 pixels right of the edit (10+80+2=92) and takes its height. With width 0 it
  // is as wide as it is high but at least 24, so height 21 gives 24 and height 30 gives 30; a
  // width of 17 is used as given.
  EXPECT_EQ(Rect_Junto_A({10, 5, 80, 21}, 0, 24), (tRect{92, 5, 24, 21}));
  EXPECT_EQ(Rect_Junto_A({10, 5, 80, 30}, 0, 24), (tRect{92, 5, 30, 30}));
  EXPECT_EQ(Rect_Junto_A({10, 5, 80, 21}, 17, 0), (tRect{92, 5, 17, 21}));
  EXPECT_TRUE(Boton_Edit_Habilitado(true, false, false, false));
  EXPECT_FALSE(Boton_Edit_Habilitado(false, false, false, false));
  EXPECT_FALSE(Boton_Edit_Habilitado(true, true, false, false));
  // The third flag brings a data set into play, and only then does the fourth, that it is being
  // edited, matter.
  EXPECT_FALSE(Boton_Edit_Habilitado(true, false, true, false));  // data set browsing
  EXPECT_TRUE(Boton_Edit_Habilitado(true, false, true, true));
}

}  // namespace
}  // namespace nrv
