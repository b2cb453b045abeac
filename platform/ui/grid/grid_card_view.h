// TGridCardView: one card per record, laid out in columns from top to
// bottom and scrolled sideways. A card shows its first visible column as
// its caption row and then one row of caption and value per visible column;
// with EmptyRows off, rows without a value are left out. Cards are of one
// height, so only the cards on screen are read for painting.
#pragma once

#include "platform/ui/grid/grid_view.h"

namespace platform::ui::grid {

class TCardArea;

class TGridCardView : public TGridView {
  Q_OBJECT

 public:
  explicit TGridCardView(QWidget* parent = nullptr);
  ~TGridCardView() override;
  TKind Kind() const override { return TKind::Card; }

  int FocusedSourceRow() const override;
  void SetFocusedSourceRow(int sourceRow) override;
  void MoveFocus(TMove move) override;
  THit HitTest(const QPoint& globalPos) const override;
  QWidget& Area() const;
  // Rows a card shows (visible columns, in order), caption row first.
  std::vector<int> CardRows() const;
  // Texts of a record's card as "Caption: value" lines, the caption row
  // first (value alone); rows without a value are left out unless EmptyRows.
  QStringList CardLines(int position) const;

 protected:
  void ApplyOptions() override;
  void ApplyColumns() override;

 private:
  TCardArea* area_ = nullptr;
  int remembered_ = -1;  // focused record across a rebuild
};

}  // namespace platform::ui::grid
