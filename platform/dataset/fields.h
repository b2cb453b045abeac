// Fields: the columns of a data set's current record, with their type, their
// value, their texts and their events.
//
// A field belongs to one data set, which owns it. It holds no value of its
// own: reading asks the data set for the value in the buffer of its current
// state, writing hands the value to the data set, which checks the state and
// the field (read-only, OnValidate) before storing it and then announces the
// change (OnChange, data links).
//
// Texts: DisplayText is what a control shows while it browses, Text what it
// edits; OnGetText may replace both. Text assignments (SetText) go through
// OnSetText when one is set, else through SetAsString, which converts the
// text for the field's type and raises EConvertError when it does not read.
// An empty text clears a field of any type but text.
#pragma once

#include <functional>
#include <string>

#include "platform/dataset/db_types.h"

namespace platform::dataset {

class TDataSet;

class TField {
 public:
  using TFieldNotifyEvent = std::function<void(TField& sender)>;
  using TFieldGetTextEvent = std::function<void(TField& sender, std::string& text, bool displayText)>;
  using TFieldSetTextEvent = std::function<void(TField& sender, const std::string& text)>;

  TField(TDataSet& dataSet, std::string fieldName, TFieldType dataType, int size = 0);
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;
  virtual ~TField() = default;

  TDataSet& DataSet() const { return dataSet_; }
  const std::string& FieldName() const { return fieldName_; }
  TFieldType DataType() const { return dataType_; }
  int Size() const { return size_; }
  // Number of the column in the data set's record (0 for fields that are not data fields).
  int FieldNo() const { return fieldNo_; }
  void SetFieldNo(int fieldNo) { fieldNo_ = fieldNo; }
  TFieldKind FieldKind() const { return fieldKind_; }
  void SetFieldKind(TFieldKind kind) { fieldKind_ = kind; }
  // The label when one is set, else the field's name.
  std::string DisplayName() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
  const std::string& DisplayLabel() const { return displayLabel_; }
  void SetDisplayLabel(const std::string& label);
  bool Required() const { return required_; }
  void SetRequired(bool required) { required_ = required; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment alignment);
  // Characters a column of the field is wide; 0 leaves it to the view.
  int DisplayWidth() const { return displayWidth_; }
  void SetDisplayWidth(int width) { SetProperty(displayWidth_, width, true); }
  // The mask controls put on the field's edit text ("!99/99/9999;1;_").
  const std::string& EditMask() const { return editMask_; }
  void SetEditMask(const std::string& mask) { editMask_ = mask; }
  int Tag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }

  // Whether the value may change now: the data set can be modified and the
  // field is not read-only.
  bool CanModify() const;
  bool IsBlob() const;

  TFieldNotifyEvent OnChange;
  TFieldNotifyEvent OnValidate;
  TFieldGetTextEvent OnGetText;
  TFieldSetTextEvent OnSetText;

  bool IsNull() const;
  TFieldValue Value() const;
  // The value before the edit (null for a record being inserted); the value
  // itself while browsing.
  TFieldValue OldValue() const;
  // Calc index of a calculated or lookup field (its place in the calc area).
  int CalcIndex() const { return calcIndex_; }
  void SetCalcIndex(int index) { calcIndex_ = index; }
  bool IsCalculated() const { return fieldKind_ == fkCalculated || fieldKind_ == fkLookup; }

  // Where the value comes from ("table.field" of a query's column).
  std::string Origin;

  // Lookup fields (fkLookup): the value of LookupResultField of the record of
  // LookupDataSet whose LookupKeyFields equal this data set's KeyFields
  // (";"-separated lists of the same length).
  TDataSet* LookupDataSet = nullptr;
  std::string KeyFields;
  std::string LookupKeyFields;
  std::string LookupResultField;
  // Any value: converted by the field's As... setters; null clears.
  void SetValue(const TFieldValue& value);
  void Clear();

  virtual std::string AsString() const;
  virtual void SetAsString(const std::string& value);
  virtual int64_t AsInteger() const;
  virtual void SetAsInteger(int64_t value);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double value);
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool value);
  virtual double AsDateTime() const;
  virtual void SetAsDateTime(double value);

  std::string DisplayText() const { return TextOf(true); }
  std::string Text() const { return TextOf(false); }
  void SetText(const std::string& text);

  // Called by the data set before it stores a value: runs OnValidate, which
  // reads the new value through the field. An exception refuses the value.
  virtual void Validate(const TFieldValue& newValue);
  // Called by the data set after a value changed: runs OnChange.
  void Change();

 protected:
  // The field's own text of its value (without OnGetText).
  virtual std::string GetText(bool displayText) const;
  // Stores a value of the field's native kind through the data set.
  void SetData(const TFieldValue& value);
  [[noreturn]] void ConversionError(const char* typeName) const;
  [[noreturn]] void InvalidText(const char* format, const std::string& text) const;
  [[noreturn]] void InvalidValue() const;
  // Tells the data set's controls that the field shows differently.
  void PropertyChanged(bool layoutAffected);
  // Sets a property that changes how the field shows; the data set's
  // controls hear of it (a layout change when it moves or resizes columns).
  template <class T>
  void SetProperty(T& member, const T& value, bool layoutAffected = false) {
    if (member == value) return;
    member = value;
    PropertyChanged(layoutAffected);
  }

 private:
  std::string TextOf(bool displayText) const;

  TDataSet& dataSet_;
  std::string fieldName_;
  TFieldType dataType_;
  int size_;
  int fieldNo_ = 0;
  TFieldKind fieldKind_ = fkData;
  std::string displayLabel_;
  bool required_ = false;
  bool readOnly_ = false;
  bool visible_ = true;
  TAlignment alignment_ = taLeftJustify;
  int displayWidth_ = 0;
  std::string editMask_;
  int tag_ = 0;
  const TFieldValue* validating_ = nullptr;
  int calcIndex_ = -1;
};

// ftString, ftFixedChar, ftWideString, ftGuid: a text of at most Size
// characters (longer texts are cut).
class TStringField : public TField {
 public:
  TStringField(TDataSet& dataSet, std::string fieldName, TFieldType dataType = ftString, int size = 20);
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int64_t AsInteger() const override;
  void SetAsInteger(int64_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  double AsDateTime() const override;
  void SetAsDateTime(double value) override;
};

// Numbers show right-aligned, in DisplayFormat while browsing and in
// EditFormat (DisplayFormat when that is empty) while edited.
class TNumericField : public TField {
 public:
  TNumericField(TDataSet& dataSet, std::string fieldName, TFieldType dataType);
  const std::string& DisplayFormat() const { return displayFormat_; }
  void SetDisplayFormat(const std::string& format);
  const std::string& EditFormat() const { return editFormat_; }
  void SetEditFormat(const std::string& format);

 protected:
  const std::string& FormatFor(bool displayText) const {
    return displayText || editFormat_.empty() ? displayFormat_ : editFormat_;
  }

 private:
  std::string displayFormat_;
  std::string editFormat_;
};

// ftSmallint, ftInteger, ftWord, ftAutoInc, ftLargeint: whole numbers within
// the type's range.
class TIntegerField : public TNumericField {
 public:
  TIntegerField(TDataSet& dataSet, std::string fieldName, TFieldType dataType = ftInteger);
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int64_t AsInteger() const override;
  void SetAsInteger(int64_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;

 protected:
  std::string GetText(bool displayText) const override;

 private:
  int64_t minValue_;
  int64_t maxValue_;
};

// ftFloat, ftCurrency, ftBCD. A currency field (ftCurrency, or a float field
// with Currency set) shows money with the process's currency decimals.
class TFloatField : public TNumericField {
 public:
  TFloatField(TDataSet& dataSet, std::string fieldName, TFieldType dataType = ftFloat);
  bool Currency() const { return currency_; }
  void SetCurrency(bool currency);
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int64_t AsInteger() const override;
  void SetAsInteger(int64_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;

 protected:
  std::string GetText(bool displayText) const override;

 private:
  bool currency_;
};

// ftBoolean: texts from DisplayValues ("True;False": the true text, ";",
// the false text).
class TBooleanField : public TField {
 public:
  TBooleanField(TDataSet& dataSet, std::string fieldName);
  const std::string& DisplayValues() const { return displayValues_; }
  void SetDisplayValues(const std::string& values);
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  int64_t AsInteger() const override;
  void SetAsInteger(int64_t value) override;

 private:
  std::string displayValues_ = "True;False";
  std::string textTrue_ = "True";
  std::string textFalse_ = "False";
};

// ftDate, ftTime, ftDateTime: days since 30 December 1899. A date keeps no
// time and a time no date.
class TDateTimeField : public TField {
 public:
  TDateTimeField(TDataSet& dataSet, std::string fieldName, TFieldType dataType = ftDateTime);
  const std::string& DisplayFormat() const { return displayFormat_; }
  void SetDisplayFormat(const std::string& format);
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  double AsDateTime() const override;
  void SetAsDateTime(double value) override;

 protected:
  std::string GetText(bool displayText) const override;

 private:
  std::string displayFormat_;
};

// BLOB fields: ftMemo and ftFmtMemo hold text, the others bytes. Browsing
// shows the kind in brackets: "(MEMO)" with a value, "(Memo)" without.
class TBlobField : public TField {
 public:
  TBlobField(TDataSet& dataSet, std::string fieldName, TFieldType dataType = ftBlob);
  bool IsMemo() const { return DataType() == ftMemo || DataType() == ftFmtMemo; }
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  TBytes AsBytes() const;
  void SetAsBytes(const TBytes& value);
  // Set while a stream changed the value of the record being edited (its
  // data set clears it when the record changes).
  bool Modified() const { return modified_; }
  void SetModified(bool modified) { modified_ = modified; }

 protected:
  std::string GetText(bool displayText) const override;

 private:
  bool modified_ = false;
};

// ftBytes and ftVarBytes: at most Size bytes.
class TBytesField : public TField {
 public:
  TBytesField(TDataSet& dataSet, std::string fieldName, TFieldType dataType = ftBytes, int size = 16);
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
};

}  // namespace platform::dataset
