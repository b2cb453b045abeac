// Event types: the enabling of the list's actions, the icon taken as the
// preview shows it, the record dialog's add, edit and delete, and the shared
// list rebuilt from the table.
#include "app/tasks/eventos_img.h"

#include <QColor>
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
#include "tests/data/modulo_prueba.h"
#include "tests/support/qt_app.h"

namespace nrv {
namespace {

TEST(EventosImg, ActionsFollowTheEditionTheRightsAndTheRows) {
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
  for (int y = 0; y < 32; ++y)
    for (int x = 32; x < 64; ++x) imagen.setPixelColor(x, y, Qt::blue);
  const QImage icono = Icono_Evento(imagen);
  ASSERT_EQ(icono.size(), QSize(16, 16));
  EXPECT_EQ(icono.pixelColor(2, 8), QColor(Qt::red));
  EXPECT_EQ(icono.pixelColor(13, 8), QColor(Qt::blue));
  EXPECT_EQ(icono.pixelColor(2, 15), QColor(Qt::red));
  const QByteArray bytes = Bytes_Icono(icono);
  EXPECT_TRUE(bytes.startsWith("BM"));
  EXPECT_EQ(QImage::fromData(bytes).size(), QSize(16, 16));
  EXPECT_TRUE(Bytes_Icono(QImage()).isEmpty());
}

class EventosImgDialogo : public prueba::ModuloConBaseDatos {
 protected:
  EventosImgDialogo() : ModuloConBaseDatos("nrv_eventos") {}
  void SetUp() override {
    testing_support::AplicacionQt();
    ModuloConBaseDatos::SetUp();
    configuracion_ = Config();
    Config().Fijar(cfg::VerRegBorrar, true);
    Config().Fijar(cfg::ConfirmarBorrar, false);
    modulo->TblEventosEdit->Open();
    QImage imagen(40, 40, QImage::Format_RGB32);
    imagen.fill(Qt::green);
    ASSERT_TRUE(carpetaImagenes.isValid());
    fichero = carpetaImagenes.filePath("verde.png");
    ASSERT_TRUE(imagen.save(fichero));
  }
  void TearDown() override {
    modulo->TblEventosEdit->Close();
    Config() = configuracion_;
    ModuloConBaseDatos::TearDown();
  }
  QImage Icono_Fila() {
    const auto& icono = modulo->TblEventosEdit->FieldByName("Icono");
    if (icono.IsNull()) return {};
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
  const int antes = Filas();
  // Added without a picture: no icon, "&Aceptar" only with a name.
  ASSERT_TRUE(dialogo.Preparar(meAnadir));
  EXPECT_EQ(dialogo.windowTitle(), "Añadir tipo de evento");
  EXPECT_FALSE(dialogo.BtnAceptar->isEnabled());
  dialogo.EdEvento->setText("Inspección");
  EXPECT_TRUE(dialogo.BtnAceptar->isEnabled());
  ASSERT_TRUE(dialogo.Aceptar());
  EXPECT_EQ(Filas(), antes + 1);
  EXPECT_TRUE(Icono_Fila().isNull());

  // A picture chosen: the 16 x 16 the preview shows.
  ASSERT_TRUE(dialogo.Preparar(meEditar));
  EXPECT_FALSE(dialogo.Cargar_Imagen(carpetaImagenes.filePath("no_existe.png")));
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_TRUE(avisos.avisos[0].Mensaje.startsWith("No existe el siguiente fichero:"));
  ASSERT_TRUE(dialogo.Cargar_Imagen(fichero));
  EXPECT_TRUE(dialogo.BtnGrabar->isEnabled());
  ASSERT_TRUE(dialogo.Aceptar());
  QImage icono = Icono_Fila();
  ASSERT_EQ(icono.size(), QSize(16, 16));
  EXPECT_EQ(icono.pixelColor(8, 8), QColor(Qt::green));

  // Edited without choosing a picture: the icon stays.
  ASSERT_TRUE(dialogo.Preparar(meEditar));
  dialogo.EdEvento->setText("Inspección técnica");
  ASSERT_TRUE(dialogo.Aceptar());
  EXPECT_EQ(modulo->TblEventosEdit->FieldByName("sEvento").AsString(), "Inspección técnica");
  EXPECT_EQ(Icono_Fila().size(), QSize(16, 16));

  // Deleted through the dialog, without the question (option off).
  ASSERT_TRUE(dialogo.Preparar(meEliminar));
  EXPECT_TRUE(dialogo.BtnAceptar->isEnabled());
  EXPECT_FALSE(dialogo.EdEvento->isEnabled());
  ASSERT_TRUE(dialogo.Aceptar());
  EXPECT_EQ(Filas(), antes);
}

TEST_F(EventosImgDialogo, TheSharedListFollowsTheTable) {
  TFormEventosImgEditar dialogo(*modulo);
  modulo->TblEventosEdit->First();
  ASSERT_TRUE(dialogo.Preparar(meEditar));
  ASSERT_TRUE(dialogo.Cargar_Imagen(fichero));
  ASSERT_TRUE(dialogo.Aceptar());
  const std::string nombre = modulo->TblEventosEdit->FieldByName("sEvento").AsString();
  Cargar_Iconos_Eventos(*modulo);
  ASSERT_EQ(static_cast<int>(Tipos_Evento().size()), Filas());
  ASSERT_EQ(ListaEventos.size(), Tipos_Evento().size());
  EXPECT_EQ(Tipos_Evento()[0].Nombre, nombre);
  EXPECT_EQ(Tipos_Evento()[0].Icono.size(), QSize(16, 16));
  EXPECT_TRUE(Tipos_Evento()[1].Icono.isNull());
  korvex::components::TKORVEXTable tabla;
  tabla.SetSessionName(NombreSesionBds);
  tabla.SetDatabaseName(NombreBaseDatosBds);
  tabla.SetTableName("BdEventosImg");
  tabla.SetIndexName("IndEvento");
  tabla.Open();
  EXPECT_EQ(tabla.FieldByName("IndIcono").AsInteger(), 0);
  tabla.Next();
  EXPECT_TRUE(tabla.FieldByName("IndIcono").IsNull());
}

TEST_F(EventosImgDialogo, TheListWindowCountsAndEnables) {
  TFormEventosImg ventana(*modulo);
  EXPECT_EQ(ventana.windowTitle(), "Tipos de eventos");
  EXPECT_EQ(ventana.PanelNumReg->text().toInt(), Filas());
  // The local edition: every action.
  EXPECT_EQ(ventana.Acciones(), (tAccionesEventos{true, true, true}));
  EXPECT_TRUE(ventana.BtnEditar->isEnabled());
}

}  // namespace
}  // namespace nrv
