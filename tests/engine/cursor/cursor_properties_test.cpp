/*
 * Reads a table's properties through a cursor that no test here opens: a bare data header goes
 * into an in-memory file under the table's name, and the cursor's getters are then asked. They
 * read and check that header on demand, so a missing, foreign or short file shows up as an error
 * from the getter itself. An encrypted table also needs a matching password from the session or
 * its handler. The last test covers only the event setters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_password.h"
#include "engine/session/data_session.h"
#include "engine/values/engine_error.h"
#include "engine/storage/engine_file.h"
#include "engine/values/md5.h"
#include "engine/cursor/data_cursor.h"
#include "tests/engine/cursor/cursor_fixture.h"
#include "tests/support/engine_test_support.h"

namespace korvex {
namespace {

class ClosedTableProperties : public testing::MemoryCursorTest {
 protected:
  TDataHeader Header() {
    TDataHeader header;
    header.Reset(engine_.SignatureDigest());
    header.SetDescription("Clientes de la oficina");
    header.SetLastAutoIncValue(77);
    header.SetBlobBlockSize(512);
    header.SetIndexPageSize(4096);
    header.SetLocaleId(0x0C0A);
    header.SetUserMajorVersion(3);
    header.SetUserMinorVersion(14);
    // The header keeps the date less kLastUpdatedDelta and GetLastUpdated adds it back, hence the
    // 45000.5 expected later.
    header.SetLastUpdatedStored(45000.5 - kLastUpdatedDelta);
    return header;
  }

  void WriteHeader(const TDataHeader& header, int32_t length = kTableHeaderSize) {
    TEngineFile file(&engine_);
    file.FileName = directory_->TableFileName("Clients", ".dat");
    file.InMemory = true;
    file.CreateFile();
    {
      TFileAccess access(file);
      file.Seek(0, 0);
      file.WriteBuffer(header.Bytes.data(), length);
    }
    file.Close();
  }

  uint16_t ErrorOf(const std::function<void()>& action) { return testing_support::ErrorOf(action); }

};

TEST_F(ClosedTableProperties, ReadFromTheDataHeader) {
  WriteHeader(Header());
  EXPECT_EQ(cursor_->GetDescription(), "Clientes de la oficina");
  EXPECT_EQ(cursor_->GetLastAutoInc(), 77u);
  EXPECT_EQ(cursor_->GetBlobBlockSize(), 512u);
  // A block's usable part is 18 bytes less than its size (512 - 18 = 494), an index page's 13 less
  // (4096 - 13 = 4083).
  EXPECT_EQ(cursor_->GetBlobBlockDataSize(), 494u);
  EXPECT_EQ(cursor_->GetIndexPageSize(), 4096u);
  EXPECT_EQ(cursor_->GetIndexPageDataSize(), 4083u);
  EXPECT_EQ(cursor_->GetLocale(), 0x0C0Au);
  EXPECT_EQ(cursor_->GetUserMajorVersion(), 3);
  EXPECT_EQ(cursor_->GetUserMinorVersion(), 14);
  EXPECT_EQ(cursor_->GetTableVersion(), "4.00");
  EXPECT_DOUBLE_EQ(cursor_->GetLastUpdated(), 45000.5);
  EXPECT_FALSE(cursor_->GetEncrypted());
  EXPECT_EQ(cursor_->GetPassword(), "");
}

TEST_F(ClosedTableProperties, InvalidFilesAreRefused) {
  EXPECT_EQ(ErrorOf([&] { cursor_->GetDescription(); }), 11010);

  TDataHeader foreign = Header();
  foreign.SetSignature(MD5OfString("another engine"));
  WriteHeader(foreign);
  EXPECT_EQ(ErrorOf([&] { cursor_->GetDescription(); }), 12036);

  TDataHeader unknown = Header();
  unknown.SetFormatVersion(9);
  WriteHeader(unknown);
  EXPECT_EQ(ErrorOf([&] { cursor_->GetDescription(); }), 12036);

  // Only the first 100 bytes of a valid header: a short read gives 9217, while a full header that
  // fails its checks gives 12036.
  WriteHeader(Header(), 100);
  EXPECT_EQ(ErrorOf([&] { cursor_->GetDescription(); }), 9217);
}

TEST_F(ClosedTableProperties, EncryptedTableNeedsTheSessionPassword) {
  TDataPassword password(&engine_);
  password.SetText("secreto");
  TDataHeader header = Header();
  header.SetEncrypted(true);
  header.SetPasswordCheck(password.MakeCheckValue());
  WriteHeader(header);

  // The session holds no password and has no handler yet, so nothing can match the header's check
  // value.
  EXPECT_EQ(ErrorOf([&] { cursor_->GetPassword(); }), 10498);

  int asked = 0;
  session_->SetPasswordHandler([&](TDataSession& session, bool& continueFlag) {
    ++asked;
    // The first answer does not match, so the handler is called a second time before the getter
    // returns.
    session.AddPassword(asked == 1 ? "wrong" : "secreto");
    continueFlag = true;
  });
  EXPECT_EQ(cursor_->GetPassword(), "secreto");
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(cursor_->GetEncrypted());
  EXPECT_EQ(asked, 2);  // the session now holds it
}

TEST_F(ClosedTableProperties, EventSettersReplaceBothHalves) {
  int percent = -1;
  cursor_->SetProgressEvent([&](int p) { percent = p; });
  cursor_->ProgressEvent()(40);
  EXPECT_EQ(percent, 40);
  cursor_->SetProgressEvent(nullptr);
  EXPECT_FALSE(cursor_->ProgressEvent());
  // Both flags start opposite to the expected result, which proves that the handler writes through
  // to the caller's variables.
  bool go = true, stop = false;
  cursor_->SetDataLostEvent([](TDataLossCause cause, const std::string&, bool& c, bool& s) {
    c = cause != dlKeyViolation;
    s = true;
  });
  cursor_->DataLostEvent()(dlKeyViolation, "ByName", go, stop);
  EXPECT_FALSE(go);
  EXPECT_TRUE(stop);
}

}  // namespace
}  // namespace korvex
