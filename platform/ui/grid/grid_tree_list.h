// TTreeList: a data set's records as a tree, each record under the record
// whose key (KeyField) equals its parent key (ParentField); see BuildTree
// for roots, orphans and loops. Columns show fields by name (all visible
// fields when none are given).
//
// The tree follows its data source through a data link: a change of the
// data set reads the records again (the whole tree: tree lists hold the
// few hundred records of a master table), keeping the nodes that were
// expanded (by key) expanded and the current record current; a scroll
// only moves the current node; choosing a node locates its record.
//
// The layout text (SaveLayout) holds the columns ("[Columnas]": field,
// caption, width, visibility, in display order) and the "ConfigUsr"
// section of grid_tree_nodes.h. RestoreLayout creates the columns it
// names, drops the others, and applies the settings.
// Main thread only.
#pragma once

#include <QElapsedTimer>
#include <QTreeView>
#include <memory>
#include <set>

#include "platform/dataset/data_source.h"
#include "platform/ui/grid/grid_tree_nodes.h"

namespace platform::ui::grid {

class TTreeListModel;

struct TTreeListColumn {
  std::string FieldName;
  QString Caption;  // empty: the field's display name
  int Width = 100;
  bool Visible = true;
  int Tag = 0;  // 1: the column of a search field
  bool operator==(const TTreeListColumn&) const = default;
};

class TTreeList : public QTreeView {
  Q_OBJECT

 public:
  explicit TTreeList(QWidget* parent = nullptr);
  ~TTreeList() override;

  dataset::TDataSource* DataSource() const;
  void SetDataSource(dataset::TDataSource* source);
  const std::string& KeyField() const { return keyField_; }
  const std::string& ParentField() const { return parentField_; }
  void SetKeyFields(const std::string& keyField, const std::string& parentField);

  // ---- Columns (display order)
  std::vector<TTreeListColumn> Columns() const;
  void SetColumns(const std::vector<TTreeListColumn>& columns);

  // Columns by model index (the order they were given in).
  int ColumnCount() const;
  const TTreeListColumn& Column(int column) const;
  // The column showing a field (name compared without case), -1 for none.
  int FindColumn(const std::string& fieldName) const;
  void SetColumnTag(int column, int tag);

  // ---- Sorting: siblings follow the sorted columns' values (the first
  // column first), else the record order. `add` keeps the other sorted
  // columns; a header click sorts by its column (shift+click adds it).
  void SortBy(int column, Qt::SortOrder order, bool add = false);
  void ClearSorting();
  const std::vector<std::pair<int, Qt::SortOrder>>& SortColumns() const { return sort_; }

  // ---- Incremental search: typed keys find the next node whose text in
  // this column begins with them (-1: the tree view's own search).
  int IncSearchColumn() const { return incSearchColumn_; }
  void SetIncSearchColumn(int column) { incSearchColumn_ = column; }
  void keyboardSearch(const QString& search) override;

  // ---- Nodes, by record key
  int NodeCount() const;
  bool HasNode(const std::string& key) const;
  // The keys of a node's children (the roots for an empty key), in order.
  std::vector<std::string> ChildKeys(const std::string& key) const;
  bool IsExpanded(const std::string& key) const;
  void SetExpanded(const std::string& key, bool expanded);
  void ExpandAllNodes();
  void CollapseAllNodes();
  // The key of the current node ("" for none).
  std::string CurrentKey() const;
  // Reads the records again (done by itself on every change of the data set).
  void Refresh();

  // ---- Settings and layout
  const TTreeListOptions& Options() const { return options_; }
  void SetOptions(const TTreeListOptions& options);
  // A preview: the field's text under each node, across the columns, in at
  // most `maxLines` lines (0: all of them); an empty name removes it. The
  // same as the "PreviewField" and "PreviewMaxLineCount" settings.
  void SetPreview(const QString& fieldName, int maxLines);
  // The preview text of a node ("" without a preview).
  QString PreviewText(const std::string& key) const;
  QString SaveLayout() const;
  // False, with nothing changed, when the text holds no columns section.
  bool RestoreLayout(const QString& text);

 private:
  class Link;
  friend class TTreeListModel;
  QModelIndex IndexOfKey(const std::string& key) const;
  void Scrolled();
  void NodeChosen(const QModelIndex& current);
  void ApplyOptions();
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
  friend class TTreeListDelegate;
  // Lines of a node's preview as shown (0 without a preview).
  int PreviewLines(const QModelIndex& index) const;

  std::unique_ptr<Link> link_;
  TTreeListModel* model_ = nullptr;
  std::string keyField_;
  std::string parentField_;
  std::set<std::string> expanded_;
  TTreeListOptions options_;
  bool following_ = false;  // moving the current node after the data set
  QString shownPreview_;    // the preview field the nodes were read with
  std::vector<std::pair<int, Qt::SortOrder>> sort_;
  int incSearchColumn_ = -1;
  QElapsedTimer searchClock_;
  QString searched_;
};

}  // namespace platform::ui::grid
