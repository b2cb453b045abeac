// Table headers and properties of a cursor: from the open table, or from the
// data file's header when the cursor is closed.
#include <cstring>

#include "engine/storage/blob_block.h"
#include "engine/storage/blob_file.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/storage/data_file.h"
#include "engine/session/data_table.h"
#include "engine/session/data_session.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/index_file.h"
#include "engine/storage/old_table_header.h"
#include "engine/storage/scramble.h"
#include "engine/session/data_password.h"
#include "engine/values/byte_order.h"
#include "engine/values/engine_errors.h"
#include "engine/values/index_keys.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/local_cursor.h"
#include "engine/cursor/table_swap.h"

namespace korvex {

// Opens the data file on a file object of its own just long enough to copy the header out, so no
// open table is needed. A header with an older format version goes through ConvertOldDataHeader
// and comes back in the current layout; for a current one the length and then the signature must
// pass before it is returned.
TDataHeader TLocalCursor::ReadDataHeader() {
  // Swap recovery comes before the file is opened, so the header is read from whatever file the
  // recovery leaves in place.
  if (!cursor_.Modes().Temporary) RecoverTableSwap(cursor_.Directory(), cursor_.TableName());
  TDataEngine& engine = *GetDataEngine();
  const TEngineSettings& settings = engine.Settings();
  TEngineFile file(&engine);
  file.FileName = cursor_.Directory().TableFileName(
      cursor_.TableName(), cursor_.Modes().Temporary ? settings.TableDataTempExtension : settings.TableDataExtension);
  file.InMemory = cursor_.Directory().IsMemory();
  file.ReadOnly = true;
  file.Open();
  TDataHeader header;
  int32_t read = 0;
  {
    // The inner block ends the access object's life before file.Close() runs.
    TFileAccess access(file);
    file.Seek(0, 0);
    // The byte count is kept and judged further down, because the length required depends on the
    // format version found in the bytes.
    read = file.ReadBuffer(header.Bytes.data(), kTableHeaderSize, true);
  }
  file.Close();
  // The version is looked at only when more than 8 bytes arrived. An empty or tiny file skips this
  // branch and ends in KORVEX_READERR below.
  if (read > 8 && header.FormatVersion() < kTableFormatVersion) {
    if (read < kOldDataHeaderSize) host_.FieldErrors().RaiseFieldError(KORVEX_HEADERCORRUPT, {});
    TOldDataHeader old;
    std::memcpy(old.Bytes, header.Bytes.data(), kOldDataHeaderSize);
    return cursor_.ConvertOldDataHeader(old);
  }
  if (read < kTableHeaderSize) host_.FieldErrors().RaiseFieldError(KORVEX_READERR, {});
  uint16_t code = CheckTableSignature(engine, header.FormatVersion(), header.Signature());
  if (code != 0) host_.FieldErrors().RaiseFieldError(code, {});
  return header;
}

// MapOldDataHeader does the whole conversion for a plain table. For an encrypted one the
// description and the password check are then replaced, since both need unscrambling first.
TDataHeader TCursorTableInfo::ConvertOldDataHeader(const TOldDataHeader& old) {
  TDataHeader header = MapOldDataHeader(old, GetDataEngine()->SignatureDigest());
  if (!old.Encrypted()) return header;
  // The description and the password are kept scrambled.
  uint8_t text[51];
  // ScrambleBytes works in place, so it gets a copy and the old header stays unchanged. The copy
  // covers offsets 35 to 85, and the text limit of 50 is one less than its 51 bytes.
  std::memcpy(text, old.Bytes + 35, sizeof text);
  ScrambleBytes(text, sizeof text);
  header.SetDescription(LoadShortText(text, 50));
  uint8_t secret[16];
  std::memcpy(secret, old.Bytes + 87, sizeof secret);
  ScrambleBytes(secret, sizeof secret);
  TDataPassword password(GetDataEngine());
  password.SetText(LoadShortText(secret, 15));
  // The new header receives a check value made from the password, not its text. GetDataHeader
  // later searches the session's passwords by this digest.
  header.SetPasswordCheck(password.MakeCheckValue());
  return header;
}

void TCursorTableInfo::GetDataHeader(TDataHeader& header, std::string& password) {
  TDataCursor& cursor = OwningCursor(*this);
  // Cleared first, so an unencrypted table always gives an empty password whatever the caller
  // passed in.
  password.clear();
  if (cursor.IsOpen() && table_.Get() != nullptr) {
    header = table_.Get()->DataHeader();
    if (header.Encrypted()) {
      MD5Digest check = header.PasswordCheck();
      // With the table open a missing password is no error: the session is not asked for one and
      // password stays empty.
      if (TDataPassword* entry = cursor.GetSession().FindPasswordByDigest(check.data())) password = entry->Text();
    }
    return;
  }
  header = CursorSide().ReadDataHeader();
  if (!header.Encrypted()) return;
  TDataSession& session = cursor.GetSession();
  MD5Digest check = header.PasswordCheck();
  // A granted request only means that the session is searched again. The loop ends when a password
  // with the right digest is found, or by raising once a request is refused.
  for (;;) {
    if (TDataPassword* entry = session.FindPasswordByDigest(check.data())) {
      password = entry->Text();
      return;
    }
    if (!session.RequestPassword()) errors_.RaiseFieldError(KORVEX_NOTSUFFTABLERIGHTS, {});
  }
}

// Nothing is cached here: on a closed cursor each property below reads the file again, and for an
// encrypted table it may request a password even if the property is not secret.
TDataHeader TCursorTableInfo::Header() {
  std::string password;
  TDataHeader header;
  GetDataHeader(header, password);
  return header;
}

uint32_t TCursorTableInfo::GetLastAutoInc() { return Header().LastAutoIncValue(); }

uint32_t TCursorTableInfo::GetBlobBlockSize() { return Header().BlobBlockSize(); }

uint32_t TCursorTableInfo::GetBlobBlockDataSize() { return GetBlobBlockSize() - kBlobBlockHeaderSize; }

uint32_t TCursorTableInfo::GetIndexPageSize() { return Header().IndexPageSize(); }

uint32_t TCursorTableInfo::GetIndexPageDataSize() { return GetIndexPageSize() - kPageHeaderSize; }

// An open cursor answers with its own locale; the header's value serves only while it is closed.
uint32_t TCursorTableInfo::GetLocale() {
  if (OwningCursor(*this).IsOpen()) return OwningCursor(*this).Locale();
  return Header().LocaleId();
}

uint16_t TCursorTableInfo::GetUserMajorVersion() { return Header().UserMajorVersion(); }

uint16_t TCursorTableInfo::GetUserMinorVersion() { return Header().UserMinorVersion(); }

std::string TCursorTableInfo::GetTableVersion() { return TDataEngine::GetVersionText(Header().FormatVersion()); }

std::string TCursorTableInfo::GetDescription() { return Header().Description(); }

TDateTime TCursorTableInfo::GetLastUpdated() { return Header().LastUpdatedStored() + kLastUpdatedDelta; }

bool TCursorTableInfo::GetEncrypted() { return Header().Encrypted(); }

std::string TCursorTableInfo::GetPassword() {
  // An open table is asked directly. Only the closed path goes through GetDataHeader and can
  // therefore request a password or raise.
  if (OwningCursor(*this).IsOpen() && table_.Get() != nullptr) return table_.Get()->GetPassword();
  std::string password;
  TDataHeader header;
  GetDataHeader(header, password);
  return password;
}

// This and the following getters work on table_.Open() and, unlike the properties above, do not
// fall back to the header in the file.
int32_t TCursorTableInfo::GetRecordSize() const { return table_.Open().DataFile().GetRecordSize(); }

int32_t TCursorTableInfo::GetFieldCount() const { return table_.Open().DataFile().GetFieldCount(); }

int32_t TCursorTableInfo::GetBlobFieldCount() const {
  return table_.Open().DataFile().GetBlobFieldCount();
}

uint32_t TCursorTableInfo::GetLastPageNumber() const {
  return table_.Open().IndexFile().GetUnitCount();
}

uint32_t TCursorTableInfo::GetLastBlockNumber() const {
  TDataTable& table = table_.Open();
  // The BLOB file is touched only when the table has BLOB fields; otherwise the answer is 0.
  return table.GetBlobFieldCount() > 0 ? table.BlobFile().GetUnitCount() : 0;
}

}  // namespace korvex
