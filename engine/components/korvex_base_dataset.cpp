/*
 * Builds the framework's field definitions from the open cursor: BuildFieldDefs decodes each
 * visible descriptor and passes it to the virtual AddFieldDefFromDescriptor, where a descendant
 * can also use the engine-only values.
 */
#include "engine/components/korvex_base_dataset.h"

namespace korvex::components {

void TKORVEXBaseDataSet::AddFieldDefFromDescriptor(int fieldNo, const std::string& name, TFieldType dataType,
                                                   int size, bool required, const std::string&, const std::string&,
                                                   const std::string&, const std::string&, TFieldCharCase,
                                                   uint8_t) {
  if (dataType == platform::dataset::ftUnknown) return;
  FieldDefs().push_back(
      platform::dataset::TFieldDef{name, dataType, size, dataType != platform::dataset::ftAutoInc && required, fieldNo});
}

// Blob streams read this flag to decide whether a handle is already open, so after clearing it the
// next stream opens its own.
void TKORVEXBaseDataSet::ClearBlobModified() {
  for (int i = 0; i < FieldCount(); ++i) {
    if (auto* blob = dynamic_cast<platform::dataset::TBlobField*>(&Field(i))) blob->SetModified(false);
  }
}

void TKORVEXBaseDataSet::BuildFieldDefs() {
  ClearFieldDefs();
  if (!cursor_) return;
  for (int n = 1; n <= cursor_->FieldCount(); ++n) {
    const TCursorField& field = cursor_->Field(n);
    // Numbers are not closed up: with field 2 hidden, the definitions carry field numbers 1 and 3.
    if (field.Hidden) continue;
    const TFieldDefinition& d = field.Definition;
    const platform::dataset::TFieldDef def = DecodeFieldDescriptor(d);
    AddFieldDefFromDescriptor(n, def.Name, def.DataType, def.Size, def.Required, d.DefaultValue, d.MinValue,
                              d.MaxValue, d.Description, d.CharCase, d.Compression);
  }
}

}  // namespace korvex::components
