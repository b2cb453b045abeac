// The connection dialog's rules and behaviour, and its connecting against
// the real server program on loopback: the record is written back only on
// success, the port is checked, errors reach the global handler.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "data/conexion_servidor.h"
#include "engine/components/korvex_engine.h"
#include "engine/components/korvex_session.h"
#include "foundation/core/avisos.h"
#include "foundation/ui/error_handler.h"
#include "tests/data/servidor_prueba.h"
#include "tests/foundation/ui/avisos_grabados.h"

namespace nrv {
namespace {

namespace fs = std::filesystem;
using korvex::components::TKORVEXSession;

// These tests cover the dialog at three depths: the plain functions that judge the typed data, the
// fields and focus after Mostrar with no network, and real connections. The last group exists only
// when the server program is available to the build. Its fixture starts a server for each test and
// collects notices in one recorder, so a test can check the session, the dialog's record and the
// messages after each Conectar or Primera_Pintura.
TEST(ConexionServidor, ConnectIsEnabledOnlyWithCompleteData) {
  // User, password and port must hold more than spaces, and either a host or an address must be
  // given. An address mask that is blank or all zeros counts as no address.
  struct Caso {
    const char *usuario, *clave, *host, *ip, *puerto;
    bool habilitado;
  } casos[] = {
      {"ana", "clave", "servidor", "", "12007", true},
      {"ana", "clave", "", "192.168.001.010", "12007", true},
      {"ana", "clave", "", "   .   .   .   ", "12007", false},
      {"ana", "clave", "", "000.000.000.000", "12007", false},
      {"ana", "clave", "  ", "", "12007", false},
      {" ", "clave", "servidor", "", "12007", false},
      {"ana", "  ", "servidor", "", "12007", false},
      {"ana", "clave", "servidor", "", " ", false},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(Conexion_Completa(c.usuario, c.clave, c.host, c.ip, c.puerto), c.habilitado)
        << c.usuario << "|" << c.clave << "|" << c.host << "|" << c.ip << "|" << c.puerto;
  for (int posicion : {0, 4, 8, 12}) EXPECT_FALSE(Tecla_IP_Aceptada(posicion, '.'));
  EXPECT_TRUE(Tecla_IP_Aceptada(3, '.'));
  EXPECT_TRUE(Tecla_IP_Aceptada(0, '7'));
  EXPECT_TRUE(Tecla_IP_Aceptada(5, '\b'));
  EXPECT_FALSE(Tecla_IP_Aceptada(1, 'a'));
}

TEST(ConexionServidor, ShowingFillsTheEditsWithoutAPasswordUnlessAsked) {
  TKORVEXSession sesion;
  trDatosConexion datos;
  datos.Host = "servidor";
  datos.Usuario = "ana";
  datos.Clave = "secreta";
  datos.NivelCompresion = 6;
  {
    tConexionServidor dialogo(sesion, false, false, datos, false, false);
    dialogo.Mostrar();
    EXPECT_EQ(dialogo.Campos.Clave, "");
    // The record above never sets a port, so this is the one it starts with.
    EXPECT_EQ(dialogo.Campos.Puerto, "12005");
    EXPECT_EQ(dialogo.Campos.Tipo, 1);
    EXPECT_FALSE(dialogo.Servidor_Visible());
    // The password is the field left blank, so the focus waits there; when it is filled in, as in
    // the next block, the focus goes to the user.
    EXPECT_EQ(dialogo.Foco(), tConexionServidor::fcClave);
  }
  {
    tConexionServidor dialogo(sesion, false, true, datos, false, false);
    dialogo.Mostrar();
    EXPECT_EQ(dialogo.Campos.Clave, "secreta");
    EXPECT_EQ(dialogo.Foco(), tConexionServidor::fcUsuario);
  }
  // A first connection: no account is offered, the server group shows.
  trDatosConexion primera;
  Inicializar_Datos_Conexion(primera);
  tConexionServidor dialogo(sesion, true, false, primera, true, false);
  dialogo.Mostrar();
  EXPECT_EQ(dialogo.Campos.Usuario, "");
  EXPECT_EQ(dialogo.Campos.Clave, "");
  EXPECT_TRUE(dialogo.Servidor_Visible());
}

#ifdef KORVEX_SERVER_PROGRAM

class ConexionServidorRed : public ::testing::Test {
 protected:
  void SetUp() override {
    carpeta = fs::temp_directory_path() / ("nrv_conexion_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(carpeta);
    // Users are registered before the server starts. Both notice paths, the plain service and the
    // global exception handler, then feed the same recorder.
    servidor = std::make_unique<prueba::tServidorPrueba>(carpeta);
    servidor->Anadir_Usuario("ana", 1);
    servidor->Anadir_Usuario("usuario_muy_largo_1", 1);
    servidor->Arrancar();
    sesion->SetSessionName("Red");
    Fijar_Servicio_Avisos(&avisos);
    Excepcion_Global().Avisos = &avisos;
  }
  void TearDown() override {
    // The recorder is a member of the fixture, so both global pointers are cleared before it dies.
    // The session is then destroyed while engine and server still run, and the folder goes last.
    Excepcion_Global().Avisos = nullptr;
    Fijar_Servicio_Avisos(nullptr);
    sesion.reset();
    korvex::components::ShutdownEngineComponents();
    servidor.reset();
    fs::remove_all(carpeta);
  }
  trDatosConexion Datos(const std::string& usuario, const std::string& clave, uint16_t puerto) {
    trDatosConexion d;
    // The address is in the padded form of the edit mask; the session is expected to report it as
    // 127.0.0.1.
    d.IP = "127.000.000.001";
    d.Puerto = puerto;
    d.Usuario = usuario;
    d.Clave = clave;
    return d;
  }
  std::vector<std::string> Textos() const {
    std::vector<std::string> t;
    for (const auto& a : avisos.avisos) t.push_back(a.Mensaje.toStdString());
    return t;
  }

  fs::path carpeta;
  std::unique_ptr<prueba::tServidorPrueba> servidor;
  std::unique_ptr<TKORVEXSession> sesion = std::make_unique<TKORVEXSession>();
  prueba::tAvisosGrabados avisos;
};

TEST_F(ConexionServidorRed, ConnectingWritesTheRecordBackOnlyOnSuccess) {
  // A long user name connects whole and is kept cut to 15 characters.
  tConexionServidor dialogo(*sesion, false, true, Datos("usuario_muy_largo_1", "clave", servidor->puerto), false,
                            false);
  dialogo.Mostrar();
  ASSERT_TRUE(dialogo.Conectar()) << testing::PrintToString(Textos());
  EXPECT_TRUE(sesion->Active());
  EXPECT_EQ(sesion->RemoteAddress(), "127.0.0.1");
  // The first 15 of the 19 characters. The server knows only the full name, so the cut must happen
  // after connecting.
  EXPECT_EQ(dialogo.Datos().Usuario, "usuario_muy_lar");
  EXPECT_EQ(dialogo.Datos().IP, "127.000.000.001");
  EXPECT_EQ(dialogo.Datos().Puerto, servidor->puerto);
  sesion->Close();

  // A wrong password: the handler tells it, the record stays as it was.
  const trDatosConexion mala = Datos("ana", "otra", servidor->puerto);
  tConexionServidor rechazado(*sesion, false, true, mala, false, false);
  rechazado.Mostrar();
  EXPECT_FALSE(rechazado.Conectar());
  EXPECT_FALSE(sesion->Active());
  EXPECT_EQ(rechazado.Datos(), mala);
  // Exactly one notice also shows that the successful connection before it raised none.
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(rechazado.Foco(), tConexionServidor::fcUsuario);
}

TEST_F(ConexionServidorRed, TheAdministrationPortIsRefusedToTheProgram) {
  // User and password are valid here, so the refusal is due to the port alone, and the session
  // must end up closed.
  tConexionServidor dialogo(*sesion, false, true, Datos("ana", "clave", servidor->puertoAdmin), false, false);
  dialogo.Mostrar();
  EXPECT_FALSE(dialogo.Conectar());
  EXPECT_FALSE(sesion->Active());
  EXPECT_EQ(Textos(), std::vector<std::string>{kErrorPuertoAdministracion});
}

TEST_F(ConexionServidorRed, FirstPaintingConnectsByItselfOnlyWhenAskedAndNotTheFirstTime) {
  {
    tConexionServidor dialogo(*sesion, true, true, Datos("ana", "clave", servidor->puerto), false, false);
    dialogo.Mostrar();
    EXPECT_TRUE(dialogo.Primera_Pintura());
    EXPECT_TRUE(sesion->Active());
    // Only the first painting may connect; a repaint does nothing.
    EXPECT_FALSE(dialogo.Primera_Pintura());
    sesion->Close();
  }
  {
    // The same complete data, but marked as a first connection: a notice appears and nothing is
    // connected.
    tConexionServidor dialogo(*sesion, true, true, Datos("ana", "clave", servidor->puerto), true, false);
    dialogo.Mostrar();
    EXPECT_FALSE(dialogo.Primera_Pintura());
    EXPECT_FALSE(sesion->Active());
    EXPECT_EQ(Textos(), std::vector<std::string>{kAvisoPrimeraConexion});
  }
  {
    // Incomplete data: it waits for the user.
    tConexionServidor dialogo(*sesion, true, false, Datos("ana", "clave", servidor->puerto), false, false);
    // The password is in the record but was not asked to be shown, so its field stays blank and
    // the data count as incomplete.
    dialogo.Mostrar();
    EXPECT_FALSE(dialogo.Primera_Pintura());
    EXPECT_FALSE(sesion->Active());
  }
}

#endif  // KORVEX_SERVER_PROGRAM

}  // namespace
}  // namespace nrv
