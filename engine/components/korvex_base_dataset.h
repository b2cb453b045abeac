// TKORVEXBaseDataSet: the common base of every engine data set. It holds
// the cursor behind the data set (none while closed) and fixes what its
// descendants answer: the record buffer the fields read and write in the
// current state, and how an engine field descriptor becomes a field
// definition. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/components/dataset_cursor.h"
#include "engine/components/korvex_engine.h"
#include "platform/dataset/dataset.h"

namespace korvex::components {

using platform::dataset::TBytes;
using platform::dataset::TFieldValue;

enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };
class TKORVEXBlobStream;

class TKORVEXBaseDataSet : public platform::dataset::TDataSet {
 public:
  TDataSetCursor* Cursor() const { return cursor_.get(); }

  // The record buffer of the current state, or nullptr when there is none.
  virtual uint8_t* GetActiveRecordBuffer() const = 0;
  // Adds a framework definition for a known type (required never for an
  // auto-increment field); the engine's other values are for tables.
  virtual void AddFieldDefFromDescriptor(int fieldNo, const std::string& name, TFieldType dataType, int size,
                                         bool required, const std::string& defaultValue,
                                         const std::string& minValue, const std::string& maxValue,
                                         const std::string& description, TFieldCharCase charCase,
                                         uint8_t compression);
  // Whether BLOB streams may write in the current state; a data set that is
  // not editing answers with the engine's error or, for a one-record data
  // set, false (its streams read instead).
  virtual bool CanWriteBlobs() const = 0;
  // A stream on a BLOB field of the current state's record ("Invalid class
  // typecast" for a field that is no BLOB field).
  std::unique_ptr<TKORVEXBlobStream> CreateBlobStream(platform::dataset::TField& field, TBlobStreamMode mode);

 protected:
  // A new record is shown: no BLOB field was changed by a stream yet.
  void ClearBlobModified();
  // The field definitions from the cursor's fields, in field order, without
  // the hidden columns.
  void BuildFieldDefs();
  // Empties the definitions before they are read again.
  virtual void ClearFieldDefs() { FieldDefs().clear(); }
  std::unique_ptr<TDataSetCursor> cursor_;
};

}  // namespace korvex::components
