// The filter builder ("Constructor de filtros"): the view's whole filter as
// a tree of groups and conditions that the user edits freely. Groups join
// their items by "Y", "O", "NO Y" or "NO O"; a condition names a column, an
// operator and its values. Apply and OK give the view the filter the tree
// reads as (TGridFilter::FromTree); the filter can be saved to and opened
// from a file (".flt", the layout text's [Filtro] section).
//
// TFilterBuilder holds the tree as typed, without widgets; rows are named by
// their path from the root (the root is the empty path). TFilterBuilderDialog
// only shows and edits it.
#pragma once

#include <QDialog>
#include <QString>
#include <QVariant>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "platform/ui/grid/grid_filter.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace platform::ui::grid {

class TGridView;

class TFilterBuilder {
 public:
  using TPath = std::vector<int>;
  using TValues = std::vector<std::pair<QVariant, QString>>;

  // A column the user may filter on.
  struct TField {
    int Column = -1;  // the view's column
    QString Caption;
  };

  // A row as the user left it.
  struct TRow {
    bool IsGroup = false;
    TFilterJoin Join = TFilterJoin::And;  // a group
    std::vector<TRow> Items;              // a group
    int Field = 0;                        // a condition: index in Fields()
    int Operator = 0;                     // index in Operators()
    QString Value, Value2;                // as typed, or display texts of the value list
  };

  // fields: the columns offered; values(column): a column's value list.
  TFilterBuilder(std::vector<TField> fields, std::function<TValues(int column)> values);

  static const std::vector<TFilterOperator>& Operators();
  static int ValueCount(TFilterOperator op);  // 0, 1 or 2 (between)

  const std::vector<TField>& Fields() const { return fields_; }
  // A column's value list, read once.
  const TValues& ValuesOf(int field);

  // The tree from a filter (conditions on columns not offered are left out).
  void Load(const TGridFilter& filter);
  const TRow& Root() const { return root_; }
  TRow& At(const TPath& path);
  const TRow& At(const TPath& path) const;

  // A new condition (the first field, "es igual a", no value) at the end of
  // a group, or after a condition in its group; returns its path.
  TPath AddCondition(const TPath& at);
  // A new group (joined by "Y") with one new condition, placed the same way.
  TPath AddGroup(const TPath& at);
  // Removes a row; the root cannot be removed, only emptied.
  void Remove(const TPath& path);
  void ClearAll();

  // The filter the tree reads as; false with "Valor no válido" and the
  // path of the first condition whose value cannot be read.
  bool Result(TGridFilter& filter, QString& error, TPath& errorPath);

 private:
  TRow Row(const TFilterNode& node) const;
  bool Node(const TRow& row, TPath& path, TFilterNode& node, TPath& errorPath);
  TPath Insert(const TPath& at, TRow row);

  std::vector<TField> fields_;
  std::function<TValues(int column)> values_;
  std::map<int, TValues> cache_;
  TRow root_;
};

class TFilterBuilderDialog : public QDialog {
  Q_OBJECT

 public:
  // apply gives the view a filter (Apply and OK); write and parse turn a
  // filter into a filter file's text and back (parse false: not a filter).
  TFilterBuilderDialog(TFilterBuilder& builder, std::function<void(const TGridFilter&)> apply,
                       std::function<QString(const TGridFilter&)> write,
                       std::function<bool(const QString& text, TGridFilter& filter)> parse, QWidget* parent = nullptr);

  // Asks a file name to open (save false) or to save; empty when cancelled.
  // Tests replace it.
  std::function<QString(bool save)> ChooseFile;
  // Shows a message (tests replace it).
  std::function<void(const QString& text)> ShowMessage;

  TFilterBuilder& Builder() { return builder_; }
  QTreeWidget& Tree() const { return *tree_; }
  // The item of a row, for tests.
  QTreeWidgetItem* ItemOf(const TFilterBuilder::TPath& path) const;
  QLabel& ErrorLabel() const { return *error_; }

  // The buttons' work.
  void AddCondition();
  void AddGroup();
  void RemoveRow();
  void ClearAll();
  bool Apply();
  void Open();
  void SaveAs();
  void accept() override;

 private:
  void Fill();
  void FillRow(QTreeWidgetItem* item, const TFilterBuilder::TPath& path);
  TFilterBuilder::TPath SelectedPath() const;
  void Select(const TFilterBuilder::TPath& path);

  TFilterBuilder& builder_;
  std::function<void(const TGridFilter&)> apply_;
  std::function<QString(const TGridFilter&)> write_;
  std::function<bool(const QString&, TGridFilter&)> parse_;
  QTreeWidget* tree_ = nullptr;
  QLabel* error_ = nullptr;
};

}  // namespace platform::ui::grid
