// The configuration file: the one trConfig record of the run, its defaults,
// reading, version migration and writing, and the access password kept in
// it.
//
// The file holds exactly the 34,380 bytes of the record, nothing else. It is
// read once at start (Leer_Config) and written only after that read
// (Grabar_Config does nothing before), always whole, through a temporary
// file renamed over the old one, so a crash leaves the old or the new file.
//
// Reading trusts nothing: a missing file gives the defaults; a file of
// another size is read over the defaults as far as the record reaches; a
// file that cannot be read (permissions, input/output error) is reported
// with "Inicializamos el fichero de configuración por error en su lectura."
// and replaced by the defaults, and the run goes on with them in memory even
// when the file cannot be rewritten; fields a sound file cannot hold take
// their defaults (Reparar_Config).
//
// The access password: the stored form is a verifier, a salted slow hash
// (foundation/core/verificador_clave.h) in the first 50 bytes of the 51-byte
// area at offset 35; without a password the area holds scrambled cover text.
// Files of older versions kept the password scrambled with the
// access-password key at a random place of the area (PosClaveAcceso,
// LonClaveAcceso); reading such a file turns it into a verifier, which the
// next write stores. The password typed at start (ClaveSesion) is kept only
// in memory, scrambled with a session key made at random for each process.
//
// Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "data/registro_config.h"

namespace nrv {

// What the defaults and the password prompt need of the program; the
// program installs the real ones, tests their own.
struct tEntornoConfig {
  // Width in pixels of the monitor the main window is on.
  std::function<int()> Ancho_Monitor = [] { return 1024; };
  // Style bits of the edit font applied to windows now (bold at first start).
  std::function<uint8_t()> Estilo_Fuente_Edicion = [] { return kNegrita; };
  std::function<std::string()> Version_Programa;     // "6.70"; empty: the program's
  std::function<std::string()> Directorio_Config;    // empty: the program's
  std::function<std::string()> Directorio_Datos;     // empty: the program's default "Datos"
  // The access-password dialog: (title, text, key) -> the accepted
  // password, or nothing when cancelled or refused.
  std::function<std::optional<std::string>(const std::string&, const std::string&, const std::string&)>
      Pedir_Palabra_Acceso;
};

// The configuration of one program: the record, its file and the module
// state beside it. The program uses the one global instance (Configuracion);
// tests make their own.
class tConfiguracion {
 public:
  tConfiguracion(std::string fichero, tEntornoConfig entorno = {});

  trConfig& Registro() { return registro_; }
  const std::string& Fichero() const { return fichero_; }
  tEntornoConfig& Entorno() { return entorno_; }
  bool Modificada() const { return modificada_; }

  // Reads the file; true in VersionCambiada when it came from an older
  // version of the program.
  void Leer_Config(bool& VersionCambiada);
  // Writes the record (only after a read or a reset). Raises
  // std::system_error when the file cannot be written; the record is kept.
  void Grabar_Config();

  void Config_Por_Defecto();
  void Config_Por_Defecto_Conservando();
  void Inicializar_Config();
  void Inicializar_Config_Version();
  void Leer_Config_Antigua(const std::string& contenido);
  void Migrar_Config(const std::string& anterior, const std::string& nueva);
  // 0 fonts and colours, 1 fonts, 2 colours.
  void Fuentes_Colores_Por_Defecto(int tipo);
  void Inicializar_Cabecera_Config();

  // Stores a password of 1 to 15 characters (Windows-1252); false, with
  // nothing changed, for any other.
  bool Grabar_Clave_Acceso(const std::string& clave);
  // The stored form (the verifier), or "" without a stored password. It is
  // what the password prompt checks against (Palabra_Acceso_Correcta).
  std::string Leer_Clave_Acceso() const;
  // What the password in force is checked against: the stored form.
  std::string Clave_Acceso_Actual() const;
  // The password typed at start (or stored during this run), in
  // Windows-1252, for work keyed with it (packed data, backups, exports);
  // nothing when none was typed: such work asks it first with
  // Pedir_Clave_Acceso_Inicio(titulo, Leer_Clave_Acceso(), true).
  std::optional<std::string> Palabra_Acceso_Sesion() const;
  // Asks the password (pedir) against the stored form texto and keeps the
  // accepted one for the run; without pedir forgets it. False when the
  // prompt was cancelled or refused.
  bool Pedir_Clave_Acceso_Inicio(const std::string& titulo, const std::string& texto, bool pedir);
  // The session's password as kept (scrambled), and putting it back: a
  // cancelled options dialog undoes a password it stored.
  const std::string& Clave_Sesion_Guardada() const { return claveSesion_; }
  void Restaurar_Clave_Sesion(const std::string& guardada) { claveSesion_ = guardada; }

 private:
  std::string Version_Actual() const;
  void Defectos_En(trConfig& registro) const;
  // A rewrite the reading does itself: when it fails the run goes on.
  void Grabar_Durante_Lectura();
  // A record read from a version before "2.00" (not a first run) returns to
  // its defaults, keeping the header, and is written; the user is warned.
  void Reiniciar_Si_Version_Antigua();
  // The access-password area.
  void Guardar_Verificador(const std::string& ansi);
  std::string Forma_Antigua() const;
  std::string Zona_Verificador() const;
  void Renovar_Clave_Antigua();

  std::string fichero_;
  tEntornoConfig entorno_;
  trConfig registro_;
  bool modificada_ = false;
  std::string claveSesion_;    // the password typed, scrambled
  std::string claveDeSesion_;  // the session key
};

// The configuration file's path for this program: its name in lower case
// with a capital first letter and the extension ".opc", in the folder of
// configuration files.
std::string Nombre_Fichero_Config();

// The program's one configuration and its record.
tConfiguracion& Configuracion();
inline trConfig& Config() { return Configuracion().Registro(); }
// The packed data file's name (Titulo_Base + ".pak").
std::string Fichero_Pak();

inline constexpr const char* kAvisoErrorLecturaConfig =
    "Inicializamos el fichero de configuración por error en su lectura.";
inline constexpr const char* kAvisoVersionConfig =
    "Inicializamos el fichero de configuración por cambio de versión.";

}  // namespace nrv
