/*
 * Exercises the services of TDataEngine that a caller can replace through TServiceHooks
 * (encryption, compression, text index filters, custom functions and triggers), along with word
 * splitting and the locale tables. Tests with hooks fill a TServiceHooks, pass it to
 * SetServiceHooks and then call the engine as usual. A hook that throws has a different effect by
 * service: compression turns it into an engine error, the text filters fall back to a default, and
 * a trigger lets it through. Custom functions can be found only after Activate and until
 * Deactivate.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/session/data_engine.h"
#include "engine/values/locale_string_list.h"
#include "engine/values/md5.h"
#include "tests/support/engine_test_support.h"

namespace korvex {
namespace {

using testing_support::ErrorOf;

// The cipher works on whole 8-byte blocks: of 20 bytes, 0 to 15 change and the last 4 stay as they
// were. Encrypting the same bytes again through the same context gives the same result, so no
// chaining state carries over from one buffer to the next, and decryption can start straight after
// encryption.
TEST(ServiceHooksTest, BuiltInCipherLeavesTheTailAndRestartsEachBuffer) {
  TDataEngine engine;
  MD5Digest key = MD5OfString("secreto");
  auto context = engine.CryptoInit(key.data(), 16);
  EXPECT_EQ(context->Size(), 4184);
  uint8_t plain[20];
  for (int i = 0; i < 20; ++i) plain[i] = static_cast<uint8_t>(i);
  uint8_t buffer[20];
  std::memcpy(buffer, plain, 20);
  engine.EncryptBuffer(*context, buffer, 20);
  EXPECT_NE(std::memcmp(buffer, plain, 8), 0);
  EXPECT_NE(std::memcmp(buffer + 8, plain + 8, 8), 0);
  EXPECT_EQ(std::memcmp(buffer + 16, plain + 16, 4), 0);
  uint8_t again[20];
  std::memcpy(again, plain, 20);
  engine.EncryptBuffer(*context, again, 20);
  EXPECT_EQ(std::memcmp(again, buffer, 20), 0);  // the chain restarted
  engine.DecryptBuffer(*context, buffer, 20);
  EXPECT_EQ(std::memcmp(buffer, plain, 20), 0);
}

TEST(ServiceHooksTest, CipherHooksReplaceTheBuiltInCipher) {
  TDataEngine engine;
  TServiceHooks hooks;
  int resets = 0;
  // The vector returned here becomes the context's data: one key byte gives a context of size 1,
  // and the block hooks receive that same byte.
  hooks.CryptoInit = [](const uint8_t* key, int32_t) { return std::vector<uint8_t>{key[0]}; };
  hooks.EncryptBlock = [](std::vector<uint8_t>& data, uint8_t* block) {
    for (int i = 0; i < 8; ++i) block[i] ^= data[0];
  };
  // XOR with the same byte undoes itself, so one function serves both directions.
  hooks.DecryptBlock = hooks.EncryptBlock;
  hooks.CryptoReset = [&](std::vector<uint8_t>&) { ++resets; };
  engine.SetServiceHooks(hooks);
  uint8_t key = 0x5A;
  auto context = engine.CryptoInit(&key, 1);
  EXPECT_EQ(context->Size(), 1);
  uint8_t buffer[10] = {};
  engine.EncryptBuffer(*context, buffer, 10);
  // Ten bytes hold one whole block: bytes 0 to 7 become 0 ^ 0x5A, while bytes 8 and 9 never reach
  // the hook.
  EXPECT_EQ(buffer[7], 0x5A);
  EXPECT_EQ(buffer[8], 0);
  EXPECT_EQ(resets, 1);
  uint8_t small[3] = {};
  engine.EncryptBuffer(*context, small, 3);
  EXPECT_EQ(resets, 2);  // reset also for a buffer without a whole block
}

TEST(ServiceHooksTest, CompressionFailuresBecomeEngineErrors) {
  TDataEngine engine;
  std::vector<uint8_t> text(1000, 'a');
  std::vector<uint8_t> packed = engine.CompressBuffer(text.data(), 1000, 6);
  EXPECT_LT(packed.size(), 100u);
  EXPECT_EQ(engine.DecompressBuffer(packed.data(), static_cast<int32_t>(packed.size())), text);
  // Plain text is not a compressed stream, so unpacking it must raise the engine's error and not
  // return garbage.
  EXPECT_EQ(ErrorOf([&] { engine.DecompressBuffer(text.data(), 100); }), KORVEX_UNCOMPRESS);
  // The same data unpacked correctly above; it expands to 1000 bytes, so passing 999 as the last
  // argument makes it fail.
  EXPECT_EQ(ErrorOf([&] { engine.DecompressBuffer(packed.data(), static_cast<int32_t>(packed.size()), 999); }),
            KORVEX_UNCOMPRESS);

  TDataEngine hooked;
  TServiceHooks hooks;
  hooks.Compress = [](const uint8_t*, int32_t, int) -> std::vector<uint8_t> { throw std::runtime_error("x"); };
  hooks.Decompress = [](const uint8_t*, int32_t) -> std::vector<uint8_t> { throw std::runtime_error("x"); };
  hooked.SetServiceHooks(hooks);
  try {
    hooked.CompressBuffer(text.data(), 10, 6);
    FAIL();
  } catch (const EKORVEXEngineError& error) {
    // The caller sees the engine's own code and message; the hook's text "x" does not appear in
    // it.
    EXPECT_STREQ(error.what(), "KORVEX Engine Error # 15001 Error compressing data");
  }
  EXPECT_EQ(ErrorOf([&] { hooked.DecompressBuffer(text.data(), 10); }), KORVEX_UNCOMPRESS);
}

// Pairs each word with the number stored in its object slot. That slot holds a plain integer cast
// to a pointer, so it must never be dereferenced.
std::vector<std::pair<std::string, uintptr_t>> Words(const TLocaleStringList& list) {
  std::vector<std::pair<std::string, uintptr_t>> words;
  for (int i = 0; i < list.Count(); ++i)
    words.emplace_back(list[i], reinterpret_cast<uintptr_t>(list.Objects(i)));
  return words;
}

// With the fourth argument false the number beside a word is its offset in the text; with it true,
// equal words are merged and the number is how often they occur.
TEST(ServiceHooksTest, SplittingWords) {
  TDataEngine engine;
  TCharSet space = engine.GetDefaultSpaceChars();
  TCharSet include = engine.GetDefaultIncludeChars();
  TLocaleStringList list;
  list.Add("stale");
  engine.SplitTextIndexWords("T", "F", false, false, include, space, list, "THE cat's data-base");
  using W = std::vector<std::pair<std::string, uintptr_t>>;
  // The earlier entry "stale" is gone, so the list is cleared first. The apostrophe is dropped
  // inside a word while the hyphen splits it: "cat's" at offset 4 becomes "cats", and "data-base"
  // gives "data" at 10 and "base" at 15. The order ignores case, which puts "THE" last.
  EXPECT_EQ(Words(list), (W{{"base", 15}, {"cats", 4}, {"data", 10}, {"THE", 0}}));

  std::string longWord(70, 'x');
  engine.SplitTextIndexWords("T", "F", false, false, include, space, list, longWord);
  // A word of 70 characters is cut to 61 and still kept.
  EXPECT_EQ(Words(list), (W{{std::string(61, 'x'), 0}}));

  // The third argument decides whether a trailing asterisk stays part of the word.
  engine.SplitTextIndexWords("T", "F", true, false, include, space, list, "dat*");
  EXPECT_EQ(Words(list), (W{{"dat*", 0}}));
  engine.SplitTextIndexWords("T", "F", false, false, include, space, list, "dat*");
  EXPECT_EQ(Words(list), (W{{"dat", 0}}));

  engine.SplitTextIndexWords("T", "F", false, true, include, space, list, "uno dos UNO uno");
  // Case is ignored when counting: "uno", "UNO" and "uno" make 3.
  EXPECT_EQ(Words(list), (W{{"dos", 1}, {"uno", 3}}));
}

TEST(ServiceHooksTest, FiltersFallBackWhenTheirHooksFail) {
  TDataEngine engine;
  TServiceHooks hooks;
  hooks.TextIndexFilter = [](const std::string& table, const std::string&, std::string& text) {
    if (table == "bad") throw std::runtime_error("x");
    text = "hola mundo";
  };
  hooks.TextIndexTokenFilter = [](const std::string& table, const std::string&, const std::string& token,
                                  bool& include) {
    if (table == "bad") throw std::runtime_error("x");
    include = token != "mundo";
  };
  engine.SetServiceHooks(hooks);
  EXPECT_EQ(engine.FilterTextIndexText("T", "F", "x"), "hola mundo");
  // When the text hook throws, the text comes back as it was passed in.
  EXPECT_EQ(engine.FilterTextIndexText("bad", "F", "x"), "x");
  // When the token hook throws, the token is kept; for other tables this hook would reject
  // "mundo".
  EXPECT_TRUE(engine.FilterTextIndexToken("bad", "F", "mundo"));
  TLocaleStringList list;
  engine.SplitTextIndexWords("T", "F", false, false, engine.GetDefaultIncludeChars(), engine.GetDefaultSpaceChars(),
                             list, "hola mundo");
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0], "hola");

  std::vector<std::string> stopWords;
  TCharSet space, include;
  engine.GetDefaultTextIndexParams(stopWords, space, include);
  EXPECT_EQ(stopWords.size(), 22u);
  EXPECT_TRUE(space.test(' '));
  EXPECT_TRUE(include.test('a'));
}

// A session reduced to its flag, so the test can see what DoTrigger sets during a hook and what it
// leaves afterwards.
struct Session : TSessionInternalMode {
  bool on = false;
  bool InternalMode() const override { return on; }
  void SetInternalMode(bool value) override { on = value; }
};

TEST(ServiceHooksTest, CustomFunctionsAndTriggers) {
  TDataEngine engine;
  TServiceHooks hooks;
  hooks.CustomFunctionList = [](std::vector<TCustomFunctionDefinition>& list, int capacity) {
    EXPECT_EQ(capacity, 1023);
    list.push_back({"Doble", {}});
  };
  hooks.CustomFunction = [](const std::string& name, const std::any& parameters) -> std::any {
    return name + std::to_string(std::any_cast<int>(parameters) * 2);
  };
  std::vector<bool> modes;
  hooks.Trigger = [&](TTriggerKind kind, TSessionInternalMode* session, uint8_t*, uint8_t*, int32_t,
                      TDataCursor*, TDataDirectory*) {
    // Records the mode as the hook sees it, before the throw below, so the failing call is counted
    // too.
    modes.push_back(session->InternalMode());
    if (kind == tkAfterDelete) throw std::runtime_error("x");
  };
  engine.SetServiceHooks(hooks);
  EXPECT_EQ(engine.FindCustomFunction("doble"), nullptr);  // loaded at activation
  engine.Activate("korvex.lck");
  ASSERT_NE(engine.FindCustomFunction("DOBLE"), nullptr);
  EXPECT_EQ(engine.FindCustomFunction("triple"), nullptr);
  // The hook gets the name and the parameter: 21 doubled is 42, appended to "Doble".
  EXPECT_EQ(std::any_cast<std::string>(engine.CallCustomFunction("Doble", 21)), "Doble42");

  Session session;
  engine.DoTrigger(tkBeforeInsert, &session, nullptr, nullptr, 1, nullptr, nullptr);
  EXPECT_FALSE(session.on);
  session.on = true;
  engine.DoTrigger(tkAfterInsert, &session, nullptr, nullptr, 1, nullptr, nullptr);
  EXPECT_TRUE(session.on);  // it was on before
  session.on = false;
  // The exception reaches the caller, but the mode must still be put back; otherwise the session
  // would stay in internal mode after a failed trigger.
  EXPECT_THROW(engine.DoTrigger(tkAfterDelete, &session, nullptr, nullptr, 1, nullptr, nullptr), std::runtime_error);
  EXPECT_FALSE(session.on);
  EXPECT_EQ(modes, (std::vector<bool>{true, true, true}));
  engine.Deactivate();
  EXPECT_EQ(engine.FindCustomFunction("Doble"), nullptr);

  TDataEngine plain;
  // With no hook set the call returns an empty value and does not throw.
  EXPECT_FALSE(plain.CallCustomFunction("x", 1).has_value());
}

// ---- Locales ------------------------------------------------------------------------

TEST(EngineLocalesTest, AnsiFirstAndLookups) {
  TDataEngine engine;
  engine.LoadLocales();
  const auto& locales = engine.Locales();
  ASSERT_GE(locales.size(), 2u);
  EXPECT_EQ(locales[0]->LocaleId, 0u);
  EXPECT_EQ(locales[0]->Name, "ANSI Standard");
  EXPECT_EQ(locales[0]->Abbreviation, "ANSI");
  EXPECT_EQ(engine.FindLocaleByName("ansi standard"), 0u);
  // An unknown name gives 0, the same id as the ANSI locale, so only LocaleExists can tell the two
  // apart.
  EXPECT_EQ(engine.FindLocaleByName("Klingon"), 0u);
  EXPECT_FALSE(engine.LocaleExists("Klingon"));
  const auto& identity = engine.GetLocaleCharOrder(0x7FFF);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(identity[i], i);
  EXPECT_TRUE(engine.IsLocaleSupported(0));

  // The locales present depend on the system, so German is not required; the phone book entry must
  // exist exactly when 0x0407 does. Its id is that one plus 0x10000.
  bool german = false, phoneBook = false;
  for (const auto& entry : locales) {
    if (entry->LocaleId == 0x0407) german = true;
    if (entry->Name == "German (German Phone Book)") {
      phoneBook = true;
      EXPECT_EQ(entry->Abbreviation, "DEP");
      EXPECT_EQ(entry->LocaleId, 0x10407u);
    }
  }
  EXPECT_EQ(phoneBook, german);
  // Starts at 2 because each step compares with the entry before it, and entry 0 is the ANSI
  // locale, which stays first whatever its name.
  for (size_t i = 2; i < locales.size(); ++i) EXPECT_LE(CompareLocaleNames(*locales[i - 1], *locales[i]), 0);
  if (german) {
    EXPECT_TRUE(engine.LocaleExists("german (german phone book)"));
    EXPECT_EQ(engine.FindLocaleByName("GERMAN (GERMAN PHONE BOOK)"), 0x10407u);
  }
}

TEST(EngineLocalesTest, FormatSettings) {
  TDataEngine engine;
  TFormatSettings ansi = engine.GetLocaleSettings(0);
  EXPECT_EQ(ansi.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(ansi.DateSeparator, '-');
  EXPECT_EQ(ansi.LongTimeFormat, "hh:mm:ss");
  EXPECT_EQ(ansi.DecimalSeparator, '.');
  EXPECT_EQ(ansi.LongMonthNames[0], "January");
  // Index 0 is Sunday for day names and January for month names, in the ANSI settings as in the
  // Spanish ones below.
  EXPECT_EQ(ansi.ShortDayNames[0], "Sun");

  TFormatSettings spanish = engine.GetLocaleSettings(0x0C0A);
  EXPECT_EQ(spanish.DecimalSeparator, ',');
  EXPECT_EQ(spanish.DateSeparator, '/');
  EXPECT_EQ(spanish.LongMonthNames[0], "enero");
  EXPECT_EQ(spanish.LongDayNames[0], "domingo");
  // Spanish times carry no AMPM marker, while the English format below has one after a space.
  EXPECT_EQ(spanish.ShortTimeFormat.find("AMPM"), std::string::npos);
  TFormatSettings english = engine.GetLocaleSettings(0x0409);
  EXPECT_NE(english.ShortTimeFormat.find(" AMPM"), std::string::npos);
  EXPECT_EQ(english.CurrencyString, "$");
}

}  // namespace
}  // namespace korvex
