// Verifying and repairing a closed table: the three file headers, RecordIDs,
// record checksums, BLOB references and chains, the text-index parameters,
// the indexes (rebuilt from the records when a key is missing or out of
// step), the counters and the record count. Every finding is one line of
// the cursor's log event; progress goes in stages through its stepped
// progress event.
#pragma once

namespace korvex {

class TDataCursor;

struct TRepairOptions {
  bool VerifyOnly = false;          // report, change nothing
  bool FixBlobOwnerStamps = false;  // blocks take their record's stamp instead of being reported
  bool ForceIndexRebuild = false;   // skip the index checks and rebuild every index
  bool RecoverDeleted = false;      // deleted records come back (implies ForceIndexRebuild)
};

// The cursor must be closed and exclusive (and writable unless VerifyOnly).
// True when the table was found valid. A rebuild that was only asked for
// (ForceIndexRebuild without a finding) leaves the result true.
bool RepairTable(TDataCursor& cursor, const TRepairOptions& options);

}  // namespace korvex
