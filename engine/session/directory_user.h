// What a database directory needs of the cursors and SQL statements that use
// it. Each of them derives from TDirectoryUser, enters itself in its
// directory's list (AddCursor / AddStatement) and leaves it in its destructor
// (RemoveCursor / RemoveStatement); a directory that goes away frees its users
// by freeing the first listed one until the list is empty.
#pragma once

namespace korvex {

class TDirectoryUser {
 public:
  virtual ~TDirectoryUser() = default;
};

}  // namespace korvex
