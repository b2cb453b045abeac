/*
 * Deletes, renames, backs up and moves whole tables by name, then checks which files are left in
 * the test folder. The fixture writes header-only tables: a .dat and an .idx file, plus a .blb
 * when the second argument is true. A cursor that is not opened here then does the work, either
 * taking the table's files together or failing with an error code and leaving them where they
 * were.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/session/data_password.h"
#include "tests/engine/cursor/cursor_fixture.h"

namespace korvex {
namespace {

class WholeTables : public testing::CursorFolderTest {};

TEST_F(WholeTables, DeleteRemovesTwoOrThreeFiles) {
  WriteHeaderOnlyTable("Plain", false);
  WriteHeaderOnlyTable("WithMemo", true);
  NewCursor("Plain").DeleteTable();
  EXPECT_FALSE(Exists("Plain.dat"));
  EXPECT_FALSE(Exists("Plain.idx"));
  NewCursor("WithMemo").DeleteTable();
  EXPECT_FALSE(Exists("WithMemo.dat"));
  EXPECT_FALSE(Exists("WithMemo.idx"));
  EXPECT_FALSE(Exists("WithMemo.blb"));
  EXPECT_EQ(ErrorOf([&] { NewCursor("Missing").DeleteTable(); }), 11010);
}

TEST_F(WholeTables, DeleteOfAnEncryptedTableNeedsItsPassword) {
  WriteHeaderOnlyTable("Secret", false);
  TDataPassword password(&engine_);
  password.SetText("clave");
  TDataHeader header;
  header.Reset(engine_.SignatureDigest());
  header.SetEncrypted(true);
  header.SetPasswordCheck(password.MakeCheckValue());
  // Replaces the plain .dat with an encrypted header; the .idx stays, so the refusal can be
  // checked on both files.
  WriteFile("Secret.dat", header.Bytes.data(), kTableHeaderSize);

  TDataCursor& cursor = NewCursor("Secret");
  EXPECT_EQ(ErrorOf([&] { cursor.DeleteTable(); }), 10498);
  EXPECT_TRUE(Exists("Secret.dat"));
  EXPECT_TRUE(Exists("Secret.idx"));

  session_->AddPassword("clave");
  // The same cursor tries again: a password added to the session after the refusal is enough.
  cursor.DeleteTable();
  EXPECT_FALSE(Exists("Secret.dat"));
}

TEST_F(WholeTables, DeleteRefusesAForeignFile) {
  // The junk is as long as a real header, so its content is refused (12036), not its length.
  uint8_t junk[kTableHeaderSize];
  std::fill(std::begin(junk), std::end(junk), 0xAB);
  WriteFile("Junk.dat", junk, sizeof junk);
  EXPECT_EQ(ErrorOf([&] { NewCursor("Junk").DeleteTable(); }), 12036);
  EXPECT_TRUE(Exists("Junk.dat"));
}

TEST_F(WholeTables, RenameMovesEveryFile) {
  WriteHeaderOnlyTable("Old", true, "tabla vieja");
  NewCursor("Old").RenameTable("New");
  EXPECT_FALSE(Exists("Old.dat"));
  EXPECT_FALSE(Exists("Old.idx"));
  EXPECT_FALSE(Exists("Old.blb"));
  EXPECT_TRUE(Exists("New.dat"));
  EXPECT_TRUE(Exists("New.idx"));
  EXPECT_TRUE(Exists("New.blb"));
  EXPECT_EQ(NewCursor("New").GetDescription(), "tabla vieja");
}

TEST_F(WholeTables, NamesFromCallersStayInsideTheDirectory) {
  std::filesystem::create_directory(FileOf("inner"));
  WriteHeaderOnlyTable("Mine", false);
  // A path as the new name keeps only its file part.
  NewCursor("Mine").RenameTable("../../Escaped");
  EXPECT_TRUE(Exists("Escaped.dat"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder_).parent_path() / "Escaped.dat"));
  // The folder inner exists, so a literal path could have worked; the folder and the .dat
  // extension are both dropped, leaving the name Deeper.
  NewCursor("Escaped").RenameTable("inner/Deeper.dat");
  EXPECT_TRUE(Exists("Deeper.dat"));
  EXPECT_FALSE(Exists("inner/Deeper.dat"));
  // Blanks or a bare slash leave no name once the folder part is cut off.
  EXPECT_EQ(ErrorOf([&] { NewCursor("Deeper").RenameTable("  "); }), 11013);
  EXPECT_EQ(ErrorOf([&] { NewCursor("Deeper").RenameTable("/"); }), 11013);
  EXPECT_TRUE(Exists("Deeper.dat"));

  // A table name given as a path names the table of that file name here.
  WriteHeaderOnlyTable("Victim", false);
  std::string outside = (std::filesystem::path(folder_).parent_path() / "Victim").string();
  NewCursor(outside).DeleteTable();
  EXPECT_FALSE(Exists("Victim.dat"));
}

TEST_F(WholeTables, RenameOntoAnExistingTableIsRefused) {
  WriteHeaderOnlyTable("A", false, "a");
  WriteHeaderOnlyTable("B", false, "b");
  EXPECT_EQ(ErrorOf([&] { NewCursor("A").RenameTable("B"); }), 11013);
  // Description "b" shows that the target was not overwritten, and A.dat that the source did not
  // move.
  EXPECT_EQ(NewCursor("B").GetDescription(), "b");
  EXPECT_TRUE(Exists("A.dat"));
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

class TableFileMoves : public testing::CursorFolderTest {};

TEST_F(TableFileMoves, BackupExtensionsAndMovesToAnotherFolder) {
  WriteHeaderOnlyTable("T", true);
  // An old 3-byte backup is in the way; the size check below shows that the table's own .dat
  // replaced it.
  WriteFile("T.dbk", "old", 3);
  NewCursor("T").RenameToBackup();
  EXPECT_TRUE(Exists("T.dbk"));
  EXPECT_TRUE(Exists("T.ibk"));
  EXPECT_TRUE(Exists("T.bbk"));
  EXPECT_FALSE(Exists("T.dat"));
  EXPECT_EQ(std::filesystem::file_size(FileOf("T.dbk")), static_cast<uintmax_t>(kTableHeaderSize));

  std::filesystem::create_directory(FileOf("other"));
  WriteHeaderOnlyTable("U", false);
  // The folder comes from the first argument alone: of "sub/V" just V is kept.
  NewCursor("U").MoveTableTo(FileOf("other").string(), "sub/V");
  EXPECT_TRUE(Exists("other/V.dat"));
  EXPECT_TRUE(Exists("other/V.idx"));
  EXPECT_FALSE(Exists("U.dat"));
}

}  // namespace
}  // namespace korvex
