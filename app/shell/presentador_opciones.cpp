/*
 * Holds the state of the options dialog apart from its widgets. Llenar copies the configuration
 * into a map of values by control name, Fijar changes that map, and Aceptar validates it and
 * writes it back through Leer_Controles before saving. Some commands (defaults, fonts, password)
 * change the live configuration at once, so Mostrar must run first: it keeps the copy that Cerrar
 * puts back when the dialog is cancelled. Valores_Cambiados tells the view to read the values and
 * enabled states again.
 */
#include "app/shell/presentador_opciones.h"

#include <cmath>
#include <cstdio>

#include "data/globales.h"
#include "foundation/core/fecha_hora.h"
#include "foundation/core/util_internet.h"

namespace nrv {

namespace {

// Replaces the first "%s" literally; a pattern without one is returned as it is.
std::string Con_Texto(const char* patron, const std::string& texto) {
  const std::string plantilla = patron;
  const size_t donde = plantilla.find("%s");
  if (donde == std::string::npos) return plantilla;
  return plantilla.substr(0, donde) + texto + plantilla.substr(donde + 2);
}

// Takes the time from the fraction of a day and drops whole days: 0.75 gives 1080 minutes,
// "18:00". The last remainder matters when rounding reaches midnight: 0.9999 rounds to 1440
// minutes and becomes "00:00", not "24:00".
std::string Hora_Texto(double hora) {
  const int minutos = static_cast<int>(std::lround(std::fmod(std::fabs(hora), 1.0) * 24 * 60)) % (24 * 60);
  char texto[8];
  std::snprintf(texto, sizeof texto, "%02d:%02d", minutos / 60, minutos % 60);
  return texto;
}

// Zero is shown as an empty field. Other values keep up to ten significant digits and use a
// decimal comma, so 12.5 gives "12,5".
std::string Numero_Texto(double valor) {
  if (valor == 0) return {};
  char texto[32];
  std::snprintf(texto, sizeof texto, "%.10g", valor);
  std::string resultado = texto;
  for (char& c : resultado) {
    if (c == '.') c = ',';
  }
  return resultado;
}

bool Visible_En(const tOpcion& opcion, bool multiusuario) {
  // The second part compares two booleans: an option of a single edition is visible when "is
  // multiuser" has the same answer for the option and for the program.
  return opcion.Edicion == tEdicionOpcion::Ambas || (opcion.Edicion == tEdicionOpcion::Multiusuario) == multiusuario;
}

}  // namespace

// Static, so the pages outlast the dialog's presenter. The order is page, windows subpage,
// appearance subpage, as Cerrar writes them.
int TPresentadorOpciones::PaginasRecordadas[3] = {0, 0, 0};

TPresentadorOpciones::TPresentadorOpciones(tConfiguracion& configuracion, tServiciosOpciones servicios)
    : configuracion_(configuracion), servicios_(std::move(servicios)) {}

// A service passed in takes the place of the global one; it is not owned here and must outlive the
// presenter.
tServicioAvisos& TPresentadorOpciones::Avisos() { return servicios_.Avisos ? *servicios_.Avisos : Servicio_Avisos(); }

bool TPresentadorOpciones::Preguntar(const std::string& titulo, const std::string& texto) {
  return Avisos().Preguntar(titulo, texto, false, taConfirmacion, baSiNo);
}

void TPresentadorOpciones::Mostrar() {
  // The copy is taken before anything can change the configuration; the session password is kept
  // apart because the record copy alone does not restore it.
  copia_ = Cfg();
  claveSesion_ = configuracion_.Clave_Sesion_Guardada();
  // The switch is frozen at this moment, so resetting the defaults while the dialog is open does
  // not lift the password question of the security page.
  claveSeguridadAlMostrar_ = Cfg().Leer(cfg::ClaveSeguridad);
  seguridadConcedida_ = false;
  pagina_ = anterior_ = servicios_.Multiusuario ? pgoServidor : pgoGeneral;
  Llenar();
}

// Cancelling undoes the commands that wrote straight to the configuration in memory. The pages are
// remembered in both cases.
void TPresentadorOpciones::Cerrar(bool aceptado) {
  if (!aceptado) {
    Cfg() = copia_;
    configuracion_.Restaurar_Clave_Sesion(claveSesion_);
  }
  PaginasRecordadas[0] = pagina_;
  PaginasRecordadas[1] = ventanas_;
  PaginasRecordadas[2] = apariencia_;
}

void TPresentadorOpciones::Avisar_Cambio() {
  if (Valores_Cambiados) Valores_Cambiados();
}

// Replaces every value in the map, so edits not yet accepted are lost. It loads the options of
// both editions; Leer_Controles picks the visible ones when writing.
void TPresentadorOpciones::Llenar() {
  // While this is set, Fijar only stores: its rules and questions must not react to values that
  // are merely being loaded.
  cargando_ = true;
  const trConfig& c = Cfg();
  for (const tOpcion& o : Opciones_Programa()) {
    tValorOpcion valor;
    switch (o.Tipo) {
      case tTipoOpcion::Casilla: valor = c.Leer(cBool{o.Offset}); break;
      case tTipoOpcion::Lista: {
        const int guardado = o.Ancho == 4 ? c.Leer(cI32{o.Offset}) : c.Leer(cU8{o.Offset});
        // The list index is the stored number less the option's offset: stored 3 with offset 1
        // selects entry 2. Leer_Controles adds the offset back.
        int indice = guardado - o.Desfase;
        // Compression is a two-way choice: stored 6 is entry 1 and any other number is entry 0.
        if (o.Offset == cfg::ServidorCompresion.offset) indice = guardado == 6 ? 1 : 0;
        valor = indice;
        break;
      }
      case tTipoOpcion::Texto:
      case tTipoOpcion::Carpeta: valor = c.Leer(cTexto{o.Offset, static_cast<uint8_t>(o.Ancho)}); break;
      case tTipoOpcion::Ip: valor = Formatear_IP(c.Leer(cTexto{o.Offset, static_cast<uint8_t>(o.Ancho)})); break;
      case tTipoOpcion::Entero: valor = std::to_string(c.Leer(cI32{o.Offset})); break;
      case tTipoOpcion::Hora: valor = Hora_Texto(c.Leer(cF64{o.Offset})); break;
      case tTipoOpcion::Real: valor = Numero_Texto(c.Leer(cF64{o.Offset})); break;
      case tTipoOpcion::Pais: valor = static_cast<int>(c.Leer(cU16{o.Offset})); break;
      case tTipoOpcion::Fuente: valor = c.Leer(cFuente{o.Offset}); break;
      case tTipoOpcion::Color: valor = c.Leer(cColor{o.Offset}); break;
    }
    valores_[o.Control] = valor;
  }
  ot_ = servicios_.Leer_Parametros_OT ? servicios_.Leer_Parametros_OT() : tParametrosOT{};
  // Remembered so that Aceptar can tell whether the user changed the number.
  numOTMostrado_ = ot_.UltNumOT;
  cargando_ = false;
  Avisar_Cambio();
}

// The value is stored first and the rules then correct it or others. They write to the map
// directly, so one rule does not set off another through Fijar.
void TPresentadorOpciones::Fijar(const std::string& control, tValorOpcion valor) {
  valores_[control] = std::move(valor);
  if (cargando_) return;
  // The two password switches exclude each other.
  if (control == "ClaveOpciones" && Casilla(control)) valores_["ClaveSeguridad"] = false;
  if (control == "ClaveSeguridad" && Casilla(control)) valores_["ClaveOpciones"] = false;
  if ((control == "VerRegBorrar" || control == "ConfirmarBorrar") && !Casilla("VerRegBorrar") &&
      !Casilla("ConfirmarBorrar")) {
    // This only warns; both switches stay off.
    Avisos().Mostrar("", kAvisoBorradoSinConfirmar, taAtencion);
  }
  if (control == "DatosEncriptados") {
    // Turning encryption off needs a confirmation only when a password exists. A refusal ticks the
    // box again, and the next step then also ticks the password at start.
    if (!Casilla(control) && Cfg().Leer(cfg::HayClaveAcceso) &&
        !Preguntar("Desactivar encriptación de datos", kPreguntaDesencriptar)) {
      valores_[control] = true;
    }
    if (Casilla(control)) valores_["ClaveAlArrancar"] = true;
  }
  Avisar_Cambio();
}

// Uses the values on screen, not the saved ones, so dependent controls follow at once. The
// password flag is the exception: it comes from the configuration, which the password commands
// change directly.
tHabilitadosOpciones TPresentadorOpciones::Habilitados() const {
  tHechosOpciones h;
  h.Multiusuario = servicios_.Multiusuario;
  h.Pagina = pagina_;
  h.PaginaVentanas = ventanas_;
  h.PaginaApariencia = apariencia_;
  h.RefrescarTareasRed = Casilla("RefrescarTareasRed");
  h.Botonera = Casilla("Botonera");
  h.BarraTareas = Casilla("BarraTareas");
  h.AvisarBackup = Casilla("AvisarBackup");
  h.NumOTAuto = ot_.NumOTAuto;
  h.TextoPieInformes = Casilla("TextoPieInformes");
  h.TextoCabInformes = Casilla("TextoCabInformes");
  h.HayClaveAcceso = configuracion_.Registro().Leer(cfg::HayClaveAcceso);
  h.GrupoOT = servicios_.GrupoOT;
  return Habilitar_Opciones(h);
}

// Returns false when the security page is refused, and the view must then go back to the page held
// here. The subpages are taken over even in that case.
bool TPresentadorOpciones::Cambiar_Pagina(int pagina, int ventanas, int apariencia) {
  ventanas_ = ventanas;
  apariencia_ = apariencia;
  // The password is asked on entering from another page, if the switch was on at showing, a
  // password exists and access has not yet been granted.
  if (pagina == pgoSeguridad && pagina != pagina_ && claveSeguridadAlMostrar_ && !seguridadConcedida_ &&
      Cfg().Leer(cfg::HayClaveAcceso)) {
    // Without a service to check the password, access is refused.
    const bool concedida = servicios_.Comprobar_Clave && servicios_.Comprobar_Clave("Acceso a las opciones de seguridad");
    if (!concedida) {
      pagina_ = anterior_;
      Avisar_Cambio();
      return false;
    }
  }
  pagina_ = anterior_ = pagina;
  // An entry without a question also counts as granted, so a user who sets the first password here
  // can leave and return without being asked for it.
  if (pagina == pgoSeguridad) seguridadConcedida_ = true;
  Avisar_Cambio();
  return true;
}

void TPresentadorOpciones::Por_Defecto() {
  if (!Preguntar("Asignar opciones por defecto", kPreguntaDefecto)) return;
  // Takes effect in memory at once; Cerrar undoes it on cancel.
  configuracion_.Config_Por_Defecto_Conservando();
  Llenar();
}

void TPresentadorOpciones::Apariencia_Por_Defecto(int tipo) {
  // `tipo` indexes the question texts directly, so it must be a valid position in that array.
  if (!Preguntar("Asignar opciones de apariencia por defecto", kPreguntaApariencia[tipo])) return;
  configuracion_.Fuentes_Colores_Por_Defecto(tipo);
  Llenar();
}

void TPresentadorOpciones::Propagar_Fuente() {
  if (!Preguntar("", kPreguntaPropagar)) return;
  // Read from the map because the general font may have been chosen without being accepted yet.
  const trFuente general = std::get<trFuente>(Valor("FuenteForms"));
  Cfg().Fijar(cfg::FuenteForms, general);
  for (cFuente campo : {cfg::FuenteGrids, cfg::FuenteEdicion, cfg::FuenteInfo, cfg::FuenteEdicionMemo}) {
    // Each font keeps its other attributes, such as size and style; only the name, cut to the
    // allowed length, and the character set are taken over.
    trFuente fuente = Cfg().Leer(campo);
    fuente.Nombre = general.Nombre.left(kMaxNombreFuente);
    fuente.Juego = general.Juego;
    Cfg().Fijar(campo, fuente);
  }
  // Only the five font values are reloaded. Calling Llenar here would discard the other pending
  // edits.
  for (const char* control : {"FuenteForms", "FuenteGrids", "FuenteEdicion", "FuenteInfo", "FuenteEdicionMemo"})
    valores_[control] = Cfg().Leer(cFuente{Opcion(control).Offset});
  Avisar_Cambio();
}

void TPresentadorOpciones::Introducir_Clave() {
  if (!servicios_.Nueva_Clave) return;
  const std::optional<std::string> clave = servicios_.Nueva_Clave();
  // No value means the user cancelled; a password that could not be stored also ends here, with
  // nothing changed on screen.
  if (!clave || !configuracion_.Grabar_Clave_Acceso(*clave)) return;
  if (!servicios_.Multiusuario) valores_["ClaveAlArrancar"] = true;
  Avisar_Cambio();
}

void TPresentadorOpciones::Eliminar_Clave() {
  if (!Preguntar("Eliminar clave de acceso", kPreguntaEliminarClave)) return;
  trConfig& c = Cfg();
  // The switches that depend on a password go off together with it, encryption included, so none
  // is left on without one.
  for (cBool campo : {cfg::HayClaveAcceso, cfg::DatosEncriptados, cfg::ClaveAlArrancar, cfg::ClaveAlRestaurar,
                      cfg::ClaveOpciones}) {
    c.Fijar(campo, false);
  }
  Llenar();
}

// Returns nothing on success. All checks come before the first write, so a failed one leaves the
// configuration as it was; the error names the page, subpage (-1 for none) and control to go to.
std::optional<tErrorOpciones> TPresentadorOpciones::Aceptar() {
  if (!servicios_.Multiusuario) {
    const std::string carpeta = Texto("DirDatos");
    const bool validos = servicios_.Datos_Validos ? servicios_.Datos_Validos(carpeta) : Directorio_Datos_Valido(carpeta);
    if (!validos) return tErrorOpciones{Con_Texto(kNoHayDatos, carpeta), taError, pgoDirectorios, -1, "DirDatos"};
  }
  TDateTime inicio = 0, fin = 0;
  for (const char* control : {"HoraIniTrabajo", "HoraFinTrabajo"}) {
    TDateTime hora = 0;
    if (!TryStrToTime(Texto(control), hora))
      return tErrorOpciones{kCampoEnBlanco, taAtencion, pgoVentanas, pgvPlanificadores, control};
    (std::string(control) == "HoraIniTrabajo" ? inicio : fin) = hora;
  }
  // Equal hours are refused too: 08:00 to 08:00 is not a working day.
  if (fin <= inicio) return tErrorOpciones{kHoraFinalMenor, taError, pgoVentanas, pgvPlanificadores, "HoraFinTrabajo"};

  Leer_Controles();
  trConfig& c = Cfg();
  if (servicios_.Multiusuario) c.Fijar(cfg::ServidorClave, "");
  // Must follow Leer_Controles, since it adjusts the hours just written, and precede Grabar_Config
  // so that the adjusted end is what gets saved.
  c.Fijar(cfg::HoraFinTrabajo, Hora_Fin_Ajustada(c.Leer(cfg::HoraIniTrabajo), c.Leer(cfg::HoraFinTrabajo),
                                                 c.Leer(cfg::DisplayUnitPlannerDiario)));
  if (servicios_.GrupoOT && servicios_.Grabar_Parametros_OT) {
    // Another user holding the parameters drops these changes without a message.
    servicios_.Grabar_Parametros_OT(ot_, ot_.UltNumOT != numOTMostrado_);
  }
  configuracion_.Grabar_Config();
  if (servicios_.Textos_Campos_Logicos) servicios_.Textos_Campos_Logicos();
  return std::nullopt;
}

// The reverse of Llenar. Each value must hold the type its option expects, because std::get throws
// on any other.
void TPresentadorOpciones::Leer_Controles() {
  trConfig& c = Cfg();
  for (const tOpcion& o : Opciones_Programa()) {
    // Options of the other edition are not written, so their stored values survive.
    if (!Visible_En(o, servicios_.Multiusuario)) continue;
    const tValorOpcion& valor = Valor(o.Control);
    const cTexto texto{o.Offset, static_cast<uint8_t>(o.Ancho)};
    switch (o.Tipo) {
      case tTipoOpcion::Casilla: c.Fijar(cBool{o.Offset}, std::get<bool>(valor)); break;
      case tTipoOpcion::Lista: {
        int guardado = std::get<int>(valor) + o.Desfase;
        if (o.Offset == cfg::ServidorCompresion.offset) guardado = std::get<int>(valor) == 1 ? 6 : 0;
        if (o.Ancho == 4) {
          c.Fijar(cI32{o.Offset}, guardado);
        } else {
          c.Fijar(cU8{o.Offset}, static_cast<uint8_t>(guardado));
        }
        break;
      }
      case tTipoOpcion::Texto: {
        std::string t = std::get<std::string>(valor);
        // The host loses its outer spaces, and one made only of spaces becomes empty; other texts
        // are stored as typed.
        if (o.Offset == cfg::ServidorHost.offset) {
          const size_t a = t.find_first_not_of(' '), b = t.find_last_not_of(' ');
          t = a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
        }
        c.Fijar(texto, t);
        break;
      }
      case tTipoOpcion::Carpeta: c.Fijar(texto, std::get<std::string>(valor)); break;
      case tTipoOpcion::Ip: c.Fijar(texto, Formatear_IP(std::get<std::string>(valor))); break;
      case tTipoOpcion::Entero: c.Fijar(cI32{o.Offset}, Entero_Opcion(o.Control, std::get<std::string>(valor))); break;
      case tTipoOpcion::Hora: {
        TDateTime hora = 0;
        // An unreadable hour leaves the stored one in place. Aceptar has already checked the two
        // working hours.
        if (TryStrToTime(std::get<std::string>(valor), hora)) c.Fijar(cF64{o.Offset}, hora);
        break;
      }
      case tTipoOpcion::Real: c.Fijar(cF64{o.Offset}, Importe_Hora_Opcion(std::get<std::string>(valor))); break;
      // A negative index becomes 0 before the cast; otherwise -1 would be stored as 65535.
      case tTipoOpcion::Pais: c.Fijar(cU16{o.Offset}, static_cast<uint16_t>(std::max(0, std::get<int>(valor)))); break;
      case tTipoOpcion::Fuente: {
        trFuente fuente = std::get<trFuente>(valor);
        // The print font is stored with size 8 and no style, whatever was chosen.
        if (o.Offset == cfg::FuenteImp.offset) {
          fuente.Tamanio = 8;
          fuente.Estilo = 0;
        }
        c.Fijar(cFuente{o.Offset}, fuente);
        break;
      }
      case tTipoOpcion::Color: c.Fijar(cColor{o.Offset}, std::get<tColor>(valor)); break;
    }
  }
}

}  // namespace nrv
