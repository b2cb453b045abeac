/*
 * Keeps one tray icon in step with a wanted picture, tooltip and visibility, and turns the tray's
 * events into calls of the owner's handlers. The setters for hint, index, visibility and picture
 * store their value and run Actualizar_Icono, where estado_ chooses the call that area_ gets.
 * Events come back the other way, from area_ through OnEvento to Evento. SetImages stores without
 * refreshing, so a new list shows at the next refresh.
 */
#include "gridhelpers/notify_icon.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

namespace nrv {

namespace {

// The system's notification area through QSystemTrayIcon. Qt reports a
// click, a double click and the context request; a click is the left
// button going down and up.
class tAreaSistema : public tAreaNotificacion {
 public:
  tAreaSistema() {
    QObject::connect(&icono_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason razon) {
      if (!OnEvento) return;
      switch (razon) {
        case QSystemTrayIcon::Trigger:
          // Qt gives one Trigger for a whole click, so both halves are sent, down before up, and
          // OnLMouseDown and OnLMouseUp each get their turn.
          OnEvento(tEventoBandeja::IzquierdoAbajo);
          OnEvento(tEventoBandeja::IzquierdoArriba);
          break;
        case QSystemTrayIcon::DoubleClick: OnEvento(tEventoBandeja::DobleClick); break;
        case QSystemTrayIcon::Context: OnEvento(tEventoBandeja::DerechoAbajo); break;
        default: OnEvento(tEventoBandeja::Otro); break;
      }
    });
  }
  void Anadir(const QIcon& icono, const QString& hint) override {
    Modificar(icono, hint);
    icono_.show();
  }
  void Modificar(const QIcon& icono, const QString& hint) override {
    icono_.setIcon(icono);
    icono_.setToolTip(hint);
  }
  void Eliminar() override { icono_.hide(); }

 private:
  QSystemTrayIcon icono_;
};

}  // namespace

tNotifyIcon::tNotifyIcon(QObject* owner, std::unique_ptr<tAreaNotificacion> area)
    : QObject(owner), area_(area ? std::move(area) : std::make_unique<tAreaSistema>()) {
  area_->OnEvento = [this](tEventoBandeja evento) { Evento(evento); };
}

tNotifyIcon::~tNotifyIcon() = default;

void tNotifyIcon::SetHintText(const QString& texto) {
  hint_ = Hint_Bandeja(texto);
  Actualizar_Icono();
}

void tNotifyIcon::SetIconIndex(int indice) {
  indice_ = indice;
  Actualizar_Icono();
}

void tNotifyIcon::SetVisible(bool visible) {
  estado_.Fijar_Visible(visible);
  Actualizar_Icono();
}

void tNotifyIcon::SetIcon(const QIcon& icono) {
  icono_ = icono;
  Actualizar_Icono();
}

void tNotifyIcon::SetImages(platform::ui::TImageList* imagenes) {
  imagenes_ = imagenes ? imagenes : &propias_;
}

void tNotifyIcon::Actualizar_Icono() {
  const bool tomaImagen = imagenes_ && indice_ > 0;
  // Overwrites the stored picture: with index 3, one given through SetIcon is replaced at once by
  // image 2. It comes before estado_ is touched, so an error from the list leaves the state as it
  // was.
  if (tomaImagen) icono_ = imagenes_->Icon(indice_ - 1);
  switch (estado_.Actualizar(tomaImagen, icono_.isNull())) {
    case tAccionBandeja::Anadir: area_->Anadir(icono_, hint_); break;
    case tAccionBandeja::Modificar: area_->Modificar(icono_, hint_); break;
    case tAccionBandeja::Eliminar: area_->Eliminar(); break;
    case tAccionBandeja::Nada: break;
  }
}

void tNotifyIcon::Evento(tEventoBandeja evento) {
  auto lanzar = [this](const tEvento& manejador) {
    if (manejador) manejador(*this);
  };
  switch (evento) {
    case tEventoBandeja::Mover: lanzar(OnMouseMove); break;
    case tEventoBandeja::IzquierdoAbajo: lanzar(OnLMouseDown); break;
    case tEventoBandeja::IzquierdoArriba: lanzar(OnLMouseUp); break;
    case tEventoBandeja::DobleClick: lanzar(OnDblClick); break;
    case tEventoBandeja::DerechoAbajo:
      // menu_ is a QPointer, so a deleted menu reads as null and the click goes to OnRMouseDown;
      // while a menu is set, that handler is not run.
      if (menu_) {
        menu_->activateWindow();
        menu_->popup(QCursor::pos());
      } else {
        lanzar(OnRMouseDown);
      }
      break;
    case tEventoBandeja::Otro: break;
  }
}

}  // namespace nrv
