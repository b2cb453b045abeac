// The schedule rules of the server's scheduled events, as pure functions of
// an event and the current local date-time: whether it is due and the stamp
// its run counts from. The server object runs them once a minute
// (TDatabaseServer::CheckScheduledEvents) and starts each due event on a
// thread of its own; what an event does is the hosting program's
// (TServerHooks::OnServerScheduledEvent).
//
// Kinds: 0 once (LastRun 0), 1 hourly, 2 daily, 3 weekly (Interval hours,
// days or weeks since LastRun; weekly also on a flagged weekday), 4 monthly
// (flagged month; DayOfMonth 1 to 31, or 32 to 36 the first to fourth or
// last Weekday of the month), any other never. Every kind needs today inside
// the date window and now inside the time window (a window that ends before
// it starts never holds); monthly events look at neither Interval nor
// LastRun.
#pragma once

#include "engine/remote/admin_wire.h"

namespace korvex {

bool IsEventDue(const TConfigEvent& event, double now);

// An hourly run counts from now; any other from the start of its time
// window today, or yesterday when now is before that start.
double EventRunStamp(const TConfigEvent& event, double now);

}  // namespace korvex
