// The program options: typed numbers stored through their clamps and
// defaults, the defaults shown, Cancel that restores the configuration
// byte for byte after any change (defaults, appearance, a password set or
// removed), the validation texts of "&Aceptar", the security page and the
// enabling rules as a table; and the dialog itself on the offscreen
// platform (a picture of it when TAREASNRV_CAPTURAS names a folder).
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "app/shell/form_opciones.h"
#include "app/shell/presentador_opciones.h"
#include "data/globales.h"
#include "tests/foundation/core/carpeta_prueba.h"
#include "tests/foundation/ui/avisos_grabados.h"
#include "tests/support/qt_app.h"

namespace nrv::prueba {
namespace {

// Calls the conversion functions and the day-end rule directly, with no presenter or file between,
// so a failure points at the rule itself. Readable numbers beyond a limit and unreadable text
// follow different paths: the first move to the nearest limit, the second take the control's
// default. ServidorPuerto differs, since "123456" is stored as 0 and not as a highest port.
TEST(ReglasOpciones, TypedNumbersAreStoredThroughTheirClampsAndDefaults) {
  struct Caso {
    const char* control;
    const char* tecleado;
    int32_t guardado;
  };
  // NumSegRefrescoTareas shows the two paths apart: "2" is readable but too low and gives 5, while
  // "" gives the default 10. DisplayUnitPlannerDiario is bounded at both ends, so "0" gives 1,
  // "75" gives 60 and "x" gives its default 30.
  const Caso casos[] = {
      {"ServidorPuerto", "12007", 12007}, {"ServidorPuerto", "", 0},        {"ServidorPuerto", "12a", 0},
      {"ServidorPuerto", "123456", 0},    {"NumSegRefrescoTareas", "2", 5}, {"NumSegRefrescoTareas", "", 10},
      {"NumSegRefrescoTareas", "30", 30}, {"MinutosTareaDef", "0", 1},      {"MinutosTareaDef", "", 60},
      {"MinutosTareaDef", "125", 125},    {"DisplayUnitPlannerDiario", "0", 1},
      {"DisplayUnitPlannerDiario", "75", 60}, {"DisplayUnitPlannerDiario", "x", 30}, {"DiasBackup", "0", 1},
      {"DiasBackup", "", 10},
  };
  // EXPECT lets the loop go on after a mismatch, and the control and text are streamed because the
  // rows share one source line.
  for (const Caso& caso : casos) EXPECT_EQ(Entero_Opcion(caso.control, caso.tecleado), caso.guardado) << caso.control << " " << caso.tecleado;
  // The decimal separator typed is a comma. Text that can't be read as an amount counts as 0, the
  // same as an empty field.
  EXPECT_DOUBLE_EQ(Importe_Hora_Opcion("12,5"), 12.5);
  EXPECT_DOUBLE_EQ(Importe_Hora_Opcion("abc"), 0);
  EXPECT_DOUBLE_EQ(Importe_Hora_Opcion(""), 0);
  // A 60-minute interval on a day from 08:00 to 08:30 moves its end to 09:00.
  const double ocho = 8 / 24.0, ochoYMedia = 8.5 / 24.0, nueve = 9 / 24.0, seis = 18 / 24.0;
  // Times are fractions of a day: 08:00 is 8/24 = 0.3333 and 08:30 is 0.3542, so start plus 60
  // minutes is 0.375, which is 09:00. The tolerance of 1e-9 day is under a tenth of a millisecond
  // and absorbs binary rounding.
  EXPECT_NEAR(Hora_Fin_Ajustada(ocho, ochoYMedia, 60), nueve, 1e-9);
  // A ten-hour day already has room for the interval, so its end must stay where it is.
  EXPECT_NEAR(Hora_Fin_Ajustada(ocho, seis, 60), seis, 1e-9);
}

// Compares the whole record of enabled controls for each set of facts, so a control enabled by
// mistake fails a row just as one left disabled does.
TEST(ReglasOpciones, EnablingAsATable) {
  struct Caso {
    const char* que;
    tHechosOpciones hechos;
    tHabilitadosOpciones esperado;
  };
  // Clears four flags of a default record so that a row names just the facts it is about. Fields
  // not touched here keep their defaults, and rows lean on them: "automatic work orders" passes
  // without setting GrupoOT, and the next row shows the result when GrupoOT is false.
  auto hechos = [](auto cambiar) {
    tHechosOpciones h;
    h.RefrescarTareasRed = h.Botonera = h.BarraTareas = h.AvisarBackup = false;
    cambiar(h);
    return h;
  };
  // The expected record also starts from its defaults, which the first row pins as the result of
  // nothing ticked on the General page. The other rows state their differences from that.
  auto habilitados = [](auto cambiar) {
    tHabilitadosOpciones e;
    cambiar(e);
    return e;
  };
  const Caso casos[] = {
      {"nothing ticked, General", hechos([](auto&) {}), habilitados([](auto&) {})},
      {"tool bar", hechos([](auto& h) { h.Botonera = true; }), habilitados([](auto& e) { e.PosBotonera = e.NombresBotones = true; })},
      {"tray and refresh", hechos([](auto& h) { h.BarraTareas = h.RefrescarTareasRed = true; }),
       habilitados([](auto& e) { e.IconizarInicio = e.NumSegRefrescoTareas = true; })},
      {"report texts", hechos([](auto& h) { h.TextoPieInformes = h.TextoCabInformes = true; }),
       habilitados([](auto& e) { e.TextoUsrPieInformes = e.TextoUsrCabInformes = true; })},
      {"automatic work orders", hechos([](auto& h) { h.NumOTAuto = true; }),
       habilitados([](auto& e) { e.UltNumOT = e.NumOTAutoPropio = true; })},
      {"automatic work orders, no right", hechos([](auto& h) { h.NumOTAuto = true; h.GrupoOT = false; }), habilitados([](auto&) {})},
      {"work-order page", hechos([](auto& h) { h.Pagina = pgoVentanas; h.PaginaVentanas = pgvOrdenTrabajo; }),
       habilitados([](auto& e) { e.Logotipo = true; })},
      {"clients page", hechos([](auto& h) { h.Pagina = pgoVentanas; h.PaginaVentanas = pgvClientes; }),
       habilitados([](auto& e) { e.LimpiarPais = true; })},
      {"fonts", hechos([](auto& h) { h.Pagina = pgoApariencia; }),
       habilitados([](auto& e) { e.InicializarApariencia = e.InicializarFuentes = e.PropagarFuente = true; })},
      {"colours", hechos([](auto& h) { h.Pagina = pgoApariencia; h.PaginaApariencia = pgaColores; }),
       habilitados([](auto& e) { e.InicializarApariencia = e.InicializarColores = e.PrimerColor = true; })},
      {"folders, local", hechos([](auto& h) { h.Pagina = pgoDirectorios; }), habilitados([](auto& e) { e.BuscarDirectorios = true; })},
      {"folders, multi-user", hechos([](auto& h) { h.Pagina = pgoDirectorios; h.Multiusuario = true; }), habilitados([](auto&) {})},
      {"security without password", hechos([](auto& h) { h.Pagina = pgoSeguridad; }), habilitados([](auto& e) { e.BotonClave = true; })},
      {"security with password", hechos([](auto& h) { h.Pagina = pgoSeguridad; h.HayClaveAcceso = true; }),
       habilitados([](auto& e) {
         // The three security rows separate the conditions. The page alone gives BotonClave; the
         // password alone gives GrupoClave, DatosEncriptados and BotonClaveModificar;
         // EliminarClave needs both.
         e.BotonClave = e.EliminarClave = e.GrupoClave = e.DatosEncriptados = e.BotonClaveModificar = true;
       })},
      {"password, other page", hechos([](auto& h) { h.HayClaveAcceso = true; }),
       habilitados([](auto& e) { e.GrupoClave = e.DatosEncriptados = e.BotonClaveModificar = true; })},
  };
  // EXPECT_TRUE over operator== can't print the two records, so the row's name is what identifies
  // a failure.
  for (const Caso& caso : casos) EXPECT_TRUE(Habilitar_Opciones(caso.hechos) == caso.esperado) << caso.que;
  EXPECT_EQ(Ayuda_Pagina_Opciones(pgoServidor), 41102);
  EXPECT_EQ(Ayuda_Pagina_Opciones(pgoSeguridad), 4150);
}

// Runs the presenter over a configuration file kept in a test folder. Its services are lambdas
// that read the fixture's fields when called, so a test changes an answer by assigning the field,
// even after the presenter has been built.
class Opciones : public ::testing::Test {
 protected:
  // The globals outlive a single test, so they are reset here before use and again in TearDown for
  // whatever runs next.
  void SetUp() override {
    Iniciar_Globales();
    Crear(false);
  }
  void TearDown() override { Iniciar_Globales(); }
  // Builds configuration and presenter together, because the presenter is constructed on that
  // configuration. A test may call it again for the other edition; pointers or references taken
  // from the earlier pair are then dead.
  void Crear(bool multiusuario) {
    tEntornoConfig entorno;
    // Fixed monitor width, version and folders replace those of the machine, so results don't vary
    // with where the tests run.
    entorno.Ancho_Monitor = [] { return 1280; };
    entorno.Version_Programa = [] { return std::string("6.70"); };
    entorno.Directorio_Config = [this] { return carpeta.Ruta(); };
    entorno.Directorio_Datos = [this] { return carpeta / "Datos"; };
    configuracion = std::make_unique<tConfiguracion>(carpeta / "Tareasnrv.opc", entorno);
    bool cambiada = false;
    configuracion->Leer_Config(cambiada);
    // This is the one folder Datos_Validos accepts. With it in the record, a dialog whose DirDatos
    // is untouched passes the folder check of the single-user edition.
    configuracion->Registro().Fijar(cfg::DirDatos, carpeta / "Datos");
    // Writes the file now, so that it exists and holds the same data folder as the record before a
    // test starts.
    configuracion->Grabar_Config();
    tServiciosOpciones s;
    s.Avisos = &avisos;
    s.Multiusuario = multiusuario;
    s.Datos_Validos = [this](const std::string& c) { return c == carpeta / "Datos"; };
    s.Leer_Parametros_OT = [this] { return ot; };
    // Keeps both the parameters and the flag that says whether they were changed; the accept test
    // checks the flag, and the validation test checks that nothing was recorded.
    s.Grabar_Parametros_OT = [this](const tParametrosOT& p, bool cambiado) {
      otGrabados.push_back({p, cambiado});
      return true;
    };
    // The titles are kept so that a test can count how often the password was asked for, not just
    // see the outcome.
    s.Comprobar_Clave = [this](const std::string& titulo) {
      clavesPedidas.push_back(titulo);
      return claveCorrecta;
    };
    s.Nueva_Clave = [this] { return nuevaClave; };
    presentador = std::make_unique<TPresentadorOpciones>(*configuracion, s);
  }
  // Binary mode stops the stream from translating line ends, which a byte-for-byte comparison
  // couldn't tolerate.
  std::string Fichero() {
    std::ifstream f(carpeta / "Tareasnrv.opc", std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  trConfig& Cfg() { return configuracion->Registro(); }

  // Members are destroyed in reverse order of declaration, so the presenter goes first, then the
  // configuration it was built on, and the folder with the file last. Keep that order when adding
  // members.
  CarpetaPrueba carpeta;
  tAvisosGrabados avisos{true};
  std::unique_ptr<tConfiguracion> configuracion;
  std::unique_ptr<TPresentadorOpciones> presentador;
  tParametrosOT ot{"NRV Soft", "", "Cabecera", "Pie", "2026/7", true, true};
  std::vector<std::pair<tParametrosOT, bool>> otGrabados;
  std::vector<std::string> clavesPedidas;
  bool claveCorrecta = true;
  std::optional<std::string> nuevaClave = std::string("secreta");
};

TEST_F(Opciones, DefaultsAreShownAsTheFieldsHoldThem) {
  presentador->Mostrar();
  struct Caso {
    const char* control;
    tValorOpcion valor;
  };
  // Edit fields hold text, lists an index and tick boxes a bool. The std::string is spelled out
  // because a bare literal is a pointer, which C++ converts to bool in preference to a class type.
  const Caso casos[] = {
      {"NumSegRefrescoTareas", std::string("10")}, {"MinutosTareaDef", std::string("60")},
      {"DisplayUnitPlannerDiario", std::string("30")}, {"HoraIniTrabajo", std::string("08:00")},
      {"HoraFinTrabajo", std::string("18:00")}, {"ImporteHoraFacturada", std::string("100")},
      {"DiasBackup", std::string("10")}, {"PosBotonera", 0}, {"VentanaIni", 5}, {"InicioProg", 0},
      {"Botonera", true}, {"VerRegBorrar", false}, {"ConfirmarBorrar", true}, {"ClaveOpciones", false},
      {"PaisDef", 0}, {"ServidorCompresion", 0},
  };
  for (const Caso& caso : casos) EXPECT_TRUE(presentador->Valor(caso.control) == caso.valor) << caso.control;
  // The work-order parameters don't come from the configuration but from Leer_Parametros_OT, which
  // returns the fixture's ot.
  EXPECT_EQ(presentador->Parametros_OT(), ot);
}

TEST_F(Opciones, CancelRestoresTheConfigurationByteForByte) {
  Cfg().Fijar(cfg::ClaveSeguridad, false);
  // Without a password already set, the "password removed" change would have nothing to remove and
  // would prove nothing.
  ASSERT_TRUE(configuracion->Grabar_Clave_Acceso("vieja"));
  configuracion->Grabar_Config();
  // A copy, not a reference: the presenter works on the live record, and a reference would follow
  // its changes and compare equal to itself. The file is read after the last write, so both
  // snapshots describe the same state.
  const trConfig antes = Cfg();
  const std::string fichero = Fichero();
  using tCambio = std::function<void()>;
  // The lambdas run later, one per round of the loop, between Mostrar and Cerrar(false). A new
  // kind of change needs just another row.
  const std::pair<const char*, tCambio> cambios[] = {
      {"defaults", [&] { presentador->Por_Defecto(); }},
      {"appearance", [&] { presentador->Apariencia_Por_Defecto(0); }},
      {"fonts propagated", [&] {
         // The font is altered before it is propagated, so that the other fonts receive something
         // different from what they had.
         trFuente grande = Cfg().Leer(cfg::FuenteForms);
         grande.Nombre = "Serif";
         presentador->Fijar("FuenteForms", grande);
         presentador->Propagar_Fuente();
       }},
      {"password set", [&] { presentador->Introducir_Clave(); }},
      {"password removed", [&] { presentador->Eliminar_Clave(); }},
      {"controls edited", [&] {
         presentador->Fijar("NumSegRefrescoTareas", std::string("2"));
         presentador->Fijar("Botonera", false);
       }},
  };
  for (const auto& [que, cambiar] : cambios) {
    presentador->Mostrar();
    cambiar();
    presentador->Cerrar(false);
    // Memory and disk are checked separately, since Cancel could restore one and leave the change
    // in the other.
    EXPECT_TRUE(Cfg() == antes) << que;
    EXPECT_EQ(Fichero(), fichero) << que;
  }
  // The password set in the dialog really changed the record before Cancel.
  presentador->Mostrar();
  presentador->Eliminar_Clave();
  // Guards against an empty success: if removing the password did nothing, the loop above would
  // pass as well. The flag goes off at once, and Cerrar(false) brings it back.
  EXPECT_FALSE(Cfg().Leer(cfg::HayClaveAcceso));
  EXPECT_FALSE(presentador->Casilla("ClaveOpciones"));
  presentador->Cerrar(false);
  EXPECT_TRUE(Cfg().Leer(cfg::HayClaveAcceso));
}

// The session keeps its own copy of the password. It changes as soon as the dialog sets one, so
// Cancel has to put the old one back, and OK has to leave the new one in place.
TEST_F(Opciones, ThePasswordOfTheSessionFollowsOnlyAnAcceptedDialog) {
  int textos = 0;
  // A smaller set of services than the fixture's, with a counter on Textos_Campos_Logicos. The
  // presenter is rebuilt on the same configuration, since the services are handed over at
  // construction.
  tServiciosOpciones s;
  s.Avisos = &avisos;
  s.Datos_Validos = [this](const std::string& c) { return c == carpeta / "Datos"; };
  s.Nueva_Clave = [this] { return nuevaClave; };
  s.Textos_Campos_Logicos = [&textos] { ++textos; };
  presentador = std::make_unique<TPresentadorOpciones>(*configuracion, s);
  ASSERT_TRUE(configuracion->Grabar_Clave_Acceso("vieja"));
  // Cancel after setting or removing the password: packed data and backups
  // stay keyed with the password the file still knows.
  for (const bool quitar : {false, true}) {
    presentador->Mostrar();
    if (quitar) {
      presentador->Eliminar_Clave();
    } else {
      presentador->Introducir_Clave();
      // Checked before Cancel, to show that the later return to "vieja" is a real restoration.
      EXPECT_EQ(configuracion->Palabra_Acceso_Sesion(), "secreta");
    }
    presentador->Cerrar(false);
    EXPECT_EQ(configuracion->Palabra_Acceso_Sesion(), "vieja") << quitar;
  }
  EXPECT_EQ(textos, 0);
  // OK keeps the new one and has the flag fields' texts set again.
  presentador->Mostrar();
  presentador->Introducir_Clave();
  // Aceptar returns an optional error, so false here means that validation passed. Cerrar(true)
  // must follow to end the round as accepted.
  ASSERT_FALSE(presentador->Aceptar());
  presentador->Cerrar(true);
  EXPECT_EQ(configuracion->Palabra_Acceso_Sesion(), "secreta");
  EXPECT_EQ(textos, 1);
}

// Takes typed values through Aceptar and Cerrar(true), then looks at the record, at the file read
// afresh, and at the work-order parameters handed to their service.
TEST_F(Opciones, AcceptStoresClampedValuesAndWritesTheFile) {
  presentador->Mostrar();
  presentador->Fijar("NumSegRefrescoTareas", std::string("2"));
  presentador->Fijar("MinutosTareaDef", std::string(""));
  presentador->Fijar("HoraIniTrabajo", std::string("08:00"));
  // Half an hour of working day is valid input but shorter than the 60-minute interval set next,
  // so the end is stored as 09:00 instead of being refused.
  presentador->Fijar("HoraFinTrabajo", std::string("08:30"));
  presentador->Fijar("DisplayUnitPlannerDiario", std::string("60"));
  // The list index counts from 0 and the stored position from 1, so index 2 must arrive in the
  // record as 3.
  presentador->Fijar("PosBotonera", 2);
  presentador->Fijar("ImporteHoraFacturada", std::string("45,5"));
  ASSERT_FALSE(presentador->Aceptar());
  presentador->Cerrar(true);
  EXPECT_EQ(Cfg().Leer(cfg::NumSegRefrescoTareas), 5);
  EXPECT_EQ(Cfg().Leer(cfg::MinutosTareaDef), 60);
  EXPECT_NEAR(Cfg().Leer(cfg::HoraFinTrabajo), 9 / 24.0, 1e-9);
  EXPECT_EQ(Cfg().Leer(cfg::PosBotonera), 3);
  EXPECT_DOUBLE_EQ(Cfg().Leer(cfg::ImporteHoraFacturada), 45.5);
  // The file holds the record; the work-order number shown was not changed.
  tConfiguracion leida(carpeta / "Tareasnrv.opc", configuracion->Entorno());
  bool cambiada = false;
  leida.Leer_Config(cambiada);
  EXPECT_EQ(leida.Registro().Leer(cfg::NumSegRefrescoTareas), 5);
  ASSERT_EQ(otGrabados.size(), 1u);
  // The parameters are handed over even when untouched, with the flag false. Changing UltNumOT
  // from "2026/7" to "2026/9" below turns the flag true.
  EXPECT_FALSE(otGrabados[0].second);
  tParametrosOT otro = ot;
  otro.UltNumOT = "2026/9";
  presentador->Mostrar();
  presentador->Fijar_Parametros_OT(otro);
  ASSERT_FALSE(presentador->Aceptar());
  // No Cerrar comes before this check, so the parameters are handed over by Aceptar itself.
  EXPECT_TRUE(otGrabados.back().second);
}

TEST_F(Opciones, ValidationKeepsTheDialogOpenOnTheRightPage) {
  struct Caso {
    const char* control;
    const char* valor;
    std::string mensaje;
    // The page to open and the inner page within it; -1 means that the page has no inner one to
    // select.
    int pagina, interior;
  };
  // "  :  " is a time field with its digits left blank. "07:00" fails against the default start of
  // 08:00: an end before the start is refused, while one that is merely too close is moved.
  const Caso casos[] = {
      {"DirDatos", "/sin/datos", "No hay datos del programa en el siguiente directorio:\r\r/sin/datos", pgoDirectorios, -1},
      {"HoraIniTrabajo", "  :  ", "No se puede dejar este campo en blanco", pgoVentanas, pgvPlanificadores},
      {"HoraFinTrabajo", "07:00", "La hora final debe ser superior a la inicial", pgoVentanas, pgvPlanificadores},
  };
  for (const Caso& caso : casos) {
    presentador->Mostrar();
    presentador->Fijar(caso.control, std::string(caso.valor));
    const std::optional<tErrorOpciones> error = presentador->Aceptar();
    // ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(error) << caso.control;
    EXPECT_EQ(error->Mensaje, caso.mensaje);
    EXPECT_EQ(error->Pagina, caso.pagina);
    EXPECT_EQ(error->Interior, caso.interior);
    EXPECT_EQ(error->Control, caso.control);
    // Cancel discards the bad value; otherwise the next row would meet the previous row's error as
    // well as its own.
    presentador->Cerrar(false);
  }
  EXPECT_TRUE(otGrabados.empty());
}

TEST_F(Opciones, MultiUserAcceptEmptiesTheServerPassword) {
  Crear(true);
  Cfg().Fijar(cfg::ServidorClave, "clave");
  presentador->Mostrar();
  // Datos_Validos would answer false for this folder, so acceptance shows that the check isn't
  // applied.
  presentador->Fijar("DirDatos", std::string("/no/importa"));  // no folder check in this edition
  ASSERT_FALSE(presentador->Aceptar());
  EXPECT_EQ(Cfg().Leer(cfg::ServidorClave), "");
}

TEST_F(Opciones, SecuritySwitchesAndPageAccess) {
  ASSERT_TRUE(configuracion->Grabar_Clave_Acceso("vieja"));
  Cfg().Fijar(cfg::ClaveSeguridad, true);
  presentador->Mostrar();
  // The two password switches exclude each other.
  presentador->Fijar("ClaveOpciones", true);
  EXPECT_FALSE(presentador->Casilla("ClaveSeguridad"));
  presentador->Fijar("ClaveSeguridad", true);
  EXPECT_FALSE(presentador->Casilla("ClaveOpciones"));
  // The security page asks once per showing; a refusal goes back.
  claveCorrecta = false;
  // Cambiar_Pagina returns whether the change went through. On a refusal the presenter stays on
  // the page it had, here pgoInicio.
  EXPECT_TRUE(presentador->Cambiar_Pagina(pgoInicio, 0, 0));
  EXPECT_FALSE(presentador->Cambiar_Pagina(pgoSeguridad, 0, 0));
  EXPECT_EQ(presentador->Pagina(), pgoInicio);
  claveCorrecta = true;
  EXPECT_TRUE(presentador->Cambiar_Pagina(pgoSeguridad, 0, 0));
  EXPECT_TRUE(presentador->Cambiar_Pagina(pgoGeneral, 0, 0));
  EXPECT_TRUE(presentador->Cambiar_Pagina(pgoSeguridad, 0, 0));
  // Three visits, two questions: the refused visit and the accepted one each asked, and the return
  // from pgoGeneral didn't. A refusal is therefore not remembered, but a correct answer is.
  EXPECT_EQ(clavesPedidas, std::vector<std::string>(2, "Acceso a las opciones de seguridad"));
  // Unticking encryption asks; no ticks it again. Ticking it ticks the start password.
  presentador->Fijar("DatosEncriptados", true);
  EXPECT_TRUE(presentador->Casilla("ClaveAlArrancar"));
  avisos.respuesta = false;
  presentador->Fijar("DatosEncriptados", false);
  EXPECT_TRUE(presentador->Casilla("DatosEncriptados"));
  // Both delete confirmations off: the warning.
  avisos.avisos.clear();
  presentador->Fijar("VerRegBorrar", false);
  presentador->Fijar("ConfirmarBorrar", false);
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_TRUE(avisos.avisos[0].Mensaje.startsWith("Atención: si desactiva las dos casillas"));
}

TEST_F(Opciones, TheDialogShowsEveryPage) {
  // Qt needs an application object before the first widget is created.
  testing_support::AplicacionQt();
  tServiciosOpciones s;
  s.Avisos = &avisos;
  s.Datos_Validos = [](const std::string&) { return true; };
  s.Paises = [] { return std::vector<std::pair<int, std::string>>{{1, "España"}, {2, "Portugal"}}; };
  TFormOpciones ventana(*configuracion, s, "Tareas NRV");
  ventana.show();
  // Lets Qt handle the events that show() has queued before the state of the window is examined.
  QApplication::processEvents();
  EXPECT_EQ(ventana.windowTitle(), "Configuración de opciones de Tareas NRV");
  EXPECT_FALSE(ventana.Paginas()->isTabVisible(pgoServidor));
  EXPECT_TRUE(ventana.Paginas()->isTabVisible(pgoDirectorios));
  auto* botonera = qobject_cast<QCheckBox*>(ventana.Control("Botonera"));
  ASSERT_TRUE(botonera);
  EXPECT_TRUE(botonera->isChecked());
  EXPECT_TRUE(ventana.Control("PosBotonera")->isEnabled());
  // A real click goes through the signal of the check box, so this covers the path from widget to
  // presenter and back to the enabled state of another widget.
  botonera->click();
  EXPECT_FALSE(ventana.Control("PosBotonera")->isEnabled());
  auto* segundos = qobject_cast<QLineEdit*>(ventana.Control("MinutosTareaDef"));
  ASSERT_TRUE(segundos);
  EXPECT_EQ(segundos->text(), "60");
  // Pictures are taken just on request and check nothing: the result of save() is ignored, and the
  // folder must already exist, because save() doesn't create it.
  const QByteArray capturas = qgetenv("TAREASNRV_CAPTURAS");
  if (!capturas.isEmpty()) {
    for (int p : {pgoGeneral, pgoVentanas, pgoSeguridad}) {
      ventana.Ir_A_Pagina(p, p == pgoVentanas ? pgvPlanificadores : -1);
      QApplication::processEvents();
      ventana.grab().save(QString("%1/opciones_%2.png").arg(QString(capturas)).arg(p));
    }
  }
  qobject_cast<QPushButton*>(ventana.Control("BtnCancelar"))->click();
  EXPECT_FALSE(ventana.isVisible());
  // The click above had unticked Botonera; Cancel must leave it ticked in the record.
  EXPECT_TRUE(Cfg().Leer(cfg::Botonera));
}

TEST_F(Opciones, TheServerAddressTakesDigitsAndDotsOnlyWhereAGroupMayEnd) {
  testing_support::AplicacionQt();
  tServiciosOpciones s;
  s.Avisos = &avisos;
  s.Multiusuario = true;
  TFormOpciones ventana(*configuracion, s, "Tareas NRV");
  ventana.show();
  QApplication::processEvents();
  auto* ip = qobject_cast<QLineEdit*>(ventana.Control("ServidorIP"));
  ASSERT_TRUE(ip);
  ip->setFocus();
  // The start position is fixed because the field decides by cursor position whether a dot is
  // accepted.
  ip->setCursorPosition(0);
  QTest::keyClicks(ip, ".x");
  EXPECT_EQ(ip->cursorPosition(), 0) << "a dot opening a group and a letter are dropped";
  QTest::keyClicks(ip, "192.168.1.10");
  // Each group is three characters wide. The dot typed after "1" skips the two blanks left in the
  // third group, and "10" leaves one blank in the last.
  EXPECT_EQ(ip->displayText(), "192.168.1  .10 ");
  qobject_cast<QPushButton*>(ventana.Control("BtnAceptar"))->click();
  // On accepting, short groups are filled with zeros on the left: "1" becomes 001 and "10" becomes
  // 010.
  EXPECT_EQ(Cfg().Leer(cfg::ServidorIP), "192.168.001.010");
}

}  // namespace
}  // namespace nrv::prueba
