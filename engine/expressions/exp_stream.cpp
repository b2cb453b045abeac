/*
 * Flattens an expression tree into a byte buffer and rebuilds it. The writer appends a node's
 * record, then its subtrees, and goes back to patch the subtree positions into the record once
 * they are known. The reader follows the same order with a single running position, attaches each
 * subtree to its parent as soon as it is read, and lets CheckShape judge a node after its
 * children. Refusals leave through RefuseStream, which does not return. Kinds in the old numbering
 * are translated either record by record while reading or in place over a finished tree.
 */
#include "engine/expressions/exp_stream.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/values/byte_order.h"
#include "engine/values/engine_errors.h"
#include "engine/expressions/exp_errors.h"

namespace korvex {

namespace {

// Must equal the number of items WriteRecord emits: the reader uses it both to skip absent records
// and to bound argument counts.
constexpr size_t kItemCount = 19;
constexpr size_t kMaxNameLength = 255;

void PutInt32(std::vector<uint8_t>& out, size_t at, int32_t value) { StoreI32(out.data() + at, value); }

// Keeps offsets into the buffer rather than pointers, because each appended item may reallocate
// the vector.
class StreamWriter {
 public:
  explicit StreamWriter(std::vector<uint8_t>& out) : out_(out) {}

  // Writes the subtree of node at the end of the buffer.
  void Write(TExpToken* node) {
    const size_t recordStart = out_.size();
    if (node) node->StreamPos = static_cast<int32_t>(recordStart);
    WriteRecord(node);
    const size_t recordEnd = out_.size();
    if (!node) return;
    // Clears positions left by an earlier write. Zero can stand for "not present" because a child
    // starts after its parent's record, so its offset is at least the length of that record.
    node->LeftPos = node->RightPos = node->ArgumentsPos = 0;
    if (node->Left) {
      node->LeftPos = static_cast<int32_t>(out_.size());
      Write(node->Left);
    }
    if (node->Right) {
      node->RightPos = static_cast<int32_t>(out_.size());
      Write(node->Right);
    }
    if (!node->Arguments.empty()) {
      node->ArgumentsPos = static_cast<int32_t>(out_.size());
      // Null arguments are written too, so that the later ones keep their index when read back.
      for (TExpToken* argument : node->Arguments) Write(argument);
    }
    // LeftPos, RightPos, the count and ArgumentsPos are the record's last
    // four items, eight bytes each.
    PutInt32(out_, recordEnd - 28, node->LeftPos);
    // The argument count's bytes, at recordEnd - 12, need no patch because WriteRecord already
    // stored the final number.
    PutInt32(out_, recordEnd - 20, node->RightPos);
    PutInt32(out_, recordEnd - 4, node->ArgumentsPos);
  }

 private:
  void Item(const void* data, size_t size) {
    const size_t at = out_.size();
    out_.resize(at + 4 + size);
    PutInt32(out_, at, static_cast<int32_t>(size));
    if (size) std::memcpy(out_.data() + at + 4, data, size);
  }
  void Byte(uint8_t value) { Item(&value, 1); }
  void Int16(int16_t value) {
    uint8_t bytes[2];
    StoreI16(bytes, value);
    Item(bytes, 2);
  }
  void Int32(int32_t value) {
    uint8_t bytes[4];
    StoreI32(bytes, value);
    Item(bytes, 4);
  }

  void WriteRecord(const TExpToken* node) {
    static const TExpToken kAbsent;  // kind 0 stands for a nil argument
    const TExpToken& n = node ? *node : kAbsent;
    Item(n.Text.data(), n.Text.size());
    Byte(node ? n.Kind : 0);
    Byte(n.Operator);
    Byte(n.OptimizeLevel);
    // Cut to the length the reader accepts; a longer name would make it refuse the whole stream.
    Item(n.Name.data(), std::min(n.Name.size(), kMaxNameLength));
    Int16(n.FieldNumber);
    Int32(n.DataSize);
    // Writes DataSize bytes, not the buffer's capacity, since the reader demands that this item's
    // length equal the DataSize item before it.
    Item(n.Value(), n.Value() ? static_cast<size_t>(n.DataSize) : 0);
    Byte(n.IsNull);
    Int32(n.PartialLength);
    Byte(n.CaseInsensitive);
    Byte(n.SecondFlag);
    Byte(n.DataType);
    Byte(n.SubType);
    Byte(n.Scale);
    Int32(0);  // LeftPos
    Int32(0);  // RightPos
    Int32(static_cast<int32_t>(n.Arguments.size()));
    Int32(0);  // ArgumentsPos
  }

  std::vector<uint8_t>& out_;
};

[[noreturn]] void RefuseStream(const std::string& why) {
  RaiseExpressionError(static_cast<int16_t>(KORVEX_REMOTEINVREQUEST), "Invalid expression stream: " + why, 0, 0,
                       std::string(), std::string());
}

bool IsKnownDataType(uint8_t type) { return type <= dtWord || type == dtVarBytes || type == dtLargeInt; }

bool HasArguments(const TExpToken* node, size_t count) {
  if (node->Arguments.size() < count) return false;
  for (size_t i = 0; i < count; ++i)
    if (!node->Arguments[i]) return false;
  return true;
}

// Refuses a node whose kind, operator and operands the engine could not
// evaluate safely.
void CheckShape(const TExpToken* node) {
  if (!IsKnownDataType(node->DataType)) RefuseStream("unknown data type");
  // A zero byte must lie within the first DataSize bytes, so that code reading up to the
  // terminator stays inside the value. An empty value is exempt.
  if (node->DataType == dtString && node->DataSize > 0 &&
      !std::memchr(node->Value(), 0, static_cast<size_t>(node->DataSize)))
    RefuseStream("string value without terminator");
  const uint8_t op = node->Operator;
  switch (node->Kind) {
    case kindUnary:
      if (op != opNot && op != opNegate && op != opPlusSign) RefuseStream("unknown operator");
      if (!node->Left) RefuseStream("missing operand");
      break;
    case kindBinary:
      if (!((op >= opEqual && op <= opLessEqual) || op == opAnd || op == opOr ||
            (op >= opAdd && op <= opDivide) || op == opMod))
        RefuseStream("unknown operator");
      if (!node->Left || !node->Right) RefuseStream("missing operand");
      break;
    case kindCompare:
      if (op < opEqual || op > opLessEqual) RefuseStream("unknown operator");
      if (!node->Left || !node->Right) RefuseStream("missing operand");
      break;
    case kindExtended:
      switch (op) {
        case opLike:
        case opNotLike:
        case opInList:
        case opNotInList:
          if (!HasArguments(node, 2)) RefuseStream("missing operand");
          break;
        case opBetween:
        case opNotBetween:
          if (!HasArguments(node, 3)) RefuseStream("missing operand");
          break;
        default:  // sub-queries do not cross the wire
          RefuseStream("unknown operator");
      }
      break;
    case kindColumn:
    case kindConstant:
    case kindReserved:
      break;
    case kindFunction: {
      const int minimum = FunctionMinimumArguments(op);
      if (minimum < 0) RefuseStream("unknown function");
      if (!HasArguments(node, static_cast<size_t>(minimum))) RefuseStream("missing argument");
      if (op == fnCase) {
        // Both lists have already passed their own CheckShape, because children are read first.
        // There must be one more result than conditions: two WHEN entries need three THEN entries.
        const TExpToken* whens = node->Arguments[0];
        const TExpToken* thens = node->Arguments[1];
        if (whens->Kind != kindFunction || whens->Operator != fnCaseWhen || thens->Kind != kindFunction ||
            thens->Operator != fnCaseThen || thens->Arguments.size() != whens->Arguments.size() + 1)
          RefuseStream("malformed CASE");
      }
      // These functions take lists of varying length, so null is refused in every slot and not
      // just in the required minimum.
      if (op == fnCaseWhen || op == fnCaseThen || op == fnCase || op == fnCoalesce)
        if (!HasArguments(node, node->Arguments.size())) RefuseStream("missing argument");
      break;
    }
    default:
      RefuseStream("unknown node kind");
  }
}

// Each kind is mapped exactly once per call. The codes overlap, so mapping twice corrupts them: 5
// becomes 4, and a second pass would turn that 4 into 12. KindFromOld is the inverse.
uint8_t KindToOld(uint8_t kind) {
  switch (kind) {
    case 4: return 12;
    case 5: return 4;
    case 6: return 5;
    case 7: return 6;
    case 8: return 10;
    default: return kind;
  }
}

uint8_t KindFromOld(uint8_t kind) {
  switch (kind) {
    case 12: return 4;
    case 4: return 5;
    case 5: return 6;
    case 6: return 7;
    case 10: return 8;
    default: return kind;
  }
}

class StreamReader {
 public:
  StreamReader(const uint8_t* data, size_t length, bool oldKinds) : data_(data), length_(length), old_(oldKinds) {}

  // Reads the subtree at the running position; nil for an absent argument
  // (allowed only where absentAllowed).
  ExpressionPtr Read(int32_t depth, bool absentAllowed) {
    // Tested before anything is read, so it bounds this function's recursion. The root counts as
    // depth 1, and absent records count towards the node limit below.
    if (depth > kMaxExpressionDepth) RefuseStream("tree too deep");
    if (++nodes_ > kMaxStreamNodes) RefuseStream("too many nodes");
    const size_t recordStart = pos_;
    ExpressionPtr node = NewExpressionNode();
    node->Text = Text(SIZE_MAX);
    uint8_t kind = Byte();
    if (kind == 0) {
      if (!absentAllowed) RefuseStream("absent node");
      SkipAbsentRecord();
      return nullptr;
    }
    if (old_) {
      // KindFromOld passes unknown codes through unchanged, so without this list an old-numbered 7
      // or 8 would be taken for the current kind of that number.
      if (kind != 1 && kind != 2 && kind != 3 && kind != 4 && kind != 5 && kind != 6 && kind != 10 && kind != 12)
        RefuseStream("unknown node kind");
      kind = KindFromOld(kind);
    }
    if (kind > kindFunction) RefuseStream("unknown node kind");
    node->Kind = kind;
    node->StreamPos = static_cast<int32_t>(recordStart);
    node->Operator = Byte();
    node->OptimizeLevel = Byte();
    node->Name = Text(kMaxNameLength);
    node->FieldNumber = Int16();
    const int32_t dataSize = Int32();
    if (dataSize < 0) RefuseStream("negative value size");
    // ItemLength has proved that this many bytes remain before SetDataSize allocates, so a huge
    // DataSize in a short buffer is refused without a huge allocation.
    const size_t valueLength = ItemLength();
    if (valueLength != static_cast<size_t>(dataSize)) RefuseStream("value length differs from its size");
    node->SetDataSize(dataSize);
    if (dataSize > 0) std::memcpy(node->Value(), data_ + pos_, valueLength);
    pos_ += valueLength;
    node->IsNull = Byte();
    node->PartialLength = Int32();
    node->CaseInsensitive = Byte();
    node->SecondFlag = Byte();
    node->DataType = Byte();
    node->SubType = Byte();
    node->Scale = Byte();
    // The positions serve as presence flags only. Subtrees are read from the running position, so
    // a wrong offset cannot cause a jump or a loop.
    node->LeftPos = Int32();
    node->RightPos = Int32();
    // Bounded below before the vector is sized. A record takes at least 19 * 4 = 76 bytes, so with
    // 760 bytes left after this record at most 760 / 76 + 1 = 11 arguments are accepted.
    const int32_t count = Int32();
    node->ArgumentsPos = Int32();
    // Every record takes at least its nineteen length words.
    if (count < 0 || static_cast<size_t>(count) > (length_ - pos_) / (kItemCount * 4) + 1)
      RefuseStream("bad argument count");
    // Slots start as null and each child is attached as soon as it is read, so if a later read
    // throws, the node owns exactly what was built so far.
    node->Arguments.assign(static_cast<size_t>(count), nullptr);
    if (node->LeftPos != 0) node->Left = Read(depth + 1, false).release();
    if (node->RightPos != 0) node->Right = Read(depth + 1, false).release();
    if (node->ArgumentsPos != 0)
      for (int32_t i = 0; i < count; ++i) node->Arguments[i] = Read(depth + 1, true).release();
    // Runs last because the checks look at the operands and, for CASE, at the operands' own
    // argument lists.
    CheckShape(node.get());
    return node;
  }

  size_t Position() const { return pos_; }

 private:
  size_t ItemLength() {
    if (length_ - pos_ < 4) RefuseStream("truncated");
    const uint32_t n = LoadU32(data_ + pos_);
    pos_ += 4;
    // Compares with the bytes remaining instead of adding to pos_, which could wrap. Since pos_
    // never passes length_, the subtraction cannot go below zero. On return pos_ is at the item's
    // first byte, and the caller must move past the item.
    if (n > length_ - pos_) RefuseStream("truncated");
    return n;
  }
  const uint8_t* Fixed(size_t width) {
    if (ItemLength() != width) RefuseStream("wrong item length");
    const uint8_t* at = data_ + pos_;
    pos_ += width;
    return at;
  }
  uint8_t Byte() { return *Fixed(1); }
  int16_t Int16() {
    return LoadI16(Fixed(2));
  }
  int32_t Int32() {
    return LoadI32(Fixed(4));
  }
  std::string Text(size_t maxLength) {
    const size_t n = ItemLength();
    if (n > maxLength) RefuseStream("name too long");
    std::string text(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return text;
  }
  // The rest of a kind-0 record: items of any length, no children.
  void SkipAbsentRecord() {
    // Starts at 2 because Text and Kind are already consumed. The right side of += is evaluated
    // first, so pos_ has passed the length word before the item's length is added.
    for (size_t i = 2; i < kItemCount; ++i) pos_ += ItemLength();
  }

  const uint8_t* data_;
  size_t length_;
  bool old_;
  size_t pos_ = 0;
  int32_t nodes_ = 0;
};

template <typename Map>
void RenumberKinds(TExpToken* tree, Map map) {
  // An explicit stack keeps the call stack flat however deep the tree is.
  std::vector<TExpToken*> pending;
  if (tree) pending.push_back(tree);
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    node->Kind = map(node->Kind);
    if (node->Left) pending.push_back(node->Left);
    if (node->Right) pending.push_back(node->Right);
    for (TExpToken* argument : node->Arguments)
      if (argument) pending.push_back(argument);
  }
}

}  // namespace

size_t ExpressionToBuffer(TExpToken* tree, std::vector<uint8_t>& buffer) {
  buffer.clear();
  if (!tree) return 0;
  StreamWriter writer(buffer);
  writer.Write(tree);
  return buffer.size();
}

size_t ExpressionFromBuffer(const uint8_t* buffer, size_t length, ExpressionPtr& tree, bool kindsFromOldPeer) {
  if (!buffer) return 0;
  StreamReader reader(buffer, length, kindsFromOldPeer);
  // Assigned only once the whole tree has been read, so a refused stream leaves the caller's tree
  // as it was. Bytes after the last record are not an error; the returned position tells the
  // caller where they begin.
  tree = reader.Read(1, false);
  return reader.Position();
}

void ExpressionKindsToStream(TExpToken* tree) { RenumberKinds(tree, KindToOld); }

void ExpressionKindsFromStream(TExpToken* tree) { RenumberKinds(tree, KindFromOld); }

}  // namespace korvex
