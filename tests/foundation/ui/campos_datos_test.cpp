// The edit hooks on data-aware edits, the field value kinds, and the screen
// utilities that work on fields and MDI windows.
#include <QLineEdit>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "foundation/core/textos_fecha.h"
#include "foundation/ui/edit_hooks.h"
#include "foundation/ui/edit_rules.h"
#include "foundation/ui/form_base.h"
#include "foundation/ui/formatos_campos.h"
#include "foundation/ui/screen_utils.h"
#include "platform/dataset/memory_dataset.h"
#include "platform/ui/db_edit.h"
#include "platform/ui/db_navigator.h"
#include "platform/ui/tool_bar.h"
#include "tests/foundation/ui/avisos_grabados.h"
#include "tests/support/qt_app.h"

namespace nrv {
namespace {

using namespace platform::dataset;
using platform::ui::TDBEdit;

// One data set is reopened with a single field of each type in turn, so the kind is read from a
// live field and not from its definition.
TEST(TipoValorCampo, EachFieldTypeHasItsKind) {
  TMemoryDataSet datos;
  const std::pair<TFieldType, int> casos[] = {
      {ftString, tvTexto},   {ftFixedChar, tvTexto},  {ftSmallint, tvEntero}, {ftInteger, tvEntero},
      {ftWord, tvEntero},    {ftAutoInc, tvEntero},   {ftLargeint, tvEntero}, {ftBCD, tvEntero},
      {ftFloat, tvReal},     {ftCurrency, tvMoneda},  {ftDate, tvFecha},      {ftDateTime, tvFechaHora},
      {ftTime, tvHora},      {ftBoolean, tvLogico},   {ftMemo, tvMemo},       {ftBlob, tvOtro},
      {ftGraphic, tvOtro},   {ftBytes, tvOtro},
  };
  for (const auto& [tipo, valor] : casos) {
    // Text and byte fields are declared with a size of 10, the other types with 0.
    datos.FieldDefs() = {{"C", tipo, tipo == ftString || tipo == ftFixedChar || tipo == ftBytes ? 10 : 0}};
    datos.Open();
    EXPECT_EQ(Tipo_Valor_Campo(datos.Field(0)), valor) << tipo;
    if (tipo == ftFloat) {
      // A float field has no fixed kind: the currency flag alone moves it from tvReal to tvMoneda,
      // so the kind has to be asked for again after the flag changes.
      static_cast<TFloatField&>(datos.Field(0)).SetCurrency(true);
      EXPECT_EQ(Tipo_Valor_Campo(datos.Field(0)), tvMoneda);
    }
    datos.Close();
  }
}

// A window with a data-aware edit on a record, and a plain edit to move the
// focus to.
class EdicionCampo : public ::testing::Test {
 protected:
  // The values of the record follow the order of the field definitions. 45000.0 counts days from
  // 30/12/1899 and is 15/03/2023, and 0.25 is a quarter of a day, 06:00. The edit gets its data
  // source here, but each test picks the field.
  void SetUp() override {
    Instalar_Formatos_Campos();
    datos.FieldDefs() = {{"Fecha", ftDate}, {"Importe", ftFloat}, {"Hora", ftTime}};
    datos.Open();
    datos.AppendRecord({45000.0, 1234.5, 0.25});
    ventana.resize(300, 120);
    otro = new QLineEdit(&ventana);
    edit = new TDBEdit(&ventana);
    edit->setObjectName("EdtCampo");
    edit->move(0, 40);
    edit->SetDataSource(&fuente);
  }
  // Focus events reach the edits only in an active window, so the tests that move the focus call
  // this first.
  void Mostrar() {
    ventana.show();
    ventana.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&ventana));
  }
  // The hooks may send the focus back after the focus change itself, so pending events are
  // processed before the caller looks at the result.
  void Salir() {
    otro->setFocus();
    QCoreApplication::processEvents();
  }
  // Declared first because ventana is a widget and needs a running application when it is
  // constructed. Members are destroyed in reverse order, so ventana deletes its edits while fuente
  // and datos still exist.
  QApplication& aplicacion = testing_support::AplicacionQt();
  prueba::tAvisosGrabados avisos;
  tUsarServicioAvisos usar{avisos};
  TMemoryDataSet datos;
  TDataSource fuente{&datos};
  QWidget ventana;
  QLineEdit* otro = nullptr;
  TDBEdit* edit = nullptr;
};

// Takes one edit through three attempts: a blank date, an impossible date and a good one. The
// first two must leave a message each, and only the last lets the focus move on.
TEST_F(EdicionCampo, ADateFieldChecksWhatIsTypedAndARequiredOneRefusesBlank) {
  edit->SetDataField("Fecha");
  Preparar_Edicion_Fecha(edit, false);
  Enganchar_Eventos_Foco(&ventana);
  TField& fecha = datos.FieldByName("Fecha");
  EXPECT_TRUE(fecha.Required());
  EXPECT_EQ(fecha.EditMask(), "!99/99/9999;1;_");
  Mostrar();

  datos.Edit();
  edit->setFocus();
  // With the whole text selected, Delete empties the date but leaves the mask's separators and
  // blanks, and that is the text the check has to recognise as blank.
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  EXPECT_EQ(edit->EditText(), "__/__/____");
  Salir();
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje, "No se puede dejar esta fecha en blanco");
  EXPECT_EQ(fecha.AsDateTime(), 45000.0);  // the old date stays
  EXPECT_TRUE(edit->hasFocus());            // and the focus goes back

  // The mask supplies the slashes, so eight digits are enough: 31022024 becomes 31/02/2024, a full
  // date that does not exist.
  QTest::keyClicks(edit, "31022024");
  Salir();
  ASSERT_EQ(avisos.avisos.size(), 2u);
  EXPECT_EQ(avisos.avisos[1].Mensaje, "La fecha \"31/02/2024\" no es correcta");

  edit->setFocus();
  // The refused date is still in the edit, so the new digits must start at the first position to
  // overwrite it.
  edit->setCursorPosition(0);
  QTest::keyClicks(edit, "29022024");
  Salir();
  // Still two messages: 2024 is a leap year, so 29/02/2024 is accepted without a third.
  EXPECT_EQ(avisos.avisos.size(), 2u);
  EXPECT_EQ(fecha.AsString(), "29/02/2024");
  EXPECT_TRUE(otro->hasFocus());
}

TEST_F(EdicionCampo, ABlankDateClearsAFieldThatMayBeBlank) {
  edit->SetDataField("Fecha");
  Preparar_Edicion_Fecha(edit, true);
  datos.Edit();
  // The text goes straight to the field, which runs the check without a window or any focus
  // change.
  datos.FieldByName("Fecha").SetText("__/__/____");
  EXPECT_TRUE(datos.FieldByName("Fecha").IsNull());
  EXPECT_TRUE(Validacion_Correcta());
}

// The field's hooks can only be set while the data set is open. Each of the two calls must report
// the problem and return, and the field must be untouched once the data set is open again.
TEST_F(EdicionCampo, PreparingAnEditOfAClosedDataSetSaysSoAndHooksNothing) {
  edit->SetDataField("Fecha");
  datos.Close();
  Preparar_Edicion_Fecha(edit, false);
  Preparar_Edicion_Numero(edit, true, false);
  ASSERT_EQ(avisos.avisos.size(), 2u);
  EXPECT_EQ(avisos.avisos[0].Titulo, "Error");
  EXPECT_EQ(avisos.avisos[0].Mensaje,
            "La base de datos del campo EdtCampo está cerrada.\rNo se puede asignar control de errores al campo");
  datos.Open();
  EXPECT_FALSE(datos.FieldByName("Fecha").Required());
  // The handler is a callable object that tests false while nothing is assigned to it.
  EXPECT_FALSE(datos.FieldByName("Fecha").OnSetText);
}

// Follows the value 1234.5 through showing, focus, typing and storing. The display format is taken
// away while the edit has the focus and must be back on the field after leaving, or later values
// would show unformatted.
TEST_F(EdicionCampo, ANumberFieldTakesValidNumbersAndIsEditedWithoutItsFormat) {
  edit->SetDataField("Importe");
  auto& importe = static_cast<TFloatField&>(datos.FieldByName("Importe"));
  importe.SetDisplayFormat("#,##0.00");
  Preparar_Edicion_Numero(edit, true, false);
  Enganchar_Eventos_Foco(&ventana);
  Mostrar();
  EXPECT_EQ(edit->text(), "1.234,50");

  datos.Edit();
  edit->setFocus();
  EXPECT_EQ(edit->text(), "1234,5");  // the bare number while it has the focus
  EXPECT_EQ(edit->palette().color(QPalette::Base), Color_Qt(Apariencia().Color_Foco));
  edit->selectAll();
  // Traced key by key: 7 replaces the selection, "." is turned into the locale's separator, "a" is
  // dropped, then 2 and 5 follow, which gives 7,25 with a decimal comma.
  QTest::keyClicks(edit, "7.a25");  // "." becomes the separator, letters are refused
  EXPECT_EQ(edit->text(), "7" + QLocale().decimalPoint() + "25");
  Salir();
  // 7.25 has an exact binary form, so it can be compared without a tolerance.
  EXPECT_EQ(importe.AsFloat(), 7.25);
  EXPECT_EQ(importe.DisplayFormat(), "#,##0.00");
  EXPECT_EQ(edit->text(), "7,25");

  // Two separators make the text invalid. The field refuses it with a message and keeps 7.25, and
  // the failure can be read afterwards through Validacion_Correcta.
  importe.SetText("1,2,3");
  EXPECT_FALSE(Validacion_Correcta());
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje, "\"1,2,3\" no es un valor real válido");
  EXPECT_EQ(importe.AsFloat(), 7.25);
  // Empty text is no error for a number: it sets the field to null.
  importe.SetText("");
  EXPECT_TRUE(importe.IsNull());
}

// The same float field as in the number test, but with the currency flag set, which makes its kind
// tvMoneda. The focus hook must then leave the format alone, so the text keeps its thousands
// separator and euro sign.
TEST_F(EdicionCampo, AMoneyFieldKeepsItsDisplayFormatThroughTheFocus) {
  edit->SetDataField("Importe");
  auto& importe = static_cast<TFloatField&>(datos.FieldByName("Importe"));
  importe.SetCurrency(true);
  importe.SetDisplayFormat("#,##0.00 €");
  Enganchar_Eventos_Foco(&ventana);
  Mostrar();
  datos.Edit();
  edit->setFocus();
  EXPECT_EQ(edit->text(), "1.234,50 €");  // money is not unformatted
  Salir();
  EXPECT_EQ(importe.DisplayFormat(), "#,##0.00 €");
}

// There is no call to Edit here, so the data set stays in browse state and the focus must not
// change the background.
TEST_F(EdicionCampo, ABrowsingDataSetLeavesTheEditWithoutTheFocusColour) {
  edit->SetDataField("Importe");
  Enganchar_Eventos_Foco(&ventana);
  Mostrar();
  const QColor antes = edit->palette().color(QPalette::Base);
  edit->setFocus();
  EXPECT_EQ(edit->palette().color(QPalette::Base), antes);
}

// Tries the AM/PM position on a plain edit first and then on a data-aware one. In both, the new
// half of the day appears a moment after the key, so the test waits for it and does not read it at
// once.
TEST_F(EdicionCampo, AnAmPmKeyShowsTheMinutesAloneForAMomentThenStoresTheTime) {
  // The date and time formats are shared by the whole process. This test needs a 12-hour clock and
  // AM/PM texts, and the call without arguments at the end puts the usual formats back for later
  // tests.
  Normalizar_Formato_Fecha("dd/MM/yyyy", "h:mm AM/PM");
  Formato_Fecha_Proceso().TimeAMString = "AM";
  Formato_Fecha_Proceso().TimePMString = "PM";
  edit->SetDataField("Hora");
  Preparar_Edicion_Hora(edit);
  EXPECT_EQ(datos.FieldByName("Hora").EditMask(), "!99:99 cc;1;_");
  auto* hora = new QLineEdit(&ventana);
  hora->move(0, 80);
  Preparar_Edicion_Hora(hora);
  Mostrar();

  hora->setFocus();
  QTest::keyClicks(hora, "0930");
  // In "09:30 PM" position 6 is the first letter of the AM/PM part.
  hora->setCursorPosition(6);
  QTest::keyClick(hora, 'p');
  EXPECT_TRUE(hora->displayText().startsWith("09:30"));
  EXPECT_FALSE(hora->displayText().contains("PM"));
  // Polls for up to five seconds and goes on as soon as the text is complete, so a slow machine
  // does not fail the test.
  EXPECT_TRUE(QTest::qWaitFor([&] { return hora->displayText() == "09:30 PM"; }, 5000));
  EXPECT_EQ(hora->cursorPosition(), 6);

  edit->setFocus();
  EXPECT_EQ(edit->displayText(), "06:00 AM");
  edit->setCursorPosition(6);
  QTest::keyClick(edit, ' ');
  // The key alone has to put the browsing data set into edit state, as the test never calls Edit.
  // The space toggles 06:00 AM to 06:00 PM, which is 18/24 of a day, or 0.75.
  EXPECT_TRUE(QTest::qWaitFor([&] { return datos.State() == dsEdit; }, 5000));
  EXPECT_EQ(datos.FieldByName("Hora").AsDateTime(), 0.75);
  Normalizar_Formato_Fecha();
}

TEST_F(EdicionCampo, TheEditFollowsTheAlignmentGivenToItsField) {
  edit->SetDataField("Fecha");
  Alinear_Campo_DbEdit(edit, taRightJustify);
  EXPECT_EQ(datos.FieldByName("Fecha").Alignment(), taRightJustify);
  // The alignment of a line edit also holds vertical flags, which are masked out before comparing.
  EXPECT_EQ(edit->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  Alinear_Campo_DbEdit(nullptr, taCenter);  // nothing to align
}

// Counts the times a window is laid out.
class tContador : public QWidget {
 public:
  using QWidget::QWidget;
  // Grows with each resize event, so a test can tell a fresh layout from none even when the final
  // size is the same.
  int Redimensiones = 0;

 protected:
  void resizeEvent(QResizeEvent* evento) override {
    ++Redimensiones;
    QWidget::resizeEvent(evento);
  }
};

// Covers a maximised MDI window and a child that fills a plain layout. Comparing sizes would prove
// nothing, since the size must end up as it was, so the test counts resize events.
TEST(ReajustarMdi, AWindowThatFillsItsContainerIsLaidOutAgainAtTheSameSize) {
  testing_support::AplicacionQt();
  QMdiArea area;
  area.resize(400, 300);
  auto* hija = new tContador;
  QMdiSubWindow* marco = area.addSubWindow(hija);
  area.show();
  marco->showMaximized();
  // Lets the events of showing and maximising arrive first, or they would be counted as the work
  // of Reajustar_Mdi.
  QCoreApplication::processEvents();
  const QSize antes = hija->size();
  const int veces = hija->Redimensiones;
  Reajustar_Mdi(hija);
  QCoreApplication::processEvents();
  // More than before is enough, because the number of resize events on the way is not fixed.
  EXPECT_GT(hija->Redimensiones, veces);
  EXPECT_EQ(hija->size(), antes);
  EXPECT_TRUE(marco->isMaximized());

  QWidget pagina;
  auto* disposicion = new QVBoxLayout(&pagina);
  auto* llena = new tContador;
  disposicion->addWidget(llena);
  pagina.resize(200, 100);
  pagina.show();
  QCoreApplication::processEvents();
  const int vecesPagina = llena->Redimensiones;
  Reajustar_Mdi(llena);
  // No events are processed in between: for a child in a layout the resize must have happened when
  // the call returns.
  EXPECT_GT(llena->Redimensiones, vecesPagina);
  EXPECT_EQ(llena->geometry(), disposicion->contentsRect());
}

TEST(AplicarFuentes, NavigatorsTakeSpanishHintsAndBarsTheWrapSetting) {
  testing_support::AplicacionQt();
  tFormBase form;
  auto* navegador = new platform::ui::TDBNavigator(&form);
  auto* barra = new platform::ui::TToolBar(&form);
  Apariencia().Barras_Autoajustables = false;
  form.Aplicar_Fuentes();
  EXPECT_EQ(navegador->Hints().mid(0, 4),
            (QStringList{"Primer registro", "Registro anterior", "Registro siguiente", "Ultimo registro"}));
  // Only the first four hints are translated; the fifth keeps the navigator's own English text.
  EXPECT_EQ(navegador->Hints()[4], "Insert record");
  EXPECT_FALSE(barra->Wrapable());
  Apariencia().Barras_Autoajustables = true;
  form.Aplicar_Fuentes();
  EXPECT_TRUE(barra->Wrapable());
}

TEST(FuentesInformes, EachReportElementTakesItsRecordWholeOrOnlyItsFace) {
  const tApariencia& a = Apariencia();
  struct Caso {
    tElementoInforme elemento;
    int etiqueta;
    const trFuente* registro;
    bool entera;
  };
  // The label number matters as well as the element: a memo with 0 takes the notes font whole and
  // with 1 the report font, while a label with 0 takes only the face of the report font.
  const Caso casos[] = {
      {eiInforme, 0, &a.Fuente_Informes, false},      {eiMemo, 0, &a.Fuente_Notas_Informes, true},
      {eiMemo, 1, &a.Fuente_Informes, true},          {eiEtiqueta, 0, &a.Fuente_Informes, false},
      {eiEtiqueta, 2, &a.Fuente_Notas_Informes, true}, {eiDatosSistema, 5, &a.Fuente_Informes, false},
  };
  for (const Caso& c : casos) {
    const tFuenteInforme f = Fuente_Elemento_Informe(c.elemento, c.etiqueta);
    // Compares addresses, so the result must point at the record inside the shared appearance and
    // not at an equal copy.
    EXPECT_EQ(f.Registro, c.registro) << c.elemento << "/" << c.etiqueta;
    EXPECT_EQ(f.Entera, c.entera) << c.elemento << "/" << c.etiqueta;
  }
  // A label with Tag 0 keeps its size and style.
  QFont etiqueta("Courier", 14);
  etiqueta.setBold(true);
  Aplicar_Fuente_Informe(eiEtiqueta, 0, etiqueta);
  EXPECT_EQ(etiqueta.family(), "Arial");
  EXPECT_EQ(etiqueta.pointSize(), 14);
  EXPECT_TRUE(etiqueta.bold());
  QFont memo("Courier", 14);
  Aplicar_Fuente_Informe(eiMemo, 0, memo);
  // The memo is taken whole, so its 14 points give way to the 10 of the notes font.
  EXPECT_EQ(memo.pointSize(), 10);
}

}  // namespace
}  // namespace nrv

namespace nrv {
namespace {

// Records what the base form asks of the look-and-feel service. Controls
// named "Barras..." are bar managers.
class tAparienciaGrabada : public tServicioApariencia {
 public:
  // Each call becomes one line of text, so a single list comparison checks the calls, their
  // arguments and their order.
  void Aplicar_LookAndFeel(QWidget* c) override { llamadas << "aspecto " + c->objectName(); }
  bool Es_Gestor_Barras(const QWidget* c) const override { return c->objectName().startsWith("Barras"); }
  void Configurar_BarManager(QWidget* g) override { llamadas << "configurar " + g->objectName(); }
  // The flags are written as 0 or 1: "restaurar 0 0 7" means neither flag is set and the user key
  // is 7.
  void Restaurar_Config_Barras(QWidget*, bool ultima, bool forzar, int usuario) override {
    llamadas << QString("restaurar %1 %2 %3").arg(ultima).arg(forzar).arg(usuario);
  }
  void Guardar_Config_Barras(QWidget*, int usuario) override { llamadas << QString("guardar %1").arg(usuario); }
  QStringList llamadas;
};

// The first show must give each bar manager its look and its setup, and restore the layouts once
// at the end. Showing the form again restores nothing, but each close saves.
TEST(BarrasFormulario, LookFirstLayoutsRestoredOnceAndSavedOnEveryClose) {
  testing_support::AplicacionQt();
  tAparienciaGrabada servicio;
  Instalar_Servicio_Apariencia(&servicio);
  const bool restaurar = false;
  const int contador = 2;
  const int clave = 7;
  // The appearance holds pointers to these local values, not copies. They are set back to null
  // below, before the locals go out of scope.
  Apariencia().Restaurar_Barras = &restaurar;
  Apariencia().Contador_Barras = &contador;
  Apariencia().Clave_Barras = &clave;
  {
    tFormBase form;
    (new QWidget(&form))->setObjectName("BarrasPrincipal");
    auto* otras = new QWidget(&form);
    otras->setObjectName("BarrasSueltas");
    otras->setProperty("Tag", 1);  // kept out of the layout store
    form.show();
    EXPECT_EQ(servicio.llamadas, (QStringList{"aspecto BarrasPrincipal", "configurar BarrasPrincipal",
                                              "aspecto BarrasSueltas", "configurar BarrasSueltas",
                                              "restaurar 0 0 7"}));
    servicio.llamadas.clear();
    form.close();
    form.show();
    form.close();
    EXPECT_EQ(servicio.llamadas, (QStringList{"guardar 7", "guardar 7"}));
  }
  Apariencia().Restaurar_Barras = nullptr;
  Apariencia().Contador_Barras = nullptr;
  Apariencia().Clave_Barras = nullptr;
  // With the three pointers null the defaults apply: restore, force, and key 0.
  const tParametrosBarras ausentes = Parametros_Barras(Apariencia());
  EXPECT_TRUE(ausentes.Restaurar);
  EXPECT_TRUE(ausentes.Forzar);
  EXPECT_EQ(ausentes.Clave, 0);
  // The service is a local object, so it has to be uninstalled before it is destroyed.
  Instalar_Servicio_Apariencia(nullptr);
}

}  // namespace
}  // namespace nrv

#include <QToolBar>

namespace nrv {
namespace {

TEST(PrepararBarra, BothKindsOfBarTakeTheGradientUnlessTheyHaveALookOfTheirOwn) {
  testing_support::AplicacionQt();
  prueba::tAvisosGrabados avisos;
  tUsarServicioAvisos usar(avisos);
  platform::ui::TToolBar ajustable;
  QToolBar qt;
  Preparar_ToolBar(&ajustable);
  Preparar_ToolBar(&qt);
  // In a style sheet selector Qt writes the "::" of a class in a namespace as "--".
  EXPECT_TRUE(ajustable.styleSheet().startsWith("platform--ui--TToolBar { background: qlineargradient"));
  EXPECT_TRUE(qt.styleSheet().startsWith("QToolBar {"));
  EXPECT_TRUE(qt.styleSheet().contains(Color_Qt(Color_RGB(244, 244, 244)).name()));
  Preparar_ToolBar(&qt);  // again: still ours

  QToolBar propia;
  // The name is set because the message uses it to say which bar was left alone.
  propia.setObjectName("BarraPropia");
  propia.setStyleSheet("QToolBar { background: red; }");
  Preparar_ToolBar(&propia, true);
  EXPECT_EQ(propia.styleSheet(), "QToolBar { background: red; }");
  // One message in total, from propia. Preparing qt a second time added none, so a bar's own
  // gradient is not mistaken for a foreign style.
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje, "Error: BarraPropia.OnCustomDraw ya está asignado");
}

}  // namespace
}  // namespace nrv

#include "platform/ui/db_combo_box.h"
#include "platform/ui/db_memo.h"

namespace nrv {
namespace {

TEST(MemoDatosFoco, TheFocusColourOnlyWhileTheRecordIsEditedAndStatesReachTheMemo) {
  testing_support::AplicacionQt();
  TMemoryDataSet datos;
  datos.FieldDefs() = {{"Notas", ftMemo}};
  datos.Open();
  datos.AppendRecord({std::string("texto")});
  TDataSource fuente(&datos);
  QWidget ventana;
  auto* otro = new QLineEdit(&ventana);
  auto* memo = new platform::ui::TDBMemo(&ventana);
  memo->setObjectName("MemNotas");
  memo->SetDataSource(&fuente);
  memo->SetDataField("Notas");
  Enganchar_Eventos_Foco(&ventana);
  ventana.show();
  ventana.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&ventana));
  const QColor foco = Color_Qt(Apariencia().Color_Foco);
  // With the focus, the focus colour only while the data set edits.
  auto color_foco_editando = [&](QWidget* control) {
    // The lambda serves the memo and the combo box, so the control's name is added to any failure
    // inside it.
    SCOPED_TRACE(control->objectName().toStdString());
    control->setFocus();
    EXPECT_NE(control->palette().color(QPalette::Base), foco);
    // The colour is chosen when the focus arrives, so the focus leaves and comes back after Edit.
    otro->setFocus();
    datos.Edit();
    control->setFocus();
    EXPECT_EQ(control->palette().color(QPalette::Base), foco);
  };

  color_foco_editando(memo);
  otro->setFocus();
  EXPECT_NE(memo->palette().color(QPalette::Base), foco);

  Estado_Edicion_Control(memo, 0, false);
  EXPECT_TRUE(memo->ReadOnly());
  // The state colour replaces the focus colour on the memo, and read-only is set along with it.
  EXPECT_EQ(memo->palette().color(QPalette::Base), Color_Qt(Color_Estado(0)));

  // A data-aware combo box follows the same rule.
  datos.Cancel();
  auto* combo = new platform::ui::TDBComboBox(&ventana);
  combo->setObjectName("CmbNotas");
  combo->setEditable(true);
  combo->SetDataSource(&fuente);
  combo->SetDataField("Notas");
  combo->show();
  // The combo box was created after the first call, so the window is gone through again to hook
  // it.
  Enganchar_Eventos_Foco(&ventana);
  color_foco_editando(combo);
}

}  // namespace
}  // namespace nrv
