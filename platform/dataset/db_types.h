// The vocabulary of the data-set framework: field types, data-set states,
// field kinds, the value a field holds, and the framework's error.
//
// A field value is one of: null, a boolean, a 64-bit integer, a double (also
// date-times: days since 30 December 1899, the fraction the time of day), a
// text (UTF-8) or bytes (BLOBs and binary fields).
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/os/exceptions.h"

namespace platform::dataset {

// In the framework's order; code compares ranges of it ("above ftGuid").
enum TFieldType {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD, ftDate, ftTime,
  ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle,
  ftTypedBinary, ftCursor, ftFixedChar, ftWideString, ftLargeint, ftADT, ftArray, ftReference, ftDataSet,
  ftOraBlob, ftOraClob, ftVariant, ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd
};

enum TDataSetState {
  dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue, dsOldValue,
  dsCurValue, dsBlockRead, dsInternalCalc, dsOpening
};

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// What a data set tells its data sources and links.
enum TDataEvent {
  deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange, deUpdateRecord,
  deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange, deFocusControl
};

using TBytes = std::vector<uint8_t>;
using TFieldValue = std::variant<std::monostate, bool, int64_t, double, std::string, TBytes>;

inline bool IsNullValue(const TFieldValue& value) { return std::holds_alternative<std::monostate>(value); }

class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

// "Field '%s' ..." style messages: the format with its one %s filled.
std::string FormatMessage(const char* format, const std::string& argument);

}  // namespace platform::dataset
