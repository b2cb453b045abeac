/*
 * Replaces table files in a folder as one unit, through renames driven by a small text journal. A
 * caller constructs tCambioTablas, which first settles what an earlier swap left, fills the
 * staging folder and calls Confirmar; that builds a tDiario from the folder listings, writes it
 * and hands it to Aplicar_Diario. Completar_Cambio_Tablas reads the journal back and calls the
 * same Aplicar_Diario, so a first run and a replay share one path. The flush, rename and delete
 * helpers raise on failure and call Paso beforehand, so a test can stop the process there.
 */
#include "data/cambio_tablas.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "foundation/core/textos.h"

namespace fs = std::filesystem;

namespace nrv {

std::function<void()> Paso_Cambio_Tablas;

namespace {

constexpr const char* kNuevo = "nuevo";
constexpr const char* kAnterior = "anterior";
constexpr const char* kDiario = "cambio.lst";
constexpr const char* kDiarioObra = "cambio.tmp";
constexpr const char* kFinDiario = "FIN";

void Paso() {
  if (Paso_Cambio_Tablas) Paso_Cambio_Tablas();
}

// The default argument reads errno at the call, so a caller that runs something else after the
// failed operation must save the value and pass it, as Sincronizar does around close.
[[noreturn]] void Fallo(const std::string& que, const fs::path& ruta, int error = errno) {
  throw std::runtime_error(que + " " + ruta.string() + ": " + std::strerror(error));
}

// Serves folders as well as files: a read-only descriptor is enough for fsync, and flushing a
// folder is what makes the renames inside it durable.
void Sincronizar(const fs::path& ruta) {
  Paso();
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fallo("No se puede abrir", ruta);
  const int resultado = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (resultado != 0) Fallo("No se puede escribir", ruta, error);
}

void Renombrar(const fs::path& de, const fs::path& a) {
  Paso();
  if (::rename(de.c_str(), a.c_str()) != 0) Fallo("No se puede renombrar", de);
}

bool Existe(const fs::path& ruta) {
  std::error_code error;
  return fs::exists(fs::symlink_status(ruta, error));
}

// The name without extension, in capitals: the table a file belongs to.
std::string Tabla_De(const std::string& nombre) {
  return Mayusculas(fs::path(nombre).stem().string());
}

struct tDiario {
  std::vector<std::string> Anteriores;                       // live names moved out
  std::vector<std::pair<std::string, std::string>> Nuevos;   // staged name, final name
};

std::string Texto_Diario(const tDiario& diario) {
  std::string texto;
  for (const std::string& a : diario.Anteriores) texto += "A\t" + a + "\n";
  for (const auto& [n, f] : diario.Nuevos) texto += "N\t" + n + "\t" + f + "\n";
  return texto + kFinDiario + "\n";
}

// False for a journal that is not complete (never renamed into place by a
// finished write: it cannot happen, but then nothing was committed).
bool Leer_Diario(const fs::path& ruta, tDiario& diario) {
  std::ifstream entrada(ruta, std::ios::binary);
  std::string linea;
  bool fin = false;
  while (std::getline(entrada, linea)) {
    if (linea == kFinDiario) {
      fin = true;
      break;
    }
    std::vector<std::string> partes;
    std::stringstream trozos(linea);
    for (std::string parte; std::getline(trozos, parte, '\t');) partes.push_back(parte);
    // A line with the wrong number of parts rejects the whole journal. `diario` may be partly
    // filled by then, so it must not be used after a false result.
    if (partes.size() == 2 && partes[0] == "A") {
      diario.Anteriores.push_back(partes[1]);
    } else if (partes.size() == 3 && partes[0] == "N") {
      diario.Nuevos.emplace_back(partes[1], partes[2]);
    } else {
      return false;
    }
  }
  return fin;
}

// The name is joined to folder paths and written as a journal part: a slash could lead out of the
// folder, and a tab or line break would split the record.
bool Nombre_Valido(const std::string& nombre) {
  return !nombre.empty() && nombre != "." && nombre != ".." && nombre.find_first_of("/\t\n\r") == std::string::npos;
}

// Step 3 of the protocol and the clean-up; every step may be replayed.
void Aplicar_Diario(const fs::path& carpeta, const fs::path& trabajo, const tDiario& diario) {
  const fs::path nuevo = trabajo / kNuevo;
  const fs::path anterior = trabajo / kAnterior;
  for (const std::string& a : diario.Anteriores) {
    // After a kill, carpeta/a may already be the new file while the old one waits in anterior/;
    // the second test keeps a replay from moving the new file out.
    if (Existe(carpeta / a) && !Existe(anterior / a)) Renombrar(carpeta / a, anterior / a);
  }
  for (const auto& [n, f] : diario.Nuevos) {
    if (Existe(nuevo / n)) Renombrar(nuevo / n, carpeta / f);
  }
  // Both folders must be on disk before the journal goes, because without it nothing can replay
  // the renames.
  Sincronizar(carpeta);
  Sincronizar(anterior);
  Paso();
  if (::unlink((trabajo / kDiario).c_str()) != 0 && errno != ENOENT) Fallo("No se puede borrar", trabajo / kDiario);
  // Makes the deletion durable before anterior/ is emptied. A journal that came back without
  // anterior/ would make the replay move the new files out with nothing left in nuevo/ to replace
  // them.
  Sincronizar(trabajo);
  Paso();
  std::error_code error;
  fs::remove_all(trabajo, error);
}

void Borrar_Trabajo(const fs::path& trabajo) {
  Paso();
  std::error_code error;
  fs::remove_all(trabajo, error);
  if (error) throw std::runtime_error("No se puede borrar " + trabajo.string() + ": " + error.message());
}

}  // namespace

bool Completar_Cambio_Tablas(const std::string& carpeta) {
  const fs::path trabajo = fs::path(carpeta) / kCarpetaCambio;
  if (!Existe(trabajo)) return false;
  tDiario diario;
  if (Existe(trabajo / kDiario) && Leer_Diario(trabajo / kDiario, diario)) {
    fs::create_directories(trabajo / kAnterior);
    Aplicar_Diario(carpeta, trabajo, diario);
  } else {
    // Without a whole journal either nothing was moved or the swap had finished and only its
    // clean-up was pending; the live files are right in both cases.
    Borrar_Trabajo(trabajo);
  }
  return true;
}

tCambioTablas::tCambioTablas(std::string carpeta) : carpeta_(std::move(carpeta)) {
  Completar_Cambio_Tablas(carpeta_);
  trabajo_ = (fs::path(carpeta_) / kCarpetaCambio).string();
  preparacion_ = (fs::path(trabajo_) / kNuevo).string();
  std::error_code error;
  fs::create_directories(preparacion_, error);
  if (error) throw std::runtime_error("No se puede crear " + preparacion_ + ": " + error.message());
}

tCambioTablas::~tCambioTablas() {
  // Also true when Aplicar_Diario raised after the commit: the work folder then holds files the
  // replay still needs and must not be deleted here.
  if (terminado_) return;
  try {
    Descartar();
  } catch (const std::exception&) {
    // The next start deletes what is left.
  }
}

void tCambioTablas::Copiar_A_Preparacion(const std::vector<std::string>& nombres) {
  for (const std::string& nombre : nombres) {
    const fs::path destino = fs::path(preparacion_) / nombre;
    Paso();
    fs::copy_file(fs::path(carpeta_) / nombre, destino, fs::copy_options::overwrite_existing);
    Sincronizar(destino);
  }
}

std::vector<std::string> tCambioTablas::Preparados() const {
  std::vector<std::string> nombres;
  for (const fs::directory_entry& e : fs::directory_iterator(preparacion_)) {
    if (e.is_regular_file()) nombres.push_back(e.path().filename().string());
  }
  return nombres;
}

void tCambioTablas::Confirmar() {
  const fs::path carpeta(carpeta_);
  const fs::path trabajo(trabajo_);
  tDiario diario;
  // Live spellings by name in capitals, and the live files of each table.
  std::map<std::string, std::string> vivos;
  std::map<std::string, std::vector<std::string>> porTabla;
  for (const fs::directory_entry& e : fs::directory_iterator(carpeta)) {
    if (!e.is_regular_file()) continue;
    const std::string nombre = e.path().filename().string();
    vivos[Mayusculas(nombre)] = nombre;
    porTabla[Tabla_De(nombre)].push_back(nombre);
  }
  std::set<std::string> tablas;
  for (const std::string& n : Preparados()) {
    if (!Nombre_Valido(n)) throw std::runtime_error("Nombre de fichero no válido: " + n);
    Sincronizar(fs::path(preparacion_) / n);
    const auto vivo = vivos.find(Mayusculas(n));
    // A staged TAREAS.DAT over a live tareas.dat is recorded with the final name tareas.dat; with
    // no live file it keeps its own spelling.
    diario.Nuevos.emplace_back(n, vivo == vivos.end() ? n : vivo->second);
    tablas.insert(Tabla_De(n));
  }
  // The set visits each table once, so no live file is listed twice. Staging only x.dat still
  // moves x.idx out, so a caller who wants to keep that one must stage it too.
  for (const std::string& tabla : tablas) {
    for (const std::string& a : porTabla[tabla]) {
      if (!Nombre_Valido(a)) throw std::runtime_error("Nombre de fichero no válido: " + a);
      diario.Anteriores.push_back(a);
    }
  }
  Sincronizar(preparacion_);
  std::error_code error;
  // A file left in anterior/ would make Aplicar_Diario take the live one of that name as already
  // moved out.
  fs::remove_all(trabajo / kAnterior, error);
  fs::create_directories(trabajo / kAnterior);
  {
    Paso();
    std::ofstream salida(trabajo / kDiarioObra, std::ios::binary | std::ios::trunc);
    salida << Texto_Diario(diario);
    salida.close();
    if (!salida) Fallo("No se puede escribir", trabajo / kDiarioObra);
  }
  Sincronizar(trabajo / kDiarioObra);
  Renombrar(trabajo / kDiarioObra, trabajo / kDiario);
  Sincronizar(trabajo);
  // Committed: from here on the swap is finished, now or at the next start.
  terminado_ = true;
  Aplicar_Diario(carpeta, trabajo, diario);
}

void tCambioTablas::Descartar() {
  // Set first, so that the destructor does not try again if the deletion raises. The staging
  // folder is gone afterwards and the object cannot be used for another swap.
  terminado_ = true;
  Borrar_Trabajo(trabajo_);
}

}  // namespace nrv
