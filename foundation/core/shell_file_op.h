// Copy or delete a list of files in one operation, as the desktop shell does:
// names may hold wildcards ("*", "?", matched without case), folders are
// copied or deleted with their contents, deleted files can go to the user's
// trash (the freedesktop.org trash under $XDG_DATA_HOME/Trash).
//
// Questions the shell would ask (replace a file, create the destination,
// delete the files) go to the message service unless NoConfirmation is set.
// Every operation consumes the pending list, whatever its result.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace nrv {

class TShellFileOp {
 public:
  bool FilesOnly = false;          // wildcards match files only
  bool NoConfirmation = false;     // answer every question with yes
  bool AutoMakeDir = false;        // create a missing destination (copy)
  bool RenameOnCollision = false;  // copy beside an existing file under a new name
  bool Animate = false;            // kept for callers; no progress is shown
  std::string ProgressTitle;       // likewise

  // Adds names (files or wildcard patterns, full paths); sorted, duplicates
  // ignored.
  void AddFiles(const std::vector<std::string>& nombres);
  void AddFile(const std::string& nombre) { AddFiles({nombre}); }
  const std::set<std::string>& Pending() const { return pendientes_; }

  // Each returns true when every file was handled; false at once for an empty
  // list.
  bool CopyFiles(const std::string& destino);
  bool DeleteFiles();
  bool RecycleFiles();

 private:
  // The files and folders the pending names stand for; false when a name
  // without wildcards names nothing.
  bool Expandir(std::vector<std::string>& rutas) const;

  std::set<std::string> pendientes_;
};

// Moves one file or folder to the user's trash; false when that fails.
bool Enviar_A_Papelera(const std::string& ruta);

}  // namespace nrv
