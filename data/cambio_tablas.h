// Swapping a whole set of table files into a live data folder, so that a
// process killed at any step leaves the folder with every table as before
// or every table as after, never a mix.
//
// The work happens in the hidden folder kCarpetaCambio inside the data
// folder (so every rename stays on one file system):
//   nuevo/       the staged files, written and verified by the caller;
//   anterior/    the live files the swap moves out of the way;
//   cambio.lst   the journal: its appearance (written aside, flushed, then
//                renamed into place) is the commit point of the swap.
// Protocol of Confirmar:
//   1. every staged file and the staging folder are flushed;
//   2. the journal lists the live files to move out (every file whose name,
//      without extension and in capitals, is that of a staged file: a
//      table's ".dat", ".idx", ".blb" and ".jnl" go together) and, for each
//      staged file, its final name (the live spelling when one exists);
//   3. the live files move to anterior/, then the staged ones into place;
//      the folders are flushed;
//   4. the journal is deleted (the swap is complete), then the work folder.
// Every step of 3 is a rename that can be replayed: a live file is moved
// out only while no file of its name waits in anterior/, a staged file only
// while it is still in nuevo/. Completar_Cambio_Tablas, run before the
// tables of a folder are opened, replays a committed swap to its end and
// deletes the work folder of one that never committed (the live files were
// never touched).
//
// One swap at a time per folder, with the folder's tables closed by this
// process; main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace nrv {

inline constexpr const char* kCarpetaCambio = ".nrvcambio";

class tCambioTablas {
 public:
  // Starts a swap into `carpeta`: the work folder of an earlier swap is
  // finished or discarded first (Completar_Cambio_Tablas), then an empty
  // staging folder is made. Raises std::runtime_error when it cannot be made.
  explicit tCambioTablas(std::string carpeta);
  // Discards the staged files unless Confirmar completed.
  ~tCambioTablas();
  tCambioTablas(const tCambioTablas&) = delete;
  tCambioTablas& operator=(const tCambioTablas&) = delete;

  const std::string& Carpeta() const { return carpeta_; }
  // Where the caller writes the new files.
  const std::string& Preparacion() const { return preparacion_; }
  // Copies files of the live folder into the staging folder (flushed), by
  // their names.
  void Copiar_A_Preparacion(const std::vector<std::string>& nombres);
  // Names of the staged files.
  std::vector<std::string> Preparados() const;
  // Swaps the staged files in (protocol above). Raises std::runtime_error
  // when a step fails before the commit (the live folder is untouched); a
  // failure after it is finished by the next Completar_Cambio_Tablas.
  void Confirmar();
  // Deletes the staged files; the live folder stays as it is.
  void Descartar();

 private:
  std::string carpeta_;
  std::string trabajo_;
  std::string preparacion_;
  bool terminado_ = false;
};

// Finishes a committed swap left in `carpeta` by a killed process, or
// deletes the work folder of an uncommitted one. True when there was
// something to do. Raises std::runtime_error when a committed swap cannot be
// finished (the journal stays for the next try).
bool Completar_Cambio_Tablas(const std::string& carpeta);

// Called before every step that changes the disk (writes, flushes, renames,
// deletions); tests kill the process there. Empty by default.
extern std::function<void()> Paso_Cambio_Tablas;

}  // namespace nrv
