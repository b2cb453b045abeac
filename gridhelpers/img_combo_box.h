// TImgComboBox: a combo box that draws image i of its image list in front
// of entry i (the priorities and event types with their icons). Without an
// image list it is a plain combo box.
#pragma once

#include <functional>

#include <QComboBox>

namespace platform::ui {
class TImageList;
}

namespace nrv {

class TImgComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit TImgComboBox(QWidget* parent = nullptr);

  const platform::ui::TImageList* ImageList() const { return imagenes_; }
  // Not owned. Entries take the images' height + 3.
  void SetImageList(const platform::ui::TImageList* imagenes);
  int Alto_Entrada() const;

  // The control's own drawing of an entry, when set.
  std::function<void(QPainter& pintor, int indice, const QRect& rect, bool seleccionada)> OnDrawItem;
  // Draws one entry as the control does (the list and the closed box).
  void Dibujar_Entrada(QPainter& pintor, int indice, const QRect& rect, bool seleccionada) const;

 protected:
  void paintEvent(QPaintEvent* evento) override;

 private:
  const platform::ui::TImageList* imagenes_ = nullptr;
};

}  // namespace nrv
