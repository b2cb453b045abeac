/*
 * Holds the editable field and index definitions of a table and converts them to and from the
 * framework's own. The setters keep dependent values in step, a type with its size and a
 * descending option with its descending fields, and mark the definition as changed; the
 * collections create, name and search the items. Because setters influence one another, the order
 * in which the Add methods call them matters. Errors raised by a collection carry the table's
 * name.
 */
#include "engine/components/korvex_definitions.h"

#include "engine/components/component.h"

namespace korvex::components {

namespace {

using namespace platform::dataset;

// The message with the data set's name in front, as component errors read.
std::string Named(const TDataSet& table, const std::string& message) {
  return table.Name.empty() ? message : table.Name + ": " + message;
}

}  // namespace

int DefaultFieldSize(TFieldType type) {
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString: return 20;
    case ftBytes:
    case ftVarBytes: return 16;
    case ftBCD: return 4;
    case ftArray: return 10;
    case ftGuid: return 38;
    default: return 0;
  }
}

// For BCD the size is the number of decimals, so 0 is valid there, while texts and bytes need at
// least 1. For types outside these groups a size other than 0 is refused.
bool FieldSizeAllowed(TFieldType type, int size) {
  switch (type) {
    case ftString:
    case ftBytes:
    case ftVarBytes:
    case ftFixedChar:
    case ftWideString:
    case ftGuid: return size >= 1 && size <= 512;
    case ftBCD: return size >= 0 && size <= 32;
    default: return size == 0;
  }
}

// ---- Field definitions

void TKORVEXFieldDef::SetDataType(TFieldType type) {
  dataType_ = type;
  // Setting the type discards an earlier size, so the type must come first: SetSize(50) followed
  // by SetDataType(ftString) ends with 20.
  size_ = DefaultFieldSize(type);
  MarkChanged();
}

void TKORVEXFieldDef::SetSize(int size) {
  size_ = size;
  // A size of 0 and a field whose type is still unknown pass unchecked. For ftString, 512 is
  // accepted and 513 is refused.
  if (dataType_ != ftUnknown && size != 0 && !FieldSizeAllowed(dataType_, size)) {
    // The collection's Error does not return, so the plain throw below serves definitions that
    // belong to no collection.
    if (collection_) collection_->Error("Invalid field size");
    throw EDatabaseError("Invalid field size");
  }
  MarkChanged();
}

void TKORVEXFieldDef::SetAttributes(TFieldAttributes attributes) {
  attributes_ = attributes;
  MarkChanged();
}

void TKORVEXFieldDef::SetRequired(bool required) {
  // Changes the one bit and leaves the other attributes as they are.
  SetAttributes(required ? (attributes_ | faRequired) : (attributes_ & ~faRequired));
}

void TKORVEXFieldDef::Assign(const TFieldDef& source) {
  FieldNo = source.FieldNo;
  Name = source.Name;
  // Written straight to the members: SetDataType would replace the source's size with the type's
  // default, and SetSize would reject sizes the framework allows itself.
  dataType_ = source.DataType;
  size_ = source.Size;
  attributes_ = source.Required ? (attributes_ | faRequired) : (attributes_ & ~faRequired);
  MarkChanged();
}

void TKORVEXFieldDef::Assign(const TKORVEXFieldDef& source) {
  // The owning collection is deliberately not among the copied values; a definition stays with its
  // own table and keeps reporting errors under that name.
  if (&source == this) return;
  Name = source.Name;
  FieldNo = source.FieldNo;
  dataType_ = source.dataType_;
  size_ = source.size_;
  attributes_ = source.attributes_;
  DefaultValue = source.DefaultValue;
  MinValue = source.MinValue;
  MaxValue = source.MaxValue;
  Description = source.Description;
  CharCase = source.CharCase;
  Compression = source.Compression;
  MarkChanged();
}

void TKORVEXFieldDef::AssignTo(TFieldDef& dest) const {
  dest.FieldNo = FieldNo;
  dest.Name = Name;
  dest.DataType = dataType_;
  dest.Size = size_;
  dest.Required = Required();
}

void TKORVEXFieldDefs::Error(const std::string& message) const { throw EDatabaseError(Named(table_, message)); }

TKORVEXFieldDef& TKORVEXFieldDefs::AddFieldDef() {
  items_.push_back(std::make_unique<TKORVEXFieldDef>(this));
  // The item is already in the list when it is counted, so the first one gets number 1. Items are
  // held by pointer, so references handed out earlier survive growth of the vector.
  items_.back()->Name = table_.Name + "FieldDef" + std::to_string(Count());
  return *items_.back();
}

TKORVEXFieldDef& TKORVEXFieldDefs::Add(const std::string& name, TFieldType dataType, int size, bool required,
                                       const std::string& defaultValue, const std::string& minValue,
                                       const std::string& maxValue, const std::string& description,
                                       TFieldCharCase charCase, uint8_t compression) {
  return Add(0, name, dataType, size, required, defaultValue, minValue, maxValue, description, charCase,
             compression);
}

TKORVEXFieldDef& TKORVEXFieldDefs::Add(int fieldNo, const std::string& name, TFieldType dataType, int size,
                                       bool required, const std::string& defaultValue,
                                       const std::string& minValue, const std::string& maxValue,
                                       const std::string& description, TFieldCharCase charCase,
                                       uint8_t compression) {
  // Checked before an item exists, so nothing has to be undone for a missing name.
  if (name.empty()) Error("Field name missing");
  TKORVEXFieldDef& item = AddFieldDef();
  try {
    item.FieldNo = fieldNo;
    item.Name = name;
    item.SetDataType(dataType);
    // Must follow SetDataType, which would overwrite it. The size given here replaces the type's
    // default, 0 included.
    item.SetSize(size);
    item.SetRequired(required);
    item.DefaultValue = defaultValue;
    item.MinValue = minValue;
    item.MaxValue = maxValue;
    item.Description = description;
    item.CharCase = charCase;
    item.Compression = compression;
  } catch (...) {
    // The new item is still the last one, so removing the last entry restores the list. The
    // reference `item` is dead from here on.
    items_.pop_back();
    throw;
  }
  return item;
}

TKORVEXFieldDef* TKORVEXFieldDefs::FindFieldDef(const std::string& name) const {
  return FindByName(items_, name, [](const TKORVEXFieldDef& item) { return item.Name; });
}

TKORVEXFieldDef& TKORVEXFieldDefs::Find(const std::string& name) const {
  TKORVEXFieldDef* item = FindFieldDef(name);
  if (!item) Error(FormatMessage("Field '%s' not found", name));
  return *item;
}

void TKORVEXFieldDefs::Update() {
  if (OnUpdate) OnUpdate();
}

// ---- Index definitions

std::string TKORVEXIndexDef::Fields() const { return (options_ & ixExpression) ? std::string() : fields_; }

void TKORVEXIndexDef::SetFields(const std::string& fields) {
  // The same list on a plain index is no change and leaves the changed mark alone. On an
  // expression index the call goes on even then, because the index has to become a plain one.
  if (fields == fields_ && !(options_ & ixExpression)) return;
  options_ &= ~ixExpression;
  fields_ = fields;
  changed_ = true;
}

void TKORVEXIndexDef::SetDescFields(const std::string& fields) {
  descFields_ = fields;
  // Works in one direction: an empty list does not turn the option off again.
  if (!fields.empty()) options_ |= ixDescending;
  changed_ = true;
}

void TKORVEXIndexDef::SetOptions(TIndexOptions options) {
  options_ = options;
  // Takes the fields as they are at this moment, so the field list has to be set before the
  // options. With fields "Name;City" and no descending list, both become descending.
  if ((options & ixDescending) && descFields_.empty()) descFields_ = fields_;
  changed_ = true;
}

void TKORVEXIndexDef::SetCompression(TCompression compression) {
  compression_ = compression;
  changed_ = true;
}

std::string TKORVEXIndexDef::DisplayName() const {
  if (Name.empty() && (options_ & ixPrimary)) return "<Primary>";
  return Name;
}

void TKORVEXIndexDef::Assign(const TIndexDef& source) {
  Name = source.Name;
  fields_ = source.Fields;
  descFields_ = source.DescFields;
  options_ = source.Options;
  // The framework's definition carries no key compression to copy, so an earlier setting is reset.
  compression_ = icNone;
  changed_ = true;
}

void TKORVEXIndexDef::Assign(const TKORVEXIndexDef& source) {
  if (&source == this) return;
  Name = source.Name;
  fields_ = source.fields_;
  descFields_ = source.descFields_;
  options_ = source.options_;
  compression_ = source.compression_;
  changed_ = true;
}

void TKORVEXIndexDef::AssignTo(TIndexDef& dest) const {
  dest.Name = Name;
  // Copies the stored text, not Fields(), which would be empty for an expression index; the copied
  // options tell the receiver how to read it.
  dest.Fields = fields_;
  dest.DescFields = descFields_;
  dest.Options = options_;
}

void TKORVEXIndexDefs::Error(const std::string& message) const { throw EDatabaseError(Named(table_, message)); }

TKORVEXIndexDef& TKORVEXIndexDefs::AddIndexDef() {
  items_.push_back(std::make_unique<TKORVEXIndexDef>());
  items_.back()->Name = table_.Name + "IndexDef" + std::to_string(Count());
  return *items_.back();
}

TKORVEXIndexDef& TKORVEXIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options,
                                       const std::string& descFields, TCompression compression) {
  if (FindIndexDef(name)) Error(FormatMessage("Duplicate index name '%s'", name));
  TKORVEXIndexDef& item = AddIndexDef();
  item.Name = name;
  item.SetFields(fields);
  item.SetDescFields(descFields);
  // SetOptions replaces the whole set, so the descending bit that SetDescFields may just have
  // turned on is added back. Options 0 with descending list "City" thus ends as ixDescending with
  // "City" and not as an ascending index.
  item.SetOptions(options | (item.Options() & ixDescending));
  item.SetCompression(compression);
  return item;
}

TKORVEXIndexDef* TKORVEXIndexDefs::FindIndexDef(const std::string& name) const {
  return FindByName(items_, name, [](const TKORVEXIndexDef& item) { return item.Name; });
}

TKORVEXIndexDef& TKORVEXIndexDefs::Find(const std::string& name) const {
  TKORVEXIndexDef* item = FindIndexDef(name);
  if (!item) Error(FormatMessage("Index '%s' not found", name));
  return *item;
}

void TKORVEXIndexDefs::Update() {
  if (OnUpdate) OnUpdate();
}

TKORVEXIndexDef* TKORVEXIndexDefs::FindIndexForFields(const std::string& fields, bool caseInsensitive) {
  Update();
  auto usable = [&](const TKORVEXIndexDef& index) {
    if (index.Options() & (ixDescending | ixExpression)) return false;
    // The test is one-sided: a request that is not case-insensitive accepts a case-insensitive
    // index as well.
    return !caseInsensitive || (index.Options() & ixCaseInsensitive);
  };
  // Exact matches get a pass of their own, so for "Name" an index on "Name" wins even when one on
  // "Name;City" stands earlier in the list.
  for (const auto& index : items_) {
    if (usable(*index) && SameText(index->Fields(), fields)) return index.get();
  }
  for (const auto& index : items_) {
    if (!usable(*index)) continue;
    const std::string own = index->Fields();
    if (own.size() < fields.size() || !SameText(own.substr(0, fields.size()), fields)) continue;
    // The prefix must end at a field boundary. "Name" fits "Name;City" because the next character
    // is ';', but not "NameCode", where it is 'C'.
    if (own.size() == fields.size() || own[fields.size()] == ';') return index.get();
  }
  return nullptr;
}

TKORVEXIndexDef& TKORVEXIndexDefs::GetIndexForFields(const std::string& fields) {
  TKORVEXIndexDef* index = FindIndexForFields(fields, false);
  if (!index) Error(FormatMessage("No index for fields '%s'", fields));
  return *index;
}

}  // namespace korvex::components
