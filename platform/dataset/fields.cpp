/*
 * Converts column values between their stored kind and the text, number, boolean and date forms
 * that callers ask for. A setter checks or converts its argument, passes the native value to
 * SetData, and from there it goes to the data set. A getter starts from Value, which picks the
 * place the value is read from, and turns null into an empty text, zero or false where the class
 * supports that form. The base class raises an error for the forms a subclass does not override.
 * Validate, which the data set calls before storing, makes Value return the pending value for as
 * long as the handler runs.
 */
#include "platform/dataset/fields.h"

#include <cmath>
#include <limits>

#include "platform/dataset/dataset.h"
#include "platform/dataset/format_settings.h"
#include "platform/os/format_settings.h"

namespace platform::dataset {

// The argument goes in verbatim, so a percent sign inside it has no effect. A format without %s
// comes back unchanged, and a second %s would stay as it is.
std::string FormatMessage(const char* format, const std::string& argument) {
  std::string text = format;
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, argument);
  return text;
}

namespace {

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    // Bytes of 0x80 and above are left alone, so UTF-8 sequences stay intact and non-ASCII letters
    // keep their case.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Cuts a UTF-8 text to at most `characters` characters.
std::string CutCharacters(const std::string& text, int characters) {
  // A limit of zero or less means no limit, not an empty result.
  if (characters <= 0) return text;
  size_t at = 0;
  int count = 0;
  while (at < text.size()) {
    if (count == characters) return text.substr(0, at);
    // Steps over one lead byte and then its continuation bytes (10xxxxxx), so a cut cannot split a
    // character. With a limit of 2, the bytes 61 C3 B1 62 are cut at offset 3, which keeps the
    // two-byte character whole.
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    ++count;
  }
  return text;
}

// Under the default rounding mode a tie goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
double RoundHalfEven(double value) { return std::nearbyint(value); }

}  // namespace

TField::TField(TDataSet& dataSet, std::string fieldName, TFieldType dataType, int size)
    : dataSet_(dataSet), fieldName_(std::move(fieldName)), dataType_(dataType), size_(size) {
  // The range from ftSmallint to ftBCD relies on the order of TFieldType. ftBoolean lies inside it
  // and has to be taken out again; the other numeric types lie outside it and are named one by
  // one.
  const bool number = (dataType >= ftSmallint && dataType <= ftBCD && dataType != ftBoolean) ||
                      dataType == ftAutoInc || dataType == ftLargeint || dataType == ftFMTBcd;
  if (number) alignment_ = taRightJustify;
}

void TField::PropertyChanged(bool layoutAffected) {
  // On an inactive data set the property is still stored, but no event goes out.
  if (dataSet_.Active()) dataSet_.DataEvent(layoutAffected ? deLayoutChange : dePropertyChange, this);
}

void TField::SetDisplayLabel(const std::string& label) {
  SetProperty(displayLabel_, label, true);
}

void TField::SetVisible(bool visible) {
  SetProperty(visible_, visible, true);
}

void TField::SetAlignment(TAlignment alignment) {
  SetProperty(alignment_, alignment);
}

bool TField::CanModify() const {
  if (readOnly_ || !dataSet_.CanModify()) return false;
  // Calculated, lookup and aggregate fields get their values by other means than editing, so they
  // refuse changes even in a data set that can be modified.
  return fieldKind_ == fkData || fieldKind_ == fkInternalCalc;
}

// Depends on the order of TFieldType: a type inserted between ftBlob and ftTypedBinary would count
// as a BLOB too.
bool TField::IsBlob() const { return dataType_ >= ftBlob && dataType_ <= ftTypedBinary; }

// The order of the sources matters. A value under validation comes first, so that OnValidate sees
// the new value and not the stored one; then the row a view is showing; and last the calc area or
// the record buffer of the data set.
TFieldValue TField::Value() const {
  if (validating_) return *validating_;
  if (const TRecordValues* row = dataSet_.ViewRow()) {
    const std::vector<TFieldValue>& values = IsCalculated() ? row->Calc : row->Data;
    // Field numbers start at 1 and the row's values at 0. A field without a column (number 0) or
    // without a calc place (index -1) ends up at -1 and reads as null, as does an index past the
    // end of the row.
    const int index = IsCalculated() ? calcIndex_ : fieldNo_ - 1;
    if (index < 0 || index >= static_cast<int>(values.size())) return {};
    return values[static_cast<size_t>(index)];
  }
  if (IsCalculated()) return dataSet_.CalcValue(*this);
  TFieldValue value;
  // A false result is reported as null, so callers cannot tell it from a stored null.
  if (!dataSet_.GetFieldData(*this, value)) return {};
  return value;
}

bool TField::IsNull() const { return IsNullValue(Value()); }

TFieldValue TField::OldValue() const { return dataSet_.OldFieldValue(*this); }

// Every setter that stores a value ends here. The value must already be of the field's native
// kind, because nothing is converted at this point.
void TField::SetData(const TFieldValue& value) {
  // A row shown by a view takes only its own calculated values.
  if (dataSet_.ViewRow() && !(IsCalculated() && dataSet_.State() == dsCalcFields)) {
    throw EDatabaseError("Dataset not in edit or insert mode");
  }
  // Calculated and lookup values go to the calc area, not into the record's data.
  if (IsCalculated()) {
    dataSet_.SetCalcValue(*this, value);
    return;
  }
  dataSet_.SetFieldData(*this, value);
}

void TField::Clear() { SetData({}); }

void TField::SetValue(const TFieldValue& value) {
  // The kind of the incoming value selects the setter, and the field's class then decides whether
  // it accepts it. An integer given to a text field is stored as its digits, while a boolean given
  // to an integer field raises the conversion error of the base class. Bytes have no virtual
  // setter and go directly to SetData.
  std::visit(
      [this](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) Clear();
        else if constexpr (std::is_same_v<V, bool>) SetAsBoolean(v);
        else if constexpr (std::is_same_v<V, int64_t>) SetAsInteger(v);
        else if constexpr (std::is_same_v<V, double>) SetAsFloat(v);
        else if constexpr (std::is_same_v<V, std::string>) SetAsString(v);
        else SetData(v);
      },
      value);
}

void TField::ConversionError(const char* typeName) const {
  throw EDatabaseError("Cannot access field '" + DisplayName() + "' as type " + typeName);
}

void TField::InvalidValue() const { throw EDatabaseError("Invalid value for field '" + DisplayName() + "'"); }

// Raises EConvertError for text that does not parse, whereas InvalidValue and ConversionError
// raise EDatabaseError. Handlers that tell typing mistakes from other failures depend on the
// difference.
void TField::InvalidText(const char* format, const std::string& text) const {
  throw EConvertError(FormatMessage(format, text));
}

std::string TField::AsString() const {
  const TFieldValue value = Value();
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (IsNullValue(value)) return {};
  // ConversionError does not return, which is why no return statement follows here or in the
  // accessors below.
  ConversionError("String");
}
void TField::SetAsString(const std::string& value) {
  if (value.empty()) return Clear();
  ConversionError("String");
}
// These defaults refuse the conversion. A subclass overrides the forms it supports, so AsBoolean
// on an integer field, for example, ends in an error that names the field and "Boolean".
int64_t TField::AsInteger() const { ConversionError("Integer"); }
void TField::SetAsInteger(int64_t) { ConversionError("Integer"); }
double TField::AsFloat() const { ConversionError("Float"); }
void TField::SetAsFloat(double) { ConversionError("Float"); }
bool TField::AsBoolean() const { ConversionError("Boolean"); }
void TField::SetAsBoolean(bool) { ConversionError("Boolean"); }
double TField::AsDateTime() const { ConversionError("DateTime"); }
void TField::SetAsDateTime(double) { ConversionError("DateTime"); }

std::string TField::GetText(bool) const { return AsString(); }

std::string TField::TextOf(bool displayText) const {
  std::string text;
  if (OnGetText) {
    // The handler starts with an empty text and replaces GetText altogether, so what it leaves in
    // the text is the result. It must not read DisplayText or Text of the same field, since both
    // come back here and would recurse; AsString is the way to get at the value. The cast is
    // needed because the event takes a non-const sender.
    OnGetText(const_cast<TField&>(*this), text, displayText);
  } else {
    text = GetText(displayText);
  }
  return text;
}

void TField::SetText(const std::string& text) {
  if (OnSetText) {
    // The handler takes the place of the conversion, so it has to assign the value itself or the
    // field stays as it was.
    OnSetText(*this, text);
  } else {
    SetAsString(text);
  }
}

void TField::Validate(const TFieldValue& newValue) {
  if (!OnValidate) return;
  // Only the address is kept, so the value must outlive the handler call. The pointer has to be
  // reset on both ways out: left set, it would make every later read return a value that may no
  // longer exist.
  validating_ = &newValue;
  try {
    OnValidate(*this);
  } catch (...) {
    validating_ = nullptr;
    // Passing the exception on is what lets a handler refuse the value.
    throw;
  }
  validating_ = nullptr;
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

// ---- Text fields

TStringField::TStringField(TDataSet& dataSet, std::string fieldName, TFieldType dataType, int size)
    : TField(dataSet, std::move(fieldName), dataType, size) {}

// Null and an empty text both read as empty here; IsNull is what tells them apart.
std::string TStringField::AsString() const {
  const TFieldValue value = Value();
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return {};
}

// An empty text is passed on as a value instead of clearing the field, unlike in the number,
// boolean and date classes.
void TStringField::SetAsString(const std::string& value) { SetData(CutCharacters(value, Size())); }

int64_t TStringField::AsInteger() const {
  int64_t value = 0;
  const std::string text = AsString();
  // An empty or null text reads as 0 without an error; text that is not a number raises one.
  if (!text.empty() && !TryTextToInt(text, value)) InvalidText("'%s' is not a valid integer value", text);
  return value;
}
void TStringField::SetAsInteger(int64_t value) { SetAsString(std::to_string(value)); }

double TStringField::AsFloat() const {
  double value = 0;
  const std::string text = AsString();
  if (!text.empty() && !TryTextToFloat(text, value)) InvalidText("'%s' is not a valid floating point value", text);
  return value;
}
void TStringField::SetAsFloat(double value) { SetAsString(FormatFloat("", value)); }

bool TStringField::AsBoolean() const {
  const std::string text = LowerAscii(AsString());
  // Only the first letter counts, in either case: "Yes" and "true" are true, while "1", "No" and
  // an empty text are false.
  return !text.empty() && (text[0] == 't' || text[0] == 'y');
}
void TStringField::SetAsBoolean(bool value) { SetAsString(value ? "T" : "F"); }

double TStringField::AsDateTime() const {
  double value = 0;
  const std::string text = AsString();
  if (!text.empty() && !FormatSettings().TextToDateTime(text, value)) {
    InvalidText("'%s' is not a valid date and time", text);
  }
  return value;
}
void TStringField::SetAsDateTime(double value) { SetAsString(FormatSettings().DateTimeToText(value)); }

// ---- Numbers

TNumericField::TNumericField(TDataSet& dataSet, std::string fieldName, TFieldType dataType)
    : TField(dataSet, std::move(fieldName), dataType, 0) {}

void TNumericField::SetDisplayFormat(const std::string& format) {
  SetProperty(displayFormat_, format);
}

void TNumericField::SetEditFormat(const std::string& format) {
  SetProperty(editFormat_, format);
}

TIntegerField::TIntegerField(TDataSet& dataSet, std::string fieldName, TFieldType dataType)
    : TNumericField(dataSet, std::move(fieldName), dataType) {
  // Sets the limits that SetAsInteger enforces. ftInteger and ftAutoInc take the default, the
  // signed 32-bit range.
  switch (dataType) {
    case ftSmallint: minValue_ = -32768; maxValue_ = 32767; break;
    case ftWord: minValue_ = 0; maxValue_ = 65535; break;
    case ftLargeint:
      minValue_ = std::numeric_limits<int64_t>::min();
      maxValue_ = std::numeric_limits<int64_t>::max();
      break;
    default: minValue_ = std::numeric_limits<int32_t>::min(); maxValue_ = std::numeric_limits<int32_t>::max();
  }
}

int64_t TIntegerField::AsInteger() const {
  const TFieldValue value = Value();
  if (const auto* number = std::get_if<int64_t>(&value)) return *number;
  return 0;
}

void TIntegerField::SetAsInteger(int64_t value) {
  // Both limits are allowed values. An ftWord field accepts 0 and 65535 and refuses -1 and 65536,
  // before anything is stored.
  if (value < minValue_ || value > maxValue_) {
    throw EDatabaseError(std::to_string(value) + " is not a valid value for field '" + DisplayName() +
                         "'. The allowed range is " + std::to_string(minValue_) + " to " + std::to_string(maxValue_));
  }
  SetData(value);
}

std::string TIntegerField::AsString() const { return IsNull() ? std::string() : std::to_string(AsInteger()); }

void TIntegerField::SetAsString(const std::string& value) {
  if (value.empty()) return Clear();
  int64_t number = 0;
  if (!TryTextToInt(value, number)) InvalidText("'%s' is not a valid integer value", value);
  // Text that parses can still be out of range: "70000" in an ftSmallint field passes the parser
  // and fails here with EDatabaseError.
  SetAsInteger(number);
}

double TIntegerField::AsFloat() const { return static_cast<double>(AsInteger()); }

void TIntegerField::SetAsFloat(double value) {
  // The bound lies just below 2^63 (about 9.223e18), beyond which the cast to int64_t would be
  // undefined, as it would be for NaN or infinity. The type's own range is checked after rounding:
  // for ftSmallint, 32767.4 becomes 32767 and is stored, while 32767.5 becomes 32768 and is
  // refused.
  if (!std::isfinite(value) || std::fabs(value) > 9.2e18) InvalidValue();
  SetAsInteger(static_cast<int64_t>(RoundHalfEven(value)));
}

std::string TIntegerField::GetText(bool displayText) const {
  if (IsNull()) return {};
  const std::string& format = FormatFor(displayText);
  // Without a format the integer is printed directly and not by way of a double, so a large
  // ftLargeint keeps all its digits.
  if (format.empty()) return std::to_string(AsInteger());
  return FormatFloat(format, AsFloat());
}

TFloatField::TFloatField(TDataSet& dataSet, std::string fieldName, TFieldType dataType)
    : TNumericField(dataSet, std::move(fieldName), dataType), currency_(dataType == ftCurrency) {}

void TFloatField::SetCurrency(bool currency) {
  SetProperty(currency_, currency);
}

double TFloatField::AsFloat() const {
  const TFieldValue value = Value();
  if (const auto* number = std::get_if<double>(&value)) return *number;
  return 0;
}

void TFloatField::SetAsFloat(double value) {
  // Refuses NaN and infinity, so that they do not reach the data set through this setter.
  if (!std::isfinite(value)) InvalidValue();
  SetData(value);
}

int64_t TFloatField::AsInteger() const { return static_cast<int64_t>(RoundHalfEven(AsFloat())); }
void TFloatField::SetAsInteger(int64_t value) { SetAsFloat(static_cast<double>(value)); }

std::string TFloatField::AsString() const { return IsNull() ? std::string() : FormatFloat("", AsFloat()); }

void TFloatField::SetAsString(const std::string& value) {
  if (value.empty()) return Clear();
  double number = 0;
  if (!TryTextToFloat(value, number)) InvalidText("'%s' is not a valid floating point value", value);
  SetAsFloat(number);
}

std::string TFloatField::GetText(bool displayText) const {
  if (IsNull()) return {};
  const std::string& format = FormatFor(displayText);
  // An explicit format takes precedence over the currency layout.
  if (!format.empty()) return FormatFloat(format, AsFloat());
  if (!currency_) return FormatFloat("", AsFloat());
  const platform::os::TProcessFormatSettings& settings = platform::os::ProcessFormatSettings();
  // Builds the pattern from the process settings. With two currency decimals the display pattern
  // is "#,##0.00" and the edit pattern "0.00"; with none, the decimal point is left out as well.
  std::string pattern = "0";
  if (displayText) pattern = "#,##0";
  if (settings.CurrencyDecimals > 0) pattern += "." + std::string(static_cast<size_t>(settings.CurrencyDecimals), '0');
  std::string text = FormatFloat(pattern, AsFloat());
  // The currency text is added for display only, so the edit text stays a plain number.
  if (displayText && !settings.CurrencyString.empty()) text += " " + settings.CurrencyString;
  return text;
}

// ---- Booleans

TBooleanField::TBooleanField(TDataSet& dataSet, std::string fieldName) : TField(dataSet, std::move(fieldName), ftBoolean) {}

void TBooleanField::SetDisplayValues(const std::string& values) {
  const size_t semicolon = values.find(';');
  // Both parts must be non-empty, because an empty text already stands for null in AsString and
  // SetAsString. The first semicolon splits the list, and any later one belongs to the false text.
  if (semicolon == std::string::npos || semicolon == 0 || semicolon + 1 == values.size()) {
    throw EDatabaseError("Invalid format");
  }
  displayValues_ = values;
  textTrue_ = values.substr(0, semicolon);
  textFalse_ = values.substr(semicolon + 1);
  PropertyChanged(false);
}

bool TBooleanField::AsBoolean() const {
  const TFieldValue value = Value();
  if (const auto* flag = std::get_if<bool>(&value)) return *flag;
  return false;
}

void TBooleanField::SetAsBoolean(bool value) { SetData(value); }

std::string TBooleanField::AsString() const {
  if (IsNull()) return {};
  return AsBoolean() ? textTrue_ : textFalse_;
}

// Compares without regard to ASCII case and accepts any leading part of a display text: "t" or
// "TRU" matches "True". The true text is tried first, so a beginning that both texts share gives
// true.
void TBooleanField::SetAsString(const std::string& value) {
  if (value.empty()) return Clear();
  const std::string text = LowerAscii(value);
  // The typed text may be the start of either value.
  if (LowerAscii(textTrue_).rfind(text, 0) == 0) return SetAsBoolean(true);
  if (LowerAscii(textFalse_).rfind(text, 0) == 0) return SetAsBoolean(false);
  InvalidText("'%s' is not a valid boolean value", value);
}

int64_t TBooleanField::AsInteger() const { return AsBoolean() ? 1 : 0; }
void TBooleanField::SetAsInteger(int64_t value) { SetAsBoolean(value != 0); }

// ---- Dates and times

TDateTimeField::TDateTimeField(TDataSet& dataSet, std::string fieldName, TFieldType dataType)
    : TField(dataSet, std::move(fieldName), dataType) {}

void TDateTimeField::SetDisplayFormat(const std::string& format) {
  SetProperty(displayFormat_, format);
}

double TDateTimeField::AsDateTime() const {
  const TFieldValue value = Value();
  if (const auto* number = std::get_if<double>(&value)) return *number;
  return 0;
}

void TDateTimeField::SetAsDateTime(double value) {
  if (!std::isfinite(value)) InvalidValue();
  // Dropping the part the type does not hold keeps stored values comparable: 45000.75 becomes
  // 45000 in an ftDate field and 0.75 in an ftTime field. The absolute value covers days before
  // the base date, where -1.25 has the time 0.25.
  if (DataType() == ftDate) value = std::trunc(value);
  if (DataType() == ftTime) value = std::fabs(value - std::trunc(value));
  SetData(value);
}

double TDateTimeField::AsFloat() const { return AsDateTime(); }
void TDateTimeField::SetAsFloat(double value) { SetAsDateTime(value); }

// Uses the edit form, so DisplayFormat has no influence on it.
std::string TDateTimeField::AsString() const { return GetText(false); }

void TDateTimeField::SetAsString(const std::string& value) {
  if (value.empty()) return Clear();
  const TFormatSettings& settings = FormatSettings();
  double result = 0;
  bool read = false;
  // Each type has its own parser, and the result still passes through SetAsDateTime, which trims
  // it to the type.
  switch (DataType()) {
    case ftDate: read = settings.TextToDate(value, result); break;
    case ftTime: read = settings.TextToTime(value, result); break;
    default: read = settings.TextToDateTime(value, result);
  }
  if (!read) {
    InvalidText(DataType() == ftDate   ? "'%s' is not a valid date"
                : DataType() == ftTime ? "'%s' is not a valid time"
                                       : "'%s' is not a valid date and time",
                value);
  }
  SetAsDateTime(result);
}

std::string TDateTimeField::GetText(bool displayText) const {
  if (IsNull()) return {};
  const TFormatSettings& settings = FormatSettings();
  const double value = AsDateTime();
  if (displayText && !displayFormat_.empty()) return settings.FormatDateTime(displayFormat_, value);
  switch (DataType()) {
    case ftDate: return settings.DateToText(value);
    case ftTime: return settings.TimeToText(value);
    default: return settings.DateTimeToText(value);
  }
}

// ---- BLOBs and bytes

TBlobField::TBlobField(TDataSet& dataSet, std::string fieldName, TFieldType dataType)
    : TField(dataSet, std::move(fieldName), dataType) {}

std::string TBlobField::AsString() const {
  const TFieldValue value = Value();
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  // Bytes are copied one to one into the string without any decoding, so the result need not be
  // valid UTF-8.
  if (const auto* bytes = std::get_if<TBytes>(&value)) return std::string(bytes->begin(), bytes->end());
  return {};
}

void TBlobField::SetAsString(const std::string& value) {
  // Memos are stored as text and other kinds as bytes; SetAsBytes makes the same choice, so both
  // setters leave the same kind of value behind.
  if (IsMemo()) return SetData(value);
  SetData(TBytes(value.begin(), value.end()));
}

TBytes TBlobField::AsBytes() const {
  const std::string text = AsString();
  return TBytes(text.begin(), text.end());
}

void TBlobField::SetAsBytes(const TBytes& value) {
  if (IsMemo()) return SetData(std::string(value.begin(), value.end()));
  SetData(value);
}

std::string TBlobField::GetText(bool displayText) const {
  if (!displayText) return AsString();
  std::string kind;
  switch (DataType()) {
    case ftMemo: kind = "Memo"; break;
    case ftFmtMemo: kind = "FmtMemo"; break;
    case ftGraphic: kind = "Graphic"; break;
    default: kind = "Blob";
  }
  const TFieldValue value = Value();
  // A value of length zero counts as none, so an empty memo shows "(Memo)" just as a null one
  // does.
  const bool empty = IsNullValue(value) || AsString().empty();
  if (!empty) {
    for (char& c : kind) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return "(" + kind + ")";
}

TBytesField::TBytesField(TDataSet& dataSet, std::string fieldName, TFieldType dataType, int size)
    : TField(dataSet, std::move(fieldName), dataType, size) {}

std::string TBytesField::AsString() const {
  const TFieldValue value = Value();
  if (const auto* bytes = std::get_if<TBytes>(&value)) return std::string(bytes->begin(), bytes->end());
  return {};
}

void TBytesField::SetAsString(const std::string& value) {
  if (value.empty()) return Clear();
  // The limit counts bytes, not characters as in a text field: with Size 16, a 20-byte text keeps
  // its first 16 bytes. A Size of zero or less sets no limit.
  const size_t size = Size() > 0 ? std::min(value.size(), static_cast<size_t>(Size())) : value.size();
  SetData(TBytes(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(size)));
}

}  // namespace platform::dataset
