/*
 * Sends table definitions through a complete frame and checks that the reader gets back what the
 * writer put in, or refuses it with KORVEX_REMOTEINVREQUEST. The fixture supplies a filled-in
 * definition, and Sent turns whatever a callback writes into a reader over the finished bytes.
 * Both sides must be told alike whether the request is an alter, because that decides which items
 * are in the frame. The limits on stop words and fields belong to the reader alone, so a
 * well-formed frame can still be refused.
 */
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "engine/remote/remote_frame.h"
#include "engine/remote/table_definition_wire.h"
#include "engine/session/data_engine.h"
#include "engine/values/engine_errors.h"
#include "tests/engine/storage/table_test_support.h"
#include "tests/support/engine_test_support.h"

namespace korvex {
namespace {

using testing_support::ErrorOf;

class TableDefinitionWireTest : public ::testing::Test {
 protected:
  void SetUp() override { engine.Activate("korvex.lck"); }

  // The items `write` puts in a frame, ready to be read.
  TFrameReader Sent(const std::function<void(TFrameWriter&)>& write) {
    TFrameWriter writer;
    writer.Begin(0);
    write(writer);
    writer.Complete(engine, 0, 42500, nullptr);
    TFrameReader reader;
    // The reader gets its own copy of the bytes, since the writer is gone once this method
    // returns.
    reader.Accept(engine, std::vector<uint8_t>(writer.Data(), writer.Data() + writer.TotalLength()), nullptr);
    return reader;
  }

  TRemoteTableDefinition Definition() {
    TRemoteTableDefinition definition;
    definition.Options.LocaleID = 0x0C0A;
    definition.Options.UserMajorVersion = 3;
    definition.Options.UserMinorVersion = 7;
    definition.Options.Encrypted = true;
    definition.Options.Password = "secreto";
    definition.Options.Description = "Tareas del equipo";
    definition.Options.IndexPageSize = 4093;  // sent rounded to 4096
    definition.Options.BlobBlockSize = 1020;  // sent rounded to 1024
    definition.Options.LastAutoIncValue = 41;
    definition.StopWords = std::vector<std::string>{"de", "la"};
    definition.SpaceChars.set(' ');
    definition.IncludeChars.set('a');
    definition.IncludeChars.set('z');
    definition.Flag = true;
    // Both wanted flags are set even for a create, so reading them back as false proves that they
    // were not sent, rather than that they were never set.
    definition.WantProgress = true;
    definition.WantDataLost = true;
    definition.Fields = table_test::Layout({table_test::Field(1, "Numero", dtInteger),
                                            table_test::Field(2, "Nota", dtString, 20)});
    // Only secondary indexes are counted: the count is 1 although slot 0, slot 1 and the full-text
    // slot are all filled.
    definition.IndexCount = 1;
    definition.Indexes[0] = MakeDefaultPrimaryIndex();
    definition.Indexes[1].Name = "PorNota";
    definition.Indexes[1].KeyFieldCount = 1;
    definition.Indexes[1].FieldNumbers[0] = 2;
    definition.Indexes[kFullTextSlot] = MakeEmptyFullTextIndex();
    return definition;
  }

  // Both limits are far above the two stop words and two fields of the sample, so they play no
  // part unless a test lowers one.
  static constexpr TTableDefinitionLimits kLimits{.MaxStopWords = 100, .MaxFields = 1024};
  TDataEngine engine;
};

TEST_F(TableDefinitionWireTest, WhatTheClientWritesTheServerReads) {
  for (const bool alter : {false, true}) {
    SCOPED_TRACE(alter);
    const TRemoteTableDefinition sent = Definition();
    TFrameReader reader = Sent([&](TFrameWriter& out) { WriteTableDefinition(out, sent, alter); });
    const TRemoteTableDefinition read = ReadTableDefinition(reader, alter, kLimits, engine);
    // The reader must use up exactly the items written; a flag read or skipped for the wrong kind
    // of request would leave the two out of step.
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_EQ(read.Options.LocaleID, 0x0C0Au);
    EXPECT_EQ(read.Options.UserMajorVersion, 3);
    EXPECT_EQ(read.Options.UserMinorVersion, 7);
    EXPECT_TRUE(read.Options.Encrypted);
    EXPECT_EQ(read.Options.Password, "secreto");
    EXPECT_EQ(read.Options.Description, "Tareas del equipo");
    EXPECT_EQ(read.Options.IndexPageSize, 4096u);
    EXPECT_EQ(read.Options.BlobBlockSize, 1024u);
    EXPECT_EQ(read.Options.LastAutoIncValue, 41);
    ASSERT_TRUE(read.StopWords.has_value());
    EXPECT_EQ(*read.StopWords, (std::vector<std::string>{"de", "la"}));
    EXPECT_EQ(read.SpaceChars, sent.SpaceChars);
    EXPECT_EQ(read.IncludeChars, sent.IncludeChars);
    EXPECT_TRUE(read.Flag);
    // Only an alter carries the wanted flags.
    EXPECT_EQ(read.WantProgress, alter);
    EXPECT_EQ(read.WantDataLost, alter);
    ASSERT_EQ(read.Fields.size(), 2u);
    EXPECT_EQ(read.Fields[1].Name, "Nota");
    EXPECT_EQ(read.IndexCount, 1);
    EXPECT_EQ(read.Indexes[1].Name, "PorNota");
    EXPECT_EQ(read.Indexes[1].FieldNumbers[0], 2);
    // The full-text definition travels in its own slot, outside the IndexCount of 1.
    EXPECT_TRUE(read.Indexes[kFullTextSlot].FullText);
  }

  // No stop-word list and no last autoinc value travel as none.
  TRemoteTableDefinition bare = Definition();
  // A missing list is not the same as an empty one, so the optional itself must come back without
  // a value.
  bare.StopWords.reset();
  bare.Options.LastAutoIncValue = kNoLastAutoIncValue;
  TFrameReader reader = Sent([&](TFrameWriter& out) { WriteTableDefinition(out, bare, false); });
  const TRemoteTableDefinition read = ReadTableDefinition(reader, false, kLimits, engine);
  EXPECT_FALSE(read.StopWords.has_value());
  EXPECT_EQ(read.Options.LastAutoIncValue, kNoLastAutoIncValue);
}

TEST_F(TableDefinitionWireTest, ACountOverItsLimitOrAShortItemIsAnInvalidRequest) {
  // Two stop words and two fields, each over a limit.
  const std::pair<const char*, TTableDefinitionLimits> cases[] = {
      {"stop words", {.MaxStopWords = 1, .MaxFields = 1024}},
      {"fields", {.MaxStopWords = 100, .MaxFields = 1}},
  };
  // Each case lowers one limit to 1 against the two entries sent and leaves the other roomy, so
  // only the named count can cause the refusal.
  for (const auto& [name, limits] : cases) {
    SCOPED_TRACE(name);
    const TRemoteTableDefinition sent = Definition();
    TFrameReader reader = Sent([&](TFrameWriter& out) { WriteTableDefinition(out, sent, false); });
    EXPECT_EQ(ErrorOf([&] { ReadTableDefinition(reader, false, limits, engine); }), KORVEX_REMOTEINVREQUEST);
  }

  // A field item cut short, and 31 secondary indexes.
  const auto head = [](TFrameWriter& out, uint16_t fields, uint8_t indexes) {
    // These items repeat by hand the order in which a create request is read, so a change to the
    // wire layout has to be made here too; otherwise the read would fail at an earlier item than
    // the one under test.
    out.WriteUInt32(0);      // locale
    out.WriteUInt16(0);      // user versions
    out.WriteUInt16(0);
    out.WriteFlag(false);    // encrypted
    out.WriteText("");       // password
    out.WriteText("");       // description
    out.WriteUInt32(4096);   // page size
    out.WriteUInt32(512);    // block size
    out.WriteInt32(-1);      // last autoinc
    WriteTextIndexParamItems(out, nullptr, {}, {});
    out.WriteFlag(false);    // replace existing
    out.WriteUInt16(fields);
    // Five bytes stand where a whole field definition is due. With a field count of 0 no item is
    // written, and the reader goes straight on to the index count.
    if (fields > 0) out.WriteItem("short", 5);
    out.WriteUInt8(indexes);
  };
  TFrameReader shortField = Sent([&](TFrameWriter& out) { head(out, 1, 0); });
  EXPECT_EQ(ErrorOf([&] { ReadTableDefinition(shortField, false, kLimits, engine); }), KORVEX_REMOTEINVREQUEST);
  // With no fields in the way, the index count is the first bad value: one over
  // kMaxSecondaryIndexes, which makes 31. No definitions follow it.
  TFrameReader indexes = Sent([&](TFrameWriter& out) { head(out, 0, kMaxSecondaryIndexes + 1); });
  EXPECT_EQ(ErrorOf([&] { ReadTableDefinition(indexes, false, kLimits, engine); }), KORVEX_REMOTEINVREQUEST);
}

}  // namespace
}  // namespace korvex
