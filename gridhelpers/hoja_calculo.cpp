/*
 * Loads a spreadsheet book from the blob of an attachment row, empties it, and sets up the view
 * that shows it. Loading goes from Locate on the data set through Leer_Blob to the book, and every
 * failure ends in an emptied book. Loading and emptying both run under tSoloLecturaGuardado, which
 * sets the read-only state again when its scope ends.
 */
#include "gridhelpers/hoja_calculo.h"

#include <QHeaderView>
#include <QTableView>

#include "engine/components/korvex_base_dataset.h"
#include "engine/components/korvex_blob_stream.h"
#include "foundation/core/avisos.h"
#include "foundation/core/cursor_espera.h"
#include "gridhelpers/info_cxgrid.h"
#include "gridhelpers/informe_grid.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/fields.h"
#include "platform/ui/spreadsheet/spreadsheet_codec.h"
#include "platform/ui/spreadsheet/spreadsheet_view.h"

namespace nrv {

namespace ds = platform::dataset;
using platform::ui::spreadsheet::TSpreadSheetBook;

namespace {

// The read-only flags of a book and its pages, put back on every path.
class tSoloLecturaGuardado {
 public:
  // Only the book's own flag is remembered; the destructor applies it to the book and its pages
  // alike, also when an exception leaves the scope.
  explicit tSoloLecturaGuardado(TSpreadSheetBook& libro) : libro_(libro), soloLectura_(libro.ReadOnly()) {}
  ~tSoloLecturaGuardado() { Hoja_Calculo_Solo_Lectura(libro_, soloLectura_); }
  tSoloLecturaGuardado(const tSoloLecturaGuardado&) = delete;
  tSoloLecturaGuardado& operator=(const tSoloLecturaGuardado&) = delete;

 private:
  TSpreadSheetBook& libro_;
  bool soloLectura_;
};

std::string Leer_Blob(ds::TDataSet& datos) {
  ds::TField& campo = datos.FieldByName("Blob");
  auto* motor = dynamic_cast<korvex::components::TKORVEXBaseDataSet*>(&datos);
  auto* blob = dynamic_cast<ds::TBlobField*>(&campo);
  // The engine's blob stream needs both the engine's data set and a blob field; with anything else
  // the field's string value is used.
  if (!motor || !blob) return campo.AsString();
  auto flujo = motor->CreateBlobStream(*blob, korvex::components::bmRead);
  // A negative size counts as 0 and gives an empty string.
  std::string bytes(static_cast<size_t>(std::max<int32_t>(flujo->GetBlobSize(), 0)), '\0');
  size_t leidos = 0;
  // One Read may deliver less than asked, so reading goes on until the buffer is full or a call
  // gives nothing; the resize below then drops the unread tail.
  while (leidos < bytes.size()) {
    const int32_t n = flujo->Read(bytes.data() + leidos, static_cast<int32_t>(bytes.size() - leidos));
    if (n <= 0) break;
    leidos += static_cast<size_t>(n);
  }
  bytes.resize(leidos);
  return bytes;
}

}  // namespace

void Preparar_SpreadSheet(platform::ui::spreadsheet::TSpreadSheetView& vista) {
  tCursorEspera reloj;
  vista.Table().verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
}

tInfocxGrid* Preparar_SpreadSheet(platform::ui::spreadsheet::TSpreadSheetView& vista, QWidget& form,
                                  const tParametrosGrid& parametros) {
  tCursorEspera reloj;
  tInfocxGrid* info = Crear_Info(vista, form, parametros);
  // Drops the record counter that Crear_Info copied from the parameters: this holder is attached
  // without a data source, so it has no records to report.
  info->Contador = nullptr;
  info->Asociar_Control(&form, vista, parametros.Titulo, nullptr);
  Preparar_SpreadSheet(vista);
  Preparar_Impresora(*info);
  return info;
}

bool Cargar_Hoja_Calculo_Blob(TSpreadSheetBook& libro, ds::TDataSet* datos, int funcion, int64_t registro,
                              const std::string& nombre) {
  bool cargada = false;
  // Locate also moves the data set to the row found, and Leer_Blob reads from that current row. A
  // null data set counts as a row not found.
  if (datos &&
      datos->Locate("TipoBlob;pFuncion;pRegistro;sNombre",
                    {int64_t{kTipoBlobHojaCalculo}, int64_t{funcion}, registro, nombre}, ds::loCaseInsensitive)) {
    tCursorEspera espera(crSQLWait);
    try {
      // Must come before the flag is lifted, or it would remember the book as editable. On an
      // exception it is destroyed before the handler shows the warning.
      tSoloLecturaGuardado guardado(libro);
      Hoja_Calculo_Solo_Lectura(libro, false);
      platform::ui::spreadsheet::LoadBookFromBlob(libro, Leer_Blob(*datos));
      cargada = true;
    } catch (const std::exception&) {
      Servicio_Avisos().Mostrar("", "Se ha producido un error al leer la hoja de cálculo de la base de datos.",
                                taAtencion);
    }
  }
  // Also clears what a load that failed halfway may have left in the book.
  if (!cargada) Vaciar_Hoja_Calculo(libro);
  return cargada;
}

void Vaciar_Hoja_Calculo(TSpreadSheetBook& libro) {
  // The flag is applied after Clear, to the pages the book has by then.
  tSoloLecturaGuardado guardado(libro);
  libro.Clear();
}

void Hoja_Calculo_Solo_Lectura(TSpreadSheetBook& libro, bool soloLectura) { libro.SetAllReadOnly(soloLectura); }

}  // namespace nrv
