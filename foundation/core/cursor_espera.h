// The cursor stack that brackets every long operation: push the hourglass
// before it, pop in a finally block (or use tCursorEspera). At most 20 cursors
// are saved; a deeper push changes nothing, so its pop restores an older one.
//
// The screen cursor itself is behind tFondoCursor: the window layer plugs in
// Qt's override cursor; without one a plain value stands for the screen.
#pragma once

namespace nrv {

// Cursor numbers of the class library.
enum : int {
  crDefault = 0,
  crHourGlass = -11,
  crSQLWait = -17,
};

class tFondoCursor {
 public:
  virtual ~tFondoCursor() = default;
  virtual int Cursor_Actual() = 0;
  virtual void Fijar_Cursor(int cursor) = 0;
};

// Not owned; nullptr goes back to the plain value.
void Fijar_Fondo_Cursor(tFondoCursor* fondo);

void Cursor_Espera(int cursor = crHourGlass);
void Cursor_Restaurar();
void Cursor_Reiniciar(int cursor);
// Number of cursors saved.
int Cursores_Guardados();

// Pushes on construction, pops on destruction.
class tCursorEspera {
 public:
  explicit tCursorEspera(int cursor = crHourGlass) { Cursor_Espera(cursor); }
  ~tCursorEspera() { Cursor_Restaurar(); }
  tCursorEspera(const tCursorEspera&) = delete;
  tCursorEspera& operator=(const tCursorEspera&) = delete;
};

}  // namespace nrv
