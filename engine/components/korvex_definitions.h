// Field and index definitions of an engine table: the framework's
// definitions plus what the engine stores per column (default, minimum,
// maximum, description, character case, compression) and per index
// (descending fields, key compression).
//
// Both collections belong to one table data set, which they name in their
// errors ("Table1: Field name missing") and which refreshes them through
// the collection's update hook. Names compare without case. Unnamed items
// are named after the table, the kind of definition and their position
// ("Table1FieldDef3"). Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/values/field_definition.h"
#include "platform/dataset/dataset.h"

namespace korvex::components {

using platform::dataset::TDataSet;
using platform::dataset::TFieldAttributes;
using platform::dataset::TFieldType;
using platform::dataset::TIndexOptions;

// Key compression of an index.
enum TCompression : uint8_t { icNone, icDuplicateByte, icTrailingByte, icFull };

// Default size of a field type (set whenever the type is set).
int DefaultFieldSize(TFieldType type);
// Whether a size is allowed for a type: texts and bytes 1 to 512, BCD
// decimals 0 to 32, every other type only 0.
bool FieldSizeAllowed(TFieldType type, int size);

class TKORVEXFieldDefs;

class TKORVEXFieldDef {
 public:
  explicit TKORVEXFieldDef(TKORVEXFieldDefs* collection = nullptr) : collection_(collection) {}

  std::string Name;
  int FieldNo = 0;
  std::string DefaultValue;
  std::string MinValue;
  std::string MaxValue;
  std::string Description;
  TFieldCharCase CharCase = fcNoChange;
  uint8_t Compression = 0;

  TFieldType DataType() const { return dataType_; }
  // Stores the type and gives the field the type's default size.
  void SetDataType(TFieldType type);
  int Size() const { return size_; }
  // "Invalid field size" when type and size are both set and do not fit.
  void SetSize(int size);
  TFieldAttributes Attributes() const { return attributes_; }
  void SetAttributes(TFieldAttributes attributes);
  bool Required() const { return (attributes_ & platform::dataset::faRequired) != 0; }
  void SetRequired(bool required);
  // Form data of older versions: a Required entry, read and never written.
  void ReadRequiredEntry(bool required) { SetRequired(required); }
  bool Changed() const { return changed_; }
  void ClearChanged() { changed_ = false; }

  // From a framework definition: number, name, type, size and the required
  // attribute (the engine's own values stay); from another definition: all.
  void Assign(const platform::dataset::TFieldDef& source);
  void Assign(const TKORVEXFieldDef& source);
  void AssignTo(platform::dataset::TFieldDef& dest) const;

 private:
  void MarkChanged() { changed_ = true; }
  TKORVEXFieldDefs* collection_;
  TFieldType dataType_ = platform::dataset::ftUnknown;
  int size_ = 0;
  TFieldAttributes attributes_ = 0;
  bool changed_ = false;
};

class TKORVEXFieldDefs {
 public:
  explicit TKORVEXFieldDefs(TDataSet& table) : table_(table) {}

  TDataSet& Table() const { return table_; }
  int Count() const { return static_cast<int>(items_.size()); }
  TKORVEXFieldDef& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }
  void Clear() { items_.clear(); }

  // Adds a definition (field number 0, or the one given); the values are
  // set in the order name, type, size, required, default, minimum, maximum,
  // description, case, compression, and a failing one removes the new item.
  TKORVEXFieldDef& Add(const std::string& name, TFieldType dataType, int size = 0, bool required = false,
                       const std::string& defaultValue = {}, const std::string& minValue = {},
                       const std::string& maxValue = {}, const std::string& description = {},
                       TFieldCharCase charCase = fcNoChange, uint8_t compression = 0);
  TKORVEXFieldDef& Add(int fieldNo, const std::string& name, TFieldType dataType, int size = 0,
                       bool required = false, const std::string& defaultValue = {},
                       const std::string& minValue = {}, const std::string& maxValue = {},
                       const std::string& description = {}, TFieldCharCase charCase = fcNoChange,
                       uint8_t compression = 0);
  TKORVEXFieldDef& AddFieldDef();
  TKORVEXFieldDef* FindFieldDef(const std::string& name) const;
  // "Field '%s' not found".
  TKORVEXFieldDef& Find(const std::string& name) const;
  // The table refreshes its definitions (set by the table).
  std::function<void()> OnUpdate;
  void Update();

  // A framework error naming the table.
  [[noreturn]] void Error(const std::string& message) const;

 private:
  TDataSet& table_;
  std::vector<std::unique_ptr<TKORVEXFieldDef>> items_;
};

class TKORVEXIndexDef {
 public:
  std::string Name;  // empty for the primary index

  // Empty while the index is an expression index.
  std::string Fields() const;
  // A different list (or any list on an expression index) clears ixExpression.
  void SetFields(const std::string& fields);
  const std::string& DescFields() const { return descFields_; }
  // A non-empty list turns ixDescending on.
  void SetDescFields(const std::string& fields);
  TIndexOptions Options() const { return options_; }
  // Descending without descending fields makes every field descending.
  void SetOptions(TIndexOptions options);
  TCompression Compression() const { return compression_; }
  void SetCompression(TCompression compression);
  // "<Primary>" for an unnamed primary index.
  std::string DisplayName() const;
  bool Changed() const { return changed_; }
  void ClearChanged() { changed_ = false; }

  void Assign(const platform::dataset::TIndexDef& source);
  void Assign(const TKORVEXIndexDef& source);
  void AssignTo(platform::dataset::TIndexDef& dest) const;

 private:
  std::string fields_;
  std::string descFields_;
  TIndexOptions options_ = 0;
  TCompression compression_ = icNone;
  bool changed_ = false;
};

class TKORVEXIndexDefs {
 public:
  explicit TKORVEXIndexDefs(TDataSet& table) : table_(table) {}

  TDataSet& Table() const { return table_; }
  int Count() const { return static_cast<int>(items_.size()); }
  TKORVEXIndexDef& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }
  void Clear() { items_.clear(); }

  // "Duplicate index name '%s'" for a name already held.
  TKORVEXIndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options,
                       const std::string& descFields = {}, TCompression compression = icNone);
  TKORVEXIndexDef& AddIndexDef();
  TKORVEXIndexDef* FindIndexDef(const std::string& name) const;
  // "Index '%s' not found".
  TKORVEXIndexDef& Find(const std::string& name) const;
  // An index usable for the field list: first one whose fields are the
  // list, else one whose fields begin with it (whole names); descending and
  // expression indexes never, case-sensitive ones not when asked for
  // case-insensitive. The definitions are refreshed first.
  TKORVEXIndexDef* FindIndexForFields(const std::string& fields, bool caseInsensitive);
  // The same, case-sensitive, or "No index for fields '%s'".
  TKORVEXIndexDef& GetIndexForFields(const std::string& fields);
  std::function<void()> OnUpdate;
  void Update();

  [[noreturn]] void Error(const std::string& message) const;

 private:
  TDataSet& table_;
  std::vector<std::unique_ptr<TKORVEXIndexDef>> items_;
};

}  // namespace korvex::components
