// TVerticalGrid: the current record of a data set shown as rows, one field
// per row (grid_vertical_rows.h): a header column with the rows' captions
// and a value column with the fields' display texts; category rows span
// both, are drawn bold and expand and collapse their rows; a multi-editor
// row shares both columns evenly between its editors.
//
// The grid follows its data source through a data link: a scroll or a
// change of the record repaints the values; with ShowOnlyRowsWithData on,
// the rows that hold no data for the record (RowsWithData) are hidden
// again after every change.
//
// Read-only (the record windows' information pages): no value can be
// edited, but the buttons of button editors stay clickable and announce
// themselves through editorButtonClicked. Editable: a single editor's
// value is edited in place and handed to its field through the data set's
// edit; a refused text is announced through editRefused.
// Main thread only.
#pragma once

#include <QTreeView>
#include <functional>
#include <memory>

#include "platform/dataset/data_source.h"
#include "platform/ui/grid/grid_vertical_rows.h"

namespace platform::ui::grid {

class TVerticalGridModel;

class TVerticalGrid : public QTreeView {
  Q_OBJECT

 public:
  explicit TVerticalGrid(QWidget* parent = nullptr);
  ~TVerticalGrid() override;

  // ---- Rows (parents before their rows); each returns the row's index.
  int AddCategory(const QString& caption, int parent = -1);
  int AddEditorRow(const TVerticalEditor& editor, int parent = -1);
  int AddMultiEditorRow(const std::vector<TVerticalEditor>& editors, int parent = -1);
  void ClearRows();
  const std::vector<TVerticalRow>& Rows() const;
  int RowCount() const { return static_cast<int>(Rows().size()); }
  // The first editor row (or multi-editor row) showing the field, -1 for none.
  int RowOfField(const std::string& fieldName) const;
  bool RowVisible(int row) const;
  void SetRowVisible(int row, bool visible);
  void SetRowTag(int row, int tag);
  // Changes an editor of a row (its editor settings, buttons, Tag).
  void UpdateEditor(int row, int editor, const std::function<void(TVerticalEditor&)>& change);
  bool FirstButtonEnabled(int row, int editor) const;

  // ---- Data
  dataset::TDataSource* DataSource() const;
  void SetDataSource(dataset::TDataSource* source);
  // The editor's value for the rule of rows with data (null without a record).
  TEditorValue EditorValue(const TVerticalEditor& editor) const;
  // The editor's display text for the current record ("" without one).
  QString EditorText(const TVerticalEditor& editor) const;

  // ---- Display
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly);
  // Hides the rows without data for the current record now.
  void ShowRowsWithData();
  // ShowRowsWithData again after every change of the record.
  bool ShowOnlyRowsWithData() const { return onlyWithData_; }
  void SetShowOnlyRowsWithData(bool on);
  int RowHeaderWidth() const;
  void SetRowHeaderWidth(int width);
  void ExpandAllCategories();
  void CollapseAllCategories();
  bool CategoryExpanded(int row) const;

  // ---- Layout text: "[RejillaVertical]" with the row header width, and
  // "[Filas]" with one line per row: its kind (C category, E editor row, M
  // multi-editor row), its caption or its fields (joined by ","), its
  // category's caption, and whether a category is expanded. Applying finds
  // rows by caption or fields, adds the editor rows it does not find (under
  // their category when there is one), and ignores what it does not know.
  // Saving twice gives the same text.
  QString LayoutText() const;
  // False, with nothing changed, when the text holds no vertical-grid layout.
  bool ApplyLayoutText(const QString& text);

  // What lies under a point of the viewport.
  struct THit {
    int Row = -1;     // -1: no row
    int Editor = -1;  // the editor under the point (multi-editor rows), -1 in a category
    bool ValueCell = false;
    int Button = -1;  // the button under the point, -1 for none
    std::string FieldName;
    QString DisplayText;  // the value cell's display text
  };
  THit HitTest(const QPoint& viewportPos) const;
  // Rectangle of a row's editor's value slice and of its button, in viewport
  // coordinates (empty when hidden).
  QRect EditorRect(int row, int editor) const;
  QRect ButtonRect(int row, int editor, int button) const;

 signals:
  void editorButtonClicked(const QString& fieldName, int button);
  void editRefused(const QString& message);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  class Link;
  friend class TVerticalGridModel;
  friend class TVerticalDelegate;
  QModelIndex IndexOfRow(int row, int column = 0) const;
  void ApplyRowStates();
  void RecordChanged();
  int AddRow(TVerticalRow row);

  std::unique_ptr<Link> link_;
  TVerticalGridModel* model_ = nullptr;
  bool readOnly_ = false;
  bool onlyWithData_ = false;
};

}  // namespace platform::ui::grid
