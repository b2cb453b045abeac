// The layout text of a view: lines "name=value" in sections, written in a
// fixed order so that saving a loaded layout gives the same bytes back.
//
//   [Vista]        the view's kind, the active-level mark and its options
//   [Columna<n>]   one per column, in creation order; bound by NombreColumna
//   [Bandas]       banded views: each band's place and visibility
//   [Filtro]       active flag, conditions (field;operator;value;value2;text)
//                  and the fields whose conditions must all hold
//   [Sumarios]     footer and group summaries (field;kind;format[;position])
//   [Propiedades]  the owner's stored properties
//
// Values are escaped (grid_ini.h) and typed where a filter value needs
// its type back ("s:" text, "i:" integer, "d:" real, "b:" boolean, "D:" date,
// "T:" date and time, "t:" time, "n:" empty).
#include <QDate>
#include <QDateTime>
#include <QStringList>
#include <functional>
#include <variant>

#include "platform/ui/grid/grid_control.h"
#include "platform/ui/grid/grid_ini.h"
#include "platform/ui/grid/grid_view.h"

namespace platform::ui::grid {
namespace {

using TKind = TGridView::TKind;
// kAll joins tables, banded views and cards but not charts, so none of the options listed below is
// written or read for a chart.
constexpr unsigned kTable = 1, kBanded = 2, kCard = 4, kChart = 8, kAll = 7, kTables = kTable | kBanded;

unsigned KindBit(TKind kind) {
  switch (kind) {
    case TKind::Table: return kTable;
    case TKind::Banded: return kBanded;
    case TKind::Card: return kCard;
    case TKind::Chart: return kChart;
  }
  return 0;
}

// One entry serves both directions: LayoutText() and ApplyLayoutText() walk the same list. Name is
// the key in stored layouts, so a renamed entry no longer finds its old value, and moving an entry
// changes the written text.
struct TOptionField {
  const char* Name;
  unsigned Kinds;
  std::variant<bool TGridViewOptions::*, int TGridViewOptions::*> Member;
};

// Options by name, in the order they are written.
const TOptionField kOptions[] = {
    {"Indicator", kTables, &TGridViewOptions::Indicator},
    {"ColumnAutoWidth", kTables, &TGridViewOptions::ColumnAutoWidth},
    {"CellEndEllipsis", kAll, &TGridViewOptions::CellEndEllipsis},
    {"CellAutoHeight", kAll, &TGridViewOptions::CellAutoHeight},
    {"CellTextMaxLineCount", kTable | kCard, &TGridViewOptions::CellTextMaxLineCount},
    {"GridLines", kTables, &TGridViewOptions::GridLines},
    {"CellHints", kAll, &TGridViewOptions::CellHints},
    // PreviewField and PreviewMaxLineCount are written here by hand.
    {"ColumnFiltering", kAll, &TGridViewOptions::ColumnFiltering},
    {"GroupsAlwaysExpanded", kTables, &TGridViewOptions::GroupsAlwaysExpanded},
    {"CellSelect", kAll, &TGridViewOptions::CellSelect},
    {"InvertSelect", kAll, &TGridViewOptions::InvertSelect},
    {"EmptyRows", kCard, &TGridViewOptions::EmptyRows},
    {"ColumnHidingOnGrouping", kTables, &TGridViewOptions::ColumnHidingOnGrouping},
    {"SumariosNoVacios", kTables, &TGridViewOptions::SummaryNullIgnore},
    {"BandHeaders", kBanded, &TGridViewOptions::BandHeaders},
    {"Navigator", kAll, &TGridViewOptions::Navigator},
    {"HeaderAutoHeight", kAll, &TGridViewOptions::HeaderAutoHeight},
    {"Header", kTables, &TGridViewOptions::Header},
    {"Footer", kTables, &TGridViewOptions::Footer},
    {"GroupByBox", kTables, &TGridViewOptions::GroupByBox},
    {"GroupFooters", kTables, &TGridViewOptions::GroupFooters},
    {"FilterBox", kAll, &TGridViewOptions::FilterBox},
    {"ColumnHeaderHints", kTables, &TGridViewOptions::ColumnHeaderHints},
    {"ColumnSorting", kAll, &TGridViewOptions::ColumnSorting},
    {"ColumnGrouping", kTables, &TGridViewOptions::ColumnGrouping},
    {"ColumnMoving", kAll, &TGridViewOptions::ColumnMoving},
    {"MultiSelect", kAll, &TGridViewOptions::MultiSelect},
    {"CardWidth", kCard, &TGridViewOptions::CardWidth},
    {"ColumnLineCount", kBanded, &TGridViewOptions::ColumnLineCount},
};

// These names are written as "Tipo"; ApplyLayoutText() does not read them back and goes by the
// view's own kind.
const char* KindName(TKind kind) {
  switch (kind) {
    case TKind::Table: return "Tabla";
    case TKind::Banded: return "Bandas";
    case TKind::Card: return "Fichas";
    case TKind::Chart: return "Gráfico";
  }
  return "";
}

// For values that are a single text: joining the parts again keeps a bare ";", so "a;b" and "a\;b"
// both give "a;b".
QString Unescape(const QString& text) { return SplitLayoutParts(text).join(u';'); }

// The type mark is two characters long, which ValueOfText() counts on when it cuts it off. A type
// without a case of its own is stored as text and comes back as a string.
QString TypedValue(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return "n:";
  switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool() ? "b:1" : "b:0";
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::Long: return "i:" + QString::number(value.toLongLong());
    // Seventeen significant digits are enough to read back the very same double.
    case QMetaType::Double:
    case QMetaType::Float: return "d:" + QString::number(value.toDouble(), 'g', 17);
    case QMetaType::QDate: return "D:" + value.toDate().toString(Qt::ISODate);
    case QMetaType::QDateTime: return "T:" + value.toDateTime().toString(Qt::ISODateWithMs);
    case QMetaType::QTime: return "t:" + value.toTime().toString(Qt::ISODateWithMs);
    default: return "s:" + value.toString();
  }
}

QVariant ValueOfText(const QString& text) {
  QString body = text.mid(2);
  // An empty text counts as "n", and an unknown mark gives an invalid value too.
  switch (text.isEmpty() ? u'n' : text[0].unicode()) {
    case u'b': return body == "1";
    // Whatever integer type was stored, a 64-bit integer comes back.
    case u'i': return body.toLongLong();
    case u'd': return body.toDouble();
    case u'D': return QDate::fromString(body, Qt::ISODate);
    case u'T': return QDateTime::fromString(body, Qt::ISODateWithMs);
    case u't': return QTime::fromString(body, Qt::ISODateWithMs);
    case u's': return body;
    default: return {};
  }
}

// 1 is right, 2 is centred and 0 is the rest. The vertical part is not stored; AlignmentOf() takes
// it from its caller.
QString AlignmentText(Qt::Alignment alignment) {
  return QString::number(alignment & Qt::AlignRight ? 1 : alignment & Qt::AlignHCenter ? 2 : 0);
}

Qt::Alignment AlignmentOf(const QString& text, Qt::Alignment vertical) {
  int value = text.toInt();
  // Unknown numbers and texts that are no number give left.
  return (value == 1 ? Qt::AlignRight : value == 2 ? Qt::AlignHCenter : Qt::AlignLeft) | vertical;
}

QString Value(const TIniLines& lines, const QString& key) {
  for (const auto& [k, v] : lines) {
    if (k == key) return v;
  }
  return {};
}

}  // namespace

// Fields are written by name, since a column's index may differ when the text is read again; an
// index out of range gives an empty name. The layout and the filter file share these lines.
QStringList TGridView::FilterLines(const TGridFilter& filter) const {
  auto add = [&](QStringList& lines, const QString& name, const QString& value) { lines << name + "=" + EscapeLayoutPart(value); };
  QStringList lines{"[Filtro]"};
  add(lines, "Activo", filter.Active ? "1" : "0");
  for (size_t i = 0; i < filter.Conditions.size(); ++i) {
    const auto& c = filter.Conditions[i];
    QString field = c.Column >= 0 && c.Column < ColumnCount() ? Column(c.Column).FieldName : QString();
    // Parts are escaped one by one and joined with bare ";", because escaping the whole line would
    // hide the separators from SplitLayoutParts(). The operator is stored as its number, so the
    // enumerators must keep theirs for old texts to stay readable.
    lines << QString("Condicion%1=%2;%3;%4;%5;%6")
                 .arg(i)
                 .arg(EscapeLayoutPart(field))
                 .arg(int(c.Operator))
                 .arg(EscapeLayoutPart(TypedValue(c.Value)), EscapeLayoutPart(TypedValue(c.Value2)), EscapeLayoutPart(c.DisplayText));
  }
  if (!filter.AllOfColumns.empty()) {
    QStringList fields;
    for (int c : filter.AllOfColumns) fields << EscapeLayoutPart(c >= 0 && c < ColumnCount() ? Column(c).FieldName : QString());
    lines << "TodasLasCondiciones=" + fields.join(';');
  }
  if (!filter.Tree.IsEmpty()) {
    // The builder's groups, depth first: "depth;G;join" or
    // "depth;C;field;operator;value;value2;text".
    int written = 0;
    // A std::function lets the lambda call itself. A root holding a leaf and a group with one leaf
    // of its own gives Nodo0 at depth 0, Nodo1 and Nodo2 at depth 1 and Nodo3 at depth 2.
    std::function<void(const TFilterNode&, int)> write = [&](const TFilterNode& node, int depth) {
      QString line = QString("Nodo%1=%2;").arg(written++).arg(depth);
      if (node.IsGroup) {
        lines << line + QString("G;%1").arg(int(node.Join));
        for (const auto& item : node.Items) write(item, depth + 1);
        return;
      }
      const auto& c = node.Condition;
      QString field = c.Column >= 0 && c.Column < ColumnCount() ? Column(c.Column).FieldName : QString();
      lines << line + QString("C;%1;%2;%3;%4;%5")
                          .arg(EscapeLayoutPart(field))
                          .arg(int(c.Operator))
                          .arg(EscapeLayoutPart(TypedValue(c.Value)), EscapeLayoutPart(TypedValue(c.Value2)), EscapeLayoutPart(c.DisplayText));
    };
    write(filter.Tree, 0);
  }
  return lines;
}

// Reads back what FilterLines() writes. A line that is too short, names an unknown column or has
// an operator out of range is dropped alone, and the rest of the filter is still used.
TGridFilter TGridView::FilterOfLines(const std::vector<std::pair<QString, QString>>& lines) const {
  TGridFilter filter;
  // A text without "Activo" gives an active filter.
  filter.Active = Value(lines, "Activo") != "0";
  for (const auto& [key, value] : lines) {
    if (!key.startsWith("Condicion")) continue;
    QStringList fields = SplitLayoutParts(value);
    if (fields.size() < 5) continue;
    int c = FindColumn(fields[0]);
    int op = fields[1].toInt();
    // The check takes IsNotBlank as the highest operator number; an operator numbered after it
    // would be dropped on reading.
    if (c < 0 || op < 0 || op > int(TFilterOperator::IsNotBlank)) continue;
    filter.Conditions.push_back({c, TFilterOperator(op), ValueOfText(fields[2]), ValueOfText(fields[3]), fields[4]});
  }
  for (const QString& field : SplitLayoutParts(Value(lines, "TodasLasCondiciones"))) {
    int c = FindColumn(field);
    if (c >= 0 && !filter.AllOf(c)) filter.AllOfColumns.push_back(c);
  }
  std::vector<TFilterNode*> open;  // the groups from the root down to the last one read
  for (const auto& [key, value] : lines) {
    if (!key.startsWith("Nodo")) continue;
    QStringList fields = SplitLayoutParts(value);
    int depth = fields.value(0).toInt();
    // A node may lie at most one level below the groups still open, and depth 0 is accepted just
    // while there is no root. With a root and one group open, depths 1 and 2 fit, while 0 and 3
    // are skipped.
    if (fields.size() < 3 || depth < 0 || depth > static_cast<int>(open.size()) || (depth == 0) != open.empty()) continue;
    // Groups at this depth or deeper are closed, so the last one left is the parent. This also
    // drops the pointers to the parent's earlier children, which the push_back below may move in
    // memory.
    open.resize(static_cast<size_t>(depth));
    TFilterNode node;
    if (fields[1] == "G") {
      // A join number out of range is brought to the nearest valid one instead of losing the group
      // and its children.
      node = TFilterNode::Group(TFilterJoin(std::clamp(fields[2].toInt(), 0, 3)));
    } else if (fields[1] == "C" && fields.size() >= 7) {
      int c = FindColumn(fields[2]);
      int op = fields[3].toInt();
      if (c < 0 || op < 0 || op > int(TFilterOperator::IsNotBlank)) continue;
      node = TFilterNode::Leaf({c, TFilterOperator(op), ValueOfText(fields[4]), ValueOfText(fields[5]), fields[6]});
    } else {
      continue;
    }
    if (depth == 0) {
      // The root must be a group; a condition at depth 0 is skipped and the next line may still
      // supply the root.
      if (!node.IsGroup) continue;
      filter.Tree = node;
      open.push_back(&filter.Tree);
      continue;
    }
    TFilterNode& parent = *open.back();
    parent.Items.push_back(node);
    if (node.IsGroup) open.push_back(&parent.Items.back());
  }
  return filter;
}

QString TGridView::FilterFileText(const TGridFilter& filter) const { return FilterLines(filter).join('\n') + '\n'; }

// Any text with a "Filtro" section will do, a whole view layout included. Without that section the
// caller's filter is left as it was.
bool TGridView::ReadFilterFileText(const QString& text, TGridFilter& filter) const {
  std::vector<TIniSection> sections = ParseIni(text);
  const TIniSection* found = FindIniSection(sections, "Filtro");
  if (found == nullptr) return false;
  filter = FilterOfLines(found->Lines);
  return true;
}

// Sections and keys go out in a fixed order. Keys that do not suit the view's kind are left out,
// as are widths and alignments that were not set, so reading the text leaves those settings alone.
QString TGridView::LayoutText() const {
  QStringList lines;
  auto add = [&](const QString& name, const QString& value) { lines << name + "=" + EscapeLayoutPart(value); };
  unsigned kind = KindBit(Kind());
  lines << "[Vista]";
  add("Tipo", KindName(Kind()));
  if (level_ && level_->Grid) add("LevelActive", level_->Grid->ActiveLevel() == level_ ? "1" : "0");
  for (const auto& option : kOptions) {
    if (!(option.Kinds & kind)) continue;
    // The visitor handles both member types, and a bool is written as 0 or 1.
    std::visit([&](auto member) { add(option.Name, QString::number(int(options_.*member))); }, option.Member);
    // SubLevelVisible and the two preview keys are no plain options, so they are slipped in after
    // a given entry to hold their place in the written order.
    if (QString(option.Name) == "HeaderAutoHeight" && level_ && level_->Parent) add("SubLevelVisible", level_->Visible ? "1" : "0");
    if (QString(option.Name) == "CellHints" && (kind & kTables)) {
      // A preview that is off, or whose field has no column, is written as an empty name and -1;
      // reading takes the empty name as off and leaves the line count unchanged.
      bool shown = options_.PreviewVisible && FindColumn(options_.PreviewField) >= 0;
      add("PreviewField", shown ? options_.PreviewField : QString());
      add("PreviewMaxLineCount", QString::number(shown ? options_.PreviewMaxLineCount : -1));
    }
  }
  for (int c = 0; c < ColumnCount(); ++c) {
    const TGridColumn& column = Column(c);
    lines << QString("[Columna%1]").arg(c);
    add("NombreColumna", column.FieldName);
    add("Posicion", QString::number(column.Position));
    // Widths and alignments the field chooses are not pinned by the layout.
    if (column.WidthSet) add("Anchura", QString::number(column.Width));
    add("Visible", column.Visible ? "1" : "0");
    if (column.AlignmentSet) {
      add("Alineacion", AlignmentText(column.Alignment));
      if (Kind() == TKind::Table) add("FooterAlignmentHorz", AlignmentText(column.FooterAlignment));
    }
    if (!column.DisplayValues.isEmpty()) add("ValoresLogicos", column.DisplayValues);
    // 0 is unsorted, 1 ascending and 2 descending; the place among the sorted columns follows in
    // IndiceOrden.
    add("Orden", QString::number(column.SortIndex < 0 ? 0 : column.SortOrder == Qt::AscendingOrder ? 1 : 2));
    add("IndiceOrden", QString::number(column.SortIndex));
    if (kind & kTables) add("IndiceGrupo", QString::number(column.GroupIndex));
    if (Kind() == TKind::Banded) add("Banda", QString::number(column.BandIndex));
  }
  const QStringList bands = BandLayoutLines();
  if (!bands.isEmpty()) lines << "[Bandas]" << bands;
  lines << FilterLines(filter_);
  lines << "[Sumarios]";
  for (size_t i = 0; i < footerItems_.size(); ++i) {
    const auto& s = footerItems_[i];
    // As with the filter lines, each part is escaped on its own, which is why add() is not used
    // here.
    lines << QString("Pie%1=%2;%3;%4").arg(i).arg(EscapeLayoutPart(s.FieldName)).arg(int(s.Kind)).arg(EscapeLayoutPart(s.Format));
  }
  for (size_t i = 0; i < groupItems_.size(); ++i) {
    const auto& s = groupItems_[i];
    lines << QString("Grupo%1=%2;%3;%4;%5").arg(i).arg(EscapeLayoutPart(s.FieldName)).arg(int(s.Kind)).arg(EscapeLayoutPart(s.Format)).arg(int(s.Position));
  }
  // Both callbacks are needed, one for the names and one for the values; otherwise the section is
  // left out.
  if (StoredPropertyNames && GetStoredProperty) {
    lines << "[Propiedades]";
    for (const QString& name : StoredPropertyNames()) add(name, GetStoredProperty(name));
  }
  return lines.join('\n') + '\n';
}

// Without a "Vista" section nothing is changed. Otherwise the settings are taken over section by
// section, the column positions are renumbered, and the controller, options and columns are
// brought up to date before the signals go out. Most missing keys keep the present setting, but
// sorting and grouping are reset for each column the text names.
bool TGridView::ApplyLayoutText(const QString& text) {
  std::vector<TIniSection> sections = ParseIni(text);
  const TIniSection* view = FindIniSection(sections, "Vista");
  if (view == nullptr) return false;
  unsigned kind = KindBit(Kind());

  bool found = false;
  QString active = view->Value("LevelActive", &found);
  // The active mark is just noted in the level's Tag; no level is switched here.
  if (found && level_) level_->Tag = active.toInt() != 0 ? 1 : 0;
  QString subLevelVisible = view->Value("SubLevelVisible", &found);
  if (found && IsPattern() && level_->Grid) level_->Grid->SetLevelVisible(level_->Grid->IndexOf(*level_), subLevelVisible.toInt() != 0);
  // The options are changed in a copy, which SetOptions() receives whole at the end.
  TGridViewOptions options = options_;
  for (const auto& option : kOptions) {
    QString value = view->Value(option.Name, &found);
    if (!found || !(option.Kinds & kind)) continue;
    std::visit(
        [&](auto member) {
          using T = std::remove_reference_t<decltype(options.*member)>;
          // A number other than 0 turns a bool option on; text that is no number reads as 0.
          options.*member = static_cast<T>(value.toInt());
        },
        option.Member);
  }
  if (kind & kTables) {
    // The quick column customisation follows the indicator, with 30 entries.
    view->Value("Indicator", &found);
    if (found) {
      options.ColumnsQuickCustomization = options.Indicator;
      if (options.Indicator) options.ColumnsQuickCustomizationMaxDropDownCount = 30;
    }
    QString preview = Unescape(view->Value("PreviewField", &found));
    if (found) {
      // A preview field without a column in this view switches the preview off.
      options.PreviewVisible = !preview.isEmpty() && FindColumn(preview) >= 0;
      options.PreviewField = options.PreviewVisible ? preview : QString();
    }
    int lines = view->Value("PreviewMaxLineCount", &found).toInt();
    if (found && lines >= 0) options.PreviewMaxLineCount = lines;
  }

  // Columns bound by field name; others are ignored.
  for (const auto& section : sections) {
    // The number in the section name plays no part; NombreColumna decides the column, so a layout
    // still fits when columns were created in another order.
    if (!section.Name.startsWith("Columna")) continue;
    int c = FindColumn(Unescape(section.Value("NombreColumna")));
    if (c < 0) continue;
    TGridColumn& column = columns_[static_cast<size_t>(c)];
    // Leaves the target alone when the key is missing, so the value it holds beforehand serves as
    // the default.
    auto number = [&](const char* key, int& target) {
      bool has = false;
      QString value = section.Value(key, &has);
      if (has) target = value.toInt();
    };
    number("Posicion", column.Position);
    section.Value("Anchura", &found);
    if (found) {
      number("Anchura", column.Width);
      // A width in the text counts as set, so LayoutText() writes it out again.
      column.WidthSet = true;
    }
    int flag = column.Visible ? 1 : 0;
    number("Visible", flag);
    column.Visible = flag != 0;
    QString alignment = section.Value("Alineacion", &found);
    if (found) {
      column.Alignment = AlignmentOf(alignment, Qt::AlignVCenter);
      column.AlignmentSet = true;
    }
    alignment = section.Value("FooterAlignmentHorz", &found);
    if (found && Kind() == TKind::Table) column.FooterAlignment = AlignmentOf(alignment, Qt::AlignVCenter);
    const QString displayValues = Unescape(section.Value("ValoresLogicos", &found));
    if (found) column.DisplayValues = displayValues;
    int order = 0;
    number("Orden", order);
    column.SortOrder = order == 2 ? Qt::DescendingOrder : Qt::AscendingOrder;
    // Unlike width or visibility, sorting does not survive a missing key: without IndiceOrden the
    // column is unsorted.
    column.SortIndex = -1;
    number("IndiceOrden", column.SortIndex);
    // Orden has the last word: with Orden=0 and IndiceOrden=2 the column ends up unsorted.
    if (order == 0) column.SortIndex = -1;
    column.GroupIndex = -1;
    if (kind & kTables) number("IndiceGrupo", column.GroupIndex);
    if (Kind() == TKind::Banded) number("Banda", column.BandIndex);
  }

  const TIniSection* filterSection = FindIniSection(sections, "Filtro");
  // The stored filter replaces the present one whole; without the section the present one stays.
  if (filterSection != nullptr) filter_ = FilterOfLines(filterSection->Lines);
  const TIniSection* bandSection = FindIniSection(sections, "Bandas");
  if (bandSection != nullptr) ApplyBandLayout(bandSection->Lines);
  const TIniSection* summaries = FindIniSection(sections, "Sumarios");
  if (summaries != nullptr) {
    // Both lists are emptied first, so an empty "Sumarios" section removes every summary, while a
    // missing one changes nothing.
    footerItems_.clear();
    groupItems_.clear();
    for (const auto& [key, value] : summaries->Lines) {
      QStringList fields = SplitLayoutParts(value);
      if (fields.size() < 3) continue;
      // A summary kind out of range is clamped to 0..5. The Footer position is a default that a
      // "Grupo" line replaces with its fourth field.
      TGridSummaryItem item{fields[0], TSummaryKind(std::clamp(fields[1].toInt(), 0, 5)), fields[2], TSummaryPosition::Footer};
      if (key.startsWith("Pie")) {
        footerItems_.push_back(item);
      } else if (key.startsWith("Grupo") && fields.size() >= 4) {
        item.Position = TSummaryPosition(std::clamp(fields[3].toInt(), 0, 2));
        groupItems_.push_back(item);
      }
    }
  }
  const TIniSection* properties = FindIniSection(sections, "Propiedades");
  if (properties != nullptr && SetStoredProperty && StoredPropertyNames) {
    QStringList known = StoredPropertyNames();
    for (const auto& [key, value] : properties->Lines) {
      // Names the owner does not list at present are ignored.
      if (known.contains(key)) SetStoredProperty(key, Unescape(value));
    }
  }
  // Positions become 0..n-1 in their order; grouping needs a model-free check.
  std::vector<int> order = VisualOrder();
  // Columns missing from the text kept their old positions, which may leave gaps or clash with the
  // ones just read; stored positions 2, 7 and 4 become 0, 2 and 1.
  for (size_t p = 0; p < order.size(); ++p) columns_[static_cast<size_t>(order[p])].Position = static_cast<int>(p);
  // Grid mode has no grouping, so group indexes read from the text are dropped before the
  // controller is brought up to date.
  if (GridMode()) {
    for (auto& column : columns_) column.GroupIndex = -1;
  }
  SyncController();
  SetOptions(options);
  ApplyColumns();
  // The signals come after all the state is in place, so a slot that reads the view finds the new
  // layout complete. They go out whether or not the part they name has changed.
  emit ColumnsChanged();
  emit SortingChanged();
  emit GroupingChanged();
  emit FilterChanged();
  return true;
}

}  // namespace platform::ui::grid
