// The record windows' widget helpers: memo sizing and the choice of the
// information page as tables, pictures stored from files, and a record's
// document edited through a file of the private temporary folder that only
// a save brings back into the record.
#include "app/shell/ayudas_registro.h"

#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "foundation/core/directorios_trabajo.h"
#include "platform/dataset/data_source.h"
#include "engine/components/korvex_table.h"
#include "gridhelpers/hoja_calculo.h"
#include "platform/dataset/memory_dataset.h"
#include "platform/ui/spreadsheet/spreadsheet_book.h"
#include "platform/ui/spreadsheet/spreadsheet_view.h"
#include "tests/data/modulo_prueba.h"
#include "tests/support/qt_app.h"

namespace nrv {
namespace {

using namespace platform::dataset;

TEST(AyudasRegistro, MemoSizing) {
  struct tAncho {
    int Pagina, Izquierda;
    bool Plano;
    int Tag, Minimo, Maximo, Esperado;
  } anchos[] = {
      {400, 8, true, 0, 0, 0, 382},        // page width - left - 10
      {400, 8, true, 100, 0, 0, 382},      // a plain memo ignores its tag
      {400, 8, false, 100, 0, 0, 100},     // a rich memo keeps a smaller tag
      {400, 8, false, 500, 0, 0, 382},     // ... never a larger one
      {400, 8, true, 0, 0, 300, 300},      // the maximum holds
      {400, 8, true, 0, 390, 0, 390},      // the minimum holds
      {15, 8, true, 0, 0, 0, 0},           // nothing left: no change
  };
  for (const tAncho& c : anchos) {
    EXPECT_EQ(Ancho_Memo(c.Pagina, c.Izquierda, c.Plano, c.Tag, c.Minimo, c.Maximo), c.Esperado)
        << c.Pagina << "/" << c.Tag << "/" << c.Minimo << "/" << c.Maximo;
  }
  struct tAlto {
    int Cliente, Arriba;
    bool Plano;
    int Tag, Esperado;
  } altos[] = {
      {300, 20, true, 0, 280}, {300, 20, true, 500, 280},  {300, 20, false, 200, 280},
      {300, 20, false, 280, 0}, {300, 20, false, 500, 0}, {20, 20, true, 0, 0},
  };
  for (const tAlto& c : altos) {
    EXPECT_EQ(Alto_Memo(c.Cliente, c.Arriba, c.Plano, c.Tag), c.Esperado) << c.Cliente << "/" << c.Tag;
  }

  testing_support::AplicacionQt();
  QWidget pagina;
  pagina.resize(400, 300);
  auto* memo = new QPlainTextEdit(&pagina);
  memo->setGeometry(8, 20, 50, 50);
  Ajustar_Ancho_Memo(&pagina, memo);
  Ajustar_Alto_Memo(&pagina, memo);
  EXPECT_EQ(memo->size(), QSize(382, 280));
}

TEST(AyudasRegistro, DocumentPictureAndSpreadsheetMenus) {
  using C = tClaseContenido;
  using E = tEstadoMenuContenido;
  struct {
    C Clase;
    bool Registros, Contenido, Multi;
    uint16_t R;
    bool Historial;
    E Esperado;
  } casos[] = {
      {C::Documento, false, false, false, 0, false, {}},
      {C::Documento, true, false, false, 0, false, {false, true, false, false}},  // only edit an empty one
      {C::Documento, true, true, false, 0, false, {true, true, true, true}},
      {C::Imagen, true, false, false, 0, false, {true, true, false, false}},      // add only without a picture
      {C::Imagen, true, true, false, 0, false, {true, false, true, true}},
      {C::HojaCalculo, true, true, true, 0x08 | 0x80, false, {true, true, true, true}},
      {C::HojaCalculo, true, true, true, 0x08 | 0x800, false, {false, false, false, false}},
      {C::HojaCalculo, true, true, true, 0x08 | 0x800, true, {true, true, true, false}},  // history ignores 0x800
      {C::Imagen, true, true, true, 0x80, false, {true, false, false, true}},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(Reglas_Menu_Contenido(c.Clase, c.Registros, c.Contenido, c.Multi, c.R, c.Historial), c.Esperado)
        << static_cast<int>(c.Clase) << c.Registros << c.Contenido << c.Multi << c.R;
  }
}

TEST(AyudasRegistro, AnEmptyInformationPageGivesWayToTheFirstMarkedOne) {
  const auto paginas = [](std::initializer_list<std::pair<const char*, bool>> lista) {
    std::vector<std::pair<QString, bool>> v;
    for (const auto& [n, m] : lista) v.emplace_back(n, m);
    return v;
  };
  struct tCaso {
    std::vector<std::pair<QString, bool>> Paginas;
    int Activa, Esperada;
  } casos[] = {
      // notes empty, history and picture marked: history comes first
      {paginas({{"tsTodos", false}, {"tsNotas", false}, {"tsImagen", true}, {"tsHistorial", true}}), 1, 3},
      // the order is notes, history, document, spreadsheet, embedded document, picture
      {paginas({{"tsImagen", false}, {"TSHOJACALC", true}, {"tsDocRtf", true}}), 0, 2},
      {paginas({{"tsImagen", false}, {"tsDocumento", true}}), 0, 1},
      // a marked active page stays
      {paginas({{"tsNotas", true}, {"tsHistorial", true}}), 0, -1},
      // a page that is not one of them stays
      {paginas({{"tsTodos", false}, {"tsNotas", true}}), 0, -1},
      // nothing marked: stays
      {paginas({{"tsNotas", false}, {"tsHistorial", false}}), 0, -1},
      {paginas({{"tsNotas", false}}), 5, -1},
  };
  for (const tCaso& c : casos) EXPECT_EQ(Pagina_Info_Preferida(c.Paginas, c.Activa), c.Esperada) << c.Activa;

  // On a page control, with the option on; marks from the record's fields.
  testing_support::AplicacionQt();
  TMemoryDataSet datos;
  datos.FieldDefs() = {{"Notas", ftMemo}, {"NumHistoriales", ftInteger}, {"Imagen", ftBlob}};
  datos.Open();
  datos.AppendRecord({TFieldValue{}, int64_t{0}, std::string("jpeg")});
  QTabWidget pc;
  pc.setObjectName("pcInfo");
  const char* nombres[] = {"tsNotas", "tsHistorial", "tsImagen"};
  const char* campos[] = {"Notas", "NumHistoriales", "Imagen"};
  for (const char* n : nombres) {
    auto* p = new QWidget;
    p->setObjectName(n);
    pc.addTab(p, n);
  }
  for (int i = 0; i < 3; ++i) Marcar_Pagina_Info(datos, pc.widget(i), campos[i]);
  EXPECT_FALSE(Pagina_Marcada(pc.widget(0)));  // null
  EXPECT_FALSE(Pagina_Marcada(pc.widget(1)));  // 0 counts as nothing
  EXPECT_TRUE(Pagina_Marcada(pc.widget(2)));
  EXPECT_FALSE(pc.tabIcon(2).isNull());
  EXPECT_FALSE(Seleccionar_Pagina_Info(&pc, false));
  EXPECT_EQ(pc.currentIndex(), 0);
  EXPECT_TRUE(Seleccionar_Pagina_Info(&pc, true));
  EXPECT_EQ(pc.currentIndex(), 2);
}

TEST(AyudasRegistro, APictureIsStoredAsJpegCutToItsControl) {
  testing_support::AplicacionQt();
  QTemporaryDir carpeta;
  QImage grande(200, 100, QImage::Format_RGB32);
  grande.fill(Qt::red);
  const QString png = carpeta.filePath("foto.png");
  const QString jpg = carpeta.filePath("foto.jpg");
  ASSERT_TRUE(grande.save(png, "PNG"));
  ASSERT_TRUE(grande.save(jpg, "JPEG"));

  // A JPEG file goes in byte for byte.
  QFile f(jpg);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray original = f.readAll();
  EXPECT_EQ(Imagen_Para_Registro(jpg, QSize(50, 40)), original.toStdString());
  // Any other picture is drawn into the control's size.
  const std::string guardada = Imagen_Para_Registro(png, QSize(50, 40));
  QImage leida;
  ASSERT_TRUE(leida.loadFromData(reinterpret_cast<const uchar*>(guardada.data()), static_cast<int>(guardada.size()),
                                 "JPEG"));
  EXPECT_EQ(leida.size(), QSize(50, 40));
  // Not a picture.
  QFile texto(carpeta.filePath("nota.png"));
  ASSERT_TRUE(texto.open(QIODevice::WriteOnly));
  texto.write("no soy una imagen");
  texto.close();
  EXPECT_THROW(Imagen_Para_Registro(texto.fileName(), QSize(50, 40)), std::runtime_error);

  // Shown with its size.
  TMemoryDataSet datos;
  datos.FieldDefs() = {{"Imagen", ftBlob}};
  datos.Open();
  datos.AppendRecord({guardada});
  QLabel imagen, etiqueta;
  Mostrar_Imagen_Registro(datos, &imagen, &etiqueta, true);
  EXPECT_EQ(imagen.toolTip(), QString("Imagen (%1 bytes)").arg(guardada.size()));
  EXPECT_EQ(etiqueta.text(), QString("Tamaño de la imagen: %1 bytes").arg(guardada.size()));
  EXPECT_FALSE(imagen.pixmap().isNull());
}

class DocumentoRegistro : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::AplicacionQt();
    datos.FieldDefs() = {{"IdRegistro", ftInteger}, {"mDocRtf", ftMemo}};
    datos.Open();
    datos.AppendRecord({int64_t{1}, std::string("{\\rtf1 antes}")});
    guardado_ = Servicios_Documentos();
    Servicios_Documentos().Abrir = [this](const QString& fichero) {
      abierto = fichero;
      QFile f(fichero);
      permisos = f.permissions();
      if (f.open(QIODevice::ReadOnly)) leido = f.readAll().toStdString();
      return true;
    };
    Servicios_Documentos().Esperar = [this](const QString&, const QString&) {
      if (!nuevo.empty()) {
        QFile f(abierto);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(nuevo.data(), static_cast<qint64>(nuevo.size()));
      }
      return guardar;
    };
  }
  void TearDown() override { Servicios_Documentos() = guardado_; }

  TMemoryDataSet datos;
  TDataSource fuente{&datos};
  QString abierto;
  QFileDevice::Permissions permisos;
  std::string leido, nuevo;
  bool guardar = true;

 private:
  tServiciosDocumentos guardado_;
};

TEST_F(DocumentoRegistro, TheDocumentGoesThroughAPrivateFileAndComesBackOnlyWhenSaved) {
  datos.Edit();
  nuevo = "{\\rtf1 despues}";
  // The user gives up: the record keeps its document.
  guardar = false;
  EXPECT_FALSE(Editar_Documento_Rtf(1, &fuente, "mDocRtf", "Tareas: una", false));
  EXPECT_EQ(datos.FieldByName("mDocRtf").AsString(), "{\\rtf1 antes}");
  EXPECT_EQ(leido, "{\\rtf1 antes}");
  EXPECT_EQ(QFileInfo(abierto).absolutePath(), QDir(QString::fromStdString(Directorio_Temp())).absolutePath());
  EXPECT_EQ(permisos & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther), 0);
  EXPECT_FALSE(QFile::exists(abierto));

  // Saved: the new text is in the record (the caller posts).
  guardar = true;
  EXPECT_TRUE(Editar_Documento_Rtf(1, &fuente, "mDocRtf", "Tareas: una", false));
  EXPECT_EQ(datos.FieldByName("mDocRtf").AsString(), "{\\rtf1 despues}");
  EXPECT_FALSE(QFile::exists(abierto));
  datos.Post();

  // Viewing never writes back, whatever the file became.
  nuevo = "{\\rtf1 otro}";
  datos.Edit();
  EXPECT_FALSE(Editar_Documento_Rtf(0, &fuente, "mDocRtf", "", false));
  EXPECT_EQ(datos.FieldByName("mDocRtf").AsString(), "{\\rtf1 despues}");
  datos.Cancel();

  // Saved without a change: nothing to post.
  nuevo.clear();
  datos.Edit();
  EXPECT_FALSE(Editar_Documento_Rtf(1, &fuente, "mDocRtf", "", false));
  datos.Cancel();
}

class HojaRegistro : public prueba::ModuloConBaseDatos {
 protected:
  void SetUp() override {
    ModuloConBaseDatos::SetUp();
    testing_support::AplicacionQt();
    guardado_ = Servicios_Documentos();
    Servicios_Documentos().Ejecutar_Ventana = [this](QDialog& ventana) {
      auto* hoja = ventana.findChild<platform::ui::spreadsheet::TSpreadSheetView*>("cxSSBook");
      soloLectura = hoja->Book().ReadOnly();
      if (!texto.empty()) hoja->Book().SetText(0, {0, 0}, texto);
      return aceptar ? int(QDialog::Accepted) : int(QDialog::Rejected);
    };
    modulo->TblBlobs->Open();
  }
  void TearDown() override {
    Servicios_Documentos() = guardado_;
    ModuloConBaseDatos::TearDown();
  }
  std::string Celda() {
    platform::ui::spreadsheet::TSpreadSheetBook libro;
    Cargar_Hoja_Calculo_Blob(libro, modulo->TblBlobs, 3, 7, "");
    return libro.DisplayText(0, {0, 0});
  }
  std::string texto;
  bool aceptar = true;
  bool soloLectura = false;

 private:
  tServiciosDocumentos guardado_;
};

TEST_F(HojaRegistro, TheSpreadsheetIsStoredOnlyWhenAcceptedWithAChange) {
  auto* blobs = modulo->TblBlobs;
  texto = "hola";
  aceptar = false;
  EXPECT_FALSE(Editar_Hoja_Calculo(0, "Tareas: una", 7, 3, blobs, 2));
  EXPECT_EQ(blobs->RecordCount(), 0);
  aceptar = true;
  EXPECT_TRUE(Editar_Hoja_Calculo(0, "Tareas: una", 7, 3, blobs, 2));
  EXPECT_EQ(blobs->RecordCount(), 1);
  EXPECT_EQ(Celda(), "hola");
  // Edited again: the same row takes the new book.
  texto = "adiós";
  EXPECT_TRUE(Editar_Hoja_Calculo(0, "Tareas: una", 7, 3, blobs, 1));
  EXPECT_EQ(blobs->RecordCount(), 1);
  EXPECT_EQ(Celda(), "adiós");
  // Accepted without a change, or only viewed: nothing is written.
  texto.clear();
  EXPECT_FALSE(Editar_Hoja_Calculo(0, "Tareas: una", 7, 3, blobs, 1));
  EXPECT_FALSE(Editar_Hoja_Calculo(0, "Tareas: una", 7, 3, blobs, 0));
  EXPECT_TRUE(soloLectura);
  EXPECT_EQ(Celda(), "adiós");
}

}  // namespace
}  // namespace nrv
