// The engine data set over real table cursors: browsing and editing a
// table, and two processes editing one record under both lock protocols.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/components/korvex_database.h"
#include "engine/components/korvex_db_dataset.h"
#include "engine/components/korvex_blob_stream.h"
#include "engine/components/korvex_record.h"
#include "engine/components/korvex_session.h"
#include "engine/cursor/data_cursor.h"
#include "engine/maintenance/table_repair.h"
#include "engine/values/data_types.h"
#include "engine/values/engine_errors.h"
#include "platform/os/codepage.h"
#include "tests/engine/storage/tool_process.h"

namespace korvex::components {
namespace {

namespace fs = std::filesystem;
using namespace platform::dataset;

// Data set under test, reading one engine table through a cursor it makes itself. The destructor
// calls Close while this class is still whole: once the base destructor runs, virtual calls no
// longer reach CreateCursor and the tabla member is gone.
class TablaMotor : public TKORVEXDBDataSet {
 public:
  std::string tabla = "Clientes";
  ~TablaMotor() override { Close(); }

 protected:
  // Database() and its Directory() are dereferenced unchecked, so the database named by
  // SetDatabaseName has to be open before the data set is. The fixture opens its database in SetUp
  // for that reason.
  std::unique_ptr<TDataSetCursor> CreateCursor() override {
    return std::make_unique<TEngineDataSetCursor>(*Database()->Directory(), tabla, TEngineCursorOptions{});
  }
};

// Builds one column for CreateTable. Only dtDecimal gets a scale, fixed at 2, which is enough for
// the Saldo value -7.25 to come back unrounded. Size is passed only for the string column; the
// others leave it at 0.
TFieldDefinition Campo(int number, const char* name, uint8_t type, uint16_t size = 0, uint8_t subType = stNone) {
  TFieldDefinition field;
  field.SubType = subType;
  field.FieldNumber = number;
  field.Name = name;
  field.DataType = type;
  field.Size = size;
  if (type == dtDecimal) field.Scale = 2;
  return field;
}

// Gives 0 for an exception that is not an engine error, so a foreign exception shows up as a code
// mismatch in the handlers that compare codes instead of passing unnoticed.
uint16_t CodigoDe(const std::exception& error) {
  const auto* engine = dynamic_cast<const EKORVEXEngineError*>(&error);
  return engine ? engine->ErrorCode() : 0;
}

class DatosSobreElMotor : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps tests running at the same time out of each other's tables.
    // Process ids get reused, so a directory left by an earlier run may have this very name and is
    // removed first.
    carpeta = fs::temp_directory_path() / ("korvex_dsm_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(carpeta);
    fs::create_directories(carpeta);
    GetEngineComponent().ChangeSettings([](TEngineSettings& s) {
      // Few retries and short waits let a lock conflict surface quickly. The record lock limits
      // are separate and belong to the session, set just below.
      s.TableReadLockRetryCount = s.TableWriteLockRetryCount = s.TableTransLockRetryCount = 3;
      s.TableReadLockWaitTime = s.TableWriteLockWaitTime = s.TableTransLockWaitTime = 1;
    });
    TKORVEXSession& sesion = GetDefaultSession();
    sesion.SetLockRetryCount(2);
    sesion.SetLockWaitTime(10);
    base = new TKORVEXDatabase(&sesion);
    base->SetDatabaseName("Prueba");
    base->SetDirectoryName(carpeta.string());
    base->Open();
    TDataCursor creador(*base->Directory());
    creador.SetTableName("Clientes");
    creador.Modes().Exclusive = true;
    TIndexDefinitions indices{};
    // The first index slot holds field 1, so Id is the primary key. The tests rest on it twice:
    // records browse in Id order whatever the order of insertion, and a second record with the
    // same Id is refused with KORVEX_KEYVIOL.
    indices[0].FieldNumbers[0] = 1;
    creador.CreateTable({}, nullptr, TCharSet{}, TCharSet{}, false,
                        {Campo(1, "Id", dtInteger), Campo(2, "Nombre", dtString, 20), Campo(3, "Importe", dtFloat),
                         Campo(4, "Alta", dtDate), Campo(5, "Saldo", dtDecimal),
                         Campo(6, "Notas", dtBlob, 0, stMemo)},
                        0, indices);
    // The data set finds the database by this name, which must match the one given to base above.
    tabla.SetDatabaseName("Prueba");
  }
  void TearDown() override {
    // The table is closed before the engine components it uses are shut down, and the files are
    // deleted last, when nothing should hold them open. The destructor of tabla runs after this
    // and calls Close a second time.
    tabla.Close();
    ShutdownEngineComponents();
    fs::remove_all(carpeta);
  }
  // Inserts through the ordinary Append and Post, so the data set's error events and the engine's
  // triggers apply to it. The new record stays current afterwards. Fields not set here, such as
  // Notas, stay unwritten.
  void Alta(int id, const std::string& nombre) {
    tabla.Append();
    tabla.FieldByName("Id").SetAsInteger(id);
    tabla.FieldByName("Nombre").SetAsString(nombre);
    tabla.Post();
  }

  fs::path carpeta;
  TKORVEXDatabase* base = nullptr;  // the session owns it
  TablaMotor tabla;
};

TEST_F(DatosSobreElMotor, AnEngineTableIsBrowsedEditedAndDeletedAsADataSet) {
  tabla.Open();
  EXPECT_TRUE(tabla.IsEmpty());
  EXPECT_EQ(tabla.FieldCount(), 6);
  // Id 2 goes in before Id 1, so the order checked after First can come only from the key and not
  // from the order of insertion.
  Alta(2, "Peñalver");
  Alta(1, "Álvarez");
  tabla.Append();
  tabla.FieldByName("Id").SetAsInteger(3);
  tabla.FieldByName("Nombre").SetAsString("Ibáñez");
  tabla.FieldByName("Importe").SetAsFloat(12.5);
  // Day first: 13 cannot be a month, so a swapped reading of day and month could not pass.
  tabla.FieldByName("Alta").SetAsString("13/12/2026");
  tabla.FieldByName("Saldo").SetAsFloat(-7.25);
  tabla.Post();
  EXPECT_EQ(tabla.RecordCount(), 3);
  EXPECT_EQ(tabla.RecNo(), 3);
  EXPECT_EQ(tabla.FieldByName("Alta").AsString(), "13/12/2026");
  EXPECT_DOUBLE_EQ(tabla.FieldByName("Saldo").AsFloat(), -7.25);
  EXPECT_DOUBLE_EQ(tabla.FieldByName("Importe").AsFloat(), 12.5);

  tabla.First();
  EXPECT_EQ(tabla.FieldByName("Nombre").AsString(), "Álvarez");  // primary key order
  tabla.Next();
  EXPECT_EQ(tabla.FieldByName("Nombre").AsString(), "Peñalver");
  // Taken on Id 2 before its name changes. Going back to it after Last shows that a bookmark
  // survives an edit of the record it marks.
  const TBookmark marca = tabla.GetBookmark();
  tabla.Edit();
  tabla.FieldByName("Nombre").SetAsString("Peña");
  std::vector<TRecordValues> vista;
  ASSERT_EQ(tabla.ReadRecords(1, 3, vista), 3);  // a view paints while the record is edited
  tabla.Post();
  ASSERT_EQ(tabla.ReadRecords(1, 3, vista), 3);
  // The vector counts from 0 while ReadRecords counts records from 1: vista[1] is the second
  // record, Id 2, and Data[1] its second field, Nombre.
  EXPECT_EQ(std::get<std::string>(vista[1].Data[1]), "Peña");
  EXPECT_EQ(std::get<std::string>(vista[2].Data[1]), "Ibáñez");
  tabla.Last();
  tabla.GotoBookmark(marca);
  EXPECT_EQ(tabla.FieldByName("Nombre").AsString(), "Peña");

  // A duplicate key reaches OnPostError and keeps the values being entered.
  int errores = 0;
  // The action argument is left alone, so the error goes on to the caller of Post after the event.
  // That is why the test expects both one event and a throw.
  tabla.OnPostError = [&](TDataSet&, const std::exception& error, TDataAction&) {
    EXPECT_EQ(CodigoDe(error), KORVEX_KEYVIOL);
    ++errores;
  };
  tabla.Append();
  tabla.FieldByName("Id").SetAsInteger(1);
  tabla.FieldByName("Nombre").SetAsString("Repetido");
  EXPECT_THROW(tabla.Post(), EKORVEXEngineError);
  EXPECT_EQ(errores, 1);
  EXPECT_EQ(tabla.State(), dsInsert);
  EXPECT_EQ(tabla.FieldByName("Nombre").AsString(), "Repetido");
  // The failed Post left the data set in dsInsert; the pending record has to be dropped before
  // browsing goes on.
  tabla.Cancel();

  // Counts follow the cursor's filters; with FilterRecordCounts off a
  // filtered count is the table's.
  TEngineDataSetCursor& cursor = dynamic_cast<TEngineDataSetCursor&>(*tabla.Cursor());
  TFilterOptions opciones;
  // Of Ids 1, 2 and 3 the filter passes two, so a filtered count of 2 and a table count of 3 can
  // be told apart below.
  opciones.Text = "Id > 1";
  TFilter* filtro = cursor.Cursor().AddFilter(opciones);
  cursor.Cursor().ActivateFilter(filtro);
  EXPECT_EQ(tabla.RecordCount(), 2);
  EXPECT_FALSE(tabla.IsSequenced());
  // This switch sits on the shared engine component, not on the data set, so it is put back to
  // true once the two counts are compared.
  GetEngineComponent().FilterRecordCounts = false;
  EXPECT_EQ(tabla.RecordCount(), 3);
  EXPECT_EQ(tabla.GetFilteredRecordCount(), 2);
  GetEngineComponent().FilterRecordCounts = true;
  cursor.Cursor().DropFilter(filtro);
  EXPECT_TRUE(tabla.GetIsIndexField(tabla.FieldByName("Id")));
  EXPECT_FALSE(tabla.GetIsIndexField(tabla.FieldByName("Nombre")));

  tabla.First();
  // Deleting Id 1 moves the data set on to the following record, Id 2, without a call to Next.
  tabla.Delete();
  EXPECT_EQ(tabla.RecordCount(), 2);
  EXPECT_EQ(tabla.FieldByName("Id").AsInteger(), 2);
  std::vector<TRecordValues> filas;
  // Asking for 20 records when two remain returns 2 instead of failing.
  ASSERT_EQ(tabla.ReadRecords(1, 20, filas), 2);
  EXPECT_EQ(std::get<std::string>(filas[1].Data[1]), "Ibáñez");
  tabla.Close();
  EXPECT_FALSE(base->InTransaction());
}

TEST_F(DatosSobreElMotor, TwoProcessesEditingOneRecordMeetTheLockProtocols) {
  tabla.Open();
  Alta(1, "Uno");
  Alta(2, "Dos");
  tool_process::ToolProcess otro("dataset_peer", carpeta.string());
  ASSERT_EQ(otro.Greeting(), "ready");
  ASSERT_EQ(otro.Send("open Clientes"), "ok");

  // Pessimistic: the other process's edit holds the record; the edit error
  // event fires, and Retry succeeds once the other one has cancelled.
  GetDefaultSession().SetLockProtocol(lpPessimistic);
  // The session setting above covers this process only; the peer has a session of its own and is
  // switched by command.
  ASSERT_EQ(otro.Send("protocol pessimistic"), "ok");
  ASSERT_EQ(otro.Send("find 1"), "ok");
  ASSERT_EQ(otro.Send("edit"), "ok");
  tabla.First();
  std::vector<uint16_t> codigos;
  tabla.OnEditError = [&](TDataSet&, const std::exception& error, TDataAction& action) {
    codigos.push_back(CodigoDe(error));
    // Only the first failure is answered with a retry. The peer's cancel must come before daRetry,
    // or the second attempt would meet the same lock. A further failure would leave the action
    // alone, so the handler cannot loop for ever.
    if (codigos.size() == 1) {
      EXPECT_EQ(otro.Send("cancel"), "ok");
      action = daRetry;
    }
  };
  tabla.Edit();
  // Exactly one code means that the first attempt failed and the retry went through.
  EXPECT_EQ(codigos, (std::vector<uint16_t>{KORVEX_RECLOCKFAILED}));
  EXPECT_EQ(tabla.State(), dsEdit);
  EXPECT_EQ(otro.Send("edit"), "error 10258");  // now this process holds it
  tabla.FieldByName("Nombre").SetAsString("Primero");
  tabla.Post();
  EXPECT_EQ(otro.Send("get Nombre"), "Primero");
  // Closing while editing gives the lock back.
  tabla.Edit();
  EXPECT_EQ(otro.Send("edit"), "error 10258");
  tabla.Close();
  EXPECT_EQ(otro.Send("edit"), "ok");
  // The peer's edit only probed whether the lock was free. Cancelling releases it before the
  // optimistic half begins.
  EXPECT_EQ(otro.Send("cancel"), "ok");
  tabla.Open();

  // Optimistic: both edit; the other posts first, this post fails with
  // 8708 through OnPostError and the record keeps the other's value.
  GetDefaultSession().SetLockProtocol(lpOptimistic);
  ASSERT_EQ(otro.Send("protocol optimistic"), "ok");
  // The OnEditError handler is still installed and writes to this same vector, so an edit refused
  // under the optimistic protocol would appear as an extra code in the comparison below.
  codigos.clear();
  tabla.OnPostError = [&](TDataSet&, const std::exception& error, TDataAction&) {
    codigos.push_back(CodigoDe(error));
  };
  // Open left the data set on Id 1, the record the peer is on. This edit has to begin before the
  // peer posts, so that it works from the old values and its own Post finds the record changed.
  tabla.Edit();
  ASSERT_EQ(otro.Send("edit"), "ok");
  ASSERT_EQ(otro.Send("set Nombre Segundo"), "ok");
  ASSERT_EQ(otro.SendWaitingForWriteLock("post"), "ok");
  tabla.FieldByName("Nombre").SetAsString("Tercero");
  EXPECT_THROW(tabla.Post(), EKORVEXEngineError);
  EXPECT_EQ(codigos, (std::vector<uint16_t>{KORVEX_KEYORRECDELETED}));
  // Cancel ends the failed edit and Refresh then fetches the peer's value. Without the fresh copy
  // the next edit would start from the outdated record again.
  tabla.Cancel();
  tabla.Refresh();
  EXPECT_EQ(tabla.FieldByName("Nombre").AsString(), "Segundo");
  // Editing again from the fresh record posts.
  tabla.Edit();
  tabla.FieldByName("Nombre").SetAsString("Cuarto");
  tabla.Post();
  EXPECT_EQ(otro.Send("get Nombre"), "Cuarto");
  otro.Send("quit");
}

TEST_F(DatosSobreElMotor, AMemoWrittenThroughTheStreamIsReadInAnotherProcess) {
  tabla.Open();
  Alta(1, "Uno");
  Alta(2, "Dos");
  std::string texto;
  // Several BLOB blocks, on one line of the other process's answer.
  for (int i = 0; texto.size() < 3000; ++i) texto += "línea " + std::to_string(i) + " ";
  // The stream carries the stored CP1252 bytes, while AsString and the peer's answers are UTF-8.
  // The text is 283 pieces and 3003 bytes long in UTF-8; each "í" shrinks from two bytes to one,
  // leaving 2720 here.
  const std::string nativo = platform::os::Utf8ToCp1252(texto);
  tabla.First();
  tabla.Edit();
  {
    // The inner block destroys the stream before the field is read and the record posted.
    auto flujo = tabla.CreateBlobStream(tabla.FieldByName("Notas"), bmWrite);
    for (size_t hecho = 0; hecho < nativo.size(); hecho += 1000) {
      // The last piece is whatever remains: 2720 bytes go out as 1000, 1000 and 720.
      const auto trozo = static_cast<int32_t>(std::min<size_t>(1000, nativo.size() - hecho));
      EXPECT_EQ(flujo->Write(nativo.data() + hecho, trozo), trozo);
    }
  }
  EXPECT_TRUE(tabla.FieldByName("Notas").AsString() == texto);  // read through the open handle
  tabla.Post();
  EXPECT_TRUE(tabla.FieldByName("Notas").AsString() == texto);

  tool_process::ToolProcess otro("dataset_peer", carpeta.string());
  ASSERT_EQ(otro.Greeting(), "ready");
  ASSERT_EQ(otro.Send("open Clientes"), "ok");
  ASSERT_EQ(otro.Send("find 1"), "ok");
  EXPECT_TRUE(otro.Send("get Notas") == texto);
  ASSERT_EQ(otro.Send("find 2"), "ok");
  // Id 2 never had its memo written; an unset memo reads as an empty string.
  EXPECT_EQ(otro.Send("get Notas"), "");

  // Rewritten by the other process, read here after a refresh.
  ASSERT_EQ(otro.Send("find 1"), "ok");
  ASSERT_EQ(otro.Send("edit"), "ok");
  ASSERT_EQ(otro.Send("set Notas corto y nuevo"), "ok");
  ASSERT_EQ(otro.SendWaitingForWriteLock("post"), "ok");
  tabla.Refresh();
  EXPECT_EQ(tabla.FieldByName("Notas").AsString(), "corto y nuevo");
  {
    auto flujo = tabla.CreateBlobStream(tabla.FieldByName("Notas"), bmRead);
    // Seeking 0 from the end returns the length, and "corto y nuevo" is 13 bytes in CP1252.
    EXPECT_EQ(flujo->Seek(0, 2), 13);
  }
  otro.Send("quit");
}

TEST_F(DatosSobreElMotor, UpdateObjectsAndOperationReportsAreRelayed) {
  TKORVEXUpdateObject objeto;
  {
    // By the time otra is destroyed at the end of this block the update object has moved to tabla,
    // so its link must outlive the first data set.
    TablaMotor otra;
    otra.SetUpdateObject(&objeto);
    EXPECT_EQ(objeto.DataSet(), &otra);
    tabla.SetUpdateObject(&objeto);  // taken from the other data set
    EXPECT_EQ(otra.UpdateObject(), nullptr);
    EXPECT_EQ(objeto.DataSet(), &tabla);
  }
  {
    TKORVEXUpdateObject breve;
    // The link is one to one on both sides: taking breve releases objeto, just as giving objeto to
    // tabla released otra.
    tabla.SetUpdateObject(&breve);
    EXPECT_EQ(objeto.DataSet(), nullptr);
  }
  EXPECT_EQ(tabla.UpdateObject(), nullptr);  // gone with the object

  TDataCursor cursor(*base->Directory());
  std::vector<std::string> informes;
  tabla.OnVerifyProgress = [&](TDataSet& d, const std::string& paso, uint16_t porcentaje) {
    EXPECT_EQ(&d, &tabla);
    informes.push_back(paso + " " + std::to_string(porcentaje));
  };
  // The answer travels back through the reference: seguir set here must reach the caller's own
  // variable, which starts as false below.
  tabla.OnDataLost = [&](TDataSet&, TDataLossCause causa, const std::string& contexto, bool& seguir, bool&) {
    informes.push_back(contexto + " " + std::to_string(causa));
    seguir = true;
  };
  tabla.InstallOperationRelays(cursor, toVerify);
  // An assertion that stops the test, because the event is called right after and must not be
  // empty.
  ASSERT_TRUE(cursor.SteppedProgressEvent());
  EXPECT_FALSE(cursor.LogEvent());  // nobody reads the log
  cursor.SteppedProgressEvent()("Indices", 40);
  tabla.InstallOperationRelays(cursor, toIndex);
  bool seguir = false;
  bool dejar = false;
  cursor.DataLostEvent()(dlKeyViolation, "Id 3", seguir, dejar);
  EXPECT_TRUE(seguir);
  // "Id 3 1" is the context "Id 3" followed by the numeric value of dlKeyViolation.
  EXPECT_EQ(informes, (std::vector<std::string>{"Indices 40", "Id 3 1"}));
}

TEST_F(DatosSobreElMotor, TriggersSeeAndChangeTheRecordAndTheirFailuresBecome11314) {
  tabla.Open();
  Alta(1, "Uno");
  tabla.Edit();
  tabla.FieldByName("Notas").SetAsString("nota previa");
  tabla.Post();
  TKORVEXEngine& motor = GetEngineComponent();
  std::vector<std::string> vistos;
  // The trigger sees the record as a data set of its own, with RecordCount 1 and RecNo 1. AsString
  // gives the value about to be written and OldValue the stored one, hence "Cambiado<Uno". What
  // the handler sets is what gets written, so the table ends up with "Cambiado!".
  motor.BeforeUpdateTrigger = [&](TKORVEXEngine&, TKORVEXSession&, TKORVEXDatabase& base, const std::string& nombre,
                                  TKORVEXRecord& registro) {
    TKORVEXRecordDataSet& datos = registro.DataSet();
    vistos.push_back(nombre + " " + base.DirectoryName() + " " + datos.FieldByName("Nombre").AsString() + "<" +
                     std::get<std::string>(datos.FieldByName("Nombre").OldValue()) + " " +
                     std::to_string(datos.RecordCount()) + " " + std::to_string(datos.RecNo()));
    datos.FieldByName("Nombre").SetAsString(datos.FieldByName("Nombre").AsString() + "!");
  };
  motor.AfterUpdateTrigger = [&](TKORVEXEngine&, TKORVEXSession&, TKORVEXDatabase&, const std::string&,
                                 TKORVEXRecord& registro) {
    TKORVEXRecordDataSet& datos = registro.DataSet();
    EXPECT_EQ(datos.State(), dsBrowse);
    {
      // Not editing: a write stream of a one-record data set reads instead.
      auto flujo = datos.CreateBlobStream(datos.FieldByName("Notas"), bmWrite);
      EXPECT_EQ(flujo->GetBlobSize(), 11);
      flujo->Seek(0, 0);
      // Read adds no terminator, so the length 11 is given when the string is built.
      char texto[11];
      EXPECT_EQ(flujo->Read(texto, 11), 11);
      EXPECT_EQ(std::string(texto, 11), "nota previa");
    }
    // Next runs off the only record and sets Eof, yet its fields can still be read afterwards.
    datos.Next();
    EXPECT_TRUE(datos.Eof());
    vistos.push_back("despues " + datos.FieldByName("Nombre").AsString());
  };
  tabla.Edit();
  tabla.FieldByName("Nombre").SetAsString("Cambiado");
  tabla.Post();
  EXPECT_EQ(tabla.FieldByName("Nombre").AsString(), "Cambiado!");
  EXPECT_EQ(vistos, (std::vector<std::string>{"Clientes " + carpeta.string() + " Cambiado<Uno 1 1",
                                              "despues Cambiado!"}));

  // A failing trigger fails the write: 11314 naming the table and the
  // handler's message, unless it raised the engine's own error.
  motor.BeforeInsertTrigger = [&](TKORVEXEngine&, TKORVEXSession&, TKORVEXDatabase&, const std::string&,
                                  TKORVEXRecord& registro) {
    registro.DataSet().FieldByName("Nombre").SetAsString("tocado");
    // Id 2 takes the path of a foreign exception, which is wrapped as a trigger error; any other
    // Id raises an engine error, which must arrive with its code unchanged.
    if (registro.DataSet().FieldByName("Id").AsInteger() == 2) throw std::runtime_error("sin permiso");
    RaiseEngineError(KORVEX_RECLOCKFAILED);
  };
  tabla.Append();
  tabla.FieldByName("Id").SetAsInteger(2);
  try {
    tabla.Post();
    FAIL();
  } catch (const EKORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), KORVEX_TRIGGERERROR);
    EXPECT_NE(std::string(error.what()).find("'Clientes' - sin permiso"), std::string::npos) << error.what();
  }
  // The refused Post left the insert pending, so the same record is tried again with another Id,
  // with no new Append.
  tabla.FieldByName("Id").SetAsInteger(3);
  try {
    tabla.Post();
    FAIL();
  } catch (const EKORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), KORVEX_RECLOCKFAILED);
  }
  tabla.Cancel();
  motor.BeforeInsertTrigger = nullptr;
  // Only "Uno" is there: neither failed insert left a record behind.
  EXPECT_EQ(tabla.RecordCount(), 1);

  // A write error handler may change the record and retry the write.
  int intentos = 0;
  motor.OnInsertError = [&](TKORVEXEngine&, TKORVEXSession&, TKORVEXDatabase&, const std::string& nombre,
                            TKORVEXRecord& registro, const std::exception& error, TDataAction& action) {
    ++intentos;
    EXPECT_EQ(nombre, "Clientes");
    EXPECT_EQ(CodigoDe(error), KORVEX_KEYVIOL);
    EXPECT_EQ(registro.DataSet().State(), dsEdit);
    // The handler retries every time, so the replacement key must be free. Id 1 collides, 99 does
    // not, and one call is enough.
    registro.DataSet().FieldByName("Id").SetAsInteger(99);
    action = daRetry;
  };
  Alta(1, "Repetido");
  EXPECT_EQ(intentos, 1);
  EXPECT_EQ(tabla.RecordCount(), 2);
  tabla.Last();
  EXPECT_EQ(tabla.FieldByName("Id").AsInteger(), 99);
  EXPECT_EQ(tabla.FieldByName("Nombre").AsString(), "Repetido");
  // The handlers live on the shared engine component and capture locals of this test by reference,
  // so they are removed before those locals go.
  motor.OnInsertError = nullptr;
  motor.BeforeUpdateTrigger = nullptr;
  motor.AfterUpdateTrigger = nullptr;
}

// Update and delete triggers on a table with a memo: the before-trigger
// reads the memo as stored, the handles opened for the triggers go back
// with every write (more writes than the 128-handle limit), no chain is
// lost or left behind, and the table verifies clean.
TEST_F(DatosSobreElMotor, UpdateAndDeleteTriggersReadTheOldMemoAndLeaveNoChainBehind) {
  tabla.Open();
  const std::string larga(1800, 'v');
  for (int id = 1; id <= 140; ++id) {
    tabla.Append();
    tabla.FieldByName("Id").SetAsInteger(id);
    tabla.FieldByName("Nombre").SetAsString("n" + std::to_string(id));
    // Only Id 1 gets the long memo of 1800 characters; the rest hold short ones such as "nota 2".
    tabla.FieldByName("Notas").SetAsString(id == 1 ? larga : "nota " + std::to_string(id));
    tabla.Post();
  }
  TKORVEXEngine& motor = GetEngineComponent();
  std::vector<std::string> vistos;
  auto viejo = [](TKORVEXRecord& registro) {
    const TFieldValue valor = registro.DataSet().FieldByName("Notas").OldValue();
    // Alternative 4 of the variant has to be the string, as std::get throws for any other. A value
    // that is not text gives "?", which fails the comparisons.
    return valor.index() == 4 ? std::get<std::string>(valor) : "?";
  };
  motor.BeforeUpdateTrigger = [&](TKORVEXEngine&, TKORVEXSession&, TKORVEXDatabase&, const std::string&,
                                  TKORVEXRecord& registro) {
    // The old memo is cut to six characters: 1800 times "v" becomes "vvvvvv", followed by the new
    // text.
    vistos.push_back(viejo(registro).substr(0, 6) + ">" + registro.DataSet().FieldByName("Notas").AsString());
  };
  motor.AfterUpdateTrigger = [&](TKORVEXEngine&, TKORVEXSession&, TKORVEXDatabase&, const std::string&,
                                 TKORVEXRecord& registro) {
    vistos.push_back("escrito " + registro.DataSet().FieldByName("Notas").AsString());
  };
  motor.BeforeDeleteTrigger = [&](TKORVEXEngine&, TKORVEXSession&, TKORVEXDatabase&, const std::string&,
                                  TKORVEXRecord& registro) { vistos.push_back("antes " + viejo(registro)); };
  motor.AfterDeleteTrigger = [&](TKORVEXEngine&, TKORVEXSession&, TKORVEXDatabase&, const std::string&,
                                 TKORVEXRecord&) { vistos.push_back("borrado"); };
  tabla.First();
  tabla.Edit();
  tabla.FieldByName("Notas").SetAsString("corta");
  tabla.Post();
  tabla.Next();
  tabla.Delete();
  EXPECT_EQ(vistos, (std::vector<std::string>{"vvvvvv>corta", "escrito corta", "antes nota 2", "borrado"}));

  // Every write gives its handles back: far more writes than handles.
  for (int id = 3; id <= 140; ++id) {
    // Id 1 is never deleted, so the record after it is always the lowest Id left. Each pass
    // deletes that one, which makes the next pass find id + 1.
    tabla.First();
    tabla.Next();
    ASSERT_EQ(tabla.FieldByName("Id").AsInteger(), id);
    if (id % 2 == 0) {
      tabla.Delete();
    } else {
      tabla.Edit();
      tabla.FieldByName("Notas").SetAsString("otra " + std::to_string(id));
      tabla.Post();
      // Deleting straight after the update makes the delete trigger read the memo just written,
      // "otra 139" for instance, and not the first one.
      tabla.Delete();
    }
  }
  // Four entries from the steps above, two for each of the 138 deletes and two for each of the 69
  // odd Ids that are updated first: 4 + 276 + 138 = 418.
  EXPECT_EQ(vistos.size(), 4u + 138u * 2u + 69u * 2u);
  // The last delete, Id 140, adds "antes nota 140" and "borrado"; before them stand the two
  // entries from deleting Id 139.
  EXPECT_EQ(vistos[vistos.size() - 4], "antes otra 139");
  motor.BeforeUpdateTrigger = nullptr;
  motor.AfterUpdateTrigger = nullptr;
  motor.BeforeDeleteTrigger = nullptr;
  motor.AfterDeleteTrigger = nullptr;
  EXPECT_EQ(tabla.RecordCount(), 1);
  // The check below opens the table exclusively, so the data set must let go of it first.
  tabla.Close();

  TDataCursor verificador(*base->Directory());
  verificador.SetTableName("Clientes");
  verificador.Modes().Exclusive = true;
  std::vector<std::string> informe;
  verificador.SetLogEvent([&](const std::string& linea) { informe.push_back(linea); });
  EXPECT_TRUE(RepairTable(verificador, {.VerifyOnly = true}));
  // The log is held to exactly two lines, so an extra line fails the test even when RepairTable
  // returns true.
  EXPECT_EQ(informe.size(), 2u) << informe[1];
}

}  // namespace
}  // namespace korvex::components
