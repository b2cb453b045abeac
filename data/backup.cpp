/*
 * Packs files chosen by masks into an archive, split over numbered volumes when a maximum size is
 * set, and unpacks it again or reads just its title and list. MakeBackup gathers the files,
 * Write_Entries lays out header and entries, and Compress_Entry cuts a file into chunks that are
 * deflated and then encrypted; RestoreBackup goes back through Restore_Entries, Extract_Entry and
 * Extract_Data. These methods share error_ and continue_: the first failure given to Fail, or a
 * cancel, ends the loops. Damage found while reading travels as a tDanio exception, which
 * RestoreBackup and ReadHeader catch.
 */
#include "data/backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <system_error>

#include "foundation/core/avisos.h"
#include "foundation/core/bytes_le.h"
#include "foundation/core/fichero_seguro.h"
#include "foundation/core/rutas.h"
#include "foundation/core/seguridad.h"
#include "foundation/core/textos.h"
#include "platform/os/codepage.h"
#include "platform/os/exceptions.h"

namespace nrv {

namespace fs = std::filesystem;

namespace {

// The four-byte signature opens an entry's data and picks the decoder in Extract_Data: the first
// marks deflated chunks, the second blocks for Descomprimir_LZRW1KH. Compress_Entry writes the
// first one.
const char kFirmaDatos[4] = {'E', 'C', '2', '\0'};
const char kFirmaAntigua[4] = {'E', 'C', 'S', '\0'};
const char kNombreLista[] = "FILE:LIST";
const char kSiguienteDisco[] = "NEXT:DISK";
const char kStream[] = ":STREAM";
const char kAtributoArchivado[] = "user.tareasnrv.archivado";
// The names' own overhead: length, date, signature, closing 0 and the
// "NEXT:DISK" entry that may follow it.
constexpr int64_t kEntradaSiguienteDisco = 4 + 12;
// Worked out: 4 bytes of closing 0, 4 of name length and 12 of "NEXT:DISK002" make 20 bytes.
constexpr int64_t kCierreYCambio = 4 + kEntradaSiguienteDisco;
// The list entry is read into memory up to this size.
constexpr size_t kMaxLista = 16u << 20;

// A damaged or hostile archive: error 5.
struct tDanio {};

std::string Minusculas_Ansi(const std::string& utf8) { return platform::os::Utf8ToCp1252(Minusculas(utf8)); }

bool Empieza_Por(const std::string& texto, const char* prefijo) {
  return texto.compare(0, std::char_traits<char>::length(prefijo), prefijo) == 0;
}

int Nivel_Deflate(TCompressionLevel nivel) {
  switch (nivel) {
    case clFastest: return 1;
    case clNone: return 0;
    case clDefault: return Z_DEFAULT_COMPRESSION;
    case clMax: return 9;
  }
  return Z_DEFAULT_COMPRESSION;
}

// The name of volume `numero` (2 or more) of an archive.
std::string Nombre_Volumen(const std::string& archivo, int numero) {
  // The number replaces the extension, so "copia.dat" becomes "copia.002". A dot counts only after
  // the last slash; otherwise "/datos.v1/copia" would be cut inside the folder name instead of
  // giving "/datos.v1/copia.002".
  char extension[8];
  std::snprintf(extension, sizeof extension, ".%03d", numero);
  const auto barra = archivo.find_last_of("/\\");
  const auto punto = archivo.find_last_of('.');
  const bool conExtension = punto != std::string::npos && (barra == std::string::npos || punto > barra);
  return (conExtension ? archivo.substr(0, punto) : archivo) + extension;
}

bool Existe(const std::string& ruta) {
  struct stat st;
  return ::stat(ruta.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The archive attribute of the original platform: set while the file has
// changed since it was last archived. Kept as an extended attribute with the
// time and size at archiving; without extended attributes every file counts
// as changed.
std::string Huella(const struct stat& st) {
  return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
         std::to_string(st.st_size);
}

bool Atributo_Archivo(const std::string& ruta, const struct stat& st) {
  char valor[128];
  const ssize_t n = ::getxattr(ruta.c_str(), kAtributoArchivado, valor, sizeof valor);
  // A failed read, such as a missing attribute or a value longer than 128 bytes, counts as
  // changed, so in doubt the file is stored again.
  return n < 0 || std::string(valor, static_cast<size_t>(n)) != Huella(st);
}

// Records the file's present time and size, which leaves it out of incremental runs until one of
// them changes. A failure here is ignored: the file then still counts as changed.
void Quitar_Atributo_Archivo(const std::string& ruta) {
  struct stat st;
  if (::stat(ruta.c_str(), &st) != 0) return;
  const std::string huella = Huella(st);
  ::setxattr(ruta.c_str(), kAtributoArchivado, huella.data(), huella.size(), 0);
}

void Poner(std::string& b, int32_t v) {
  uint8_t p[4];
  Poner_I32(p, v);
  b.append(reinterpret_cast<const char*>(p), 4);
}

// A stored name made safe to join to the target folder (canonical, UTF-8),
// or nothing when it would leave it.
std::optional<std::string> Nombre_Destino(const std::string& carpeta, const std::string& guardado, bool rutaCompleta) {
  if (guardado.find('\0') != std::string::npos) return std::nullopt;
  std::string resto = guardado;
  // With folder "/r" and stored name "c:\docs\a.txt", the full path gives "/r/docs/a.txt" and the
  // short form "/r/a.txt". Drive and leading slashes go, so that the rest can be joined to the
  // folder.
  if (rutaCompleta) {
    if (resto.size() >= 2 && std::isalpha(static_cast<unsigned char>(resto[0])) && resto[1] == ':')
      resto.erase(0, 2);
    const auto inicio = resto.find_first_not_of("/\\");
    resto = inicio == std::string::npos ? std::string() : resto.substr(inicio);
  } else {
    const auto barra = resto.find_last_of("/\\");
    if (barra != std::string::npos) resto = resto.substr(barra + 1);
  }
  std::vector<std::string> partes;
  size_t desde = 0;
  while (desde <= resto.size()) {
    const auto hasta = std::min(resto.find_first_of("/\\", desde), resto.size());
    const std::string parte = resto.substr(desde, hasta - desde);
    if (!parte.empty()) partes.push_back(parte);
    desde = hasta + 1;
  }
  if (partes.empty()) return std::nullopt;
  std::string destino = carpeta;
  for (const std::string& parte : partes) {
    const bool unidad = parte.size() >= 2 && std::isalpha(static_cast<unsigned char>(parte[0])) && parte[1] == ':';
    if (parte == "." || parte == ".." || unidad) return std::nullopt;
    destino += "/" + platform::os::Cp1252ToUtf8(parte);
  }
  return destino;
}

// Resolves links before comparing, so carpeta must be canonical already and ruta must exist; a
// path that cannot be resolved counts as outside. The added slash keeps "/r/datos2" from passing
// as part of "/r/datos".
bool Dentro_De(const std::string& carpeta, const fs::path& ruta) {
  std::error_code ec;
  const std::string canonica = fs::canonical(ruta, ec).string();
  if (ec) return false;
  return canonica == carpeta || Empieza_Por(canonica, (carpeta == "/" ? carpeta : carpeta + "/").c_str());
}

}  // namespace

std::string Texto_Error_Backup(int32_t codigo) {
  switch (codigo) {
    case kErrorLeerFichero: return "No se puede leer el fichero";
    case kErrorLeerArchivo: return "No se puede leer del archivo";
    case kErrorEscribirArchivo: return "No se puede escribir en el archivo";
    case kErrorTipoArchivo: return "Tipo de archivo no válido";
    case kErrorCompresion: return "Error de compresión";
    case kErrorFicheroTemporal: return "No se puede crear un fichero temporal para salvar las IDs de los ficheros";
    case kErrorCarpetaDestino: return "La carpeta de destino no es válida";
  }
  return {};
}

// Packs local time as year from 1980, month, day, hour, minute and half seconds, in 7, 4, 5, 5, 6
// and 5 bits. Second 31 is kept as 15 and comes back as 30. The result -1 cannot be a real date,
// because its month field would be 15.
static int32_t Fecha_Dos(time_t momento) {
  std::tm local{};
  if (localtime_r(&momento, &local) == nullptr) return -1;
  const int anio = local.tm_year + 1900;
  if (anio < 1980 || anio > 2107) return -1;
  const uint32_t dos = (static_cast<uint32_t>(anio - 1980) << 25) | (static_cast<uint32_t>(local.tm_mon + 1) << 21) |
                       (static_cast<uint32_t>(local.tm_mday) << 16) | (static_cast<uint32_t>(local.tm_hour) << 11) |
                       (static_cast<uint32_t>(local.tm_min) << 5) | static_cast<uint32_t>(local.tm_sec / 2);
  return static_cast<int32_t>(dos);
}

int32_t Fecha_Dos_Fichero(const std::string& ruta) {
  struct stat st;
  if (::stat(ruta.c_str(), &st) != 0) return -1;
  return Fecha_Dos(st.st_mtim.tv_sec);
}

bool Fijar_Fecha_Dos_Fichero(const std::string& ruta, int32_t fecha) {
  // The shifts are done unsigned, as a negative value would drag its sign into the year:
  // 0x80000000 >> 25 gives 64, the year 2044, and 64 + 80 = 144 in tm's count from 1900.
  const uint32_t dos = static_cast<uint32_t>(fecha);
  std::tm local{};
  local.tm_year = static_cast<int>(dos >> 25) + 80;
  local.tm_mon = static_cast<int>((dos >> 21) & 0x0F) - 1;
  local.tm_mday = static_cast<int>((dos >> 16) & 0x1F);
  local.tm_hour = static_cast<int>((dos >> 11) & 0x1F);
  local.tm_min = static_cast<int>((dos >> 5) & 0x3F);
  local.tm_sec = static_cast<int>(dos & 0x1F) * 2;
  // Lets mktime decide whether summer time applies to that date; a fixed 0 would shift summer
  // dates by an hour.
  local.tm_isdst = -1;
  const time_t momento = std::mktime(&local);
  if (momento == static_cast<time_t>(-1)) return false;
  const struct timespec tiempos[2] = {{momento, 0}, {momento, 0}};
  return ::utimensat(AT_FDCWD, ruta.c_str(), tiempos, 0) == 0;
}

// Decodes one block into out. Control words of 16 bits, highest bit first, tell whether a literal
// byte (0) or a copy or run (1) comes next. It returns false for empty or cut input and for output
// past capacidad, and out may then hold part of the data.
bool Descomprimir_LZRW1KH(const uint8_t* in, size_t largo, std::vector<uint8_t>& out, size_t capacidad) {
  out.clear();
  if (largo == 0) return false;
  if (in[0] == 0x80) {
    if (largo - 1 > capacidad) return false;
    out.assign(in + 1, in + largo);
    return true;
  }
  if (largo < 3) return false;
  uint16_t control = static_cast<uint16_t>((in[1] << 8) | in[2]);
  int bits = 16;
  size_t pos = 3;
  while (pos < largo) {
    if (bits == 0) {
      if (pos + 2 > largo) return false;
      control = static_cast<uint16_t>((in[pos] << 8) | in[pos + 1]);
      pos += 2;
      bits = 16;
      if (pos >= largo) break;
    }
    const bool item = (control & 0x8000) != 0;
    control = static_cast<uint16_t>(control << 1);
    --bits;
    if (!item) {
      if (out.size() >= capacidad) return false;
      out.push_back(in[pos++]);
      continue;
    }
    if (pos + 2 > largo) return false;
    // Twelve bits of distance and four of length: bytes 0x01 0x23 give distance 1 * 16 + 2 = 18
    // and a count of 3 + 3 = 6.
    const size_t desplazamiento = static_cast<size_t>(in[pos]) * 16 + (in[pos + 1] >> 4);
    if (desplazamiento != 0) {
      const size_t cuenta = (in[pos + 1] & 0x0F) + 3u;
      pos += 2;
      if (desplazamiento > out.size() || out.size() + cuenta > capacidad) return false;
      const size_t desde = out.size() - desplazamiento;
      // Copied byte by byte because the source may reach into the bytes being added: distance 1
      // and count 5 repeat the last byte five times.
      for (size_t i = 0; i < cuenta; ++i) out.push_back(out[desde + i]);
    } else {
      if (pos + 4 > largo) return false;
      // Distance 0 means a run of one byte: 0x00 0x02 0x05 0x41 gives 2 * 256 + 5 + 16 = 533 times
      // 0x41.
      const size_t cuenta = (in[pos + 1] & 0x0F) * 256u + in[pos + 2] + 16u;
      if (out.size() + cuenta > capacidad) return false;
      out.insert(out.end(), cuenta, in[pos + 3]);
      pos += 4;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Writing

// The volumes of the archive being written: each under a temporary name
// until the whole archive is complete, or straight into the owner's stream.
class tEscritorArchivo {
 public:
  tEscritorArchivo(std::string nombre, std::ostream* flujo, int64_t tamanoMaximo)
      : nombre_(std::move(nombre)), flujo_(flujo), maximo_(flujo ? 0 : tamanoMaximo) {
    if (!flujo_) volumenes_.push_back(std::make_unique<tEscrituraSegura>(nombre_));
  }

  void Escribir(const void* datos, size_t n) {
    if (flujo_) {
      flujo_->write(static_cast<const char*>(datos), static_cast<std::streamsize>(n));
      if (!*flujo_) throw std::system_error(EIO, std::generic_category(), "stream");
    } else {
      volumenes_.back()->Escribir(datos, n);
    }
    // Counts bytes in the present volume, since Abrir_Siguiente sets it back to 0; the size checks
    // in Compress_Entry depend on that.
    posicion_ += static_cast<int64_t>(n);
  }
  void Escribir(const std::string& b) { Escribir(b.data(), b.size()); }
  void Escribir_Entero(int32_t v) {
    uint8_t p[4];
    Poner_I32(p, v);
    Escribir(p, 4);
  }

  int64_t Posicion() const { return posicion_; }
  int64_t Maximo() const { return maximo_; }
  int Volumen() const { return static_cast<int>(volumenes_.size()); }

  // Ends this volume with its "NEXT:DISK" entry and starts the next.
  void Siguiente(int numero) {
    char nombre[32];
    std::snprintf(nombre, sizeof nombre, "%s%03d", kSiguienteDisco, numero);
    Escribir_Entero(static_cast<int32_t>(std::strlen(nombre)));
    Escribir(nombre, std::strlen(nombre));
  }
  void Abrir_Siguiente(int numero) {
    volumenes_.push_back(std::make_unique<tEscrituraSegura>(Nombre_Volumen(nombre_, numero)));
    posicion_ = 0;
  }

  void Confirmar() {
    if (flujo_) {
      flujo_->flush();
      return;
    }
    // The first volume last: an archive under its real name is complete.
    for (size_t i = volumenes_.size(); i-- > 0;) volumenes_[i]->Confirmar();
  }

 private:
  std::string nombre_;
  std::ostream* flujo_;
  int64_t maximo_;
  int64_t posicion_ = 0;
  std::vector<std::unique_ptr<tEscrituraSegura>> volumenes_;
};

// One file to store: a file on disk or the list text.
struct TBackupFile::tFuente {
  std::string ruta;    // UTF-8 path on disk; empty for the list
  std::string nombre;  // stored name, Windows-1252
  std::string texto;   // the list's text
};

// Reads a source in chunks, one chunk ahead, so that the last is known.
class tLectorFuente {
 public:
  explicit tLectorFuente(const std::string* texto) : texto_(texto) {}
  explicit tLectorFuente(int fd) : fd_(fd) {}
  ~tLectorFuente() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The next chunk (at most 16,384 bytes); empty at the end.
  std::string Trozo() {
    if (!leido_) {
      siguiente_ = Leer();
      leido_ = true;
    }
    // Reading one ahead lets Ultimo answer for the chunk just returned: with 20,000 bytes the
    // first call returns 16,384 and holds 3,616; the second returns those, and Ultimo is then
    // true.
    std::string actual = std::move(siguiente_);
    siguiente_ = actual.empty() ? std::string() : Leer();
    return actual;
  }
  bool Ultimo() const { return siguiente_.empty(); }

 private:
  std::string Leer() {
    std::string b;
    if (texto_) {
      b = texto_->substr(desde_, kTamanoTrozo);
      desde_ += b.size();
      return b;
    }
    b.resize(kTamanoTrozo);
    size_t n = 0;
    // read may return fewer bytes than asked, so it is repeated until the chunk is full or the
    // file ends; short chunks could otherwise turn up in mid file.
    while (n < b.size()) {
      const ssize_t r = ::read(fd_, b.data() + n, b.size() - n);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) throw std::system_error(errno, std::generic_category(), "read");
      if (r == 0) break;
      n += static_cast<size_t>(r);
    }
    b.resize(n);
    return b;
  }

  const std::string* texto_ = nullptr;
  int fd_ = -1;
  size_t desde_ = 0;
  bool leido_ = false;
  std::string siguiente_;
};

// Incremental runs pick files by the archive mark, so they must also set it, or the same files
// would be stored again next time. Going back to another mode leaves SetArchiveFlag on.
void TBackupFile::SetBackupMode(TBackupMode modo) {
  backupMode_ = modo;
  if (modo == bmIncremental) SetArchiveFlag = true;
}

void TBackupFile::Fail(int32_t codigo) {
  if (error_ == 0) error_ = codigo;
  continue_ = false;
}

void TBackupFile::Progress(const std::string& nombre, int64_t procesados) {
  // The total sits in a signed field but is read back as unsigned, so 3,000,000,000 bytes still
  // divide correctly. The result is held to 100, as files may grow after they were counted.
  const uint32_t total = static_cast<uint32_t>(total_);
  Raise_Progress(nombre, total == 0 ? 100 : static_cast<int>(std::min<int64_t>(100, procesados * 100 / total)));
}

void TBackupFile::Raise_Progress(const std::string& nombre, TPercentage porcentaje) {
  if (OnProgress) OnProgress(*this, nombre, porcentaje, continue_);
}

void TBackupFile::Report_Error() {
  if (error_ == 0) return;
  // With a password set, a wrong one shows up as this error, so no message is given here and the
  // caller is left with the failed result.
  if (error_ == kErrorCompresion && !Password.empty()) return;
  const std::string texto = Texto_Error_Backup(error_);
  if (OnError)
    OnError(*this, error_, texto);
  else
    Servicio_Avisos().Mostrar("", texto, taError);
}

bool TBackupFile::Need_Disk(int numero) {
  if (OnNeedDisk) {
    OnNeedDisk(*this, static_cast<uint16_t>(numero), continue_);
  } else {
    continue_ = Servicio_Avisos().Preguntar(
        "", "Por favor, inserte el disco " + std::to_string(numero) + " y pulse OK para continuar.", false,
        taInformacion, baAceptarCancelar);
  }
  return continue_;
}

namespace {

struct tBusqueda {
  std::vector<TBackupFile::tFuente>* lista;
  std::set<std::string> vistos;
  std::string archivo;  // lower case
  bool incremental;
};

}  // namespace

// The files a mask names: "folder/pattern", with " /s" at its end for
// subfolders too; the pattern compares without case ("*.*" is every file).
static void Anadir_Ficheros(const std::string& mascara, tBusqueda& b);

static void Buscar_En(const std::string& carpeta, const std::string& patron, bool subcarpetas, tBusqueda& b) {
  DIR* dir = ::opendir(carpeta.empty() ? "/" : carpeta.c_str());
  if (!dir) return;
  std::vector<std::string> nombres;
  while (const dirent* e = ::readdir(dir)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") nombres.push_back(n);
  }
  ::closedir(dir);
  std::sort(nombres.begin(), nombres.end());
  const std::string patronFn = patron == "*.*" ? "*" : patron;
  for (const std::string& n : nombres) {
    const std::string ruta = carpeta + "/" + n;
    struct stat st;
    // lstat keeps the search out of linked folders, which could lead round in a circle. The stat
    // further down follows links, so a link to a regular file is stored with that file's content.
    if (::lstat(ruta.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (subcarpetas) Buscar_En(ruta, patron, true, b);
      continue;
    }
    if (::stat(ruta.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::fnmatch(patronFn.c_str(), n.c_str(), FNM_CASEFOLD) != 0) continue;
    const std::string clave = Minusculas_Ansi(ruta);
    if (clave == b.archivo || !b.vistos.insert(clave).second) continue;
    if (b.incremental && !Atributo_Archivo(ruta, st)) continue;
    b.lista->push_back({ruta, clave, {}});
  }
}

static void Anadir_Ficheros(const std::string& mascara, tBusqueda& b) {
  std::string m = Recortar(mascara);
  bool subcarpetas = false;
  if (m.size() >= 3 && Minusculas(m.substr(m.size() - 3)) == " /s") {
    subcarpetas = true;
    m = Recortar(m.substr(0, m.size() - 3));
  }
  std::replace(m.begin(), m.end(), '\\', '/');
  const auto barra = m.find_last_of('/');
  const std::string carpeta = barra == std::string::npos ? "." : m.substr(0, barra);
  const std::string patron = barra == std::string::npos ? m : m.substr(barra + 1);
  if (patron.empty()) return;
  Buscar_En(Ruta_Completa(carpeta.empty() ? "/" : carpeta), patron, subcarpetas, b);
}

// Writes the data of one entry: signature, chunks with their signed lengths and a closing 0. A
// chunk that does not fit goes into the next volume. siguiente is the room needed by what follows
// the entry, so that Write_Entries can go on without checking.
void TBackupFile::Compress_Entry(tEscritorArchivo& a, const tFuente& fuente, int siguiente) {
  std::unique_ptr<tLectorFuente> lector;
  if (fuente.ruta.empty()) {
    lector = std::make_unique<tLectorFuente>(&fuente.texto);
  } else {
    const int fd = ::open(fuente.ruta.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      Fail(kErrorLeerFichero);
      return;
    }
    lector = std::make_unique<tLectorFuente>(fd);
  }
  const auto cambiar_volumen = [&] {
    // A volume ends with the closing 0 and the "NEXT:DISK" entry, written before the next one is
    // asked for. The new volume starts with a bare signature, with no title or name, which is what
    // Extract_Entry expects there.
    a.Escribir_Entero(0);
    if (a.Volumen() >= 999) {
      Fail(kErrorEscribirArchivo);
      return false;
    }
    const int numero = a.Volumen() + 1;
    a.Siguiente(numero);
    if (!Need_Disk(numero)) return false;
    a.Abrir_Siguiente(numero);
    a.Escribir(kFirmaDatos, 4);
    return true;
  };
  // Room that must stay after a chunk: the closing 0 and a volume change,
  // or after the last one the next entry up to its first chance to change.
  const auto cabe = [&](int64_t trozo, bool ultimo) {
    // A block of 1,000 bytes takes 1,004 with its length; in mid file 20 more must stay free, and
    // at the end of the last entry 4 + 4 = 8, for its closing 0 and the archive's.
    if (a.Maximo() == 0) return true;
    if (trozo > 0 && a.Posicion() >= a.Maximo() - kMargenVolumen) return false;
    return a.Posicion() + trozo + (ultimo ? 4 + siguiente : kCierreYCambio) <= a.Maximo();
  };

  a.Escribir(kFirmaDatos, 4);
  std::string salida(kTamanoTrozo, '\0');
  while (continue_) {
    std::string trozo;
    try {
      trozo = lector->Trozo();
    } catch (const std::system_error&) {
      Fail(kErrorLeerFichero);
      return;
    }
    if (trozo.empty()) break;
    z_stream z{};
    if (deflateInit2(&z, Nivel_Deflate(CompressionLevel), Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      Fail(kErrorCompresion);
      return;
    }
    z.next_in = reinterpret_cast<Bytef*>(trozo.data());
    z.avail_in = static_cast<uInt>(trozo.size());
    z.next_out = reinterpret_cast<Bytef*>(salida.data());
    z.avail_out = static_cast<uInt>(salida.size());
    const int r = deflate(&z, Z_FINISH);
    const size_t comprimido = salida.size() - z.avail_out;
    deflateEnd(&z);
    int32_t largo;
    std::string datos;
    if (r == Z_STREAM_END) {
      largo = static_cast<int32_t>(comprimido);
      datos = salida.substr(0, comprimido);
    } else if (r == Z_OK || r == Z_BUF_ERROR) {
      // The output buffer is no larger than a full chunk. Data that does not end within it is kept
      // as it came, marked by a negative length: 16,384 bytes that do not shrink are written as
      // -16384. Full chunks at clNone end up here too.
      largo = -static_cast<int32_t>(trozo.size());
      datos = trozo;
    } else {
      Fail(kErrorCompresion);
      return;
    }
    // Encryption comes after compression, since encrypted data hardly shrinks. The reader fetches
    // as many bytes as largo says, so the encrypted block must keep its size.
    if (!Password.empty()) datos = Encripta_Buffer(datos.data(), datos.size(), Password);
    if (!cabe(4 + static_cast<int64_t>(datos.size()), lector->Ultimo()) && !cambiar_volumen()) return;
    a.Escribir_Entero(largo);
    a.Escribir(datos);
    processed_ += static_cast<int64_t>(trozo.size());
    if (ProcessMessages) ProcessMessages();
    Progress(entry_, processed_);
  }
  if (!continue_) return;
  // Needed for an empty source, which leaves the loop before the check made with a chunk.
  if (!cabe(0, true) && !cambiar_volumen()) return;
  a.Escribir_Entero(0);
}

bool TBackupFile::Write_Entries(tEscritorArchivo& a, const std::vector<tFuente>& fuentes) {
  std::string cabecera;
  // Header: title length, title, total bytes and file count, in the order RestoreBackup and
  // ReadHeader read them. It goes into the first volume alone.
  Poner(cabecera, static_cast<int32_t>(BackupTitle.size()));
  cabecera += BackupTitle;
  Poner(cabecera, total_);
  Poner(cabecera, fileCount_);
  a.Escribir(cabecera);
  size_t nombreMayor = 0;
  for (const tFuente& f : fuentes) nombreMayor = std::max(nombreMayor, f.nombre.size());
  for (size_t i = 0; i < fuentes.size() && continue_; ++i) {
    const tFuente& f = fuentes[i];
    const bool lista = f.ruta.empty();
    if (!lista && !Existe(f.ruta)) continue;
    entry_ = lista ? kNombreLista : platform::os::Cp1252ToUtf8(f.nombre);
    // Room for the next entry: 12 bytes for name length, date and signature, the longest name, and
    // 20 for a close and volume change; a name of 30 bytes makes 62. After the last entry just the
    // archive's final 0 follows.
    const int siguiente = i + 1 < fuentes.size() ? static_cast<int>(12 + nombreMayor + kCierreYCambio) : 4;
    std::string entrada;
    Poner(entrada, static_cast<int32_t>(f.nombre.size()));
    entrada += f.nombre;
    Poner(entrada, lista ? Fecha_Dos(std::time(nullptr)) : Fecha_Dos_Fichero(f.ruta));
    a.Escribir(entrada);
    Compress_Entry(a, f, siguiente);
    if (continue_ && SetArchiveFlag && !lista) Quitar_Atributo_Archivo(f.ruta);
  }
  if (!continue_) return false;
  a.Escribir_Entero(0);
  return true;
}

// The order matters: the search and the totals come first, as the header holds them, then the
// password and MaxSize are checked, and the archive is opened last.
bool TBackupFile::MakeBackup(const std::vector<std::string>& masks, const std::string& archive) {
  error_ = 0;
  total_ = 0;
  processed_ = 0;
  entry_.clear();
  const bool flujo = archive == kStream;
  std::vector<tFuente> fuentes;
  tBusqueda busqueda{&fuentes, {}, flujo ? std::string() : Minusculas_Ansi(Ruta_Completa(archive)),
                     backupMode_ == bmIncremental};
  for (const std::string& m : masks) Anadir_Ficheros(m, busqueda);

  continue_ = true;
  Raise_Progress("", 0);
  // With a password the list always leads: its compressed first chunk lets
  // a reader check the password before it writes anything.
  const bool conLista = SaveFileID || !Password.empty();
  std::string lineas;
  uint32_t total = 0;
  for (const tFuente& f : fuentes) {
    struct stat st;
    if (::stat(f.ruta.c_str(), &st) != 0) continue;
    total += static_cast<uint32_t>(st.st_size);
    if (conLista)
      lineas += f.nombre + "\t" + std::to_string(Fecha_Dos_Fichero(f.ruta)) + "=" + std::to_string(st.st_size) + "\r\n";
  }
  // Counted before the list is put in front, so the list is not one of the files; its bytes do
  // count towards the total.
  fileCount_ = static_cast<int32_t>(fuentes.size());
  if (conLista) {
    fuentes.insert(fuentes.begin(), tFuente{{}, kNombreLista, lineas});
    total += static_cast<uint32_t>(lineas.size());
  }
  total_ = static_cast<int32_t>(total);

  if (!Password.empty() && (Password.size() < 2 || Password.size() > 16)) {
    Encripta_Buffer("", 0, Password);  // shows the key warning
    // No error code is set, so Report_Error stays silent after the warning and the result is false
    // through continue_.
    continue_ = false;
  } else if (MaxSize < 0 || (MaxSize > 0 && !flujo)) {
    size_t nombreMayor = 0;
    for (const tFuente& f : fuentes) nombreMayor = std::max(nombreMayor, f.nombre.size());
    // A volume must hold the header, two entry openings with a volume change each, and the margin:
    // a title of 10 bytes and a longest name of 20 need 12 + 10 + 2 * (12 + 20 + 20) = 126 bytes
    // plus kMargenVolumen. A negative MaxSize fails here too.
    const int64_t minimo = 12 + static_cast<int64_t>(BackupTitle.size()) +
                           2 * (12 + static_cast<int64_t>(nombreMayor) + kCierreYCambio) + kMargenVolumen;
    if (MaxSize < minimo) Fail(kErrorEscribirArchivo);
  }
  if (flujo && !OutputStream) Fail(kErrorEscribirArchivo);
  if (continue_) {
    try {
      tEscritorArchivo escritor(archive, flujo ? OutputStream : nullptr, MaxSize);
      if (Write_Entries(escritor, fuentes)) escritor.Confirmar();
    } catch (const std::system_error&) {
      Fail(kErrorEscribirArchivo);
    }
  }
  entry_.clear();
  Raise_Progress("", 100);
  Report_Error();
  return error_ == 0 && continue_;
}

// ---------------------------------------------------------------------------
// Reading

class tLectorArchivo {
 public:
  tLectorArchivo(std::string nombre, std::istream* flujo) : nombre_(std::move(nombre)), flujo_(flujo) {
    if (!flujo_) Abrir(nombre_);
  }
  ~tLectorArchivo() { Cerrar(); }

  void Leer(void* destino, size_t n) {
    char* p = static_cast<char*>(destino);
    if (flujo_) {
      flujo_->read(p, static_cast<std::streamsize>(n));
      if (static_cast<size_t>(flujo_->gcount()) != n) throw tDanio{};
      return;
    }
    while (n > 0) {
      const ssize_t r = ::read(fd_, p, n);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) throw tDanio{};
      p += r;
      n -= static_cast<size_t>(r);
    }
  }
  int32_t Entero() {
    uint8_t b[4];
    Leer(b, 4);
    return Leer_I32(b);
  }
  std::string Bytes(size_t n) {
    std::string b(n, '\0');
    Leer(b.data(), n);
    return b;
  }
  // A name length and name; "" for the end of the archive.
  std::string Nombre() {
    const int32_t n = Entero();
    // The limit is checked before memory is set aside, since a damaged length could ask for up to
    // 2 GB.
    if (n < 0 || n > kMaxNombreEntrada) throw tDanio{};
    return Bytes(static_cast<size_t>(n));
  }

  // Follows a "NEXT:DISK" entry: only forward, only files.
  bool Siguiente_Volumen(const std::string& entrada, TBackupFile& owner) {
    const std::string cifras = entrada.substr(std::strlen(kSiguienteDisco));
    const bool cifrasValidas =
        cifras.size() == 3 && std::all_of(cifras.begin(), cifras.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (flujo_ || !cifrasValidas) throw tDanio{};
    const int numero = std::stoi(cifras);
    // Numbers must rise, so a chain of volumes cannot lead back and go round for ever: from volume
    // 2, "NEXT:DISK003" is followed and "NEXT:DISK002" is damage.
    if (numero <= volumen_ || numero > 999) throw tDanio{};
    Cerrar();
    const std::string nombre = Nombre_Volumen(nombre_, numero);
    // Asks again while the file is not there, at most 101 times, so that a handler that keeps
    // agreeing cannot hold the loop for ever.
    for (int intento = 0;; ++intento) {
      if (!owner.Need_Disk(numero)) return false;
      if (Existe(nombre)) break;
      if (intento >= 100) throw platform::Exception(Texto_Error_Backup(kErrorLeerArchivo));
    }
    Abrir(nombre);
    volumen_ = numero;
    return true;
  }

 private:
  void Abrir(const std::string& nombre) {
    fd_ = ::open(nombre.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw platform::Exception(Texto_Error_Backup(kErrorLeerArchivo));
  }
  void Cerrar() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::string nombre_;
  std::istream* flujo_;
  int fd_ = -1;
  int volumen_ = 1;
};

// Reads one segment and passes its decoded data to salida. With a null salida the lengths are
// still followed, to reach the next entry, but nothing is decrypted or decoded. False means a
// recorded error or a cancel; broken structure throws tDanio.
bool TBackupFile::Extract_Data(tLectorArchivo& lector, const tSalidaDatos* salida) {
  char firma[4];
  lector.Leer(firma, 4);
  const auto avance = [&] {
    if (ProcessMessages) ProcessMessages();
    Progress(entry_, processed_);
  };
  if (std::equal(firma, firma + 4, kFirmaAntigua)) {
    const int32_t cuenta = lector.Entero();
    if (cuenta < 0) throw tDanio{};
    int64_t usados = 0;
    std::vector<uint8_t> bloque, decodificado;
    while (usados < cuenta && continue_) {
      const int32_t largo = lector.Entero();
      // cuenta covers the blocks and their lengths: a block of 300 bytes uses 304. One that would
      // run past it is damage.
      if (largo <= 0 || largo > kMaxBloqueAntiguo || usados + 4 + largo > cuenta) throw tDanio{};
      usados += 4 + largo;
      bloque.resize(static_cast<size_t>(largo));
      lector.Leer(bloque.data(), bloque.size());
      if (!salida) continue;
      if (!Descomprimir_LZRW1KH(bloque.data(), bloque.size(), decodificado, kMaxBloqueAntiguo)) throw tDanio{};
      (*salida)(reinterpret_cast<const char*>(decodificado.data()), decodificado.size());
      processed_ += static_cast<int64_t>(decodificado.size());
      avance();
    }
    return continue_;
  }
  if (!std::equal(firma, firma + 4, kFirmaDatos)) {
    if (!salida) throw tDanio{};
    Fail(kErrorLeerFichero);
    return false;
  }
  std::string datos;
  std::string inflado(kTamanoTrozo, '\0');
  while (continue_) {
    const int32_t largo = lector.Entero();
    if (largo == 0) return true;
    // Widened first, because -2147483648 has no positive int32 counterpart.
    const int64_t bytes = largo < 0 ? -static_cast<int64_t>(largo) : largo;
    if (bytes > kTamanoTrozo) throw tDanio{};
    datos = lector.Bytes(static_cast<size_t>(bytes));
    if (!salida) continue;
    if (!Password.empty()) datos = Desencripta_Buffer(datos.data(), datos.size(), Password);
    if (datos.size() != static_cast<size_t>(bytes)) {
      Fail(kErrorCompresion);
      return false;
    }
    if (largo > 0) {
      z_stream z{};
      if (inflateInit(&z) != Z_OK) {
        Fail(kErrorCompresion);
        return false;
      }
      z.next_in = reinterpret_cast<Bytef*>(datos.data());
      z.avail_in = static_cast<uInt>(datos.size());
      z.next_out = reinterpret_cast<Bytef*>(inflado.data());
      z.avail_out = static_cast<uInt>(inflado.size());
      const int r = inflate(&z, Z_FINISH);
      const size_t n = inflado.size() - z.avail_out;
      inflateEnd(&z);
      // A wrong password usually shows here, as decrypted bytes that are not a zlib stream;
      // Report_Error relies on this code.
      if (r != Z_STREAM_END) {
        Fail(kErrorCompresion);
        return false;
      }
      (*salida)(inflado.data(), n);
      processed_ += static_cast<int64_t>(n);
    } else {
      (*salida)(datos.data(), datos.size());
      processed_ += static_cast<int64_t>(datos.size());
    }
    avance();
  }
  return false;
}

// The segment of an entry and the continuation segments of later volumes.
// Leaves in `siguiente` the name of the entry that follows ("" at the end).
bool TBackupFile::Extract_Entry(tLectorArchivo& lector, const tSalidaDatos* salida, std::string& siguiente) {
  if (!Extract_Data(lector, salida)) return false;
  for (;;) {
    siguiente = lector.Nombre();
    if (!Empieza_Por(siguiente, kSiguienteDisco)) return true;
    if (!lector.Siguiente_Volumen(siguiente, *this)) return false;
    if (!Extract_Data(lector, salida)) return false;
  }
}

// Walks the entries up to the empty name at the end, holding one name ahead because Extract_Entry
// has to read it to tell a continuation from a new entry.
bool TBackupFile::Restore_Entries(tLectorArchivo& lector, const std::string& carpeta) {
  bool primera = true;
  std::string nombre = lector.Nombre();
  while (continue_ && !nombre.empty()) {
    if (Empieza_Por(nombre, kSiguienteDisco)) throw tDanio{};
    const int32_t fecha = lector.Entero();
    std::string siguiente;
    if (nombre == kNombreLista) {
      entry_ = kNombreLista;
      // The list is where a password is checked before any file is written.
      std::string texto;
      const tSalidaDatos enMemoria = [&](const char* d, size_t n) {
        if (texto.size() + n > kMaxLista) throw tDanio{};
        texto.append(d, n);
      };
      const bool comprobar = primera && !Password.empty();
      if (!Extract_Entry(lector, comprobar ? &enMemoria : nullptr, siguiente)) return false;
      nombre = siguiente;
      primera = false;
      continue;
    }
    primera = false;
    const std::optional<std::string> seguro = Nombre_Destino(carpeta, nombre, RestoreFullPath);
    if (!seguro) throw tDanio{};
    std::string destino = *seguro;
    entry_ = platform::os::Cp1252ToUtf8(nombre);
    // Packed dates compare unsigned: from 2044 on they are negative as int32.
    const int32_t actual = Fecha_Dos_Fichero(destino);
    const bool existe = Existe(destino);
    // A missing file yields -1, which as unsigned would be the newest date; 0 makes it the oldest.
    const uint32_t fechaActual = actual == -1 ? 0 : static_cast<uint32_t>(actual);
    const bool masNuevo = !existe || fechaActual < static_cast<uint32_t>(fecha);
    bool restaurar = false;
    switch (RestoreMode) {
      case rmAll: restaurar = true; break;
      case rmNoOverwrite: restaurar = !existe; break;
      case rmNewer: restaurar = masNuevo; break;
      case rmExisting: restaurar = existe; break;
      case rmExistingNewer: restaurar = existe && masNuevo; break;
    }
    if (OnRestoreFile) OnRestoreFile(*this, destino, fecha, restaurar);
    std::unique_ptr<tEscrituraSegura> fichero;
    if (restaurar && !destino.empty()) {
      std::error_code ec;
      const fs::path padre = fs::path(destino).parent_path();
      fs::path existente = padre;
      // The folder may not exist yet, so the nearest existing one above it is resolved. This must
      // come before create_directories, which could otherwise make folders through a link that
      // leads out of carpeta.
      while (!fs::exists(existente, ec) && existente.has_parent_path() && existente != existente.parent_path())
        existente = existente.parent_path();
      if (!Dentro_De(carpeta, existente)) throw tDanio{};
      fs::create_directories(padre, ec);
      if (fs::is_directory(padre, ec)) {
        if (!Dentro_De(carpeta, padre)) throw tDanio{};
        try {
          fichero = std::make_unique<tEscrituraSegura>(destino);
        } catch (const std::system_error&) {
          Fail(kErrorLeerFichero);
          return false;
        }
      }
    }
    const tSalidaDatos aFichero = [&](const char* d, size_t n) { fichero->Escribir(d, n); };
    try {
      if (!Extract_Entry(lector, fichero ? &aFichero : nullptr, siguiente)) return false;
      if (fichero) {
        // Confirmar comes before the date, as the date is set by path on the finished file. An
        // entry broken off earlier does not get this far.
        fichero->Confirmar();
        Fijar_Fecha_Dos_Fichero(destino, fecha);
      }
    } catch (const std::system_error&) {
      Fail(kErrorLeerFichero);
      return false;
    }
    nombre = siguiente;
  }
  return true;
}

// An archive that cannot be opened or whose header is damaged throws platform::Exception, while a
// bad target folder or trouble in the entries goes through Fail and Report_Error and returns
// false. A missing archive or InputStream returns false with no message.
bool TBackupFile::RestoreBackup(const std::string& archive, const std::string& target) {
  error_ = 0;
  processed_ = 0;
  continue_ = true;
  entry_.clear();
  const bool flujo = archive == kStream;
  if (flujo ? !InputStream : !Existe(archive)) return false;
  std::string carpeta;
  {
    std::error_code ec;
    const std::string limpia = Recortar(target);
    if (!limpia.empty()) {
      fs::create_directories(Ruta_Completa(limpia), ec);
      // The canonical form is what Dentro_De compares against; the folder has to exist for that,
      // so it is created first.
      carpeta = fs::canonical(Ruta_Completa(limpia), ec).string();
      if (ec || !fs::is_directory(carpeta, ec)) carpeta.clear();
    }
  }
  if (carpeta.empty()) {
    Fail(kErrorCarpetaDestino);
    Report_Error();
    return false;
  }
  std::unique_ptr<tLectorArchivo> lector;
  try {
    lector = std::make_unique<tLectorArchivo>(archive, flujo ? InputStream : nullptr);
    const int32_t largo = lector->Entero();
    if (largo < 0 || largo > kMaxTitulo) throw tDanio{};
    lector->Bytes(static_cast<size_t>(largo));
    total_ = lector->Entero();
    fileCount_ = lector->Entero();
  } catch (const tDanio&) {
    throw platform::Exception(Texto_Error_Backup(kErrorLeerArchivo));
  }
  try {
    Restore_Entries(*lector, carpeta);
  } catch (const tDanio&) {
    Fail(kErrorTipoArchivo);
  } catch (const platform::Exception&) {
    Fail(kErrorLeerArchivo);  // a further volume that cannot be opened
  }
  lector.reset();
  entry_.clear();
  // Taken before the last progress call, so nothing done there changes the result.
  const bool resultado = error_ == 0 && continue_;
  Raise_Progress("", 100);
  Report_Error();
  return resultado;
}

// Reads title, totals and, if list is given, a leading file list, without following further
// volumes. list stays as it was when the archive has none or its data cannot be read; trouble goes
// to Report_Error and is not thrown.
void TBackupFile::ReadHeader(const std::string& archive, std::vector<std::string>* list, std::string& title) {
  title.clear();
  total_ = 0;
  fileCount_ = 0;
  error_ = 0;
  const bool flujo = archive == kStream;
  if (flujo ? !InputStream : !Existe(archive)) return;
  std::unique_ptr<tLectorArchivo> lector;
  try {
    lector = std::make_unique<tLectorArchivo>(archive, flujo ? InputStream : nullptr);
  } catch (const platform::Exception&) {
    error_ = kErrorLeerArchivo;
    Report_Error();
    return;
  }
  try {
    const int32_t largo = lector->Entero();
    if (largo < 0 || largo > kMaxTitulo) throw tDanio{};
    title = lector->Bytes(static_cast<size_t>(largo));
    total_ = lector->Entero();
    fileCount_ = lector->Entero();
    if (!list) return;
    const std::string nombre = lector->Nombre();
    if (nombre != kNombreLista) return;
    lector->Entero();
    std::string texto;
    const tSalidaDatos enMemoria = [&](const char* d, size_t n) {
      if (texto.size() + n > kMaxLista) throw tDanio{};
      texto.append(d, n);
    };
    // Extract_Data stops at once when continue_ is false, and an earlier run may have left it so.
    continue_ = true;
    entry_ = kNombreLista;
    // A wrong password also ends here, so it is reported as kErrorTipoArchivo in place of the code
    // set by Fail.
    if (!Extract_Data(*lector, &enMemoria)) throw tDanio{};
    list->clear();
    size_t desde = 0;
    while (desde < texto.size()) {
      // A last line without a line break is kept, and a break at the very end adds no empty line.
      size_t fin = texto.find('\n', desde);
      if (fin == std::string::npos) fin = texto.size();
      std::string linea = texto.substr(desde, fin - desde);
      if (!linea.empty() && linea.back() == '\r') linea.pop_back();
      list->push_back(platform::os::Cp1252ToUtf8(linea));
      desde = fin + 1;
    }
  } catch (const tDanio&) {
    error_ = kErrorTipoArchivo;
    Report_Error();
  }
  entry_.clear();
}

}  // namespace nrv
