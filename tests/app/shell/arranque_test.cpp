// The start-up sequence without a display: a stand-in main window and
// splash, the real configuration, data folder checks, password rules and
// database, in a folder of the test's own that plays the program's folder.
#include "app/shell/arranque.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QThread>
#include <gtest/gtest.h>

#include "app/shell/inicio_escritorio.h"
#include "data/config.h"
#include "data/esquema_bd.h"
#include "data/estructura_bd.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "data/palabra_acceso.h"
#include "data/palabra_acceso_rules.h"
#include "engine/components/korvex_engine.h"
#include "foundation/core/claves.h"
#include "foundation/core/rutas.h"
#include "foundation/core/seguridad.h"
#include "foundation/core/titulo_version.h"
#include "foundation/core/verificador_clave.h"
#include "foundation/ui/single_instance.h"
#include "tests/foundation/ui/avisos_grabados.h"
#include "tests/support/qt_app.h"

namespace nrv {
namespace {

namespace fs = std::filesystem;

// The main window as the start-up drives it.
struct tVentanaFalsa : iVentanaPrincipal {
  // Kept in an optional, so a start that never got this far differs from one with an empty title.
  void Arrancar(const QString& titulo) override { arrancada = titulo.toStdString(); }
  void Arranque_Fallido() override { fallida = true; }
  void Fijar_Motor_Actualizado(bool actualizado) override { motor = actualizado; }
  // The closure is stored, not run; a test decides when the start message would close the splash.
  void Fijar_Cerrar_Splash(std::function<void()> cerrar) override { cerrarSplash = std::move(cerrar); }
  void Instancia_Avisada() override { ++avisos; }
  // There is no real widget, so whoever asks for the window gets null.
  QWidget* Ventana() override { return nullptr; }

  std::optional<std::string> arrancada;
  bool fallida = false;
  // Empty until the start-up reports on the engine, so comparing it with false also proves that
  // the report came.
  std::optional<bool> motor;
  std::function<void()> cerrarSplash;
  int avisos = 0;
};

// Writes into a list owned by the fixture, because the splash belongs to the program and may be
// gone by the time a test looks. Showing and closing share the list, so their order can be
// checked.
struct tSplashFalso : iSplash {
  explicit tSplashFalso(std::vector<std::string>& registro) : registro(registro) {}
  void Mostrar(const std::string& titulo, const std::string& copyright) override {
    registro.push_back("mostrar " + titulo + " | " + copyright);
  }
  void Cerrar() override { registro.push_back("cerrar"); }
  std::vector<std::string>& registro;
};

// Each test prepares files with Escribir_Config, sets the answers (tecleadas, multiusuario,
// alCerrar) and calls Ejecutar, which runs the whole start at once because the event loop is
// replaced by a single call. The services from Servicios() record what the start asked for; a test
// that needs another behaviour changes one of them and builds the program itself. The global
// configuration outlives a run, so a test that starts the program again renews it with
// Nueva_Configuracion.
class Arranque : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::AplicacionQt();
    carpeta = fs::temp_directory_path() / ("nrv_arranque_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(carpeta);
    fs::create_directories(carpeta / "run");
    ::setenv("XDG_CONFIG_HOME", (carpeta / "config").c_str(), 1);
    ::chmod((carpeta / "run").c_str(), 0700);
    // Only the path matters: no executable is created there, but the folder then counts as the
    // program's own.
    Fijar_Ejecutable_Programa((carpeta / "TareasNRV").string());
    Fijar_Servicio_Avisos(&avisos);
    // Comes after the paths are set, because it asks for the name of the configuration file.
    Nueva_Configuracion();
  }
  void TearDown() override {
    // The program goes first, while the notice service and the engine that its data module uses
    // are still there.
    programa.reset();
    Fijar_Servicio_Avisos(nullptr);
    Dialogo_Directorio_Datos = nullptr;
    korvex::components::ShutdownEngineComponents();
    Fijar_Ejecutable_Programa("");
    fs::remove_all(carpeta);
  }
  // The global configuration as a fresh process has it.
  static void Nueva_Configuracion() {
    tEntornoConfig entorno;
    // Screen width and version are fixed, so the outcome does not depend on the machine; 6.70 is
    // the version that the cases below compare with.
    entorno.Ancho_Monitor = [] { return 1280; };
    entorno.Version_Programa = [] { return std::string("6.70"); };
    Configuracion() = tConfiguracion(Nombre_Fichero_Config(), entorno);
  }
  // A configuration file written before the run.
  void Escribir_Config(const std::function<void(tConfiguracion&)>& preparar) {
    // Works on a configuration of its own and leaves the global one alone; the start must get
    // these values from the file.
    tConfiguracion c(Nombre_Fichero_Config());
    c.Registro().Fijar(cfg::Version, "6.70");
    // A start adds one, so the tests expect 5 after a single run.
    c.Registro().Fijar(cfg::NumEjecuciones, 4);
    c.Registro().Fijar(cfg::DirDatos, (carpeta / "Datos").string());
    // Runs after the common values, so a test can override any of them, such as Version with 6.60.
    preparar(c);
    // The record's bytes are written as they stand, without the program's own saving code. The
    // temporary stream closes here, so the file is complete before the start reads it.
    std::ofstream(Nombre_Fichero_Config(), std::ios::binary)
        .write(reinterpret_cast<const char*>(c.Registro().Bytes().data()), kTamanioConfig);
  }
  std::string Defecto() const { return (carpeta / "Datos").string(); }

  tServiciosArranque Servicios() {
    tServiciosArranque s;
    s.CarpetaInstancia = QString::fromStdString((carpeta / "run").string());
    // The pause is noted but not slept, so a wait of 2000 ms costs the test nothing.
    s.Esperar = [this](int ms) { esperas.push_back(ms); };
    s.Crear_Splash = [this] { return std::make_unique<tSplashFalso>(splash); };
    s.Crear_Principal = [this](TFormModuloDatos&) {
      auto v = std::make_unique<tVentanaFalsa>();
      // The program takes ownership and the fixture keeps a plain pointer, so read ventana only
      // while programa still holds its window.
      ventana = v.get();
      return v;
    };
    // Notes the question with the folder offered and answers as a user who cancels.
    s.Elegir_Carpeta = [this](const std::string& titulo, const std::string& inicial) -> std::optional<std::string> {
      carpetasPedidas.push_back(titulo + " | " + inicial);
      return std::nullopt;
    };
    // The real prompt's rules, fed with the texts typed in turn.
    s.Pedir_Palabra_Acceso = [this](const std::string& titulo, const std::string& esperada,
                                     const std::string& clave) -> std::optional<std::string> {
      titulosClave.push_back(titulo);
      // A new prompt for each question, so the attempts start afresh. It gets the same notice
      // recorder, which is how wrong passwords show up in Mensajes().
      tPassword prompt(avisos, {.Esperada = esperada, .Clave = clave, .Intentos = kIntentosPalabraAcceso});
      // Any result other than accepted or cancelled moves on to the next text. With "buena" and
      // then "Buena", the first is refused and the second returned; if the texts run out, the
      // answer is the same as cancelling.
      for (const std::string& texto : tecleadas) {
        prompt.Editar(QString::fromStdString(texto));
        const tFinPassword fin = prompt.Aceptar();
        if (fin == tFinPassword::Aceptado) return texto;
        if (fin == tFinPassword::Cancelado) return std::nullopt;
      }
      return std::nullopt;
    };
    // Read when the start asks, so a test may set multiusuario at any time before Ejecutar.
    s.Multiusuario = [this] { return multiusuario; };
    // Stands for the time the main window is open: alCerrar does what the user or the window would
    // do, and returning 0 ends the program normally.
    s.Bucle = [this] {
      if (alCerrar) alCerrar();
      return 0;
    };
    return s;
  }
  int Ejecutar() {
    // The new program is built before the assignment drops the old one, so loops reset programa
    // after each case to avoid having two at once.
    programa = std::make_unique<tProgramaPrincipal>(Servicios());
    return programa->Ejecutar();
  }
  std::vector<std::string> Mensajes() const {
    std::vector<std::string> m;
    for (const tAviso& a : avisos.avisos) m.push_back(a.Mensaje.toStdString());
    return m;
  }
  // Needs a live programa with its data module; call it before any reset.
  std::string Carpeta_Conectada() const { return programa->Datos()->DbBds->DirectoryName(); }

  fs::path carpeta;
  prueba::tAvisosGrabados avisos;
  std::unique_ptr<tProgramaPrincipal> programa;
  tVentanaFalsa* ventana = nullptr;
  std::vector<std::string> splash;
  std::vector<int> esperas;
  std::vector<std::string> carpetasPedidas;
  std::vector<std::string> titulosClave;
  std::vector<std::string> tecleadas;
  bool multiusuario = false;
  std::function<void()> alCerrar;
};

TEST_F(Arranque, AFirstRunGetsTheDefaultFolderWithANewDatabase) {
  // Leaves a one-time start entry behind, so the check after the run proves that the start removed
  // it.
  ASSERT_TRUE(Registrar_Inicio_Una_Vez((carpeta / "TareasNRV").string()));
  // Runs inside Bucle, after the window has received its closure; calling an empty function here
  // would throw.
  alCerrar = [this] { ventana->cerrarSplash(); };  // the start message
  EXPECT_EQ(Ejecutar(), 0);
  EXPECT_FALSE(fs::exists(Fichero_Autoarranque_Una_Vez()));
  ASSERT_TRUE(programa->Arranque_Listo());
  EXPECT_EQ(ventana->arrancada, Titulo_Version());
  EXPECT_FALSE(ventana->fallida);
  EXPECT_EQ(ventana->motor, false);
  // The streamed text is evaluated only when the check fails, and then there is at least one
  // message to index.
  EXPECT_TRUE(Mensajes().empty()) << Mensajes()[0];
  EXPECT_TRUE(Existe_Base_Datos_Programa(Defecto()));
  EXPECT_TRUE(Directorio_Datos_Valido(Defecto()));
  EXPECT_EQ(Directorio_Datos(), Defecto());
  EXPECT_EQ(Carpeta_Conectada(), Defecto());
  EXPECT_TRUE(programa->Datos()->DbBds->Connected());
  EXPECT_EQ(FormModuloDatos, programa->Datos());
  EXPECT_EQ(Config().Leer(cfg::NumEjecuciones), 1);
  EXPECT_TRUE(fs::exists(Nombre_Fichero_Config()));
  EXPECT_TRUE(esperas.empty());
  EXPECT_TRUE(titulosClave.empty());
  // The splash stays until the start message closes it.
  EXPECT_EQ(splash, (std::vector<std::string>{"mostrar " + Titulo_Programa(true) + " | " + Texto_Copyright(), "cerrar"}));
}

TEST_F(Arranque, TheRunIsCountedAndAVersionChangeNoticed) {
  // With a database already in the default folder, the loop tests the configuration rather than
  // the making of new data.
  Crear_Base_Datos_Programa(Defecto());
  struct tCaso {
    const char* version;
    bool cambiada;
  };
  for (const tCaso& caso : {tCaso{"6.60", true}, tCaso{"6.70", false}}) {
    SCOPED_TRACE(caso.version);
    Escribir_Config([&](tConfiguracion& c) { c.Registro().Fijar(cfg::Version, caso.version); });
    Nueva_Configuracion();
    // Starts from the opposite of the expected value, so a start that never touches the flag fails
    // both cases.
    VersionCambiada = !caso.cambiada;
    Ejecutar();
    EXPECT_TRUE(programa->Arranque_Listo());
    EXPECT_EQ(VersionCambiada, caso.cambiada);
    // The file says 4 and this run adds one.
    EXPECT_EQ(Config().Leer(cfg::NumEjecuciones), 5);
    EXPECT_EQ(Config().Leer(cfg::Version), "6.70");
    programa.reset();
  }
}

TEST_F(Arranque, ASecondCopyWarnsHandsOverAndEnds) {
  // Plays the first copy by taking the mark with the same title and folder that the program will
  // use.
  tSharedMem primera(QString::fromStdString(Titulo_Base()), QString::fromStdString((carpeta / "run").string()));
  ASSERT_FALSE(primera.Existia());
  int avisada = 0;
  QObject::connect(&primera, &tSharedMem::Instancia_Avisada, [&] { ++avisada; });
  EXPECT_EQ(Ejecutar(), 0);
  EXPECT_TRUE(programa->Otra_Instancia());
  EXPECT_FALSE(programa->Arranque_Listo());
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje, QString::fromUtf8("El programa ya se está ejecutando."));
  EXPECT_EQ(avisos.avisos[0].Titulo.toStdString(), Titulo_Programa(true));
  EXPECT_EQ(avisos.avisos[0].Tipo, taAtencion);
  // Nothing else happened: no configuration read, no window, no splash.
  EXPECT_EQ(ventana, nullptr);
  EXPECT_TRUE(splash.empty());
  EXPECT_FALSE(fs::exists(Nombre_Fichero_Config()));
  // The knock arrives through the event loop. The wait ends as soon as it comes and after at most
  // 100 passes of up to 20 ms, about two seconds.
  for (int i = 0; i < 100 && avisada == 0; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(avisada, 1);
}

TEST_F(Arranque, AKnockDuringTheStartReachesTheMainWindow) {
  auto servicios = Servicios();
  // A copy of the original function, taken before the next line replaces it; without it the new
  // one could not make the window.
  const auto crear = servicios.Crear_Principal;
  servicios.Crear_Principal = [&](TFormModuloDatos& datos) {
    // A later copy knocks while the window is still being made.
    tSharedMem otra(QString::fromStdString(Titulo_Base()), QString::fromStdString((carpeta / "run").string()));
    EXPECT_TRUE(otra.Existia());
    EXPECT_TRUE(otra.Avisar_Instancia());
    // Thirty passes of 10 ms give the knock some 300 ms to arrive while no main window exists yet
    // to receive it.
    for (int i = 0; i < 30; ++i) {
      QThread::msleep(10);
      QCoreApplication::processEvents();
    }
    return crear(datos);
  };
  programa = std::make_unique<tProgramaPrincipal>(servicios);
  programa->Ejecutar();
  EXPECT_TRUE(programa->Arranque_Listo());
  // Exactly one: the early knock is neither lost nor delivered twice.
  EXPECT_EQ(ventana->avisos, 1);
}

TEST_F(Arranque, AMainWindowThatCannotBeMadeEndsTheStartWithAMessage) {
  auto servicios = Servicios();
  servicios.Crear_Principal = [](TFormModuloDatos&) -> std::unique_ptr<iVentanaPrincipal> {
    throw std::runtime_error("sin recursos de ventana");
  };
  programa = std::make_unique<tProgramaPrincipal>(servicios);
  // The exception must not escape from Ejecutar; it becomes an exit code other than 0 and a
  // message carrying its text.
  EXPECT_NE(programa->Ejecutar(), 0);
  EXPECT_FALSE(programa->Arranque_Listo());
  ASSERT_EQ(Mensajes().size(), 1u);
  EXPECT_NE(Mensajes()[0].find("sin recursos de ventana"), std::string::npos) << Mensajes()[0];
  ASSERT_FALSE(splash.empty());
  // The splash is closed although no window ever received the closure for it.
  EXPECT_EQ(splash.back(), "cerrar");
  // The instance mark is given up: the next start is not taken for a second copy.
  tSharedMem otra(QString::fromStdString(Titulo_Base()), QString::fromStdString((carpeta / "run").string()));
  // programa is still alive here, so it was the failed run that gave up the mark, not its
  // destructor.
  EXPECT_FALSE(otra.Existia());
}

TEST_F(Arranque, AnUnusableFolderWithTheBrowserCancelledEndsTheStart) {
  // The folder exists but holds no database, so it fails for its contents and not for being
  // absent.
  fs::create_directories(carpeta / "Vacia");
  const std::string vacia = (carpeta / "Vacia").string();
  Escribir_Config([&](tConfiguracion& c) { c.Registro().Fijar(cfg::DirDatos, vacia); });
  Ejecutar();
  EXPECT_FALSE(programa->Arranque_Listo());
  EXPECT_TRUE(ventana->fallida);
  // An empty optional: the window was made but never told to start.
  EXPECT_FALSE(ventana->arrancada);
  ASSERT_EQ(Mensajes().size(), 1u);
  EXPECT_EQ(Mensajes()[0], Titulo_Version() + " no puede encontrar los datos en el siguiente directorio:\r\r" + vacia);
  ASSERT_EQ(carpetasPedidas.size(), 1u);
  // The browser opens at the default folder, not at the configured one that has just failed.
  EXPECT_EQ(carpetasPedidas[0], "Seleccione el directorio de datos del programa | " + Defecto());
  // Nothing was made or connected in its place.
  EXPECT_FALSE(Existe_Base_Datos_Programa(vacia));
  EXPECT_FALSE(fs::exists(Defecto()));
  EXPECT_TRUE(titulosClave.empty());
  // The run is still counted in the file.
  tConfiguracion leida(Nombre_Fichero_Config());
  bool cambiada;
  leida.Leer_Config(cambiada);
  // Written as 4, raised to 5 by the start, and counted once more by Leer_Config on the line
  // above, hence 6.
  EXPECT_EQ(leida.Registro().Leer(cfg::NumEjecuciones), 6);
}

TEST_F(Arranque, OnTheFallbackTheDatabaseFollowsTheDefaultFolder) {
  const std::string otra = (carpeta / "Otra").string();
  // Both folders hold a good database, so the fallback can come only from the failing connection.
  Crear_Base_Datos_Programa(otra);
  Crear_Base_Datos_Programa(Defecto());
  Escribir_Config([&](tConfiguracion& c) { c.Registro().Fijar(cfg::DirDatos, otra); });
  std::vector<std::string> conectadas;
  auto servicios = Servicios();
  servicios.Conectar_Base_Datos = [&](TFormModuloDatos& datos) {
    // Noted before the throw, so the failed attempt appears in the list as well and the order of
    // both can be checked.
    conectadas.push_back(Directorio_Datos());
    if (Directorio_Datos() == otra) throw std::runtime_error("disco no disponible");
    datos.Conectar_Base_Datos();
  };
  programa = std::make_unique<tProgramaPrincipal>(servicios);
  programa->Ejecutar();
  EXPECT_TRUE(programa->Arranque_Listo());
  EXPECT_EQ(Directorio_Datos(), Defecto());
  EXPECT_EQ(conectadas, (std::vector<std::string>{otra, Defecto()}));
  EXPECT_EQ(Carpeta_Conectada(), Defecto());
  ASSERT_EQ(Mensajes().size(), 1u);
  // The single notice must name the folder that failed as well as the reason.
  EXPECT_NE(Mensajes()[0].find(otra), std::string::npos);
  EXPECT_NE(Mensajes()[0].find("disco no disponible"), std::string::npos);
}

TEST_F(Arranque, TheAccessPasswordIsAskedAfterTheFolderWithTwoAttempts) {
  Crear_Base_Datos_Programa(Defecto());
  struct tCaso {
    std::vector<std::string> tecleadas;
    bool listo;
    size_t errores;
  };
  // The number of errors is that of refused texts: two wrong ones use up the attempts, one wrong
  // and one right give a single error, and cancelling gives none. "buena" is refused for its small
  // letter.
  const tCaso casos[] = {
      {{"mala", "peor"}, false, 2},
      {{"buena", "Buena"}, true, 1},
      {{}, false, 0},  // cancelled
  };
  for (const tCaso& caso : casos) {
    SCOPED_TRACE(caso.tecleadas.size());
    Escribir_Config([](tConfiguracion& c) {
      c.Registro().Fijar(cfg::ClaveAlArrancar, true);
      // A failed ASSERT leaves only this lambda; the file is still written and the test goes on.
      ASSERT_TRUE(c.Grabar_Clave_Acceso("Buena"));
    });
    // Replaces what the previous case left in the global configuration, such as an accepted
    // session password.
    Nueva_Configuracion();
    avisos.avisos.clear();
    esperas.clear();
    titulosClave.clear();
    tecleadas = caso.tecleadas;
    Ejecutar();
    EXPECT_EQ(programa->Arranque_Listo(), caso.listo);
    EXPECT_EQ(ventana->fallida, !caso.listo);
    // One pause in all three cases, even when the question is cancelled.
    EXPECT_EQ(esperas, std::vector<int>{2000});
    EXPECT_EQ(titulosClave, std::vector<std::string>{Titulo_Version()});
    // Builds as many copies of the text as errors are expected; zero gives an empty list.
    EXPECT_EQ(Mensajes(), std::vector<std::string>(caso.errores, "La palabra de acceso no es correcta"));
    EXPECT_EQ(Configuracion().Palabra_Acceso_Sesion(),
              caso.listo ? std::optional<std::string>("Buena") : std::nullopt);
    programa.reset();
  }
}

TEST_F(Arranque, AnOldScrambledPasswordIsAcceptedOnceAndStoredAsAHash) {
  Crear_Base_Datos_Programa(Defecto());
  const std::string antigua = Encripta("Vieja1", Clave_Acceso_Programa());
  Escribir_Config([&](tConfiguracion& c) {
    trConfig& r = c.Registro();
    r.Fijar(cfg::ClaveAlArrancar, true);
    r.Bytes()[35] = 50;
    r.Fijar(cfg::PosClaveAcceso, 3);
    r.Fijar(cfg::LonClaveAcceso, static_cast<uint8_t>(antigua.size()));
    // The scrambled text goes straight into the record, with its length set above, because the
    // start must find the old form and not one stored by today's code.
    std::copy(antigua.begin(), antigua.end(), r.Bytes().begin() + 45);
    r.Fijar(cfg::HayClaveAcceso, true);
  });
  tecleadas = {"Vieja1"};
  // Without this save the converted password would stay in memory and the file checks below would
  // still find the old one.
  alCerrar = [] { Configuracion().Grabar_Config(); };  // the main window's close
  Ejecutar();
  ASSERT_TRUE(programa->Arranque_Listo());
  std::ifstream fichero(Nombre_Fichero_Config(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(fichero)), std::istreambuf_iterator<char>());
  // The whole file is searched, so the old text may not survive at any other position either.
  EXPECT_EQ(bytes.find(antigua), std::string::npos);
  // Cut out at byte 35 of the file, where the record now holds the hash.
  const std::string verificador = bytes.substr(35, kTamanioVerificadorClave);
  EXPECT_TRUE(Verificar_Clave("Vieja1", verificador));
  programa.reset();

  // The next start checks the hash.
  Nueva_Configuracion();
  // The wrong first letter must be refused, which gives the single message expected at the end.
  tecleadas = {"vieja1", "Vieja1"};
  Ejecutar();
  EXPECT_TRUE(programa->Arranque_Listo());
  // The same value as after the first run: a start that finds a hash does not store a new one.
  EXPECT_EQ(Configuracion().Leer_Clave_Acceso(), verificador);
  EXPECT_EQ(Mensajes(), std::vector<std::string>{"La palabra de acceso no es correcta"});
}

// A packed file that is not one stops the start after the question; a
// missing one that the option expects is only reported.
TEST_F(Arranque, APackedDataFileIsReconciledWithTheOption) {
  Crear_Base_Datos_Programa(Defecto());
  struct tCaso {
    bool pak, encriptados, listo;
    const char* mensaje;
  };
  const tCaso casos[] = {
      {false, false, true, nullptr},
      {true, false, false, "El fichero de datos encriptados no es válido"},
      {true, true, false, "El fichero de datos encriptados no es válido"},
      {false, true, true, "No existe el fichero de datos encriptados"},
  };
  for (const tCaso& caso : casos) {
    // Prints the two flags as digits: "10" is a packed file present with the option off.
    SCOPED_TRACE(std::to_string(caso.pak) + std::to_string(caso.encriptados));
    // Clears what the previous case left. Removing a file that is not there is no error, so the
    // first pass is fine too.
    fs::remove(carpeta / "Datos" / Fichero_Pak());
    if (caso.pak) std::ofstream(carpeta / "Datos" / Fichero_Pak()) << "x";
    Escribir_Config([&](tConfiguracion& c) { c.Registro().Fijar(cfg::DatosEncriptados, caso.encriptados); });
    Nueva_Configuracion();
    avisos.avisos.clear();
    Ejecutar();
    EXPECT_EQ(programa->Arranque_Listo(), caso.listo);
    if (caso.mensaje) {
      ASSERT_FALSE(Mensajes().empty());
      // Looks at the last message, since others may come before it; the ASSERT keeps back() from
      // running on an empty list.
      EXPECT_NE(Mensajes().back().find(caso.mensaje), std::string::npos) << Mensajes().back();
    } else {
      EXPECT_TRUE(Mensajes().empty());
    }
    programa.reset();
  }
}

TEST_F(Arranque, AnOlderEngineFormatTheEngineCannotUpgradeStopsTheStart) {
  Crear_Base_Datos_Programa(Defecto());
  Escribir_Config([](tConfiguracion&) {});
  // A first run with the file untouched shows that the database is good, so the later failure
  // comes from the changed byte.
  Ejecutar();
  EXPECT_TRUE(programa->Arranque_Listo());
  programa.reset();
  // The engine is stopped before the file is changed by hand, so the next start has to open it
  // anew.
  korvex::components::ShutdownEngineComponents();

  // Byte 8 of a data file's header is its format: 5 is "3.00"; the rest of
  // the file is not of that format, so the engine refuses to upgrade it and
  // leaves it as it was.
  {
    // Opened for reading and writing together, which keeps the contents; output alone would empty
    // the file.
    std::fstream f(carpeta / "Datos" / "BdFiestas.dat", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(8);
    f.put(5);
  }
  Nueva_Configuracion();
  Ejecutar();
  EXPECT_FALSE(programa->Arranque_Listo());
  EXPECT_TRUE(ventana->fallida);
  ASSERT_EQ(Mensajes().size(), 1u);
  EXPECT_NE(Mensajes()[0].find("Error al actualizar el formato de las bases de datos"), std::string::npos)
      << Mensajes()[0];
  EXPECT_EQ(Formato_Fichero_Tabla((carpeta / "Datos" / "BdFiestas.dat").string()), 5);
}

TEST_F(Arranque, TheMultiUserEditionLeavesTheConnectionToTheMainWindow) {
  multiusuario = true;
  Ejecutar();
  EXPECT_TRUE(programa->Arranque_Listo());
  EXPECT_FALSE(ventana->fallida);
  EXPECT_TRUE(Mensajes().empty());
  // No local data were looked for or made, no password asked.
  EXPECT_FALSE(fs::exists(Defecto()));
  EXPECT_TRUE(titulosClave.empty());
}

}  // namespace
}  // namespace nrv
