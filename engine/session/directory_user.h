// What a database directory needs of the cursors and SQL statements that use
// it. Their creators own them; the directory only lists them. Each derives
// from TDirectoryUser, enters itself in its directory's list (AddCursor /
// AddStatement) and leaves it in its destructor (RemoveCursor /
// RemoveStatement). A directory that goes away while users are listed tells
// each one (DirectoryClosing) and forgets it; the user's owner frees it
// later, so no user is ever freed twice.
#pragma once

namespace korvex {

class TDirectoryUser {
 public:
  virtual ~TDirectoryUser() = default;
  // The directory is going away first: the user gives back what it holds of
  // the directory (its tables) and forgets it; it must not leave the list nor
  // raise.
  virtual void DirectoryClosing() = 0;
};

}  // namespace korvex
