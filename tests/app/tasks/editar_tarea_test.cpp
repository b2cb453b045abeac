// The task editor's presenter over a real program database: opening in each
// mode, the new-task defaults, copies and exceptions, the job and project
// choices, saving with a failing rule, and deleting.
#include "app/tasks/editar_tarea.h"

#include <memory>

#include <gtest/gtest.h>

#include "data/config.h"
#include "data/util_korvex.h"
#include "engine/components/korvex_table.h"
#include "foundation/core/fecha_hora.h"
#include "foundation/core/textos_fecha.h"
#include "tests/data/modulo_prueba.h"

namespace nrv {
namespace {

using korvex::components::TKORVEXTable;
using platform::dataset::TFieldValue;

// Dates are counted in days with the time of day as the fraction, so kLunes is midnight at the
// start of Monday 11 March 2024.
const double kLunes = EncodeDate(2024, 3, 11);
// One hour as a part of a day: kLunes + 9.5 * kHora is 09:30 on that Monday.
const double kHora = 1.0 / 24;

// Each test gets its own module, numbering object and editor, while Config() is shared by the
// whole process, so the fixture copies it before changing it and puts the copy back afterwards.
class EditorTarea : public prueba::ModuloConBaseDatos {
 protected:
  EditorTarea() : ModuloConBaseDatos("nrv_editortarea") {}
  void SetUp() override {
    ModuloConBaseDatos::SetUp();
    Normalizar_Formato_Fecha();
    // The copy has to come before the first Fijar, or TearDown would restore the values set for
    // the test.
    configuracion_ = Config();
    // A working day from 08:00 to 18:00; the whole-day test expects exactly these two hours.
    Config().Fijar(cfg::HoraIniTrabajo, 8 * kHora);
    Config().Fijar(cfg::HoraFinTrabajo, 18 * kHora);
    Config().Fijar(cfg::MinutosTareaDef, 60);
    Config().Fijar(cfg::VerRegBorrar, true);
    Config().Fijar(cfg::ConfirmarBorrar, true);
    // Created before the editor, which receives it as a plain pointer and does not own it.
    numeracion = std::make_unique<tNumeracionModulo>(*modulo);
    modulo->TblParam->Open();
    modulo->TblParam->Edit();
    // The last number used is 41, so with automatic numbering on, the next new task must show
    // "42".
    modulo->TblParam->FieldByName("sUltNumOT").SetAsString("41");
    modulo->TblParam->FieldByName("fNumOTAuto").SetAsBoolean(true);
    modulo->TblParam->FieldByName("fNumOTAutoPropio").SetAsBoolean(false);
    modulo->TblParam->Post();
    modulo->QryTareas->Open();
    editor = std::make_unique<TEditorTarea>(*modulo, numeracion.get());
  }
  void TearDown() override {
    // The editor goes first because it was built with a pointer to numeracion, and both go before
    // the base class takes its own things down.
    editor.reset();
    numeracion.reset();
    Config() = configuracion_;
    ModuloConBaseDatos::TearDown();
  }
  tAperturaTarea Apertura(int modo) {
    tAperturaTarea a;
    a.Modo = modo;
    // The modes that work on an existing task take the row this query stands on, so tests place
    // the query first.
    a.Origen = modulo->QryTareas;
    return a;
  }
  // A task saved through the editor; the task query stands on it.
  int32_t Guardar(const std::string& descripcion, const std::string& regla = "") {
    EXPECT_TRUE(editor->Abrir(Apertura(meAnadir)));
    // A copy to fill in, as the dialog's controls would be; Aceptar receives it and decides what
    // is stored.
    tCamposEditor v = editor->Valores();
    v.Descripcion = descripcion;
    v.Equipo = 1;
    // The planned and real times differ on purpose, so a copy that keeps the first and clears the
    // second can be told apart.
    v.EspIni = {kLunes, "10:00"};
    v.EspFin = {kLunes, "11:00"};
    v.Estado = etTerminada;
    v.Ini = {kLunes, "09:00"};
    v.Fin = {kLunes, "10:30"};
    v.Recurrencia = Leer_Regla(regla);
    // Reports an edit. Without it Aceptar would close without writing, as
    // EditingWithoutChangesClosesWithoutAPost shows.
    editor->Cambio();
    const tResultadoAceptar r = editor->Aceptar(v);
    EXPECT_TRUE(r.Cerrar && r.Ok);
    // The key is read before Cerrar, while the live query still stands on the record just saved.
    const int32_t clave = static_cast<int32_t>(modulo->QryTareasVivo->FieldByName("IdRegistro").AsInteger());
    editor->Cerrar();
    // QryTareas was read before the save, so it is refreshed and placed on the new key; a later
    // Apertura then starts from this task.
    Refrescar_Query(*modulo->QryTareas, "IdRegistro", clave, false);
    return clave;
  }
  int Filas() {
    // A separate table object counts the rows of BdTareas itself, whatever the module's queries
    // hold at that moment.
    TKORVEXTable tabla;
    tabla.SetSessionName(NombreSesionBds);
    tabla.SetDatabaseName(NombreBaseDatosBds);
    tabla.SetTableName("BdTareas");
    tabla.Open();
    return tabla.RecordCount();
  }

  std::unique_ptr<tNumeracionModulo> numeracion;
  std::unique_ptr<TEditorTarea> editor;

 private:
  trConfig configuracion_;
};

TEST_F(EditorTarea, ANewTaskTakesItsDefaultsAndTheNextNumber) {
  ListaEquiposGrupo = {5, 7};
  tAperturaTarea a = Apertura(meAnadir);
  // The index counts from zero in ListaEquiposGrupo, so 1 selects team 7 and not team 5.
  a.IndiceEquipo = 1;
  ASSERT_TRUE(editor->Abrir(a));
  EXPECT_EQ(editor->Titulo(), "Añadir tarea");
  const tCamposEditor& v = editor->Valores();
  EXPECT_EQ(v.NumOT, "42");
  EXPECT_EQ(v.Estado, etPendiente);
  EXPECT_EQ(v.Prioridad, ptNormal);
  EXPECT_EQ(v.FechaIntro, Date());
  // A team filter pre-selects the team and enables "&Aceptar" at once.
  EXPECT_EQ(v.Equipo, 7);
  EXPECT_TRUE(editor->Aceptar_Habilitado());
  // The list is global, so it is emptied for the tests that follow.
  ListaEquiposGrupo.clear();
}

TEST_F(EditorTarea, ANewTaskFromWholeDaysGetsTheWorkingHours) {
  tAperturaTarea a = Apertura(meAnadir);
  a.Inicio = kLunes;
  // Midnight to the next midnight is a whole-day selection: the times become the configured 08:00
  // and 18:00 instead of 00:00.
  a.Fin = kLunes + 1;
  ASSERT_TRUE(editor->Abrir(a));
  EXPECT_EQ(editor->Valores().EspIni.Hora, "08:00");
  EXPECT_EQ(editor->Valores().EspFin.Hora, "18:00");
  EXPECT_TRUE(editor->Aceptar_Habilitado());
  // The same editor is opened again below, so the first opening is ended here.
  editor->Cerrar();
  // A range that carries its own times keeps them: 9.5 hours gives 09:30 and 10.5 hours gives
  // 10:30.
  a.Inicio = kLunes + 9.5 * kHora;
  a.Fin = kLunes + 10.5 * kHora;
  ASSERT_TRUE(editor->Abrir(a));
  EXPECT_EQ(editor->Valores().EspIni.Hora, "09:30");
  EXPECT_EQ(editor->Valores().EspFin.Hora, "10:30");
}

TEST_F(EditorTarea, EditingWithoutChangesClosesWithoutAPost) {
  Guardar("Revisar la caldera");
  // The modification date serves as the witness: a post would be expected to change it.
  const double modificada = modulo->QryTareas->FieldByName("FechaModif").AsDateTime();
  ASSERT_TRUE(editor->Abrir(Apertura(meEditar)));
  EXPECT_EQ(editor->Titulo(), "Editar tarea");
  EXPECT_EQ(editor->Valores().EspIni.Hora, "10:00");
  EXPECT_EQ(editor->Valores().EspIni.Fecha, kLunes);
  tCamposEditor v = editor->Valores();
  // No Cambio was called, so accepting succeeds and closes, but has nothing to write.
  const tResultadoAceptar r = editor->Aceptar(v);
  EXPECT_TRUE(r.Cerrar && r.Ok);
  editor->Cerrar();
  // Reads the row again, so that the comparison uses the stored date and not the one the query
  // already held.
  Refrescar_Query(*modulo->QryTareas, "IdRegistro", -1, false);
  EXPECT_EQ(modulo->QryTareas->FieldByName("FechaModif").AsDateTime(), modificada);
}

TEST_F(EditorTarea, AFailingRuleNamesItsPageAndControlAndSavesNothing) {
  ASSERT_TRUE(editor->Abrir(Apertura(meAnadir)));
  tCamposEditor v = editor->Valores();
  // The description is filled in and the team is not, so the team is the rule that fails.
  v.Descripcion = "Sin equipo";
  editor->Cambio();
  // Aceptar may write into v even when it refuses: the start date checked below was never set by
  // this test.
  const tResultadoAceptar r = editor->Aceptar(v);
  EXPECT_FALSE(r.Cerrar);
  // Pagina is optional, so it is checked before it is dereferenced.
  ASSERT_TRUE(r.Pagina);
  EXPECT_EQ(*r.Pagina, tPaginaTarea::Descripcion);
  EXPECT_EQ(r.Control, tControlTarea::Equipo);
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje.toStdString(), std::string(kCampoEnBlanco));
  EXPECT_EQ(avisos.avisos[0].Tipo, taAtencion);
  // The default start the rules gave shows in the dialog.
  EXPECT_EQ(v.EspIni.Fecha, Date());
  editor->Cerrar();
  // The new record begun by Abrir must be dropped by Cerrar and leave no empty row behind.
  EXPECT_EQ(Filas(), 0);
}

TEST_F(EditorTarea, ACopyClearsTheRealDatesAndKeepsTheRuleAnExceptionLosesIt) {
  Guardar("Limpiar el filtro", "RRULE:FREQ=WEEKLY");
  tAperturaTarea copia = Apertura(meAnadir);
  // A copy is the adding mode with this flag set; the source is the row Guardar left the query on.
  copia.Copia = true;
  ASSERT_TRUE(editor->Abrir(copia));
  EXPECT_EQ(editor->Titulo(), "Copiar tarea");
  EXPECT_EQ(editor->Valores().Descripcion, "Limpiar el filtro");
  EXPECT_EQ(editor->Valores().EspIni.Hora, "10:00");
  EXPECT_FALSE(editor->Valores().Ini.Fecha);
  EXPECT_FALSE(editor->Valores().Fin.Fecha);
  EXPECT_EQ(editor->Valores().Recurrencia->Frecuencia, rfSemanal);
  // The history count belongs to the source task, so the new record starts from 0.
  EXPECT_EQ(modulo->QryTareasVivo->FieldByName("NumHistoriales").AsInteger(), 0);
  editor->Cerrar();

  // Copia is still set, so this is a copy that also drops the recurrence.
  copia.Excepcion = true;
  ASSERT_TRUE(editor->Abrir(copia));
  EXPECT_EQ(editor->Titulo(), "Añadir tarea (excepción a tarea periódica)");
  EXPECT_EQ(editor->Valores().Recurrencia->Frecuencia, rfNinguna);
  // Looks at the live record as well as the dialog's values: both recurrence fields must be null
  // there, or the rule could still be saved.
  EXPECT_TRUE(modulo->QryTareasVivo->FieldByName("mRecurrencia").IsNull());
  EXPECT_TRUE(modulo->QryTareasVivo->FieldByName("mRecurrenciaBk").IsNull());
}

TEST_F(EditorTarea, ATaskDeletedMeanwhileDoesNotOpen) {
  Guardar("Revisar la caldera");
  // Removes the row without telling QryTareas, which still stands on it, so Abrir has to find out
  // for itself.
  modulo->DbBds->Execute("delete from BdTareas");
  EXPECT_FALSE(editor->Abrir(Apertura(meEditar)));
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje.toStdString(), std::string(kRegistroBorradoTarea));
  // A refused opening leaves the live query closed, so the caller has no Cerrar to make.
  EXPECT_FALSE(modulo->QryTareasVivo->Active());
}

TEST_F(EditorTarea, DeletingAsksOnlyWhenTheOptionsSaySo) {
  Guardar("Primera");
  ASSERT_TRUE(editor->Abrir(Apertura(meEliminar)));
  EXPECT_EQ(editor->Titulo(), "Eliminar tarea");
  // Deleting needs no edit first, so the button is enabled from the start.
  EXPECT_TRUE(editor->Aceptar_Habilitado());
  tCamposEditor v = editor->Valores();
  EXPECT_TRUE(editor->Aceptar(v).Ok);
  EXPECT_EQ(avisos.avisos.size(), 1u);  // the confirmation
  editor->Cerrar();
  EXPECT_EQ(Filas(), 0);

  Guardar("Segunda");
  Config().Fijar(cfg::VerRegBorrar, false);
  Config().Fijar(cfg::ConfirmarBorrar, false);
  // Drops the first deletion's confirmation, so the check below covers the second one alone.
  avisos.avisos.clear();
  // With both options off, Abrir deletes at once and returns false because there is no dialog to
  // show; Eliminado tells this from a failed opening.
  EXPECT_FALSE(editor->Abrir(Apertura(meEliminar)));
  EXPECT_TRUE(editor->Eliminado());
  EXPECT_TRUE(avisos.avisos.empty());
  EXPECT_EQ(Filas(), 0);
}

TEST_F(EditorTarea, ChoosingAJobAfterTypingAsksFirst) {
  modulo->TblTrabajos->Open();
  modulo->TblTrabajos->Append();
  modulo->TblTrabajos->FieldByName("sNombre").SetAsString("Visita a cliente");
  modulo->TblTrabajos->FieldByName("Prioridad").SetAsInteger(ptAlta);
  modulo->TblTrabajos->FieldByName("pEquipo").SetAsInteger(3);
  // Two hours added to the 10:00 start below give the expected end of 12:00.
  modulo->TblTrabajos->FieldByName("NumHoras").SetAsInteger(2);
  modulo->TblTrabajos->Post();
  const int32_t trabajo = static_cast<int32_t>(modulo->TblTrabajos->FieldByName("IdRegistro").AsInteger());

  ASSERT_TRUE(editor->Abrir(Apertura(meAnadir)));
  tCamposEditor v = editor->Valores();
  // Set only in the local copy and not reported through Cambio, so the editor still counts nothing
  // as typed.
  v.EspIni = {kLunes, "10:00"};
  // Nothing typed yet: no question.
  ASSERT_TRUE(editor->Elegir_Trabajo(trabajo, v));
  EXPECT_TRUE(avisos.avisos.empty());
  EXPECT_EQ(v.Descripcion, "Visita a cliente");
  EXPECT_EQ(v.Prioridad, ptAlta);
  EXPECT_EQ(v.Equipo, 3);
  EXPECT_EQ(v.EspFin.Fecha, kLunes);
  EXPECT_EQ(v.EspFin.Hora, "12:00");
  // Now "&Aceptar" is enabled: declining keeps the data.
  avisos.respuesta = false;
  // No value means no job. The refused question returns false and the last job stays the one
  // chosen before.
  EXPECT_FALSE(editor->Elegir_Trabajo(std::nullopt, v));
  ASSERT_EQ(avisos.avisos.size(), 1u);
  EXPECT_EQ(avisos.avisos[0].Mensaje.toStdString(), std::string(kPreguntaTrabajo));
  EXPECT_EQ(editor->Ultimo_Trabajo(), trabajo);
}

TEST_F(EditorTarea, PagesWithContentAreMarked) {
  ASSERT_TRUE(editor->Abrir(Apertura(meAnadir)));
  tCamposEditor v = editor->Valores();
  EXPECT_TRUE(editor->Paginas_Con_Contenido(v).empty());
  v.NoImprimirOT = true;
  // Not a real picture: the page is marked because the field has content, without decoding it.
  v.Imagen = "jpeg";
  v.Recurrencia = Leer_Regla("RRULE:FREQ=DAILY");
  // The pages come back in page order, not in the order the fields were filled in above.
  EXPECT_EQ(editor->Paginas_Con_Contenido(v),
            (std::vector<tPaginaTarea>{tPaginaTarea::Periodicidad, tPaginaTarea::OrdenTrabajo, tPaginaTarea::Imagen}));
}

TEST_F(EditorTarea, StateButtonsAndHours) {
  ASSERT_TRUE(editor->Abrir(Apertura(meAnadir)));
  tCamposEditor v = editor->Valores();
  v.EspIni = {kLunes, "10:00"};
  v.EspFin = {kLunes, "11:00"};
  // Does two things: it returns which groups can be edited and fills the empty real dates in v
  // from the planned 10:00 and 11:00.
  const tEdicionEstado terminada = editor->Elegir_Estado(etTerminada, v);
  EXPECT_TRUE(terminada.FechasReales && terminada.FinReal && terminada.Facturacion);
  EXPECT_FALSE(terminada.Progreso);
  EXPECT_EQ(v.Ini.Hora, "10:00");
  EXPECT_EQ(v.Fin.Hora, "11:00");
  v.Fin.Hora = "12:30";
  const TEditorTarea::tHoras horas = editor->Calcular_Horas(v);
  // From 10:00 to 12:30 is 2.5 hours, written with a decimal comma; it all lies between 08:00 and
  // 18:00, so the working hours are the same.
  EXPECT_EQ(horas.Reales, "2,5");
  EXPECT_EQ(horas.Laborables, "2,5");
  const tEdicionEstado pendiente = editor->Elegir_Estado(etPendiente, v);
  EXPECT_FALSE(pendiente.FechasReales || pendiente.Progreso || pendiente.Facturacion);
  // Callable without an editor. View mode blocks the progress even for a started task.
  EXPECT_EQ(TEditorTarea::Edicion_Estado(etIniciada, meVer, false).Progreso, false);
  // The same finished state allowed billing above; here the third argument, true, takes it away.
  EXPECT_EQ(TEditorTarea::Edicion_Estado(etTerminada, meEditar, true).Facturacion, false);
}

}  // namespace
}  // namespace nrv
