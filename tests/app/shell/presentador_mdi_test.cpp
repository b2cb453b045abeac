// The record-window base over the data module's task query: the shared
// actions reach the active window through its messages, the messages act
// on the current record with the exact texts, refreshes keep the record,
// and the keep-state flag gives the data set back as it was.
#include "app/shell/presentador_mdi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/presentador_comun.h"
#include "app/shell/presentador_principal.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "engine/components/korvex_table.h"
#include "tests/data/modulo_prueba.h"

namespace nrv::prueba {
namespace {

using platform::dataset::TFieldValue;
using A = tAccionComun;

// Stands in for the window: it records what the presenter tells the view and gives fixed answers
// to what it asks. The count starts at -1 so that a reported 0 can be told from no report.
class VistaMdiFalsa : public iVistaMdi {
 public:
  void Mostrar_Num_Registros(int n) override { numero = n; }
  void Fijar_Acciones(const tEstadoAccionesMdi& e) override { acciones = e; }
  int Registros_Vista() override { return registrosVista; }
  std::string Condicion_Vista() override { return "vista"; }
  bool SupFiltro_Habilitada() override { return false; }
  void Desplegar_Menu(tBotonMdi b) override { desplegados.push_back(b); }
  int numero = -1;
  int registrosVista = 0;
  tEstadoAccionesMdi acciones;
  std::vector<tBotonMdi> desplegados;
};

class PresentadorMdi : public ModuloConBaseDatos {
 protected:
  PresentadorMdi() : ModuloConBaseDatos("nrv_mdi", false) {}
  // The base class goes first here and last in TearDown, so the globals are reset while the module
  // it prepares exists.
  void SetUp() override {
    ModuloConBaseDatos::SetUp();
    Iniciar_Globales();
  }
  void TearDown() override {
    Iniciar_Globales();
    ModuloConBaseDatos::TearDown();
  }
  // Adds the rows through a table of its own on the module's session and database, so tests call
  // it before opening QryTareas. Numbers start at 1: the first row gets "OT-1" and client 41, as
  // the increment happens on the line before.
  void Tareas(std::initializer_list<const char*> descripciones) {
    korvex::components::TKORVEXTable tabla;
    tabla.SetSessionName(NombreSesionBds);
    tabla.SetDatabaseName(NombreBaseDatosBds);
    tabla.SetTableName("BdTareas");
    tabla.Open();
    int numero = 0;
    for (const char* d : descripciones) {
      tabla.Append();
      tabla.FieldByName("Descripcion").SetAsString(d);
      tabla.FieldByName("sNumOT").SetAsString("OT-" + std::to_string(++numero));
      tabla.FieldByName("pCliente").SetAsInteger(40 + numero);
      tabla.Post();
    }
  }
  // Joins title and message with a bar, so an expected text that begins with "|" is a notice
  // without a title.
  std::vector<std::string> Textos() const {
    std::vector<std::string> t;
    for (const auto& a : avisos.avisos) t.push_back((a.Titulo + "|" + a.Mensaje).toStdString());
    return t;
  }
  int32_t Id() const { return static_cast<int32_t>(modulo->QryTareas->FieldByName("IdRegistro").AsInteger()); }

  VistaMdiFalsa vista;
  TPresentadorComun comun;
  // The parts that the window has. BtnOle isn't among them, and a later test relies on that to see
  // a menu message ignored.
  tPartesMdi partes{.PanelNumReg = true, .Rejilla = false, .BtnImpExp = true, .BtnHistorial = true,
                    .AccEditar = true, .AccInformes = true};
};

const std::string kNoHay = "|No hay registros disponibles en esta base de datos";

TEST_F(PresentadorMdi, EmptyWindowAnswersWithTheNoRecordsWarningOrNothing) {
  modulo->QryTareas->Open();
  tServiciosMdi s;
  int llamadas = 0;
  s.Buscar_En = [&](platform::dataset::TDataSet&, bool) { ++llamadas; };
  s.Ver_Historial = [&](int, int32_t, const std::string&) { ++llamadas; };
  TPresentadorMdi ventana(vista, *modulo, false, 3, partes, s, &comun);
  // Shared actions go to the window whose kind equals FuncionActiva, so this must match the 3
  // given to the constructor.
  FuncionActiva = 3;

  // Searching and exporting each warn that there are no records, while the history message stays
  // silent. That is why two texts are expected from three requests and no service is called.
  comun.Ejecutar(A::Buscar);
  ventana.Mensaje({wmEditarHistorialRegistro});  // nothing at all
  ventana.Mensaje({wmImportarExportar, 1, 1});    // export: no records
  EXPECT_EQ(llamadas, 0);
  EXPECT_EQ(Textos(), (std::vector<std::string>{kNoHay, kNoHay}));

  ventana.Mostrar_Numero_Registros(0);
  EXPECT_EQ(vista.numero, 0);
  EXPECT_FALSE(vista.acciones.Editar || vista.acciones.Informes || vista.acciones.Ver);
  EXPECT_FALSE(comun.Habilitada(A::Editar));
  EXPECT_FALSE(comun.Habilitada(A::Buscar));
  // A disabled shared action sends nothing.
  comun.Ejecutar(A::Buscar);
  // Still two: the count of 0 disabled the action, so it no longer even reaches the window to
  // produce a warning.
  EXPECT_EQ(avisos.avisos.size(), 2u);
}

TEST_F(PresentadorMdi, SharedActionsReachTheActiveWindow) {
  Tareas({"primera", "segunda", "tercera"});
  modulo->QryTareas->Open();
  tServiciosMdi s;
  std::vector<std::string> hechos;
  s.Buscar_En = [&](platform::dataset::TDataSet& d, bool repetir) {
    hechos.push_back(std::string(repetir ? "repetir " : "buscar ") + d.FieldByName("Descripcion").AsString());
  };
  s.Hay_Texto_Busqueda = [] { return true; };
  s.Accion_Registro = [&](int modo) { hechos.push_back("accion " + std::to_string(modo)); };
  s.Ver_Historial = [&](int codigo, int32_t, const std::string& titulo) {
    hechos.push_back("historial " + std::to_string(codigo) + " " + titulo);
  };
  tPeticionLocalizar peticion;
  int32_t claveLocalizada = 0;
  // Returns a variable captured by reference, so the test can choose the key after the window has
  // been built.
  s.Localizar_Registro = [&](const tPeticionLocalizar& p) {
    peticion = p;
    return claveLocalizada;
  };
  TPresentadorMdi ventana(vista, *modulo, false, 3, partes, s, &comun);
  int scrolls = 0;
  modulo->QryTareas->AfterScroll = [&](platform::dataset::TDataSet&) { ++scrolls; };

  // No active kind: nothing.
  comun.Ejecutar(A::Editar);
  EXPECT_TRUE(hechos.empty());

  FuncionActiva = 3;
  ventana.Activate();
  EXPECT_TRUE(comun.Habilitada(A::Editar));
  comun.Ejecutar(A::Editar);
  comun.Ejecutar(A::Crear);
  comun.Ejecutar(A::Eliminar);
  comun.Ejecutar(A::Informes);
  comun.Ejecutar(A::Buscar);
  EXPECT_TRUE(comun.Habilitada(A::RepBuscar));
  comun.Ejecutar(A::RepBuscar);
  comun.Ejecutar(A::EditarHistorial);
  // The same record-action service receives four of the actions and tells them apart by mode: edit
  // 1, create 0, delete 3 and reports 4. The history title is made of the work-order number and
  // the description.
  EXPECT_EQ(hechos, (std::vector<std::string>{"accion 1", "accion 0", "accion 3", "accion 4", "buscar primera",
                                              "repetir primera", "historial 3 OT-1: primera"}));
  EXPECT_EQ(scrolls, 2);  // once after each search

  // Locate: the request, then the record with the key chosen.
  modulo->QryTareas->Last();
  // The last key is noted and the query goes back to the first record, so that locating it
  // requires a real move. The scroll count is cleared afterwards, because these moves would have
  // raised it.
  const int32_t ultima = Id();
  modulo->QryTareas->First();
  claveLocalizada = ultima;
  scrolls = 0;
  comun.Ejecutar(A::Localizar);
  EXPECT_EQ(peticion.Titulo, "Tareas");
  EXPECT_EQ(peticion.Tabla, "BdTareas");
  EXPECT_EQ(peticion.CampoDescripcion, "Descripcion");
  EXPECT_EQ(peticion.CampoClave, "IdRegistro");
  EXPECT_EQ(Id(), ultima);
  EXPECT_EQ(scrolls, 1);

  // With the task editor active the search goes to the task list.
  VistaMdiFalsa otraVista;
  // A second window of kind 4 without parts or services. If the search went to it and not to the
  // task list, nothing would be added to hechos.
  TPresentadorMdi proyectos(otraVista, *modulo, false, 4, {}, {}, &comun);
  FuncionActiva = 4;
  comun.Servicios().Editor_Tareas_Activo = [] { return true; };
  comun.Servicios().Ventana_Tareas = [&]() -> iVentanaRegistro* { return &ventana; };
  hechos.clear();
  comun.Ejecutar(A::Buscar);
  // "tercera" because both windows share the query, which still stands on the record located
  // above.
  EXPECT_EQ(hechos, (std::vector<std::string>{"buscar tercera"}));

  // A message the window has no handler for is not handled.
  EXPECT_FALSE(ventana.Mensaje({0x9999}));
}

// The services for the dialogs are left empty, which separates two answers: a missing right gives
// the warning about privileges, and a granted right leads on to the notice that the function isn't
// available yet.
TEST_F(PresentadorMdi, MissingDialogsSaySoAndRightsRefuseWithTheirWarning) {
  Tareas({"una"});
  modulo->QryTareas->Open();
  tServiciosMdi s;
  s.Multiusuario = true;
  s.Sesion_Remota_Activa = [] { return true; };
  // A bit mask captured by reference, so assigning g changes the rights that the window sees at
  // its next message.
  uint16_t g = 0;
  s.Derechos_Usuario = [&] { return g; };
  TPresentadorMdi ventana(vista, *modulo, false, 3, partes, s, &comun);

  ventana.Mensaje({wmImportarExportar, 1, 0});
  ventana.Mensaje({wmImportarExportar, 0, 1});
  // 0x20 is bit 5. The import is refused with it just as it was with g = 0, which makes the third
  // privilege warning.
  g = 0x20;  // the right numbered 5 for imports: granted to nobody, and useless
  ventana.Mensaje({wmImportarExportar, 0, 1});
  // With these bits set, the export and import refused before now get past the rights check.
  g = 0x40 | 0x04 | 0x08;
  ventana.Mensaje({wmImportarExportar, 1, 2});
  ventana.Mensaje({wmImportarExportar, 0, 1});
  ventana.Mensaje({wmAccionRegistro, arEditar});
  ventana.Mensaje({wmVerCliente, 1});
  const std::string sin = std::string("|") + kAvisoSinPrivilegios;
  EXPECT_EQ(Textos(),
            (std::vector<std::string>{
                sin, sin, sin,
                "|\"Exportar en formato Html\" todavía no está disponible en esta versión del programa.",
                "|\"Importar en formato texto\" todavía no está disponible en esta versión del programa.",
                "|\"Editar registro\" todavía no está disponible en esta versión del programa.",
                "|\"Ver datos del cliente\" todavía no está disponible en esta versión del programa."}));

  // Menu messages prepare the shared menu and drop the window's button down.
  ventana.Mensaje({wmMenuImpExp, 1});
  ventana.Mensaje({wmMenuHistorial, 0});
  ventana.Mensaje({wmMenuHistorial, 1});
  ventana.Mensaje({wmMenuOle});  // the window has no such button
  // Two entries from four messages: the history menu with 0 and the OLE one dropped nothing down.
  EXPECT_EQ(vista.desplegados, (std::vector<tBotonMdi>{tBotonMdi::ImpExp, tBotonMdi::Historial}));
  EXPECT_TRUE(comun.Habilitada(A::ExportarTexto));
}

TEST_F(PresentadorMdi, RefreshBeforeAFindKeepsTheRecordByItsKeyField) {
  Tareas({"a", "b", "c", "d"});
  // A copied result is reopened by the refresh: only the key brings the
  // record back.
  modulo->QryTareas->RequestLive = false;
  modulo->SesionBds->SetPrivateDir(carpeta.string());
  modulo->QryTareas->Open();
  // A precondition: on a live result the record could survive by other means, and the test would
  // no longer exercise the key.
  ASSERT_FALSE(modulo->QryTareas->IsLiveResult());
  tServiciosMdi s;
  s.Multiusuario = true;
  s.Sesion_Remota_Activa = [] { return true; };
  std::string visto;
  s.Buscar_En = [&](platform::dataset::TDataSet& d, bool) { visto = d.FieldByName("Descripcion").AsString(); };
  TPresentadorMdi ventana(vista, *modulo, false, 3, partes, s, &comun);
  // The third of four records, so that a reopened query left at its first row would show "a" and
  // fail.
  ASSERT_TRUE(modulo->QryTareas->Locate("Descripcion", {TFieldValue(std::string("c"))}));
  ventana.Mensaje({wmBuscarTexto, 0});
  EXPECT_EQ(visto, "c");
  EXPECT_EQ(modulo->QryTareas->FieldByName("Descripcion").AsString(), "c");

  EXPECT_EQ(Campo_Clave_Bd(*modulo->QryTareas), "IdRegistro");
  korvex::components::TKORVEXTable config;
  config.SetSessionName(NombreSesionBds);
  config.SetDatabaseName(NombreBaseDatosBds);
  config.SetTableName("BdConfig");
  config.Open();
  EXPECT_EQ(Campo_Clave_Bd(config), "Id");
}

TEST_F(PresentadorMdi, KeepStateGivesTheDataSetBackAndCloseHandsTheKindBack) {
  Tareas({"a", "b"});
  modulo->QryTareas->Open();
  modulo->QryTareas->Last();
  const int32_t ultima = Id();
  // A kind from before the window opened. Activate replaces it with 3, and FormClose must bring
  // back this 2.
  FuncionActiva = 2;
  {
    // The third argument is the keep-state flag. The inner scope matters as well: the checks after
    // it need the window destroyed.
    TPresentadorMdi ventana(vista, *modulo, true, 3, partes, {}, &comun);
    ventana.Activate();
    EXPECT_EQ(FuncionActiva, 3);
    EXPECT_EQ(Formulario_Activo(), &ventana);
    modulo->QryTareas->First();
    modulo->QryTareas->SetFilter("Descripcion = 'a'");
    modulo->QryTareas->SetFiltered(true);
    int propios = 0;
    ventana.FormShow([&] { ++propios; });
    ventana.FormShow([&] { ++propios; });
    // The function passed to FormShow runs the first time only; a second showing without a close
    // in between skips it.
    EXPECT_EQ(propios, 1);
    ventana.FormClose();
    EXPECT_EQ(FuncionActiva, 2);
    EXPECT_FALSE(ventana.Mostrada());
  }
  EXPECT_EQ(Formulario_Activo(), nullptr);
  EXPECT_FALSE(modulo->QryTareas->Filtered());
  // Inside the scope the query was moved to the first record and filtered to 'a'. The filter is
  // off again and the record is the last one, as before the window existed.
  EXPECT_EQ(Id(), ultima);
}

TEST_F(PresentadorMdi, PostedMessagesWaitUntilDrainedAndGoWithTheirWindow) {
  Tareas({"a"});
  modulo->QryTareas->Open();
  int despertares = 0;
  tColaRegistro cola;
  cola.Despertar = [&] { ++despertares; };
  // Shares the view with the other window, so if its message were delivered, a third entry would
  // appear in desplegados.
  auto otra = std::make_unique<TPresentadorMdi>(vista, *modulo, false, 4, partes, tServiciosMdi{}, &comun);
  TPresentadorMdi ventana(vista, *modulo, false, 3, partes, tServiciosMdi{}, &comun);
  cola.Postar(ventana, {wmMenuHistorial, 0});
  cola.Postar(*otra, {wmMenuHistorial, 0});
  cola.Postar(ventana, {wmMenuImpExp, 1});
  // The wake-up comes once per posted message, while the messages themselves wait: nothing reaches
  // the view until Drenar.
  EXPECT_EQ(despertares, 3);
  EXPECT_TRUE(vista.desplegados.empty());
  // Must come before the window is destroyed, since its message is still queued and would
  // otherwise be delivered to an object that is gone.
  cola.Retirar(*otra);
  otra.reset();
  cola.Drenar();
  EXPECT_EQ(cola.Pendientes(), 0);
  EXPECT_EQ(vista.desplegados, (std::vector<tBotonMdi>{tBotonMdi::Historial, tBotonMdi::ImpExp}));

  // Closing the active window through the shared action closes it.
  FuncionActiva = 3;
  int cierres = 0;
  // The presenter doesn't close the window itself; it calls this function, which the owner of the
  // view supplies.
  ventana.Cerrar_Vista = [&] { ++cierres; };
  comun.Ejecutar(A::CerrarFuncion);
  EXPECT_EQ(cierres, 1);
}

}  // namespace
}  // namespace nrv::prueba
