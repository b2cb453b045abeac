/*
 * Builds the progress window and drives the one instance kept in Actual(). Showing it creates the
 * form and disables its owner; each advance goes through the presenter, is copied to the widgets
 * and then lets pending events run, which is when a click on Cancel is handled. A yes to the
 * cancel question only sets the caller's flag and hides the form. The form stays the current one
 * until Progreso_Cerrar deletes it and enables the owner, so a cancelled operation must still
 * close it.
 */
#include "foundation/ui/progress_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/ui/appearance.h"
#include "foundation/ui/screen_utils.h"

namespace nrv {

namespace {

// QPointer turns null by itself if the form is destroyed elsewhere, so the null tests in the
// routines below still hold.
QPointer<TFormProgreso>& Actual() {
  static QPointer<TFormProgreso> actual;
  return actual;
}

}  // namespace

TFormProgreso::TFormProgreso(tServicioAvisos& avisos, int minimo, int maximo, bool* cancelado)
    : tFormBase(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                             Qt::CustomizeWindowHint),
      presentador_(avisos, minimo, maximo, cancelado) {
  setObjectName("FormProgreso");
  Centrado_Fijo = true;
  auto* raiz = new QVBoxLayout(this);
  auto* panelInfo = new QWidget(this);
  panelInfo->setObjectName("PanelInfo");
  auto* filaInfo = new QHBoxLayout(panelInfo);
  ImgIcono = new QLabel(panelInfo);
  ImgIcono->setObjectName("ImgIcono");
  LblInfo = new QLabel(panelInfo);
  LblInfo->setObjectName("LblInfo");
  LblInfo->setWordWrap(true);
  LblInfo->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  filaInfo->addWidget(ImgIcono);
  filaInfo->addWidget(LblInfo, 1);
  raiz->addWidget(panelInfo);

  auto* panelDatos = new QWidget(this);
  panelDatos->setObjectName("PanelDatos");
  auto* columnaDatos = new QVBoxLayout(panelDatos);
  LblProgreso = new QLabel(panelDatos);
  LblProgreso->setObjectName("LblProgreso");
  ProgressBar = new QProgressBar(panelDatos);
  ProgressBar->setObjectName("ProgressBar");
  columnaDatos->addWidget(LblProgreso);
  columnaDatos->addWidget(ProgressBar);
  raiz->addWidget(panelDatos);

  auto* filaBotones = new QHBoxLayout();
  BtnCancelar = new QPushButton("&Cancelar", this);
  BtnCancelar->setObjectName("BtnCancelar");
  BtnCancelar->setToolTip("Cancelar el proceso en curso");
  BtnMinimizar = new QPushButton("&Minimizar", this);
  BtnMinimizar->setObjectName("BtnMinimizar");
  BtnMinimizar->setToolTip("Minimizar la aplicación");
  filaBotones->addStretch();
  filaBotones->addWidget(BtnCancelar);
  filaBotones->addWidget(BtnMinimizar);
  filaBotones->addStretch();
  raiz->addLayout(filaBotones);
  resize(420, 200);

  Colorear_Panel(panelInfo, 0);
  LblProgreso->clear();
  connect(BtnCancelar, &QPushButton::clicked, this, [this] { Cancelar(); });
  connect(BtnMinimizar, &QPushButton::clicked, this, [] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible()) w->showMinimized();
    }
  });
  // Minimise starts disabled; Progreso_Mostrar calls this again once it knows which window was
  // active.
  Habilitar_Botones(false);
}

void TFormProgreso::Habilitar_Botones(bool principalActiva) {
  const tBotonesProgreso b = Botones_Progreso(presentador_.Estado().Cancelable, principalActiva);
  BtnCancelar->setEnabled(b.Cancelar);
  BtnMinimizar->setEnabled(b.Minimizar);
  // Changing a window flag makes Qt hide a visible window, so this belongs before show().
  setWindowFlag(Qt::WindowCloseButtonHint, b.Cerrar);
}

TFormProgreso::~TFormProgreso() = default;

void TFormProgreso::Mostrar_Estado() {
  const tEstadoProgreso& e = presentador_.Estado();
  LblProgreso->setText(e.Texto);
  ProgressBar->setRange(e.Minimo, e.Maximo);
  ProgressBar->setValue(e.Posicion);
  if (!e.Visible && isVisible()) hide();
}

void TFormProgreso::Cancelar() {
  if (presentador_.Pedir_Cierre()) Mostrar_Estado();
}

// Ignoring the event first keeps Qt from closing the window on its own; the presenter's answer
// alone decides whether Mostrar_Estado hides it.
void TFormProgreso::closeEvent(QCloseEvent* event) {
  // The close box: the same question as Cancel; the window only hides.
  event->ignore();
  Cancelar();
}

void TFormProgreso::keyPressEvent(QKeyEvent* event) {
  // Esc ends here even when the operation cannot be cancelled, so tFormBase does not get to act on
  // it.
  if (event->key() == Qt::Key_Escape) {
    if (presentador_.Estado().Cancelable) Cancelar();
    return;
  }
  tFormBase::keyPressEvent(event);
}

TFormProgreso* Progreso_Actual() { return Actual().data(); }

void Progreso_Mostrar(QWidget* propietario, const QString& titulo, const QString& descripcion, int minimo, int maximo,
                      const QPixmap* imagen, bool* cancelado) {
  // A nested call leaves the open window as it is: its own title, limits and cancel flag are not
  // used, and a cancel sets the outer caller's flag.
  if (Actual()) return;
  auto* form = new TFormProgreso(Servicio_Avisos(), minimo, maximo, cancelado);
  Actual() = form;
  // Only a modal owner is disabled as such; with any other, or none, the main window takes its
  // place.
  QWidget* duenio = propietario && propietario->isModal() ? propietario : Ventana_Principal();
  form->Propietario = duenio;
  // Progreso_Avanzar runs pending events in the middle of the operation; a disabled owner keeps
  // clicks on it from starting something else meanwhile.
  if (duenio) duenio->setEnabled(false);
  QWidget* activa = QApplication::activeWindow();
  form->Habilitar_Botones(activa != nullptr && activa == Ventana_Principal());
  if (imagen && !imagen->isNull()) {
    form->ImgIcono->setPixmap(*imagen);
  } else {
    form->ImgIcono->hide();
  }
  form->setWindowTitle(titulo);
  form->LblInfo->setText(descripcion);
  form->Mostrar_Estado();
  form->show();
  // Paints at once, since the operation may work for a while before its first advance lets events
  // run.
  form->repaint();
}

void Progreso_Avanzar(const QString& texto, int incremento) {
  TFormProgreso* form = Actual();
  if (!form) return;
  form->Presentador().Avanzar(texto, incremento);
  form->Mostrar_Estado();
  // Kept last because a handler run here may close and delete the form, after which the local
  // pointer must not be used.
  QCoreApplication::processEvents();
}

QProgressBar* Progreso_Barra() {
  TFormProgreso* form = Actual();
  return form ? form->ProgressBar : nullptr;
}

void Progreso_Cerrar() {
  TFormProgreso* form = Actual();
  if (!form) return;
  // Cleared before the form goes, so code that runs during the hide or the deletion finds no
  // current window.
  Actual() = nullptr;
  // The owner is enabled before the form hides, so that it can take the activation back. It is
  // held by plain pointer and must still exist here.
  if (form->Propietario) form->Propietario->setEnabled(true);
  form->Presentador().Cerrar();
  form->hide();
  delete form;
}

}  // namespace nrv
