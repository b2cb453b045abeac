// UtilKorvex: state record, refresh and replication, cloning, SQL texts,
// counts, text export and bulk operations (see util_korvex.h).
#include "data/util_korvex.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <QString>

#include "engine/components/component.h"
#include "engine/components/korvex_database.h"
#include "engine/components/korvex_dataset.h"
#include "engine/components/korvex_engine.h"
#include "engine/components/korvex_query.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"
#include "foundation/core/avisos.h"
#include "foundation/core/cursor_espera.h"
#include "foundation/core/ficheros.h"
#include "foundation/core/rutas.h"
#include "foundation/core/textos.h"
#include "foundation/ui/error_handler.h"
#include "platform/os/calendar.h"
#include "platform/os/codepage.h"
#include "platform/os/exceptions.h"

namespace nrv {

namespace {

namespace fs = std::filesystem;
using korvex::components::SameText;
using korvex::components::TComponent;
using korvex::components::TKORVEXDatabase;
using korvex::components::TKORVEXDBDataSet;
using korvex::components::TKORVEXQuery;
using korvex::components::TKORVEXSession;
using korvex::components::TKORVEXTable;
using platform::dataset::TBookmark;
using platform::dataset::TDataSet;
using platform::dataset::TField;
using platform::dataset::TFieldValue;

// Exclusive limit: the export refuses a data set with 500 fields and accepts one with 499.
constexpr int kMaxCamposExportar = 500;

// The component name of an engine data set (the framework's name of any other).
std::string Nombre_Componente(const TDataSet& dataSet) {
  if (const auto* componente = dynamic_cast<const TComponent*>(&dataSet)) return componente->Name();
  return dataSet.Name;
}

// An engine data set is a data set and a component: its name is the component's.
const std::string& Nombre_De(const TComponent& componente) { return componente.Name(); }

// The component of the owner named `nombre` when it is a query.
TKORVEXQuery* Query_Hermana(const TKORVEXQuery& query, const std::string& nombre) {
  const TComponent* owner = query.Owner();
  if (!owner) return nullptr;
  for (TComponent* componente : owner->Components()) {
    // The first component with the name decides: when it is not a query the cast gives null and
    // the search does not go on.
    if (SameText(componente->Name(), nombre)) return dynamic_cast<TKORVEXQuery*>(componente);
  }
  return nullptr;
}

bool Empieza_Por(const std::string& texto, const std::string& prefijo) {
  // compare stops at the end of a shorter text, which then differs from the prefix, so no length
  // test is needed.
  return texto.compare(0, prefijo.size(), prefijo) == 0;
}

// The first line that, trimmed and lower-cased, begins with `prefijo`.
int Linea_Que_Empieza(const std::vector<std::string>& lineas, const std::string& prefijo) {
  for (size_t i = 0; i < lineas.size(); ++i) {
    if (Empieza_Por(Minusculas(Recortar(lineas[i])), prefijo)) return static_cast<int>(i);
  }
  return -1;
}

// The integer key of the current record; -1 when there is none.
int64_t Clave_Actual(const TDataSet& dataSet, const std::string& campoClave) {
  try {
    const TField& campo = dataSet.FieldByName(campoClave);
    // A null key, like a field that cannot be read, gives -1. Callers test for a key of zero or
    // more, so negative keys are never looked for.
    if (campo.IsNull()) return -1;
    return campo.AsInteger();
  } catch (const std::exception&) {
    return -1;
  }
}

bool Localizar_Clave(TDataSet& dataSet, const std::string& campoClave, int64_t clave) {
  return dataSet.Locate(campoClave, {TFieldValue(clave)});
}

// Whether the filter is one chain of parenthesised conditions joined by
// "and" (quoted text aside): then its outer parentheses may be dropped and
// one more condition chained on without changing what it means.
bool Cadena_And(const std::string& filtro) {
  // "(a=1) and (b=2)" passes: the only text outside the parentheses is "and". "(a=1) or (b=2)"
  // fails at the second opening parenthesis. "((a=1) or (b=2))" passes as a chain of one, since
  // its "or" lies at level 1 and is not collected.
  if (filtro.size() < 2 || filtro.front() != '(' || filtro.back() != ')') return false;
  int nivel = 0;
  char comilla = 0;
  std::string fuera;
  for (const char c : filtro) {
    // Inside quotes only the same quote character ends the text, so parentheses and the word "and"
    // within a literal do not count. A doubled quote closes and reopens at once, which leaves the
    // result the same.
    if (comilla) {
      if (c == comilla) comilla = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      comilla = c;
    } else if (c == '(') {
      if (nivel++ == 0) {
        // What was collected since the last closed group must be blank (the first group) or "and"
        // in any case; it is then cleared for the next gap.
        if (!Recortar(fuera).empty() && Minusculas(Recortar(fuera)) != "and") return false;
        fuera.clear();
      }
    } else if (c == ')') {
      // A closing parenthesis too many ends the check here, before the level can go negative and
      // be balanced again by a later opening one.
      if (--nivel < 0) return false;
    } else if (nivel == 0) {
      fuera += c;
    }
  }
  // An unclosed parenthesis or quote also fails, because dropping the outer characters of such a
  // text would change its structure.
  return nivel == 0 && comilla == 0 && Recortar(fuera).empty();
}

// ---- Cloning

void Clonar_Campos(TDataSet& origen, TDataSet& destino, bool conFormatoFecha) {
  using namespace platform::dataset;
  // The old fields go first, so the destination ends with exactly the fields of the source, in the
  // same order; field pointers taken from the destination before the call must not be used
  // afterwards.
  destino.RemoveFields();
  for (int i = 0; i < origen.FieldCount(); ++i) {
    const TField& campo = origen.Field(i);
    TField& nuevo = destino.AddFieldOfType(campo.FieldName(), campo.DataType(), campo.Size());
    nuevo.SetFieldKind(campo.FieldKind());
    nuevo.LookupDataSet = campo.LookupDataSet;
    nuevo.LookupResultField = campo.LookupResultField;
    nuevo.LookupKeyFields = campo.LookupKeyFields;
    nuevo.KeyFields = campo.KeyFields;
    // Only Clonar_Tabla asks for the date formats; a live query made by Clonar_Query_Vivo keeps
    // the format its new fields start with.
    if (conFormatoFecha) {
      const auto* fecha = dynamic_cast<const TDateTimeField*>(&campo);
      auto* nuevaFecha = dynamic_cast<TDateTimeField*>(&nuevo);
      if (fecha && nuevaFecha) nuevaFecha->SetDisplayFormat(fecha->DisplayFormat());
    }
    nuevo.SetDisplayLabel(campo.DisplayLabel());
    nuevo.SetEditMask(campo.EditMask());
    nuevo.SetAlignment(campo.Alignment());
    nuevo.SetDisplayWidth(campo.DisplayWidth());
    nuevo.SetReadOnly(campo.ReadOnly());
    nuevo.Origin = campo.Origin;
    nuevo.SetRequired(campo.Required());
    nuevo.SetVisible(campo.Visible());
    nuevo.OnChange = campo.OnChange;
    nuevo.OnGetText = campo.OnGetText;
    nuevo.OnSetText = campo.OnSetText;
    nuevo.OnValidate = campo.OnValidate;
  }
  // Of the data set's own events just these three are carried over. AfterScroll, AfterPost and the
  // like stay as the destination had them.
  destino.BeforePost = origen.BeforePost;
  destino.OnEditError = origen.OnEditError;
  destino.OnDeleteError = origen.OnDeleteError;
}

// ---- Text export

bool Es_Texto(const TField& campo) {
  using namespace platform::dataset;
  // Decides which fields Exportar_Bd_Texto always quotes when the caller gave a quote; values of
  // other types are quoted only if Necesita_Comillas says so.
  switch (campo.DataType()) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftMemo:
    case ftFmtMemo:
      return true;
    default:
      return false;
  }
}

// The value on one line: every line break a blank (a memo's as Una_Linea
// does, and a lone line feed too, which would end the record early).
std::string Valor_En_Una_Linea(const std::string& texto) {
  std::string linea = Una_Linea(texto);
  for (char& c : linea) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return linea;
}

// Whether an unquoted value would be read back otherwise by the import:
// it holds the separator, begins with a blank or a quote (skipped, or
// taken as quoted), or holds two quotes in a row (read as one).
bool Necesita_Comillas(const std::string& valor, char separador) {
  // Tested first because front() needs at least one character.
  if (valor.empty()) return false;
  if (valor.find(separador) != std::string::npos) return true;
  if (valor.front() == ' ' || valor.front() == '"' || valor.front() == '\'') return true;
  // "O'Brien" can go out bare, but "O''Brien" would come back with one quote less and has to be
  // quoted.
  return valor.find("''") != std::string::npos || valor.find("\"\"") != std::string::npos;
}

// Every quote inside the value is doubled so that the reader can tell it from the closing one: a"b
// with the quote " becomes "a""b".
std::string Entre_Comillas(const std::string& valor, char comillas) {
  std::string resultado(1, comillas);
  for (const char c : valor) {
    resultado += c;
    if (c == comillas) resultado += c;
  }
  resultado += comillas;
  return resultado;
}

void Escribir_Linea(std::ofstream& salida, const std::string& linea) {
  // The texts are UTF-8 in memory and Windows-1252 in the file. A failed write raises nothing
  // here; it stays in the stream's state, which the export checks after closing.
  const std::string bytes = platform::os::Utf8ToCp1252(linea) + "\r\n";
  salida.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// ---- State record

void Guardar_Param_Bd(TDataSet* dataSet, trParamBd& param) {
  // Whatever an earlier save left is dropped first. With a null data set the record stays empty,
  // and Restaurar_Param_Bd then does nothing.
  param = trParamBd{};
  param.DataSetGuardado = dataSet;
  if (!dataSet) return;
  param.Activo = dataSet->Active();
  // A bookmark is taken only from an open data set; an empty one tells the restore to leave the
  // position alone.
  if (param.Activo) param.Marca = dataSet->GetBookmark();
  param.ControlesDesactivados = dataSet->ControlsDisabled();
  auto* query = dynamic_cast<TKORVEXQuery*>(dataSet);
  // Sql is set for queries alone, and the restore uses its presence to choose between running the
  // text again and setting the table's index.
  if (query) param.Sql = query->SQL();
  param.Filtrado = dataSet->Filtered();
  param.Filtro = dataSet->Filter();
  param.AfterOpenGuardado = dataSet->AfterOpen;
  param.AfterPostGuardado = dataSet->AfterPost;
  param.AfterDeleteGuardado = dataSet->AfterDelete;
  param.AfterScrollGuardado = dataSet->AfterScroll;
  if (auto* tabla = dynamic_cast<TKORVEXTable*>(dataSet)) {
    // An index that cannot be read does not spoil the save: the names not yet read stay empty.
    try {
      param.Indice = tabla->IndexName();
      param.CamposIndice = tabla->IndexFieldNames();
    } catch (const std::exception&) {
    }
  }
}

void Restaurar_Param_Bd(TDataSet* dataSet, trParamBd& param) {
  // The record must belong to this very data set. After one restore its pointer is null again, so
  // a second call returns here.
  if (!param.DataSetGuardado || param.DataSetGuardado != dataSet) return;
  // Applied once: the record gives up what it saved.
  const trParamBd guardado = std::move(param);
  param = trParamBd{};

  // Remembers whether the controls were already disabled on entry, so that the DisableControls
  // made here is matched by exactly one EnableControls below.
  const bool yaDesactivados = dataSet->ControlsDisabled();
  if (!yaDesactivados) dataSet->DisableControls();
  std::exception_ptr error;
  try {
    dataSet->AfterOpen = guardado.AfterOpenGuardado;
    dataSet->AfterPost = guardado.AfterPostGuardado;
    dataSet->AfterDelete = guardado.AfterDeleteGuardado;
    // Moving to the saved record would call the scroll handler before the
    // final record is shown: it is put back and called once at the end.
    dataSet->AfterScroll = nullptr;
    dataSet->SetFilter(guardado.Filtro);
    dataSet->SetFiltered(guardado.Filtrado);
    auto* query = dynamic_cast<TKORVEXQuery*>(dataSet);
    if (query && guardado.Sql) {
      // The saved text runs again even when it is the text of now.
      query->Close();
      query->SetSQL(*guardado.Sql);
      // Opening happens after the filter and the text are in place, so the result appears already
      // filtered as it was when saved.
      query->SetActive(guardado.Activo);
    } else if (!query) {
      if (auto* tabla = dynamic_cast<TKORVEXTable*>(dataSet)) {
        try {
          tabla->SetIndexName(guardado.Indice);
          // The field names are set only when the index name has not already brought the saved
          // ones back.
          if (tabla->IndexFieldNames() != guardado.CamposIndice) tabla->SetIndexFieldNames(guardado.CamposIndice);
        } catch (const std::exception&) {
        }
      }
      dataSet->SetActive(guardado.Activo);
    }
    if (dataSet->Active() && !guardado.Marca.empty()) {
      // The saved record may be gone by now; the data set then stays where opening it left it.
      try {
        dataSet->GotoBookmark(guardado.Marca);
      } catch (const std::exception&) {
      }
    }
  } catch (...) {
    // The error is held back until the controls and the scroll handler are restored, then thrown
    // again on the last line.
    error = std::current_exception();
  }
  if (!yaDesactivados) dataSet->EnableControls();
  if (!guardado.ControlesDesactivados) dataSet->EnableControls();
  dataSet->AfterScroll = guardado.AfterScrollGuardado;
  if (dataSet->Active() && dataSet->AfterScroll) dataSet->AfterScroll(*dataSet);
  // A data set that was closed when saved ends closed, even if an error cut the steps above short.
  if (!guardado.Activo) dataSet->Close();
  if (error) std::rethrow_exception(error);
}

// ---- Refresh and replication

void Refrescar_Bd(TDataSet& dataSet, const std::string& campoClave) {
  if (auto* query = dynamic_cast<TKORVEXQuery*>(&dataSet)) {
    // The -1 asks Refrescar_Query to return to the record that is current now, and true shows the
    // wait cursor.
    Refrescar_Query(*query, campoClave, -1, true);
  } else if (dataSet.Active()) {
    tCursorEspera espera;
    dataSet.Refresh();
  }
}

// Reads the result again and goes back to a record by its key. A live result is refreshed in place
// with its handlers active; any other is closed and opened so that the query runs again, with
// AfterScroll held back and called once at the end. A closed query is left closed.
void Refrescar_Query(TKORVEXQuery& query, const std::string& campoClave, int64_t valorClave, bool conReloj) {
  if (!query.Active()) return;
  std::optional<tCursorEspera> espera;
  if (conReloj) espera.emplace();
  // Taken before anything is reread, because closing loses the current record. A valorClave of 0
  // or more wins; with none and no readable key the position is left to the refresh.
  const int64_t clave = valorClave >= 0 ? valorClave : Clave_Actual(query, campoClave);
  if (query.IsLiveResult()) {
    query.Refresh();
    if (clave >= 0) Localizar_Clave(query, campoClave, clave);
    return;
  }
  TDataSet::TDataSetNotifyEvent manejador = std::move(query.AfterScroll);
  query.AfterScroll = nullptr;
  query.DisableControls();
  try {
    query.Close();
    query.Open();
    if (clave >= 0) Localizar_Clave(query, campoClave, clave);
  } catch (...) {
    // On failure the controls and the handler come back, but the handler is not called, as there
    // may be no open result to show.
    query.EnableControls();
    query.AfterScroll = std::move(manejador);
    throw;
  }
  query.EnableControls();
  query.AfterScroll = std::move(manejador);
  if (query.AfterScroll) query.AfterScroll(query);
}

// Brings one record of destino into line with origen after a change: a key found in origen is
// edited or inserted in destino, a key no longer there is deleted. It does nothing when destino is
// closed.
void Replicar_Registro_Queries_Similares(TDataSet& origen, TKORVEXQuery& destino, const std::string& campoClave,
                                         int64_t valorClave) {
  if (!destino.Active()) return;
  tCursorEspera espera;
  struct tDevolverManejador {
    TKORVEXQuery& query;
    TDataSet::TDataSetNotifyEvent manejador;
    // The destructor puts the handler back on every way out, exceptions included.
    ~tDevolverManejador() { query.AfterScroll = std::move(manejador); }
  } devolver{destino, std::move(destino.AfterScroll)};
  destino.AfterScroll = nullptr;

  // The current record is tried first, which spares a search; otherwise the Locate moves origen,
  // and it is not moved back. A key that is not found means the record was deleted.
  const bool existe = Clave_Actual(origen, campoClave) == valorClave || Localizar_Clave(origen, campoClave, valorClave);
  // A copied result takes the row into its copy; a live one, or a copy
  // kept by the server, is read again.
  if (destino.IsLiveResult() || !destino.AllowCopyWrites()) {
    // AfterScroll is already empty here, so the call that Refrescar_Query makes at its end is
    // skipped as well.
    Refrescar_Query(destino, campoClave, valorClave, true);
    // Rereading posts and deletes nothing, so the event the change would have raised is called by
    // hand: AfterPost for a record that exists, AfterDelete for one that is gone.
    const TDataSet::TDataSetNotifyEvent& despues = existe ? destino.AfterPost : destino.AfterDelete;
    if (despues) despues(destino);
    return;
  }
  if (existe) {
    if (Localizar_Clave(destino, campoClave, valorClave)) {
      destino.Edit();
    } else {
      destino.Insert();
    }
    try {
      // The controls are disabled only while the fields are filled and come back before Post; if
      // the caller had disabled them, they stay that way.
      const bool yaDesactivados = destino.ControlsDisabled();
      if (!yaDesactivados) destino.DisableControls();
      try {
        for (int i = 0; i < origen.FieldCount(); ++i) {
          const TField& campo = origen.Field(i);
          // Only stored fields are copied, matched by name, and both sides must be of that kind.
          // Calculated and lookup fields are left out, and a field missing from destino is
          // skipped.
          if (campo.FieldKind() != platform::dataset::fkData) continue;
          TField* otro = destino.FindField(campo.FieldName());
          if (otro && otro->FieldKind() == platform::dataset::fkData) otro->SetValue(campo.Value());
        }
      } catch (...) {
        if (!yaDesactivados) destino.EnableControls();
        throw;
      }
      if (!yaDesactivados) destino.EnableControls();
      destino.Post();
    } catch (const std::exception&) {
      // A row that cannot be filled or posted is given up: the edit or insert is undone, destino
      // keeps what it had and the caller gets no exception.
      destino.Cancel();
    }
  } else if (Localizar_Clave(destino, campoClave, valorClave)) {
    destino.Delete();
  } else {
    Servicio_Avisos().Mostrar("", "Error Replicar_Registro_Queries_Similares: QryOut.Id no encontrado para borrarlo",
                              taAtencion);
  }
}

// The pair is linked by name alone, under the same owner: "QryTareas" leads to "QryTareasVivo".
// Renaming either one breaks the link.
TKORVEXQuery* Buscar_Query_Vivo(const TKORVEXQuery& query) { return Query_Hermana(query, Nombre_De(query) + "Vivo"); }

TKORVEXQuery* Buscar_Query_Original(const TKORVEXQuery& queryVivo) {
  const std::string& nombre = Nombre_De(queryVivo);
  // The last four characters are cut whatever they are, so this is meant for a query whose name
  // ends in "Vivo"; a shorter name has no original.
  if (nombre.size() < 4) return nullptr;
  return Query_Hermana(queryVivo, nombre.substr(0, nombre.size() - 4));
}

// ---- Cloning

void Clonar_Tabla(TKORVEXTable& origen, TKORVEXTable& destino) {
  // Session, database, table and index are set before the fields are built. The destination is not
  // opened here.
  destino.SetSessionName(origen.SessionName());
  destino.SetDatabaseName(origen.DatabaseName());
  destino.SetTableName(origen.TableName());
  destino.SetIndexName(origen.IndexName());
  Clonar_Campos(origen, destino, true);
}

void Clonar_Query_Vivo(TKORVEXQuery& origen, TKORVEXQuery& queryVivo) {
  queryVivo.SetSessionName(origen.SessionName());
  queryVivo.SetDatabaseName(origen.DatabaseName());
  Clonar_Campos(origen, queryVivo, false);
  queryVivo.SetSQL(origen.SQL());
  // Asks for an editable result when the query is next opened; opening it is left to the caller.
  queryVivo.RequestLive = true;
}

void Preparar_Queries_Vivo(TComponent& modulo) {
  // A copy: cloning adds no components, but the list is the module's own.
  const std::vector<TComponent*> componentes = modulo.Components();
  for (TComponent* componente : componentes) {
    auto* vivo = dynamic_cast<TKORVEXQuery*>(componente);
    if (!vivo) continue;
    const std::string& nombre = Nombre_De(*vivo);
    // At least two characters must precede the ending: "QrVivo" (6) is taken, "QVivo" (5) is not.
    // The case of the ending does not matter.
    if (nombre.size() <= 5 || Minusculas(nombre.substr(nombre.size() - 4)) != "vivo") continue;
    const std::string original = nombre.substr(0, nombre.size() - 4);
    for (TComponent* otro : componentes) {
      if (!SameText(otro->Name(), original)) continue;
      if (auto* query = dynamic_cast<TKORVEXQuery*>(otro)) Clonar_Query_Vivo(*query, *vivo);
      // The first component with the original's name settles it, query or not.
      break;
    }
  }
}

// ---- SQL texts

int Linea_Order_By_Query(const TKORVEXQuery& query) { return Linea_Que_Empieza(query.SQL(), "order by"); }

// The trimmed line must still contain the blank after the word, so the condition has to start on
// the same line as "where".
int Linea_Where_Query(const TKORVEXQuery& query) { return Linea_Que_Empieza(query.SQL(), "where "); }

std::string Condicion_Where_Query(const TKORVEXQuery& query) {
  const int linea = Linea_Where_Query(query);
  if (linea < 0) return {};
  std::string texto = query.SQL()[static_cast<size_t>(linea)];
  const size_t donde = Minusculas(texto).find("where ");
  // The position is found in a lower-cased copy and the cut made in the original, which keeps the
  // case of names and literals: "WHERE Id = 5" gives "Id = 5". Only this one line is returned, not
  // conditions on the lines after it.
  if (donde != std::string::npos) texto.erase(donde, 6);
  return texto;
}

void Anadir_Condicion_Filtro(const std::string& condicion, std::string& filtro) {
  if (Recortar(condicion).empty()) return;
  if (filtro.empty()) {
    filtro = condicion;
    return;
  }
  // Keeps the parentheses from nesting deeper with each call. "(a=1) and (b=2)" plus "c=3" is cut
  // to "a=1) and (b=2" and wrapped again as "(a=1) and (b=2) and (c=3)". A filter such as "a=1 or
  // b=2" is not cut, and becomes "(a=1 or b=2) and (c=3)".
  if (Cadena_And(filtro)) filtro = filtro.substr(1, filtro.size() - 2);
  filtro = "(" + filtro + ") and (" + condicion + ")";
}

std::string Nombre_Tabla_Bd(const TDataSet& dataSet) {
  std::string nombre;
  if (const auto* tabla = dynamic_cast<const TKORVEXTable*>(&dataSet)) {
    const size_t memoria = Mayusculas(tabla->DatabaseName()).find("MEMORY");
    // Position 0 or 1 covers "MEMORY" and "\MEMORY"; when the word is absent, npos is far above 1
    // and the plain name is used.
    nombre = memoria <= 1 ? "\"\\memory\\" + tabla->TableName() + "\"" : tabla->TableName();
  } else if (const auto* query = dynamic_cast<const TKORVEXQuery*>(&dataSet)) {
    const std::string& componente = Nombre_De(*query);
    // The name comes from the component, not from the SQL: the first three letters are replaced by
    // "Bd", so "QryTareas" gives "BdTareas". The query's name therefore has to follow its table's.
    nombre = "Bd" + (componente.size() > 3 ? componente.substr(3) : std::string());
    const std::string enMemoria = "\"\\memory\\" + nombre;
    // The text searched for has the opening quote but no closing one, which is added here. The
    // search is case-sensitive.
    if (query->SQLText().find(enMemoria) != std::string::npos) nombre = enMemoria + "\"";
  }
  // Drops the file extension from a plain name. A name in memory ends in a quote, so it never
  // matches.
  if (nombre.size() > 4 && Mayusculas(nombre.substr(nombre.size() - 4)) == ".DAT") nombre.resize(nombre.size() - 4);
  return nombre;
}

// Returns the first table after "from", in lower case: "select * from BdTareas where ..." gives
// "bdtareas", read from position 14 up to the blank at 22. Without "from" the result is empty.
std::string Tabla_From_Query(const TKORVEXQuery& query) {
  const std::string texto = Minusculas(query.SQLText());
  const size_t from = texto.find("from");
  if (from == std::string::npos) return {};
  // Skips "from" and the character after it. The limit matters when the text ends in "from", where
  // substr would throw for a start beyond the end.
  const size_t inicio = std::min(from + 5, texto.size());
  const size_t fin = texto.find_first_of(" \r", inicio);
  return Recortar(texto.substr(inicio, fin == std::string::npos ? std::string::npos : fin - inicio));
}

std::string Fecha_Sql(double fecha) {
  int anio = 0;
  int mes = 0;
  int dia = 0;
  // The cast drops the fraction, which is the time of day, so two moments of one day give the same
  // text.
  platform::os::CivilFromDays(static_cast<int64_t>(fecha), anio, mes, dia);
  char texto[32];
  std::snprintf(texto, sizeof texto, "%04d-%02d-%02d", anio, mes, dia);
  return texto;
}

// ---- Counts and names

int Num_Registros_Fisicos_Bd(TDataSet& dataSet) {
  // -1 stands for "no table found" and leads to the message at the end; it is also what the caller
  // then receives.
  int resultado = -1;
  auto* engine = dynamic_cast<TKORVEXDBDataSet*>(&dataSet);
  if (engine) {
    TKORVEXTable tabla;
    tabla.SetSessionName(engine->SessionName());
    tabla.SetDatabaseName(engine->DatabaseName());
    std::string nombre;
    bool abrir = false;
    if (auto* query = dynamic_cast<TKORVEXQuery*>(&dataSet)) {
      nombre = Tabla_From_Query(*query);
      if (nombre.find("\\memory") != std::string::npos) {
        // A table in memory is counted through the query itself, and counts as 0 while the query
        // is closed.
        resultado = query->Active() ? query->RecordCount() : 0;
      } else {
        abrir = !nombre.empty();
      }
    } else if (auto* original = dynamic_cast<TKORVEXTable*>(&dataSet)) {
      nombre = original->TableName();
      abrir = true;
    }
    if (abrir) {
      tabla.SetTableName(nombre);
      // A table object of its own is opened for the count, so the caller's data set keeps its
      // record, filter and state. An exception from opening it reaches the caller.
      tabla.Open();
      resultado = static_cast<int>(tabla.GetPhysicalRecordCount());
      tabla.Close();
    }
  }
  if (resultado == -1) {
    Servicio_Avisos().Mostrar(
        "", "UtilKorvex.Num_Registros_Fisicos_Bd no encontramos nombre de Bd:\r" + Nombre_Componente(dataSet),
        taAtencion);
  }
  return resultado;
}

std::string Nombre_Tipo_Campo(const TField& campo) {
  using namespace platform::dataset;
  switch (campo.DataType()) {
    case ftString:
    case ftWideString: return "Cadena de texto";
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint: return "Entero";
    case ftBoolean: return "Booleano";
    case ftFloat: return "Real";
    case ftCurrency: return "Moneda";
    case ftDate: return "Fecha";
    case ftTime: return "Hora";
    case ftDateTime: return "Fecha y hora";
    case ftBytes:
    case ftVarBytes: return "Byte";
    case ftAutoInc: return "Autoincremental";
    case ftBlob:
    case ftTypedBinary: return "Binario";
    case ftMemo:
    case ftFmtMemo: return "Memo";
    case ftGraphic: return "Gráfico";
    // Any type without a case above is shown as unknown.
    default: return "Desconocido";
  }
}

// ---- Text export

bool Exportar_Bd_Texto(TDataSet& dataSet, const std::string& fichero, char separador, char comillas,
                       bool conCabecera, tBarraProgreso* barra, const std::vector<tCampoLista>* listaCampos) {
  if (dataSet.FieldCount() >= kMaxCamposExportar) {
    Servicio_Avisos().Mostrar("", "Demasiados campos para exportar", taAtencion);
    return false;
  }
  const auto finDeLinea = [](char c) { return c == '\0' || c == '\r' || c == '\n'; };
  // The separator can be neither a line end nor the quote itself, or the file could not be split
  // again. A quote of 0 is allowed and means that values are quoted only where needed.
  if (finDeLinea(separador) || separador == comillas || (comillas != 0 && finDeLinea(comillas))) {
    Servicio_Avisos().Mostrar("", "El separador de campos o el delimitador de texto no son válidos para exportar",
                              taAtencion);
    return false;
  }
  // A value that must be quoted although its field is not: the caller's
  // quote, or '"' (the quote '\'' when that is the separator).
  const char comillasForzadas = comillas != 0 ? comillas : (separador == '"' ? '\'' : '"');

  std::vector<const TField*> campos;
  for (int i = 0; i < dataSet.FieldCount(); ++i) {
    const TField* campo = &dataSet.Field(i);
    if (listaCampos) {
      bool marcado = false;
      for (const tCampoLista& item : *listaCampos) {
        // Fields are matched by address, so the list must point to the fields of this same data
        // set; entries that are not marked count as absent. A null list exports every field.
        if (item.Campo == campo && item.Marcado) marcado = true;
      }
      if (!marcado) continue;
    }
    campos.push_back(campo);
  }

  tCursorEspera espera;
  if (barra) barra->Fijar_Maximo(dataSet.RecordCount());
  // Written beside the file and put in its place once whole: a failure or a
  // killed process leaves the old file as it was.
  const fs::path destino(fichero);
  // "datos.txt" is written as "datos.txt.tmp~" in the same folder, so the rename at the end stays
  // within one volume.
  fs::path temporal = destino;
  temporal += ".tmp~";
  try {
    std::ofstream salida(temporal, std::ios::binary | std::ios::trunc);
    if (!salida) throw platform::Exception("No se puede crear el fichero \"" + temporal.string() + "\"");
    if (conCabecera) {
      std::string linea;
      for (size_t i = 0; i < campos.size(); ++i) {
        if (i > 0) linea += separador;
        linea += campos[i]->DisplayName();
      }
      Escribir_Linea(salida, linea);
    }
    // Starts from the first record whatever the current one is, and leaves the data set at its
    // end. A caller that needs its position back has to save it beforehand.
    dataSet.First();
    while (!dataSet.Eof()) {
      if (barra) barra->Avanzar();
      std::string linea;
      for (size_t i = 0; i < campos.size(); ++i) {
        if (i > 0) linea += separador;
        const std::string valor = Valor_En_Una_Linea(campos[i]->Text());
        // With ; and " the text ab goes out as "ab" and the number 12 bare. Without a quote, ab
        // goes out bare but a;b still becomes "a;b", using the forced quote.
        if (comillas != 0 && Es_Texto(*campos[i])) {
          linea += Entre_Comillas(valor, comillas);
        } else if (Necesita_Comillas(valor, separador)) {
          linea += Entre_Comillas(valor, comillasForzadas);
        } else {
          linea += valor;
        }
      }
      Escribir_Linea(salida, linea);
      dataSet.Next();
    }
    // Closing writes out what is still buffered, so the check comes after it; a full disk may show
    // only at this point. The file must also be closed before it is renamed.
    salida.close();
    if (!salida) throw platform::Exception("Error al escribir el fichero \"" + temporal.string() + "\"");
    // Replaces an existing file of that name.
    fs::rename(temporal, destino);
  } catch (...) {
    std::error_code ignorado;
    // The stream was closed when the try block was left, so the file can be removed. The error
    // code keeps a failed removal from throwing and hiding the original exception.
    fs::remove(temporal, ignorado);
    throw;
  }
  return true;
}

// ---- Bulk operations

bool Borrar_Registros_Bds(TKORVEXDatabase& database, const std::string& condicion, bool avisar) {
  // Becomes true as soon as one table accepts the statement, even if no row matched; it stays
  // false when every table refused it or there was none.
  bool correcto = false;
  {
    // Lives in a block of its own, so the wait cursor is gone before a message is shown.
    tCursorEspera espera;
    TKORVEXSession* sesion = database.Session();
    // The session is looked for in three steps: the database's own, the one registered under its
    // session name, then the default one.
    if (!sesion) sesion = korvex::components::GetEngineComponent().FindSession(database.SessionName());
    if (!sesion) sesion = &korvex::components::GetDefaultSession();
    // Remote: the server's list; local: the database folder's data files.
    std::vector<std::string> tablas;
    sesion->GetTableNames(database.DatabaseName(), tablas);
    for (const std::string& tabla : tablas) {
      // A new query for each table, so one that failed leaves nothing behind for the next.
      TKORVEXQuery query;
      try {
        query.SetSessionName(database.SessionName());
        query.SetDatabaseName(database.DatabaseName());
        // The condition is given without the word "where" and must name fields of the tables
        // meant; the table name is quoted for the engine.
        query.SetSQL({"delete from " + korvex::components::QuotedSqlName(tabla), "where " + condicion});
        query.ExecSQL();
        correcto = true;
      } catch (const std::exception&) {
        // A table without the condition's fields is none of this.
      }
    }
  }
  if (avisar) {
    if (correcto) {
      Servicio_Avisos().Mostrar("", "La operación de borrado de registros ha terminado correctamente", taInformacion);
    } else {
      Servicio_Avisos().Mostrar("", "Se ha producido un error durante la operación de borrado de registros",
                                taAtencion);
    }
  }
  return correcto;
}

void Borrar_Tablas_Directorio(const std::string& carpeta) {
  std::error_code error;
  // An empty name is turned away before the folder is looked up, and the error code makes a
  // missing folder a plain return instead of an exception.
  if (carpeta.empty() || !fs::is_directory(carpeta, error)) return;
  std::vector<std::string> ficheros;
  Listar_Ficheros(Ruta_Fichero(carpeta, "*.DAT"), ficheros, false, false, false);
  TKORVEXTable tabla;
  tabla.SetDatabaseName(carpeta);
  for (const std::string& nombre : ficheros) {
    tabla.SetTableName(nombre);
    // The engine deletes each table by name. An exception from it leaves the loop, with the tables
    // not yet reached still in place.
    tabla.DeleteTable();
  }
}

void Borrar_Copias_Obsoletas(const std::string& carpeta, const std::string& mascara, bool seguro) {
  try {
    for (const char* extension : {".BBK", ".DBK", ".IBK", ".BUP", ".IUP", ".DUP"}) {
      // The mask comes without an extension: "*" becomes "*.BBK", then "*.DBK" and so on.
      const std::string ficheros = mascara + extension;
      if (!Borrar_Ficheros(carpeta, ficheros, false, seguro)) {
        // Thrown only to reach the handler below, which reports it. The first extension that fails
        // ends the loop, and the caller is not told.
        throw platform::Exception("No se han podido borrar los ficheros \"" + Ruta_Fichero(carpeta, ficheros) + "\"");
      }
    }
  } catch (const std::exception&) {
    Manejar_Excepcion(std::current_exception(), "Error al borrar copias obsoletas de las bases de datos");
  }
}

namespace {

// The one loop of Compactar_Bds and Reparar_Bds: `operacion` on every table
// of the database, stopping at the first that fails.
bool Recorrer_Bds(TKORVEXDatabase& database, const std::string& mascara, tBarraProgreso* barra,
                  const char* textoError, const std::function<void(TKORVEXTable&)>& operacion) {
  tCursorEspera espera;
  TKORVEXSession* sesion = database.Session();
  if (!sesion) sesion = korvex::components::GetEngineComponent().FindSession(database.SessionName());
  std::vector<std::string> tablas;
  // On a remote session the server lists the tables and the mask serves only for the error text;
  // otherwise, also when no session is found, the mask picks the files.
  if (sesion && sesion->SessionType() == korvex::components::stRemote) {
    sesion->GetTableNames(database.DatabaseName(), tablas);
  } else {
    Listar_Ficheros(mascara, tablas, false, false, false);
  }
  // Nothing to work on counts as a failure, not as an empty success.
  if (tablas.empty()) {
    Servicio_Avisos().Mostrar("", "No existen ficheros asociados con la máscara\r\"" + mascara + "\"", taError);
    return false;
  }
  TKORVEXTable tabla;
  tabla.SetSessionName(database.SessionName());
  tabla.SetDatabaseName(database.DatabaseName());
  // Each table is opened for this object alone, so it must not be open elsewhere; tReindexarBD
  // closes the permanent tables first for that reason.
  tabla.SetExclusive(true);
  if (barra) barra->Fijar_Maximo(static_cast<int>(tablas.size()));
  for (const std::string& nombre : tablas) {
    try {
      tabla.SetTableName(nombre);
      // The bar advances before the work, so it already counts the table in progress.
      if (barra) barra->Avanzar();
      operacion(tabla);
    } catch (const std::exception&) {
      Manejar_Excepcion(std::current_exception(),
                        QString::fromStdString(std::string(textoError) + " \"" + nombre + "\""));
      // Tables handled before the failing one stay compacted or repaired; the later ones are not
      // touched.
      return false;
    }
  }
  return true;
}

}  // namespace

bool Compactar_Bds(TKORVEXDatabase& database, const std::string& mascara, tBarraProgreso* barra, bool sinCopias) {
  // sinCopias is handed on unchanged to OptimizeTable for each table.
  return Recorrer_Bds(database, mascara, barra, "Error al compactar el fichero",
                      [sinCopias](TKORVEXTable& tabla) { tabla.OptimizeTable({}, sinCopias); });
}

bool Reparar_Bds(TKORVEXDatabase& database, const std::string& mascara, tBarraProgreso* barra) {
  // The repair's own answer (whether it found an error) is not used: a
  // table that could be repaired counts as done.
  return Recorrer_Bds(database, mascara, barra, "Error al reparar el fichero",
                      [](TKORVEXTable& tabla) { tabla.RepairTable(false); });
}

void Cambiar_Lenguaje_Bd(TKORVEXTable& tabla, uint32_t idioma, bool conCopias) {
  try {
    // A table already in the language is left alone, which spares rebuilding it.
    if (tabla.GetLocaleID() == idioma) return;
    tabla.FieldDefs().Update();
    tabla.IndexDefs().Update();
    // Starts from the table's present options and changes only the language, so the rebuild keeps
    // the rest.
    TKORVEXTable::TTableOptions opciones = tabla.CurrentTableOptions();
    opciones.LocaleID = idioma;
    // AlterTable takes the opposite flag, to suppress the copies, hence the negation. Errors are
    // reported by the handler and do not reach the caller.
    tabla.AlterTable(opciones, !conCopias);
  } catch (const std::exception&) {
    Manejar_Excepcion(std::current_exception(),
                      QString::fromStdString("Error al cambiar el lenguaje del fichero \"" + tabla.TableName() + "\""));
  }
}

}  // namespace nrv
