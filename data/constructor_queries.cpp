// Query builders of the lists and the live twin queries: the SQL of the
// task, project and client lists rebuilt from the filters and sorts of the
// moment, and the posts and deletes of a twin carried back into its list.
#include <iterator>
#include <string>
#include <vector>

#include "data/modulo_datos.h"
#include "data/util_korvex.h"
#include "foundation/core/avisos.h"
#include "foundation/core/cursor_espera.h"
#include "foundation/core/nombres_bd.h"

namespace nrv {

using korvex::components::TKORVEXQuery;
using platform::dataset::TDataSet;
using platform::dataset::TFieldValue;

// The accessor may be empty or return null. The callers below treat both as "no view", which gives
// a list without the view's ordering or condition.
std::function<tVistaLista*()> Rejilla_Activa;

namespace {

// A joined column the engine must sort by: when the view's ordering names
// `Columna` (followed by a blank), `Campo` is selected from `Tabla` joined
// on `Enlace`.
struct tUnion {
  // The trailing blank is part of the match: "sPais ASC" is recognised, while a bare "sPais" at
  // the end of an ordering is not.
  const char* Columna;
  // Must end in ", ", because ConstruirLista strings the fields together and then cuts the last
  // two characters.
  const char* Campo;
  // Holds one "%s" for the table and ends in a blank, so that several joins can follow one
  // another.
  const char* Union;
  const char* Tabla;
};

constexpr tUnion kUnionesProyectos[] = {
    {"sCliente ", "b.sNombre as sCliente, ", "left outer join %s as b on (a.pCliente = b.IdRegistro) ", "BdClientes"}};
constexpr tUnion kUnionesClientes[] = {
    {"sPais ", "b.Pais as sPais, ", "left outer join %s as b on (a.pPais = b.IdRegistro) ", "BdPaises"}};
// Several of these joins can meet in one statement, so each has its own alias, b to f; a is the
// list's own table.
constexpr tUnion kUnionesTareas[] = {
    {"sEquipo ", "b.sNombre as sEquipo, ", "left outer join %s as b on (a.pEquipo = b.IdRegistro) ", "BdEquipos"},
    {"sProyecto ", "c.sNombre as sProyecto, ", "left outer join %s as c on (a.pProyecto = c.IdRegistro) ",
     "BdProyectos"},
    {"sCliente ", "d.sNombre as sCliente, ", "left outer join %s as d on (a.pCliente = d.IdRegistro) ", "BdClientes"},
    {"pEvento ", "e.sEvento as sEvento, ", "left outer join %s as e on (a.pEvento = e.IdRegistro) ", "BdEventosImg"},
    {"sCreadaPor ", "f.sNombre as sCreadaPor, ", "left outer join %s as f on (a.pCreadaPor = f.IdRegistro) ",
     "BdEquipos"}};

// Replaces the first "%s" only. The format must contain one, since otherwise replace throws
// std::out_of_range.
std::string Formatear(const char* formato, const std::string& valor) {
  std::string texto = formato;
  texto.replace(texto.find("%s"), 2, valor);
  return texto;
}

// The record a list stands on (-1 when it has none) and closes it; after
// the work, reopens it there. Controls stay disabled meanwhile (unless the
// caller had them so), and the after-scroll handler runs once at the end
// when the list is open with its controls enabled, also after a failure.
class tReconstruccion {
 public:
  explicit tReconstruccion(TKORVEXQuery& query) : query_(query), cursor_(crSQLWait) {
    // Remembers whether this object did the disabling, so that the destructor does not enable
    // controls the caller had disabled itself.
    desactivadas_ = !query_.ControlsDisabled();
    if (desactivadas_) query_.DisableControls();
    abierta_ = query_.Active();
    if (abierta_) {
      // The key has to be read before Close, while the list still stands on its record.
      if (!query_.IsEmpty()) clave_ = query_.FieldByName("IdRegistro").AsInteger();
      query_.Close();
    }
  }
  ~tReconstruccion() {
    if (desactivadas_) query_.EnableControls();
    if (query_.Active() && !query_.ControlsDisabled() && query_.AfterScroll) query_.AfterScroll(query_);
  }
  // A copy would enable the controls and run the scroll handler a second time.
  tReconstruccion(const tReconstruccion&) = delete;
  tReconstruccion& operator=(const tReconstruccion&) = delete;

  // A list that was closed at the start stays closed and only gets its new SQL. When the old
  // record no longer passes the filter, Locate finds nothing and the list stays where Open left
  // it.
  void Reabrir() {
    if (!abierta_) return;
    query_.Open();
    if (clave_ > 0) query_.Locate("IdRegistro", {TFieldValue(clave_)});
  }

 private:
  TKORVEXQuery& query_;
  tCursorEspera cursor_;
  bool desactivadas_ = false;
  bool abierta_ = false;
  int64_t clave_ = -1;
};

// Builds the statement in the order select, where, order by, and joins only the tables the
// ordering needs. For clients ordered by "sPais ASC" it gives "select a.*, b.Pais as sPais from
// BdClientes as a left outer join BdPaises as b on (a.pPais = b.IdRegistro)" and "order by sPais
// ASC".
void ConstruirLista(TKORVEXQuery& lista, tVistaLista* vista, const std::string& tabla, const std::string& externo,
                    const tUnion* uniones, size_t numUniones, const char* ordenSinCaso) {
  tReconstruccion reconstruccion(lista);
  lista.SetSQL({});
  std::string orden;
  std::string columnas;
  std::string joins;
  // Outside grid mode the ordering stays empty, so there are neither joins nor an "order by".
  if (vista && vista->Modo_Rejilla()) {
    orden = vista->Orden_Vista();
    for (size_t i = 0; i < numUniones; ++i) {
      const tUnion& u = uniones[i];
      if (orden.find(u.Columna) == std::string::npos) continue;
      columnas += u.Campo;
      joins += Formatear(u.Union, u.Tabla);
      // The event's name, not its key, orders the list.
      if (std::string(u.Columna) == "pEvento ") orden.replace(orden.find("pEvento "), 8, "sEvento ");
    }
  }
  std::vector<std::string> sql;
  if (!columnas.empty()) {
    columnas.resize(columnas.size() - 2);
    // The first "%s" here is the one after "from": the fields before it carry none, and those of
    // the joins are already filled in.
    sql.push_back(Formatear(("select a.*, " + columnas + " from %s as a " + joins).c_str(), tabla));
  } else {
    sql.push_back("select * from " + tabla);
  }
  std::string condicion = externo;
  if (vista) Anadir_Condicion_Filtro(vista->Condicion_Vista(), condicion);
  // A condition of blanks alone counts as none; a "where" with nothing after it would be invalid
  // SQL.
  if (condicion.find_first_not_of(' ') != std::string::npos) sql.push_back("where " + condicion);
  if (!orden.empty()) {
    // Only an ordering exactly equal to ordenSinCaso gets the suffix, and it applies to the last
    // column: "FechaIniActual ASC, Descripcion ASC" becomes "FechaIniActual ASC, Descripcion ASC
    // NOCASE".
    if (orden == ordenSinCaso) orden += " NOCASE";
    sql.push_back("order by " + orden);
  }
  lista.SetSQL(sql);
  reconstruccion.Reabrir();
}

}  // namespace

void TFormModuloDatos::Conectar_Constructor_Queries() {
  for (TKORVEXQuery* vivo : {QryTareasVivo, QryProyectosVivo, QryClientesVivo}) {
    vivo->AfterPost = [this](TDataSet& d) { QryVivo_AfterPost(d); };
    vivo->BeforeDelete = [this](TDataSet& d) { QryVivo_BeforeDelete(d); };
    vivo->AfterDelete = [this](TDataSet& d) { QryVivo_AfterDelete(d); };
  }
}

void TFormModuloDatos::Filtrar_Query_Tareas(TKORVEXQuery& query, int orden, bool recordar,
                                            const std::string& condicion) {
  // With recordar false the query is rebuilt without touching the remembered order and filter.
  if (recordar) {
    OrdenTareas = static_cast<uint8_t>(orden);
    FiltroTareas = condicion;
  }
  tReconstruccion reconstruccion(query);
  std::vector<std::string> sql{"select * from BdTareas"};
  if (!condicion.empty()) sql.push_back("where " + condicion);
  switch (orden) {
    case 0: sql.push_back("order by IdRegistro"); break;
    case 1: sql.push_back("order by FechaIniActual, Descripcion NOCASE"); break;
    case 2: sql.push_back("order by Descripcion NOCASE"); break;
    case 3: sql.push_back("order by pEquipo, FechaIniActual"); break;
    // Any other order number leaves the statement without an "order by".
    default: break;
  }
  query.SetSQL(sql);
  reconstruccion.Reabrir();
}

// Gives query the rows the function's list shows, in no particular order: the list's filter and
// conditions are kept, its joins and sort dropped.
void TFormModuloDatos::Preparar_Query_Funcion(int codigo, int modo, TKORVEXQuery& query) {
  const std::string seleccion = "select * from " + Nombre_Bd(codigo);
  auto* lista = dynamic_cast<TKORVEXQuery*>(Bd_Funcion(codigo));
  // The cast gives null when the function's data set is missing or is not a query. Then, as with
  // modo 3 or a closed list, the whole table is selected.
  if (modo == 3 || !lista || !lista->Active()) {
    query.SetFiltered(false);
    query.SetSQL({seleccion});
    return;
  }
  query.SetFilter(lista->Filter());
  query.SetFiltered(lista->Filtered());
  std::vector<std::string> sql = lista->SQL();
  if (sql.empty()) sql.push_back(seleccion);
  // The first line holds the select with its joined columns. Replacing it removes columns such as
  // sPais, so an "order by" naming them has to go too.
  sql[0] = seleccion;
  const int orden = Linea_Order_By_Query(*lista);
  // Index 0 is the select just written, so only a later line may be erased.
  if (orden > 0 && static_cast<size_t>(orden) < sql.size()) sql.erase(sql.begin() + orden);
  query.SetSQL(sql);
}

void TFormModuloDatos::Reiniciar_Query_Funcion(int codigo, TKORVEXQuery& query) {
  query.SetSQL({"select * from " + Nombre_Bd(codigo)});
  query.SetFiltered(false);
  query.SetFilter("");
}

void TFormModuloDatos::Construir_Query_Proyectos(TKORVEXQuery& lista, tVistaLista* vista) {
  ConstruirLista(lista, vista, "BdProyectos", FiltroExternoProyectos, kUnionesProyectos, std::size(kUnionesProyectos),
                 "sNombre ASC");
}

void TFormModuloDatos::Construir_Query_Clientes(TKORVEXQuery& lista, tVistaLista* vista) {
  ConstruirLista(lista, vista, "BdClientes", FiltroExternoClientes, kUnionesClientes, std::size(kUnionesClientes),
                 "sNombre ASC");
}

void TFormModuloDatos::Construir_Query_Tareas(TKORVEXQuery& lista, tVistaLista* vista) {
  ConstruirLista(lista, vista, "BdTareas", FiltroExternoTareas, kUnionesTareas, std::size(kUnionesTareas),
                 "FechaIniActual ASC, Descripcion ASC");
}

// The list is recognised by its address, so only the module's own three list queries are accepted;
// any other gets a notice and keeps its SQL.
void TFormModuloDatos::Callback_Construir_Query(TKORVEXQuery& query) {
  tVistaLista* vista = Rejilla_Activa ? Rejilla_Activa() : nullptr;
  if (&query == QryProyectos) return Construir_Query_Proyectos(query, vista);
  if (&query == QryClientes) return Construir_Query_Clientes(query, vista);
  if (&query == QryTareas) return Construir_Query_Tareas(query, vista);
  Servicio_Avisos().Mostrar("Error", "Callback_Construir_Query recibió como parámetro un Query equivocado",
                            taAtencion);
}

void TFormModuloDatos::Callback_Filtro_Externo(TKORVEXQuery& query, std::string& filtro) {
  if (&query == QryProyectos) {
    filtro = FiltroExternoProyectos;
  } else if (&query == QryClientes) {
    filtro = FiltroExternoClientes;
  } else if (&query == QryTareas) {
    filtro = FiltroExternoTareas;
  } else {
    // filtro keeps the value the caller gave it.
    Servicio_Avisos().Mostrar("", "Callback_Filtro_Externo recibió como parámetro un Query equivocado", taAtencion);
  }
}

void TFormModuloDatos::QryVivo_BeforeDelete(TDataSet& dataSet) {
  // Once the record is deleted its key can no longer be read from the twin, so it is kept here for
  // QryVivo_AfterDelete.
  IdRegistroASincronizar = static_cast<int32_t>(dataSet.FieldByName("IdRegistro").AsInteger());
}

void TFormModuloDatos::QryVivo_AfterDelete(TDataSet& dataSet) {
  if (IdRegistroASincronizar == -1) {
    Servicio_Avisos().Mostrar(
        "", "Se ha producido el siguiente error al grabar el registro:\r\rIdRegistroASincronizar = -1", taAtencion);
    return;
  }
  auto& vivo = dynamic_cast<TKORVEXQuery&>(dataSet);
  const int64_t clave = IdRegistroASincronizar;
  // -1 means that nothing is pending. It is reset before replicating, so a failure there does not
  // leave an old key for the next post.
  IdRegistroASincronizar = -1;
  if (TKORVEXQuery* maestro = Buscar_Query_Original(vivo))
    Replicar_Registro_Queries_Similares(vivo, *maestro, "IdRegistro", clave);
}

void TFormModuloDatos::QryVivo_AfterPost(TDataSet& dataSet) {
  auto& vivo = dynamic_cast<TKORVEXQuery&>(dataSet);
  TKORVEXQuery* maestro = Buscar_Query_Original(vivo);
  // The pending key is taken and cleared before any return, so it serves this post at most.
  const int64_t pendiente = IdRegistroASincronizar;
  IdRegistroASincronizar = -1;
  if (!maestro || !maestro->Active()) return;
  tVistaLista* vista = Rejilla_Activa ? Rejilla_Activa() : nullptr;
  if (vista) vista->Suspender_Actualizaciones();
  try {
    // A matching modification date selects the record the twin stands on; otherwise the pending
    // key is used, and without one nothing is replicated.
    if (vivo.FieldByName("FechaModif").AsDateTime() == FechaModifASincronizar) {
      Replicar_Registro_Queries_Similares(vivo, *maestro, "IdRegistro", vivo.FieldByName("IdRegistro").AsInteger());
    } else if (pendiente != -1) {
      Replicar_Registro_Queries_Similares(vivo, *maestro, "IdRegistro", pendiente);
    }
  } catch (...) {
    // The view's updates must resume on failure too, or the grid would stay suspended.
    if (vista) vista->Reanudar_Actualizaciones();
    throw;
  }
  if (vista) vista->Reanudar_Actualizaciones();
}

}  // namespace nrv
