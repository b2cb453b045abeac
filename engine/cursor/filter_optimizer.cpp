/*
 * Works out how much of a filter tree the table's indexes can answer and turns the answerable
 * parts into record bitmaps. A condition on a column becomes an index slot plus key ranges, which
 * are either counted to estimate costs or scanned to set record bits; whatever no index serves
 * goes to the filter's own record scan. OptimizeFilterExpression has to run first, because
 * reordering and resolution read the levels and costs it leaves on the nodes: 0 for a scan, 1 for
 * partly served, 2 for served. AND operands are then reordered so that the left one, resolved
 * first, leaves few records for the right. Key layouts and trees are cached per slot and rebuilt
 * when the index or field definitions change.
 */
#include "engine/cursor/filter_optimizer.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/expressions/exp_evaluator.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_table.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"
#include "engine/values/data_types.h"
#include "engine/values/engine_errors.h"
#include "engine/values/index_keys.h"
#include "engine/values/locale_string_list.h"
#include "engine/values/locale_compare.h"
#include "engine/values/short_copy.h"
#include "engine/values/value_conversion.h"
#include "engine/cursor/cursor_modes.h"
#include "engine/cursor/index_file_pages.h"
#include "engine/cursor/text_index_words.h"

namespace korvex {

namespace {

// How often a tree walk disturbed by a change is begun again. When the tries run out,
// ScanKeyRanges and ResolveSingleKey raise the corrupt index error, while CountKeys leaves the
// range uncounted.
constexpr int kMaxRestarts = 64;
// The word bytes of a text-index key (from byte 3).
constexpr size_t kTextWordBytes = 61;

// Relies on the comparison operators being numbered in one run from opEqual to opLessEqual; an
// operator inserted between them would be taken for a comparison here.
bool IsComparison(const TExpToken* node) {
  return node->Kind == kindBinary && node->Operator >= opEqual && node->Operator <= opLessEqual;
}

// Only = and <> of this node kind are tried on an index. Its orderings get level 0 and are left to
// the record scan.
bool IsCompareOperator(const TExpToken* node) {
  return node->Kind == kindCompare && (node->Operator == opEqual || node->Operator == opNotEqual);
}

// An untyped constant counts as NULL even when its null flag is not set.
bool IsNullConstant(const TExpToken* node) { return node->IsNull != 0 || node->DataType == dtUnknown; }

// The view points into the token's own buffer, so it holds only as long as the constant's value
// stays. The capacity bounds the search for the terminator, so a text that fills the buffer ends
// with it.
std::string_view ConstantText(const TExpToken* node) {
  if (node->Value() == nullptr) return {};
  const char* text = reinterpret_cast<const char*>(node->Value());
  return {text, strnlen(text, static_cast<size_t>(node->ValueCapacity()))};
}

// Multiplies before dividing, so small sizes keep their fraction as long as possible: 1000 bytes
// give 300 for a compressed index and 400 for a plain one.
int64_t Surcharge(int64_t bytes, bool compressed) {
  return compressed ? bytes * 3 / 10 : bytes * 4 / 10;
}

// A comparison's constant (checked to fit the field) in the field's key form.
void ConstantToKey(const TFieldDefinition& field, const TExpToken* constant, uint8_t* key, bool caseInsensitive,
                   uint32_t locale) {
  // The buffer is reused between calls and zeroed each time, so a text shorter than the field is
  // followed by zeros and not by the rest of an earlier value.
  thread_local std::vector<uint8_t> raw;
  raw.assign(std::max<size_t>(field.PhysicalSize, 1), 0);
  if (field.DataType == dtString) {
    const std::string_view text = ConstantText(constant);
    // Copies without a bound of its own. The callers have already refused a text longer than
    // PhysicalSize - 1.
    std::memcpy(raw.data(), text.data(), text.size());
  } else {
    // Reads PhysicalSize bytes from the constant, which is why the callers compare ValueCapacity
    // with that size first.
    std::memcpy(raw.data(), constant->Value(), field.PhysicalSize);
  }
  FieldValueToKey(field, raw.data(), key, caseInsensitive, locale);
}

}  // namespace

// For AND, where one served side is enough to narrow the set: levels 2 and 0 give 1.
uint8_t CombineOptimizeLevels(uint8_t left, uint8_t right) {
  if (left == 2 && right == 2) return 2;
  if (left == 0 && right == 0) return 0;
  return 1;
}

// For OR, where one served side is no help: levels 2 and 0 give 0, since records that pass only
// through the unserved side can be found only by reading them all.
uint8_t CombineOrOptimizeLevels(uint8_t left, uint8_t right) {
  if (left == 2 && right == 2) return 2;
  if (left >= 1 && right >= 1) return 1;
  return 0;
}

// One index of the table as the optimiser walks it: its key layout and a
// B-tree whose fetches report other users' changes.
struct TFilterOptimizer::TSlotIndex {
  int Slot = -1;
  // What the layout was loaded from.
  const TDataTable* Table = nullptr;
  // A copy, so that it can still be compared after the table's definition has changed.
  TIndexDefinition Definition;
  // The index file's definitions stamp when they were last compared.
  uint64_t DefinitionsStamp = 0;
  // Tree is built from Keys and Pages and is declared after them, so it is destroyed before
  // either. Keep this order.
  TKeyDescriptor Keys;
  std::unique_ptr<TIndexFilePages> Pages;
  std::unique_ptr<TIndexTree> Tree;
  // The first key field's segment (marker byte + value).
  int32_t SegmentLength() const { return Keys.Fields.empty() ? 0 : Keys.Fields[0].KeySize + 1; }
  // Needs at least one key field. SelectIndexForField offers no slot whose loaded layout is empty.
  const TKeyField& First() const { return Keys.Fields[0]; }
};

// The records whose key in Slot lies in one of the ranges and passes the key check, if there is
// one. With Complement set, it stands for the live records outside that set.
struct TFilterOptimizer::TCondition {
  int Slot = -1;
  TKeyRanges Ranges;
};

TFilterOptimizer::TFilterOptimizer(TFilterHost& host) : host_(host) {}

// Defined here, where TSlotIndex is complete, since destroying the cached entries needs the whole
// type.
TFilterOptimizer::~TFilterOptimizer() = default;

namespace {

bool SameIndexDefinition(const TIndexDefinition& a, const TIndexDefinition& b) {
  return a.KeySize == b.KeySize && a.Descending == b.Descending && a.CaseInsensitive == b.CaseInsensitive &&
         a.Unique == b.Unique && a.Compression == b.Compression && a.KeyFieldCount == b.KeyFieldCount &&
         a.FieldDescending == b.FieldDescending && a.FieldNumbers == b.FieldNumbers && a.FullText == b.FullText;
}

// The same field number is not enough: a restructure can keep the number and change type, size or
// offset, which makes a loaded key layout stale. A field that is gone (null) counts as changed.
bool SameKeyField(const TFieldDefinition& a, const TFieldDefinition* b) {
  return b != nullptr && a.FieldNumber == b->FieldNumber && a.DataType == b->DataType && a.SubType == b->SubType &&
         a.Size == b->Size && a.PhysicalSize == b->PhysicalSize && a.Offset == b->Offset && a.Scale == b->Scale;
}

// An index page of the store, given back on every path.
class TStorePage {
 public:
  TStorePage(TIndexPageStore& store, uint32_t number) : store_(store), page_(store.GetIndexPage(number)) {}
  // GetIndexPage may have given no page; then there is nothing to release.
  ~TStorePage() {
    if (page_ != nullptr) store_.ReleaseIndexPage(page_);
  }
  // A copy would release the same page a second time.
  TStorePage(const TStorePage&) = delete;
  TStorePage& operator=(const TStorePage&) = delete;
  TIndexPage* get() const { return page_; }

 private:
  TIndexPageStore& store_;
  TIndexPage* page_;
};

}  // namespace

// Finds the cached entry of a slot, or builds one. An unchanged stamp answers at once; a new stamp
// leads to a comparison of the definitions, and only a real difference to a rebuild. Entries are
// held by pointer, so adding one does not move the others, but a returned reference dies when a
// later call rebuilds the same slot. Needs an open table.
TFilterOptimizer::TSlotIndex& TFilterOptimizer::Index(int slot) {
  TDataTable& table = *host_.Table();
  TDataFile& data = table.DataFile();
  const uint64_t stamp = table.IndexFile().DefinitionsStamp();
  const TIndexDefinition& definition = table.GetIndexDefinition(slot);
  for (auto it = indexes_.begin(); it != indexes_.end(); ++it) {
    TSlotIndex& index = **it;
    if (index.Slot != slot) continue;
    // Definitions untouched since the last comparison need none.
    if (index.Table == &table && index.DefinitionsStamp == stamp) return index;
    // The stamp moved, which may have been for another index, so the slot's own definition and key
    // fields decide.
    bool same = index.Table == &table && SameIndexDefinition(index.Definition, definition);
    for (size_t i = 0; same && i < index.Keys.Fields.size(); ++i) {
      const TKeyField& field = index.Keys.Fields[i];
      // Only numbers above 0 are looked up and compared; the system fields have negative numbers.
      if (field.FieldNumber > 0) same = SameKeyField(field.Definition, data.FindFieldByNumber(field.FieldNumber));
    }
    if (same) {
      // Taking over the new stamp lets the next call return without comparing again.
      index.DefinitionsStamp = stamp;
      return index;
    }
    indexes_.erase(it);
    // The erase has made the iterator invalid, and a slot has one entry at most, so the search
    // must end here.
    break;
  }
  auto index = std::make_unique<TSlotIndex>();
  index->Slot = slot;
  index->Table = &table;
  index->Definition = definition;
  index->DefinitionsStamp = stamp;
  index->Keys.Load(definition, [&data](int32_t n) { return data.FindFieldByNumber(n); }, host_.Locale(), nullptr);
  index->Pages = std::make_unique<TIndexFilePages>(table.IndexFile(), &host_.BufferCursor(), slot);
  index->Tree = std::make_unique<TIndexTree>(index->Keys, *index->Pages);
  indexes_.push_back(std::move(index));
  return *indexes_.back();
}

// Picks, among the indexes that begin with the field, the one with the shortest key, because fewer
// key bytes make a cheaper walk: of key lengths 30 and 12 the second wins, and on a tie the lower
// slot stays. Returns -1 when none fits, and for system fields.
int TFilterOptimizer::SelectIndexForField(int16_t fieldNumber, bool caseInsensitive, bool anyCase) {
  TDataTable* table = host_.Table();
  if (table == nullptr || fieldNumber <= 0) return -1;
  const int count = table->GetIndexCount();
  int best = -1;
  int32_t bestLength = 0;
  for (int slot = 0; slot <= count && slot < kFullTextSlot; ++slot) {
    const TIndexDefinition& definition = table->GetIndexDefinition(slot);
    if (definition.FullText || definition.KeyFieldCount < 1 || definition.FieldNumbers[0] != fieldNumber) continue;
    TSlotIndex& index = Index(slot);
    // Checked again on the loaded layout, since First() below needs a first key field.
    if (index.Keys.Fields.empty() || index.Keys.Fields[0].FieldNumber != fieldNumber) continue;
    const bool isString = index.First().Definition.DataType == dtString;
    // Text needs an index with the same case rule, as its keys are ordered by that rule. For other
    // types the setting makes no difference, and anyCase drops the demand.
    if (!anyCase && isString && index.Keys.CaseInsensitive != caseInsensitive) continue;
    if (best < 0 || index.Keys.KeyLength < bestLength) {
      best = slot;
      bestLength = index.Keys.KeyLength;
    }
  }
  return best;
}

int64_t TFilterOptimizer::IndexCost(int slot, int32_t count) {
  TSlotIndex& index = Index(slot);
  // Widened before multiplying, so a large count cannot overflow. For example, 1000 entries with
  // 20-byte keys give 20000, and with the surcharge 28000, or 26000 when compressed.
  const int64_t bytes = int64_t{count} * index.Keys.KeyLength;
  return bytes + Surcharge(bytes, index.Keys.Compression != 0);
}

// ---- Conditions as key ranges ----------------------------------------------------

bool TFilterOptimizer::ComparisonRanges(TSlotIndex& index, uint8_t op, const TExpToken* column,
                                        const TExpToken* constant, int32_t partialLength, bool caseInsensitive,
                                        TKeyRanges& ranges) {
  // Appends to ranges, so callers pass an empty one. False means the index cannot answer the
  // comparison exactly and the condition has to be left to a record scan.
  const TKeyDescriptor& keys = index.Keys;
  const TKeyField& first = index.First();
  const TFieldDefinition& field = first.Definition;
  const int32_t segment = index.SegmentLength();
  const bool isString = field.DataType == dtString;
  const bool descending = first.Descending;
  const uint32_t locale = host_.Locale();
  // Key buffers cover the key and the value's key form.
  const size_t keyBytes = std::max<size_t>({keys.KeyLength, static_cast<size_t>(segment), field.PhysicalSize + 1u});

  // The null keys, and the non-null keys (in the index's order).
  const auto markerRange = [&](uint8_t marker) {
    // A key segment starts with a marker byte, 0 for NULL and 1 for a value. Padding all bytes
    // after it to their lowest and highest forms makes the range span every key with that marker.
    TKeyRanges::TRange range;
    range.Low.assign(keyBytes, 0);
    range.Low[0] = marker;
    keys.PadKeyLow(range.Low.data(), 1);
    range.High.assign(keyBytes, 0);
    range.High[0] = marker;
    keys.PadKeyHigh(range.High.data(), 1);
    return range;
  };

  if (IsNullConstant(constant)) {
    // With NULL, = and <> are IS NULL and IS NOT NULL, and >= and <= hold as
    // = does; a text NULL that is no literal orders by its value.
    const bool asEqual = (op == opGreaterEqual || op == opLessEqual) && (constant->DataType == dtUnknown || !isString);
    // What remains here, such as a column compared with NULL by > or <, has no key range.
    if (op != opEqual && op != opNotEqual && !asEqual) return false;
    ranges.Ranges.push_back(markerRange(0));
    ranges.Complement = op == opNotEqual;
    return true;
  }
  // A constant outside the field's range has no key form to search for.
  if (constant->OutOfRange != 0) return false;
  if (isString) {
    if (constant->DataType != dtString) return false;
    // PhysicalSize includes the terminator: a text field of physical size 21 takes 20 characters.
    // A longer text is refused here, which also keeps ConstantToKey inside its buffer.
    if (static_cast<int32_t>(ConstantText(constant).size()) > static_cast<int32_t>(field.PhysicalSize) - 1) {
      return false;
    }
  } else {
    // The constant's bytes are taken as the field's bytes without conversion, so the types must be
    // the same. Prefix and case options have no meaning outside text.
    if (constant->DataType != field.DataType || partialLength != 0 || caseInsensitive) return false;
    if (field.DataType == dtBytes || field.DataType == dtVarBytes || field.DataType == dtBlob) return false;
    if (constant->ValueCapacity() < static_cast<int32_t>(field.PhysicalSize)) return false;
  }
  if (op == opNotEqual) {
    // The live records without the equal ones (NULLs included).
    if (!ComparisonRanges(index, opEqual, column, constant, partialLength, caseInsensitive, ranges)) return false;
    // Set only after the equality was served. The scan applies the ranges and the key check first
    // and inverts afterwards, so the complement also covers keys the check refused.
    ranges.Complement = true;
    return true;
  }

  // The value's segment in key form.
  std::vector<uint8_t> value(keyBytes, 0);
  value[0] = 1;
  ConstantToKey(field, constant, value.data(), keys.CaseInsensitive, locale);

  if (isString && (partialLength != 0 || caseInsensitive) && locale != 0) {
    // A collation orders no prefix (nor text without case) as one run of
    // keys: every value key is checked against the comparison itself.
    if (op != opEqual) return false;
    // A copy of the text, because the key check is run after this method has returned and the
    // constant's buffer may hold another value by then.
    const std::string text(ConstantText(constant));
    const int32_t keySize = first.KeySize;
    ranges.Ranges.push_back(markerRange(1));
    // Skips the marker byte and compares at most the first field's bytes, so later key fields do
    // not reach the comparison.
    ranges.KeyCheck = [locale, text, keySize, partialLength, caseInsensitive](const uint8_t* key) {
      const char* chars = reinterpret_cast<const char*>(key + 1);
      const std::string_view stored(chars, strnlen(chars, static_cast<size_t>(keySize)));
      return LocaleCompare(locale, stored, text, partialLength, caseInsensitive) == 0;
    };
    return true;
  }
  if (op == opEqual) {
    // Counts the marker byte: a prefix of 2 characters fixes the first 3 bytes and leaves the rest
    // open. A whole value fixes the full segment, so on an index over two fields the range holds
    // all values of the second.
    const int32_t significant = partialLength != 0 ? partialLength + 1 : segment;
    // The key does not hold enough characters to decide a longer prefix.
    if (partialLength != 0 && partialLength > first.KeySize) return false;
    TKeyRanges::TRange equal;
    equal.Low = value;
    keys.PadKeyLow(equal.Low.data(), significant);
    equal.High = std::move(value);
    keys.PadKeyHigh(equal.High.data(), significant);
    ranges.Ranges.push_back(std::move(equal));
    return true;
  }
  // A prefix or caseless ordering is no plain interval of the keys.
  if (partialLength != 0 || caseInsensitive) return false;

  // Orderings: an interval of values, mapped onto the index's order.
  const bool greater = op == opGreater || op == opGreaterEqual;
  const bool strict = op == opGreater || op == opLess;
  TKeyRanges::TRange interval = markerRange(1);
  // In the index's order the bound is the low end for "greater" on an
  // ascending field and for "less" on a descending one.
  const bool boundIsLow = greater != descending;
  std::vector<uint8_t>& end = boundIsLow ? interval.Low : interval.High;
  // Only the bound's end is replaced. The other keeps the limit of the non-null keys, so the
  // interval runs to the first or last value and leaves NULLs out.
  end = value;
  // Decides on which side of the equal keys the end falls. On an ascending index, > 5 pads its low
  // end high and so starts behind the 5s, while >= 5 pads it low and includes them. < 5 pads its
  // high end low and stops before the 5s, and <= 5 pads it high.
  if (strict == boundIsLow) {
    keys.PadKeyHigh(end.data(), segment);
  } else {
    keys.PadKeyLow(end.data(), segment);
  }
  ranges.Ranges.push_back(std::move(interval));
  if (strict) {
    // A key exactly at the padded bound has the bound's value.
    const TKeyDescriptor* layout = &keys;
    // The check points at the key layout inside the cached index entry, so these ranges must not
    // be used after Index() has rebuilt that slot.
    ranges.KeyCheck = [layout, bound = std::move(value), segment](const uint8_t* key) {
      return layout->CompareKeys(key, bound.data(), segment) != 0;
    };
  }
  if (isString) {
    // The evaluator orders a NULL text as the empty text.
    const int order = LocaleCompare(locale, std::string_view(), ConstantText(constant), 0, false);
    bool emptyPasses = false;
    switch (op) {
      case opGreater: emptyPasses = order > 0; break;
      case opGreaterEqual: emptyPasses = order >= 0; break;
      case opLess: emptyPasses = order < 0; break;
      default: emptyPasses = order <= 0; break;
    }
    // Name < 'A' lets the empty text pass and so adds the null keys; Name > 'A' does not. They
    // must come second, since the BETWEEN code takes the first range for the value interval.
    if (emptyPasses) ranges.Ranges.push_back(markerRange(0));
  }
  return true;
}

// Recognises UPPER(column) compared without case in byte order (locale 0). The constant must be in
// its own upper form, because the keys it is compared with are upper case.
bool TFilterOptimizer::IsUpperKeyComparison(const TExpToken* node) const {
  if (node->Kind != kindBinary || node->CaseInsensitive == 0 || host_.Locale() != 0) return false;
  const TExpToken* tested = node->Left;
  const TExpToken* constant = node->Right;
  // The argument is read only after IsCaseConversionOfField has accepted the token.
  if (!IsCaseConversionOfField(tested) || tested->Operator != fnUpper || tested->Arguments[0]->DataType != dtString)
    return false;
  return IsOwnUpperForm(0, constant);
}

// Fills in the index slot and key ranges that answer a single condition. On false the slot and
// some ranges may already be set, so a caller has to drop the condition.
bool TFilterOptimizer::ServedCondition(const TExpToken* node, TCondition& condition) {
  if (node == nullptr) return false;
  if (IsComparison(node) || IsCompareOperator(node)) {
    const TExpToken* tested = node->Left;
    const TExpToken* constant = node->Right;
    // The constant must be the right operand; a comparison with the column on the right is not
    // served.
    if (tested == nullptr || constant == nullptr || constant->Kind != kindConstant) return false;
    const TExpToken* column = nullptr;
    bool caseInsensitive = false;
    if (tested->Kind == kindColumn) {
      column = tested;
      caseInsensitive = node->Kind == kindCompare && node->CaseInsensitive != 0;
    } else if (IsCaseConversionOfField(tested) && node->CaseInsensitive != 0 && node->Kind == kindCompare) {
      column = tested->Arguments[0];
      caseInsensitive = true;
    } else if (IsUpperKeyComparison(node)) {
      // The keys of an index without case are UPPER(column) in byte order:
      // the comparison is a plain range of them.
      column = tested->Arguments[0];
      // Asks for an index without case, yet passes on a case-sensitive comparison: the constant is
      // upper case already, and ComparisonRanges refuses caseless orderings.
      const int slot = SelectIndexForField(column->FieldNumber, true, false);
      if (slot < 0) return false;
      condition.Slot = slot;
      return ComparisonRanges(Index(slot), node->Operator, column, constant, 0, false, condition.Ranges);
    } else {
      return false;
    }
    // Case is dropped for other types, since ComparisonRanges would refuse the comparison because
    // of it.
    if (column->DataType != dtString) caseInsensitive = false;
    const int slot = SelectIndexForField(column->FieldNumber, caseInsensitive, false);
    if (slot < 0) return false;
    condition.Slot = slot;
    const int32_t partial = node->Kind == kindCompare ? node->PartialLength : 0;
    return ComparisonRanges(Index(slot), node->Operator, column, constant, partial, caseInsensitive,
                            condition.Ranges);
  }
  if (node->Kind != kindExtended) return false;
  const TExpToken* column = node->GetArgument(0);
  if (column == nullptr || column->Kind != kindColumn) return false;
  // One operand that is not a constant refuses the whole list, as its value could differ from
  // record to record.
  for (size_t i = 1; i < node->ArgumentCount(); ++i) {
    const TExpToken* item = node->GetArgument(i);
    if (item == nullptr || item->Kind != kindConstant) return false;
  }
  const bool inList = node->Operator == opInList || node->Operator == opNotInList;
  const bool between = node->Operator == opBetween || node->Operator == opNotBetween;
  if (!inList && !between) return false;
  const int slot = SelectIndexForField(column->FieldNumber, false, false);
  if (slot < 0) return false;
  TSlotIndex& index = Index(slot);
  condition.Slot = slot;
  if (inList) {
    if (node->ArgumentCount() < 2) return false;
    for (size_t i = 1; i < node->ArgumentCount(); ++i) {
      TKeyRanges item;
      // Each value is served as an equality. The list has a single key check and a single
      // complement flag for all its ranges, so an item bringing its own could not be merged.
      if (!ComparisonRanges(index, opEqual, column, node->GetArgument(i), 0, false, item) || item.KeyCheck ||
          item.Complement) {
        return false;
      }
      // A repeated value only adds its range again, which sets the same bits when scanned.
      for (const auto& range : item.Ranges) condition.Ranges.Ranges.push_back(range);
    }
    condition.Ranges.Complement = node->Operator == opNotInList;
    return true;
  }
  // BETWEEN: the values from the low bound up to the high one.
  if (node->ArgumentCount() != 3) return false;
  TKeyRanges low;
  TKeyRanges high;
  if (!ComparisonRanges(index, opGreaterEqual, column, node->GetArgument(1), 0, false, low) ||
      !ComparisonRanges(index, opLessEqual, column, node->GetArgument(2), 0, false, high)) {
    return false;
  }
  if (low.Ranges.empty() || high.Ranges.empty()) return false;
  // Each side holds its value interval first and, for a text side that
  // lets the empty text pass, the null keys second.
  const TKeyDescriptor& keys = index.Keys;
  TKeyRanges::TRange both;
  // Takes the later of the two low ends, and below the earlier of the two high ends. This holds
  // for descending indexes too: for BETWEEN 3 AND 7 the >= 3 side ends at 3 and the <= 7 side
  // starts at 7, which leaves 7 down to 3.
  const bool lowFirst = keys.CompareKeys(low.Ranges[0].Low.data(), high.Ranges[0].Low.data(), keys.KeyLength) >= 0;
  both.Low = lowFirst ? low.Ranges[0].Low : high.Ranges[0].Low;
  const bool lowLast = keys.CompareKeys(low.Ranges[0].High.data(), high.Ranges[0].High.data(), keys.KeyLength) <= 0;
  both.High = lowLast ? low.Ranges[0].High : high.Ranges[0].High;
  // Bounds given the wrong way round, as in BETWEEN 7 AND 3, leave the low end above the high one.
  // Counting and scanning skip such a range, so it matches nothing.
  condition.Ranges.Ranges.push_back(both);
  // The null keys pass only when both sides let the empty text pass.
  if (low.Ranges.size() > 1 && high.Ranges.size() > 1) condition.Ranges.Ranges.push_back(low.Ranges[1]);
  condition.Ranges.Complement = node->Operator == opNotBetween;
  return true;
}

// ---- TEXTSEARCH through the text index -------------------------------------------

bool TFilterOptimizer::TextSearchRanges(const TExpToken* node, std::vector<TKeyRanges>& words) {
  // Accepts only a text search compared as equal to a true constant and gives one set of ranges
  // per search word, all of which a record must match. True with no words means that only stop
  // words, or none at all, were searched for. On false the list may be partly filled and must be
  // ignored.
  words.clear();
  if (node == nullptr || node->Kind != kindBinary || node->Operator != opEqual) return false;
  const TExpToken* call = node->Left;
  const TExpToken* truth = node->Right;
  if (call == nullptr || !IsTextSearchCall(call) || truth == nullptr || truth->Kind != kindConstant ||
      truth->IsNull != 0 || !IsConditionTrue(truth)) {
    return false;
  }
  TExpToken* search = call->GetArgument(0);
  const TExpToken* column = call->GetArgument(1);
  // The search text is evaluated once, without a record, so it must not depend on any field.
  if (search == nullptr || column == nullptr || column->Kind != kindColumn || ExpressionHasFields(search)) return false;
  TDataTable* table = host_.Table();
  if (table == nullptr || host_.Modes().Restructure || !host_.IsTextIndexedField(column->FieldNumber) ||
      table->GetIndexDefinition(kFullTextSlot).KeyFieldCount < 1) {
    return false;
  }
  EvaluateExpression(search, nullptr, host_.ExpressionOwner(), host_.Locale(), ReadFieldForExpression);
  std::string text;
  if (search->IsNull == 0 && search->Value() != nullptr) {
    const char* chars = reinterpret_cast<const char*>(search->Value());
    // DataSize counts the terminator: size 6 means 5 characters. It is capped by the buffer, and
    // the lower limit of 0 keeps an empty size from turning into a huge unsigned length.
    const auto length = static_cast<size_t>(std::max(0, std::min(search->DataSize, search->ValueCapacity()) - 1));
    text.assign(chars, strnlen(chars, length));
  }
  TLocaleStringList wanted;
  host_.TextWords().SplitWords(column->Name, text, wanted, false, true, false);
  const TLocaleStringList& stopWords = host_.GetTextIndexStopWords();
  const uint32_t locale = host_.Locale();
  TSlotIndex& index = Index(kFullTextSlot);
  for (int i = 0; i < wanted.Count(); ++i) {
    std::string word = wanted[i];
    // A trailing * asks for words that begin with the rest: data* looks for the prefix data.
    const bool prefix = !word.empty() && word.back() == '*';
    if (prefix) {
      word.pop_back();
      // Stop words have no keys: a prefix one of them begins with matches
      // texts the index cannot show.
      for (int k = 0; k < stopWords.Count(); ++k) {
        if (LocaleCompare(locale, stopWords[k], word, static_cast<int>(word.size()), true) == 0) return false;
      }
    } else {
      int found = 0;
      // A whole stop word is passed over: it has no keys, so demanding it would empty the result.
      if (stopWords.Find(word, found)) continue;
    }
    TKeyRanges ranges;
    TKeyRanges::TRange range;
    // Key layout: marker in byte 0, field number in bytes 1 and 2, word from byte 3. The buffer
    // has room for at least 64 bytes, so a word of full length fits even if the key is shorter.
    range.Low.assign(std::max<size_t>(index.Keys.KeyLength, 3 + kTextWordBytes), 0);
    range.Low[0] = 1;
    WordToKeyBytes(static_cast<uint16_t>(column->FieldNumber), range.Low.data() + 1);
    std::string upper = word;
    LocaleUpperCase(locale, upper);
    // Measured after upper-casing, the form that is copied into the key. A longer word does not
    // fit there, so the search goes to the record scan.
    if (upper.size() > kTextWordBytes) return false;
    // Copied once the marker and field number are in place, so both ends stay within the same
    // field.
    range.High = range.Low;
    if (prefix && locale != 0) {
      // A collation orders no prefix as one run of keys: every word of the
      // field is checked.
      index.Keys.PadKeyLow(range.Low.data(), 3);
      index.Keys.PadKeyHigh(range.High.data(), 3);
    } else {
      std::memcpy(range.Low.data() + 3, upper.data(), upper.size());
      std::memcpy(range.High.data() + 3, upper.data(), upper.size());
      const int32_t position = prefix ? static_cast<int32_t>(3 + upper.size()) : 3 + kTextWordBytes;
      index.Keys.PadKeyLow(range.Low.data(), position - 2);
      index.Keys.PadKeyHigh(range.High.data(), position - 2);
    }
    if (prefix) {
      // Holds its own copy of the word, as the ranges are used after this loop has ended.
      ranges.KeyCheck = [locale, word](const uint8_t* key) {
        const char* chars = reinterpret_cast<const char*>(key + 3);
        const std::string_view stored(chars, strnlen(chars, kTextWordBytes));
        return LocaleCompare(locale, stored, word, static_cast<int>(word.size()), true) == 0;
      };
    }
    ranges.Ranges.push_back(std::move(range));
    words.push_back(std::move(ranges));
  }
  return true;
}

// Narrows the incoming set word by word, so a record stays only if it has them all. In full mode
// the caller must have set all bits beforehand, because nothing is added here.
void TFilterOptimizer::ResolveTextSearch(const std::vector<TKeyRanges>& words, TRecordsBitmap& bitmap,
                                         TScanMode mode) {
  for (const TKeyRanges& word : words) {
    TRecordsBitmap served;
    ScanKeyRanges(kFullTextSlot, word, served);
    // The scan sizes its set by the record count it finds, which may have grown since the bitmap
    // was made. Both are brought to one size before they are combined.
    if (served.RecordCount() != bitmap.RecordCount()) served.SetSize(bitmap.RecordCount());
    bitmap.AndBitmap(served);
  }
  // Without any words the bitmap still has every slot set, free ones included; the live set takes
  // those out.
  if (mode == TScanMode::Full) MarkLive(bitmap);
}

namespace {

// Calls visit on each operand of root's AND chain (depth first, the right
// operand first) until it returns true; true then.
template <class Visit>
bool VisitAndTerms(const TExpToken* root, Visit visit) {
  // An explicit stack in place of recursion. For (A AND B) AND C the visits are C, B, A.
  std::vector<const TExpToken*> pending{root};
  while (!pending.empty()) {
    const TExpToken* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (node->Kind == kindBinary && node->Operator == opAnd) {
      pending.push_back(node->Left);
      pending.push_back(node->Right);
      continue;
    }
    if (visit(node)) return true;
  }
  return false;
}

}  // namespace

// Finds one stretch of the slot's keys that holds every record passing root. Each served AND term
// gives the hull of its ranges, and the hulls are intersected: x >= 3 AND x <= 7 gives 3 to 7.
// Returns false when no term helps. Contradicting terms can leave low above high, a stretch
// without keys.
bool TFilterOptimizer::KeySpan(const TExpToken* root, int slot, std::vector<uint8_t>& low,
                               std::vector<uint8_t>& high, bool* exact) {
  low.clear();
  high.clear();
  bool every = true;
  VisitAndTerms(root, [&](const TExpToken* node) {
    TCondition condition;
    if (!ExpressionHasFields(node) || !ServedCondition(node, condition) || condition.Slot != slot ||
        condition.Ranges.Complement || condition.Ranges.Ranges.empty()) {
      // A term that gives no range is passed over. The stretch then only stays wider than the
      // filter, so it is still correct but no longer exact.
      every = false;
      // False keeps the walk going to the remaining terms.
      return false;
    }
    // Exact means that each key in the stretch passes. IN (2, 9) spans 2 to 9 with values between
    // that fail, and a key check or a level below 2 leaves something to test as well.
    if (condition.Ranges.Ranges.size() != 1 || condition.Ranges.KeyCheck || node->OptimizeLevel != 2) every = false;
    const TKeyDescriptor& keys = Index(slot).Keys;
    const int32_t length = keys.KeyLength;
    const std::vector<uint8_t>* first = nullptr;
    const std::vector<uint8_t>* last = nullptr;
    for (const auto& range : condition.Ranges.Ranges) {
      // The hull: the lowest low end and the highest high end of the term's ranges.
      if (first == nullptr || keys.CompareKeys(range.Low.data(), first->data(), length) < 0) first = &range.Low;
      if (last == nullptr || keys.CompareKeys(range.High.data(), last->data(), length) > 0) last = &range.High;
    }
    // Intersects with the terms before: the higher low end and, below, the lower high end win.
    if (low.empty() || keys.CompareKeys(first->data(), low.data(), length) > 0) low = *first;
    if (high.empty() || keys.CompareKeys(last->data(), high.data(), length) < 0) high = *last;
    return false;
  });
  if (exact != nullptr) *exact = every && !low.empty();
  return !low.empty();
}

// For a root that the ranges of one index answer completely. An AND qualifies only if both sides
// test the same field through the same slot. Text searches and complements are refused, as the
// result must be a set of ranges to walk. A key check may come with the ranges and has to be
// applied by whoever walks them.
bool TFilterOptimizer::ServedRanges(const TExpToken* root, int& slot, TKeyRanges& ranges) {
  if (root == nullptr || root->OptimizeLevel != 2 || !ExpressionHasFields(root)) return false;
  std::vector<TKeyRanges> words;
  if (TextSearchRanges(root, words)) return false;
  TCondition condition;
  const bool served = root->Kind == kindBinary && root->Operator == opAnd
                          ? IntersectConditions(root->Left, root->Right, condition)
                          : ServedCondition(root, condition);
  if (!served || condition.Ranges.Complement || Index(condition.Slot).Definition.FullText) return false;
  slot = condition.Slot;
  ranges = std::move(condition.Ranges);
  return true;
}

// True for an equality that can match one index entry at most: the index is unique and both ends
// of the range are the same key. On a unique index over two fields, a value for the first alone
// leaves the second open, the ends differ and the answer is false. The node must not be null.
bool TFilterOptimizer::SingleKeyCondition(const TExpToken* node, TCondition& condition) {
  const TExpToken* constant = node->Right;
  if ((node->Kind != kindBinary && node->Kind != kindCompare) || node->Operator != opEqual || constant == nullptr ||
      constant->Kind != kindConstant || constant->IsNull != 0 || !ExpressionHasFields(node))
    return false;
  if (!ServedCondition(node, condition) || condition.Ranges.Complement || condition.Ranges.Ranges.size() != 1)
    return false;
  const TSlotIndex& index = Index(condition.Slot);
  const TKeyRanges::TRange& range = condition.Ranges.Ranges.front();
  return index.Definition.Unique && !index.Definition.FullText &&
         index.Keys.CompareKeys(range.Low.data(), range.High.data(), index.Keys.KeyLength) == 0;
}

// Gives the key of the first AND term that SingleKeyCondition accepts, in the order VisitAndTerms
// takes them, and its slot; -1 with an empty key when there is none.
int TFilterOptimizer::SingleKey(const TExpToken* root, std::vector<uint8_t>& key) {
  key.clear();
  int slot = -1;
  VisitAndTerms(root, [&](const TExpToken* node) {
    TCondition condition;
    if (!SingleKeyCondition(node, condition)) return false;
    key = condition.Ranges.Ranges.front().Low;
    slot = condition.Slot;
    return true;
  });
  return slot;
}

// A short way for a filter run again with a new constant: if the tree, table, definitions and
// locale are those remembered in singleKey_, only the constant's bytes are made into a key. The
// node pointers are compared before anything is read through the remembered column.
bool TFilterOptimizer::KeptSingleKey(const TExpToken* root, const uint8_t*& key) {
  const TSingleKeyShape& kept = singleKey_;
  const TDataTable* table = host_.Table();
  if (kept.Root == nullptr || root != kept.Root || root->Left != kept.Column || root->Right != kept.Constant ||
      root->Kind != kept.Kind || root->Operator != opEqual || root->PartialLength != 0 ||
      root->CaseInsensitive != kept.CaseInsensitive ||
      kept.Column->FieldNumber != kept.FieldNumber || table != kept.Table || table == nullptr ||
      table->IndexFile().DefinitionsStamp() != kept.DefinitionsStamp || host_.Locale() != kept.Locale)
    return false;
  // The matching definitions stamp above means the remembered slot still has the same index.
  TSlotIndex& index = Index(kept.Slot);
  const TExpToken* constant = kept.Constant;
  const TFieldDefinition& field = index.First().Definition;
  const bool isString = field.DataType == dtString;
  // As ComparisonRanges decides an equality's value.
  if (constant->Kind != kindConstant || constant->IsNull != 0 || IsNullConstant(constant) ||
      constant->OutOfRange != 0)
    return false;
  if (isString) {
    if (constant->DataType != dtString ||
        static_cast<int32_t>(ConstantText(constant).size()) > static_cast<int32_t>(field.PhysicalSize) - 1)
      return false;
  } else if (constant->DataType != field.DataType || field.DataType == dtBytes || field.DataType == dtVarBytes ||
             field.DataType == dtBlob || constant->ValueCapacity() < static_cast<int32_t>(field.PhysicalSize)) {
    return false;
  }
  const TKeyDescriptor& keys = index.Keys;
  const int32_t segment = index.SegmentLength();
  const size_t keyBytes = std::max<size_t>({keys.KeyLength, static_cast<size_t>(segment), field.PhysicalSize + 1u});
  // The returned key points into this member buffer and holds until the next call refills it.
  singleKeyBytes_.assign(keyBytes, 0);
  singleKeyBytes_[0] = 1;
  ConstantToKey(field, constant, singleKeyBytes_.data(), keys.CaseInsensitive, kept.Locale);
  // Padding one way is enough: the remembered condition had equal low and high ends, so no open
  // bytes are left in the key.
  keys.PadKeyLow(singleKeyBytes_.data(), segment);
  key = singleKeyBytes_.data();
  return true;
}

// Answers an equality on a unique index with one tree search in place of a range scan. False means
// that root is no such condition, and the bitmap is untouched. True means that the bitmap holds
// the answer, one record at most. The entry's slot stays -1 when the key does not exist.
bool TFilterOptimizer::ResolveSingleKey(const TExpToken* root, TRecordsBitmap& bitmap, TFoundEntry& entry,
                                        int leafSlot) {
  entry.Slot = -1;
  entry.Leaf.Clear();
  if (root == nullptr || root->OptimizeLevel != 2) return false;
  // The tree served last time: only its new value is made into the key.
  TCondition condition;
  const uint8_t* key = nullptr;
  if (KeptSingleKey(root, key)) {
    condition.Slot = singleKey_.Slot;
  } else {
    // Forgotten first, so that a root which does not qualify leaves no older tree behind.
    singleKey_ = {};
    if (!SingleKeyCondition(root, condition) || condition.Ranges.KeyCheck) return false;
    key = condition.Ranges.Ranges.front().Low.data();
    const TDataTable* table = host_.Table();
    // A plain column's equality is kept (not UPPER forms, nor a prefix).
    if (root->Left->Kind == kindColumn && root->PartialLength == 0 && table != nullptr) {
      // Filled in by position, so the order here must follow the members of TSingleKeyShape.
      singleKey_ = {root,
                    root->Left,
                    root->Right,
                    root->Kind,
                    root->CaseInsensitive,
                    root->Left->FieldNumber,
                    condition.Slot,
                    table,
                    table->IndexFile().DefinitionsStamp(),
                    host_.Locale()};
    }
  }
  TSlotIndex& index = Index(condition.Slot);
  const int32_t length = index.Keys.KeyLength;
  // Read once, so each attempt sizes the bitmap alike and the record number below is tested
  // against the same count.
  const auto count = static_cast<int32_t>(host_.GetPhysicalRecordCount());
  for (int attempt = 0; attempt < kMaxRestarts; ++attempt) {
    bitmap.SetSize(count);
    bitmap.ClearAll();
    TTreePosition position;
    bool found = false;
    // The cursor's index: its entry copied from the page the search reached.
    TLeafCopy* leaf = condition.Slot == leafSlot ? &entry.Leaf : nullptr;
    if (!index.Tree->Search(TTreeSearch::Exact, key, length, false, position, found, leaf)) {
      // A failed search means the index changed underneath; the leaf copy is dropped before the
      // next try, so it cannot be taken for a good one.
      entry.Leaf.Clear();
      continue;
    }
    if (!found) {
      entry.Leaf.Clear();
      // A missing key is a full answer: no record passes, and the bitmap has been cleared.
      return true;
    }
    int32_t record = 0;
    if (leaf != nullptr) {
      std::memcpy(entry.Key.data(), leaf->Key(position.Slot), static_cast<size_t>(length));
      record = leaf->Record(position.Slot);
    } else if (!index.Tree->ReadEntry(position, entry.Key.data(), record)) {
      continue;
    }
    // What was read holds while the stamp stays (a leaf copy's rule).
    entry.Stamp = index.Tree->ChangeStamp();
    entry.Slot = condition.Slot;
    entry.Record = record;
    entry.LeafSlot = position.Slot;
    entry.Ordinal = position.Ordinal;
    // A record added after the count was read has no bit in this bitmap.
    if (record >= 1 && record <= count) bitmap.SetBit(record);
    // The entry keeps what the index said even if the live set takes the record's bit out again.
    MarkLive(bitmap);
    return true;
  }
  // As ScanKeyRanges: what keeps failing once the table was read-locked is
  // the index.
  TErrorNames names;
  names.TableName = host_.GetDisplayTableName();
  names.DatabaseName = host_.DatabaseDisplayName();
  // Relied on not to return: no result follows it.
  GetDataEngine()->RaiseError(KORVEX_INDEXCORRUPT, names);
}

// ---- Counting and collecting keys -------------------------------------------------

int32_t TFilterOptimizer::CountKeys(int slot, const TKeyRanges& ranges) {
  // Counts from the ordinals of each range's two ends, without walking the keys between them:
  // positions 11 and 40 make 30 keys. The key check is not run and overlapping ranges are counted
  // twice, so the result serves as an estimate only.
  TSlotIndex& index = Index(slot);
  const int32_t length = index.Keys.KeyLength;
  int64_t total = 0;
  for (const auto& range : ranges.Ranges) {
    if (index.Keys.CompareKeys(range.Low.data(), range.High.data(), length) > 0) continue;
    for (int attempt = 0; attempt < kMaxRestarts; ++attempt) {
      TTreePosition low;
      TTreePosition high;
      bool found = false;
      TKeyBuffer key;
      int32_t record = 0;
      // A disturbed search is tried again. If all tries fail, the range adds nothing and no error
      // is raised.
      if (!index.Tree->Search(TTreeSearch::LowerBound, range.Low.data(), length, false, low, found)) continue;
      if (!low.IsSet()) break;
      if (!index.Tree->ReadEntry(low, key.data(), record)) continue;
      // The search may stop on a key just below the bound, which is then not counted; the high end
      // is corrected the other way.
      const int32_t first = low.Ordinal + (index.Keys.CompareKeys(key.data(), range.Low.data(), length) < 0 ? 1 : 0);
      if (!index.Tree->Search(TTreeSearch::UpperBound, range.High.data(), length, false, high, found)) continue;
      if (!index.Tree->ReadEntry(high, key.data(), record)) continue;
      const int32_t last = high.Ordinal - (index.Keys.CompareKeys(key.data(), range.High.data(), length) > 0 ? 1 : 0);
      // With no key inside the range the corrected ends cross: if both searches land on ordinal 2,
      // a key above the range, first is 2 and last is 1, and nothing is added.
      if (last >= first) total += last - first + 1;
      break;
    }
  }
  // Taken from the physical record count, which includes free slots. The lower limit matters
  // because ranges counted twice could exceed it.
  if (ranges.Complement) total = std::max<int64_t>(0, int64_t{host_.GetPhysicalRecordCount()} - total);
  return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

// Replaces the bitmap with the records whose keys lie in the ranges and pass the key check. It
// walks the chain of leaves while others may be changing it, so each sign of a change discards all
// bits and starts again from the first range. Running out of tries raises the corrupt index error.
void TFilterOptimizer::ScanKeyRanges(int slot, const TKeyRanges& ranges, TRecordsBitmap& bitmap) {
  TSlotIndex& index = Index(slot);
  const int32_t length = index.Keys.KeyLength;
  const auto count = static_cast<int32_t>(host_.GetPhysicalRecordCount());
  // The last key of the leaf walked before.
  thread_local std::vector<uint8_t> last;
  last.assign(static_cast<size_t>(std::max(length, 1)), 0);
  bool done = false;
  for (int attempt = 0; attempt < kMaxRestarts && !done; ++attempt) {
    bitmap.SetSize(count);
    bitmap.ClearAll();
    done = true;
    for (const auto& range : ranges.Ranges) {
      // A range whose ends are reversed holds no keys.
      if (index.Keys.CompareKeys(range.Low.data(), range.High.data(), length) > 0) continue;
      TTreePosition position;
      bool found = false;
      if (!index.Tree->Search(TTreeSearch::LowerBound, range.Low.data(), length, false, position, found)) {
        done = false;
        break;
      }
      if (!position.IsSet()) continue;
      // Walk the leaves in place from the lower bound to the high key.
      uint32_t page = position.Page;
      int32_t slotInLeaf = position.Slot;
      // 0 stands for the first leaf, which has no walked neighbour to be checked against.
      uint32_t prior = 0;
      bool finished = false;
      // Keys come in order: once one reaches the low key, the rest do.
      bool pastLow = false;
      while (!finished && page != 0) {
        // Lives for one pass of the loop, so the page is released before the next one is fetched,
        // on breaks as well.
        TStorePage held(*index.Pages, page);
        TIndexPage* leaf = held.get();
        const int32_t entries = leaf != nullptr ? leaf->GetKeyCount() : 0;
        // A chain that leads back is taken for a change.
        if (entries == 0 || !PageIsLeaf(leaf->GetPageType()) ||
            (prior != 0 && (leaf->GetPriorPage() != prior ||
                            index.Keys.CompareKeys(last.data(), leaf->GetKey(1), length) >= 0))) {
          done = false;
          break;
        }
        int32_t stride = 0;
        int32_t numberOffset = 0;
        // Where the page can show its entries as one block, entry s is at (s - 1) * stride with
        // its record number at numberOffset. A layout too small for the key and the 4-byte number
        // is not used, and entries are fetched one at a time.
        const uint8_t* block = leaf->EntryBlock(entries, stride, numberOffset);
        if (block != nullptr && (stride < length || numberOffset < length || numberOffset + 4 > stride))
          block = nullptr;
        const auto keyAt = [&](int32_t s) {
          return block != nullptr ? block + static_cast<size_t>(s - 1) * stride : leaf->GetKey(s);
        };
        // A leaf whose last key is not past the high key holds no key past
        // it: its keys need no test against it.
        const bool wholeLeaf = index.Keys.CompareKeys(keyAt(entries), range.High.data(), length) <= 0;
        // Slots count from 1, and a search position may be 0 when it falls before the first entry.
        for (int32_t s = std::max(slotInLeaf, 1); s <= entries; ++s) {
          const uint8_t* key = keyAt(s);
          if (!pastLow) {
            // The lower-bound search may stop on a key below the range, so keys are skipped until
            // the first one inside.
            if (index.Keys.CompareKeys(key, range.Low.data(), length) < 0) continue;
            pastLow = true;
          }
          if (!wholeLeaf && index.Keys.CompareKeys(key, range.High.data(), length) > 0) {
            finished = true;
            break;
          }
          // Goes on to the next key, since the keys a check accepts need not lie side by side.
          if (ranges.KeyCheck && !ranges.KeyCheck(key)) continue;
          const int32_t record =
              block != nullptr ? static_cast<int32_t>(LoadU32(key + numberOffset)) : leaf->GetKeyRecord(s);
          // Entries of records added after the count was read have no bit to set.
          if (record >= 1 && record <= count) bitmap.SetBit(record);
        }
        if (finished) break;
        // Copied while the page is still held; the next leaf must begin with a greater key.
        std::memcpy(last.data(), keyAt(entries), static_cast<size_t>(length));
        prior = page;
        page = leaf->GetNextPage();
        slotInLeaf = 1;
      }
      if (!done) break;
    }
  }
  // What keeps failing once the table was read-locked is the index: an
  // empty set would hide it.
  if (!done) {
    TErrorNames names;
    names.TableName = host_.GetDisplayTableName();
    names.DatabaseName = host_.DatabaseDisplayName();
    GetDataEngine()->RaiseError(KORVEX_INDEXCORRUPT, names);
  }
  if (ranges.Complement) {
    // The inverted set also contains free slots, so it has to be cut down to the live records.
    bitmap.Invert();
    MarkLive(bitmap);
  }
}

// The reference holds until the slot's cached entry is rebuilt.
const TKeyDescriptor& TFilterOptimizer::IndexKeys(int slot) { return Index(slot).Keys; }

// Appends, in key order, the chosen stretch of key bytes for each record of the set, and the
// matching record numbers if asked. It walks the whole index once and does not start again: false
// means a change was met or the request was bad, and what was appended by then is only part of the
// result.
bool TFilterOptimizer::CollectKeys(int slot, const TRecordsBitmap& records, int32_t from, int32_t bytes,
                                   TRecordBytes& keys, platform::os::TLargeVector<int32_t>* numbers) {
  TSlotIndex& index = Index(slot);
  const int32_t length = index.Keys.KeyLength;
  const int32_t count = records.RecordCount();
  const uint32_t* bits = records.Bits();
  if (from < 0 || bytes <= 0 || from + bytes > length) return false;
  if (count == 0 || bits == nullptr) return true;
  // Bit n stands for record n + 1: record 33 is bit 0 of word 1. The range is tested before the
  // word is read.
  const auto held = [bits, count](int32_t record) {
    const auto n = static_cast<uint32_t>(record - 1);
    return record >= 1 && record <= count && ((bits[n >> 5] >> (n & 31)) & 1) != 0;
  };
  // Room for every record of the set, taken back to what the walk met.
  const auto size = static_cast<size_t>(bytes);
  const size_t room = static_cast<size_t>(records.CountSet());
  const size_t keysAt = keys.size();
  const size_t numbersAt = numbers != nullptr ? numbers->size() : 0;
  keys.Reserve(keysAt + room * size);
  // Sized in advance, so the raw pointers taken below stay good: neither vector grows during the
  // walk.
  keys.SetSize(keysAt + room * size);
  if (numbers != nullptr) numbers->resize(numbersAt + room);
  uint8_t* keyTo = keys.data() + keysAt;
  int32_t* numberTo = numbers != nullptr ? numbers->data() + numbersAt : nullptr;
  size_t met = 0;
  // Cuts both vectors back to the entries actually taken, on each way out of the method. Met
  // refers to the running counter, so the destructor sees its final value.
  struct TFit {
    TRecordBytes& Keys;
    platform::os::TLargeVector<int32_t>* Numbers;
    size_t KeysAt, NumbersAt, Size;
    const size_t& Met;
    ~TFit() {
      Keys.SetSize(KeysAt + Met * Size);
      if (Numbers != nullptr) Numbers->resize(NumbersAt + Met);
    }
  } fit{keys, numbers, keysAt, numbersAt, size, met};
  // More entries than records in the set: an entry twice.
  const auto take = [&](const uint8_t* key, int32_t record) {
    // Without this limit a record found twice would write past the space set aside.
    if (met == room) return false;
    CopyFew(keyTo + met * size, key + from, size);
    if (numberTo != nullptr) numberTo[met] = record;
    ++met;
    return true;
  };
  TTreePosition position;
  if (!index.Tree->First(position)) return false;
  TKeyBuffer last{};
  uint32_t prior = 0;
  for (uint32_t page = position.Page; page != 0;) {
    TStorePage stored(*index.Pages, page);
    TIndexPage* leaf = stored.get();
    const int32_t entries = leaf != nullptr ? leaf->GetKeyCount() : 0;
    if (entries == 0 || !PageIsLeaf(leaf->GetPageType()) ||
        (prior != 0 && (leaf->GetPriorPage() != prior ||
                        index.Keys.CompareKeys(last.data(), leaf->GetKey(1), length) >= 0)))
      return false;
    int32_t stride = 0;
    int32_t numberOffset = 0;
    const uint8_t* block = leaf->EntryBlock(entries, stride, numberOffset);
    if (block != nullptr && (stride < length || numberOffset < length || numberOffset + 4 > stride)) block = nullptr;
    if (block != nullptr) {
      // The test covers the worst case of taking each entry, so even a write that is not kept
      // stays in bounds. With room for 100 and 40 taken, a page of 60 entries goes this way and
      // one of 61 goes the checked way.
      if (room - met >= static_cast<size_t>(entries)) {
        // The page fits the room: each entry is written where the next one
        // taken goes and counted when its record is in the set, with no
        // branch on the set (it may hold every other record in no order).
        for (int32_t s = 0; s < entries; ++s) {
          const uint8_t* key = block + static_cast<size_t>(s) * stride;
          const uint32_t record = LoadU32(key + numberOffset);
          // Record 0 wraps round to the largest unsigned number and fails the range test, so one
          // comparison covers both limits.
          const uint32_t n = record - 1u;
          const bool inRange = n < static_cast<uint32_t>(count);
          // An entry out of range reads bit 0 instead, a word that exists, and inRange then
          // cancels the result.
          const uint32_t at = inRange ? n : 0u;
          CopyFew(keyTo + met * size, key + from, size);
          if (numberTo != nullptr) numberTo[met] = static_cast<int32_t>(record);
          met += static_cast<size_t>(inRange & ((bits[at >> 5] >> (at & 31)) & 1u));
        }
      } else {
        for (int32_t s = 0; s < entries; ++s) {
          const uint8_t* key = block + static_cast<size_t>(s) * stride;
          const auto record = static_cast<int32_t>(LoadU32(key + numberOffset));
          if (held(record) && !take(key, record)) return false;
        }
      }
      std::memcpy(last.data(), block + static_cast<size_t>(entries - 1) * stride, static_cast<size_t>(length));
    } else {
      for (int32_t s = 1; s <= entries; ++s) {
        const int32_t record = leaf->GetKeyRecord(s);
        if (held(record) && !take(leaf->GetKey(s), record)) return false;
      }
      std::memcpy(last.data(), leaf->GetKey(entries), static_cast<size_t>(length));
    }
    prior = page;
    page = leaf->GetNextPage();
  }
  // True does not promise an entry for each record of the set; the caller can compare the number
  // appended with the size of the set.
  return true;
}

// Removes the bits of slots that are not in use. Needed wherever a set was made by setting or
// inverting all bits.
void TFilterOptimizer::MarkLive(TRecordsBitmap& bitmap) {
  const TRecordsBitmap& live = host_.Navigator().LiveRecords();
  const int32_t count = bitmap.RecordCount();
  if (live.RecordCount() == count) {
    bitmap.AndBitmap(live);
    return;
  }
  // Slots added since the live set was built are in use.
  TRecordsBitmap sized;
  // Works on a copy, because the live set belongs to the navigator. If it was built at 100 records
  // and the bitmap has 103, slots 101 to 103 are set in the copy before combining.
  sized.Assign(live);
  const int32_t old = live.RecordCount();
  sized.SetSize(count);
  for (int32_t n = old + 1; n <= count; ++n) sized.SetBit(n);
  bitmap.AndBitmap(sized);
}

// ---- Levels, counts and costs ----------------------------------------------------

uint8_t TFilterOptimizer::OptimizeFilterExpression(TExpToken* node, bool estimate) {
  // Sets OptimizeLevel from the leaves upwards and, with estimate, the expected record count and
  // cost in bytes read. Estimating searches the indexes, so it is dearer than finding the levels
  // alone.
  if (node == nullptr) return 0;
  const int32_t records = static_cast<int32_t>(host_.GetPhysicalRecordCount());
  const int64_t recordSize = host_.GetRecordSize();
  const int64_t scanCost = int64_t{records} * recordSize;
  // Starts from the values of a full scan, so each early return of 0 leaves a usable node. With
  // 10000 records of 200 bytes the cost is 2000000.
  node->OptimizeLevel = 0;
  if (estimate) {
    node->EstimatedCount = records;
    node->Cost = scanCost;
  }
  if (!ExpressionHasFields(node)) {
    // A part without fields is evaluated once and reads no records.
    node->OptimizeLevel = 2;
    return 2;
  }
  switch (node->Kind) {
    case kindUnary: {
      TExpToken* operand = node->Left;
      const uint8_t level = OptimizeFilterExpression(operand, estimate);
      if (node->Operator == opNot) {
        // NOT gets level 1 at most, even over a fully served operand, so an OR that contains it is
        // scanned as a whole.
        node->OptimizeLevel = level >= 1 ? 1 : 0;
        if (estimate && operand != nullptr) {
          node->EstimatedCount = operand->EstimatedCount;
          node->Cost = operand->Cost + int64_t{operand->EstimatedCount} * recordSize;
        }
      } else if (operand != nullptr) {
        node->OptimizeLevel = level;
        if (estimate) {
          node->EstimatedCount = operand->EstimatedCount;
          node->Cost = operand->Cost;
        }
      }
      return node->OptimizeLevel;
    }
    case kindBinary: {
      if (node->Operator == opAnd || node->Operator == opOr) {
        TExpToken* left = node->Left;
        TExpToken* right = node->Right;
        const uint8_t l = OptimizeFilterExpression(left, estimate);
        const uint8_t r = OptimizeFilterExpression(right, estimate);
        if (left == nullptr || right == nullptr) return 0;
        if (node->Operator == opOr) {
          node->OptimizeLevel = CombineOrOptimizeLevels(l, r);
          if (estimate && node->OptimizeLevel >= 1) {
            // Records that pass both sides are counted twice, so the sum is an upper estimate,
            // capped to fit the field.
            node->EstimatedCount = static_cast<int32_t>(
                std::min<int64_t>(int64_t{left->EstimatedCount} + right->EstimatedCount, INT32_MAX));
            node->Cost = left->Cost + right->Cost;
          }
          return node->OptimizeLevel;
        }
        if (!estimate) {
          node->OptimizeLevel = CombineOptimizeLevels(l, r);
          return node->OptimizeLevel;
        }
        // At equal cost neither side is the dearer, so both keep their levels.
        if (left->Cost == right->Cost) {
          node->EstimatedCount = std::min(left->EstimatedCount, right->EstimatedCount);
          node->Cost = left->Cost;
          node->OptimizeLevel = CombineOptimizeLevels(l, r);
          return node->OptimizeLevel;
        }
        // The dearer side is scanned over the cheaper side's records when
        // that costs less than its own resolution.
        TExpToken* cheap = left->Cost < right->Cost ? left : right;
        TExpToken* dear = cheap == left ? right : left;
        // For example, 50 expected records of 200 bytes cost 10000 to read. If the other side
        // costs 28000 through its index, it is cheaper to test those 50 records directly.
        if (int64_t{cheap->EstimatedCount} * recordSize < dear->Cost) {
          // Level 0 makes ResolveExpression scan this side over the records left by the other.
          // That saves work only when the cheap side is resolved first, which ReorderAndConditions
          // arranges by moving it to the left.
          dear->OptimizeLevel = 0;
          dear->EstimatedCount = cheap->EstimatedCount;
          dear->Cost = int64_t{cheap->EstimatedCount} * recordSize;
        }
        node->EstimatedCount = std::min(left->EstimatedCount, right->EstimatedCount);
        node->Cost = left->Cost + right->Cost;
        node->OptimizeLevel = CombineOptimizeLevels(left->OptimizeLevel, right->OptimizeLevel);
        return node->OptimizeLevel;
      }
      if (!IsComparison(node)) return 0;
      break;
    }
    case kindCompare:
    case kindExtended:
      break;
    default:
      return 0;
  }
  std::vector<TKeyRanges> words;
  if (TextSearchRanges(node, words)) {
    node->OptimizeLevel = 2;
    if (estimate) {
      // The words are not counted. Zero makes a text search the cheapest operand, so it comes
      // first in an AND and a sibling with any cost is scanned over its hits.
      node->EstimatedCount = 0;
      node->Cost = 0;
    }
    return 2;
  }
  TCondition condition;
  if (!ServedCondition(node, condition)) return 0;
  // A prefix <> is served from the index but gets only level 1, and its cost includes reading the
  // matching records.
  const bool partialNotEqual = IsCompareOperator(node) && node->Operator == opNotEqual && node->PartialLength != 0;
  node->OptimizeLevel = partialNotEqual ? 1 : 2;
  if (estimate) {
    const int32_t count = CountKeys(condition.Slot, condition.Ranges);
    node->EstimatedCount = count;
    node->Cost = IndexCost(condition.Slot, count) + (partialNotEqual ? int64_t{count} * recordSize : 0);
  }
  return node->OptimizeLevel;
}

// ---- Reordering AND chains --------------------------------------------------------

namespace {

// Decides which operand is resolved first. With estimates the cheaper wins, except that b, if
// unserved, does not displace a served a. Without them, or at equal cost, the higher level wins.
// Ties go to a, so operands of equal worth stay where they are.
TExpToken* ChooseBetterCondition(TExpToken* a, TExpToken* b, bool estimate) {
  if (estimate && a->Cost != b->Cost) {
    if (b->Cost < a->Cost && (b->OptimizeLevel != 0 || a->OptimizeLevel == 0)) return b;
    return a;
  }
  if ((a->OptimizeLevel == 0 && b->OptimizeLevel >= 1) || (a->OptimizeLevel == 1 && b->OptimizeLevel == 2)) return b;
  return a;
}

// Returns the best operand of an AND subtree. On the way it sets the Parent and Depth links that
// the exchange and the reordering rely on, so it has to run before them.
TExpToken* FindBestAndOperand(TExpToken* parent, TExpToken* node, bool estimate) {
  if (node->Kind == kindBinary && node->Operator == opAnd && node->Left != nullptr && node->Right != nullptr) {
    node->Left->Parent = node;
    node->Right->Parent = node;
    node->Left->Depth = node->Depth + 1;
    node->Right->Depth = node->Depth + 1;
    return ChooseBetterCondition(FindBestAndOperand(node, node->Left, estimate),
                                 FindBestAndOperand(node, node->Right, estimate), estimate);
  }
  node->Parent = parent;
  return node;
}

// Both parents are read before the exchange and handed over crosswise afterwards, so the links
// agree with the tokens' new places.
void ExchangeAndFix(TExpToken* a, TExpToken* b) {
  TExpToken* parentA = a->Parent;
  TExpToken* parentB = b->Parent;
  ExchangeTokens(a, b);
  a->Parent = parentB;
  b->Parent = parentA;
}

}  // namespace

// Moves the best operand of an AND chain to the left end of its top node, where ResolveExpression
// starts, then does the same in the subtrees. Levels and, with estimate, costs must be set.
// Returns whether anything moved.
bool TFilterOptimizer::ReorderAndConditions(TExpToken* node, bool estimate) {
  if (node == nullptr) return false;
  // Depth counts from the node being reordered, so it is set afresh for each subtree.
  node->Depth = 1;
  if (!(node->Kind == kindBinary && node->Operator == opAnd) || node->Left == nullptr || node->Right == nullptr) {
    return false;
  }
  node->Left->Depth = node->Right->Depth = 2;
  TExpToken* bestLeft = FindBestAndOperand(node, node->Left, estimate);
  TExpToken* bestRight = FindBestAndOperand(node, node->Right, estimate);
  TExpToken* best = ChooseBetterCondition(bestLeft, bestRight, estimate);
  bool changed = false;
  if (best == bestLeft) {
    // The best is on the left but deeper than the right side's best. In (A AND B) AND C with A
    // best, the exchange gives (C AND B) AND A and the swap gives A AND (C AND B).
    if (bestRight->Depth < bestLeft->Depth) {
      ExchangeAndFix(bestLeft, bestRight);
      SwapOperands(node);
      changed = true;
    }
  } else {
    // The best is on the right and deeper: A AND (B AND C) with C best becomes C AND (B AND A) by
    // the exchange alone. Otherwise swapping the two operands brings it to the left.
    if (bestLeft->Depth < bestRight->Depth) {
      ExchangeAndFix(bestLeft, bestRight);
    } else {
      SwapOperands(node);
    }
    changed = true;
  }
  const bool left = ReorderAndConditions(node->Left, estimate);
  // Held in variables so that both subtrees are reordered; joined directly with ||, the second
  // call could be skipped.
  const bool right = ReorderAndConditions(node->Right, estimate);
  return changed || left || right;
}

// ---- Conditions of one index together -------------------------------------------

namespace {

// The field a comparison, IN or BETWEEN tests; 0 for anything else.
int16_t TestedField(const TExpToken* node) {
  if (node == nullptr) return 0;
  const TExpToken* column = nullptr;
  if (IsComparison(node) || IsCompareOperator(node)) {
    column = node->Left;
    if (column != nullptr && column->Kind != kindColumn && IsCaseConversionOfField(column))
      column = column->Arguments[0];
  } else if (node->Kind == kindExtended) {
    column = node->GetArgument(0);
  }
  return column != nullptr && column->Kind == kindColumn ? column->FieldNumber : 0;
}

}  // namespace

// Answers two conditions on one field with a single walk of their common index: x >= 3 AND x < 10
// becomes one range. False means that the two sides must be resolved one after the other, for
// instance because they need different indexes or one is a complement.
bool TFilterOptimizer::IntersectConditions(const TExpToken* left, const TExpToken* right, TCondition& both) {
  const int16_t field = TestedField(left);
  if (field == 0 || field != TestedField(right) || !ExpressionHasFields(left) || !ExpressionHasFields(right))
    return false;
  TCondition a;
  TCondition b;
  if (!ServedCondition(left, a) || !ServedCondition(right, b) || a.Slot != b.Slot || a.Ranges.Complement ||
      b.Ranges.Complement) {
    return false;
  }
  constexpr size_t kMaxPairs = 64;
  // Limits the overlaps to be worked out: two IN lists of 8 values make 64 pairs and pass, while a
  // list of 100 values against one range does not.
  if (a.Ranges.Ranges.size() * b.Ranges.Ranges.size() > kMaxPairs) return false;
  // A key both sides accept lies in a range of each: the pairs' overlaps.
  const TKeyDescriptor& keys = Index(a.Slot).Keys;
  const int32_t length = keys.KeyLength;
  both.Slot = a.Slot;
  for (const auto& x : a.Ranges.Ranges) {
    for (const auto& y : b.Ranges.Ranges) {
      TKeyRanges::TRange overlap;
      overlap.Low = keys.CompareKeys(x.Low.data(), y.Low.data(), length) >= 0 ? x.Low : y.Low;
      overlap.High = keys.CompareKeys(x.High.data(), y.High.data(), length) <= 0 ? x.High : y.High;
      // Pairs that do not meet are dropped. For x = 3 AND x = 5 no range is left, yet the method
      // still returns true: the answer is the empty set.
      if (keys.CompareKeys(overlap.Low.data(), overlap.High.data(), length) > 0) continue;
      both.Ranges.Ranges.push_back(std::move(overlap));
    }
  }
  // Each check applies to all ranges of its side, so a key in an overlap has to pass both.
  if (a.Ranges.KeyCheck && b.Ranges.KeyCheck) {
    both.Ranges.KeyCheck = [first = std::move(a.Ranges.KeyCheck), second = std::move(b.Ranges.KeyCheck)](
                               const uint8_t* key) { return first(key) && second(key); };
  } else {
    both.Ranges.KeyCheck = a.Ranges.KeyCheck ? std::move(a.Ranges.KeyCheck) : std::move(b.Ranges.KeyCheck);
  }
  return true;
}

// ---- Resolution --------------------------------------------------------------------

void TFilterOptimizer::ResolveExpression(TFilter& filter, TRecordsBitmap& bitmap, TExpToken* node, TScanMode mode) {
  // In full mode the answer is built for the whole table and the incoming bits do not count; in
  // restricted mode the incoming set is narrowed.
  if (bitmap.RecordCount() == 0 || node == nullptr) return;
  // Where the incoming set is narrowed, a full resolution starts from every slot.
  const auto startFromAll = [&] {
    if (mode == TScanMode::Full) bitmap.SetAll();
  };
  if (!ExpressionHasFields(node)) {
    EvaluateExpression(node, nullptr, host_.ExpressionOwner(), host_.Locale(), ReadFieldForExpression);
    // A NULL result counts as not passing. If the part is true, a restricted set stays as it came.
    if (node->IsNull != 0 || !IsConditionTrue(node)) {
      bitmap.ClearAll();
    } else if (mode == TScanMode::Full) {
      bitmap.SetAll();
      MarkLive(bitmap);
    }
    return;
  }
  if (node->OptimizeLevel == 0) {
    filter.ScanFilter(bitmap, node, mode);
    return;
  }
  if (node->Kind == kindUnary) {
    if (node->Operator == opNot) {
      // The incoming records less those that pass the operand.
      startFromAll();
      TRecordsBitmap passing;
      // Works on a copy, as the incoming set is still needed. Incoming records 1, 2, 3 with 2
      // passing: inverting keeps all but 2, and combining with the incoming set leaves 1 and 3.
      passing.Assign(bitmap);
      ResolveExpression(filter, passing, node->Left, TScanMode::Restricted);
      passing.Invert();
      bitmap.AndBitmap(passing);
      // The start from every slot included free ones, and no operand can have passed them out of
      // the set.
      MarkLive(bitmap);
    } else {
      ResolveExpression(filter, bitmap, node->Left, mode);
    }
    return;
  }
  if (node->Kind == kindBinary && node->Operator == opAnd) {
    startFromAll();
    TCondition both;
    // Tried before the operands' own levels are looked at, so a side set to level 0 for its cost
    // is still answered from the index when both test the same field.
    if (IntersectConditions(node->Left, node->Right, both)) {
      ResolveServed(both, bitmap, mode);
      return;
    }
    ResolveExpression(filter, bitmap, node->Left, TScanMode::Restricted);
    // Sees only the records the left side let through, which is why the order of the operands
    // matters.
    ResolveExpression(filter, bitmap, node->Right, TScanMode::Restricted);
    return;
  }
  if (node->Kind == kindBinary && node->Operator == opOr) {
    // If either side needs its records read, one scan testing the whole OR replaces two passes.
    if (node->OptimizeLevel != 2) {
      filter.ScanFilter(bitmap, node, mode);
      return;
    }
    startFromAll();
    TRecordsBitmap left;
    // Each side must start from the same incoming set, and resolving the right side narrows bitmap
    // itself, so the left gets a copy.
    left.Assign(bitmap);
    ResolveExpression(filter, left, node->Left, TScanMode::Restricted);
    ResolveExpression(filter, bitmap, node->Right, TScanMode::Restricted);
    bitmap.OrBitmap(left);
    return;
  }
  std::vector<TKeyRanges> words;
  if (TextSearchRanges(node, words)) {
    startFromAll();
    ResolveTextSearch(words, bitmap, mode);
    return;
  }
  TCondition condition;
  if (!ServedCondition(node, condition)) {
    // The level was set earlier; if no index serves the condition now, the scan still answers it.
    filter.ScanFilter(bitmap, node, mode);
    return;
  }
  ResolveServed(condition, bitmap, mode);
}

// Turns served ranges into the result. A full resolution scans straight into the bitmap; a
// restricted one needs a second set, because ScanKeyRanges overwrites the bitmap it is given.
void TFilterOptimizer::ResolveServed(const TCondition& condition, TRecordsBitmap& bitmap, TScanMode mode) {
  if (mode == TScanMode::Full) {
    // Every slot is a candidate: the index's set is the answer.
    const int32_t size = bitmap.RecordCount();
    ScanKeyRanges(condition.Slot, condition.Ranges, bitmap);
    // The scan has resized the bitmap to the present record count. The caller's size is put back,
    // so sets that are combined later still match.
    if (bitmap.RecordCount() != size) bitmap.SetSize(size);
    MarkLive(bitmap);
    return;
  }
  TRecordsBitmap served;
  ScanKeyRanges(condition.Slot, condition.Ranges, served);
  if (served.RecordCount() != bitmap.RecordCount()) served.SetSize(bitmap.RecordCount());
  bitmap.AndBitmap(served);
}

}  // namespace korvex
