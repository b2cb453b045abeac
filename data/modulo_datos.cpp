/*
 * Builds the data module: one session, one database, and the tables and queries, with their fields
 * declared in code. The constructor creates the components, then declares the fields, connects the
 * handlers, sets the labels and prepares the live twins; field declarations find their lookup data
 * sets by component name, so the components must exist first. Incluir gathers the data sets in
 * dataSets_, over which labels and write access are set. The rest answers questions by function
 * code or data set: which source, which describing field, which fields to offer the user, and the
 * highest id of a table.
 */
#include "data/modulo_datos.h"
#include "data/textos_logicos.h"

#include <initializer_list>

#include "data/esquema_bd.h"
#include "foundation/core/textos.h"
#include "platform/dataset/fields.h"

namespace nrv {

using namespace platform::dataset;
using korvex::components::TComponent;
using korvex::components::TKORVEXDBDataSet;
using korvex::components::TKORVEXQuery;
using korvex::components::TKORVEXTable;

// The position in the list is what Leer_Tipo_Tarea gives back: "Única" is 0 and "Periódica" is 1.
// Changing the order would change the meaning of those numbers.
const std::vector<std::string> ListaTiposTarea{"Única", "Periódica"};
const std::vector<std::string> ListaEstadosTarea{"Pendiente", "Iniciada", "Terminada", "Suspendida", "Anulada"};
const std::vector<std::string> ListaPrioridades{"Baja", "Normal", "Alta"};
const std::vector<std::string> ListaUnidadesPeriodo{"Hora", "Día", "Semana", "Mes", "Año"};
// Kept in the same order and length as the singular list, so that one index names the same unit in
// both: 1 is "Día" and "Días".
const std::vector<std::string> ListaUnidadesPeriodoPlural{"Horas", "Días", "Semanas", "Meses", "Años"};
std::vector<int32_t> ListaEquiposGrupo;

// Both names are set at the end of the module's constructor and are empty before that.
std::string NombreSesionBds;
std::string NombreBaseDatosBds;

TFormModuloDatos* FormModuloDatos = nullptr;

namespace {

// ---- Persistent field declarations

enum : unsigned {
  // Bits to be joined in Marcas, so each value must be a power of two: a centred calculated field
  // has 1 | 16 = 17.
  kCalculado = 1,
  kBusqueda = 2,   // lookup
  kMascara = 4,    // edited through the date mask
  kIzquierda = 8,  // left-aligned
  kCentrado = 16,
};

constexpr const char* kMascaraFecha = "!99/99/9999;1;_";

// Dato, Calc and Busca fill this by position, so the order of the first five members must not
// change. An empty text means "not given"; the texts must not be null, because Declarar reads
// their first character.
struct tCampoDecl {
  const char* Nombre;
  TFieldType Tipo;
  int Tamano = 0;
  const char* Etiqueta = "";
  unsigned Marcas = 0;
  // Lookup: the data set (component name), its result and key fields, and
  // this data set's key field.
  const char* Busqueda = "";
  // The value of Clave in this data set is sought in ClaveBusqueda of the other, and Resultado of
  // the record found is shown. For sCliente in the tasks: pCliente is sought in IdRegistro of
  // QryClientes and gives sNombre.
  const char* Resultado = "";
  const char* ClaveBusqueda = "IdRegistro";
  const char* Clave = "";
  int Ancho = 0;
  const char* Formato = "";
};

tCampoDecl Dato(const char* n, TFieldType t, int tamano = 0, const char* etiqueta = "", unsigned marcas = 0) {
  return {n, t, tamano, etiqueta, marcas};
}
// Adds kCalculado to the caller's marks. Such a field has no column in the table; its value comes
// from a calculation handler.
tCampoDecl Calc(const char* n, TFieldType t, int tamano, const char* etiqueta, unsigned marcas = 0,
                const char* formato = "") {
  tCampoDecl d{n, t, tamano, etiqueta, marcas | kCalculado};
  d.Formato = formato;
  return d;
}
// The field is a string whatever the key's type. The last argument is needed only where the other
// data set's key is not called IdRegistro.
tCampoDecl Busca(const char* n, int tamano, const char* etiqueta, const char* dataSet, const char* resultado,
                 const char* clave, const char* claveBusqueda = "IdRegistro") {
  tCampoDecl d{n, ftString, tamano, etiqueta, kBusqueda};
  d.Busqueda = dataSet;
  d.Resultado = resultado;
  d.Clave = clave;
  d.ClaveBusqueda = claveBusqueda;
  return d;
}
// Works on a copy and returns it, so it can be wrapped around a Dato inside a declaration list.
tCampoDecl Ancho(tCampoDecl d, int ancho) {
  d.Ancho = ancho;
  return d;
}
tCampoDecl Formato(tCampoDecl d, const char* formato) {
  d.Formato = formato;
  return d;
}

// Compares the component name given with SetName, not the name of the C++ member, and looks only
// at the module's own components. Without a match it gives null.
const TComponent* BuscarComponente(const TComponent& modulo, const std::string& nombre) {
  for (const TComponent* componente : modulo.Components()) {
    if (componente->Name() == nombre) return componente;
  }
  return nullptr;
}

// Adds the fields in the order of the list, which is also the order in which LlenarLista later
// offers them. The data sets named by lookups must have been created already.
void Declarar(const TComponent& modulo, TKORVEXDBDataSet& dataSet, std::initializer_list<tCampoDecl> campos) {
  for (const tCampoDecl& d : campos) {
    // A string declared without a length gets 20; for other types the size is passed on as given.
    const int tamano = d.Tipo == ftString && d.Tamano == 0 ? 20 : d.Tamano;
    TField& campo = dataSet.AddFieldOfType(d.Nombre, d.Tipo, tamano);
    if (d.Marcas & kCalculado) campo.SetFieldKind(fkCalculated);
    if (d.Marcas & kBusqueda) {
      campo.SetFieldKind(fkLookup);
      // An unknown name, or a component that is not a data set, gives null here and raises no
      // error, so a misspelt name in Busca shows up only as a lookup without a source. The cast
      // away from const is needed because the module is searched as const, while the field keeps a
      // pointer to a data set that can change.
      auto* origen = dynamic_cast<const TDataSet*>(BuscarComponente(modulo, d.Busqueda));
      campo.LookupDataSet = const_cast<TDataSet*>(origen);
      campo.LookupResultField = d.Resultado;
      campo.LookupKeyFields = d.ClaveBusqueda;
      campo.KeyFields = d.Clave;
    }
    if (*d.Etiqueta) campo.SetDisplayLabel(d.Etiqueta);
    if (d.Marcas & kMascara) campo.SetEditMask(kMascaraFecha);
    if (d.Marcas & kIzquierda) campo.SetAlignment(taLeftJustify);
    if (d.Marcas & kCentrado) campo.SetAlignment(taCenter);
    if (d.Ancho) campo.SetDisplayWidth(d.Ancho);
    if (*d.Formato) {
      // Only numeric fields have a display format; for a field of another type the declared format
      // is ignored.
      if (auto* numero = dynamic_cast<TNumericField*>(&campo)) numero->SetDisplayFormat(d.Formato);
    }
  }
}

// Labels every field of these names carries in every data set.
struct tEtiquetaFija {
  const char* Campo;
  const char* Etiqueta;
};
// FijarEtiquetas applies these after the fields are declared, so they win over the labels given
// there: sNombre of QryClientes is declared as "Cliente" and ends up as "Nombre".
constexpr tEtiquetaFija kEtiquetasFijas[] = {
    {"sNombre", "Nombre"},         {"sDiaSemana", "Día de la semana"}, {"FechaModif", "Modificado"},
    {"FechaCreacion", "Creado"},   {"sCreadoPor", "Creado por"},      {"sModificadoPor", "Modificado por"},
    {"mNotas", "Notas"},           {"mDocRtf", "Documento RTF"},      {"Imagen", "Imagen"},
    {"fHojaCalc", "Hoja de cálculo"}};

}  // namespace

// The order of the calls matters. CrearComponentes sets the pointers everything else uses, and
// DeclararCampos adds the fields that handlers and labels refer to. DeclararCampos has no entry
// for the three "Vivo" queries, so Preparar_Queries_Vivo comes when their masters are complete.
TFormModuloDatos::TFormModuloDatos(TComponent* owner) : TComponent(owner) {
  SetName("FormModuloDatos");
  CrearComponentes();
  DeclararCampos();
  // The handlers, before the live twins copy their masters'.
  Conectar_Campos_Calculados();
  Conectar_Acciones_Registro();
  Conectar_Numeracion_OT();
  Conectar_Derechos_Usuario();
  Conectar_Constructor_Queries();
  QryTareas->AfterOpen = [this](TDataSet& d) { QryTareasAfterOpen(d); };
  FijarEtiquetas();
  Preparar_Queries_Vivo(*this);
  // The component names equal the session and database names given in CrearComponentes, so these
  // texts serve for both.
  NombreSesionBds = SesionBds->Name();
  NombreBaseDatosBds = DbBds->Name();
}

TFormModuloDatos::~TFormModuloDatos() {
  // The sources are members and outlive the body of this destructor, while their data sets are
  // freed in it; detached first, they do not keep pointers to freed objects. The list must name
  // the same sources as the table at the end of CrearComponentes.
  for (TDataSource* fuente : {&DsTareas, &DsPaises, &DsFiestas, &DsHistorialGrupos, &DsEventosImg, &DsProyectos,
                              &DsClientes, &DsEquipos, &DsTrabajos, &DsGruposUsuarios, &DsParam, &DsEstadisticas,
                              &DsFacturacion})
    fuente->SetDataSet(nullptr);
  MarkDestroying();
  // Done here and not left to the base class, so that the components go while the module's members
  // still exist; QryTareas, for one, has a handler that captures this module.
  DestroyComponents();
  // The global is cleared only if it points to this module, so destroying a second one does not
  // take away the first.
  if (FormModuloDatos == this) FormModuloDatos = nullptr;
}

// Common settings of the data sets. One that does not pass through here gets no fixed labels and
// is not reached by Desactivar_Solo_Lectura. Automatic labels are off because the labels come from
// the declarations.
void TFormModuloDatos::Incluir(TKORVEXDBDataSet* dataSet) {
  dataSet->SetSessionName("SesionBds");
  dataSet->SetAutoDisplayLabels(false);
  dataSet->CopyOnAppend = false;
  dataSets_.push_back(dataSet);
}

// The objects are created with the module as owner, so the member pointers must not be deleted one
// by one: DestroyComponents frees them. The session is set up and opened before the database and
// the data sets that name it.
void TFormModuloDatos::CrearComponentes() {
  using korvex::components::TKORVEXSession;
  SesionBds = new TKORVEXSession(this);
  SesionBds->SetName("SesionBds");
  SesionBds->SetSessionName("SesionBds");
  // Pessimistic locking takes the lock when an edit begins, so a second user is stopped before
  // typing and not when saving. A busy record is retried 15 times with a wait of 100, about 15 *
  // 100 = 1500 in the wait's unit.
  SesionBds->SetLockProtocol(korvex::lpPessimistic);
  SesionBds->SetLockRetryCount(15);
  SesionBds->SetLockWaitTime(100);
  SesionBds->SetProgressSteps(20);
  SesionBds->SetStrictChangeDetection(true);
  // The session is local; the remote settings below are starting values that matter once the type
  // is changed.
  SesionBds->SetSessionType(korvex::components::stLocal);
  SesionBds->SetRemoteAddress("127.0.0.1");
  SesionBds->SetRemotePort(12005);
  SesionBds->SetRemoteCompression(0);
  SesionBds->SetRemoteEncryption(false);
  SesionBds->SetRemoteTimeout(300);
  SesionBds->SetRemoteTrace(false);
  SesionBds->SetRemotePing(false);
  SesionBds->SetRemotePingInterval(60);
  // The server connection supplies the login; this handler adds nothing.
  SesionBds->OnRemoteLogin = [](TKORVEXSession&, std::string&, std::string&, bool&) {};
  SesionBds->Open();

  DbBds = new korvex::components::TKORVEXDatabase(this);
  DbBds->SetName("DbBds");
  DbBds->SetDatabaseName("DbBds");
  DbBds->SetSessionName("SesionBds");
  DbBds->SetDirectoryName(".\\Datos");
  DbBds->SetKeepTablesOpen(false);

  // The first argument is the component name that Busca refers to, the third the table in the
  // database. The session is set in Incluir before the database name, which is resolved within
  // that session. With an empty index text no index is chosen.
  auto tabla = [this](const char* nombre, const char* baseDatos, const char* tablaBd, const char* indice) {
    auto* t = new TKORVEXTable(this);
    t->SetName(nombre);
    Incluir(t);
    t->SetDatabaseName(baseDatos);
    t->SetTableName(tablaBd);
    if (*indice) t->SetIndexName(indice);
    return t;
  };
  // With a text the query is live, that is, its rows can be edited, and its filters ignore case.
  // With an empty text, as for QryAux, neither is set and the user of the query gives the SQL.
  auto query = [this](const char* nombre, const char* sql) {
    auto* q = new TKORVEXQuery(this);
    q->SetName(nombre);
    Incluir(q);
    q->SetDatabaseName("DbBds");
    q->SetMaxRowCount(-1);
    if (*sql) {
      q->SetSQL({sql});
      q->RequestLive = true;
      q->SetFilterOptions(foCaseInsensitive);
    }
    return q;
  };

  TblPaises = tabla("TblPaises", "DbBds", "BdPaises", "IndPais");
  TblFiestas = tabla("TblFiestas", "DbBds", "BdFiestas", "");
  QryTareas = query("QryTareas", "select * from BdTareas");
  TblHistorial = tabla("TblHistorial", "DbBds", "BdHistorial", "IndFecha");
  TblHistorialGrupos = tabla("TblHistorialGrupos", "DbBds", "BdHistorialGrupos.DAT", "");
  // A second cursor on the history table, here named with its extension. It has its own position,
  // so moving or deleting through it does not move TblHistorial.
  TblHistorialBorrar = tabla("TblHistorialBorrar", "DbBds", "BdHistorial.dat", "IndFecha");
  TblRedUsuarios = tabla("TblRedUsuarios", "DbBds", "BdRedUsuarios", "");
  TblRedConfig = tabla("TblRedConfig", "DbBds", "BdRedConfig", "");
  TblEventosImg = tabla("TblEventosImg", "DbBds", "BdEventosImg", "IndEvento");
  // Shares its table with TblEventosImg but keeps its own position and field list.
  TblEventosEdit = tabla("TblEventosEdit", "DbBds", "BdEventosImg", "IndEvento");
  TblEquipos = tabla("TblEquipos", "DbBds", "BdEquipos", "");
  TblTrabajos = tabla("TblTrabajos", "DbBds", "BdTrabajos", "IndNombre");
  TblGruposUsuarios = tabla("TblGruposUsuarios", "DbBds", "BdGruposUsuarios", "IndGrupo");
  TblParam = tabla("TblParam", "DbBds", "BdParam", "");
  QryAux = query("QryAux", "");
  // The statistics and billing tables belong to the "Memory" database, not to DbBds, so they have
  // no files in the data folder.
  TblEstadisticas = tabla("TblEstadisticas", "Memory", "BdEstadisticas", "");
  TblBlobs = tabla("TblBlobs", "DbBds", "BdBlobs", "");
  QryClientes = query("QryClientes", "select * from BdClientes");
  // The same SQL as QryClientes in a second component, so a change of position in one does not
  // disturb the other. Funcion_Bd gives both the same function code.
  QryClientesVivo = query("QryClientesVivo", "select * from BdClientes");
  QryProyectos = query("QryProyectos", "select * from BdProyectos");
  QryProyectosVivo = query("QryProyectosVivo", "select * from BdProyectos");
  TblFacturacion = tabla("TblFacturacion", "Memory", "BdFacturacion", "");
  QryTareasVivo = query("QryTareasVivo", "select * from BdTareas");

  // The team condition of the connected user replaces this, unapplied, text.
  TblEquipos->SetFilter("idregistro = 6");

  // Pairs each source with its data set. A source added here also has to be added to the list in
  // the destructor.
  const std::pair<TDataSource*, TDataSet*> fuentes[] = {
      {&DsTareas, QryTareas},           {&DsPaises, TblPaises},         {&DsFiestas, TblFiestas},
      {&DsHistorialGrupos, TblHistorialGrupos}, {&DsEventosImg, TblEventosImg}, {&DsProyectos, QryProyectos},
      {&DsClientes, QryClientes},       {&DsEquipos, TblEquipos},       {&DsTrabajos, TblTrabajos},
      {&DsGruposUsuarios, TblGruposUsuarios},   {&DsParam, TblParam},   {&DsEstadisticas, TblEstadisticas},
      {&DsFacturacion, TblFacturacion}};
  for (const auto& [fuente, dataSet] : fuentes) {
    // Typing in a bound control does not start an edit by itself; the program has to call Edit
    // first.
    fuente->AutoEdit = false;
    fuente->SetDataSet(dataSet);
  }
}

// Once a data set has declared fields, it shows just those: a new column in a table stays
// invisible to the program until it is declared here. The names must match the table's columns,
// except for calculated and lookup fields, which have none.
void TFormModuloDatos::DeclararCampos() {
  // IdRegistro is a plain integer here, while projects, clients and teams use ftAutoInc, so the
  // field does not number a new task by itself. The numbers Tipo, Estado, Prioridad and Periodo
  // each have a calculated text beside them, such as sTipo; Campo_Excluido decides which of the
  // two the user is offered.
  Declarar(*this, *QryTareas,
           {Dato("IdRegistro", ftInteger), Dato("FechaClave", ftDate, 0, "Fecha de la tarea", kMascara),
            Dato("FechaIntro", ftDate, 0, "Fecha de anotación", kMascara),
            Dato("Descripcion", ftString, 60, "Descripción"),
            Calc("sFechaEspIni", ftString, 21, "Fecha de la tarea"),
            Dato("FechaEspIni", ftDateTime, 0, "Fecha prevista de inicio", kMascara),
            Dato("FechaEspFin", ftDateTime, 0, "Fecha prevista de terminación", kMascara),
            Dato("FechaIni", ftDateTime, 0, "Fecha real de inicio", kMascara),
            Dato("FechaFin", ftDateTime, 0, "Fecha real de terminación", kMascara), Dato("pTrabajo", ftInteger),
            Dato("pProyecto", ftInteger),
            Busca("sProyecto", 100, "Proyecto", "QryProyectos", "sNombre", "pProyecto"),
            Dato("pCliente", ftInteger), Busca("sCliente", 100, "Cliente", "QryClientes", "sNombre", "pCliente"),
            Dato("Tipo", ftSmallint, 0, "", kIzquierda), Calc("sTipo", ftString, 15, "Tipo de tarea"),
            Dato("Estado", ftSmallint), Calc("sEstado", ftString, 15, "Estado"),
            Calc("Dias", ftInteger, 0, "Días que faltan", kCentrado), Dato("Prioridad", ftSmallint),
            Calc("sPrioridad", ftString, 10, "Prioridad"), Dato("pTareaOrigen", ftInteger),
            Dato("Periodo", ftSmallint), Dato("UnidadPeriodo", ftSmallint), Calc("sPeriodo", ftString, 15, "Periodo"),
            Calc("sFinRecurrencia", ftString, 50, "Fin recurrencia"),
            Dato("fOcultarRecurrencia", ftBoolean, 0, "Ocultar recurrencia"),
            Dato("PorcHecho", ftSmallint, 0, "Porcentaje cumplido", kIzquierda),
            Calc("sSituacion", ftString, 50, "Situación"),
            Calc("sDuracionPrevista", ftString, 25, "Duración prevista"),
            Calc("sDuracionReal", ftString, 25, "Duración real"),
            Dato("FechaFacturacion", ftDateTime, 0, "Fecha facturación"),
            Dato("HorasFacturadas", ftFloat, 0, "Horas facturadas", kCentrado),
            Dato("ImporteFacturado", ftCurrency, 0, "Importe facturado"),
            Calc("sRitmoIniciada", ftString, 25, "Ritmo iniciada"), Dato("pEquipo", ftInteger),
            Busca("sEquipo", 20, "Equipo", "TblEquipos", "sNombre", "pEquipo"), Dato("pCreadaPor", ftInteger),
            Busca("sCreadaPor", 20, "Creada por equipo", "TblEquipos", "sNombre", "pCreadaPor"),
            Dato("fCopiada", ftBoolean), Dato("fNoImprimirOT", ftBoolean, 0, "No imprimir O.T."),
            Dato("fOTImprimida", ftBoolean, 0, "O.T. imprimida"), Dato("sNumOT", ftString, 15, "Orden de trabajo"),
            Dato("Notas", ftMemo), Dato("mNotasOT", ftMemo, 0, "Observaciones O.T."), Dato("FechaModif", ftDateTime),
            Dato("sModificadoPor", ftString, 15), Dato("FechaCreacion", ftDateTime), Dato("sCreadoPor", ftString, 15),
            Dato("fBlobOle", ftBoolean, 0, "Documento incrustado", kCentrado), Dato("BlobOle", ftBlob),
            Dato("NumHistoriales", ftInteger, 0, "Historial", kCentrado), Dato("mDocRtf", ftMemo, 0, "Documento"),
            Dato("fHojaCalc", ftBoolean), Dato("pEvento", ftInteger, 0, "Evento"), Dato("Imagen", ftBlob),
            Dato("FechaIniActual", ftDateTime, 0, "Fecha inicial actual", kMascara),
            Dato("FechaFinActual", ftDateTime, 0, "Fecha final actual", kMascara), Dato("mRecurrencia", ftMemo),
            Dato("mRecurrenciaBk", ftMemo), Dato("MinTime", ftDateTime), Dato("MaxTime", ftDateTime)});

  // sCliente is a lookup of its own, so a project shows its client without going through the task.
  Declarar(*this, *QryProyectos,
           {Dato("IdRegistro", ftAutoInc), Dato("sNombre", ftString, 100, "Proyecto"), Dato("pCliente", ftInteger),
            Busca("sCliente", 100, "Cliente", "QryClientes", "sNombre", "pCliente"),
            Dato("FechaIni", ftDate, 0, "Inicio previsto"), Dato("FechaFin", ftDate, 0, "Terminación prevista"),
            Dato("FechaIniReal", ftDate, 0, "Inicio real"), Dato("FechaFinReal", ftDate, 0, "Terminación real"),
            Dato("NumHistoriales", ftInteger, 0, "Historial", kIzquierda),
            Dato("sResponsable", ftString, 100, "Responsable"), Dato("mNotas", ftMemo), Dato("mDocRtf", ftMemo),
            Dato("FechaModif", ftDateTime), Dato("sModificadoPor", ftString, 15), Dato("FechaCreacion", ftDateTime),
            Dato("sCreadoPor", ftString, 15), Dato("fPrueba", ftBoolean), Dato("fHojaCalc", ftBoolean)});

  // Some labels occur twice: mDireccion and sDireccion are both "Dirección", and sPoblacion and
  // sCodPoblacion both "Población". Campo_Excluido drops the calculated one of each pair, so the
  // user does not see two equal entries.
  Declarar(*this, *QryClientes,
           {Dato("IdRegistro", ftAutoInc), Dato("sNombre", ftString, 100, "Cliente"),
            Dato("sCodCliente", ftString, 50, "Código de cliente"), Dato("sTelefono", ftString, 30, "Teléfono"),
            Dato("sMovil", ftString, 30, "Móvil"), Dato("sFax", ftString, 30, "Fax"),
            Dato("sEmail", ftString, 50, "Email"), Dato("sWeb", ftString, 50, "Web"),
            Dato("sContacto", ftString, 40, "Contacto"), Dato("sId", ftString, 20, "NIF/CIF"),
            Dato("mDireccion", ftMemo, 0, "Dirección"), Calc("sDireccion", ftString, 100, "Dirección"),
            Dato("sCodigo", ftString, 15, "Código"), Dato("sPoblacion", ftString, 40, "Población"),
            Dato("sProvincia", ftString, 30, "Provincia"), Dato("pPais", ftInteger),
            Busca("sPais", 25, "País", "TblPaises", "Pais", "pPais"),
            Calc("sCodPoblacion", ftString, 46, "Población"), Calc("sCodProvincia", ftString, 50, "Provincia"),
            Dato("mNotas", ftMemo, 0, "Notas"), Dato("mNotasOT", ftMemo, 0, "Observaciones O.T."),
            Dato("mDocRtf", ftMemo, 0, "Documento"), Dato("fHojaCalc", ftBoolean),
            Dato("NumHistoriales", ftInteger, 0, "Historial", kIzquierda),
            Dato("FechaModif", ftDateTime, 0, "Modificado"), Dato("sModificadoPor", ftString, 15),
            Dato("FechaCreacion", ftDateTime), Dato("sCreadoPor", ftString, 15)});

  Declarar(*this, *TblEquipos,
           {Dato("IdRegistro", ftAutoInc), Ancho(Dato("sNombre", ftString, 20, "Equipo"), 20),
            Dato("pGrupo", ftInteger),
            Busca("sGrupo", 25, "Grupo de usuarios", "TblGruposUsuarios", "sGrupo", "pGrupo"),
            Dato("mMiembros", ftMemo, 0, "Miembros"), Dato("NumHistoriales", ftInteger, 0, "Historial", kIzquierda),
            Dato("mNotas", ftMemo, 0, "Notas"), Dato("mDocRtf", ftMemo, 0, "Documento"), Dato("fHojaCalc", ftBoolean),
            Dato("FechaModif", ftDateTime, 0, "Modificado"), Dato("sModificadoPor", ftString, 15),
            Dato("FechaCreacion", ftDateTime), Dato("sCreadoPor", ftString, 15)});

  // The duration is stored in several columns, while sDuracion and DuracionMinutos are calculated
  // and so cannot be written to the table. Duracion has an empty label and is kept out of the
  // user's lists by Campo_Excluido.
  Declarar(*this, *TblTrabajos,
           {Dato("IdRegistro", ftAutoInc), Dato("sNombre", ftString, 100, "Trabajo"),
            Dato("NumDias", ftInteger, 0, "Días", kIzquierda), Dato("NumHoras", ftInteger, 0, "Horas", kIzquierda),
            Dato("NumMinutos", ftInteger, 0, "Minutos", kIzquierda), Dato("Duracion", ftFloat, 0, "", kIzquierda),
            Calc("sDuracion", ftString, 15, "Duración"),
            Calc("DuracionMinutos", ftInteger, 0, "Duración (minutos)", kIzquierda), Dato("Prioridad", ftInteger),
            Dato("pEvento", ftInteger, 0, "Evento"), Dato("pEquipo", ftInteger),
            Busca("sEquipo", 15, "Equipo", "TblEquipos", "sNombre", "pEquipo"),
            Dato("NumHistoriales", ftInteger, 0, "Historial", kIzquierda), Dato("mNotas", ftMemo, 0, "Notas"),
            Dato("mNotasOT", ftMemo, 0, "Observaciones O.T."), Dato("mDocRtf", ftMemo, 0, "Documento"),
            Dato("FechaModif", ftDateTime, 0, "Modificado"), Dato("sModificadoPor", ftString, 15),
            Dato("FechaCreacion", ftDateTime), Dato("sCreadoPor", ftString, 15)});

  // The group lookup passes "IdGrupo" as the key because TblHistorialGrupos has no IdRegistro
  // field; the default would find nothing to match.
  Declarar(*this, *TblHistorial,
           {Dato("IdRegistro", ftAutoInc), Dato("pFuncion", ftInteger), Dato("pRegistro", ftInteger),
            Dato("Fecha", ftDateTime), Calc("sFecha", ftString, 35, "Fecha completa"), Dato("pGrupo", ftInteger),
            Busca("sGrupo", 25, "Grupo", "TblHistorialGrupos", "Grupo", "pGrupo", "IdGrupo"),
            Ancho(Dato("sDescripcion", ftString, 60, "Descripción"), 60), Dato("Entero", ftInteger),
            Dato("Real", ftFloat), Dato("Moneda", ftCurrency), Dato("mDoc", ftMemo, 0, "Vínculo"),
            Calc("sDoc", ftString, 512, "Vínculo"), Dato("mNotas", ftMemo, 0, "Notas"),
            Dato("FechaModif", ftDateTime, 0, "Modificado"), Dato("mDocRtf", ftMemo, 0, "Documento"),
            Dato("fHojaCalc", ftBoolean), Dato("Imagen", ftBlob), Dato("sModificadoPor", ftString, 15),
            Dato("FechaCreacion", ftDateTime), Dato("sCreadoPor", ftString, 15)});

  // IdGrupo is a plain integer, not numbered by the engine. Ultimo_Id_Tabla tries this name first.
  Declarar(*this, *TblHistorialGrupos,
           {Dato("Grupo", ftString, 25), Dato("IdGrupo", ftInteger), Dato("IdGrupoAnt", ftInteger)});

  Declarar(*this, *TblEventosImg,
           {Dato("IdRegistro", ftAutoInc), Dato("sEvento", ftString, 40, "Tipo de evento"), Dato("Icono", ftGraphic),
            Dato("IndIcono", ftInteger)});

  // Differs from the declaration of TblEventosImg in its last field: the calculated NumBytesIcono
  // instead of the stored IndIcono.
  Declarar(*this, *TblEventosEdit,
           {Dato("IdRegistro", ftAutoInc), Dato("sEvento", ftString, 40, "Tipo de evento"), Dato("Icono", ftGraphic),
            Calc("NumBytesIcono", ftInteger, 0, "Tamaño")});

  Declarar(*this, *TblGruposUsuarios,
           {Dato("IdRegistro", ftAutoInc), Dato("sGrupo", ftString, 25, "Grupo de usuarios")});

  Declarar(*this, *TblPaises, {Dato("IdRegistro", ftAutoInc), Dato("Pais", ftString, 25)});

  Declarar(*this, *TblFiestas,
           {Dato("Anio", ftSmallint, 0, "", kIzquierda), Dato("Mes", ftSmallint),
            Dato("Dia", ftSmallint, 0, "Día", kIzquierda), Dato("Fiesta", ftString, 50),
            Calc("sMes", ftString, 15, "Mes"), Calc("sAnio", ftString, 10, "Año")});

  // Percentages are calculated fields, so the table holds no column for them; the counts built by
  // the next helper are stored integers.
  auto porcentaje = [](const char* nombre, const char* etiqueta) {
    return Calc(nombre, ftFloat, 0, etiqueta, 0, "##0.00 %");
  };
  auto cuenta = [](const char* nombre, const char* etiqueta) {
    return Dato(nombre, ftInteger, 0, etiqueta, kIzquierda);
  };
  // A percentage bears the name of its count with "Porc" added, such as NumTareasPendientes and
  // NumTareasPendientesPorc. The counts of tasks not started and not finished have no percentage.
  Declarar(*this, *TblEstadisticas,
           {Dato("Id", ftInteger), Dato("sNombre", ftString, 20, "Equipo"), cuenta("NumTareas", "Tareas"),
            cuenta("NumTareasPendientes", "Pendientes"), porcentaje("NumTareasPendientesPorc", "% Pendientes"),
            cuenta("NumTareasIniciadas", "Iniciadas"), porcentaje("NumTareasIniciadasPorc", "% Iniciadas"),
            cuenta("NumTareasTerminadas", "Terminadas"), porcentaje("NumTareasTerminadasPorc", "% Terminadas"),
            cuenta("NumTareasSuspendidas", "Suspendidas"), porcentaje("NumTareasSuspendidasPorc", "% Suspendidas"),
            cuenta("NumTareasAnuladas", "Anuladas"), porcentaje("NumTareasAnuladasPorc", "% Anuladas"),
            cuenta("NumTareasNoIniciadas", "No iniciadas"), cuenta("NumTareasIniciadasAntes", "Iniciadas antes"),
            porcentaje("NumTareasIniciadasAntesPorc", "% Iniciadas antes"),
            cuenta("NumTareasIniciadasOk", "Iniciadas a tiempo"),
            porcentaje("NumTareasIniciadasOkPorc", "% Iniciadas a tiempo"),
            cuenta("NumTareasIniciadasDespues", "Iniciadas después"),
            porcentaje("NumTareasIniciadasDespuesPorc", "% Iniciadas después"),
            cuenta("NumTareasNoTerminadas", "No terminadas"), cuenta("NumTareasTerminadasAntes", "Terminadas antes"),
            porcentaje("NumTareasTerminadasAntesPorc", "% Terminadas antes"),
            cuenta("NumTareasTerminadasOk", "Terminadas a tiempo"),
            porcentaje("NumTareasTerminadasOkPorc", "% Terminadas a tiempo"),
            cuenta("NumTareasTerminadasDespues", "Terminadas después"),
            porcentaje("NumTareasTerminadasDespuesPorc", "% Terminadas después"),
            cuenta("NumTareasTerminadasCorr", "Terminadas correctas"),
            porcentaje("NumTareasTerminadasCorrPorc", "% Terminadas correctas"),
            cuenta("NumTareasTerminadasPerf", "Terminadas perfectas"),
            porcentaje("NumTareasTerminadasPerfPorc", "% Terminadas perfectas"),
            cuenta("NumHorasTareasTerminadas", "Duración total (horas)"),
            Calc("MediaHorasTareasTerminadas", ftFloat, 0, "Duración media (horas)", 0, "##0.00")});

  // Dato takes no format, so Formato is wrapped around it for the hours; as the field is numeric,
  // Declarar can apply it.
  Declarar(*this, *TblFacturacion,
           {Dato("IdRegistro", ftAutoInc), Dato("sNombre", ftString, 100), cuenta("NumProyectos", "Proyectos"),
            cuenta("NumClientes", "Clientes"), Dato("Cliente", ftString, 100),
            Dato("FechaFin", ftDate, 0, "Terminación"), cuenta("NumTareasTerminadas", "Tareas terminadas"),
            cuenta("NumTareasFacturadas", "Tareas facturadas"),
            Formato(Dato("HorasFacturadas", ftFloat, 0, "Horas facturadas", kIzquierda), "#.##"),
            Dato("ImporteFacturado", ftCurrency, 0, "Importe facturado", kIzquierda),
            Dato("FacturadoPorHora", ftCurrency, 0, "Facturado por hora", kIzquierda)});

  // Just three fields, enough to find the history records of one function and record and to delete
  // them without loading notes or images.
  Declarar(*this, *TblHistorialBorrar,
           {Dato("pFuncion", ftInteger), Dato("pRegistro", ftInteger), Dato("IdRegistro", ftAutoInc)});

  // The users' password column is left out: it is never read.
  Declarar(*this, *TblRedUsuarios,
           {Dato("IdRegistro", ftAutoInc), Dato("sUsuario", ftString, 15), Dato("sNombreCompleto", ftString, 50),
            Dato("pEquipo", ftInteger), Dato("fIpConexion", ftBoolean), Dato("sIpConexion", ftString, 15),
            Dato("mNotas", ftMemo), Dato("fAdmin", ftBoolean), Dato("fBdsAux", ftBoolean),
            Dato("fModificarEstado", ftBoolean), Dato("fCrear", ftBoolean), Dato("fModificar", ftBoolean),
            Dato("fEliminar", ftBoolean), Dato("fImprimir", ftBoolean), Dato("fExportar", ftBoolean),
            Dato("fGrupoUsuarios", ftBoolean), Dato("fOtrosEquipos", ftBoolean), Dato("fCrearOtros", ftBoolean),
            Dato("fModificarOtros", ftBoolean), Dato("fEliminarOtros", ftBoolean),
            Dato("fHistorialTareas", ftBoolean), Dato("fHistorialTareasSoloPropias", ftBoolean),
            Dato("fHistorialBdsAux", ftBoolean), Dato("fHistorialBdsAuxSoloPropias", ftBoolean),
            Dato("fOtrosGrupos", ftBoolean), Dato("mOtrosEquipos", ftMemo), Dato("mOtrosGrupos", ftMemo)});

  Declarar(*this, *TblRedConfig,
           {Dato("IdRegistro", ftAutoInc), Dato("sVersionAdmin", ftString, 4), Dato("sVersionMinPrograma", ftString, 4),
            Dato("mNotas", ftMemo), Dato("FechaModifTarea", ftDateTime)});

  // sUltNumOT has the same length, 15, as sNumOT of the tasks, so a number that fits one fits the
  // other. Keep them equal.
  Declarar(*this, *TblParam,
           {Dato("IdRegistro", ftAutoInc), Dato("mInfoEmpresaOT", ftMemo), Dato("mLogoOT", ftMemo),
            Dato("mCabeceraOT", ftMemo), Dato("mPieOT", ftMemo), Dato("sUltNumOT", ftString, 15),
            Dato("fNumOTAuto", ftBoolean), Dato("fNumOTAutoPropio", ftBoolean)});

  // The key is called Id, not IdRegistro, a name Ultimo_Id_Tabla does not look for.
  Declarar(*this, *TblBlobs,
           {Dato("Id", ftAutoInc), Dato("TipoBlob", ftInteger), Dato("pFuncion", ftInteger),
            Dato("pRegistro", ftInteger), Dato("sNombre", ftString, 100, "Descripción"), Dato("Blob", ftBlob),
            Dato("FechaModif", ftDateTime), Dato("FechaCreacion", ftDateTime), Dato("sCreadoPor", ftString, 15),
            Dato("sModificadoPor", ftString, 15), Dato("fPrueba", ftBoolean)});
}

// Needs the declared fields, so it has to run after DeclararCampos; a data set that has no fields
// yet is passed over.
void TFormModuloDatos::FijarEtiquetas() {
  for (TKORVEXDBDataSet* dataSet : dataSets_) {
    for (int i = 0; i < dataSet->FieldCount(); ++i) {
      TField& campo = dataSet->Field(i);
      for (const tEtiquetaFija& fija : kEtiquetasFijas) {
        // An exact comparison, case included, unlike the one in Campo_Excluido.
        if (campo.FieldName() == fija.Campo) campo.SetDisplayLabel(fija.Etiqueta);
      }
    }
  }
  // The texts of the yes/no fields have a function of their own, which can be called again apart
  // from the labels.
  Fijar_Textos_Logicos(*this);
}

void Fijar_Textos_Logicos(TFormModuloDatos& modulo) {
  // The text for true comes first, then the one for false. If the field is not there or is not
  // boolean the cast gives null and nothing is set.
  if (auto* ole = dynamic_cast<TBooleanField*>(modulo.QryTareas->FindField("fBlobOle"))) ole->SetDisplayValues("Sí;No");
}

// ---- Module codes

TFormModuloDatos::TDataSet* TFormModuloDatos::Bd_Funcion(int codigo) const {
  // The mask drops bit 7, so a code that carries it leads to the same data set. The planner works
  // on the tasks query. There is no case for the history, so the caller must be ready for null.
  switch (codigo & 0x7F) {
    case fnPlanner:
    case fnTareas: return QryTareas;
    case fnProyectos: return QryProyectos;
    case fnClientes: return QryClientes;
    case fnEquipos: return TblEquipos;
    case fnTrabajos: return TblTrabajos;
    case fnEstadisticas: return TblEstadisticas;
    case fnFacturacion: return TblFacturacion;
    default: return nullptr;
  }
}

TFormModuloDatos::TDataSource* TFormModuloDatos::Ds_Funcion(int codigo) {
  // The cases must stay in step with those of Bd_Funcion, or a window would show one data set and
  // work on another. The pointer is to a member and must not be deleted.
  switch (codigo & 0x7F) {
    case fnPlanner:
    case fnTareas: return &DsTareas;
    case fnProyectos: return &DsProyectos;
    case fnClientes: return &DsClientes;
    case fnEquipos: return &DsEquipos;
    case fnTrabajos: return &DsTrabajos;
    case fnEstadisticas: return &DsEstadisticas;
    case fnFacturacion: return &DsFacturacion;
    default: return nullptr;
  }
}

// Not an exact inverse of Bd_Funcion: the tasks query gives fnTareas even when it was reached
// through fnPlanner, and the history table, which has no case there, is known here. Live twins
// count as their masters. Null or any other data set gives fnNinguna.
int TFormModuloDatos::Funcion_Bd(const TDataSet* dataSet) const {
  if (!dataSet) return fnNinguna;
  if (dataSet == QryTareas || dataSet == QryTareasVivo) return fnTareas;
  if (dataSet == QryProyectos || dataSet == QryProyectosVivo) return fnProyectos;
  if (dataSet == QryClientes || dataSet == QryClientesVivo) return fnClientes;
  if (dataSet == TblEquipos) return fnEquipos;
  if (dataSet == TblTrabajos) return fnTrabajos;
  if (dataSet == TblEstadisticas) return fnEstadisticas;
  if (dataSet == TblFacturacion) return fnFacturacion;
  if (dataSet == TblHistorial) return fnHistorial;
  return fnNinguna;
}

std::string TFormModuloDatos::Campo_Descripcion_Funcion(int codigo) {
  // Relies on the order of the codes: everything from fnProyectos to fnFacturacion has a sNombre
  // field, so a new code placed in between must have one too. The code is compared as it is,
  // without the mask of Bd_Funcion.
  if (codigo >= fnProyectos && codigo <= fnFacturacion) return "sNombre";
  if (codigo == fnPlanner || codigo == fnTareas) return "Descripcion";
  return "sDescripcion";
}

std::string TFormModuloDatos::Campos_Orden_Funcion(int codigo) {
  if (codigo == fnHistorial) return "Fecha";
  // Tasks are sorted by their current start and, for equal starts, by description. fnPlanner is
  // not tested here and goes on to the describing field.
  if (codigo == fnTareas) return "FechaIniActual;Descripcion";
  return Primera_Mayuscula(Campo_Descripcion_Funcion(codigo));
}

std::string TFormModuloDatos::Campo_Notas_Funcion(int codigo) { return codigo == fnTareas ? "Notas" : "mNotas"; }

std::string TFormModuloDatos::Campo_Descripcion_Bd(const TDataSet*) const { return "sDescripcion"; }

std::string TFormModuloDatos::Etiqueta_Bd(const TDataSet* dataSet) const {
  return dataSet && dataSet == TblHistorial ? "Historial" : "";
}

std::string TFormModuloDatos::Campo_Grupo_Funcion(int) { return {}; }
TFormModuloDatos::TDataSource* TFormModuloDatos::Ds_Grupos_Funcion() { return nullptr; }
std::string TFormModuloDatos::Campo_Id_Grupo_Funcion(int) { return "Error"; }

// ---- Fields offered to the user

bool TFormModuloDatos::Campo_Excluido(const TDataSet* dataSet, int modo, const std::string& nombre) const {
  // Names are compared in capitals on both sides, so "fechamodif" counts as "FechaModif". The
  // tests go from general to particular: first names barred for every data set, then the data set
  // itself, then its own list.
  const std::string campo = Mayusculas(nombre);
  auto entre = [&campo](std::initializer_list<const char*> nombres) {
    for (const char* n : nombres) {
      if (campo == Mayusculas(n)) return true;
    }
    return false;
  };
  if (entre({"BlobOle", "Imagen", "fPrueba"})) return true;
  // The stamps of who changed a record and when are not offered for import, so a text file cannot
  // fill them.
  if (modo == mcImportacion && entre({"FechaModif", "FechaCreacion", "sModificadoPor", "sCreadoPor"})) return true;
  // Six data sets offer fields; for the others, live twins and null included, each field is
  // excluded.
  if (!dataSet || (dataSet != TblHistorial && dataSet != QryProyectos && dataSet != QryClientes &&
                   dataSet != TblEquipos && dataSet != TblTrabajos && dataSet != QryTareas))
    return true;
  // An unknown name gives null. It then passes the two kind tests and is judged by its name alone.
  const TField* field = dataSet->FindField(nombre);
  if (modo == mcSoloDatos && field && field->FieldKind() != fkData) return true;
  const bool calculado = field && field->FieldKind() == fkCalculated;
  if (campo == "IDREGISTRO") return true;
  // From here each data set is decided by its own return, so the rules after the last of these
  // concern the tasks alone.
  if (dataSet == TblHistorial) return entre({"pGrupo", "pFuncion", "pRegistro"});
  if (dataSet == QryProyectos) return entre({"pCliente"});
  if (dataSet == QryClientes) return entre({"pPais", "sCodPoblacion", "sCodProvincia", "sDireccion"});
  if (dataSet == TblEquipos) return entre({"pGrupo"});
  if (dataSet == TblTrabajos) return entre({"pEvento", "pEquipo", "Duracion"});
  // The tasks query.
  if (modo == mcImportacion && calculado) return true;
  // Import and display mirror each other. "Estado" is offered for import because the number is
  // what gets stored, while "sEstado", being calculated, was refused above; in a list for display
  // sEstado is offered and the number is not.
  if (modo != mcImportacion && entre({"Tipo", "Prioridad", "Estado"})) return true;
  // The pointers to other tables are hidden, but their lookups, such as sProyecto and sEquipo, are
  // not calculated fields and remain on offer, so the user deals with names instead of ids.
  return entre({"UnidadPeriodo", "Periodo", "sFechaEspIni", "pEquipo", "pCliente", "pProyecto", "pTrabajo",
                "pTareaOrigen", "fCopiada", "FechaIniTrunc", "FechaFinTrunc", "pEvento", "pCreadaPor", "MinTime",
                "MaxTime", "mRecurrencia", "mRecurrenciaBk"});
}

namespace {

void LlenarLista(const TFormModuloDatos& modulo, const platform::dataset::TDataSet& dataSet, int modo, bool marcar,
                 std::vector<tCampoLista>& lista) {
  // The list is emptied first, so a caller with items of its own must fill a separate list and
  // join the two, as the import wizard does with its placeholder.
  lista.clear();
  for (int i = 0; i < dataSet.FieldCount(); ++i) {
    TField& campo = dataSet.Field(i);
    if (modulo.Campo_Excluido(&dataSet, modo, campo.FieldName())) continue;
    // The item points to the field itself, so the list must not outlive the data set's fields.
    lista.push_back({campo.DisplayName(), &campo, marcar});
  }
}

}  // namespace

void TFormModuloDatos::Llenar_Lista_Campos(const TDataSet& dataSet, std::vector<tCampoLista>& lista) const {
  LlenarLista(*this, dataSet, mcSeleccion, false, lista);
}

// Differs from Llenar_Lista_Campos only in that the fields start out ticked.
void TFormModuloDatos::Llenar_Lista_Campos_Marcados(const TDataSet& dataSet, std::vector<tCampoLista>& lista) const {
  LlenarLista(*this, dataSet, mcSeleccion, true, lista);
}

void TFormModuloDatos::Llenar_Lista_Campos_Importacion(const TDataSet& dataSet,
                                                       std::vector<tCampoLista>& lista) const {
  LlenarLista(*this, dataSet, mcImportacion, false, lista);
}

// ---- Tables

int32_t TFormModuloDatos::Ultimo_Id_Tabla(TKORVEXTable& tabla) const {
  // A table without field objects has its definitions read first, so the key can be found by name
  // even while the table is closed.
  if (tabla.FieldCount() == 0) tabla.FieldDefs().Update();
  auto tiene = [&tabla](const char* nombre) {
    return tabla.FindField(nombre) != nullptr || tabla.FieldDefs().FindFieldDef(nombre) != nullptr;
  };
  // The first name found wins, in the order IdGrupo, IdElemento, IdRegistro.
  const char* clave = tiene("IdGrupo") ? "IdGrupo" : tiene("IdElemento") ? "IdElemento"
                                                   : tiene("IdRegistro") ? "IdRegistro"
                                                                         : nullptr;
  // A table without a known key gives 0, the same answer as an empty one, so 0 does not tell the
  // two apart.
  if (!clave) return 0;
  // A separate query in the same session and database, so the position, filter and index of the
  // given table do not change.
  TKORVEXQuery consulta;
  consulta.SetSessionName(tabla.SessionName());
  consulta.SetDatabaseName(tabla.DatabaseName());
  consulta.RequestLive = true;
  // The SQL needs the bare table name: "BdHistorialGrupos.DAT" is used without its extension. The
  // rows are sorted by rising key, so the last one has the highest: ids 3, 7, 5 come as 3, 5, 7
  // and give 7.
  consulta.SetSQL({"select * from " + korvex::components::QuotedSqlName(Nombre_Sin_Extension_Dat(tabla.TableName())) +
                   " order by " + clave});
  consulta.Open();
  if (consulta.IsEmpty()) return 0;
  consulta.Last();
  // This is the highest id in use, not the next free one, and nothing reserves a number for the
  // caller.
  return static_cast<int32_t>(consulta.FieldByName(clave).AsInteger());
}

void TFormModuloDatos::Desactivar_Solo_Lectura() {
  // SetReadOnly is called through the concrete type, table or query, so each data set is tried as
  // both; just one of the casts succeeds.
  for (TKORVEXDBDataSet* dataSet : dataSets_) {
    if (auto* t = dynamic_cast<TKORVEXTable*>(dataSet)) t->SetReadOnly(false);
    if (auto* q = dynamic_cast<TKORVEXQuery*>(dataSet)) q->SetReadOnly(false);
  }
}

}  // namespace nrv
