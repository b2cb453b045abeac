// The shared helpers without widgets: working hours, the data folder and its
// check, file-dialog folders, deletion questions, backup names and the
// record blobs.
#include "data/globales.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "data/config.h"
#include "data/esquema_bd.h"
#include "data/modulo_datos.h"
#include "engine/components/korvex_engine.h"
#include "foundation/core/rutas.h"
#include "foundation/core/titulo_version.h"
#include "foundation/ui/appearance.h"
#include "tests/data/modulo_prueba.h"

namespace nrv {
namespace {

namespace fs = std::filesystem;

// Starts from an empty folder even if an earlier run left one behind. The process id separates
// simultaneous runs and `nombre` the folders of one run; each test removes its own at the end.
fs::path Carpeta_Temporal(const std::string& nombre) {
  fs::path carpeta = fs::temp_directory_path() / ("nrv_globales_" + std::to_string(::getpid()) + "_" + nombre);
  fs::remove_all(carpeta);
  fs::create_directories(carpeta);
  return carpeta;
}

// Creates the file with a single byte, which is no valid table, so the tests that use it depend on
// file names and not on contents.
void Tocar(const fs::path& fichero) { std::ofstream(fichero) << "x"; }

TEST(HorasLaborables, CountsWeekdaysBetweenTheWorkingHours) {
  // Times are fractions of a day, so 8.0 / 24 is 08:00 and the working day is ten hours long.
  const double ocho = 8.0 / 24, dieciocho = 18.0 / 24;
  const TDateTime viernes = EncodeDate(2018, 3, 2), sabado = EncodeDate(2018, 3, 3), lunes = EncodeDate(2018, 3, 5);
  // Each weekday adds the part of the span that falls between 08:00 and 18:00. Friday 17:00 to
  // Monday 10:00 gives 1 + 0 + 0 + 2 = 3 hours; Monday 08:00 to the next Monday 08:00 gives five
  // days of ten hours, 50, as the second Monday adds none. A reversed span gives 0 rather than a
  // negative number.
  struct Caso {
    const char* nombre;
    TDateTime inicio, fin;
    double horas;
  } casos[] = {
      {"friday 17:00 to monday 10:00", viernes + 17.0 / 24, lunes + 10.0 / 24, 3},
      {"within a saturday", sabado + 9.0 / 24, sabado + 12.0 / 24, 0},
      {"one day, clipped to the working hours", lunes + 6.0 / 24, lunes + 20.0 / 24, 10},
      {"one day, inside the working hours", lunes + 9.0 / 24, lunes + 11.5 / 24, 2.5},
      {"one day, after work", lunes + 18.5 / 24, lunes + 20.0 / 24, 0},
      {"monday to next monday, whole days between", lunes + 8.0 / 24, lunes + 7 + 8.0 / 24, 50},
      {"end before start", lunes + 12.0 / 24, lunes + 9.0 / 24, 0},
      {"start after work on friday", viernes + 19.0 / 24, lunes + 9.0 / 24, 1},
  };
  // The end goes before the start in the argument list. The tolerance is needed because fractions
  // such as 17.0 / 24 are not exact in binary.
  for (const Caso& c : casos) EXPECT_NEAR(Horas_Laborables(c.fin, c.inicio, ocho, dieciocho), c.horas, 1e-6) << c.nombre;
}

TEST(DirectorioDatos, ValidOnlyWithThePackedFileOrATableFile) {
  const fs::path carpeta = Carpeta_Temporal("valido");
  EXPECT_FALSE(Directorio_Datos_Valido(""));
  EXPECT_FALSE(Directorio_Datos_Valido(carpeta.string()));
  EXPECT_FALSE(Directorio_Datos_Valido((carpeta / "falta").string()));
  // A .dat file as such is not enough; its name has to be that of a table.
  Tocar(carpeta / "Notas.dat");
  EXPECT_FALSE(Directorio_Datos_Valido(carpeta.string()));
  // The unusual capitals check that the name is matched without regard to case, even where the
  // file system tells them apart.
  Tocar(carpeta / "bdTareas.DAT");
  EXPECT_TRUE(Directorio_Datos_Valido(carpeta.string()));
  // The table file is removed first so that the packed file alone has to make the folder valid.
  fs::remove(carpeta / "bdTareas.DAT");
  Tocar(carpeta / Fichero_Pak());
  EXPECT_TRUE(Directorio_Datos_Valido(carpeta.string()));
  fs::remove_all(carpeta);
}

TEST(DirectorioDatos, AsksUntilAValidFolderOrACancel) {
  const fs::path vacia = Carpeta_Temporal("vacia"), buena = Carpeta_Temporal("buena");
  Tocar(buena / "BdTareas.dat");
  prueba::tAvisosGrabados avisos;
  Fijar_Servicio_Avisos(&avisos);
  Config().Fijar(cfg::DirDatos, vacia.string());
  // The first answer is the empty folder again, so the question must be repeated; the second ends
  // the loop.
  std::vector<std::optional<std::string>> respuestas{vacia.string(), buena.string()};
  int preguntas = 0;
  Dialogo_Directorio_Datos = [&](const std::string& titulo, const std::string& inicial) {
    EXPECT_EQ(titulo, "Seleccione el directorio de datos del programa");
    // The dialog starts at the default folder, not at the configured one that was just found to be
    // invalid.
    EXPECT_EQ(inicial, Directorio_Datos_Defecto());
    return respuestas[preguntas++];
  };
  EXPECT_TRUE(Pedir_Directorio_Datos());
  EXPECT_EQ(preguntas, 2);
  EXPECT_EQ(Directorio_Datos(), buena.string());
  // One notice for the configured folder and one for the invalid first answer; the valid answer
  // brings none.
  ASSERT_EQ(avisos.avisos.size(), 2u);
  EXPECT_EQ(avisos.avisos[0].Mensaje.toStdString(), Titulo_Version() +
                                                        " no puede encontrar los datos en el siguiente "
                                                        "directorio:\r\r" +
                                                        vacia.string());

  Config().Fijar(cfg::DirDatos, vacia.string());
  // Returning no value stands for a cancelled dialog, which ends the loop with false. This also
  // replaces the earlier function, which refers to local variables of the test.
  Dialogo_Directorio_Datos = [](const std::string&, const std::string&) { return std::nullopt; };
  EXPECT_FALSE(Pedir_Directorio_Datos());
  Dialogo_Directorio_Datos = nullptr;
  // With no dialog installed there is nobody to ask, and the result is the same as a cancel.
  EXPECT_FALSE(Pedir_Directorio_Datos());
  Fijar_Servicio_Avisos(nullptr);
  fs::remove_all(vacia);
  fs::remove_all(buena);
}

TEST(DirectorioDeFichero, TakesTheFirstExistingCandidate) {
  const fs::path carpeta = Carpeta_Temporal("fichero");
  Tocar(carpeta / "foto.jpg");
  const std::string conBarra = carpeta.string() + "/";
  EXPECT_EQ(Directorio_De_Fichero((carpeta / "foto.jpg").string(), ""), conBarra);
  EXPECT_EQ(Directorio_De_Fichero("  " + carpeta.string() + "  ", ""), conBarra);
  EXPECT_EQ(Directorio_De_Fichero((carpeta / "falta.jpg").string(), carpeta.string()), conBarra);
  // With no usable candidate the program folder is the last resort. The missing folder is not
  // replaced by its parent, although that one exists.
  EXPECT_EQ(Directorio_De_Fichero("", (carpeta / "falta").string()), Directorio_Programa() + "/");
  fs::remove_all(carpeta);
}

TEST(ConfirmarEliminacion, AsksOnlyWhenTheSwitchesSaySo) {
  struct Caso {
    // A question is expected when `confirmar` is set, or when `verBorrar` and `segundo` are both
    // set; either of these two alone is not enough.
    bool confirmar, verBorrar, segundo, pregunta;
  } casos[] = {
      {false, false, false, false}, {true, false, false, true},  {false, true, false, false},
      {false, true, true, true},    {false, false, true, false}, {true, true, true, true},
  };
  for (const Caso& c : casos) {
    // The recorder answers no, so a question that is asked makes the deletion return false, while
    // one that is skipped returns true. This ties the result to `pregunta` in both directions.
    prueba::tAvisosGrabados avisos(false);
    Fijar_Servicio_Avisos(&avisos);
    Config().Fijar(cfg::ConfirmarBorrar, c.confirmar);
    Config().Fijar(cfg::VerRegBorrar, c.verBorrar);
    EXPECT_EQ(Confirmar_Eliminacion("Cliente 1", c.segundo), !c.pregunta);
    EXPECT_EQ(avisos.avisos.size(), c.pregunta ? 1u : 0u);
    Fijar_Servicio_Avisos(nullptr);
  }
}

TEST(NombreFicheroBackup, EndsWithTheDateWhenAsked) {
  const std::string base = "Backup " + Titulo_Base() + " " + Version_Programa().substr(0, 4);
  // False asks for the date in the name. The added 0.5 is noon, which must not show up in it.
  EXPECT_EQ(Nombre_Fichero_Backup(false, EncodeDate(2018, 3, 5) + 0.5), base + " 2018-03-05.bck");
  EXPECT_EQ(Nombre_Fichero_Backup(true, EncodeDate(2018, 3, 5)), base + ".bck");
}

TEST(Globales, LocalEditionTitlesCarryNoUser) {
  // A user name is set on purpose: the titles below must stay free of it while no remote session
  // is active.
  UsuarioRed = "ana";
  EXPECT_FALSE(Sesion_Remota_Activa());
  EXPECT_EQ(Titulo_Programa(false), Titulo_Version());
  EXPECT_EQ(Titulo_Programa(true), Nombre_Programa_Edicion(true) + " " + Version_Programa());
  // The user's own heading counts only while its switch is on; turning the switch off brings back
  // the standard title with the text still stored.
  Config().Fijar(cfg::TextoCabInformes, true);
  Config().Fijar(cfg::TextoUsrCabInformes, "Oficina");
  EXPECT_EQ(Titulo_Informes(), "Oficina");
  Config().Fijar(cfg::TextoCabInformes, false);
  EXPECT_EQ(Titulo_Informes(), Titulo_Version());
  Iniciar_Globales();
}

TEST(Globales, ConfigurationReachesTheRunTimeAppearance) {
  trFuente grids = Config().Leer(cfg::FuenteGrids);
  grids.Tamanio = 13;
  Config().Fijar(cfg::FuenteGrids, grids);
  Config().Fijar(cfg::ColorCamposConFoco, 0x123456);
  Config().Fijar(cfg::WrapToolBars, false);
  auto& anchoMonitor = Configuracion().Entorno().Ancho_Monitor;
  // The width function belongs to the shared configuration, so it is kept here and put back after
  // the loop.
  const auto anterior = anchoMonitor;
  // The drop-down rows grow in steps with the monitor width: 15 at 640, 20 at both 800 and 1024,
  // and 25 at 1280.
  for (const auto& [ancho, filas] : {std::pair{640, 15}, {800, 20}, {1024, 20}, {1280, 25}}) {
    // The width is copied into the function, so the installed hook does not refer to a variable of
    // the loop.
    anchoMonitor = [ancho = ancho] { return ancho; };
    Aplicar_Config_Globales();
    EXPECT_EQ(Apariencia().Filas_Desplegables, filas) << ancho;
  }
  anchoMonitor = anterior;
  EXPECT_TRUE(Apariencia().Fuentes_Configuradas);
  EXPECT_EQ(Apariencia().Fuente_Grid.Tamanio, 13);
  // Only the grid font was changed above, yet the header font is expected to take the same size.
  EXPECT_EQ(Apariencia().Fuente_Cabeceras_Grid.Tamanio, 13);
  EXPECT_EQ(Apariencia().Color_Foco, 0x123456u);
  EXPECT_FALSE(Apariencia().Barras_Autoajustables);
  // The appearance is shared by the whole process; resetting it keeps these values from reaching
  // later tests.
  Apariencia() = tApariencia{};
}

class BlobsRegistro : public prueba::ModuloConBaseDatos {
 protected:
  BlobsRegistro() : ModuloConBaseDatos("nrv_blobs", false) {}
};

TEST_F(BlobsRegistro, FindsTheBlobOfTheCurrentRecordByKind) {
  auto& clientes = *modulo->QryClientes;
  clientes.Open();
  ASSERT_FALSE(clientes.IsEmpty());
  const int64_t id = clientes.FieldByName("IdRegistro").AsInteger();
  const int funcion = modulo->Funcion_Bd(&clientes);
  // Checked before the row is added, so the later success can come only from the blob posted
  // below.
  EXPECT_FALSE(Existe_Blob_Registro(2, clientes));

  auto& blobs = *modulo->TblBlobs;
  blobs.Open();
  blobs.Append();
  // Three values identify a blob: its kind, the module code of the dataset and the key of the
  // record. The later query with kind 1 differs just in the first and must find nothing.
  blobs.FieldByName("TipoBlob").SetAsInteger(2);
  blobs.FieldByName("pFuncion").SetAsInteger(funcion);
  blobs.FieldByName("pRegistro").SetAsInteger(id);
  blobs.Post();
  // Closed here so that the check below can show that the lookup leaves the table closed, as it
  // found it.
  blobs.Close();

  EXPECT_TRUE(Existe_Blob_Registro(2, clientes));
  EXPECT_FALSE(Existe_Blob_Registro(1, clientes));
  EXPECT_FALSE(blobs.Active());
  // The history table has no module code.
  modulo->TblHistorial->Open();
  EXPECT_FALSE(Existe_Blob_Registro(2, *modulo->TblHistorial));
}

}  // namespace
}  // namespace nrv
