// The SQL texts of large-table mode: what a grid view bound to an engine
// query asks of the engine instead of reading every record (its sort order,
// its filter as a condition, its footer totals, its record count and the
// value list of a column's filter).
//
// Every value that reaches a text here, whether typed by the user, read from
// a record or taken from a master record, is written as a literal of its
// field's type: texts through QuotedFilterText (quotes doubled), numbers
// and dates rebuilt from their values, so no value can end its literal and
// run as SQL. Every statement writes its answer into the memory table
// "\memory\Bd", of which the caller reads the first row (totals, counts) or
// every row (value lists).
//
// Pure functions of their arguments: no engine, no widgets.
#pragma once

#include <QVariant>
#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/db_types.h"
#include "platform/ui/grid/grid_filter.h"
#include "platform/ui/grid/grid_types.h"

namespace platform::dataset {
class TField;
}

namespace nrv {

// The memory table that receives every statement's answer, as written in
// the statements.
extern const char* const kTablaResultadoModoGrid;

// What the SQL of a view needs to know of one of its columns' fields.
struct tCampoSql {
  tCampoSql() = default;
  tCampoSql(std::string nombre, platform::dataset::TFieldType tipo,
            platform::dataset::TFieldKind clase = platform::dataset::fkData)
      : Nombre(std::move(nombre)), Tipo(tipo), Clase(clase) {}
  std::string Nombre;
  platform::dataset::TFieldType Tipo = platform::dataset::ftUnknown;
  platform::dataset::TFieldKind Clase = platform::dataset::fkData;
  // Lookup fields: the fields of the data set holding the key (";"-separated),
  // the table name of the lookup data set, its key fields and its result field.
  std::string Claves;
  std::string Tabla_Busqueda;
  std::string Claves_Busqueda;
  std::string Campo_Resultado;
};
tCampoSql Campo_Sql(const platform::dataset::TField& campo);

// A field name as written in a statement: as it stands when it is a plain
// name (letters, digits, "_"), else in double quotes (QuotedSqlName).
std::string Nombre_Campo_Sql(const std::string& nombre);

// The SQL function of a summary kind: 1 "SUM", 2 "MIN", 3 "MAX", 4 "Count",
// 5 "AVG", else empty (only the low 7 bits of the kind count).
std::string Nombre_Funcion_Sql(int tipo);

// A value as a literal of the field's type:
//  - empty (invalid or null QVariant): NULL;
//  - yes/no fields: TRUE or FALSE (also from the texts "Sí"/"No", "True"/"False", 1/0);
//  - whole numbers and decimals: the number, "." before the decimals (a
//    text "1,5" is read as 1.5); a text that is no number is refused;
//  - dates 'yyyy-mm-dd', times 'hh:mm:ss', date-times 'yyyy-mm-dd hh:mm:ss';
//    a date-time of day zero with a time is written as the time alone;
//  - texts quoted, each line break written as a concatenation
//    ('a'+#13+#10+'b').
// A value the type cannot hold throws EErrorModoGrid.
std::string Literal_Sql(const QVariant& valor, platform::dataset::TFieldType tipo);

// Failures of building a statement (a value not of its column's type, a
// condition on a field the table has not): the Spanish text says which.
class EErrorModoGrid : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The grid's filter as a condition of the engine's SQL (without "where "):
// the column filters (conditions of a column joined by "or", or by "and" for
// an all-of column; columns by "and"), then the builder's groups, each item
// in parentheses. `campo` gives the field of a source column. LIKE keeps
// the user's "%" and "_" and ignores case (Upper on both sides). An
// inactive or empty filter gives an empty text. Conditions on calculated
// or lookup fields are refused (EErrorModoGrid).
std::string Condicion_Filtro_Sql(const platform::ui::grid::TGridFilter& filtro,
                                 const std::function<tCampoSql(int columna)>& campo);

// The ORDER BY list of sort keys: "Campo ASC, Otro DESC"; empty for none.
std::string Orden_Sql(const std::vector<platform::ui::grid::TSortKey>& claves,
                      const std::function<tCampoSql(int columna)>& campo);
// The ORDER BY list of a card view from a ";"-separated list of names: each
// trimmed name (empty ones skipped) with " ASC" when it begins with a
// capital A to Z or "Ñ", else " DESC".
std::string Orden_Lista_Campos(const std::string& lista);

// The condition of a detail view: each detail key field = the master's
// value of the paired key field, as a literal of its type, joined by
// " and "; then the view's filter condition (after " and " when a detail
// condition came first). The first "where " (any case) is removed.
struct tClaveDetalle {
  tCampoSql Campo;  // the detail key field
  QVariant Valor;   // the master record's value
};
std::string Condicion_Vista_Sql(const std::vector<tClaveDetalle>& claves, const std::string& condicionFiltro);

// "(a) and (b)"; either alone when the other is blank.
std::string Unir_Condiciones(const std::string& primera, const std::string& segunda);

// "select count(*) into "\memory\Bd" from <tabla>" and, for a condition,
// a line "where <condicion>" (lines joined by "\r\n").
std::string Sql_Contar(const std::string& tabla, const std::string& condicion);

// The footer totals of a view: one statement for every item that can be
// summed in the table, and one statement more for each Count item when
// empty values are ignored (its count of non-empty values of its field,
// for a lookup field of its key fields). Items on calculated or lookup
// fields other than Count, and items of no kind, get no value.
struct tElementoTotal {
  platform::ui::grid::TSummaryKind Tipo = platform::ui::grid::TSummaryKind::None;
  tCampoSql Campo;
};
struct tSqlTotales {
  std::vector<std::string> Sentencias;  // the statements to run, in order
  struct tLectura {
    int Sentencia = -1;  // -1: the item gets no value
    int Campo = 0;       // the result field holding its value
  };
  std::vector<tLectura> Lecturas;  // one per item
};
tSqlTotales Sql_Totales(const std::vector<tElementoTotal>& elementos, const std::string& tabla,
                        const std::string& condicion, bool ignorarVacios);

// The distinct values of a column for its filter list (memo and BLOB
// fields without DISTINCT): for a lookup field the key and the lookup
// result, through a left outer join of the lookup table; empty when the
// field cannot be listed. `tabla` is the view's table.
std::string Sql_Valores_Filtro(const tCampoSql& campo, const std::string& tabla, const std::string& condicion);

}  // namespace nrv
