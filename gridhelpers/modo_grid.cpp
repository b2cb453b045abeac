/*
 * Moves grid views between in-memory work and grid mode, and serves the view's requests while it
 * is in grid mode. Cambiar_Modo_Grid hangs a tModoGridConsulta on the view; its methods turn
 * columns into tCampoSql, have the statement text built from them, and then either rewrite the
 * view's own query or read from the auxiliary one. Line changes to an open query go through
 * Reabrir_Tras, which restores filter, controls and repainting. Reads go through
 * tConsultaAuxiliar, which wraps one shared query, so a result must be read out before the next
 * statement is opened.
 */
#include "gridhelpers/modo_grid.h"

#include <algorithm>

#include "engine/components/korvex_query.h"
#include "foundation/core/avisos.h"
#include "foundation/core/cursor_espera.h"
#include "foundation/core/textos.h"
#include "gridhelpers/info_cxgrid.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/fields.h"
#include "platform/ui/dataset_model.h"
#include "platform/ui/grid/grid_control.h"
#include "platform/ui/grid/grid_view.h"

namespace nrv {

using korvex::components::TKORVEXQuery;
using platform::dataset::TDataSet;
using platform::ui::grid::TGridView;
namespace grid = platform::ui::grid;

// Read through the pointer at each call, so a change of the referenced integer counts from the
// next call on. Alcanza_Umbral takes 0 or less as having no threshold.
int Umbral_Modo_Grid() {
  const tEstadoUtilDevExpress& estado = UtilDevExpress();
  return estado.Umbral_Registros ? *estado.Umbral_Registros : 0;
}

namespace {

// Null both for a view without a model and for one whose model is of another class, so callers
// test the result before using it.
platform::ui::DataSetTableModel* Modelo_Vista(const TGridView& vista) {
  return dynamic_cast<platform::ui::DataSetTableModel*>(vista.Model());
}

// Null marks a view that cannot work in grid mode. A missing data set needs no test of its own,
// since a dynamic_cast of null gives null.
TKORVEXQuery* Query_Vista(const TGridView& vista) { return dynamic_cast<TKORVEXQuery*>(Datos_Vista(vista)); }

std::string Nombre_Tabla(const TDataSet& datos) {
  const tEstadoUtilDevExpress& estado = UtilDevExpress();
  // Throws because no statement can be built without a table name. Contar_Registros_Vista catches
  // this and falls back to the data set's count; FilterValues and FooterValues let it reach their
  // caller.
  if (!estado.Nombre_Tabla_Bd) throw EErrorModoGrid("Falta el nombre de la tabla de la vista.");
  return estado.Nombre_Tabla_Bd(datos);
}

// The condition of the view's data set: a query's own "where " line, any
// other data set's view condition; then the data set's filter text.
std::string Condicion_Datos(const TGridView& vista, const TDataSet& datos) {
  const tEstadoUtilDevExpress& estado = UtilDevExpress();
  std::string condicion;
  // FilterChanged writes the view's filter into the query's where line, so adding Condicion_Vista
  // for a query would state the same filter twice.
  if (const auto* query = dynamic_cast<const TKORVEXQuery*>(&datos)) {
    if (estado.Condicion_Where_Query) condicion = estado.Condicion_Where_Query(*query);
  } else {
    condicion = Condicion_Vista(vista);
  }
  // A filter text that is switched off or blank is left out. Unir_Condiciones brackets both sides,
  // so an "or" inside either one keeps its meaning.
  if (datos.Filtered() && !Recortar(datos.Filter()).empty()) condicion = Unir_Condiciones(condicion, datos.Filter());
  return condicion;
}

// Runs a change of a view's query with the view's repainting and the
// query's controls held; whatever happens, the query then gets its filter
// text back, is opened again and gives both back.
void Reabrir_Tras(TGridView& vista, TKORVEXQuery& query, const std::function<void()>& cambio) {
  // Taken before the change runs, because the change made by Reordenar empties the filter text.
  const std::string filtro = query.Filter();
  vista.setUpdatesEnabled(false);
  query.DisableControls();
  // Gives back in the reverse order of holding, so the controls catch up with the query while the
  // view is still not repainting.
  const auto devolver = [&] {
    query.EnableControls();
    vista.setUpdatesEnabled(true);
  };
  try {
    cambio();
    query.SetFilter(filtro);
    query.Open();
  } catch (...) {
    // Tries to leave the query open even though the change failed. A second failure is swallowed
    // here, so the throw below passes on the first exception, the one that tells the cause.
    try {
      query.SetFilter(filtro);
      query.Open();
    } catch (...) {
    }
    devolver();
    throw;
  }
  devolver();
}

// Replaces, removes or inserts one line of the query's text. With three lines, linea 2 and an
// empty text the last line goes; with linea -1 and dondeNueva 3 the text becomes a fourth line;
// with linea -1 and an empty text the lines stay as they were.
void Poner_Linea(TKORVEXQuery& query, int linea, const std::string& texto, size_t dondeNueva) {
  std::vector<std::string> sql = query.SQL();
  if (linea >= 0 && static_cast<size_t>(linea) < sql.size()) {
    if (texto.empty()) {
      sql.erase(sql.begin() + linea);
    } else {
      sql[static_cast<size_t>(linea)] = texto;
    }
  } else if (!texto.empty()) {
    // The position is capped at the number of lines, because inserting past the end of a vector is
    // undefined: for an empty text, a wanted position of 1 becomes 0.
    sql.insert(sql.begin() + static_cast<std::ptrdiff_t>(std::min(dondeNueva, sql.size())), texto);
  }
  query.SetSQL(sql);
}

}  // namespace

TDataSet* Datos_Vista(const TGridView& vista) {
  const auto* modelo = Modelo_Vista(vista);
  if (!modelo || !modelo->DataSource()) return nullptr;
  return modelo->DataSource()->DataSet();
}

// ---------------------------------------------------------------- modes

void Cambiar_Modo_Grid(TGridView& vista, bool modoGrid) {
  tCursorEspera espera(crSQLWait);
  // The view's child list is the only record of its provider, so it is searched by type. The
  // result is null for a view that has none.
  auto* proveedor = vista.findChild<tModoGridConsulta*>(QString(), Qt::FindDirectChildrenOnly);
  TKORVEXQuery* query = Query_Vista(vista);
  // Compares the present mode with the one the view can really take: without an engine query, or
  // for a chart, that is the normal mode whatever modoGrid says.
  const bool cambia = vista.GridMode() != (modoGrid && query && vista.Kind() != TGridView::TKind::Chart);
  // Done before the mode and the provider are touched, so the filter is cleared with the old ones
  // still in place.
  if (cambia && !vista.Filter().IsEmpty()) vista.SetFilter({});
  if (modoGrid && query && vista.Kind() != TGridView::TKind::Chart) {
    // A provider keeps the query it was built with, so it can stay only while the view still shows
    // that same query.
    if (!proveedor || &proveedor->Query() != query) {
      delete proveedor;
      proveedor = new tModoGridConsulta(vista, *query);
    }
    vista.SetGridModeProvider(proveedor);
    vista.SetGridMode(true);
  } else {
    // Mirrors the order above: the provider is set before grid mode goes on, and taken away and
    // deleted after it goes off, so the view is not left in grid mode without one.
    vista.SetGridMode(false);
    vista.SetGridModeProvider(nullptr);
    delete proveedor;
  }
  if (grid::TGridLevel* nivel = vista.Level()) {
    // "CLIENTES ACTIVOS" becomes "Clientes activos". A level that belongs to a grid is renamed
    // through the grid by its index, a loose one directly.
    const std::string titulo = Primera_Mayuscula(Minusculas(nivel->Caption.toStdString()));
    if (nivel->Grid) {
      nivel->Grid->SetLevelCaption(nivel->Grid->IndexOf(*nivel), QString::fromStdString(titulo));
    } else {
      nivel->Caption = QString::fromStdString(titulo);
    }
  }
}

namespace {

// Whether the query's table holds at least the threshold's records. No
// threshold: every table does, and none is counted (a window is prepared
// before its tables may exist). Without the data module's count, or when
// counting fails, no.
bool Alcanza_Umbral(TKORVEXQuery& query) {
  const tEstadoUtilDevExpress& estado = UtilDevExpress();
  if (!estado.Num_Registros_Fisicos_Bd) return false;
  const int umbral = Umbral_Modo_Grid();
  if (umbral <= 0) return true;
  try {
    // Reaching the threshold is enough: with 5000, a table of 5000 records gives true and one of
    // 4999 false.
    return estado.Num_Registros_Fisicos_Bd(query) >= umbral;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void Fijar_Modo_Grid_Vistas(grid::TGrid& rejilla, bool mantenerModo) {
  const TDataSet* anterior = nullptr;
  for (int i = 0; i < rejilla.LevelCount(); ++i) {
    TGridView* vista = rejilla.Level(i).View;
    if (!vista || vista->Kind() == TGridView::TKind::Chart) continue;
    TKORVEXQuery* query = Query_Vista(*vista);
    // Comes before the test of mantenerModo, so a view without an engine query is put in normal
    // mode even when the other modes are to be kept.
    if (!query) {
      Cambiar_Modo_Grid(*vista, false);
      continue;
    }
    if (mantenerModo) continue;
    bool modoGrid = query == anterior;
    if (!modoGrid) modoGrid = Alcanza_Umbral(*query);
    anterior = query;
    Cambiar_Modo_Grid(*vista, modoGrid);
  }
}

// ---------------------------------------------------------------- texts

std::string Orden_Vista(const TGridView& vista, const std::string& listaFichas) {
  if (vista.Kind() == TGridView::TKind::Card) return Orden_Lista_Campos(listaFichas);
  std::string orden;
  // Sorting by Fecha descending and then Nombre ascending gives "Fecha DESC, Nombre ASC". Columns
  // without a field name are passed over, having nothing the statement could sort by.
  for (const int c : vista.SortedColumns()) {
    const grid::TGridColumn& columna = vista.Column(c);
    if (columna.FieldName.isEmpty()) continue;
    if (!orden.empty()) orden += ", ";
    orden += Nombre_Campo_Sql(columna.FieldName.toStdString()) +
             (columna.SortOrder == Qt::AscendingOrder ? " ASC" : " DESC");
  }
  return orden;
}

std::string Condicion_Vista(const TGridView& vista) {
  std::vector<tClaveDetalle> claves;
  const TDataSet* datos = Datos_Vista(vista);
  // A key field that the data set does not have keeps its name but only the default type and kind
  // of tCampoSql.
  const auto campo = [&](const QString& nombre) {
    tCampoSql sql;
    sql.Nombre = nombre.toStdString();
    if (datos) {
      if (const auto* f = datos->FindField(sql.Nombre)) sql = Campo_Sql(*f);
    }
    return sql;
  };
  if (vista.IsDetailClone() && vista.Level()) {
    const QStringList& nombres = vista.Level()->DetailKeyFields;
    const QVariantList& valores = vista.MasterKeyValues();
    // Names and values are paired by position, and the shorter list sets the end, so a name
    // without a value adds no condition.
    for (qsizetype i = 0; i < nombres.size() && i < valores.size(); ++i) claves.push_back({campo(nombres[i]), valores[i]});
  }
  std::string filtro;
  if (vista.Filter().Filtering()) {
    const auto* modelo = Modelo_Vista(vista);
    // A column without a field gives an empty tCampoSql, which Condicion_Sql refuses with an
    // exception. The filter is therefore not shortened silently, which would select too many
    // records.
    filtro = Condicion_Filtro_Sql(vista.Filter(), [&](int columna) {
      const auto* f = modelo ? modelo->FieldOfColumn(columna) : nullptr;
      return f ? Campo_Sql(*f) : tCampoSql{};
    });
  }
  return Condicion_Vista_Sql(claves, filtro);
}

int Contar_Registros_Vista(TGridView& vista) {
  TDataSet* datos = Datos_Vista(vista);
  if (!datos) return 0;
  try {
    // Built inside the try because its constructor throws when there is no auxiliary query; that
    // case too must end in the data set's own count.
    tConsultaAuxiliar auxiliar(*datos);
    const std::string sql = Sql_Contar(Nombre_Tabla(*datos), Condicion_Datos(vista, *datos));
    return static_cast<int>(auxiliar.Abrir(sql).Field(0).AsInteger());
  } catch (const std::exception&) {
    try {
      return datos->RecordCount();
    } catch (const std::exception&) {
      return 0;
    }
  }
}

QString Texto_Valor_Filtro(const grid::TColumnEditor& editor, const QVariant& valor, bool booleano,
                           const QString& texto) {
  if (editor.Kind != grid::TColumnEditor::TKind::ImageCombo) return editor.DisplayText ? editor.DisplayText(texto) : texto;
  const grid::TImageComboItem* item = nullptr;
  if (booleano) {
    const size_t indice = valor.toBool() ? 1 : 0;
    // Booleans go by position, not by the items' values. With a list of one item, true finds none
    // and gets an empty description.
    if (indice < editor.Items.size()) item = &editor.Items[indice];
  } else {
    item = editor.ItemOf(valor);
  }
  const QString descripcion = item ? item->Description : QString();
  return editor.DisplayText ? editor.DisplayText(descripcion) : descripcion;
}

// ---------------------------------------------------------------- auxiliary query

tConsultaAuxiliar::tConsultaAuxiliar(const TDataSet& datos)
    : query_([]() -> TKORVEXQuery& {
        // query_ is a reference and has to be bound in the initializer list, so the pointer is
        // tested here before it is dereferenced. When this throws, the destructor does not run,
        // and nothing has been opened yet.
        if (!UtilDevExpress().Query_Auxiliar) {
          throw EErrorModoGrid("UtilDevExpress: QryAux no inicializado en ModuloDatos.Create");
        }
        return *UtilDevExpress().Query_Auxiliar;
      }()) {
  // Closed first, so that the session, the database and the text below are set on a closed query.
  query_.Close();
  // For a data set that is not the engine's, the auxiliary query keeps the session and database it
  // last had.
  if (const auto* motor = dynamic_cast<const korvex::components::TKORVEXDBDataSet*>(&datos)) {
    query_.SetSessionName(motor->SessionName());
    query_.SetDatabaseName(motor->DatabaseName());
  }
  query_.SetSQL({});
}

// The destructor may run while another exception is unwinding, and an exception leaving it would
// end the program, so a failed close is swallowed.
tConsultaAuxiliar::~tConsultaAuxiliar() {
  try {
    query_.Close();
  } catch (...) {
  }
}

// Returns the same shared query each time: a reference kept from an earlier call shows the rows of
// the new statement after this one.
TKORVEXQuery& tConsultaAuxiliar::Abrir(const std::string& sql) {
  query_.Close();
  query_.SetSQLText(sql);
  query_.Open();
  query_.First();
  return query_;
}

// ---------------------------------------------------------------- provider

tModoGridConsulta::tModoGridConsulta(TGridView& vista, TKORVEXQuery& query)
    : QObject(&vista), vista_(vista), query_(&query) {}

// Adds to Campo_Sql the lookup table's name, which needs the data module's hook. Without that hook
// a lookup column gets no value list, because Sql_Valores_Filtro then returns an empty statement.
// A column without a field gives an empty descriptor.
tCampoSql tModoGridConsulta::Campo_Columna(int columna) const {
  const auto* modelo = Modelo_Vista(vista_);
  const auto* campo = modelo ? modelo->FieldOfColumn(columna) : nullptr;
  if (!campo) return {};
  tCampoSql sql = Campo_Sql(*campo);
  if (campo->LookupDataSet && UtilDevExpress().Nombre_Tabla_Bd) {
    sql.Tabla_Busqueda = UtilDevExpress().Nombre_Tabla_Bd(*campo->LookupDataSet);
  }
  return sql;
}

std::string tModoGridConsulta::Condicion_Totales() const { return Condicion_Datos(vista_, *query_); }

void tModoGridConsulta::Reordenar() {
  Reabrir_Tras(vista_, *query_, [this] {
    query_->Close();
    // Cleared while the query is closed and its text is being changed; Reabrir_Tras puts the
    // filter back just before opening.
    query_->SetFilter("");
    const tEstadoUtilDevExpress& estado = UtilDevExpress();
    // The hook replaces the rewriting below altogether; opening is still left to Reabrir_Tras.
    if (estado.Callback_Construir_Query) {
      estado.Callback_Construir_Query(*query_);
      return;
    }
    const std::string orden = Orden_Vista(vista_);
    // With -1 the new line goes to the end of the text, where SQL expects "order by", after any
    // "where". When no column is sorted, the text is empty and an existing line is removed.
    const int linea = estado.Linea_Order_By_Query ? estado.Linea_Order_By_Query(*query_) : -1;
    Poner_Linea(*query_, linea, orden.empty() ? std::string() : "order by " + orden, query_->SQL().size());
  });
}

// The keys passed in are not used: Reordenar reads the order from the view itself.
void tModoGridConsulta::SortingChanged(const std::vector<grid::TSortKey>&) {
  if (UtilDevExpress().Ganchos_Activos && vista_.GridMode()) {
    tCursorEspera espera(crSQLWait);
    if (vista_.IsDetailClone() && vista_.PatternView()) {
      // The pattern takes the clone's order and re-sorts through its own provider.
      TGridView& patron = *vista_.PatternView();
      patron.ClearSorting();
      for (const int c : vista_.SortedColumns()) {
        // Columns are matched by field name, since the index of a column in the clone need not be
        // its index in the pattern. Those the pattern lacks are left out.
        const int destino = patron.FindColumn(vista_.Column(c).FieldName);
        if (destino >= 0) patron.SortBy(destino, vista_.Column(c).SortOrder, true);
      }
    } else {
      Reordenar();
    }
  }
  // Runs even when the hooks are held back or the view is in normal mode. Its exceptions are
  // dropped, so they do not reach the view that reported the new sorting.
  if (query_->AfterScroll) {
    try {
      query_->AfterScroll(*query_);
    } catch (...) {
    }
  }
}

void tModoGridConsulta::FilterChanged(const grid::TGridFilter& filtro) {
  const tEstadoUtilDevExpress& estado = UtilDevExpress();
  if (!estado.Ganchos_Activos || !vista_.GridMode()) return;
  tCursorEspera espera(crSQLWait);
  if (estado.Callback_Construir_Query) {
    estado.Callback_Construir_Query(*query_);
    return;
  }
  // Built before the query is touched: a value or column that cannot be written in SQL throws
  // here, with the query still open and its old text intact.
  const std::string condicion =
      Condicion_Filtro_Sql(filtro, [this](int columna) { return Campo_Columna(columna); });
  const int linea = estado.Linea_Where_Query ? estado.Linea_Where_Query(*query_) : -1;
  const std::string nueva = condicion.empty() ? std::string() : "where " + condicion;
  // A closed query is not opened for the sake of a filter; only its text changes, and the
  // condition applies when it is next opened.
  if (query_->Active()) {
    Reabrir_Tras(vista_, *query_, [&] {
      query_->Close();
      // A new line goes in at index 1, straight after the first, so whatever must precede "where"
      // has to fit on the first line. An empty filter removes the old line.
      Poner_Linea(*query_, linea, nueva, 1);
    });
  } else {
    Poner_Linea(*query_, linea, nueva, 1);
  }
}

std::vector<std::pair<QVariant, QString>> tModoGridConsulta::FilterValues(int column) {
  std::vector<std::pair<QVariant, QString>> valores;
  const tEstadoUtilDevExpress& estado = UtilDevExpress();
  if (!estado.Ganchos_Activos) return valores;
  tCursorEspera espera(crSQLWait);
  const tCampoSql campo = Campo_Columna(column);
  // The view's own filter is not added to this condition, which comes from the hook and the data
  // set's filter text.
  std::string condicion = estado.Callback_Filtro_Externo ? estado.Callback_Filtro_Externo(*query_) : std::string();
  if (query_->Filtered() && !Recortar(query_->Filter()).empty()) condicion = Unir_Condiciones(condicion, query_->Filter());
  const std::string sql = Sql_Valores_Filtro(campo, Nombre_Tabla(*query_), condicion);
  // Empty for fields that are not in the table and for lookups that cannot be joined; the column
  // then offers no values.
  if (sql.empty()) return valores;
  tConsultaAuxiliar auxiliar(*query_);
  TKORVEXQuery& resultado = auxiliar.Abrir(sql);
  const bool busqueda = campo.Clase == platform::dataset::fkLookup;
  const grid::TColumnEditor editor = vista_.Column(column).Editor;
  for (; !resultado.Eof(); resultado.Next()) {
    const auto& primero = resultado.Field(0);
    if (primero.IsNull()) continue;
    QVariant valor;
    QString texto = QString::fromStdString(primero.AsString());
    // Numbers and booleans keep their own type as values, so that the sort below puts 2 before 10;
    // as texts, "10" would come first. The remaining types are carried as text.
    switch (primero.DataType()) {
      case platform::dataset::ftBoolean:
        valor = primero.AsBoolean();
        texto = primero.AsBoolean() ? "Sí" : "No";
        break;
      case platform::dataset::ftSmallint:
      case platform::dataset::ftInteger:
      case platform::dataset::ftWord:
      case platform::dataset::ftAutoInc:
      case platform::dataset::ftLargeint: valor = static_cast<qlonglong>(primero.AsInteger()); break;
      case platform::dataset::ftFloat:
      case platform::dataset::ftCurrency:
      case platform::dataset::ftBCD: valor = primero.AsFloat(); break;
      default: valor = texto; break;
    }
    // For a lookup, field 0 is the key and field 1 the text to show. The entry keeps the key as
    // its value; when the lookup table has no row for it, field 1 is null and the key itself is
    // shown.
    if (busqueda && resultado.FieldCount() > 1 && !resultado.Field(1).IsNull()) {
      texto = QString::fromStdString(resultado.Field(1).AsString());
    }
    texto = Texto_Valor_Filtro(editor, valor, primero.DataType() == platform::dataset::ftBoolean, texto);
    if (texto.isEmpty()) continue;
    // Needed although most statements say DISTINCT, since those for memo fields do not. Value and
    // text must both match, so two keys with the same text stay as two entries.
    const bool repetido = std::any_of(valores.begin(), valores.end(),
                                      [&](const auto& v) { return v.first == valor && v.second == texto; });
    if (!repetido) valores.emplace_back(valor, texto);
  }
  // Lists read as words are ordered by what the user sees, not by the stored key or code; the
  // others are ordered by value.
  const bool porTexto = campo.Tipo == platform::dataset::ftString || campo.Tipo == platform::dataset::ftWideString ||
                        campo.Tipo == platform::dataset::ftFixedChar || busqueda ||
                        editor.Kind == grid::TColumnEditor::TKind::ImageCombo;
  std::stable_sort(valores.begin(), valores.end(), [&](const auto& a, const auto& b) {
    if (porTexto || a.first.typeId() == QMetaType::QString) return QString::localeAwareCompare(a.second, b.second) < 0;
    return QVariant::compare(a.first, b.first) == QPartialOrdering::Less;
  });
  return valores;
}

std::vector<QVariant> tModoGridConsulta::FooterValues(const std::vector<grid::TSummaryDef>& items) {
  // One slot for each item, in the same order. A slot left as an invalid QVariant means no total,
  // and the early returns hand back the whole list that way.
  std::vector<QVariant> valores(items.size());
  const tEstadoUtilDevExpress& estado = UtilDevExpress();
  if (!estado.Ganchos_Activos || !vista_.GridMode() || vista_.IsPattern() || !query_->Active() || items.empty()) {
    return valores;
  }
  // Tested here so that the user gets a notice and empty totals, instead of the exception that
  // tConsultaAuxiliar would throw.
  if (!estado.Query_Auxiliar) {
    Servicio_Avisos().Mostrar("", "UtilDevExpress: QryAux no inicializado en ModuloDatos.Create", taAtencion);
    return valores;
  }
  tCursorEspera espera(crSQLWait);
  std::vector<tElementoTotal> elementos;
  // An element is added even for an item that can have no total, because Lecturas is read below
  // with the item's own index.
  for (const grid::TSummaryDef& item : items) elementos.push_back({item.Kind, Campo_Columna(item.Column)});
  const tSqlTotales totales = Sql_Totales(elementos, Nombre_Tabla(*query_), Condicion_Totales(),
                                          vista_.DataController().NullIgnore());
  tConsultaAuxiliar auxiliar(*query_);
  // The outer loop goes by statement because the next Abrir replaces the result: all the items
  // served by one statement are read before the following one runs.
  for (size_t s = 0; s < totales.Sentencias.size(); ++s) {
    TKORVEXQuery& resultado = auxiliar.Abrir(totales.Sentencias[s]);
    for (size_t i = 0; i < items.size(); ++i) {
      const auto& lectura = totales.Lecturas[i];
      if (lectura.Sentencia != static_cast<int>(s) || lectura.Campo >= resultado.FieldCount()) continue;
      const auto& campo = resultado.Field(lectura.Campo);
      if (campo.IsNull()) continue;
      if (items[i].Kind == grid::TSummaryKind::Count) {
        valores[i] = static_cast<qlonglong>(campo.AsInteger());
      } else if (campo.DataType() == platform::dataset::ftString) {
        valores[i] = QString::fromStdString(campo.AsString());
      } else {
        valores[i] = campo.AsFloat();
      }
    }
  }
  return valores;
}

int tModoGridConsulta::RecordCount() { return Contar_Registros_Vista(vista_); }

}  // namespace nrv
