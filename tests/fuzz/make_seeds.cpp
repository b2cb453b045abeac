// Writes the seed inputs of the fuzz targets into the folder named by
// KORVEX_FUZZ_SEEDS (one subfolder per target) and ends. Built like a fuzz
// target so that it links with the same instrumented libraries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/expressions/exp_stream.h"
#include "engine/expressions/expression_parser.h"
#include "engine/maintenance/blob_values.h"
#include "engine/maintenance/table_stream.h"
#include "engine/remote/remote_frame.h"
#include "engine/server/database_server.h"
#include "tests/fuzz/fuzz_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace korvex;

fs::path root;

void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(root / target);
  std::ofstream out(root / target / name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string Bytes(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string FileBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Part(const std::string& bytes) {
  const auto n = static_cast<uint32_t>(bytes.size());
  const char length[4] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                          static_cast<char>(n >> 24)};
  return std::string(length, 4) + bytes;
}

void Append(TDataCursor& cursor, int32_t id, const std::string& text, const std::string& memo) {
  std::vector<uint8_t> record = cursor.NewRecord();
  cursor.InitRecord(record.data());
  cursor.SetFieldData(1, record.data(), false, false, &id);
  cursor.SetFieldData(2, record.data(), false, false, text.c_str());
  const int16_t small = static_cast<int16_t>(id * 3);
  cursor.SetFieldData(7, record.data(), false, false, &small);
  if (!memo.empty()) WriteStoredBlob(cursor, 12, record.data(), std::vector<uint8_t>(memo.begin(), memo.end()));
  cursor.AppendRecord(record.data());
}

std::string Frame(TDataEngine& engine, uint16_t code, int level, const std::function<void(TFrameWriter&)>& items) {
  TFrameWriter writer;
  writer.Begin(code);
  items(writer);
  writer.Complete(engine, level, kRemoteClientVersion, nullptr);
  return std::string(reinterpret_cast<const char*>(writer.Data()), writer.TotalLength());
}

void WriteSeeds() {
  fuzzing::TFuzzFolder& folder = fuzzing::Folder();
  TDataEngine& engine = folder.Engine();

  // A table with records, a BLOB and a secondary index.
  {
    std::unique_ptr<TDataCursor> cursor = folder.FreshTable("Semilla");
    Append(*cursor, 1, "uno", "nota larga del primero");
    Append(*cursor, 2, "dos", "");
    Append(*cursor, 3, "tres", std::string(700, 'x'));
    cursor->SetIndexName("PorTexto");
    for (uint8_t mode : {smValues, smCopy, smChanges})
      Seed("table_stream", "modo" + std::to_string(mode), std::string(1, static_cast<char>(mode)) + Bytes(SaveToStream(*cursor, mode)));
    cursor->CloseCursor();
  }
  Seed("table_files", "semilla",
       Part(FileBytes(folder.FileOf("Semilla.dat"))) + Part(FileBytes(folder.FileOf("Semilla.idx"))) +
           Part(FileBytes(folder.FileOf("Semilla.blb"))));
  const std::string backup = folder.FileOf("semilla.bck");
  folder.Directory().Backup(backup, "Copia de prueba", 0, {"Semilla"}, false, false);
  Seed("engine_backup", "sin_comprimir", FileBytes(backup));
  folder.Directory().Backup(backup, "Copia comprimida", 6, {"Semilla"}, false, false);
  Seed("engine_backup", "comprimida", FileBytes(backup));

  // Delimited text: the first byte picks the delimiter (0 ',', 1 ';') and 8
  // field names on the first line.
  Seed("import", "comas", std::string("\x00", 1) +
       "1,\"uno\",2024-01-31,10:30:00.000,2024-01-31 10:30:00.000,True,5,1.5,12.25,7,123456789,\"nota\",1\r\n"
       "2,'dos ''b''',,,,False,-3,,0.01,,,,2\n3,tres");
  Seed("import", "nombres", std::string("\x09", 1) + "Id;Texto;Corto\r\n4;\"cuatro\";8\r\n5;\"cinco\"\"\";9\r\n");

  // Frames: items of every kind, plain and compressed.
  for (int level : {0, 6}) {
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
  Seed("frame_reader", "error", Frame(engine, 10051, 0, [](TFrameWriter& w) {
         for (const char* name : {"Admin", "Datos", "Tabla", "Campo", "Indice", "mensaje", "", ""}) w.WriteText(name);
         w.WriteInt32(3);
         w.WriteInt32(7);
       }));

  // Requests: the connection's first one, a login as the administrator
  // made with the configuration, then requests of a logged-in session.
  const std::string connect = Frame(engine, RQ_CONNECTPARAMS, 0, [](TFrameWriter& w) {
    w.WriteInt64(kRemoteClientVersion);
    w.WriteFlag(false);
    w.WriteText("fuzz");
    w.WriteUInt32(1);
  });
  TServerSettings settings;
  settings.ServerConfigFileName = folder.FileOf("semilla.scf");
  TDatabaseServer server(engine, settings);
  std::vector<uint8_t> block;
  for (const std::string& text : {std::string("Admin"), std::string(kDefaultAdministratorPassword)}) {
    block.push_back(static_cast<uint8_t>(text.size()));
    block.insert(block.end(), text.begin(), text.end());
  }
  block.resize((block.size() + 7) / 8 * 8, 0);
  engine.EncryptBuffer(*server.NewConnectionCipher(), block.data(), static_cast<int32_t>(block.size()));
  const std::string login = Frame(engine, RQ_LOGIN, 0, [&block](TFrameWriter& w) {
    w.WriteInt32(static_cast<int32_t>(block.size()));
    w.WriteItem(block.data(), static_cast<int32_t>(block.size()));
  });
  auto bare = [&engine](uint16_t code) { return Frame(engine, code, 0, [](TFrameWriter&) {}); };
  Seed("server_request", "conectar", connect);
  Seed("server_request", "conectar_ping", connect + bare(RQ_PING) + bare(RQ_GETSERVERNAME));
  Seed("server_request", "login", connect + login + Frame(engine, RQ_GETTABLENAMES, 0, [](TFrameWriter& w) {
                                    w.WriteText("Datos");
                                  }) + bare(RQ_GETDBNAMES) + bare(RQ_GETDATETIME));
  Seed("server_request", "login_datos", connect + login + Frame(engine, RQ_OPENDATADIR, 0, [](TFrameWriter& w) {
                                          w.WriteText("Datos");
                                          w.WriteText("");
                                        }) + bare(RQ_STARTTRANS) + bare(RQ_ROLLBACKTRANS) + bare(RQ_LOGOUT));

  // Filter expressions: a flag byte, then the text; and their stream forms.
  const char* expressions[] = {"Id > 3 AND Texto = 'abc'",
                               "UPPER(Texto) LIKE 'A%' OR Fecha >= DATE '2024-01-31'",
                               "(Corto + 2) * 3 <> 9 AND NOT (Real IS NULL)",
                               "Texto IN ('a','b','c') AND SUBSTRING(Texto FROM 1 FOR 2) = 'ab'",
                               "TRIM(BOTH ' ' FROM Texto) = '' OR Momento < TIMESTAMP '2024-01-31 10:30:00'"};
  int n = 0;
  for (const char* text : expressions) {
    Seed("expression_parser", "expr" + std::to_string(n), std::string(1, static_cast<char>(pfPredicates)) + text);
    try {
      TExpressionParser parser(nullptr);
      parser.ErrorCode = 10051;
      parser.SetText(text, 1, 1);
      parser.NextToken();
      ExpressionPtr tree = parser.ParseExpression(pfPredicates);
      std::vector<uint8_t> buffer;
      ExpressionToBuffer(tree.get(), buffer);
      Seed("expression_stream", "expr" + std::to_string(n), Bytes(buffer));
    } catch (const EKORVEXEngineError& error) {
      std::fprintf(stderr, "seed expression %d refused: %s\n", n, error.what());
    }
    ++n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* folder = std::getenv("KORVEX_FUZZ_SEEDS");
  if (folder == nullptr) return 0;
  root = folder;
  WriteSeeds();
  std::exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
