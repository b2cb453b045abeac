// The routines a request installs on a cursor or a statement so that a long
// operation reports to the client while it runs (callback frames of the
// request in progress). They reach the client through the connection the
// session has when they run; without one they report nothing and answer
// with the operation's default.
#pragma once

#include "engine/cursor/cursor_events.h"
#include "engine/sql/query_statement.h"

namespace korvex {

class TServerSession;

// Kind 2: percent done.
TProgressEvent PercentProgressRoutine(TServerSession& session);
// Kind 3: rows of a statement; the client may ask to stop.
TQueryProgressEvent QueryProgressRoutine(TServerSession& session);
// Kind 4: a message and a step.
TSteppedProgressEvent SteppedProgressRoutine(TServerSession& session);
// Kind 5: a log line.
TLogEvent LogRoutine(TServerSession& session);
// Kind 6: a record would be lost; the client decides.
TDataLostEvent DataLostRoutine(TServerSession& session);

}  // namespace korvex
