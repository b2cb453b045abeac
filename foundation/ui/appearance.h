// The program's fonts, colours and the run-time appearance settings every
// window reads.
//
// A font is kept as a trFuente record (foundation/core/registro_fuente.h).
// The shell fills the six run-time font records and the settings after it
// reads the configuration and again after the options dialog; every other
// unit only reads them. Settings that refer to a configuration value are
// pointers into the shell's record: null means "absent".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <QString>

#include "foundation/core/registro_fuente.h"

class QFont;
class QColor;
class QWidget;

namespace nrv {

QColor Color_Qt(tColor color);
tColor Color_Desde_Qt(const QColor& color);

trFuente Leer_Registro_Fuente(const QFont& fuente, tColor color);
// The record onto a font (face, size, style; colour and charset are the
// widget's palette and Qt's business).
void Aplicar_Registro_Fuente(const trFuente& registro, QFont& fuente);
void Aplicar_Registro_Fuente(const trFuente& registro, QWidget* control);
// The control shows " face, size" in the record's size, style and colour.
void Mostrar_Registro_Fuente(const trFuente& registro, QWidget* control);
// Face = trimmed text before the first ",", size = the text after it (8 when
// it is not an integer); style and colour from the control's font.
trFuente Leer_Registro_Fuente_Control(const QString& texto, const trFuente& fuenteControl);
// Adds bold when asked; takes the colour unless it is kColorNinguno.
void Resaltar_Fuente(QWidget* control, bool negrita, tColor color);
// A colour of its own: neither kColorNinguno nor a system colour, which
// stays the style's.
bool Color_Propio(tColor color);

struct tApariencia {
  trFuente Fuente_General{"Arial", 8, 0, kColorNegro, 1};
  trFuente Fuente_Edicion{"Arial", 8, kNegrita, kColorNegro, 1};
  trFuente Fuente_Cabeceras_Grid{"Arial", 8, 0, kColorNegro, 1};
  trFuente Fuente_Grid{"Arial", 8, 0, kColorNegro, 1};
  trFuente Fuente_Informes{"Arial", 8, 0, kColorNegro, 1};
  trFuente Fuente_Notas_Informes{"Arial", 10, 0, kColorNegro, 1};

  bool Fuentes_Configuradas = false;
  tColor Color_Grids = Color_RGB(232, 232, 234);
  int Filas_Desplegables = 0;
  bool Barras_Autoajustables = true;
  bool Recordar_Posicion = false;
  const bool* Posicion_En_Ini = nullptr;
  const int* Estilo_Lista_Busqueda = nullptr;
  const bool* Filtrado_Incremental = nullptr;
  const bool* Resaltar_Importante = nullptr;   // absent counts as on
  const bool* Restaurar_Barras = nullptr;      // absent counts as on
  const int* Clave_Barras = nullptr;           // absent counts as 0
  const int* Contador_Barras = nullptr;        // flag on when 1 or absent
  tColor Color_Resaltado = Color_RGB(0, 0, 128);
  bool Negrita_Resaltado = true;
  QString Nombre_Skin = "UserSkin";
  tColor Color_Foco = Color_RGB(224, 255, 255);
  tColor Color_Seleccion_Inactiva = Color_RGB(191, 205, 219);
  bool Barras_Degradado = true;
};

// The one set of run-time settings of the process.
tApariencia& Apariencia();

}  // namespace nrv
