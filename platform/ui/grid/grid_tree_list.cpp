/*
 * Shows the records of a data set as a tree, linking each to its parent by a key field and a
 * parent key field. Events of the data link lead to Refresh, which has the model read every record
 * again, build and sort the tree, and then puts back widths, hidden columns and expanded nodes; a
 * mere move of the data set's cursor leads to Scrolled, which selects the matching node. In the
 * other direction, NodeChosen moves the data set to the node the user picks. The flag following_
 * keeps these two directions from setting each other off. Expanded nodes are remembered by key,
 * since model indexes do not outlive a reload.
 */
#include "platform/ui/grid/grid_tree_list.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QPainter>
#include <QStringList>
#include <QStyledItemDelegate>
#include <unordered_map>

#include "platform/dataset/dataset.h"
#include "platform/ui/grid/grid_values.h"

namespace platform::ui::grid {
namespace {

// A field's value as the tree list orders it: numbers, dates and times as
// numbers, flags as flags, the rest as text; null as nothing.
QVariant SortValue(const dataset::TField& field) {
  // An invalid QVariant stands for null, so null stays distinct from zero and from an empty text.
  if (field.IsNull()) return {};
  switch (field.DataType()) {
    case dataset::ftSmallint:
    case dataset::ftInteger:
    case dataset::ftWord:
    case dataset::ftFloat:
    case dataset::ftCurrency:
    case dataset::ftBCD:
    case dataset::ftFMTBcd:
    case dataset::ftDate:
    case dataset::ftTime:
    case dataset::ftDateTime:
    case dataset::ftTimeStamp:
    case dataset::ftAutoInc:
    case dataset::ftLargeint:
      // One numeric type for all of these lets values be compared by size: as text, "10" would
      // come before "9".
      return field.AsFloat();
    case dataset::ftBoolean:
      return field.AsBoolean();
    default:
      return QString::fromStdString(field.AsString());
  }
}

}  // namespace

// Nodes are the records read; internal ids are node indexes + 1 (0: none).
class TTreeListModel : public QAbstractItemModel {
 public:
  // The list becomes the QObject parent and so deletes the model.
  explicit TTreeListModel(TTreeList& list) : QAbstractItemModel(&list), list_(list) {}

  struct TNode {
    // The key as text, empty for a null key. It serves lookups and the memory of expanded nodes.
    std::string Key;
    // The key in its own type, which NodeChosen hands to Locate.
    dataset::TFieldValue KeyValue;
    std::vector<QString> Texts;  // per column
    // Parallel to the sort list, not to the columns: when sorting by column 3 and then 1,
    // Values[0] comes from column 3 and Values[1] from column 1.
    std::vector<QVariant> Values;  // per sorted column, as in the list's sort
    QString Preview;
  };
  // In the order read. Sorting never moves a node; it reorders the index lists in shape, so a
  // node's index holds until the next Reload.
  std::vector<TNode> nodes;
  TTreeShape shape;
  // The row of each node under its parent, kept so that IndexOf need not search the siblings.
  std::vector<int> position;  // place among its siblings
  std::unordered_map<std::string, int> byKey;
  std::vector<TTreeListColumn> columns;
  std::vector<Qt::Alignment> alignments;

  // A negative node means the invisible root, whose children are the top nodes.
  const std::vector<int>& ChildrenOf(int node) const { return node < 0 ? shape.Roots : shape.Children[size_t(node)]; }
  QModelIndex IndexOf(int node, int column = 0) const {
    if (node < 0) return {};
    // The id is the node's index plus one, so node 0 has id 1. Every reader of internalId
    // subtracts the one again.
    return createIndex(position[size_t(node)], column, quintptr(node + 1));
  }

  // Reads everything anew between beginResetModel and endResetModel, so the view drops its old
  // indexes. The steps depend on each other: the shape needs the keys, sorting needs the shape,
  // and positions need the sorted children.
  void Reload() {
    beginResetModel();
    nodes.clear();
    byKey.clear();
    // Defaults, which Read replaces for fields aligned to the right or centred.
    alignments.assign(columns.size(), Qt::AlignLeft | Qt::AlignVCenter);
    dataset::TDataSet* dataSet = list_.DataSource() ? list_.DataSource()->DataSet() : nullptr;
    if (dataSet && dataSet->Active() && !list_.KeyField().empty()) {
      try {
        Read(*dataSet);
      } catch (const std::exception&) {
        // Nodes and parent keys are parallel, so a read that stops halfway must empty both.
        nodes.clear();  // a data set that cannot be read shows no nodes
        parentKeys_.clear();
      }
    }
    std::vector<TTreeKeys> keys;
    keys.reserve(nodes.size());
    // The distance from the start of the vector is the node's index, which finds its parent key.
    for (const TNode& node : nodes) keys.push_back({node.Key, parentKeys_[size_t(&node - nodes.data())]});
    parentKeys_.clear();
    shape = BuildTree(keys);
    Sort();
    position.assign(nodes.size(), 0);
    // Starts at -1 so that the top nodes get their positions too.
    for (int parent = -1; parent < int(nodes.size()); ++parent) {
      const std::vector<int>& children = ChildrenOf(parent);
      for (size_t i = 0; i < children.size(); ++i) position[size_t(children[i])] = int(i);
    }
    // Runs backwards so that the first of several equal keys wins: if nodes 2 and 5 share a key, 5
    // is stored first and 2 then overwrites it.
    for (size_t i = nodes.size(); i-- > 0;) byKey[nodes[i].Key] = int(i);
    endResetModel();
  }

  QModelIndex index(int row, int column, const QModelIndex& parent) const override {
    const std::vector<int>& list = ChildrenOf(parent.isValid() ? int(parent.internalId()) - 1 : -1);
    if (row < 0 || row >= int(list.size()) || column < 0 || column >= int(columns.size())) return {};
    return createIndex(row, column, quintptr(list[size_t(row)] + 1));
  }
  QModelIndex parent(const QModelIndex& child) const override {
    if (!child.isValid()) return {};
    // A top node's negative parent becomes an invalid index, which is how Qt expects a top row to
    // answer.
    return IndexOf(shape.Parent[child.internalId() - 1]);
  }
  int rowCount(const QModelIndex& parent) const override {
    // By Qt's convention only column 0 has children.
    if (parent.isValid() && parent.column() != 0) return 0;
    return int(ChildrenOf(parent.isValid() ? int(parent.internalId()) - 1 : -1).size());
  }
  int columnCount(const QModelIndex&) const override { return int(columns.size()); }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const TNode& node = nodes[index.internalId() - 1];
    // The tooltip repeats the cell's text, so a text cut short on screen can still be read in
    // full.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return node.Texts.at(size_t(index.column()));
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(alignments.at(size_t(index.column())));
    return {};
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section >= int(columns.size())) return {};
    const TTreeListColumn& column = columns[size_t(section)];
    // The given caption comes first, then the field's display name while the data set is open,
    // then the bare field name.
    if (!column.Caption.isEmpty()) return column.Caption;
    dataset::TDataSet* dataSet = list_.DataSource() ? list_.DataSource()->DataSet() : nullptr;
    dataset::TField* field = dataSet && dataSet->Active() ? dataSet->FindField(column.FieldName) : nullptr;
    return QString::fromStdString(field ? field->DisplayName() : column.FieldName);
  }

 private:
  // Sorts siblings among themselves, so children stay with their parent whatever their values.
  void Sort() {
    const auto& sort = list_.SortColumns();
    if (sort.empty()) return;
    auto before = [&](int a, int b) {
      for (size_t k = 0; k < sort.size(); ++k) {
        const int order = CompareValues(nodes[size_t(a)].Values[k], nodes[size_t(b)].Values[k]);
        // The first column that differs decides. With values (2, a) and (2, b), the first column
        // ties and a descending second column puts b first.
        if (order != 0) return sort[k].second == Qt::AscendingOrder ? order < 0 : order > 0;
      }
      // Equal nodes must compare as not before each other, as the sort requires. Being stable, it
      // then leaves them in reading order.
      return false;
    };
    std::stable_sort(shape.Roots.begin(), shape.Roots.end(), before);
    for (std::vector<int>& children : shape.Children) std::stable_sort(children.begin(), children.end(), before);
  }

  // Fills nodes and parentKeys_ in step, one entry of each per record, through whichever of two
  // ways of reading the data set supports.
  void Read(dataset::TDataSet& dataSet) {
    dataset::TField& keyField = dataSet.FieldByName(list_.KeyField());
    dataset::TField* parentField = dataSet.FindField(list_.ParentField());
    dataset::TField* previewField = list_.Options().PreviewField.isEmpty()
                                        ? nullptr
                                        : dataSet.FindField(list_.Options().PreviewField.toStdString());
    std::vector<dataset::TField*> fields;
    for (size_t c = 0; c < columns.size(); ++c) {
      dataset::TField* field = dataSet.FindField(columns[c].FieldName);
      // A missing field is kept as null, so that positions in this list still match the columns.
      // Its cells stay empty.
      fields.push_back(field);
      if (field && field->Alignment() == dataset::taRightJustify) alignments[c] = Qt::AlignRight | Qt::AlignVCenter;
      if (field && field->Alignment() == dataset::taCenter) alignments[c] = Qt::AlignHCenter | Qt::AlignVCenter;
    }
    auto take = [&](const std::vector<dataset::TRecordValues>& rows) {
      for (const dataset::TRecordValues& row : rows) {
        // While this view lives, the fields give the values of this row, so the texts and keys
        // below can be taken without moving the data set's cursor.
        dataset::TDataSet::TRowView view(dataSet, row);
        TNode node;
        node.KeyValue = keyField.Value();
        node.Key = keyField.IsNull() ? std::string() : keyField.AsString();
        for (dataset::TField* field : fields)
          node.Texts.push_back(field ? QString::fromStdString(field->DisplayText()) : QString());
        for (const auto& [column, order] : list_.SortColumns()) {
          dataset::TField* field = column < int(fields.size()) ? fields[size_t(column)] : nullptr;
          node.Values.push_back(field ? SortValue(*field) : QVariant());
        }
        // Trimming removes blank lines at both ends, which PreviewLines would otherwise count.
        if (previewField) node.Preview = QString::fromStdString(previewField->AsString()).trimmed();
        // A missing parent field and a null parent key both give an empty parent key.
        parentKeys_.push_back(parentField && !parentField->IsNull() ? parentField->AsString() : std::string());
        nodes.push_back(std::move(node));
      }
    };
    constexpr int kBlock = 512;
    std::vector<dataset::TRecordValues> rows;
    if (dataSet.IsSequenced()) {
      // Record numbers start at 1, so blocks begin at 1, 513, 1025 and so on. With 1300 records
      // the third block brings 276 rows, and being short it ends the reading.
      for (int first = 1;; first += kBlock) {
        rows.clear();
        int read = dataSet.ReadRecords(first, kBlock, rows);
        // A negative count gives up on record numbers and goes on to the reading by bookmark
        // below.
        if (read < 0) break;
        take(rows);
        if (read < kBlock) return;
      }
    }
    // The first block starts from an empty bookmark with offset 0. Later blocks start from the
    // last row taken with offset 1, so that row is not read twice.
    dataset::TBookmark from;
    int offset = 0;
    for (;;) {
      rows.clear();
      int read = dataSet.ReadRecordsFrom(from, offset, kBlock, rows);
      if (read <= 0) return;
      take(rows);
      if (read < kBlock) return;
      from = rows.back().Bookmark;
      offset = 1;
    }
  }

  TTreeList& list_;
  std::vector<std::string> parentKeys_;  // while reading
};

// Leaves room under each node for its preview lines, which drawRow paints.
class TTreeListDelegate : public QStyledItemDelegate {
 public:
  explicit TTreeListDelegate(TTreeList& list) : QStyledItemDelegate(&list), list_(list) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // The row grows by the preview's height: two lines at a spacing of 15 add 30 pixels. The same
    // product is used in paint, drawRow and drawBranches, and all four must agree.
    return {size.width(), size.height() + list_.PreviewLines(index) * option.fontMetrics.lineSpacing()};
  }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem cell = option;
    // Keeps the cell in the upper part of the row, as its text would otherwise be centred over the
    // preview too.
    cell.rect.setHeight(option.rect.height() - list_.PreviewLines(index) * option.fontMetrics.lineSpacing());
    QStyledItemDelegate::paint(painter, cell, index);
  }

 private:
  TTreeList& list_;
};

// Turns the data set's events into calls on the list. Changes of content or layout cause a full
// reload, while a move of the cursor only moves the selection.
class TTreeList::Link : public dataset::TDataLink {
 public:
  explicit Link(TTreeList& list) : list_(list) {}

 protected:
  void ActiveChanged() override { list_.Refresh(); }
  void DataSetChanged() override { list_.Refresh(); }
  void RecordChanged(const dataset::TField* field) override {
    // A change confined to one field does not reload the tree; only a notice without a field does.
    if (!field) list_.Refresh();
  }
  void DataSetScrolled() override { list_.Scrolled(); }
  void LayoutChanged() override { list_.Refresh(); }

 private:
  TTreeList& list_;
};

TTreeList::TTreeList(QWidget* parent)
    : QTreeView(parent), link_(std::make_unique<Link>(*this)), model_(new TTreeListModel(*this)) {
  // Must come before selectionModel() is used below, because setModel installs a new selection
  // model.
  setModel(model_);
  setItemDelegate(new TTreeListDelegate(*this));
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Records the key at once, while the index is valid. Refresh opens the nodes again from this
  // set.
  connect(this, &QTreeView::expanded, this,
          [this](const QModelIndex& index) { expanded_.insert(model_->nodes[index.internalId() - 1].Key); });
  connect(this, &QTreeView::collapsed, this,
          [this](const QModelIndex& index) { expanded_.erase(model_->nodes[index.internalId() - 1].Key); });
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { NodeChosen(current); });
  header()->setSectionsClickable(true);
  connect(header(), &QHeaderView::sectionClicked, this, [this](int column) {
    const bool add = QApplication::keyboardModifiers() & Qt::ShiftModifier;
    Qt::SortOrder order = Qt::AscendingOrder;
    // A click on a column already sorted upwards turns it downwards, and the next click turns it
    // back. With shift held, the other sorted columns stay.
    for (const auto& [sorted, was] : sort_)
      if (sorted == column && was == Qt::AscendingOrder) order = Qt::DescendingOrder;
    SortBy(column, order, add);
  });
  ApplyOptions();
}

int TTreeList::ColumnCount() const { return int(model_->columns.size()); }

const TTreeListColumn& TTreeList::Column(int column) const { return model_->columns.at(size_t(column)); }

int TTreeList::FindColumn(const std::string& fieldName) const {
  const QString wanted = QString::fromStdString(fieldName);
  // Field names are compared without regard to case, and the first match is returned.
  for (size_t c = 0; c < model_->columns.size(); ++c)
    if (QString::fromStdString(model_->columns[c].FieldName).compare(wanted, Qt::CaseInsensitive) == 0) return int(c);
  return -1;
}

void TTreeList::SetColumnTag(int column, int tag) {
  if (column >= 0 && column < int(model_->columns.size())) model_->columns[size_t(column)].Tag = tag;
}

void TTreeList::SortBy(int column, Qt::SortOrder order, bool add) {
  if (column < 0 || column >= int(model_->columns.size())) return;
  if (!add) sort_.clear();
  // A column appears only once in the sort. Added again, it moves to the end: from columns 1 and
  // 3, adding 1 gives 3 and then 1.
  std::erase_if(sort_, [column](const auto& sorted) { return sorted.first == column; });
  sort_.emplace_back(column, order);
  header()->setSortIndicatorShown(true);
  // The header shows one indicator, so it marks the column that sorts first.
  header()->setSortIndicator(sort_.front().first, sort_.front().second);
  Refresh();
}

void TTreeList::ClearSorting() {
  sort_.clear();
  header()->setSortIndicatorShown(false);
  // Sorting changed the sibling lists in place, so the reading order comes back only by reading
  // again.
  Refresh();
}

void TTreeList::keyboardSearch(const QString& search) {
  if (incSearchColumn_ < 0 || incSearchColumn_ >= int(model_->columns.size())) {
    QTreeView::keyboardSearch(search);
    return;
  }
  // Keys typed within the keyboard interval make one text; the search
  // starts at the current node and walks the shown nodes, wrapping.
  if (!searchClock_.isValid() || searchClock_.elapsed() > QApplication::keyboardInputInterval()) searched_.clear();
  searchClock_.restart();
  searched_ += search;
  const QModelIndex current = currentIndex();
  const QModelIndex first = model_->index(0, 0, {});
  // The current node is tried first, so a longer text stays on it while it still matches.
  const QModelIndex start = current.isValid() ? current.siblingAtColumn(0) : first;
  for (QModelIndex at = start;;) {
    if (at.isValid() && model_->nodes[at.internalId() - 1].Texts.at(size_t(incSearchColumn_)).startsWith(searched_, Qt::CaseInsensitive)) {
      setCurrentIndex(at);
      return;
    }
    // Goes to the next row on screen order, so nodes inside collapsed parents are passed over.
    at = indexBelow(at);
    if (!at.isValid()) at = first;
    // Ends after one full round, or at once when the tree is empty.
    if (at == start || !at.isValid()) break;
  }
  QApplication::beep();
}

// Unhooks the link while the list is still whole, since its events call methods of the list.
TTreeList::~TTreeList() { link_->SetDataSource(nullptr); }

dataset::TDataSource* TTreeList::DataSource() const { return link_->DataSource(); }

void TTreeList::SetDataSource(dataset::TDataSource* source) {
  link_->SetDataSource(source);
  Refresh();
}

void TTreeList::SetKeyFields(const std::string& keyField, const std::string& parentField) {
  keyField_ = keyField;
  parentField_ = parentField;
  Refresh();
}

std::vector<TTreeListColumn> TTreeList::Columns() const {
  std::vector<TTreeListColumn> columns;
  int lastVisible = -1;
  // Runs through the header in display order, so the last value assigned is the visible section
  // furthest along.
  for (int visual = 0; visual < header()->count(); ++visual)
    if (!header()->isSectionHidden(header()->logicalIndex(visual))) lastVisible = header()->logicalIndex(visual);
  for (int visual = 0; visual < header()->count(); ++visual) {
    int logical = header()->logicalIndex(visual);
    TTreeListColumn column = model_->columns.at(size_t(logical));
    column.Visible = !header()->isSectionHidden(logical);
    // The stretched last column keeps the width it was given.
    bool stretched = header()->stretchLastSection() && logical == lastVisible;
    // A hidden section reports size 0, and a stretched one reports the space it fills. Both keep
    // the stored width, so that saving a layout does not lose it.
    if (column.Visible && !stretched) column.Width = header()->sectionSize(logical);
    columns.push_back(column);
  }
  return columns;
}

void TTreeList::SetColumns(const std::vector<TTreeListColumn>& columns) {
  model_->columns = columns;
  // Sorting refers to columns by index, so entries past the end of the new list must go before the
  // reload uses them.
  std::erase_if(sort_, [&](const auto& sorted) { return sorted.first >= int(columns.size()); });
  if (incSearchColumn_ >= int(columns.size())) incSearchColumn_ = -1;
  Refresh();
}

int TTreeList::NodeCount() const { return int(model_->nodes.size()); }

bool TTreeList::HasNode(const std::string& key) const { return model_->byKey.count(key) > 0; }

std::vector<std::string> TTreeList::ChildKeys(const std::string& key) const {
  int node = -1;
  // An empty key asks for the top nodes, an unknown one gets an empty list. The keys come in
  // sorted order.
  if (!key.empty()) {
    auto found = model_->byKey.find(key);
    if (found == model_->byKey.end()) return {};
    node = found->second;
  }
  std::vector<std::string> keys;
  for (int child : model_->ChildrenOf(node)) keys.push_back(model_->nodes[size_t(child)].Key);
  return keys;
}

bool TTreeList::IsExpanded(const std::string& key) const { return isExpanded(IndexOfKey(key)); }

void TTreeList::SetExpanded(const std::string& key, bool expanded) { setExpanded(IndexOfKey(key), expanded); }

void TTreeList::ExpandAllNodes() { expandAll(); }

void TTreeList::CollapseAllNodes() { collapseAll(); }

std::string TTreeList::CurrentKey() const {
  QModelIndex current = currentIndex();
  return current.isValid() ? model_->nodes[current.internalId() - 1].Key : std::string();
}

QModelIndex TTreeList::IndexOfKey(const std::string& key) const {
  auto found = model_->byKey.find(key);
  return found == model_->byKey.end() ? QModelIndex() : model_->IndexOf(found->second);
}

void TTreeList::Refresh() {
  if (model_->columns.empty()) {
    // No columns given: every visible field of the open data set.
    dataset::TDataSet* dataSet = DataSource() ? DataSource()->DataSet() : nullptr;
    // The columns found here are stored in the model, so later refreshes find the list filled and
    // keep it.
    if (dataSet && dataSet->Active())
      for (int i = 0; i < dataSet->FieldCount(); ++i)
        if (dataSet->Field(i).Visible()) {
          TTreeListColumn column;
          column.FieldName = dataSet->Field(i).FieldName();
          model_->columns.push_back(column);
        }
  }
  std::set<std::string> keep = expanded_;  // collapsing on reset must not forget them
  std::vector<int> widths;
  for (const TTreeListColumn& column : model_->columns) widths.push_back(column.Width);
  // The reset and the reopening of nodes can change the current index. Without the flag,
  // NodeChosen would take that for the user's choice and move the data set.
  following_ = true;
  model_->Reload();
  for (size_t c = 0; c < model_->columns.size(); ++c) {
    // Sized before hiding, so that a hidden column has its width ready when it is shown again.
    header()->resizeSection(int(c), widths[c]);
    header()->setSectionHidden(int(c), !model_->columns[c].Visible);
  }
  // Walks the copy, because each setExpanded runs the handler that inserts into expanded_.
  for (const std::string& key : keep) {
    QModelIndex at = IndexOfKey(key);
    if (at.isValid()) setExpanded(at, true);
  }
  // Also keeps keys that are not in the tree now, so a node that returns in a later reload opens
  // again.
  expanded_ = keep;
  following_ = false;
  // The reset dropped the current index, so it is set again from the data set's record.
  Scrolled();
}

void TTreeList::Scrolled() {
  dataset::TDataSet* dataSet = DataSource() ? DataSource()->DataSet() : nullptr;
  if (!dataSet || !dataSet->Active() || dataSet->IsEmpty()) return;
  dataset::TField* key = dataSet->FindField(keyField_);
  if (!key) return;
  QModelIndex at = IndexOfKey(key->IsNull() ? std::string() : key->AsString());
  // Stopping when the node is already current ends the round trip that begins with NodeChosen.
  if (!at.isValid() || at == currentIndex()) return;
  following_ = true;
  // Opens every ancestor, so that the node has a row on screen to select.
  for (QModelIndex up = at.parent(); up.isValid(); up = up.parent()) setExpanded(up, true);
  setCurrentIndex(at);
  following_ = false;
}

void TTreeList::NodeChosen(const QModelIndex& current) {
  if (following_ || !current.isValid()) return;
  dataset::TDataSet* dataSet = DataSource() ? DataSource()->DataSet() : nullptr;
  if (!dataSet || !dataSet->Active()) return;
  following_ = true;
  try {
    // Looks up the record by the key in its own type rather than by its text.
    dataSet->Locate(keyField_, {model_->nodes[current.internalId() - 1].KeyValue});
  } catch (const std::exception& error) {
    // The error is reported here, as an exception must not pass through Qt's signal delivery.
    // Catching it also lets following_ be cleared below.
    dataset::HandleApplicationException(error);
  }
  following_ = false;
}

void TTreeList::SetOptions(const TTreeListOptions& options) {
  options_ = options;
  ApplyOptions();
}

void TTreeList::SetPreview(const QString& fieldName, int maxLines) {
  options_.PreviewField = fieldName;
  // Turning the preview off with an empty name leaves the line limit as it was.
  if (!fieldName.isEmpty()) options_.PreviewMaxLineCount = maxLines;
  ApplyOptions();
}

QString TTreeList::PreviewText(const std::string& key) const {
  auto found = model_->byKey.find(key);
  return found == model_->byKey.end() ? QString() : model_->nodes[size_t(found->second)].Preview;
}

int TTreeList::PreviewLines(const QModelIndex& index) const {
  if (options_.PreviewField.isEmpty() || !index.isValid()) return 0;
  const QString& text = model_->nodes[index.internalId() - 1].Preview;
  if (text.isEmpty()) return 0;
  // Lines are counted by line breaks, without wrapping. Four breaks make five lines, which a limit
  // of 3 cuts to three and a limit of 0 leaves at five.
  int lines = int(text.count('\n')) + 1;
  return options_.PreviewMaxLineCount > 0 ? std::min(lines, options_.PreviewMaxLineCount) : lines;
}

void TTreeList::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QTreeView::drawRow(painter, option, index);
  int lines = PreviewLines(index);
  if (lines == 0) return;
  int lineHeight = option.fontMetrics.lineSpacing();
  QRect first = visualRect(index.siblingAtColumn(0));
  // QRect::bottom() is the last pixel inside, hence the + 1. A row from 100 to 149 with two lines
  // of 15 has its preview start at 120. The text is inset by 4 pixels on each side.
  QRect area(first.left() + 4, option.rect.bottom() + 1 - lines * lineHeight, viewport()->width() - first.left() - 8,
             lines * lineHeight);
  QStringList texts = model_->nodes[index.internalId() - 1].Preview.split('\n').mid(0, lines);
  painter->save();
  painter->setPen(QColor(0x1F, 0x4E, 0x99));
  for (int i = 0; i < texts.size(); ++i)
    painter->drawText(QRect(area.left(), area.top() + i * lineHeight, area.width(), lineHeight),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      option.fontMetrics.elidedText(texts[i].trimmed(), Qt::ElideRight, area.width()));
  painter->restore();
}

void TTreeList::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const {
  // The expand sign beside the node's own line, not its preview.
  QRect own = rect;
  own.setHeight(rect.height() - PreviewLines(index) * fontMetrics().lineSpacing());
  QTreeView::drawBranches(painter, own, index);
}

void TTreeList::ApplyOptions() {
  setHeaderHidden(!options_.Headers);
  header()->setStretchLastSection(options_.ColumnAutoWidth);
  setTextElideMode(options_.CellEndEllipsis ? Qt::ElideRight : Qt::ElideNone);
  setWordWrap(options_.CellAutoHeight);
  // Uniform heights make the view measure one row and use it for all, which fails once wrapped
  // text or previews make rows differ.
  setUniformRowHeights(!options_.CellAutoHeight && options_.PreviewField.isEmpty());
  // Preview texts are read into the nodes, so another field needs a reload. Changes to the other
  // options only need the new layout below.
  if (options_.PreviewField != shownPreview_) {
    shownPreview_ = options_.PreviewField;
    Refresh();
  }
  scheduleDelayedItemsLayout();
  setSelectionBehavior(options_.CellSelect ? QAbstractItemView::SelectItems : QAbstractItemView::SelectRows);
}

QString TTreeList::SaveLayout() const {
  QStringList lines{QStringLiteral("[Columnas]")};
  int n = 0;
  // Written in display order, so a restored layout has moved columns in their place. A line looks
  // like "Columna0=NOMBRE;Nombre;120;1", with the width before the visible flag.
  for (const TTreeListColumn& column : Columns())
    lines << QStringLiteral("Columna%1=%2;%3;%4;%5")
                 .arg(n++)
                 .arg(EscapeLayoutPart(QString::fromStdString(column.FieldName)), EscapeLayoutPart(column.Caption))
                 .arg(column.Width)
                 .arg(int(column.Visible));
  return lines.join('\n') + '\n' + ConfigUsrText(options_);
}

bool TTreeList::RestoreLayout(const QString& text) {
  bool found = false;
  for (const QString& line : text.split('\n'))
    if (line.trimmed().compare("[Columnas]", Qt::CaseInsensitive) == 0) found = true;
  // Without the section heading the text is refused before anything changes. A heading with no
  // usable lines is accepted and leaves Refresh to fill in the visible fields.
  if (!found) return false;
  std::vector<TTreeListColumn> columns;
  for (const auto& [key, value] : IniSection(text, QStringLiteral("Columnas"))) {
    QStringList parts = SplitLayoutParts(value);
    // Lines with fewer than four parts or no field name are skipped, and the rest still count.
    if (parts.size() < 4 || parts[0].isEmpty()) continue;
    TTreeListColumn column;
    column.FieldName = parts[0].toStdString();
    column.Caption = parts[1];
    bool ok = false;
    int width = parts[2].toInt(&ok);
    // A width that is not a positive number leaves the column's default.
    if (ok && width > 0) column.Width = width;
    column.Visible = parts[3] != "0";
    columns.push_back(column);
  }
  // Painting waits until the end, as columns, options and nodes change in separate steps.
  setUpdatesEnabled(false);
  model_->columns = columns;
  std::erase_if(sort_, [&](const auto& sorted) { return sorted.first >= int(columns.size()); });
  if (incSearchColumn_ >= int(columns.size())) incSearchColumn_ = -1;
  options_ = ReadConfigUsr(text);
  ApplyOptions();
  // Needed even after ApplyOptions, which reloads only when the preview field has changed.
  Refresh();
  setUpdatesEnabled(true);
  return true;
}

}  // namespace platform::ui::grid
