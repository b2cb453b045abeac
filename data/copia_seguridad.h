// Backup and restore of the local data folder: the work of the dialogs
// "Realizar una copia de seguridad" and "Restaurar una copia de seguridad"
// (their presenters tHacerBackup and tRestaurarBackup; the windows only
// show and forward).
//
// A backup is an archive (data/backup.h) of every "BD*" file of the data
// folder but "BdUnion". Its title is the archive's name enciphered with the
// access-password key, the program's mark. With an access password in
// force the whole archive is enciphered (foundation/core/flujo_cifrado.h)
// under a key derived from the password; the password itself is in no form
// in the file. Archives of the old form (the title followed by the
// password's old stored form, every chunk enciphered with it) are still read
// when the user types that password.
//
// A restore never writes into the live folder: the archive is restored
// into the folder's staging area, every table there is verified, and only
// then the whole set of tables is swapped in (data/cambio_tablas.h). A
// damaged archive, a wrong password, a failed check or a killed process
// leave the live tables as they were.
//
// Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "data/backup.h"
#include "foundation/core/fecha_hora.h"

namespace nrv {

class tConfiguracion;

// What an archive's header tells.
struct tInfoCopia {
  bool Existe = false;
  bool Cifrada = false;         // the enciphered form: a password opens it
  bool DeEstePrograma = false;  // its title marks a backup of this program
  std::string Titulo;           // the deciphered title (plain archives)
  std::string ClaveAntigua;     // old form: the password's stored form after ".bck"
};
// Reads the header; `palabra` opens an enciphered archive (without it, or
// with a wrong one, only Cifrada is known). `extension` ends the title's
// name part in the old form (".bck" backups, ".dat" exports).
tInfoCopia Leer_Info_Copia(const std::string& archivo, const std::optional<std::string>& palabra = {},
                           const std::string& extension = ".bck");

// The old stored form of a password (what archives of the old form carry).
std::string Forma_Antigua_Clave(const std::string& palabraAnsi);

// The "BD*" files of the folder (full paths) a backup holds.
std::vector<std::string> Ficheros_Copia(const std::string& carpeta);

// Writes the archive of `ficheros` with `titulo`; with `palabra`
// (Windows-1252) enciphered under it. The archive appears under its name
// only when complete. False on failure (the archive component reported it).
bool Escribir_Copia(const std::vector<std::string>& ficheros, const std::string& archivo, const std::string& titulo,
                    const std::optional<std::string>& palabra, const TProgressEvent& progreso,
                    const std::function<void()>& procesarMensajes = {});

// How a restore opens the archive: nothing (plain), the password of an
// enciphered one, or the old stored form that keys an old one's chunks.
struct tAperturaCopia {
  std::optional<std::string> Palabra;
  std::string ClaveAntigua;
};
// Restores every file of the archive into the work folder `carpeta` (never
// outside it). False on any failure; errors of the archive component are
// reported by it.
bool Extraer_Archivo(const std::string& archivo, const std::string& carpeta, const tAperturaCopia& apertura,
                     const TProgressEvent& progreso, const std::function<void()>& procesarMensajes = {});

// The password that opens a file, checked by `correcta`: the session's
// first, then what the user types into `pedir` (titled `titulo`), with
// kIntentosClaveCopia wrong entries allowed. Nothing when none opens it,
// after showing `sinAcceso` when it is not empty.
std::optional<std::string> Palabra_Correcta_Archivo(
    tConfiguracion& configuracion, const std::function<std::optional<std::string>(const std::string&)>& pedir,
    const std::string& titulo, const std::function<bool(const std::string&)>& correcta,
    const std::string& sinAcceso);

// Restores the archive into `carpeta` by staging, checking and swapping
// (above). `verificar` checks the staged folder (true: every table sound);
// empty uses Verificar_Tablas_Carpeta. False on any failure, with the live
// folder untouched; errors of the archive component are reported by it.
bool Restaurar_Copia(const std::string& archivo, const std::string& carpeta, const tAperturaCopia& apertura,
                     const TProgressEvent& progreso, const std::function<void()>& procesarMensajes = {},
                     const std::function<bool(const std::string&)>& verificar = {});

// Opens and checks every table of the folder (exclusive, by the engine's
// repair in that folder); false at the first one found unsound or that
// cannot be opened.
bool Verificar_Tablas_Carpeta(const std::string& carpeta);

// ---- The dialogs' presenters

// What the dialogs need from the program; tests give their own.
struct tServiciosCopia {
  std::function<TDateTime()> Ahora;
  std::function<std::string()> Directorio_Datos;
  // The permanent tables: open now? close them; open them again.
  std::function<bool()> Tablas_Abiertas;
  std::function<void()> Cerrar_Tablas;
  std::function<void()> Abrir_Tablas;
  // The access-password prompt (title) -> the typed text, or nothing when
  // cancelled.
  std::function<std::optional<std::string>(const std::string&)> Pedir_Palabra;
  // The structure upgrade of the restored folder (no backup offer).
  std::function<void(const std::string&)> Actualizar_Estructura;
  std::function<void(int)> Progreso;
  std::function<void()> Procesar_Mensajes;
};

inline constexpr const char* kTextoRestaurarInfo =
    "Atención: al restaurar los datos de una copia de seguridad se sustituirá la información que actualmente tiene "
    "el programa por la que se encuentra en dicha copia de seguridad.\r\rAsegúrese bien de que restaura los datos "
    "más actuales.";
// Wrong passwords a restore allows.
inline constexpr int kIntentosClaveCopia = 2;
inline constexpr const char* kSinCopias = "No ha realizado ninguna copia de seguridad";

// The "Última copia de seguridad" text.
std::string Texto_Ultima_Copia(TDateTime ultima, TDateTime ahora);

class tHacerBackup {
 public:
  tHacerBackup(tConfiguracion& configuracion, tServiciosCopia servicios);
  void Mostrar();
  std::string Carpeta;   // the folder edit
  int NombreFich = 0;    // 0 the name holds today's date, 1 not
  std::string Nombre_Archivo() const;
  std::string Ruta_Archivo() const;
  bool Aceptar_Habilitado() const { return !Carpeta.empty() && !ocupado_; }
  bool Protegida() const;
  std::string Texto_Candado() const;
  std::string Texto_Ultima() const;
  bool Ocupado() const { return ocupado_; }
  // "&Aceptar": true when the backup was made (the dialog then closes).
  bool Hacer();

 private:
  tConfiguracion& configuracion_;
  tServiciosCopia servicios_;
  bool ocupado_ = false;
};

class tRestaurarBackup {
 public:
  tRestaurarBackup(tConfiguracion& configuracion, tServiciosCopia servicios);
  void Mostrar();
  std::string Archivo;  // the archive edit
  bool Restaurar_Habilitado() const { return !Archivo.empty() && !ocupado_; }
  std::string Texto_Ultima() const;
  bool Ocupado() const { return ocupado_; }
  // "&Restaurar": true when the data were restored.
  bool Restaurar();

 private:
  // The way to open the archive, asking the password when needed; nothing
  // when it is refused or not this program's.
  std::optional<tAperturaCopia> Abrir(const tInfoCopia& info);
  tConfiguracion& configuracion_;
  tServiciosCopia servicios_;
  bool ocupado_ = false;
};

}  // namespace nrv
