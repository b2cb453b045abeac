// TSpreadSheetView: the Qt view of a spreadsheet book it owns
// (spreadsheet_book.h): the active page in a table with lettered columns
// and numbered rows, the pages as tabs below it. Cells show their display
// texts with their styles (font, colours, alignment, borders); merged
// ranges span, hidden rows and columns are hidden, widths and heights are
// the page's. A cell is edited in place from its input text ("=SUM(...)")
// only while its page may be edited (CanEdit); a refused input (a
// read-only page) is announced through editRefused. Ctrl+Z and Ctrl+Y undo
// and redo; Del empties the selected cells; Ctrl+C, Ctrl+X and Ctrl+V copy,
// cut and paste tab-separated text.
//
// TSpreadSheetModel is the table model of one page, usable on its own.
// Main thread only.
#pragma once

#include <QAbstractTableModel>
#include <QWidget>
#include <functional>
#include <memory>
#include <set>

#include "platform/ui/spreadsheet/spreadsheet_book.h"

class QTabBar;
class QTableView;

namespace platform::ui::spreadsheet {

class TSpreadSheetModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  TSpreadSheetModel(TSpreadSheetBook& book, QObject* parent = nullptr);
  int Sheet() const { return sheet_; }
  void SetSheet(int sheet);
  // The book changed: rows, columns and texts again.
  void BookChanged();
  // Cells show their input ("=SUM(A1:A3)") instead of their values.
  bool ShowFormulas() const { return showFormulas_; }
  void SetShowFormulas(bool show);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

 signals:
  void editRefused(const QString& message);

 private:
  void Measure(int& rows, int& columns) const;
  TSpreadSheetBook& book_;
  int sheet_ = 0;
  int rows_ = 0;
  int columns_ = 0;
  bool showFormulas_ = false;
};

class TSpreadSheetView : public QWidget {
  Q_OBJECT

 public:
  explicit TSpreadSheetView(QWidget* parent = nullptr);
  ~TSpreadSheetView() override;

  TSpreadSheetBook& Book() { return *book_; }
  const TSpreadSheetBook& Book() const { return *book_; }
  QTableView& Table() const { return *table_; }
  QTabBar& Tabs() const { return *tabs_; }
  TSpreadSheetModel& Model() const { return *model_; }
  // The selected cells of the active page (the current cell when none).
  TRange Selection() const;

  // What the editor's options switch: page tabs, grid lines, row and
  // column headers, formulas instead of values.
  void SetShowTabs(bool show);
  void SetShowGrid(bool show);
  void SetShowHeaders(bool show);
  void SetShowFormulas(bool show) { model_->SetShowFormulas(show); }

  // The selection's texts to the clipboard (Ctrl+C); Cut (Ctrl+X) also
  // empties it; Paste (Ctrl+V) types the clipboard's text from the
  // selection's first cell on and selects what it filled. Errors raise
  // ESpreadsheetError (the keys announce them through editRefused).
  void Copy();
  void Cut();
  void Paste();

 signals:
  void editRefused(const QString& message);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BookChanged(int sheet);
  void ApplyLayout();
  void ShowTabs();
  void Run(const std::function<void()>& action);

  std::unique_ptr<TSpreadSheetBook> book_;
  TSpreadSheetModel* model_ = nullptr;
  QTableView* table_ = nullptr;
  QTabBar* tabs_ = nullptr;
  bool applying_ = false;
  std::set<int> sizedRows_, hiddenRows_, sizedColumns_, hiddenColumns_;  // as applied to the table
};

}  // namespace platform::ui::spreadsheet
