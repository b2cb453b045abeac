// The jobs the server program itself runs for scheduled events. An event
// whose description is "BACKUP" and a database name backs up every table of
// that database into the server's backup folder as
// "<database>-<yyyymmdd>-<hhnn>.bkp": written under a temporary name, forced
// to disk and renamed, so a run cut short never leaves a file that looks
// like a backup. Any other description is not a job of the server: the run
// does not complete. A failure raises the engine's error, which the event's
// run logs.
#pragma once

#include <string>

namespace korvex {

class TDatabaseServer;

// True when the event named a job of the server and it completed.
bool RunScheduledJob(TDatabaseServer& server, const std::string& eventName);

}  // namespace korvex
