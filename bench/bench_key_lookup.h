// The SQL key lookup the server benchmarks time, on both sides: one prepared
// `SELECT Nombre, Importe FROM Tareas WHERE Id = ?` executed over and over
// with the key as a parameter (ours), and the same statement prepared on a
// PostgreSQL connection, the key sent and the row read in binary (libpq).
// remote_vs_local and server_vs_postgres run the same loop through these.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#ifdef KORVEX_BENCH_LIBPQ
#include <arpa/inet.h>
#include <libpq-fe.h>
#endif

#include "bench/bench_rows.h"
#include "engine/cursor/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/sql/query_statement.h"

namespace korvex::bench {

inline constexpr const char* kKeyLookupSql = "SELECT Nombre, Importe FROM Tareas WHERE Id = ?";

// One session's prepared lookup.
class TSqlKeyLookup {
 public:
  // Reads one row of the result: its name (up to 30 characters) and amount,
  // false for a null.
  struct TRow {
    std::string Name;
    int32_t Amount = 0;
    bool Complete = false;
  };

  explicit TSqlKeyLookup(TDataDirectory& directory) : statement_(std::make_unique<TQueryStatement>(directory)) {
    statement_->Prepare(kKeyLookupSql);
    TFieldDefinition id = Field(1, "p1", dtInteger);
    SetFieldPhysicalSize(id);
    parameters_.Definitions.push_back(id);
    parameters_.Buffer.assign(1 + id.PhysicalSize, 1);
  }

  // Executes the lookup of `id` and walks its result; `row` (when given)
  // sees each row's fields. The number of rows.
  int Lookup(int32_t id) { return Lookup(id, nullptr); }
  template <typename RowSeen>
  int Lookup(int32_t id, RowSeen&& row) {
    constexpr bool kReads = !std::is_same_v<std::decay_t<RowSeen>, std::nullptr_t>;
    std::memcpy(parameters_.Buffer.data() + 1, &id, 4);
    TDataCursor* result = nullptr;
    statement_->Execute(result, &parameters_);
    if (result == nullptr) return 0;
    if (record_.size() != static_cast<size_t>(result->RecordSize())) record_ = result->NewRecord();
    result->SetToBegin();
    int rows = 0;
    while (result->GetNextRecord(record_.data()) == 0) {
      ++rows;
      if constexpr (!kReads) continue;
      char name[31] = {};
      TRow fields;
      bool nameNull = false, amountNull = false;
      result->GetFieldData(1, record_.data(), nameNull, name);
      result->GetFieldData(2, record_.data(), amountNull, &fields.Amount);
      fields.Name = name;
      fields.Complete = !nameNull && !amountNull;
      if constexpr (kReads) row(fields);
    }
    return rows;
  }

 private:
  std::unique_ptr<TQueryStatement> statement_;
  TParameterValues parameters_;
  std::vector<uint8_t> record_;
};

#ifdef KORVEX_BENCH_LIBPQ

// The same lookup on a PostgreSQL connection ("tareas": id, nombre, importe).
class TPgKeyLookup {
 public:
  explicit TPgKeyLookup(PGconn* connection) : connection_(connection) {
    PGresult* result =
        PQprepare(connection_, "busca", "SELECT nombre, importe FROM tareas WHERE id = $1", 1, nullptr);
    const bool done = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    if (!done) throw std::runtime_error(std::string("PostgreSQL: the lookup: ") + PQerrorMessage(connection_));
  }

  // The key goes as a binary int4 and the row comes back in binary, the
  // cheapest form on both ends. The number of rows; `row` as above.
  int Lookup(int32_t id) { return Lookup(id, nullptr); }
  template <typename RowSeen>
  int Lookup(int32_t id, RowSeen&& row) {
    constexpr bool kReads = !std::is_same_v<std::decay_t<RowSeen>, std::nullptr_t>;
    const uint32_t wire = htonl(static_cast<uint32_t>(id));
    const char* values[1] = {reinterpret_cast<const char*>(&wire)};
    const int lengths[1] = {4};
    const int formats[1] = {1};
    PGresult* result = PQexecPrepared(connection_, "busca", 1, values, lengths, formats, 1);
    int rows = 0;
    if (PQresultStatus(result) == PGRES_TUPLES_OK && PQnfields(result) == 2) {
      rows = PQntuples(result);
      for (int r = 0; kReads && r < rows; ++r) {
        TSqlKeyLookup::TRow fields;
        fields.Complete = !PQgetisnull(result, r, 0) && PQgetlength(result, r, 1) == 4;
        fields.Name.assign(PQgetvalue(result, r, 0), static_cast<size_t>(PQgetlength(result, r, 0)));
        if (fields.Complete) {
          uint32_t amount = 0;
          std::memcpy(&amount, PQgetvalue(result, r, 1), 4);
          fields.Amount = static_cast<int32_t>(ntohl(amount));
        }
        if constexpr (kReads) row(fields);
      }
    } else {
      rows = -1;
    }
    PQclear(result);
    return rows;
  }

 private:
  PGconn* connection_;
};

#endif

}  // namespace korvex::bench
