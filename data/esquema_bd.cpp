/*
 * Describes the program's tables as one list of fields and indexes, and creates from it the tables
 * that a folder lacks. Crear_Base_Datos_Programa looks for each table's .dat file, builds the
 * missing tables with Crear_Tabla_Esquema in a work folder, fills them from FilasIniciales, and
 * moves the files into the target only after the database is closed. The list lives as long as the
 * process, so pointers into it stay good. The first rows refer to one another by autoincrement
 * key, which makes their order part of the data.
 */
#include "data/esquema_bd.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "engine/components/korvex_database.h"
#include "engine/components/korvex_engine.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"
#include "engine/values/locale_compare.h"

namespace nrv {

namespace fs = std::filesystem;
using namespace platform::dataset;
using korvex::components::TKORVEXDatabase;
using korvex::components::TKORVEXTable;

namespace {

tCampoEsquema Aut(const char* n) { return {n, ftAutoInc}; }
// The members are filled by position (name, type, size, default), so a 0 has to hold the place of
// the size before a default. The default is text whatever the type of the field, as "0" for
// pCreadaPor or "False" for fOcultarRecurrencia.
tCampoEsquema Ent(const char* n, const char* d = "") { return {n, ftInteger, 0, d}; }
tCampoEsquema Peq(const char* n) { return {n, ftSmallint}; }
tCampoEsquema Txt(const char* n, int tamano) { return {n, ftString, tamano}; }
tCampoEsquema Log(const char* n, const char* d = "") { return {n, ftBoolean, 0, d}; }
tCampoEsquema Fec(const char* n) { return {n, ftDate}; }
tCampoEsquema FeH(const char* n) { return {n, ftDateTime}; }
tCampoEsquema Flo(const char* n) { return {n, ftFloat}; }
tCampoEsquema Mon(const char* n) { return {n, ftCurrency}; }
tCampoEsquema Mem(const char* n) { return {n, ftMemo}; }
tCampoEsquema Blo(const char* n) { return {n, ftBlob}; }
tCampoEsquema Gra(const char* n) { return {n, ftGraphic}; }

// Used by every table except BdFiestas, each time over a single field: the autoincrement one, or
// IdGrupo in BdHistorialGrupos.
constexpr TIndexOptions kPrimario = ixPrimary | ixUnique;

// Each entry gives the name, the version, whether the table is for the network edition only, the
// fields and the indexes. Tables are created in this order. Rows are written and read by field
// name, so a field renamed here must also be renamed in FilasIniciales and in readers such as
// Leer_Usuario.
std::vector<tTablaEsquema> ConstruirEsquema() {
  std::vector<tTablaEsquema> e;
  // IndEquipo has no options, so it accepts many tasks for one team, and it keeps each team's
  // tasks in order of FechaIniActual.
  e.push_back({"BdTareas", 9, false,
               {Aut("IdRegistro"), Fec("FechaClave"), Fec("FechaIntro"), Txt("Descripcion", 60),
                FeH("FechaEspIni"), FeH("FechaEspFin"), FeH("FechaIni"), FeH("FechaFin"), Ent("pTrabajo"),
                Ent("pProyecto"), Ent("pCliente"), Peq("Tipo"), Peq("Estado"), Peq("Prioridad"),
                Ent("pTareaOrigen"), Peq("Periodo"), Peq("UnidadPeriodo"), Log("fOcultarRecurrencia", "False"),
                Peq("PorcHecho"), FeH("FechaFacturacion"), Flo("HorasFacturadas"), Mon("ImporteFacturado"),
                Ent("pEquipo"), Ent("pCreadaPor", "0"), Log("fCopiada"), Log("fNoImprimirOT", "False"),
                Log("fOTImprimida", "False"), Txt("sNumOT", 15), Mem("Notas"), Mem("mNotasOT"), FeH("FechaModif"),
                Txt("sModificadoPor", 15), FeH("FechaCreacion"), Txt("sCreadoPor", 15), Log("fBlobOle"),
                Blo("BlobOle"), Ent("NumHistoriales"), Mem("mDocRtf"), Log("fHojaCalc", "False"), Ent("pEvento"),
                Blo("Imagen"), FeH("FechaIniActual"), FeH("FechaFinActual"), Mem("mRecurrencia"),
                Mem("mRecurrenciaBk"), FeH("MinTime"), FeH("MaxTime"), Log("fPrueba")},
               {{"", "IdRegistro", kPrimario}, {"IndEquipo", "pEquipo;FechaIniActual", 0}}});
  e.push_back({"BdProyectos", 4, false,
               {Aut("IdRegistro"), Txt("sNombre", 100), Ent("pCliente"), Fec("FechaIni"), Fec("FechaFin"),
                Fec("FechaIniReal"), Fec("FechaFinReal"), Ent("NumHistoriales"), Txt("sResponsable", 100),
                Mem("mNotas"), Mem("mDocRtf"), FeH("FechaModif"), Txt("sModificadoPor", 15), FeH("FechaCreacion"),
                Txt("sCreadoPor", 15), Log("fPrueba"), Log("fHojaCalc", "False")},
               {{"", "IdRegistro", kPrimario}}});
  e.push_back({"BdClientes", 6, false,
               {Aut("IdRegistro"), Txt("sNombre", 100), Txt("sCodCliente", 50), Txt("sTelefono", 30),
                Txt("sMovil", 30), Txt("sFax", 30), Txt("sEmail", 50), Txt("sWeb", 50), Txt("sContacto", 40),
                Txt("sId", 20), Mem("mDireccion"), Txt("sCodigo", 15), Txt("sPoblacion", 40), Txt("sProvincia", 30),
                Ent("pPais"), Mem("mNotas"), Mem("mNotasOT"), Mem("mDocRtf"), Log("fHojaCalc", "False"),
                Ent("NumHistoriales"), FeH("FechaModif"), Txt("sModificadoPor", 15), FeH("FechaCreacion"),
                Txt("sCreadoPor", 15), Log("fPrueba")},
               {{"", "IdRegistro", kPrimario}}});
  e.push_back({"BdEquipos", 6, false,
               {Aut("IdRegistro"), Txt("sNombre", 20), Ent("pGrupo"), Mem("mMiembros"), Ent("NumHistoriales"),
                Mem("mNotas"), Mem("mDocRtf"), Log("fHojaCalc", "False"), FeH("FechaModif"), Txt("sModificadoPor", 15),
                FeH("FechaCreacion"), Txt("sCreadoPor", 15), Log("fPrueba")},
               {{"", "IdRegistro", kPrimario}}});
  e.push_back({"BdTrabajos", 5, false,
               {Aut("IdRegistro"), Txt("sNombre", 100), Ent("NumDias"), Ent("NumHoras"), Ent("NumMinutos"),
                Flo("Duracion"), Ent("Prioridad"), Ent("pEvento"), Ent("pEquipo"), Ent("NumHistoriales"),
                Mem("mNotas"), Mem("mNotasOT"), Mem("mDocRtf"), FeH("FechaModif"), Txt("sModificadoPor", 15),
                FeH("FechaCreacion"), Txt("sCreadoPor", 15), Log("fPrueba"), Log("fHojaCalc", "False")},
               {{"", "IdRegistro", kPrimario}, {"IndNombre", "sNombre", ixCaseInsensitive}}});
  e.push_back({"BdHistorial", 4, false,
               {Aut("IdRegistro"), FeH("Fecha"), Ent("pFuncion"), Ent("pRegistro"), Ent("pGrupo"),
                Txt("sDescripcion", 60), Mem("mDoc"), Mem("mNotas"), FeH("FechaModif"), Mem("mDocRtf"),
                Mem("mHojaCalc"), Blo("Imagen"), Ent("Entero"), Flo("Real"), Mon("Moneda"), Log("fPrueba"),
                Log("fHojaCalc", "False"), Txt("sModificadoPor", 15), FeH("FechaCreacion"), Txt("sCreadoPor", 15)},
               {{"", "IdRegistro", kPrimario}, {"IndFecha", "Fecha;pGrupo;sDescripcion", ixCaseInsensitive}}});
  // IdGrupo is a plain integer and not an autoincrement field, so whoever adds a group must supply
  // a key that is still free.
  e.push_back({"BdHistorialGrupos", 1, false,
               {Txt("Grupo", 25), Ent("IdGrupo"), Ent("IdGrupoAnt")},
               {{"", "IdGrupo", kPrimario}}});
  // The key is called Id here and in BdConfig, not IdRegistro, so code that locates rows by
  // IdRegistro does not fit these two. IndBlob is not unique: several blobs may share type,
  // function, record and name.
  e.push_back({"BdBlobs", 1, false,
               {Aut("Id"), Ent("TipoBlob"), Ent("pFuncion"), Ent("pRegistro"), Txt("sNombre", 100), Blo("Blob"),
                FeH("FechaModif"), FeH("FechaCreacion"), Txt("sCreadoPor", 15), Txt("sModificadoPor", 15),
                Log("fPrueba")},
               {{"", "Id", kPrimario}, {"IndBlob", "TipoBlob;pFuncion;pRegistro;sNombre", ixCaseInsensitive}}});
  e.push_back({"BdEventosImg", 3, false,
               {Aut("IdRegistro"), Txt("sEvento", 40), Gra("Icono"), Ent("IndIcono")},
               {{"", "IdRegistro", kPrimario}, {"IndEvento", "sEvento", ixCaseInsensitive}}});
  e.push_back({"BdGruposUsuarios", 1, false,
               {Aut("IdRegistro"), Txt("sGrupo", 25)},
               {{"", "IdRegistro", kPrimario}, {"IndGrupo", "sGrupo", ixCaseInsensitive}}});
  e.push_back({"BdPaises", 1, false,
               {Aut("IdRegistro"), Txt("Pais", 25)},
               {{"", "IdRegistro", kPrimario}, {"IndPais", "Pais", ixCaseInsensitive}}});
  // The one table without any index: nothing prevents two rows for the same day, and there is no
  // key to locate a row by.
  e.push_back({"BdFiestas", 1, false, {Peq("Anio"), Peq("Mes"), Peq("Dia"), Txt("Fiesta", 50)}, {}});
  e.push_back({"BdParam", 1, false,
               {Aut("IdRegistro"), Mem("mInfoEmpresaOT"), Mem("mLogoOT"), Mem("mCabeceraOT"), Mem("mPieOT"),
                Txt("sUltNumOT", 15), Log("fNumOTAuto"), Log("fNumOTAutoPropio")},
               {{"", "IdRegistro", kPrimario}}});
  e.push_back({"BdConfig", 1, false,
               {Aut("Id"), Ent("pUsuario"), Txt("sForm", 50), Txt("sComponente", 50), Log("fUsuario"),
                Log("fBorrar"), Txt("sNombre", 100), Ent("NumCampos"), Mem("mNotas"), Blo("bConfig"),
                FeH("FechaModif"), FeH("FechaCreacion")},
               {{"", "Id", kPrimario},
                {"IndNombre", "pUsuario;sForm;fUsuario;sComponente;sNombre", ixCaseInsensitive}}});
  // The `true` marks a table that is created only when network tables are asked for; this one and
  // BdRedUsuarios carry it.
  e.push_back({"BdRedConfig", 2, true,
               {Aut("IdRegistro"), Txt("sVersionAdmin", 4), Txt("sVersionMinPrograma", 4), Mem("mNotas"),
                FeH("FechaModifTarea")},
               {{"", "IdRegistro", kPrimario}}});
  // sPassword stays for the file format only: it is written empty and never
  // read (the server keeps its users' passwords as salted hashes).
  e.push_back({"BdRedUsuarios", 4, true,
               {Aut("IdRegistro"), Txt("sUsuario", 15), Txt("sPassword", 15), Txt("sNombreCompleto", 50),
                Ent("pEquipo"), Ent("pGrupo"), Log("fIpConexion"), Txt("sIpConexion", 15), Mem("mNotas"),
                Log("fAdmin"), Log("fBdsAux"), Log("fModificarEstado", "False"), Log("fCrear"), Log("fModificar"),
                Log("fEliminar"), Log("fImprimir"), Log("fExportar"), Log("fGrupoUsuarios"), Log("fOtrosEquipos"),
                Log("fCrearOtros"), Log("fModificarOtros"), Log("fEliminarOtros"), Log("fHistorialTareas", "True"),
                Log("fHistorialTareasSoloPropias", "False"), Log("fHistorialBdsAux", "True"),
                Log("fHistorialBdsAuxSoloPropias", "False"), Log("fOtrosGrupos", "False"), Mem("mOtrosEquipos"),
                Mem("mOtrosGrupos")},
               {{"", "IdRegistro", kPrimario}}});
  return e;
}

// ---- First rows

struct tValor {
  // Points at a literal and owns nothing, so a row must not be built from the text of a temporary
  // string.
  const char* Campo;
  TFieldValue Valor;
};
using tFila = std::vector<tValor>;

TFieldValue I(int64_t v) { return v; }
// Makes a std::string at once, so that the value holds the text and not a pointer.
TFieldValue S(const char* v) { return std::string(v); }
TFieldValue B(bool v) { return v; }
TFieldValue F(double v) { return v; }

// The rows leave out the autoincrement keys. A new table numbers them from 1 in the order given
// here, and other tables' rows use those numbers, so inserting or moving a row means correcting
// the references to it. The name must be spelled exactly as in the schema; a table without first
// rows gets an empty list.
std::vector<tFila> FilasIniciales(const std::string& tabla) {
  if (tabla == "BdGruposUsuarios") return {{{"sGrupo", S("General")}}};
  // The group 1 in each row is the "General" row of BdGruposUsuarios, the only one that table
  // starts with.
  if (tabla == "BdEquipos") {
    // Team 1 stays when the demonstration records are removed.
    return {{{"sNombre", S("General")}, {"pGrupo", I(1)}, {"fPrueba", B(false)}},
            {{"sNombre", S("Oficina técnica")}, {"pGrupo", I(1)}, {"fPrueba", B(true)}},
            {{"sNombre", S("Taller")}, {"pGrupo", I(1)}, {"fPrueba", B(true)}},
            {{"sNombre", S("Comercial")}, {"pGrupo", I(1)}, {"fPrueba", B(true)}}};
  }
  if (tabla == "BdClientes") {
    // Every client gets country 1, which is the first name in the list of BdPaises.
    auto cliente = [](const char* nombre, const char* poblacion, const char* provincia, const char* telefono) {
      return tFila{{"sNombre", S(nombre)}, {"sPoblacion", S(poblacion)}, {"sProvincia", S(provincia)},
                   {"sTelefono", S(telefono)}, {"pPais", I(1)}, {"fPrueba", B(true)}};
    };
    return {cliente("Construcciones del Norte, S.A.", "Santander", "Cantabria", "942 000 001"),
            cliente("Inmobiliaria Las Acacias, S.L.", "Logroño", "La Rioja", "941 000 002"),
            cliente("Talleres Martínez", "Burgos", "Burgos", "947 000 003"),
            cliente("Ayuntamiento de Villanueva", "Villanueva", "La Rioja", "941 000 004")};
  }
  if (tabla == "BdProyectos") {
    // `cliente` is the position of a row in the BdClientes list above, counted from 1, so it must
    // stay between 1 and 4.
    auto proyecto = [](const char* nombre, int cliente) {
      return tFila{{"sNombre", S(nombre)}, {"pCliente", I(cliente)}, {"fPrueba", B(true)}};
    };
    return {proyecto("Renovación de la red informática", 1), proyecto("Plan de mantenimiento anual", 3),
            proyecto("Campaña comercial de primavera", 1), proyecto("Auditoría de calidad", 3),
            proyecto("Reforma de la nave industrial", 1), proyecto("Formación del personal", 3),
            proyecto("Alumbrado público municipal", 4), proyecto("Rehabilitación del edificio de oficinas", 2)};
  }
  if (tabla == "BdTrabajos") {
    // `evento` and `equipo` are positions, counted from 1, in the lists of BdEventosImg and
    // BdEquipos: the first job has event 6, "Trabajo", and team 2, "Oficina técnica".
    auto trabajo = [](const char* nombre, int horas, int evento, int equipo, const char* notasOT) {
      // Duracion holds the hours as a fraction of a day: 4 hours give 4 / 24.0, about 0.1667. The
      // divisor must stay a floating-point number, as whole-number division would give 0 for all
      // these jobs.
      return tFila{{"sNombre", S(nombre)}, {"NumDias", I(0)}, {"NumHoras", I(horas)}, {"NumMinutos", I(0)},
                   {"Duracion", F(horas / 24.0)}, {"Prioridad", I(1)}, {"pEvento", I(evento)},
                   {"pEquipo", I(equipo)}, {"mNotasOT", S(notasOT)}, {"fPrueba", B(true)}};
    };
    return {trabajo("Presupuesto", 4, 6, 2, "Detallar materiales, mano de obra y plazos de ejecución."),
            trabajo("Instalación eléctrica", 8, 11, 3, "Comprobar la instalación antes de entregarla."),
            trabajo("Visita a cliente", 2, 25, 4, "Anotar las necesidades del cliente."),
            trabajo("Compra de material", 2, 17, 3, "Guardar los albaranes de compra."),
            trabajo("Revisión de maquinaria", 3, 12, 3, "Seguir la hoja de mantenimiento de cada máquina.")};
  }
  if (tabla == "BdEventosImg") {
    // The position in this list becomes the event's key, which the jobs above rely on:
    // "Instalación" is 11, "Mantenimiento" 12, "Compra" 17 and "Seguimiento comercial" 25. New
    // names belong at the end.
    static const char* const kEventos[] = {
        "Aviso",         "Cita",          "Llamada telefónica", "Correo electrónico", "Viaje",
        "Trabajo",       "Entrega",       "Formación",          "Informe",            "Documentación",
        "Instalación",   "Mantenimiento", "Avería",             "Revisión",           "Pedido",
        "Factura",       "Compra",        "Cobro",              "Pago",               "Vacaciones",
        "Reunión",       "Visita",        "Cumpleaños",         "Personal",           "Seguimiento comercial"};
    std::vector<tFila> filas;
    for (const char* evento : kEventos) filas.push_back({{"sEvento", S(evento)}});
    return filas;
  }
  if (tabla == "BdPaises") {
    // "España" has to stay first, because the first clients refer to country 1. Each name must fit
    // the 25 places of the field Pais.
    static const char* const kPaises[] = {
        "España",    "Alemania", "Andorra",     "Argentina",      "Bolivia",   "Brasil",   "Chile",
        "Colombia",  "Costa Rica", "Cuba",      "Ecuador",        "El Salvador", "Estados Unidos", "Francia",
        "Guatemala", "Honduras", "Italia",      "México",         "Nicaragua", "Panamá",   "Paraguay",
        "Perú",      "Portugal", "Puerto Rico", "Reino Unido",    "República Dominicana", "Uruguay", "Venezuela"};
    std::vector<tFila> filas;
    for (const char* pais : kPaises) filas.push_back({{"Pais", S(pais)}});
    return filas;
  }
  // These rows give their key themselves, since IdGrupo does not number itself.
  if (tabla == "BdHistorialGrupos") {
    return {{{"IdGrupo", I(1)}, {"Grupo", S("General")}, {"IdGrupoAnt", I(0)}},
            {{"IdGrupo", I(2)}, {"Grupo", S("Llamadas")}, {"IdGrupoAnt", I(0)}},
            {{"IdGrupo", I(3)}, {"Grupo", S("Visitas")}, {"IdGrupoAnt", I(0)}},
            {{"IdGrupo", I(4)}, {"Grupo", S("Incidencias")}, {"IdGrupoAnt", I(0)}}};
  }
  if (tabla == "BdParam") {
    return {{{"sUltNumOT", S("")}, {"fNumOTAuto", B(true)}, {"fNumOTAutoPropio", B(true)}}};
  }
  if (tabla == "BdRedConfig") return {{{"sVersionAdmin", S("")}, {"sVersionMinPrograma", S("")}}};
  return {};
}

// The first test asks whether there was a .dat ending to remove. Without it a file called just
// "BdTareas" would pass for the table; "BdTareas.dat" passes both tests, and "BdTareas.idx" fails
// the first.
bool EsFicheroDeTabla(const fs::path& fichero, const char* tabla) {
  return Nombre_Sin_Extension_Dat(fichero.filename().string()) != fichero.filename().string() &&
         korvex::CompareShortText(Nombre_Sin_Extension_Dat(fichero.filename().string()), tabla) == 0;
}

bool ExisteTabla(const fs::path& carpeta, const char* tabla) {
  // With the error code, a folder that is missing or cannot be opened yields no entries instead of
  // an exception, so the answer is then the same as for a folder without the table.
  std::error_code error;
  for (const auto& entrada : fs::directory_iterator(carpeta, error)) {
    if (entrada.is_regular_file(error) && EsFicheroDeTabla(entrada.path(), tabla)) return true;
  }
  return false;
}

// Moves the files of a finished table into place: its data file last, so a
// table whose data file is there has its other files too.
void MoverFicheros(const fs::path& origen, const fs::path& destino) {
  // Data files are only collected in the first pass and renamed after all the others. If the move
  // breaks off, a table that lacks its .dat file still counts as absent for ExisteTabla, and the
  // next run builds it again and replaces the files left behind.
  std::vector<fs::path> datos;
  for (const auto& entrada : fs::directory_iterator(origen)) {
    const fs::path& fichero = entrada.path();
    // The lock file belongs to the work folder's own session and is removed with that folder.
    if (!entrada.is_regular_file() || fichero.filename() == "korvex.lck") continue;
    if (Nombre_Sin_Extension_Dat(fichero.filename().string()) != fichero.filename().string()) {
      datos.push_back(fichero);
      continue;
    }
    fs::rename(fichero, destino / fichero.filename());
  }
  for (const fs::path& fichero : datos) fs::rename(fichero, destino / fichero.filename());
}

// The process id and a counter make the name, as in "EsquemaBd4321_1". Databases are opened by
// name in the shared default session, so two builds in one process must not use the same one; the
// counter is atomic for calls from several threads.
std::string NombreBaseTemporal() {
  static std::atomic<int> contador{0};
  return "EsquemaBd" + std::to_string(::getpid()) + "_" + std::to_string(++contador);
}

}  // namespace

// Built on the first call and never changed afterwards. Buscar_Tabla_Esquema hands out pointers
// into this vector, which therefore must not be copied into a temporary or rebuilt.
const std::vector<tTablaEsquema>& Esquema_Bd_Programa() {
  static const std::vector<tTablaEsquema> esquema = ConstruirEsquema();
  return esquema;
}

// Returns the name unchanged when it has no .dat ending, and EsFicheroDeTabla and MoverFicheros
// use that to recognise a data file. The length must exceed 4, so a file called only ".dat" is not
// reduced to an empty name.
std::string Nombre_Sin_Extension_Dat(const std::string& nombre) {
  if (nombre.size() > 4 && korvex::CompareShortText(nombre.substr(nombre.size() - 4), ".dat") == 0)
    return nombre.substr(0, nombre.size() - 4);
  return nombre;
}

// Takes the name with or without its .dat ending. The result is null for a table outside the
// schema, so callers must test it; otherwise it points into the static list and must not be
// deleted.
const tTablaEsquema* Buscar_Tabla_Esquema(const std::string& nombre) {
  const std::string buscado = Nombre_Sin_Extension_Dat(nombre);
  for (const tTablaEsquema& tabla : Esquema_Bd_Programa()) {
    if (korvex::CompareShortText(buscado, tabla.Nombre) == 0) return &tabla;
  }
  return nullptr;
}

// Works inside the database registered as `nombreBaseDatos`, which the caller has opened
// beforehand. The file name is a separate argument, so a table can be created under a name other
// than its schema name.
void Crear_Tabla_Esquema(const tTablaEsquema& tabla, const std::string& nombreBaseDatos,
                         const std::string& nombreFichero) {
  TKORVEXTable creada;
  creada.SetDatabaseName(nombreBaseDatos);
  creada.SetTableName(nombreFichero);
  for (const tCampoEsquema& campo : tabla.Campos)
    creada.FieldDefs().Add(campo.Nombre, campo.Tipo, campo.Tamano, false, campo.Defecto);
  for (const tIndiceEsquema& indice : tabla.Indices)
    creada.IndexDefs().Add(indice.Nombre, indice.Campos, indice.Opciones);
  TKORVEXTable::TTableOptions opciones;
  opciones.LocaleID = LocaleBdPrograma;
  // Stores the schema's version in the table itself, 9 for BdTareas, so the file tells which
  // structure it was created with.
  opciones.UserMajorVersion = tabla.Version;
  creada.CreateTable(opciones);
}

bool Existe_Fichero_Tabla(const std::string& carpeta, const std::string& tabla) {
  return ExisteTabla(carpeta, tabla.c_str());
}

// One table is enough for a yes, a network one included, so a true answer does not mean that the
// database is complete.
bool Existe_Base_Datos_Programa(const std::string& carpeta) {
  for (const tTablaEsquema& tabla : Esquema_Bd_Programa()) {
    if (ExisteTabla(carpeta, tabla.Nombre)) return true;
  }
  return false;
}

// Adds what is missing and leaves existing tables alone, so it can also complete a folder: a later
// call with `conTablasRed` adds the two network tables to a local database. When nothing is
// missing it throws before any work folder is made.
void Crear_Base_Datos_Programa(const std::string& carpeta, bool conTablasRed) {
  const fs::path destino(carpeta);
  fs::create_directories(destino);
  std::vector<const tTablaEsquema*> faltan;
  for (const tTablaEsquema& tabla : Esquema_Bd_Programa()) {
    if ((!tabla.SoloRed || conTablasRed) && !ExisteTabla(destino, tabla.Nombre)) faltan.push_back(&tabla);
  }
  if (faltan.empty())
    throw std::runtime_error("La carpeta ya contiene la base de datos del programa: " + carpeta);
  // Built whole in a folder of its own inside the target, then moved in.
  const fs::path obra = destino / ".nueva_bd";
  // Clears what an interrupted run may have left, so that its half-built files are not moved in
  // with the new ones.
  fs::remove_all(obra);
  fs::create_directory(obra);
  try {
    {
      auto* base = new TKORVEXDatabase(&korvex::components::GetDefaultSession());
      // Destroys the database at the end of this inner block, on an exception too, so no file of
      // the work folder is still open when the files are moved or deleted.
      std::unique_ptr<TKORVEXDatabase> cierre(base);
      base->SetDatabaseName(NombreBaseTemporal());
      base->SetDirectoryName(obra.string());
      base->Open();
      for (const tTablaEsquema* tabla : faltan) {
        Crear_Tabla_Esquema(*tabla, base->DatabaseName(), tabla->Nombre);
        const std::vector<tFila> filas = FilasIniciales(tabla->Nombre);
        // Such a table is complete once created, and is not opened at all.
        if (filas.empty()) continue;
        TKORVEXTable datos;
        datos.SetDatabaseName(base->DatabaseName());
        datos.SetTableName(tabla->Nombre);
        datos.Open();
        // Appended one by one in list order, which is what gives the rows the keys 1, 2, 3 that
        // the other first rows count on.
        for (const tFila& fila : filas) {
          datos.Append();
          for (const tValor& valor : fila) datos.FieldByName(valor.Campo).SetValue(valor.Valor);
          datos.Post();
        }
        datos.Close();
      }
      base->Close();
    }
    // The work folder lies inside the target, so these are renames within one file system and no
    // data is copied.
    MoverFicheros(obra, destino);
    fs::remove_all(obra);
  } catch (...) {
    std::error_code ignorado;
    // The form with an error code does not throw, so a failed cleanup cannot take the place of the
    // exception that is passed on below. Tables already moved into the target stay there.
    fs::remove_all(obra, ignorado);
    throw;
  }
}

}  // namespace nrv
