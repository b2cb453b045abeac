// TBackupFile: the archive of backups, exports and the administration
// program's copies. It packs a list of files into one archive, optionally
// split over volumes, and restores such an archive into a folder.
//
// Format (integers 32-bit signed little-endian, texts length-prefixed
// single-byte characters):
//   header: title length, title, total bytes, file count;
//   entries: name length (0 ends the archive), name (the full path in lower
//   case, or "FILE:LIST"), packed DOS date, data segment;
//   data segment: "EC2\0", chunks of a length L and |L| bytes (L > 0 one
//   zlib stream of at most 16,384 source bytes, L < 0 the bytes stored raw;
//   with a password the |L| bytes are enciphered), a length 0;
//   volumes: a full volume ends its segment and then holds the entry
//   "NEXT:DISK" + three digits; the next volume (".002" ... ".999") starts
//   with the continuation segment of the same file;
//   older segments "ECS\0": a byte count and LZRW1-KH blocks (read only).
//
// What the reader guarantees, whatever the archive holds:
//   - nothing is written outside the target folder (which must be given):
//     stored names are split at "/" and "\", and absolute remainders, drive
//     letters, "." and ".." refuse the archive; the folders made stay inside
//     the target's canonical path;
//   - lengths are bounded before anything is allocated (chunks 16,384
//     bytes, older blocks 32 KB, names 4,096, titles 65,536);
//   - each file is restored into a temporary name and renamed over the old
//     file only when complete, so a failure leaves the old file;
//   - with a password, an archive that starts with "FILE:LIST" (every archive
//     this writer makes with a password) is checked on that entry, whose
//     first chunk is always compressed, before any file is written: a wrong
//     password fails there with error 6;
//   - volume chains only go forward and end at ".999".
// The writer leaves no archive under the real name unless it completed:
// every volume is written under a temporary name and renamed at the end.
//
// Main thread only; after every chunk ProcessMessages runs.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace nrv {

enum TBackupMode { bmAll, bmIncremental };
enum TRestoreMode { rmAll, rmNoOverwrite, rmNewer, rmExisting, rmExistingNewer };
enum TCompressionLevel { clFastest, clNone, clDefault, clMax };
using TPercentage = int;

class TBackupFile;
using TProgressEvent =
    std::function<void(TBackupFile& Sender, const std::string& Filename, TPercentage Percent, bool& Continue)>;
using TNeedDiskEvent = std::function<void(TBackupFile& Sender, uint16_t DiskID, bool& Continue)>;
using TRestoreFileEvent =
    std::function<void(TBackupFile& Sender, std::string& Filename, int32_t FA, bool& DoRestore)>;
using TBackupErrorEvent = std::function<void(TBackupFile& Sender, int32_t Error, const std::string& ErrString)>;

// Error codes and their texts.
constexpr int32_t kErrorLeerFichero = 1;       // "No se puede leer el fichero"
constexpr int32_t kErrorLeerArchivo = 3;       // "No se puede leer del archivo"
constexpr int32_t kErrorEscribirArchivo = 4;   // "No se puede escribir en el archivo"
constexpr int32_t kErrorTipoArchivo = 5;       // "Tipo de archivo no válido"
constexpr int32_t kErrorCompresion = 6;        // "Error de compresión"
constexpr int32_t kErrorFicheroTemporal = 7;   // "No se puede crear un fichero temporal ..."
constexpr int32_t kErrorCarpetaDestino = 8;    // "La carpeta de destino no es válida"
std::string Texto_Error_Backup(int32_t codigo);

constexpr int kTamanoTrozo = 16384;
constexpr int kMargenVolumen = 16484;
constexpr int kMaxBloqueAntiguo = 32768;
constexpr int kMaxNombreEntrada = 4096;
constexpr int kMaxTitulo = 65536;

class TBackupFile {
 public:
  TBackupFile() = default;
  TBackupFile(const TBackupFile&) = delete;
  TBackupFile& operator=(const TBackupFile&) = delete;

  std::string Version() const { return "3.00"; }
  // Written as its bytes (callers give Windows-1252 or enciphered text).
  std::string BackupTitle;
  TBackupMode BackupMode() const { return backupMode_; }
  // bmIncremental also turns SetArchiveFlag on.
  void SetBackupMode(TBackupMode modo);
  TCompressionLevel CompressionLevel = clFastest;
  TRestoreMode RestoreMode = rmAll;
  // Volume size in bytes; 0 one file of any size.
  int32_t MaxSize = 0;
  bool SetArchiveFlag = false;
  TProgressEvent OnProgress;
  TNeedDiskEvent OnNeedDisk;
  TRestoreFileEvent OnRestoreFile;
  TBackupErrorEvent OnError;
  bool RestoreFullPath = false;
  bool SaveFileID = false;
  // 2 to 16 characters; empty: no encryption.
  std::string Password;
  // Lets pending window messages run; nothing by default.
  std::function<void()> ProcessMessages;
  // The streams of the archive name ":STREAM"; not owned.
  std::ostream* OutputStream = nullptr;
  std::istream* InputStream = nullptr;

  // True only when the archive was completed. Paths are UTF-8.
  bool MakeBackup(const std::vector<std::string>& masks, const std::string& archive);
  // True when no error occurred and nothing stopped it. A missing archive
  // gives false at once, silently. An archive whose header cannot be read
  // raises platform::Exception "No se puede leer del archivo".
  bool RestoreBackup(const std::string& archive, const std::string& target);
  // Title, total and file count; the list from a leading "FILE:LIST" entry
  // when one is given.
  void ReadHeader(const std::string& archive, std::vector<std::string>* list, std::string& title);

  int32_t TotalBytes() const { return total_; }
  int32_t FileCount() const { return fileCount_; }
  int32_t LastError() const { return error_; }
  const std::string& CurrentEntry() const { return entry_; }

 // The stored files of one archive being written (internal).
  struct tFuente;

 private:
  friend class tLectorArchivo;
  void Progress(const std::string& nombre, int64_t procesados);
  void Raise_Progress(const std::string& nombre, TPercentage porcentaje);
  void Report_Error();
  bool Need_Disk(int numero);
  void Fail(int32_t codigo);
  bool Write_Entries(class tEscritorArchivo& archivo, const std::vector<tFuente>& fuentes);
  void Compress_Entry(class tEscritorArchivo& archivo, const tFuente& fuente, int siguiente);
  using tSalidaDatos = std::function<void(const char*, size_t)>;
  bool Extract_Data(class tLectorArchivo& lector, const tSalidaDatos* salida);
  bool Extract_Entry(class tLectorArchivo& lector, const tSalidaDatos* salida, std::string& siguiente);
  bool Restore_Entries(class tLectorArchivo& lector, const std::string& carpeta);

  TBackupMode backupMode_ = bmAll;
  int32_t total_ = 0;
  int64_t processed_ = 0;
  int32_t fileCount_ = 0;
  std::string entry_;
  bool continue_ = true;
  int32_t error_ = 0;
};

// Decodes one LZRW1-KH block into `salida` (cleared first); false for a
// block that is damaged or decodes to more than `capacidad` bytes.
bool Descomprimir_LZRW1KH(const uint8_t* bloque, size_t largo, std::vector<uint8_t>& salida, size_t capacidad);

// The packed DOS date and time of a file's last write (local time); -1 when
// it has none. Compare such values as uint32_t.
int32_t Fecha_Dos_Fichero(const std::string& ruta);
bool Fijar_Fecha_Dos_Fichero(const std::string& ruta, int32_t fecha);

}  // namespace nrv
