/*
 * Holds the state and lists shared across the program, and the helpers that depend on its
 * settings: titles, data folder, confirmations, colours and working hours. The deletion prompt,
 * the report title and the priority colours read Config() on each call, whereas the appearance is
 * a copy that changes only when Aplicar_Config_Globales runs again. Sesion_Remota_Activa and
 * Existe_Blob_Registro go through the global FormModuloDatos and answer false while it is null.
 */
#include "data/globales.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "data/config.h"
#include "data/modulo_datos.h"
#include "foundation/core/ajustes_instalacion.h"
#include "foundation/core/rutas.h"
#include "foundation/core/textos.h"
#include "foundation/core/titulo_version.h"
#include "foundation/ui/appearance.h"
#include "foundation/ui/message_box.h"

namespace nrv {

int FuncionActiva = 0;
int32_t IdUsuarioRed = 0;
std::string UsuarioRed;
bool VersionCambiada = false;
bool EstadisticasObsoletas = false;
bool FacturacionObsoleta = false;

// Indexed by function number, so 3 is "Tareas". The singular names and the colours below follow
// the same order and length; an entry added or moved in one list must be added or moved in the
// others.
const std::vector<std::string> ListaNombresFunciones{"Ninguna",  "Historial", "Planificador", "Tareas",
                                                     "Proyectos", "Clientes", "Equipos",      "Trabajos",
                                                     "Estadísticas", "Facturación"};
const std::vector<std::string> ListaNombreFuncion{"Ninguna", "Historial", "Planificador", "Tarea",        "Proyecto",
                                                  "Cliente", "Equipo",    "Trabajo",      "Estadística", "Facturación"};
const std::vector<uint32_t> ColoresFuncion{0xF4F4F4, 0xF4F4F4, 0xC5C5FF, 0xF4F4F4, 0xBAEDFF,
                                           0xFFFDDC, 0xB8FFFA, 0xFDDAFF, 0xF4F4F4, 0xF4F4F4};
const std::vector<std::string> ListaSiNo{"Sí", "No"};
std::vector<std::pair<std::string, int32_t>> ListaEventos;

// Puts the variables back to their initial values. Dialogo_Directorio_Datos is left alone, so an
// installed dialog stays in place.
void Iniciar_Globales() {
  FuncionActiva = 0;
  IdUsuarioRed = 0;
  UsuarioRed.clear();
  VersionCambiada = false;
  EstadisticasObsoletas = false;
  FacturacionObsoleta = false;
  ListaEventos.clear();
}

// ---- Global helpers of the main program

namespace {

namespace fs = std::filesystem;

bool Empieza_Sin_Caso(const std::string& texto, const std::string& prefijo) {
  return texto.size() >= prefijo.size() && Mayusculas(texto.substr(0, prefijo.size())) == Mayusculas(prefijo);
}

bool Termina_Sin_Caso(const std::string& texto, const std::string& sufijo) {
  // The length is tested first because the subtraction below would wrap round for a text shorter
  // than the suffix.
  return texto.size() >= sufijo.size() &&
         Mayusculas(texto.substr(texto.size() - sufijo.size())) == Mayusculas(sufijo);
}

std::string Con_Separador_Final(std::string carpeta) {
  if (carpeta.empty() || carpeta.back() != '/') carpeta += '/';
  return carpeta;
}

}  // namespace

std::function<std::optional<std::string>(const std::string&, const std::string&)> Dialogo_Directorio_Datos;

// Outside the multiuser edition the plain title is returned. Within it, `multiusuario` takes
// precedence over the user's name: true gives the edition suffix even in a remote session, while
// false gives "[ANA]" for a connected user ANA and nothing for a local session.
std::string Nombre_Programa_Edicion(bool multiusuario) {
  std::string nombre = Titulo_Base();
  if (Es_Multiusuario()) {
    if (multiusuario)
      nombre += " Multiusuario";
    else if (Sesion_Remota_Activa())
      nombre += " [" + UsuarioRed + "]";
  }
  return nombre;
}

std::string Titulo_Programa(bool conEdicion) {
  if (conEdicion) return Nombre_Programa_Edicion(true) + " " + Version_Programa();
  if (Sesion_Remota_Activa()) return Titulo_Version() + " [" + UsuarioRed + "]";
  return Titulo_Version();
}

void Aplicar_Config_Globales() {
  const trConfig& c = Config();
  tApariencia& a = Apariencia();
  a.Fuente_General = c.Leer(cfg::FuenteForms);
  a.Fuente_Grid = a.Fuente_Cabeceras_Grid = c.Leer(cfg::FuenteGrids);
  a.Fuente_Edicion = c.Leer(cfg::FuenteEdicion);
  a.Fuente_Informes = c.Leer(cfg::FuenteImp);
  a.Fuente_Notas_Informes = c.Leer(cfg::FuenteMemoImp);
  a.Fuentes_Configuradas = true;
  a.Color_Grids = c.Leer(cfg::ColorGrids);
  a.Color_Foco = c.Leer(cfg::ColorCamposConFoco);
  a.Color_Resaltado = c.Leer(cfg::ColorTextoResaltado);
  a.Negrita_Resaltado = c.Leer(cfg::GridsBold);
  a.Barras_Autoajustables = c.Leer(cfg::WrapToolBars);
  a.Barras_Degradado = c.Leer(cfg::DibujarGradiente);
  const auto& anchoMonitor = Configuracion().Entorno().Ancho_Monitor;
  const int ancho = anchoMonitor ? anchoMonitor() : 1024;
  // A width of 640 gives 15 rows, 1024 gives 20 and 1280 gives 25. When no monitor service is
  // installed, 1024 is assumed.
  a.Filas_Desplegables = ancho < 800 ? 15 : ancho <= 1024 ? 20 : 25;
}

bool Sesion_Remota_Activa() {
  // The module is tested before its session is touched, since this can be asked while no module
  // exists. A session of remote type that is not connected counts as not remote.
  if (!Es_Multiusuario() || FormModuloDatos == nullptr) return false;
  const auto* sesion = FormModuloDatos->SesionBds;
  return sesion->SessionType() == korvex::components::stRemote && sesion->Active();
}

std::string Directorio_Datos() { return Config().Leer(cfg::DirDatos); }

// A folder is accepted if it holds the pak file or at least one "BD*.dat" file, ignoring case.
// This looks at names only and opens no table.
bool Directorio_Datos_Valido(const std::string& carpeta) {
  if (carpeta.empty()) return false;
  std::error_code error;
  if (fs::is_regular_file(fs::path(carpeta) / Fichero_Pak(), error)) return true;
  // A folder that cannot be read sets `error`, which ends the loop and gives false without an
  // exception.
  for (fs::directory_iterator it(carpeta, error), fin; !error && it != fin; it.increment(error)) {
    const std::string nombre = it->path().filename().string();
    if (Empieza_Sin_Caso(nombre, "BD") && Termina_Sin_Caso(nombre, ".dat") && it->is_regular_file(error)) return true;
  }
  return false;
}

// Repeats message and dialog until a valid folder is chosen or the user gives up; with no dialog
// installed it gives up after the first message.
bool Pedir_Directorio_Datos() {
  bool valido = Directorio_Datos_Valido(Directorio_Datos());
  while (!valido) {
    const std::string texto = Titulo_Version() + " no puede encontrar los datos en el siguiente directorio:\r\r" +
                              Directorio_Datos();
    Servicio_Avisos().Mostrar("", texto, taError);
    const std::optional<std::string> elegido =
        Dialogo_Directorio_Datos ? Dialogo_Directorio_Datos("Seleccione el directorio de datos del programa",
                                                            Directorio_Datos_Defecto())
                                 : std::nullopt;
    if (!elegido) break;
    // Each choice goes into the settings at once, because both the check below and the next
    // message read the folder from there. The configuration is saved only after a valid one is
    // found.
    Config().Fijar(cfg::DirDatos, *elegido);
    valido = Directorio_Datos_Valido(Directorio_Datos());
  }
  if (valido) Configuracion().Grabar_Config();
  return valido;
}

// The first candidate that exists on disk wins: a file gives its folder, a folder gives itself. An
// existing "D:\Copias\a.bck" becomes "D:/Copias/". If neither exists, the program's folder is
// returned.
std::string Directorio_De_Fichero(const std::string& ruta1, const std::string& ruta2) {
  for (const std::string& candidato : {ruta1, ruta2}) {
    const std::string ruta = Reemplazar_Caracter(Recortar(candidato), '\\', '/');
    if (ruta.empty()) continue;
    std::error_code error;
    if (fs::is_regular_file(ruta, error)) return Con_Separador_Final(fs::path(ruta).parent_path().string());
    if (fs::is_directory(ruta, error)) return Con_Separador_Final(ruta);
  }
  return Con_Separador_Final(Directorio_Programa());
}

bool Confirmar_Impresion(const std::string& que) { return Preguntar_Imprimir(QString::fromStdString(que)); }

bool Confirmar_Eliminacion(const std::string& descripcion, bool tambienVerRegBorrar) {
  // `tambienVerRegBorrar` lets a second setting trigger the question too. When neither applies,
  // the deletion counts as confirmed without asking.
  const bool preguntar =
      Config().Leer(cfg::ConfirmarBorrar) || (tambienVerRegBorrar && Config().Leer(cfg::VerRegBorrar));
  return !preguntar || Preguntar_Eliminar(QString::fromStdString(descripcion));
}

uint32_t Color_Prioridad(int prioridad, uint32_t actual) {
  // With priority colours switched off, every item gets the same grey; with them on, a priority
  // outside 0 to 2 keeps the colour it had.
  if (!Config().Leer(cfg::ColorPrioridadPlannerItem)) return 0xE0E0E0;
  switch (prioridad) {
    case 0: return 0xD0FFD0;
    case 1: return 0xFFFFD5;
    case 2: return 0xDDDDFF;
    default: return actual;
  }
}

std::string Titulo_Informes() {
  return Config().Leer(cfg::TextoCabInformes) ? Config().Leer(cfg::TextoUsrCabInformes) : Titulo_Programa(false);
}

std::string Nombre_Fichero_Backup(bool sinFecha, TDateTime fecha) {
  // Only the first four characters of the version are used, so "7.25.1" contributes "7.25".
  std::string nombre = "Backup " + Titulo_Base() + " " + Version_Programa().substr(0, 4);
  if (!sinFecha) {
    int anio = 0, mes = 0, dia = 0;
    DecodeDate(fecha, anio, mes, dia);
    char texto[32];
    // Year first with zero padding makes the files of one version sort by date when listed by
    // name.
    std::snprintf(texto, sizeof texto, " %.4d-%.2d-%.2d", anio, mes, dia);
    nombre += texto;
  }
  return nombre + ".bck";
}

bool Existe_Blob_Registro(int tipoBlob, const platform::dataset::TDataSet& dataSet) {
  if (FormModuloDatos == nullptr) return false;
  const int funcion = FormModuloDatos->Funcion_Bd(&dataSet);
  // Function 0 is "Ninguna", so there is nothing to look up for it, nor for a closed or empty data
  // set or a row without an id.
  if (funcion == 0 || !dataSet.Active() || dataSet.IsEmpty()) return false;
  const platform::dataset::TField* id = dataSet.FindField("IdRegistro");
  if (id == nullptr || id->IsNull()) return false;
  auto& blobs = *FormModuloDatos->TblBlobs;
  // The blob table is shared, so it is left open or closed as it was found, also when the lookup
  // throws.
  const bool abierta = blobs.Active();
  if (!abierta) blobs.Open();
  bool existe = false;
  try {
    existe = !blobs
                  .Lookup("TipoBlob;pFuncion;pRegistro",
                          {int64_t{tipoBlob}, int64_t{funcion}, int64_t{id->AsInteger()}}, "Id")
                  .empty();
  } catch (...) {
    if (!abierta) blobs.Close();
    throw;
  }
  if (!abierta) blobs.Close();
  return existe;
}

// Times are in days: the whole part is the date and the fraction the time, so 9:00 is 0.375. With
// a 9:00 to 18:00 day, Friday 16:00 to Monday 11:00 gives 2 hours on Friday, none at the weekend
// and 2 on Monday, 4 in all. An end at or before the start gives 0.
double Horas_Laborables(TDateTime fin, TDateTime inicio, double horaIni, double horaFin) {
  if (fin <= inicio) return 0;
  const auto laborable = [](TDateTime dia) {
    // DayOfWeek counts from Sunday as 1 to Saturday as 7. Public holidays are not considered and
    // count as working days.
    const int semana = DayOfWeek(dia);
    return semana != 1 && semana != 7;
  };
  const double diaInicio = std::floor(inicio), diaFin = std::floor(fin);
  double dias = 0;
  // A single day needs its own case, because the first-day and last-day sums below would overlap:
  // 10:00 to 12:00 would give 8 plus 3 hours instead of 2.
  if (diaInicio == diaFin) {
    const double desde = std::max(inicio, diaInicio + horaIni), hasta = std::min(fin, diaInicio + horaFin);
    if (laborable(diaInicio) && hasta > desde) dias = hasta - desde;
    return dias * 24;
  }
  if (laborable(diaInicio) && inicio < diaInicio + horaFin)
    dias += diaInicio + horaFin - std::max(inicio, diaInicio + horaIni);
  for (double dia = diaInicio + 1; dia < diaFin; ++dia)
    if (laborable(dia)) dias += horaFin - horaIni;
  // The test keeps an end before opening time from subtracting: 7:00 against 9:00 would otherwise
  // take off 2 hours.
  if (laborable(diaFin) && fin > diaFin + horaIni) dias += std::min(fin, diaFin + horaFin) - (diaFin + horaIni);
  return dias * 24;
}

double Horas_Laborables(TDateTime fin, TDateTime inicio) {
  return Horas_Laborables(fin, inicio, Config().Leer(cfg::HoraIniTrabajo), Config().Leer(cfg::HoraFinTrabajo));
}

}  // namespace nrv
