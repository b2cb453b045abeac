/*
 * Turns a cell's formula text into a tree of nodes, computes the tree's value and writes it back
 * as text. TFormula::Parse runs a recursive-descent parser that appends nodes to one vector,
 * operands before the operators that use them, and notes the valid references on the way. Evaluate
 * and WorkbookText then walk that vector from the root, reaching cells, sheets and renames through
 * the caller's context or options. A failed parse leaves an empty tree and a stored error, which
 * both check first. Parser and printer share one grammar, so a change to either needs its match in
 * the other.
 */
#include "platform/ui/spreadsheet/spreadsheet_formula.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <tuple>

namespace platform::ui::spreadsheet {

// clang-format off
enum class TOp {
  Number, Text, Boolean, Error, Reference,
  Negate, Percent, Add, Subtract, Multiply, Divide, Power, Concat,
  Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual,
  Sum, Average, Count, Max, Min
};
// clang-format on

struct TFormula::TNode {
  // Op decides which of the fields below carry meaning: Number for a numeric literal, Args for
  // operators and functions, Text, Range, IsRange and Absolute for a reference. The others keep
  // their defaults.
  TOp Op = TOp::Number;
  // A parsed literal has no sign: "-5" becomes a Negate node over 5.
  double Number = 0;
  std::string Text;  // a text literal, or the sheet of a reference
  bool Boolean = false;
  TErrorValue Error = TErrorValue::Value;
  TRange Range;
  bool IsRange = false;
  // "$" of a reference's corners: first row, first column, last row, last column.
  bool Absolute[4] = {false, false, false, false};
  // Indexes into the formula's node vector, in operand order. They stay good when the vector grows
  // during parsing, where pointers would not.
  std::vector<int> Args;
  // Height of the subtree, 1 for a leaf. "1+2+3" is (1+2)+3, so the inner sum has 2 and the outer
  // one 3.
  int Depth = 1;
};

// Defined here because TNode is completed in this file, and a vector of nodes needs the complete
// type to be destroyed.
TFormula::TFormula() = default;
TFormula::~TFormula() = default;

namespace {

// Thrown at any depth of the parser and turned into the formula's stored error by TFormula::Parse.
// Malformed text gives Name, too much nesting gives Value, and a literal outside the range of a
// double gives Number.
struct TParseFailure {
  TErrorValue Error;
};

bool IsWordByte(char c) {
  // isalnum is undefined for negative values, hence the cast. Bytes from 0x80 up count as letters,
  // so UTF-8 names such as "MÁX" stay one word.
  unsigned char u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '$' || c == '.' || u >= 0x80;
}

// ASCII letters and the UTF-8 "á" and "í" of the Spanish function names.
std::string Upper(std::string text) {
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = char(std::toupper(static_cast<unsigned char>(text[i])));
    // "á" is C3 A1 and "Á" is C3 81, so taking 0x20 off the second byte gives the capital. The ++i
    // also steps past that byte.
    if (text[i] == '\xC3' && i + 1 < text.size() && (text[i + 1] == '\xA1' || text[i + 1] == '\xAD')) text[++i] -= 0x20;
  }
  return text;
}

// "R<n>C<n>" with optional parts and bracketed offsets, relative to `at`.
std::optional<TCellRef> ParseR1C1(const std::string& word, TCellRef at) {
  size_t i = 0;
  // Reads one half of the reference into a zero-based index. With own = 4, "R[-1]" gives 3, "R2"
  // gives 1 and a bare "R" gives 4.
  auto part = [&](char letter, int own, int& out) -> bool {
    if (i >= word.size() || std::toupper(static_cast<unsigned char>(word[i])) != letter) return false;
    ++i;
    if (i < word.size() && word[i] == '[') {
      size_t close = word.find(']', i);
      if (close == std::string::npos) return false;
      std::string number = word.substr(i + 1, close - i - 1);
      // from_chars accepts a minus sign but no plus sign.
      if (!number.empty() && number[0] == '+') number.erase(0, 1);
      int offset = 0;
      auto result = std::from_chars(number.data(), number.data() + number.size(), offset);
      if (number.empty() || result.ec != std::errc() || result.ptr != number.data() + number.size()) return false;
      out = own + offset;
      i = close + 1;
    } else if (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i]))) {
      long n = 0;
      size_t digits = 0;
      while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i]))) {
        // Seven digits keep n within an int. A longer number is no R1C1 reference here, and
        // LooksLikeReference later makes it a reference error instead of a name error.
        if (++digits > 7) return false;
        n = n * 10 + (word[i++] - '0');
      }
      if (n < 1) return false;
      out = int(n - 1);
    } else {
      out = own;
    }
    return true;
  };
  TCellRef cell;
  // The whole word must be used up. The cell may still lie outside the sheet: "R[-5]C" in the
  // first row gives row -5, which NameOrReference catches with Valid().
  if (!part('R', at.Row, cell.Row) || !part('C', at.Column, cell.Column) || i != word.size()) return std::nullopt;
  return cell;
}

}  // namespace

// One method per precedence level, loosest first: comparison, "&", sum, product, power, sign and
// percent, primary. Each level calls the next tighter one for its operands and returns the index
// of the node it built; its loop makes equal operators group from the left.
class TFormulaParser {
 public:
  // The text and the formula are held by reference and must outlive the parser. The cell `at` is
  // the base for relative R1C1 references.
  TFormulaParser(const std::string& text, TCellRef at, TFormula& formula) : text_(text), at_(at), f_(formula) {}

  int ParseAll() {
    int root = Comparison();
    SkipBlanks();
    // An expression may end before the text does, as in "1 2", and the rest must not be dropped
    // silently.
    if (pos_ != text_.size()) throw TParseFailure{TErrorValue::Name};
    return root;
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }
  bool Take(const char* token) {
    // Blanks are skipped even when the token does not match, which is harmless because the grammar
    // gives them no meaning between tokens.
    SkipBlanks();
    size_t n = std::char_traits<char>::length(token);
    if (text_.compare(pos_, n, token) != 0) return false;
    pos_ += n;
    return true;
  }
  char Peek() {
    SkipBlanks();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }

  int Add(TFormula::TNode node) {
    // Operands are added before their operator, so their depths are already known.
    for (int arg : node.Args) node.Depth = std::max(node.Depth, f_.nodes_[size_t(arg)].Depth + 1);
    // A long chain such as 1+1+1+... does not nest the parser but makes a tree one level deeper
    // per operator. Evaluation and printing recurse over that tree, so its depth needs a limit
    // apart from kMaxDepth.
    if (node.Depth > TFormula::kMaxTreeDepth) throw TParseFailure{TErrorValue::Value};
    f_.nodes_.push_back(std::move(node));
    return int(f_.nodes_.size() - 1);
  }
  int Binary(TOp op, int left, int right) {
    TFormula::TNode node;
    node.Op = op;
    node.Args = {left, right};
    return Add(std::move(node));
  }
  // Counts parser recursion for the lifetime of a scope. A throwing constructor skips the
  // destructor and leaves the count raised, which does not matter because that failure ends the
  // whole parse.
  struct TNest {
    explicit TNest(int& depth) : depth_(depth) {
      if (++depth_ > TFormula::kMaxDepth) throw TParseFailure{TErrorValue::Value};
    }
    ~TNest() { --depth_; }
    int& depth_;
  };

  int Comparison() {
    int left = Concat();
    for (;;) {
      TOp op;
      // Longer tokens go first: if "<" were tried before "<=", the "=" would be left over and the
      // parse would fail.
      if (Take("<>")) op = TOp::NotEqual;
      else if (Take("<=")) op = TOp::LessEqual;
      else if (Take(">=")) op = TOp::GreaterEqual;
      else if (Take("=")) op = TOp::Equal;
      else if (Take("<")) op = TOp::Less;
      else if (Take(">")) op = TOp::Greater;
      else return left;
      left = Binary(op, left, Concat());
    }
  }
  int Concat() {
    int left = Sum();
    while (Take("&")) left = Binary(TOp::Concat, left, Sum());
    return left;
  }
  int Sum() {
    int left = Product();
    for (;;) {
      if (Take("+")) left = Binary(TOp::Add, left, Product());
      else if (Take("-")) left = Binary(TOp::Subtract, left, Product());
      else return left;
    }
  }
  int Product() {
    int left = Power();
    for (;;) {
      if (Take("*")) left = Binary(TOp::Multiply, left, Power());
      else if (Take("/")) left = Binary(TOp::Divide, left, Power());
      else return left;
    }
  }
  int Power() {
    // Both operands are Unary, so a sign binds tighter than "^": "-2^2" is (-2)^2 = 4, and "2^-1"
    // is accepted. The loop groups from the left: "2^3^2" is 8^2 = 64.
    int left = Unary();
    while (Take("^")) left = Binary(TOp::Power, left, Unary());
    return left;
  }
  int Unary() {
    // Every parenthesis, sign and argument passes through here again, so this one counter bounds
    // them all. A function call takes a second level in Call.
    TNest nest(depth_);
    if (Take("-")) {
      TFormula::TNode node;
      node.Op = TOp::Negate;
      node.Args = {Unary()};
      return Add(std::move(node));
    }
    // A plus sign leaves no node, so it is gone when the formula is printed.
    if (Take("+")) return Unary();
    int operand = Primary();
    // Percent signs bind before a leading minus: "-5%" is the negation of 5%. Several may follow
    // each other, each dividing by 100 again.
    while (Take("%")) {
      TFormula::TNode node;
      node.Op = TOp::Percent;
      node.Args = {operand};
      operand = Add(std::move(node));
    }
    return operand;
  }

  int Primary() {
    char c = Peek();
    if (c == '(') {
      ++pos_;
      // Parentheses leave no node either. SUM((A1:B2)) therefore still sees a plain reference and
      // reads the whole range.
      int inner = Comparison();
      if (!Take(")")) throw TParseFailure{TErrorValue::Name};
      return inner;
    }
    if (c == '"') return TextLiteral();
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '.' && pos_ + 1 < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_ + 1]))))
      return NumberLiteral();
    if (c == '#') return ErrorLiteral();
    if (c == '\'' || IsWordByte(c)) return NameOrReference();
    // Empty text and a leading "=" also end here, so callers must pass the formula without its
    // "=".
    throw TParseFailure{TErrorValue::Name};
  }

  int TextLiteral() {
    ++pos_;
    std::string value;
    for (;;) {
      if (pos_ >= text_.size()) throw TParseFailure{TErrorValue::Name};
      char ch = text_[pos_++];
      if (ch == '"') {
        // A doubled quote stands for one quote inside the text: "a""b" is a"b. The printer doubles
        // them again.
        if (pos_ < text_.size() && text_[pos_] == '"') {
          value += '"';
          ++pos_;
          continue;
        }
        break;
      }
      value += ch;
    }
    TFormula::TNode node;
    node.Op = TOp::Text;
    node.Text = std::move(value);
    return Add(std::move(node));
  }

  int NumberLiteral() {
    size_t start = pos_;
    while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      size_t e = pos_ + 1;
      if (e < text_.size() && (text_[e] == '+' || text_[e] == '-')) ++e;
      // The exponent is taken only when a digit follows. In "2e" the number stops before the "e",
      // and the check for glued letters below rejects it.
      if (e < text_.size() && std::isdigit(static_cast<unsigned char>(text_[e]))) {
        pos_ = e;
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      }
    }
    TFormula::TNode node;
    auto result = std::from_chars(text_.data() + start, text_.data() + pos_, node.Number);
    // A literal such as 1e999 is well formed but does not fit a double, so it is a number error,
    // not a name error.
    if (result.ec != std::errc() || !std::isfinite(node.Number)) throw TParseFailure{TErrorValue::Number};
    // A number glued to letters ("2A") is no number.
    if (pos_ < text_.size() && IsWordByte(text_[pos_]) && text_[pos_] != '.') throw TParseFailure{TErrorValue::Name};
    node.Op = TOp::Number;
    return Add(std::move(node));
  }

  int ErrorLiteral() {
    static const TErrorValue kErrors[] = {TErrorValue::DivisionByZero, TErrorValue::Reference, TErrorValue::Name,
                                          TErrorValue::Value,          TErrorValue::Number,    TErrorValue::Circular};
    for (TErrorValue error : kErrors)
      if (Take(ErrorText(error))) {
        TFormula::TNode node;
        node.Op = TOp::Error;
        node.Error = error;
        return Add(std::move(node));
      }
    throw TParseFailure{TErrorValue::Name};
  }

  // A word: letters, digits, "_", "$", "." and bracketed R1C1 offsets.
  std::string Word() {
    SkipBlanks();
    size_t start = pos_;
    while (pos_ < text_.size()) {
      char ch = text_[pos_];
      // Everything up to "]" belongs to the word, so the "-" in "R[-1]C" is not read as a
      // subtraction. Without a closing bracket the word ends before "[".
      if (ch == '[') {
        size_t close = text_.find(']', pos_);
        if (close == std::string::npos) break;
        pos_ = close + 1;
      } else if (IsWordByte(ch)) {
        ++pos_;
      } else {
        break;
      }
    }
    return text_.substr(start, pos_ - start);
  }

  std::optional<TCellRef> Reference(const std::string& word) {
    // A1 form is tried first, so a word valid in both forms is read as A1.
    if (auto a1 = ParseCellName(word)) return a1;
    if (word.find('$') == std::string::npos)
      if (auto r1c1 = ParseR1C1(word, at_)) return r1c1;
    return std::nullopt;
  }
  // Which parts of a reference word are absolute: "$" in A1 form, numbers
  // without brackets in R1C1 form. Returns {row, column}.
  static std::pair<bool, bool> AbsoluteParts(const std::string& word) {
    if (word.empty()) return {false, false};
    if (ParseCellName(word)) {
      // The search starts after a leading "$", so a "$" found from there on belongs to the row:
      // "$A1" gives {false, true} and "A$1" gives {true, false}.
      size_t letters = word.find_first_not_of('$');
      bool row = word.find('$', letters) != std::string::npos;
      return {row, word[0] == '$'};
    }
    size_t c = word.find_first_of("cC", 1);
    // A digit right after the letter means an absolute part: "R2C[1]" gives {true, false}.
    bool row = word.size() > 1 && std::isdigit(static_cast<unsigned char>(word[1]));
    bool column =
        c != std::string::npos && c + 1 < word.size() && std::isdigit(static_cast<unsigned char>(word[c + 1]));
    return {row, column};
  }

  bool LooksLikeReference(const std::string& word) {
    if (Reference(word)) return true;
    // Beyond the limits: still a reference, to nowhere.
    std::string plain;
    for (char ch : word)
      if (ch != '$') plain += ch;
    size_t i = 0;
    while (i < plain.size() && std::isalpha(static_cast<unsigned char>(plain[i]))) ++i;
    size_t letters = i;
    while (i < plain.size() && std::isdigit(static_cast<unsigned char>(plain[i]))) ++i;
    // Letters followed by digits are taken for a cell whatever their size, so a name of that shape
    // beyond the limits gives a reference error, not a name error.
    if (letters > 0 && i > letters && i == plain.size()) return true;
    return !word.empty() && std::toupper(static_cast<unsigned char>(word[0])) == 'R' &&
           word.find_first_of("cC") != std::string::npos &&
           word.find_first_not_of("RrCc0123456789[]-+") == std::string::npos;
  }

  int NameOrReference() {
    std::string sheet;
    bool hasSheet = false;
    std::string word;
    if (Peek() == '\'') {
      ++pos_;
      for (;;) {
        if (pos_ >= text_.size()) throw TParseFailure{TErrorValue::Name};
        char ch = text_[pos_++];
        if (ch == '\'') {
          if (pos_ < text_.size() && text_[pos_] == '\'') {
            sheet += '\'';
            ++pos_;
            continue;
          }
          break;
        }
        sheet += ch;
      }
      // The "!" must follow the closing apostrophe directly; a quoted name is accepted only as a
      // sheet.
      if (pos_ >= text_.size() || text_[pos_] != '!') throw TParseFailure{TErrorValue::Name};
      ++pos_;
      hasSheet = true;
      word = Word();
    } else {
      word = Word();
      if (pos_ < text_.size() && text_[pos_] == '!') {
        ++pos_;
        sheet = word;
        hasSheet = true;
        word = Word();
      }
    }
    if (word.empty()) throw TParseFailure{TErrorValue::Name};
    // Calls are tested before booleans and references, so a word before "(" is a function name
    // whatever else it could mean.
    if (!hasSheet && Peek() == '(') return Call(word);
    if (!hasSheet) {
      std::string upper = Upper(word);
      if (upper == "TRUE" || upper == "VERDADERO" || upper == "FALSE" || upper == "FALSO") {
        TFormula::TNode node;
        node.Op = TOp::Boolean;
        node.Boolean = upper == "TRUE" || upper == "VERDADERO";
        return Add(std::move(node));
      }
    }
    TFormula::TNode node;
    node.Op = TOp::Reference;
    node.Text = sheet;
    auto first = Reference(word);
    if (!first && !LooksLikeReference(word)) throw TParseFailure{TErrorValue::Name};
    std::optional<TCellRef> last = first;
    std::tie(node.Absolute[0], node.Absolute[1]) = AbsoluteParts(word);
    // A single cell uses the same flags for both corners; a range replaces the second pair below.
    node.Absolute[2] = node.Absolute[0];
    node.Absolute[3] = node.Absolute[1];
    if (Peek() == ':') {
      ++pos_;
      std::string second = Word();
      std::tie(node.Absolute[2], node.Absolute[3]) = AbsoluteParts(second);
      last = Reference(second);
      if (!last && !LooksLikeReference(second)) throw TParseFailure{TErrorValue::Name};
      node.IsRange = true;
    }
    // An impossible reference becomes an error node instead of a parse failure, so the rest of the
    // formula survives: COUNT(1,R0C1) still gives 1. The second corner has already been read by
    // then, so the whole range becomes one node.
    if (!first || !last || !first->Valid() || !last->Valid()) {
      node.Op = TOp::Error;
      node.Error = TErrorValue::Reference;
      return Add(std::move(node));
    }
    node.Range = TRange::Of(*first, *last);
    // One entry per valid reference in reading order, repeats included: "A1+A1" adds two.
    f_.references_.push_back({sheet, node.Range});
    return Add(std::move(node));
  }

  int Call(const std::string& name) {
    struct TFunction {
      const char* Name;
      TOp Op;
    };
    static const TFunction kFunctions[] = {
        {"SUM", TOp::Sum},     {"SUMA", TOp::Sum},     {"AVERAGE", TOp::Average}, {"PROMEDIO", TOp::Average},
        {"COUNT", TOp::Count}, {"CONTAR", TOp::Count}, {"MAX", TOp::Max},         {"MÁX", TOp::Max},
        {"MIN", TOp::Min},     {"MÍN", TOp::Min},
    };
    // Upper lets "suma" and "máx" match the table. The tree keeps just the operation, so the
    // printer writes the English name.
    std::string upper = Upper(name);
    const TFunction* function = nullptr;
    for (const TFunction& f : kFunctions)
      if (upper == f.Name) function = &f;
    if (!function) throw TParseFailure{TErrorValue::Name};
    TNest nest(depth_);
    // The caller's Peek skipped any blanks, so pos_ stands on the parenthesis.
    ++pos_;  // "("
    TFormula::TNode node;
    node.Op = function->Op;
    if (!Take(")")) {
      for (;;) {
        // No arguments at all is accepted, but a separator must be followed by one: "SUM(1,)"
        // fails in Primary. Commas and semicolons may be mixed.
        node.Args.push_back(Comparison());
        if (Take(")")) break;
        if (!Take(",") && !Take(";")) throw TParseFailure{TErrorValue::Name};
      }
    }
    return Add(std::move(node));
  }

  const std::string& text_;
  TCellRef at_;
  TFormula& f_;
  size_t pos_ = 0;
  int depth_ = 0;
};

// Bad text does not throw; it gives a formula that holds the error. The half-built nodes and
// references are cleared so that nothing can use them.
std::shared_ptr<const TFormula> TFormula::Parse(const std::string& text, TCellRef at) {
  auto formula = std::make_shared<TFormula>();
  try {
    TFormulaParser parser(text, at, *formula);
    formula->root_ = parser.ParseAll();
  } catch (const TParseFailure& failure) {
    formula->nodes_.clear();
    formula->references_.clear();
    formula->root_ = -1;
    formula->parseError_ = failure.Error;
  }
  return formula;
}

namespace {

// What an operand evaluates to: a value, or (for references) where to read.
struct TOperand {
  // For a reference this stays empty unless its sheet was not found; the cells are left for the
  // user of the operand to read.
  TCellValue Value;
  bool IsReference = false;
  int Sheet = -1;
  TRange Range;
  bool IsRange = false;
};

std::optional<TErrorValue> ErrorOf(const TCellValue& value) {
  if (auto error = std::get_if<TErrorValue>(&value)) return *error;
  return std::nullopt;
}

// A value as a number: empty 0, booleans 1 and 0, numeric texts.
TCellValue ToNumber(const TCellValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return 0.0;
  if (auto number = std::get_if<double>(&value)) return *number;
  if (auto flag = std::get_if<bool>(&value)) return *flag ? 1.0 : 0.0;
  if (auto text = std::get_if<std::string>(&value)) {
    // A text of length zero is replaced by "x", which is no number, so it gives a value error,
    // while an empty cell counts as 0.
    if (auto parsed = ParseNumber(text->empty() ? std::string("x") : *text)) return *parsed;
    return TErrorValue::Value;
  }
  return value;  // an error
}

// Turns an infinity or NaN into a number error, so that neither becomes the result of a
// calculation.
TCellValue Finite(double value) {
  if (!std::isfinite(value)) return TErrorValue::Number;
  return value;
}

// Returns a negative, zero or positive number. Neither value may be an error: the std::get on
// ToNumber's result would throw, so Value checks both sides first.
int CompareValues(const TCellValue& a, const TCellValue& b) {
  // Numbers (and empty) < texts < booleans; texts without regard to ASCII case.
  auto rank = [](const TCellValue& v) {
    if (std::holds_alternative<std::string>(v)) return 1;
    if (std::holds_alternative<bool>(v)) return 2;
    return 0;
  };
  int ra = rank(a), rb = rank(b);
  // An empty cell equals a text of length zero and comes before any other text. Against a boolean
  // it keeps rank 0, so an empty cell is less than FALSE, not equal to it.
  if (std::holds_alternative<std::monostate>(a) && rb == 1) return std::get<std::string>(b).empty() ? 0 : -1;
  if (std::holds_alternative<std::monostate>(b) && ra == 1) return std::get<std::string>(a).empty() ? 0 : 1;
  // Different kinds are not converted: the number 5 is less than the text "5".
  if (ra != rb) return ra < rb ? -1 : 1;
  if (ra == 1) {
    std::string x = Upper(std::get<std::string>(a)), y = Upper(std::get<std::string>(b));
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (ra == 2) return int(std::get<bool>(a)) - int(std::get<bool>(b));
  double x = std::get<double>(ToNumber(a)), y = std::get<double>(ToNumber(b));
  return x < y ? -1 : x > y ? 1 : 0;
}

class TEvaluator {
 public:
  TEvaluator(const std::vector<TFormula::TNode>& nodes, const TFormula::IContext& context)
      : nodes_(nodes), context_(context) {}

  // Gives a reference back unread, so that Aggregate can walk its range, and computes any other
  // node through Value.
  TOperand Operand(int index) const {
    const TFormula::TNode& node = nodes_[size_t(index)];
    TOperand operand;
    if (node.Op != TOp::Reference) {
      operand.Value = Value(index);
      return operand;
    }
    operand.IsReference = true;
    operand.Sheet = context_.SheetIndex(node.Text);
    operand.Range = node.Range;
    operand.IsRange = node.IsRange;
    if (operand.Sheet < 0) operand.Value = TErrorValue::Reference;
    return operand;
  }

  TCellValue Value(int index) const {
    const TFormula::TNode& node = nodes_[size_t(index)];
    switch (node.Op) {
      case TOp::Number: return node.Number;
      case TOp::Text: return node.Text;
      case TOp::Boolean: return node.Boolean;
      case TOp::Error: return node.Error;
      case TOp::Reference: {
        TOperand operand = Operand(index);
        if (operand.Sheet < 0) return TErrorValue::Reference;
        // Outside a function argument a reference must be one cell: "A1:B2+1" is a value error.
        if (!operand.Range.Single()) return TErrorValue::Value;
        return context_.Value(operand.Sheet, operand.Range.First);
      }
      case TOp::Negate: {
        TCellValue v = ToNumber(Value(node.Args[0]));
        if (ErrorOf(v)) return v;
        return -std::get<double>(v);
      }
      case TOp::Percent: {
        TCellValue v = ToNumber(Value(node.Args[0]));
        if (ErrorOf(v)) return v;
        return std::get<double>(v) / 100;
      }
      case TOp::Add:
      case TOp::Subtract:
      case TOp::Multiply:
      case TOp::Divide:
      case TOp::Power: return Arithmetic(node);
      case TOp::Concat: {
        // Both sides are computed before either is checked; when both are errors, the left one is
        // returned.
        TCellValue a = Value(node.Args[0]), b = Value(node.Args[1]);
        if (ErrorOf(a)) return a;
        if (ErrorOf(b)) return b;
        return DisplayText(a) + DisplayText(b);
      }
      case TOp::Equal:
      case TOp::NotEqual:
      case TOp::Less:
      case TOp::LessEqual:
      case TOp::Greater:
      case TOp::GreaterEqual: {
        TCellValue a = Value(node.Args[0]), b = Value(node.Args[1]);
        if (ErrorOf(a)) return a;
        if (ErrorOf(b)) return b;
        int c = CompareValues(a, b);
        switch (node.Op) {
          case TOp::Equal: return c == 0;
          case TOp::NotEqual: return c != 0;
          case TOp::Less: return c < 0;
          case TOp::LessEqual: return c <= 0;
          case TOp::Greater: return c > 0;
          default: return c >= 0;
        }
      }
      case TOp::Sum:
      case TOp::Average:
      case TOp::Count:
      case TOp::Max:
      case TOp::Min: return Aggregate(node);
    }
    return TErrorValue::Value;
  }

 private:
  TCellValue Arithmetic(const TFormula::TNode& node) const {
    TCellValue a = ToNumber(Value(node.Args[0]));
    // The right side is not evaluated once the left one is an error.
    if (ErrorOf(a)) return a;
    TCellValue b = ToNumber(Value(node.Args[1]));
    if (ErrorOf(b)) return b;
    double x = std::get<double>(a), y = std::get<double>(b);
    switch (node.Op) {
      case TOp::Add: return Finite(x + y);
      case TOp::Subtract: return Finite(x - y);
      case TOp::Multiply: return Finite(x * y);
      case TOp::Divide:
        if (y == 0) return TErrorValue::DivisionByZero;
        return Finite(x / y);
      default:
        // Zero bases are settled before pow, which would give 1 for 0^0 and an infinity for 0^-1.
        // A negative base with a fractional exponent, such as (-8)^0.5, gives NaN and becomes a
        // number error in Finite.
        if (x == 0 && y == 0) return TErrorValue::Number;
        if (x == 0 && y < 0) return TErrorValue::DivisionByZero;
        return Finite(std::pow(x, y));
    }
  }

  TCellValue Aggregate(const TFormula::TNode& node) const {
    double sum = 0, best = 0;
    long long count = 0;
    std::optional<TErrorValue> error;
    bool counting = node.Op == TOp::Count;
    auto take = [&](double x) {
      // The first number replaces the initial 0 whatever its sign, so MAX(-3,-5) is -3 and not 0.
      if (count == 0 || (node.Op == TOp::Max ? x > best : x < best)) best = x;
      sum += x;
      ++count;
    };
    for (int arg : node.Args) {
      TOperand operand = Operand(arg);
      if (operand.IsReference) {
        if (operand.Sheet < 0) {
          // The first error found is kept and becomes the result after the loop. COUNT ignores
          // errors, here and below.
          if (!counting && !error) error = TErrorValue::Reference;
          continue;
        }
        // Cells read through a reference: numbers only; their errors count.
        context_.ForEachValue(operand.Sheet, operand.Range, [&](const TCellValue& value) {
          if (auto number = std::get_if<double>(&value)) take(*number);
          else if (auto e = ErrorOf(value); e && !counting && !error) error = *e;
        });
        continue;
      }
      // A value written as an argument is converted, unlike one read through a reference:
      // SUM(TRUE) is 1, but SUM(A1) is 0 when A1 holds TRUE.
      TCellValue number = ToNumber(operand.Value);
      if (auto e = ErrorOf(number)) {
        if (!counting && !error) error = *e;
        continue;
      }
      if (std::holds_alternative<std::monostate>(operand.Value) && counting) continue;
      take(std::get<double>(number));
    }
    if (error) return *error;
    switch (node.Op) {
      case TOp::Sum: return Finite(sum);
      case TOp::Count: return double(count);
      case TOp::Average:
        if (count == 0) return TErrorValue::DivisionByZero;
        return Finite(sum / double(count));
      // With no numbers, MAX and MIN give 0, as SUM does, while AVERAGE above is a division by
      // zero.
      default: return count == 0 ? 0.0 : best;
    }
  }

  const std::vector<TFormula::TNode>& nodes_;
  const TFormula::IContext& context_;
};

}  // namespace

TCellValue TFormula::Evaluate(const IContext& context) const {
  if (parseError_) return *parseError_;
  // A formula that was constructed but not parsed has no root and no stored error.
  if (root_ < 0) return TErrorValue::Value;
  return TEvaluator(nodes_, context).Value(root_);
}

namespace {

class TPrinter {
 public:
  TPrinter(const std::vector<TFormula::TNode>& nodes, const TFormula::TPrintOptions& options)
      : nodes_(nodes), options_(options) {}

  // A binary operation gets parentheses unless `top` is set, so the text does not rely on
  // precedence: "1+2*3" prints as "1+(2*3)". `top` holds for the root and for function arguments,
  // where nothing can bind to the operation from outside.
  std::string Print(int index, bool top) const {
    const TFormula::TNode& node = nodes_[size_t(index)];
    switch (node.Op) {
      case TOp::Number: {
        // The shortest exact form of a double takes at most 24 characters, so 32 are enough and
        // the result needs no check.
        char buffer[32];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, node.Number);
        return std::string(buffer, result.ptr);
      }
      case TOp::Text: {
        std::string text = "\"";
        for (char c : node.Text) text += c == '"' ? std::string("\"\"") : std::string(1, c);
        return text + "\"";
      }
      case TOp::Boolean: return node.Boolean ? "TRUE" : "FALSE";
      // A circular error is written as "#REF!", the same text as a reference that Move drops.
      case TOp::Error: return node.Error == TErrorValue::Circular ? "#REF!" : ErrorText(node.Error);
      case TOp::Reference: {
        TRange range = node.Range;
        if (options_.Move) {
          // Move gets the sheet as written in the formula and the stored range; an empty result
          // means that the cells are gone.
          auto moved = options_.Move(node.Text, range);
          if (!moved) return "#REF!";
          range = *moved;
        }
        std::string text;
        if (!node.Text.empty()) {
          std::string sheet = options_.SheetName ? options_.SheetName(node.Text) : node.Text;
          // The sheet name is quoted even when it has no blanks, with its apostrophes doubled, in
          // the form NameOrReference reads back.
          text = "'";
          for (char c : sheet) text += c == '\'' ? std::string("''") : std::string(1, c);
          text += "'!";
        }
        // Corners come out in A1 form even if the formula was written in R1C1: "R[1]C" parsed in
        // A1 prints as "A2".
        text += Corner(range.First, node.Absolute[0], node.Absolute[1]);
        if (node.IsRange) text += ":" + Corner(range.Last, node.Absolute[2], node.Absolute[3]);
        return text;
      }
      case TOp::Negate: return "-" + Print(node.Args[0], false);
      case TOp::Percent: return Print(node.Args[0], false) + "%";
      case TOp::Sum: return Call("SUM", node);
      case TOp::Average: return Call("AVERAGE", node);
      case TOp::Count: return Call("COUNT", node);
      case TOp::Max: return Call("MAX", node);
      case TOp::Min: return Call("MIN", node);
      default: break;
    }
    // "+" stands for Add, which has no case below.
    const char* op = "+";
    switch (node.Op) {
      case TOp::Subtract: op = "-"; break;
      case TOp::Multiply: op = "*"; break;
      case TOp::Divide: op = "/"; break;
      case TOp::Power: op = "^"; break;
      case TOp::Concat: op = "&"; break;
      case TOp::Equal: op = "="; break;
      case TOp::NotEqual: op = "<>"; break;
      case TOp::Less: op = "<"; break;
      case TOp::LessEqual: op = "<="; break;
      case TOp::Greater: op = ">"; break;
      case TOp::GreaterEqual: op = ">="; break;
      default: break;
    }
    std::string text = Print(node.Args[0], false) + op + Print(node.Args[1], false);
    return top ? text : "(" + text + ")";
  }

 private:
  std::string Call(const char* name, const TFormula::TNode& node) const {
    std::string text = std::string(name) + "(";
    // The separator is a comma even if the formula was typed with semicolons.
    for (size_t i = 0; i < node.Args.size(); ++i) text += (i ? "," : "") + Print(node.Args[i], true);
    return text + ")";
  }

  static std::string Corner(TCellRef cell, bool absoluteRow, bool absoluteColumn) {
    // Rows are stored from 0 and written from 1, so row 0 with an absolute column 0 gives "$A1".
    return (absoluteColumn ? "$" : "") + ColumnName(cell.Column) + (absoluteRow ? "$" : "") +
           std::to_string(cell.Row + 1);
  }

  const std::vector<TFormula::TNode>& nodes_;
  const TFormula::TPrintOptions& options_;
};

}  // namespace

std::string TFormula::WorkbookText(const TPrintOptions& options) const {
  // A failed parse has no tree to print, so the text is that of its error.
  if (parseError_) return ErrorText(*parseError_);
  if (root_ < 0) return ErrorText(TErrorValue::Value);
  return TPrinter(nodes_, options).Print(root_, true);
}

}  // namespace platform::ui::spreadsheet
