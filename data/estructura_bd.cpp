/*
 * Brings the tables of one data folder up to the structure this program expects.
 * Cambiar_Estructura_Bds drives it: it first has Cambiar_Version_Interna_Bds renew the file format
 * and sort locale on the folder's own files, then finds the tables whose version differs, upgrades
 * copies of them in a preparation folder and swaps the set in if none failed. What each version
 * adds is held as data, a list of steps per table slot, which tEstructura replays in ascending
 * order. Tables are reached through the default session, so the table password has to be added to
 * it before one is opened. Progress window and final pause are replaceable hooks.
 */
#include "data/estructura_bd.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QString>
#include <QThread>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <system_error>

#include "data/cambio_tablas.h"
#include "data/util_korvex.h"
#include "engine/components/korvex_engine.h"
#include "engine/components/korvex_query.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"
#include "engine/storage/table_headers.h"
#include "foundation/core/avisos.h"
#include "foundation/core/claves.h"
#include "foundation/core/cursor_espera.h"
#include "foundation/core/directorios_trabajo.h"
#include "foundation/core/ficheros.h"
#include "foundation/core/nombres_bd.h"
#include "foundation/core/nrvsoft.h"
#include "foundation/core/rutas.h"
#include "foundation/core/textos.h"
#include "foundation/core/titulo_version.h"
#include "foundation/ui/error_handler.h"
#include "foundation/ui/progress_window.h"
#include "platform/dataset/fields.h"
#include "platform/recurrence/recurrence.h"

namespace nrv {

namespace fs = std::filesystem;
using korvex::components::GetDefaultSession;
using korvex::components::TKORVEXQuery;
using korvex::components::TKORVEXTable;
using namespace platform::dataset;

// Indexed by slot. Where a slot has steps in ConstruirAdiciones, its number here equals the last
// step's version, so the two must be raised together: a step above this number is skipped. Slots 6
// to 8 have no steps and stay at 1.
const std::array<uint16_t, kNumSlotsEstructura> VersionesBd = {9, 4, 4, 6, 6, 5, 1, 1, 1, 3, 2, 4};

namespace {

// These short builders keep the step lists below readable. The size stays 0 except for texts, and
// only booleans and integers can carry a default, given as the engine's text for the value.
tCampoEsquema Log(const char* n, const char* d = "") { return {n, ftBoolean, 0, d}; }
tCampoEsquema Ent(const char* n, const char* d = "") { return {n, ftInteger, 0, d}; }
tCampoEsquema Txt(const char* n, int tamano) { return {n, ftString, tamano}; }
tCampoEsquema Mem(const char* n) { return {n, ftMemo}; }
tCampoEsquema FeH(const char* n) { return {n, ftDateTime}; }
tCampoEsquema Flo(const char* n) { return {n, ftFloat}; }
tCampoEsquema Mon(const char* n) { return {n, ftCurrency}; }

// The same three fields close the step list of slots 0 to 5, each time as that table's last
// version.
std::vector<tCampoEsquema> Sellos() { return {Txt("sModificadoPor", 15), FeH("FechaCreacion"), Txt("sCreadoPor", 15)}; }

// Within a slot the steps must stand in ascending version order, because the upgrade walks them as
// listed and may write the table to disk between two of them. Each step holds only what its
// version adds, first fields, then indexes.
std::array<std::vector<tAdicionEstructura>, kNumSlotsEstructura> ConstruirAdiciones() {
  std::array<std::vector<tAdicionEstructura>, kNumSlotsEstructura> a;
  a[0] = {{2, {}, {{"IndEquipo", "pEquipo;FechaIniActual", 0}}},
          {3, {Log("fPrueba")}, {}},
          {4,
           {Txt("sNumOT", 15), Mem("mNotasOT"), Log("fNoImprimirOT", "False"), Log("fOTImprimida", "False")},
           {}},
          {5, {Mem("mRecurrencia"), Mem("mRecurrenciaBk"), FeH("MinTime"), FeH("MaxTime")}, {}},
          {6, {Log("fOcultarRecurrencia", "False"), Ent("pCreadaPor", "0")}, {}},
          {7, {Log("fHojaCalc", "False")}, {}},
          {8, {FeH("FechaFacturacion"), Flo("HorasFacturadas"), Mon("ImporteFacturado")}, {}},
          {9, Sellos(), {}}};
  a[1] = {{2, {Ent("Entero"), Flo("Real"), Mon("Moneda"), Log("fPrueba")}, {}},
          {3, {Log("fHojaCalc", "False")}, {}},
          {4, Sellos(), {}}};
  a[2] = {{2, {Log("fPrueba")}, {}}, {3, {Log("fHojaCalc", "False")}, {}}, {4, Sellos(), {}}};
  a[3] = {{2, {Mem("mNotasOT")}, {}},
          {3, {Log("fPrueba")}, {}},
          {4, {Txt("sCodCliente", 50)}, {}},
          {5, {Log("fHojaCalc", "False")}, {}},
          {6, Sellos(), {}}};
  // Version 4 of this slot adds nothing, so passing it only changes the version number stamped on
  // the table.
  a[4] = {{2, {Ent("pGrupo")}, {}},
          {3, {Log("fPrueba")}, {}},
          {4, {}, {}},
          {5, {Log("fHojaCalc", "False")}, {}},
          {6, Sellos(), {}}};
  a[5] = {{2, {Mem("mNotasOT")}, {}},
          {3, {Log("fPrueba")}, {}},
          {4, {Log("fHojaCalc", "False")}, {}},
          {5, Sellos(), {}}};
  a[9] = {{2, {}, {}}, {3, {Ent("IndIcono")}, {}}};
  a[10] = {{2, {FeH("FechaModifTarea")}, {}}};
  a[11] = {{2, {Log("fModificarEstado", "False")}, {}},
           {3,
            {Log("fHistorialTareas", "True"), Log("fHistorialTareasSoloPropias", "False"),
             Log("fHistorialBdsAux", "True"), Log("fHistorialBdsAuxSoloPropias", "False")},
            {}},
           {4, {Log("fOtrosGrupos", "False"), Mem("mOtrosGrupos")}, {}}};
  return a;
}

// The progress window of the program, when a Qt application runs.
class tProgresoVentana : public iProgresoEstructura {
 public:
  // Closing here means the window also goes away when an exception unwinds the upgrade.
  ~tProgresoVentana() override {
    if (abierta_) Progreso_Cerrar();
  }
  // Mode 0 titles the window for the file format pass, any other mode for the structure pass. A
  // window still open from an earlier call is closed first, so one object shows one at a time.
  void Mostrar_Progreso(int modo, int maximo) override {
    if (abierta_) Progreso_Cerrar();
    const std::string titulo = Titulo_Base() + (modo == 0 ? ", cambiando la versión interna de los datos"
                                                          : ", cambiando la estructura de los datos");
    Progreso_Mostrar(nullptr, QString::fromStdString(titulo), QString::fromStdString(kInfoEstructura), 0, maximo);
    abierta_ = true;
  }
  void Avanzar() override { Progreso_Avanzar({}, 1); }
  void Completar() override {
    // One huge step covers whatever is left, so the caller need not know how many steps were
    // counted.
    if (Progreso_Barra() != nullptr) Progreso_Avanzar({}, 1 << 30);
  }

 private:
  bool abierta_ = false;
};

// Returns null when no Qt application object exists, as a window can't be shown then; callers test
// the pointer before each use.
std::unique_ptr<iProgresoEstructura> Progreso_Defecto() {
  if (QApplication::instance() == nullptr) return nullptr;
  return std::make_unique<tProgresoVentana>();
}

// Offers the backup once per call.
class tOfertaCopia {
 public:
  // The callback is kept by reference, so it must outlive this object.
  tOfertaCopia(bool preguntar, const tCopiaSeguridadEstructura& copia) : preguntar_(preguntar), copia_(copia) {}
  void Ofrecer() {
    // Without permission to ask, or with no callback, no backup is made and the work goes on.
    if (hecha_ || !preguntar_ || !copia_) return;
    // Set before asking, so that a No also counts and the question isn't repeated for the next
    // table.
    hecha_ = true;
    if (Servicio_Avisos().Preguntar("", kPreguntaCopiaEstructura, false, taConfirmacion, baSiNo)) copia_();
  }

 private:
  bool preguntar_;
  const tCopiaSeguridadEstructura& copia_;
  bool hecha_ = false;
};

std::string Texto_Error_Reestructurar(const std::string& lista, const std::string& contacto) {
  std::string texto = kErrorReestructurar;
  const size_t primero = texto.find("%s");
  texto.replace(primero, 2, lista);
  // The second search starts behind the inserted list, so a "%s" inside a table name can't be
  // taken for the contact's place. With the first mark at 10 and an 8-character list, it starts at
  // 18. The text must hold both marks, or replace throws.
  texto.replace(texto.find("%s", primero + lista.size()), 2, contacto);
  return texto;
}

std::string Nombre_Fichero(const std::string& ruta) { return fs::path(ruta).filename().string(); }

// The table files of a folder whose names begin with "BD" and end with
// ".DAT" (any case), full paths, sorted by name.
std::vector<std::string> Tablas_Carpeta(const std::string& carpeta) {
  std::vector<std::string> rutas;
  std::error_code error;
  // The error_code forms don't throw: a missing folder gives an empty list, and a failure while
  // walking ends the list early.
  for (fs::directory_iterator it(carpeta, error), fin; !error && it != fin; it.increment(error)) {
    const std::string mayus = Mayusculas(it->path().filename().string());
    // "BD" and ".DAT" take 6 characters together, so more than 6 demands at least one between
    // them: "BD.DAT" is left out.
    if (mayus.size() > 6 && mayus.starts_with("BD") && mayus.ends_with(".DAT") && it->is_regular_file(error))
      rutas.push_back(it->path().string());
  }
  std::sort(rutas.begin(), rutas.end());
  return rutas;
}

// Only points the table object at its file, without opening it, so callers can still ask for
// exclusive use. The default session is set because the password was added to that one.
void Abrir_Tabla_Carpeta(TKORVEXTable& tabla, const std::string& carpeta, const std::string& nombre) {
  tabla.SetSessionName(GetDefaultSession().SessionName());
  tabla.SetDatabaseName(carpeta);
  tabla.SetTableName(nombre);
}

// ---- The program-structure upgrade of one folder

class tEstructura {
 public:
  explicit tEstructura(std::string carpeta) : DirEstructura(std::move(carpeta)) {}

  // An error stays within its slot: it is logged and flagged, the table is repaired, and the
  // remaining slots still run, so the final message can name every table that failed.
  void Actualizar_Slot(int slot, iProgresoEstructura* progreso) {
    try {
      Actualizar_Tabla(slot);
    } catch (const std::exception& e) {
      Registrar_Error(QString::fromStdString(e.what()));
      ErroresEstructura[static_cast<size_t>(slot)] = true;
      if (TablaEstructura) Reparar_Tabla(*TablaEstructura);
    }
    // Releases the exclusive hold on the files before the next slot starts, and before the caller
    // swaps or discards the folder.
    TablaEstructura.reset();
    if (progreso) progreso->Avanzar();
  }

  // The folder worked on; Cambiar_Estructura_Bds passes the preparation folder, not the live one.
  std::string DirEstructura;
  // A member rather than a local, so that Actualizar_Slot can still reach the table for repair
  // after Actualizar_Tabla has thrown. Null between slots.
  std::unique_ptr<TKORVEXTable> TablaEstructura;
  std::array<bool, kNumSlotsEstructura> ErroresEstructura{};

 private:
  // Collects the definitions of all pending steps and applies them with one restructure at the
  // end. A slot 0 table at version 7 skips steps 2 to 7, gains the fields of 8 and 9, and is
  // altered once, to 9.
  void Actualizar_Tabla(int slot) {
    const uint16_t esperada = VersionesBd[static_cast<size_t>(slot)];
    TablaEstructura = std::make_unique<TKORVEXTable>();
    TKORVEXTable& tabla = *TablaEstructura;
    tabla.SetName("TablaEstructura");
    Abrir_Tabla_Carpeta(tabla, DirEstructura, Nombre_Bd_Modulo(slot));
    tabla.SetExclusive(true);
    // A table already at the expected version, or above it, is left unaltered.
    if (tabla.GetUserMajorVersion() >= esperada) return;
    // Loads the present fields and indexes first, since the new ones are added to these lists and
    // the restructure works from the result.
    tabla.FieldDefs().Update();
    tabla.IndexDefs().Update();
    for (const tAdicionEstructura& adicion : Adiciones_Estructura(slot)) {
      if (adicion.Version > esperada || tabla.GetUserMajorVersion() >= adicion.Version) continue;
      for (const tIndiceEsquema& indice : adicion.Indices) {
        tabla.AddIndex(indice.Nombre, indice.Campos, indice.Opciones);
        tabla.IndexDefs().Update();
        // The index must also stand in the definition list used by the later restructure; it is
        // added by hand only when the refresh didn't bring it in, which avoids a duplicate.
        if (!tabla.IndexDefs().FindIndexDef(indice.Nombre))
          tabla.IndexDefs().Add(indice.Nombre, indice.Campos, indice.Opciones);
      }
      for (const tCampoEsquema& campo : adicion.Campos)
        tabla.FieldDefs().Add(campo.Nombre, campo.Tipo, campo.Tamano, false, campo.Defecto);
      // The recurrence conversion writes to fields that versions up to 5 add, so they must exist
      // on disk before the later steps. A table at version 3 is therefore altered twice: to 5,
      // converted, then to 9. The definitions are read again because the alteration has just
      // rewritten the table.
      if (slot == 0 && adicion.Version == 5) {
        Alterar_Tabla_Version(5);
        Convertir_Recurrencias();
        tabla.FieldDefs().Update();
        tabla.IndexDefs().Update();
      }
    }
    Alterar_Tabla_Version(esperada);
  }

  void Alterar_Tabla_Version(uint16_t version) {
    TKORVEXTable& tabla = *TablaEstructura;
    // Starts from the table's current options, so that whatever isn't set below is carried over.
    TKORVEXTable::TTableOptions opciones = tabla.CurrentTableOptions();
    opciones.UserMajorVersion = version;
    opciones.UserMinorVersion = 0;
    opciones.BlobBlockSize = 256;
    opciones.TextIndexStopWords = std::vector<std::string>{};
    tabla.AlterTable(opciones, true);
    // Lets the window repaint between restructures, which run on the main thread.
    QCoreApplication::processEvents();
  }

  // Fills the recurrence fields of every task from its old unit and period. It runs after the
  // version 5 alteration, which creates mRecurrencia, mRecurrenciaBk, MinTime and MaxTime.
  void Convertir_Recurrencias() {
    tCursorEspera espera;
    TKORVEXQuery consulta;
    consulta.SetSessionName(GetDefaultSession().SessionName());
    consulta.SetDatabaseName(DirEstructura);
    // The rows are edited through the query, so its result must be live. IdRegistro, the sort key,
    // isn't changed by the loop, so a posted row keeps its place.
    consulta.RequestLive = true;
    consulta.SetSQLText("select * from \"BdTareas\" order by IdRegistro");
    consulta.Open();
    while (!consulta.Eof()) {
      consulta.Edit();
      if (consulta.FieldByName("Tipo").AsInteger() == 1) {
        const std::string regla =
            Regla_Periodo_Antiguo(static_cast<int>(consulta.FieldByName("UnidadPeriodo").AsInteger()),
                                  static_cast<int>(consulta.FieldByName("Periodo").AsInteger()));
        if (regla.empty())
          consulta.FieldByName("mRecurrencia").Clear();
        else
          consulta.FieldByName("mRecurrencia").SetAsString(regla);
      }
      // Needs the rule set just above, and the row still in edit state, as it writes fields
      // without posting them.
      Calcular_Recurrencia_Tarea(consulta);
      consulta.Post();
      consulta.Next();
    }
    consulta.Close();
  }

  // Called after a failed upgrade, with the table in an unknown state. An error on closing is
  // ignored so that the repair is still tried; an error in the repair is reported but not passed
  // on. The slot stays flagged as failed even when the repair works.
  static void Reparar_Tabla(TKORVEXTable& tabla) {
    try {
      tabla.Close();
    } catch (const std::exception&) {
    }
    try {
      tabla.SetExclusive(true);
      tabla.RepairTable(false);
    } catch (const std::exception&) {
      Manejar_Excepcion(std::current_exception(), QStringLiteral("Repair Table: TablaEstructura"));
    }
  }
};

}  // namespace

// Replaceable, for instance to run without a window. It may be empty or return null; both mean no
// progress is shown.
std::function<std::unique_ptr<iProgresoEstructura>()> Crear_Progreso_Estructura = Progreso_Defecto;
// Waits in slices of 50 ms and handles events before each, so windows stay alive. The time is
// rounded up to whole slices: 120 ms takes three, 150 ms.
std::function<void(int ms)> Pausa_Estructura = [](int ms) {
  for (int hecho = 0; hecho < ms; hecho += 50) {
    QCoreApplication::processEvents();
    QThread::msleep(50);
  }
};

// Built on the first call and kept until the program ends, so the reference stays valid. A slot
// out of range gets an empty list.
const std::vector<tAdicionEstructura>& Adiciones_Estructura(int slot) {
  static const auto adiciones = ConstruirAdiciones();
  static const std::vector<tAdicionEstructura> ninguna;
  if (slot < 0 || slot >= kNumSlotsEstructura) return ninguna;
  return adiciones[static_cast<size_t>(slot)];
}

// Gives the program's fixed sort locale; the system's own setting isn't consulted.
uint32_t Idioma_Sistema_Defecto() { return LocaleBdPrograma; }

int Formato_Fichero_Tabla(const std::string& rutaDat) {
  // Change counter (4 bytes), 4 reserved bytes, the format byte.
  std::ifstream datos(rutaDat, std::ios::binary);
  char cabecera[9] = {};
  // An unreadable file, or one shorter than the nine bytes, gives -1, which no real format byte
  // can give.
  if (!datos.read(cabecera, sizeof cabecera)) return -1;
  // The cast keeps bytes from 128 up positive where char is signed.
  return static_cast<uint8_t>(cabecera[8]);
}

// Unit 1 with period 2 gives "RRULE:FREQ=WEEKLY;INTERVAL=2". A period of 1 or less adds no
// INTERVAL, which iCalendar reads as 1. A unit outside 0 to 3 gives an empty text, and the
// conversion then clears the field.
std::string Regla_Periodo_Antiguo(int unidadPeriodo, int periodo) {
  static const char* const kFrecuencias[] = {"RRULE:FREQ=DAILY", "RRULE:FREQ=WEEKLY", "RRULE:FREQ=MONTHLY",
                                             "RRULE:FREQ=YEARLY"};
  if (unidadPeriodo < 0 || unidadPeriodo > 3) return {};
  std::string regla = kFrecuencias[unidadPeriodo];
  if (periodo > 1) regla += ";INTERVAL=" + std::to_string(periodo);
  return regla;
}

// Brings the rule, its backup and the MinTime to MaxTime span into line with the task's type and
// state. The dataset must be in edit or insert state, and the caller posts.
void Calcular_Recurrencia_Tarea(TDataSet& d) {
  TField& recurrencia = d.FieldByName("mRecurrencia");
  TField& recurrenciaBk = d.FieldByName("mRecurrenciaBk");
  TField& iniActual = d.FieldByName("FechaIniActual");
  TField& finActual = d.FieldByName("FechaFinActual");
  TField& minTime = d.FieldByName("MinTime");
  TField& maxTime = d.FieldByName("MaxTime");
  auto copiar = [](const TField& origen, TField& destino) { destino.SetValue(origen.Value()); };
  const int64_t estado = d.FieldByName("Estado").AsInteger();
  // Only type 1 recurs. Other tasks lose both rules, and their span is just the current start and
  // end.
  if (d.FieldByName("Tipo").AsInteger() != 1) {
    recurrencia.Clear();
    recurrenciaBk.Clear();
    copiar(iniActual, minTime);
    copiar(finActual, maxTime);
  } else if (estado != 0 && estado != 1) {
    copiar(iniActual, minTime);
    copiar(finActual, maxTime);
    // Outside states 0 and 1 the rule is parked in the backup field. The test for an empty rule
    // matters: on a second call the rule is already gone, and copying it would wipe the backup.
    if (!recurrencia.AsString().empty()) {
      recurrenciaBk.SetAsString(recurrencia.AsString());
      recurrencia.Clear();
    }
  } else {
    std::string regla = recurrencia.AsString();
    // Back in state 0 or 1, a parked rule returns. It has to be read before the backup is cleared
    // on the next line, or it would be lost.
    if (regla.empty()) regla = recurrenciaBk.AsString();
    recurrenciaBk.Clear();
    if (!regla.empty()) recurrencia.SetAsString(regla);
    // The span covers the whole recurrence, worked out from the rule and the current start and
    // end, not just the present occurrence.
    const platform::recurrence::Occurrence lapso =
        platform::recurrence::RecurrenceSpan(regla, {iniActual.AsDateTime(), finActual.AsDateTime()});
    minTime.SetAsDateTime(lapso.Start);
    maxTime.SetAsDateTime(lapso.End);
  }
}

// Returns true only if some table's file format was upgraded, which is also when the backup was
// offered; a change of locale alone returns false. Errors pass to the caller.
bool Cambiar_Version_Interna_Bds(const std::string& carpeta, bool preguntar,
                                 const tCopiaSeguridadEstructura& copia) {
  tCursorEspera espera;
  const uint32_t idioma = Idioma_Sistema_Defecto();
  GetDefaultSession().AddPassword(Clave_Tablas());
  tOfertaCopia oferta(preguntar, copia);
  bool resultado = false;
  const std::vector<std::string> ficheros = Tablas_Carpeta(carpeta);
  bool idiomaDistinto = false;
  bool primeraActualizada = false;
  auto actualizar = [&](const std::string& ruta) {
    oferta.Ofrecer();
    TKORVEXTable tabla;
    Abrir_Tabla_Carpeta(tabla, carpeta, Nombre_Sin_Extension_Dat(Nombre_Fichero(ruta)));
    tabla.SetExclusive(true);
    tabla.UpgradeTable();
    resultado = true;
  };
  if (!ficheros.empty()) {
    const std::string& primera = ficheros.front();
    // The first table is upgraded ahead of the rest because its locale is read next, through the
    // engine.
    if (Formato_Fichero_Tabla(primera) < korvex::kTableFormatVersion) {
      actualizar(primera);
      primeraActualizada = true;
    }
    TKORVEXTable tabla;
    Abrir_Tabla_Carpeta(tabla, carpeta, Nombre_Sin_Extension_Dat(Nombre_Fichero(primera)));
    // The first table in name order decides for the folder: if its locale differs, every table
    // goes through the language change.
    idiomaDistinto = tabla.GetLocaleID() != idioma;
  }
  std::unique_ptr<iProgresoEstructura> progreso;
  for (size_t i = 0; i < ficheros.size(); ++i) {
    const std::string& ruta = ficheros[i];
    const bool antigua = Formato_Fichero_Tabla(ruta) < korvex::kTableFormatVersion;
    // The first table, if already upgraded above, still enters the loop to count as a progress
    // step. Its format is read again, so it isn't upgraded twice.
    if (!(i == 0 && primeraActualizada) && !antigua && !idiomaDistinto) continue;
    if (!progreso && Crear_Progreso_Estructura) {
      progreso = Crear_Progreso_Estructura();
      // The window appears at the first table with work to do, and its maximum is the files from
      // there on: with 8 files and the first work at index 3, it is 5.
      if (progreso) progreso->Mostrar_Progreso(0, static_cast<int>(ficheros.size() - i));
    }
    if (antigua) actualizar(ruta);
    if (idiomaDistinto) {
      TKORVEXTable tabla;
      Abrir_Tabla_Carpeta(tabla, carpeta, Nombre_Sin_Extension_Dat(Nombre_Fichero(ruta)));
      tabla.SetExclusive(true);
      Cambiar_Lenguaje_Bd(tabla, idioma, false);
    }
    if (progreso) progreso->Avanzar();
  }
  progreso.reset();
  Borrar_Copias_Obsoletas(carpeta, "Bd*", false);
  return resultado;
}

// Fills both outputs afresh; the count equals the number of marks set. Slots 6 to 8 have no steps
// and are passed over. A table that is absent or can't be read is left unmarked, without an error.
void Bds_Con_Version_Antigua(const std::string& carpeta, int& cuenta, std::array<bool, kNumSlotsEstructura>& marcas) {
  cuenta = 0;
  marcas.fill(false);
  for (int slot = 0; slot < kNumSlotsEstructura; ++slot) {
    if (slot >= 6 && slot <= 8) continue;
    try {
      const std::string nombre = Nombre_Bd_Modulo(slot);
      if (nombre.empty() || !Existe_Fichero_Tabla(carpeta, nombre)) continue;
      TKORVEXTable tabla;
      Abrir_Tabla_Carpeta(tabla, carpeta, nombre);
      if (tabla.GetUserMajorVersion() == VersionesBd[static_cast<size_t>(slot)]) continue;
      ++cuenta;
      marcas[static_cast<size_t>(slot)] = true;
    } catch (const std::exception&) {
    }
  }
}

// Returns the names of the tables that failed. One failure discards the whole prepared set,
// including tables that upgraded well, so the live folder doesn't end up with mixed structures.
std::vector<std::string> Cambiar_Estructura_Bds(const std::string& carpeta, bool preguntar, bool mostrarErrores,
                                                const tCopiaSeguridadEstructura& copia) {
  std::vector<std::string> fallidas;
  try {
    const bool actualizada = Cambiar_Version_Interna_Bds(carpeta, preguntar, copia);
    GetDefaultSession().AddPassword(Clave_Tablas());
    int cuenta = 0;
    std::array<bool, kNumSlotsEstructura> marcas{};
    Bds_Con_Version_Antigua(carpeta, cuenta, marcas);
    if (cuenta == 0) return fallidas;
    // If a format upgrade took place, the backup was already offered there, and asking again would
    // repeat the question.
    if (!actualizada) tOfertaCopia(preguntar, copia).Ofrecer();
    std::unique_ptr<iProgresoEstructura> progreso = Crear_Progreso_Estructura ? Crear_Progreso_Estructura() : nullptr;
    if (progreso) progreso->Mostrar_Progreso(1, cuenta);
    // The tables to upgrade are copied aside and upgraded there; the live
    // folder changes only by the swap of the whole upgraded set, so a
    // failure or a killed process leaves every table as it was.
    tCambioTablas cambio(carpeta);
    std::set<std::string> tablas;
    for (int slot = 0; slot < kNumSlotsEstructura; ++slot) {
      if (marcas[static_cast<size_t>(slot)]) tablas.insert(Mayusculas(Nombre_Bd_Modulo(slot)));
    }
    std::vector<std::string> ficheros;
    for (const fs::directory_entry& e : fs::directory_iterator(carpeta)) {
      // Compares without the extension, so all files of a table are copied together. Only the last
      // extension is dropped: "BdTareas.dat" matches BdTareas, "BdTareas.dat.old" doesn't.
      if (e.is_regular_file() && tablas.contains(Mayusculas(e.path().stem().string())))
        ficheros.push_back(e.path().filename().string());
    }
    cambio.Copiar_A_Preparacion(ficheros);
    tEstructura estructura(cambio.Preparacion());
    try {
      // Slots 6 to 8 are missing because Bds_Con_Version_Antigua doesn't mark them. A new slot
      // with steps must be added here too, or it would be marked but not upgraded.
      for (int slot : {0, 4, 3, 5, 2, 9, 10, 11, 1}) {
        if (marcas[static_cast<size_t>(slot)]) estructura.Actualizar_Slot(slot, progreso.get());
      }
      Borrar_Copias_Obsoletas(cambio.Preparacion(), "Bd*", false);
      if (progreso) progreso->Completar();
    } catch (const std::exception& e) {
      // A step went wrong outside a table: nothing is swapped in.
      Registrar_Error(QString::fromStdString(e.what()));
      // Flags every table of the set, as there is no telling which one was affected; this also
      // makes the list below non-empty, which leads to the discard.
      for (int slot = 0; slot < kNumSlotsEstructura; ++slot) {
        if (marcas[static_cast<size_t>(slot)]) estructura.ErroresEstructura[static_cast<size_t>(slot)] = true;
      }
    }
    for (int slot = 0; slot < kNumSlotsEstructura; ++slot) {
      if (estructura.ErroresEstructura[static_cast<size_t>(slot)]) fallidas.push_back(Nombre_Bd_Modulo(slot));
    }
    if (!fallidas.empty()) {
      cambio.Descartar();
      std::string lista;
      for (const std::string& nombre : fallidas) lista += (lista.empty() ? "" : ", ") + nombre;
      if (mostrarErrores) Servicio_Avisos().Mostrar("", Texto_Error_Reestructurar(lista, Texto_Contacto()), taError);
    } else {
      cambio.Confirmar();
      if (Pausa_Estructura) Pausa_Estructura(2000);
    }
  } catch (const std::exception& e) {
    Registrar_Error(QString::fromStdString(e.what()));
  }
  return fallidas;
}

}  // namespace nrv
