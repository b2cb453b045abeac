// Putting a rebuilt table in the place of the old one, safe against a crash
// at any point: the next user finds either the old or the new table under
// the real name.
//
// Both tables lie in the same folder and are closed. Before the first file
// moves, a swap note "<table>.swap" beside them lists every move (the old
// files aside, to the backup names or to names of the rebuilt table's
// unique name, then the rebuilt files to the real names) and ends with an
// end line; it stays open exclusively while the moves run. Each move is done
// only when its source exists and its target does not, so running the list
// again finishes an interrupted swap and changes nothing after a finished
// one. The note goes when every move is done; old files moved aside without
// backups are deleted after that. A note without its end line is from a swap
// that never began and is simply removed.
#pragma once

#include <string>

namespace korvex {

class TDataDirectory;

// Moves the table `workName` of the directory into the place of `tableName`;
// the old files get the backup extensions unless keepBackups is off (then
// they are deleted). An in-memory directory moves its files directly. A
// failed move raises with the note left in place for the next open.
// With upgradeNames the old files keep the upgrade extensions instead.
void SwapInTable(TDataDirectory& directory, const std::string& tableName, const std::string& workName,
                 bool keepBackups, bool upgradeNames = false);

// Finishes an interrupted swap of the table, if its note is there (nothing
// for in-memory directories). 10241 while another user is swapping it.
void RecoverTableSwap(TDataDirectory& directory, const std::string& tableName);

// Name of the swap note of a table's data file name.
std::string TableSwapNoteName(const std::string& dataFileName);

}  // namespace korvex
