/*
 * Keeps a last-in, first-out record of earlier cursor numbers, reading and setting the current one
 * through whichever tFondoCursor is installed; the record stays put when that is swapped.
 */
#include "foundation/core/cursor_espera.h"

namespace nrv {
namespace {

constexpr int kMaxCursores = 20;

class tFondoSimple : public tFondoCursor {
 public:
  int Cursor_Actual() override { return cursor_; }
  void Fijar_Cursor(int cursor) override { cursor_ = cursor; }

 private:
  int cursor_ = crDefault;
};

tFondoSimple fondoSimple;
tFondoCursor* fondo = &fondoSimple;
int pila[kMaxCursores];
int guardados = 0;

}  // namespace

void Fijar_Fondo_Cursor(tFondoCursor* nuevo) { fondo = nuevo ? nuevo : &fondoSimple; }

void Cursor_Espera(int cursor) {
  if (guardados >= kMaxCursores) return;
  pila[guardados++] = fondo->Cursor_Actual();
  fondo->Fijar_Cursor(cursor);
}

void Cursor_Restaurar() {
  if (guardados == 0) {
    fondo->Fijar_Cursor(crDefault);
    return;
  }
  fondo->Fijar_Cursor(pila[--guardados]);
}

// Forgets the saved cursors without showing them, so a later Cursor_Restaurar finds none and sets
// crDefault.
void Cursor_Reiniciar(int cursor) {
  fondo->Fijar_Cursor(cursor);
  guardados = 0;
}

int Cursores_Guardados() { return guardados; }

}  // namespace nrv
