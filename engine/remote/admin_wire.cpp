/*
 * Turns server settings, scheduled events and session data into frame items and back. Each write
 * function has a read function that takes the items in the same order and with the same types. The
 * items carry no names or tags here, so adding, dropping or moving one must be done in both
 * functions of a pair. Text lists go through one shared pair of helpers.
 */
#include "engine/remote/admin_wire.h"

#include "engine/remote/remote_frame.h"

namespace korvex {

void WriteTextList(TFrameWriter& writer, const std::vector<std::string>& list) {
  writer.WriteInt32(static_cast<int32_t>(list.size()));
  for (const std::string& text : list) writer.WriteText(text);
}

std::vector<std::string> ReadTextList(TFrameReader& reader, int32_t maxCount) {
  const int32_t count = reader.ReadInt32();
  // The count comes from the frame and is tested before it sizes the list; a negative one would
  // turn into a huge size in the cast below.
  if (count < 0 || count > maxCount) reader.RaiseFrameError();
  std::vector<std::string> list;
  list.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) list.push_back(reader.ReadText());
  return list;
}

void WriteServerConfig(TFrameWriter& writer, const TServerConfigSettings& settings) {
  writer.WriteFlag(settings.DenyLogins);
  writer.WriteUInt16(settings.MaxConnections);
  writer.WriteUInt16(settings.SessionTimeout);
  writer.WriteUInt16(settings.DeadSessionInterval);
  writer.WriteUInt16(settings.DeadSessionExpiry);
  writer.WriteUInt16(settings.MaxDeadSessions);
  writer.WriteText(settings.TempFolder);
  WriteTextList(writer, settings.AuthorizedAddresses);
  WriteTextList(writer, settings.BlockedAddresses);
}

TServerConfigSettings ReadServerConfig(TFrameReader& reader, int32_t maxCount) {
  TServerConfigSettings settings;
  settings.DenyLogins = reader.ReadFlag();
  settings.MaxConnections = reader.ReadUInt16();
  settings.SessionTimeout = reader.ReadUInt16();
  settings.DeadSessionInterval = reader.ReadUInt16();
  settings.DeadSessionExpiry = reader.ReadUInt16();
  settings.MaxDeadSessions = reader.ReadUInt16();
  settings.TempFolder = reader.ReadText();
  // maxCount limits each of the two lists by itself, so together they may hold twice as many
  // entries.
  settings.AuthorizedAddresses = ReadTextList(reader, maxCount);
  settings.BlockedAddresses = ReadTextList(reader, maxCount);
  return settings;
}

void WriteEventItems(TFrameWriter& writer, const TConfigEvent& event) {
  writer.WriteText(event.Description);
  writer.WriteUInt8(event.RunKind);
  writer.WriteDouble(event.StartDate);
  writer.WriteDouble(event.EndDate);
  writer.WriteDouble(event.StartTime);
  writer.WriteDouble(event.EndTime);
  writer.WriteUInt16(event.Interval);
  // Days and Months go out as raw blocks of 7 and 12 bytes with a fixed length, so the reader must
  // ask for exactly the same sizes.
  writer.WriteItem(event.Days, 7);
  writer.WriteUInt8(event.DayOfMonth);
  writer.WriteUInt8(event.Weekday);
  writer.WriteItem(event.Months, 12);
}

// Fills an event the caller supplies and changes only the members listed here; others keep their
// values.
void ReadEventItems(TFrameReader& reader, TConfigEvent& event) {
  event.Description = reader.ReadText();
  event.RunKind = reader.ReadUInt8();
  event.StartDate = reader.ReadDouble();
  event.EndDate = reader.ReadDouble();
  event.StartTime = reader.ReadDouble();
  event.EndTime = reader.ReadDouble();
  event.Interval = reader.ReadUInt16();
  reader.ReadExact(event.Days, 7);
  event.DayOfMonth = reader.ReadUInt8();
  event.Weekday = reader.ReadUInt8();
  reader.ReadExact(event.Months, 12);
}

void WriteSessionInfo(TFrameWriter& writer, const TServerSessionInfo& info) {
  writer.WriteUInt32(info.Identifier);
  writer.WriteDouble(info.CreationTime);
  writer.WriteDouble(info.LastAttachTime);
  writer.WriteText(info.UserName);
  writer.WriteText(info.CurrentAddress);
  writer.WriteFlag(info.Encrypted);
  writer.WriteText(info.LastAddress);
}

TServerSessionInfo ReadSessionInfo(TFrameReader& reader) {
  TServerSessionInfo info;
  info.Identifier = reader.ReadUInt32();
  info.CreationTime = reader.ReadDouble();
  info.LastAttachTime = reader.ReadDouble();
  info.UserName = reader.ReadText();
  info.CurrentAddress = reader.ReadText();
  info.Encrypted = reader.ReadFlag();
  info.LastAddress = reader.ReadText();
  return info;
}

// Keeps the lower 11 bits and drops the rest: 0xFFFF becomes 0x7FF, and 0x0800 becomes 0.
uint32_t DatabaseRightsToCode(uint16_t rights) { return static_cast<uint32_t>(rights) & 0x7FFu; }

}  // namespace korvex
