/*
 * Turns a book into JSON text and rebuilds a book from such text. Saving walks the pages once to
 * number the styles in use and again to append the text straight to one string, leaving out what
 * equals the default. Loading parses the text into a TJson tree, then builds styles and pages from
 * that tree, checking each value. Styles come before pages, because the style index of a cell is
 * checked against their count. The book is touched by the final Assign alone, so a refused text
 * leaves it as it was. Members with unknown names are ignored.
 */
#include "platform/ui/spreadsheet/spreadsheet_codec.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace platform::ui::spreadsheet {

namespace {

// Bounds the recursion of TJsonReader::Value, so deeply nested text ends in an error rather than
// using up the stack. A saved book goes down to depth 5: root, sheets, page, cells, cell, value.
constexpr int kMaxNesting = 32;

// Each refused text ends here. Since it never returns, callers may use it where a value or the end
// of a loop would otherwise be needed, as NameIndex does. `why` is a fragment without its full
// stop.
[[noreturn]] void Invalid(const std::string& why) {
  throw ESpreadsheetError("La hoja de cálculo guardada no es válida: " + why + ".");
}

// ---- Writing

void WriteString(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast matters where char is signed: a byte of 0x80 or more would be negative there,
        // pass this test and be escaped as if it were a control character, breaking up UTF-8
        // letters. Such bytes go out unchanged below.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(static_cast<unsigned char>(c)));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void WriteNumber(std::string& out, double value) {
  char buffer[32];
  // to_chars gives the shortest digits that read back as the same double, whatever the locale: 0.1
  // is written 0.1. It adds no final zero byte, hence the append up to result.ptr. The value must
  // be finite, as the reader takes no infinities or NaN.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

std::string ColorText(uint32_t color) {
  char buffer[8];
  // The mask keeps the text to seven characters, which with the final zero fill the buffer. It
  // also turns kNoColor into #FFFFFF, plain white, so a caller must leave that value out instead
  // of writing it.
  std::snprintf(buffer, sizeof buffer, "#%06X", unsigned(color & 0xFFFFFF));
  return buffer;
}

// These three tables are indexed by the enum values when writing and searched by NameIndex when
// reading, so their order must follow the enums: TBorderStyle::Dashed is 4 and finds "dashed". A
// new enumerator needs its name here at the same position.
const char* const kBorderNames[] = {"none", "thin", "medium", "thick", "dashed", "dotted", "double"};
const char* const kAlignNames[] = {"general", "left", "center", "right"};
const char* const kVerticalNames[] = {"bottom", "center", "top"};

// Members of one object, separated by commas.
class TObjectWriter {
 public:
  // The brace is written at once, but the closing one needs an explicit Close. Nested writers
  // share the same string, so an inner object must be closed before the outer one gets its next
  // key.
  explicit TObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  void Close() { out_ += '}'; }
  // Writes the comma if needed, the name and the colon, then hands back the string: the caller
  // must append exactly one value before the next Key or Close.
  std::string& Key(const char* key) {
    if (!first_) out_ += ',';
    first_ = false;
    WriteString(out_, key);
    out_ += ':';
    return out_;
  }
  void Bool(const char* key, bool value) { Key(key) += value ? "true" : "false"; }
  void Int(const char* key, long long value) { Key(key) += std::to_string(value); }
  void Text(const char* key, const std::string& value) { WriteString(Key(key), value); }

 private:
  std::string& out_;
  bool first_ = true;
};

void WriteBorder(TObjectWriter& object, const char* key, const TBorder& border) {
  // An absent border reads back as the default one. A border of style None with a colour other
  // than black is not equal to the default and is still written, as "none" with its colour.
  if (border == TBorder{}) return;
  std::string& out = object.Key(key);
  TObjectWriter inner(out);
  inner.Text("style", kBorderNames[int(border.Style)]);
  if (border.Color != 0) inner.Text("color", ColorText(border.Color));
  inner.Close();
}

void WriteStyle(std::string& out, const TCellStyle& style) {
  // Members equal to these defaults are left out and ReadStyle fills them in again, so changing a
  // default in TCellStyle also changes how books already saved look.
  const TCellStyle plain;
  TObjectWriter object(out);
  if (style.FontName != plain.FontName) object.Text("font", style.FontName);
  if (style.FontSize != plain.FontSize) object.Int("size", style.FontSize);
  if (style.Bold) object.Bool("bold", true);
  if (style.Italic) object.Bool("italic", true);
  if (style.Underline) object.Bool("underline", true);
  if (style.StrikeOut) object.Bool("strikeOut", true);
  if (style.FontColor != plain.FontColor) object.Text("color", ColorText(style.FontColor));
  // No fill is expressed by leaving the member out, since ColorText can't represent kNoColor.
  if (style.FillColor != plain.FillColor) object.Text("fill", ColorText(style.FillColor));
  if (style.HorizontalAlign != plain.HorizontalAlign) object.Text("align", kAlignNames[int(style.HorizontalAlign)]);
  if (style.VerticalAlign != plain.VerticalAlign)
    object.Text("verticalAlign", kVerticalNames[int(style.VerticalAlign)]);
  if (style.WordWrap) object.Bool("wrap", true);
  WriteBorder(object, "borderLeft", style.Left);
  WriteBorder(object, "borderTop", style.Top);
  WriteBorder(object, "borderRight", style.Right);
  WriteBorder(object, "borderBottom", style.Bottom);
  object.Close();
}

// ---- Reading: a small strict JSON reader.

struct TJson {
  // Type tells which of the fields below holds the value; the others stay at their defaults. A
  // TJson starts as Null.
  enum Kind { Null, Boolean, Number, String, Array, Object } Type = Null;
  bool Flag = false;
  double Value = 0;
  std::string Text;
  std::vector<TJson> Items;
  std::vector<std::pair<std::string, TJson>> Members;

  // Returns the first member of that name, so a later repetition has no effect. A member written
  // as null is found too, and Optional then refuses it for its type instead of treating it as
  // absent.
  const TJson* Find(const char* key) const {
    for (const auto& [name, value] : Members)
      if (name == key) return &value;
    return nullptr;
  }
};

// A recursive descent parser: each method starts at pos_ and leaves it just after what it has
// read. It keeps a reference to the text, which must outlive the reader.
class TJsonReader {
 public:
  explicit TJsonReader(const std::string& text) : text_(text) {}

  TJson Document() {
    TJson value = Value(0);
    Blanks();
    // Only blanks may follow the first value; "{} 1" is refused.
    if (pos_ != text_.size()) Invalid("texto sobrante tras el documento");
    return value;
  }

 private:
  void Blanks() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }
  // Moves on only when the whole word matches, so callers can try one word after another. It does
  // not look at what follows: in "truex" the "x" is left over and refused by the caller.
  bool Literal(const char* word) {
    size_t n = std::char_traits<char>::length(word);
    if (text_.compare(pos_, n, word) != 0) return false;
    pos_ += n;
    return true;
  }

  TJson Value(int depth) {
    if (depth > kMaxNesting) Invalid("anidamiento excesivo");
    Blanks();
    if (pos_ >= text_.size()) Invalid("documento incompleto");
    TJson value;
    char c = text_[pos_];
    if (c == '{') {
      value.Type = TJson::Object;
      ++pos_;
      Blanks();
      // The empty object is handled before the loop, so that inside it a name must follow each
      // comma and {"a":1,} is refused. Arrays do the same below: after a comma, "]" fails as a
      // value.
      if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        return value;
      }
      for (;;) {
        Blanks();
        if (pos_ >= text_.size() || text_[pos_] != '"') Invalid("se esperaba un nombre");
        std::string key = String();
        Blanks();
        // The test itself steps over the colon.
        if (pos_ >= text_.size() || text_[pos_++] != ':') Invalid("se esperaba ':'");
        value.Members.emplace_back(std::move(key), Value(depth + 1));
        Blanks();
        if (pos_ < text_.size() && text_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (pos_ < text_.size() && text_[pos_] == '}') {
          ++pos_;
          return value;
        }
        Invalid("se esperaba ',' o '}'");
      }
    }
    if (c == '[') {
      value.Type = TJson::Array;
      ++pos_;
      Blanks();
      if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        return value;
      }
      for (;;) {
        value.Items.push_back(Value(depth + 1));
        Blanks();
        if (pos_ < text_.size() && text_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (pos_ < text_.size() && text_[pos_] == ']') {
          ++pos_;
          return value;
        }
        Invalid("se esperaba ',' o ']'");
      }
    }
    if (c == '"') {
      value.Type = TJson::String;
      value.Text = String();
      return value;
    }
    if (Literal("true")) {
      value.Type = TJson::Boolean;
      value.Flag = true;
      return value;
    }
    if (Literal("false")) {
      value.Type = TJson::Boolean;
      return value;
    }
    if (Literal("null")) return value;
    // Whatever matched nothing above is tried as a number, so an unknown word fails in Number as
    // an unrecognised value.
    value.Type = TJson::Number;
    value.Value = Number();
    return value;
  }

  // Checks the JSON form of the number by hand before converting, because from_chars alone would
  // also take forms such as "01", "1." or "inf".
  double Number() {
    size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    auto digits = [&] {
      size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    size_t whole = pos_;
    if (digits() == 0) Invalid("valor no reconocido");
    // A leading zero must stand alone: "01" has two digits here and is refused, while in "0.5" the
    // run of digits stops at the point with just one.
    if (text_[whole] == '0' && pos_ - whole > 1) Invalid("número no válido");
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (digits() == 0) Invalid("número no válido");
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (digits() == 0) Invalid("número no válido");
    }
    double value = 0;
    auto result = std::from_chars(text_.data() + start, text_.data() + pos_, value);
    // Catches values a double can't hold, such as 1e999, and demands that the conversion used the
    // same characters as the check above.
    if (result.ec != std::errc() || result.ptr != text_.data() + pos_ || !std::isfinite(value))
      Invalid("número fuera de rango");
    return value;
  }

  // Reads four hex digits of either case, high digit first: "00e1" gives 0xE1. The length is
  // checked once before the loop, so the loop can index freely.
  unsigned Hex4() {
    if (pos_ + 4 > text_.size()) Invalid("escape no válido");
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      char h = text_[pos_++];
      code <<= 4;
      if (h >= '0' && h <= '9') code |= unsigned(h - '0');
      else if (h >= 'a' && h <= 'f') code |= unsigned(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') code |= unsigned(h - 'A' + 10);
      else Invalid("escape no válido");
    }
    return code;
  }

  std::string String() {
    // The caller has already seen the opening quote. On return pos_ stands after the closing one.
    ++pos_;  // '"'
    std::string out;
    for (;;) {
      if (pos_ >= text_.size()) Invalid("texto sin cerrar");
      char c = text_[pos_++];
      if (c == '"') return out;
      // Line breaks and tabs must come escaped, which is how WriteString writes them.
      if (static_cast<unsigned char>(c) < 0x20) Invalid("carácter de control en un texto");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) Invalid("escape no válido");
      char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned code = Hex4();
          if (code >= 0xD800 && code < 0xDC00) {
            if (!Literal("\\u")) Invalid("escape no válido");
            unsigned low = Hex4();
            if (low < 0xDC00 || low > 0xDFFF) Invalid("escape no válido");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code < 0xE000) {
            Invalid("escape no válido");
          }
          // Encodes the code point as UTF-8 in one to four bytes, the lead byte telling the length
          // and each later byte carrying six bits. 0xE1 takes two: 0xC0 | 3 = 0xC3, then 0x80 |
          // 0x21 = 0xA1.
          if (code < 0x80) {
            out += char(code);
          } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
          } else if (code < 0x10000) {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
          } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
          }
          break;
        }
        default: Invalid("escape no válido");
      }
    }
  }

  const std::string& text_;
  size_t pos_ = 0;
};

// ---- From the JSON tree to the book, checking as it goes.

const TJson& Need(const TJson& object, const char* key, TJson::Kind kind) {
  const TJson* value = object.Find(key);
  if (!value || value->Type != kind) Invalid(std::string("falta \"") + key + "\" o no es del tipo esperado");
  return *value;
}

// Null means the member is absent and the caller keeps its default; a member of the wrong type is
// an error, never a silent default.
const TJson* Optional(const TJson& object, const char* key, TJson::Kind kind) {
  const TJson* value = object.Find(key);
  if (value && value->Type != kind) Invalid(std::string("\"") + key + "\" no es del tipo esperado");
  return value;
}

// Both bounds are included. 3.0 passes and 2.5 does not. The range is tested on the double, before
// the cast, because casting a double that doesn't fit is undefined.
long long Integer(const TJson& value, long long low, long long high, const char* what) {
  if (value.Type != TJson::Number || value.Value != std::floor(value.Value) || value.Value < double(low) ||
      value.Value > double(high))
    Invalid(std::string(what) + " fuera de rango");
  return (long long)value.Value;
}

bool Flag(const TJson& object, const char* key) {
  const TJson* value = Optional(object, key, TJson::Boolean);
  return value && value->Flag;
}

uint32_t Color(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') Invalid("color no válido");
  uint32_t color = 0;
  // Exactly six hex digits must be used up, so "#12G456" stops early and is refused. The result is
  // at most 0xFFFFFF and can't be mistaken for kNoColor.
  auto result = std::from_chars(text.data() + 1, text.data() + 7, color, 16);
  if (result.ec != std::errc() || result.ptr != text.data() + 7) Invalid("color no válido");
  return color;
}

// The position found is the enum value the caller casts to, so it depends on the table: "center"
// is 2 in kAlignNames and 1 in kVerticalNames. The case of the letters counts.
template <size_t N>
int NameIndex(const char* const (&names)[N], const std::string& name, const char* what) {
  for (size_t i = 0; i < N; ++i)
    if (name == names[i]) return int(i);
  Invalid(std::string(what) + " no válido");
}

TBorder ReadBorder(const TJson& style, const char* key) {
  const TJson* border = Optional(style, key, TJson::Object);
  if (!border) return {};
  TBorder result;
  result.Style = TBorderStyle(NameIndex(kBorderNames, Need(*border, "style", TJson::String).Text, "borde"));
  if (const TJson* color = Optional(*border, "color", TJson::String)) result.Color = Color(color->Text);
  return result;
}

TCellStyle ReadStyle(const TJson& json) {
  if (json.Type != TJson::Object) Invalid("estilo no válido");
  TCellStyle style;
  if (const TJson* font = Optional(json, "font", TJson::String)) style.FontName = font->Text;
  // Find is enough here, since Integer checks the type itself; the sizes of columns and rows and
  // the style of a cell are read the same way.
  if (const TJson* size = json.Find("size")) style.FontSize = int(Integer(*size, 1, 409, "tamaño de letra"));
  style.Bold = Flag(json, "bold");
  style.Italic = Flag(json, "italic");
  style.Underline = Flag(json, "underline");
  style.StrikeOut = Flag(json, "strikeOut");
  if (const TJson* color = Optional(json, "color", TJson::String)) style.FontColor = Color(color->Text);
  if (const TJson* fill = Optional(json, "fill", TJson::String)) style.FillColor = Color(fill->Text);
  if (const TJson* align = Optional(json, "align", TJson::String))
    style.HorizontalAlign = THorizontalAlign(NameIndex(kAlignNames, align->Text, "alineación"));
  if (const TJson* align = Optional(json, "verticalAlign", TJson::String))
    style.VerticalAlign = TVerticalAlign(NameIndex(kVerticalNames, align->Text, "alineación"));
  style.WordWrap = Flag(json, "wrap");
  style.Left = ReadBorder(json, "borderLeft");
  style.Top = ReadBorder(json, "borderTop");
  style.Right = ReadBorder(json, "borderRight");
  style.Bottom = ReadBorder(json, "borderBottom");
  return style;
}

TSheet ReadSheet(const TJson& json, int styleCount) {
  if (json.Type != TJson::Object) Invalid("hoja no válida");
  TSheet sheet;
  sheet.Name = Need(json, "name", TJson::String).Text;
  if (sheet.Name.empty()) Invalid("hoja sin nombre");
  sheet.ReadOnly = Flag(json, "readOnly");
  if (const TJson* columns = Optional(json, "columns", TJson::Array))
    for (const TJson& column : columns->Items) {
      if (column.Type != TJson::Object) Invalid("columna no válida");
      // The index is required, the size and the hidden mark are not. If an index is repeated, the
      // last width given wins and one hidden mark is enough.
      int index = int(Integer(Need(column, "index", TJson::Number), 0, kMaxColumns - 1, "columna"));
      if (const TJson* width = column.Find("width"))
        sheet.Layout.ColumnWidths[index] = int(Integer(*width, 1, 4096, "anchura"));
      if (Flag(column, "hidden")) sheet.Layout.HiddenColumns.insert(index);
    }
  if (const TJson* rows = Optional(json, "rows", TJson::Array))
    for (const TJson& row : rows->Items) {
      if (row.Type != TJson::Object) Invalid("fila no válida");
      int index = int(Integer(Need(row, "index", TJson::Number), 0, kMaxRows - 1, "fila"));
      if (const TJson* height = row.Find("height"))
        sheet.Layout.RowHeights[index] = int(Integer(*height, 1, 1024, "altura"));
      if (Flag(row, "hidden")) sheet.Layout.HiddenRows.insert(index);
    }
  if (const TJson* merges = Optional(json, "merges", TJson::Array))
    for (const TJson& merge : merges->Items) {
      // A merge that isn't a string becomes nullopt, so the next test refuses it together with
      // names that don't parse and ranges of a single cell.
      auto range = merge.Type == TJson::String ? ParseRangeName(merge.Text) : std::nullopt;
      if (!range || range->Single()) Invalid("rango combinado no válido");
      // Comparing with each merge already taken keeps the rule that TSheetLayout::Merges never
      // overlap.
      for (const TRange& other : sheet.Layout.Merges)
        if (other.Intersects(*range)) Invalid("rangos combinados superpuestos");
      sheet.Layout.Merges.push_back(*range);
    }
  if (const TJson* cells = Optional(json, "cells", TJson::Array))
    for (const TJson& item : cells->Items) {
      if (item.Type != TJson::Object) Invalid("celda no válida");
      auto at = ParseCellName(Need(item, "ref", TJson::String).Text);
      if (!at) Invalid("referencia de celda no válida");
      TCell cell;
      // The first of number, text, boolean and formula that is present decides the kind, and the
      // ones after it are not looked at. With none of them the cell stays Empty and can still
      // carry a style.
      if (const TJson* number = Optional(item, "number", TJson::Number)) {
        cell.Kind = TCellKind::Number;
        cell.Number = number->Value;
      } else if (const TJson* text = Optional(item, "text", TJson::String)) {
        cell.Kind = TCellKind::Text;
        cell.Text = text->Text;
      } else if (const TJson* flag = Optional(item, "boolean", TJson::Boolean)) {
        cell.Kind = TCellKind::Boolean;
        cell.Boolean = flag->Flag;
      } else if (const TJson* formula = Optional(item, "formula", TJson::String)) {
        cell.Kind = TCellKind::Formula;
        // The formula is stored as text, without being parsed here.
        cell.Text = formula->Text;
      }
      // The index refers to the style list of the same document. The bound makes later lookups in
      // the book's styles valid.
      if (const TJson* style = item.Find("style")) cell.Style = int(Integer(*style, 0, styleCount - 1, "estilo"));
      // Keeps the rule of TSheet::Cells that empty cells with the default style are not stored. It
      // comes before the test for repeats, so such an entry never counts as one.
      if (cell.Kind == TCellKind::Empty && cell.Style == 0) continue;
      // emplace doesn't replace an existing cell; it reports false, which is how a second entry
      // for the same reference is noticed.
      if (!sheet.Cells.emplace(*at, std::move(cell)).second) Invalid("celda repetida");
    }
  return sheet;
}

}  // namespace

std::string SaveBookToBlob(const TSpreadSheetBook& book) {
  // Styles renumbered in the order the cells first use them.
  std::vector<int> renumber(size_t(book.StyleCount()), -1);
  // Style 0 goes first even if no cell uses it, because loading requires the default style there.
  // If the cells use styles 4, 2 and 4 again, `used` becomes 0, 4, 2, style 4 is saved as 1 and
  // style 2 as 2; styles no cell uses are dropped.
  std::vector<int> used{0};
  renumber[0] = 0;
  for (const TSheet& sheet : book.Sheets())
    for (const auto& [at, cell] : sheet.Cells)
      if (renumber[size_t(cell.Style)] < 0) {
        // The size before push_back is the position the style is about to take.
        renumber[size_t(cell.Style)] = int(used.size());
        used.push_back(cell.Style);
      }

  std::string out;
  TObjectWriter root(out);
  root.Text("format", kBookFormat);
  root.Int("version", kBookVersion);
  root.Int("activeSheet", book.ActiveSheet());
  // `styles` is another name for `out`, as Key returns the shared string, so the lines below can
  // append to either.
  std::string& styles = root.Key("styles");
  styles += '[';
  for (size_t i = 0; i < used.size(); ++i) {
    if (i) out += ',';
    WriteStyle(out, book.Style(used[i]));
  }
  out += ']';
  root.Key("sheets") += '[';
  for (size_t s = 0; s < book.Sheets().size(); ++s) {
    const TSheet& sheet = book.Sheets()[s];
    if (s) out += ',';
    TObjectWriter page(out);
    page.Text("name", sheet.Name);
    if (sheet.ReadOnly) page.Bool("readOnly", true);
    const TSheetLayout& layout = sheet.Layout;
    auto writeLines = [&](const char* key, const std::map<int, int>& sizes, const std::set<int>& hidden,
                          const char* sizeKey) {
      // Joins the lines that have a size with the hidden ones, giving each index one entry in
      // ascending order. With width 80 on column 2, and columns 2 and 5 hidden, the entries are
      // {"index":2,"width":80,"hidden":true} and {"index":5,"hidden":true}.
      std::set<int> indexes(hidden);
      for (const auto& [index, size] : sizes) indexes.insert(index);
      if (indexes.empty()) return;
      page.Key(key) += '[';
      bool first = true;
      for (int index : indexes) {
        if (!first) out += ',';
        first = false;
        TObjectWriter line(out);
        line.Int("index", index);
        if (auto size = sizes.find(index); size != sizes.end()) line.Int(sizeKey, size->second);
        if (hidden.count(index)) line.Bool("hidden", true);
        line.Close();
      }
      out += ']';
    };
    writeLines("columns", layout.ColumnWidths, layout.HiddenColumns, "width");
    writeLines("rows", layout.RowHeights, layout.HiddenRows, "height");
    if (!layout.Merges.empty()) {
      page.Key("merges") += '[';
      for (size_t m = 0; m < layout.Merges.size(); ++m) {
        if (m) out += ',';
        WriteString(out, RangeName(layout.Merges[m]));
      }
      out += ']';
    }
    if (!sheet.Cells.empty()) {
      page.Key("cells") += '[';
      bool first = true;
      for (const auto& [at, cell] : sheet.Cells) {
        if (!first) out += ',';
        first = false;
        TObjectWriter item(out);
        item.Text("ref", CellName(at));
        switch (cell.Kind) {
          // A cell kept just for its style is saved with its reference and style and no value
          // member, which ReadSheet takes as Empty.
          case TCellKind::Empty: break;
          case TCellKind::Number: WriteNumber(item.Key("number"), cell.Number); break;
          case TCellKind::Text: item.Text("text", cell.Text); break;
          case TCellKind::Boolean: item.Bool("boolean", cell.Boolean); break;
          case TCellKind::Formula: item.Text("formula", cell.Text); break;
        }
        // The first pass gave each style found in a cell its new number, so no -1 can be written
        // here. Style 0 is left out because it is what a cell without the member gets.
        if (cell.Style != 0) item.Int("style", renumber[size_t(cell.Style)]);
        item.Close();
      }
      out += ']';
    }
    page.Close();
  }
  out += ']';
  root.Close();
  return out;
}

void LoadBookFromBlob(TSpreadSheetBook& book, const std::string& blob) {
  // Tested before parsing, so an oversized text costs no tree.
  if (blob.size() > kMaxBookBytes) Invalid("demasiado grande");
  TJson document = TJsonReader(blob).Document();
  if (document.Type != TJson::Object) Invalid("no es un libro");
  if (Need(document, "format", TJson::String).Text != kBookFormat) Invalid("formato desconocido");
  // The upper bound just keeps the number within an int's range; a version above kBookVersion gets
  // its own message on the next line.
  long long version = Integer(Need(document, "version", TJson::Number), 1, 1 << 30, "versión");
  if (version > kBookVersion) Invalid("versión posterior a la de este programa");
  std::vector<TCellStyle> styles;
  for (const TJson& style : Need(document, "styles", TJson::Array).Items) styles.push_back(ReadStyle(style));
  // Index 0 means the default style throughout the book, and cells without a style member get it,
  // so the list must start with exactly that style.
  if (styles.empty() || !(styles.front() == TCellStyle{})) Invalid("el primer estilo no es el estilo por defecto");
  std::vector<TSheet> sheets;
  for (const TJson& sheet : Need(document, "sheets", TJson::Array).Items) {
    sheets.push_back(ReadSheet(sheet, int(styles.size())));
    // Compares the new page with each earlier one; `other + 1` leaves out the page itself, which
    // is the last.
    for (size_t other = 0; other + 1 < sheets.size(); ++other) {
      const std::string& a = sheets[other].Name;
      const std::string& b = sheets.back().Name;
      // The sizes must be equal first, because std::equal is given no end for the second name.
      // Case is ignored, as in SheetIndex, so "Hoja 1" and "HOJA 1" clash.
      if (a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
            // toupper is undefined for negative values, which a signed char gives for bytes of
            // UTF-8 letters; hence the casts.
            return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
          }))
        Invalid("dos hojas con el mismo nombre");
    }
  }
  // Must precede the next check, whose range would be 0 to -1 with no pages.
  if (sheets.empty()) Invalid("sin hojas");
  int active =
      int(Integer(Need(document, "activeSheet", TJson::Number), 0, (long long)sheets.size() - 1, "hoja activa"));
  // Everything has been checked by now; the pages and styles are moved into the call, so they
  // can't be used after it.
  book.Assign(std::move(sheets), std::move(styles), active);
}

}  // namespace platform::ui::spreadsheet
