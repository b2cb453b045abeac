// The data module over a database made by the schema builder: every data
// set opens with its declared fields, the labels fixed at creation, the
// module-code maps, the fields offered to lists and the last key of a table.
#include "data/modulo_datos.h"


#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "data/esquema_bd.h"
#include "platform/dataset/fields.h"
#include "tests/data/modulo_prueba.h"

namespace nrv {
namespace {

namespace fs = std::filesystem;
using namespace platform::dataset;
using korvex::components::TComponent;
using korvex::components::TKORVEXDBDataSet;
using korvex::components::TKORVEXQuery;
using korvex::components::TKORVEXTable;

class ModuloDatos : public prueba::ModuloConBaseDatos {
 protected:
  // Dereferences Campo of every entry, so it must not be given a list that still holds an entry
  // with a null field, such as the "resto" entry the list test starts from.
  std::vector<std::string> Nombres(const std::vector<tCampoLista>& lista) {
    std::vector<std::string> nombres;
    for (const tCampoLista& item : lista) nombres.push_back(item.Campo->FieldName());
    return nombres;
  }
  // Compares whole names with case, which is what lets the tests tell a raw field such as "Tipo"
  // from its shown partner "sTipo".
  static bool Contiene(const std::vector<std::string>& nombres, const std::string& nombre) {
    return std::find(nombres.begin(), nombres.end(), nombre) != nombres.end();
  }
};

TEST_F(ModuloDatos, EveryDataSetOfTheDatabaseOpensWithItsDeclaredFields) {
  for (TKORVEXDBDataSet* dataSet : modulo->DataSets()) {
    SCOPED_TRACE(dataSet->TComponent::Name());
    // Data sets of the "Memory" database and QryAux are skipped before opening, so nothing in this
    // test holds for them. A new data set is checked automatically once DataSets() returns it, and
    // needs a schema table unless it is skipped here.
    if (dataSet->DatabaseName() == "Memory" || dataSet == modulo->QryAux) continue;
    ASSERT_NO_THROW(dataSet->Open());
    // The declared data fields are columns of the table, with its types.
    const std::string nombreTabla = dynamic_cast<TKORVEXTable*>(dataSet)
                                        ? dynamic_cast<TKORVEXTable*>(dataSet)->TableName()
                                        : "Bd" + dataSet->TComponent::Name().substr(3, dataSet->TComponent::Name().find("Vivo") - 3);
    // A table gives its own TableName. For a query the name is built from the component name: drop
    // three characters, cut at "Vivo", put "Bd" in front. QryTareasVivo has "Vivo" at position 9,
    // so substr(3, 6) gives "Tareas" and the result is "BdTareas". Without "Vivo", find returns
    // npos, and npos - 3 is still far past the end, so the whole rest of the name is taken.
    const tTablaEsquema* tabla = Buscar_Tabla_Esquema(nombreTabla);
    ASSERT_NE(tabla, nullptr) << nombreTabla;
    for (int i = 0; i < dataSet->FieldCount(); ++i) {
      const TField& campo = dataSet->Field(i);
      // Only data fields have a column behind them. Lookup and calculated fields are passed over,
      // or the search below would find no column for them.
      if (campo.FieldKind() != fkData) continue;
      SCOPED_TRACE(campo.FieldName());
      const tCampoEsquema* columna = nullptr;
      for (const tCampoEsquema& c : tabla->Campos) {
        if (campo.FieldName() == c.Nombre) columna = &c;
      }
      // A fatal assertion, because the pointer is dereferenced just below. It ends the whole test,
      // so data sets after the failing one go unchecked.
      ASSERT_NE(columna, nullptr);
      if (columna->Tipo == ftString) {
        EXPECT_EQ(campo.Size(), columna->Tamano);
      }
      // The declared type is compared only for columns that are neither ftAutoInc nor ftInteger. A
      // field over one of those two may declare a different type without failing here.
      const bool entero = columna->Tipo == ftAutoInc || columna->Tipo == ftInteger;
      if (!entero) {
        EXPECT_EQ(campo.DataType(), columna->Tipo);
      }
    }
    dataSet->Close();
  }
}

TEST_F(ModuloDatos, LookupFieldsShowTheLinkedRecord) {
  // Opens just the two tables it needs, the groups before the teams, so that sGrupo can be read on
  // the first team.
  modulo->TblGruposUsuarios->Open();
  modulo->TblEquipos->Open();
  modulo->TblEquipos->First();
  EXPECT_EQ(modulo->TblEquipos->FieldByName("sNombre").AsString(), "General");
  EXPECT_EQ(modulo->TblEquipos->FieldByName("sGrupo").AsString(), "General");
  EXPECT_FALSE(modulo->TblEquipos->Filtered());
  // The filter text and its switch are separate. The table carries this condition from the start,
  // yet it hides no record while Filtered() is false.
  EXPECT_EQ(modulo->TblEquipos->Filter(), "idregistro = 6");
}

// No data set is opened here: the labels, masks and alignments belong to the field objects, and
// must already be right while the data sets are closed.
TEST_F(ModuloDatos, LabelsAreFixedByFieldNameWhenTheModuleIsMade) {
  // Declared "Cliente", "Equipo", "Proyecto": every sNombre shows "Nombre".
  EXPECT_EQ(modulo->QryClientes->FieldByName("sNombre").DisplayLabel(), "Nombre");
  EXPECT_EQ(modulo->TblEquipos->FieldByName("sNombre").DisplayLabel(), "Nombre");
  EXPECT_EQ(modulo->TblBlobs->FieldByName("sNombre").DisplayLabel(), "Nombre");
  EXPECT_EQ(modulo->QryTareas->FieldByName("mDocRtf").DisplayLabel(), "Documento RTF");
  EXPECT_EQ(modulo->QryTareas->FieldByName("FechaCreacion").DisplayLabel(), "Creado");
  EXPECT_EQ(modulo->QryTareas->FieldByName("fHojaCalc").DisplayLabel(), "Hoja de cálculo");
  // Names compare with case: a field "Notas" keeps its own label.
  EXPECT_EQ(modulo->QryTareas->FieldByName("Notas").DisplayName(), "Notas");
  EXPECT_EQ(modulo->QryTareas->FieldByName("Descripcion").DisplayLabel(), "Descripción");
  // The cast to a reference throws std::bad_cast if the field is of another class, so this line
  // also checks that fBlobOle is a boolean field.
  auto& ole = dynamic_cast<TBooleanField&>(modulo->QryTareas->FieldByName("fBlobOle"));
  EXPECT_EQ(ole.DisplayValues(), "Sí;No");
  EXPECT_EQ(modulo->QryTareas->FieldByName("FechaEspIni").EditMask(), "!99/99/9999;1;_");
  EXPECT_EQ(modulo->QryTareas->FieldByName("PorcHecho").Alignment(), taLeftJustify);
  EXPECT_EQ(modulo->QryTareas->FieldByName("Dias").Alignment(), taCenter);
  EXPECT_EQ(dynamic_cast<TNumericField&>(modulo->TblEstadisticas->FieldByName("NumTareasAnuladasPorc")).DisplayFormat(),
            "##0.00 %");
}

TEST_F(ModuloDatos, ModuleCodesMapToDataSetsAndBack) {
  struct Caso {
    int codigo;
    TDataSet* dataSet;
    TDataSource* fuente;
  };
  // Both lookups ignore bit 128: 130 is 128 + 2 and leads to the tasks like 2, and 6 | 128 is 134
  // and leads to the teams like 6. Codes 0, 1 and 10 have neither a data set nor a source, so
  // callers must expect null.
  const Caso casos[] = {{2, modulo->QryTareas, &modulo->DsTareas},
                        {3, modulo->QryTareas, &modulo->DsTareas},
                        {130, modulo->QryTareas, &modulo->DsTareas},
                        {4, modulo->QryProyectos, &modulo->DsProyectos},
                        {5, modulo->QryClientes, &modulo->DsClientes},
                        {6 | 128, modulo->TblEquipos, &modulo->DsEquipos},
                        {7, modulo->TblTrabajos, &modulo->DsTrabajos},
                        {8, modulo->TblEstadisticas, &modulo->DsEstadisticas},
                        {9, modulo->TblFacturacion, &modulo->DsFacturacion},
                        {0, nullptr, nullptr},
                        {1, nullptr, nullptr},
                        {10, nullptr, nullptr}};
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.codigo);
    EXPECT_EQ(modulo->Bd_Funcion(caso.codigo), caso.dataSet);
    EXPECT_EQ(modulo->Ds_Funcion(caso.codigo), caso.fuente);
  }
  // The way back is not an exact inverse. Codes 2 and 3 both lead to the tasks, but their live
  // twin answers 3. The history answers 1, although Bd_Funcion(1) is null, and a table without a
  // code answers 0.
  EXPECT_EQ(modulo->Funcion_Bd(modulo->QryTareasVivo), 3);
  EXPECT_EQ(modulo->Funcion_Bd(modulo->QryClientesVivo), 5);
  EXPECT_EQ(modulo->Funcion_Bd(modulo->TblHistorial), 1);
  EXPECT_EQ(modulo->Funcion_Bd(modulo->TblPaises), 0);

  EXPECT_EQ(TFormModuloDatos::Campo_Descripcion_Funcion(3), "Descripcion");
  EXPECT_EQ(TFormModuloDatos::Campo_Descripcion_Funcion(130), "sDescripcion");  // unmasked
  EXPECT_EQ(TFormModuloDatos::Campo_Descripcion_Funcion(9), "sNombre");
  EXPECT_EQ(TFormModuloDatos::Campos_Orden_Funcion(1), "Fecha");
  EXPECT_EQ(TFormModuloDatos::Campos_Orden_Funcion(3), "FechaIniActual;Descripcion");
  EXPECT_EQ(TFormModuloDatos::Campos_Orden_Funcion(5), "SNombre");
  EXPECT_EQ(TFormModuloDatos::Campos_Orden_Funcion(2), "Descripcion");
  EXPECT_EQ(TFormModuloDatos::Campo_Notas_Funcion(3), "Notas");
  EXPECT_EQ(TFormModuloDatos::Campo_Notas_Funcion(4), "mNotas");
  EXPECT_EQ(modulo->Etiqueta_Bd(modulo->TblHistorial), "Historial");
  EXPECT_EQ(modulo->Etiqueta_Bd(modulo->QryTareas), "");
  // The two group helpers say "no such field" differently for the same code: one returns the word
  // "Error", the other an empty string. A caller has to test each in its own way.
  EXPECT_EQ(TFormModuloDatos::Campo_Id_Grupo_Funcion(3), "Error");
  EXPECT_EQ(TFormModuloDatos::Campo_Grupo_Funcion(3), "");
}

TEST_F(ModuloDatos, FieldsOfferedToListsFollowTheExclusionRules) {
  struct Caso {
    TDataSet* dataSet;
    int modo;
    const char* campo;
    bool excluido;
  };
  // The answer depends on the data set, the mode and the field together. For the tasks, "Tipo" is
  // hidden in selection and offered for import, while "sTipo" is the reverse: a user picks by the
  // shown text, an import needs the stored value. FechaModif of the clients is likewise refused
  // only for import among the modes tried.
  const Caso casos[] = {
      {modulo->QryTareas, mcSeleccion, "Imagen", true},
      {modulo->QryTareas, mcSeleccion, "FPRUEBA", true},
      {modulo->QryClientes, mcSeleccion, "FechaModif", false},
      {modulo->QryClientes, mcImportacion, "FechaModif", true},
      {modulo->TblPaises, mcSeleccion, "Pais", true},
      {modulo->QryClientes, mcSoloDatos, "sPais", true},       // lookup
      {modulo->QryClientes, mcSeleccion, "sPais", false},
      {modulo->QryClientes, mcSoloDatos, "sDireccion", true},  // calculated
      {modulo->QryClientes, mcBusqueda, "sDireccion", true},   // by data set
      {modulo->QryProyectos, mcSeleccion, "IdRegistro", true},
      {modulo->QryProyectos, mcSeleccion, "pCliente", true},
      {modulo->TblHistorial, mcSeleccion, "pGrupo", true},
      {modulo->TblHistorial, mcSeleccion, "sDescripcion", false},
      {modulo->TblEquipos, mcSeleccion, "pGrupo", true},
      {modulo->TblTrabajos, mcSeleccion, "Duracion", true},
      {modulo->TblTrabajos, mcSeleccion, "sDuracion", false},
      {modulo->QryTareas, mcSeleccion, "Tipo", true},
      {modulo->QryTareas, mcImportacion, "Tipo", false},
      {modulo->QryTareas, mcSeleccion, "sTipo", false},
      {modulo->QryTareas, mcImportacion, "sTipo", true},
      {modulo->QryTareas, mcImportacion, "sProyecto", false},  // a lookup, not calculated
      {modulo->QryTareas, mcBusqueda, "mRecurrencia", true},
      {modulo->QryTareas, mcSoloDatos, "Descripcion", false},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(std::string(caso.campo) + " mode " + std::to_string(caso.modo));
    EXPECT_EQ(modulo->Campo_Excluido(caso.dataSet, caso.modo, caso.campo), caso.excluido);
  }

  // The list starts with a leftover entry on purpose. TblPaises offers no field, so an empty
  // result proves that the filling clears the list first instead of adding to it.
  std::vector<tCampoLista> lista{{"resto", nullptr, false}};
  modulo->Llenar_Lista_Campos(*modulo->TblPaises, lista);
  EXPECT_TRUE(lista.empty());

  modulo->Llenar_Lista_Campos_Marcados(*modulo->QryTareas, lista);
  const auto seleccion = Nombres(lista);
  EXPECT_TRUE(Contiene(seleccion, "sEstado") && Contiene(seleccion, "sTipo") && Contiene(seleccion, "sPrioridad"));
  EXPECT_FALSE(Contiene(seleccion, "Estado") || Contiene(seleccion, "Tipo") || Contiene(seleccion, "Prioridad"));
  // all_of is also true for an empty list; the presence checks above are what show that there are
  // entries to be marked.
  EXPECT_TRUE(std::all_of(lista.begin(), lista.end(), [](const tCampoLista& i) { return i.Marcado; }));
  EXPECT_EQ(lista.front().Texto, "Fecha de la tarea");  // FechaClave: first offered, by its label

  // Reuses the list just filled for selection. Were the old entries kept, "sEstado" and "sTipo"
  // would still be there and the checks below would fail.
  modulo->Llenar_Lista_Campos_Importacion(*modulo->QryTareas, lista);
  const auto importacion = Nombres(lista);
  EXPECT_TRUE(Contiene(importacion, "Estado") && Contiene(importacion, "Tipo") && Contiene(importacion, "Prioridad"));
  EXPECT_FALSE(Contiene(importacion, "sEstado") || Contiene(importacion, "sTipo") ||
               Contiene(importacion, "sSituacion"));
}

TEST_F(ModuloDatos, LastKeyOfATableIsItsHighestKey) {
  // A table object of the test's own, bound by session, database and table name, and never opened
  // here before the call.
  TKORVEXTable tareas;
  tareas.SetSessionName(NombreSesionBds);
  tareas.SetDatabaseName(NombreBaseDatosBds);
  tareas.SetTableName("BdTareas");
  EXPECT_EQ(modulo->Ultimo_Id_Tabla(tareas), 0);  // empty

  TKORVEXTable equipos;
  equipos.SetSessionName(NombreSesionBds);
  equipos.SetDatabaseName(NombreBaseDatosBds);
  // The name is given with its extension here and without it above; Ultimo_Id_Tabla has to cope
  // with both. The result 4 is the highest team key of the new database, whereas 0 stands both for
  // an empty table and for one without a key, so a caller cannot tell these two apart.
  equipos.SetTableName("BdEquipos.DAT");
  EXPECT_EQ(modulo->Ultimo_Id_Tabla(equipos), 4);
  // IdGrupo comes before IdRegistro.
  EXPECT_EQ(modulo->Ultimo_Id_Tabla(*modulo->TblHistorialGrupos), 4);
  // A table without any key field.
  EXPECT_EQ(modulo->Ultimo_Id_Tabla(*modulo->TblFiestas), 0);
}

TEST_F(ModuloDatos, LiveTwinsCarryTheirMastersFieldsAndText) {
  const std::pair<TKORVEXQuery*, TKORVEXQuery*> gemelos[] = {{modulo->QryTareas, modulo->QryTareasVivo},
                                                            {modulo->QryProyectos, modulo->QryProyectosVivo},
                                                            {modulo->QryClientes, modulo->QryClientesVivo}};
  for (const auto& [maestro, vivo] : gemelos) {
    SCOPED_TRACE(vivo->TComponent::Name());
    // Fatal on purpose: the loop uses one index for both queries, so differing counts would read a
    // field that one of them does not have.
    ASSERT_EQ(vivo->FieldCount(), maestro->FieldCount());
    for (int i = 0; i < vivo->FieldCount(); ++i) {
      EXPECT_EQ(vivo->Field(i).FieldName(), maestro->Field(i).FieldName());
      EXPECT_EQ(vivo->Field(i).DisplayLabel(), maestro->Field(i).DisplayLabel());
      EXPECT_EQ(vivo->Field(i).FieldKind(), maestro->Field(i).FieldKind());
    }
    EXPECT_EQ(vivo->SQL(), maestro->SQL());
    EXPECT_TRUE(vivo->RequestLive);
  }
  // RequestLive only asks for a writable result. Whether the engine grants it is known after
  // opening, so the tasks twin is opened and asked.
  modulo->QryTareasVivo->Open();
  EXPECT_TRUE(modulo->QryTareasVivo->IsLiveResult());
}

// One table and one query are enough to cover both kinds of data set. Neither is opened by this
// test before the property is set or cleared.
TEST_F(ModuloDatos, ReadOnlyIsClearedOnEveryClosedDataSet) {
  modulo->TblParam->SetReadOnly(true);
  modulo->QryTareas->SetReadOnly(true);
  modulo->Desactivar_Solo_Lectura();
  EXPECT_FALSE(modulo->TblParam->ReadOnly());
  EXPECT_FALSE(modulo->QryTareas->ReadOnly());
}

TEST(ModuloDatosListas, TaskEnumerationsAreIndexedByTheFieldValues) {
  // at() throws on an index outside the list, so a shortened list fails the test instead of
  // reading past its end. The lists count from 0: the periodic type is 1, the same value a
  // periodic task stores in its Tipo field.
  EXPECT_EQ(ListaTiposTarea.at(1), "Periódica");
  EXPECT_EQ(ListaEstadosTarea.at(4), "Anulada");
  EXPECT_EQ(ListaPrioridades.at(2), "Alta");
  EXPECT_EQ(ListaUnidadesPeriodo.at(2), "Semana");
  EXPECT_EQ(ListaUnidadesPeriodoPlural.at(4), "Años");
}

}  // namespace
}  // namespace nrv
