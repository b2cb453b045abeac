// The main window's commands: which are inert before the start message (a
// table over every command), which are enabled (a truth table), the
// options command with its password and the data folder, the about box,
// the calculators and the text editor, the unsafe-data warning at close,
// and the desktop entry's command line read without a shell.
#include <QCoreApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <set>

#include "app/shell/herramientas_escritorio.h"
#include "tests/app/shell/presentador_principal_fixture.h"

namespace nrv::prueba {
namespace {

using C = tComando;

// The loop goes over Comandos_Principal(), so a command added to that table is expected to run
// before the start message unless it is also put in this set.
TEST(ComandosPrincipal, OnlyTheNamedCommandsWaitForTheStartMessage) {
  const std::set<C> esperan = {C::Opciones,      C::Backup,          C::Restore,      C::WPTools,
                               C::HojaCalc,      C::Calculadora,     C::ConfigImpresora, C::Compactar,
                               C::Reparar,       C::EditarGruposUsuarios, C::EditarEventos, C::EditarHistorialGrupos,
                               C::EditarPaises,  C::AcercaDe,        C::CentrarVentana, C::BarraTareas};
  for (const tInfoComando& info : Comandos_Principal()) {
    const bool espera = esperan.count(info.Id) > 0;
    EXPECT_EQ(Comando_Inerte(info.Id, false), espera) << info.Nombre;
    // Once the start message has come, no command is inert, whether it is in the set or not.
    EXPECT_FALSE(Comando_Inerte(info.Id, true)) << info.Nombre;
  }
}

TEST(ComandosPrincipal, EnablingAsATruthTable) {
  struct Caso {
    tHechosComandos hechos;
    // Only the commands that must be off are listed; the loop expects every other command of the
    // table to be on, so an extra disabled command fails as well as a missing one.
    std::vector<C> deshabilitados;
  };
  auto hechos = [](bool multi, bool remota, bool admin, bool eliminar, bool barra) {
    tHechosComandos h;
    h.Multiusuario = multi;
    h.SesionRemota = remota;
    h.Administrador = admin;
    h.Eliminar = eliminar;
    h.BarraTareas = barra;
    return h;
  };
  // Each row changes few facts from another. In a remote session, losing the administrator right
  // adds Compactar, Reparar and BorrarRegistrosPrueba to the disabled ones, and losing Eliminar
  // adds LimpiarBdConfig. Without a remote session the same rights are false and those four stay
  // enabled.
  const Caso casos[] = {
      {hechos(false, false, false, false, true), {C::Conectar, C::Desconectar}},
      {hechos(false, false, false, false, false), {C::Conectar, C::Desconectar, C::BarraTareas}},
      {hechos(true, false, false, false, true), {C::Desconectar}},
      {hechos(true, true, true, true, true), {C::Conectar, C::Backup, C::Restore}},
      {hechos(true, true, false, true, true),
       {C::Conectar, C::Backup, C::Restore, C::Compactar, C::Reparar, C::BorrarRegistrosPrueba}},
      {hechos(true, true, false, false, true),
       {C::Conectar, C::Backup, C::Restore, C::Compactar, C::Reparar, C::BorrarRegistrosPrueba, C::LimpiarBdConfig}},
  };
  for (size_t i = 0; i < std::size(casos); ++i) {
    const std::set<C> apagados(casos[i].deshabilitados.begin(), casos[i].deshabilitados.end());
    for (const tInfoComando& info : Comandos_Principal())
      EXPECT_EQ(Comando_Habilitado(info.Id, casos[i].hechos), apagados.count(info.Id) == 0) << "caso " << i << " " << info.Nombre;
  }
}

TEST(ComandosPrincipal, TheDesktopEntrysCommandWithoutAShell) {
  struct Caso {
    const char* entrada;
    std::optional<tOrdenPrograma> orden;
  };
  // Field codes such as %U are dropped, %% becomes one percent sign, and quotes keep a path with
  // spaces as one word. An Exec line under another group is not taken, and one holding just %f
  // leaves no program to run, so both give nullopt.
  const Caso casos[] = {
      {"[Desktop Entry]\nName=Editor\nExec=gedit %U\n", tOrdenPrograma{"gedit", {}}},
      {"[Desktop Entry]\nExec=env LANG=C kate -b %F\n", tOrdenPrograma{"env", {"LANG=C", "kate", "-b"}}},
      {"[Desktop Entry]\nExec=\"/opt/Mi Editor/bin/ed\" --nuevo 100%% %f\n",
       tOrdenPrograma{"/opt/Mi Editor/bin/ed", {"--nuevo", "100%"}}},
      {"[Desktop Entry]\nExec=ed \"a \\\"b\\\"\"\n", tOrdenPrograma{"ed", {"a \"b\""}}},
      {"[Desktop Action Nueva]\nExec=otro\n[Desktop Entry]\nName=Sin orden\n", std::nullopt},
      {"[Desktop Entry]\nExec=%f\n", std::nullopt},
  };
  for (const Caso& caso : casos) EXPECT_EQ(Orden_Entrada_Escritorio(caso.entrada), caso.orden) << caso.entrada;
}

class ComandosVentana : public PresentadorPrincipal {
 protected:
  void SetUp() override {
    // The replaced services count their calls and return answers the tests set through the members
    // below. They capture this, so a test can change an answer after SetUp and the next command
    // sees it.
    Servicios_Extra = [this](tServiciosPrincipal& s) {
      s.Mostrar_Opciones = [this] {
        ++opciones;
        // The folder is written before the answer is returned, even when that answer is a refusal.
        // A test can therefore tell whether the presenter heeds the answer or just the changed
        // setting.
        if (cambiarCarpeta) Cfg().Fijar(cfg::DirDatos, *cambiarCarpeta);
        return aceptarOpciones;
      };
      // The parameter hides the fixture's own carpeta, so what is recorded is the folder the
      // presenter passed.
      s.Cambiar_Directorio_Datos = [this](const std::string& carpeta) {
        carpetasCambiadas.push_back(carpeta);
        return true;
      };
      s.Acerca_De = [this] { ++acercaDe; };
      s.Calculadora = [this] { ++calculadoras; };
      s.Editor_Textos = [this] {
        ++editores;
        return hayEditor;
      };
      s.Cerrar_Editores_Textos = [this] { ++editoresCerrados; };
      s.Aviso_Datos_Inseguros = [this] {
        ++avisosInseguros;
        return pedirAyuda;
      };
      s.Ayuda = [this](int tema) { temas.push_back(tema); };
    };
    PresentadorPrincipal::SetUp();
    std::filesystem::create_directories(carpeta / "Datos");
    // The data folder starts as an existing one, which the options test later compares with the
    // folder chosen.
    Cfg().Fijar(cfg::DirDatos, carpeta / "Datos");
  }
  int opciones = 0, acercaDe = 0, calculadoras = 0, editores = 0, editoresCerrados = 0, avisosInseguros = 0;
  bool aceptarOpciones = true, hayEditor = true, pedirAyuda = false;
  // Empty means that the options dialog leaves the data folder as it is.
  std::optional<std::string> cambiarCarpeta;
  std::vector<std::string> carpetasCambiadas;
  std::vector<int> temas;
};

TEST_F(ComandosVentana, BeforeTheStartMessageTheNamedCommandsDoNothing) {
  presentador->FormCreate();
  // Set after FormCreate, which puts the presenter back in the state before the start message
  // whatever FormCreate did.
  presentador->Fijar_Arranque_Terminado(false);
  for (C comando : {C::Opciones, C::AcercaDe, C::Calculadora}) presentador->Ejecutar(comando);
  // The three counters only go up, so a sum of zero proves that none of the three services was
  // called.
  EXPECT_EQ(opciones + acercaDe + calculadoras, 0);
  presentador->Ejecutar(C::GuiaRapida);
  EXPECT_EQ(temas, std::vector<int>{15010});
  presentador->Ejecutar(C::CalculadoraWin);  // not in the list: runs
  EXPECT_EQ(calculadoras, 1);
  // The answer is set to no, and still the view gets one close request: the command itself does
  // not wait for a yes.
  avisos.respuesta = false;
  presentador->Ejecutar(C::Salir);
  EXPECT_EQ(vista.cierresPedidos, 1);
}

TEST_F(ComandosVentana, ToolsStartOurCalculatorAndTheDesktopsEditor) {
  Arrancar();
  presentador->Ejecutar(C::AcercaDe);
  presentador->Titulo_Bandeja_Pulsado();
  // One call comes from the command. The click on the tray title adds a second only if the tray is
  // not locked, so the expected count is 1 or 2 according to Bloqueo_Bandeja().
  EXPECT_EQ(acercaDe, 1 + (presentador->Bloqueo_Bandeja() == 0 ? 1 : 0));
  presentador->Ejecutar(C::Calculadora);
  presentador->Ejecutar(C::CalculadoraWin);
  // Both calculator commands reach the same service, so one call of each makes two.
  EXPECT_EQ(calculadoras, 2);
  avisos.avisos.clear();
  presentador->Ejecutar(C::BlocNotas);
  EXPECT_EQ(editores, 1);
  EXPECT_TRUE(avisos.avisos.empty());
  hayEditor = false;
  presentador->Ejecutar(C::BlocNotas);
  // The warning depends on the value the editor service returns: true gave no text above, false
  // gives exactly one.
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje, kSinEditorTextos);
  // A window of a later version still says so.
  avisos.avisos.clear();
  presentador->Ejecutar(C::Backup);
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje, "\"Realizar copia de seguridad\" todavía no está disponible en esta versión del programa.");
}

TEST_F(ComandosVentana, ClosingTheProgramAsksTheStartedEditorsToClose) {
  Arrancar();
  presentador->Ejecutar(C::BlocNotas);
  // Starting an editor must not ask for any closing; the request comes once, from Cerrar_Programa.
  EXPECT_EQ(editoresCerrados, 0);
  presentador->Cerrar_Programa();
  EXPECT_EQ(editoresCerrados, 1);
}

TEST(EditoresTextos, OnlyProcessesStillRunningTheProgramStartedAreClosed) {
  // This process runs this test's program; number 0 and a program of
  // another path are not ours.
  const QString propio = QFileInfo("/proc/self/exe").canonicalFilePath();
  const qint64 pid = QCoreApplication::applicationPid();
  // The first entry alone matches in both number and path. The last has the right path, but its
  // number is above the highest process number Linux gives out, so no running process can answer
  // for it.
  const std::vector<tEditorIniciado> iniciados = {
      {pid, propio}, {pid, "/usr/bin/otro-editor"}, {0, propio}, {999999999, propio}};
  const std::vector<tEditorIniciado> vivos = Editores_Vivos(iniciados);
  ASSERT_EQ(vivos.size(), 1u);
  EXPECT_EQ(vivos[0].Pid, pid);
}

TEST_F(ComandosVentana, OptionsAskTheirPasswordAndSwitchOnlyARealNewFolder) {
  Arrancar();
  // With this setting on, a wrong password must stop the command before the dialog is shown, which
  // the count of zero below checks.
  Cfg().Fijar(cfg::ClaveOpciones, true);
  claveCorrecta = false;
  presentador->Ejecutar(C::Opciones);
  EXPECT_EQ(opciones, 0);
  EXPECT_EQ(clavesPedidas.back(), "Acceso a las opciones");
  claveCorrecta = true;
  // The same folder written differently does not switch the data.
  cambiarCarpeta = carpeta / "Datos/../Datos/";
  presentador->Ejecutar(C::Opciones);
  EXPECT_EQ(opciones, 1);
  EXPECT_TRUE(carpetasCambiadas.empty());
  // The new folder is created before it is chosen, so this case differs from the previous one in
  // naming another existing folder.
  std::filesystem::create_directories(carpeta / "Otros");
  cambiarCarpeta = carpeta / "Otros";
  presentador->Ejecutar(C::Opciones);
  EXPECT_EQ(carpetasCambiadas, std::vector<std::string>{carpeta / "Otros"});
  // Cancel changes nothing.
  aceptarOpciones = false;
  cambiarCarpeta = carpeta / "Datos";
  presentador->Ejecutar(C::Opciones);
  // The service did write the other folder into the configuration, but it returned false, so the
  // list keeps the single switch made before.
  EXPECT_EQ(carpetasCambiadas.size(), 1u);
}

TEST_F(ComandosVentana, TheUnsafeDataWarningReplacesTheExitQuestion) {
  Arrancar();
  avisos.avisos.clear();
  temas.clear();
  // Asking for help keeps the program open: FormCloseQuery returns false, and the help topic is
  // looked for after the pending messages are drained.
  pedirAyuda = true;
  EXPECT_FALSE(presentador->FormCloseQuery());
  presentador->Drenar_Mensajes();
  EXPECT_EQ(temas, std::vector<int>{15050});
  pedirAyuda = false;
  EXPECT_TRUE(presentador->FormCloseQuery());
  EXPECT_EQ(avisosInseguros, 2);
  // The second close was accepted without the ordinary question; the two would otherwise be asked
  // one after the other.
  EXPECT_TRUE(avisos.avisos.empty());
  // Encrypted data, or the warning switched off: the ordinary question.
  Cfg().Fijar(cfg::AvisarDatosInseguros, false);
  EXPECT_TRUE(presentador->FormCloseQuery());
  // The count stays at 2, so this third close did not go through the unsafe-data warning.
  EXPECT_EQ(avisosInseguros, 2);
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje, "¿Terminamos la ejecución del programa?");
}

}  // namespace
}  // namespace nrv::prueba
