/*
 * Decides what a message box shows and where, without touching a widget. Componer_Aviso turns the
 * kind and button set into caption, icon, beep and button roles. Disponer_Aviso turns measured
 * text sizes into a layout, sizing the form from the label, placing the label in the form and then
 * the icon beside the label.
 */
#include "foundation/ui/message_box_rules.h"

#include <algorithm>

namespace nrv {

namespace {

struct tTipoAviso {
  const char* Titulo;
  tIconoAviso Icono;
  bool Pitido;
};

tTipoAviso Datos_Tipo(int tipo) {
  // Only the low seven bits choose icon and beep, so 0x81 gives the same as 0x01, while the
  // caption is taken from the whole value.
  switch (tipo & 0x7F) {
    case taError: return {"Error", tIconoAviso::Error, true};
    case taInformacion: return {"Información", tIconoAviso::Informacion, false};
    case taAtencion: return {"Atención", tIconoAviso::Atencion, true};
    case taConfirmacion: return {"Confirmación", tIconoAviso::Pregunta, false};
    default: return {"Error", tIconoAviso::Error, false};
  }
}

}  // namespace

QString Titulo_Aviso(const QString& titulo, int tipo) {
  if (!titulo.isEmpty()) return titulo;
  // The caption follows the whole kind: any kind but 1 to 3 is "Error".
  return QString::fromStdString(Titulo_Tipo_Aviso(tipo));
}

tComposicionAviso Componer_Aviso(const tAviso& aviso) {
  tComposicionAviso c;
  c.Titulo = Titulo_Aviso(aviso.Titulo, aviso.Tipo);
  const tTipoAviso tipo = Datos_Tipo(aviso.Tipo);
  c.Icono = tipo.Icono;
  c.Pitido = tipo.Pitido;
  c.Boton1 = QStringLiteral("&Aceptar");
  c.Boton2 = QStringLiteral("&Cancelar");
  switch (aviso.Botones) {
    case baSiNo:
      c.Boton1 = QStringLiteral(" &Sí");
      c.Boton2 = QStringLiteral(" &No");
      break;
    case baAceptar:
      c.Boton2_Visible = false;
      c.Centrar_Par = false;
      c.Esc_Responde = true;
      break;
    default:
      break;
  }
  // A hidden second button can't be the default, even if the caller asked for it.
  c.Boton_Defecto = aviso.Cancelar_Defecto && c.Boton2_Visible ? 2 : 1;
  return c;
}

tDisposicionAviso Disponer_Aviso(const QString& texto, const tMedidasAviso& m,
                                 const std::function<int(int)>& altoAjustado) {
  tDisposicionAviso d;
  int ancho = m.Ancho_Etiqueta;
  int alto = m.Alto_Etiqueta;
  if (ancho < 200) {
    d.Alineacion = texto.contains('\r') ? tAlineacion::Izquierda : tAlineacion::Centro;
  } else if (ancho == 200) {
    d.Alineacion = tAlineacion::Izquierda;
  } else {
    d.Alineacion = tAlineacion::Izquierda;
    d.Ajuste_Linea = true;
    // Anything wider than 200 is wrapped at 500, so a text of 201 also gets the wide form. Without
    // a callback the unwrapped height is kept.
    ancho = 500;
    alto = altoAjustado ? altoAjustado(500) : alto;
  }
  // A text 17 high needs 41 + 17 + 80 = 138 with a 41-high button panel, so the minimum of 150
  // applies.
  d.Alto_Formulario = std::max(m.Alto_Panel_Botones + alto + 80, 150);
  d.Ancho_Formulario = ancho >= 200 ? ancho + m.Ancho_Icono + 60 : m.Ancho_Icono + 260;
  const int anchoPanel = d.Ancho_Formulario;
  const int altoPanel = d.Alto_Formulario - m.Alto_Panel_Botones;
  d.Etiqueta.Width = ancho;
  d.Etiqueta.Height = alto;
  d.Etiqueta.Top = Redondear((altoPanel - alto) / 2.0) - m.Borde_Panel;
  // The extra 20 shifts the text right to make room for the icon. With a 32-wide icon and wrapped
  // text the form is 592 wide, the label starts at 46 - 4 + 20 = 62 for a border of 4, and the
  // icon at 20.
  d.Etiqueta.Left = Redondear((anchoPanel - ancho) / 2.0) - m.Borde_Panel + 20;
  d.Icono.Width = m.Ancho_Icono;
  d.Icono.Height = m.Alto_Icono;
  // Beside several lines the icon lines up with the top of the text; beside a single line it is
  // centred in the panel.
  d.Icono.Top = alto > m.Alto_Diseno_Etiqueta ? d.Etiqueta.Top
                                              : Redondear((altoPanel - m.Alto_Icono) / 2.0) - m.Borde_Panel;
  d.Icono.Left = d.Etiqueta.Left - m.Ancho_Icono - 10;
  return d;
}

}  // namespace nrv
