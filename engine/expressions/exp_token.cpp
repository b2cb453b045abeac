/*
 * Implements the expression tree's nodes: their value buffers, copying and freeing, comparison and
 * searches, reading of numeric values, and the building and printing of trees. Nodes link to their
 * operands and arguments by raw pointers, while ExpressionPtr holds the root. Functions that build
 * trees therefore release their inputs into a new node, which then answers for them. Most searches
 * recurse by node kind, following Left and Right for operators and Arguments for extended
 * operators and functions, whereas freeing and depth counting use an explicit stack and follow
 * every link.
 */
#include "engine/expressions/exp_token.h"

#include <algorithm>
#include <cstring>
#include <any>
#include <strings.h>

#include "engine/session/data_engine.h"
#include "engine/values/locale_compare.h"


namespace korvex {

// The result points into the engine's own definition and is not the caller's to free. The pointer
// form of any_cast gives null instead of throwing when the definition holds another type.
const TCustomFunctionDef* FindEngineCustomFunction(const std::string& name) {
  const TDataEngine* engine = GetDataEngine();
  const TCustomFunctionDefinition* definition = engine ? engine->FindCustomFunction(name) : nullptr;
  return definition ? std::any_cast<TCustomFunctionDef>(&definition->Definition) : nullptr;
}

// The trailing parentheses zero the buffer, so a new node's value bytes are defined before
// anything is stored.
TExpToken::TExpToken() : value_(new uint8_t[kValueBufferSize]()), capacity_(kValueBufferSize) {}

void TExpToken::SetDataSize(int32_t n) {
  if (n == DataSize) return;
  if (n <= 0) {
    value_.reset();
    capacity_ = 0;
    DataSize = 0;
    return;
  }
  // Small sizes use the standard buffer, so a large one is given back when the value shrinks that
  // far. Above that size the buffer only grows: going from 1000 to 800 bytes, both beyond
  // kValueBufferSize, keeps the 1000.
  const int32_t wanted = n <= kValueBufferSize ? kValueBufferSize : std::max(n, capacity_);
  if (wanted != capacity_) {
    std::unique_ptr<uint8_t[]> grown(new uint8_t[wanted]());
    // The smaller capacity limits the copy because the new buffer may be the shorter one. Existing
    // bytes survive a resize and the rest are zero.
    if (value_) std::memcpy(grown.get(), value_.get(), std::min(capacity_, wanted));
    value_ = std::move(grown);
    capacity_ = wanted;
  }
  DataSize = n;
}

// Gaps up to i are filled with null. The slot's former pointer is overwritten without being freed,
// so its node must have another owner or be gone already.
void TExpToken::SetArgument(size_t i, TExpToken* node) {
  if (i >= Arguments.size()) Arguments.resize(i + 1, nullptr);
  Arguments[i] = node;
}

void TExpToken::CopyValueFrom(const TExpToken& other) {
  if (&other == this) return;
  if (other.capacity_ == 0) {
    value_.reset();
    capacity_ = 0;
  } else {
    // Reallocates on any difference, so both nodes end with equal capacity. The whole buffer is
    // then copied, including bytes beyond DataSize.
    if (capacity_ != other.capacity_) {
      value_.reset(new uint8_t[other.capacity_]());
      capacity_ = other.capacity_;
    }
    std::memcpy(value_.get(), other.value_.get(), capacity_);
  }
  DataSize = other.DataSize;
}

// A shallow copy: Left, Right and Arguments afterwards point at the other node's children, so both
// nodes must not be freed as trees. CopyExpression shows how to separate them. Line, Column and
// the stream positions are not taken over.
void TExpToken::Assign(const TExpToken& other) {
  if (&other == this) return;
  Text = other.Text;
  Kind = other.Kind;
  Operator = other.Operator;
  OptimizeLevel = other.OptimizeLevel;
  EstimatedCount = other.EstimatedCount;
  Cost = other.Cost;
  Depth = other.Depth;
  Name = other.Name;
  FieldNumber = other.FieldNumber;
  TableName = other.TableName;
  Source = other.Source;
  Query = other.Query;
  CopyValueFrom(other);
  IsNull = other.IsNull;
  OutOfRange = other.OutOfRange;
  PartialLength = other.PartialLength;
  CaseInsensitive = other.CaseInsensitive;
  SecondFlag = other.SecondFlag;
  DataType = other.DataType;
  SubType = other.SubType;
  Scale = other.Scale;
  Parent = other.Parent;
  Left = other.Left;
  Right = other.Right;
  Arguments = other.Arguments;
}

// Takes the value together with the type that gives its bytes meaning, but leaves kind, operator,
// name and operands alone.
void TExpToken::AssignValue(const TExpToken& other) {
  CopyValueFrom(other);
  IsNull = other.IsNull;
  OutOfRange = other.OutOfRange;
  DataType = other.DataType;
  SubType = other.SubType;
  Scale = other.Scale;
}

void FreeExpression(TExpToken*& tree) {
  if (!tree) return;
  std::vector<TExpToken*> pending{tree};
  // The caller's pointer is cleared before any node is deleted, so it does not dangle. Each node
  // must be reachable by one path only, or it would be deleted twice.
  tree = nullptr;
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    if (node->Left) pending.push_back(node->Left);
    if (node->Right) pending.push_back(node->Right);
    for (TExpToken*& argument : node->Arguments) {
      if (argument) pending.push_back(argument);
      argument = nullptr;
    }
    delete node;
  }
}

ExpressionPtr NewExpressionNode() { return ExpressionPtr(new TExpToken); }

ExpressionPtr CopyExpression(const TExpToken* tree) {
  if (!tree) return nullptr;
  ExpressionPtr copy = NewExpressionNode();
  copy->Assign(*tree);
  // Assign has just copied the source's child pointers. They are cleared before any child is
  // copied, because an exception during the copying would otherwise make the half-built copy free
  // nodes of the source tree.
  copy->Left = nullptr;
  copy->Right = nullptr;
  for (TExpToken*& argument : copy->Arguments) argument = nullptr;
  copy->Left = CopyExpression(tree->Left).release();
  copy->Right = CopyExpression(tree->Right).release();
  for (size_t i = 0; i < tree->Arguments.size(); ++i) copy->Arguments[i] = CopyExpression(tree->Arguments[i]).release();
  return copy;
}

static bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Compares the two nodes alone, without their children, and needs both to be non-null. Text is
// ignored, and the value bytes count only for constants.
bool CompareTokens(const TExpToken* a, const TExpToken* b) {
  if (a->Kind != b->Kind || a->Operator != b->Operator || a->DataType != b->DataType || a->SubType != b->SubType ||
      a->DataSize != b->DataSize || a->Scale != b->Scale || a->PartialLength != b->PartialLength ||
      a->CaseInsensitive != b->CaseInsensitive || a->SecondFlag != b->SecondFlag)
    return false;
  if (!SameText(a->Name, b->Name) || !SameText(a->TableName, b->TableName)) return false;
  if (a->Kind == kindConstant) {
    if (a->IsNull != b->IsNull) return false;
    // The sizes were found equal above, so one length serves both buffers.
    if (a->DataSize > 0 && std::memcmp(a->Value(), b->Value(), a->DataSize) != 0) return false;
  }
  return true;
}

// Two absent subtrees are equal; an absent and a present one are not. Operand order matters, so a
// + b and b + a count as different.
bool SameExpression(const TExpToken* a, const TExpToken* b) {
  if (!a || !b) return a == b;
  if (!SameExpression(a->Left, b->Left) || !SameExpression(a->Right, b->Right)) return false;
  if (a->Arguments.size() != b->Arguments.size()) return false;
  for (size_t i = 0; i < a->Arguments.size(); ++i)
    if (!SameExpression(a->Arguments[i], b->Arguments[i])) return false;
  return CompareTokens(a, b);
}

// Looks for the NOT operator itself. Negated operators such as opNotLike do not count, though
// their arguments are searched.
bool ExpressionHasNot(const TExpToken* tree) {
  if (!tree) return false;
  switch (tree->Kind) {
    case kindUnary:
      return tree->Operator == opNot;
    case kindBinary:
    case kindCompare:
      return ExpressionHasNot(tree->Left) || ExpressionHasNot(tree->Right);
    case kindExtended:
    case kindFunction:
      return std::any_of(tree->Arguments.begin(), tree->Arguments.end(), ExpressionHasNot);
    default:
      return false;
  }
}

// Walks operands and arguments looking for a node that matches; `enter` says
// whether the arguments of a node are searched.
template <typename Match, typename Enter>
static bool FindInTree(const TExpToken* tree, const Match& match, const Enter& enter) {
  if (!tree) return false;
  // The node itself is tested before enter is asked, so a node whose arguments are closed to the
  // search can still match.
  if (match(tree)) return true;
  switch (tree->Kind) {
    case kindUnary:
      return FindInTree(tree->Left, match, enter);
    case kindBinary:
    case kindCompare:
      return FindInTree(tree->Left, match, enter) || FindInTree(tree->Right, match, enter);
    case kindExtended:
    case kindFunction:
      if (!enter(tree)) return false;
      for (const TExpToken* argument : tree->Arguments)
        if (FindInTree(argument, match, enter)) return true;
      return false;
    default:
      return false;
  }
}

static bool EnterAll(const TExpToken*) { return true; }

bool ExpressionHasFields(const TExpToken* tree) {
  return FindInTree(tree, [](const TExpToken* n) { return n->Kind == kindColumn; }, EnterAll);
}

// Finds columns used outside aggregates: SUM(a) alone gives false, while SUM(a) + b gives true
// because of b.
bool ExpressionHasBareFields(const TExpToken* tree) {
  return FindInTree(
      tree, [](const TExpToken* n) { return n->Kind == kindColumn; },
      [](const TExpToken* n) { return !(n->Kind == kindFunction && IsAggregateCode(n->Operator)); });
}

bool ExpressionHasConstants(const TExpToken* tree) {
  return FindInTree(tree, [](const TExpToken* n) { return n->Kind == kindConstant; }, EnterAll);
}

bool ExpressionHasTextSearch(const TExpToken* tree) {
  return FindInTree(tree, [](const TExpToken* n) { return IsTextSearchCall(n); }, EnterAll);
}

bool ExpressionHasAggregates(const TExpToken* tree) {
  if (!tree) return false;
  if (tree->Kind == kindFunction && IsAggregateCode(tree->Operator)) return true;
  switch (tree->Kind) {
    case kindUnary:
      return ExpressionHasAggregates(tree->Left);
    case kindBinary:
      return ExpressionHasAggregates(tree->Left) || ExpressionHasAggregates(tree->Right);
    case kindExtended:
    case kindFunction:
      return std::any_of(tree->Arguments.begin(), tree->Arguments.end(), ExpressionHasAggregates);
    default:
      return false;
  }
}

// Gives the first column from left to right. The pointer leads into the caller's tree, so changes
// made through it change that tree.
TExpToken* FindFieldToken(TExpToken* tree) {
  if (!tree) return nullptr;
  if (tree->Kind == kindColumn) return tree;
  switch (tree->Kind) {
    case kindUnary:
      return FindFieldToken(tree->Left);
    case kindBinary:
    case kindCompare:
      if (TExpToken* found = FindFieldToken(tree->Left)) return found;
      return FindFieldToken(tree->Right);
    case kindExtended:
    case kindFunction:
      for (TExpToken* argument : tree->Arguments)
        if (TExpToken* found = FindFieldToken(argument)) return found;
      return nullptr;
    default:
      return nullptr;
  }
}

TExpToken* LastSourceToken(TExpToken* tree) {
  if (!tree) return nullptr;
  switch (tree->Kind) {
    case kindUnary:
      return tree->Left ? LastSourceToken(tree->Left) : tree;
    case kindBinary:
    case kindCompare: {
      TExpToken* left = LastSourceToken(tree->Left);
      TExpToken* right = LastSourceToken(tree->Right);
      if (!left) return right ? right : tree;
      if (!right) return left;
      if (left->Line > right->Line || (left->Line == right->Line && left->Column > right->Column)) return left;
      return right;
    }
    default:
      return tree;
  }
}

bool IsCaseConversion(const TExpToken* node) {
  return node && node->Kind == kindFunction && (node->Operator == fnUpper || node->Operator == fnLower);
}

bool IsCaseConversionOfField(const TExpToken* node) {
  return IsCaseConversion(node) && node->Arguments.size() == 1 && node->Arguments[0] &&
         node->Arguments[0]->Kind == kindColumn;
}

bool IsOwnUpperForm(uint32_t locale, const TExpToken* constant) {
  if (constant == nullptr || constant->Kind != kindConstant || constant->IsNull != 0 ||
      constant->DataType != dtString || constant->Value() == nullptr)
    return false;
  // Tests the locale before the text: every byte value from 1 to 255 is upper-cased twice, and if
  // the second pass still changes something, upper-casing is not stable there and the answer is
  // false for any constant.
  std::string all(255, ' ');
  for (int c = 1; c < 256; ++c) all[static_cast<size_t>(c - 1)] = static_cast<char>(c);
  LocaleUpperCase(locale, all);
  std::string twice = all;
  LocaleUpperCase(locale, twice);
  if (twice != all) return false;
  const char* chars = reinterpret_cast<const char*>(constant->Value());
  // The scan for the terminator is limited to the buffer's capacity, so a value that fills its
  // buffer is not read past the end.
  std::string text(chars, strnlen(chars, static_cast<size_t>(constant->ValueCapacity())));
  const std::string original = text;
  LocaleUpperCase(locale, text);
  // True when upper-casing changes nothing. In a locale that maps a-z to A-Z, "AB1" passes and
  // "Ab1" does not.
  return text == original;
}

bool IsTextSearchCall(const TExpToken* node) {
  return node && node->Kind == kindFunction && node->Operator == fnTextSearch;
}

// Fewest arguments each function code needs; -1 for codes that are no
// function.
int FunctionMinimumArguments(uint8_t code) {
  // The ranges rely on the codes between their ends being consecutive, so a function code added
  // inside one gets a minimum of 1 unless it is excluded.
  if (code >= fnSum && code <= fnStdDev) return 1;
  if (code >= fnExtractYear && code <= fnMsecsFromMsecs) return 1;
  // The four excluded codes fall through to the switch, where fnAtan2 and fnPower need two
  // arguments and fnPi and fnRand need none.
  if (code >= fnAcos && code <= fnTruncate && code != fnAtan2 && code != fnPi && code != fnPower &&
      code != fnRand)
    return 1;
  switch (code) {
    case fnUpper: case fnLower: case fnLength: case fnCast: case fnCoalesce: case fnAbs: case fnRound:
    case fnLastAutoInc: case fnIdentCurrent: case fnCaseWhen: case fnCaseThen:
      return 1;
    // The remainder operator's code opMod is accepted here as a function code as well. The two
    // arguments of fnCase are its WHEN list and its THEN list.
    case fnSubstring: case fnPosition: case fnOccurs: case fnTrimLeading: case fnTrimTrailing: case fnTrimBoth:
    case fnLeft: case fnRight: case fnRepeat: case fnConcat: case opMod: case fnAtan2: case fnPower:
    case fnTextSearch: case fnTextOccurs: case fnNullIf: case fnCase:
      return 2;
    case fnReplace: case fnIf: case fnIfNull:
      return 3;
    case fnPi: case fnRand: case fnCustom: case fnCurrentDate: case fnCurrentTime: case fnCurrentTimestamp:
    case fnCurrentGuid:
      return 0;
    default:
      return -1;
  }
}

bool IsAggregateCode(uint8_t code) { return code >= fnSum && code <= fnStdDev; }

uint8_t AggregateCode(const std::string& name) {
  // The order must follow the aggregate codes from fnSum upwards, as the index is added to fnSum:
  // COUNT, at index 2, gives fnSum + 2. A name not listed gives 0.
  static const char* const kNames[] = {"SUM", "RUNSUM", "COUNT", "MIN", "MAX", "AVG", "STDDEV"};
  for (uint8_t i = 0; i < 7; ++i)
    if (SameText(name, kNames[i])) return static_cast<uint8_t>(fnSum + i);
  return 0;
}

template <typename T>
static T ReadValue(const uint8_t* value) {
  // Copying the bytes avoids a misaligned read, since a value pointer need not be aligned for T.
  T result;
  std::memcpy(&result, value, sizeof(T));
  return result;
}

int32_t TokenIntegerValue(uint8_t type, const uint8_t* value) {
  if (!value) return 0;
  switch (type) {
    case dtSmallInt:
      return ReadValue<int16_t>(value);
    case dtInteger:
      return ReadValue<int32_t>(value);
    case dtLargeInt:
      // Keeps the low 32 bits only, so 4294967297 (2^32 + 1) comes back as 1. Callers that need
      // the full range must read the value another way.
      return static_cast<int32_t>(static_cast<uint32_t>(ReadValue<uint64_t>(value)));
    case dtWord:
      return ReadValue<uint16_t>(value);
    default:
      return 0;
  }
}

long double TokenFloatValue(uint8_t type, const uint8_t* value) {
  if (!value) return 0;
  switch (type) {
    case dtSmallInt:
      return ReadValue<int16_t>(value);
    case dtInteger:
      return ReadValue<int32_t>(value);
    case dtFloat:
      return ReadValue<double>(value);
    case dtWord:
      return ReadValue<uint16_t>(value);
    case dtLargeInt:
      return ReadValue<int64_t>(value);
    case dtDecimal:
    {
      Currency currency = 0;
      BcdValueToCurrency(value, currency);
      // Converted to long double before the division, so the fractional part is kept.
      return static_cast<long double>(currency) / kCurrencyScale;
    }
    default:
      return 0;
  }
}

// Adjusts the operator for exchanged operands; it does not negate it: > becomes <, not <=.
// Equality and the other operators read the same both ways and stay as they are.
void MirrorComparisonOperator(TExpToken* node) {
  switch (node->Operator) {
    case opGreater: node->Operator = opLess; break;
    case opLess: node->Operator = opGreater; break;
    case opGreaterEqual: node->Operator = opLessEqual; break;
    case opLessEqual: node->Operator = opGreaterEqual; break;
    default: break;
  }
}

void SwapOperands(TExpToken* node) { std::swap(node->Left, node->Right); }

// The two steps belong together to keep the meaning: 5 > x becomes x < 5. Either one alone would
// change what an ordering comparison matches.
void ReverseComparison(TExpToken* node) {
  MirrorComparisonOperator(node);
  SwapOperands(node);
}

void ExchangeTokens(TExpToken* a, TExpToken* b) {
  if (TExpToken* parent = a->Parent) {
    if (parent->Left == a)
      parent->Left = b;
    else
      parent->Right = b;
  }
  if (TExpToken* parent = b->Parent) {
    if (parent->Left == b)
      parent->Left = a;
    else
      parent->Right = a;
  }
}

// Takes over both trees. Repeated calls build a chain that leans left, (a AND b) AND c. Once ref
// holds a tree, condition must not be null, because its Parent is set below.
void AndExpressions(ExpressionPtr& ref, ExpressionPtr condition) {
  if (!ref) {
    ref = std::move(condition);
    return;
  }
  ExpressionPtr node = NewExpressionNode();
  node->Text = "AND";
  node->Kind = kindBinary;
  node->Operator = opAnd;
  node->DataType = dtBoolean;
  node->SetDataSize(2);
  node->Left = ref.release();
  node->Right = condition.release();
  node->Left->Parent = node.get();
  node->Right->Parent = node.get();
  // Nothing is freed by this assignment: ref gave up its old tree above, and that tree is now the
  // new node's Left.
  ref = std::move(node);
}

// Takes ownership of both operands, which must be non-null since their Parent is set here.
ExpressionPtr EqualityCompare(ExpressionPtr left, ExpressionPtr right) {
  ExpressionPtr compare = NewExpressionNode();
  compare->Kind = kindCompare;
  compare->Operator = opEqual;
  compare->Text = "=";
  compare->DataType = dtBoolean;
  compare->SetDataSize(2);
  compare->Left = left.release();
  compare->Right = right.release();
  compare->Left->Parent = compare.get();
  compare->Right->Parent = compare.get();
  return compare;
}

int32_t ExpressionDepth(const TExpToken* tree) {
  int32_t deepest = 0;
  std::vector<std::pair<const TExpToken*, int32_t>> pending;
  // Depth counts nodes, not links: a single node gives 1 and a null tree gives 0.
  if (tree) pending.emplace_back(tree, 1);
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    if (node->Left) pending.emplace_back(node->Left, depth + 1);
    if (node->Right) pending.emplace_back(node->Right, depth + 1);
    for (const TExpToken* argument : node->Arguments)
      if (argument) pending.emplace_back(argument, depth + 1);
  }
  return deepest;
}

// Indexed by Operator - fnExtractYear, so the order must match the extract codes.
static const char* const kExtractParts[] = {"YEAR",      "MONTH", "WEEK",   "DAY",    "DAYOFWEEK",
                                            "DAYOFYEAR", "HOUR",  "MINUTE", "SECOND", "MSECOND"};

std::string ExpressionToSql(const TExpToken* tree) {
  if (!tree) return std::string();
  // An absent argument prints as an empty string, because the function returns that for null.
  const auto argument = [tree](size_t i) { return ExpressionToSql(tree->GetArgument(i)); };
  std::string sql;
  switch (tree->Kind) {
    case kindUnary:
      sql = tree->Text;
      if (tree->Operator != opNegate && tree->Operator != opPlusSign) sql += " " + ExpressionToSql(tree->Left);
      return sql;
    case kindBinary:
    case kindCompare:
      return ExpressionToSql(tree->Left) + " " + tree->Text + " " + ExpressionToSql(tree->Right);
    case kindExtended:
      sql = argument(0) + " " + tree->Text;
      switch (tree->Operator) {
        case opInList:
        case opNotInList:
          // The first list element is written here so that the loop can put a separator before
          // each further one: x with 1 and 2 prints as x IN (1 , 2).
          sql += " (" + argument(1);
          for (size_t i = 2; i < tree->Arguments.size(); ++i) sql += " , " + argument(i);
          sql += ")";
          break;
        case opBetween:
        case opNotBetween:
          // The bounds follow the operator's text, joined by AND, as in x BETWEEN 1 AND 5.
          sql += " " + argument(1);
          for (size_t i = 2; i < tree->Arguments.size(); ++i) sql += " AND " + argument(i);
          break;
        default:
          for (size_t i = 1; i < tree->Arguments.size(); ++i) sql += " " + argument(i);
          break;
      }
      return sql;
    case kindFunction:
      sql = tree->Text + "(";
      if (tree->Operator >= fnTrimLeading && tree->Operator <= fnTrimBoth) {
        static const char* const kTrim[] = {"LEADING", "TRAILING", "BOTH"};
        sql += std::string(kTrim[tree->Operator - fnTrimLeading]) + " " + argument(0) + "," + argument(1);
      } else if (tree->Operator == fnCast) {
        // The target type has no argument of its own; it is spelled out from the result type
        // stored in the CAST node.
        sql += argument(0) + "," + FieldTypeToSqlText(tree->DataType, tree->SubType, tree->DataSize, tree->Scale);
      } else if (tree->Operator >= fnExtractYear && tree->Operator <= fnExtractMsecond) {
        sql += std::string(kExtractParts[tree->Operator - fnExtractYear]) + "," + argument(0);
      } else {
        for (size_t i = 0; i < tree->Arguments.size(); ++i) {
          if (i > 0) sql += ",";
          sql += argument(i);
        }
      }
      return sql + ")";
    default:
      return tree->Text;
  }
}

}  // namespace korvex
