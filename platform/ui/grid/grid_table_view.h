// TGridTableView: records in rows and fields in columns, over the group
// model of its view: a header that sorts by one or more columns (shift+click
// adds a column, ctrl+click removes one) and opens each column's value list,
// a group-by box that takes column headers dragged onto it, group rows that
// expand and collapse, group footers, a footer with the summaries, a filter
// box with the filter's text, a row indicator and a preview of a memo field
// under each record.
//
// Only the rows on screen are read for painting (the tree view asks the
// model for the visible rows only; rows are of uniform height unless cells
// or the preview grow with their text). A flat list of many records is laid
// out a slice at a time around the screen, so the view's memory does not
// grow with the record count; its own bar scrolls the whole list.
//
// TGridBandedView adds bands: captions over groups of adjacent columns.
#pragma once

#include <QTreeView>

#include "platform/ui/grid/grid_view.h"

class QCheckBox;
class QLabel;
class QScrollBar;
class QToolButton;

namespace platform::ui::grid {

class TGridHeader;
class TGridTree;
class TGroupByBox;

class TGridTableView : public TGridView {
  Q_OBJECT

 public:
  explicit TGridTableView(QWidget* parent = nullptr);
  ~TGridTableView() override;
  TKind Kind() const override { return TKind::Table; }

  // Group rows only; master records open one by one.
  void ExpandAll() override;
  void CollapseAll() override;
  void DetailLevelsChanged() override;
  // The widget holding an expanded master record's detail views.
  QWidget* DetailWidget(int sourceRow) const;
  int FocusedSourceRow() const override;
  void SetFocusedSourceRow(int sourceRow) override;
  void MoveFocus(TMove move) override;
  THit HitTest(const QPoint& globalPos) const override;
  // Widths that fit the caption and the texts of the rows on screen.
  void BestFit(int column);
  void BestFitAll();
  // The dialog in which the user ticks the columns the view shows.
  void ShowColumnChooser();

  // Parts, for the owner's menus and for tests.
  QTreeView& Tree() const;
  // The bar that scrolls the records: the tree's own, or, over a flat list
  // of many records laid out a slice at a time, one over all of them.
  QScrollBar& RowScrollBar() const;
  TGridHeader& Header() const { return *header_; }
  QWidget& GroupByBox() const;
  QWidget& FilterBox() const { return *filterBox_; }
  QWidget& FooterBar() const;
  QString FilterBoxText() const;
  // The view column under a header section, -1 for none.
  int ColumnOfSection(int logicalIndex) const;
  int SectionOfColumn(int column) const;
  // Opens a column's value list below its header.
  void ShowFilterPopup(int column);
  // Drops down the quick customisation list below its button.
  void ShowQuickCustomization();

 protected:
  void ApplyOptions() override;
  void ApplyColumns() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class TGridHeader;
  friend class TGridTree;
  void UpdateFilterBox();
  void HeaderClicked(int logicalIndex);
  void SectionMovedByUser();
  void SectionResizedByUser(int logicalIndex, int newSize);
  void FitColumnsToWidth();
  void FocusSourceRow(int sourceRow, bool expand);
  void RememberState();
  void RestoreState();
  void UpdateWindowing();
  void ExpandGroupRows();
  void ShowDetail(const QModelIndex& master);
  void HideDetail(const QModelIndex& master);

  TGridTree* tree_ = nullptr;
  TGridHeader* header_ = nullptr;
  TGroupByBox* groupBox_ = nullptr;
  QWidget* filterBox_ = nullptr;
  QCheckBox* filterActive_ = nullptr;
  QLabel* filterText_ = nullptr;
  bool applying_ = false;
  int rememberedRow_ = -1;
  bool focusShown_ = false;  // the focused row was on screen before a change
  bool resetChange_ = false;  // the change was a reset of the rows
  bool restoring_ = false;
  std::vector<QStringList> expandedGroups_;
};

struct TGridBand {
  QString Caption;
  bool Visible = true;
  int Width = 0;  // 0: the sum of its columns
  int Position = 0;  // place among the bands
};

class TGridBandedView : public TGridTableView {
  Q_OBJECT

 public:
  explicit TGridBandedView(QWidget* parent = nullptr);
  TKind Kind() const override { return TKind::Banded; }

  int AddBand(const QString& caption);
  int BandCount() const { return static_cast<int>(bands_.size()); }
  const TGridBand& Band(int band) const { return bands_.at(static_cast<size_t>(band)); }
  void SetBandVisible(int band, bool visible);
  // Puts a column into a band (at the band's end).
  void SetColumnBand(int column, int band);
  // Moves a band, with its columns, to a place among the bands.
  void MoveBand(int band, int position);
  // Bands in display order.
  std::vector<int> BandsInOrder() const;
  int BandOrder(int band) const override;

 signals:
  void BandsChanged();

 protected:
  QStringList BandLayoutLines() const override;
  void ApplyBandLayout(const std::vector<std::pair<QString, QString>>& lines) override;

 private:
  std::vector<TGridBand> bands_;
};

}  // namespace platform::ui::grid
