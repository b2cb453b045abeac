// The main window's presenter over a recording window and data module: the
// first showing, the start message, page changes, the closing question and
// the closing routine, the tray and its lock, messages and commands.
#include "app/shell/presentador_principal.h"

#include <algorithm>
#include <filesystem>

#include "data/derechos_usuario.h"
#include "tests/app/shell/presentador_principal_fixture.h"

namespace nrv::prueba {
namespace {

// Drives the presenter through the window's life and checks what reaches the window, the data
// module, the services and the configuration file. Many tests call Arrancar first, to have the
// start message delivered, and then clear the recorded notices so that only the action under test
// is counted. A test that needs the multi-user edition or a fresh presenter calls Crear again;
// values set through Cfg() belong to the configuration of the latest Crear, so they are set after
// it. Posted messages wait in the queue until Drenar_Mensajes or Entregar_Mensaje delivers them,
// while Mensaje handles one at once.
TEST_F(PresentadorPrincipal, FirstShowingOpensTheDataSetsTheBoundsAndPostsTheStartMessage) {
  Cfg().Fijar(cfg::PosicionVentanas, true);
  // With 5 here the first page is taken from PaginaActiva, and 3 is the statistics page.
  Cfg().Fijar(cfg::VentanaIni, 5);
  Cfg().Fijar(cfg::PaginaActiva, 3);
  presentador->FormCreate();
  EXPECT_EQ(vista.usuario, "ana");
  EXPECT_EQ(vista.hintUsuario, "Usuario actual de Windows: \"ana\"");
  EXPECT_EQ(pasos, std::vector<std::string>{"crear DatosTemp"});

  presentador->FormShow();
  EXPECT_EQ(datos.aperturas, 1);
  EXPECT_TRUE(presentador->Vistas_Preparadas());
  EXPECT_FALSE(presentador->Arranque_Terminado());
  // 95 % of the monitor, stored in the record.
  EXPECT_EQ(vista.limites, (tRect{32, 25, 1216, 950}));
  EXPECT_EQ(Cfg().Leer(cfg::PosPrincipal).Width, 1216);
  // The page of the last close.
  EXPECT_EQ(vista.pagina, pgEstadisticas);
  EXPECT_EQ(FuncionActiva, 8);
  EXPECT_EQ(vista.numTareas, 9);
  EXPECT_EQ(vista.hora, "09:05");
  // The start message is only posted by the first showing, which is why the start was not yet
  // finished above.
  ASSERT_EQ(presentador->Cola().Pendientes(), 1);

  // A second showing builds nothing again.
  presentador->FormShow();
  EXPECT_EQ(presentador->Cola().Pendientes(), 1);
  presentador->Drenar_Mensajes();
  EXPECT_TRUE(presentador->Arranque_Terminado());
}

TEST_F(PresentadorPrincipal, FailedStartOrFailedOpeningEndsWithoutTheStartMessage) {
  // A failed start disables the window, and the next showing ends the application before any table
  // is opened.
  presentador->Arranque_Fallido();
  EXPECT_FALSE(vista.habilitada);
  presentador->FormShow();
  EXPECT_TRUE(vista.terminada);
  EXPECT_EQ(datos.aperturas, 0);
  EXPECT_EQ(presentador->Cola().Pendientes(), 0);

  // The data module ends the application itself when the tables do not open.
  Crear(false);
  // A fresh window drops the terminada of the first half. The assignment also overwrites the back
  // pointer, so it has to be set again.
  vista = tVistaGrabada{};
  vista.presentador = presentador.get();
  datos.abrirBien = false;
  presentador->FormShow();
  EXPECT_EQ(presentador->Cola().Pendientes(), 0);
  // The views count as prepared even though the tables failed to open; only the start message is
  // left out.
  EXPECT_TRUE(presentador->Vistas_Preparadas());
}

TEST_F(PresentadorPrincipal, StartMessageClosesTheSplashAndShowsTheFirstRunNotice) {
  int splash = 0;
  presentador->Fijar_Cerrar_Splash([&] { ++splash; });
  // The first run is what brings up the two notices expected below.
  Cfg().Fijar(cfg::NumEjecuciones, 1);
  Arrancar();
  EXPECT_EQ(splash, 1);
  EXPECT_TRUE(presentador->Arranque_Terminado());
  EXPECT_TRUE(vista.cerrarBandeja);
  // The start message released the tray lock that FormCreate had set.
  EXPECT_EQ(presentador->Bloqueo_Bandeja(), 0);
  ASSERT_EQ(avisos.avisos.size(), 2u);
  // The quick guide (help comes later), then the notice with its title.
  EXPECT_EQ(avisos.avisos[0].Mensaje, QString(kAyudaNoDisponible));
  EXPECT_EQ(avisos.avisos[1].Titulo, "Borrado de Datos de Prueba");
  // Only the beginning and the end of the long text are compared.
  EXPECT_TRUE(avisos.avisos[1].Mensaje.startsWith(
      "Aviso Importante sobre los registros de prueba del programa\r\rTodos los registros de prueba"));
  EXPECT_TRUE(avisos.avisos[1].Mensaje.endsWith("sólo quedarán los registros que usted haya creado."));
  EXPECT_EQ(avisos.avisos[1].Tipo, taInformacion);
}

// The limit is inclusive: with DiasBackup at 10, a copy made 10 days ago brings the question and
// one made 9 days ago does not.
TEST_F(PresentadorPrincipal, BackupReminderAtExactlyTheConfiguredDays) {
  struct Caso {
    int dias;
    bool pregunta;
  };
  int copias = 0;
  // Has to be set before Crear, because the presenter receives its services when it is
  // constructed.
  Servicios_Extra = [&copias](tServiciosPrincipal& s) { s.Hacer_Copia_Seguridad = [&copias] { ++copias; }; };
  for (const Caso caso : {Caso{10, true}, Caso{9, false}}) {
    SCOPED_TRACE(caso.dias);
    copias = 0;
    Crear(false);
    avisos.avisos.clear();
    // A run count other than 1, so that the first-run notices do not mix with the reminder.
    Cfg().Fijar(cfg::NumEjecuciones, 4);
    Cfg().Fijar(cfg::AvisarBackup, true);
    Cfg().Fijar(cfg::DiasBackup, 10);
    // Dates count in days, so subtracting 10 from the fixed clock gives the same time ten days
    // earlier.
    Cfg().Fijar(cfg::FechaUltBackup, ahora - caso.dias);
    Arrancar();
    if (!caso.pregunta) {
      EXPECT_TRUE(avisos.avisos.empty());
      EXPECT_EQ(copias, 0);
      continue;
    }
    ASSERT_EQ(avisos.avisos.size(), 1u);
    EXPECT_EQ(avisos.avisos[0].Mensaje,
              "Hace más de 10 días que no hace una copia de seguridad de sus bases de datos locales.\r\r"
              "¿Desea realizar una copia de seguridad ahora?");
    EXPECT_EQ(avisos.avisos[0].Botones, baSiNo);
    // Yes: the backup dialog.
    EXPECT_EQ(copias, 1);
  }
  // The function refers to the local counter, so it is removed before the counter goes out of
  // scope.
  Servicios_Extra = nullptr;
}

TEST_F(PresentadorPrincipal, AnErrorInTheStartMessageStillFinishesTheStart) {
  Cfg().Fijar(cfg::NumEjecuciones, 1);
  // The splash is closed within the start message, so this error is raised in the middle of it.
  presentador->Fijar_Cerrar_Splash([] { throw std::runtime_error("splash"); });
  presentador->FormShow();
  // The error still reaches the caller, but only after the start was marked as finished and the
  // first-run notice was shown.
  EXPECT_THROW(presentador->Drenar_Mensajes(), std::runtime_error);
  EXPECT_TRUE(presentador->Arranque_Terminado());
  ASSERT_FALSE(avisos.avisos.empty());
  EXPECT_EQ(avisos.avisos.back().Titulo, "Borrado de Datos de Prueba");
}

TEST_F(PresentadorPrincipal, PageChangesSetTheActiveFunctionAndTheCommands) {
  Arrancar();
  // Indexed by page: both planners share function 2, tasks have 3, statistics 8 and billing 9.
  const int funciones[] = {2, 2, 3, 8, 9};
  for (int pagina = 0; pagina < kNumPaginasPrincipal; ++pagina) {
    presentador->Cambiar_Pagina(pagina);
    EXPECT_EQ(vista.pagina, pagina);
    EXPECT_EQ(presentador->Pagina(), pagina);
    EXPECT_EQ(FuncionActiva, funciones[pagina]);
    // New tasks can be made from the planners and the task list, not from statistics or billing.
    EXPECT_EQ(vista.acciones.Nueva, pagina != pgEstadisticas && pagina != pgFacturacion);
    EXPECT_EQ(vista.acciones.PresentarInforme, pagina == pgTareas);
  }
  presentador->Cambiar_Pagina(7);  // no such page: nothing changes
  // The loop ended on the billing page, and the rejected index leaves it there.
  EXPECT_EQ(presentador->Pagina(), pgFacturacion);

  // The task count follows the data.
  presentador->Cambiar_Pagina(pgTareas);
  EXPECT_TRUE(vista.acciones.Editar);
  // Changing the data alone does nothing to the window; Tareas_Cambiadas makes the presenter read
  // the count again. Without tasks, editing is switched off but creating stays possible.
  datos.tareas = 0;
  presentador->Tareas_Cambiadas();
  EXPECT_EQ(vista.numTareas, 0);
  EXPECT_FALSE(vista.acciones.Editar);
  EXPECT_TRUE(vista.acciones.Nueva);
}

TEST_F(PresentadorPrincipal, CaptionFollowsTheDataFolder) {
  Arrancar();
  EXPECT_EQ(vista.titulo, "Tareas NRV 6.70");
  // The default folder adds nothing to the caption. Any change of folder in the configuration
  // shows only once Actualizar_Titulo runs.
  Cfg().Fijar(cfg::DirDatos, "/srv/oficina");
  presentador->Actualizar_Titulo();
  EXPECT_EQ(vista.titulo, "Tareas NRV 6.70 [Datos en /srv/oficina]");
}

TEST_F(PresentadorPrincipal, ClosingAsksAndARefusalKeepsTheWindow) {
  Arrancar();
  avisos.avisos.clear();
  // This is the answer the recorder gives to questions, so the close is refused here and accepted
  // further down.
  avisos.respuesta = false;
  EXPECT_FALSE(presentador->FormCloseQuery());
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Titulo, "Salir de Tareas NRV");
  EXPECT_EQ(avisos.avisos[0].Mensaje, "¿Terminamos la ejecución del programa?");
  EXPECT_EQ(avisos.avisos[0].Botones, baSiNo);
  // Cierre_Aceptado follows the answer, so a refusal must leave it false.
  EXPECT_FALSE(presentador->Cierre_Aceptado());

  avisos.respuesta = true;
  EXPECT_TRUE(presentador->FormCloseQuery());
  EXPECT_TRUE(presentador->Cierre_Aceptado());
}

TEST_F(PresentadorPrincipal, SessionEndAndCloseWithoutQuestionAreNotQuestioned) {
  Arrancar();
  avisos.avisos.clear();
  // Once the session is ending, the close is accepted without asking.
  presentador->Fin_Sesion();
  EXPECT_TRUE(presentador->FormCloseQuery());
  EXPECT_TRUE(avisos.avisos.empty());

  // A new presenter, so that the session end noted above cannot be what suppresses the question.
  Crear(false);
  Arrancar();
  avisos.avisos.clear();
  presentador->Postar(wmCerrarSinPregunta);
  presentador->Drenar_Mensajes();
  // cerrada is set only in the window's Cerrar after FormCloseQuery agreed, so the message took
  // the normal close path and the question was skipped there.
  EXPECT_TRUE(vista.cerrada);
  EXPECT_TRUE(avisos.avisos.empty());
}

// Without a remote session the multi-user edition has nothing to ask about. Once a session is
// active, the question returns and a refusal counts.
TEST_F(PresentadorPrincipal, MultiUserWithoutSessionClosesWithoutQuestion) {
  Crear(true);
  avisos.avisos.clear();
  EXPECT_TRUE(presentador->FormCloseQuery());
  EXPECT_TRUE(avisos.avisos.empty());
  datos.remota = true;
  avisos.respuesta = false;
  EXPECT_FALSE(presentador->FormCloseQuery());
  EXPECT_EQ(avisos.avisos.size(), 1u);
}

TEST_F(PresentadorPrincipal, ClosingStoresTheSessionClosesTheDataAndWritesTheFile) {
  Cfg().Fijar(cfg::PosicionVentanas, true);
  Cfg().Fijar(cfg::ParamVentanas, true);
  Arrancar();
  presentador->Cambiar_Pagina(pgFacturacion);
  // The state expected after the toggle on the next line, taken beforehand so that the test does
  // not depend on the default.
  const bool barra = !presentador->Barra_Filtros_Visible();
  presentador->Ejecutar(tComando::VerBarraFiltros);
  // Set directly on the window, without Limites_Cambiados. Being maximised, the window must not
  // have these bounds stored at close.
  vista.limites = {40, 50, 900, 700};
  vista.maximizada = true;
  // Drops the steps of the start, such as "crear DatosTemp", so the list shows the closing alone.
  pasos.clear();

  presentador->FormClose();
  EXPECT_EQ(datos.cierres, 1);
  // Old copies are cleared before the temporary folder. DatosTemp is missing here because it is
  // removed later, by FormDestroy.
  EXPECT_EQ(pasos, (std::vector<std::string>{"copias " + Cfg().Leer(cfg::DirDatos), "Temp"}));
  bool cambiada = false;
  // A second configuration reads the file back, which proves that the values were written and not
  // merely held in memory.
  tConfiguracion leida(Fichero(), Entorno());
  leida.Leer_Config(cambiada);
  const trConfig& r = leida.Registro();
  EXPECT_EQ(r.Leer(cfg::PaginaActiva), pgFacturacion);
  EXPECT_EQ(r.Leer(cfg::VerBarraFiltros), barra);
  EXPECT_EQ(r.Leer(cfg::FiltrosGuardados), 255);
  EXPECT_EQ(r.Leer(cfg::FiltroProyecto), -1);
  // Maximised: the state is stored, the normal bounds are kept.
  EXPECT_EQ(r.Leer(cfg::PosPrincipal).Estado, 2);
  // 1216 is the width stored at the first showing, not the 900 set above.
  EXPECT_EQ(r.Leer(cfg::PosPrincipal).Width, 1216);

  // The closing routine runs once.
  presentador->Cerrar_Programa();
  EXPECT_EQ(datos.cierres, 1);
  presentador->FormDestroy();
  EXPECT_EQ(pasos.back(), "DatosTemp");
}

TEST_F(PresentadorPrincipal, ConfigurationIsWrittenWhenClosingFailsHalfWay) {
  Cfg().Fijar(cfg::ParamVentanas, true);
  Arrancar();
  presentador->Cambiar_Pagina(pgEstadisticas);
  // Without the old file, finding one afterwards proves that this closing wrote it.
  std::filesystem::remove(Fichero());
  datos.fallarCierre = true;
  pasos.clear();

  // The failure is passed on to the caller; writing the file does not swallow it.
  EXPECT_THROW(presentador->FormClose(), std::runtime_error);
  // The steps after the failure did not run; the file was written anyway.
  EXPECT_TRUE(pasos.empty());
  ASSERT_TRUE(std::filesystem::exists(Fichero()));
  bool cambiada = false;
  tConfiguracion leida(Fichero(), Entorno());
  leida.Leer_Config(cambiada);
  // The file holds the page of this session, so the values were gathered before the data failed to
  // close.
  EXPECT_EQ(leida.Registro().Leer(cfg::PaginaActiva), pgEstadisticas);
}

TEST_F(PresentadorPrincipal, EncryptedDataThatCannotBePackedIsReportedAtClose) {
  Cfg().Fijar(cfg::DatosEncriptados, true);
  Arrancar();
  avisos.avisos.clear();
  // The limit lies between 29 and 30 tables: 29 closes silently, 30 brings the notice.
  tablas = 29;
  presentador->Cerrar_Programa();
  EXPECT_TRUE(avisos.avisos.empty());

  // The closing routine runs once per presenter, so the second count needs a new one.
  Crear(false);
  Cfg().Fijar(cfg::DatosEncriptados, true);
  Arrancar();
  avisos.avisos.clear();
  tablas = 30;
  presentador->Cerrar_Programa();
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje, QString(kAvisoSinEmpaquetar));
}

TEST_F(PresentadorPrincipal, TrayAndItsLock) {
  Cfg().Fijar(cfg::BarraTareas, false);
  Arrancar();
  // With the option off, the command is disabled and also does nothing when executed directly.
  presentador->Ejecutar(tComando::BarraTareas);
  EXPECT_FALSE(presentador->En_Bandeja());
  EXPECT_FALSE(vista.habilitados[static_cast<size_t>(tComando::BarraTareas)]);

  Cfg().Fijar(cfg::BarraTareas, true);
  // Carries the changed option to the command, which becomes enabled.
  presentador->Aplicar_Opciones();
  EXPECT_TRUE(vista.habilitados[static_cast<size_t>(tComando::BarraTareas)]);
  presentador->Ejecutar(tComando::BarraTareas);
  EXPECT_TRUE(presentador->En_Bandeja());
  EXPECT_TRUE(vista.iconoBandeja);
  EXPECT_FALSE(vista.visible);
  EXPECT_EQ(vista.hintBandeja, "Tareas NRV 6.70");

  // A locked tray menu does nothing.
  presentador->Bloquear_Bandeja();
  EXPECT_FALSE(vista.menuBandeja);
  presentador->Restaurar_Bandeja();
  EXPECT_TRUE(presentador->En_Bandeja());
  presentador->Desbloquear_Bandeja();
  presentador->Desbloquear_Bandeja();  // never below 0
  EXPECT_EQ(presentador->Bloqueo_Bandeja(), 0);

  // With the password on restore, a wrong one stays in the tray.
  Cfg().Fijar(cfg::ClaveAlRestaurar, true);
  claveCorrecta = false;
  // Mensaje handles the restore at once, without the queue.
  presentador->Mensaje(wmRestaurarBandeja);
  EXPECT_EQ(clavesPedidas, std::vector<std::string>{"Restaurar Tareas NRV"});
  EXPECT_TRUE(presentador->En_Bandeja());
  // A refused password must not leave the lock raised, otherwise the next restore would be
  // ignored.
  EXPECT_EQ(presentador->Bloqueo_Bandeja(), 0);
  claveCorrecta = true;
  presentador->Restaurar_Bandeja();
  EXPECT_FALSE(presentador->En_Bandeja());
  EXPECT_TRUE(vista.visible);
  EXPECT_FALSE(vista.iconoBandeja);

  // A second copy brings the program out of the tray.
  Cfg().Fijar(cfg::ClaveAlRestaurar, false);
  presentador->Enviar_A_Bandeja();
  presentador->Mensaje(wmInstanciaAvisada);
  EXPECT_FALSE(presentador->En_Bandeja());
  EXPECT_TRUE(vista.visible);
  // The window is already out of the tray, so another notice from a second copy only brings it to
  // the front, exactly once more.
  const int alFrente = vista.alFrente;
  presentador->Mensaje(wmInstanciaAvisada);
  EXPECT_EQ(vista.alFrente, alFrente + 1);
}

// FormCreate sets the lock to 1 and the start message releases it. Until then a close from the
// tray is dropped without even reaching the window.
TEST_F(PresentadorPrincipal, TrayStartsLockedAndCloseWaitsForTheStart) {
  presentador->FormCreate();
  EXPECT_EQ(presentador->Bloqueo_Bandeja(), 1);
  EXPECT_FALSE(vista.menuBandeja);
  EXPECT_FALSE(vista.cerrarBandeja);
  presentador->Cerrar_Desde_Bandeja();
  EXPECT_EQ(vista.cierresPedidos, 0);
  presentador->FormShow();
  presentador->Drenar_Mensajes();
  EXPECT_TRUE(vista.menuBandeja);
  presentador->Cerrar_Desde_Bandeja();
  // The earlier attempt was not kept for later, so the count is 1 and not 2.
  EXPECT_EQ(vista.cierresPedidos, 1);
}

TEST_F(PresentadorPrincipal, CommandsNotBuiltSaySoAndDialogCommandsWaitForTheStart) {
  presentador->FormCreate();
  presentador->FormShow();
  avisos.avisos.clear();
  // Before the start message: options and the auxiliary tables do nothing,
  // the record windows and help answer.
  presentador->Ejecutar(tComando::Opciones);
  presentador->Ejecutar(tComando::EditarPaises);
  presentador->Ejecutar(tComando::BarraTareas);
  EXPECT_TRUE(avisos.avisos.empty());
  presentador->Ejecutar(tComando::Equipos);
  presentador->Ejecutar(tComando::GuiaRapida);
  ASSERT_EQ(avisos.avisos.size(), 2u);
  EXPECT_EQ(avisos.avisos[0].Mensaje, "\"Equipos\" todavía no está disponible en esta versión del programa.");
  EXPECT_EQ(avisos.avisos[1].Mensaje, QString(kAyudaNoDisponible));

  presentador->Drenar_Mensajes();
  // The task page has its editing commands enabled, so the loop below can expect an answer from
  // them.
  presentador->Cambiar_Pagina(pgTareas);
  avisos.avisos.clear();
  // Goes through the whole command table, so a newly added command is checked as well. The ones
  // skipped act without a single notice of their own kind, or would end the program.
  for (const tInfoComando& info : Comandos_Principal()) {
    switch (info.Id) {
      case tComando::Salir:
      case tComando::BarraTareas:
      case tComando::VerBarraFiltros:
      case tComando::CentrarVentana:
      case tComando::PaginaWeb:
      case tComando::Noticias:
      case tComando::Descargas:
      case tComando::BorrarRegistrosPrueba:
        continue;
      default:
        break;
    }
    SCOPED_TRACE(info.Nombre);
    // Compared per command, so one that stays silent or reports twice is named by the trace.
    const size_t antes = avisos.avisos.size();
    presentador->Ejecutar(info.Id);
    EXPECT_EQ(avisos.avisos.size(), antes + 1) << "a command that does nothing";
  }
  // Web commands go to Abrir_Direccion; only the number of addresses is checked, not their text.
  presentador->Ejecutar(tComando::PaginaWeb);
  presentador->Ejecutar(tComando::Descargas);
  EXPECT_EQ(direcciones.size(), 2u);
}

TEST_F(PresentadorPrincipal, FilterBarToggleCentreAndExit) {
  Arrancar();
  const bool antes = presentador->Barra_Filtros_Visible();
  presentador->Ejecutar(tComando::VerBarraFiltros);
  EXPECT_EQ(vista.barraFiltros, !antes);
  // The menu mark must change together with the bar.
  EXPECT_EQ(vista.marcados[static_cast<size_t>(tComando::VerBarraFiltros)], !antes);

  vista.limites = {0, 0, 800, 600};
  presentador->Ejecutar(tComando::CentrarVentana);
  // (1280 - 800) / 2 = 240 and (1000 - 600) / 2 = 200. The size is kept, and the new position is
  // stored as well.
  EXPECT_EQ(vista.limites, (tRect{240, 200, 800, 600}));
  EXPECT_EQ(Cfg().Leer(cfg::PosPrincipal).Left, 240);

  avisos.respuesta = false;
  presentador->Ejecutar(tComando::Salir);
  // Exit goes through the window's Cerrar, so the request is counted although the refusal keeps
  // the window open.
  EXPECT_EQ(vista.cierresPedidos, 1);
  EXPECT_FALSE(vista.cerrada);
}

TEST_F(PresentadorPrincipal, IdleMovesTheWindowBackOntoItsMonitor) {
  Arrancar();
  // Bounds on the monitor are stored as they change, others are not.
  vista.limites = {10, 20, 800, 600};
  presentador->Limites_Cambiados(true);
  EXPECT_EQ(Cfg().Leer(cfg::PosPrincipal).Left, 10);
  // A top of 1020 lies below the monitor's height of 1000, so the 20 stored before stays.
  vista.limites = {10, 1020, 800, 600};
  presentador->Limites_Cambiados(true);
  EXPECT_EQ(Cfg().Leer(cfg::PosPrincipal).Top, 20);

  vista.limites = {1000, 900, 800, 600};
  presentador->En_Reposo();
  // The window is moved just far enough to fit: 1280 - 800 = 480 and 1000 - 600 = 400, with its
  // size unchanged.
  EXPECT_EQ(vista.limites, (tRect{480, 400, 800, 600}));
  vista.limites = {1000, 900, 800, 600};
  // A maximised window is left where it is, even with the same bounds that were corrected above.
  vista.maximizada = true;
  presentador->En_Reposo();
  EXPECT_EQ(vista.limites.Left, 1000);
}

TEST_F(PresentadorPrincipal, IdleFlushesBrowsingLocalDataOnEachOfTwoDraws) {
  std::vector<int> tiradas;
  // Hands out the prepared values one by one. Each case must supply as many as are drawn, because
  // front() needs a list that is not empty.
  azar = [&tiradas](int n) {
    EXPECT_EQ(n, 100);
    const int t = tiradas.front();
    tiradas.erase(tiradas.begin());
    return t;
  };
  Arrancar();
  struct tCaso {
    bool remota, minimizada;
    std::vector<int> tiradas;
    int vaciados;
  };
  // A 0 is a hit and each hit flushes once: {5, 7} gives none, {0, 7} one and {0, 0} two. Being
  // minimised changes nothing, and a remote session makes no draws at all.
  for (const tCaso& caso : {tCaso{false, false, {5, 7}, 0}, tCaso{false, false, {0, 7}, 1},
                            tCaso{false, true, {3, 0}, 1}, tCaso{false, false, {0, 0}, 2},
                            tCaso{true, false, {}, 0}}) {
    datos.remota = caso.remota;
    vista.minimizada = caso.minimizada;
    tiradas = caso.tiradas;
    datos.vaciados = 0;
    presentador->En_Reposo();
    EXPECT_EQ(datos.vaciados, caso.vaciados) << caso.remota << caso.minimizada;
    // Nothing left over means that both draws were made, even when the first had already hit.
    EXPECT_TRUE(tiradas.empty());
  }
}

TEST_F(PresentadorPrincipal, PlannerTaskNeedsTheCreateRightInMultiUser) {
  Crear(true);
  datos.remota = true;
  // No bits set, so the remote user may not create tasks and gets the privileges notice.
  datos.derechos = 0;
  // 0.1 is a tenth of a day, a range of 2 hours 24 minutes.
  presentador->Crear_Tarea_Planificador(ahora, ahora + 0.1);
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje, QString(kAvisoSinPrivilegios));
  avisos.avisos.clear();
  // Just the one bit is granted. The call now passes the check and gets as far as the editor,
  // whose notice replaces the one about privileges.
  datos.derechos = 1u << drCrearOtros;
  presentador->Crear_Tarea_Planificador(ahora, ahora + 0.1);
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje,
            "\"El editor de tareas\" todavía no está disponible en esta versión del programa.");
}

TEST_F(PresentadorPrincipal, TaskCommandsOpenTheTaskWindows) {
  Crear(false);
  presentador->FormCreate();
  presentador->FormShow();
  presentador->Drenar_Mensajes();
  struct tLlamada {
    int modo;
    bool copia;
    TDateTime inicio, fin;
    int suspendido;
  };
  std::vector<tLlamada> llamadas;
  int eventos = 0;
  // The state of the planner is noted inside the call, since it has to be suspended while the
  // editor is open and not merely before or after.
  VentanasTareas.Editar_Tarea = [&](int modo, bool copia, TDateTime inicio, TDateTime fin, int) {
    llamadas.push_back({modo, copia, inicio, fin, presentador->Planificador_Suspendido()});
    return true;
  };
  VentanasTareas.Editar_Eventos = [&] { ++eventos; };
  avisos.avisos.clear();
  for (tComando c : {tComando::VerTarea, tComando::EditarTarea, tComando::NuevaTarea, tComando::CopiarTarea,
                     tComando::EliminarTarea})
    presentador->Ejecutar(c);
  presentador->Crear_Tarea_Planificador(ahora, ahora + 0.1);
  presentador->Ejecutar(tComando::EditarEventos);
  // The functions hold references to this test's locals and the table is global, so it is emptied
  // before the test ends.
  VentanasTareas = {};
  EXPECT_TRUE(avisos.avisos.empty());
  ASSERT_EQ(llamadas.size(), 6u);
  // In order of the calls: view 0, edit 1, new 2, copy 2, delete 3 and the planner's new task 2.
  // Copying differs from creating only in the copy flag, set at index 3.
  const int modos[] = {0, 1, 2, 2, 3, 2};
  for (size_t i = 0; i < llamadas.size(); ++i) {
    EXPECT_EQ(llamadas[i].modo, modos[i]) << i;
    EXPECT_EQ(llamadas[i].copia, i == 3) << i;
    EXPECT_EQ(llamadas[i].suspendido, 1) << i;
  }
  EXPECT_EQ(llamadas[5].inicio, ahora);
  EXPECT_EQ(llamadas[5].fin, ahora + 0.1);
  // Commands outside the planner have no time range, which is passed as a start below 0.
  EXPECT_LT(llamadas[0].inicio, 0);
  // Each suspension was released once its editor returned.
  EXPECT_EQ(presentador->Planificador_Suspendido(), 0);
  EXPECT_EQ(eventos, 1);
}

// The planner held is the one released, even when the page changed in
// between; refreshes reach the active page's planner once views are ready,
// and the options reach the planners before the refresh.
TEST_F(PresentadorPrincipal, PlannerCallsReachThePlannerOfTheirPage) {
  // Before the first showing there are no views to refresh, so the call is dropped and not kept
  // for later.
  presentador->Refrescar_Tareas(true);
  EXPECT_TRUE(vista.planificador.empty());  // views not ready yet
  Arrancar();
  presentador->Cambiar_Pagina(pgPlannerDiario);
  vista.planificador.clear();
  // Holds the daily planner, page 0, as a list. The hold remembers that page, so releasing it
  // after the change to page 1 still yields "reanudar 0 lista".
  presentador->Suspender_Planificador(true);
  presentador->Cambiar_Pagina(pgPlannerMensual);
  presentador->Suspender_Planificador(false);
  presentador->Reanudar_Planificador(false);
  presentador->Reanudar_Planificador(true);
  presentador->Reanudar_Planificador(true);  // unpaired: nothing
  // "recargar 1" comes from the page change. The two releases arrive in the opposite order to the
  // holds, and each finds its own planner.
  EXPECT_EQ(vista.planificador, (std::vector<std::string>{"suspender 0 lista", "recargar 1", "suspender 1",
                                                          "reanudar 1", "reanudar 0 lista"}));
  vista.planificador.clear();
  presentador->Refrescar_Tareas(false);
  presentador->Postar(wmAplicarOpciones);
  presentador->Drenar_Mensajes();
  EXPECT_EQ(vista.planificador, (std::vector<std::string>{"refrescar 1", "opciones", "recargar 1"}));
}

TEST_F(PresentadorPrincipal, AReloadInTheMultiUserEditionReadsTheChangeStampAgain) {
  struct Caso {
    bool multiusuario, remota, recargar, fallar;
    int relecturas;
  };
  // The stamp is read only with the multi-user edition, an active session and a reload together.
  // The first case has all three, the next three each lack one, and the last has all three but the
  // reading fails.
  const Caso casos[] = {
      {true, true, true, false, 1},   {true, true, false, false, 0}, {true, false, true, false, 0},
      {false, true, true, false, 0},  {true, true, true, true, 1},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(testing::Message() << c.multiusuario << c.remota << c.recargar << c.fallar);
    // Started connected (the multi-user views wait for a session), then the
    // session of the case.
    datos.remota = true;
    // A new presenter for each case, because the edition is fixed when it is constructed.
    Crear(c.multiusuario);
    Arrancar();
    datos.remota = c.remota;
    datos.fallarRelectura = c.fallar;
    // Cleared after the start, so that only the refresh below is counted.
    datos.relecturas = 0;
    vista.planificador.clear();
    presentador->Refrescar_Tareas(c.recargar);
    EXPECT_EQ(datos.relecturas, c.relecturas);
    // An unreadable stamp still refreshes the views.
    EXPECT_EQ(vista.planificador.size(), 1u);
  }
}

TEST_F(PresentadorPrincipal, TeamsSuspendAndMessages) {
  Arrancar();
  presentador->Mostrar_Numero_Equipos();
  EXPECT_EQ(vista.numEquipos, 4);
  presentador->Suspender_Planificador(false);
  // Holds with and without the list are counted apart but add up in Planificador_Suspendido. The
  // last release has no partner and must not push the total below 0.
  presentador->Suspender_Planificador(true);
  presentador->Reanudar_Planificador(true);
  presentador->Reanudar_Planificador(false);
  presentador->Reanudar_Planificador(false);
  EXPECT_EQ(presentador->Planificador_Suspendido(), 0);

  // Posted messages arrive in order; 0x8032 applies the options.
  Cfg().Fijar(cfg::Botonera, false);
  presentador->Postar(wmAplicarOpciones);
  presentador->Postar(wmAyudaDatosInseguros);
  // Posting alone changes nothing: the window still shows the button bar although the option is
  // already off.
  EXPECT_TRUE(vista.apariencia.Botonera);
  avisos.avisos.clear();
  // Delivers a single message and reports whether there was one. The options are applied here
  // while the help message is still waiting, and an empty queue answers false at the end.
  EXPECT_TRUE(presentador->Entregar_Mensaje());
  EXPECT_FALSE(vista.apariencia.Botonera);
  EXPECT_TRUE(avisos.avisos.empty());
  presentador->Drenar_Mensajes();
  EXPECT_EQ(avisos.avisos.size(), 1u);
  EXPECT_FALSE(presentador->Entregar_Mensaje());
}

TEST_F(PresentadorPrincipal, OptionsSetThePadlockAndTheBars) {
  Cfg().Fijar(cfg::PosBotonera, 3);
  Cfg().Fijar(cfg::NombresBotones, false);
  Arrancar();
  EXPECT_EQ(vista.apariencia.PosBotonera, 3);
  EXPECT_FALSE(vista.apariencia.NombresBotones);
  EXPECT_TRUE(vista.apariencia.Candado);
  EXPECT_EQ(vista.apariencia.HintCandado, kHintCandadoDesprotegido);
  Cfg().Fijar(cfg::DatosEncriptados, true);
  // Out of range for the bar's position, so the window gets 1, whereas the 3 above was passed on
  // unchanged.
  Cfg().Fijar(cfg::PosBotonera, 9);
  presentador->Aplicar_Opciones();
  EXPECT_EQ(vista.apariencia.HintCandado, kHintCandadoProtegido);
  // Encrypted data changes both the padlock's picture and its hint.
  EXPECT_EQ(vista.apariencia.ImagenCandado, 8);
  EXPECT_EQ(vista.apariencia.PosBotonera, 1);
}

TEST_F(PresentadorPrincipal, DemonstrationRecordsAreDeletedAfterTheQuestion) {
  Arrancar();
  presentador->Cambiar_Pagina(pgTareas);
  avisos.avisos.clear();
  avisos.respuesta = false;
  presentador->Ejecutar(tComando::BorrarRegistrosPrueba);
  // A refusal must stop before the data module is called.
  EXPECT_EQ(datos.borrados, 0);
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje,
            "¿Desea borrar los registros de prueba del programa?\r\r(los nuevos registros que haya introducido "
            "serán respetados)");

  avisos.respuesta = true;
  presentador->Ejecutar(tComando::BorrarRegistrosPrueba);
  EXPECT_EQ(datos.borrados, 1);
  // The recorded deletion leaves 2 tasks, so the presenter must have read the count again.
  EXPECT_EQ(vista.numTareas, 2);
  EXPECT_TRUE(EstadisticasObsoletas);
  EXPECT_TRUE(FacturacionObsoleta);
  EXPECT_TRUE(vista.habilitada);

  // After an error the window is enabled and the pages marked all the same.
  EstadisticasObsoletas = FacturacionObsoleta = false;
  datos.fallarBorrado = true;
  // The error reaches the caller, and the window must still be usable afterwards.
  EXPECT_THROW(presentador->Ejecutar(tComando::BorrarRegistrosPrueba), std::runtime_error);
  EXPECT_TRUE(vista.habilitada);
  EXPECT_TRUE(EstadisticasObsoletas);
}

TEST_F(PresentadorPrincipal, DesktopStartEntriesFollowTheOption) {
  Cfg().Fijar(cfg::InicioProg, 1);
  Arrancar();
  // Searched for and not compared as a whole list, because the start records other steps too.
  EXPECT_NE(std::find(pasos.begin(), pasos.end(), "inicio 1"), pasos.end());
  // When the entry cannot be written, applying the options tells the user with a notice.
  inicioCorrecto = false;
  avisos.avisos.clear();
  presentador->Aplicar_Opciones();
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje, QString(kAvisoInicioPrograma));

  // The next session's entry only when the session ends with option 2.
  for (const bool finSesion : {false, true}) {
    for (const int inicio : {0, 1, 2}) {
      // One number names the case: 12 is a session end with option 2, 1 a plain close with option
      // 1.
      SCOPED_TRACE(finSesion * 10 + inicio);
      Crear(false);
      Cfg().Fijar(cfg::InicioProg, static_cast<uint8_t>(inicio));
      Arrancar();
      // Leaves only the steps of the closing, so an entry made during the start cannot count.
      pasos.clear();
      // Must come before the closing routine, which decides there whether to write the entry for
      // the next session.
      if (finSesion) presentador->Fin_Sesion();
      presentador->Cerrar_Programa();
      const bool escrita = std::find(pasos.begin(), pasos.end(), "inicio una vez") != pasos.end();
      EXPECT_EQ(escrita, finSesion && inicio == 2);
    }
  }
}

}  // namespace
}  // namespace nrv::prueba
