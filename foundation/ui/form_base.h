// tFormBase: the base of every window of the programs.
//
// It fits a new window to the monitor it opens on (once, before the first
// show), applies the program's fonts and colours on every show, and can keep
// the window's bounds in the position file when the shell switches that on.
// A descendant builds its controls in its own constructor; its show and
// close behaviour goes in FormShow / FormClose, which the base calls at the
// right moment around its own steps. Dialogs are shown with exec(); other
// windows are made top-level windows (Qt::Window) and shown. A window that
// needs tool bars and docks (the main window) lays a QMainWindow out inside
// itself as a plain child widget.
#pragma once

#include <functional>

#include <QDialog>
#include <QString>
#include <QStringList>

#include "foundation/ui/appearance.h"
#include "foundation/ui/screen_rules.h"

class QScreen;

namespace nrv {

class tServicioApariencia;

class tFormBase : public QDialog {
  Q_OBJECT

 public:
  explicit tFormBase(QWidget* owner = nullptr, Qt::WindowFlags flags = {});

  // Fonts and colours of the run-time settings onto every control.
  virtual void Aplicar_Fuentes();
  // The look and feel of the component stand-ins (grids, bars).
  virtual void Aplicar_Apariencia();

  bool Mostrado() const { return mostrado_; }
  // Keeps this window out of the position file.
  bool Sin_Posicion = false;
  // Fonts are applied before FormShow (false: after it).
  bool Fuentes_Antes = true;
  // A centred dialog with a fixed border (never in the position file).
  bool Centrado_Fijo = false;
  // The main window is never scaled on small monitors.
  bool Es_Principal = false;
  // Help topic of the window (10 unless the window names its own).
  int Contexto_Ayuda = 10;

  // Fits a window of the given size to a monitor by the base form's rules.
  static tAjusteMonitor Ajuste(QSize tamanio, QRect monitor, bool esPrincipal);

 protected:
  virtual void FormShow() {}
  virtual void FormClose() {}
  void showEvent(QShowEvent* event) override;
  void setVisible(bool visible) override;
  void done(int resultado) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void Ajustar_Al_Monitor();
  void Restaurar_Posicion();
  void Guardar_Posicion();
  // Calls the look-and-feel service for each control, or for each bar
  // manager with Tag 0.
  void Para_Cada_Control(const std::function<void(tServicioApariencia&, QWidget*)>& paso);
  void Para_Cada_Gestor_Barras(const std::function<void(tServicioApariencia&)>& paso);
  bool Usa_Fichero_Posicion(bool mirarValor) const;

  bool mostrado_ = false;
  bool guardado_ = false;
};

// A modal window without parent opened while the program is hidden or
// minimised, from a window that stays on top, stays on top as well.
bool Mantener_Encima(bool principalOcultaOMinimizada, bool sinPadre, bool modal, bool activaEncima);

// Scales a form's fonts and size by a percentage.
void Escalar_Formulario(QWidget* form, int porcentaje);

// Grid, planner and report stand-ins register how their widgets take the
// program fonts; an applier returns true when it handled the widget.
using tAplicadorFuentes = std::function<bool(QWidget* control)>;
void Registrar_Aplicador_Fuentes(tAplicadorFuentes aplicador);
// Appliers that run on every Aplicar_Fuentes, configured fonts or not (the
// bars of a bar manager take Barras_Autoajustables there).
void Registrar_Aplicador_Siempre(std::function<void(QWidget* control)> aplicador);

// The look and feel and the tool-bar layouts come from the grid helpers,
// which plug this service in; the base form calls it at the moments it fixes:
// look and feel for every control (and the set-up of bar managers) before
// the first show and in Aplicar_Apariencia, the tool-bar layout restored at
// the first show and saved at every close, once per bar manager whose Tag
// (its "Tag" property, 0 when unset) is 0.
class tServicioApariencia {
 public:
  virtual ~tServicioApariencia() = default;
  virtual void Aplicar_LookAndFeel(QWidget* componente) = 0;
  virtual bool Es_Gestor_Barras(const QWidget* componente) const = 0;
  virtual void Configurar_BarManager(QWidget* gestor) = 0;
  virtual void Restaurar_Config_Barras(QWidget* form, bool restaurarUltima, bool forzar, int usuario) = 0;
  virtual void Guardar_Config_Barras(QWidget* form, int usuario) = 0;
};
// Not owned; nullptr removes it.
void Instalar_Servicio_Apariencia(tServicioApariencia* servicio);

// The tool-bar layout settings: restore the last layout (Restaurar_Barras,
// absent counts as on), the store's force flag (Contador_Barras is 1, or
// absent) and the user's key (Clave_Barras, absent counts as 0).
struct tParametrosBarras {
  bool Restaurar = true;
  bool Forzar = true;
  int Clave = 0;
};
tParametrosBarras Parametros_Barras(const tApariencia& apariencia);

// The hints every record navigator shows, in button order.
QStringList Hints_Navegador();

// Report elements of the report stand-in and the font each takes: the whole
// record, or only its face and character set.
enum tElementoInforme { eiInforme, eiMemo, eiEtiqueta, eiDatosSistema };
struct tFuenteInforme {
  const trFuente* Registro = nullptr;
  bool Entera = false;
};
tFuenteInforme Fuente_Elemento_Informe(tElementoInforme elemento, int etiqueta);
void Aplicar_Fuente_Informe(tElementoInforme elemento, int etiqueta, QFont& fuente);

// The position file: "<program name>.ini" in the configuration folder.
QString Fichero_Posiciones();

// The program's main window, which the shell names at start-up (null until
// then).
QWidget* Ventana_Principal();
void Fijar_Ventana_Principal(QWidget* ventana);

// The screen a window is on (or the primary one).
QScreen* Monitor_De(const QWidget* ventana);
tRect Rect_De(const QRect& r);
QRect QRect_De(const tRect& r);

}  // namespace nrv
