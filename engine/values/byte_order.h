// The engine's names for the byte-order routines of platform/os.
#pragma once

#include "platform/os/byte_order.h"

namespace korvex {

using platform::os::LoadF64;
using platform::os::LoadI16;
using platform::os::LoadI32;
using platform::os::LoadShortText;
using platform::os::LoadU16;
using platform::os::LoadU32;
using platform::os::LoadU64;
using platform::os::StoreF64;
using platform::os::StoreI16;
using platform::os::StoreI32;
using platform::os::StoreShortText;
using platform::os::StoreU16;
using platform::os::StoreU32;
using platform::os::StoreU64;

}  // namespace korvex
