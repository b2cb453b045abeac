/*
 * Drives the main window through a view interface, a data interface and a set of replaceable
 * services. FormCreate prepares the view; FormShow opens the tables, restores bounds, filters and
 * page, and posts wmInicio, whose delivery from the queue lets Mensaje_Inicio finish start-up.
 * Menu commands pass through Ejecutar, and accepted options take effect in Aplicar_Opciones. On
 * the way out FormCloseQuery decides, FormClose stores the filters and runs Cerrar_Programa, and
 * FormDestroy clears the temporary data folder. The flags vistasPreparadas_, arranqueTerminado_,
 * enBandeja_ and bloqueoBandeja_ decide which of these steps may act at a given moment.
 */
#include "app/shell/presentador_principal.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <random>

#include "data/derechos_usuario.h"
#include "data/globales.h"
#include "data/util_korvex.h"
#include "foundation/core/cursor_espera.h"
#include "foundation/core/directorios_trabajo.h"
#include "foundation/core/escritorio.h"
#include "foundation/core/ficheros.h"
#include "foundation/core/nrvsoft.h"
#include "foundation/core/rutas.h"
#include "foundation/core/textos.h"
#include "foundation/core/titulo_version.h"

namespace nrv {

// Global set of task-window callbacks. An entry may be empty, so Editar_Tarea and the events
// command test theirs before calling and otherwise report the function as not available.
tVentanasTareas VentanasTareas;

namespace {

// Replaces only the first "%s"; a pattern without one comes back unchanged. The inserted text is
// not scanned again, so a percent sign in a title or user text does no harm, unlike with printf.
std::string Formato(const char* patron, const std::string& texto) {
  std::string resultado = patron;
  const size_t at = resultado.find("%s");
  if (at != std::string::npos) resultado.replace(at, 2, texto);
  return resultado;
}

// Same rule for the first "%d": with the number 7, "%d días" becomes "7 días".
std::string Formato(const char* patron, int numero) {
  std::string resultado = patron;
  const size_t at = resultado.find("%d");
  if (at != std::string::npos) resultado.replace(at, 2, std::to_string(numero));
  return resultado;
}

// Counts the table files of a folder by name, ignoring case because the name is upper-cased first.
int Contar_Tablas_Carpeta(const std::string& carpeta) {
  namespace fs = std::filesystem;
  // With the error_code overload a folder that is missing or cannot be opened gives an empty
  // range, so the result is 0 instead of an exception.
  std::error_code error;
  int numero = 0;
  for (const fs::directory_entry& entrada : fs::directory_iterator(carpeta, error)) {
    const std::string nombre = Mayusculas(entrada.path().filename().string());
    // "BD" and ".DAT" already take six characters, so the length test asks for something between
    // them: "BdPaises.dat" counts, "Bd.dat" does not.
    if (nombre.size() > 6 && nombre.starts_with("BD") && nombre.ends_with(".DAT")) ++numero;
  }
  return numero;
}

}  // namespace

// Services left empty here get the real implementation, so the rest of the class calls these
// without a test. The services not filled in here stay optional and are tested where they are
// used.
TPresentadorPrincipal::TPresentadorPrincipal(iVistaPrincipal& vista, iDatosPrincipal& datos,
                                             tConfiguracion& configuracion, tServiciosPrincipal servicios)
    : vista_(vista), datos_(datos), configuracion_(configuracion), servicios_(std::move(servicios)) {
  // The nrv:: prefix is needed: inside the class the plain name finds the member function, which
  // only returns the field being filled here.
  if (servicios_.Titulo_Base.empty()) servicios_.Titulo_Base = nrv::Titulo_Base();
  if (!servicios_.Titulo_Programa)
    servicios_.Titulo_Programa = [](bool conEdicion) { return nrv::Titulo_Programa(conEdicion); };
  if (servicios_.Usuario_Windows.empty()) servicios_.Usuario_Windows = Nombre_Usuario_Windows();
  if (servicios_.Directorio_Datos_Defecto.empty())
    servicios_.Directorio_Datos_Defecto = nrv::Directorio_Datos_Defecto();
  if (!servicios_.Abrir_Direccion) servicios_.Abrir_Direccion = [](const std::string& d) { Abrir_Documento(d); };
  if (!servicios_.Borrar_Copias_Obsoletas) {
    servicios_.Borrar_Copias_Obsoletas = [](const std::string& carpeta) {
      nrv::Borrar_Copias_Obsoletas(carpeta, "Bd*", false);
    };
  }
  if (!servicios_.Borrar_Directorio_Temp) servicios_.Borrar_Directorio_Temp = [] { nrv::Borrar_Directorio_Temp(); };
  if (!servicios_.Borrar_Directorio_DatosTemp) {
    servicios_.Borrar_Directorio_DatosTemp = [] { nrv::Borrar_Directorio_DatosTemp(); };
  }
  if (!servicios_.Crear_Directorio_DatosTemp) {
    servicios_.Crear_Directorio_DatosTemp = [] { nrv::Crear_Directorio_DatosTemp(); };
  }
  if (!servicios_.Contar_Tablas) servicios_.Contar_Tablas = Contar_Tablas_Carpeta;
  // Provisional tray hint; Habilitar_Mantenimiento replaces it with the program title.
  hintBandeja_ = servicios_.Titulo_Base;
}

tServicioAvisos& TPresentadorPrincipal::Avisos() { return servicios_.Avisos ? *servicios_.Avisos : Servicio_Avisos(); }

std::string TPresentadorPrincipal::Titulo_Base() const { return servicios_.Titulo_Base; }

std::string TPresentadorPrincipal::Titulo_Programa(bool conEdicion) const {
  return servicios_.Titulo_Programa(conEdicion);
}

TDateTime TPresentadorPrincipal::Ahora() const { return servicios_.Ahora ? servicios_.Ahora() : Now(); }

// Returns a number from 0 to n - 1, so n must be at least 1. The service, when given, takes the
// place of the generator and makes the draws predictable.
int TPresentadorPrincipal::Azar(int n) {
  if (servicios_.Azar) return servicios_.Azar(n);
  // Static, so it is seeded once and successive calls continue one sequence.
  static std::minstd_rand generador{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, n - 1)(generador);
}

void TPresentadorPrincipal::Ayuda(int tema) {
  if (servicios_.Ayuda) {
    servicios_.Ayuda(tema);
    return;
  }
  Avisos().Mostrar("", kAyudaNoDisponible, taInformacion);
}

void TPresentadorPrincipal::No_Disponible(const std::string& que) {
  Avisos().Mostrar("", Formato(kNoDisponible, que), taInformacion);
}

// ---- Start-up

void TPresentadorPrincipal::Arranque_Fallido() {
  // Remembered as well as shown in the view: FormShow reads this flag and ends the application
  // instead of opening the data.
  deshabilitada_ = true;
  vista_.Habilitar_Ventana(false);
}

void TPresentadorPrincipal::FormCreate() {
  // The presenter sets the starting state itself: no tray icon, no tray menu and no closing from
  // the tray. Mensaje_Inicio lifts the last two once start-up is over.
  vista_.Mostrar_Usuario(servicios_.Usuario_Windows,
                         "Usuario actual de Windows: \"" + servicios_.Usuario_Windows + "\"");
  vista_.Mostrar_Icono_Bandeja(false, hintBandeja_);
  vista_.Menu_Bandeja(false);
  vista_.Habilitar_Cerrar_Bandeja(false);
  vista_.Marcar_Comando(tComando::VerBarraFiltros, barraFiltros_);
  servicios_.Crear_Directorio_DatosTemp();
}

void TPresentadorPrincipal::FormShow() {
  if (deshabilitada_ || !vista_.Ventana_Habilitada()) {
    terminando_ = true;
    vista_.Terminar_Aplicacion();
    return;
  }
  // The view may show the window more than once, for instance when it returns from the tray;
  // everything below belongs to the first time only. The flag is set before the work, so a failed
  // start is not repeated either.
  if (primeraVista_) return;
  primeraVista_ = true;
  try {
    if (servicios_.Multiusuario) {
      // Without a connection the multi-user edition cannot run.
      if (servicios_.Conectar_Red)
        servicios_.Conectar_Red();
      else
        No_Disponible("Conectar con el servidor");
      // The session is checked whatever the connection attempt did, since a cancelled or missing
      // connection service leaves none. Without a session the application ends before any table is
      // touched.
      if (!datos_.Sesion_Remota_Activa()) {
        terminando_ = true;
        vista_.Terminar_Aplicacion();
        vistasPreparadas_ = true;
        return;
      }
    } else if (servicios_.Cambiar_Estructura_Bds) {
      servicios_.Cambiar_Estructura_Bds(!motorActualizado_);
    }
    // Tables that are already open are not opened again. When opening fails the window stays up,
    // but the method returns before wmInicio is posted and before any bounds, filters or page are
    // restored.
    if (!datos_.Bds_Permanentes_Abiertas() && !datos_.Abrir_Bases_Datos_Permanentes()) {
      vista_.Repintar();
      vistasPreparadas_ = true;
      return;
    }
    Aplicar_Limites_Iniciales();
    Mostrar_Numero_Equipos();
    // Two conditions: the user wants window parameters kept, and a filter set was stored before.
    // FormClose writes 255 as that mark, but any non-zero value is accepted here.
    if (Cfg().Leer(cfg::ParamVentanas) && Cfg().Leer(cfg::FiltrosGuardados) != 0 && servicios_.Restaurar_Filtros) {
      const trConfig& c = Cfg();
      tFiltrosGuardados f;
      f.Proyecto = c.Leer(cfg::FiltroProyecto);
      f.Cliente = c.Leer(cfg::FiltroCliente);
      f.Grupo = c.Leer(cfg::FiltroGrupo);
      f.Equipo = c.Leer(cfg::FiltroEquipo);
      f.TipoTarea = c.Leer(cfg::FiltroTipoTarea);
      f.Evento = c.Leer(cfg::FiltroEvento);
      f.Prioridad = c.Leer(cfg::FiltroPrioridad);
      f.OTImprimida = c.Leer(cfg::FiltroOTImprimida);
      f.FechaIni = c.Leer(cfg::FiltroFechaIni);
      f.FechaFin = c.Leer(cfg::FiltroFechaFin);
      servicios_.Restaurar_Filtros(f);
    }
    {
      // The braces limit the wait cursor to this block; it goes when the object is destroyed.
      tCursorEspera espera;
      barraFiltros_ = Cfg().Leer(cfg::VerBarraFiltros);
      vista_.Mostrar_Barra_Filtros(barraFiltros_);
      vista_.Marcar_Comando(tComando::VerBarraFiltros, barraFiltros_);
      Aplicar_Opciones();
      Mostrar_Reloj();
    }
    // The program is to start in the tray, so the window is pushed one monitor height down, out of
    // sight, until Mensaje_Inicio hides it. With a monitor 1080 high, Top 100 becomes 1180. A
    // pending maximize is left pending, and Restaurar_Bandeja carries it out later.
    if (Cfg().Leer(cfg::BarraTareas) && Cfg().Leer(cfg::IconizarInicio)) {
      tRect r = vista_.Limites();
      r.Top += vista_.Monitor().Height;
      vista_.Fijar_Limites(r);
    } else if (maximizarPendiente_) {
      maximizarPendiente_ = false;
      vista_.Maximizar();
    }
    // vistasPreparadas_ is still false, so this call selects the page and the task count but
    // neither refreshes the planner nor sets the actions. The two calls after the flag is set do
    // that once.
    Cambiar_Pagina(Pagina_Inicial(Cfg().Leer(cfg::VentanaIni), Cfg().Leer(cfg::PaginaActiva)));
    vistasPreparadas_ = true;
    Refrescar_Tareas(false);
    Actualizar_Acciones();
    // Posted rather than called, so the rest of start-up runs after FormShow has returned and the
    // queue is read.
    Postar(wmInicio);
  } catch (...) {
    // The views count as prepared even after a failure; otherwise Actualizar_Acciones and the
    // planner refresh would stay switched off for the rest of the run.
    vista_.Repintar();
    vistasPreparadas_ = true;
    throw;
  }
  vista_.Repintar();
  vistasPreparadas_ = true;
}

void TPresentadorPrincipal::Aplicar_Limites_Iniciales() {
  // Works on a copy of the stored position, which is written back only when Limites_Iniciales asks
  // for it.
  const trPosVentana guardada = Cfg().Leer(cfg::PosPrincipal);
  const tLimitesIniciales limites = Limites_Iniciales(Cfg().Leer(cfg::PosicionVentanas), guardada, vista_.Monitor());
  vista_.Fijar_Limites(limites.Rect);
  // Maximizing is only noted here. FormShow does it, or Restaurar_Bandeja when the program starts
  // in the tray.
  maximizarPendiente_ = limites.Maximizar;
  // Set after the bounds are applied: a Limites_Cambiados(false) arriving earlier saves nothing,
  // so the stored position is not overwritten with the window's provisional size.
  limitesPropios_ = true;
  if (limites.Guardar) {
    trPosVentana p = guardada;
    p.Estado = 0;
    p.Left = limites.Rect.Left;
    p.Top = limites.Rect.Top;
    p.Width = limites.Rect.Width;
    p.Height = limites.Rect.Height;
    Cfg().Fijar(cfg::PosPrincipal, p);
  }
}

void TPresentadorPrincipal::Mensaje_Inicio() {
  // Runs on success and on failure alike, because arranqueTerminado_ opens the commands that
  // Comando_Inerte may hold back and the tray title. The normal call stands outside the try, so an
  // exception thrown by it does not run it twice.
  auto terminar = [this] {
    arranqueTerminado_ = true;
    vista_.Repintar();
    // The first run gets its help topic and the sample-data notice; a run after a version change
    // gets another topic. When both hold, only the first applies.
    if (Cfg().Leer(cfg::NumEjecuciones) == 1) {
      Ayuda(15010);
      Avisos().Mostrar(kTituloDatosPrueba, kAvisoDatosPrueba, taInformacion);
    } else if (VersionCambiada) {
      Ayuda(180);
    }
  };
  try {
    if (cerrarSplash_) {
      // The callback is moved out and the member cleared before the call, so a second wmInicio
      // cannot close the splash again and the function stays alive while it runs.
      auto cerrar = std::move(cerrarSplash_);
      cerrarSplash_ = nullptr;
      cerrar();
    }
    Cursor_Reiniciar(crDefault);
    vista_.Repintar();
    if (Cfg().Leer(cfg::BarraTareas) && Cfg().Leer(cfg::IconizarInicio)) {
      // The window is hidden first and only then moved back, so it does not flash on screen. Top
      // 1180 on a monitor 1080 high returns to 100, where a later restore will find it.
      Enviar_A_Bandeja();
      const tRect monitor = vista_.Monitor();
      tRect r = vista_.Limites();
      if (r.Top >= monitor.Top + monitor.Height) {
        r.Top -= monitor.Height;
        vista_.Fijar_Limites(r);
      }
    }
    // The backup reminder belongs to the local edition only. Accepting it runs the copy straight
    // away, before the tray menu is released.
    if (!servicios_.Multiusuario && Recordar_Backup(Cfg().Leer(cfg::AvisarBackup), Cfg().Leer(cfg::FechaUltBackup),
                                                    Ahora(), Cfg().Leer(cfg::DiasBackup))) {
      if (Avisos().Preguntar("", Formato(kAvisoBackup, Cfg().Leer(cfg::DiasBackup)), false, taConfirmacion, baSiNo)) {
        if (servicios_.Hacer_Copia_Seguridad)
          servicios_.Hacer_Copia_Seguridad();
        else
          No_Disponible(Titulo_Limpio(Info_Comando(tComando::Backup).Titulo));
      }
    }
    // Takes one level off the block count; the menu appears only if that brings it to zero.
    Desbloquear_Bandeja();
    vista_.Habilitar_Cerrar_Bandeja(true);
  } catch (...) {
    terminar();
    throw;
  }
  terminar();
}

// ---- Closing

bool TPresentadorPrincipal::FormCloseQuery() {
  // The end of the Windows session and wmCerrarSinPregunta both close without a dialog.
  // cierreAceptado_ also stops the idle work in En_Reposo.
  if (finSesion_ || cerrarSinPregunta_) {
    cierreAceptado_ = true;
    return true;
  }
  bool permitir = true;
  // Applies only to local, unencrypted data with the warning enabled and a service to show it. A
  // true answer means the user asked for help: the help is posted and the program stays open.
  // False closes without the ordinary question.
  if (!servicios_.Multiusuario && !Cfg().Leer(cfg::DatosEncriptados) && Cfg().Leer(cfg::AvisarDatosInseguros) &&
      servicios_.Aviso_Datos_Inseguros) {
    // The unsafe-data warning replaces the question; its help keeps the program open.
    if (servicios_.Aviso_Datos_Inseguros()) {
      Postar(wmAyudaDatosInseguros);
      permitir = false;
    }
  } else if (!servicios_.Multiusuario || datos_.Sesion_Remota_Activa()) {
    permitir = Avisos().Preguntar(Formato(kTituloSalir, Titulo_Base()), kPreguntaSalir, false, taConfirmacion, baSiNo);
  }
  if (permitir) {
    cierreAceptado_ = true;
  } else {
    finSesion_ = false;
  }
  return permitir;
}

void TPresentadorPrincipal::FormClose() {
  vista_.Repintar();
  trConfig& c = Cfg();
  if (c.Leer(cfg::ParamVentanas)) {
    // Without a filter bar nothing is chosen.
    std::optional<tFiltrosGuardados> actuales;
    if (servicios_.Filtros_Actuales) actuales = servicios_.Filtros_Actuales();
    // With no current filters the defaults are stored, which clears a filter set saved by an
    // earlier run instead of bringing it back.
    const tFiltrosGuardados f = actuales.value_or(tFiltrosGuardados{});
    c.Fijar(cfg::FiltroProyecto, f.Proyecto);
    c.Fijar(cfg::FiltroCliente, f.Cliente);
    c.Fijar(cfg::FiltroGrupo, f.Grupo);
    c.Fijar(cfg::FiltroEquipo, f.Equipo);
    c.Fijar(cfg::FiltroTipoTarea, f.TipoTarea);
    c.Fijar(cfg::FiltroEvento, f.Evento);
    c.Fijar(cfg::FiltroPrioridad, f.Prioridad);
    c.Fijar(cfg::FiltroOTImprimida, f.OTImprimida);
    c.Fijar(cfg::FiltroFechaIni, f.FechaIni);
    c.Fijar(cfg::FiltroFechaFin, f.FechaFin);
    // Tells the next FormShow that the filter fields hold a stored set.
    c.Fijar(cfg::FiltrosGuardados, 255);
  }
  // The configuration is saved on both paths. A failure of the save inside the handler is
  // swallowed so that the first exception, the one explaining the failed close, is the one that
  // continues.
  try {
    Cerrar_Programa();
  } catch (...) {
    // The session's settings reach the file even when closing failed.
    try {
      configuracion_.Grabar_Config();
    } catch (...) {
    }
    throw;
  }
  configuracion_.Grabar_Config();
}

void TPresentadorPrincipal::Cerrar_Programa() {
  if (cierreHecho_) return;
  // Set before the work starts, so a second call does nothing even if the first one threw halfway.
  cierreHecho_ = true;
  trConfig& c = Cfg();
  vista_.Habilitar_Ventana(true);
  if (c.Leer(cfg::PosicionVentanas)) {
    trPosVentana p = c.Leer(cfg::PosPrincipal);
    const bool maximizada = vista_.Maximizada();
    // A maximized, minimized or hidden window has no useful normal bounds, so the stored ones are
    // kept and only Estado changes.
    if (!maximizada && !vista_.Minimizada() && !enBandeja_) {
      const tRect r = vista_.Limites();
      p.Left = r.Left;
      p.Top = r.Top;
      p.Width = r.Width;
      p.Height = r.Height;
    }
    p.Estado = Estado_A_Guardar(maximizada);
    c.Fijar(cfg::PosPrincipal, p);
  }
  if (c.Leer(cfg::ParamVentanas)) {
    // A page never chosen leaves pagina_ negative; 0 is stored instead.
    c.Fijar(cfg::PaginaActiva, pagina_ < 0 ? 0 : pagina_);
    c.Fijar(cfg::VerBarraFiltros, barraFiltros_);
  }
  // The tables must be closed before the steps below delete old copies in their folder and pack
  // its files.
  datos_.Cerrar_Bases_Datos_Permanentes();
  const std::string carpeta = c.Leer(cfg::DirDatos);
  servicios_.Borrar_Copias_Obsoletas(carpeta);
  if (servicios_.Empaqueta_Datos) {
    servicios_.Empaqueta_Datos(carpeta);
  } else if (c.Leer(cfg::DatosEncriptados) && servicios_.Contar_Tablas(carpeta) >= 30) {
    Avisos().Mostrar("", kAvisoSinEmpaquetar, taAtencion);
  }
  vista_.Mostrar_Icono_Bandeja(false, hintBandeja_);
  enBandeja_ = false;
  if (servicios_.Cerrar_Editores_Textos) servicios_.Cerrar_Editores_Textos();
  // Only when Windows itself is ending the session and the start option is 2; an ordinary exit
  // registers nothing.
  if (finSesion_ && c.Leer(cfg::InicioProg) == 2 && servicios_.Registrar_Inicio_Una_Vez) {
    servicios_.Registrar_Inicio_Una_Vez();
  }
  // Temporary files left behind are no reason to report a failed close, so errors are dropped here
  // and in FormDestroy.
  try {
    servicios_.Borrar_Directorio_Temp();
  } catch (...) {
  }
}

void TPresentadorPrincipal::FormDestroy() {
  try {
    servicios_.Borrar_Directorio_DatosTemp();
  } catch (...) {
  }
  vista_.Mostrar_Icono_Bandeja(false, hintBandeja_);
}

// ---- Pages and commands

void TPresentadorPrincipal::Cambiar_Pagina(int pagina) {
  // Valid pages run from 0 to kNumPaginasPrincipal - 1; any other number leaves the current page,
  // FuncionActiva and the view untouched.
  if (pagina < 0 || pagina >= kNumPaginasPrincipal) return;
  pagina_ = pagina;
  FuncionActiva = Funcion_Pagina(pagina);
  vista_.Mostrar_Pagina(pagina);
  if (pagina == pgPlannerDiario || pagina == pgPlannerMensual || pagina == pgTareas) {
    // The flag doubles as the reload argument: during the first show nothing is reloaded, later
    // page changes do reload.
    Refrescar_Tareas(vistasPreparadas_);
  }
  Actualizar_Acciones();
}

void TPresentadorPrincipal::Actualizar_Acciones() {
  // Until the first show is over the view's actions are left alone; FormShow calls this again once
  // the flag is set.
  if (!vistasPreparadas_) return;
  tHechosAcciones h;
  h.NumRegistros = datos_.Numero_Tareas();
  h.Pagina = pagina_;
  // The view is asked for a selected planner item only when there are tasks at all.
  h.ItemPlanificador = h.NumRegistros > 0 && vista_.Item_Planificador(pagina_);
  h.AplicarDerechos = servicios_.Multiusuario && datos_.Sesion_Remota_Activa();
  // Without a remote session the rights fields keep their defaults, and AplicarDerechos tells
  // Reglas_Acciones not to apply them.
  if (h.AplicarDerechos) {
    h.DerechosTarea = datos_.Derechos_Usuario_Tarea();
    h.DerechosUsuario = datos_.Derechos_Usuario();
    h.UsuarioConOtrosEquipos = datos_.Usuario_Con_Otros_Equipos();
  }
  // Kept as well as sent to the view, because Ejecutar consults it for the history command.
  acciones_ = Reglas_Acciones(h);
  vista_.Fijar_Acciones(acciones_);
}

void TPresentadorPrincipal::Refrescar_Tareas(bool recargar) {
  if (servicios_.Multiusuario && recargar) {
    // A stamp that cannot be read leaves the last one seen: the network
    // timer's next poll reloads at worst once more.
    try {
      if (datos_.Sesion_Remota_Activa()) datos_.Releer_Fecha_Modif_Tareas();
    } catch (const std::exception&) {
    }
  }
  // The count is shown at any time; the planner is refreshed only when the views are prepared and
  // a page has been chosen.
  vista_.Mostrar_Num_Tareas(datos_.Numero_Tareas());
  if (vistasPreparadas_ && pagina_ >= 0) vista_.Refrescar_Planificador(pagina_, recargar);
}

void TPresentadorPrincipal::Tareas_Cambiadas() {
  vista_.Mostrar_Num_Tareas(datos_.Numero_Tareas());
  Actualizar_Acciones();
}

// Calls may nest: each one pushes the page it held, and Reanudar_Planificador releases them in
// reverse order. Held on page 2 and left on page 3, it is page 2 that gets released.
void TPresentadorPrincipal::Suspender_Planificador(bool incluirLista) {
  ++suspendido_;
  // The planner held is released even when the page changes meanwhile.
  suspensiones_.emplace_back(pagina_, incluirLista);
  vista_.Suspender_Planificador(pagina_, incluirLista, true);
}

// The argument is ignored; the flag stored with the suspension decides. A call without a matching
// suspension stops at a count of zero and an empty stack, and does nothing to the view.
void TPresentadorPrincipal::Reanudar_Planificador(bool) {
  if (suspendido_ > 0) --suspendido_;
  if (suspensiones_.empty()) return;
  const auto [pagina, incluirLista] = suspensiones_.back();
  suspensiones_.pop_back();
  vista_.Suspender_Planificador(pagina, incluirLista, false);
}

int TPresentadorPrincipal::Numero_Equipos() { return datos_.Equipos_Lista(); }

void TPresentadorPrincipal::Mostrar_Numero_Equipos() { vista_.Mostrar_Num_Equipos(Numero_Equipos()); }

void TPresentadorPrincipal::Crear_Tarea_Planificador(TDateTime inicio, TDateTime fin, int equipo) {
  // In the multi-user edition either right is enough, to create tasks for oneself or for others;
  // the local edition asks for neither.
  if (servicios_.Multiusuario && !datos_.Usuario_Tiene_Derecho(drCrear) &&
      !datos_.Usuario_Tiene_Derecho(drCrearOtros)) {
    Avisos().Mostrar("", kAvisoSinPrivilegios, taAtencion);
    return;
  }
  Editar_Tarea(2, false, inicio, fin, equipo);
}

void TPresentadorPrincipal::Editar_Tarea(int modo, bool copia, TDateTime inicio, TDateTime fin, int equipo) {
  if (!VentanasTareas.Editar_Tarea) {
    No_Disponible("El editor de tareas");
    return;
  }
  Suspender_Planificador(true);
  // The planner is released before the reload so that the refresh reaches it. This also runs when
  // the editor throws, or the planner would stay suspended.
  auto terminar = [this] {
    Reanudar_Planificador(true);
    Refrescar_Tareas(true);
    Tareas_Cambiadas();
  };
  try {
    VentanasTareas.Editar_Tarea(modo, copia, inicio, fin, equipo);
  } catch (...) {
    terminar();
    throw;
  }
  terminar();
}

// A command passes three stages: inert commands are dropped silently, then the window service may
// take it by returning true, then the switch runs. A case that returns is finished; one that
// breaks ends in the "not available" message below.
void TPresentadorPrincipal::Ejecutar(tComando comando) {
  const tInfoComando& info = Info_Comando(comando);
  if (Comando_Inerte(comando, arranqueTerminado_)) return;
  if (servicios_.Comando_Ventana && servicios_.Comando_Ventana(comando)) return;
  switch (comando) {
    case tComando::Salir:
      vista_.Cerrar();
      return;
    case tComando::BarraTareas:
      Enviar_A_Bandeja();
      return;
    case tComando::VerBarraFiltros:
      barraFiltros_ = !barraFiltros_;
      vista_.Mostrar_Barra_Filtros(barraFiltros_);
      vista_.Marcar_Comando(tComando::VerBarraFiltros, barraFiltros_);
      return;
    case tComando::CentrarVentana:
      // A maximized or minimized window has no bounds of its own to centre. The result is stored
      // at once instead of waiting for Limites_Cambiados.
      if (!vista_.Maximizada() && !vista_.Minimizada()) {
        vista_.Fijar_Limites(Rect_Ajustado_Monitor(vista_.Limites(), vista_.Monitor(), 0));
        Guardar_Limites();
      }
      return;
    case tComando::GuiaRapida:
    case tComando::Faq:
    case tComando::F1:
    case tComando::Contenidos:
    case tComando::Indice:
      Ayuda(info.Ayuda);
      return;
    case tComando::PaginaWeb:
      servicios_.Abrir_Direccion(Direccion_Sitio_Web());
      return;
    case tComando::Noticias:
      servicios_.Abrir_Direccion(Direccion_Noticias());
      return;
    case tComando::Descargas:
      servicios_.Abrir_Direccion(Direccion_Descargas());
      return;
    case tComando::BorrarRegistrosPrueba:
      Borrar_Registros_Prueba();
      return;
    case tComando::LimpiarBdConfig: {
      // Tested before the question, so the user is not asked to confirm something that cannot run.
      if (!servicios_.Inicializar_Config_Tablas) break;
      if (!Avisos().Preguntar("", kPreguntaInicializarTablas, false, taConfirmacion, baSiNo)) return;
      vista_.Habilitar_Ventana(false);
      // The destructor enables the window again on return and also when the service throws.
      struct tHabilitar {
        iVistaPrincipal& v;
        ~tHabilitar() { v.Habilitar_Ventana(true); }
      } habilitar{vista_};
      servicios_.Inicializar_Config_Tablas();
      return;
    }
    case tComando::Opciones:
      Opciones();
      return;
    case tComando::AcercaDe:
      if (!servicios_.Acerca_De) break;
      servicios_.Acerca_De();
      return;
    case tComando::Calculadora:
    case tComando::CalculadoraWin:
      // The platform's calculator is our own one.
      if (!servicios_.Calculadora) break;
      servicios_.Calculadora();
      return;
    case tComando::BlocNotas:
      // The message covers both cases: no editor service, and one that reports it could not open.
      if (!servicios_.Editor_Textos || !servicios_.Editor_Textos())
        Avisos().Mostrar("", kSinEditorTextosPrincipal, taAtencion);
      return;
    case tComando::Backup:
      if (!servicios_.Hacer_Copia_Seguridad) break;
      servicios_.Hacer_Copia_Seguridad();
      return;
    case tComando::Restore:
      if (!servicios_.Restaurar_Copia_Seguridad) break;
      // A restored copy may hold a different number of tasks, and the available actions depend on
      // that number.
      if (servicios_.Restaurar_Copia_Seguridad()) Actualizar_Acciones();
      return;
    case tComando::Compactar:
      if (!servicios_.Compactar_Datos) break;
      servicios_.Compactar_Datos();
      return;
    case tComando::Reparar:
      if (!servicios_.Reparar_Datos) break;
      servicios_.Reparar_Datos();
      return;
    case tComando::ConfigImpresora:
      if (!servicios_.Configurar_Impresora) break;
      servicios_.Configurar_Impresora();
      return;
    case tComando::Ortografia:
      if (!servicios_.Opciones_Ortografia) break;
      servicios_.Opciones_Ortografia();
      return;
    case tComando::Localizar:
    case tComando::InformesTareas:
      // With no tasks the user gets the no-records message. Otherwise the command goes on to the
      // general ending, since opening these windows belongs to Comando_Ventana.
      if (datos_.Numero_Tareas() == 0) {
        Avisos().Mostrar("", kSinRegistros, taInformacion);
        return;
      }
      break;
    case tComando::EditarGruposUsuarios:
      if (!datos_.Usuario_Tiene_Derecho(drAdmin)) {
        Avisos().Mostrar("", kAvisoSinPrivilegios, taAtencion);
        return;
      }
      if (!servicios_.Mostrar_Bd_Aux) break;
      servicios_.Mostrar_Bd_Aux("BdGruposUsuarios");
      return;
    case tComando::EditarPaises:
    case tComando::EditarHistorialGrupos:
      if (!servicios_.Mostrar_Bd_Aux) break;
      servicios_.Mostrar_Bd_Aux(comando == tComando::EditarPaises ? "BdPaises" : "BdHistorialGrupos");
      return;
    case tComando::EditarHistorial:
      // When the action is disabled the command is ignored without a message.
      if (acciones_.EditarHistorial) No_Disponible(Titulo_Limpio(info.Titulo));
      return;
    // Task editor modes: 0 view, 1 edit, 2 add, 3 delete.
    case tComando::VerTarea:
      Editar_Tarea(0, false);
      return;
    case tComando::EditarTarea:
      Editar_Tarea(1, false);
      return;
    case tComando::NuevaTarea:
      Editar_Tarea(2, false);
      return;
    case tComando::CopiarTarea:
      Editar_Tarea(2, true);
      return;
    case tComando::EliminarTarea:
      Editar_Tarea(3, false);
      return;
    case tComando::EditarEventos:
      if (!VentanasTareas.Editar_Eventos) {
        No_Disponible(Titulo_Limpio(info.Titulo));
        return;
      }
      VentanasTareas.Editar_Eventos();
      return;
    case tComando::Conectar:
    case tComando::Desconectar:
      // The reference is also the condition: an empty function converts to false and falls through
      // to the message below.
      if (const auto& red = comando == tComando::Conectar ? servicios_.Conectar_Red : servicios_.Desconectar_Red) {
        red();
        return;
      }
      No_Disponible(Titulo_Limpio(info.Titulo));
      return;
    default:
      break;
  }
  No_Disponible(Titulo_Limpio(info.Titulo));
}

void TPresentadorPrincipal::Opciones() {
  // Keeps a second request, for instance from the tray or a message, from opening the dialog on
  // top of itself.
  if (opcionesAbiertas_) return;
  if (!servicios_.Mostrar_Opciones) {
    No_Disponible(Titulo_Limpio(Info_Comando(tComando::Opciones).Titulo));
    return;
  }
  if (servicios_.Refrescar_Usuarios_Red) servicios_.Refrescar_Usuarios_Red();
  // With a password required and no service to check it, access is refused rather than granted.
  if (Cfg().Leer(cfg::ClaveOpciones) &&
      !(servicios_.Comprobar_Clave && servicios_.Comprobar_Clave("Acceso a las opciones"))) {
    return;
  }
  // Copied before the dialog opens, because the dialog writes its values into the same
  // configuration record.
  const std::string anterior = Cfg().Leer(cfg::DirDatos);
  opcionesAbiertas_ = true;
  bool aceptado = false;
  try {
    aceptado = servicios_.Mostrar_Opciones();
  } catch (...) {
    opcionesAbiertas_ = false;
    throw;
  }
  opcionesAbiertas_ = false;
  if (!aceptado) return;
  tCursorEspera reloj;
  const std::string nueva = Cfg().Leer(cfg::DirDatos);
  // The same folder written differently (relative, "..", a final separator, another case) is no change.
  auto completa = [](const std::string& carpeta) {
    std::error_code error;
    const std::filesystem::path forma = std::filesystem::weakly_canonical(std::filesystem::absolute(carpeta), error);
    // Appending an empty part gives both paths a final separator, so "datos" and "datos/" compare
    // equal. If the path cannot be resolved, the text is compared as it was written.
    return error ? carpeta : (forma / "").lexically_normal().string();
  };
  // The plain comparison comes first and spares resolving the paths. In the multi-user edition the
  // folder never counts as changed here.
  const bool cambiada = !servicios_.Multiusuario && !Mismo_Fichero(nueva, anterior) &&
                        !Mismo_Fichero(completa(nueva), completa(anterior));
  // The old folder goes back into the record while the options are applied, because the open
  // tables still belong to it. The new one is handed to Cambiar_Directorio_Datos afterwards.
  if (cambiada) Cfg().Fijar(cfg::DirDatos, anterior);
  Aplicar_Opciones();
  Habilitar_Mantenimiento();
  if (cambiada) {
    std::error_code error;
    const std::filesystem::path expandida = std::filesystem::weakly_canonical(std::filesystem::absolute(nueva), error);
    const std::string carpeta = error ? nueva : expandida.string();
    // A change that fails ends the application. Without the service the old folder simply stays in
    // force.
    if (servicios_.Cambiar_Directorio_Datos && !servicios_.Cambiar_Directorio_Datos(carpeta)) {
      terminando_ = true;
      vista_.Terminar_Aplicacion();
    }
    Actualizar_Titulo();
  }
}

void TPresentadorPrincipal::Borrar_Registros_Prueba() {
  if (!Avisos().Preguntar("", kPreguntaBorrarPrueba, false, taConfirmacion, baSiNo)) return;
  vista_.Habilitar_Ventana(false);
  // Also runs after a failure: a deletion cut short may already have removed records, so
  // statistics and billing are marked stale and the actions recomputed either way.
  auto terminar = [this] {
    EstadisticasObsoletas = true;
    FacturacionObsoleta = true;
    vista_.Habilitar_Ventana(true);
    Tareas_Cambiadas();
  };
  try {
    datos_.Borrar_Registros_Prueba();
  } catch (...) {
    terminar();
    throw;
  }
  terminar();
}

void TPresentadorPrincipal::Habilitar_Mantenimiento() {
  tHechosComandos h;
  h.Multiusuario = servicios_.Multiusuario;
  h.SesionRemota = datos_.Sesion_Remota_Activa();
  // Without a remote session there are no user rights to consult, so both count as granted.
  h.Administrador = !h.SesionRemota || datos_.Usuario_Tiene_Derecho(drAdmin);
  h.Eliminar = !h.SesionRemota || datos_.Usuario_Tiene_Derecho(drEliminar);
  h.BarraTareas = Cfg().Leer(cfg::BarraTareas);
  for (tComando comando : {tComando::Reparar, tComando::Compactar, tComando::BorrarRegistrosPrueba,
                           tComando::LimpiarBdConfig, tComando::Backup, tComando::Restore}) {
    vista_.Habilitar_Comando(comando, Comando_Habilitado(comando, h));
  }
  hintBandeja_ = Titulo_Programa(false);
  // Passing enBandeja_ renews the hint without showing or hiding the icon.
  vista_.Mostrar_Icono_Bandeja(enBandeja_, hintBandeja_);
}

// ---- Options, caption, clock, idle

void TPresentadorPrincipal::Aplicar_Opciones() {
  const trConfig& c = Cfg();
  // A failure to register the program start is only reported; the remaining options are still
  // applied.
  if (servicios_.Aplicar_Inicio_Programa && !servicios_.Aplicar_Inicio_Programa(c.Leer(cfg::InicioProg))) {
    Avisos().Mostrar("", kAvisoInicioPrograma, taAtencion);
  }
  Actualizar_Titulo();
  if (servicios_.Aplicar_Config_Globales) servicios_.Aplicar_Config_Globales();
  iVistaPrincipal::tApariencia a;
  a.Botonera = c.Leer(cfg::Botonera);
  a.NombresBotones = c.Leer(cfg::NombresBotones);
  const int posicion = c.Leer(cfg::PosBotonera);
  // Positions 1 to 4 are accepted; anything else in the file, such as 0 or 9, becomes 1.
  a.PosBotonera = posicion >= 1 && posicion <= 4 ? posicion : 1;
  a.BarraEstado = c.Leer(cfg::BarraEstado);
  a.MostrarHints = c.Leer(cfg::ShowHint);
  a.Candado = !servicios_.Multiusuario;
  const bool encriptados = c.Leer(cfg::DatosEncriptados);
  a.HintCandado = encriptados ? kHintCandadoProtegido : kHintCandadoDesprotegido;
  a.ImagenCandado = encriptados ? 8 : 7;
  a.Negrita = c.Leer(cfg::GridsBold);
  a.Degradado = c.Leer(cfg::DibujarGradiente);
  a.ColorResaltado = c.Leer(cfg::ColorTextoResaltado);
  vista_.Aplicar_Apariencia(a);
  const bool bandeja = c.Leer(cfg::BarraTareas);
  vista_.Habilitar_Comando(tComando::BarraTareas, bandeja);
  // Turning the tray option off while hidden must bring the window back, since its icon is removed
  // just below and the user would have no way to reach it.
  if (!bandeja && enBandeja_) {
    enBandeja_ = false;
    vista_.Mostrar_Aplicacion(true);
  }
  if (!bandeja) vista_.Mostrar_Icono_Bandeja(false, hintBandeja_);
  Mostrar_Reloj();
  vista_.Aplicar_Opciones_Planificadores();
  // During the first show this updates only the count, because the views are not prepared yet;
  // after the options dialog it reloads the visible planner.
  Refrescar_Tareas(true);
  Habilitar_Mantenimiento();
}

void TPresentadorPrincipal::Actualizar_Titulo() {
  tHechosTitulo h;
  h.Titulo = Titulo_Programa(true);
  h.SesionRemota = datos_.Sesion_Remota_Activa();
  h.DirDatos = Cfg().Leer(cfg::DirDatos);
  h.DirDatosDefecto = servicios_.Directorio_Datos_Defecto;
  // User, host and address are read only while there is a session to describe.
  if (h.SesionRemota) {
    h.Usuario = datos_.Usuario_Red();
    h.Host = datos_.Servidor_Host();
    h.Ip = datos_.Servidor_Ip();
  }
  vista_.Fijar_Titulo(Texto_Titulo(h));
}

void TPresentadorPrincipal::Mostrar_Reloj() {
  const TDateTime ahora = Ahora();
  vista_.Mostrar_Reloj(Texto_Panel_Fecha(ahora, vista_.Monitor().Width), Texto_Panel_Hora(ahora));
}

void TPresentadorPrincipal::Reloj() { Mostrar_Reloj(); }

void TPresentadorPrincipal::En_Reposo() {
  // The network's idle work goes on while the window is hidden and stops once closing is accepted;
  // the rest also needs a visible window.
  if (servicios_.En_Reposo_Red && !cierreAceptado_) servicios_.En_Reposo_Red();
  if (cierreAceptado_ || terminando_ || !vista_.Visible()) return;
  if (!vista_.Minimizada() && !vista_.Maximizada()) {
    const tRect monitor = vista_.Monitor();
    const tRect limites = vista_.Limites();
    if (!Principal_En_Monitor(limites, monitor)) vista_.Fijar_Limites(Rect_Principal_En_Monitor(limites, monitor));
  }
  // Local data: now and then the browsing tables write what they hold, so
  // that a machine that goes down loses less. Two independent draws.
  if (datos_.Sesion_Remota_Activa()) return;
  // Azar(100) gives 0 one time in a hundred, so with two draws about 1.99 % of idle calls write at
  // least once (1 - 0.99 x 0.99).
  if (Azar(100) == 0) datos_.Vaciar_Buffers_Navegando();
  if (Azar(100) == 0) datos_.Vaciar_Buffers_Navegando();
}

void TPresentadorPrincipal::Limites_Cambiados(bool propios) {
  // Once the presenter has set its own bounds, later changes count even when propios is false; the
  // flag is not cleared here.
  if (propios) limitesPropios_ = true;
  // A window moved out of sight (to open in the tray) keeps the bounds it had.
  if (limitesPropios_ && !vista_.Maximizada() && !vista_.Minimizada() && !enBandeja_ &&
      Principal_En_Monitor(vista_.Limites(), vista_.Monitor())) {
    Guardar_Limites();
  }
}

void TPresentadorPrincipal::Guardar_Limites() {
  // The whole record is read first so that Estado survives; only the four bounds change.
  trPosVentana p = Cfg().Leer(cfg::PosPrincipal);
  const tRect r = vista_.Limites();
  p.Left = r.Left;
  p.Top = r.Top;
  p.Width = r.Width;
  p.Height = r.Height;
  Cfg().Fijar(cfg::PosPrincipal, p);
}

// ---- Tray

void TPresentadorPrincipal::Bloquear_Bandeja() {
  // A count, not a flag, so nested blocks work: after two blocks and one release the menu is still
  // off.
  ++bloqueoBandeja_;
  vista_.Menu_Bandeja(false);
}

void TPresentadorPrincipal::Desbloquear_Bandeja() {
  // Stops at zero, so one release too many cannot cancel a later block.
  if (bloqueoBandeja_ > 0) --bloqueoBandeja_;
  vista_.Menu_Bandeja(bloqueoBandeja_ == 0);
}

void TPresentadorPrincipal::Enviar_A_Bandeja() {
  // Without the option there would be no tray icon to return from, so the window is not hidden.
  if (!Cfg().Leer(cfg::BarraTareas)) return;
  vista_.Mostrar_Icono_Bandeja(true, hintBandeja_);
  enBandeja_ = true;
  vista_.Mostrar_Aplicacion(false);
}

void TPresentadorPrincipal::Restaurar_Bandeja() {
  if (!enBandeja_ || bloqueoBandeja_ > 0) return;
  // Held while the password is asked, so another click on the icon does not open a second prompt.
  Bloquear_Bandeja();
  try {
    // No password required, or the right one given. A refusal, or a missing checker, leaves the
    // window in the tray with its icon.
    if (!Cfg().Leer(cfg::ClaveAlRestaurar) ||
        (servicios_.Comprobar_Clave && servicios_.Comprobar_Clave("Restaurar " + Titulo_Base()))) {
      vista_.Mostrar_Aplicacion(true);
      // Completes the maximize that start-up in the tray had to put off.
      if (maximizarPendiente_) {
        maximizarPendiente_ = false;
        vista_.Maximizar();
      }
      if (vista_.Ventana_Habilitada()) vista_.Traer_Al_Frente();
      vista_.Mostrar_Icono_Bandeja(false, hintBandeja_);
      enBandeja_ = false;
    }
  } catch (...) {
    Desbloquear_Bandeja();
    Cursor_Reiniciar(crDefault);
    throw;
  }
  Desbloquear_Bandeja();
  Cursor_Reiniciar(crDefault);
}

void TPresentadorPrincipal::Cerrar_Desde_Bandeja() {
  if (bloqueoBandeja_ > 0) return;
  // The block lasts through the closing question, so the tray menu cannot start another action
  // meanwhile; it is released even if the user decides to stay.
  Bloquear_Bandeja();
  try {
    vista_.Cerrar();
  } catch (...) {
    Desbloquear_Bandeja();
    throw;
  }
  Desbloquear_Bandeja();
}

void TPresentadorPrincipal::Titulo_Bandeja_Pulsado() {
  // Besides the block, the title waits until Mensaje_Inicio has finished.
  if (bloqueoBandeja_ > 0 || !arranqueTerminado_) return;
  Bloquear_Bandeja();
  try {
    Ejecutar(tComando::AcercaDe);
  } catch (...) {
    Desbloquear_Bandeja();
    throw;
  }
  Desbloquear_Bandeja();
}

void TPresentadorPrincipal::Nueva_Tarea_Bandeja() {
  if (bloqueoBandeja_ > 0) return;
  Editar_Tarea(2, false);
}

std::string TPresentadorPrincipal::Texto_Menu_Bandeja() const { return Titulo_Programa(false); }

// ---- Messages

void TPresentadorPrincipal::Mensaje(int mensaje) {
  switch (mensaje) {
    case wmInstanciaAvisada:
      // Another start of the program asks this one to appear. A minimized window is shown, one in
      // the tray goes through Restaurar_Bandeja and its password, and any other, including a tray
      // that is blocked, is only brought to the front.
      if (vista_.Minimizada()) {
        vista_.Mostrar_Aplicacion(true);
      } else if (enBandeja_ && bloqueoBandeja_ == 0) {
        Restaurar_Bandeja();
      } else {
        vista_.Traer_Al_Frente();
      }
      break;
    case wmInicio:
      Mensaje_Inicio();
      break;
    case wmAplicarOpciones:
      Aplicar_Opciones();
      break;
    case wmEditarPaises:
      // Before start-up is finished the request is dropped, not queued again.
      if (arranqueTerminado_) Ejecutar(tComando::EditarPaises);
      break;
    case wmRestaurarBandeja:
      Restaurar_Bandeja();
      break;
    case wmEditarHistorialGrupos:
      Ejecutar(tComando::EditarHistorialGrupos);
      break;
    case wmEditarEventos:
      Ejecutar(tComando::EditarEventos);
      break;
    case wmAyudaDatosInseguros:
      Ayuda(15050);
      break;
    case wmCerrarSinPregunta:
      // Set before the close so that FormCloseQuery accepts it without asking.
      cerrarSinPregunta_ = true;
      vista_.Cerrar();
      break;
    case wmReconectar:
      Ejecutar(tComando::Conectar);
      break;
    default:
      break;
  }
}

// Handles at most one message and returns false when the queue is empty. The message is taken out
// before it is handled, so one whose handler throws is not delivered again.
bool TPresentadorPrincipal::Entregar_Mensaje() {
  int mensaje = 0;
  if (!cola_.Sacar(mensaje)) return false;
  Mensaje(mensaje);
  return true;
}

void TPresentadorPrincipal::Drenar_Mensajes() {
  // Messages posted by a handler are delivered in the same pass, because the queue is asked again
  // after each one.
  while (Entregar_Mensaje()) {
  }
}

}  // namespace nrv
