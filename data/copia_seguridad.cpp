/*
 * Writes the data tables into one archive, reads what an archive is, and restores it, with the
 * logic of both dialogs. A backup lists the table files and packs them, through an enciphering
 * stream when the program has an access password. A restore first identifies the archive and
 * obtains its password, then extracts into a preparation folder, verifies the tables there and
 * only then confirms the change. Both dialogs close the tables before touching the files and
 * reopen them on success, failure or exception. Passwords and titles are handled as Windows-1252
 * bytes throughout.
 */
#include "data/copia_seguridad.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDate>
#include <QFileInfo>
#include <filesystem>
#include <fstream>
#include <functional>

#include "data/cambio_tablas.h"
#include "data/config.h"
#include "data/globales.h"
#include "data/util_korvex.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"
#include "foundation/core/avisos.h"
#include "foundation/core/claves.h"
#include "foundation/core/cursor_espera.h"
#include "foundation/core/flujo_cifrado.h"
#include "foundation/core/rutas.h"
#include "foundation/core/seguridad.h"
#include "foundation/core/textos.h"
#include "foundation/core/textos_fecha.h"
#include "foundation/core/titulo_version.h"
#include "foundation/ui/error_handler.h"
#include "platform/os/codepage.h"

namespace fs = std::filesystem;
using korvex::components::GetDefaultSession;
using korvex::components::TKORVEXTable;

namespace nrv {

namespace {

constexpr const char* kExtension = ".bck";

std::string Ansi(const std::string& utf8) { return platform::os::Utf8ToCp1252(utf8); }

// The title arrives deciphered, in Windows-1252, so the program's title is converted before
// searching. Either text is accepted at any position.
bool Titulo_De_Este_Programa(const std::string& titulo) {
  return titulo.find(Ansi("Backup " + Titulo_Base())) != std::string::npos ||
         titulo.find("Backup Tareas") != std::string::npos;
}

// Reads the title of a plain archive, or of the plain text of an enciphered
// one, through the archive component.
std::string Titulo_Archivo(const std::string& archivo, std::istream* flujo) {
  TBackupFile copia;
  // Errors reported through this event are dropped: the function is also tried on files that are
  // not backups, and the caller judges by the title alone.
  copia.OnError = [](TBackupFile&, int32_t, const std::string&) {};
  copia.InputStream = flujo;
  std::string titulo;
  // The name ":STREAM" makes the component read from InputStream instead of opening a file.
  copia.ReadHeader(flujo ? ":STREAM" : archivo, nullptr, titulo);
  return titulo;
}

void Llenar_Info(tInfoCopia& info, const std::string& titulo, const std::string& extension) {
  info.Titulo = Desencripta(titulo, Clave_Acceso_Programa());
  info.DeEstePrograma = Titulo_De_Este_Programa(info.Titulo);
  // The position found in the deciphered title is used in the enciphered one, which relies on both
  // having the same length byte for byte. With "Backup x.bck" the extension is at 8 and 4 long, so
  // whatever follows byte 12 of the raw title is the old password form; a title ending there
  // leaves it empty.
  const size_t fin = Minusculas(info.Titulo).find(extension);
  if (fin != std::string::npos && fin + extension.size() < titulo.size())
    info.ClaveAntigua = titulo.substr(fin + extension.size());
}

// Gives the day of the last modification without the time, or 0 when the file has no valid date.
TDateTime Fecha_Fichero(const std::string& ruta) {
  const QDate dia = QFileInfo(QString::fromStdString(ruta)).lastModified().date();
  return dia.isValid() ? EncodeDate(dia.year(), dia.month(), dia.day()) : 0;
}

bool Sincronizar_Fichero(const std::string& ruta) {
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The descriptor is closed whatever fsync answers, and the answer is returned afterwards.
  const bool bien = ::fsync(fd) == 0;
  ::close(fd);
  return bien;
}

}  // namespace

// The result is compared byte for byte with the form kept in old archives, so the password must
// already be in Windows-1252.
std::string Forma_Antigua_Clave(const std::string& palabraAnsi) {
  return Encripta(palabraAnsi, Clave_Acceso_Programa());
}

// Fills in as much as can be known. An enciphered archive read without a password, or with a wrong
// one, yields only Existe and Cifrada; its title needs the right password.
tInfoCopia Leer_Info_Copia(const std::string& archivo, const std::optional<std::string>& palabra,
                           const std::string& extension) {
  tInfoCopia info;
  std::error_code error;
  info.Existe = fs::is_regular_file(archivo, error);
  if (!info.Existe) return info;
  info.Cifrada = Es_Fichero_Cifrado(archivo);
  if (!info.Cifrada) {
    // A damaged or foreign file is not an error here: the fields not reached keep their initial
    // values.
    try {
      Llenar_Info(info, Titulo_Archivo(archivo, nullptr), extension);
    } catch (const std::exception&) {
    }
    return info;
  }
  if (!palabra) return info;
  std::ifstream fichero(archivo, std::ios::binary);
  tEntradaCifrada entrada(fichero, *palabra);
  if (entrada.Fallo()) return info;
  try {
    Llenar_Info(info, Titulo_Archivo(archivo, &entrada), extension);
  } catch (const std::exception&) {
  }
  // The password has already opened the stream, so an old form after the title has no use;
  // ClaveAntigua is filled only for plain archives.
  info.ClaveAntigua.clear();
  return info;
}

std::vector<std::string> Ficheros_Copia(const std::string& carpeta) {
  std::vector<std::string> ficheros;
  std::error_code error;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const fs::directory_entry& e : fs::directory_iterator(carpeta, error)) {
    if (!e.is_regular_file()) continue;
    const std::string nombre = e.path().filename().string();
    const std::string mayus = Mayusculas(nombre);
    // Takes names beginning with "BD" in any mixture of case, except those containing "BDUNION".
    // Subfolders are not entered.
    if (!mayus.starts_with("BD") || mayus.find("BDUNION") != std::string::npos) continue;
    ficheros.push_back(e.path().string());
  }
  // The directory gives its entries in no fixed order; sorting makes the order in the archive
  // repeatable.
  std::sort(ficheros.begin(), ficheros.end());
  return ficheros;
}

bool Escribir_Copia(const std::vector<std::string>& ficheros, const std::string& archivo, const std::string& titulo,
                    const std::optional<std::string>& palabra, const TProgressEvent& progreso,
                    const std::function<void()>& procesarMensajes) {
  TBackupFile copia;
  copia.BackupTitle = titulo;
  copia.CompressionLevel = clMax;
  copia.SetBackupMode(bmAll);
  copia.RestoreMode = rmAll;
  copia.OnProgress = progreso;
  copia.ProcessMessages = procesarMensajes;
  // Without a password the component writes directly under the final name; the work file below
  // serves only enciphered archives.
  if (!palabra) return copia.MakeBackup(ficheros, archivo);
  // Enciphered: written whole under a work name, flushed, then renamed.
  const std::string obra = archivo + ".nrvtmp";
  bool hecho = false;
  {
    std::ofstream fichero(obra, std::ios::binary | std::ios::trunc);
    if (fichero) {
      tSalidaCifrada salida(fichero, *palabra);
      copia.OutputStream = &salida;
      // Terminar must come after the whole archive is written and before the file is closed, and
      // it is skipped when MakeBackup fails.
      hecho = copia.MakeBackup(ficheros, ":STREAM") && salida.Terminar();
      fichero.close();
      // The last buffered bytes may fail to be written only at close, so the stream is checked
      // again after it.
      hecho = hecho && static_cast<bool>(fichero);
    }
  }
  std::error_code error;
  // The data is flushed to disk before the rename, so the final name does not come to stand for
  // contents still unwritten. The work file is in the same folder, which lets the rename replace
  // an older archive in one step.
  if (hecho && Sincronizar_Fichero(obra)) {
    fs::rename(obra, archivo, error);
    if (!error) return true;
  }
  // Reached after any failure. An earlier archive under the final name is untouched, and a failure
  // of this removal is ignored.
  fs::remove(obra, error);
  return false;
}

// Stops at the first table that fails and records it in the error log. A folder without .DAT files
// passes, so Restaurar_Copia first checks that something was extracted.
bool Verificar_Tablas_Carpeta(const std::string& carpeta) {
  if (!GetDefaultSession().Active()) GetDefaultSession().Open();
  // The session needs the tables' password before the first of them is opened.
  GetDefaultSession().AddPassword(Clave_Tablas());
  // Unlike Ficheros_Copia, this iterator throws when the folder cannot be read, so an unreadable
  // folder does not pass as verified.
  for (const fs::directory_entry& e : fs::directory_iterator(carpeta)) {
    if (!e.is_regular_file() || Mayusculas(e.path().extension().string()) != ".DAT") continue;
    try {
      TKORVEXTable tabla;
      tabla.SetDatabaseName(carpeta);
      tabla.SetTableName(e.path().stem().string());
      tabla.SetExclusive(true);
      if (!tabla.RepairTable(false)) {
        Registrar_Error(QString::fromStdString("Tabla dañada en la copia de seguridad: " + e.path().string()));
        return false;
      }
    } catch (const std::exception& fallo) {
      Registrar_Error(QString::fromStdString(std::string("Tabla no válida en la copia de seguridad: ") +
                                             e.path().string() + ": " + fallo.what()));
      return false;
    }
  }
  return true;
}

bool Extraer_Archivo(const std::string& archivo, const std::string& carpeta, const tAperturaCopia& apertura,
                     const TProgressEvent& progreso, const std::function<void()>& procesarMensajes) {
  TBackupFile copia;
  copia.RestoreMode = rmAll;
  copia.RestoreFullPath = false;
  copia.OnProgress = progreso;
  copia.ProcessMessages = procesarMensajes;
  // Used for old plain archives, whose password is the stored form itself; it is empty for the
  // others.
  copia.Password = apertura.ClaveAntigua;
  if (!apertura.Palabra) return copia.RestoreBackup(archivo, carpeta);
  std::ifstream fichero(archivo, std::ios::binary);
  if (!fichero) return false;
  tEntradaCifrada entrada(fichero, *apertura.Palabra);
  // A stream that already failed on opening, as with a wrong password, ends here before anything
  // is extracted.
  if (entrada.Fallo()) return false;
  copia.InputStream = &entrada;
  // The component's success is not enough: the stream must also be at its end and complete, so a
  // truncated archive or one with added data is rejected.
  const bool hecho = copia.RestoreBackup(":STREAM", carpeta);
  // Everything up to the last authentic frame, and nothing after it.
  return hecho && entrada.peek() == std::char_traits<char>::eof() && entrada.Completa();
}

// Extracts and checks in the preparation folder; until Confirmar every return leaves the change
// unconfirmed. The order matters, because a table must be verified before it takes the place of a
// live one.
bool Restaurar_Copia(const std::string& archivo, const std::string& carpeta, const tAperturaCopia& apertura,
                     const TProgressEvent& progreso, const std::function<void()>& procesarMensajes,
                     const std::function<bool(const std::string&)>& verificar) {
  tCambioTablas cambio(carpeta);
  const bool hecho = Extraer_Archivo(archivo, cambio.Preparacion(), apertura, progreso, procesarMensajes);
  // An archive that extracts without error but yields no tables counts as a failure.
  if (!hecho || cambio.Preparados().empty()) return false;
  if (!(verificar ? verificar(cambio.Preparacion()) : Verificar_Tablas_Carpeta(cambio.Preparacion()))) return false;
  Borrar_Copias_Obsoletas(cambio.Preparacion(), "Bd*", false);
  cambio.Confirmar();
  return true;
}

// Tries the session's password first without asking, then asks until one is correct, the prompt is
// cancelled or the attempts run out. The password found is returned in Windows-1252 and is not
// stored in the session.
std::optional<std::string> Palabra_Correcta_Archivo(
    tConfiguracion& configuracion, const std::function<std::optional<std::string>(const std::string&)>& pedir,
    const std::string& titulo, const std::function<bool(const std::string&)>& correcta,
    const std::string& sinAcceso) {
  tServicioAvisos& avisos = Servicio_Avisos();
  // Shared by cancelling, running out of attempts and having no prompt; an empty sinAcceso refuses
  // without a notice.
  const auto negar = [&]() -> std::optional<std::string> {
    if (!sinAcceso.empty()) avisos.Mostrar("Atención", sinAcceso, taAtencion);
    return std::nullopt;
  };
  std::optional<std::string> palabra = configuracion.Palabra_Acceso_Sesion();
  int intentos = 0;
  while (!palabra || !correcta(*palabra)) {
    // The notice appears only after a typed password. When the session's password does not fit,
    // the user is simply asked, as the archive may have been made with another.
    if (palabra && intentos > 0) avisos.Mostrar("", "La palabra de acceso no es correcta", taAtencion);
    // Checked after the notice above, so the last wrong answer is also reported before access is
    // refused.
    if (intentos == kIntentosClaveCopia || !pedir) return negar();
    std::optional<std::string> tecleada = pedir(titulo);
    if (!tecleada) return negar();
    // The prompt's answer is converted from UTF-8; the session's password already comes in
    // Windows-1252.
    palabra = Ansi(*tecleada);
    ++intentos;
  }
  return palabra;
}

std::string Texto_Ultima_Copia(TDateTime ultima, TDateTime ahora) {
  // A date of 0 means that no backup has been recorded.
  if (ultima == 0) return kSinCopias;
  return Fecha_Hora_Larga(ultima) + "  (" + Minusculas(Texto_Dias_Relativo(false, ultima, ahora)) + ")";
}

// ---- Backup dialog

tHacerBackup::tHacerBackup(tConfiguracion& configuracion, tServiciosCopia servicios)
    : configuracion_(configuracion), servicios_(std::move(servicios)) {}

void tHacerBackup::Mostrar() {
  trConfig& cfg = configuracion_.Registro();
  Carpeta = cfg.Leer(cfg::DirBackup);
  // The stored choice of name is recalled only when ParamVentanas is set; otherwise the dialog
  // starts at 0.
  NombreFich = cfg.Leer(cfg::ParamVentanas) ? cfg.Leer(cfg::NombreFichBackup) : 0;
}

std::string tHacerBackup::Nombre_Archivo() const {
  // The name depends on the clock at each call, so Hacer takes the path once and keeps it through
  // its questions and retries.
  return Nombre_Fichero_Backup(NombreFich == 1, servicios_.Ahora());
}

std::string tHacerBackup::Ruta_Archivo() const { return Ruta_Fichero(Carpeta, Nombre_Archivo()); }

bool tHacerBackup::Protegida() const { return configuracion_.Registro().Leer(cfg::HayClaveAcceso); }

std::string tHacerBackup::Texto_Candado() const {
  return Protegida() ? "Copia de seguridad protegida con clave de acceso" : "Copia de seguridad sin protección";
}

std::string tHacerBackup::Texto_Ultima() const {
  return Texto_Ultima_Copia(configuracion_.Registro().Leer(cfg::FechaUltBackup), servicios_.Ahora());
}

// Settles every question first (folder, overwriting, password) and only then closes the tables, so
// a refusal leaves them as they were. Returns true only when the archive was written.
bool tHacerBackup::Hacer() {
  // Procesar_Mensajes can let the user act while the backup runs; ocupado_ turns away a second
  // call meanwhile.
  if (ocupado_ || Carpeta.empty()) return false;
  trConfig& cfg = configuracion_.Registro();
  tServicioAvisos& avisos = Servicio_Avisos();
  if (NombreFich != cfg.Leer(cfg::NombreFichBackup)) {
    cfg.Fijar(cfg::NombreFichBackup, static_cast<uint8_t>(NombreFich));
    configuracion_.Grabar_Config();
  }
  std::error_code error;
  if (!fs::is_directory(Carpeta, error)) {
    if (!avisos.Preguntar("Atención", "No existe el siguiente directorio:\r" + Carpeta + "\r\r¿Desea crearlo?", false,
                          taConfirmacion, baSiNo))
      return false;
    // Creates only the last level of the path; when the parent folder does not exist, this fails
    // and the error is shown.
    if (!fs::create_directory(Carpeta, error) || error) {
      avisos.Mostrar("Error", "No se puede crear el siguiente directorio:\r\r" + Carpeta, taError);
      return false;
    }
  }
  const std::string archivo = Ruta_Archivo();
  if (fs::exists(archivo, error) &&
      !avisos.Preguntar("Atención",
                        "Ya existe la copia de seguridad siguiente:\r" + archivo +
                            "\r\r¿Desea hacer la copia sobre el mismo fichero?",
                        false, taConfirmacion, baSiNo))
    return false;
  // The password in force keys the archive; it is asked when it was not
  // typed at start.
  std::optional<std::string> palabra;
  // Without protection palabra stays empty, which makes Escribir_Copia write a plain archive.
  if (Protegida()) {
    palabra = configuracion_.Palabra_Acceso_Sesion();
    if (!palabra) {
      if (!configuracion_.Pedir_Clave_Acceso_Inicio("Copia de seguridad", configuracion_.Leer_Clave_Acceso(), true))
        return false;
      // The prompt returns only whether the password was accepted and keeps it in the session, so
      // it is read back from there.
      palabra = configuracion_.Palabra_Acceso_Sesion();
      if (!palabra) return false;
    }
  }
  ocupado_ = true;
  tCursorEspera espera;
  // Only tables found open are closed, and only those cases reopen them at the end.
  const bool abiertas = servicios_.Tablas_Abiertas && servicios_.Tablas_Abiertas();
  if (abiertas && servicios_.Cerrar_Tablas) servicios_.Cerrar_Tablas();
  bool hecho = false;
  try {
    const std::string datos = servicios_.Directorio_Datos();
    // Must run before Ficheros_Copia lists the folder, so that the files it deletes do not enter
    // the archive.
    Borrar_Copias_Obsoletas(datos, "Bd*", false);
    // Enciphered with the program's key because Llenar_Info deciphers it with the same one to
    // recognise the archive.
    const std::string titulo = Encripta(Ansi(Nombre_Archivo()), Clave_Acceso_Programa());
    auto progreso = [this](TBackupFile&, const std::string&, TPercentage p, bool&) {
      if (servicios_.Progreso) servicios_.Progreso(p);
    };
    if (servicios_.Progreso) servicios_.Progreso(0);
    while (true) {
      // The folder is listed again on each attempt, so a retry works with the files present at
      // that moment.
      hecho = Escribir_Copia(Ficheros_Copia(datos), archivo, titulo, palabra, progreso, servicios_.Procesar_Mensajes);
      if (hecho) {
        avisos.Mostrar("", "La copia de seguridad ha terminado satisfactoriamente", taInformacion);
        // Recorded only after success, since the restore dialog rebuilds the archive's name from
        // this date.
        cfg.Fijar(cfg::FechaUltBackup, servicios_.Ahora());
        configuracion_.Grabar_Config();
        break;
      }
      if (!avisos.Preguntar("", "La copia de seguridad no ha podido ser realizada.\r\r¿Desea realizar la copia de "
                                "seguridad de nuevo?",
                            false, taConfirmacion, baSiNo))
        break;
    }
  } catch (...) {
    ocupado_ = false;
    if (abiertas && servicios_.Abrir_Tablas) servicios_.Abrir_Tablas();
    throw;
  }
  ocupado_ = false;
  if (abiertas && servicios_.Abrir_Tablas) servicios_.Abrir_Tablas();
  return hecho;
}

// ---- Restore dialog

tRestaurarBackup::tRestaurarBackup(tConfiguracion& configuracion, tServiciosCopia servicios)
    : configuracion_(configuracion), servicios_(std::move(servicios)) {}

// Proposes the last backup by rebuilding its path from the stored folder, name choice and date.
// Archivo stays empty when there was no backup or the file is no longer there.
void tRestaurarBackup::Mostrar() {
  trConfig& cfg = configuracion_.Registro();
  Archivo.clear();
  const TDateTime ultima = cfg.Leer(cfg::FechaUltBackup);
  if (ultima == 0) return;
  const std::string ruta = Ruta_Fichero(cfg.Leer(cfg::DirBackup),
                                        Nombre_Fichero_Backup(cfg.Leer(cfg::NombreFichBackup) == 1, ultima));
  std::error_code error;
  if (fs::is_regular_file(ruta, error)) Archivo = ruta;
}

std::string tRestaurarBackup::Texto_Ultima() const {
  return Texto_Ultima_Copia(configuracion_.Registro().Leer(cfg::FechaUltBackup), servicios_.Ahora());
}

// Decides how the archive may be opened: nothing means refused, an opening without values means a
// plain archive with no password, and otherwise it carries either the password or the old form.
std::optional<tAperturaCopia> tRestaurarBackup::Abrir(const tInfoCopia& leida) {
  tServicioAvisos& avisos = Servicio_Avisos();
  const char* kNoEsCopia = "El fichero seleccionado no es una copia de seguridad de este programa";
  const char* kSinAcceso = "No se le permite el acceso a la copia de seguridad seleccionada";
  const char* kTituloAcceso = "Acceso a copia de seguridad";
  const auto palabra_correcta = [&](const std::function<bool(const std::string&)>& correcta) {
    return Palabra_Correcta_Archivo(configuracion_, servicios_.Pedir_Palabra, kTituloAcceso, correcta, kSinAcceso);
  };
  tAperturaCopia apertura;
  if (leida.Cifrada) {
    std::optional<std::string> palabra =
        palabra_correcta([&](const std::string& p) { return Clave_Fichero_Cifrado_Correcta(Archivo, p); });
    if (!palabra) return std::nullopt;
    // The information received was read without a password and cannot tell whose archive it is, so
    // the title is read again with the correct one.
    if (!Leer_Info_Copia(Archivo, palabra).DeEstePrograma) {
      avisos.Mostrar("Atención", kNoEsCopia, taAtencion);
      return std::nullopt;
    }
    apertura.Palabra = palabra;
    return apertura;
  }
  if (!leida.DeEstePrograma) {
    avisos.Mostrar("Atención", kNoEsCopia, taAtencion);
    return std::nullopt;
  }
  if (leida.ClaveAntigua.empty()) return apertura;
  // The old form: the password's old stored form follows the title.
  if (!palabra_correcta([&](const std::string& p) { return Forma_Antigua_Clave(p) == leida.ClaveAntigua; }))
    return std::nullopt;
  // The component receives the old stored form, not the password typed, which only had to match
  // it.
  apertura.ClaveAntigua = leida.ClaveAntigua;
  return apertura;
}

// Identifies and opens the archive, asks for confirmation, and only then closes the tables and
// restores. A file older than the last recorded backup needs two confirmations, any other needs
// one.
bool tRestaurarBackup::Restaurar() {
  if (ocupado_ || Archivo.empty()) return false;
  tServicioAvisos& avisos = Servicio_Avisos();
  trConfig& cfg = configuracion_.Registro();
  // Read without a password, so for an enciphered archive only its existence and its being
  // enciphered are known here.
  const tInfoCopia info = Leer_Info_Copia(Archivo);
  if (!info.Existe) {
    avisos.Mostrar("Atención", "La copia de seguridad especificada no existe", taAtencion);
    return false;
  }
  const std::optional<tAperturaCopia> apertura = Abrir(info);
  if (!apertura) return false;
  // The time is dropped because Fecha_Fichero gives whole days. A backup recorded on the 10th at
  // 18:00 and a file of the 10th compare as equal, while a file of the 8th counts as older.
  const TDateTime ultima = DateOf(cfg.Leer(cfg::FechaUltBackup));
  const TDateTime fechaArchivo = Fecha_Fichero(Archivo);
  if (ultima > fechaArchivo) {
    if (!avisos.Preguntar("", "Se va a restaurar la copia de seguridad contenida en el fichero\r" + Archivo +
                                  "\r\rAunque la última copia de seguridad es del " + DateToStr(ultima) +
                                  ", ¿procedemos a la restauración de los datos?",
                          false, taConfirmacion, baSiNo))
      return false;
    if (!avisos.Preguntar("", "¿Desea restaurar una copia del " + DateToStr(fechaArchivo) +
                                  ", aunque la última disponible es del " + DateToStr(ultima) + "?",
                          false, taAtencion, baSiNo))
      return false;
  } else if (!avisos.Preguntar("", "Se va a restaurar la copia de seguridad contenida en el fichero\r" + Archivo +
                                       "\r\r¿Procedemos a la restauración de los datos?",
                               false, taConfirmacion, baSiNo)) {
    return false;
  }
  ocupado_ = true;
  tCursorEspera espera;
  if (servicios_.Cerrar_Tablas) servicios_.Cerrar_Tablas();
  bool hecho = false;
  // Run on the normal path and on an exception alike; it clears ocupado_ first, so the dialog is
  // usable again even if reopening the tables throws.
  auto terminar = [&] {
    ocupado_ = false;
    if (servicios_.Abrir_Tablas) servicios_.Abrir_Tablas();
  };
  try {
    if (servicios_.Progreso) servicios_.Progreso(0);
    auto progreso = [this](TBackupFile&, const std::string&, TPercentage p, bool&) {
      if (servicios_.Progreso) servicios_.Progreso(p);
    };
    const std::string datos = servicios_.Directorio_Datos();
    hecho = Restaurar_Copia(Archivo, datos, *apertura, progreso, servicios_.Procesar_Mensajes);
    if (hecho) {
      // Runs on the restored tables before terminar reopens them, as an archive may hold tables of
      // an earlier structure.
      if (servicios_.Actualizar_Estructura) servicios_.Actualizar_Estructura(datos);
      avisos.Mostrar("Atención", "La copia de seguridad ha sido restaurada satisfactoriamente", taInformacion);
    } else {
      avisos.Mostrar("", "Se ha producido un error al restaurar la copia de seguridad", taAtencion);
    }
  } catch (...) {
    terminar();
    throw;
  }
  terminar();
  return hecho;
}

}  // namespace nrv
