// The multi-user connection against the real server program: the checks
// and their refusals, a change made by a second client seen by the polling,
// and the server stopped and started again under the program.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/conexion_red.h"
#include "app/shell/datos_principal.h"
#include "app/shell/presentador_principal.h"
#include "data/config.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "engine/components/korvex_engine.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"
#include "engine/values/engine_error.h"
#include "engine/values/engine_errors.h"
#include "foundation/core/rutas.h"
#include "foundation/ui/error_handler.h"
#include "platform/dataset/fields.h"
#include "tests/app/red_prueba.h"
#include "tests/app/shell/presentador_principal_fixture.h"
#include "tests/data/servidor_prueba.h"
#include "tests/foundation/ui/avisos_grabados.h"

namespace nrv {
namespace {

namespace fs = std::filesystem;
using korvex::components::TKORVEXSession;
using korvex::components::TKORVEXTable;

// Each part between dots is compared as a number, and a missing part counts as zero: 59 is below
// 60, 10 is above 6, and 6.6 equals 6.6.0. An empty version sorts below 6.70.
TEST(ConexionRed, VersionsCompareAsNumbers) {
  EXPECT_LT(Comparar_Versiones("6.59", "6.60"), 0);
  EXPECT_EQ(Comparar_Versiones("6.60", "6.60"), 0);
  EXPECT_EQ(Comparar_Versiones("6.6", "6.6.0"), 0);
  // As texts "10.00" sorts before "6.60".
  EXPECT_GT(Comparar_Versiones("10.00", "6.60"), 0);
  EXPECT_GT(Comparar_Versiones("6.70", ""), 0);
  // A setting of 10 gives 10000, while 0 gives 1000 and not 0, the value the connection test finds
  // once the timer is off after disconnecting.
  EXPECT_EQ(Intervalo_Refresco_Red(0), 1000);
  EXPECT_EQ(Intervalo_Refresco_Red(10), 10000);
}

#ifdef KORVEX_SERVER_PROGRAM

// Built only when KORVEX_SERVER_PROGRAM is defined, so the version test above still runs where
// there is no server program.
class ConexionRedServidor : public prueba::ConexionConServidor {
 protected:
  ConexionRedServidor() : ConexionConServidor("nrv_red_") {}
};

TEST_F(ConexionRedServidor, ConnectingOpensTheTablesAndRemembersTheConnectionWithoutThePassword) {
  red->Comando_Conectar();
  ASSERT_TRUE(Sesion_Remota_Activa()) << testing::PrintToString(Textos());
  EXPECT_TRUE(red->Conectado());
  EXPECT_TRUE(modulo->Bds_Red_Abiertas());
  EXPECT_TRUE(modulo->QryTareas->Active());
  EXPECT_EQ(UsuarioRed, "ana");
  // The polling interval follows from a successful connection; it matches what
  // Intervalo_Refresco_Red gives for 10.
  EXPECT_EQ(temporizador, 10000);
  EXPECT_EQ(sucesos.back(), "conectado");
  // The planners read the new session's tasks and its user's rights.
  EXPECT_EQ(planificador, (std::vector<std::string>{"iniciar", "terminar", "privilegios"}));
  EXPECT_TRUE(Textos().empty());
  // The first connection is stored, password left out.
  const trConfig& c = configuracion->Registro();
  EXPECT_EQ(c.Leer(cfg::ServidorUsuario), "ana");
  // The user name is kept but the password must stay empty in the stored record, even though the
  // connection has just been made with it.
  EXPECT_EQ(c.Leer(cfg::ServidorClave), "");
  // The address is kept with each part padded to three digits, the same form that the refusal for
  // "lejos" shows.
  EXPECT_EQ(c.Leer(cfg::ServidorIP), "127.000.000.001");
  EXPECT_EQ(c.Leer(cfg::FechaUltConexion), 46000.0);

  // The question before disconnecting is answered with yes; only then are the session closed, the
  // tasks closed and the timer set to 0.
  avisos.respuesta = true;
  usuario.clear();  // the dialog offered again is cancelled
  red->Comando_Desconectar();
  EXPECT_EQ(Textos(), std::vector<std::string>{kPreguntaDesconectar});
  EXPECT_FALSE(Sesion_Remota_Activa());
  EXPECT_FALSE(modulo->QryTareas->Active());
  EXPECT_EQ(temporizador, 0);
  EXPECT_EQ(mensajes, std::vector<int>{0x81BD});
}

// Each row breaks a single check and satisfies those before it, so exactly one text is expected.
// The first asks for a program of 6.71 or later, the second has the databases at 6.59 when 6.60 is
// needed, and the last two have good versions but a user who is refused.
TEST_F(ConexionRedServidor, EachCheckRefusesWithItsTextAndOffersTheDialogAgain) {
  struct Caso {
    std::string usuario, admin, minima, texto;
  } casos[] = {
      {"ana", "6.60", "6.71",
       "El servidor con el que intenta conectar necesita que la versión del programa sea como mínimo la 6.71\r\rSi "
       "desea más información, contacte con el administrador del sistema."},
      {"ana", "6.59", "6.00",
       "Antes de conectar con el servidor es necesario ejecutar la versión 6.60 del programa Administrador para que "
       "se reestructuren las bases de datos.\r\rSi desea más información, contacte con el administrador del "
       "sistema."},
      {"lejos", "6.60", "6.00",
       "No está autorizado a conectar con el servidor desde este ordenador (IP 127.000.000.001).\r\rSi desea más "
       "información, contacte con el administrador del sistema."},
      {"sinequipo", "6.60", "6.00",
       "El usuario seleccionado no tiene privilegios para acceder a los datos de ningún equipo de trabajo."},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.texto);
    // The versions are changed while the server is stopped, and it is started again before the
    // next attempt.
    servidor->Parar();
    servidor->Fijar_Versiones(caso.admin, caso.minima);
    servidor->Arrancar();
    usuario = caso.usuario;
    // Cleared on each turn because the check below wants exactly one message from this attempt.
    mensajes.clear();
    red->Comando_Conectar();
    EXPECT_EQ(Textos(), std::vector<std::string>{caso.texto});
    // A refusal must leave nothing half open: no remote session, no connected state and no open
    // task table.
    EXPECT_FALSE(Sesion_Remota_Activa());
    EXPECT_FALSE(red->Conectado());
    EXPECT_FALSE(modulo->QryTareas->Active());
    EXPECT_EQ(mensajes, std::vector<int>{0x81C2});
  }
  // Versions that sort wrongly as texts pass as numbers.
  servidor->Parar();
  servidor->Fijar_Versiones("10.00", "6.00");
  servidor->Arrancar();
  usuario = "ana";
  red->Comando_Conectar();
  EXPECT_TRUE(Sesion_Remota_Activa()) << testing::PrintToString(Textos());
}

TEST_F(ConexionRedServidor, AChangeByAnotherClientIsSeenWithinOnePollingPeriod) {
  red->Comando_Conectar();
  ASSERT_TRUE(Sesion_Remota_Activa());
  // Without this first reading, a stamp already waiting could cause the reload and the test would
  // not prove that the other client's change did.
  red->Temporizador();  // takes the stamp as it stands
  sucesos.clear();

  // A second program, as "luis": changes a task and stamps the change.
  {
    TKORVEXSession otra;
    auto& base = Conectar_Otra(otra);
    TKORVEXTable tareas;
    tareas.SetSessionName("Otra");
    tareas.SetDatabaseName(base.DatabaseName());
    tareas.SetTableName("BdTareas");
    tareas.Open();
    tareas.Append();
    tareas.FieldByName("Descripcion").SetAsString("Tarea de Luis");
    tareas.Post();
    TKORVEXTable config;
    config.SetSessionName("Otra");
    config.SetDatabaseName(base.DatabaseName());
    config.SetTableName("BdRedConfig");
    config.Open();
    config.Edit();
    // Any value later than the one this program last read marks the tasks as changed; adding the
    // task alone does not touch this stamp.
    config.FieldByName("FechaModifTarea").SetAsDateTime(modulo->FechaModifTareaLeida + 1);
    config.Post();
    tareas.Close();
    config.Close();
    otra.Close();
  }
  // Counted after the other client has finished but before the timer runs, so the difference of
  // one comes from the reload.
  const int antes = modulo->QryTareas->RecordCount();
  red->Temporizador();
  EXPECT_EQ(sucesos, std::vector<std::string>{"refrescar"});
  EXPECT_EQ(modulo->QryTareas->RecordCount(), antes + 1);
  // Nothing new: no reload.
  red->Temporizador();
  // The previous reading took the new stamp as seen, so a second look at the same value adds no
  // event.
  EXPECT_EQ(sucesos.size(), 1u);
}

// The presenter and the network timer share FechaModifTareaLeida in the module. If a reload by the
// presenter did not update it, the timer would reload the tasks once more for the same change.
TEST_F(ConexionRedServidor, ARefreshWithReloadSeesTheStampOfAnotherClientsPost) {
  red->Comando_Conectar();
  ASSERT_TRUE(Sesion_Remota_Activa());
  prueba::tVistaGrabada vista;
  // The presenter works on the fixture's own module, which is what lets its refresh and the timer
  // of red see the same stamp.
  tDatosModulo datos(*modulo);
  tServiciosPrincipal s;
  s.Avisos = &avisos;
  s.Multiusuario = true;
  TPresentadorPrincipal principal(vista, datos, *configuracion, s);
  // Kept before the other client writes, so that the two kinds of refresh can be told apart: false
  // must leave this value, true must move it to sello.
  const double visto = modulo->FechaModifTareaLeida;

  // A second program, as "luis", posts a task and stamps the change.
  TKORVEXSession otra;
  auto& base = Conectar_Otra(otra);
  TKORVEXTable tareas;
  tareas.SetSessionName("Otra");
  tareas.SetDatabaseName(base.DatabaseName());
  tareas.SetTableName("BdTareas");
  tareas.Open();
  tareas.Append();
  tareas.FieldByName("Descripcion").SetAsString("Tarea de Luis");
  tareas.Post();
  TKORVEXTable config;
  config.SetSessionName("Otra");
  config.SetDatabaseName(base.DatabaseName());
  config.SetTableName("BdRedConfig");
  config.Open();
  const double sello = visto + 1;
  config.Edit();
  config.FieldByName("FechaModifTarea").SetAsDateTime(sello);
  config.Post();

  principal.Refrescar_Tareas(false);  // selecting only: the stamp is not read
  EXPECT_EQ(modulo->FechaModifTareaLeida, visto);
  principal.Refrescar_Tareas(true);
  EXPECT_EQ(modulo->FechaModifTareaLeida, sello);
  // Taken as seen: the network timer does not reload for it again.
  sucesos.clear();
  red->Temporizador();
  EXPECT_TRUE(sucesos.empty());
  // The other client's tables are closed before its session, and all of them after the last check,
  // so the refresh was done with that client still connected.
  tareas.Close();
  config.Close();
  otra.Close();
}

TEST_F(ConexionRedServidor, CompactingTheServersTablesKeepsEveryRecordAndStopsAtATableInUse) {
  red->Comando_Conectar();
  ASSERT_TRUE(Sesion_Remota_Activa());
  auto& tareas = *modulo->QryTareas;
  for (int i = 0; i < 3; ++i) {
    tareas.Append();
    tareas.FieldByName("Descripcion").SetAsString("Tarea " + std::to_string(i));
    tareas.Post();
  }
  tareas.First();
  tareas.Delete();  // room for the compaction to take back
  // Counted after the deletion, so the compaction must keep exactly these records and not bring
  // back the deleted one.
  const int antes = tareas.RecordCount();
  // Takes away the texts gathered so far, so that those read later belong to the compaction.
  Textos();

  EXPECT_TRUE(modulo->Compactar_Base_Datos()) << testing::PrintToString(Textos());
  // The compaction closes and opens the tables again, so the count is read only once the table is
  // known to be open.
  ASSERT_TRUE(modulo->QryTareas->Active());
  EXPECT_EQ(modulo->QryTareas->RecordCount(), antes);

  // Another program holds the tasks open: the server refuses that table,
  // the user is told, and every table opens again as it was.
  TKORVEXSession otra;
  auto& base = Conectar_Otra(otra);
  TKORVEXTable abierta;
  abierta.SetSessionName("Otra");
  abierta.SetDatabaseName(base.DatabaseName());
  abierta.SetTableName("BdTareas");
  abierta.Open();
  EXPECT_FALSE(modulo->Compactar_Base_Datos());
  const std::vector<std::string> textos = Textos();
  ASSERT_FALSE(textos.empty());
  // Only the last text is searched, and only for the part that names the table.
  EXPECT_NE(textos.back().find("Error al compactar el fichero \"BdTareas\""), std::string::npos) << textos.back();
  ASSERT_TRUE(modulo->QryTareas->Active());
  EXPECT_EQ(modulo->QryTareas->RecordCount(), antes);
  // The refusal must not disturb the other program either: its open table still gives the same
  // number of records.
  EXPECT_EQ(abierta.RecordCount(), antes);
  abierta.Close();
  otra.Close();
}

TEST_F(ConexionRedServidor, AServerStoppedAndStartedAgainIsSurvivedWithOneWarning) {
  red->Comando_Conectar();
  ASSERT_TRUE(Sesion_Remota_Activa());
  sucesos.clear();
  servidor->Parar();

  // The timer is the first to find the server gone. It gives the warning and leaves the
  // disconnection pending instead of finishing it.
  red->Temporizador();
  // A second error of the lost connection says nothing more.
  Manejar_Excepcion(std::make_exception_ptr(
      korvex::EKORVEXEngineError(korvex::KORVEX_REMOTECOMMLOST, korvex::TErrorContext{})));
  red->Temporizador();
  // Three errors, two from the timer and one passed to the handler, give one warning, and the
  // window is disabled once.
  EXPECT_EQ(Textos(), std::vector<std::string>{kAvisoConexionPerdida});
  EXPECT_TRUE(red->Desconexion_Pendiente());
  EXPECT_EQ(sucesos, std::vector<std::string>{"ventana off"});

  // Finishes what the timer left pending: the session ends, the window is enabled again and a
  // second, different text tells the user.
  red->Completar_Desconexion();
  EXPECT_FALSE(red->Desconexion_Pendiente());
  EXPECT_FALSE(Sesion_Remota_Activa());
  EXPECT_EQ(sucesos.back(), "ventana on");
  EXPECT_EQ(Textos(), std::vector<std::string>{kAvisoDesconexionTerminada});

  servidor->Arrancar();
  // Connecting again on the same objects proves that the lost connection left no pending state
  // behind that would block a new one.
  red->Comando_Conectar();
  EXPECT_TRUE(Sesion_Remota_Activa()) << testing::PrintToString(Textos());
  EXPECT_TRUE(modulo->QryTareas->Active());
  EXPECT_TRUE(Textos().empty());
}

#endif  // KORVEX_SERVER_PROGRAM

}  // namespace
}  // namespace nrv
