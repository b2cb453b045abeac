// What a column (or a vertical-grid editor) shows its values through: a
// picture, a picture and a description chosen by the value (an image
// combo), plain text aligned its way, a currency amount, or a memo with a
// picture button. Kind None: the field's own display text. The owner may
// also rewrite the display text of every value (DisplayText, the column's
// "get display text" event).
#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QVariant>
#include <Qt>
#include <functional>
#include <vector>

namespace platform::ui::grid {

// One entry of an image combo: the stored value it stands for, its picture
// (an index into Images) and its description.
struct TImageComboItem {
  QVariant Value;
  int ImageIndex = -1;
  QString Description;
};

struct TColumnEditor {
  enum class TKind { None, Image, ImageCombo, Mask, Currency, MemoButton };
  TKind Kind = TKind::None;
  std::vector<QPixmap> Images;
  std::vector<TImageComboItem> Items;
  bool ShowDescriptions = true;
  Qt::Alignment Alignment = Qt::AlignLeft | Qt::AlignVCenter;
  // Image editors: the picture fills the cell.
  bool Stretch = false;
  QString PictureClass;
  // Memo editors: the text cannot be typed, only the button used; the
  // picture of the last (glyph) button, none: its caption.
  bool HideCursor = false;
  QImage ButtonPicture;  // an image: editors are made without a display too
  std::function<QString(const QString& text)> DisplayText;

  bool IsNone() const { return Kind == TKind::None; }
  // The item whose value equals `value` (numbers compared as numbers,
  // booleans as booleans); null when none does.
  const TImageComboItem* ItemOf(const QVariant& value) const;
  // The text a value shows: an image combo's description (empty when
  // descriptions are hidden or no item matches), else `text`; then the
  // DisplayText hook.
  QString Text(const QVariant& value, const QString& text) const;
  // The picture of a value (an image combo's item), null when none.
  QPixmap Picture(const QVariant& value) const;
};

}  // namespace platform::ui::grid
