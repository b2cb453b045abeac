/*
 * Keeps the program's options in one fixed-size record that is read from and written to its file
 * as raw bytes. Leer_Config must run before the stored options can be used, since construction
 * only sets defaults: it loads the file, repairs it against a default record, resets one that is
 * too old, migrates it to the running version and counts the run. Changes stay in memory until
 * Grabar_Config, which does nothing unless modificada_ is set. The header's password area holds a
 * verifier, while the word typed in this run is kept apart, enciphered with a key made for the
 * run.
 */
#include "data/config.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "foundation/core/avisos.h"
#include "foundation/core/claves.h"
#include "foundation/core/fichero_seguro.h"
#include "foundation/core/rutas.h"
#include "foundation/core/seguridad.h"
#include "foundation/core/textos.h"
#include "foundation/core/titulo_version.h"
#include "foundation/core/verificador_clave.h"
#include "platform/os/codepage.h"

namespace nrv {

namespace {

constexpr tColor kNavy = Color_RGB(0, 0, 128);
// Added to PosClaveAcceso to find where an old-form password starts, counted from the beginning of
// the record.
constexpr uint32_t kBaseClaveAcceso = 42;
constexpr int kMaxClaveAcceso = 15;
constexpr int kLargoCubierta = 50;

// The file's first bytes (at most the record's size) and its full size.
struct tContenido {
  std::string bytes;
  off_t tamano = 0;
};

// Takes the cause from errno, so a caller whose failure does not set it must do so first, as the
// short read below does.
[[noreturn]] void Fallo_Lectura(const std::string& fichero) {
  throw std::system_error(errno, std::generic_category(), "No se puede leer el fichero \"" + fichero + "\"");
}

// Returns the real size of the file along with at most one record of bytes, so that Leer_Config
// can tell a file of the present layout from a shorter or longer one.
tContenido Leer_Fichero(const std::string& fichero) {
  const int fd = ::open(fichero.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fallo_Lectura(fichero);
  tContenido c;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    Fallo_Lectura(fichero);
  }
  c.tamano = st.st_size;
  c.bytes.resize(static_cast<size_t>(std::min<off_t>(st.st_size, kTamanioConfig)));
  size_t leidos = 0;
  while (leidos < c.bytes.size()) {
    const ssize_t n = ::read(fd, c.bytes.data() + leidos, c.bytes.size() - leidos);
    // A read interrupted by a signal has moved no data and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // End of file before the expected count means the file shrank after fstat. read sets no
      // errno for that, so EIO stands for it.
      if (n == 0) errno = EIO;
      ::close(fd);
      Fallo_Lectura(fichero);
    }
    leidos += static_cast<size_t>(n);
  }
  ::close(fd);
  return c;
}

// The scrambled cover of the password area, as a shortstring[50].
void Cubrir_Zona_Clave(trConfig& r, char relleno) {
  const std::string cubierta = Encripta(std::string(kLargoCubierta, relleno), Clave_Acceso_Programa());
  uint8_t* p = r.Bytes().data() + cfg::ZonaClaveAcceso.offset;
  // Clears the whole area first, so that nothing of an earlier password or verifier remains past
  // the cover. The first byte then holds the length and the text follows it.
  std::fill(p, p + cfg::ZonaClaveAcceso.ancho, uint8_t{0});
  p[0] = static_cast<uint8_t>(cubierta.size());
  std::copy(cubierta.begin(), cubierta.end(), p + 1);
}

void Cabecera_Por_Defecto(trConfig& r) {
  std::fill_n(r.Bytes().begin(), kTamanioCabeceraConfig, uint8_t{0});
  // Sorts below a real version, so Leer_Config treats a fresh record as coming from an older one
  // and stamps the running version on it.
  r.Fijar(cfg::Version, "0.00");
  r.Fijar(cfg::HayClaveAcceso, false);
  Cubrir_Zona_Clave(r, static_cast<char>(Aleatorio(256)));
  r.Fijar(cfg::FechaUltBackup, 0.0);
}

// tipo 1 sets the fonts, 2 the colours and 0 both; another value changes nothing. Each screen font
// is derived from an earlier one, so their order matters. On a monitor 1024 wide, forms get size
// 9, edits 9 in bold, memos 10 in bold, and information texts 10 in navy and bold. At 800 or less
// the sizes are 8, 8, 9 and 9, and the information texts are not made bold.
void Fuentes_Colores_En(trConfig& r, int tipo, const tEntornoConfig& entorno) {
  if (tipo == 0 || tipo == 1) {
    const bool ancho = entorno.Ancho_Monitor() > 800;
    const trFuente forms{"Arial", ancho ? 9 : 8, 0, kColorNegro, 1};
    r.Fijar(cfg::FuenteForms, forms);
    r.Fijar(cfg::FuenteGrids, forms);
    trFuente edicion = forms;
    edicion.Estilo = static_cast<uint8_t>(entorno.Estilo_Fuente_Edicion() | kNegrita);
    r.Fijar(cfg::FuenteEdicion, edicion);
    trFuente memo = edicion;
    memo.Tamanio += 1;
    r.Fijar(cfg::FuenteEdicionMemo, memo);
    trFuente info = forms;
    info.Tamanio += 1;
    info.Color = kNavy;
    if (ancho) info.Estilo |= kNegrita;
    r.Fijar(cfg::FuenteInfo, info);
    r.Fijar(cfg::FuenteImp, trFuente{"Tahoma", 8, 0, kColorNegro, 1});
    r.Fijar(cfg::FuenteMemoImp, trFuente{"Tahoma", 11, 0, kColorNegro, 1});
  }
  if (tipo == 0 || tipo == 2) {
    r.Fijar(cfg::ColorTextoResaltado, kNavy);
    r.Fijar(cfg::ColorGrids, 0xFFFFFF);
    r.Fijar(cfg::ColorEspecialGrids, 0xF7F0F4);
    r.Fijar(cfg::ColorControlesInfo, 0xE1FFFF);
    r.Fijar(cfg::ColorCamposConFoco, 0xFFFFE0);
  }
}

std::string Clave_De_Sesion() {
  static const char kLetras[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device azar;
  std::string clave(10, ' ');
  // The array's size includes the closing zero byte, so one is taken off to choose among the 62
  // letters and digits.
  for (char& c : clave) c = kLetras[azar() % (sizeof kLetras - 1)];
  return clave;
}

}  // namespace

// Does not touch the file. The defaults are set in the body because they call entorno_, which has
// to be built by then.
tConfiguracion::tConfiguracion(std::string fichero, tEntornoConfig entorno)
    : fichero_(std::move(fichero)), entorno_(std::move(entorno)), claveDeSesion_(Clave_De_Sesion()) {
  Config_Por_Defecto();
}

// Keeps the first four characters, so "6.00.12" gives "6.00". Versions are compared as texts
// elsewhere, which orders them properly as long as they keep the form of one digit, a point and
// two digits.
std::string tConfiguracion::Version_Actual() const {
  const std::string version = entorno_.Version_Programa ? entorno_.Version_Programa() : Version_Programa();
  return version.substr(0, 4);
}

// Fills any record, not just the object's own: the loading code builds a second one to repair
// against. Everything is zeroed first, so an option not set below starts as zero or off.
void tConfiguracion::Defectos_En(trConfig& r) const {
  r.Poner_Ceros();
  const int ancho = entorno_.Ancho_Monitor();
  for (cBool c : {cfg::PosicionVentanas, cfg::ParamVentanas, cfg::Botonera, cfg::NombresBotones, cfg::BarraEstado,
                  cfg::MaximizarMemos, cfg::AvisarDatosInseguros, cfg::ShowHint, cfg::AvisarBackup,
                  cfg::BarraTareas, cfg::SemanasEnFechas, cfg::VerTabsInfo, cfg::InfTareasNotasDetallado,
                  cfg::ConfirmarBorrar, cfg::VerBarraFiltros, cfg::NumOrdenEquipos, cfg::CambiarVentanaInfo,
                  cfg::RefrescarTareasRed, cfg::ColorPrioridadPlannerItem, cfg::DibujarGradiente})
    r.Fijar(c, true);
  // Both limits are exclusive: a monitor 800 wide gets wrapped toolbars but no bold grids.
  r.Fijar(cfg::GridsBold, ancho > 800);
  r.Fijar(cfg::WrapToolBars, ancho > 640);
  r.Fijar(cfg::DiasBackup, 10);
  r.Fijar(cfg::PosBotonera, 1);
  r.Fijar(cfg::VentanaIni, 5);
  r.Fijar(cfg::MinutosTareaDef, 60);
  r.Fijar(cfg::DisplayUnitPlannerDiario, 30);
  r.Fijar(cfg::NumSegRefrescoTareas, 10);
  r.Fijar(cfg::EstiloListaLookup, 1);
  r.Fijar(cfg::ImporteHoraFacturada, 100.0);
  // Zeroes the whole header before setting its fields, so a header field given a default of its
  // own must be set after this call.
  Cabecera_Por_Defecto(r);
  r.Fijar(cfg::DirBackup, entorno_.Directorio_Config ? entorno_.Directorio_Config() : Directorio_Config());
  r.Fijar(cfg::DirDatos, entorno_.Directorio_Datos ? entorno_.Directorio_Datos() : Directorio_Datos_Defecto());
  Fuentes_Colores_En(r, 0, entorno_);
  std::fill_n(r.Leer(cfg::Conexion).begin(), kTamanioConexion, uint8_t{0});
  r.Fijar(cfg::ServidorPuerto, 12007);
  Opciones_DocRtf_Por_Defecto(r.Leer(cfg::OpcionesDocRtf));
  // Times are fractions of a day: 8:00 is 0.333 and 18:00 is 0.75.
  r.Fijar(cfg::HoraIniTrabajo, 8.0 / 24);
  r.Fijar(cfg::HoraIniAplicada, 8.0 / 24);
  r.Fijar(cfg::HoraFinTrabajo, 18.0 / 24);
  r.Fijar(cfg::HoraFinAplicada, 18.0 / 24);
}

void tConfiguracion::Config_Por_Defecto() { Defectos_En(registro_); }

// Resets the options but puts back the header bytes, with the version, the password area and the
// date of the last backup. They are also put back when a default throws, so a failed reset does
// not lose the password.
void tConfiguracion::Config_Por_Defecto_Conservando() {
  const trConfig copia = registro_;
  const auto restaurar = [&] {
    std::copy_n(copia.Bytes().begin(), kTamanioCabeceraConfig, registro_.Bytes().begin());
  };
  try {
    Config_Por_Defecto();
  } catch (...) {
    restaurar();
    throw;
  }
  restaurar();
}

void tConfiguracion::Fuentes_Colores_Por_Defecto(int tipo) { Fuentes_Colores_En(registro_, tipo, entorno_); }

void tConfiguracion::Inicializar_Cabecera_Config() { Cabecera_Por_Defecto(registro_); }

// A full reset, header included: the password goes too, and Grabar_Config then forgets the
// session's word. Unlike the writes made while loading, a failed write here reaches the caller.
void tConfiguracion::Inicializar_Config() {
  Config_Por_Defecto();
  modificada_ = true;
  Grabar_Config();
}

void tConfiguracion::Inicializar_Config_Version() {
  Config_Por_Defecto_Conservando();
  modificada_ = true;
  Grabar_Config();
  Servicio_Avisos().Mostrar(Titulo_Base(), kAvisoVersionConfig, taAtencion);
}

void tConfiguracion::Grabar_Durante_Lectura() {
  // The run goes on with the record in memory; the next write reports.
  try {
    Grabar_Config();
  } catch (const std::system_error&) {
  }
}

// Leaves alone a record that has not run yet or is at version "2.00" or later. An older one, such
// as "1.90", goes back to defaults but keeps its header, so Leer_Config still sees the old version
// and updates it.
void tConfiguracion::Reiniciar_Si_Version_Antigua() {
  if (registro_.Leer(cfg::NumEjecuciones) <= 0 || registro_.Leer(cfg::Version) >= "2.00") return;
  Config_Por_Defecto_Conservando();
  modificada_ = true;
  Grabar_Durante_Lectura();
  Servicio_Avisos().Mostrar(Titulo_Base(), kAvisoVersionConfig, taAtencion);
}

// Takes a file whose size is not the present one. Its bytes are laid over the defaults from the
// start, so a shorter file keeps the defaults for the fields it lacks, and a longer one was
// already cut by Leer_Fichero.
void tConfiguracion::Leer_Config_Antigua(const std::string& contenido) {
  Config_Por_Defecto();
  std::copy_n(contenido.begin(), std::min<size_t>(contenido.size(), kTamanioConfig), registro_.Bytes().begin());
  trConfig defectos;
  Defectos_En(defectos);
  Reparar_Config(registro_, defectos);
  Reiniciar_Si_Version_Antigua();
  // The reset above sets the flag and writes the file itself; otherwise the record is written now,
  // which gives the file its present size.
  if (!modificada_) {
    modificada_ = true;
    Grabar_Durante_Lectura();
  }
}

void tConfiguracion::Leer_Config(bool& VersionCambiada) {
  VersionCambiada = false;
  struct stat st;
  // Only a missing file counts as a first run. Other failures of stat go on to the reading branch,
  // which reports them.
  if (::stat(fichero_.c_str(), &st) != 0 && errno == ENOENT) {
    Config_Por_Defecto();
    modificada_ = true;
    Grabar_Durante_Lectura();
  } else {
    bool leido = false;
    try {
      const tContenido c = Leer_Fichero(fichero_);
      if (c.tamano == kTamanioConfig) {
        std::copy(c.bytes.begin(), c.bytes.end(), registro_.Bytes().begin());
        trConfig defectos;
        Defectos_En(defectos);
        // The bytes come straight from disk, so they are checked against a default record before
        // any option is used.
        Reparar_Config(registro_, defectos);
        Reiniciar_Si_Version_Antigua();
      } else {
        Leer_Config_Antigua(c.bytes);
      }
      leido = true;
    } catch (const std::system_error&) {
    }
    // After a failed read the run goes on with defaults, and these are written over the file if it
    // can be written.
    if (!leido) {
      Servicio_Avisos().Mostrar(Titulo_Base(), kAvisoErrorLecturaConfig, taError);
      Config_Por_Defecto();
      modificada_ = true;
      Grabar_Durante_Lectura();
    }
  }
  Renovar_Clave_Antigua();
  registro_.Fijar(cfg::NumEjecuciones, registro_.Leer(cfg::NumEjecuciones) + 1);
  const std::string actual = Version_Actual();
  const std::string anterior = registro_.Leer(cfg::Version);
  // Works upwards only: a file left by a later version keeps its version and is not migrated.
  if (anterior < actual) {
    if (registro_.Leer(cfg::NumEjecuciones) > 0) {
      VersionCambiada = true;
      Migrar_Config(anterior, actual);
    }
    registro_.Fijar(cfg::Version, actual);
  }
  // The run count and the version have changed in memory only; the flag makes the next
  // Grabar_Config store them.
  modificada_ = true;
}

// A step runs when the update crosses its version. Going from "5.60" to "6.10" applies both, while
// from "5.80" only the second applies, and that one touches VentanaIni only if it was 4.
void tConfiguracion::Migrar_Config(const std::string& anterior, const std::string& nueva) {
  if (anterior < "5.70" && nueva >= "5.70") registro_.Fijar(cfg::InfTareasNotasDetallado, true);
  if (anterior < "6.00" && nueva >= "6.00" && registro_.Leer(cfg::VentanaIni) == 4) registro_.Fijar(cfg::VentanaIni, 5);
}

void tConfiguracion::Grabar_Config() {
  if (!modificada_) return;
  Reemplazar_Fichero(fichero_, registro_.Bytes());
  // With no password in the record, the word typed in this run has no further use. If the write
  // throws, this is not reached and the word stays.
  if (!registro_.Leer(cfg::HayClaveAcceso)) claveSesion_.clear();
}

void tConfiguracion::Guardar_Verificador(const std::string& ansi) {
  const std::string verificador = Verificador_Clave(ansi);
  uint8_t* zona = registro_.Bytes().data() + cfg::ZonaClaveAcceso.offset;
  std::fill(zona, zona + cfg::ZonaClaveAcceso.ancho, uint8_t{0});
  std::copy(verificador.begin(), verificador.end(), zona);
  registro_.Fijar(cfg::HayClaveAcceso, true);
}

// Cuts the old enciphered password out of the record: position 5 and length 8 give bytes 47 to 54.
// A position below 2, or an end beyond the password area, gives an empty text, so damaged values
// cannot read outside it.
std::string tConfiguracion::Forma_Antigua() const {
  const uint32_t posicion = registro_.Leer(cfg::PosClaveAcceso);
  const uint32_t largo = registro_.Leer(cfg::LonClaveAcceso);
  const uint32_t fin = cfg::ZonaClaveAcceso.offset + cfg::ZonaClaveAcceso.ancho;
  if (posicion < 2 || kBaseClaveAcceso + posicion + largo > fin) return {};
  const auto inicio = registro_.Bytes().begin() + kBaseClaveAcceso + posicion;
  return std::string(inicio, inicio + largo);
}

std::string tConfiguracion::Zona_Verificador() const {
  const auto zona = registro_.Bytes().begin() + cfg::ZonaClaveAcceso.offset;
  return std::string(zona, zona + kTamanioVerificadorClave);
}

// Turns an old-form password into a verifier, once: afterwards the area is recognised as a
// verifier and the call returns at the start. An old form that cannot be located is left as it is.
void tConfiguracion::Renovar_Clave_Antigua() {
  if (!registro_.Leer(cfg::HayClaveAcceso) || Es_Verificador_Clave(Zona_Verificador())) return;
  const std::string antigua = Forma_Antigua();
  if (antigua.empty()) return;
  Guardar_Verificador(Desencripta(antigua, Clave_Acceso_Programa()));
}

bool tConfiguracion::Grabar_Clave_Acceso(const std::string& clave) {
  // The limit of 15 is checked after conversion to code page 1252, where an accented letter takes
  // one byte instead of the two it has in UTF-8.
  const std::string ansi = platform::os::Utf8ToCp1252(clave);
  if (ansi.empty() || ansi.size() > kMaxClaveAcceso) return false;
  Guardar_Verificador(ansi);
  claveSesion_ = Encripta(ansi, claveDeSesion_);
  return true;
}

// The result has two possible forms, the verifier or the old enciphered text, so a caller must
// tell them apart; it is empty when no password is set.
std::string tConfiguracion::Leer_Clave_Acceso() const {
  if (!registro_.Leer(cfg::HayClaveAcceso)) return {};
  std::string verificador = Zona_Verificador();
  if (Es_Verificador_Clave(verificador)) return verificador;
  return Forma_Antigua();
}

std::string tConfiguracion::Clave_Acceso_Actual() const { return Leer_Clave_Acceso(); }

std::optional<std::string> tConfiguracion::Palabra_Acceso_Sesion() const {
  if (claveSesion_.empty()) return std::nullopt;
  return Desencripta(claveSesion_, claveDeSesion_);
}

// Without pedir any earlier word is dropped and the start goes on. Otherwise false means there is
// no prompt or the user cancelled it; an empty answer gives true but leaves no session word.
bool tConfiguracion::Pedir_Clave_Acceso_Inicio(const std::string& titulo, const std::string& texto, bool pedir) {
  if (!pedir) {
    claveSesion_.clear();
    return true;
  }
  if (!entorno_.Pedir_Palabra_Acceso) return false;
  const std::optional<std::string> entrada = entorno_.Pedir_Palabra_Acceso(titulo, texto, Clave_Acceso_Programa());
  if (!entrada) return false;
  const std::string ansi = platform::os::Utf8ToCp1252(*entrada);
  claveSesion_ = ansi.empty() ? std::string() : Encripta(ansi, claveDeSesion_);
  return true;
}

std::string Nombre_Fichero_Config() {
  return Ruta_Fichero(Directorio_Config(), Primera_Mayuscula(Minusculas(Nombre_Programa(false))) + ".opc");
}

// Built on the first call and shared from then on. It holds defaults until Leer_Config is called
// on it.
tConfiguracion& Configuracion() {
  static tConfiguracion configuracion(Nombre_Fichero_Config());
  return configuracion;
}

std::string Fichero_Pak() { return Titulo_Base() + ".pak"; }

}  // namespace nrv
