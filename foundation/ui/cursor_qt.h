// The screen cursor of the cursor stack (foundation/core/cursor_espera.h)
// as Qt's application override cursor.
#pragma once

#include "foundation/core/cursor_espera.h"

namespace nrv {

class tCursorQt : public tFondoCursor {
 public:
  int Cursor_Actual() override { return actual_; }
  // crDefault removes the override cursor; the hourglass and the SQL wait
  // cursor show the busy cursor.
  void Fijar_Cursor(int cursor) override;

 private:
  int actual_ = crDefault;
};

// Plugs Qt's override cursor into the cursor stack.
void Instalar_Cursor_Qt();

}  // namespace nrv
