// E-mail handed to the desktop: the message the programs want sent, the
// check of its addresses and its RFC 5322 (MIME) form for a saved ".eml".
#pragma once

#include <string>
#include <vector>

#include "foundation/core/fecha_hora.h"

namespace nrv {

struct tMensajeCorreo {
  // Addresses with the display names at the same positions (a missing or
  // empty name shows the address).
  std::vector<std::string> para, nombresPara;
  std::vector<std::string> copia, nombresCopia;
  std::vector<std::string> copiaOculta, nombresCopiaOculta;
  std::vector<std::string> adjuntos;  // full paths of existing files
  std::string asunto;
  std::string cuerpo;
};

// An address the hand-off accepts: not blank, no control characters, not
// starting with "-" (it would read as an option of the mail program).
bool Direccion_Correo_Aceptable(const std::string& direccion);

// The message as RFC 5322 text with CRLF line ends: UTF-8 headers as encoded
// words, a base64 text body and base64 attachments, marked as a draft
// ("X-Unsent: 1"). Attachments that cannot be read are left out.
std::string Mensaje_RFC5322(const tMensajeCorreo& mensaje, TDateTime fecha, const std::string& separador);

std::string Base64(const std::string& datos);

}  // namespace nrv
