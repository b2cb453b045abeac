/*
 * Frees and fills the buffer map where TBuffer is a complete type.
 */
#include "engine/storage/buffer_map.h"

#include <utility>

#include "engine/storage/buffered_file.h"
#include "platform/os/invariant.h"

namespace korvex {

TBufferMap::~TBufferMap() { Clear(); }

void TBufferMap::Insert(uint32_t number, std::unique_ptr<TBuffer> buffer) {
  KORVEX_INVARIANT(!refused_);
  // A duplicate number goes unnoticed here: probing looks only for a free slot.
  slots_.Insert(number, std::move(buffer));
}

}  // namespace korvex
