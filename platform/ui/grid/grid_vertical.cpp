/*
 * Shows the current record of a data source as a two-column tree: captions on the left, field
 * values on the right, grouped under categories. The model holds the row definitions but no field
 * values; those are fetched from the data set when a cell is painted or asked for, so a data
 * change mostly needs a repaint. The delegate paints several editors and their buttons inside one
 * cell, and hit testing uses the same geometry functions to find what was clicked. Row visibility
 * and expansion exist both in the row records and in the tree view, and the grid's methods keep
 * the two in step.
 */
#include "platform/ui/grid/grid_vertical.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include "platform/dataset/dataset.h"
#include "platform/ui/grid/grid_tree_nodes.h"

namespace platform::ui::grid {

namespace {

// Shared by painting, text clipping and hit testing, so a button reacts exactly where it is drawn.
constexpr int kButtonWidth = 20;
const QColor kGridLines(0xC0, 0xC0, 0xC0);  // silver
const QColor kCategoryBack(0xE4, 0xE4, 0xE4);

// The slice of a cell that belongs to editor i of n.
QRect Slice(const QRect& cell, int count, int i) {
  if (count <= 1) return cell;
  // Both edges come from the same formula, so neighbours meet without gaps and the rounding is
  // spread out. A cell 100 wide with three editors is cut at 0, 33, 66 and 100.
  int left = cell.left() + cell.width() * i / count;
  int right = cell.left() + cell.width() * (i + 1) / count;
  return QRect(left, cell.top(), right - left, cell.height());
}

// Buttons are packed against the right edge, the last one outermost. In a slice whose right() is
// 99, two buttons cover 60 to 79 and 80 to 99. One pixel is left free above and below.
QRect ButtonInSlice(const QRect& slice, int buttons, int button) {
  int right = slice.right() - (buttons - 1 - button) * kButtonWidth;
  return QRect(right - kButtonWidth + 1, slice.top() + 1, kButtonWidth, slice.height() - 2);
}

bool IsTextType(dataset::TFieldType type) {
  using namespace dataset;
  return type == ftString || type == ftFixedChar || type == ftWideString || type == ftMemo || type == ftFmtMemo;
}

}  // namespace

// The rows as a tree: internal ids are row indexes.
class TVerticalGridModel : public QAbstractItemModel {
 public:
  explicit TVerticalGridModel(TVerticalGrid& grid) : QAbstractItemModel(&grid), grid_(grid) {}

  // Rows are appended or cleared all together, never removed one by one or reordered, so a row
  // number stays valid as an internal id until Clear.
  std::vector<TVerticalRow> rows;
  std::vector<std::vector<int>> children;  // per row; the top rows in topRows
  std::vector<int> topRows;
  // Saves parent() and IndexOfRow from searching the sibling list.
  std::vector<int> position;  // the row's place among its parent's rows

  const std::vector<int>& ChildrenOf(int row) const { return row < 0 ? topRows : children[static_cast<size_t>(row)]; }

  // A parent must be an earlier row and a category; otherwise the row goes to the top level. Since
  // a parent's number is lower than its child's, no loop can form and walks up the tree end.
  int Add(TVerticalRow row) {
    int index = static_cast<int>(rows.size());
    if (row.Parent >= index ||
        (row.Parent >= 0 && rows[static_cast<size_t>(row.Parent)].Kind != TVerticalRowKind::Category))
      row.Parent = -1;
    const std::vector<int>& siblings = ChildrenOf(row.Parent);
    // Copied as a number before the lists change: growing `children` below may move the inner
    // lists, and `siblings` is not used after that.
    int place = static_cast<int>(siblings.size());
    beginInsertRows(row.Parent < 0 ? QModelIndex()
                                   : createIndex(position[static_cast<size_t>(row.Parent)], 0, quintptr(row.Parent)),
                    place, place);
    (row.Parent < 0 ? topRows : children[static_cast<size_t>(row.Parent)]).push_back(index);
    // The parallel lists must all have grown before endInsertRows, because the view may ask for
    // the new row as soon as it is told.
    rows.push_back(std::move(row));
    children.emplace_back();
    position.push_back(place);
    endInsertRows();
    return index;
  }
  // Row numbers start again at 0 afterwards, so numbers handed out earlier must be dropped.
  void Clear() {
    beginResetModel();
    rows.clear();
    children.clear();
    topRows.clear();
    position.clear();
    endResetModel();
  }

  QModelIndex index(int r, int column, const QModelIndex& parent) const override {
    const std::vector<int>& list = ChildrenOf(parent.isValid() ? int(parent.internalId()) : -1);
    if (r < 0 || r >= int(list.size()) || column < 0 || column > 1) return {};
    return createIndex(r, column, quintptr(list[size_t(r)]));
  }
  QModelIndex parent(const QModelIndex& child) const override {
    if (!child.isValid()) return {};
    int p = rows[child.internalId()].Parent;
    if (p < 0) return {};
    // Parents are given in column 0, the column under which rowCount reports children.
    return createIndex(position[size_t(p)], 0, quintptr(p));
  }
  int rowCount(const QModelIndex& parent) const override {
    if (parent.isValid() && parent.column() != 0) return 0;
    return int(ChildrenOf(parent.isValid() ? int(parent.internalId()) : -1).size());
  }
  int columnCount(const QModelIndex&) const override { return 2; }
  // A cell with several editors gives their texts joined by two spaces. A category has text in the
  // caption column alone.
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const TVerticalRow& row = rows[index.internalId()];
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole) return {};
    if (row.Kind == TVerticalRowKind::Category) return index.column() == 0 ? row.Caption : QVariant();
    QStringList texts;
    for (const TVerticalEditor& editor : row.Editors)
      texts << (index.column() == 0 ? Caption(row, editor) : grid_.EditorText(editor));
    // Editing starts from the field's own text, not from the display text, which may be formatted
    // or looked up. setData compares against this same text.
    if (role == Qt::EditRole && index.column() == 1 && row.Editors.size() == 1) {
      dataset::TField* field = Field(row.Editors.front());
      return field ? QString::fromStdString(field->Text()) : QString();
    }
    return texts.join(QStringLiteral("  "));
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return {};
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const TVerticalRow& row = rows[index.internalId()];
    // In-place editing needs a row of kind Editor with one editor that is not a button editor,
    // over a field that can be changed and is not a blob. setData checks these flags again, so
    // they guard direct calls too.
    if (!grid_.ReadOnly() && index.column() == 1 && row.Kind == TVerticalRowKind::Editor && row.Editors.size() == 1 &&
        !row.Editors.front().IsButtonEditor()) {
      dataset::TField* field = Field(row.Editors.front());
      if (field && field->CanModify() && !field->IsBlob()) flags |= Qt::ItemIsEditable;
    }
    return flags;
  }
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (!index.isValid() || role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
    dataset::TField* field = Field(rows[index.internalId()].Editors.front());
    dataset::TDataSource* source = grid_.DataSource();
    if (!field || !source) return false;
    try {
      // An unchanged text counts as success without touching the data set, so opening and closing
      // an editor does not start an edit.
      if (field->Text() == value.toString().toStdString()) return true;
      dataset::TDataSet& dataSet = field->DataSet();
      // A data set in another state, such as one already being edited, takes the text without a
      // new Edit.
      if (dataSet.State() == dataset::dsBrowse) dataSet.Edit();
      field->SetText(value.toString().toStdString());
    } catch (const std::exception& error) {
      // Errors of the data set end here as a signal, since this is called from the view's event
      // handling, where an exception must not pass through.
      emit grid_.editRefused(QString::fromStdString(error.what()));
      return false;
    }
    return true;
  }
  // Looked up on every call and not kept, so no field pointer is held across a close of the data
  // set. Null means no source, no data set, a closed one, or no field name.
  dataset::TField* Field(const TVerticalEditor& editor) const {
    dataset::TDataSet* dataSet = grid_.DataSource() ? grid_.DataSource()->DataSet() : nullptr;
    if (!dataSet || !dataSet->Active() || editor.FieldName.empty()) return nullptr;
    return dataSet->FindField(editor.FieldName);
  }
  // The editor's caption comes first, then the row's, then the field's display name, and the bare
  // field name while no field can be found. The row's caption is skipped with several editors, as
  // it would be repeated for each.
  QString Caption(const TVerticalRow& row, const TVerticalEditor& editor) const {
    if (!editor.Caption.isEmpty()) return editor.Caption;
    if (row.Editors.size() == 1 && !row.Caption.isEmpty()) return row.Caption;
    dataset::TField* field = Field(editor);
    return field ? QString::fromStdString(field->DisplayName()) : QString::fromStdString(editor.FieldName);
  }

 private:
  TVerticalGrid& grid_;
};

// Draws the editors of a row side by side, their texts cut with an
// ellipsis, their buttons at their right, and the silver grid lines.
class TVerticalDelegate : public QStyledItemDelegate {
 public:
  TVerticalDelegate(TVerticalGrid& grid, TVerticalGridModel& model)
      : QStyledItemDelegate(&grid), grid_(grid), model_(model) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const TVerticalRow& row = model_.rows[index.internalId()];
    // Font and pen are changed below and the view goes on with the same painter, so the state is
    // restored at the end.
    painter->save();
    QRect cell = option.rect;
    if (row.Kind == TVerticalRowKind::Category) {
      painter->fillRect(cell, kCategoryBack);
      QFont bold = option.font;
      bold.setBold(true);
      painter->setFont(bold);
      painter->setPen(option.palette.color(QPalette::Text));
      painter->drawText(cell.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft,
                        option.fontMetrics.elidedText(row.Caption, Qt::ElideRight, cell.width() - 8));
    } else {
      bool header = index.column() == 0;
      // The selection colour goes to value cells; captions keep the window colour even in the
      // selected row.
      if (header) painter->fillRect(cell, option.palette.color(QPalette::Window));
      else if (option.state & QStyle::State_Selected)
        painter->fillRect(cell, option.palette.color(QPalette::Highlight).lighter(170));
      int count = int(row.Editors.size());
      for (int e = 0; e < count; ++e) {
        const TVerticalEditor& editor = row.Editors[size_t(e)];
        QRect slice = Slice(cell, count, e);
        QRect textRect = slice.adjusted(4, 0, -4, 0);
        Qt::Alignment align = Qt::AlignLeft;
        QString text;
        if (header) {
          text = model_.Caption(row, editor);
        } else {
          text = grid_.EditorText(editor);
          // The field's own alignment is passed to EditorAlignment as the starting point for the
          // editor's alignment.
          Qt::Alignment fieldAlign = Qt::AlignLeft;
          if (dataset::TField* field = model_.Field(editor)) {
            if (field->Alignment() == dataset::taRightJustify) fieldAlign = Qt::AlignRight;
            else if (field->Alignment() == dataset::taCenter) fieldAlign = Qt::AlignHCenter;
          }
          align = EditorAlignment(editor, fieldAlign);
          int buttons = int(editor.Buttons.size());
          // The text gives up 20 pixels per button. In a slice from 0 to 99 with two buttons, it
          // runs from 4 to 55 in place of 4 to 95, and its ellipsis falls before the first button.
          textRect.setRight(textRect.right() - buttons * kButtonWidth);
          // The editor has one picture, and the last button is the one that gets it.
          for (int b = 0; b < buttons; ++b)
            DrawButton(painter, option, ButtonInSlice(slice, buttons, b), editor.Buttons[size_t(b)],
                       b == buttons - 1 ? QPixmap::fromImage(editor.Editor.ButtonPicture) : QPixmap());
        }
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(textRect, Qt::AlignVCenter | align,
                          option.fontMetrics.elidedText(text, Qt::ElideRight, textRect.width()));
        if (e > 0) {
          painter->setPen(kGridLines);
          painter->drawLine(slice.topLeft(), slice.bottomLeft());
        }
      }
    }
    // Drawn last, so that the background fills do not cover the lines.
    painter->setPen(kGridLines);
    painter->drawLine(cell.bottomLeft(), cell.bottomRight());
    painter->drawLine(cell.topRight(), cell.bottomRight());
    painter->restore();
  }

  // With uniform row heights the view applies one row's height to all of them, so the hint depends
  // on the font and not on the number of editors.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    return {size.width(), std::max(size.height(), option.fontMetrics.height()) + 4};
  }

  // A frameless line edit serves all field types: the base delegate fills it from the edit role
  // and hands its text to setData.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
    auto* edit = new QLineEdit(parent);
    edit->setFrame(false);
    return edit;
  }

 private:
  void DrawButton(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect,
                  const TEditorButton& button, const QPixmap& picture) const {
    QStyleOptionButton opt;
    opt.rect = rect;
    // A glyph button without a picture falls back to its caption, and to an ellipsis when that is
    // empty too, so it does not appear blank.
    if (button.Glyph && !picture.isNull()) {
      opt.icon = QIcon(picture);
      opt.iconSize = picture.size();
    } else {
      opt.text = button.Caption.isEmpty() ? QStringLiteral("…") : button.Caption;
    }
    opt.state = QStyle::State_Raised | (button.Enabled ? QStyle::State_Enabled : QStyle::State_None);
    opt.palette = option.palette;
    grid_.style()->drawControl(QStyle::CE_PushButton, &opt, painter, &grid_);
  }

  TVerticalGrid& grid_;
  TVerticalGridModel& model_;
};

// Passes the data source's notifications to the grid. Opening or closing, a record or field change
// and a layout change all lead to the same refresh, because nothing of the record is cached.
class TVerticalGrid::Link : public dataset::TDataLink {
 public:
  explicit Link(TVerticalGrid& grid) : grid_(grid) {}

 protected:
  void ActiveChanged() override { grid_.RecordChanged(); }
  void RecordChanged(const dataset::TField*) override { grid_.RecordChanged(); }
  void LayoutChanged() override { grid_.RecordChanged(); }

 private:
  TVerticalGrid& grid_;
};

TVerticalGrid::TVerticalGrid(QWidget* parent)
    : QTreeView(parent), link_(std::make_unique<Link>(*this)), model_(new TVerticalGridModel(*this)) {
  setModel(model_);
  // The grid is the parent of both model and delegate and deletes them with itself.
  setItemDelegate(new TVerticalDelegate(*this, *model_));
  // The header is hidden but still holds the column widths; RowHeaderWidth and SetRowHeaderWidth
  // work through it.
  setHeaderHidden(true);
  setRootIsDecorated(true);
  setIndentation(12);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed);
  header()->setStretchLastSection(true);
  header()->setMinimumSectionSize(20);
  // Must come after setModel: the header has no section 0 to resize until a model with columns is
  // set.
  SetRowHeaderWidth(150);
  // Clicks on the expand sign reach the row records through these two signals.
  connect(this, &QTreeView::expanded, this,
          [this](const QModelIndex& index) { model_->rows[index.internalId()].Expanded = true; });
  connect(this, &QTreeView::collapsed, this,
          [this](const QModelIndex& index) { model_->rows[index.internalId()].Expanded = false; });
}

// Detached first, so no notification reaches a grid that is partly destroyed.
TVerticalGrid::~TVerticalGrid() { link_->SetDataSource(nullptr); }

// Returns the row's number, by which the other methods address it. It can differ from what was
// asked in its parent, which the model may have reset to the top level.
int TVerticalGrid::AddRow(TVerticalRow row) {
  int index = model_->Add(std::move(row));
  const TVerticalRow& added = model_->rows[size_t(index)];
  if (added.Kind == TVerticalRowKind::Category) {
    QModelIndex at = IndexOfRow(index);
    // A category has no value, so its caption spans both columns. Span and expansion belong to the
    // view and need the row's index, hence after the model has added it.
    setFirstColumnSpanned(at.row(), at.parent(), true);
    setExpanded(at, added.Expanded);
  }
  return index;
}

int TVerticalGrid::AddCategory(const QString& caption, int parent) {
  TVerticalRow row;
  row.Kind = TVerticalRowKind::Category;
  row.Caption = caption;
  row.Parent = parent;
  return AddRow(std::move(row));
}

int TVerticalGrid::AddEditorRow(const TVerticalEditor& editor, int parent) {
  TVerticalRow row;
  row.Kind = TVerticalRowKind::Editor;
  row.Editors = {editor};
  row.Parent = parent;
  return AddRow(std::move(row));
}

// Such a row is not edited in place even when it holds a single editor, because the model's flags
// ask for kind Editor.
int TVerticalGrid::AddMultiEditorRow(const std::vector<TVerticalEditor>& editors, int parent) {
  TVerticalRow row;
  row.Kind = TVerticalRowKind::MultiEditor;
  row.Editors = editors;
  row.Parent = parent;
  return AddRow(std::move(row));
}

void TVerticalGrid::ClearRows() { model_->Clear(); }

const std::vector<TVerticalRow>& TVerticalGrid::Rows() const { return model_->rows; }

// The first match in row order wins, and the editors of a multi-editor row are searched as well.
// Case is ignored.
int TVerticalGrid::RowOfField(const std::string& fieldName) const {
  QString wanted = QString::fromStdString(fieldName);
  for (size_t i = 0; i < model_->rows.size(); ++i)
    for (const TVerticalEditor& editor : model_->rows[i].Editors)
      if (QString::fromStdString(editor.FieldName).compare(wanted, Qt::CaseInsensitive) == 0) return int(i);
  return -1;
}

bool TVerticalGrid::RowVisible(int row) const { return model_->rows.at(size_t(row)).Visible; }

// A row number out of range throws before anything changes. While only rows with data are shown, a
// later record change can overwrite the flag set here.
void TVerticalGrid::SetRowVisible(int row, bool visible) {
  model_->rows.at(size_t(row)).Visible = visible;
  QModelIndex at = IndexOfRow(row);
  setRowHidden(at.row(), at.parent(), !visible);
}

void TVerticalGrid::SetRowTag(int row, int tag) { model_->rows.at(size_t(row)).Tag = tag; }

// The callback works on the stored editor itself, and the reference is meant for the duration of
// the call. Only a repaint follows, which is enough because captions, texts and buttons are read
// while painting.
void TVerticalGrid::UpdateEditor(int row, int editor, const std::function<void(TVerticalEditor&)>& change) {
  change(model_->rows.at(size_t(row)).Editors.at(size_t(editor)));
  viewport()->update();
}

// False for an editor without buttons as well.
bool TVerticalGrid::FirstButtonEnabled(int row, int editor) const {
  const auto& buttons = model_->rows.at(size_t(row)).Editors.at(size_t(editor)).Buttons;
  return !buttons.empty() && buttons.front().Enabled;
}

dataset::TDataSource* TVerticalGrid::DataSource() const { return link_->DataSource(); }

void TVerticalGrid::SetDataSource(dataset::TDataSource* source) {
  link_->SetDataSource(source);
  // Refreshes at once, whether or not the link itself reports the switch; with a null source the
  // values become blank.
  RecordChanged();
}

// Sums up a value for RowsWithData. No field, no record and a null all give the default value.
// Booleans carry their state and texts whether they are empty; other types just count as present,
// so a zero is not singled out.
TEditorValue TVerticalGrid::EditorValue(const TVerticalEditor& editor) const {
  dataset::TField* field = model_->Field(editor);
  if (!field || field->DataSet().IsEmpty() || field->IsNull()) return {};
  if (field->DataType() == dataset::ftBoolean) return {TValueKind::Boolean, field->AsBoolean(), false};
  if (IsTextType(field->DataType())) return {TValueKind::Text, false, field->AsString().empty()};
  return {TValueKind::Other, false, false};
}

QString TVerticalGrid::EditorText(const TVerticalEditor& editor) const {
  dataset::TField* field = model_->Field(editor);
  if (!field || field->DataSet().IsEmpty()) return {};
  try {
    const QString text = QString::fromStdString(field->DisplayText());
    // Without a lookup or text function on the editor the field's display text is final, and the
    // typed value need not be read.
    if (editor.Editor.IsNone() && !editor.Editor.DisplayText) return text;
    // Stays invalid for a null field, so the editor can tell null from zero or an empty text.
    QVariant value;
    if (!field->IsNull()) {
      switch (field->DataType()) {
        case dataset::ftBoolean: value = field->AsBoolean(); break;
        case dataset::ftSmallint:
        case dataset::ftInteger:
        case dataset::ftWord:
        case dataset::ftLargeint:
        // The integer types are all passed as one 64-bit type, so the editor need not tell them
        // apart.
        case dataset::ftAutoInc: value = qlonglong(field->AsInteger()); break;
        default: value = QString::fromStdString(field->AsString()); break;
      }
    }
    return editor.Editor.Text(value, text);
  } catch (const std::exception&) {
    // This runs inside painting, so a field that cannot be read shows as blank and the exception
    // goes no further.
    return {};
  }
}

// The triggers stop the user from opening an editor. The model's flags consult ReadOnly as well,
// which also covers setData.
void TVerticalGrid::SetReadOnly(bool readOnly) {
  readOnly_ = readOnly;
  setEditTriggers(readOnly ? QAbstractItemView::NoEditTriggers
                           : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                 QAbstractItemView::AnyKeyPressed);
  viewport()->update();
}

// Asks RowsWithData which rows to show and which first buttons to enable, then copies the answer
// into the rows and the view. No answer means the rows stay as they are.
void TVerticalGrid::ShowRowsWithData() {
  dataset::TDataSet* dataSet = DataSource() ? DataSource()->DataSet() : nullptr;
  TVerticalDataState state = TVerticalDataState::NoData;
  if (dataSet && dataSet->Active() && DataSource()->Enabled())
    state = dataSet->ControlsDisabled() ? TVerticalDataState::ControlsDisabled : TVerticalDataState::Open;
  // The data set is asked for records just when it is open with its controls enabled; the order of
  // the test also keeps a null data set from being used.
  bool hasRecords = state == TVerticalDataState::Open && !dataSet->IsEmpty();
  std::optional<TRowsDisplay> display;
  try {
    display = RowsWithData(model_->rows, state, hasRecords,
                           [this](const TVerticalEditor& editor) { return EditorValue(editor); });
  } catch (const std::exception&) {
    return;  // a field that cannot be read leaves the rows as they are
  }
  if (!display) return;
  // One repaint at the end replaces one per hidden row. The early returns are all above this line,
  // so they cannot leave updates switched off.
  setUpdatesEnabled(false);
  for (size_t i = 0; i < model_->rows.size(); ++i) {
    TVerticalRow& row = model_->rows[i];
    row.Visible = display->Visible[i];
    for (size_t e = 0; e < row.Editors.size(); ++e)
      if (auto enabled = display->FirstButtonEnabled[i][e]) row.Editors[e].Buttons.front().Enabled = *enabled;
  }
  ApplyRowStates();
  setUpdatesEnabled(true);
  viewport()->update();
}

// Switching it off leaves the rows as they were last shown; it does not bring hidden ones back.
void TVerticalGrid::SetShowOnlyRowsWithData(bool on) {
  onlyWithData_ = on;
  if (on) ShowRowsWithData();
}

int TVerticalGrid::RowHeaderWidth() const { return header()->sectionSize(0); }

void TVerticalGrid::SetRowHeaderWidth(int width) { header()->resizeSection(0, width); }

// The flags are set by hand, so they are right whether or not the view signals each node that
// expandAll opens.
void TVerticalGrid::ExpandAllCategories() {
  for (auto& row : model_->rows)
    if (row.Kind == TVerticalRowKind::Category) row.Expanded = true;
  expandAll();
}

void TVerticalGrid::CollapseAllCategories() {
  for (auto& row : model_->rows)
    if (row.Kind == TVerticalRowKind::Category) row.Expanded = false;
  collapseAll();
}

bool TVerticalGrid::CategoryExpanded(int row) const { return isExpanded(IndexOfRow(row)); }

// Builds the parent's index first, level by level, and ends because parents have lower numbers. An
// unknown row gives an invalid index.
QModelIndex TVerticalGrid::IndexOfRow(int row, int column) const {
  if (row < 0 || row >= int(model_->rows.size())) return {};
  return model_->index(
      model_->position[size_t(row)], column,
      model_->rows[size_t(row)].Parent < 0 ? QModelIndex() : IndexOfRow(model_->rows[size_t(row)].Parent));
}

// Hiding is a state of the view, so changing Visible in a row record has no effect until it is
// passed on here.
void TVerticalGrid::ApplyRowStates() {
  for (size_t i = 0; i < model_->rows.size(); ++i) {
    QModelIndex at = IndexOfRow(int(i));
    setRowHidden(at.row(), at.parent(), !model_->rows[i].Visible);
  }
}

void TVerticalGrid::RecordChanged() {
  // Comes before the repaint because a new record may change which rows are shown and which
  // buttons are enabled.
  if (onlyWithData_) ShowRowsWithData();
  viewport()->update();  // values are read as rows are painted
}

// Empty for a row that is hidden or not laid out. A row number out of range gives an invalid index
// and an empty rectangle too, and so returns before `rows` is read with it.
QRect TVerticalGrid::EditorRect(int row, int editor) const {
  QModelIndex at = IndexOfRow(row, 1);
  QRect cell = visualRect(at);
  if (cell.isEmpty() || isRowHidden(at.row(), at.parent())) return {};
  return Slice(cell, int(model_->rows[size_t(row)].Editors.size()), editor);
}

QRect TVerticalGrid::ButtonRect(int row, int editor, int button) const {
  QRect slice = EditorRect(row, editor);
  if (slice.isEmpty()) return {};
  int buttons = int(model_->rows[size_t(row)].Editors.at(size_t(editor)).Buttons.size());
  if (button < 0 || button >= buttons) return {};
  return ButtonInSlice(slice, buttons, button);
}

// Fills in as much as the position allows: nothing outside the rows, the row alone on a category,
// row and editor on a caption, and the field, text and possibly a button on a value.
TVerticalGrid::THit TVerticalGrid::HitTest(const QPoint& viewportPos) const {
  THit hit;
  QModelIndex at = indexAt(viewportPos);
  if (!at.isValid()) return hit;
  hit.Row = int(at.internalId());
  const TVerticalRow& row = model_->rows[size_t(hit.Row)];
  if (row.Kind == TVerticalRowKind::Category) return hit;
  QRect cell = visualRect(at);
  int count = int(row.Editors.size());
  // Slices do not overlap, so at most one editor matches. A row without editors matches none and
  // returns just below.
  for (int e = 0; e < count; ++e)
    if (Slice(cell, count, e).contains(viewportPos)) hit.Editor = e;
  if (hit.Editor < 0) return hit;
  if (at.column() != 1) return hit;
  const TVerticalEditor& editor = row.Editors[size_t(hit.Editor)];
  hit.ValueCell = true;
  hit.FieldName = editor.FieldName;
  hit.DisplayText = EditorText(editor);
  for (int b = 0; b < int(editor.Buttons.size()); ++b)
    if (ButtonRect(hit.Row, hit.Editor, b).contains(viewportPos)) hit.Button = b;
  return hit;
}

// A press on a button stops here and does not reach the tree view, so it cannot also start an
// edit. A disabled button takes the press as well and makes its row current, but sends no signal.
void TVerticalGrid::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    THit hit = HitTest(event->position().toPoint());
    if (hit.Button >= 0) {
      const TEditorButton& button =
          model_->rows[size_t(hit.Row)].Editors[size_t(hit.Editor)].Buttons[size_t(hit.Button)];
      setCurrentIndex(IndexOfRow(hit.Row, 1));
      if (button.Enabled) emit editorButtonClicked(QString::fromStdString(hit.FieldName), hit.Button);
      return;
    }
  }
  QTreeView::mousePressEvent(event);
}

void TVerticalGrid::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // A category's colour also under its expand sign.
  if (index.isValid() && model_->rows[index.internalId()].Kind == TVerticalRowKind::Category)
    painter->fillRect(QRect(0, option.rect.top(), viewport()->width(), option.rect.height()), kCategoryBack);
  // Drawn after the fill, since the base puts the sign and the cells on top of it.
  QTreeView::drawRow(painter, option, index);
}

namespace {

// The joined names identify an editor row in the layout text; ApplyLayoutText compares them whole
// and splits them at the same comma.
QString FieldsOf(const TVerticalRow& row) {
  QStringList names;
  for (const TVerticalEditor& editor : row.Editors) names << QString::fromStdString(editor.FieldName);
  return names.join(',');
}

QChar KindLetter(TVerticalRowKind kind) {
  return kind == TVerticalRowKind::Category ? 'C' : kind == TVerticalRowKind::Editor ? 'E' : 'M';
}

}  // namespace

// Rows are written in number order, so a category comes before the rows under it and already
// exists when ApplyLayoutText reaches them. A category "Datos", open, with one field gives
// "Fila0=C;Datos;;1" and "Fila1=E;NOMBRE;Datos;". Parents are named by caption, and visibility is
// not stored.
QString TVerticalGrid::LayoutText() const {
  QStringList lines{QStringLiteral("[RejillaVertical]"), QStringLiteral("RowHeaderWidth=%1").arg(RowHeaderWidth()),
                    QStringLiteral("[Filas]")};
  for (size_t i = 0; i < model_->rows.size(); ++i) {
    const TVerticalRow& row = model_->rows[i];
    bool category = row.Kind == TVerticalRowKind::Category;
    QString parent = row.Parent < 0 ? QString() : model_->rows[size_t(row.Parent)].Caption;
    lines << QStringLiteral("Fila%1=%2;%3;%4;%5")
                 .arg(i)
                 .arg(KindLetter(row.Kind))
                 .arg(EscapeLayoutPart(category ? row.Caption : FieldsOf(row)), EscapeLayoutPart(parent))
                 .arg(category ? (CategoryExpanded(int(i)) ? "1" : "0") : "");
  }
  return lines.join('\n') + '\n';
}

// Adds to the rows that exist: a row named in the text is reused where it stands, a missing one is
// created, and rows the text does not name remain. Returns false before any change when the grid's
// section is missing or empty.
bool TVerticalGrid::ApplyLayoutText(const QString& text) {
  std::vector<std::pair<QString, QString>> grid = IniSection(text, QStringLiteral("RejillaVertical"));
  if (grid.empty()) return false;
  for (const auto& [key, value] : grid) {
    bool ok = false;
    int width = value.toInt(&ok);
    // A width that is not a number, or is zero or less, keeps the current one.
    if (key.compare("RowHeaderWidth", Qt::CaseInsensitive) == 0 && ok && width > 0) SetRowHeaderWidth(width);
  }
  auto findRow = [this](TVerticalRowKind kind, const QString& key) {
    for (size_t i = 0; i < model_->rows.size(); ++i) {
      const TVerticalRow& row = model_->rows[i];
      if (row.Kind != kind) continue;
      // Category captions must match exactly, field names without regard to case. The first
      // matching row is taken.
      if (kind == TVerticalRowKind::Category ? row.Caption == key
                                             : FieldsOf(row).compare(key, Qt::CaseInsensitive) == 0)
        return int(i);
    }
    return -1;
  };
  for (const auto& [name, value] : IniSection(text, QStringLiteral("Filas"))) {
    QStringList parts = SplitLayoutParts(value);
    // Lines with fewer than four parts, a kind that is not one letter, or no caption or field are
    // skipped, and the rest of the layout still applies.
    if (parts.size() < 4 || parts[0].size() != 1 || parts[1].isEmpty()) continue;
    TVerticalRowKind kind = parts[0] == "C"   ? TVerticalRowKind::Category
                            : parts[0] == "E" ? TVerticalRowKind::Editor
                            : parts[0] == "M" ? TVerticalRowKind::MultiEditor
                                              : TVerticalRowKind(-1);
    if (int(kind) < 0) continue;
    int row = findRow(kind, parts[1]);
    if (row < 0) {
      // A parent caption that matches no category gives -1, which puts the new row at the top
      // level.
      int parent = parts[2].isEmpty() ? -1 : findRow(TVerticalRowKind::Category, parts[2]);
      if (kind == TVerticalRowKind::Category) {
        row = AddCategory(parts[1], parent);
      } else {
        std::vector<TVerticalEditor> editors;
        for (const QString& field : parts[1].split(',', Qt::SkipEmptyParts)) {
          TVerticalEditor editor;
          editor.FieldName = field.toStdString();
          editors.push_back(editor);
        }
        // Reached with a text of commas alone: there is no field to show and no row is made. It
        // also guards the front() call below.
        if (editors.empty()) continue;
        row = kind == TVerticalRowKind::Editor ? AddEditorRow(editors.front(), parent)
                                               : AddMultiEditorRow(editors, parent);
      }
    }
    if (kind == TVerticalRowKind::Category) {
      // Anything but "0" means expanded, an empty part included. The flag and the view are both
      // set, for categories that existed as well as for new ones.
      model_->rows[size_t(row)].Expanded = parts[3] != "0";
      setExpanded(IndexOfRow(row), parts[3] != "0");
    }
  }
  // New rows have just been added, so the hidden state of all rows is passed to the view again.
  ApplyRowStates();
  return true;
}

}  // namespace platform::ui::grid
