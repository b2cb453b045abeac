/*
 * Builds an export archive from the rows the task query currently shows. The rows are appended to
 * empty clones of the program's tables in the temporary folder, and the files of those clones are
 * then packed together. Event types and history groups are copied whole, while tasks and their
 * history go row by row, because a task gets a new number in its clone and its history must follow
 * it. The clones are closed before their files are packed, and the temporary folder is cleared
 * after a failure as well as after success.
 */
#include "data/exportar.h"

#include <filesystem>
#include <memory>
#include <optional>

#include "data/config.h"
#include "data/copia_seguridad.h"
#include "data/esquema_bd.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "data/util_korvex.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"
#include "foundation/core/claves.h"
#include "foundation/core/cursor_espera.h"
#include "foundation/core/directorios_trabajo.h"
#include "foundation/core/seguridad.h"
#include "foundation/core/textos.h"
#include "platform/os/codepage.h"

namespace fs = std::filesystem;
using korvex::components::GetDefaultSession;
using korvex::components::TKORVEXTable;
using platform::dataset::TDataSet;
using platform::dataset::TField;

namespace nrv {

namespace {

// Position of "Tareas" in ListaNombresFunciones. History rows carry it in pFuncion, which
// separates the history of task 12 from that of, say, client 12.
constexpr int kFuncionTareas = 3;

// An empty table in `carpeta` with the fields, indexes and settings of
// `origen`, opened.
std::unique_ptr<TKORVEXTable> Crear_Copia_Vacia(TKORVEXTable& origen, const std::string& carpeta) {
  // The source arrives unopened, so its definitions are loaded from the table first; the two loops
  // below copy whatever these lists hold.
  origen.FieldDefs().Update();
  origen.IndexDefs().Update();
  auto copia = std::make_unique<TKORVEXTable>();
  copia->SetSessionName(GetDefaultSession().SessionName());
  copia->SetDatabaseName(carpeta);
  copia->SetTableName(Nombre_Sin_Extension_Dat(origen.TableName()));
  for (int i = 0; i < origen.FieldDefs().Count(); ++i)
    copia->FieldDefs().AddFieldDef().Assign(origen.FieldDefs().Items(i));
  for (int i = 0; i < origen.IndexDefs().Count(); ++i)
    copia->IndexDefs().AddIndexDef().Assign(origen.IndexDefs().Items(i));
  copia->CreateTable(origen.CurrentTableOptions());
  copia->Open();
  return copia;
}

// The whole table `nombre` of the program copied into `carpeta`.
void Copiar_Tabla_Programa(TFormModuloDatos& modulo, const std::string& nombre, const std::string& carpeta) {
  // In a remote session the tables belong to the server, so the data module makes the copy;
  // otherwise the engine copies straight from the local database.
  if (Sesion_Remota_Activa()) {
    modulo.Copiar_Tabla_Servidor(nombre, carpeta);
    return;
  }
  std::unique_ptr<TKORVEXTable> origen = Tabla_Programa(modulo, nombre);
  origen->CopyTable(carpeta, nombre);
}

}  // namespace

std::unique_ptr<TKORVEXTable> Tabla_Programa(TFormModuloDatos& modulo, const std::string& nombre) {
  auto tabla = std::make_unique<TKORVEXTable>();
  tabla->SetSessionName(modulo.SesionBds->SessionName());
  tabla->SetDatabaseName(modulo.DbBds->DatabaseName());
  tabla->SetTableName(nombre);
  return tabla;
}

// Walks the destination's fields and looks each one up by name in the source, so column order and
// extra source columns do not matter. The caller puts `destino` in insert or edit state beforehand
// and posts the row afterwards.
void Copiar_Campos_Datos(const TDataSet& origen, TDataSet& destino, std::initializer_list<const char*> salvo) {
  for (int i = 0; i < destino.FieldCount(); ++i) {
    TField& campo = destino.Field(i);
    // The auto-increment field is left for the engine to number. A copied row therefore gets its
    // own id, and the caller must renumber whatever pointed to the old one.
    if (campo.FieldKind() != platform::dataset::fkData || campo.DataType() == platform::dataset::ftAutoInc) continue;
    bool excluido = false;
    for (const char* s : salvo) excluido = excluido || Mayusculas(s) == Mayusculas(campo.FieldName());
    if (excluido) continue;
    const TField* fuente = origen.FindField(campo.FieldName());
    if (fuente && fuente->FieldKind() == platform::dataset::fkData) campo.SetValue(fuente->Value());
  }
}

std::vector<std::string> Ficheros_Tabla(const std::string& carpeta, const std::string& tabla) {
  std::vector<std::string> ficheros;
  std::error_code error;
  // One scan per extension keeps the result in the order data, index, blob, however the folder
  // lists its files. The whole name must match, ignoring case, so "BdHistorial" does not pick up
  // "BdHistorialGrupos.dat".
  for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
    for (const fs::directory_entry& e : fs::directory_iterator(carpeta, error)) {
      if (e.is_regular_file() && Mayusculas(e.path().filename().string()) == Mayusculas(tabla) + extension)
        ficheros.push_back(e.path().string());
    }
  }
  return ficheros;
}

tExportar::tExportar(std::string archivo, TProgressEvent progreso, TDataSet& dataSet, TFormModuloDatos& modulo,
                     tConfiguracion& configuracion)
    : archivo_(std::move(archivo)),
      progreso_(std::move(progreso)),
      dataSet_(dataSet),
      modulo_(modulo),
      configuracion_(configuracion) {}

bool tExportar::Exportar(bool proteger, bool conHistorial) {
  // Compared by identity: another data set is refused even if it reads the same table.
  if (&dataSet_ != modulo_.QryTareas) return false;
  // The password keys the whole file; it is asked when it was not typed at
  // start.
  std::optional<std::string> palabra;
  if (proteger && configuracion_.Registro().Leer(cfg::HayClaveAcceso)) {
    palabra = configuracion_.Palabra_Acceso_Sesion();
    if (!palabra) {
      // The password is settled before the temporary folder is made, so a cancelled prompt has
      // nothing to clean up.
      if (!configuracion_.Pedir_Clave_Acceso_Inicio("Exportar datos", configuracion_.Leer_Clave_Acceso(), true))
        return false;
      palabra = configuracion_.Palabra_Acceso_Sesion();
      if (!palabra) return false;
    }
  }
  tCursorEspera espera;
  Crear_Directorio_Temp();
  const std::string temp = Directorio_Temp();
  std::unique_ptr<TKORVEXTable> tareas, copiaTareas, historial, copiaHistorial;
  // Closes the tables before their files are deleted. An error of that deletion is swallowed, so
  // that it neither replaces the exception being passed on nor turns a finished export into a
  // failed one.
  const auto terminar = [&] {
    for (auto* t : {copiaTareas.get(), copiaHistorial.get(), tareas.get(), historial.get()}) {
      if (t) t->Close();
    }
    copiaTareas.reset();
    copiaHistorial.reset();
    try {
      Borrar_Tablas_Directorio(temp);
    } catch (...) {
    }
    Borrar_Directorio_Temp();
  };
  bool hecho = false;
  try {
    Copiar_Tabla_Programa(modulo_, "BdEventosImg", temp);
    tareas = Tabla_Programa(modulo_, kTablaExportacion);
    // Only the structure comes from this table. The rows are read from dataSet_, so the export
    // holds what the query returns and not the whole table.
    copiaTareas = Crear_Copia_Vacia(*tareas, temp);
    if (conHistorial) {
      historial = Tabla_Programa(modulo_, "BdHistorial");
      copiaHistorial = Crear_Copia_Vacia(*historial, temp);
      historial->Open();
      Copiar_Tabla_Programa(modulo_, "BdHistorialGrupos", temp);
    }
    const platform::dataset::TBookmark marca = dataSet_.GetBookmark();
    dataSet_.DisableControls();
    try {
      for (dataSet_.First(); !dataSet_.Eof(); dataSet_.Next()) {
        copiaTareas->Append();
        Copiar_Campos_Datos(dataSet_, *copiaTareas);
        copiaTareas->Post();
        const TField* numHistoriales = dataSet_.FindField("NumHistoriales");
        // Tasks with a null, zero or negative history count skip the filtering below.
        if (!historial || !numHistoriales || numHistoriales->IsNull() || numHistoriales->AsInteger() <= 0) continue;
        // Read after Post, when the copied row has its final number. If task 57 became 3 in the
        // copy, its history is searched for with 57 and written with 3.
        const int64_t nueva = copiaTareas->FieldByName("IdRegistro").AsInteger();
        historial->SetFiltered(false);
        historial->SetFilter("(pFuncion = " + std::to_string(kFuncionTareas) +
                             ") and (pRegistro = " + std::to_string(dataSet_.FieldByName("IdRegistro").AsInteger()) +
                             ")");
        historial->SetFiltered(true);
        for (historial->First(); !historial->Eof(); historial->Next()) {
          copiaHistorial->Append();
          Copiar_Campos_Datos(*historial, *copiaHistorial);
          copiaHistorial->FieldByName("pRegistro").SetAsInteger(nueva);
          copiaHistorial->Post();
        }
      }
    } catch (...) {
      dataSet_.EnableControls();
      throw;
    }
    if (dataSet_.BookmarkValid(marca)) dataSet_.GotoBookmark(marca);
    dataSet_.EnableControls();
    // The copies are closed first so that their files are complete when the archive reads them.
    copiaTareas->Close();
    if (copiaHistorial) copiaHistorial->Close();

    std::vector<std::string> ficheros = Ficheros_Tabla(temp, "BdEventosImg");
    for (const std::string& f : Ficheros_Tabla(temp, kTablaExportacion)) ficheros.push_back(f);
    if (conHistorial) {
      for (const char* tabla : {"BdHistorial", "BdHistorialGrupos"}) {
        for (const std::string& f : Ficheros_Tabla(temp, tabla)) ficheros.push_back(f);
      }
    }
    const std::string titulo = Encripta(kTituloExportacion, Clave_Acceso_Programa());
    hecho = Escribir_Copia(ficheros, archivo_, titulo, palabra, progreso_, Procesar_Mensajes);
  } catch (...) {
    terminar();
    throw;
  }
  terminar();
  return hecho;
}

}  // namespace nrv
