// The engine's error vocabulary: every numbered engine error with its
// symbolic name (used in traces and logs) and its message text.
//
// A text's "%s" and "%u" placeholders are filled, in order, from the error
// context items listed in the entry (TEngineCore::BuildErrorMessage). Codes
// are 16-bit; 0 and KORVEX_REMOTECALLBACK have a name but no text of their
// own, and 11299 to 11307 have a text but no name.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace korvex {

inline constexpr uint16_t KORVEX_NONE = 0;
inline constexpr uint16_t KORVEX_REMOTECALLBACK = 11284;
inline constexpr uint16_t KORVEX_BOF = 8705;
inline constexpr uint16_t KORVEX_EOF = 8706;
inline constexpr uint16_t KORVEX_KEYORRECDELETED = 8708;
inline constexpr uint16_t KORVEX_NOCURRREC = 8709;
inline constexpr uint16_t KORVEX_RECNOTFOUND = 8710;
inline constexpr uint16_t KORVEX_ENDOFBLOB = 8711;
inline constexpr uint16_t KORVEX_HEADERCORRUPT = 8961;
inline constexpr uint16_t KORVEX_FILECORRUPT = 8962;
inline constexpr uint16_t KORVEX_MEMOCORRUPT = 8963;
inline constexpr uint16_t KORVEX_INDEXCORRUPT = 8965;
inline constexpr uint16_t KORVEX_READERR = 9217;
inline constexpr uint16_t KORVEX_WRITEERR = 9218;
inline constexpr uint16_t KORVEX_RECTOOBIG = 9477;
inline constexpr uint16_t KORVEX_TABLEFULL = 9479;
inline constexpr uint16_t KORVEX_DATABASEFULL = 9480;
inline constexpr uint16_t KORVEX_INTERNALLIMIT = 9482;
inline constexpr uint16_t KORVEX_INDEXLIMIT = 9487;
inline constexpr uint16_t KORVEX_FLDLIMIT = 9492;
inline constexpr uint16_t KORVEX_OPENBLOBLIMIT = 9494;
inline constexpr uint16_t KORVEX_BLOBLIMIT = 9498;
inline constexpr uint16_t KORVEX_KEYVIOL = 9729;
inline constexpr uint16_t KORVEX_MINVALERR = 9730;
inline constexpr uint16_t KORVEX_MAXVALERR = 9731;
inline constexpr uint16_t KORVEX_REQDERR = 9732;
inline constexpr uint16_t KORVEX_OUTOFRANGE = 9985;
inline constexpr uint16_t KORVEX_PRIMARYKEYREDEFINE = 9993;
inline constexpr uint16_t KORVEX_INVALIDBLOBOFFSET = 9998;
inline constexpr uint16_t KORVEX_INVALIDFLDTYPE = 10000;
inline constexpr uint16_t KORVEX_INVALIDVCHKSTRUCT = 10006;
inline constexpr uint16_t KORVEX_INDEXNAMEREQUIRED = 10010;
inline constexpr uint16_t KORVEX_INVALIDPASSWORD = 10015;
inline constexpr uint16_t KORVEX_INVALIDINDEXNAME = 10022;
inline constexpr uint16_t KORVEX_INVALIDIDXDESC = 10023;
inline constexpr uint16_t KORVEX_INVALIDKEY = 10026;
inline constexpr uint16_t KORVEX_INDEXEXISTS = 10027;
inline constexpr uint16_t KORVEX_INVALIDBLOBLEN = 10029;
inline constexpr uint16_t KORVEX_INVALIDBLOBHANDLE = 10030;
inline constexpr uint16_t KORVEX_TABLEOPEN = 10031;
inline constexpr uint16_t KORVEX_INVALIDFIELDNAME = 10038;
inline constexpr uint16_t KORVEX_NOSUCHFILTER = 10050;
inline constexpr uint16_t KORVEX_INVALIDFILTER = 10051;
inline constexpr uint16_t KORVEX_LOCKREADLOCK = 10221;
inline constexpr uint16_t KORVEX_LOCKREADUNLOCK = 10222;
inline constexpr uint16_t KORVEX_LOCKWRITELOCK = 10223;
inline constexpr uint16_t KORVEX_LOCKWRITEUNLOCK = 10224;
inline constexpr uint16_t KORVEX_READLOCK = 10225;
inline constexpr uint16_t KORVEX_READUNLOCK = 10226;
inline constexpr uint16_t KORVEX_WRITELOCK = 10227;
inline constexpr uint16_t KORVEX_WRITEUNLOCK = 10228;
inline constexpr uint16_t KORVEX_TRANSLOCK = 10229;
inline constexpr uint16_t KORVEX_TRANSUNLOCK = 10230;
inline constexpr uint16_t KORVEX_LOCKED = 10241;
inline constexpr uint16_t KORVEX_UNLOCKFAILED = 10242;
inline constexpr uint16_t KORVEX_NEEDEXCLACCESS = 10253;
inline constexpr uint16_t KORVEX_RECLOCKFAILED = 10258;
inline constexpr uint16_t KORVEX_NOTSUFFTABLERIGHTS = 10498;
inline constexpr uint16_t KORVEX_NOTABLOB = 10753;
inline constexpr uint16_t KORVEX_OSENOENT = 11010;
inline constexpr uint16_t KORVEX_OSEMFILE = 11012;
inline constexpr uint16_t KORVEX_OSEACCES = 11013;
inline constexpr uint16_t KORVEX_OSEBADF = 11014;
inline constexpr uint16_t KORVEX_OSENOMEM = 11016;
inline constexpr uint16_t KORVEX_OSENODEV = 11023;
inline constexpr uint16_t KORVEX_OSENOTSAM = 11025;
inline constexpr uint16_t KORVEX_OSUNKNOWN = 11047;
inline constexpr uint16_t KORVEX_REMOTECOMMLOST = 11276;
inline constexpr uint16_t KORVEX_REMOTEENCRYPTREQ = 11277;
inline constexpr uint16_t KORVEX_REMOTEUNKNOWN = 11279;
inline constexpr uint16_t KORVEX_REMOTECONNECT = 11280;
inline constexpr uint16_t KORVEX_REMOTENOLOGIN = 11281;
inline constexpr uint16_t KORVEX_REMOTEMAXCONNECT = 11282;
inline constexpr uint16_t KORVEX_REMOTEADDRESSBLOCK = 11283;
inline constexpr uint16_t KORVEX_REMOTECALLBACKERR = 11285;
inline constexpr uint16_t KORVEX_REMOTEVERSION = 11286;
inline constexpr uint16_t KORVEX_REMOTEINVLOGIN = 11287;
inline constexpr uint16_t KORVEX_REMOTENOTAUTH = 11288;
inline constexpr uint16_t KORVEX_REMOTENOTADMIN = 11289;
inline constexpr uint16_t KORVEX_REMOTEINVUSER = 11290;
inline constexpr uint16_t KORVEX_REMOTENOUSER = 11291;
inline constexpr uint16_t KORVEX_REMOTEDUPUSER = 11292;
inline constexpr uint16_t KORVEX_REMOTEINVDB = 11293;
inline constexpr uint16_t KORVEX_REMOTENODB = 11294;
inline constexpr uint16_t KORVEX_REMOTEDUPDB = 11295;
inline constexpr uint16_t KORVEX_REMOTEINVDBUSER = 11296;
inline constexpr uint16_t KORVEX_REMOTENODBUSER = 11297;
inline constexpr uint16_t KORVEX_REMOTEDUPDBUSER = 11298;
inline constexpr uint16_t KORVEX_REMOTEINVREQUEST = 11308;
inline constexpr uint16_t KORVEX_IMPORTERROR = 11309;
inline constexpr uint16_t KORVEX_EXPORTERROR = 11310;
inline constexpr uint16_t KORVEX_LOADSTREAMERROR = 11312;
inline constexpr uint16_t KORVEX_SAVESTREAMERROR = 11313;
inline constexpr uint16_t KORVEX_TRIGGERERROR = 11314;
inline constexpr uint16_t KORVEX_SQLPARSE = 11949;
inline constexpr uint16_t KORVEX_SQLEXEC = 11950;
inline constexpr uint16_t KORVEX_OLDVERSION = 12035;
inline constexpr uint16_t KORVEX_BADSIGNATURE = 12036;
inline constexpr uint16_t KORVEX_SEARCHCOLREQD = 12292;
inline constexpr uint16_t KORVEX_TABLEEXISTS = 13060;
inline constexpr uint16_t KORVEX_COMPRESS = 15001;
inline constexpr uint16_t KORVEX_UNCOMPRESS = 15002;
inline constexpr uint16_t KORVEX_CANNOTLOADLDDRV = 15878;

// Message of every code the table does not give a text for.
inline constexpr std::string_view kUnknownEngineErrorText = "An unknown error occurred";

// Context items that fill an error text's placeholders.
enum class ErrorContextItem : uint8_t {
  kServer,
  kUser,
  kDatabase,
  kTable,
  kField,
  kIndex,
  kMessage,
  kProcedure,
  kEvent,
  kLine,
  kColumn,
  kOSErrorCode,
};

struct EngineErrorEntry {
  uint16_t code;
  std::string_view name;  // empty when the code has none
  std::string_view text;  // empty for the codes without a text of their own
  uint8_t itemCount;
  ErrorContextItem items[4];
};

// Every entry, sorted by code (including KORVEX_NONE and KORVEX_REMOTECALLBACK).
std::span<const EngineErrorEntry> EngineErrorTable();

// The entry of a code, or nullptr when the code is not in the table.
const EngineErrorEntry* FindEngineError(uint16_t code);

}  // namespace korvex
