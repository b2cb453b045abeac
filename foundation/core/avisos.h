// The message service the foundation's routines report through. The program's
// message box (foundation/ui) plugs itself in at start. Until then messages
// go to the message box hook of servicio_avisos.h (if installed) and every
// question gets the answer of its default button.
//
// Texts are UTF-8, as every text of the foundation.
#pragma once

#include <string>

namespace nrv {

// Kinds of message: they pick the icon and the default title.
enum TipoAviso : int {
  taError = 0,         // "Error"
  taInformacion = 1,   // "Información"
  taAtencion = 2,      // "Atención"
  taConfirmacion = 3,  // "Confirmación"
};

// Button sets: 0 " &Sí"/" &No", 1 "&Aceptar"/"&Cancelar", 2 "&Aceptar" alone.
enum BotonesAviso : int {
  baSiNo = 0,
  baAceptarCancelar = 1,
  baAceptar = 2,
};

class tServicioAvisos {
 public:
  virtual ~tServicioAvisos() = default;
  // Shows a message with one "&Aceptar" button; an empty title takes the kind's.
  virtual void Mostrar(const std::string& titulo, const std::string& texto, int tipo) = 0;
  // Asks a question; true when the first button was chosen. With
  // segundoPorDefecto the second button is the default one.
  virtual bool Preguntar(const std::string& titulo, const std::string& texto, bool segundoPorDefecto,
                         int tipo, int botones) = 0;
};

// Installs the service (nullptr goes back to the silent one). Not owned.
void Fijar_Servicio_Avisos(tServicioAvisos* servicio);
tServicioAvisos& Servicio_Avisos();

// The default title of a kind ("Error", "Información", "Atención", "Confirmación").
std::string Titulo_Tipo_Aviso(int tipo);

}  // namespace nrv
