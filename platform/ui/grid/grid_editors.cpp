/*
 * Turns a stored cell value into the text or picture its column shows. An image combo first finds
 * its item through SameValue and takes the description or picture from it; the other kinds use the
 * caller's text, or none for a picture.
 */
#include "platform/ui/grid/grid_editors.h"

namespace platform::ui::grid {

namespace {

// A blank equals nothing, not even another blank. Booleans go first, so a stored 1 matches true;
// text "5" matches the number 5.
bool SameValue(const QVariant& a, const QVariant& b) {
  if (!a.isValid() || !b.isValid() || a.isNull() || b.isNull()) return false;
  if (a.typeId() == QMetaType::Bool || b.typeId() == QMetaType::Bool) return a.toBool() == b.toBool();
  bool numberA = false, numberB = false;
  const double x = a.toDouble(&numberA), y = b.toDouble(&numberB);
  if (numberA && numberB) return x == y;
  return a.toString() == b.toString();
}

}  // namespace

const TImageComboItem* TColumnEditor::ItemOf(const QVariant& value) const {
  for (const TImageComboItem& item : Items) {
    if (SameValue(item.Value, value)) return &item;
  }
  return nullptr;
}

QString TColumnEditor::Text(const QVariant& value, const QString& text) const {
  QString shown = text;
  if (Kind == TKind::ImageCombo) {
    const TImageComboItem* item = ItemOf(value);
    shown = item && ShowDescriptions ? item->Description : QString();
  } else if (Kind == TKind::Image) {
    shown.clear();
  }
  return DisplayText ? DisplayText(shown) : shown;
}

QPixmap TColumnEditor::Picture(const QVariant& value) const {
  if (Kind != TKind::ImageCombo) return {};
  const TImageComboItem* item = ItemOf(value);
  if (!item || item->ImageIndex < 0 || item->ImageIndex >= static_cast<int>(Images.size())) return {};
  return Images[static_cast<size_t>(item->ImageIndex)];
}

}  // namespace platform::ui::grid
