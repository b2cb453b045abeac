// The engine data set over a cursor of the test's own: fetch results,
// bookmarks, record numbers, field write rules, set-key, new records and
// the lock an edit holds.
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/components/korvex_dataset.h"
#include "engine/values/byte_order.h"
#include "engine/values/data_types.h"
#include "engine/values/engine_errors.h"
#include "engine/values/record_layout.h"

namespace korvex::components {
namespace {

using namespace platform::dataset;

std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(nothing raised)";
}

// What the test reads after the data set freed its cursor.
struct Registro {
  int32_t lockedId = 0;
  int cancels = 0;
  int setToRecNo = 0;
  int readsPerRequest = 0;
};

// Rows Id (INTEGER), Nombre (VARCHAR(20), default "nuevo"), Importe (FLOAT)
// in a list; the bookmark is the Id; the index key is Id.
class CursorFalso : public TDataSetCursor {
 public:
  CursorFalso(Registro& registro, std::vector<std::pair<int32_t, std::string>> filas) : registro_(registro) {
    int offset = kRecordSystemSize;
    auto add = [&](int number, const char* name, uint8_t type, uint16_t size) {
      TCursorField field;
      field.Definition.FieldNumber = number;
      field.Definition.Name = name;
      field.Definition.DataType = type;
      field.Definition.Size = size;
      SetFieldPhysicalSize(field.Definition);
      field.Definition.Offset = static_cast<uint16_t>(offset);
      field.QualifiedName = std::string("Falsa.") + name;
      offset += field.Definition.PhysicalSize + 1;
      fields_.push_back(field);
    };
    add(1, "Id", dtInteger, 0);
    add(2, "Nombre", dtString, 20);
    add(3, "Importe", dtFloat, 0);
    fields_[1].Definition.Description = "Nombre del cliente";
    size_ = offset;
    for (const auto& [id, nombre] : filas) {
      std::vector<uint8_t> record(static_cast<size_t>(size_));
      const int32_t value = id;
      SetFieldData(1, record.data(), &value);
      SetFieldData(2, record.data(), nombre.c_str());
      rows_.push_back(record);
    }
  }

  std::deque<uint16_t> forcedCodes;  // answered by the next reads instead of moving
  std::vector<uint16_t> keys{1};

  int32_t RecordSize() const override { return size_; }
  int32_t BookmarkSize() const override { return 4; }
  bool ReadOnly() const override { return false; }
  int FieldCount() const override { return static_cast<int>(fields_.size()); }
  const TCursorField& Field(int n) const override { return fields_.at(static_cast<size_t>(n - 1)); }
  bool HasComputed() const override { return false; }
  bool Filtered() const override { return false; }
  std::vector<uint16_t> IndexKeyFields() const override { return keys; }
  void ClearRecord(uint8_t* record) const override { std::memset(record, 0, static_cast<size_t>(size_)); }
  void InitRecord(uint8_t* record) const override {
    ClearRecord(record);
    const_cast<CursorFalso*>(this)->SetFieldData(2, record, "nuevo");
  }
  void GetFieldData(int field, const uint8_t* record, bool& isNull, void* value) const override {
    const TFieldDefinition& def = Field(field).Definition;
    isNull = record[def.Offset] == 0;
    if (value) std::memcpy(value, record + def.Offset + 1, def.PhysicalSize);
  }
  void SetFieldData(int field, uint8_t* record, const void* value) override {
    const TFieldDefinition& def = Field(field).Definition;
    std::memset(record + def.Offset, 0, def.PhysicalSize + 1u);
    if (!value) return;
    record[def.Offset] = 1;
    if (def.DataType == dtString) {
      std::strncpy(reinterpret_cast<char*>(record + def.Offset + 1), static_cast<const char*>(value),
                   def.PhysicalSize - 1u);
    } else {
      std::memcpy(record + def.Offset + 1, value, def.PhysicalSize);
    }
  }

  uint16_t Read(uint8_t* record) {
    if (!forcedCodes.empty()) {
      const uint16_t code = forcedCodes.front();
      forcedCodes.pop_front();
      if (code == 9999) RaiseError(KORVEX_RECLOCKFAILED, "falso");
      return code;
    }
    if (pos_ < 0) return KORVEX_BOF;
    if (pos_ >= static_cast<int>(rows_.size())) return KORVEX_EOF;
    std::memcpy(record, rows_[static_cast<size_t>(pos_)].data(), static_cast<size_t>(size_));
    return 0;
  }
  uint16_t GetCurRecord(uint8_t* record, bool lock) override {
    const uint16_t code = Read(record);
    if (code == 0 && lock) registro_.lockedId = IdAt(pos_);
    return code;
  }
  uint16_t GetNextRecord(uint8_t* record) override {
    pos_ = std::min(pos_ + 1, static_cast<int>(rows_.size()));
    return Read(record);
  }
  uint16_t GetPriorRecord(uint8_t* record) override {
    pos_ = std::max(pos_ - 1, -1);
    return Read(record);
  }
  uint16_t CloneCurRecord(uint8_t* record) override {
    const uint16_t code = Read(record);
    if (code == 0) SetFieldData(1, record, nullptr);
    return code;
  }
  int32_t RecordNumber() const override { return pos_ + 1; }
  int32_t RecordCount() const override { return static_cast<int32_t>(rows_.size()); }
  uint32_t TotalRecordCount() const override { return static_cast<uint32_t>(rows_.size()); }
  void SetToBegin() override { pos_ = -1; }
  void SetToEnd() override { pos_ = static_cast<int>(rows_.size()); }
  bool SetToRecNo(int32_t n) override {
    ++registro_.setToRecNo;
    pos_ = std::clamp(n - 1, -1, static_cast<int>(rows_.size()));
    return pos_ == n - 1;
  }
  void GetBookmark(uint8_t* bookmark) const override { StoreU32(bookmark, static_cast<uint32_t>(IdAt(pos_))); }
  bool SetToBookmark(const uint8_t* bookmark) override {
    const int at = IndexOf(static_cast<int32_t>(LoadU32(bookmark)));
    if (at >= 0) pos_ = at;
    return at >= 0;
  }
  int CompareBookmarks(const uint8_t* a, const uint8_t* b) const override {
    return IndexOf(static_cast<int32_t>(LoadU32(a))) - IndexOf(static_cast<int32_t>(LoadU32(b)));
  }
  void AppendRecord(uint8_t* record) override {
    rows_.emplace_back(record, record + size_);
    pos_ = static_cast<int>(rows_.size()) - 1;
  }
  void ModifyRecord(const uint8_t* record) override {
    rows_.at(static_cast<size_t>(pos_)).assign(record, record + size_);
    registro_.lockedId = 0;
  }
  void CancelRecord() override {
    ++registro_.cancels;
    registro_.lockedId = 0;
  }
  void DeleteRecord(const uint8_t*) override {
    rows_.erase(rows_.begin() + pos_);
    pos_ = std::min(pos_, static_cast<int>(rows_.size()) - 1);
  }
  void Refresh() override {}
  [[noreturn]] void RaiseError(uint16_t code, const std::string&) const override { RaiseEngineError(code); }
  int32_t RecordsPerRemoteRead() const override { return perRead_; }
  void SetRecordsPerRemoteRead(int32_t count) override {
    perRead_ = count;
    registro_.readsPerRequest = std::max(registro_.readsPerRequest, count);
  }
  bool Exclusive() const override { return false; }
  bool InTransaction() const override { return false; }
  void FlushBuffers(bool) override {}
  void FlushOSBuffers() override {}
  int32_t OpenBlob(int, uint8_t*, bool) override { return 0; }
  void FreeBlob(int, uint8_t*) override {}
  int32_t GetBlob(int, const uint8_t*, int32_t, void*, int32_t) override { return 0; }
  void PutBlob(int, uint8_t*, int32_t, const void*, int32_t) override {}
  void TruncateBlob(int, uint8_t*, int32_t) override {}
  int32_t GetBlobSize(int, const uint8_t*) override { return 0; }
  void FreeUnmodifiedBlobs(uint8_t*) override {}

 private:
  int32_t IdAt(int at) const {
    if (at < 0 || at >= static_cast<int>(rows_.size())) return 0;
    return static_cast<int32_t>(LoadU32(rows_[static_cast<size_t>(at)].data() + fields_[0].Definition.Offset + 1));
  }
  int IndexOf(int32_t id) const {
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
      if (IdAt(i) == id) return i;
    }
    return -1;
  }

  Registro& registro_;
  std::vector<TCursorField> fields_;
  int32_t size_ = 0;
  std::vector<std::vector<uint8_t>> rows_;
  int pos_ = -1;
  int32_t perRead_ = 1;
};

class DatosFalsos : public TKORVEXDataSet {
 public:
  std::unique_ptr<CursorFalso> siguiente;
  CursorFalso* cursor = nullptr;
  using TKORVEXDataSet::SetKeyBuffer;
  using TKORVEXDataSet::KeyBuffer;

 protected:
  std::unique_ptr<TDataSetCursor> CreateCursor() override {
    cursor = siguiente.get();
    return std::move(siguiente);
  }
};

class DatosSobreCursorFalso : public ::testing::Test {
 protected:
  void Abrir(std::vector<std::pair<int32_t, std::string>> filas) {
    datos.siguiente = std::make_unique<CursorFalso>(registro, std::move(filas));
    datos.Open();
  }
  void TearDown() override {
    datos.Close();
    ShutdownEngineComponents();
  }
  Registro registro;
  DatosFalsos datos;
};

TEST_F(DatosSobreCursorFalso, WithoutACursorTheDataSetStaysClosed) {
  EXPECT_EQ(MessageOf([&] { datos.Open(); }), "Error creating table handle");
  EXPECT_FALSE(datos.Active());
}

TEST_F(DatosSobreCursorFalso, FetchCodesBecomeTheFrameworksResults) {
  Abrir({{1, "Uno"}, {2, "Dos"}, {3, "Tres"}});
  EXPECT_EQ(datos.FieldByName("Nombre").AsString(), "Uno");
  EXPECT_EQ(datos.RecNo(), 1);
  EXPECT_EQ(datos.RecordCount(), 3);
  datos.Last();
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 3);
  datos.Next();  // 8706: end of data, the last record stays
  EXPECT_TRUE(datos.Eof());
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 3);
  datos.Prior();  // the cursor went back to the record shown first
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 2);
  datos.First();
  datos.Prior();  // 8705
  EXPECT_TRUE(datos.Bof());
  datos.Next();
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 2);

  // No current record and any other code are raised when the framework
  // checks, and stop the move.
  datos.cursor->forcedCodes = {KORVEX_NOCURRREC};
  try {
    datos.Next();
    FAIL();
  } catch (const EKORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), KORVEX_NOCURRREC);
  }
  datos.cursor->forcedCodes = {9999};  // the cursor raises 10258 itself
  try {
    datos.Next();
    FAIL();
  } catch (const EKORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), KORVEX_RECLOCKFAILED);
  }
  // A resync does not check: the failed read gives way to the next one.
  datos.cursor->forcedCodes = {KORVEX_NOCURRREC};
  EXPECT_NO_THROW(datos.Refresh());
  EXPECT_FALSE(datos.IsEmpty());
}

TEST_F(DatosSobreCursorFalso, BookmarksCompareByTheCursorsOrderAndNilRules) {
  Abrir({{10, "Diez"}, {20, "Veinte"}, {30, "Treinta"}});
  const TBookmark diez = datos.GetBookmark();
  datos.Next();
  const TBookmark veinte = datos.GetBookmark();
  struct Caso {
    TBookmark a, b;
    int esperado;
  };
  for (const Caso& caso : {Caso{"", "", 0}, Caso{diez, "", -1}, Caso{"", diez, 1}, Caso{diez, veinte, -1},
                           Caso{veinte, diez, 1}, Caso{veinte, veinte, 0}}) {
    EXPECT_EQ(datos.CompareBookmarks(caso.a, caso.b), caso.esperado);
  }
  EXPECT_TRUE(datos.BookmarkValid(diez));  // moves the cursor, not the record shown
  EXPECT_FALSE(datos.BookmarkValid("xy"));
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 20);
  datos.Next();
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 30);
  datos.GotoBookmark(diez);
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 10);
  datos.Append();
  EXPECT_EQ(datos.GetBookmark(), "");  // a new record has none
  datos.Cancel();
}

TEST_F(DatosSobreCursorFalso, SetRecNoToTheCurrentRecordDoesNotScroll) {
  Abrir({{1, "Uno"}, {2, "Dos"}, {3, "Tres"}});
  int antes = 0;
  int despues = 0;
  datos.BeforeScroll = [&](TDataSet&) { ++antes; };
  datos.AfterScroll = [&](TDataSet&) { ++despues; };
  const int llamadas = registro.setToRecNo;
  datos.SetRecNo(1);
  EXPECT_EQ(antes + despues, 0);
  EXPECT_EQ(registro.setToRecNo, llamadas);
  datos.SetRecNo(3);
  EXPECT_EQ(antes, 1);
  EXPECT_EQ(despues, 1);
  EXPECT_EQ(datos.FieldByName("Nombre").AsString(), "Tres");
  EXPECT_EQ(datos.RecNo(), 3);
}

TEST_F(DatosSobreCursorFalso, CalculatedAndDataFieldsFollowTheWriteRules) {
  datos.AddField<TIntegerField>("Id");
  datos.AddField<TStringField>("Nombre", ftString, 20).SetReadOnly(true);
  TStringField& calculado = datos.AddField<TStringField>("Calculado", ftString, 30);
  calculado.SetFieldKind(fkCalculated);
  std::string error;
  datos.OnCalcFields = [&](TDataSet& d) {
    d.FieldByName("Calculado").SetAsString("<" + d.FieldByName("Nombre").AsString() + ">");
    error = MessageOf([&] { d.FieldByName("Id").SetAsInteger(5); });
  };
  Abrir({{1, "Uno"}});
  EXPECT_EQ(calculado.AsString(), "<Uno>");  // stored while calculating
  EXPECT_EQ(error, "Table is not in edit or insert mode");
  EXPECT_EQ(MessageOf([&] { calculado.SetAsString("x"); }), "Table is not in edit or insert mode");
  EXPECT_EQ(MessageOf([&] { datos.FieldByName("Id").SetAsInteger(2); }), "Table is not in edit or insert mode");
  datos.Edit();
  EXPECT_EQ(MessageOf([&] { datos.FieldByName("Nombre").SetAsString("Otro"); }),
            "Field 'Nombre' cannot be modified");
  datos.FieldByName("Id").SetAsInteger(7);
  EXPECT_EQ(datos.FieldByName("Id").OldValue(), TFieldValue(int64_t{1}));
  datos.Post();
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 7);
}

TEST_F(DatosSobreCursorFalso, SetKeyTakesOnlyKeyFieldsOfTheActiveIndex) {
  Abrir({{1, "Uno"}, {2, "Dos"}});
  datos.SetKeyBuffer(kiLookup, true);
  EXPECT_EQ(datos.State(), dsSetKey);
  EXPECT_EQ(MessageOf([&] { datos.FieldByName("Nombre").SetAsString("Dos"); }),
            "Field 'Nombre' is not in the current index");
  datos.FieldByName("Id").SetAsInteger(2);
  datos.Post();
  EXPECT_EQ(datos.State(), dsBrowse);
  EXPECT_TRUE(datos.KeyBuffer(kiLookup).Modified);
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 1);  // the record shown is untouched

  // A cancelled key edit gives the buffer back as it was.
  datos.SetKeyBuffer(kiLookup, false);
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 2);
  datos.FieldByName("Id").SetAsInteger(9);
  datos.Cancel();
  datos.SetKeyBuffer(kiLookup, false);
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 2);
  datos.Cancel();

  // Without key fields any data field may be written.
  datos.Close();
  datos.siguiente = std::make_unique<CursorFalso>(registro, std::vector<std::pair<int32_t, std::string>>{{1, "Uno"}});
  datos.siguiente->keys.clear();
  datos.Open();
  datos.SetKeyBuffer(kiRangeStart, true);
  EXPECT_NO_THROW(datos.FieldByName("Nombre").SetAsString("Dos"));
  datos.Post();
}

TEST_F(DatosSobreCursorFalso, NewRecordsTakeDefaultsOrTheCurrentRecordsValues) {
  Abrir({{1, "Uno"}, {2, "Dos"}});
  datos.Next();
  datos.Append();
  EXPECT_EQ(datos.FieldByName("Nombre").AsString(), "nuevo");
  EXPECT_TRUE(datos.FieldByName("Id").IsNull());
  EXPECT_EQ(datos.RecNo(), 0);
  datos.Cancel();
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 2);

  datos.CopyOnAppend = true;
  datos.Insert();
  EXPECT_EQ(datos.FieldByName("Nombre").AsString(), "Dos");
  EXPECT_EQ(datos.FieldByName("Nombre").OldValue(), TFieldValue(std::string("Dos")));
  EXPECT_TRUE(datos.FieldByName("Id").IsNull());
  datos.FieldByName("Id").SetAsInteger(3);
  datos.Post();
  EXPECT_EQ(datos.RecordCount(), 3);
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 3);
  EXPECT_EQ(datos.FieldByName("Nombre").AsString(), "Dos");
}

TEST_F(DatosSobreCursorFalso, ClosingWhileEditingCancelsAndReleasesTheLock) {
  Abrir({{1, "Uno"}, {2, "Dos"}});
  datos.Next();
  datos.Edit();
  EXPECT_EQ(registro.lockedId, 2);
  datos.FieldByName("Nombre").SetAsString("Cambiado");
  datos.Close();
  EXPECT_EQ(registro.lockedId, 0);
  EXPECT_EQ(registro.cancels, 1);
}

TEST_F(DatosSobreCursorFalso, RowsForAGridComeInOneBlockWithoutMovingTheRecord) {
  std::vector<std::pair<int32_t, std::string>> filas;
  for (int i = 1; i <= 50; ++i) filas.emplace_back(i, "Fila " + std::to_string(i));
  Abrir(filas);
  datos.SetBlockReadSize(5);
  std::vector<TRecordValues> rows;
  EXPECT_EQ(datos.ReadRecords(21, 20, rows), 20);
  EXPECT_EQ(registro.readsPerRequest, 20);  // the block asks for the whole screen
  EXPECT_EQ(datos.cursor->RecordsPerRemoteRead(), 5);
  EXPECT_EQ(rows.front().RecNo, 21);
  EXPECT_EQ(std::get<std::string>(rows.back().Data[1]), "Fila 40");
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 1);
  datos.Next();
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 2);
  EXPECT_EQ(datos.ReadRecords(49, 20, rows), 2);
}

TEST_F(DatosSobreCursorFalso, DescriptionsAndOriginsReachTheFields) {
  datos.SetAutoDisplayLabels(true);
  Abrir({{1, "Uno"}});
  EXPECT_EQ(datos.FieldByName("Nombre").DisplayName(), "Nombre del cliente");
  EXPECT_EQ(datos.FieldByName("Id").DisplayName(), "Id");
  EXPECT_EQ(datos.FieldByName("Importe").Origin, "Falsa.Importe");
}

}  // namespace
}  // namespace korvex::components
