// The list builders' SQL texts, the lists reopened on their record, and the
// posts and deletes of a live twin carried into its list.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/esquema_bd.h"
#include "data/modulo_datos.h"
#include "engine/components/korvex_engine.h"
#include "foundation/core/avisos.h"
#include "tests/data/modulo_prueba.h"

namespace nrv {
namespace {

namespace fs = std::filesystem;
using korvex::components::TKORVEXQuery;
using korvex::components::TKORVEXTable;
using platform::dataset::TDataSet;
using platform::dataset::TFieldValue;
using Lineas = std::vector<std::string>;

// Runs the builders of the task, project and client lists against a real test database and
// compares the SQL lines they leave in each query. A fake view hands the builders its grid mode,
// sort and condition, so a case can set them without a screen. Later tests work on open lists: one
// is filtered and sorted anew and must keep its current record, and changes made through the live
// twin must show up in its list. The last test reaches the builders through the module's
// callbacks, which find the view by calling Rejilla_Activa.
class VistaFalsa : public tVistaLista {
 public:
  bool Modo_Rejilla() const override { return modoRejilla; }
  std::string Orden_Vista() const override { return orden; }
  std::string Condicion_Vista() const override { return condicion; }
  void Suspender_Actualizaciones() override { ++suspendida; }
  void Reanudar_Actualizaciones() override { --suspendida; }
  bool modoRejilla = true;
  std::string orden;
  std::string condicion;
  int suspendida = 0;
};

class ConstructorQueries : public prueba::ModuloConBaseDatos {
 protected:
  ConstructorQueries() : ModuloConBaseDatos("nrv_queries", false) {}
  // Rejilla_Activa outlives the test body, and one test points it at a view on its own stack. It
  // is emptied before the base class tears the module down, so nothing can call into a view that
  // is gone.
  void TearDown() override {
    Rejilla_Activa = nullptr;
    ModuloConBaseDatos::TearDown();
  }
  // "title|text" of every message.
  std::vector<std::string> Textos() const {
    // Title and text are joined by a bar, so a message without a title starts with the bar itself,
    // as in "|Callback_Filtro_Externo ...".
    std::vector<std::string> textos;
    for (const auto& a : avisos.avisos) textos.push_back((a.Titulo + "|" + a.Mensaje).toStdString());
    return textos;
  }
  // Adds the task through a table component of its own, on the session and database names the
  // module uses, so no list of the module is moved. IdRegistro is not set here; the tests count on
  // the tasks being numbered 1, 2, 3 in the order they are added.
  void AltaTarea(const std::string& descripcion, int equipo, int evento) {
    TKORVEXTable tareas;
    tareas.SetSessionName(NombreSesionBds);
    tareas.SetDatabaseName(NombreBaseDatosBds);
    tareas.SetTableName("BdTareas");
    tareas.Open();
    tareas.Append();
    tareas.FieldByName("Descripcion").SetAsString(descripcion);
    tareas.FieldByName("pEquipo").SetAsInteger(equipo);
    tareas.FieldByName("pEvento").SetAsInteger(evento);
    tareas.Post();
  }
  // Walks the dataset to its end and leaves it there, so a check of the current record has to come
  // before this call.
  static std::string Descripciones(TDataSet& datos) {
    std::string texto;
    for (datos.First(); !datos.Eof(); datos.Next()) texto += datos.FieldByName("Descripcion").AsString() + ";";
    return texto;
  }

};

// Each case gives the filters and sort on one side and the exact SQL lines on the other. A lone
// condition stands bare, while two are each put in parentheses and joined by "and".
TEST_F(ConstructorQueries, ListBuildersWriteTheSqlOfTheFiltersAndSortsOfTheMoment) {
  struct Caso {
    const char* nombre;
    int lista;  // 0 tasks, 1 projects, 2 clients
    bool conVista, modoRejilla;
    const char* orden;
    const char* condicionVista;
    const char* externo;
    Lineas sql;
  };
  // Joins follow a fixed table order, not the order of the sort: "sCliente DESC, sEquipo ASC"
  // still joins BdEquipos as b before BdClientes as d. NOCASE is expected after an ascending
  // sNombre or a closing ascending Descripcion, but not after sNombre DESC.
  const Caso casos[] = {
      {"no view", 0, false, false, "", "", "", {"select * from BdTareas"}},
      {"external filter", 0, false, false, "", "", "pEquipo = 2", {"select * from BdTareas", "where pEquipo = 2"}},
      {"view not in grid mode: no sort, its condition", 0, true, false, "sEquipo ASC", "Estado = 1", "pEquipo = 2",
       {"select * from BdTareas", "where (pEquipo = 2) and (Estado = 1)"}},
      {"event sorted by its name", 0, true, true, "pEvento ASC", "", "",
       {"select a.*, e.sEvento as sEvento from BdTareas as a left outer join BdEventosImg as e on (a.pEvento = "
        "e.IdRegistro) ",
        "order by sEvento ASC"}},
      {"two joins in table order", 0, true, true, "sCliente DESC, sEquipo ASC", "", "",
       {"select a.*, b.sNombre as sEquipo, d.sNombre as sCliente from BdTareas as a left outer join BdEquipos as b "
        "on (a.pEquipo = b.IdRegistro) left outer join BdClientes as d on (a.pCliente = d.IdRegistro) ",
        "order by sCliente DESC, sEquipo ASC"}},
      {"tasks' default order without case", 0, true, true, "FechaIniActual ASC, Descripcion ASC", "", "",
       {"select * from BdTareas", "order by FechaIniActual ASC, Descripcion ASC NOCASE"}},
      {"projects by name", 1, true, true, "sNombre ASC", "", "",
       {"select * from BdProyectos", "order by sNombre ASC NOCASE"}},
      {"projects by name descending", 1, true, true, "sNombre DESC", "", "",
       {"select * from BdProyectos", "order by sNombre DESC"}},
      {"projects by client", 1, true, true, "sCliente ASC", "", "",
       {"select a.*, b.sNombre as sCliente from BdProyectos as a left outer join BdClientes as b on (a.pCliente = "
        "b.IdRegistro) ",
        "order by sCliente ASC"}},
      {"clients by country", 2, true, true, "sPais ASC", "", "fPrueba = True",
       {"select a.*, b.Pais as sPais from BdClientes as a left outer join BdPaises as b on (a.pPais = b.IdRegistro) ",
        "where fPrueba = True", "order by sPais ASC"}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    VistaFalsa vista;
    vista.modoRejilla = caso.modoRejilla;
    vista.orden = caso.orden;
    vista.condicion = caso.condicionVista;
    tVistaLista* v = caso.conVista ? &vista : nullptr;
    // The same filter goes into all three lists; the case then runs one builder, so the other two
    // values have no effect on its result.
    modulo->FiltroExternoTareas = modulo->FiltroExternoProyectos = modulo->FiltroExternoClientes = caso.externo;
    TKORVEXQuery* lista = caso.lista == 0 ? modulo->QryTareas : caso.lista == 1 ? modulo->QryProyectos
                                                                               : modulo->QryClientes;
    if (caso.lista == 0) modulo->Construir_Query_Tareas(*lista, v);
    if (caso.lista == 1) modulo->Construir_Query_Proyectos(*lista, v);
    if (caso.lista == 2) modulo->Construir_Query_Clientes(*lista, v);
    EXPECT_EQ(lista->SQL(), caso.sql);
    // A closed list stays closed, and the engine reads the text.
    EXPECT_FALSE(lista->Active());
    EXPECT_NO_THROW(lista->Open());
    // The module's lists are shared by the cases. Left open, this one would break the closed-list
    // check of the next case that uses it.
    lista->Close();
  }
}

// The tasks become records 1 (b, team 3), 2 (A, team 2) and 3 (c, team 2). The filter on team 2
// therefore drops record 1 and keeps 2 and 3.
TEST_F(ConstructorQueries, AnOpenListIsReopenedOnItsRecordSortedAsAsked) {
  AltaTarea("b tarea", 3, 21);
  AltaTarea("A tarea", 2, 6);
  AltaTarea("c tarea", 2, 12);
  int desplazamientos = 0;
  modulo->QryTareas->AfterScroll = [&](TDataSet&) { ++desplazamientos; };
  modulo->QryTareas->Open();
  ASSERT_TRUE(modulo->QryTareas->Locate("IdRegistro", {TFieldValue(int64_t{3})}));

  // Opening and locating may already have fired AfterScroll, so the count restarts to measure the
  // filter call alone.
  desplazamientos = 0;
  // Sort 2 is by description, and the true flag makes the module remember both sort and filter in
  // OrdenTareas and FiltroTareas.
  modulo->Filtrar_Query_Tareas(*modulo->QryTareas, 2, true, "pEquipo = 2");
  EXPECT_EQ(modulo->QryTareas->SQL(), (Lineas{"select * from BdTareas", "where pEquipo = 2",
                                              "order by Descripcion NOCASE"}));
  EXPECT_EQ(modulo->OrdenTareas, 2);
  EXPECT_EQ(modulo->FiltroTareas, "pEquipo = 2");
  // "A tarea" (record 2) sorts first, so a list merely reopened would stand on 2. Finding 3 shows
  // that the list went back to its former record.
  EXPECT_EQ(modulo->QryTareas->FieldByName("IdRegistro").AsInteger(), 3);
  EXPECT_GE(desplazamientos, 1);  // the last one once the controls are back
  EXPECT_FALSE(modulo->QryTareas->ControlsDisabled());
  EXPECT_EQ(Descripciones(*modulo->QryTareas), "A tarea;c tarea;");

  // Not remembered; the order by team keeps the task's place.
  modulo->Filtrar_Query_Tareas(*modulo->QryTareas, 3, false, "");
  EXPECT_EQ(modulo->QryTareas->SQL(), (Lineas{"select * from BdTareas", "order by pEquipo, FechaIniActual"}));
  // The call above passed sort 3 with the flag false, so the remembered sort is still 2.
  EXPECT_EQ(modulo->OrdenTareas, 2);

  // Sorted by the event's name through the join: Reunión (21), Trabajo (6), Mantenimiento (12).
  VistaFalsa vista;
  vista.orden = "pEvento ASC";
  modulo->Construir_Query_Tareas(*modulo->QryTareas, &vista);
  // By event name the order is Mantenimiento (c), Reunión (b), Trabajo (A). Sorting by the numbers
  // in pEvento would have given A, c, b instead.
  EXPECT_EQ(Descripciones(*modulo->QryTareas), "c tarea;b tarea;A tarea;");
}

TEST_F(ConstructorQueries, TwinsHoldTheListsRecordsAndCarryChangesBack) {
  AltaTarea("una", 2, 6);
  AltaTarea("otra", 3, 6);
  // The list is still closed here, so the filter only writes its text and the test opens it
  // itself. It then holds "una" alone, since "otra" belongs to team 3.
  modulo->Filtrar_Query_Tareas(*modulo->QryTareas, 0, false, "pEquipo = 2");
  modulo->QryTareas->Open();
  TKORVEXQuery& vivo = *modulo->QryTareasVivo;
  // With 0 the twin takes over the filter of its list; with 3, further down, it gets the whole
  // table.
  modulo->Preparar_Query_Funcion(fnTareas, 0, vivo);
  EXPECT_EQ(vivo.SQL(), (Lineas{"select * from BdTareas", "where pEquipo = 2"}));
  modulo->Preparar_Query_Funcion(fnTareas, 3, vivo);
  EXPECT_EQ(vivo.SQL(), (Lineas{"select * from BdTareas"}));

  vivo.Open();
  vivo.Append();
  vivo.FieldByName("Descripcion").SetAsString("nueva");
  vivo.FieldByName("pEquipo").SetAsInteger(2);
  vivo.Post();
  // The list was not reopened by the test: the twin's post alone brought in the new task, which
  // fits the filter on team 2.
  EXPECT_EQ(Descripciones(*modulo->QryTareas), "una;nueva;");

  // A post whose twin then moved on is still carried by the remembered key.
  ASSERT_TRUE(vivo.Locate("Descripcion", {TFieldValue(std::string("una"))}));
  vivo.Edit();
  vivo.FieldByName("Descripcion").SetAsString("cambiada");
  // "una" was added first, so its key is 1. Key and stamp are set by hand to stand for a post
  // noted earlier.
  modulo->IdRegistroASincronizar = 1;
  modulo->FechaModifASincronizar = 12345;  // the twin's stamp differs
  vivo.Post();
  EXPECT_EQ(Descripciones(*modulo->QryTareas), "cambiada;nueva;");
  // -1 means that no key is noted. Carrying the change uses up the key, so a later change cannot
  // be applied to this record by mistake.
  EXPECT_EQ(modulo->IdRegistroASincronizar, -1);

  ASSERT_TRUE(vivo.Locate("Descripcion", {TFieldValue(std::string("nueva"))}));
  // No key is set by hand here, yet the delete reaches the list without a message, so the module
  // itself notes the key in the course of the delete.
  vivo.Delete();
  EXPECT_EQ(Descripciones(*modulo->QryTareas), "cambiada;");
  EXPECT_TRUE(Textos().empty());

  // A delete with no key noted is reported.
  modulo->IdRegistroASincronizar = -1;
  // The handler is called directly, with no delete before it, to reach the branch where the key is
  // still -1.
  modulo->QryVivo_AfterDelete(vivo);
  ASSERT_EQ(Textos().size(), 1u);
  EXPECT_EQ(Textos()[0], "|Se ha producido el siguiente error al grabar el registro:\r\rIdRegistroASincronizar = -1");
}

TEST_F(ConstructorQueries, CallbacksRefuseQueriesTheyDoNotKnow) {
  VistaFalsa vista;
  vista.orden = "sNombre ASC";
  Rejilla_Activa = [&vista] { return &vista; };
  modulo->Callback_Construir_Query(*modulo->QryClientes);
  EXPECT_EQ(modulo->QryClientes->SQL(), (Lineas{"select * from BdClientes", "order by sNombre ASC NOCASE"}));

  modulo->FiltroExternoProyectos = "pCliente = 2";
  // A starting value that differs from the filter shows that the callback really writes its
  // result.
  std::string filtro = "antes";
  modulo->Callback_Filtro_Externo(*modulo->QryProyectos, filtro);
  EXPECT_EQ(filtro, "pCliente = 2");

  // QryAux is none of the three lists. Both callbacks must leave its text and the caller's filter
  // as they were and give one message each.
  const Lineas sqlAux = modulo->QryAux->SQL();
  modulo->Callback_Construir_Query(*modulo->QryAux);
  modulo->Callback_Filtro_Externo(*modulo->QryAux, filtro);
  EXPECT_EQ(filtro, "pCliente = 2");
  EXPECT_EQ(modulo->QryAux->SQL(), sqlAux);
  EXPECT_EQ(Textos(),
            (std::vector<std::string>{"Error|Callback_Construir_Query recibió como parámetro un Query equivocado",
                                      "|Callback_Filtro_Externo recibió como parámetro un Query equivocado"}));
}

}  // namespace
}  // namespace nrv
