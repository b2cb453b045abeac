// The export and import wizards driven through their presenters: pages,
// enabling, the proposed name, the own format's extension, protection, one
// extraction per file, the text's field lists and a whole export and import.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/config.h"
#include "data/esquema_bd.h"
#include "data/exportar_asistente.h"
#include "data/importar.h"
#include "data/importar_asistente.h"
#include "data/modulo_datos.h"
#include "engine/components/korvex_engine.h"
#include "engine/components/korvex_table.h"
#include "foundation/core/directorios_trabajo.h"
#include "foundation/core/fecha_hora.h"
#include "foundation/core/rutas.h"
#include "foundation/core/textos_fecha.h"
#include "foundation/core/titulo_version.h"
#include "platform/os/codepage.h"
#include "tests/foundation/ui/avisos_grabados.h"

namespace nrv {
namespace {

namespace fs = std::filesystem;
using korvex::components::TKORVEXTable;

// Each test runs a wizard's presenter without any window, on a database and a configuration of its
// own in a temporary folder. The tests set public fields such as Fichero, Archivo and Carpeta as
// the controls would, move between pages and check the recorded messages and the files written.
class AsistentesDatos : public ::testing::Test {
 protected:
  void SetUp() override {
    raiz = fs::temp_directory_path() / ("nrv_asistentes_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(raiz);
    fs::create_directories(raiz / "programa");
    Fijar_Ejecutable_Programa((raiz / "programa" / "TareasNRV").string());
    datos = raiz / "Datos";
    Crear_Base_Datos_Programa(datos.string());
    configuracion = std::make_unique<tConfiguracion>((raiz / "config.opc").string());
    configuracion->Config_Por_Defecto();
    // Exports go to this folder unless a test sets another one, so the import test finds its file
    // directly under raiz.
    configuracion->Registro().Fijar(cfg::DirExportacion, raiz.string());
    Fijar_Servicio_Avisos(&avisos);
    modulo = std::make_unique<TFormModuloDatos>();
    FormModuloDatos = modulo.get();
    modulo->DbBds->SetDirectoryName(datos.string());
    // The name is read at each call, so a test can change ordenador after the wizard has been
    // built. The fixed date makes the proposed file name predictable.
    servicios.Nombre_Ordenador = [this] { return ordenador; };
    servicios.Hoy = [] { return EncodeDate(2026, 12, 16); };
  }
  // The module is destroyed and its global pointer cleared before the engine shuts down; the
  // folder goes last, once its tables are closed.
  void TearDown() override {
    Fijar_Servicio_Avisos(nullptr);
    modulo.reset();
    FormModuloDatos = nullptr;
    korvex::components::ShutdownEngineComponents();
    Fijar_Ejecutable_Programa("");
    fs::remove_all(raiz);
  }

  // Writes through a table of its own, with the folder as database name, so the module's post
  // handlers do not run and FechaClave has to be filled here. Task 1 gets 2 January, task 2 the
  // 3rd, and so on.
  void Tareas(int n) {
    TKORVEXTable tareas;
    tareas.SetDatabaseName(datos.string());
    tareas.SetTableName("BdTareas");
    tareas.Open();
    for (int i = 1; i <= n; ++i) {
      tareas.Append();
      tareas.FieldByName("Descripcion").SetAsString("Tarea " + std::to_string(i));
      tareas.FieldByName("FechaClave").SetAsDateTime(EncodeDate(2026, 1, 1) + i);
      tareas.Post();
    }
  }

  // Counts through a separate table, so a filter or an open edit in the module's query does not
  // alter the number.
  int Numero_Tareas() {
    TKORVEXTable tareas;
    tareas.SetDatabaseName(datos.string());
    tareas.SetTableName("BdTareas");
    tareas.Open();
    return tareas.RecordCount();
  }

  // The 3 selects the tasks, as the titles checked below show; the two texts are the title and the
  // name of the field that describes a record.
  tAsistenteExportar Exportador(int formato) {
    return tAsistenteExportar(formato, 3, "Descripción", "Descripcion", *modulo, *configuracion, servicios);
  }
  tAsistenteImportar Importador(int formato) {
    return tAsistenteImportar(formato, 3, "Descripción", "Descripcion", *modulo, *configuracion, servicios);
  }

  fs::path raiz, datos;
  std::string ordenador = "OFICINA";
  std::unique_ptr<tConfiguracion> configuracion;
  std::unique_ptr<TFormModuloDatos> modulo;
  tServiciosAsistente servicios;
  prueba::tAvisosGrabados avisos;
};

TEST_F(AsistentesDatos, TheExportWizardProposesANameAndKeepsTheOwnFormatsExtension) {
  Tareas(25);
  tAsistenteExportar propio = Exportador(kFormatoPropio);
  propio.Mostrar();
  EXPECT_EQ(propio.Titulo(), "Exportar datos de \"Tareas\"");
  EXPECT_EQ(propio.Texto_Info(),
            "Se van a exportar los 25 registros actualmente presentes en la base de datos de \"Tareas\" a un fichero "
            "en formato propio del programa.");
  const std::string fecha = Fecha_Corta_Mes(EncodeDate(2026, 12, 16));
  EXPECT_EQ(propio.Fichero, Titulo_Base() + " Tareas (25) PC-OFICINA " + fecha + ".exp");
  ordenador.clear();
  // Without a computer name the whole "PC-" part drops out, leaving no gap in the name.
  EXPECT_EQ(propio.Nombre_Propuesto(), Titulo_Base() + " Tareas (25) " + fecha + ".exp");
  EXPECT_EQ(propio.Registros().size(), 25u);
  // No access password: protection off and disabled; the history on.
  EXPECT_FALSE(propio.Proteger_Habilitado());
  EXPECT_FALSE(propio.Proteger);
  EXPECT_TRUE(propio.Historial_Habilitado() && propio.Historial);

  // Own format: tsDatos straight to tsDirectorio.
  EXPECT_FALSE(propio.Anterior_Habilitado());
  EXPECT_FALSE(propio.Exportar_Habilitado());
  ASSERT_TRUE(propio.Siguiente());
  EXPECT_EQ(propio.Pagina(), tPaginaExportar::Directorio);
  EXPECT_FALSE(propio.Siguiente_Habilitado());
  EXPECT_TRUE(propio.Exportar_Habilitado());
  // The button is enabled for any name that is not blank, so the extension is checked only when
  // exporting: the wizard refuses with a message and writes no file.
  propio.Fichero = "tareas.txt";
  EXPECT_FALSE(propio.Exportar());
  EXPECT_EQ(avisos.avisos.back().Mensaje.toStdString(),
            "La extensión de un fichero exportado en formato propio debe ser \".exp\"");
  EXPECT_FALSE(fs::exists(raiz / "tareas.txt"));
  propio.Fichero = " ";
  EXPECT_FALSE(propio.Exportar_Habilitado());

  // A new folder is made when the user agrees.
  propio.Fichero = "tareas.exp";
  propio.Carpeta = (raiz / "nueva").string();
  ASSERT_TRUE(propio.Exportar());
  EXPECT_TRUE(fs::exists(raiz / "nueva" / "tareas.exp"));
  // A successful export stores its folder as the next default, so the text wizard below starts
  // from "nueva" and its file is looked for under texto.Carpeta.
  EXPECT_EQ(configuracion->Registro().Leer(cfg::DirExportacion), (raiz / "nueva").string());
  propio.Cerrar();
  // The query was closed before the wizard needed it, so Cerrar leaves it closed again.
  EXPECT_FALSE(modulo->QryTareas->Active());

  // Text: any name; the field page needs a ticked field; both boxes off.
  tAsistenteExportar texto = Exportador(kFormatoTexto);
  // With an access password set, it is the text format alone that keeps the protection off.
  configuracion->Registro().Fijar(cfg::HayClaveAcceso, true);
  texto.Mostrar();
  EXPECT_FALSE(texto.Proteger_Habilitado());
  EXPECT_FALSE(texto.Historial_Habilitado());
  ASSERT_TRUE(texto.Siguiente());
  EXPECT_EQ(texto.Pagina(), tPaginaExportar::FormatoTexto);
  texto.Marcar_Todos(false);
  EXPECT_FALSE(texto.Siguiente());
  EXPECT_EQ(avisos.avisos.back().Mensaje.toStdString(), "Hay que seleccionar algún campo de la base de datos");
  texto.Campos.front().Marcado = true;
  ASSERT_TRUE(texto.Siguiente());
  texto.Fichero = "tareas.lista";
  texto.OpcionSeparador = 2;
  texto.OtroSeparador = "|";
  ASSERT_TRUE(texto.Exportar());
  std::ifstream f(fs::path(texto.Carpeta) / "tareas.lista");
  std::string primera;
  std::getline(f, primera);
  // getline takes the \n and leaves the \r, so this also checks the CRLF line ending. With a
  // single field ticked the header is just its title and the separator does not appear.
  EXPECT_EQ(primera, texto.Campos.front().Texto + "\r");
  texto.Anterior();
  EXPECT_EQ(texto.Pagina(), tPaginaExportar::FormatoTexto);
  texto.Anterior();
  EXPECT_EQ(texto.Pagina(), tPaginaExportar::Datos);
}

// Exports four tasks, deletes two and imports the file again, which must bring back the missing
// ones without doubling the two that stayed.
TEST_F(AsistentesDatos, TheImportWizardExtractsAFileOnceAndMergesIt) {
  Tareas(4);
  {
    tAsistenteExportar exportar = Exportador(kFormatoPropio);
    exportar.Mostrar();
    exportar.Siguiente();
    exportar.Fichero = "tareas.exp";
    ASSERT_TRUE(exportar.Exportar());
    exportar.Cerrar();
  }
  const std::string archivo = (raiz / "tareas.exp").string();
  // Delete two tasks: the import brings them back.
  {
    TKORVEXTable tareas;
    tareas.SetDatabaseName(datos.string());
    tareas.SetTableName("BdTareas");
    tareas.Open();
    tareas.First();
    // Delete leaves the cursor on the following row, so two calls in a row remove the first two
    // tasks without a Next.
    tareas.Delete();
    tareas.Delete();
  }
  ASSERT_EQ(Numero_Tareas(), 2);
  modulo->QryTareas->Open();

  tAsistenteImportar importar = Importador(kFormatoPropio);
  importar.Mostrar();
  EXPECT_FALSE(importar.Siguiente_Habilitado());
  importar.Archivo = (raiz / "no existe.exp").string();
  EXPECT_FALSE(importar.Siguiente());
  EXPECT_EQ(avisos.avisos.back().Mensaje.toStdString(), "No existe el siguiente fichero:\r\r" + importar.Archivo);
  importar.Archivo = archivo;
  ASSERT_TRUE(importar.Siguiente());
  EXPECT_EQ(importar.Pagina(), tPaginaImportar::DatosPropios);
  EXPECT_EQ(importar.Registros().size(), 4u);
  EXPECT_EQ(importar.Texto_Info(),
            "Se van a importar los 4 registros presentes en el fichero seleccionado con formato propio del programa en "
            "la base de datos de \"Tareas\"");
  importar.Anterior();
  ASSERT_TRUE(importar.Siguiente());
  // Going back and forward with the same file must reuse the extracted data, so the count stays at
  // 1.
  EXPECT_EQ(importar.Extracciones(), 1);
  ASSERT_TRUE(importar.Siguiente());
  EXPECT_EQ(importar.Pagina(), tPaginaImportar::Importar);
  EXPECT_FALSE(importar.Siguiente_Habilitado());
  EXPECT_TRUE(importar.Importar_Habilitado());
  EXPECT_FALSE(importar.Modificar);
  ASSERT_TRUE(importar.Importar());
  importar.Cerrar(true);
  // The query was open before the import and has to be open afterwards, already showing the four
  // tasks; the extraction's temporary folder is gone.
  EXPECT_TRUE(modulo->QryTareas->Active());
  EXPECT_EQ(modulo->QryTareas->RecordCount(), 4);
  EXPECT_FALSE(fs::exists(Directorio_Temp()));

  // A damaged file stays on the first page.
  {
    std::ofstream f(raiz / "roto.exp", std::ios::binary);
    f << "esto no es un archivo";
  }
  tAsistenteImportar roto = Importador(kFormatoPropio);
  roto.Mostrar();
  roto.Archivo = (raiz / "roto.exp").string();
  EXPECT_FALSE(roto.Siguiente());
  // A failed extraction does not change the page, so the user can pick another file right there.
  EXPECT_EQ(roto.Pagina(), tPaginaImportar::Intro);
  EXPECT_EQ(avisos.avisos.back().Mensaje.toStdString(),
            "No se han podido extraer los datos contenidos en el siguiente fichero:\r\r" + roto.Archivo);
}

TEST_F(AsistentesDatos, TheTextImportsFieldListsMapTheColumnsInOrder) {
  const fs::path texto = raiz / "tareas.txt";
  {
    std::ofstream f(texto, std::ios::binary);
    // The file is written in code page 1252 with CRLF endings, and Primera_Linea must give the
    // accented heading back as UTF-8. One heading and two rows make the 3 lines.
    f << platform::os::Utf8ToCp1252("x;y;Descripción\r\n1;2;Llamar al proveedor\r\n3;4;Revisar la caldera\r\n");
  }
  modulo->QryTareas->Open();
  tAsistenteImportar importar = Importador(kFormatoTexto);
  importar.Mostrar();
  ASSERT_FALSE(importar.Izquierda.empty());
  EXPECT_EQ(importar.Izquierda.front().Texto, kNoImportarCampo);
  importar.Archivo = texto.string();
  ASSERT_TRUE(importar.Siguiente());
  EXPECT_EQ(importar.Pagina(), tPaginaImportar::DatosTexto);
  EXPECT_EQ(importar.Lineas(), 3);
  EXPECT_EQ(importar.Primera_Linea(), "x;y;Descripción");
  EXPECT_EQ(importar.Titulo_Texto(), "Contenido del fichero de texto que se va a importar  (3 líneas)");
  ASSERT_TRUE(importar.Siguiente());
  EXPECT_EQ(importar.SeleccionIzquierda, 0);

  // Nothing chosen, or no describing field: the last page is out of reach.
  EXPECT_FALSE(importar.Siguiente());
  EXPECT_EQ(avisos.avisos.back().Mensaje.toStdString(), "Hay que seleccionar algún campo de la base de datos");
  // Includes the placeholder at index 0, the entry that stands for a column to skip. The sizes
  // checked below are all measured against this number.
  const size_t campos = importar.Izquierda.size();
  // Each call adds a placeholder on the right, so the columns x and y are skipped; the left list
  // keeps its own because it can be used any number of times.
  importar.Incluir({0});
  importar.Incluir({0});
  ASSERT_EQ(importar.Izquierda.size(), campos);  // the placeholder stays
  int descripcion = -1;
  for (int i = 0; i < static_cast<int>(importar.Izquierda.size()); ++i) {
    // The placeholder has no Campo, so the pointer is tested before the name is read.
    if (importar.Izquierda[static_cast<size_t>(i)].Campo &&
        importar.Izquierda[static_cast<size_t>(i)].Campo->FieldName() == "Descripcion")
      descripcion = i;
  }
  ASSERT_GT(descripcion, 0);
  // The right list is now placeholder, placeholder, other field. Something is chosen, so the
  // complaint changes to the missing description field.
  importar.Incluir({1});  // another field first
  EXPECT_FALSE(importar.Siguiente());
  EXPECT_EQ(avisos.avisos.back().Mensaje.toStdString(),
            "Hay que seleccionar necesariamente el campo \"Descripción\"");
  const std::string otro = importar.Derecha.back().Texto;
  // Index 2 is the real field, which returns to the end of the left list and not to its old place.
  importar.Excluir({2});
  EXPECT_EQ(importar.Izquierda.back().Texto, otro);
  // Removing a placeholder does not give it back to the left.
  importar.Excluir({1});
  EXPECT_EQ(importar.Derecha.size(), 1u);
  EXPECT_EQ(importar.Izquierda.size(), campos);
  importar.Incluir({0});
  // The search is repeated because moving the other field to the end has shifted the positions
  // found before.
  for (int i = 0; i < static_cast<int>(importar.Izquierda.size()); ++i) {
    if (importar.Izquierda[static_cast<size_t>(i)].Campo &&
        importar.Izquierda[static_cast<size_t>(i)].Campo->FieldName() == "Descripcion")
      importar.Incluir({i});
  }
  ASSERT_EQ(importar.Derecha.size(), 3u);
  EXPECT_EQ(importar.Derecha[2].Campo->FieldName(), "Descripcion");
  // Moving an entry changes which column it receives, and the selection follows it. Bajar then
  // undoes the move, since "Descripción" is the third column of the file.
  importar.Subir(2);
  EXPECT_EQ(importar.Derecha[1].Campo->FieldName(), "Descripcion");
  EXPECT_EQ(importar.SeleccionDerecha, 1);
  importar.Bajar(1);
  EXPECT_EQ(importar.Derecha[2].Campo->FieldName(), "Descripcion");
  ASSERT_TRUE(importar.Siguiente());
  EXPECT_EQ(importar.Pagina(), tPaginaImportar::Importar);
  ASSERT_TRUE(importar.Importar());
  importar.Cerrar(true);
  // Three lines give two tasks, so the heading line has not been imported as a record.
  EXPECT_EQ(Numero_Tareas(), 2);

  // ">>" and "<<" move every field but the placeholder.
  importar.Excluir_Todos();
  EXPECT_TRUE(importar.Derecha.empty());
  EXPECT_EQ(importar.Izquierda.size(), campos);
  importar.Incluir_Todos();
  EXPECT_EQ(importar.Izquierda.size(), 1u);
  EXPECT_EQ(importar.Derecha.size(), campos - 1);
}

}  // namespace
}  // namespace nrv
