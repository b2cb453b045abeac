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

TDataHeader TDataCursor::ReadDataHeader() { return side_->ReadDataHeader(); }

TDataHeader TLocalCursor::ReadDataHeader() {
  if (!cursor_.modes_.Temporary) RecoverTableSwap(cursor_.Directory(), cursor_.tableName_);
  TDataEngine& engine = *GetDataEngine();
  const TEngineSettings& settings = engine.Settings();
  TEngineFile file(&engine);
  file.FileName = cursor_.Directory().TableFileName(
      cursor_.tableName_, cursor_.modes_.Temporary ? settings.TableDataTempExtension : settings.TableDataExtension);
  file.InMemory = cursor_.Directory().IsMemory();
  file.ReadOnly = true;
  file.Open();
  TDataHeader header;
  int32_t read = 0;
  {
    TFileAccess access(file);
    file.Seek(0, 0);
    read = file.ReadBuffer(header.Bytes.data(), kTableHeaderSize, true);
  }
  file.Close();
  if (read > 8 && header.FormatVersion() < kTableFormatVersion) {
    if (read < kOldDataHeaderSize) cursor_.RaiseFieldError(KORVEX_HEADERCORRUPT, {});
    TOldDataHeader old;
    std::memcpy(old.Bytes, header.Bytes.data(), kOldDataHeaderSize);
    return cursor_.ConvertOldDataHeader(old);
  }
  if (read < kTableHeaderSize) cursor_.RaiseFieldError(KORVEX_READERR, {});
  uint16_t code = CheckTableSignature(engine, header.FormatVersion(), header.Signature());
  if (code != 0) cursor_.RaiseFieldError(code, {});
  return header;
}

TDataHeader TDataCursor::ConvertOldDataHeader(const TOldDataHeader& old) {
  TDataHeader header = MapOldDataHeader(old, GetDataEngine()->SignatureDigest());
  if (!old.Encrypted()) return header;
  // The description and the password are kept scrambled.
  uint8_t text[51];
  std::memcpy(text, old.Bytes + 35, sizeof text);
  ScrambleBytes(text, sizeof text);
  header.SetDescription(LoadShortText(text, 50));
  uint8_t secret[16];
  std::memcpy(secret, old.Bytes + 87, sizeof secret);
  ScrambleBytes(secret, sizeof secret);
  TDataPassword password(GetDataEngine());
  password.SetText(LoadShortText(secret, 15));
  header.SetPasswordCheck(password.MakeCheckValue());
  return header;
}

void TDataCursor::GetDataHeader(TDataHeader& header, std::string& password) {
  password.clear();
  if (open_ && table_ != nullptr) {
    header = table_->DataHeader();
    if (header.Encrypted()) {
      MD5Digest check = header.PasswordCheck();
      if (TDataPassword* entry = GetSession().FindPasswordByDigest(check.data())) password = entry->Text();
    }
    return;
  }
  header = ReadDataHeader();
  if (!header.Encrypted()) return;
  TDataSession& session = GetSession();
  MD5Digest check = header.PasswordCheck();
  for (;;) {
    if (TDataPassword* entry = session.FindPasswordByDigest(check.data())) {
      password = entry->Text();
      return;
    }
    if (!session.RequestPassword()) RaiseFieldError(KORVEX_NOTSUFFTABLERIGHTS, {});
  }
}

uint32_t TDataCursor::GetLastAutoInc() {
  std::string password;
  TDataHeader header;
  GetDataHeader(header, password);
  return header.LastAutoIncValue();
}

uint32_t TDataCursor::GetBlobBlockSize() {
  std::string password;
  TDataHeader header;
  GetDataHeader(header, password);
  return header.BlobBlockSize();
}

uint32_t TDataCursor::GetBlobBlockDataSize() { return GetBlobBlockSize() - kBlobBlockHeaderSize; }

uint32_t TDataCursor::GetIndexPageSize() {
  std::string password;
  TDataHeader header;
  GetDataHeader(header, password);
  return header.IndexPageSize();
}

uint32_t TDataCursor::GetIndexPageDataSize() { return GetIndexPageSize() - kPageHeaderSize; }

uint32_t TDataCursor::GetLocale() {
  if (open_) return Locale();
  std::string password;
  TDataHeader header;
  GetDataHeader(header, password);
  return header.LocaleId();
}

uint16_t TDataCursor::GetUserMajorVersion() {
  std::string password;
  TDataHeader header;
  GetDataHeader(header, password);
  return header.UserMajorVersion();
}

uint16_t TDataCursor::GetUserMinorVersion() {
  std::string password;
  TDataHeader header;
  GetDataHeader(header, password);
  return header.UserMinorVersion();
}

std::string TDataCursor::GetTableVersion() {
  std::string password;
  TDataHeader header;
  GetDataHeader(header, password);
  return TDataEngine::GetVersionText(header.FormatVersion());
}

std::string TDataCursor::GetDescription() {
  std::string password;
  TDataHeader header;
  GetDataHeader(header, password);
  return header.Description();
}

TDateTime TDataCursor::GetLastUpdated() {
  std::string password;
  TDataHeader header;
  GetDataHeader(header, password);
  return header.LastUpdatedStored() + kLastUpdatedDelta;
}

bool TDataCursor::GetEncrypted() {
  std::string password;
  TDataHeader header;
  GetDataHeader(header, password);
  return header.Encrypted();
}

std::string TDataCursor::GetPassword() {
  if (open_ && table_ != nullptr) return table_->GetPassword();
  std::string password;
  TDataHeader header;
  GetDataHeader(header, password);
  return password;
}

int32_t TDataCursor::GetRecordSize() const { return OpenTable().DataFile().GetRecordSize(); }

int32_t TDataCursor::GetFieldCount() const { return OpenTable().DataFile().GetFieldCount(); }

int32_t TDataCursor::GetBlobFieldCount() const { return OpenTable().DataFile().GetBlobFieldCount(); }

uint32_t TDataCursor::GetPhysicalRecordCount() const { return OpenTable().DataFile().GetUnitCount(); }

uint32_t TDataCursor::GetLastPageNumber() const { return OpenTable().IndexFile().GetUnitCount(); }

uint32_t TDataCursor::GetLastBlockNumber() const {
  TDataTable& table = OpenTable();
  return table.GetBlobFieldCount() > 0 ? table.BlobFile().GetUnitCount() : 0;
}

}  // namespace korvex
