/*
 * Holds the parameters of SQL statements and converts them between program values, engine bytes
 * and a binary stream. ParseSQL cuts one statement out of a script, writes '?' for each marker and
 * can create the parameters; the setters then fill in types and values. BuildEngineParams packs
 * the result into descriptors, one row of values and separate blob copies, and
 * LoadFromEngineParams reverses that. Parameters of one name share the state of the first through
 * Ref, whose cached result must be dropped by Update after a name or the list changes.
 */
#include "engine/components/korvex_params.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/components/component.h"
#include "engine/components/korvex_dataset.h"
#include "engine/components/korvex_engine.h"
#include "engine/values/byte_order.h"
#include "engine/values/data_types.h"
#include "engine/values/engine_errors.h"
#include "platform/dataset/format_settings.h"
#include "platform/os/codepage.h"

namespace korvex::components {

namespace {

using namespace platform::dataset;

bool IsEmptyOrNull(const TVariant& value) {
  return std::holds_alternative<TUnassigned>(value) || std::holds_alternative<TNullValue>(value);
}

// Relies on the blob types being contiguous in the TFieldType enumeration.
bool IsBlobType(TFieldType type) { return type >= ftBlob && type <= ftTypedBinary; }
bool IsTextType(TFieldType type) { return type == ftString || type == ftFixedChar || type == ftWideString; }

// The type a value brings to a parameter without one.
TFieldType TypeOfValue(const TVariant& value) {
  // The cases are positions of the alternatives in TVariant, so reordering that variant silently
  // changes the types chosen here.
  switch (value.index()) {
    case 2: return ftBoolean;
    case 3:
    case 4: return ftSmallint;
    case 5: return ftWord;
    case 6:
    case 7: return ftInteger;
    case 8: return ftLargeint;
    case 9:
    case 10: return ftFloat;
    case 11: return ftBCD;
    case 12: return ftDateTime;
    case 13: return ftString;
    default: return ftUnknown;
  }
}

// Currency is scaled back to its real amount, booleans give 1 or 0, and text that can't be parsed
// as well as nulls and bytes give 0 rather than an error.
double ToDouble(const TVariant& value) {
  return std::visit(
      [](const auto& v) -> double {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, TCurrencyValue>) return static_cast<double>(v.Scaled) / kCurrencyScale;
        else if constexpr (std::is_same_v<V, TDateValue>) return v.Value;
        else if constexpr (std::is_same_v<V, std::string>) {
          double number = 0;
          return TryTextToFloat(v, number) ? number : 0;
        } else if constexpr (std::is_arithmetic_v<V>) return static_cast<double>(v);
        else return 0;
      },
      value);
}

int64_t ToInteger(const TVariant& value) {
  // Returned directly, because a double can't hold every integer above 2^53 exactly. Text is tried
  // as an integer first for the same reason.
  if (const auto* i = std::get_if<int64_t>(&value)) return *i;
  if (const auto* s = std::get_if<std::string>(&value)) {
    int64_t number = 0;
    if (TryTextToInt(*s, number)) return number;
  }
  // Rounds in the current floating-point mode, by default to the nearest even number on a tie: 2.5
  // gives 2 and 3.5 gives 4.
  const double number = std::nearbyint(ToDouble(value));
  // The bound lies just under 2^63, about 9.223e18, beyond which the cast would be undefined.
  // Larger numbers, infinities and NaN give 0.
  return std::isfinite(number) && std::fabs(number) < 9.2e18 ? static_cast<int64_t>(number) : 0;
}

// The field type matters only for dates, where it picks the date, time or combined format. Bytes
// are copied unchanged, and an empty or null value gives empty text.
std::string ToText(const TVariant& value, TFieldType type) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* b = std::get_if<bool>(&value)) return *b ? "True" : "False";
  if (const auto* bytes = std::get_if<TBytes>(&value)) return std::string(bytes->begin(), bytes->end());
  if (IsEmptyOrNull(value)) return {};
  if (const auto* d = std::get_if<TDateValue>(&value)) {
    if (type == ftDate) return FormatSettings().DateToText(d->Value);
    if (type == ftTime) return FormatSettings().TimeToText(d->Value);
    return FormatSettings().DateTimeToText(d->Value);
  }
  if (std::holds_alternative<double>(value) || std::holds_alternative<float>(value) ||
      std::holds_alternative<TCurrencyValue>(value)) {
    return FormatFloat("", ToDouble(value));
  }
  return std::to_string(ToInteger(value));
}

// The engine's text of a value: Windows-1252.
std::string NativeText(const TVariant& value, TFieldType type) {
  return platform::os::Utf8ToCp1252(ToText(value, type));
}

[[noreturn]] void Damaged() { RaiseEngineError(KORVEX_REMOTEINVREQUEST); }

}  // namespace

// Starts from the general mapping and then overrides it for blob types, so memos, graphics and the
// other blobs differ only in their subtype. Callers treat an engine type of 0 as a type that can't
// be sent.
void ParamEngineType(TFieldType type, uint8_t& engineType, uint8_t& subType) {
  EngineTypeOfFieldType(type, engineType, subType);
  if (IsBlobType(type)) {
    engineType = dtBlob;
    subType = (type == ftMemo || type == ftFmtMemo) ? stMemo : (type == ftGraphic ? stGraphic : stNone);
  }
}

// ---- Engine form

std::vector<uint8_t> TEngineParams::DescriptorBytes() const {
  std::vector<uint8_t> bytes(Descriptors.size() * kFieldDefinitionSize);
  for (size_t i = 0; i < Descriptors.size(); ++i) WriteFieldDefinition(Descriptors[i], bytes.data() + i * kFieldDefinitionSize);
  return bytes;
}

// Layout: descriptor count and descriptors, size of the value row and the row, then the number of
// blob copies, each preceded by its length. Counts and lengths take 4 bytes, so an empty set is
// written as 12 zero bytes.
std::vector<uint8_t> TEngineParams::Write() const {
  std::vector<uint8_t> bytes;
  auto u32 = [&](size_t value) {
    uint8_t b[4];
    StoreU32(b, static_cast<uint32_t>(value));
    bytes.insert(bytes.end(), b, b + 4);
  };
  u32(Descriptors.size());
  const std::vector<uint8_t> descriptors = DescriptorBytes();
  bytes.insert(bytes.end(), descriptors.begin(), descriptors.end());
  u32(Values.size());
  bytes.insert(bytes.end(), Values.begin(), Values.end());
  u32(BlobCopies.size());
  for (const TBytes& copy : BlobCopies) {
    u32(copy.size());
    bytes.insert(bytes.end(), copy.begin(), copy.end());
  }
  return bytes;
}

// Returns false on damaged input, in which case params may be partly filled and must not be used.
// Empty input is valid and means no parameters.
bool TEngineParams::Read(const std::vector<uint8_t>& bytes, TEngineParams& params) {
  params = TEngineParams{};
  size_t at = 0;
  auto u32 = [&](size_t& value) {
    // The position never passes the end, so the subtraction can't wrap around.
    if (bytes.size() - at < 4) return false;
    value = LoadU32(bytes.data() + at);
    at += 4;
    return true;
  };
  size_t count = 0;
  if (bytes.empty()) return true;
  // Dividing the remaining bytes, instead of multiplying the count, avoids overflow and stops a
  // false count before the resize allocates memory for it.
  if (!u32(count) || count > (bytes.size() - at) / kFieldDefinitionSize) return false;
  params.Descriptors.resize(count);
  for (size_t i = 0; i < count; ++i, at += kFieldDefinitionSize) ReadFieldDefinition(bytes.data() + at, params.Descriptors[i]);
  size_t size = 0;
  if (!u32(size) || size > bytes.size() - at) return false;
  params.Values.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
  at += size;
  // Each copy needs at least its own 4-byte length, which limits how many can follow.
  if (!u32(count) || count > (bytes.size() - at) / 4) return false;
  for (size_t i = 0; i < count; ++i) {
    if (!u32(size) || size > bytes.size() - at) return false;
    params.BlobCopies.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  }
  // Bytes left over after the last copy also count as damage.
  return at == bytes.size();
}

// ---- One parameter

TKORVEXParam& TKORVEXParam::Ref() const {
  // The first parameter of the same name holds type, value and flags for all of them. The result
  // is cached until Update; a parameter outside a collection, or one without a match, stands for
  // itself.
  if (!ref_) {
    ref_ = collection_ ? collection_->FindParam(name_) : nullptr;
    if (!ref_) ref_ = const_cast<TKORVEXParam*>(this);
  }
  return *ref_;
}

void TKORVEXParam::SetName(const std::string& name) {
  // The name belongs to this object and isn't forwarded to Ref. Renaming can change which
  // parameter comes first under the old and the new name, so the whole collection forgets its
  // references.
  name_ = name;
  if (collection_) collection_->Update();
  else ref_ = nullptr;
}

TFieldType TKORVEXParam::DataType() const { return Ref().dataType_; }

void TKORVEXParam::SetDataType(TFieldType type) {
  TKORVEXParam& ref = Ref();
  ref.dataType_ = type;
  // A new type discards the value, even when the type is the same as before. Callers must
  // therefore set the type first and the value second.
  ref.Clear();
}

const TVariant& TKORVEXParam::Value() const { return Ref().value_; }

void TKORVEXParam::SetValue(const TVariant& value) {
  TKORVEXParam& ref = Ref();
  // An explicit null counts as bound, while an unassigned value removes the binding.
  ref.bound_ = !std::holds_alternative<TUnassigned>(value);
  ref.null_ = IsEmptyOrNull(value);
  // Only an untyped parameter takes its type from the value. An ftInteger parameter given the text
  // "12" keeps its type and the text, and GetData converts it to 12 later.
  if (ref.dataType_ == ftUnknown) ref.dataType_ = TypeOfValue(value);
  ref.value_ = value;
}

bool TKORVEXParam::Bound() const { return Ref().bound_; }
void TKORVEXParam::SetBound(bool bound) { Ref().bound_ = bound; }

bool TKORVEXParam::IsNull() const {
  const TKORVEXParam& ref = Ref();
  return ref.null_ || IsEmptyOrNull(ref.value_);
}

// Leaves bound_ as it was, so code that clears a parameter and wants it bound or unbound must set
// that separately.
void TKORVEXParam::Clear() {
  TKORVEXParam& ref = Ref();
  ref.null_ = true;
  ref.value_ = TUnassigned{};
}

std::string TKORVEXParam::DisplayName() const {
  if (!name_.empty()) return name_;
  if (collection_) {
    for (int i = 0; i < collection_->Count(); ++i) {
      // Compared by address, since several parameters may have no name. The number shown is the
      // zero-based position.
      if (&collection_->Items(i) == this) return "TKORVEXParam" + std::to_string(i);
    }
  }
  return "TKORVEXParam";
}

// Each of these setters sets the type before the value, because SetDataType clears what was
// stored.
void TKORVEXParam::SetAsString(const std::string& value) { SetDataType(ftString), SetValue(value); }
void TKORVEXParam::SetAsMemo(const std::string& value) { SetDataType(ftMemo), SetValue(value); }
void TKORVEXParam::SetAsBlob(const TBytes& value) { SetDataType(ftBlob), SetValue(value); }
void TKORVEXParam::SetAsInteger(int32_t value) { SetDataType(ftInteger), SetValue(value); }
void TKORVEXParam::SetAsSmallInt(int16_t value) { SetDataType(ftSmallint), SetValue(value); }
void TKORVEXParam::SetAsWord(uint16_t value) { SetDataType(ftWord), SetValue(value); }
void TKORVEXParam::SetAsLargeInt(int64_t value) { SetDataType(ftLargeint), SetValue(value); }
void TKORVEXParam::SetAsFloat(double value) { SetDataType(ftFloat), SetValue(value); }
void TKORVEXParam::SetAsCurrency(double value) { SetDataType(ftCurrency), SetValue(value); }
void TKORVEXParam::SetAsBCD(double value) {
  SetDataType(ftBCD);
  // Stored as a scaled integer, rounded to the nearest unit, so GetData can encode it without
  // another trip through floating point.
  SetValue(TCurrencyValue{static_cast<int64_t>(std::llround(value * kCurrencyScale))});
}
void TKORVEXParam::SetAsBoolean(bool value) { SetDataType(ftBoolean), SetValue(value); }
// Drops the time of day: 45000.75 is stored as 45000.
void TKORVEXParam::SetAsDate(double value) { SetDataType(ftDate), SetValue(TDateValue{std::trunc(value)}); }
void TKORVEXParam::SetAsTime(double value) {
  SetDataType(ftTime);
  // Keeps only the fraction and makes it positive: -1.25 becomes 0.25.
  SetValue(TDateValue{std::fabs(value - std::trunc(value))});
}
void TKORVEXParam::SetAsDateTime(double value) { SetDataType(ftDateTime), SetValue(TDateValue{value}); }

std::string TKORVEXParam::AsString() const { return IsNull() ? std::string() : ToText(Value(), DataType()); }
int64_t TKORVEXParam::AsInteger() const { return IsNull() ? 0 : ToInteger(Value()); }
double TKORVEXParam::AsFloat() const { return IsNull() ? 0 : ToDouble(Value()); }
bool TKORVEXParam::AsBoolean() const {
  if (IsNull()) return false;
  if (const auto* b = std::get_if<bool>(&Value())) return *b;
  return ToDouble(Value()) != 0;
}

void TKORVEXParam::Assign(const TKORVEXParam& source) {
  if (&source == this) return;
  SetDataType(source.DataType());
  if (source.IsNull()) Clear();
  else SetValue(source.Value());
  // SetValue and Clear treat the flag differently, so the source's own setting is applied after
  // either.
  SetBound(source.Bound());
  // The name comes last, because the calls above write to whichever parameter Ref finds under the
  // current name.
  SetName(source.Name());
}

void TKORVEXParam::AssignField(const TField& field) {
  TFieldType type = field.DataType();
  if (type == ftMemo && field.Size() > 512) type = ftString;
  SetDataType(type);
  const TFieldValue value = field.Value();
  if (IsNullValue(value)) {
    Clear();
  } else {
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::monostate>) Clear();
          else if constexpr (std::is_same_v<V, double>) {
            // The field delivers dates, times and BCD numbers as plain doubles. Wrapping them by
            // field type lets later conversions treat them as dates or scaled amounts.
            if (type == ftDate || type == ftTime || type == ftDateTime) SetValue(TDateValue{v});
            else if (type == ftBCD) SetValue(TCurrencyValue{static_cast<int64_t>(std::llround(v * kCurrencyScale))});
            else SetValue(v);
          } else {
            SetValue(v);
          }
        },
        value);
  }
  // Clear doesn't touch the flag, so without this line a null field could leave the parameter
  // unbound.
  SetBound(true);
  SetName(field.FieldName());
}

// The kind of value stored, not the parameter's declared type, chooses the field setter. What
// falls through to the end is written as an integer.
void TKORVEXParam::AssignTo(TField& field) const {
  if (IsNull()) return field.Clear();
  const TVariant& value = Value();
  if (const auto* b = std::get_if<bool>(&value)) return field.SetAsBoolean(*b);
  if (const auto* s = std::get_if<std::string>(&value)) return field.SetAsString(*s);
  if (const auto* bytes = std::get_if<TBytes>(&value)) return field.SetValue(*bytes);
  if (std::holds_alternative<TDateValue>(value)) return field.SetAsDateTime(ToDouble(value));
  if (std::holds_alternative<double>(value) || std::holds_alternative<float>(value) ||
      std::holds_alternative<TCurrencyValue>(value)) {
    return field.SetAsFloat(ToDouble(value));
  }
  field.SetAsInteger(ToInteger(value));
}

void TKORVEXParam::AssignStrings(const std::vector<std::string>& lines) {
  std::string text;
  // Every line gets a CR LF, the last one included, so the lines "a" and "b" become 6 characters.
  for (const std::string& line : lines) text += line + "\r\n";
  SetAsMemo(text);
}

void TKORVEXParam::AssignDataSet(TKORVEXDataSet& dataSet) {
  TBytes bytes;
  dataSet.SaveToStream(bytes);
  SetAsBlob(bytes);
}

// Accepts a value held as bytes or as text; with any other value, null included, the data set is
// given an empty stream.
void TKORVEXParam::AssignToDataSet(TKORVEXDataSet& dataSet) const {
  TBytes bytes;
  if (const auto* blob = std::get_if<TBytes>(&Value())) bytes = *blob;
  else if (const auto* text = std::get_if<std::string>(&Value())) bytes.assign(text->begin(), text->end());
  dataSet.LoadFromStream(bytes);
}

// Both branches throw, as Error of the collection never returns; it adds the owner's name to the
// message. The switches below depend on this where a case ends in TypeError without a break.
void TKORVEXParam::TypeError(const char* format) const {
  const std::string message = FormatMessage(format, name_);
  if (collection_) collection_->Error(message);
  throw EComponentError(message);
}

// Fixed-size types report their width even when null. Text is measured after conversion to
// Windows-1252 plus a terminator, so "é", two bytes in UTF-8, needs 1 + 1 = 2.
int TKORVEXParam::GetDataSize() const {
  const TFieldType type = DataType();
  switch (type) {
    case ftUnknown: TypeError("Field '%s' is of an unknown type");
    case ftSmallint:
    case ftWord:
    case ftBoolean: return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime: return 4;
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
    case ftLargeint: return 8;
    case ftBCD: return kDecimalSize;
    case ftBytes:
    case ftVarBytes: {
      const auto* bytes = std::get_if<TBytes>(&Value());
      return bytes ? static_cast<int>(bytes->size()) : 0;
    }
    default:
      // These ranges depend on the order of the TFieldType enumeration; a type inserted there
      // changes what is refused.
      if (type == ftCursor || (type >= ftADT && type <= ftIDispatch) || type > ftGuid) {
        TypeError("Field '%s' is of an unsupported type");
      }
      if (IsBlobType(type)) {
        // Blobs have no terminator, so their size is exactly the length of the data.
        if (const auto* bytes = std::get_if<TBytes>(&Value())) return static_cast<int>(bytes->size());
        return static_cast<int>(NativeText(Value(), type).size());
      }
      return static_cast<int>(NativeText(Value(), type).size()) + 1;
  }
}

// Converts the stored value to the declared type and writes it in engine form. A null number or
// date is written as the conversion of 0, so null itself has to be recorded elsewhere, as
// BuildEngineParams does with its flag byte.
void TKORVEXParam::GetData(uint8_t* buffer) const {
  const TFieldType type = DataType();
  const TVariant& value = Value();
  const bool null = IsNull();
  switch (type) {
    case ftSmallint:
    case ftWord: StoreU16(buffer, static_cast<uint16_t>(null ? 0 : ToInteger(value))); break;
    case ftBoolean: StoreU16(buffer, AsBoolean() ? 1 : 0); break;
    case ftInteger:
    case ftAutoInc: StoreU32(buffer, static_cast<uint32_t>(null ? 0 : ToInteger(value))); break;
    case ftDate: StoreU32(buffer, static_cast<uint32_t>(DateTimeToDateValue(null ? 0 : ToDouble(value)))); break;
    case ftTime: StoreU32(buffer, static_cast<uint32_t>(DateTimeToTimeValue(null ? 0 : ToDouble(value)))); break;
    case ftFloat:
    case ftCurrency: StoreF64(buffer, null ? 0 : ToDouble(value)); break;
    case ftDateTime: StoreF64(buffer, DateTimeToTimeStampValue(null ? 0 : ToDouble(value))); break;
    case ftLargeint: StoreU64(buffer, static_cast<uint64_t>(null ? 0 : ToInteger(value))); break;
    case ftBCD: {
      int64_t scaled = 0;
      // The scaled integer is used as it stands; other values are first rounded to the same scale.
      if (const auto* c = std::get_if<TCurrencyValue>(&value)) scaled = c->Scaled;
      else if (!null) scaled = std::llround(ToDouble(value) * kCurrencyScale);
      // The 4 decimal places here must agree with the Scale that BuildEngineParams puts into the
      // descriptor.
      CurrencyToBcdValue(scaled, kDecimalPrecision, 4, buffer);
      break;
    }
    default: {
      const int size = GetDataSize();
      if (const auto* bytes = std::get_if<TBytes>(&value)) {
        std::memcpy(buffer, bytes->data(), bytes->size());
        break;
      }
      const std::string text = null ? std::string() : NativeText(value, type);
      std::memcpy(buffer, text.data(), text.size());
      // GetDataSize counted one byte more than the text for non-blob types, which leaves room for
      // this zero.
      if (!IsBlobType(type) && size > static_cast<int>(text.size())) buffer[text.size()] = 0;
    }
  }
}

// Decodes engine bytes by the type already set, so the type must be assigned beforehand. Numbers
// and dates read their full width without consulting size, which limits only text and blobs. The
// result goes to the first parameter of the name and leaves it bound and not null.
void TKORVEXParam::SetData(const uint8_t* buffer, int size) {
  TKORVEXParam& ref = Ref();
  const TFieldType type = ref.dataType_;
  TVariant value;
  switch (type) {
    case ftSmallint: value = static_cast<int16_t>(LoadU16(buffer)); break;
    case ftWord: value = LoadU16(buffer); break;
    case ftBoolean: value = LoadU16(buffer) != 0; break;
    case ftInteger:
    case ftAutoInc: value = static_cast<int32_t>(LoadU32(buffer)); break;
    case ftDate: value = TDateValue{DateValueToDateTime(static_cast<int32_t>(LoadU32(buffer)))}; break;
    case ftTime: value = TDateValue{TimeValueToDateTime(static_cast<int32_t>(LoadU32(buffer)))}; break;
    case ftFloat: value = LoadF64(buffer); break;
    case ftCurrency: value = TCurrencyValue{std::llround(LoadF64(buffer) * kCurrencyScale)}; break;
    case ftDateTime: value = TDateValue{TimeStampValueToDateTime(LoadF64(buffer))}; break;
    case ftLargeint: value = static_cast<int64_t>(LoadU64(buffer)); break;
    case ftBCD: {
      Currency scaled = 0;
      // A decimal that doesn't fit the currency range or can't be decoded is stored as 0 instead
      // of raising an error.
      if (!BcdValueToCurrency(buffer, scaled)) scaled = 0;
      value = TCurrencyValue{scaled};
      break;
    }
    case ftUnknown: TypeError("Field '%s' is of an unknown type");
    case ftBytes:
    case ftVarBytes: TypeError("Field '%s' is of an unsupported type");
    default: {
      if (type == ftCursor || (type >= ftADT && type <= ftIDispatch) || type > ftGuid) {
        TypeError("Field '%s' is of an unsupported type");
      }
      const auto* text = reinterpret_cast<const char*>(buffer);
      // Memos are text and are decoded below; other blobs keep their bytes unchanged.
      if (IsBlobType(type) && type != ftMemo && type != ftFmtMemo) {
        value = TBytes(buffer, buffer + std::max(size, 0));
      } else {
        // A memo uses the whole length, zero bytes included, while ordinary text ends at the first
        // zero byte or at size, whichever comes first.
        const size_t length = IsBlobType(type) ? static_cast<size_t>(std::max(size, 0))
                                               : strnlen(text, static_cast<size_t>(std::max(size, 0)));
        value = platform::os::Cp1252ToUtf8(std::string_view(text, length));
      }
    }
  }
  ref.value_ = value;
  ref.null_ = false;
  ref.bound_ = true;
}

// ---- The collection

void TKORVEXParams::Error(const std::string& message) const {
  throw EComponentError(ownerName_.empty() ? message : ownerName_ + ": " + message);
}

// A repeated name is allowed and gets its own item, so the list can match the '?' marks of a
// statement one for one. The returned reference stays valid while the list grows, as the items are
// allocated separately.
TKORVEXParam& TKORVEXParams::Add(const std::string& name, TFieldType type) {
  items_.push_back(std::make_unique<TKORVEXParam>(this));
  TKORVEXParam& param = *items_.back();
  param.name_ = name;
  Update();
  // Written to the item itself. SetDataType would go through Ref and, for a repeated name, clear
  // the value of the first parameter.
  param.dataType_ = type;
  return param;
}

void TKORVEXParams::Clear() { items_.clear(); }

void TKORVEXParams::Update() {
  for (const auto& item : items_) item->ref_ = nullptr;
}

TKORVEXParam* TKORVEXParams::FindParam(const std::string& name) const {
  return FindByName(items_, name, [](const TKORVEXParam& item) { return item.name_; });
}

TKORVEXParam& TKORVEXParams::ParamByName(const std::string& name) const {
  TKORVEXParam* param = FindParam(name);
  if (!param) Error(FormatMessage("Parameter '%s' not found", name));
  return *param;
}

void TKORVEXParams::AssignValues(const TKORVEXParams& params) {
  for (const auto& item : params.items_) {
    // Names found on only one side are ignored. Assign brings over the type and the bound flag
    // along with the value.
    if (TKORVEXParam* own = FindParam(item->Name())) own->Assign(*item);
  }
}

void TKORVEXParams::Assign(const TKORVEXParams& source) {
  if (&source == this) return;
  Clear();
  for (const auto& item : source.items_) {
    // Copies each item's own fields instead of going through Ref, so repeated names arrive with
    // the state they had in the source.
    TKORVEXParam& param = Add(item->name_, item->dataType_);
    param.value_ = item->value_;
    param.null_ = item->null_;
    param.bound_ = item->bound_;
  }
}

// Order matters: parameters are compared position by position. The kind of stored value must match
// too, so an integer 1 and a double 1 are different.
bool TKORVEXParams::IsEqual(const TKORVEXParams& params) const {
  if (Count() != params.Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    const TKORVEXParam& a = Items(i);
    const TKORVEXParam& b = params.Items(i);
    if (a.Value().index() != b.Value().index()) return false;
    if (!IsEmptyOrNull(a.Value()) && a.Value() != b.Value()) return false;
    if (!SameText(a.Name(), b.Name()) || a.DataType() != b.DataType() || a.IsNull() != b.IsNull() ||
        a.Bound() != b.Bound()) {
      return false;
    }
  }
  return true;
}

// ---- SQL text

void TKORVEXParams::ParseSQL(const std::string& sql, size_t& position, int& line, int& column, int& startLine,
                             int& startColumn, bool doCreate, std::string& statementSql) {
  // Without doCreate the existing parameters stay and only the text is converted. For "SELECT :a;
  // SELECT 2" from position 1, the statement becomes "SELECT ? " and position ends at 12, the
  // start of the second SELECT.
  if (doCreate) Clear();
  startLine = line;
  startColumn = column;
  // Position counts from 1; 0 is treated like 1.
  size_t at = position > 0 ? position - 1 : 0;  // 0-based
  // Where the current line began: column 1 lies column - 1 characters back.
  size_t lineStart = at >= static_cast<size_t>(std::max(column, 1) - 1) ? at - static_cast<size_t>(std::max(column, 1) - 1) : 0;
  const size_t n = sql.size();
  std::string out;
  auto peek = [&](size_t offset) -> char { return at + offset < n ? sql[at + offset] : '\0'; };
  // Copies one character, counting line breaks (CR, LF, CR LF).
  auto take = [&] {
    const char c = sql[at++];
    out += c;
    if (c == '\r' || c == '\n') {
      // CR LF is copied in one step, so it counts as a single line break.
      if (c == '\r' && at < n && sql[at] == '\n') out += sql[at++];
      ++line;
      lineStart = at;
    }
  };
  // Copies blanks and comments to the output rather than dropping them. Markers, quotes and
  // semicolons inside a comment thus have no effect.
  auto skipBlanksAndComments = [&] {
    while (at < n) {
      const auto c = static_cast<unsigned char>(sql[at]);
      if (c < 33) {
        take();
      } else if (c == '-' && peek(1) == '-') {
        while (at < n && sql[at] != '\r' && sql[at] != '\n') take();
      } else if (c == '/' && peek(1) == '*') {
        take();
        take();
        while (at < n && !(sql[at] == '*' && peek(1) == '/')) take();
        if (at < n) {
          take();
          take();
        }
      } else {
        return;
      }
    }
  };
  // Bytes from 128 to 254 are accepted, which lets letters outside ASCII, encoded in several UTF-8
  // bytes, appear in an unquoted name.
  auto isNameChar = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           (c >= 128 && c <= 254) || c == '!' || c == '$' || c == '@';
  };
  for (;;) {
    skipBlanksAndComments();
    if (at >= n) break;
    const char c = sql[at];
    if (c == '\'' || c == '"') {
      take();
      while (at < n) {
        if (sql[at] == c) {
          take();
          // A doubled quote is part of the text, so 'a'';b' is one literal and its semicolon
          // doesn't end the statement.
          if (at < n && sql[at] == c) {
            take();
            continue;
          }
          break;
        }
        take();
      }
    } else if (c == '[') {
      while (at < n && sql[at] != ']') take();
      // Takes the closing bracket; if there is none, the bracketed name runs to the end of the
      // text.
      if (at < n) take();
    } else if (c == ':') {
      // The colon and the name are skipped without copying, and a single '?' takes their place in
      // the output.
      ++at;
      std::string name;
      if (at < n && sql[at] == '"') {
        ++at;
        while (at < n) {
          if (sql[at] == '"') {
            // A doubled quote stands for one quote in the name, so :"a""b" names the parameter
            // a"b.
            if (peek(1) == '"') {
              name += '"';
              at += 2;
              continue;
            }
            ++at;
            break;
          }
          name += sql[at++];
        }
      } else if (at < n && sql[at] == '[') {
        ++at;
        while (at < n && sql[at] != ']') name += sql[at++];
        if (at < n) ++at;
      } else {
        while (at < n && isNameChar(static_cast<unsigned char>(sql[at]))) name += sql[at++];
      }
      // A name used twice is added twice, in the order of the marks. Ref then lets both share one
      // value.
      if (doCreate && !name.empty()) Add(name);
      out += '?';
    } else if (c == ';') {
      ++at;
      // What follows the semicolon goes with this statement, so the next call starts at real text
      // and reports its line and column.
      skipBlanksAndComments();
      break;
    } else {
      take();
    }
  }
  // Back to counting from 1. Once the text is used up, position is one more than its length, which
  // tells the caller to stop.
  position = at + 1;
  column = static_cast<int>(at - lineStart) + 1;
  statementSql = out;
}

// ---- Engine form

TEngineParams TKORVEXParams::BuildEngineParams() const {
  // Works in two passes: the first settles type and size of each slot, the second fills them. A
  // slot is one flag byte plus the value, so an ftInteger followed by the text "ab" takes 1 + 4
  // and 1 + 3 bytes, with offsets 0 and 5 and a total of 9.
  TEngineParams params;
  if (items_.empty()) return params;
  struct Slot {
    uint8_t type = 0;
    uint8_t subType = 0;
    int size = 0;
    bool reference = false;
  };
  std::vector<Slot> slots;
  size_t total = 0;
  for (const auto& item : items_) {
    Slot slot;
    const TFieldType type = item->DataType();
    ParamEngineType(type, slot.type, slot.subType);
    // Text of more than 512 bytes in Windows-1252 is sent as a memo blob. Only the slot changes;
    // the parameter keeps its text type.
    if (IsTextType(type) && !item->IsNull() && NativeText(item->Value(), type).size() > 512) {
      slot.type = dtBlob;
      slot.subType = stMemo;
    }
    if (slot.type == 0) Error(FormatMessage("No parameter type for parameter '%s'", item->Name()));
    slot.reference = slot.type == dtBlob;
    // A blob slot holds two 4-byte numbers, the length and the index of its copy, while the data
    // itself travels in BlobCopies.
    slot.size = slot.reference ? 8 : item->GetDataSize();
    total += static_cast<size_t>(slot.size) + 1;
    slots.push_back(slot);
  }
  // Zero-filled, so slots without a value carry zeros behind their flag.
  params.Values.assign(total, 0);
  size_t offset = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    const TKORVEXParam& item = *items_[i];
    const Slot& slot = slots[i];
    TFieldDefinition descriptor;
    descriptor.FieldNumber = static_cast<int32_t>(i + 1);
    descriptor.Name = item.Name().substr(0, kMaxFieldNameLength);
    descriptor.DataType = slot.type;
    descriptor.SubType = slot.subType;
    descriptor.Size = descriptor.PhysicalSize = static_cast<uint16_t>(slot.size);
    if (slot.type == dtDecimal) descriptor.Scale = descriptor.PhysicalScale = 4;
    descriptor.Offset = static_cast<uint16_t>(offset);
    params.Descriptors.push_back(descriptor);
    uint8_t* value = params.Values.data() + offset + 1;
    bool present = !item.IsNull();
    if (slot.reference) {
      TBytes copy;
      if (present) {
        if (const auto* bytes = std::get_if<TBytes>(&item.Value())) copy = *bytes;
        else {
          const std::string text = NativeText(item.Value(), item.DataType());
          copy.assign(text.begin(), text.end());
        }
      }
      StoreU32(value, static_cast<uint32_t>(copy.size()));
      StoreU32(value + 4, static_cast<uint32_t>(params.BlobCopies.size()));
      // A null blob adds an empty copy as well, so the index stored in its slot is valid.
      params.BlobCopies.push_back(std::move(copy));
    } else if (present) {
      item.GetData(value);
      if (slot.type == dtString) {
        int length = static_cast<int>(strnlen(reinterpret_cast<char*>(value), static_cast<size_t>(slot.size)));
        // Trailing blanks are removed except for fixed-length text. Text with nothing left, such
        // as "" or a varying string of blanks, is sent as null.
        if (slot.subType != stFixedChar) {
          while (length > 0 && value[length - 1] == ' ') value[--length] = 0;
        }
        present = length > 0;
      }
    }
    params.Values[offset] = present ? 1 : 0;
    offset += static_cast<size_t>(slot.size) + 1;
  }
  return params;
}

void TKORVEXParams::LoadFromEngineParams(const TEngineParams& params) {
  Clear();
  for (const TFieldDefinition& descriptor : params.Descriptors) {
    // Must mirror the slot size used when packing: 8 bytes for a blob reference, otherwise the
    // larger of the two sizes.
    const size_t size = descriptor.DataType == dtBlob ? 8 : std::max(descriptor.PhysicalSize, descriptor.Size);
    // Includes the flag byte, and runs before anything in the slot is read.
    if (static_cast<size_t>(descriptor.Offset) + 1 + size > params.Values.size()) Damaged();
    // Only these four engine types pass their subtype on to the field type mapping; for others it
    // is replaced by stNone.
    const uint8_t subType = descriptor.DataType == dtString || descriptor.DataType == dtBlob ||
                                    descriptor.DataType == dtInteger || descriptor.DataType == dtFloat
                                ? descriptor.SubType
                                : stNone;
    // The type has to be in place before SetData, which decodes by it.
    TKORVEXParam& param = Add(descriptor.Name, FieldTypeOfEngineType(descriptor.DataType, subType));
    const uint8_t* slot = params.Values.data() + descriptor.Offset;
    if (slot[0] == 0) {
      param.Clear();
      continue;
    }
    if (descriptor.DataType == dtBlob) {
      const uint32_t length = LoadU32(slot + 1);
      const uint32_t index = LoadU32(slot + 5);
      // Index and length come from the data, so both are checked against the copies at hand before
      // the blob is read.
      if (index >= params.BlobCopies.size() || length > params.BlobCopies[index].size()) Damaged();
      param.SetData(params.BlobCopies[index].data(), static_cast<int>(length));
    } else {
      param.SetData(slot + 1, static_cast<int>(size));
    }
  }
}

// Reads a count and then, for each parameter, name length, name, type byte, size and value unless
// the type is unknown, a null flag and a bound flag. The old parameters are dropped first, so an
// error partway leaves those read so far.
void TKORVEXParams::ReadBinaryData(const std::vector<uint8_t>& data) {
  Clear();
  size_t at = 0;
  auto need = [&](size_t bytes) {
    if (data.size() - at < bytes) Error("Stream read error");
  };
  auto u32 = [&] {
    need(4);
    const uint32_t value = LoadU32(data.data() + at);
    at += 4;
    return value;
  };
  auto byte = [&] {
    need(1);
    return data[at++];
  };
  // The count needs no check of its own: a number too high runs into the end of the data and
  // raises the read error.
  const uint32_t count = u32();
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t nameLength = u32();
    need(nameLength);
    TKORVEXParam& param =
        Add(std::string(data.begin() + static_cast<std::ptrdiff_t>(at),
                        data.begin() + static_cast<std::ptrdiff_t>(at + nameLength)));
    at += nameLength;
    const uint8_t type = byte();
    // Checked before the cast, so a byte beyond the last known type never becomes a TFieldType.
    if (type > ftFMTBcd) Error("Stream read error");
    param.SetDataType(static_cast<TFieldType>(type));
    if (type != ftUnknown) {
      const uint32_t size = u32();
      need(size);
      // Raw bytes are set directly, because SetData refuses these two types.
      if (type == ftBytes || type == ftVarBytes) {
        param.SetValue(TBytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                              data.begin() + static_cast<std::ptrdiff_t>(at + size)));
      } else if (size > 0) {
        param.SetData(data.data() + at, static_cast<int>(size));
      }
      at += size;
    }
    // The null flag comes after the value and overrides it.
    if (byte() != 0) param.SetValue(TNullValue{});
    // Must be last, since SetValue and SetData each change the bound flag themselves.
    param.SetBound(byte() != 0);
  }
}

}  // namespace korvex::components
