// tNotifyIcon: the program's icon in the notification area, with its
// tooltip, mouse events and pop-up menu. The decisions are those of
// tEstadoBandeja (small_controls_rules.h); the notification area itself is
// an interface so tests can watch the calls (QSystemTrayIcon by default).
#pragma once

#include <functional>
#include <memory>

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

#include "gridhelpers/small_controls_rules.h"
#include "platform/ui/image_list.h"


namespace nrv {

// The shell's notification area for one icon.
class tAreaNotificacion {
 public:
  virtual ~tAreaNotificacion() = default;
  virtual void Anadir(const QIcon& icono, const QString& hint) = 0;
  virtual void Modificar(const QIcon& icono, const QString& hint) = 0;
  virtual void Eliminar() = 0;
  // Where the events of the icon go.
  std::function<void(tEventoBandeja evento)> OnEvento;
};

class tNotifyIcon : public QObject {
  Q_OBJECT

 public:
  // area: null for the system's notification area.
  explicit tNotifyIcon(QObject* owner = nullptr, std::unique_ptr<tAreaNotificacion> area = nullptr);
  ~tNotifyIcon() override;

  // Setting the tooltip (cut to 63 characters), the image index or the
  // visibility refreshes the icon; so does giving it a picture.
  QString HintText() const { return hint_; }
  void SetHintText(const QString& texto);
  int IconIndex() const { return indice_; }
  void SetIconIndex(int indice);
  bool Visible() const { return estado_.Visible(); }
  void SetVisible(bool visible);
  const QIcon& Icon() const { return icono_; }
  void SetIcon(const QIcon& icono);
  // Its own list at creation; not owned when another is given.
  platform::ui::TImageList* Images() const { return imagenes_; }
  void SetImages(platform::ui::TImageList* imagenes);
  QMenu* PopupMenu() const { return menu_; }
  void SetPopupMenu(QMenu* menu) { menu_ = menu; }

  using tEvento = std::function<void(tNotifyIcon& emisor)>;
  tEvento OnDblClick, OnLMouseDown, OnLMouseUp, OnRMouseDown, OnMouseMove;

  // With Images and IconIndex > 0 the icon is image IconIndex - 1 (an index
  // beyond the list raises the list's error); without a picture the icon
  // is not visible. Then the notification area is told.
  void Actualizar_Icono();
  // A mouse event on the icon.
  void Evento(tEventoBandeja evento);

 private:
  std::unique_ptr<tAreaNotificacion> area_;
  platform::ui::TImageList propias_;
  platform::ui::TImageList* imagenes_ = &propias_;
  QPointer<QMenu> menu_;
  QString hint_;
  int indice_ = 0;
  QIcon icono_;
  tEstadoBandeja estado_;
};

}  // namespace nrv
