/*
 * Gives windows their shared behaviour: configured fonts and look, a fit to the monitor, and a
 * position remembered between sessions. showEvent runs these steps in a fixed order around
 * FormShow, and done and closeEvent share one flag so that each showing is saved and closed once.
 * Other modules plug in through registered font appliers and an installed appearance service,
 * which should be in place before a form is shown. Without the service, the look and tool bar
 * steps are skipped.
 */
#include "foundation/ui/form_base.h"

#include <vector>

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QShowEvent>
#include <QTableView>
#include <QTextEdit>
#include <QTreeView>

#include "foundation/core/rutas.h"
#include "foundation/ui/appearance.h"
#include "foundation/ui/estilos_grid.h"
#include "foundation/ui/screen_utils.h"
#include "platform/ui/db_navigator.h"
#include "platform/ui/tool_bar.h"

namespace nrv {

namespace {

std::vector<tAplicadorFuentes>& Aplicadores() {
  static std::vector<tAplicadorFuentes> aplicadores;
  return aplicadores;
}

// Safe to repeat on every show: a combo already raised to the configured rows is not raised again.
void Subir_Filas(QComboBox* combo) { combo->setMaxVisibleItems(Filas_Combo(combo->maxVisibleItems())); }

// Sets the cell font, the header fonts and the Base palette colour. A table has two headers and a
// tree has one, so unused places in the array stay null and are skipped.
void Fuente_Grid(QAbstractItemView* vista) {
  const tApariencia& a = Apariencia();
  Aplicar_Registro_Fuente(a.Fuente_Grid, vista);
  QHeaderView* cabeceras[] = {nullptr, nullptr};
  if (auto* tabla = qobject_cast<QTableView*>(vista)) {
    cabeceras[0] = tabla->horizontalHeader();
    cabeceras[1] = tabla->verticalHeader();
  } else if (auto* arbol = qobject_cast<QTreeView*>(vista)) {
    cabeceras[0] = arbol->header();
  }
  for (QHeaderView* cabecera : cabeceras) {
    if (cabecera) Aplicar_Registro_Fuente(a.Fuente_Cabeceras_Grid, cabecera);
  }
  QPalette paleta = vista->palette();
  paleta.setColor(QPalette::Base, Color_Qt(a.Color_Grids));
  vista->setPalette(paleta);
}

}  // namespace

// An applier returns true when it has dealt with the control. That ends the search and also skips
// the built-in rules of Aplicar_Fuentes, so it should return false for controls it does not know.
void Registrar_Aplicador_Fuentes(tAplicadorFuentes aplicador) { Aplicadores().push_back(std::move(aplicador)); }

namespace {
std::vector<std::function<void(QWidget*)>>& Aplicadores_Siempre() {
  static std::vector<std::function<void(QWidget*)>> aplicadores;
  return aplicadores;
}
}  // namespace

// These run for every control on each pass of Aplicar_Fuentes, even when no fonts are configured,
// and one does not stop the next.
void Registrar_Aplicador_Siempre(std::function<void(QWidget* control)> aplicador) {
  Aplicadores_Siempre().push_back(std::move(aplicador));
}

QStringList Hints_Navegador() {
  return QString("Primer registro;Registro anterior;Registro siguiente;Ultimo registro").split(';');
}

// Tag 0 works in opposite ways: a memo with 0 takes the notes font and otherwise the report font,
// while a label with 0 takes the report font and otherwise the notes font. The second value tells
// whether the whole record applies or only its family.
tFuenteInforme Fuente_Elemento_Informe(tElementoInforme elemento, int etiqueta) {
  const tApariencia& a = Apariencia();
  switch (elemento) {
    case eiMemo: return {etiqueta == 0 ? &a.Fuente_Notas_Informes : &a.Fuente_Informes, true};
    case eiEtiqueta: return etiqueta == 0 ? tFuenteInforme{&a.Fuente_Informes, false} : tFuenteInforme{&a.Fuente_Notas_Informes, true};
    case eiInforme:
    case eiDatosSistema: break;
  }
  return {&a.Fuente_Informes, false};
}

void Aplicar_Fuente_Informe(tElementoInforme elemento, int etiqueta, QFont& fuente) {
  const tFuenteInforme f = Fuente_Elemento_Informe(elemento, etiqueta);
  if (f.Entera) {
    Aplicar_Registro_Fuente(*f.Registro, fuente);
  } else {
    // Only the family changes here, so the size and weight set in the report design survive.
    fuente.setFamily(f.Registro->Nombre);  // the character set is Qt's business
  }
}

namespace {
// QPointer turns null by itself when the window is destroyed, so Ventana_Principal never returns a
// dangling pointer.
QPointer<QWidget>& Principal() {
  static QPointer<QWidget> principal;
  return principal;
}
}  // namespace

QWidget* Ventana_Principal() { return Principal().data(); }
void Fijar_Ventana_Principal(QWidget* ventana) { Principal() = ventana; }

// Falls back to the primary screen, which Qt reports as null when no screen is present; callers
// have to check for that.
QScreen* Monitor_De(const QWidget* ventana) {
  QScreen* pantalla = ventana ? ventana->screen() : nullptr;
  return pantalla ? pantalla : QGuiApplication::primaryScreen();
}

// Uses width and height because QRect::right() is left + width - 1, which would lose a pixel in
// each conversion.
tRect Rect_De(const QRect& r) { return {r.left(), r.top(), r.width(), r.height()}; }
QRect QRect_De(const tRect& r) { return QRect(r.Left, r.Top, r.Width, r.Height); }

QString Fichero_Posiciones() {
  return QString::fromStdString(Ruta_Fichero(Directorio_Config(), Nombre_Programa(false) + ".ini"));
}

tFormBase::tFormBase(QWidget* owner, Qt::WindowFlags flags) : QDialog(owner, flags) {
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

tAjusteMonitor tFormBase::Ajuste(QSize tamanio, QRect monitor, bool esPrincipal) {
  return Ajuste_Al_Monitor(tamanio.width(), tamanio.height(), monitor.width(), monitor.height(), esPrincipal);
}

// At 150 percent a 400 x 300 form becomes 600 x 450 and a 10 point font becomes 15 point. 100,
// zero and negative percentages leave the form alone.
void Escalar_Formulario(QWidget* form, int porcentaje) {
  if (porcentaje == 100 || porcentaje <= 0) return;
  const double factor = porcentaje / 100.0;
  auto escalar = [factor](QWidget* w) {
    QFont fuente = w->font();
    // Qt gives a point size of -1 for a font defined in pixels, so that case is scaled by its
    // pixel size. Neither result drops below 1.
    if (fuente.pointSizeF() > 0) fuente.setPointSizeF(std::max(1.0, fuente.pointSizeF() * factor));
    else if (fuente.pixelSize() > 0) fuente.setPixelSize(std::max(1, static_cast<int>(fuente.pixelSize() * factor)));
    w->setFont(fuente);
  };
  escalar(form);
  for (QWidget* hijo : form->findChildren<QWidget*>()) {
    // Controls without a font of their own inherit the form's scaled font. Scaling them as well
    // would apply the factor twice: 10 to 15 to 22.5 at 150 percent.
    if (hijo->testAttribute(Qt::WA_SetFont)) escalar(hijo);
  }
  form->resize(static_cast<int>(form->width() * factor), static_cast<int>(form->height() * factor));
}

void tFormBase::Ajustar_Al_Monitor() {
  // A form with a parent is fitted to the screen of the parent's window, not to the one it happens
  // to open on.
  QScreen* monitor = Monitor_De(parentWidget() ? parentWidget()->window() : this);
  if (!monitor) return;
  // Qt has sized a window without a size of its own by the time it is shown.
  const QSize tamanio = size();
  const tAjusteMonitor ajuste = Ajuste(tamanio, monitor->geometry(), Es_Principal);
  // A percentage other than 100 scales fonts and size together and ignores Ancho and Alto; those
  // are used only when no scaling is asked for.
  if (ajuste.Porcentaje != 100) {
    resize(tamanio);
    Escalar_Formulario(this, ajuste.Porcentaje);
  } else if (ajuste.Ancho != tamanio.width() || ajuste.Alto != tamanio.height()) {
    resize(ajuste.Ancho, ajuste.Alto);
  }
}

// Runs on every show the program makes, so each step has to bear repetition. The first half
// depends on configured fonts and the second half always runs.
void tFormBase::Aplicar_Fuentes() {
  const tApariencia& a = Apariencia();
  if (a.Fuentes_Configuradas) {
    QFont general = font();
    Aplicar_Registro_Fuente(a.Fuente_General, general);
    setFont(general);
    for (QWidget* control : findChildren<QWidget*>()) {
      // Such a control no longer follows the form's font, so it is given the new family while
      // keeping its own size and style.
      if (control->testAttribute(Qt::WA_SetFont)) {
        QFont propia = control->font();
        propia.setFamily(general.family());
        control->setFont(propia);
      }
      bool hecho = false;
      // Registered appliers go first so that a special control is not treated as the plain Qt
      // class it derives from.
      for (const tAplicadorFuentes& aplicador : Aplicadores()) {
        if (aplicador(control)) {
          hecho = true;
          break;
        }
      }
      if (hecho) continue;
      if (auto* combo = qobject_cast<QComboBox*>(control)) {
        Aplicar_Registro_Fuente(a.Fuente_Edicion, combo);
        // The line edit inside an editable combo is skipped by the next branch, since its combo is
        // handled here.
        Subir_Filas(combo);
      } else if (qobject_cast<QLineEdit*>(control) && !qobject_cast<QComboBox*>(control->parentWidget())) {
        Aplicar_Registro_Fuente(a.Fuente_Edicion, control);
      } else if (qobject_cast<QTextEdit*>(control) || qobject_cast<QPlainTextEdit*>(control) ||
                 qobject_cast<QAbstractSpinBox*>(control)) {
        Aplicar_Registro_Fuente(a.Fuente_Edicion, control);
      } else if (qobject_cast<QTableView*>(control) || qobject_cast<QTreeView*>(control)) {
        Fuente_Grid(static_cast<QAbstractItemView*>(control));
      } else if (qobject_cast<QListView*>(control) && !qobject_cast<QComboBox*>(control->parentWidget())) {
        Aplicar_Registro_Fuente(a.Fuente_Edicion, control);
      }
    }
    Aplicar_Apariencia();
  }
  // Always: navigator hints, the inactive selection of grids, wrapping bars.
  const QStringList hints = Hints_Navegador();
  for (QWidget* control : findChildren<QWidget*>()) {
    if (auto* navegador = qobject_cast<platform::ui::TDBNavigator*>(control)) {
      navegador->SetHints(hints);
    } else if (auto* tabla = qobject_cast<QTableView*>(control)) {
      Enganchar_Dibujo_DbGrid(tabla);
    } else if (auto* barra = qobject_cast<platform::ui::TToolBar*>(control)) {
      barra->SetWrapable(a.Barras_Autoajustables);
    }
    for (const auto& aplicador : Aplicadores_Siempre()) aplicador(control);
  }
}

namespace {
tServicioApariencia*& Servicio_Apariencia() {
  static tServicioApariencia* servicio = nullptr;
  return servicio;
}
}  // namespace

// The pointer is kept but never deleted here, so the service must outlive the forms that use it.
// Null switches it off.
void Instalar_Servicio_Apariencia(tServicioApariencia* servicio) { Servicio_Apariencia() = servicio; }

// Absent settings give restore on, force on and key 0. A counter of 1 also forces, while a counter
// of 2 does not.
tParametrosBarras Parametros_Barras(const tApariencia& a) {
  tParametrosBarras p;
  p.Restaurar = !a.Restaurar_Barras || *a.Restaurar_Barras;
  p.Forzar = !a.Contador_Barras || *a.Contador_Barras == 1;
  p.Clave = a.Clave_Barras ? *a.Clave_Barras : 0;
  return p;
}

// The list of controls is taken before the loop, so a step must not destroy other controls of the
// form.
void tFormBase::Para_Cada_Control(const std::function<void(tServicioApariencia&, QWidget*)>& paso) {
  tServicioApariencia* servicio = Servicio_Apariencia();
  if (!servicio) return;
  for (QWidget* control : findChildren<QWidget*>()) paso(*servicio, control);
}

void tFormBase::Para_Cada_Gestor_Barras(const std::function<void(tServicioApariencia&)>& paso) {
  tServicioApariencia* servicio = Servicio_Apariencia();
  if (!servicio) return;
  for (QWidget* control : findChildren<QWidget*>()) {
    // A control without a Tag property reads as 0 and is therefore included; a nonzero Tag keeps a
    // bar manager out of saving and restoring.
    if (servicio->Es_Gestor_Barras(control) && control->property("Tag").toInt() == 0) paso(*servicio);
  }
}

void tFormBase::Aplicar_Apariencia() {
  Para_Cada_Control([](tServicioApariencia& servicio, QWidget* control) { servicio.Aplicar_LookAndFeel(control); });
}

// Restoring passes true and needs the setting to be present and on. Saving passes false and needs
// only its presence, so positions are still written while restoring is off. Forms with a parent or
// a fixed centre never use the file.
bool tFormBase::Usa_Fichero_Posicion(bool mirarValor) const {
  const tApariencia& a = Apariencia();
  if (!a.Recordar_Posicion || Sin_Posicion || parentWidget() != nullptr || Centrado_Fijo) return false;
  if (!a.Posicion_En_Ini) return false;
  return !mirarValor || *a.Posicion_En_Ini;
}

void tFormBase::Restaurar_Posicion() {
  if (!Usa_Fichero_Posicion(true)) return;
  const QString fichero = Fichero_Posiciones();
  if (!QFileInfo(fichero).absoluteDir().exists() || !QFileInfo::exists(fichero)) return;
  QSettings ini(fichero, QSettings::IniFormat);
  // The object name is the section, so two forms with the same name would share one position.
  ini.beginGroup(objectName());
  const int izquierda = ini.value("Left", 0).toInt();
  const int arriba = ini.value("Top", 0).toInt();
  const int ancho = ini.value("Width", 0).toInt();
  const int alto = ini.value("Height", 0).toInt();
  // Missing keys read as 0, so a form that was never saved keeps its current geometry.
  if (izquierda != 0 && arriba != 0 && ancho != 0 && alto != 0) setGeometry(izquierda, arriba, ancho, alto);
  const QString maximizado = ini.value("Maximized", "0").toString();
  const bool esMaximizado = maximizado == "1" || maximizado.compare("true", Qt::CaseInsensitive) == 0;
  // Set after the geometry so that a maximized window has the saved rectangle to return to.
  setWindowState(esMaximizado ? (windowState() | Qt::WindowMaximized) : (windowState() & ~Qt::WindowMaximized));
}

void tFormBase::Guardar_Posicion() {
  const int clave = Parametros_Barras(Apariencia()).Clave;
  // Bars are saved before the position check, so forms that do not store a position still keep
  // their bars.
  Para_Cada_Gestor_Barras([this, clave](tServicioApariencia& servicio) { servicio.Guardar_Config_Barras(this, clave); });
  if (!Usa_Fichero_Posicion(false)) return;
  const QString fichero = Fichero_Posiciones();
  if (!QFileInfo(fichero).absoluteDir().exists()) return;
  QSettings ini(fichero, QSettings::IniFormat);
  ini.beginGroup(objectName());
  const bool maximizado = isMaximized();
  // A maximized or minimized window has no useful rectangle of its own, so the last normal one
  // stays in the file and only the Maximized value changes.
  if (!maximizado && !isMinimized()) {
    ini.setValue("Left", geometry().left());
    ini.setValue("Top", geometry().top());
    ini.setValue("Width", geometry().width());
    ini.setValue("Height", geometry().height());
  }
  ini.setValue("Maximized", maximizado ? "1" : "0");
}

// All four conditions are needed: a modal form without a parent could otherwise open behind the
// active topmost window while the main window is out of sight.
bool Mantener_Encima(bool principalOcultaOMinimizada, bool sinPadre, bool modal, bool activaEncima) {
  return principalOcultaOMinimizada && sinPadre && modal && activaEncima;
}

void tFormBase::setVisible(bool visible) {
  // The flag has to be set before the window appears, because changing window flags hides a widget
  // that is already visible.
  if (visible && !isVisible()) {
    QWidget* principal = Ventana_Principal();
    QWidget* activa = QApplication::activeWindow();
    const bool oculta = principal && principal != this && (principal->isHidden() || principal->isMinimized());
    const bool encima = activa && activa != this && activa->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    if (Mantener_Encima(oculta, parentWidget() == nullptr, isModal(), encima)) {
      setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
  }
  QDialog::setVisible(visible);
}

void tFormBase::showEvent(QShowEvent* event) {
  // Spontaneous events come from the window system, for example on restoring a minimized window,
  // and must not run FormShow again.
  if (!event->spontaneous()) {
    // Look, fit and bars are done only on the first showing; repeating the fit would scale an
    // already scaled form again.
    if (!mostrado_) {
      // The controls exist now: their look, then the fit to the monitor.
      Para_Cada_Control([](tServicioApariencia& servicio, QWidget* control) {
        servicio.Aplicar_LookAndFeel(control);
        if (servicio.Es_Gestor_Barras(control)) servicio.Configurar_BarManager(control);
      });
      Ajustar_Al_Monitor();
      const tParametrosBarras barras = Parametros_Barras(Apariencia());
      Para_Cada_Gestor_Barras([this, barras](tServicioApariencia& servicio) {
        servicio.Restaurar_Config_Barras(this, barras.Restaurar, barras.Forzar, barras.Clave);
      });
    }
    // Each showing opens a new cycle, so a form that is reused saves its position and runs
    // FormClose again when it closes.
    guardado_ = false;
    // Fuentes_Antes lets FormShow work with the final fonts. The other order also reaches controls
    // that FormShow creates.
    if (Fuentes_Antes) Aplicar_Fuentes();
    FormShow();
    if (!Fuentes_Antes) Aplicar_Fuentes();
    // Comes after the fit and FormShow so that a remembered geometry has the last word on size and
    // place.
    Restaurar_Posicion();
    mostrado_ = true;
  }
  QDialog::showEvent(event);
}

void tFormBase::done(int resultado) {
  if (!guardado_) {
    // Set before the calls, so that a FormClose which closes the form again does not start a
    // second round. Saving happens before QDialog::done hides the window.
    guardado_ = true;
    Guardar_Posicion();
    FormClose();
  }
  QDialog::done(resultado);
}

void tFormBase::closeEvent(QCloseEvent* event) {
  QDialog::closeEvent(event);
  // QDialog::closeEvent rejects a visible dialog, which passes through done and has normally saved
  // already. This covers a close that did not go that way, and an ignored event leaves the form
  // open and unsaved.
  if (event->isAccepted() && !guardado_) {
    guardado_ = true;
    Guardar_Posicion();
    FormClose();
  }
}

}  // namespace nrv
