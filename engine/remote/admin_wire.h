// What the administration port's requests carry that both sides read and
// write: the server configuration record (requests 1050 and 1060), the
// information of one data session (1210), the items of a scheduled event
// (1010, 1020, 1040) and the rights code of a database user (960, 970).
// One codec for both peers, so the client's request builders and the
// server's handlers cannot drift apart.
//
// Readers check every count against the limit they are given and every item
// against the frame (KORVEX_UNCOMPRESS otherwise), as every frame read does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvex {

class TFrameReader;
class TFrameWriter;

// The server's running settings, as stored and as they travel (the nine
// fields in wire order: deny-logins, connections, time-outs, dead sessions,
// temporary folder, authorised and blocked addresses, "*" every address).
struct TServerConfigSettings {
  bool DenyLogins = false;
  uint16_t MaxConnections = 100;
  uint16_t SessionTimeout = 300;
  uint16_t DeadSessionInterval = 30;
  uint16_t DeadSessionExpiry = 43200;
  uint16_t MaxDeadSessions = 64;
  std::string TempFolder;
  std::vector<std::string> AuthorizedAddresses;
  std::vector<std::string> BlockedAddresses;
};

// A scheduled event: when it is due (RunKind 0 once, 1 hourly, 2 daily,
// 3 weekly, 4 monthly; dates and times of day as date-times) and its last
// completed run.
struct TConfigEvent {
  std::string Description;
  uint8_t RunKind = 0;
  double StartDate = 0;
  double EndDate = 0;
  double StartTime = 0;
  double EndTime = 0;
  uint16_t Interval = 0;
  uint8_t Days[7] = {};  // Sunday first
  uint8_t DayOfMonth = 0;
  uint8_t Weekday = 0;
  uint8_t Months[12] = {};
  double LastRun = 0;
  bool Running = false;  // never stored nor sent
  double RunStamp = 0;   // never stored nor sent
};

// One data session of the server, as request 1210 answers it.
struct TServerSessionInfo {
  uint32_t Identifier = 0;
  double CreationTime = 0;
  double LastAttachTime = 0;
  std::string UserName;
  std::string CurrentAddress;  // empty without a connection
  bool Encrypted = false;
  std::string LastAddress;
};

// A list: a 4-byte count, then that many texts.
void WriteTextList(TFrameWriter& writer, const std::vector<std::string>& list);
std::vector<std::string> ReadTextList(TFrameReader& reader, int32_t maxCount);

void WriteServerConfig(TFrameWriter& writer, const TServerConfigSettings& settings);
TServerConfigSettings ReadServerConfig(TFrameReader& reader, int32_t maxCount);

// The event's items after its name, LastRun not included.
void WriteEventItems(TFrameWriter& writer, const TConfigEvent& event);
void ReadEventItems(TFrameReader& reader, TConfigEvent& event);

void WriteSessionInfo(TFrameWriter& writer, const TServerSessionInfo& info);
TServerSessionInfo ReadSessionInfo(TFrameReader& reader);

// Bits 0 to 10 of a rights set; the bits above are never sent.
uint32_t DatabaseRightsToCode(uint16_t rights);

}  // namespace korvex
