// BLOB streams of the engine data set over a cursor of the test's own.
#include <gtest/gtest.h>

#include "tests/engine/components/message_of.h"

#include "engine/components/korvex_blob_stream.h"
#include "tests/engine/components/fake_cursor.h"

namespace korvex::components {
namespace {

using namespace platform::dataset;
using testing_fake::CursorFalso;
using testing_fake::DatosFalsos;
using testing_fake::Registro;

using testing_support::MessageOf;

// Checks how a memo field's BLOB streams, its own accessors and the cursor's handles work
// together. SetUp builds two records, gives only the first a memo and counts change events in
// cambios. The tests then write through a stream or the field, end the edit with Post or Cancel,
// and compare the stored memo with what the data set shows. The handle count shows when a BLOB is
// held: for the moment of a read, but from a write until the edit ends.
class FlujosBlob : public ::testing::Test {
 protected:
  void SetUp() override {
    datos.siguiente = std::make_unique<CursorFalso>(registro, std::vector<std::pair<int32_t, std::string>>{
                                                                  {1, "Uno"}, {2, "Dos"}});
    datos.siguiente->SetStoredMemo(0, "texto guardado");
    datos.Open();
    notas = dynamic_cast<TBlobField*>(&datos.FieldByName("Notas"));
    ASSERT_NE(notas, nullptr);
    notas->OnChange = [this](TField&) { ++cambios; };
  }
  void TearDown() override {
    datos.Close();
    ShutdownEngineComponents();
  }
  std::string Leer(TBlobStreamMode modo = bmRead) {
    auto flujo = datos.CreateBlobStream(*notas, modo);
    // The buffer takes its length from the stream, so the single Read asks for the whole value and
    // an empty memo yields an empty string.
    std::string texto(static_cast<size_t>(flujo->GetBlobSize()), '\0');
    flujo->Read(texto.data(), static_cast<int32_t>(texto.size()));
    return texto;
  }
  Registro registro;
  DatosFalsos datos;
  TBlobField* notas = nullptr;
  int cambios = 0;
};

TEST_F(FlujosBlob, AWriteStreamStartsEmptyAndLaterStreamsShareItsHandle) {
  EXPECT_EQ(notas->AsString(), "texto guardado");
  EXPECT_EQ(datos.cursor->OpenHandles(), 0);  // reading gave the handle back
  datos.Edit();
  {
    auto flujo = datos.CreateBlobStream(*notas, bmWrite);
    EXPECT_EQ(flujo->GetBlobSize(), 0);
    flujo->Write("nuevo", 5);
    EXPECT_EQ(flujo->Position(), 5);
  }
  EXPECT_TRUE(notas->Modified());
  EXPECT_EQ(cambios, 1);
  EXPECT_EQ(datos.cursor->OpenHandles(), 1);  // kept until the post
  EXPECT_EQ(Leer(), "nuevo");
  EXPECT_EQ(datos.cursor->OpenHandles(), 1);
  EXPECT_EQ(notas->AsString(), "nuevo");
  datos.Post();
  EXPECT_FALSE(notas->Modified());
  EXPECT_EQ(datos.cursor->OpenHandles(), 0);
  EXPECT_EQ(datos.cursor->StoredMemo(0), "nuevo");
  EXPECT_EQ(notas->AsString(), "nuevo");
}

TEST_F(FlujosBlob, WritingNeedsAnEditAndAWritableField) {
  // Outside an edit only the writing modes are refused; Leer opens a bmRead stream without one.
  EXPECT_EQ(MessageOf([&] { datos.CreateBlobStream(*notas, bmWrite); }), "Table is not in edit or insert mode");
  EXPECT_EQ(MessageOf([&] { datos.CreateBlobStream(datos.FieldByName("Nombre"), bmRead); }),
            "Invalid class typecast");
  notas->SetReadOnly(true);
  datos.Edit();
  EXPECT_EQ(MessageOf([&] { datos.CreateBlobStream(*notas, bmReadWrite); }), "Field 'Notas' cannot be modified");
  notas->SetReadOnly(false);
  notas->SetAsString("por el campo");
  datos.Post();
  EXPECT_EQ(datos.cursor->StoredMemo(0), "por el campo");
  EXPECT_EQ(datos.cursor->OpenHandles(), 0);
}

TEST_F(FlujosBlob, SeekSizeAndTruncate) {
  {
    auto flujo = datos.CreateBlobStream(*notas, bmRead);
    // The memo has 14 characters, so the end is position 14 and a read there yields 0 bytes. Going
    // back 8 from the current position gives 6.
    EXPECT_EQ(flujo->Seek(0, 2), 14);
    char byte = 0;
    EXPECT_EQ(flujo->Read(&byte, 1), 0);
    EXPECT_EQ(flujo->Seek(-8, 1), 6);
    EXPECT_EQ(flujo->Seek(100, 0), 100);  // not limited to the size
  }
  EXPECT_EQ(cambios, 0);
  datos.Edit();
  {
    auto flujo = datos.CreateBlobStream(*notas, bmReadWrite);
    flujo->SetSize(14);  // the same size changes nothing
  }
  EXPECT_FALSE(notas->Modified());
  EXPECT_EQ(cambios, 0);
  {
    auto flujo = datos.CreateBlobStream(*notas, bmReadWrite);
    flujo->Seek(5, 0);
    // Truncate cuts at the position, leaving the 5 bytes of "texto"; growing to 7 then adds two
    // zero bytes, so the expected string needs its explicit length.
    flujo->Truncate();
    flujo->SetSize(7);
  }
  EXPECT_TRUE(notas->Modified());
  EXPECT_EQ(Leer(), std::string("texto\0\0", 7));
  datos.Cancel();
  EXPECT_EQ(notas->AsString(), "texto guardado");
}

TEST_F(FlujosBlob, OldValuesAreReadFromTheStoredRecordAndReleased) {
  datos.Edit();
  notas->SetAsString("cambiado");
  EXPECT_EQ(datos.cursor->OpenHandles(), 1);
  EXPECT_EQ(std::get<std::string>(notas->OldValue()), "texto guardado");
  EXPECT_EQ(datos.cursor->OpenHandles(), 1);  // the old record's handle went again
  datos.Cancel();
  datos.Next();
  // The second record never got a memo: its field is null, and a stream over it is empty instead
  // of raising.
  EXPECT_TRUE(notas->IsNull());
  EXPECT_EQ(Leer(), "");
}

}  // namespace
}  // namespace korvex::components
