/*
 * Keeps the engine's error codes with their names, message templates and the context items that
 * fill the templates, and finds an entry by its code. The rows are written in a compact form and
 * converted at compile time into one constant table, so nothing is built at run time and nothing
 * changes afterwards. The lookup is a binary search and depends on ascending codes, which a
 * compile-time check enforces. EngineErrorText uses the lookup and replaces the placeholders of
 * the template it gets back, taking the items in the order listed here.
 */
#include "engine/values/engine_errors.h"

#include <algorithm>
#include <array>

namespace korvex {
namespace {

using Item = ErrorContextItem;

// The form in which a message is written down, with as many items as its text has placeholders. To
// add a message, insert its row at the place its code demands; the table size, the item count and
// the order check follow from the rows without further edits. Texts and names are views of string
// literals, which live as long as the program, so copying them into the final table copies no
// characters.
struct Row {
  // Must fit 16 bits: a larger literal in a braced row is a narrowing conversion and does not
  // compile.
  uint16_t code;
  // May be empty, as for codes 11299 to 11307, so it cannot serve as a unique key. The lookup
  // below goes by code alone.
  std::string_view name;
  // EngineErrorText replaces "%s" and "%u" alike with the next item's text, so the letter does not
  // select a conversion; a percent sign followed by anything else is copied as it stands. An empty
  // text, as for codes 0 and 11284, makes it deliver the unknown-error text although the code is
  // listed. The finished message is cut to 254 characters, so long names in a long template can
  // cost its end.
  std::string_view text;
  // Order is significant: the first item fills the first placeholder. Code 9729 lists kIndex and
  // then kTable for "index '%s' of the table '%s'", and swapping them would exchange the two names
  // in the message without any compile error. With too few items the remaining placeholders vanish
  // from the message, and surplus items are ignored.
  std::initializer_list<Item> items;
};

// Turns a row into the entry type the rest of the engine sees. The variable-length list becomes a
// fixed array with a count, so an entry carries its own items and does not refer back to the list
// in the row.
constexpr EngineErrorEntry MakeEntry(const Row& row) {
  EngineErrorEntry entry{row.code, row.name, row.text, 0, {}};
  // itemCount starts at 0 and serves as the write index, so it ends as the number of items. For
  // code 10051 the four items go to slots 0 to 3 and the count becomes 4; for code 15001 the loop
  // does not run and the count stays 0. As the table is built in a constant expression, a row with
  // more items than the array holds stops the compilation instead of writing past its end. A
  // longer message therefore needs a larger array in EngineErrorEntry first.
  for (Item item : row.items) entry.items[entry.itemCount++] = item;
  return entry;
}

// clang-format off
constexpr Row kRows[] = {
    {0, "KORVEX_NONE", "", {}},
    {8705, "KORVEX_BOF", "Beginning of table '%s' unexpectedly encountered", {Item::kTable}},
    {8706, "KORVEX_EOF", "End of table '%s' unexpectedly encountered", {Item::kTable}},
    {8708, "KORVEX_KEYORRECDELETED", "Record has been changed or deleted by another user, session, or table cursor in the table '%s'", {Item::kTable}},
    {8709, "KORVEX_NOCURRREC", "No current record in the table '%s'", {Item::kTable}},
    {8710, "KORVEX_RECNOTFOUND", "Record not found in the table '%s'", {Item::kTable}},
    {8711, "KORVEX_ENDOFBLOB", "End of BLOB field in the table '%s' reached prematurely", {Item::kTable}},
    {8961, "KORVEX_HEADERCORRUPT", "Header information corrupt in the table '%s'", {Item::kTable}},
    {8962, "KORVEX_FILECORRUPT", "Data record buffers corrupt in the table '%s'", {Item::kTable}},
    {8963, "KORVEX_MEMOCORRUPT", "BLOB block buffers corrupt in the table '%s'", {Item::kTable}},
    {8965, "KORVEX_INDEXCORRUPT", "Index page buffers corrupt in the table '%s'", {Item::kTable}},
    {9217, "KORVEX_READERR", "Error reading from the table or backup file '%s'", {Item::kTable}},
    {9218, "KORVEX_WRITEERR", "Error writing to the table or backup file '%s'", {Item::kTable}},
    {9477, "KORVEX_RECTOOBIG", "Maximum record size exceeded in the table '%s'", {Item::kTable}},
    {9479, "KORVEX_TABLEFULL", "The table '%s' is full and cannot contain any more data", {Item::kTable}},
    {9480, "KORVEX_DATABASEFULL", "The database '%s' is full and cannot contain any more tables", {Item::kDatabase}},
    {9482, "KORVEX_INTERNALLIMIT", "Too many filters defined for the table '%s'", {Item::kTable}},
    {9487, "KORVEX_INDEXLIMIT", "Maximum or minimum limits on the index page size, the number of indexes, or the number of fields in an index exceeded in the table '%s'", {Item::kTable}},
    {9492, "KORVEX_FLDLIMIT", "Maximum or minimum limits on number of fields exceeded in the table '%s'", {Item::kTable}},
    {9494, "KORVEX_OPENBLOBLIMIT", "Too many BLOBs opened in the table '%s'", {Item::kTable}},
    {9498, "KORVEX_BLOBLIMIT", "Too many BLOB fields or invalid BLOB block size specified for the table '%s'", {Item::kTable}},
    {9729, "KORVEX_KEYVIOL", "Duplicate key found in the index '%s' of the table '%s'", {Item::kIndex, Item::kTable}},
    {9730, "KORVEX_MINVALERR", "The value for the field '%s' in the table '%s' is below the minimum allowable value", {Item::kField, Item::kTable}},
    {9731, "KORVEX_MAXVALERR", "The value for the field '%s' in the table '%s' is above the maximum allowable value", {Item::kField, Item::kTable}},
    {9732, "KORVEX_REQDERR", "A value must be provided for the field '%s' in the table '%s'", {Item::kField, Item::kTable}},
    {9985, "KORVEX_OUTOFRANGE", "Invalid field number or name '%s' specified for the table '%s'", {Item::kField, Item::kTable}},
    {9993, "KORVEX_PRIMARYKEYREDEFINE", "A primary index is already defined for the table '%s' and cannot be added again", {Item::kTable}},
    {9998, "KORVEX_INVALIDBLOBOFFSET", "Invalid BLOB offset into the table '%s' specified", {Item::kTable}},
    {10000, "KORVEX_INVALIDFLDTYPE", "Invalid field definition specified for the field '%s' in the table '%s'", {Item::kField, Item::kTable}},
    {10006, "KORVEX_INVALIDVCHKSTRUCT", "Invalid default expression or min/max constraint specified for the field '%s' in the table '%s'", {Item::kField, Item::kTable}},
    {10010, "KORVEX_INDEXNAMEREQUIRED", "The secondary index name is missing or not specified for the table '%s'", {Item::kTable}},
    {10015, "KORVEX_INVALIDPASSWORD", "Password provided for the table '%s' is invalid", {Item::kTable}},
    {10022, "KORVEX_INVALIDINDEXNAME", "Invalid secondary index name '%s' specified for the table '%s'", {Item::kIndex, Item::kTable}},
    {10023, "KORVEX_INVALIDIDXDESC", "Invalid field number '%s' specified in the index '%s' for the table '%s'", {Item::kField, Item::kIndex, Item::kTable}},
    {10026, "KORVEX_INVALIDKEY", "Invalid key size specified in the index '%s' for the table '%s'", {Item::kIndex, Item::kTable}},
    {10027, "KORVEX_INDEXEXISTS", "The secondary index '%s' already exists for the table '%s'", {Item::kIndex, Item::kTable}},
    {10029, "KORVEX_INVALIDBLOBLEN", "Invalid BLOB length in the table '%s'", {Item::kTable}},
    {10030, "KORVEX_INVALIDBLOBHANDLE", "Invalid BLOB handle for the table '%s' specified", {Item::kTable}},
    {10031, "KORVEX_TABLEOPEN", "The table '%s' is already in use", {Item::kTable}},
    {10038, "KORVEX_INVALIDFIELDNAME", "Invalid or duplicate field name '%s' specified for the table '%s'", {Item::kField, Item::kTable}},
    {10050, "KORVEX_NOSUCHFILTER", "Invalid filter handle specified for the table '%s'", {Item::kTable}},
    {10051, "KORVEX_INVALIDFILTER", "Filter error for the table '%s' - %s at line %u, column %u", {Item::kTable, Item::kMessage, Item::kLine, Item::kColumn}},
    {10221, "KORVEX_LOCKREADLOCK", "Cannot read lock the lock file for the database '%s'", {Item::kDatabase}},
    {10222, "KORVEX_LOCKREADUNLOCK", "Cannot read unlock the lock file for the database '%s'", {Item::kDatabase}},
    {10223, "KORVEX_LOCKWRITELOCK", "Cannot write lock the lock file for the database '%s'", {Item::kDatabase}},
    {10224, "KORVEX_LOCKWRITEUNLOCK", "Cannot write unlock the lock file for the database '%s'", {Item::kDatabase}},
    {10225, "KORVEX_READLOCK", "Cannot read lock the table '%s'", {Item::kTable}},
    {10226, "KORVEX_READUNLOCK", "Cannot read unlock the table '%s'", {Item::kTable}},
    {10227, "KORVEX_WRITELOCK", "Cannot write lock the table '%s'", {Item::kTable}},
    {10228, "KORVEX_WRITEUNLOCK", "Cannot write unlock the table '%s'", {Item::kTable}},
    {10229, "KORVEX_TRANSLOCK", "Transaction cannot lock the database '%s'", {Item::kDatabase}},
    {10230, "KORVEX_TRANSUNLOCK", "Transaction cannot unlock the database '%s'", {Item::kDatabase}},
    {10241, "KORVEX_LOCKED", "Cannot lock the table '%s'", {Item::kTable}},
    {10242, "KORVEX_UNLOCKFAILED", "Cannot unlock the table or record in the table '%s'", {Item::kTable}},
    {10253, "KORVEX_NEEDEXCLACCESS", "The table '%s' must be opened exclusively", {Item::kTable}},
    {10258, "KORVEX_RECLOCKFAILED", "Cannot lock record in the table '%s'", {Item::kTable}},
    {10498, "KORVEX_NOTSUFFTABLERIGHTS", "Insufficient rights to the table '%s', a password is required", {Item::kTable}},
    {10753, "KORVEX_NOTABLOB", "Invalid BLOB field '%s' specified for the table '%s'", {Item::kField, Item::kTable}},
    {11010, "KORVEX_OSENOENT", "Table or backup file '%s' does not exist", {Item::kTable}},
    {11012, "KORVEX_OSEMFILE", "Too many operating system files open while attempting to open the table '%s'", {Item::kTable}},
    {11013, "KORVEX_OSEACCES", "Access denied to table or backup file '%s'", {Item::kTable}},
    {11014, "KORVEX_OSEBADF", "Invalid operating system file handle for the table '%s'", {Item::kTable}},
    {11016, "KORVEX_OSENOMEM", "There is insufficient operating system memory available for the current operation", {}},
    {11023, "KORVEX_OSENODEV", "Access denied to logical operating system device for the table '%s'", {Item::kTable}},
    {11025, "KORVEX_OSENOTSAM", "The table or backup file '%s' has been moved", {Item::kTable}},
    {11047, "KORVEX_OSUNKNOWN", "An unknown operating system error %u occurred with the table or backup file '%s'", {Item::kOSErrorCode, Item::kTable}},
    {11276, "KORVEX_REMOTECOMMLOST", "The connection to the database server at '%s' has been lost", {Item::kServer}},
    {11277, "KORVEX_REMOTEENCRYPTREQ", "The database server at '%s' requires an encrypted connection", {Item::kServer}},
    {11279, "KORVEX_REMOTEUNKNOWN", "An unknown error ('%s') occurred with the connection to the database server at '%s', please check the server log", {Item::kMessage, Item::kServer}},
    {11280, "KORVEX_REMOTECONNECT", "A connection to the database server at '%s' cannot be established", {Item::kServer}},
    {11281, "KORVEX_REMOTENOLOGIN", "A connection to the database server at '%s' cannot be established, the server is not accepting new logins", {Item::kServer}},
    {11282, "KORVEX_REMOTEMAXCONNECT", "A connection to the database server at '%s' cannot be established, the maximum number of server or user connections has been reached", {Item::kServer}},
    {11283, "KORVEX_REMOTEADDRESSBLOCK", "A connection to the database server at '%s' cannot be established, the client address is blocked", {Item::kServer}},
    {11284, "KORVEX_REMOTECALLBACK", "", {}},
    {11285, "KORVEX_REMOTECALLBACKERR", "A server callback error occurred for the database server at '%s'", {Item::kServer}},
    {11286, "KORVEX_REMOTEVERSION", "A call to the database server at '%s' failed, the client engine version does not match the server", {Item::kServer}},
    {11287, "KORVEX_REMOTEINVLOGIN", "A connection to the database server at '%s' cannot be established, the login information provided is invalid", {Item::kServer}},
    {11288, "KORVEX_REMOTENOTAUTH", "The user '%s' is not authorized to perform this operation with the database '%s' on the database server at '%s'", {Item::kUser, Item::kDatabase, Item::kServer}},
    {11289, "KORVEX_REMOTENOTADMIN", "The user '%s' is not authorized to perform administration functions on the database server at '%s'", {Item::kUser, Item::kServer}},
    {11290, "KORVEX_REMOTEINVUSER", "The user name is either invalid or blank", {}},
    {11291, "KORVEX_REMOTENOUSER", "The user '%s' does not exist on the database server at '%s'", {Item::kUser, Item::kServer}},
    {11292, "KORVEX_REMOTEDUPUSER", "The user '%s' already exists on the database server at '%s'", {Item::kUser, Item::kServer}},
    {11293, "KORVEX_REMOTEINVDB", "The database name or directory is either invalid or blank", {}},
    {11294, "KORVEX_REMOTENODB", "The database '%s' does not exist on the database server at '%s'", {Item::kDatabase, Item::kServer}},
    {11295, "KORVEX_REMOTEDUPDB", "The database '%s' already exists on the database server at '%s'", {Item::kDatabase, Item::kServer}},
    {11296, "KORVEX_REMOTEINVDBUSER", "The database user name is either invalid or blank", {}},
    {11297, "KORVEX_REMOTENODBUSER", "The database user '%s' does not exist for the database '%s' on the database server at '%s'", {Item::kUser, Item::kDatabase, Item::kServer}},
    {11298, "KORVEX_REMOTEDUPDBUSER", "The database user '%s' already exists for the database '%s' on the database server at '%s'", {Item::kUser, Item::kDatabase, Item::kServer}},
    {11299, "", "The procedure name is either invalid or blank", {}},
    {11300, "", "The procedure '%s' does not exist on the database server at '%s'", {Item::kProcedure, Item::kServer}},
    {11301, "", "The procedure '%s' already exists on the database server at '%s'", {Item::kProcedure, Item::kServer}},
    {11302, "", "The procedure user name is either invalid or blank", {}},
    {11303, "", "The procedure user '%s' does not exist for the database '%s' on the database server at '%s'", {Item::kUser, Item::kProcedure, Item::kServer}},
    {11304, "", "The procedure user '%s' already exists for the database '%s' on the database server at '%s'", {Item::kUser, Item::kProcedure, Item::kServer}},
    {11305, "", "The event name is either invalid or blank", {}},
    {11306, "", "The event '%s' does not exist on the database server at '%s'", {Item::kEvent, Item::kServer}},
    {11307, "", "The event '%s' already exists on the database server at '%s'", {Item::kEvent, Item::kServer}},
    {11308, "KORVEX_REMOTEINVREQUEST", "An invalid or unknown request was made to the database server at '%s'", {Item::kServer}},
    {11309, "KORVEX_IMPORTERROR", "An error occurred during the import into the table '%s' - %s", {Item::kTable, Item::kMessage}},
    {11310, "KORVEX_EXPORTERROR", "An error occurred during the export from the table '%s' - %s", {Item::kTable, Item::kMessage}},
    {11312, "KORVEX_LOADSTREAMERROR", "An error occurred during the loading of a stream into the table '%s' - %s", {Item::kTable, Item::kMessage}},
    {11313, "KORVEX_SAVESTREAMERROR", "An error occurred during the saving of the table '%s' to a stream - %s", {Item::kTable, Item::kMessage}},
    {11314, "KORVEX_TRIGGERERROR", "An error occurred during a trigger on the table '%s' - %s", {Item::kTable, Item::kMessage}},
    {11949, "KORVEX_SQLPARSE", "SQL parsing error - %s at line %u, column %u", {Item::kMessage, Item::kLine, Item::kColumn}},
    {11950, "KORVEX_SQLEXEC", "SQL execution error - %s", {Item::kMessage}},
    {12035, "KORVEX_OLDVERSION", "The table '%s' is not the correct version", {Item::kTable}},
    {12036, "KORVEX_BADSIGNATURE", "The table or backup file '%s' is not valid", {Item::kTable}},
    {12292, "KORVEX_SEARCHCOLREQD", "Invalid field '%s' specified for the index '%s' in the table '%s'", {Item::kField, Item::kIndex, Item::kTable}},
    {13060, "KORVEX_TABLEEXISTS", "The table '%s' already exists", {Item::kTable}},
    {15001, "KORVEX_COMPRESS", "Error compressing data", {}},
    {15002, "KORVEX_UNCOMPRESS", "Error uncompressing data", {}},
    {15878, "KORVEX_CANNOTLOADLDDRV", "The locale support for the table '%s' is not available or installed", {Item::kTable}},
};
// clang-format on

constexpr auto BuildTable() {
  // The size is taken from kRows, so a new row enlarges the table by itself. Entries keep the
  // order of the rows, as nothing is sorted here; a row written in the wrong place stays there and
  // is caught by the assertion below.
  std::array<EngineErrorEntry, std::size(kRows)> table{};
  for (size_t i = 0; i < std::size(kRows); ++i) table[i] = MakeEntry(kRows[i]);
  return table;
}

// Being constexpr, the table is ready before any run-time initialization, so an error can be
// looked up even while other global objects are still being constructed. It is never written
// again, so several threads may read it without a lock. The name is unrelated to Item::kTable in
// the rows, which is the context item for a table name.
constexpr auto kTable = BuildTable();

// Compares each entry with the one before it, starting at index 1 because the first has no
// predecessor. Equal codes fail as well as descending ones, so success also means that no code
// occurs twice. The pair 9729 and 9730 passes, while a second 9729 would not.
constexpr bool IsSortedByCode() {
  for (size_t i = 1; i < kTable.size(); ++i)
    if (kTable[i - 1].code >= kTable[i].code) return false;
  return true;
}
// Without this guard a misplaced row would compile, and the binary search could then miss it or
// its neighbours, so that a known code would be reported as unknown. A failure here means the last
// edited row has to move to its place by code, or that its code is already taken.
static_assert(IsSortedByCode(), "error table must be sorted by code");

}  // namespace

// The view refers to the static table, so it stays valid for the whole run and costs no copy.
// Entries come in ascending order of code and include code 0, which has an empty text, as well as
// entries without a name; code that lists them has to cope with both.
std::span<const EngineErrorEntry> EngineErrorTable() { return kTable; }

// Gives the entry of a code, or null when the code is not in the table, so callers must test the
// result before using it. Code 0 is listed and yields an entry, not null. The pointer leads into
// the static table: it stays valid for the whole run, must not be freed, and is the same for
// repeated calls with the same code.
const EngineErrorEntry* FindEngineError(uint16_t code) {
  // Finds the first entry whose code is not below the wanted one, in about seven comparisons. The
  // comparison takes the entry first and the code second, because lower_bound passes the element
  // before the value.
  auto it = std::lower_bound(kTable.begin(), kTable.end(), code,
                             [](const EngineErrorEntry& entry, uint16_t c) { return entry.code < c; });
  // A lower bound is not yet a match. Code 8707 is absent and the search stops at 8708, so the
  // codes have to be compared; code 20000 is above the last entry and gives end(), which must be
  // tested first because it cannot be dereferenced.
  if (it == kTable.end() || it->code != code) return nullptr;
  return &*it;
}

}  // namespace korvex
