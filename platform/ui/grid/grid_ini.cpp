/*
 * Reads ini-like texts into sections and packs several parts into one value. ParseIni() cuts the
 * text at line breaks before anything is unescaped, so a value with line breaks must pass through
 * EscapeLayoutPart() when written; callers undo that with SplitLayoutParts().
 */
#include "platform/ui/grid/grid_ini.h"

namespace platform::ui::grid {

QString TIniSection::Value(const QString& key, bool* found) const {
  for (const auto& [k, v] : Lines) {
    if (k == key) {
      if (found) *found = true;
      return v;
    }
  }
  if (found) *found = false;
  return {};
}

std::vector<TIniSection> ParseIni(const QString& text) {
  std::vector<TIniSection> sections;
  for (QString line : text.split(u'\n')) {
    if (line.endsWith(u'\r')) line.chop(1);
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(u';') || trimmed.startsWith(u'#')) continue;
    if (trimmed.startsWith(u'[') && trimmed.endsWith(u']')) {
      sections.push_back({trimmed.mid(1, trimmed.size() - 2).trimmed(), {}});
      continue;
    }
    // The first "=" divides the line, so "a=b=c" is key "a" with value "b=c".
    const qsizetype equals = line.indexOf(u'=');
    if (sections.empty() || equals < 0) continue;
    QString key = line.left(equals).trimmed();
    if (key.isEmpty()) continue;
    sections.back().Lines.emplace_back(std::move(key), line.mid(equals + 1));
  }
  return sections;
}

// The result points into the caller's vector and is good while that vector lives unchanged.
const TIniSection* FindIniSection(const std::vector<TIniSection>& sections, const QString& name) {
  for (const TIniSection& section : sections) {
    if (section.Name.compare(name, Qt::CaseInsensitive) == 0) return &section;
  }
  return nullptr;
}

TIniLines IniSection(const QString& iniText, const QString& section) {
  TIniLines lines;
  for (const TIniSection& found : ParseIni(iniText)) {
    // Sections of the same name are merged here, whereas FindIniSection() stops at the first.
    if (found.Name.compare(section, Qt::CaseInsensitive) != 0) continue;
    for (const auto& [key, value] : found.Lines) lines.emplace_back(key, value.trimmed());
  }
  return lines;
}

QString EscapeLayoutPart(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    if (c == u'\\') out += QStringLiteral("\\\\");
    else if (c == u'\n') out += QStringLiteral("\\n");
    else if (c == u'\r') out += QStringLiteral("\\r");
    else if (c == u';') out += QStringLiteral("\\;");
    else out += c;
  }
  return out;
}

QStringList SplitLayoutParts(const QString& value) {
  // Starting with one empty part means that an empty value gives one empty part, not an empty
  // list.
  QStringList parts{QString()};
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value[i];
    if (c == u'\\' && i + 1 < value.size()) {
      const QChar next = value[++i];
      // A character with no meaning of its own after the backslash stands for itself, which covers
      // "\\" and "\;". A lone backslash at the end is kept.
      parts.last() += next == u'n' ? QChar(u'\n') : next == u'r' ? QChar(u'\r') : next;
    } else if (c == u';') {
      parts << QString();
    } else {
      parts.last() += c;
    }
  }
  return parts;
}

}  // namespace platform::ui::grid
