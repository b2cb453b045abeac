// The program's message box without widgets: what one showing of it says
// (caption, buttons, default and Esc answer, icon, beep) and where its
// parts go once the text has been measured.
//
// Texts follow the program's convention: "\r" breaks a line; the view turns
// it into Qt's "\n".
#pragma once

#include <cstdint>
#include <functional>

#include <QString>

#include "foundation/core/avisos.h"
#include "foundation/ui/screen_rules.h"

namespace nrv {

// One request to the message box. Kinds and button sets are those of
// foundation/core/avisos.h; the low seven bits of the kind pick the icon and
// the beep.
struct tAviso {
  QString Titulo;
  QString Mensaje;
  int Tipo = taAtencion;
  int Botones = baAceptar;
  bool Cancelar_Defecto = false;
  int Aumento_Fuente = 0;
};

QString Titulo_Aviso(const QString& titulo, int tipo);

enum class tIconoAviso { Error, Informacion, Atencion, Pregunta };

struct tComposicionAviso {
  QString Titulo;
  QString Boton1;
  QString Boton2;
  bool Boton2_Visible = true;
  int Boton_Defecto = 1;   // 1 or 2
  bool Esc_Responde = false;  // the answer Esc gives (true = first button)
  bool Centrar_Par = true;    // two buttons centred as a pair, else the first alone
  tIconoAviso Icono = tIconoAviso::Error;
  bool Pitido = false;
};
tComposicionAviso Componer_Aviso(const tAviso& aviso);

// Layout of the message label, icon and form.
struct tMedidasAviso {
  int Ancho_Etiqueta = 0;        // measured on one line, no wrapping
  int Alto_Etiqueta = 0;         // measured on one line
  int Alto_Diseno_Etiqueta = 0;  // one designed line
  int Ancho_Icono = 32;
  int Alto_Icono = 32;
  int Alto_Panel_Botones = 41;
  int Borde_Panel = 4;
};
enum class tAlineacion { Centro, Izquierda };
struct tDisposicionAviso {
  tAlineacion Alineacion = tAlineacion::Centro;
  bool Ajuste_Linea = false;
  tRect Etiqueta;
  tRect Icono;
  int Ancho_Formulario = 0;
  int Alto_Formulario = 0;
};
// altoAjustado measures the text's height when wrapped at a width (only
// asked for texts wider than 200 pixels).
tDisposicionAviso Disponer_Aviso(const QString& texto, const tMedidasAviso& medidas,
                                 const std::function<int(int ancho)>& altoAjustado);

}  // namespace nrv
