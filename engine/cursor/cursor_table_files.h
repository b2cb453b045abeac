// TCursorTableFiles: a cursor's whole-table operations: creating, emptying,
// deleting, renaming and moving a table's files, the headers and index
// definitions of the open table, the checks of table definitions, and the
// file-level operations on the index file (cursor_tables.cpp,
// cursor_file_ops.cpp). Errors name the cursor's display table and
// database.
//
// TDataCursor is one; it hands over its field codec and what it answers
// for its sides (cursor_side.h) when made.
#pragma once

#include <string>
#include <vector>

#include "engine/session/table_options.h"
#include "engine/storage/table_headers.h"
#include "engine/values/field_definition.h"
#include "engine/values/index_definition.h"
#include "engine/values/text_primitives.h"

namespace korvex {

class TCursorSide;
class TCursorSideHost;
class TRecordCodec;
struct TDefinitionNames;

class TCursorTableFiles {
 public:
  TCursorTableFiles(const TCursorTableFiles&) = delete;
  TCursorTableFiles& operator=(const TCursorTableFiles&) = delete;

  // Commits the directory's running transaction before a table-level
  // operation (not for a query's result table that is no source).
  void CommitDirectory();
  // Creates the table named by the table name from its definitions (index
  // slot 0 primary, 1 to indexCount secondary, 31 text index). The cursor
  // must be exclusive and writable. Page and block sizes are rounded up to
  // multiples of 8, the definitions checked and completed; an existing table
  // is refused with 13060 before any file is touched, unless replaceExisting.
  // The text-index parameters start from the engine's defaults (a given
  // stop-word list, non-empty character sets replace them). The cursor is
  // closed again afterwards, unless the options keep it open.
  void CreateTable(const TNewTableOptions& options, const std::vector<std::string>* stopWords,
                   const TCharSet& spaceChars, const TCharSet& includeChars, bool replaceExisting,
                   std::vector<TFieldDefinition> fields, int indexCount, TIndexDefinitions indexes);
  // Removes every record of the open table (exclusive, writable); the
  // text-index parameters are kept.
  void EmptyTable();
  // Copies of the open table's index and BLOB headers (the BLOB header only
  // with BLOB fields); nothing on a closed cursor.
  void GetIndexHeader(TIndexHeader& header) const;
  void GetBlobHeader(TBlobHeader& header) const;
  // Whether the open table has an index of that name (any case).
  bool IndexNameExists(const std::string& name) const;
  // The open table's index definition of a slot (0 to 31).
  const TIndexDefinition& GetIndexDef(int slot) const;
  // The number of the open table's last index slot in use.
  uint8_t GetIndexCount() const;

  // Deletes the data and index files and the BLOB file when there is one.
  // The cursor must be closed; the table must be valid and, when encrypted,
  // its password known to the session (asked for as GetDataHeader does).
  void DeleteTable();
  // Renames the table's files within the directory. Only the new name's file
  // part is used, so the files never leave the directory; an empty name is
  // refused (11013).
  void RenameTable(const std::string& newName);
  // The table's files renamed to the backup extensions in their own folder
  // (older backup files of that name go first).
  void RenameToBackup();
  // The table's files moved into another folder under a new name (only its
  // file part is used).
  void MoveTableTo(const std::string& directory, const std::string& newName);

  // File-level operations on the open table. The options and definitions
  // are written with the headers at the next flush; a new description of
  // the active index's slot is taken at once.
  void SetTableOptions(const TNewTableOptions& options);
  void SetIndexDefinition(int slot, const TIndexDefinition& definition);
  void SetIndexDescription(int slot, const TIndexDefinition& definition);
  // The index file copied (flushed first) under the index backup extension
  // into `directory` (empty: the table's own).
  void BackupIndexFile(const std::string& directory);
  // Unless keepCurrent the backup copy goes back over the index file (its
  // headers read again, the buffers discarded); then the copy is deleted
  // (deleteBackup) or kept beside the table.
  void RestoreIndexFile(const std::string& directory, bool keepCurrent, bool deleteBackup);
  // Cuts the index file after its header and definitions (its indexes are
  // rebuilt next).
  void TruncateIndexFile();

  // Definition checks (definition_checks.h).
  void CheckTableDefinition(uint32_t locale, bool encrypted, bool allowComputed, TIndexDefinitions& indexes,
                            int indexCount, std::vector<TFieldDefinition>& fields, uint32_t blobBlockSize,
                            uint32_t indexPageSize, const std::string& password) const;
  void CheckFieldDefinitions(bool assignOffsets, bool allowComputed, std::vector<TFieldDefinition>& fields) const;
  void CheckIndexDefinitions(uint32_t indexPageSize, TIndexDefinitions& indexes, int indexCount,
                             const std::vector<TFieldDefinition>& fields) const;
  // After a restructure: every key field number of the indexes (and of the
  // text index) becomes the position of the table field that carries it,
  // then every field gets its position as its number.
  void RenumberFields();
  void RenumberKeyFields(TIndexDefinition& index) const;

 protected:
  TCursorTableFiles(TCursorSideHost& host, TRecordCodec& codec) : host_(host), fieldCodec_(codec) {}
  virtual ~TCursorTableFiles() = default;
  // The side whose table is created, emptied, deleted or renamed.
  virtual TCursorSide& CursorSide() const = 0;

 private:
  TCursorSideHost& host_;
  TRecordCodec& fieldCodec_;
  // CreateTable's table kept open for the cursor; a failure closes it.
  void KeepCreatedOpen();
  void CloseCreated(bool force);
  // The display table and database the definition checks name.
  TDefinitionNames ErrorNames() const;
};

}  // namespace korvex
