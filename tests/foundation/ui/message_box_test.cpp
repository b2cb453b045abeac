/*
 * Checks message boxes at three levels: the composition of title, buttons, icon and beep, the
 * layout computed from given measurements, and the real dialog answered with simulated keys. A
 * tAviso carries the title, text, kind, button set and default choice through all of them. The
 * fixed questions are checked with a recorder in place of the dialog, so they need no user. Tests
 * that open the dialog queue their key press first, because showing it blocks until it is
 * answered.
 */
#include "foundation/ui/message_box.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "platform/dataset/memory_dataset.h"

#include "foundation/ui/message_box_dialog.h"
#include "tests/foundation/ui/avisos_grabados.h"
#include "tests/support/qt_app.h"

namespace nrv {
namespace {

TEST(ComposicionAviso, KindsAndButtonSets) {
  struct Caso {
    tAviso aviso;
    const char* titulo;
    const char* boton1;
    bool segundo;
    int defecto;
    bool esc;
    tIconoAviso icono;
    bool pitido;
  };
  // The caller's title wins over the one of the kind, as "Salir" shows. Asking for Cancel as
  // default gives button 2 only when there is a second button, so the Error row keeps 1. Esc
  // answers only single-button boxes here. The unknown kinds 9 and 0x83 share the title "Error"
  // but differ in icon, so title and icon do not fall back together.
  const Caso casos[] = {
      {{"", "m", taAtencion, baAceptar, false}, "Atención", "&Aceptar", false, 1, true, tIconoAviso::Atencion,
       true},
      {{"", "m", taError, baAceptar, true}, "Error", "&Aceptar", false, 1, true, tIconoAviso::Error, true},
      {{"Salir", "m", taConfirmacion, baSiNo, true}, "Salir", " &Sí", true, 2, false, tIconoAviso::Pregunta,
       false},
      {{"", "m", taInformacion, baAceptarCancelar, false}, "Información", "&Aceptar", true, 1, false,
       tIconoAviso::Informacion, false},
      {{"", "m", 9, baSiNo, false}, "Error", " &Sí", true, 1, false, tIconoAviso::Error, false},
      {{"", "m", 0x83, baSiNo, false}, "Error", " &Sí", true, 1, false, tIconoAviso::Pregunta, false},
  };
  for (const Caso& c : casos) {
    const tComposicionAviso r = Componer_Aviso(c.aviso);
    SCOPED_TRACE(c.titulo);
    EXPECT_EQ(r.Titulo, c.titulo);
    EXPECT_EQ(r.Boton1, c.boton1);
    EXPECT_EQ(r.Boton2_Visible, c.segundo);
    EXPECT_EQ(r.Boton_Defecto, c.defecto);
    EXPECT_EQ(r.Esc_Responde, c.esc);
    EXPECT_EQ(r.Icono, c.icono);
    EXPECT_EQ(r.Pitido, c.pitido);
  }
  EXPECT_EQ(Componer_Aviso({"", "", taConfirmacion, baSiNo}).Boton2, " &No");
}

TEST(DisposicionAviso, ShortLongAndMultiLineTexts) {
  // The measurements are plain numbers, which keeps the expected positions independent of fonts
  // and screen.
  tMedidasAviso m;
  m.Ancho_Icono = 32;
  m.Alto_Icono = 32;
  m.Alto_Panel_Botones = 41;
  m.Borde_Panel = 4;
  m.Alto_Diseno_Etiqueta = 16;

  m.Ancho_Etiqueta = 150;
  m.Alto_Etiqueta = 16;
  tDisposicionAviso d = Disponer_Aviso("una línea", m, nullptr);
  EXPECT_EQ(d.Alineacion, tAlineacion::Centro);
  EXPECT_FALSE(d.Ajuste_Linea);
  // Narrow texts share one minimum width: a label of 150 gives 292, the same as the label of 200
  // further down.
  EXPECT_EQ(d.Ancho_Formulario, 32 + 260);
  EXPECT_EQ(d.Alto_Formulario, 150);
  // In the trace, 109 is the height left above the button panel, 150 - 41, and the final - 4 takes
  // off the panel border.
  EXPECT_EQ(d.Etiqueta, (tRect{87, 42, 150, 16}));  // (292-150)/2 - 4 + 20, (109-16)/2 = 46.5 -> 46, - 4
  EXPECT_EQ(d.Icono, (tRect{45, 34, 32, 32}));      // centred: (109-32)/2 = 38.5 -> 38, - 4

  // The label is still 150 wide, so the line break alone turns centring into left alignment.
  d = Disponer_Aviso("dos\rlíneas", m, nullptr);
  EXPECT_EQ(d.Alineacion, tAlineacion::Izquierda);
  EXPECT_FALSE(d.Ajuste_Linea);

  // At exactly 200 the text is no longer centred but is not yet wrapped.
  m.Ancho_Etiqueta = 200;
  d = Disponer_Aviso("exacto", m, nullptr);
  EXPECT_EQ(d.Alineacion, tAlineacion::Izquierda);
  EXPECT_FALSE(d.Ajuste_Linea);
  EXPECT_EQ(d.Ancho_Formulario, 200 + 32 + 60);

  m.Ancho_Etiqueta = 900;
  int anchoPedido = 0;
  // For wrapped text the layout asks for the label height at the limited width. It passes 500, not
  // 900, and the 64 returned makes the form 41 + 64 + 80 = 185 high.
  d = Disponer_Aviso("largo", m, [&](int ancho) {
    anchoPedido = ancho;
    return 64;
  });
  EXPECT_EQ(anchoPedido, 500);
  EXPECT_TRUE(d.Ajuste_Linea);
  EXPECT_EQ(d.Etiqueta.Width, 500);
  EXPECT_EQ(d.Ancho_Formulario, 500 + 32 + 60);
  EXPECT_EQ(d.Alto_Formulario, 41 + 64 + 80);
  EXPECT_EQ(d.Icono.Top, d.Etiqueta.Top);  // a taller label takes the icon to its top
}

TEST(Confirmaciones, FixedQuestionsOfRecordHandling) {
  prueba::tAvisosGrabados grabados;
  // While this object is in scope the notices go to the recorder and no dialog opens.
  tUsarServicioAvisos usar(grabados);
  Preguntar_Eliminar("Cliente 1");
  Preguntar_Imprimir("");
  Preguntar_Cancelar_Cambios();
  platform::dataset::TMemoryDataSet datos;
  // The dataset is opened with no records, so the first check reports it as the fourth notice and
  // returns false. After one record is appended it returns true.
  datos.FieldDefs() = {{"A", platform::dataset::ftInteger}};
  datos.Open();
  EXPECT_FALSE(Avisar_Sin_Registros(datos));
  ASSERT_EQ(grabados.avisos.size(), 4u);
  datos.AppendRecord({int64_t{1}});
  EXPECT_TRUE(Avisar_Sin_Registros(datos));
  // Lines are separated by a carriage return, and the record's description goes in quotes after a
  // blank line. The empty text given to the print question leaves that part out.
  EXPECT_EQ(grabados.avisos[0].Mensaje, "¿Desea ELIMINAR este registro?\r\r\"Cliente 1\"");
  EXPECT_EQ(grabados.avisos[0].Titulo, "Eliminar registro");
  EXPECT_TRUE(grabados.avisos[0].Cancelar_Defecto);
  EXPECT_EQ(grabados.avisos[0].Botones, baSiNo);
  EXPECT_EQ(grabados.avisos[0].Tipo, taConfirmacion);
  EXPECT_EQ(grabados.avisos[1].Mensaje, "¿Desea imprimir el informe?");
  EXPECT_EQ(grabados.avisos[2].Mensaje, "¿Desea CANCELAR las modificaciones efectuadas en este registro?");
  EXPECT_EQ(grabados.avisos[3].Mensaje, "No hay registros disponibles en esta base de datos");
  EXPECT_EQ(grabados.avisos[3].Botones, baAceptar);
}

// Shows the real dialog and presses a key in it once it is up.
bool Responder_Con_Tecla(const tAviso& aviso, Qt::Key tecla, QString* texto = nullptr) {
  testing_support::AplicacionQt();
  // Mostrar() runs its own event loop, so the timer set beforehand fires once the dialog is up.
  // The pointer in texto is still valid then, because this function has not returned.
  QTimer::singleShot(0, [=] {
    auto* dialogo = qobject_cast<TFormAvisos*>(QApplication::activeModalWidget());
    ASSERT_NE(dialogo, nullptr);
    if (texto) *texto = dialogo->LblMensaje->text();
    // Keys go to the focused child, as they would from a keyboard, and to the dialog itself if
    // nothing has focus.
    QTest::keyClick(dialogo->focusWidget() ? dialogo->focusWidget() : dialogo, tecla);
  });
  return TFormAvisos::Mostrar(aviso);
}

TEST(DialogoAvisos, EnterAnswersTheDefaultButtonAndEscTheCancelOne) {
  // The last field makes No the default, so Enter and Esc agree on false. With it off, Enter gives
  // true and Esc still gives false.
  const tAviso pregunta{"", "¿Seguro?", taConfirmacion, baSiNo, true};
  EXPECT_FALSE(Responder_Con_Tecla(pregunta, Qt::Key_Return));
  EXPECT_FALSE(Responder_Con_Tecla(pregunta, Qt::Key_Escape));
  const tAviso siPorDefecto{"", "¿Seguro?", taConfirmacion, baSiNo, false};
  EXPECT_TRUE(Responder_Con_Tecla(siPorDefecto, Qt::Key_Return));
  EXPECT_FALSE(Responder_Con_Tecla(siPorDefecto, Qt::Key_Escape));
  // A message's only button also answers Esc.
  QString texto;
  EXPECT_TRUE(Responder_Con_Tecla({"", "Hecho.\rSegunda línea", taAtencion, baAceptar}, Qt::Key_Escape,
                                  &texto));
  // The label shows a line feed where the message had a carriage return.
  EXPECT_EQ(texto, "Hecho.\nSegunda línea");
}

TEST(DialogoAvisos, ShowsCaptionButtonsAndHighlightedText) {
  testing_support::AplicacionQt();
  // The dialog is only constructed, not run, so its widgets can be read without an event loop.
  TFormAvisos dialogo({"", "Texto", taAtencion, baSiNo, true});
  EXPECT_EQ(dialogo.windowTitle(), "Atención");
  EXPECT_EQ(dialogo.BtnAceptar->text(), " &Sí");
  EXPECT_EQ(dialogo.BtnCancelar->text(), " &No");
  EXPECT_TRUE(dialogo.BtnCancelar->isDefault());
  EXPECT_TRUE(dialogo.LblMensaje->font().bold());
  EXPECT_EQ(dialogo.width(), 32 + 260);
  EXPECT_GE(dialogo.height(), 150);
}

}  // namespace
}  // namespace nrv

namespace nrv {
namespace {

TEST(DialogoAvisos, StaysAboveAWindowThatStaysOnTop) {
  testing_support::AplicacionQt();
  QWidget encima(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
  encima.show();
  bool arriba = false;
  // Capturing by reference works because the blocking Mostrar() call below keeps arriba alive
  // until the timer has fired.
  QTimer::singleShot(0, [&arriba] {
    QWidget* dialogo = QApplication::activeModalWidget();
    ASSERT_NE(dialogo, nullptr);
    arriba = dialogo->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    // Esc closes this box because it has a single button; without an answer Mostrar() would not
    // return.
    QTest::keyClick(dialogo, Qt::Key_Escape);
  });
  TFormAvisos::Mostrar({"", "Aviso", taAtencion, baAceptar});
  EXPECT_TRUE(arriba);
}

}  // namespace
}  // namespace nrv
