// Event types: the enabling of the list's actions, the icon taken as the
// preview shows it, the record dialog's add, edit and delete, and the shared
// list rebuilt from the table.
#include "app/tasks/eventos_img.h"

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QDir>
#include <QMenu>
#include <QScreen>
#include <QTableWidget>
#include <QThread>
#include <QLabel>
#include <QToolButton>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/tasks/reglas_tarea.h"
#include "data/config.h"
#include "data/globales.h"
#include "engine/components/korvex_table.h"
#include "foundation/ui/appearance.h"
#include "tests/data/modulo_prueba.h"
#include "tests/support/qt_app.h"

namespace nrv {
namespace {

// With NRV_CAPTURAS naming a folder (under Xvfb, QT_QPA_PLATFORM=xcb), the
// window with its grid's pop-up menu open is saved there as seen on screen.
void Capturar_Menu(TFormEventosImg& ventana) {
  const QString carpeta = qEnvironmentVariable("NRV_CAPTURAS");
  // Ordinary runs leave here, so the capture never affects the test's result.
  if (carpeta.isEmpty()) return;
  QDir().mkpath(carpeta);
  ventana.move(60, 60);
  ventana.show();
  ventana.Grid->setCurrentCell(0, 0);
  // The cell's rectangle is in viewport coordinates, so the point must be mapped through the
  // viewport; mapping it through the grid would ignore the headers.
  const QRect celda = ventana.Grid->visualRect(ventana.Grid->model()->index(0, 0));
  ventana.MenuGrid->popup(ventana.Grid->viewport()->mapToGlobal(celda.center()));
  // popup returns at once, unlike exec, so events are pumped by hand: 20 rounds of 20 ms give the
  // window system about 0.4 seconds to draw the menu.
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    QThread::msleep(20);
  }
  if (QScreen* pantalla = QGuiApplication::primaryScreen()) {
    // Window 0 means the whole screen. The menu is a top-level window of its own and would be
    // absent from a grab of ventana.
    pantalla->grabWindow(0).save(carpeta + "/tipos_eventos_menu.png");
  }
  ventana.MenuGrid->hide();
  ventana.hide();
}

TEST(EventosImg, ActionsFollowTheEditionTheRightsAndTheRows) {
  // Without multi the rights are ignored and only the rows count. With it, a connection and bit
  // 0x0002 are required, and then 0x0004, 0x0008 and 0x0010 each allow one of the three actions in
  // order. The last two also need at least one row.
  struct Caso {
    bool multi, conectado;
    uint16_t derechos;
    int filas;
    tAccionesEventos esperado;
  } casos[] = {
      {false, false, 0, 0, {true, false, false}},
      {false, false, 0, 3, {true, true, true}},
      {true, false, 0xFFFF, 3, {false, false, false}},
      {true, true, 0x0002 | 0x0004, 3, {true, false, false}},
      {true, true, 0x0004 | 0x0008 | 0x0010, 3, {false, false, false}},
      {true, true, 0x0002 | 0x0008, 3, {false, true, false}},
      {true, true, 0x0002 | 0x0010, 3, {false, false, true}},
      {true, true, 0x0002 | 0x0008 | 0x0010, 0, {false, false, false}},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(Acciones_Eventos(c.multi, c.conectado, c.derechos, c.filas), c.esperado)
        << c.multi << c.conectado << " " << c.derechos << " " << c.filas;
  EXPECT_EQ(Titulo_Editor_Evento(meEditar), "Editar tipo de evento");
  EXPECT_EQ(Titulo_Editor_Evento(meAnadir), "Añadir tipo de evento");
  EXPECT_EQ(Titulo_Editor_Evento(meEliminar), "Eliminar tipo de evento");
}

TEST(EventosImg, TheIconIsThePictureStretchedTo16By16) {
  // 64 x 32: left half red, right half blue.
  QImage imagen(64, 32, QImage::Format_RGB32);
  imagen.fill(Qt::red);
  // Colours the columns from 32 on, so the border between the halves falls in the middle, at
  // column 8 of the 16 x 16 icon.
  for (int y = 0; y < 32; ++y)
    for (int x = 32; x < 64; ++x) imagen.setPixelColor(x, y, Qt::blue);
  // Width and height are scaled separately, 4 to 1 and 2 to 1, which fills the square and gives up
  // the proportions.
  const QImage icono = Icono_Evento(imagen);
  ASSERT_EQ(icono.size(), QSize(16, 16));
  EXPECT_EQ(icono.pixelColor(2, 8), QColor(Qt::red));
  EXPECT_EQ(icono.pixelColor(13, 8), QColor(Qt::blue));
  // The bottom row shows the stretching: with the proportions kept, the picture would be 16 x 8
  // and could not fill every row.
  EXPECT_EQ(icono.pixelColor(2, 15), QColor(Qt::red));
  const QByteArray bytes = Bytes_Icono(icono);
  // "BM" is the signature at the start of a BMP file, and the next check reads the bytes back as a
  // picture.
  EXPECT_TRUE(bytes.startsWith("BM"));
  EXPECT_EQ(QImage::fromData(bytes).size(), QSize(16, 16));
  // No picture gives no bytes at all, so that a missing icon can be stored as an empty field.
  EXPECT_TRUE(Bytes_Icono(QImage()).isEmpty());
}

// The dialog and the helpers below work on the same table, TblEventosEdit, so after each Aceptar
// the helpers see the row the dialog left current.
class EventosImgDialogo : public prueba::ModuloConBaseDatos {
 protected:
  EventosImgDialogo() : ModuloConBaseDatos("nrv_eventos") {}
  void SetUp() override {
    // Qt needs its application object before any widget is built, so this comes first.
    testing_support::AplicacionQt();
    ModuloConBaseDatos::SetUp();
    // Config() is shared between tests; the copy is taken before the options are changed and
    // restored in TearDown.
    configuracion_ = Config();
    Config().Fijar(cfg::VerRegBorrar, true);
    // Deletions go ahead without a question, so no notice is expected from them.
    Config().Fijar(cfg::ConfirmarBorrar, false);
    modulo->TblEventosEdit->Open();
    // 40 x 40 and not square to the icon's size, so a saved icon of 16 x 16 proves that it was
    // scaled.
    QImage imagen(40, 40, QImage::Format_RGB32);
    imagen.fill(Qt::green);
    ASSERT_TRUE(carpetaImagenes.isValid());
    fichero = carpetaImagenes.filePath("verde.png");
    ASSERT_TRUE(imagen.save(fichero));
  }
  void TearDown() override {
    // Closed while the module still exists, before the base class's TearDown.
    modulo->TblEventosEdit->Close();
    Config() = configuracion_;
    ModuloConBaseDatos::TearDown();
  }
  QImage Icono_Fila() {
    const auto& icono = modulo->TblEventosEdit->FieldByName("Icono");
    // A null field gives a null image, which is how the tests recognise a row without an icon.
    if (icono.IsNull()) return {};
    // Keeps the bytes alive in a local string while fromData reads them through a raw pointer.
    const std::string bytes = icono.AsString();
    return QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
  }
  int Filas() { return modulo->TblEventosEdit->RecordCount(); }

  QTemporaryDir carpetaImagenes;
  QString fichero;

 private:
  trConfig configuracion_;
};

TEST_F(EventosImgDialogo, AddEditAndDeleteKeepTheIconAsTheyShould) {
  TFormEventosImgEditar dialogo(*modulo);
  // The table already has event types of its own, so counts are compared with this number and not
  // with zero.
  const int antes = Filas();
  // Added without a picture: no icon, "&Aceptar" only with a name.
  ASSERT_TRUE(dialogo.Preparar(meAnadir));
  EXPECT_EQ(dialogo.windowTitle(), "Añadir tipo de evento");
  EXPECT_FALSE(dialogo.BtnAceptar->isEnabled());
  dialogo.EdEvento->setText("Inspección");
  EXPECT_TRUE(dialogo.BtnAceptar->isEnabled());
  ASSERT_TRUE(dialogo.Aceptar());
  // The table stands on the added row after this, and the two edits and the deletion below act on
  // that row.
  EXPECT_EQ(Filas(), antes + 1);
  EXPECT_TRUE(Icono_Fila().isNull());

  // A picture chosen: the 16 x 16 the preview shows.
  ASSERT_TRUE(dialogo.Preparar(meEditar));
  // A missing file gives false and one notice, but the dialog stays usable: the next call loads a
  // good file into the same edit.
  EXPECT_FALSE(dialogo.Cargar_Imagen(carpetaImagenes.filePath("no_existe.png")));
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_TRUE(avisos.avisos[0].Mensaje.startsWith("No existe el siguiente fichero:"));
  ASSERT_TRUE(dialogo.Cargar_Imagen(fichero));
  EXPECT_TRUE(dialogo.BtnGrabar->isEnabled());
  ASSERT_TRUE(dialogo.Aceptar());
  // Read from the table and not from the dialog, so it proves that the scaled picture was stored.
  QImage icono = Icono_Fila();
  ASSERT_EQ(icono.size(), QSize(16, 16));
  EXPECT_EQ(icono.pixelColor(8, 8), QColor(Qt::green));

  // Edited without choosing a picture: the icon stays.
  ASSERT_TRUE(dialogo.Preparar(meEditar));
  // Only the name changes. Writing the dialog's lack of a new picture would wipe the icon saved in
  // the step before.
  dialogo.EdEvento->setText("Inspección técnica");
  ASSERT_TRUE(dialogo.Aceptar());
  EXPECT_EQ(modulo->TblEventosEdit->FieldByName("sEvento").AsString(), "Inspección técnica");
  EXPECT_EQ(Icono_Fila().size(), QSize(16, 16));

  // Deleted through the dialog, without the question (option off).
  ASSERT_TRUE(dialogo.Preparar(meEliminar));
  EXPECT_TRUE(dialogo.BtnAceptar->isEnabled());
  // In delete mode the name is only shown, while accepting is possible at once.
  EXPECT_FALSE(dialogo.EdEvento->isEnabled());
  ASSERT_TRUE(dialogo.Aceptar());
  EXPECT_EQ(Filas(), antes);
}

TEST_F(EventosImgDialogo, TheSharedListFollowsTheTable) {
  TFormEventosImgEditar dialogo(*modulo);
  // The icon goes to the first row, so it is expected at index 0 of the rebuilt list.
  modulo->TblEventosEdit->First();
  ASSERT_TRUE(dialogo.Preparar(meEditar));
  ASSERT_TRUE(dialogo.Cargar_Imagen(fichero));
  ASSERT_TRUE(dialogo.Aceptar());
  const std::string nombre = modulo->TblEventosEdit->FieldByName("sEvento").AsString();
  // The shared list does not change until this call, which also writes each icon's position into
  // the table, as the end of the test checks.
  Cargar_Iconos_Eventos(*modulo);
  ASSERT_EQ(static_cast<int>(Tipos_Evento().size()), Filas());
  // Both lists must keep the same length, as they describe the same event types.
  ASSERT_EQ(ListaEventos.size(), Tipos_Evento().size());
  EXPECT_EQ(Tipos_Evento()[0].Nombre, nombre);
  EXPECT_EQ(Tipos_Evento()[0].Icono.size(), QSize(16, 16));
  EXPECT_TRUE(Tipos_Evento()[1].Icono.isNull());
  // A second table object reads the stored rows in IndEvento order, apart from the state of the
  // one the dialog used.
  korvex::components::TKORVEXTable tabla;
  tabla.SetSessionName(NombreSesionBds);
  tabla.SetDatabaseName(NombreBaseDatosBds);
  tabla.SetTableName("BdEventosImg");
  tabla.SetIndexName("IndEvento");
  tabla.Open();
  // The first row has the only icon, so it gets position 0; the next row has none, and its field
  // is null rather than 0.
  EXPECT_EQ(tabla.FieldByName("IndIcono").AsInteger(), 0);
  tabla.Next();
  EXPECT_TRUE(tabla.FieldByName("IndIcono").IsNull());
}

TEST_F(EventosImgDialogo, TheListWindowCountsAndEnables) {
  TFormEventosImg ventana(*modulo);
  EXPECT_EQ(ventana.windowTitle(), "Tipos de eventos");
  // The label holds the bare number, which is why its text can be converted directly.
  EXPECT_EQ(ventana.PanelNumReg->text().toInt(), Filas());
  // The local edition: every action.
  EXPECT_EQ(ventana.Acciones(), (tAccionesEventos{true, true, true}));
  EXPECT_TRUE(ventana.BtnEditar->isEnabled());
}

TEST_F(EventosImgDialogo, TheCountAndTheNamesTakeTheHighlightOfTheOptions) {
  tApariencia& a = Apariencia();
  // A real copy, as a is a reference to the shared appearance; a second reference would change
  // along with it and restore nothing.
  const tApariencia antes = a;
  a.Negrita_Resaltado = true;
  a.Color_Resaltado = Color_RGB(200, 0, 0);
  // Built after the options are set, because the count label already has its highlight before the
  // window is shown.
  TFormEventosImg ventana(*modulo);
  EXPECT_TRUE(ventana.PanelNumReg->font().bold());
  EXPECT_EQ(ventana.PanelNumReg->palette().color(QPalette::WindowText), QColor(200, 0, 0));
  ASSERT_GT(ventana.Grid->rowCount(), 0);
  EXPECT_FALSE(ventana.Grid->item(0, 0)->font().bold()) << "the names are highlighted when the window shows";
  ventana.show();
  // Runs the events that show leaves waiting, so the names are highlighted before they are
  // checked.
  QApplication::processEvents();
  for (int fila = 0; fila < ventana.Grid->rowCount(); ++fila) {
    EXPECT_TRUE(ventana.Grid->item(fila, 0)->font().bold()) << fila;
    EXPECT_EQ(ventana.Grid->item(fila, 0)->foreground().color(), QColor(200, 0, 0)) << fila;
    EXPECT_FALSE(ventana.Grid->item(fila, 1)->font().bold()) << "only the name column";
  }
  ventana.reject();
  // Not bold and the style's own colour: names stay as the grid draws them.
  a.Negrita_Resaltado = false;
  a.Color_Resaltado = kColorNinguno;
  // A new window is used, since the first one was already drawn with the highlight.
  TFormEventosImg llano(*modulo);
  llano.show();
  QApplication::processEvents();
  EXPECT_FALSE(llano.Grid->item(0, 0)->font().bold());
  // NoBrush means the item carries no colour of its own, so the grid's style decides.
  EXPECT_EQ(llano.Grid->item(0, 0)->foreground().style(), Qt::NoBrush);
  llano.reject();
  // The appearance is global and the fixture does not restore it, so the test does.
  a = antes;
}

TEST_F(EventosImgDialogo, TheGridsMenuHoldsTheWindowsActionsWithEditFirst) {
  TFormEventosImg ventana(*modulo);
  // actions() counts the separator too: three record actions, the separator and the closing action
  // make 5.
  const QList<QAction*> items = ventana.MenuGrid->actions();
  ASSERT_EQ(items.size(), 5);
  // Compares pointers: the menu holds the window's own action objects, so enabling one there also
  // enables it in the menu.
  EXPECT_EQ(items[0], ventana.AccEditar);
  EXPECT_EQ(ventana.MenuGrid->defaultAction(), ventana.AccEditar);
  EXPECT_EQ(items[1], ventana.AccAnadir);
  EXPECT_EQ(items[2], ventana.AccEliminar);
  EXPECT_TRUE(items[3]->isSeparator());
  EXPECT_EQ(items[4], ventana.AccCerrar);
  Capturar_Menu(ventana);
}

TEST_F(EventosImgDialogo, TheWindowRemembersItsColumnsAndSizeOnlyUnderTheirOptions) {
  // The two options are switched together throughout, so the test does not show which one governs
  // the columns and which the size.
  Config().Fijar(cfg::ParamVentanas, true);
  Config().Fijar(cfg::PosicionVentanas, true);
  {
    TFormEventosImg ventana(*modulo);
    ventana.show();
    ventana.resize(520, 470);
    ventana.Grid->setColumnWidth(0, 180);
    QApplication::processEvents();
    // Closing is what stores the layout, and the values are checked in Config() straight
    // afterwards.
    ventana.reject();
  }
  EXPECT_EQ(Config().Leer(cfg::EventosImgGuardado), 1);
  EXPECT_EQ(Config().Leer(cfg::PosEventosImg).Width, 520);
  {
    // A new window, so its size and column width can come only from what was stored.
    TFormEventosImg ventana(*modulo);
    ventana.show();
    QApplication::processEvents();
    EXPECT_EQ(ventana.size(), QSize(520, 470));
    EXPECT_EQ(ventana.Grid->columnWidth(0), 180);
    ventana.reject();
  }
  // Options off: the columns and the size as designed.
  Config().Fijar(cfg::ParamVentanas, false);
  Config().Fijar(cfg::PosicionVentanas, false);
  // The values saved above are still in Config(), but with the options off the window must ignore
  // them and open at 440 x 400.
  TFormEventosImg ventana(*modulo);
  ventana.show();
  QApplication::processEvents();
  EXPECT_EQ(ventana.size(), QSize(440, 400));
  EXPECT_NE(ventana.Grid->columnWidth(0), 180);
  ventana.reject();
}

}  // namespace
}  // namespace nrv
