/*
 * Checks how the engine turns an error code and its details into an exception: the message text,
 * the fields it carries and the names and texts of the code table. Most tests raise through a
 * TDataEngine and examine a copy of the exception handed back by a small catching helper. Pending
 * system and socket errors are set beforehand, kept per thread, and picked up by the next raise on
 * that thread. The last test needs a process with no engine alive, so engines here are locals that
 * go away with their test.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/session/data_engine.h"
#include "engine/values/engine_errors.h"

namespace korvex {
namespace {

// Runs a raise and hands back the exception it threw.
template <typename Raise>
EKORVEXEngineError Catch(Raise raise) {
  // The exception is caught by reference and returned as a copy, so it outlives the handler. An
  // exception of another type passes through and fails the test.
  try {
    raise();
  } catch (const EKORVEXEngineError& error) {
    return error;
  }
  // Reached when the raise returned normally; throwing keeps a test from going on with an error
  // that never existed.
  throw std::logic_error("no engine error raised");
}

// The message gives the index before the table although the table is passed first: the order comes
// from the error's text, not from the call.
TEST(EngineErrorTest, DuplicateKeyNamesIndexThenTable) {
  TDataEngine engine;
  auto error = Catch([&] { engine.RaiseError(KORVEX_KEYVIOL, {.TableName = "Clients", .IndexName = "ByName"}); });
  EXPECT_STREQ(error.what(),
               "KORVEX Engine Error # 9729 Duplicate key found in the index 'ByName' of the table 'Clients'");
  EXPECT_EQ(error.ErrorCode(), 9729);
  EXPECT_EQ(error.IndexName(), "ByName");
  EXPECT_EQ(error.TableName(), "Clients");
}

TEST(EngineErrorTest, PositionalRaiseFillsTextsAndNumbers) {
  TDataEngine engine;
  // After the code, the fourth text is the table, the seventh the message detail, and the two
  // numbers at the end are line and column. Empty strings hold the places between.
  auto error = Catch([&] { engine.RaiseError(KORVEX_INVALIDFILTER, "", "", "", "Tareas", "", "", "bad token",
                                             "", "", 3, 14); });
  EXPECT_STREQ(error.what(),
               "KORVEX Engine Error # 10051 Filter error for the table 'Tareas' - bad token at line 3, column 14");
  EXPECT_EQ(error.Line(), 3);
  EXPECT_EQ(error.Column(), 14);
}

TEST(EngineErrorTest, CodesWithoutTextGiveTheUnknownText) {
  TDataEngine engine;
  // 9000 has no table entry, while the other two have entries without a text; all three must fall
  // back to the same wording.
  for (uint16_t code : {uint16_t{9000}, KORVEX_NONE, KORVEX_REMOTECALLBACK}) {
    auto error = Catch([&] { engine.RaiseError(code, {.TableName = "T"}); });
    EXPECT_EQ(std::string(error.what()), "KORVEX Engine Error # " + std::to_string(code) + " An unknown error occurred");
  }
}

TEST(EngineErrorTest, TextsWithoutPlaceholdersIgnoreTheServer) {
  TDataEngine engine;
  // For a text with no placeholder the server name must be ignored, not appended.
  for (uint16_t code : {11290, 11293, 11296, 11299, 11302, 11305}) {
    auto error = Catch([&] { engine.RaiseError(code, {.ServerAddress = "srv"}); });
    EXPECT_EQ(std::string(error.what()).find("srv"), std::string::npos) << code;
  }
}

TEST(EngineErrorTest, TableHoldsEveryCodeWithMatchingPlaceholders) {
  auto table = EngineErrorTable();
  EXPECT_EQ(table.size(), 112u);  // 110 texts plus KORVEX_NONE and KORVEX_REMOTECALLBACK
  std::set<std::string_view> names;
  for (const auto& entry : table) {
    size_t placeholders = 0;
    // Counts "%s" and "%u" alike. Writing the bound as `i + 1 <` keeps an empty text from wrapping
    // the unsigned size below zero.
    for (size_t i = 0; i + 1 < entry.text.size(); ++i)
      if (entry.text[i] == '%' && (entry.text[i + 1] == 's' || entry.text[i + 1] == 'u')) ++placeholders;
    // A text and its itemCount must be changed together; a placeholder without its item, or the
    // reverse, fails here.
    EXPECT_EQ(placeholders, entry.itemCount) << entry.code;
    bool unnamed = entry.code >= 11299 && entry.code <= 11307;
    EXPECT_EQ(entry.name.empty(), unnamed) << entry.code;
    if (!entry.name.empty()) {
      // insert reports false for a name already in the set, which catches two codes sharing one
      // name. Unnamed entries are left out, since they would all collide on "".
      EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
    }
  }
  // A sample across the ranges, with their fixed texts.
  struct Case { uint16_t code; const char* name; const char* text; };
  const Case cases[] = {
      {8705, "KORVEX_BOF", "Beginning of table '%s' unexpectedly encountered"},
      {9217, "KORVEX_READERR", "Error reading from the table or backup file '%s'"},
      {10023, "KORVEX_INVALIDIDXDESC", "Invalid field number '%s' specified in the index '%s' for the table '%s'"},
      {11016, "KORVEX_OSENOMEM", "There is insufficient operating system memory available for the current operation"},
      {11047, "KORVEX_OSUNKNOWN", "An unknown operating system error %u occurred with the table or backup file '%s'"},
      {11276, "KORVEX_REMOTECOMMLOST", "The connection to the database server at '%s' has been lost"},
      {11300, "", "The procedure '%s' does not exist on the database server at '%s'"},
      {11949, "KORVEX_SQLPARSE", "SQL parsing error - %s at line %u, column %u"},
      {12036, "KORVEX_BADSIGNATURE", "The table or backup file '%s' is not valid"},
      {15001, "KORVEX_COMPRESS", "Error compressing data"},
      {15002, "KORVEX_UNCOMPRESS", "Error uncompressing data"},
      {15878, "KORVEX_CANNOTLOADLDDRV", "The locale support for the table '%s' is not available or installed"},
  };
  for (const auto& c : cases) {
    const EngineErrorEntry* entry = FindEngineError(c.code);
    // Asserted rather than expected because the entry is dereferenced right below.
    ASSERT_NE(entry, nullptr) << c.code;
    EXPECT_EQ(entry->name, c.name);
    EXPECT_EQ(entry->text, c.text);
  }
}

TEST(EngineErrorTest, ErrorNames) {
  EXPECT_EQ(TDataEngine::GetErrorName(0), "KORVEX_NONE");
  // An empty name has two causes: 11300 is in the table but unnamed, and 9000 is not in the table.
  // Callers cannot tell them apart by the name.
  EXPECT_EQ(TDataEngine::GetErrorName(11300), "");
  EXPECT_EQ(TDataEngine::GetErrorName(11284), "KORVEX_REMOTECALLBACK");
  EXPECT_EQ(TDataEngine::GetErrorName(9729), "KORVEX_KEYVIOL");
  EXPECT_EQ(TDataEngine::GetErrorName(9000), "");
}

TEST(EngineErrorTest, ExceptionCodes) {
  TDataEngine engine;
  auto error = Catch([&] { engine.RaiseError(KORVEX_TABLEFULL); });
  EXPECT_EQ(TDataEngine::GetExceptionErrorCode(error), 9479);
  // An exception that is not the engine's own maps to KORVEX_OSUNKNOWN.
  EXPECT_EQ(TDataEngine::GetExceptionErrorCode(std::runtime_error("x")), 11047);
}

TEST(EngineErrorTest, UnknownOSErrorShowsTheSystemNumberAndIsConsumed) {
  TDataEngine engine;
  // Two numbers are stored: the engine's code, which the exception reports as OSErrorCode, and the
  // system's 28, which fills the %u of the message.
  TDataEngine::SetPendingOSError(KORVEX_OSUNKNOWN, 28);  // disk full
  auto error = Catch([&] { engine.RaiseError(KORVEX_OSUNKNOWN, {.TableName = "/d/a.dat"}); });
  EXPECT_STREQ(error.what(),
               "KORVEX Engine Error # 11047 An unknown operating system error 28 occurred with the table or "
               "backup file '/d/a.dat'");
  EXPECT_EQ(error.OSErrorCode(), 11047);
  // The raise clears the pending error; otherwise the unrelated KORVEX_TABLEFULL below would carry
  // it as well.
  EXPECT_EQ(TDataEngine::PendingOSError(), 0);
  auto later = Catch([&] { engine.RaiseError(KORVEX_TABLEFULL, {.TableName = "x"}); });
  EXPECT_EQ(later.OSErrorCode(), 0);
}

TEST(EngineErrorTest, PendingErrorsBelongToTheirThread) {
  TDataEngine engine;
  // Set on the main thread and left pending while the other thread sets and raises its own error,
  // so shared storage would show up in either thread.
  TDataEngine::SetPendingSocketError(10054);
  std::thread other([&] {
    EXPECT_EQ(TDataEngine::PendingSocketError(), 0);
    TDataEngine::SetPendingOSError(KORVEX_OSEACCES, 13);
    auto error = Catch([&] { engine.RaiseError(KORVEX_OSEACCES, {.TableName = "t"}); });
    EXPECT_EQ(error.OSErrorCode(), 11013);
    EXPECT_EQ(error.SocketErrorCode(), 0);
  });
  // Joining first makes sure the other thread's raise is over when the main thread checks that its
  // socket error is still there.
  other.join();
  auto error = Catch([&] { engine.RaiseError(KORVEX_REMOTECOMMLOST, {.ServerAddress = "10.0.0.1"}); });
  EXPECT_EQ(error.SocketErrorCode(), 10054);
  EXPECT_EQ(error.OSErrorCode(), 0);
}

TEST(EngineErrorTest, LongNamesAreCutToShortTexts) {
  TDataEngine engine;
  std::string longName(400, 'n');
  auto error = Catch([&] { engine.RaiseError(KORVEX_TABLEOPEN, {.TableName = longName}); });
  // Two limits apply: the stored name is cut to 255 characters, and the formatted text after the
  // prefix to 254. With a prefix of 28 the whole message has 282.
  EXPECT_EQ(error.TableName().size(), 255u);
  std::string message = error.what();
  EXPECT_EQ(message.size(), std::string("KORVEX Engine Error # 10031 ").size() + 254);
}

TEST(EngineErrorTest, FirstEngineIsTheProcessEngine) {
  EXPECT_EQ(GetDataEngine(), nullptr);
  {
    TDataEngine engine;
    EXPECT_EQ(GetDataEngine(), &engine);
  }
  // The engine's destructor must withdraw the pointer, or it would be left pointing at a dead
  // object.
  EXPECT_EQ(GetDataEngine(), nullptr);
}

}  // namespace
}  // namespace korvex
