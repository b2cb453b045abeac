// Clients of the server load that misbehave.
#pragma once

#include <cstdint>
#include <string>

namespace korvex {
class TDataEngine;
}

namespace stress_vandal {

// Runs `connections` threads against the server at "server:<port>" for
// `seconds`, each doing one misdeed after another, and prints one line per
// kind, "vandal <kind> <times> <answered>", where answered counts the times
// the server closed the connection or answered with an error as it should;
// "fault <kind> <text>" for a connection the server did not treat so, and at
// the end "done". Kinds: garbage (random bytes), huge (a header announcing
// 2 GB), half (half a connect frame, then gone), items (a connect frame whose
// item runs past its payload), request (a logged-in session's request of
// random items: an error reply, and the session goes on serving), vanish (a
// logged-in session with a table open sends half a request and is gone),
// stall (the same with half of a request of 6 to 10 MB, gone 300 ms later).
// `kinds` names the kinds to pick from, separated by commas; empty: all.
int Run(korvex::TDataEngine& engine, const std::string& where, uint32_t seed, double seconds, int connections,
        const std::string& kinds);

}  // namespace stress_vandal
