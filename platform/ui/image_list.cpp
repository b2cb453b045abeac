/*
 * Stores pixmaps at one common size and hands them out by checked index, so drawing needs just a
 * point.
 */
#include "platform/ui/image_list.h"

#include <string>

#include <QPainter>

#include "platform/os/exceptions.h"

namespace platform::ui {

void TImageList::Add(const QPixmap& image) {
  if (image.width() == width_ && image.height() == height_) {
    images_.append(image);
    return;
  }
  images_.append(image.scaled(width_, height_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

// The reference points into images_, so it must not be kept across a later Add or Clear.
const QPixmap& TImageList::Image(int index) const {
  if (index < 0 || index >= Count()) {
    throw platform::Exception("Índice de lista fuera de límites (" + std::to_string(index) + ")");
  }
  return images_[index];
}

void TImageList::Draw(QPainter& painter, int x, int y, int index) const { painter.drawPixmap(x, y, Image(index)); }

}  // namespace platform::ui
