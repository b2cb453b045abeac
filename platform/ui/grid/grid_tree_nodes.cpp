/*
 * Turns a flat list of key and parent-key pairs into a tree of record indexes, and converts a tree
 * list's settings to and from their .ini text. BuildTree first links each record to its parent,
 * then cuts loops, and fills the root and child lists last, so those lists hold final parents. The
 * settings side is driven by two tables that pair a key name with the member it sets; writing and
 * reading share them, and the two preview keys are handled apart. Both halves are plain functions
 * that keep no state between calls.
 */
#include "platform/ui/grid/grid_tree_nodes.h"

#include <QStringList>
#include <algorithm>
#include <unordered_map>

namespace platform::ui::grid {

TTreeShape BuildTree(const std::vector<TTreeKeys>& records) {
  const int count = int(records.size());
  std::unordered_map<std::string, int> byKey;
  byKey.reserve(records.size());
  // emplace leaves an existing entry alone, which is what makes the first record win a duplicate
  // key.
  for (int i = 0; i < count; ++i) byKey.emplace(records[size_t(i)].Key, i);

  TTreeShape shape;
  shape.Parent.assign(records.size(), -1);
  shape.Children.resize(records.size());
  for (int i = 0; i < count; ++i) {
    const std::string& parentKey = records[size_t(i)].ParentKey;
    if (parentKey.empty()) continue;
    auto found = byKey.find(parentKey);
    // A record that names itself stays at -1, a root. A parent key without a record is left the
    // same way.
    if (found != byKey.end() && found->second != i) shape.Parent[size_t(i)] = found->second;
  }

  // Break loops: walk up from each record; meeting a record of the walk
  // itself closes a loop, which is cut above its first record.
  enum : char { kNew, kWalking, kDone };
  // A record turns kDone once its walk ends and is not walked again, so the whole pass takes time
  // linear in the number of records.
  std::vector<char> state(records.size(), kNew);
  std::vector<int> walk;
  for (int start = 0; start < count; ++start) {
    walk.clear();
    int at = start;
    while (at >= 0 && state[size_t(at)] == kNew) {
      state[size_t(at)] = kWalking;
      walk.push_back(at);
      at = shape.Parent[size_t(at)];
    }
    // The walk stops at a root (-1), at a record settled by an earlier walk, or at one of its own.
    // Just the last case is a loop. With parents 0 -> 1, 1 -> 0 and 2 -> 0, the walk from 0
    // returns to 0, the lowest index is 0, and it becomes the root with 1 and 2 as children.
    if (at >= 0 && state[size_t(at)] == kWalking) {
      int first = at;  // the loop's record that comes first in record order
      for (int node = shape.Parent[size_t(at)]; node != at; node = shape.Parent[size_t(node)])
        first = std::min(first, node);
      shape.Parent[size_t(first)] = -1;
    }
    for (int node : walk) state[size_t(node)] = kDone;
  }

  // Going through the indexes in ascending order is what keeps roots and siblings in record order.
  for (int i = 0; i < count; ++i) {
    int parent = shape.Parent[size_t(i)];
    (parent < 0 ? shape.Roots : shape.Children[size_t(parent)]).push_back(i);
  }
  return shape;
}

namespace {

// One of the two member pointers is set and the other is null; WriteKey and ReadKey choose the
// kind of value by that.
struct TOptionKey {
  const char* Name;
  bool TTreeListOptions::*Flag;
  int TTreeListOptions::*Number;
};

// In the order they are written; PreviewField and its line count by hand.
const TOptionKey kKeys[] = {
    {"CellAutoHeight", &TTreeListOptions::CellAutoHeight, nullptr},
    {"CellTextMaxLineCount", nullptr, &TTreeListOptions::CellTextMaxLineCount},
    {"ColumnAutoWidth", &TTreeListOptions::ColumnAutoWidth, nullptr},
    {"CellSelect", &TTreeListOptions::CellSelect, nullptr},
    {"GridLines", nullptr, &TTreeListOptions::GridLines},
    {"Headers", &TTreeListOptions::Headers, nullptr},
    {"Footer", &TTreeListOptions::Footer, nullptr},
    {"CellEndEllipsis", &TTreeListOptions::CellEndEllipsis, nullptr},
    {"Indicator", &TTreeListOptions::Indicator, nullptr},
    {"CellHints", &TTreeListOptions::CellHints, nullptr},
};
const TOptionKey kLastKeys[] = {
    {"SummaryIgnoreNulls", &TTreeListOptions::SummaryIgnoreNulls, nullptr},
    {"InvertSelect", &TTreeListOptions::InvertSelect, nullptr},
};

void WriteKey(QStringList& lines, const TTreeListOptions& options, const TOptionKey& key) {
  lines << QStringLiteral("%1=%2").arg(key.Name).arg(key.Flag ? int(options.*key.Flag) : options.*key.Number);
}

// A value that cannot be read leaves the option as it was, which is its default on a first
// reading. A flag takes any non-zero number as true, so "2" switches it on; numbers are stored
// without a range check.
void ReadKey(TTreeListOptions& options, const TOptionKey& key, const QString& value) {
  bool ok = false;
  int number = value.toInt(&ok);
  if (key.Number) {
    if (ok) options.*key.Number = number;
    return;
  }
  if (ok) options.*key.Flag = number != 0;
  else if (value.compare("true", Qt::CaseInsensitive) == 0) options.*key.Flag = true;
  else if (value.compare("false", Qt::CaseInsensitive) == 0) options.*key.Flag = false;
}

}  // namespace

QString ConfigUsrText(const TTreeListOptions& options) {
  QStringList lines{QStringLiteral("[ConfigUsr]")};
  for (const TOptionKey& key : kKeys) WriteKey(lines, options, key);
  // The field name is written even when empty, while its line count depends on it; this is why the
  // pair is not in the tables.
  lines << QStringLiteral("PreviewField=%1").arg(options.PreviewField);
  if (!options.PreviewField.isEmpty())
    lines << QStringLiteral("PreviewMaxLineCount=%1").arg(options.PreviewMaxLineCount);
  for (const TOptionKey& key : kLastKeys) WriteKey(lines, options, key);
  return lines.join('\n') + '\n';
}

TTreeListOptions ReadConfigUsr(const QString& iniText) {
  TTreeListOptions options;
  for (const auto& [name, value] : IniSection(iniText, QStringLiteral("ConfigUsr"))) {
    auto is = [&](const char* key) { return name.compare(QLatin1String(key), Qt::CaseInsensitive) == 0; };
    if (is("PreviewField")) {
      options.PreviewField = value;
    } else if (is("PreviewMaxLineCount")) {
      bool ok = false;
      int lines = value.toInt(&ok);
      if (ok) options.PreviewMaxLineCount = lines;
    } else {
      for (const TOptionKey& key : kKeys)
        if (is(key.Name)) ReadKey(options, key, value);
      for (const TOptionKey& key : kLastKeys)
        if (is(key.Name)) ReadKey(options, key, value);
    }
  }
  return options;
}

}  // namespace platform::ui::grid
