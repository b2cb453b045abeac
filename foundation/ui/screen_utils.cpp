/*
 * Reads the state of live widgets, passes it to the rules of screen_rules.h and grid_columns.h as
 * plain values, and applies what they answer. Column layouts reach those rules through
 * tColumnasTabla, which turns visual positions into the header's logical indexes on each call.
 * Null widgets are mostly let through as no-ops, so callers need not test them. The one piece of
 * shared state is the column dialog, which is looked up when its menu entry is clicked and can
 * therefore be set after the menus are built.
 */
#include "foundation/ui/screen_utils.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLayout>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QToolBar>

#include "foundation/ui/appearance.h"
#include "foundation/ui/form_base.h"
#include "foundation/ui/message_box.h"
#include "platform/dataset/fields.h"
#include "platform/ui/db_edit.h"

namespace nrv {

namespace {

// Without a screen the result is a rectangle of zeros.
tRect Monitor_Rect(const QWidget* ventana) {
  QScreen* monitor = Monitor_De(ventana);
  return monitor ? Rect_De(monitor->geometry()) : tRect{};
}

// Empty until Fijar_Dialogo_Columnas_Visibles sets it; callers test it before the call.
std::function<void(QTableView*)>& Dialogo_Columnas() {
  static std::function<void(QTableView*)> dialogo;
  return dialogo;
}

// Drops the mnemonic marks, so a text compares equal with or without its "&".
QString Sin_Marcas(QString texto) { return texto.remove('&'); }

}  // namespace

void Ajustar_Formulario_Monitor(QWidget* form, int porcentaje) {
  if (!form) return;
  // The special states go first, because a maximised or full-screen window does not keep bounds of
  // its own.
  form->setWindowState(form->windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
  form->setGeometry(QRect_De(Rect_Ajustado_Monitor(Rect_De(form->frameGeometry()), Monitor_Rect(form), porcentaje)));
}

bool Principal_En_Monitor(const QWidget* ventana) {
  return ventana && Principal_En_Monitor(Rect_De(ventana->frameGeometry()), Monitor_Rect(ventana));
}

bool Formulario_En_Monitor(const QWidget* form) {
  return form && Formulario_En_Monitor(Rect_De(form->frameGeometry()), Monitor_Rect(form));
}

void Ajustar_Principal_Monitor(QWidget* principal) {
  // Maximised, minimised and full-screen windows are left alone, since their bounds are not the
  // ones the user gave them.
  if (!principal || !principal->isVisible() || principal->windowState() != Qt::WindowNoState) return;
  const tRect monitor = Monitor_Rect(principal);
  const tRect actual = Rect_De(principal->frameGeometry());
  const tRect nuevo = Rect_Principal_En_Monitor(actual, monitor);
  if (!(nuevo == actual)) principal->setGeometry(QRect_De(nuevo));
}

QScreen* Monitor_Principal() { return QGuiApplication::primaryScreen(); }

void Mostrar_Aplicacion(bool mostrar) {
  QWidget* principal = Ventana_Principal();
  if (!principal) return;
  if (mostrar) {
    // Enabled before it is raised and activated, so it can take input as soon as it has the focus.
    principal->setEnabled(true);
    principal->showNormal();
    principal->raise();
    principal->activateWindow();
  } else {
    principal->hide();
    principal->setEnabled(false);
  }
}

void Centrar_Botones(QWidget* panel, QPushButton* boton1, QPushButton* boton2) {
  if (!panel || !boton1 || !boton2) return;
  // The gap is read from where the buttons stand now, so repeated calls keep it. The first button
  // must be the left one: at x 10 and 80 wide, with the second at 100, the gap is 10.
  const int hueco = boton2->x() - boton1->x() - boton1->width();
  const tPosicionBotones p = Centrar_Botones(panel->contentsRect().width(), boton1->width(), boton2->width(), hueco);
  boton1->move(p.Izquierda1, boton1->y());
  boton2->move(p.Izquierda2, boton2->y());
}

void Colorear_Panel(QWidget* panel, int estilo) {
  if (!panel) return;
  // Any other style leaves the colours alone and only makes the font bold.
  if (estilo == 0 || estilo == 1) {
    QPalette paleta = panel->palette();
    paleta.setColor(QPalette::Window, Color_Qt(estilo == 0 ? Color_Panel_0 : Color_Panel_1));
    paleta.setColor(QPalette::WindowText, Color_Qt(estilo == 0 ? Color_Texto_Panel_0 : Color_Texto_Panel_1));
    panel->setPalette(paleta);
    // Without this a child widget does not fill itself with its palette's Window colour, and the
    // panel colour would not show.
    panel->setAutoFillBackground(true);
  }
  QFont fuente = panel->font();
  fuente.setBold(true);
  panel->setFont(fuente);
}

void Pintar_Degradado(QPainter& pintor, tColor color1, tColor color2, bool aLoAncho, const tRect& rect, int bandas) {
  // Neighbouring bands can overlap by a pixel; painting them in order lets each one cover the
  // surplus of the one before. The painter is left with the last band's pen.
  for (const tBanda& banda : Bandas_Degradado(color1, color2, aLoAncho, rect, bandas)) {
    pintor.setPen(Color_Qt(banda.Color));
    pintor.fillRect(QRect_De(banda.Rect), Color_Qt(banda.Color));
  }
}

void Preparar_ToolBar(QWidget* barra, bool informar) { Preparar_ToolBar(barra, informar, Color_RGB(244, 244, 244)); }

void Preparar_ToolBar(QWidget* barra, bool informar, tColor base) {
  if (!barra) return;
  barra->setContentsMargins(0, 0, 0, 0);
  // The property marks a style sheet as set here. A sheet without the mark belongs to someone else
  // and stays; one with it may be replaced, so a bar can be prepared again after the appearance
  // changes.
  if (!barra->styleSheet().isEmpty() && !barra->property("nrvDegradado").toBool()) {
    if (informar) Mostrar_Aviso("", QString("Error: %1.OnCustomDraw ya está asignado").arg(barra->objectName()));
    return;
  }
  barra->setProperty("nrvDegradado", true);
  // Clearing the sheet also removes a gradient set by an earlier call.
  if (!Apariencia().Barras_Degradado || base == 0) {
    barra->setStyleSheet({});
    return;
  }
  const QColor inicio = Color_Qt(base);
  const QColor fin = Color_Qt(Oscurecer_Color(base, Porcentaje_Oscurecer));
  auto* qt = qobject_cast<QToolBar*>(barra);
  // The gradient runs across the bar's short side: top to bottom when horizontal, left to right
  // when vertical. A bar that is not a QToolBar counts as horizontal.
  const bool vertical = qt && qt->orientation() == Qt::Vertical;
  // The bar's own class only, so its buttons keep their look.
  const QString clase = QString::fromLatin1(barra->metaObject()->className()).replace("::", "--");
  // A style sheet selector writes the "::" of a namespace as "--". The attribute is needed because
  // a plain QWidget subclass does not otherwise paint a style sheet background.
  barra->setAttribute(Qt::WA_StyledBackground, true);
  barra->setStyleSheet(QString("%1 { background: qlineargradient(x1:0, y1:0, x2:%2, y2:%3, stop:0 %4, stop:1 %5); }")
                           .arg(clase)
                           .arg(vertical ? 1 : 0)
                           .arg(vertical ? 0 : 1)
                           .arg(inicio.name(), fin.name()));
}

void Copiar_Menu(const QMenu* origen, QMenu* destino) {
  if (!origen || !destino) return;
  // QMenu deletes on clear only actions it owns, so those shared from a source by an earlier copy
  // survive.
  destino->clear();
  for (QAction* accion : origen->actions()) {
    if (accion->isSeparator()) {
      destino->addSeparator();
    } else if (accion->menu()) {
      // A sub-menu is made anew with the icon and text alone, then filled by recursion. Entries
      // added to the source later do not appear in the copy.
      QMenu* sub = destino->addMenu(accion->icon(), accion->text());
      Copiar_Menu(accion->menu(), sub);
    } else {
      // Actions are shared, so the copy runs, checks and enables as the source.
      destino->addAction(accion);
    }
  }
}

// A null component, or one that is neither an action nor a widget, is ignored, as both casts give
// null.
void Mostrar_Accion(QObject* componente, bool mostrar) {
  if (auto* accion = qobject_cast<QAction*>(componente)) {
    accion->setVisible(mostrar);
    accion->setEnabled(mostrar);
  } else if (auto* control = qobject_cast<QWidget*>(componente)) {
    control->setVisible(mostrar);
    control->setEnabled(mostrar);
  }
}

tColumnasTabla::tColumnasTabla(QTableView* tabla) : tabla_(tabla) {}

int tColumnasTabla::Numero() const { return tabla_->horizontalHeader()->count(); }

int tColumnasTabla::Ancho(int posicion) const {
  QHeaderView* h = tabla_->horizontalHeader();
  const int logica = h->logicalIndex(posicion);
  if (!h->isSectionHidden(logica)) return h->sectionSize(logica);
  // A hidden column is shown for a moment to read its width.
  const bool bloqueado = h->blockSignals(true);
  // Qt reports size 0 for a hidden section. Signals are blocked meanwhile so that listeners do not
  // see the column come and go, and the earlier blocking state is put back in case the caller had
  // set it.
  h->showSection(logica);
  const int ancho = h->sectionSize(logica);
  h->hideSection(logica);
  h->blockSignals(bloqueado);
  // -1 tells that no usable width is known.
  return ancho > 0 ? ancho : -1;
}

bool tColumnasTabla::Visible(int posicion) const {
  QHeaderView* h = tabla_->horizontalHeader();
  return !h->isSectionHidden(h->logicalIndex(posicion));
}

// The logical index names the column: it stays the same when the user drags the column elsewhere.
int tColumnasTabla::Identidad(int posicion) const { return tabla_->horizontalHeader()->logicalIndex(posicion); }

void tColumnasTabla::Mover(int identidad, int posicion) {
  QHeaderView* h = tabla_->horizontalHeader();
  // Out-of-range values are ignored, so an identity or position the table does not have moves
  // nothing.
  if (identidad < 0 || identidad >= h->count() || posicion < 0 || posicion >= h->count()) return;
  // moveSection takes two visual positions, hence the conversion. The columns in between shift by
  // one, so positions read before the move may no longer hold.
  h->moveSection(h->visualIndex(identidad), posicion);
}

void tColumnasTabla::Fijar_Ancho(int posicion, int ancho) {
  QHeaderView* h = tabla_->horizontalHeader();
  // For a hidden column Qt keeps the width and uses it once the column is shown.
  h->resizeSection(h->logicalIndex(posicion), ancho);
}

void tColumnasTabla::Fijar_Visible(int posicion, bool visible) {
  QHeaderView* h = tabla_->horizontalHeader();
  h->setSectionHidden(h->logicalIndex(posicion), !visible);
}

void Guardar_Columnas_DbGrid(QTableView* grid, trColumnasGrid& registro) {
  if (!grid) return;
  tColumnasTabla columnas(grid);
  Guardar_Columnas(columnas, registro);
}

void Restaurar_Columnas_DbGrid(const trColumnasGrid& registro, QTableView* grid) {
  if (!grid) return;
  tColumnasTabla columnas(grid);
  Restaurar_Columnas(registro, columnas);
}

void Fijar_Columnas_DbGrid(QTableView* grid) {
  // Stops dragging by the user only; Mover still works, so a stored order can be restored.
  if (grid) grid->horizontalHeader()->setSectionsMovable(false);
}

void Enganchar_Dibujo_DbGrid(QTableView* grid) {
  if (!grid) return;
  QPalette paleta = grid->palette();
  // Only the inactive colour group changes; a grid in the active window keeps its normal selection
  // colours.
  paleta.setColor(QPalette::Inactive, QPalette::Highlight, Color_Qt(Apariencia().Color_Seleccion_Inactiva));
  paleta.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::white);
  grid->setPalette(paleta);
}

void Fijar_Dialogo_Columnas_Visibles(std::function<void(QTableView*)> dialogo) { Dialogo_Columnas() = std::move(dialogo); }

void Menu_Columnas_DbGrid(QTableView* grid, QMenu* menu, const QIcon& imagen1, const QIcon& imagen2,
                          trColumnasGrid& registro) {
  if (!grid || !menu) return;
  const QList<QAction*> acciones = menu->actions();
  // Only the last entry is checked, so repeated calls add the sub-menu once as long as nothing is
  // appended after it.
  const bool yaEsta = !acciones.isEmpty() && Sin_Marcas(acciones.last()->text()) == "Configurar tabla";
  if (!yaEsta) {
    menu->addSeparator();
    QMenu* configurar = menu->addMenu(imagen1, "Configurar tabla");
    QAction* visibles = configurar->addAction(imagen1, "Columnas visibles");
    configurar->addSeparator();
    QAction* restaurar = configurar->addAction(imagen2, "Restaurar las columnas de la tabla");
    // With the grid as context, Qt drops both connections when the grid is destroyed, so neither
    // lambda runs with a dead pointer.
    QObject::connect(visibles, &QAction::triggered, grid, [grid] {
      if (Dialogo_Columnas()) Dialogo_Columnas()(grid);
    });
    // Captured by address, so the click uses the record as it is then and not as it was when the
    // menu was built.
    trColumnasGrid* r = &registro;
    QObject::connect(restaurar, &QAction::triggered, grid, [grid, r] {
      // With no valid design there is nothing to go back to, so the question is not asked.
      if (!r->Diseno_Valido) return;
      if (!Preguntar_Aviso("", "¿Desea restaurar la posición, anchura y visibilidad de las columnas de la tabla?", true,
                           taConfirmacion, baSiNo)) {
        return;
      }
      tColumnasTabla columnas(grid);
      Restaurar_Diseno_Columnas(*r, columnas);
    });
  }
  // Runs on each call, whether the sub-menu is new or was already there, and takes the columns as
  // they stand at that moment.
  tColumnasTabla columnas(grid);
  Tomar_Diseno_Columnas(columnas, registro);
}

void Reajustar_Mdi(QWidget* ventana) {
  if (!ventana) return;
  // Accepts either the MDI frame itself or the widget inside it.
  QMdiSubWindow* marco = qobject_cast<QMdiSubWindow*>(ventana);
  if (!marco) marco = qobject_cast<QMdiSubWindow*>(ventana->parentWidget());
  if (marco) {
    if (!marco->isMaximized()) return;
    // Out of the area and back: the child is laid out again at the same size.
    const QSize tamanio = marco->size();
    marco->showNormal();
    // One pixel more makes it a real change of size, as Qt lays nothing out again for an equal
    // one; maximising then fits the frame to the area.
    marco->resize(tamanio.width() + 1, tamanio.height());
    marco->showMaximized();
    return;
  }
  QWidget* padre = ventana->parentWidget();
  // Outside MDI, only a widget that exactly fills its parent's layout is handled; any other keeps
  // its size.
  if (!padre || !padre->layout() || ventana->geometry() != padre->layout()->contentsRect()) return;
  ventana->resize(ventana->width() + 1, ventana->height());
  // activate() does nothing on a layout that is still valid, so it is invalidated first; the
  // layout then takes back the extra pixel.
  padre->layout()->invalidate();
  padre->layout()->activate();
}

void Alinear_Campo_DbEdit(platform::ui::TDBEdit* edit, platform::dataset::TAlignment alineacion) {
  if (edit && edit->Field()) edit->Field()->SetAlignment(alineacion);
}

}  // namespace nrv
