// The engine, session and database components and the database binding of
// data sets, locally and against our server on loopback.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/components/message_of.h"

#include "engine/components/korvex_database.h"
#include "engine/components/korvex_db_dataset.h"
#include "engine/components/korvex_engine.h"
#include "engine/components/korvex_query.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"
#include "engine/remote/remote_frame.h"
#include "engine/server/database_server.h"
#include "engine/values/data_types.h"
#include "engine/values/engine_errors.h"

namespace korvex::components {
namespace {

namespace fs = std::filesystem;
using namespace platform::dataset;

using testing_support::MessageOf;

// Runs the engine, session, database, table and query components in one process, first on local
// folders and then against a server in a child process. Each test gets its own folder, and
// teardown shuts the components down before deleting it. Data sets find their session by name and
// then a database by name inside that session, so a test names its session before it opens
// anything on it. The remote tests do the same work locally and on the server where results must
// agree, and record the traced request codes to pin how many round trips a read costs.
class Componentes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps parallel runs and neighbouring tests apart. A leftover
    // folder of an earlier process with the same id is cleared before use.
    carpeta = fs::temp_directory_path() / ("korvex_comp_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(carpeta);
    fs::create_directories(carpeta / "datos");
  }
  void TearDown() override {
    // The order matters: databases still open on the folder are closed before its files are
    // removed.
    ShutdownEngineComponents();
    fs::remove_all(carpeta);
  }
  fs::path carpeta;
};

// A data set with no records that only holds its database while open.
class TablaVacia : public TKORVEXDBDataSet {
 public:
  using TKORVEXDBDataSet::TKORVEXDBDataSet;
  // Closing has to happen in this destructor. Once the base destructor runs, virtual calls no
  // longer reach the overrides below.
  ~TablaVacia() override { Close(); }
  // Makes the cursor fail to open, to show what a data set gives back after a failed Open.
  bool failOpen = false;
  bool GetFieldData(const TField&, TFieldValue&) const override { return false; }
  void SetFieldData(TField&, const TFieldValue&) override {}

 protected:
  void OpenDataSetCursor() override {
    if (failOpen) throw EDatabaseError("no abre");
    FieldDefs() = {{"Codigo", ftInteger}};
  }
  void CloseDataSetCursor() override {}
  void InternalFirst() override {}
  void InternalLast() override {}
  // Answering end of file for every mode keeps the data set empty while it still opens and closes
  // normally.
  TGetResult GetRecord(TGetMode, bool) override { return grEOF; }
  void InternalInitRecord(bool) override {}
  void InternalPost() override {}
  void InternalDelete() override {}
};

TEST_F(Componentes, OneEngineComponentPerProcessSharedOnceMore) {
  TKORVEXEngine& unidad = GetEngineComponent();
  // The component made by GetEngineComponent can be taken once more through Create, which returns
  // the same object; a further Create raises. Free therefore gives back only the extra share, and
  // the object lives on.
  TKORVEXEngine* segunda = TKORVEXEngine::Create();
  EXPECT_EQ(segunda, &unidad);
  EXPECT_EQ(MessageOf([] { TKORVEXEngine::Create(); }), "An engine component already exists");
  TKORVEXEngine::Free(segunda);
  EXPECT_EQ(&GetEngineComponent(), &unidad);  // still alive
  EXPECT_EQ(GetDefaultSession().SessionName(), "Default");
  EXPECT_EQ(unidad.EngineVersion(), "4.26 Build 3");
  EXPECT_EQ(unidad.ServerSettings().ServerEncryptionPassword, kDefaultEnginePassword);
  EXPECT_EQ(unidad.ServerSettings().ServerMainPort, 12005);
}

TEST_F(Componentes, EngineSettingsFollowTheirRulesAndAreRefusedWhileActive) {
  TKORVEXEngine& motor = GetEngineComponent();
  // A missing dot is added, and the case of the extension is kept as given.
  motor.SetTableDataExtension("dat");
  EXPECT_EQ(motor.Settings().TableDataExtension, ".dat");
  motor.SetTableDataExtension(".DAT");
  EXPECT_EQ(motor.Settings().TableDataExtension, ".DAT");
  // A size of 1000 does not stick: the setting reads 32768 afterwards.
  motor.SetMaxTableIndexBufferSize(1000);
  EXPECT_EQ(motor.Settings().MaxTableIndexBufferSize, 32768);
  motor.SetTableFilterIndexThreshhold(40);
  // A value out of range is ignored, not cut to the nearest limit: after 40, setting 150 leaves
  // 40.
  motor.SetTableFilterIndexThreshhold(150);
  EXPECT_EQ(motor.Settings().TableFilterIndexThreshhold, 40);
  motor.SetTableMaxReadLockCount(0);
  EXPECT_EQ(motor.Settings().TableMaxReadLockCount, 100);
  EXPECT_EQ(motor.Engine().Settings().TableFilterIndexThreshhold, 40);  // handed to the engine object
  motor.SetTableDataExtension(".dat");

  int arranques = 0;
  motor.OnStartup = [&](TKORVEXEngine&) { ++arranques; };
  // Opening the default session is enough to activate the engine, and the startup event fires once
  // for it.
  GetDefaultSession().Open();
  EXPECT_TRUE(motor.Active());
  EXPECT_EQ(arranques, 1);
  const std::string activo = "Cannot perform this operation when the engine is active";
  // While the engine runs, each refused setter must also leave the old value, which the check of
  // 32768 below confirms.
  EXPECT_EQ(MessageOf([&] { motor.SetMaxTableIndexBufferSize(65536 * 2); }), activo);
  EXPECT_EQ(MessageOf([&] { motor.SetEngineType(etServer); }), activo);
  EXPECT_EQ(MessageOf([&] { motor.ChangeServerSettings([](TServerSettings& s) { s.ServerMainPort = 1; }); }),
            activo);
  EXPECT_EQ(motor.Settings().MaxTableIndexBufferSize, 32768);
  // The comparison with the current value comes before the active check, so assigning the same
  // extension is accepted even now.
  EXPECT_EQ(MessageOf([&] { motor.SetTableDataExtension(".dat"); }), "(nothing raised)");  // same value
  // Deactivating the engine also closes the sessions that run on it, here the default one.
  motor.SetActive(false);
  EXPECT_FALSE(GetDefaultSession().Active());
}

TEST_F(Componentes, EngineErrorsAndTypeMap) {
  try {
    // Only the table name is supplied; the code and the message text around the name come from the
    // engine.
    GetEngineComponent().Engine().RaiseError(KORVEX_RECLOCKFAILED, {.TableName = "BdTareas"});
    FAIL();
  } catch (const EKORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), 10258);
    EXPECT_EQ(error.TableName(), "BdTareas");
    EXPECT_EQ(std::string(error.what()), "KORVEX Engine Error # 10258 Cannot lock record in the table 'BdTareas'");
  }
  EXPECT_THROW(RaiseEngineError(KORVEX_SQLEXEC), EKORVEXEngineError);

  // A hook event replaces the engine's own processing until it is cleared.
  TKORVEXEngine& motor = GetEngineComponent();
  // A foreign exception thrown in the handler must not escape as it is: CompressBuffer turns the
  // runtime_error into an engine error with code 15001.
  motor.SetOnCompress([](TKORVEXEngine&, const uint8_t*, int32_t, int) -> std::vector<uint8_t> {
    throw std::runtime_error("sin compresor");
  });
  const uint8_t bytes[64] = {};
  try {
    motor.Engine().CompressBuffer(bytes, sizeof bytes, 6);
    FAIL();
  } catch (const EKORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), 15001);
  }
  motor.SetOnCompress(nullptr);
  EXPECT_FALSE(motor.Engine().CompressBuffer(bytes, sizeof bytes, 6).empty());

  // The subtype refines the type: 6 with 29 is ftAutoInc but 6 with 0 is ftInteger, and type 3
  // becomes memo, graphic or blob by its subtype. Types without a counterpart give ftUnknown.
  struct Caso {
    uint8_t tipo, subtipo;
    TFieldType campo;
  };
  for (const Caso& c : {Caso{6, 29, ftAutoInc}, Caso{6, 0, ftInteger}, Caso{3, 22, ftMemo}, Caso{3, 26, ftGraphic},
                        Caso{3, 40, ftBlob}, Caso{24, 0, ftUnknown}, Caso{1, 31, ftFixedChar}, Caso{7, 21, ftCurrency},
                        Caso{9, 50, ftGuid}, Caso{19, 0, ftLargeint}, Caso{14, 0, ftUnknown}}) {
    EXPECT_EQ(FieldTypeOfEngineType(c.tipo, c.subtipo), c.campo) << int(c.tipo) << "/" << int(c.subtipo);
  }
  uint8_t tipo = 0, subtipo = 0;
  EngineTypeOfFieldType(ftGraphic, tipo, subtipo);
  // Both results are checked in one number: type 3 and subtype 26 give 3 * 100 + 26 = 326, the
  // reverse of the ftGraphic case above.
  EXPECT_EQ(tipo * 100 + subtipo, 326);
  // A field type the engine cannot store is reported as type 0, without raising.
  EngineTypeOfFieldType(ftVariant, tipo, subtipo);
  EXPECT_EQ(tipo, 0);
  // For a decimal the field definition carries the scale as its Size: 20 digits with 2 decimals
  // become ftBCD with Size 2, not 20.
  TFieldDefinition decimal;
  decimal.FieldNumber = 3;
  decimal.Name = "Importe";
  decimal.DataType = dtDecimal;
  decimal.Size = 20;
  decimal.Scale = 2;
  decimal.Required = true;
  const TFieldDef def = DecodeFieldDescriptor(decimal);
  EXPECT_EQ(def.FieldNo, 3);
  EXPECT_EQ(def.DataType, ftBCD);
  EXPECT_EQ(def.Size, 2);
  EXPECT_TRUE(def.Required);
}

TEST_F(Componentes, SessionSettingsNamesAndOpening) {
  TKORVEXSession sesion;
  int arranques = 0;
  sesion.OnStartup = [&](TKORVEXSession&) { ++arranques; };
  // The startup event runs before the name is checked, so it has fired once although the open
  // fails. This gives a handler the chance to set the name.
  EXPECT_EQ(MessageOf([&] { sesion.Open(); }), "Session name is missing");
  EXPECT_EQ(arranques, 1);
  EXPECT_FALSE(sesion.Active());

  // The three values below are outside what the session accepts. Reading them back gives 60, 30
  // and 20 in place of 10, 5 and 150.
  sesion.SetRemoteTimeout(10);
  EXPECT_EQ(sesion.RemoteTimeout(), 60);
  sesion.SetRemotePingInterval(5);
  EXPECT_EQ(sesion.RemotePingInterval(), 30);
  sesion.SetProgressSteps(150);
  EXPECT_EQ(sesion.ProgressSteps(), 20);
  EXPECT_EQ(sesion.RemoteEncryptionPassword(), kDefaultEnginePassword);

  sesion.SetSessionName("A");
  TKORVEXSession otra;
  // Session names are unique without regard to case, so "a" collides with "A"; the lookup by name
  // further down ignores case too.
  EXPECT_EQ(MessageOf([&] { otra.SetSessionName("a"); }), "Session name 'a' already exists");
  sesion.Open();
  EXPECT_TRUE(GetDefaultSession().Active());  // opened first
  EXPECT_EQ(MessageOf([&] { sesion.SetRemotePort(1); }), "Cannot perform this operation on an active session");
  EXPECT_EQ(MessageOf([&] { sesion.SetSessionName("B"); }), "Cannot perform this operation on an active session");
  // Unlike the port and the name, the lock wait time may change on an active session and reaches
  // the engine session immediately.
  sesion.SetLockWaitTime(250);
  EXPECT_EQ(sesion.EngineSession()->LockWaitTime(), 250);
  // rfind with start 0 is a prefix test: the engine's own session name is the component's session
  // name, an underscore and a further part.
  EXPECT_EQ(sesion.EngineSession()->Name().rfind("A_", 0), 0u);
  EXPECT_EQ(&GetEngineComponent().SessionByName("a"), &sesion);
  EXPECT_EQ(MessageOf([] { GetEngineComponent().SessionByName("Nadie"); }), "Session name 'Nadie' is not valid");
  // Passwords go to the engine session, which exists only while the session is active; after Close
  // the same call raises.
  sesion.AddPassword("clave");
  EXPECT_TRUE(sesion.EngineSession()->HasPassword("clave"));
  sesion.Close();
  EXPECT_EQ(MessageOf([&] { sesion.AddPassword("x"); }), "Cannot perform this operation on an inactive session");
}

TEST_F(Componentes, AutoSessionsNameThemselvesAfterTheirComponent) {
  TComponent modulo;
  auto* sesion = new TKORVEXSession(&modulo);
  sesion->SetName("SesionBds");
  auto* base = new TKORVEXDatabase(&modulo);
  // The automatic name is the component name plus "_1". The database made earlier under the same
  // owner takes it over at once.
  sesion->SetAutoSessionName(true);
  EXPECT_EQ(sesion->SessionName(), "SesionBds_1");
  EXPECT_EQ(base->SessionName(), "SesionBds_1");
  // A data set created later needs no call either: it picks up the name of the auto-session of its
  // owner while it is constructed.
  auto* tabla = new TablaVacia(&modulo);
  EXPECT_EQ(tabla->SessionName(), "SesionBds_1");
  EXPECT_EQ(MessageOf([&] { sesion->SetSessionName("Otra"); }),
            "Cannot perform this operation on the active auto-session");
  // One owner can have just one session while auto naming is on. The constructor itself raises, so
  // no second object remains.
  EXPECT_EQ(MessageOf([&] { new TKORVEXSession(&modulo); }), "This auto-session already exists");
  // Renaming the component renames the session, and the database under the same owner follows.
  sesion->SetName("Datos");
  EXPECT_EQ(sesion->SessionName(), "Datos_1");
  EXPECT_EQ(base->SessionName(), "Datos_1");
}

TEST_F(Componentes, TemporaryDatabasesByNameWithUseCounts) {
  TKORVEXSession sesion;
  sesion.SetSessionName("Local");
  // Without kept connections a temporary database is freed when its use count falls to zero.
  sesion.KeepConnections = false;
  const std::string ruta = (carpeta / "datos").string();
  TKORVEXDatabase& primera = sesion.OpenDatabase(ruta);
  // Opening the same path again returns the existing object and raises its count to 2, so each
  // OpenDatabase needs its own CloseDatabase.
  TKORVEXDatabase& segunda = sesion.OpenDatabase(ruta);
  EXPECT_EQ(&primera, &segunda);
  EXPECT_TRUE(primera.Temporary());
  EXPECT_EQ(primera.UseCount(), 2);
  EXPECT_EQ(primera.Directory()->Path(), ruta + "/");
  sesion.CloseDatabase(&primera);
  EXPECT_EQ(sesion.Databases().size(), 1u);
  // The first close took the count from 2 to 1 and this one to 0. Both references dangle from here
  // on and must not be used again.
  sesion.CloseDatabase(&primera);
  EXPECT_TRUE(sesion.Databases().empty());  // freed on the last close

  sesion.KeepConnections = true;
  TKORVEXDatabase& memoria = sesion.OpenDatabase("Memory");
  EXPECT_TRUE(memoria.Directory()->IsMemory());
  // With kept connections the last close leaves the database listed and connected, so the
  // reference stays valid.
  sesion.CloseDatabase(&memoria);
  ASSERT_EQ(sesion.Databases().size(), 1u);
  EXPECT_TRUE(memoria.Connected());  // kept
  // The starting entry shows that GetTableNames empties the list before filling it.
  std::vector<std::string> tablas{"x"};
  sesion.GetTableNames("Memory", tablas);
  EXPECT_TRUE(tablas.empty());

  // A form's database takes the name of an unused temporary one.
  TKORVEXDatabase propia(&sesion);
  // The list had the temporary database and propia; one entry is left, so the temporary one was
  // freed and memoria may no longer be used. The match ignores case.
  propia.SetDatabaseName("memory");
  EXPECT_EQ(sesion.Databases().size(), 1u);
  TKORVEXDatabase& enUso = sesion.OpenDatabase(ruta);
  TKORVEXDatabase otra(&sesion);
  // This time the temporary database has a use count of 1, so its name cannot be taken over and
  // the assignment raises.
  EXPECT_EQ(MessageOf([&] { otra.SetDatabaseName(ruta); }), "Database name '" + ruta + "' is not valid");
  // Close disconnects every database, but only the temporary one is freed. The two left are propia
  // and otra, which is listed even though its name was refused.
  sesion.Close();
  EXPECT_FALSE(propia.Connected());
  EXPECT_EQ(sesion.Databases().size(), 2u);  // the temporary one went with the close
  (void)enUso;
}

TEST_F(Componentes, DatabaseNamesDirectoriesAndTransactions) {
  TKORVEXSession sesion;
  sesion.SetSessionName("Local");
  TKORVEXDatabase base(&sesion);
  EXPECT_EQ(MessageOf([&] { base.Open(); }), "Database name is missing");
  // Backslashes become slashes before the name is checked, which is why the message shows the
  // converted form. A relative path is not accepted as a database name.
  EXPECT_EQ(MessageOf([&] { base.SetDatabaseName(".\\Datos"); }), "Database name './Datos' is not valid");
  base.SetDatabaseName("DbBds");
  // The trailing separator is dropped when the directory is stored.
  base.SetDirectoryName((carpeta / "datos").string() + "\\");
  EXPECT_EQ(base.DirectoryName(), (carpeta / "datos").string());
  // Separators on either side of a remote database name are removed, so the bare name is left.
  base.SetRemoteDatabase("\\TareasNrvMU\\");
  EXPECT_EQ(base.RemoteDatabase(), "TareasNrvMU");
  TKORVEXDatabase gemela(&sesion);
  EXPECT_EQ(MessageOf([&] { gemela.SetDatabaseName("dbbds"); }), "Database name 'dbbds' already exists");

  // The closed state is checked first: even StartTransaction reports the closed database and does
  // not open it.
  EXPECT_EQ(MessageOf([&] { base.StartTransaction(); }), "Cannot perform this operation on a closed database");
  // Opening a database opens its session when that is still inactive.
  base.Open();
  EXPECT_TRUE(sesion.Active());
  EXPECT_EQ(MessageOf([&] { base.SetDirectoryName("/otra"); }), "Cannot perform this operation on an open database");
  EXPECT_EQ(base.DirectoryName(), (carpeta / "datos").string());
  EXPECT_EQ(MessageOf([&] { base.Commit(); }), "Database 'DbBds' has no active transaction");
  EXPECT_EQ(MessageOf([&] { base.Rollback(); }), "Database 'DbBds' has no active transaction");
  // A database has at most one transaction. Either Commit or Rollback ends it, after which the
  // next may start.
  base.StartTransaction();
  EXPECT_TRUE(base.InTransaction());
  EXPECT_EQ(MessageOf([&] { base.StartTransaction(); }), "Database 'DbBds' already has an active transaction");
  base.Commit();
  base.StartTransaction();
  base.Rollback();
  EXPECT_FALSE(base.InTransaction());
  try {
    // A missing table surfaces as the operating system's "no such file" condition, wrapped in an
    // engine error.
    base.Execute("select * from BdTareas");
    FAIL();
  } catch (const EKORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), KORVEX_OSENOENT);  // no such table
  }
}

// Two database components of one process on one folder share its tables:
// a transaction through either starts at once, sees the other's open
// tables and leaves them their writes after it ends.
TEST_F(Componentes, TwoDatabasesOnOneFolderRunTransactions) {
  TKORVEXSession sesion;
  sesion.SetSessionName("Local");
  TKORVEXDatabase una(&sesion);
  una.SetDatabaseName("Una");
  una.SetDirectoryName((carpeta / "datos").string());
  // The second database lives in its own session, so the two compete as separate users within one
  // process.
  TKORVEXSession segunda;
  segunda.SetSessionName("Segunda");
  TKORVEXDatabase otra(&segunda);
  otra.SetSessionName("Segunda");
  otra.SetDatabaseName("Otra");
  otra.SetDirectoryName((carpeta / "datos").string());
  TKORVEXTable deUna(&sesion);
  deUna.SetSessionName("Local");
  deUna.SetDatabaseName("Una");
  deUna.SetTableName("Notas");
  deUna.FieldDefs().Add("Id", ftInteger);
  // The primary index has an empty name; it orders the rows by Id and keeps the Ids unique.
  deUna.IndexDefs().Add("", "Id", ixPrimary | ixUnique);
  // The table is created from the field and index definitions set above, so they must be complete
  // before this call.
  deUna.CreateTable({});
  deUna.Open();
  TKORVEXTable deOtra(&segunda);
  deOtra.SetSessionName("Segunda");
  deOtra.SetDatabaseName("Otra");
  deOtra.SetTableName("Notas");
  deOtra.Open();

  const auto insertar = [](TKORVEXTable& tabla, int64_t id) {
    tabla.Append();
    tabla.FieldByName("Id").SetAsInteger(id);
    tabla.Post();
  };
  const auto inicio = std::chrono::steady_clock::now();
  // Each database commits a row, lets the other write one outside a transaction, then rolls one
  // back. The foreign insert would fail or wait if Commit had left locks behind, and so would the
  // following round after Rollback.
  for (TKORVEXDatabase* base : {&una, &otra}) {
    TKORVEXTable& tabla = base == &una ? deUna : deOtra;
    TKORVEXTable& ajena = base == &una ? deOtra : deUna;
    base->StartTransaction();
    insertar(tabla, base == &una ? 1 : 2);
    base->Commit();
    insertar(ajena, base == &una ? 3 : 4);
    base->StartTransaction();
    insertar(tabla, base == &una ? 5 : 6);
    base->Rollback();
  }
  // One database's transaction while the other reads and edits.
  una.StartTransaction();
  insertar(deUna, 7);
  // The other session reads and edits while the transaction on una is still open. Cancel releases
  // its record again before the commit.
  deOtra.Refresh();
  deOtra.First();
  deOtra.Edit();
  deOtra.Cancel();
  una.Commit();
  otra.StartTransaction();
  deOtra.First();
  deOtra.Edit();
  deOtra.FieldByName("Id").SetAsInteger(70);
  deOtra.Post();
  otra.Commit();
  // Waiting for a lock can succeed late, which the row count would not show. The time limit
  // catches such waits.
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(10));
  deUna.Refresh();
  // Rows 1, 2, 3, 4 and 7 were kept, while 5 and 6 were rolled back. Changing an Id to 70 adds no
  // row, so the count is 5.
  EXPECT_EQ(deUna.RecordCount(), 5);
}

TEST_F(Componentes, AFormReadStoresSettingsAndAppliesThemWhenLoaded) {
  TComponent formulario;
  auto* sesion = new TKORVEXSession(&formulario);
  auto* base = new TKORVEXDatabase(&formulario);
  // From here to EndLoading the setters only store values, so the order in which a form lists its
  // components and properties does not matter.
  formulario.BeginLoading();
  base->SetDatabaseName("DbBds");
  base->SetSessionName("SesionBds");  // not made yet: stored only
  base->SetDirectoryName((carpeta / "datos").string());
  // Connected is requested before the session has its name. It stays false until EndLoading, when
  // the session can be found and both are opened.
  base->SetConnected(true);
  sesion->SetSessionName("SesionBds");
  sesion->SetActive(true);
  EXPECT_FALSE(base->Connected());
  formulario.EndLoading();
  EXPECT_TRUE(sesion->Active());
  EXPECT_TRUE(base->Connected());
  EXPECT_EQ(base->Session(), sesion);
  EXPECT_EQ(sesion->FindDatabase("dbbds"), base);
}

TEST_F(Componentes, DataSetsHoldTheirDatabaseWhileTheyNeedIt) {
  TKORVEXSession sesion;
  sesion.SetSessionName("Local");
  sesion.KeepConnections = false;
  TablaVacia tabla;
  tabla.SetSessionName("Local");
  tabla.SetDatabaseName((carpeta / "datos").string());
  tabla.Open();
  ASSERT_NE(tabla.Database(), nullptr);
  TKORVEXDatabase* base = tabla.Database();
  EXPECT_EQ(base->UseCount(), 1);
  EXPECT_EQ(base->DataSetCount(), 1);
  // SetOperationFlag returns the previous state of the bit: false on the first call, true on the
  // second.
  EXPECT_FALSE(tabla.SetOperationFlag(3, true));
  EXPECT_TRUE(tabla.SetOperationFlag(3, true));
  EXPECT_EQ(base->UseCount(), 1);  // opened once
  EXPECT_FALSE(tabla.SetOperationFlag(16, true));
  // An open data set refuses a new database name. After Close the refusal comes from the database
  // that is still held, hence the different message below.
  EXPECT_EQ(MessageOf([&] { tabla.SetDatabaseName("Otra"); }), "Cannot perform this operation on an open dataset");
  tabla.SetSessionName("Local");  // same value: nothing
  tabla.Close();
  EXPECT_EQ(tabla.Database(), base);  // bit 3 still holds it
  EXPECT_EQ(MessageOf([&] { tabla.SetDatabaseName("Otra"); }), "Cannot perform this operation on an open database");
  // Clearing bit 3 removes the last hold. Bit 16, set while the table was open and not cleared by
  // hand, does not keep the database. The pointer in base is dangling afterwards.
  tabla.SetOperationFlag(3, false);
  EXPECT_EQ(tabla.Database(), nullptr);
  EXPECT_TRUE(sesion.Databases().empty());  // released and freed

  // A path given as a database name is stored with slashes; setting it opens nothing.
  tabla.SetDatabaseName("C:\\Datos\\Tareas");
  EXPECT_EQ(tabla.DatabaseName(), "C:/Datos/Tareas");
  tabla.SetDatabaseName("Memory");
  tabla.failOpen = true;
  // The database is taken before the cursor is opened, so a failing cursor must give it back: no
  // flag stays set and Database is null.
  EXPECT_THROW(tabla.Open(), EDatabaseError);
  EXPECT_EQ(tabla.OperationFlags(), 0u);
  EXPECT_EQ(tabla.Database(), nullptr);
  EXPECT_EQ(tabla.PSGetQuoteChar(), '"');
  EXPECT_FALSE(tabla.PSIsSQLBased());

  // Provider transactions hold the database through bit 6.
  tabla.failOpen = false;
  // The table is closed here, so nothing but the transaction holds the database until
  // PSEndTransaction.
  tabla.PSStartTransaction();
  EXPECT_TRUE(tabla.PSInTransaction());
  tabla.PSEndTransaction(true);
  EXPECT_FALSE(tabla.PSInTransaction());
  // Ending a transaction that was not started raises, yet the database taken for the call is
  // released all the same, as the zero flags show.
  EXPECT_EQ(MessageOf([&] { tabla.PSEndTransaction(false); }), "Database 'Memory' has no active transaction");
  EXPECT_EQ(tabla.OperationFlags(), 0u);

  // Disconnecting a database closes its data sets first.
  tabla.Open();
  sesion.Close();
  EXPECT_FALSE(tabla.Active());
  EXPECT_EQ(tabla.Database(), nullptr);
}

TEST_F(Componentes, ADataSetGoingAwayGivesItsDatabaseBack) {
  TKORVEXSession sesion;
  sesion.SetSessionName("Local");
  sesion.KeepConnections = false;
  {
    TablaVacia tabla;
    tabla.SetSessionName("Local");
    tabla.SetDatabaseName("Memory");
    // A single flag opens the database although the data set itself stays closed. Leaving the
    // block must release it through the destructor.
    tabla.SetOperationFlag(5, true);
    ASSERT_EQ(sesion.Databases().size(), 1u);
  }
  EXPECT_TRUE(sesion.Databases().empty());
}

TEST_F(Componentes, UnknownSessionOfADataSet) {
  TablaVacia tabla;
  // An unknown session name is accepted here; the lookup happens, and fails, in Open.
  tabla.SetSessionName("Nadie");
  tabla.SetDatabaseName("Memory");
  EXPECT_EQ(MessageOf([&] { tabla.Open(); }), "Session name 'Nadie' is not valid");
  EXPECT_EQ(tabla.Database(), nullptr);
}

// A server in a child process on loopback, with one database and one user.
class Remoto : public Componentes {
 protected:
  void SetUp() override {
    Componentes::SetUp();
    // One pipe brings the port from the child, the other keeps the child alive until the parent
    // closes its end.
    int puerto[2], fin[2];
    ASSERT_EQ(pipe(puerto), 0);
    ASSERT_EQ(pipe(fin), 0);
    // The fork comes before the test creates any component, so the child starts without sessions
    // of the parent.
    pid = fork();
    if (pid == 0) {
      close(puerto[0]);
      // The child must give up its own copy of the write end. Otherwise its read on fin[0] would
      // never see end of file and the server would not stop.
      close(fin[1]);
      TDataEngine engine;
      engine.SetIsServer(true);
      engine.Activate("korvex.lck");
      TServerSettings settings;
      settings.ServerMainAddress = "127.0.0.1";
      settings.ServerAdminAddress = "127.0.0.1";
      settings.ServerConfigFileName = (carpeta / "dezeru.scf").string();
      // These tests fail logins on purpose, one after another: no back-off.
      TServerLimits limits;
      limits.Login.AddressThreshold = limits.Login.UserThreshold = 1000;
      TDatabaseServer server(engine, settings, limits);
      bool failed = false;
      server.Configuration().AddDatabase("TareasNrvMU", "", (carpeta / "datos").string(), failed);
      server.Configuration().AddUser("ana", "clave", "", false, 5);
      server.Configuration().AddDatabaseUser("TareasNrvMU", "ana", kAllDatabaseRights);
      server.StartMainServer();
      // The port is asked for once the server is started, then passed on as its raw two bytes.
      const uint16_t port = server.MainPort();
      (void)!write(puerto[1], &port, sizeof port);
      char c;
      (void)!read(fin[0], &c, 1);  // until the parent closes it
      // Leaving with _exit keeps the child from returning into the test runner and from running
      // the exit handlers it copied from the parent.
      _exit(0);
    }
    // With the parent's write end closed, a child that dies early ends the read below with no
    // data, and the assertion fails instead of hanging.
    close(puerto[1]);
    close(fin[0]);
    finPipe = fin[1];
    // The read blocks until the child has started its server, so a test can connect as soon as
    // SetUp returns.
    ASSERT_EQ(read(puerto[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    close(puerto[0]);
  }
  void TearDown() override {
    // Sessions disconnect while the server still answers. Closing the pipe then lets the child
    // leave, waitpid collects it, and only after that does the base class delete the folder the
    // server used. The base calls the shutdown a second time.
    ShutdownEngineComponents();
    close(finPipe);
    int status = 0;
    waitpid(pid, &status, 0);
    Componentes::TearDown();
  }
  // Must run before the session is opened, since an active session refuses these settings. The
  // name "Red" is the one the queries and tables below look up.
  void Preparar(TKORVEXSession& sesion, const std::string& usuario, const std::string& clave) {
    sesion.SetSessionName("Red");
    sesion.SetSessionType(stRemote);
    sesion.SetRemotePort(port);
    sesion.SetRemoteUser(usuario);
    sesion.SetRemotePassword(clave);
  }
  pid_t pid = 0;
  int finPipe = -1;
  uint16_t port = 0;
};

TEST_F(Remoto, RemoteSessionOpensDatabasesByNameAndRunsTransactions) {
  TKORVEXSession sesion;
  Preparar(sesion, "ana", "clave");
  sesion.Open();
  ASSERT_TRUE(sesion.Active());
  EXPECT_TRUE(sesion.EngineSession()->IsRemote());
  EXPECT_EQ(MessageOf([&] { sesion.SetRemoteUser("otro"); }), "Cannot perform this operation on an active session");
  sesion.SetLockWaitTime(300);  // sent to the server at once
  TKORVEXDatabase& base = sesion.OpenDatabase("TareasNrvMU");
  EXPECT_EQ(base.RemoteDatabase(), "TareasNrvMU");
  EXPECT_TRUE(base.Directory()->IsRemote());
  base.StartTransaction();
  base.Commit();
  // A failed open leaves no half-made database behind: the count stays at the one opened before.
  EXPECT_THROW(sesion.OpenDatabase("NoExiste"), EKORVEXEngineError);
  EXPECT_EQ(sesion.Databases().size(), 1u);
  // The temporary database goes with the session although nobody called CloseDatabase for it.
  sesion.Close();
  EXPECT_TRUE(sesion.Databases().empty());
}

// The query component of a remote session: every statement runs on the
// server, a SELECT's rows come back through its result cursor.
TEST_F(Remoto, AQueryRunsItsStatementsOnTheServer) {
  TKORVEXSession sesion;
  Preparar(sesion, "ana", "clave");
  sesion.Open();
  TKORVEXDatabase& base = sesion.OpenDatabase("TareasNrvMU");
  // Each call uses a fresh query whose statements form one script. RowsAffected covers the whole
  // script, so three single-row inserts give 3.
  auto ejecutar = [&](const std::vector<std::string>& sql) {
    TKORVEXQuery q;
    q.SetSessionName("Red");
    q.SetDatabaseName(base.DatabaseName());
    q.SetSQL(sql);
    q.ExecSQL();
    return q.RowsAffected();
  };
  ejecutar({"CREATE TABLE Clientes (Id INTEGER PRIMARY KEY, Nombre VARCHAR(20), Importe INTEGER)"});
  EXPECT_EQ(ejecutar({"INSERT INTO Clientes VALUES (1, 'Ana', 10);", "INSERT INTO Clientes VALUES (2, 'Berta', 20);",
                      "INSERT INTO Clientes VALUES (3, 'Carlos', 30)"}),
            3);
  // A script's transaction: a failing statement rolls it back.
  EXPECT_THROW(ejecutar({"START TRANSACTION;", "UPDATE Clientes SET Importe = 0;",
                         "INSERT INTO Clientes VALUES (1, 'Otra', 1);", "COMMIT"}),
               EKORVEXEngineError);
  // The repeated Id 1 broke the script after its UPDATE. That the amounts further down are still
  // 20 and 30 proves the UPDATE was undone.
  EXPECT_FALSE(base.InTransaction());
  TKORVEXQuery consulta;
  consulta.SetSessionName("Red");
  consulta.SetDatabaseName(base.DatabaseName());
  consulta.SetSQL({"SELECT Nombre, Importe FROM Clientes WHERE Importe > :Minimo ORDER BY Importe DESC"});
  // With 15 as the minimum the amounts 20 and 30 pass. Descending order puts Carlos before Berta.
  consulta.Params().ParamByName("Minimo").SetAsInteger(15);
  consulta.Open();
  EXPECT_EQ(consulta.RecordCount(), 2);
  EXPECT_EQ(consulta.FieldByName("Nombre").AsString(), "Carlos");
  EXPECT_EQ(consulta.FieldByName("Importe").AsInteger(), 30);
  consulta.Next();
  EXPECT_EQ(consulta.FieldByName("Nombre").AsString(), "Berta");
  consulta.Close();
  // Run again with another value: the same statement, new rows.
  consulta.Params().ParamByName("Minimo").SetAsInteger(5);
  consulta.Open();
  EXPECT_EQ(consulta.RecordCount(), 3);
  consulta.Close();
  sesion.Close();
}

// Views of a table's rows (what a grid paints) through the server: a 20-row
// view is one block request, and every view shows the rows a local table
// shows, in index order, filtered and past the end as well.
TEST_F(Remoto, ATwentyRowViewCostsOneBlockRequest) {
  std::vector<std::string> alta{"CREATE TABLE Clientes (Id INTEGER PRIMARY KEY, Nombre VARCHAR(20), Importe INTEGER);",
                                "CREATE INDEX PorNombre ON Clientes (Nombre);"};
  // Names run backwards so that the name index orders differently.
  for (int id = 1; id <= 45; ++id)
    alta.push_back("INSERT INTO Clientes VALUES (" + std::to_string(id) + ", 'N" + std::to_string(100 - id) + "', " +
                   std::to_string(id * 10) + ");");
  auto ejecutar = [&](const std::string& sesion, const std::string& base) {
    TKORVEXQuery q;
    q.SetSessionName(sesion);
    q.SetDatabaseName(base);
    q.SetSQL(alta);
    q.ExecSQL();
  };
  auto* local = new TKORVEXDatabase(&GetDefaultSession());
  local->SetDatabaseName("Local");
  // The local copy gets its own folder, because the server process works on the files in "datos".
  fs::create_directories(carpeta / "local");
  local->SetDirectoryName((carpeta / "local").string());
  local->Open();
  ejecutar(GetDefaultSession().SessionName(), "Local");
  TKORVEXSession sesion;
  Preparar(sesion, "ana", "clave");
  sesion.Open();
  TKORVEXDatabase& base = sesion.OpenDatabase("TareasNrvMU");
  ejecutar("Red", base.DatabaseName());

  // Collects the code of each request sent. It is cleared right before a measured read, so opening
  // and positioning do not count.
  std::vector<uint16_t> pedidos;
  sesion.OnRemoteTrace = [&](TKORVEXSession&, const TRemoteTraceRecord& record) {
    if (record.Kind == rtRequestSent) pedidos.push_back(record.RequestCode);
  };
  sesion.SetRemoteTrace(true);
  // Turns rows into text for comparison: record number, colon, then the integer and string values,
  // as in "21:25,N75,". Nulls and values of other types are left out.
  auto texto = [](const std::vector<TRecordValues>& filas) {
    std::string t;
    for (const TRecordValues& fila : filas) {
      t += std::to_string(fila.RecNo) + ":";
      for (const TFieldValue& valor : fila.Data) {
        if (const auto* n = std::get_if<int64_t>(&valor)) t += std::to_string(*n) + ",";
        if (const auto* s = std::get_if<std::string>(&valor)) t += *s + ",";
      }
      t += " ";
    }
    return t;
  };
  struct Vista {
    std::string indice, filtro;
    int primera, cuantas, leidas;
  };
  // The first row is a record number in the active order, not a position among filtered rows.
  // Importe > 200 passes Ids 21 to 45: from record 21 the view fills 20 rows, and from 40 only the
  // 6 records 40 to 45 are left. Without a filter, 41 of 45 leaves 5 rows and 50 leaves none.
  const std::vector<Vista> vistas{{"", "", 1, 20, 20},          {"", "", 21, 20, 20},
                                  {"", "", 41, 20, 5},          {"", "", 50, 20, 0},
                                  {"PorNombre", "", 3, 20, 20}, {"", "Importe > 200", 21, 20, 20},
                                  {"", "Importe > 200", 40, 20, 6}};
  for (const Vista& v : vistas) {
    SCOPED_TRACE(v.indice + " " + v.filtro + " " + std::to_string(v.primera));
    std::string esperado;
    // The local side runs first and supplies the expected text for the remote one.
    for (const std::string& nombre : {std::string("Local"), base.DatabaseName()}) {
      TKORVEXTable tabla;
      if (nombre != "Local") tabla.SetSessionName("Red");
      tabla.SetDatabaseName(nombre);
      tabla.SetTableName("Clientes");
      tabla.SetIndexName(v.indice);
      tabla.SetFilter(v.filtro);
      tabla.SetFiltered(!v.filtro.empty());
      tabla.Open();
      // Moves off the first record, so that a view which reset the position would be noticed.
      tabla.Next();
      const std::string actual = tabla.FieldByName("Id").AsString();
      std::vector<TRecordValues> filas;
      pedidos.clear();
      EXPECT_EQ(tabla.ReadRecords(v.primera, v.cuantas, filas), v.leidas);
      // Copied at once, because the Next below may send requests of its own.
      const std::vector<uint16_t> hechos = pedidos;
      // The view does not move the data set: the next record follows the
      // one it showed.
      EXPECT_EQ(tabla.FieldByName("Id").AsString(), actual);
      tabla.Next();
      const std::string vista = texto(filas) + "next " + tabla.FieldByName("Id").AsString();
      if (nombre == "Local") {
        esperado = vista;
        continue;
      }
      EXPECT_EQ(vista, esperado);
      EXPECT_EQ(hechos, std::vector<uint16_t>{RQ_READABSOLUTERECORDBLOCK});
    }
  }
  // A query's answer, read in views from wherever they start.
  std::string respuestas[2];
  int lado = 0;
  for (const std::string& nombre : {std::string("Local"), base.DatabaseName()}) {
    TKORVEXQuery consulta;
    if (nombre != "Local") consulta.SetSessionName("Red");
    consulta.SetDatabaseName(nombre);
    consulta.SetSQL({"SELECT Id, Nombre FROM Clientes WHERE Id > 3 ORDER BY Nombre"});
    consulta.Open();
    // Ids 4 to 45 make 42 rows, and as names run backwards row k holds Id 46 - k: row 21 is Id 25.
    // Starting at 43 is past the end and gives an empty part.
    for (const int primera : {1, 21, 40, 43}) {
      std::vector<TRecordValues> filas;
      pedidos.clear();
      consulta.ReadRecords(primera, 20, filas);
      respuestas[lado] += texto(filas) + "| ";
      if (nombre != "Local") {
        EXPECT_EQ(pedidos, std::vector<uint16_t>{RQ_READABSOLUTERECORDBLOCK});
      }
    }
    ++lado;
  }
  EXPECT_EQ(respuestas[0], respuestas[1]);
  // Ordered by name, the answer's 21st row is Id 25 and its 42nd the last.
  EXPECT_NE(respuestas[0].find("| 21:25,N75,"), std::string::npos) << respuestas[0];
  EXPECT_NE(respuestas[0].find("| 40:6,N94, 41:5,N95, 42:4,N96, | | "), std::string::npos) << respuestas[0];
  // Walking the records with a block read size of 10: one read in ten asks
  // the server (the first ten came with the open).
  TKORVEXTable tabla;
  tabla.SetSessionName("Red");
  tabla.SetDatabaseName(base.DatabaseName());
  tabla.SetTableName("Clientes");
  tabla.SetBlockReadSize(10);
  tabla.Open();
  pedidos.clear();
  std::string ids;
  for (; !tabla.Eof(); tabla.Next()) ids += tabla.FieldByName("Id").AsString() + " ";
  EXPECT_EQ(ids.substr(0, 9), "1 2 3 4 5");
  // Of the 45 records 10 came with the open; the other 35 take four requests, the last bringing
  // only records 41 to 45.
  EXPECT_EQ(std::count(pedidos.begin(), pedidos.end(), RQ_GETNEXTRECORD), 4) << ids;
  sesion.Close();
}

// Reads by position (a filtered view's rows): the same rows as locally,
// each from the start, the end or a bookmark in one block request.
TEST_F(Remoto, ViewsByPositionAreOneBlockRequestEach) {
  std::vector<std::string> alta{"CREATE TABLE Clientes (Id INTEGER PRIMARY KEY, Nombre VARCHAR(20), Importe INTEGER);",
                                "CREATE INDEX PorNombre ON Clientes (Nombre);"};
  // The amounts scatter the filtered rows: Id 59 gives 2183 % 50 = 33 and passes Importe > 20,
  // while Id 60 gives 20 and does not. So the name order, which runs from the highest Id down,
  // starts at 59.
  for (int id = 1; id <= 60; ++id)
    alta.push_back("INSERT INTO Clientes VALUES (" + std::to_string(id) + ", 'N" + std::to_string(100 - id) + "', " +
                   std::to_string(id * 37 % 50) + ");");
  auto* local = new TKORVEXDatabase(&GetDefaultSession());
  local->SetDatabaseName("Local");
  fs::create_directories(carpeta / "local");
  local->SetDirectoryName((carpeta / "local").string());
  local->Open();
  TKORVEXSession sesion;
  Preparar(sesion, "ana", "clave");
  sesion.Open();
  const std::string remota = sesion.OpenDatabase("TareasNrvMU").DatabaseName();
  std::vector<uint16_t> pedidos;
  sesion.OnRemoteTrace = [&](TKORVEXSession&, const TRemoteTraceRecord& record) {
    if (record.Kind == rtRequestSent) pedidos.push_back(record.RequestCode);
  };
  sesion.SetRemoteTrace(true);
  // One positioned read: where it starts, how many rows to move from there, how many to return,
  // and the requests it may cost on the server side.
  struct Lectura {
    int desde;  // -1: no bookmark; else the bookmark of that (0-based) row
    int salto, cuantas;
    std::vector<uint16_t> pedidos;
  };
  // Without a bookmark a negative offset counts from the end. An offset larger than the row count,
  // such as 7 with 4 rows, needs a second request that goes on from a bookmark. From row 20,
  // moving 30 passes the 36 filtered rows.
  const std::vector<Lectura> lecturas{
      {-1, 0, 8, {RQ_READFIRSTRECORDBLOCK}},
      {-1, -5, 8, {RQ_READLASTRECORDBLOCK}},
      {-1, 7, 4, {RQ_READFIRSTRECORDBLOCK, RQ_READBOOKMARKRECORDBLOCK}},
      {-1, -12, 4, {RQ_READLASTRECORDBLOCK, RQ_READBOOKMARKRECORDBLOCK}},
      {10, -3, 6, {RQ_READBOOKMARKRECORDBLOCK}},
      {10, 4, 6, {RQ_READBOOKMARKRECORDBLOCK}},
      {2, -6, 4, {RQ_READBOOKMARKRECORDBLOCK}},  // never before the first
      {20, 30, 4, {RQ_READBOOKMARKRECORDBLOCK}},  // past the end: nothing
  };
  std::string vistas[2];
  for (int lado = 0; lado < 2; ++lado) {
    TKORVEXQuery q;
    if (lado == 1) q.SetSessionName("Red");
    q.SetDatabaseName(lado == 0 ? "Local" : remota);
    q.SetSQL(alta);
    q.ExecSQL();
    TKORVEXTable tabla;
    if (lado == 1) tabla.SetSessionName("Red");
    tabla.SetDatabaseName(lado == 0 ? "Local" : remota);
    tabla.SetTableName("Clientes");
    tabla.SetIndexName("PorNombre");
    tabla.SetFilter("Importe > 20");
    tabla.SetFiltered(true);
    tabla.Open();
    // With a filter active the record numbers do not serve as positions, which is why these views
    // are addressed by bookmark and offset.
    EXPECT_FALSE(tabla.IsSequenced()) << lado;
    std::vector<TRecordValues> filas;
    // An empty bookmark with offset 0 starts at the first row. Asking for 100, more than the 60
    // records made, fetches the complete view.
    ASSERT_EQ(tabla.ReadRecordsFrom({}, 0, 100, filas), tabla.RecordCount());
    // The copy keeps the bookmarks for the reads below, since each read refills filas.
    const std::vector<TRecordValues> todas = filas;
    for (const Lectura& l : lecturas) {
      pedidos.clear();
      tabla.ReadRecordsFrom(l.desde < 0 ? TBookmark() : todas[static_cast<size_t>(l.desde)].Bookmark, l.salto,
                            l.cuantas, filas);
      if (lado == 1) {
        EXPECT_EQ(pedidos, l.pedidos) << l.desde << " " << l.salto;
      }
      // The first value is the Id. std::get throws when it is null or of another type, so a
      // damaged row cannot pass unnoticed.
      for (const TRecordValues& fila : filas) vistas[lado] += std::to_string(std::get<int64_t>(fila.Data[0])) + ",";
      vistas[lado] += "| ";
    }
    // Row k of the walk is the k-th record the data set shows.
    std::string paso, lectura;
    // Walking the data set with Next must give the same Ids in the same order as the single large
    // read.
    for (tabla.First(); !tabla.Eof(); tabla.Next()) paso += tabla.FieldByName("Id").AsString() + ",";
    for (const TRecordValues& fila : todas) lectura += std::to_string(std::get<int64_t>(fila.Data[0])) + ",";
    EXPECT_EQ(lectura, paso);
    // The same reads are tried on a live query over the same filter and order. Its third row is Id
    // 56, because 57 gives 2109 % 50 = 9 and is filtered out.
    q.RequestLive = true;
    q.SetSQL({"SELECT * FROM Clientes WHERE Importe > 20 ORDER BY Nombre"});
    q.Open();
    EXPECT_FALSE(q.IsSequenced()) << lado;
    ASSERT_EQ(q.ReadRecordsFrom({}, 0, 100, filas), q.RecordCount());
    EXPECT_EQ(std::get<int64_t>(filas[2].Data[0]), 56) << lado;
  }
  EXPECT_EQ(vistas[0], vistas[1]);
  // 28 records pass the filter, in name order (Ids falling).
  EXPECT_EQ(vistas[0].substr(0, vistas[0].find('|')), "59,58,56,55,54,52,51,48,");
  sesion.Close();
}

TEST_F(Remoto, LoginRelayGivesUpAfterThreeAttempts) {
  TKORVEXSession sesion;
  Preparar(sesion, "ana", "mala");
  int preguntas = 0;
  // The handler keeps answering with wrong data and asks to go on, so only the limit on attempts
  // can end the login.
  sesion.OnRemoteLogin = [&](TKORVEXSession&, std::string& usuario, std::string& clave, bool& seguir) {
    ++preguntas;
    usuario = "ana";
    clave = "otra mala";
    seguir = true;
  };
  try {
    sesion.Open();
    FAIL();
  } catch (const EKORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), KORVEX_REMOTEINVLOGIN);
  }
  EXPECT_EQ(preguntas, 2);  // the stored data, then two answers
  EXPECT_FALSE(sesion.Active());

  // Without a handler nobody is asked.
  sesion.OnRemoteLogin = nullptr;
  EXPECT_THROW(sesion.Open(), EKORVEXEngineError);
  // The handler leaves the continue argument untouched, and the login still proceeds with its
  // answer. The stored password fails first; the corrected one then opens the same session object
  // that had failed before.
  sesion.OnRemoteLogin = [&](TKORVEXSession&, std::string& usuario, std::string& clave, bool&) {
    usuario = "ana";
    clave = "clave";
  };
  sesion.Open();
  EXPECT_TRUE(sesion.Active());
}

}  // namespace
}  // namespace korvex::components
