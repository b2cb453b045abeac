// What a tree list knows without widgets: the tree that records form
// through their key and parent key, and the tree list's own settings (the
// "ConfigUsr" section of its stored layout) with their .ini text.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "platform/ui/grid/grid_ini.h"

namespace platform::ui::grid {

// A record's key and its parent's key, as texts; an empty parent key, a
// parent key that no record has, and a parent that would close a loop make
// the record a root.
struct TTreeKeys {
  std::string Key;
  std::string ParentKey;
};

struct TTreeShape {
  std::vector<int> Roots;                  // record indexes, in record order
  std::vector<int> Parent;                 // per record, -1 for a root
  std::vector<std::vector<int>> Children;  // per record, in record order
};

// Records keep their order among their siblings. A duplicate key names the
// first record that has it. In a loop (a -> b -> a), the record of the loop
// that comes first becomes a root.
TTreeShape BuildTree(const std::vector<TTreeKeys>& records);

// The "ConfigUsr" settings, with the defaults taken when a key is missing.
struct TTreeListOptions {
  bool CellAutoHeight = true;
  int CellTextMaxLineCount = 10;
  bool ColumnAutoWidth = true;
  bool CellSelect = true;
  int GridLines = 3;  // 0 none, 1 horizontal, 2 vertical, 3 both
  bool Headers = true;
  bool Footer = true;
  bool CellEndEllipsis = false;
  bool Indicator = false;
  bool CellHints = true;
  QString PreviewField;  // empty: no preview
  int PreviewMaxLineCount = 10;
  bool SummaryIgnoreNulls = false;
  bool InvertSelect = true;
  bool operator==(const TTreeListOptions&) const = default;
};

// "[ConfigUsr]" and one "Key=value" line per setting, booleans as 1 or 0;
// PreviewMaxLineCount only with a preview field.
QString ConfigUsrText(const TTreeListOptions& options);
// The settings of the "ConfigUsr" section of an .ini text (sections and
// keys without regard to case); missing or unreadable values take their
// defaults; no section gives the defaults.
TTreeListOptions ReadConfigUsr(const QString& iniText);

}  // namespace platform::ui::grid
