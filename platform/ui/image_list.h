// TImageList: a list of images of one size, as the class library's image
// lists hold the glyphs of menus, buttons and combo boxes.
#pragma once

#include <QIcon>
#include <QList>
#include <QPixmap>

class QPainter;

namespace platform::ui {

class TImageList {
 public:
  explicit TImageList(int width = 16, int height = 16) : width_(width), height_(height) {}

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Count() const { return static_cast<int>(images_.size()); }
  // Images of another size are scaled to the list's.
  void Add(const QPixmap& image);
  void Clear() { images_.clear(); }

  // An index outside the list raises platform::Exception ("Índice de lista
  // fuera de límites (%d)").
  const QPixmap& Image(int index) const;
  QIcon Icon(int index) const { return QIcon(Image(index)); }
  void Draw(QPainter& painter, int x, int y, int index) const;

 private:
  int width_;
  int height_;
  QList<QPixmap> images_;
};

}  // namespace platform::ui
