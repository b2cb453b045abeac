// The custom messages through which the shared record actions ask a record
// window to act on its current record, and the window side of them.
//
// A "send" is a direct call of the window's handler (the shared actions
// send and wait); a "post" waits in tColaRegistro until the event loop
// delivers it (the view installs Despertar; tests drain the queue). A
// window that goes away takes its pending posts with it (Retirar). A
// window without a handler for a message ignores it (false).
// Main thread only.
#pragma once

#include <deque>
#include <functional>

namespace nrv {

enum tMensajeRegistro : int {
  wmBuscarTexto = 0x80B4,          // WParam 0 find, 1 repeat
  wmLocalizarRegistro = 0x80B6,
  wmDespuesBorrar = 0x80C8,        // run the data set's AfterDelete
  wmImportarExportar = 0x80F0,     // WParam 0 import, 1 export; LParam format
  wmMenuImpExp = 0x80FA,           // WParam 1 also drops the menu down
  wmDocumentoOle = 0x8118,         // WParam mode, LParam kind
  wmMenuOle = 0x8122,
  wmMenuEmail = 0x812C,            // WParam 1 also drops the menu down
  wmEnviarEmail = 0x8136,          // WParam mode
  wmMenuHistorial = 0x8168,        // WParam 0 drops the menu down
  wmCrearHistorial = 0x8172,
  wmEditarHistorialRegistro = 0x817C,
  wmInformeHistorial = 0x81A4,
  wmBorrarDisponibles = 0x81A9,
  wmAccionRegistro = 0x81C7,       // WParam 0 add, 1 edit, 3 delete, 4 report
  wmVerCliente = 0x81EC,           // WParam 1 view, 2 edit
  wmVerProyecto = 0x81ED,
};

// The modes of wmAccionRegistro.
enum : int { arCrear = 0, arEditar = 1, arEliminar = 3, arInforme = 4 };

struct tMensajeVentana {
  int Mensaje = 0;
  int WParam = 0;
  int LParam = 0;
  bool operator==(const tMensajeVentana&) const = default;
};

// A window the shared actions address.
class iVentanaRegistro {
 public:
  virtual ~iVentanaRegistro() = default;
  // Module code of the window's kind (0 for windows of no kind).
  virtual int Funcion() const = 0;
  // Handles a message now; false when the window has no handler for it.
  virtual bool Mensaje(const tMensajeVentana& mensaje) = 0;
  // WM_CLOSE: the window closes (a record window cannot refuse).
  virtual void Cerrar() = 0;
};

class tColaRegistro {
 public:
  // Asked once per post to schedule one delivery; null: tests drain.
  std::function<void()> Despertar;

  void Postar(iVentanaRegistro& ventana, const tMensajeVentana& mensaje);
  // Delivers the oldest post; false when none waited.
  bool Entregar();
  // Delivers every post, those posted meanwhile too.
  void Drenar();
  // Drops the posts to a window that goes away.
  void Retirar(const iVentanaRegistro& ventana);
  int Pendientes() const { return static_cast<int>(cola_.size()); }

 private:
  struct tPendiente {
    iVentanaRegistro* Ventana;
    tMensajeVentana Mensaje;
  };
  std::deque<tPendiente> cola_;
};

// The program's queue of posted record-window messages.
tColaRegistro& Cola_Registro();

}  // namespace nrv
