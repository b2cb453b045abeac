// The items of the record-block requests (1270 to 1360) as the receiving
// side reads them from a frame, after the remote handle. Every count and
// size the peer sends is checked against the cursor's record and bookmark
// sizes and against what one frame can carry before anything is allocated;
// a request outside them raises 11308.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/cursor/cursor_side.h"
#include "engine/remote/remote_frame.h"

namespace korvex {

class TDataCursor;

struct TRecordBlockRequest {
  int32_t Count = 0;
  int32_t RecordNumber = 0;             // 1310
  int32_t Offset = 0;                   // 1320
  bool Restore = false;                 // 1320
  std::vector<uint8_t> Bookmark;        // 1320, 1340, 1350
  std::vector<uint8_t> Records;         // 1330, 1360: Count records
  std::vector<uint8_t> Bookmarks;       // 1330, 1360: Count bookmarks
  std::vector<uint8_t> Record;          // 1340, 1350
  std::vector<uint8_t> Values;          // 1340, 1350: the field-values buffer
  TBlockBlobs Blobs;                    // 1340, 1350: the BLOBs' bytes in field order
};

// The most slots one block request may ask for: what a reply frame holds.
int32_t MaxBlockSlots(const TDataCursor& cursor);
int32_t MaxBlockSlots(int32_t recordSize, int32_t bookmarkSize);

TRecordBlockRequest ReadRecordBlockRequest(TFrameReader& in, uint16_t code, const TDataCursor& cursor);

}  // namespace korvex
