// The export and import wizards' windows over a real database: the buttons
// walk the pages as their presenters say, an own-format export made through
// the export window is read back through the import window, and the text
// wizards show their field pages. With TAREASNRV_CAPTURAS set to a folder,
// every page is saved there as a picture.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <gtest/gtest.h>

#include "app/shell/form_asistentes_datos.h"
#include "app/shell/seleccionar_directorio.h"
#include "data/config.h"
#include "data/esquema_bd.h"
#include "data/modulo_datos.h"
#include "engine/components/korvex_engine.h"
#include "engine/components/korvex_table.h"
#include "foundation/core/fecha_hora.h"
#include "foundation/core/rutas.h"
#include "tests/foundation/ui/avisos_grabados.h"
#include "tests/support/qt_app.h"

namespace nrv {
namespace {

namespace fs = std::filesystem;

// Drives the export and import windows as a user would, by clicking their buttons and reading
// their widgets, over a small real database. The fixture fills five tasks, opens the module's
// query on them and hands module and configuration to each wizard. The windows are shown without a
// modal loop, so a click has done its work when it returns and the next line can check the page.
// Eventos lets pending layout and painting happen after a window is shown and before a picture is
// taken. The export must come first in the own-format test, since its file is what the import
// reads.
void Eventos() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Does nothing unless the variable names a folder, so normal runs write no pictures. The result of
// save is ignored: a folder that does not exist gives no picture and no failure.
void Capturar(QWidget& ventana, const std::string& nombre) {
  const QString carpeta = qEnvironmentVariable("TAREASNRV_CAPTURAS");
  if (carpeta.isEmpty()) return;
  Eventos();
  ventana.grab().save(carpeta + "/" + QString::fromStdString(nombre) + ".png");
}

class AsistentesVista : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::AplicacionQt();
    // The process id and the test name keep runs in parallel out of each other's folder.
    raiz = fs::temp_directory_path() / ("nrv_asistentes_vista_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(raiz);
    fs::create_directories(raiz / "programa");
    Fijar_Ejecutable_Programa((raiz / "programa" / "TareasNRV").string());
    datos = raiz / "Datos";
    Crear_Base_Datos_Programa(datos.string());
    {
      // The table lives in a block of its own, so it is gone before the module opens its query on
      // the same data.
      korvex::components::TKORVEXTable tareas;
      tareas.SetDatabaseName(datos.string());
      tareas.SetTableName("BdTareas");
      tareas.Open();
      for (const char* d : {"Revisar la caldera", "Llamar al proveedor", "Preparar el presupuesto",
                            "Visita a la obra de la calle Mayor", "Reunión de seguimiento"}) {
        // One record for each text. The counts in both tests rest on these five: five rows, five
        // rejections, and six records after one import.
        tareas.Append();
        tareas.FieldByName("Descripcion").SetAsString(d);
        tareas.FieldByName("FechaClave").SetAsDateTime(EncodeDate(2026, 12, 14));
        tareas.Post();
      }
    }
    configuracion = std::make_unique<tConfiguracion>((raiz / "config.opc").string());
    configuracion->Config_Por_Defecto();
    // Set after the defaults, which would otherwise overwrite it; exports then stay inside the
    // scratch folder.
    configuracion->Registro().Fijar(cfg::DirExportacion, raiz.string());
    Fijar_Servicio_Avisos(&avisos);
    modulo = std::make_unique<TFormModuloDatos>();
    FormModuloDatos = modulo.get();
    // The folder must be set before the query opens, because that is where it looks for its
    // tables.
    modulo->DbBds->SetDirectoryName(datos.string());
    modulo->QryTareas->Open();
  }
  void TearDown() override {
    // The function a test puts here captures the fixture, so it must not outlive it.
    Dialogo_Seleccionar_Directorio = nullptr;
    Fijar_Servicio_Avisos(nullptr);
    // The module and its open query go before the engine is shut down.
    modulo.reset();
    FormModuloDatos = nullptr;
    korvex::components::ShutdownEngineComponents();
    Fijar_Ejecutable_Programa("");
    fs::remove_all(raiz);
  }

  fs::path raiz, datos;
  std::unique_ptr<tConfiguracion> configuracion;
  std::unique_ptr<TFormModuloDatos> modulo;
  prueba::tAvisosGrabados avisos;
};

TEST_F(AsistentesVista, AnOwnFormatExportMadeInTheWindowIsReadBackThroughTheImportWindow) {
  TFormExportarDatos exportar(kFormatoPropio, 3, "Descripción", "Descripcion", *modulo, *configuracion);
  exportar.show();
  Eventos();
  EXPECT_EQ(exportar.Rejilla->rowCount(), 5);
  EXPECT_FALSE(exportar.BtnAnterior->isEnabled());
  // Exporting becomes possible only on the folder page, reached with the next click.
  EXPECT_FALSE(exportar.BtnExportar->isEnabled());
  Capturar(exportar, "exportar_propio_1_datos");
  exportar.BtnSiguiente->click();
  EXPECT_EQ(exportar.Paginas->currentIndex(), static_cast<int>(tPaginaExportar::Directorio));
  EXPECT_TRUE(exportar.BtnExportar->isEnabled());
  EXPECT_FALSE(exportar.ChkProteger->isEnabled());
  EXPECT_TRUE(exportar.ChkHistorial->isChecked());
  // "&Buscar" writes the chosen folder into the folder edit.
  Dialogo_Seleccionar_Directorio = [this](const std::string& titulo, const std::string&) {
    // The title is checked inside the answer, so a click that never asks is caught by the folder
    // edit below, not here.
    EXPECT_EQ(titulo, "Seleccione el directorio destino");
    return std::optional<std::string>((raiz / "salida").string());
  };
  exportar.BtnBuscar->click();
  EXPECT_EQ(exportar.EdDirectorio->text().toStdString(), (raiz / "salida").string());
  exportar.EdFichero->setText("tareas.exp");
  Capturar(exportar, "exportar_propio_2_directorio");
  exportar.BtnExportar->click();
  EXPECT_EQ(exportar.result(), QDialog::Accepted);
  // The test never makes the folder "salida", so the export must have created it as well as the
  // file.
  ASSERT_TRUE(fs::exists(raiz / "salida" / "tareas.exp"));

  TFormImportarDatos importar(kFormatoPropio, 3, "Descripción", "Descripcion", *modulo, *configuracion);
  importar.show();
  Eventos();
  // Stays off until a file is named, as the check after setText confirms.
  EXPECT_FALSE(importar.BtnSiguiente->isEnabled());
  importar.EdFichero->setText(QString::fromStdString((raiz / "salida" / "tareas.exp").string()));
  EXPECT_TRUE(importar.BtnSiguiente->isEnabled());
  Capturar(importar, "importar_propio_1_fichero");
  importar.BtnSiguiente->click();
  EXPECT_EQ(importar.Paginas->currentIndex(), static_cast<int>(tPaginaImportar::DatosPropios));
  EXPECT_EQ(importar.Rejilla->rowCount(), 5);
  Capturar(importar, "importar_propio_2_datos");
  importar.BtnSiguiente->click();
  EXPECT_EQ(importar.Paginas->currentIndex(), static_cast<int>(tPaginaImportar::Importar));
  EXPECT_TRUE(importar.BtnImportar->isEnabled());
  // Left unchecked, so tasks that already exist are not changed; this is why the import rejects
  // all five.
  EXPECT_FALSE(importar.ChkModificar->isChecked());
  Capturar(importar, "importar_propio_3_importar");
  // Nothing new: every task is rejected and the wizard closes with OK.
  importar.BtnImportar->click();
  EXPECT_EQ(importar.result(), QDialog::Accepted);
  ASSERT_FALSE(avisos.avisos.empty());
  // The last notice is the summary; the five rejected are the same five tasks that were exported.
  EXPECT_NE(avisos.avisos.back().Mensaje.toStdString().find("Número de modificaciones rechazadas: 5"),
            std::string::npos);
  // The import must leave the module's query open, as it found it.
  EXPECT_TRUE(modulo->QryTareas->Active());
}

TEST_F(AsistentesVista, TheTextWizardsShowTheirFieldPages) {
  TFormExportarDatos exportar(kFormatoTexto, 3, "Descripción", "Descripcion", *modulo, *configuracion);
  exportar.show();
  Eventos();
  exportar.BtnSiguiente->click();
  EXPECT_EQ(exportar.Paginas->currentIndex(), static_cast<int>(tPaginaExportar::FormatoTexto));
  // Also guards item(0) below, which would be null in an empty list.
  ASSERT_GT(exportar.ListaCampos->count(), 3);
  EXPECT_EQ(exportar.LblMarcados->text().toInt(), exportar.ListaCampos->count());
  exportar.ListaCampos->item(0)->setCheckState(Qt::Unchecked);
  // The label follows the check boxes at once: one box cleared, one less counted.
  EXPECT_EQ(exportar.LblMarcados->text().toInt(), exportar.ListaCampos->count() - 1);
  Capturar(exportar, "exportar_texto_2_formato");
  exportar.BtnSiguiente->click();
  EXPECT_FALSE(exportar.ChkProteger->isEnabled());
  EXPECT_FALSE(exportar.ChkHistorial->isEnabled());
  Capturar(exportar, "exportar_texto_3_directorio");
  // This export was opened for its pages alone and is left without writing a file.
  exportar.BtnCancelar->click();

  const fs::path texto = raiz / "tareas.txt";
  {
    std::ofstream f(texto, std::ios::binary);
    // A heading line and two tasks: the first repeats a description already in the database, the
    // second is new.
    f << "Descripcion;Notas\r\nLlamar al proveedor;Antes del lunes\r\nNueva tarea;Desde el texto\r\n";
  }
  TFormImportarDatos importar(kFormatoTexto, 3, "Descripción", "Descripcion", *modulo, *configuracion);
  importar.show();
  Eventos();
  importar.EdFichero->setText(QString::fromStdString(texto.string()));
  Capturar(importar, "importar_texto_1_fichero");
  importar.BtnSiguiente->click();
  EXPECT_EQ(importar.Paginas->currentIndex(), static_cast<int>(tPaginaImportar::DatosTexto));
  EXPECT_EQ(importar.MemoTexto->document()->blockCount(), 4);  // three lines and the end
  EXPECT_EQ(importar.LblTexto->text().toStdString(), "Contenido del fichero de texto que se va a importar  (3 líneas)");
  Capturar(importar, "importar_texto_2_texto");
  importar.BtnSiguiente->click();
  EXPECT_EQ(importar.Paginas->currentIndex(), static_cast<int>(tPaginaImportar::FormatoTexto));
  EXPECT_EQ(importar.EdPrimeraLinea->text(), "Descripcion;Notas");
  // The describing field, then the placeholder, through the buttons.
  for (int i = 0; i < importar.ListaIzquierda->count(); ++i) {
    // Selects the matching entry and deselects all others in the same pass.
    importar.ListaIzquierda->item(i)->setSelected(importar.ListaIzquierda->item(i)->text() == "Descripción");
  }
  importar.BtnIncluir->click();
  // Without this the second click on BtnIncluir could take more than the placeholder.
  importar.ListaIzquierda->clearSelection();
  importar.ListaIzquierda->item(0)->setSelected(true);
  importar.BtnIncluir->click();
  // The order on the right follows the columns of the text: the first column fills the description
  // and the second, the notes, is skipped.
  ASSERT_EQ(importar.ListaDerecha->count(), 2);
  EXPECT_EQ(importar.ListaDerecha->item(1)->text().toStdString(), "[No importar este campo]");
  Capturar(importar, "importar_texto_3_formato");
  importar.BtnSiguiente->click();
  EXPECT_EQ(importar.Paginas->currentIndex(), static_cast<int>(tPaginaImportar::Importar));
  Capturar(importar, "importar_texto_4_importar");
  importar.BtnImportar->click();
  EXPECT_EQ(importar.result(), QDialog::Accepted);
  // Five tasks and one more: neither the heading line nor the repeated "Llamar al proveedor" adds
  // a record.
  EXPECT_EQ(modulo->QryTareas->RecordCount(), 6);
}

}  // namespace
}  // namespace nrv
