/*
 * Checks how an engine takes its settings, what it derives from them when activated, and when it
 * calls the hooks it was given. Settings are changed by copying the struct from Settings(),
 * editing the copy and handing it to SetSettings while the engine is inactive; Activate then
 * settles the file limits and lock layout. A server engine also gets its server from the factory
 * during activation and loses it on deactivation. That factory is set by a free function, not on
 * an engine, so a test that installs one has to clear it again.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "engine/session/data_engine.h"
#include "engine/values/md5.h"
#include "platform/os/exceptions.h"

namespace korvex {
namespace {

TEST(EngineSettingsTest, NewEngineHasTheDefaults) {
  TDataEngine engine;
  const TEngineSettings& s = engine.Settings();
  EXPECT_FALSE(s.LargeFileSupport);
  EXPECT_EQ(s.LockFileName, "korvex.lck");
  EXPECT_EQ(s.TableDataExtension, ".dat");
  EXPECT_EQ(s.TableIndexExtension, ".idx");
  EXPECT_EQ(s.TableBlobExtension, ".blb");
  EXPECT_EQ(s.TableDataBackupExtension, ".dbk");
  EXPECT_EQ(s.TableIndexBackupExtension, ".ibk");
  EXPECT_EQ(s.TableBlobBackupExtension, ".bbk");
  EXPECT_EQ(s.TableDataUpgradeExtension, ".dup");
  EXPECT_EQ(s.TableIndexUpgradeExtension, ".iup");
  EXPECT_EQ(s.TableBlobUpgradeExtension, ".bup");
  // The temporary tables' extensions equal the ordinary ones, unlike the backup and upgrade sets,
  // which differ from them in all three files.
  EXPECT_EQ(s.TableDataTempExtension, ".dat");
  EXPECT_EQ(s.TableIndexTempExtension, ".idx");
  EXPECT_EQ(s.TableBlobTempExtension, ".blb");
  EXPECT_FALSE(s.CreateTempTablesInDatabase);
  EXPECT_EQ(s.MaxTableDataBufferSize, 32768);
  EXPECT_EQ(s.MaxTableDataBufferCount, 8192);
  EXPECT_EQ(s.MaxTableIndexBufferSize, 65536);
  EXPECT_EQ(s.MaxTableIndexBufferCount, 8192);
  EXPECT_EQ(s.MaxTableBlobBufferSize, 32768);
  EXPECT_EQ(s.MaxTableBlobBufferCount, 8192);
  EXPECT_EQ(s.TableFilterIndexThreshhold, 1);
  EXPECT_EQ(s.TableReadLockWaitTime, 3);
  EXPECT_EQ(s.TableReadLockRetryCount, 32768);
  EXPECT_EQ(s.TableWriteLockWaitTime, 3);
  EXPECT_EQ(s.TableWriteLockRetryCount, 32768);
  EXPECT_EQ(s.TableTransLockWaitTime, 3);
  EXPECT_EQ(s.TableTransLockRetryCount, 32768);
  EXPECT_EQ(s.TableMaxReadLockCount, 100);
  // The digest is kept beside the settings and has to match the signature from construction on,
  // before any SetSignature call.
  EXPECT_EQ(engine.SignatureDigest(), MD5OfString(kDefaultEngineSignature));
  EXPECT_FALSE(engine.Active());
  EXPECT_FALSE(engine.IsServer());
}

// Values out of range are corrected, not refused, and in two ways. Buffer sizes and counts that
// are too small rise to a floor: a data buffer size of 100 becomes 8192, not the default 32768.
// The filter threshold and the read lock count fall back to their defaults instead: 101 becomes 1,
// and 0 becomes 100.
TEST(EngineSettingsTest, SettingsKeepTheirLimits) {
  TDataEngine engine;
  TEngineSettings s = engine.Settings();
  s.MaxTableDataBufferSize = 100;
  s.MaxTableBlobBufferSize = 100;
  s.MaxTableIndexBufferSize = 100;
  s.MaxTableDataBufferCount = 1;
  s.MaxTableIndexBufferCount = 1;
  s.MaxTableBlobBufferCount = 1;
  s.TableFilterIndexThreshhold = 101;
  s.TableMaxReadLockCount = 0;
  // An extension given without its dot gets one, so "dat2" is stored as ".dat2".
  s.TableDataExtension = "dat2";
  engine.SetSettings(s);
  const TEngineSettings& now = engine.Settings();
  EXPECT_EQ(now.MaxTableDataBufferSize, 8192);
  EXPECT_EQ(now.MaxTableBlobBufferSize, 8192);
  EXPECT_EQ(now.MaxTableIndexBufferSize, 32768);
  EXPECT_EQ(now.MaxTableDataBufferCount, 16);
  EXPECT_EQ(now.MaxTableIndexBufferCount, 8);
  EXPECT_EQ(now.MaxTableBlobBufferCount, 32);
  EXPECT_EQ(now.TableFilterIndexThreshhold, 1);
  EXPECT_EQ(now.TableMaxReadLockCount, 100);
  EXPECT_EQ(now.TableDataExtension, ".dat2");
}

TEST(EngineSettingsTest, SignatureSetsItsDigest) {
  TDataEngine engine;
  // Plain auto makes a copy, so the old digest survives the signature change and can be compared
  // with the new one.
  auto before = engine.SignatureDigest();
  engine.SetSignature("Otra firma");
  EXPECT_EQ(engine.Settings().EngineSignature, "Otra firma");
  EXPECT_EQ(engine.SignatureDigest(), MD5OfString("Otra firma"));
  EXPECT_NE(engine.SignatureDigest(), before);
}

// Every setter tried here must throw while the engine is active, with the same message, and must
// leave the settings as they were.
TEST(EngineSettingsTest, ChangesWhileActiveAreRefused) {
  TDataEngine engine;
  engine.Activate("korvex.lck");
  TEngineSettings s = engine.Settings();
  s.LargeFileSupport = true;
  for (auto change : std::initializer_list<std::function<void()>>{
           [&] { engine.SetSettings(s); }, [&] { engine.SetSignature("x"); }, [&] { engine.SetIsServer(true); },
           [&] { engine.SetServiceHooks({}); }, [&] { engine.SetServerHooks({}); }}) {
    try {
      change();
      // ADD_FAILURE does not end the test, so one setter that fails to refuse does not hide the
      // result of the next ones.
      ADD_FAILURE() << "no refusal";
    } catch (const platform::Exception& error) {
      EXPECT_STREQ(error.what(), "Cannot perform this operation when the engine is active");
    }
  }
  EXPECT_FALSE(engine.Settings().LargeFileSupport);
  engine.Deactivate();
  // The very struct refused above is accepted after Deactivate, which shows that the active state
  // was the only obstacle.
  engine.SetSettings(s);
  EXPECT_TRUE(engine.Settings().LargeFileSupport);
}

TEST(EngineSettingsTest, VersionTexts) {
  const char* texts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  for (uint8_t v = 0; v < 7; ++v) {
    EXPECT_EQ(TDataEngine::GetVersionText(v), texts[v]);
    EXPECT_TRUE(TDataEngine::IsUpgradableVersion(v));
  }
  // Versions run from 0 to 6; 7 is the first one past the end and gives an empty text, not an
  // exception.
  EXPECT_EQ(TDataEngine::GetVersionText(7), "");
  EXPECT_FALSE(TDataEngine::IsUpgradableVersion(7));
}

// ---- Activation -------------------------------------------------------------------

TEST(EngineActivationTest, LimitsAndLockLayout) {
  TDataEngine engine;
  engine.Activate("mi.lck");
  EXPECT_TRUE(engine.Active());
  EXPECT_EQ(engine.LockFileName(), "mi.lck");
  EXPECT_EQ(engine.MaxFileSize(), 4'000'000'000);
  EXPECT_EQ(engine.MaxRecordCount(), 200'000'000u);
  const TLockLayout& small = engine.LockLayout();
  // The lock offsets count down from 4294967295, the largest 32-bit value. The whole-table lock
  // starts one maximum record count below it, at 4094967295, which is still above the largest file
  // size of 4000000000, so locked bytes never overlap a table's data.
  EXPECT_EQ(small.LockTop, 4'294'967'295u);
  EXPECT_EQ(small.HeaderRegionStart, 4'294'967'295u - 65'535);
  EXPECT_EQ(small.CommonBase, 4'294'967'295u - 65'535 - 4'096);
  EXPECT_EQ(small.WholeTableLockStart, 4'294'967'295u - 200'000'000);
  // This length equals 65535 times 4096.
  EXPECT_EQ(small.AllTablesRegionLength, 268'431'360);
  EXPECT_EQ(small.SemaphoreCount, 1024);
  engine.Deactivate();

  TEngineSettings s = engine.Settings();
  s.LargeFileSupport = true;
  engine.SetSettings(s);
  engine.Activate("korvex.lck");
  EXPECT_EQ(engine.MaxFileSize(), 128'000'000'000);
  EXPECT_EQ(engine.MaxRecordCount(), 1'000'000'000u);
  // With large files the top moves to the largest signed 64-bit value, and the whole-table lock
  // again starts one maximum record count below it, now 1000000000.
  EXPECT_EQ(engine.LockLayout().LockTop, 9'223'372'036'854'775'807u);
  EXPECT_EQ(engine.LockLayout().WholeTableLockStart, 9'223'372'036'854'775'807u - 1'000'000'000);
}

// Writes each start and its own destruction to a string, so a test can check the order of events.
// The string is borrowed and has to outlive the server, because the destructor still appends to
// it.
class FakeServer : public TDataServer {
 public:
  explicit FakeServer(std::string* log) : log_(log) {}
  ~FakeServer() override { *log_ += "stop;"; }
  void StartAdminServer() override { *log_ += "admin;"; }
  void StartMainServer() override { *log_ += "main;"; }

 private:
  std::string* log_;
};

TEST(EngineActivationTest, OnlyAServerEngineMakesTheServerAndCallsItsHooks) {
  std::string log;
  TServerSettings seen;
  SetDataServerFactory([&](TDataEngine&, const TServerSettings& settings) {
    seen = settings;
    return std::make_unique<FakeServer>(&log);
  });
  int starts = 0;
  TServerHooks hooks;
  hooks.OnServerStart = [&] { ++starts; };
  hooks.OnServerLogCount = [] { return 7; };

  TDataEngine client;
  // A client engine accepts server hooks without complaint; it just does not call them, and
  // DoServerLogCount answers 0 instead of the hook's 7.
  client.SetServerHooks(hooks);
  client.Activate("korvex.lck");
  client.StartAdminServer();
  client.StartMainServer();
  EXPECT_EQ(client.Server(), nullptr);
  client.DoServerStart();
  EXPECT_EQ(client.DoServerLogCount(), 0);
  EXPECT_EQ(starts, 0);
  client.Deactivate();

  TDataEngine server;
  server.SetIsServer(true);
  server.SetServerHooks(hooks);
  TServerSettings settings;
  settings.ServerName = "Servidor";
  settings.ServerMainPort = 12005;
  server.Activate("korvex.lck", settings);
  ASSERT_NE(server.Server(), nullptr);
  EXPECT_EQ(seen.ServerName, "Servidor");
  EXPECT_EQ(seen.ServerMainPort, 12005);
  server.StartAdminServer();
  server.StartMainServer();
  server.DoServerStart();
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(server.DoServerLogCount(), 7);
  TServerLogRecord record;
  // Filled with 0xFF first, so a zero afterwards can only have been written by the call.
  record.fill(0xFF);
  server.DoServerLogRecord(1, record);  // no hook: zero-filled
  EXPECT_EQ(record[0], 0);
  server.Deactivate();
  // One "admin;main;" proves that the client's start calls reached no server, and "stop;" that
  // Deactivate destroyed the server's.
  EXPECT_EQ(log, "admin;main;stop;");
  // The factory's lambda refers to locals of this test, so it must not stay installed once they
  // are gone.
  SetDataServerFactory({});
}

// Activate calls the hook itself and lets its exception out unchanged; the engine must not count
// as active after that.
TEST(EngineActivationTest, AFailingCustomFunctionListLeavesTheEngineInactive) {
  TDataEngine engine;
  TServiceHooks hooks;
  hooks.CustomFunctionList = [](std::vector<TCustomFunctionDefinition>&, int) { throw std::runtime_error("x"); };
  engine.SetServiceHooks(hooks);
  EXPECT_THROW(engine.Activate("korvex.lck"), std::runtime_error);
  EXPECT_FALSE(engine.Active());
}

// The smallest session the procedure call accepts: a flag the test can set beforehand and read
// afterwards.
struct Session : TSessionInternalMode {
  bool on = false;
  bool InternalMode() const override { return on; }
  void SetInternalMode(bool value) override { on = value; }
};

TEST(EngineActivationTest, ProcedureHookRunsInInternalModeAndLeavesItOff) {
  TDataEngine engine;
  engine.SetIsServer(true);
  TServerHooks hooks;
  bool sawInternal = false;
  hooks.OnServerProcedure = [&](TSessionInternalMode* session, const std::string& name, std::vector<uint8_t>&,
                                std::vector<uint8_t>& results) {
    sawInternal = session->InternalMode();
    results.push_back(1);
    if (name == "falla") throw std::runtime_error("x");
  };
  engine.SetServerHooks(hooks);
  Session session;
  // The mode is already on before the call, so the checks below show that it is switched off at
  // the end, not put back to its earlier value.
  session.on = true;
  // Old results are dropped before the hook runs: {9, 9} goes in and only the hook's own {1} comes
  // out.
  std::vector<uint8_t> parameters, results{9, 9};
  engine.DoServerProcedure(&session, "bien", parameters, results);
  EXPECT_TRUE(sawInternal);
  EXPECT_EQ(results, std::vector<uint8_t>{1});
  EXPECT_FALSE(session.on);
  session.on = true;
  // The hook's exception reaches the caller, and internal mode is switched off on that path too.
  EXPECT_THROW(engine.DoServerProcedure(&session, "falla", parameters, results), std::runtime_error);
  EXPECT_FALSE(session.on);
}

}  // namespace
}  // namespace korvex
