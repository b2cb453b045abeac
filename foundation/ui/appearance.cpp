/*
 * Carries font records and colours to and from Qt widgets and holds the process's appearance
 * settings. The Aplicar and Mostrar functions share Aplicar_Estilo for size and style and
 * Aplicar_Color for the palette. They work on a copy of the control's font or palette and set it
 * back, so what the record does not cover stays as it was.
 */
#include "foundation/ui/appearance.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace nrv {

QColor Color_Qt(tColor color) { return QColor(Rojo(color), Verde(color), Azul(color)); }

// A value with something in its top byte is no plain RGB colour, so Aplicar_Color leaves the
// palette alone for it.
bool Color_Propio(tColor color) { return color != kColorNinguno && (color & 0xFF000000u) == 0; }

tColor Color_Desde_Qt(const QColor& color) { return Color_RGB(color.red(), color.green(), color.blue()); }

trFuente Leer_Registro_Fuente(const QFont& fuente, tColor color) {
  uint8_t estilo = 0;
  if (fuente.bold()) estilo |= kNegrita;
  if (fuente.italic()) estilo |= kCursiva;
  if (fuente.underline()) estilo |= kSubrayado;
  if (fuente.strikeOut()) estilo |= kTachado;
  // Qt gives -1 as point size for a font set in pixels; the record then takes 8.
  const int tamanio = fuente.pointSize() > 0 ? fuente.pointSize() : 8;
  return Crear_Registro_Fuente(fuente.family(), tamanio, estilo, color, 1);
}

namespace {

void Aplicar_Estilo(const trFuente& registro, QFont& fuente) {
  // A size of zero or less keeps the font's own, as Qt accepts just positive point sizes.
  if (registro.Tamanio > 0) fuente.setPointSize(registro.Tamanio);
  fuente.setBold(registro.Estilo & kNegrita);
  fuente.setItalic(registro.Estilo & kCursiva);
  fuente.setUnderline(registro.Estilo & kSubrayado);
  fuente.setStrikeOut(registro.Estilo & kTachado);
}

void Aplicar_Color(tColor color, QWidget* control) {
  if (!Color_Propio(color)) return;
  QPalette paleta = control->palette();
  // Set in three roles because labels, edits and buttons draw their text with different ones.
  paleta.setColor(QPalette::WindowText, Color_Qt(color));
  paleta.setColor(QPalette::Text, Color_Qt(color));
  paleta.setColor(QPalette::ButtonText, Color_Qt(color));
  control->setPalette(paleta);
}

}  // namespace

void Aplicar_Registro_Fuente(const trFuente& registro, QFont& fuente) {
  if (!registro.Nombre.isEmpty()) fuente.setFamily(registro.Nombre);
  Aplicar_Estilo(registro, fuente);
}

void Aplicar_Registro_Fuente(const trFuente& registro, QWidget* control) {
  if (!control) return;
  QFont fuente = control->font();
  Aplicar_Registro_Fuente(registro, fuente);
  control->setFont(fuente);
  Aplicar_Color(registro.Color, control);
}

void Mostrar_Registro_Fuente(const trFuente& registro, QWidget* control) {
  if (!control) return;
  const QString texto = QString(" %1, %2").arg(registro.Nombre).arg(registro.Tamanio);
  if (auto* etiqueta = qobject_cast<QLabel*>(control)) {
    etiqueta->setText(texto);
  } else {
    // Controls that are not labels are reached through Qt's property system, without knowing their
    // class.
    control->setProperty("text", texto);
  }
  // The face is shown as text but not applied, so the control keeps its own family.
  QFont fuente = control->font();
  Aplicar_Estilo(registro, fuente);
  control->setFont(fuente);
  Aplicar_Color(registro.Color, control);
}

trFuente Leer_Registro_Fuente_Control(const QString& texto, const trFuente& fuenteControl) {
  trFuente registro = fuenteControl;
  // Reads back what Mostrar_Registro_Fuente writes: " Arial, 10" gives "Arial" and 10. Without a
  // comma the whole text is the face and the size is 8.
  const int coma = texto.indexOf(',');
  registro.Nombre = (coma < 0 ? texto : texto.left(coma)).trimmed().left(kMaxNombreFuente);
  bool ok = false;
  const int tamanio = coma < 0 ? 0 : texto.mid(coma + 1).trimmed().toInt(&ok);
  registro.Tamanio = ok ? tamanio : 8;
  return registro;
}

void Resaltar_Fuente(QWidget* control, bool negrita, tColor color) {
  if (!control) return;
  // False leaves an existing bold in place; it does not remove it.
  if (negrita) {
    QFont fuente = control->font();
    fuente.setBold(true);
    control->setFont(fuente);
  }
  Aplicar_Color(color, control);
}

tApariencia& Apariencia() {
  static tApariencia apariencia;
  return apariencia;
}

}  // namespace nrv
