// UtilKorvex: the small data-access routines every window and the data
// module use on top of the engine's data-set components.
//
// - trParamBd saves the whole visible state of a data set (open or not,
//   filter, current record, a query's SQL, index, four after-handlers,
//   whether its controls were disabled) and puts it back after work that
//   must not disturb what the user sees.
// - Refresh keeping the current record, replication of a live "Vivo" twin's
//   post or delete into its browse query, cloning of persistent fields.
// - SQL-text helpers over a query's lines, the physical record count, the
//   delimited-text export of any data set, bulk operations over every table
//   of a database or folder.
//
// Long routines push the hourglass (cursor_espera.h) and pop it on every
// path. Messages go through the message service (avisos.h); the bulk
// routines report errors through the global handler (error_handler.h).
// Texts are UTF-8; the components convert them to the engine's code page.
// Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/dataset/dataset.h"

namespace korvex::components {
class TComponent;
class TKORVEXDatabase;
class TKORVEXQuery;
class TKORVEXTable;
}  // namespace korvex::components

namespace nrv {

// One item of a check-list of fields: its text, the field it stands for
// and whether it is ticked.
struct tCampoLista {
  std::string Texto;
  platform::dataset::TField* Campo = nullptr;
  bool Marcado = false;
};

// A progress bar a long routine moves (the window layer supplies one).
class tBarraProgreso {
 public:
  virtual ~tBarraProgreso() = default;
  // Back to 0 with this maximum.
  virtual void Fijar_Maximo(int maximo) = 0;
  virtual void Avanzar() = 0;
};

// ---- State record

// The saved state of one data set. The caller owns it (usually a local);
// Guardar_Param_Bd fills it and Restaurar_Param_Bd applies it once.
struct trParamBd {
  platform::dataset::TDataSet* DataSetGuardado = nullptr;  // none: nothing saved
  bool Activo = false;
  bool Filtrado = false;
  std::string Filtro;
  platform::dataset::TBookmark Marca;  // taken only when Activo; empty: none
  std::optional<std::vector<std::string>> Sql;  // queries only
  bool ControlesDesactivados = false;
  platform::dataset::TDataSet::TDataSetNotifyEvent AfterOpenGuardado;
  platform::dataset::TDataSet::TDataSetNotifyEvent AfterPostGuardado;
  platform::dataset::TDataSet::TDataSetNotifyEvent AfterDeleteGuardado;
  platform::dataset::TDataSet::TDataSetNotifyEvent AfterScrollGuardado;
  std::string Indice;        // tables only
  std::string CamposIndice;  // tables only
};

// Fills `param` from the data set (which may be null: then nothing is saved).
void Guardar_Param_Bd(platform::dataset::TDataSet* dataSet, trParamBd& param);
// Puts the data set back into the state saved in `param`; nothing unless
// `param` was saved from this very data set. Order: the after-open,
// after-post and after-delete handlers first (so that the after-open
// handler runs on reopening), the filter, the query's SQL or the table's
// index, open or closed as saved, the saved record (a record that is gone
// leaves the data set where reopening put it, without an error); then,
// whatever failed, the controls enabled once for each disabling this
// routine or the caller (after saving) made, and the after-scroll handler
// put back and called once for the record shown. The bookmark and the SQL
// copy are released and `param` saves nothing any more: a second restore
// does nothing. An error of the reopening propagates after all that.
void Restaurar_Param_Bd(platform::dataset::TDataSet* dataSet, trParamBd& param);

// ---- Refresh and replication

// A query: Refrescar_Query on the current record's key with the hourglass;
// anything else, when open: refreshed under the hourglass.
void Refrescar_Bd(platform::dataset::TDataSet& dataSet, const std::string& campoClave);
// Runs an open query again and goes back to the record whose integer field
// `campoClave` holds `valorClave` (a negative value: the key of the record
// current now). A live result is refreshed; any other is closed and opened
// with its controls disabled and its after-scroll handler held aside, which
// is called once at the end. An error of the reopening propagates, with
// controls and handler given back.
void Refrescar_Query(korvex::components::TKORVEXQuery& query, const std::string& campoClave, int64_t valorClave,
                     bool conReloj);
// After a post or delete of the record keyed `valorClave` on `origen` (a
// live twin), brings the open browse query `destino` into line: a live
// `destino`, or one whose copied rows lie on a server, is refreshed (then
// its after-post or after-delete handler is called), any other has the row
// edited, inserted or deleted in its copy. A copy or
// post that fails is cancelled quietly; a row to delete that `destino`
// lacks is reported.
void Replicar_Registro_Queries_Similares(platform::dataset::TDataSet& origen,
                                         korvex::components::TKORVEXQuery& destino, const std::string& campoClave,
                                         int64_t valorClave);
// Among the components of the query's owner: the query named like it with
// "Vivo" after (the live twin), or the one named like the twin less its
// last 4 characters (the browse query); null when there is none or it is
// not a query.
korvex::components::TKORVEXQuery* Buscar_Query_Vivo(const korvex::components::TKORVEXQuery& query);
korvex::components::TKORVEXQuery* Buscar_Query_Original(const korvex::components::TKORVEXQuery& queryVivo);

// ---- Cloning (the destination must be closed)

// `destino` takes the session, database, table and index names of `origen`
// and persistent fields like its fields (class by data type, kind, lookup
// settings, size, texts, flags and handlers), and its before-post,
// edit-error and delete-error handlers.
void Clonar_Tabla(korvex::components::TKORVEXTable& origen, korvex::components::TKORVEXTable& destino);
// The same for a query (no table or index, no display format), then the
// twin takes the SQL of `origen` and asks for a live result.
void Clonar_Query_Vivo(korvex::components::TKORVEXQuery& origen, korvex::components::TKORVEXQuery& queryVivo);
// Every query of the module whose name is longer than 5 characters and ends
// in "Vivo" (any case) is cloned from the query of the name without it.
void Preparar_Queries_Vivo(korvex::components::TComponent& modulo);

// ---- SQL texts

// The first line that, trimmed and lower-cased, begins with "order by" /
// "where " (the blank included); -1 when none.
int Linea_Order_By_Query(const korvex::components::TKORVEXQuery& query);
int Linea_Where_Query(const korvex::components::TKORVEXQuery& query);
// The "where " line as stored less its first "where " (any case); empty
// without one.
std::string Condicion_Where_Query(const korvex::components::TKORVEXQuery& query);
// Adds a condition to a filter: "(a) and (b)", flattened when the filter
// is one pair of parentheses already; a blank condition changes nothing.
// Both are filter text as the program builds it: literals from user or
// record text must come quoted (QuotedFilterText).
void Anadir_Condicion_Filtro(const std::string& condicion, std::string& filtro);
// The table name of a data set: a table's name ("\"\\memory\\X\"" in the
// in-memory database), or "Bd" and a query's component name after its
// first 3 characters; without a ".DAT" ending.
std::string Nombre_Tabla_Bd(const platform::dataset::TDataSet& dataSet);
// The word after the first "from" of the query's text, lower-cased; empty
// without "from".
std::string Tabla_From_Query(const korvex::components::TKORVEXQuery& query);
// The date as the engine's date literal text "yyyy-mm-dd".
std::string Fecha_Sql(double fecha);

// ---- Counts and names

// The records of the data set's table regardless of filters and ranges (a
// query on an in-memory table: its record count when open, else 0); -1,
// with a warning, when no table can be told.
int Num_Registros_Fisicos_Bd(platform::dataset::TDataSet& dataSet);
// The Spanish name of the field's data type ("Cadena de texto", "Entero"...).
std::string Nombre_Tipo_Campo(const platform::dataset::TField& campo);

// ---- Text export

// Writes the data set's records from the first one as delimited text into
// `fichero` (replaced only once it is whole): lines ended by CR LF, an
// optional header of display names, one value per exported field joined by
// `separador`. Values of string and memo fields are enclosed in `comillas`
// (0: none); any other value that could not be read back as it is (it holds
// the separator, begins with a blank or a quote, or holds two quotes in a
// row) is enclosed too ('"' when `comillas` is 0), a quote inside doubled.
// Line breaks inside values become blanks. The fields are those ticked in
// `listaCampos` (every field without one); `barra` (may be null) counts the
// records. False, with a warning and no file, for 500 fields or more or a
// separator that cannot delimit; errors propagate and leave the old file.
bool Exportar_Bd_Texto(platform::dataset::TDataSet& dataSet, const std::string& fichero, char separador,
                       char comillas, bool conCabecera, tBarraProgreso* barra,
                       const std::vector<tCampoLista>* listaCampos);

// ---- Bulk operations

// Runs "delete from <table> where <condicion>" on every table of the
// database; true when one of them succeeded. `condicion` is SQL the program
// itself writes ("fPrueba = True"): it must never carry user or record text
// unless quoted (QuotedFilterText). With `avisar` the outcome is shown.
bool Borrar_Registros_Bds(korvex::components::TKORVEXDatabase& database, const std::string& condicion, bool avisar);
// Deletes every table of the folder (its ".DAT" files); errors propagate.
void Borrar_Tablas_Directorio(const std::string& carpeta);
// Deletes the engine's backup and upgrade copies mascara + ".BBK", ".DBK",
// ".IBK", ".BUP", ".IUP", ".DUP" in the folder, overwritten first when
// `seguro`; the first failure stops and goes to the global handler.
void Borrar_Copias_Obsoletas(const std::string& carpeta, const std::string& mascara, bool seguro);
// Optimises every table of the database in natural order (the engine's
// no-backup flag `sinCopias`): in a remote session every table the server
// lists, else every file matching the full path `mascara` by its name
// without extension. The first table that fails stops the run and goes to
// the global handler; an empty list is an error message. `barra` (may be
// null) counts the tables. True when every table was optimised.
bool Compactar_Bds(korvex::components::TKORVEXDatabase& database, const std::string& mascara, tBarraProgreso* barra,
                   bool sinCopias);
// The same loop with the engine's repair (no forced index rebuild); the
// first table that cannot be repaired stops it. True when every table was
// repaired or found sound.
bool Reparar_Bds(korvex::components::TKORVEXDatabase& database, const std::string& mascara, tBarraProgreso* barra);
// Gives the closed table the locale `idioma` when it has another, keeping
// every other table setting; the engine keeps backup copies of the old
// files only with `conCopias`. An error goes to the global handler.
void Cambiar_Lenguaje_Bd(korvex::components::TKORVEXTable& tabla, uint32_t idioma, bool conCopias);

}  // namespace nrv
