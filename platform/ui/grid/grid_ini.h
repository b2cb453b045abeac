// The one reader of the .ini-like texts the grid toolkit stores: view
// layouts, tree-list and vertical-grid layouts, filter files. Sections
// "[Name]" hold lines "key=value"; values that carry several parts separate
// them with ";" and escape "\", ";" and line breaks.
//
// Reading: lines end at "\n" (a "\r" before it is dropped); blank lines and
// lines starting with ";" or "#" are skipped; keys are trimmed, values kept
// as written (an escaped value may begin or end with a blank); lines
// without a key are ignored; lines before the first section belong to none.
// Section names compare without regard to case.
#pragma once

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace platform::ui::grid {

using TIniLines = std::vector<std::pair<QString, QString>>;

struct TIniSection {
  QString Name;
  TIniLines Lines;
  // The first value of a key (exact case); empty, with *found false, when
  // the key is missing.
  QString Value(const QString& key, bool* found = nullptr) const;
};

std::vector<TIniSection> ParseIni(const QString& text);
// The first section of that name; null when there is none.
const TIniSection* FindIniSection(const std::vector<TIniSection>& sections, const QString& name);

// The lines of every section of that name, in order, values trimmed; empty
// when there is no such section.
TIniLines IniSection(const QString& iniText, const QString& section);

// A part of a value: "\" as "\\", ";" as "\;", line breaks as "\n" and
// "\r"; and the parts of a value with the escapes undone.
QString EscapeLayoutPart(const QString& text);
QStringList SplitLayoutParts(const QString& value);

}  // namespace platform::ui::grid
