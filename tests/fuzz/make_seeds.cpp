// Writes the seed inputs of the fuzz targets into the folder named by
// KORVEX_FUZZ_SEEDS (one subfolder per target) and ends. Built like a fuzz
// target so that it links with the same instrumented libraries.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/expressions/exp_stream.h"
#include "engine/expressions/expression_parser.h"
#include "engine/maintenance/blob_values.h"
#include "engine/maintenance/table_stream.h"
#include "engine/remote/admin_wire.h"
#include "engine/remote/remote_frame.h"
#include "engine/remote/remote_session.h"
#include "engine/server/database_server.h"
#include "engine/values/byte_order.h"
#include "tests/fuzz/fuzz_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace korvex;

// Set once by LLVMFuzzerInitialize before WriteSeeds runs; Seed builds its paths from it, so it
// must hold the target folder before the first seed is written.
fs::path root;

// Creates the target's subfolder when needed and replaces a seed of the same name, so a second run
// renews the files instead of adding to them. Seed names must therefore be distinct within one
// target.
void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(root / target);
  std::ofstream out(root / target / name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string Bytes(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A file that cannot be opened gives an empty string, which Part then turns into a part of length
// zero.
std::string FileBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The counterpart of NextPart in fuzz_table_files: a 4-byte length, lowest byte first, then the
// bytes. For 300 bytes the prefix is 2C 01 00 00.
std::string Part(const std::string& bytes) {
  const auto n = static_cast<uint32_t>(bytes.size());
  const char length[4] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                          static_cast<char>(n >> 24)};
  return std::string(length, 4) + bytes;
}

// The items callback runs between Begin and Complete, so it only adds payload; Complete then
// finishes the frame at the given compression level. The result is a copy because the writer's
// buffer ends with this call. The callback is not kept, so callers may capture locals by
// reference.
std::string Frame(TDataEngine& engine, uint16_t code, int level, const std::function<void(TFrameWriter&)>& items) {
  TFrameWriter writer;
  writer.Begin(code);
  items(writer);
  writer.Complete(engine, level, kRemoteClientVersion, nullptr);
  return std::string(reinterpret_cast<const char*>(writer.Data()), writer.TotalLength());
}


// A loopback relay between one client connection and the server that keeps
// what each side sent.
class TRecorder {
 public:
  // Listens before the thread starts, so the client may connect as soon as the constructor
  // returns: the connection waits in the backlog until Relay accepts it.
  explicit TRecorder(uint16_t serverPort) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still zero here, which lets the system pick a free one; getsockname below reads
    // back which it was.
    bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
    listen(listener_, 1);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, since Relay uses listener_.
    thread_ = std::thread([this, serverPort] { Relay(serverPort); });
  }
  // After Finish the thread is no longer joinable, so it is joined just once. The listener is
  // closed only when the thread that accepts on it has ended.
  ~TRecorder() {
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  uint16_t Port() const { return port_; }
  // Waits for the client to close; what each side sent.
  void Finish() { thread_.join(); }
  // The relay thread appends to both strings without a lock, so read them only after Finish.
  const std::string& FromClient() const { return fromClient_; }
  const std::string& FromServer() const { return fromServer_; }

 private:
  // Serves a single connection: accepts the client, connects to the real server and passes bytes
  // both ways, keeping a copy per direction, until either side closes, a read fails or nothing
  // arrives for ten seconds.
  void Relay(uint16_t serverPort) {
    const int client = accept(listener_, nullptr, nullptr);
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(serverPort);
    connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Index 0 is the client and 1 the server, so 1 - side below is the peer that the bytes go to.
    pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buffer[65536];
    for (bool open = true; open;) {
      // A timeout (0) and an error (-1) both end the relay, so Finish does not wait forever on a
      // silent connection.
      if (poll(both, 2, 10000) <= 0) break;
      for (int side = 0; side < 2 && open; ++side) {
        // Hang-ups and errors also set revents, and they go on to the read, whose result of zero
        // or less ends the loop.
        if (both[side].revents == 0) continue;
        const ssize_t got = read(both[side].fd, buffer, sizeof buffer);
        // Once one side ends, nothing more is read from the other, so the last replies may be
        // absent from the recording; RecordSeed allows for fewer replies than requests.
        if (got <= 0) {
          open = false;
          break;
        }
        (side == 0 ? fromClient_ : fromServer_).append(buffer, static_cast<size_t>(got));
        // A write may take only some of the bytes, so it repeats with the rest; otherwise the
        // stream would lose its framing.
        for (ssize_t sent = 0; sent < got;) {
          const ssize_t n = write(both[1 - side].fd, buffer + sent, static_cast<size_t>(got - sent));
          if (n <= 0) break;
          sent += n;
        }
      }
    }
    close(client);
    close(server);
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::string fromClient_, fromServer_;
};

// Cuts a recorded stream into frames by the total length each header holds at offset 16. TCP keeps
// no message borders, so the reads of the relay cannot serve for this. An incomplete frame at the
// end is dropped.
std::vector<std::string> SplitFrames(const std::string& bytes) {
  std::vector<std::string> frames;
  for (size_t at = 0; at + kFrameHeaderSize <= bytes.size();) {
    const auto length = static_cast<size_t>(LoadI32(reinterpret_cast<const uint8_t*>(bytes.data()) + at + 16));
    // A length shorter than a header would not move past the frame, and a zero would loop forever,
    // so splitting stops there.
    if (length < static_cast<size_t>(kFrameHeaderSize) || at + length > bytes.size()) break;
    frames.push_back(bytes.substr(at, length));
    at += length;
  }
  return frames;
}

// The 16-bit code at offset 21: the request code in a request, the result in a reply, where 0 is
// success. It has no size check, so pass only frames from SplitFrames, which hold at least a whole
// header.
uint16_t CodeOf(const std::string& frame) { return LoadU16(reinterpret_cast<const uint8_t*>(frame.data()) + 21); }

// The 4-byte first item of an uncompressed payload, or nullptr.
char* FirstItem(std::string& frame) {
  auto* bytes = reinterpret_cast<uint8_t*>(frame.data());
  // An item is a 4-byte length followed by its value, so a payload needs 8 bytes to hold a 4-byte
  // one. The tests match FirstHandle in fuzz_server_request and must stay so, or the two would
  // number handles differently.
  if (frame.size() < static_cast<size_t>(kFrameHeaderSize) + 8 || bytes[20] != 0 || LoadI32(bytes + 23) < 8 ||
      LoadI32(bytes + kFrameHeaderSize) != 4)
    return nullptr;
  // Points past the item's length into the frame itself, so the caller can overwrite the handle in
  // place. It is valid only while the string is left unchanged.
  return frame.data() + kFrameHeaderSize + 4;
}

// Runs the script on a cursor of "Semilla" in a session of the server's
// database "Datos", through the relay, and writes what the client sent as a
// server_request seed: the handles the server gave (directories, cursors)
// become their order numbers, as fuzz_server_request expects them.
void RecordSeed(TDataEngine& engine, uint16_t serverPort, const std::string& name,
                const std::function<void(TDataCursor&)>& script) {
  // Declared outside the session's block so that the relay outlives the connection that runs
  // through it.
  TRecorder recorder(serverPort);
  {
    TRemoteDataSession session(&engine);
    TRemoteSettings& settings = session.Connection().Settings();
    // The session connects to the relay, not to the server, which is how its bytes get recorded.
    settings.RemotePort = recorder.Port();
    settings.RemoteUser = "Admin";
    settings.RemotePassword = fuzzing::kAdministratorPassword;
    session.Open();
    TDataDirectory* directory = session.OpenDataDirectory("Datos", "", {.MatchName = true});
    {
      // An inner block, so that the cursor is gone before the session whose directory it uses is
      // closed.
      TDataCursor cursor(*directory);
      cursor.SetTableName("Semilla");
      cursor.OpenCursor();
      try {
        script(cursor);
      } catch (const EKORVEXEngineError& error) {
        // An engine error only cuts the script short: the requests sent up to then still become
        // the seed.
        std::fprintf(stderr, "seed %s stopped: %s\n", name.c_str(), error.what());
      }
    }
    session.Close();
  }
  // The session is closed by now, which ends the relay; joining it makes both recordings complete
  // before they are read.
  recorder.Finish();
  std::vector<std::string> requests = SplitFrames(recorder.FromClient());
  std::vector<std::string> replies;
  // Callback frames answer no request, and keeping them would shift the pairing of requests with
  // replies below.
  for (std::string& reply : SplitFrames(recorder.FromServer()))
    if (CodeOf(reply) != kCallbackCode) replies.push_back(reply);
  // Maps a handle of the server to its order number, counted from 1. If the directory open answers
  // with handle 9001 and the cursor creation with 9002, later requests that start with 9002 are
  // rewritten to start with 2, and the target puts in handles_[1], the second handle of its own
  // run.
  std::map<uint32_t, uint32_t> order;
  std::string seed;
  size_t next = 0;
  for (std::string& request : requests) {
    const uint16_t code = CodeOf(request);
    if (char* item = FirstItem(request)) {
      // Only handles already handed out are replaced; another 4-byte first item stays as it was
      // sent.
      const auto found = order.find(LoadU32(reinterpret_cast<uint8_t*>(item)));
      if (found != order.end()) StoreU32(reinterpret_cast<uint8_t*>(item), found->second);
    }
    seed += request;
    // These two requests take no reply from the list, so next must not advance for them. When the
    // replies run out, the remaining requests are still kept.
    if (code == RQ_PING || code == RQ_LOGOUT || next >= replies.size()) continue;
    std::string& reply = replies[next++];
    // Only successful replies count, as in KeepHandle of the target. The size on the right is
    // taken before the new entry is added, so the first handle gets 1.
    if ((code == RQ_OPENDATADIR || code == RQ_CREATECURSOR) && CodeOf(reply) == 0)
      if (char* item = FirstItem(reply))
        order[LoadU32(reinterpret_cast<uint8_t*>(item))] = static_cast<uint32_t>(order.size() + 1);
  }
  Seed("server_request", name, seed);
}

// Runs a real server on the loopback address over the shared folder and records three scripts,
// each on its own connection. WriteSeeds must have created "Semilla" and closed it first, because
// it was open exclusively.
void RecordCursorSeeds(TDataEngine& engine, const std::string& configFile) {
  TServerSettings settings;
  settings.ServerMainAddress = "127.0.0.1";
  settings.ServerAdminAddress = "127.0.0.1";
  settings.ServerConfigFileName = configFile;
  TServerLimits limits;
  // The same password that RecordSeed logs in with; the two must agree.
  limits.FirstAdministratorPassword = fuzzing::kAdministratorPassword;
  TDatabaseServer server(engine, settings, limits);
  bool failed = false;
  server.Configuration().AddDatabase("Datos", "", fuzzing::Folder().FileOf(""), failed);
  server.StartMainServer();
  // Fills only Id and Texto, the two fields the scripts need for editing and for search keys.
  auto set = [](TDataCursor& cursor, std::vector<uint8_t>& record, int32_t id, const char* text) {
    cursor.SetFieldData(1, record.data(), false, false, &id);
    cursor.SetFieldData(2, record.data(), false, false, text);
  };
  RecordSeed(engine, server.MainPort(), "cursor_navegar", [](TDataCursor& cursor) {
    std::vector<uint8_t> record = cursor.NewRecord();
    for (int i = 0; i < 3; ++i) cursor.GetNextRecord(record.data());
    cursor.GetPriorRecord(record.data());
    cursor.SetIndexName("PorTexto");
    cursor.SetToBegin();
    cursor.GetNextRecord(record.data());
    std::vector<uint8_t> bookmark(static_cast<size_t>(cursor.GetBookmarkSize()));
    cursor.GetBookmark(bookmark.data());
    cursor.SetToEnd();
    cursor.GetPriorRecord(record.data());
    cursor.SetToBookmark(bookmark.data(), false, false);
    cursor.SetToRecNo(2);
    cursor.GetCurRecord(record.data(), false);
    // Both buffers below have room for this many entries, so the count must not grow without them.
    int32_t count = 3;
    std::vector<uint8_t> records(static_cast<size_t>(count * cursor.RecordSize()));
    std::vector<uint8_t> bookmarks(static_cast<size_t>(count * cursor.GetBookmarkSize()));
    cursor.ReadFirstRecordBlock(count, records.data(), bookmarks.data());
    cursor.Refresh();
  });
  // The scripts share one table, so what this one changes is what cursor_buscar works on
  // afterwards.
  RecordSeed(engine, server.MainPort(), "cursor_editar", [&set](TDataCursor& cursor) {
    std::vector<uint8_t> record = cursor.NewRecord();
    cursor.SetToBegin();
    cursor.GetNextRecord(record.data());
    // Two reads are made with true: this one ends in ModifyRecord and the later one in
    // CancelRecord, so the seed holds both outcomes of an edit.
    cursor.GetCurRecord(record.data(), true);
    set(cursor, record, 1, "uno bis");
    cursor.ModifyRecord(record.data());
    cursor.GetCurRecord(record.data(), false);
    cursor.GetCurRecord(record.data(), true);
    cursor.CancelRecord();
    std::vector<uint8_t> added = cursor.NewRecord();
    cursor.InitRecord(added.data());
    set(cursor, added, 9, "nueve");
    // Field 12 is the memo "Nota". Its text is put into the record buffer before AppendRecord, and
    // the BLOBs are freed only after it.
    cursor.OpenBlob(12, added.data(), kBlobReadWrite);
    cursor.PutBlob(12, added.data(), 0, "nota nueva", 10);
    cursor.AppendRecord(added.data());
    cursor.FreeAllBlobs(true);
    cursor.GetCurRecord(record.data(), false);
    const int32_t size = cursor.OpenBlob(12, record.data(), kBlobRead);
    // The extra byte keeps the buffer from being empty when the memo is, and leaves a closing
    // zero.
    std::vector<char> memo(static_cast<size_t>(size) + 1);
    cursor.GetBlob(12, record.data(), 0, memo.data(), size);
    cursor.FreeBlob(12, record.data());
    cursor.DeleteRecord(record.data(), true);
    cursor.LockTable();
    cursor.UnlockTable();
    cursor.LockSemaphore(2);
    cursor.UnlockSemaphore(2);
    cursor.FlushBuffers(TFlush::DataChanged);
  });
  RecordSeed(engine, server.MainPort(), "cursor_buscar", [&set](TDataCursor& cursor) {
    std::vector<uint8_t> record = cursor.NewRecord();
    cursor.SetIndexName("PorTexto");
    std::vector<uint8_t> low = cursor.NewRecord();
    std::vector<uint8_t> high = cursor.NewRecord();
    set(cursor, low, 0, "d");
    set(cursor, high, 0, "u");
    // The bounds apply to the one field of index PorTexto, chosen above. In plain text order "dos"
    // and "tres" lie between "d" and "u", while "uno" comes after "u".
    cursor.SetRange({.Start = low.data(), .StartFieldCount = 1, .End = high.data(), .EndFieldCount = 1});
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk) {
    }
    // Lifted before the searches so that they are not confined to the range.
    cursor.ResetRange();
    std::vector<uint8_t> wanted = cursor.NewRecord();
    set(cursor, wanted, 0, "tres");
    std::vector<uint8_t> found = cursor.NewRecord();
    cursor.Find({.KeyOrRecord = wanted.data(), .OutRecord = found.data(), .FieldCount = 1});
    cursor.Find({.KeyOrRecord = wanted.data(), .Nearest = true, .FieldCount = 1});
    TDataCursor::TLocateOptions locate;
    locate.FieldCount = 1;
    locate.FieldNumbers[0] = 2;
    locate.CaseInsensitive = true;
    locate.PartialLength = 2;
    locate.Record = wanted.data();
    locate.OutRecord = found.data();
    cursor.Locate(locate);
    // AppendSample sets Corto to three times Id, so of the three samples only 2 passes: 1 fails
    // the first condition, and 3 has Corto 9, which is not below 9.
    TFilter* filter = cursor.AddFilter({.Text = "Id > 1 AND Corto < 9", .Optimize = true});
    cursor.ActivateFilter(filter);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk) {
    }
    cursor.DeactivateFilter(filter);
    cursor.DropFilter(filter);
  });
  server.StopServers();
}

// The order matters: the "Semilla" table comes first, since its files, the backups and the
// recorded cursor requests all depend on it.
void WriteSeeds() {
  fuzzing::TFuzzFolder& folder = fuzzing::Folder();
  TDataEngine& engine = folder.Engine();

  // A table with records, a BLOB and a secondary index.
  {
    // The same three records that fuzz_server_request puts in its own "Semilla", so recorded
    // requests meet matching data when replayed.
    std::unique_ptr<TDataCursor> cursor = folder.FreshTable("Semilla");
    fuzzing::TFuzzFolder::AppendSample(*cursor, 1, "uno", "nota larga del primero");
    fuzzing::TFuzzFolder::AppendSample(*cursor, 2, "dos", "");
    fuzzing::TFuzzFolder::AppendSample(*cursor, 3, "tres", std::string(700, 'x'));
    cursor->SetIndexName("PorTexto");
    // The mode goes in front of the stream as its first byte, from which fuzz_table_stream takes
    // data[0] % 3 as the mode to load with.
    for (uint8_t mode : {smValues, smCopy, smChanges})
      Seed("table_stream", "modo" + std::to_string(mode), std::string(1, static_cast<char>(mode)) + Bytes(SaveToStream(*cursor, mode)));
    cursor->CloseCursor();
  }
  // The parts must be in the order data, index, BLOB, as the target reads them by position.
  Seed("table_files", "semilla",
       Part(FileBytes(folder.FileOf("Semilla.dat"))) + Part(FileBytes(folder.FileOf("Semilla.idx"))) +
           Part(FileBytes(folder.FileOf("Semilla.blb"))));
  const std::string backup = folder.FileOf("semilla.bck");
  folder.Directory().Backup(backup, "Copia de prueba", 0, {"Semilla"}, false, false);
  Seed("engine_backup", "sin_comprimir", FileBytes(backup));
  // Overwrites the same backup file, which is why the first one was read into its seed before this
  // call.
  folder.Directory().Backup(backup, "Copia comprimida", 6, {"Semilla"}, false, false);
  Seed("engine_backup", "comprimida", FileBytes(backup));

  // Delimited text: the first byte picks the delimiter (0 ',', 1 ';') and 8
  // field names on the first line.
  Seed("import", "comas", std::string("\x00", 1) +
       "1,\"uno\",2024-01-31,10:30:00.000,2024-01-31 10:30:00.000,True,5,1.5,12.25,7,123456789,\"nota\",1\r\n"
       "2,'dos ''b''',,,,False,-3,,0.01,,,,2\n3,tres");
  // Byte 9 is 1 + 8: 9 & 3 gives 1, the semicolon, and 9 & 8 takes the first line as names. Bits 4
  // and 16 are clear, so the decimal separator is a point and no field is left out.
  Seed("import", "nombres", std::string("\x09", 1) + "Id;Texto;Corto\r\n4;\"cuatro\";8\r\n5;\"cinco\"\"\";9\r\n");

  // Frames: items of every kind, plain and compressed.
  for (int level : {0, 6}) {
    // The code also steers the target's reads: 1090 % 8 is 2, an Int16 first, then 1090 * 7 + 3 =
    // 7633 leaves 1, a flag. The items are thus not read in the order written here.
    const std::string frame = Frame(engine, 1090, level, [](TFrameWriter& w) {
      w.WriteText("Datos");
      w.WriteFlag(true);
      w.WriteInt16(-2);
      w.WriteInt32(70000);
      w.WriteInt64(1234567890123);
      w.WriteDouble(2.5);
      w.WriteItem("abcdefgh", 8);
      w.WriteText(std::string(300, 'z'));
    });
    Seed("frame_reader", "nivel" + std::to_string(level), frame);
  }
  // Meant for the target's second pass, which hands the frame to RaiseRemoteError: eight texts,
  // the last two empty, then two integers.
  Seed("frame_reader", "error", Frame(engine, 10051, 0, [](TFrameWriter& w) {
         for (const char* name : {"Admin", "Datos", "Tabla", "Campo", "Indice", "mensaje", "", ""}) w.WriteText(name);
         w.WriteInt32(3);
         w.WriteInt32(7);
       }));

  // Requests: the connection's first one, a login as the administrator
  // made with the configuration, then requests of a logged-in session.
  const std::string connect = Frame(engine, RQ_CONNECTPARAMS, 0, [](TFrameWriter& w) {
    w.WriteInt64(kRemoteClientVersion);
    // The only item in which this frame differs from adminConnect, where it is true.
    w.WriteFlag(false);
    w.WriteText("fuzz");
    w.WriteUInt32(1);
  });
  TServerSettings settings;
  settings.ServerConfigFileName = folder.FileOf("semilla.scf");
  TServerLimits limits;
  limits.FirstAdministratorPassword = fuzzing::kAdministratorPassword;
  // Never started: it serves only to give the cipher that encrypts the login block below.
  TDatabaseServer server(engine, settings, limits);
  std::vector<uint8_t> block;
  for (const std::string& text : {std::string("Admin"), std::string(fuzzing::kAdministratorPassword)}) {
    // One byte of length before each text, so a text may have at most 255 bytes.
    block.push_back(static_cast<uint8_t>(text.size()));
    block.insert(block.end(), text.begin(), text.end());
  }
  // Rounds up to a multiple of 8 with zeros. The name takes 1 + 5 bytes and the password 1 + 11,
  // together 18, and (18 + 7) / 8 * 8 is 24.
  block.resize((block.size() + 7) / 8 * 8, 0);
  // Encrypts in place, so it must come after the padding and before the login frame copies the
  // block.
  engine.EncryptBuffer(*server.NewConnectionCipher(), block.data(), static_cast<int32_t>(block.size()));
  const std::string login = Frame(engine, RQ_LOGIN, 0, [&block](TFrameWriter& w) {
    w.WriteInt32(static_cast<int32_t>(block.size()));
    w.WriteItem(block.data(), static_cast<int32_t>(block.size()));
  });
  auto bare = [&engine](uint16_t code) { return Frame(engine, code, 0, [](TFrameWriter&) {}); };
  Seed("server_request", "conectar", connect);
  Seed("server_request", "conectar_ping", connect + bare(RQ_PING) + bare(RQ_GETSERVERNAME));
  // Each input is served on a new connection, so a seed that needs a login must start with the
  // connect and login frames.
  Seed("server_request", "login", connect + login + Frame(engine, RQ_GETTABLENAMES, 0, [](TFrameWriter& w) {
                                    w.WriteText("Datos");
                                  }) + bare(RQ_GETDBNAMES) + bare(RQ_GETDATETIME));
  Seed("server_request", "login_datos", connect + login + Frame(engine, RQ_OPENDATADIR, 0, [](TFrameWriter& w) {
                                          w.WriteText("Datos");
                                          w.WriteText("");
                                        }) + bare(RQ_STARTTRANS) + bare(RQ_ROLLBACKTRANS) + bare(RQ_LOGOUT));
  // Uses its own configuration file, since the server object above still exists with semilla.scf.
  RecordCursorSeeds(engine, folder.FileOf("registro.scf"));

  // Administration port: a first byte 1 starts logged in as the
  // administrator, 0 connects (encrypted) and logs in with the frames.
  const std::string adminConnect = Frame(engine, RQ_CONNECTPARAMS, 0, [](TFrameWriter& w) {
    w.WriteInt64(kRemoteClientVersion);
    w.WriteFlag(true);
    w.WriteText("fuzz");
    w.WriteUInt32(1);
  });
  auto texts = [&engine](uint16_t code, std::vector<std::string> items) {
    return Frame(engine, code, 0, [&items](TFrameWriter& w) {
      for (const std::string& item : items) w.WriteText(item);
    });
  };
  auto number = [&engine](uint16_t code, int32_t value) {
    return Frame(engine, code, 0, [value](TFrameWriter& w) { w.WriteInt32(value); });
  };
  // With this first byte the session is already logged in, so these seeds leave out the connect
  // and login frames.
  const std::string in = "\x01";
  // Built with a count because the literal "\0" would convert to an empty string and the first
  // byte would be lost.
  Seed("admin_request", "conectar", std::string(1, '\0') + adminConnect + login + bare(RQ_GETUSERNAMES));
  // The user is added before the requests that name it and deleted at the end, so the sequence can
  // run again on the same configuration. The seeds for databases, events and procedures do
  // likewise.
  Seed("admin_request", "usuarios",
       in + Frame(engine, RQ_ADDUSER, 0, [](TFrameWriter& w) {
         w.WriteText("luis");
         w.WriteText("Clave-luis1");
         w.WriteText("Luis");
         w.WriteFlag(false);
         w.WriteUInt16(3);
       }) + texts(RQ_GETUSER, {"luis"}) + bare(RQ_GETUSERNAMES) + texts(RQ_DELETEUSER, {"luis"}));
  Seed("admin_request", "bases",
       in + texts(RQ_ADDDB, {"Otra", "", folder.FileOf("otra")}) + texts(RQ_GETDB, {"Otra"}) +
           Frame(engine, RQ_ADDDBUSER, 0, [](TFrameWriter& w) {
             w.WriteText("Otra");
             w.WriteText("a*");
             w.WriteUInt32(3);
           }) +
           texts(RQ_GETDBUSERNAMES, {"Otra"}) + texts(RQ_GETDBUSER, {"Otra", "a*"}) + bare(RQ_GETDBNAMES) +
           texts(RQ_DELETEDB, {"Otra"}));
  Seed("admin_request", "eventos",
       in + Frame(engine, RQ_ADDEVENT, 0, [](TFrameWriter& w) {
         w.WriteText("Copia");
         TConfigEvent event;
         event.RunKind = 2;
         event.EndDate = 50000;
         event.EndTime = 0.5;
         event.Interval = 1;
         WriteEventItems(w, event);
       }) + texts(RQ_GETEVENT, {"Copia"}) + bare(RQ_GETEVENTNAMES) + texts(RQ_DELETEEVENT, {"Copia"}) +
           texts(RQ_ADDPROC, {"Limpiar", ""}) + texts(RQ_GETPROCUSERNAMES, {"Limpiar"}) +
           texts(RQ_DELETEPROC, {"Limpiar"}));
  Seed("admin_request", "ajustes",
       in + bare(RQ_GETCONFIG) + Frame(engine, RQ_MODIFYCONFIG, 0, [](TFrameWriter& w) {
         // Hides the outer settings, which are of another type; apart from the two fields set here
         // it keeps its defaults.
         TServerConfigSettings settings;
         settings.AuthorizedAddresses = {"*"};
         settings.TempFolder = "/tmp";
         WriteServerConfig(w, settings);
       }));
  Seed("admin_request", "estado",
       in + bare(RQ_GETUPTIME) + bare(RQ_GETMEMORYUSAGE) + bare(RQ_GETMAINPORT) + bare(RQ_GETADMINADDRESS) +
           bare(RQ_GETSESSIONS) + bare(RQ_GETCONNECTEDSESSIONS) + number(RQ_GETSESSIONINFO, 1) +
           number(RQ_DISCONNECTSESSION, 1) + number(RQ_REMOVESESSION, 1) + bare(RQ_GETLOGCOUNT) +
           number(RQ_GETLOGRECORD, 0) + bare(RQ_GETSERVERNAME) + bare(RQ_GETUTCDATETIME) + bare(RQ_LOGOUT));

  // Filter expressions: a flag byte, then the text; and their stream forms.
  const char* expressions[] = {"Id > 3 AND Texto = 'abc'",
                               "UPPER(Texto) LIKE 'A%' OR Fecha >= DATE '2024-01-31'",
                               "(Corto + 2) * 3 <> 9 AND NOT (Real IS NULL)",
                               "Texto IN ('a','b','c') AND SUBSTRING(Texto FROM 1 FOR 2) = 'ab'",
                               "TRIM(BOTH ' ' FROM Texto) = '' OR Momento < TIMESTAMP '2024-01-31 10:30:00'"};
  int n = 0;
  for (const char* text : expressions) {
    // Written before parsing, so a text that the parser refuses is still a seed for the parser
    // target. The byte holds the same flags that ParseExpression gets below.
    Seed("expression_parser", "expr" + std::to_string(n), std::string(1, static_cast<char>(pfPredicates)) + text);
    try {
      TExpressionParser parser(nullptr);
      parser.ErrorCode = 10051;
      parser.SetText(text, 1, 1);
      // Loads the first token, which ParseExpression starts from.
      parser.NextToken();
      ExpressionPtr tree = parser.ParseExpression(pfPredicates);
      std::vector<uint8_t> buffer;
      ExpressionToBuffer(tree.get(), buffer);
      Seed("expression_stream", "expr" + std::to_string(n), Bytes(buffer));
    } catch (const EKORVEXEngineError& error) {
      // A refused expression only goes without its stream seed; the loop carries on with the next.
      std::fprintf(stderr, "seed expression %d refused: %s\n", n, error.what());
    }
    // Counts refused texts too, so the same number names the same expression in both folders.
    ++n;
  }
}

}  // namespace

// libFuzzer calls this once before any input. Without the variable it returns, and the program
// runs as a target that does nothing.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* folder = std::getenv("KORVEX_FUZZ_SEEDS");
  if (folder == nullptr) return 0;
  root = folder;
  WriteSeeds();
  // Ends the process here so that no fuzzing starts after the seeds are written.
  std::exit(0);
}

// libFuzzer needs this symbol to link, even though the work is done in LLVMFuzzerInitialize.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
