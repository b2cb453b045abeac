// The shared utility module in one include: cursor stack, texts, names and
// paths, files, documents, programs and e-mail.
#pragma once

#include "foundation/core/avisos.h"
#include "foundation/core/cursor_espera.h"
#include "foundation/core/escritorio.h"
#include "foundation/core/ficheros.h"
#include "foundation/core/rutas.h"
#include "foundation/core/textos.h"

namespace nrv {

// The calculator's exchange record: four texts and a conversion rate.
struct trInfoCalculadora {
  std::string texto1, texto2, texto3, texto4;
  double cambio = 1.0;
};
trInfoCalculadora& Info_Calculadora();
// Empties the four texts and sets the rate to 1.0.
void Limpiar_Info_Calculadora();

}  // namespace nrv
