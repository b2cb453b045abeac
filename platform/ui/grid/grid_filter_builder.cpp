/*
 * Keeps a filter as a tree of editable rows and shows it in a dialog. Load turns a filter into
 * rows holding text, and Result reads the rows back into a filter, stopping at the first condition
 * it cannot read. The dialog addresses rows by path: edits inside a row are written straight into
 * the builder, while adding, removing or opening changes the builder first and then rebuilds the
 * whole tree widget through Select. The builder is shared by reference, so it must outlive the
 * dialog and already hold its rows when the dialog is constructed.
 */
#include "platform/ui/grid/grid_filter_builder.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/ui/grid/grid_filter_dialog.h"
#include "platform/ui/grid/grid_format.h"
#include "platform/ui/grid/grid_texts.h"

namespace platform::ui::grid {

// ---------------------------------------------------------------- builder

TFilterBuilder::TFilterBuilder(std::vector<TField> fields, std::function<TValues(int column)> values)
    : fields_(std::move(fields)), values_(std::move(values)) {
  // A default TRow is a condition. The root must be a group, because Insert relies on finding one
  // at the empty path.
  root_.IsGroup = true;
}

// The order matters: TRow::Operator and the dialog's operator box both hold an index into this
// list, so the two must be filled from it alike.
const std::vector<TFilterOperator>& TFilterBuilder::Operators() {
  static const std::vector<TFilterOperator> operators = {
      TFilterOperator::Equal,     TFilterOperator::NotEqual,   TFilterOperator::Less,
      TFilterOperator::LessEqual, TFilterOperator::Greater,    TFilterOperator::GreaterEqual,
      TFilterOperator::Like,      TFilterOperator::NotLike,    TFilterOperator::Between,
      TFilterOperator::NotBetween, TFilterOperator::IsBlank,   TFilterOperator::IsNotBlank,
  };
  return operators;
}

// Decides how many texts Row writes, Node reads and the dialog shows, which keeps the three in
// agreement. An operator without a case here counts as taking one value.
int TFilterBuilder::ValueCount(TFilterOperator op) {
  switch (op) {
    case TFilterOperator::IsBlank:
    case TFilterOperator::IsNotBlank: return 0;
    case TFilterOperator::Between:
    case TFilterOperator::NotBetween: return 2;
    default: return 1;
  }
}

// The cache is keyed by the index in fields_, not by the column, and keeps empty lists too, so the
// callback runs once per field. The returned reference stays valid while other fields are read,
// since map entries do not move.
const TFilterBuilder::TValues& TFilterBuilder::ValuesOf(int field) {
  static const TValues none;
  if (field < 0 || field >= static_cast<int>(fields_.size())) return none;
  auto found = cache_.find(field);
  if (found == cache_.end()) found = cache_.emplace(field, values_ ? values_(fields_[static_cast<size_t>(field)].Column) : TValues{}).first;
  return found->second;
}

// Recursive inverse of Node. A condition whose column is not among the fields gets Field -1, which
// the calling group uses to drop it.
TFilterBuilder::TRow TFilterBuilder::Row(const TFilterNode& node) const {
  TRow row;
  row.IsGroup = node.IsGroup;
  if (node.IsGroup) {
    row.Join = node.Join;
    for (const auto& item : node.Items) {
      TRow child = Row(item);
      // A nested group stays even when all its conditions were dropped. Dropping a condition moves
      // the later ones up, so row paths may differ from positions in the filter's tree.
      if (child.IsGroup || child.Field >= 0) row.Items.push_back(std::move(child));
    }
    return row;
  }
  const TFilterCondition& c = node.Condition;
  auto field = std::find_if(fields_.begin(), fields_.end(), [&](const TField& f) { return f.Column == c.Column; });
  row.Field = field == fields_.end() ? -1 : static_cast<int>(field - fields_.begin());
  const auto& operators = Operators();
  row.Operator = static_cast<int>(std::find(operators.begin(), operators.end(), c.Operator) - operators.begin());
  // The display text is preferred so that the row shows what the value list shows. An operator
  // without values leaves the text empty. The second value has no display text of its own and is
  // formatted directly.
  if (ValueCount(c.Operator) >= 1) row.Value = c.DisplayText.isEmpty() ? FormatValue(c.Value, {}) : c.DisplayText;
  if (ValueCount(c.Operator) == 2) row.Value2 = FormatValue(c.Value2, {});
  return row;
}

// Replaces the rows entirely, and the filter's Active flag is not kept in them.
void TFilterBuilder::Load(const TGridFilter& filter) {
  root_ = Row(filter.AsTree());
  root_.IsGroup = true;
}

// Each index is checked by at(), which throws std::out_of_range for a path that no longer exists.
// The reference must not be kept across an insertion or removal, as rows live in vectors.
TFilterBuilder::TRow& TFilterBuilder::At(const TPath& path) {
  TRow* row = &root_;
  for (int index : path) row = &row->Items.at(static_cast<size_t>(index));
  return *row;
}

// The cast is harmless because the other overload changes nothing while it walks down.
const TFilterBuilder::TRow& TFilterBuilder::At(const TPath& path) const {
  return const_cast<TFilterBuilder*>(this)->At(path);
}

// Appends when the path names a group, otherwise places the row just after the named condition.
// With a group at {0} holding two items the new path is {0, 2}; with a condition at {1} it is {2},
// and the former {2} becomes {3}.
TFilterBuilder::TPath TFilterBuilder::Insert(const TPath& at, TRow row) {
  TPath path = at;
  if (At(at).IsGroup) {
    path.push_back(static_cast<int>(At(at).Items.size()));
  } else {
    // The path cannot be empty here, since the root is a group.
    ++path.back();
  }
  // Dropping the last index gives the group that receives the row, in both cases.
  TPath parent(path.begin(), path.end() - 1);
  auto& items = At(parent).Items;
  items.insert(items.begin() + path.back(), std::move(row));
  return path;
}

TFilterBuilder::TPath TFilterBuilder::AddCondition(const TPath& at) { return Insert(at, TRow{}); }

TFilterBuilder::TPath TFilterBuilder::AddGroup(const TPath& at) {
  TRow group;
  group.IsGroup = true;
  // Starting with a condition gives the user something to fill in, and an empty group would test
  // nothing.
  group.Items.push_back(TRow{});
  return Insert(at, std::move(group));
}

// Later siblings move up one place, so paths to them or below them held by a caller become stale.
void TFilterBuilder::Remove(const TPath& path) {
  if (path.empty()) {
    ClearAll();
    return;
  }
  TPath parent(path.begin(), path.end() - 1);
  auto& items = At(parent).Items;
  items.erase(items.begin() + path.back());
}

// The root's join is left as the user set it.
void TFilterBuilder::ClearAll() { root_.Items.clear(); }

// Reads rows depth first. The path grows and shrinks with the recursion, so at a failure it names
// the row being read and is copied to errorPath. It is not const because ValuesOf may fill the
// cache.
bool TFilterBuilder::Node(const TRow& row, TPath& path, TFilterNode& node, TPath& errorPath) {
  if (row.IsGroup) {
    node = TFilterNode::Group(row.Join);
    for (size_t i = 0; i < row.Items.size(); ++i) {
      path.push_back(static_cast<int>(i));
      TFilterNode item;
      bool read = Node(row.Items[i], path, item, errorPath);
      path.pop_back();
      if (!read) return false;
      node.Items.push_back(std::move(item));
    }
    return true;
  }
  const auto& operators = Operators();
  // An index can be out of range when there are no fields, as a new condition has Field 0, or when
  // a combo box has no current item and reports -1.
  if (row.Field < 0 || row.Field >= static_cast<int>(fields_.size()) || row.Operator < 0 ||
      row.Operator >= static_cast<int>(operators.size())) {
    errorPath = path;
    return false;
  }
  TFilterOperator op = operators[static_cast<size_t>(row.Operator)];
  TFilterCondition condition(fields_[static_cast<size_t>(row.Field)].Column, op);
  const TValues& values = ValuesOf(row.Field);
  QString ignored;
  // Texts the operator does not use are ignored: IsBlank reads none, Equal reads Value, and
  // Between reads Value2 as well, once Value has been read. The second display text is discarded
  // because a condition stores just one.
  bool read = ValueCount(op) < 1 || ReadFilterValue(row.Value, op, values, condition.Value, condition.DisplayText);
  if (read && ValueCount(op) == 2) read = ReadFilterValue(row.Value2, op, values, condition.Value2, ignored);
  if (!read) {
    errorPath = path;
    return false;
  }
  node = TFilterNode::Leaf(std::move(condition));
  return true;
}

// The caller's filter is assigned only on success, so a failed read leaves it as it was.
bool TFilterBuilder::Result(TGridFilter& filter, QString& error, TPath& errorPath) {
  TPath path;
  TFilterNode root;
  error.clear();
  errorPath.clear();
  if (!Node(root_, path, root, errorPath)) {
    error = textos::kValorNoValido;
    return false;
  }
  // The active argument is left at its default of true, whatever the loaded filter had.
  filter = TGridFilter::FromTree(root);
  return true;
}

// ---------------------------------------------------------------- dialog

namespace {

// Must follow the numbers of TFilterJoin, because FillRow uses the enum value as the box index and
// this array to turn the index back into a join.
const TFilterJoin kJoins[] = {TFilterJoin::And, TFilterJoin::Or, TFilterJoin::NotAnd, TFilterJoin::NotOr};

// Climbs to the top-level item, putting each child position in front. The second child of the
// root's first child gives {0, 1}; the top-level item, like a null one, gives the empty path.
TFilterBuilder::TPath PathOf(const QTreeWidgetItem* item) {
  TFilterBuilder::TPath path;
  while (item && item->parent()) {
    path.insert(path.begin(), item->parent()->indexOfChild(const_cast<QTreeWidgetItem*>(item)));
    item = item->parent();
  }
  return path;
}

QComboBox* ValueBox(QWidget* parent, const TFilterBuilder::TValues& values, const QString& text) {
  auto* box = new QComboBox(parent);
  box->setEditable(true);
  box->setMinimumWidth(150);
  for (const auto& value : values) box->addItem(value.second);
  // Must come after the items are added: the first item added to an empty box becomes current, and
  // the box would show a value that the row does not have.
  box->setCurrentText(text);
  box->lineEdit()->setPlaceholderText(textos::kValorVacio);
  return box;
}

}  // namespace

// The three callbacks are called without a check, so each must be set. Fill comes last because it
// needs tree_, and the row editors use error_.
TFilterBuilderDialog::TFilterBuilderDialog(TFilterBuilder& builder, std::function<void(const TGridFilter&)> apply,
                                           std::function<QString(const TGridFilter&)> write,
                                           std::function<bool(const QString&, TGridFilter&)> parse, QWidget* parent)
    : QDialog(parent), builder_(builder), apply_(std::move(apply)), write_(std::move(write)), parse_(std::move(parse)) {
  setWindowTitle(textos::kConstructorFiltros);
  resize(680, 360);
  ChooseFile = [this](bool save) {
    QString name = save ? QFileDialog::getSaveFileName(this, textos::kGuardarFiltro, textos::kFicheroFiltroNuevo, textos::kFicherosFiltro)
                        : QFileDialog::getOpenFileName(this, textos::kAbrirFiltro, {}, textos::kFicherosFiltro);
    return name;
  };
  ShowMessage = [this](const QString& text) { QMessageBox::warning(this, textos::kConstructorFiltros, text); };

  auto* layout = new QVBoxLayout(this);
  auto* rowButtons = new QHBoxLayout;
  auto button = [this](QBoxLayout* box, const char* caption, void (TFilterBuilderDialog::*action)()) {
    auto* b = new QPushButton(caption, this);
    // Otherwise a focused button would become the default one and take the Enter key from OK.
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, action);
    box->addWidget(b);
    return b;
  };
  button(rowButtons, textos::kAnadirCondicion, &TFilterBuilderDialog::AddCondition);
  button(rowButtons, textos::kAnadirGrupo, &TFilterBuilderDialog::AddGroup);
  button(rowButtons, textos::kEliminarFila, &TFilterBuilderDialog::RemoveRow);
  button(rowButtons, textos::kBorrarTodo, &TFilterBuilderDialog::ClearAll);
  rowButtons->addStretch();
  layout->addLayout(rowButtons);

  tree_ = new QTreeWidget(this);
  tree_->setHeaderHidden(true);
  tree_->setColumnCount(1);
  tree_->setRootIsDecorated(true);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  layout->addWidget(tree_, 1);

  auto* footer = new QPushButton(textos::kPulseAnadirCondicion, this);
  footer->setFlat(true);
  footer->setAutoDefault(false);
  footer->setStyleSheet("text-align: left; color: #555555");
  // Adds at the end of the root whatever row is selected, unlike the button above, which works
  // from the selection.
  connect(footer, &QPushButton::clicked, this, [this] {
    Select(builder_.AddCondition({}));
  });
  layout->addWidget(footer);

  error_ = new QLabel(this);
  error_->setStyleSheet("color: #b00000");
  error_->hide();
  layout->addWidget(error_);

  auto* bottom = new QHBoxLayout;
  button(bottom, textos::kAbrir, &TFilterBuilderDialog::Open);
  button(bottom, textos::kGuardarComo, &TFilterBuilderDialog::SaveAs);
  bottom->addStretch();
  auto* applyButton = new QPushButton(textos::kAplicar, this);
  applyButton->setAutoDefault(false);
  connect(applyButton, &QPushButton::clicked, this, [this] { Apply(); });
  bottom->addWidget(applyButton);
  auto* ok = new QPushButton(textos::kAceptar, this);
  ok->setDefault(true);
  // accept is virtual, so this reaches the override, which applies the filter before closing.
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  bottom->addWidget(ok);
  auto* cancel = new QPushButton(textos::kCancelar, this);
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  bottom->addWidget(cancel);
  layout->addLayout(bottom);
  Fill();
}

// Builds one item per row, with children in the order of Items, so that PathOf and ItemOf can
// translate between items and builder paths. Any change to the rows' structure must be followed by
// a call to this, or the two no longer match.
void TFilterBuilderDialog::Fill() {
  tree_->clear();
  auto* root = new QTreeWidgetItem(tree_);
  std::function<void(QTreeWidgetItem*, const TFilterBuilder::TPath&)> add = [&](QTreeWidgetItem* item,
                                                                                const TFilterBuilder::TPath& path) {
    FillRow(item, path);
    const auto& row = builder_.At(path);
    for (size_t i = 0; i < row.Items.size(); ++i) {
      TFilterBuilder::TPath child = path;
      child.push_back(static_cast<int>(i));
      add(new QTreeWidgetItem(item), child);
    }
  };
  add(root, {});
  // New items start collapsed, so the whole tree is opened after each rebuild.
  tree_->expandAll();
}

// Signals are connected after the boxes have their initial contents, so filling them does not
// write back into the row. The handlers do not rebuild the tree, which would destroy the box that
// is sending the signal.
void TFilterBuilderDialog::FillRow(QTreeWidgetItem* item, const TFilterBuilder::TPath& path) {
  const TFilterBuilder::TRow& row = builder_.At(path);
  auto* widget = new QWidget(tree_);
  auto* box = new QHBoxLayout(widget);
  box->setContentsMargins(0, 1, 0, 1);
  // Finds the row again from the item at each edit instead of keeping a reference, which a change
  // to the builder's vectors could invalidate. Any edit also hides the last error, since it may no
  // longer apply.
  auto edit = [this, item](const std::function<void(TFilterBuilder::TRow&)>& change) {
    change(builder_.At(PathOf(item)));
    error_->hide();
  };
  if (row.IsGroup) {
    if (path.empty()) {
      auto* caption = new QLabel(textos::kFiltroRaiz, widget);
      QFont bold = caption->font();
      bold.setBold(true);
      caption->setFont(bold);
      box->addWidget(caption);
    }
    auto* join = new QComboBox(widget);
    for (TFilterJoin j : kJoins) join->addItem(JoinText(j));
    join->setCurrentIndex(static_cast<int>(row.Join));
    connect(join, &QComboBox::currentIndexChanged, this, [edit](int index) {
      edit([index](TFilterBuilder::TRow& r) { r.Join = kJoins[std::clamp(index, 0, 3)]; });
    });
    box->addWidget(join);
    box->addWidget(new QLabel(textos::kSeCumplen, widget));
  } else {
    auto* field = new QComboBox(widget);
    for (const auto& f : builder_.Fields()) field->addItem(f.Caption);
    field->setCurrentIndex(row.Field);
    auto* op = new QComboBox(widget);
    for (TFilterOperator o : TFilterBuilder::Operators()) op->addItem(OperatorText(o));
    op->setCurrentIndex(row.Operator);
    const auto& values = builder_.ValuesOf(row.Field);
    QComboBox* value = ValueBox(widget, values, row.Value);
    auto* and_ = new QLabel(QString(textos::kY).toLower(), widget);
    QComboBox* value2 = ValueBox(widget, values, row.Value2);
    // Shows as many value boxes as the operator takes. Hidden boxes and the row keep their text,
    // so going from Between to Equal and back brings the second value back. The max covers a box
    // with no current item, whose index is -1.
    auto follow = [op, value, and_, value2] {
      int count = TFilterBuilder::ValueCount(TFilterBuilder::Operators()[static_cast<size_t>(std::max(op->currentIndex(), 0))]);
      value->setVisible(count >= 1);
      and_->setVisible(count == 2);
      value2->setVisible(count == 2);
    };
    follow();
    connect(op, &QComboBox::currentIndexChanged, this, [edit, follow](int index) {
      edit([index](TFilterBuilder::TRow& r) { r.Operator = index; });
      follow();
    });
    connect(field, &QComboBox::currentIndexChanged, this, [this, edit, value, value2](int index) {
      // The old texts belong to the previous column's values, so they are emptied in the row as
      // well as in the boxes.
      edit([index](TFilterBuilder::TRow& r) {
        r.Field = index;
        r.Value.clear();
        r.Value2.clear();
      });
      for (QComboBox* box : {value, value2}) {
        // Without the blocker, refilling would send currentTextChanged with the first item's text,
        // and the row would take a value that the user did not choose.
        QSignalBlocker block(box);
        box->clear();
        for (const auto& v : builder_.ValuesOf(index)) box->addItem(v.second);
        box->setCurrentText({});
      }
    });
    connect(value, &QComboBox::currentTextChanged, this, [edit](const QString& text) {
      edit([&](TFilterBuilder::TRow& r) { r.Value = text; });
    });
    connect(value2, &QComboBox::currentTextChanged, this, [edit](const QString& text) {
      edit([&](TFilterBuilder::TRow& r) { r.Value2 = text; });
    });
    box->addWidget(field);
    box->addWidget(op);
    box->addWidget(value);
    box->addWidget(and_);
    box->addWidget(value2);
  }
  box->addStretch();
  tree_->setItemWidget(item, 0, widget);
  // The tree does not size a row from its item widget, so the height has to be passed on.
  item->setSizeHint(0, widget->sizeHint());
}

// Gives null as soon as an index has no item, so callers check the result before selecting it.
QTreeWidgetItem* TFilterBuilderDialog::ItemOf(const TFilterBuilder::TPath& path) const {
  QTreeWidgetItem* item = tree_->topLevelItem(0);
  for (int index : path) item = item ? item->child(index) : nullptr;
  return item;
}

// No selection counts as the root: adding then appends at the top level, and removing empties the
// whole tree.
TFilterBuilder::TPath TFilterBuilderDialog::SelectedPath() const {
  QTreeWidgetItem* item = tree_->currentItem();
  return item ? PathOf(item) : TFilterBuilder::TPath{};
}

// Fill destroys the old items, so the selection is restored by path and not by item pointer.
void TFilterBuilderDialog::Select(const TFilterBuilder::TPath& path) {
  Fill();
  if (QTreeWidgetItem* item = ItemOf(path)) tree_->setCurrentItem(item);
}

void TFilterBuilderDialog::AddCondition() { Select(builder_.AddCondition(SelectedPath())); }

void TFilterBuilderDialog::AddGroup() { Select(builder_.AddGroup(SelectedPath())); }

// The removed row's path may now name a sibling or nothing, so the selection moves to its parent
// group.
void TFilterBuilderDialog::RemoveRow() {
  TFilterBuilder::TPath path = SelectedPath();
  builder_.Remove(path);
  if (!path.empty()) path.pop_back();
  Select(path);
}

void TFilterBuilderDialog::ClearAll() {
  builder_.ClearAll();
  Select({});
}

// On failure nothing reaches the view, and the offending row is selected under the error text. The
// result tells accept whether it may close the dialog.
bool TFilterBuilderDialog::Apply() {
  TGridFilter filter;
  QString error;
  TFilterBuilder::TPath errorPath;
  if (!builder_.Result(filter, error, errorPath)) {
    error_->setText(error);
    error_->show();
    if (QTreeWidgetItem* item = ItemOf(errorPath)) tree_->setCurrentItem(item);
    return false;
  }
  apply_(filter);
  return true;
}

// The dialog stays open when a condition cannot be read, so what was typed is not lost.
void TFilterBuilderDialog::accept() {
  if (Apply()) QDialog::accept();
}

// The file is parsed into a local filter, so the rows being edited stay untouched when it cannot
// be opened or parsed. Cancelling the file dialog changes nothing.
void TFilterBuilderDialog::Open() {
  QString name = ChooseFile(false);
  if (name.isEmpty()) return;
  QFile file(name);
  TGridFilter filter;
  if (!file.open(QIODevice::ReadOnly) || !parse_(QString::fromUtf8(file.readAll()), filter)) {
    ShowMessage(QString(textos::kNoSeLeeFiltro).arg(name));
    return;
  }
  builder_.Load(filter);
  Select({});
}

// The tree is read before a name is asked for, so an invalid condition is reported without the
// file dialog. What gets saved is the tree as edited, even if it was never applied.
void TFilterBuilderDialog::SaveAs() {
  TGridFilter filter;
  QString error;
  TFilterBuilder::TPath errorPath;
  if (!builder_.Result(filter, error, errorPath)) {
    error_->setText(error);
    error_->show();
    return;
  }
  QString name = ChooseFile(true);
  if (name.isEmpty()) return;
  // A name with any suffix is kept: "ventas" becomes "ventas.flt", while "ventas.txt" stays as it
  // is.
  if (QFileInfo(name).suffix().isEmpty()) name += ".flt";
  // QSaveFile writes to a temporary file and replaces the target at commit, so a failed write
  // leaves an existing file intact. Without the commit nothing would be saved.
  QSaveFile file(name);
  if (!file.open(QIODevice::WriteOnly) || file.write(write_(filter).toUtf8()) < 0 || !file.commit()) {
    ShowMessage(QString(textos::kNoSeGuardaFiltro).arg(name));
  }
}

}  // namespace platform::ui::grid
