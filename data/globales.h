// The main program's shared globals that the data layer reads and writes
// as well as the windows: the connected user, the active record window's
// module code, the recalculation marks of the statistics and invoicing
// pages, and the global lists. Set when the program starts (Iniciar_Globales
// restores every starting value); the windows' own helpers stand beside
// the shared-actions form.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/core/fecha_hora.h"
#include "platform/dataset/dataset.h"

namespace nrv {

// Module code of the active record window (0 none).
extern int FuncionActiva;
// Key and name of the connected user of the multi-user edition; 0 and
// empty in the local edition.
extern int32_t IdUsuarioRed;
extern std::string UsuarioRed;
// The configuration file came from an older version of the program.
extern bool VersionCambiada;
// The statistics and invoicing pages recompute when next shown.
extern bool EstadisticasObsoletas;
extern bool FacturacionObsoleta;

// Names of the module codes, plural and singular (index = code).
extern const std::vector<std::string> ListaNombresFunciones;
extern const std::vector<std::string> ListaNombreFuncion;
// Colour (0xBBGGRR) of each module code.
extern const std::vector<uint32_t> ColoresFuncion;
// "Sí", "No".
extern const std::vector<std::string> ListaSiNo;
// Names of the event types with their keys, in the order of their images.
extern std::vector<std::pair<std::string, int32_t>> ListaEventos;

// Puts every global above back to its starting value.
void Iniciar_Globales();

// ---- Global helpers of the main program (globales.cpp)
// The helpers without widgets; those that size, draw or fill controls live
// with the windows.

// Titulo_Base; in the multi-user edition followed by " Multiusuario" with
// the flag set, else, in a live remote session, by " [UsuarioRed]".
std::string Nombre_Programa_Edicion(bool multiusuario);
// With the flag: the edition's name, a blank and Version_Programa. Without:
// Titulo_Version, followed by " [UsuarioRed]" in a live remote session.
std::string Titulo_Programa(bool conEdicion);
// Copies the configured fonts, colours and switches into the run-time
// appearance (foundation/ui/appearance.h) and sets the drop-down rows from
// the monitor's width (15 below 800 pixels, 20 up to 1024, 25 above).
void Aplicar_Config_Globales();
// Multi-user edition, and the data module's session is an active remote one.
bool Sesion_Remota_Activa();
// The data folder of the configuration (DirDatos).
std::string Directorio_Datos();
// The default data folder is Directorio_Datos_Defecto of foundation/core/rutas.h.
// False for an empty text; true when the folder holds the packed data file
// (Fichero_Pak) or at least one "BD*.dat" file (names compared without case).
bool Directorio_Datos_Valido(const std::string& carpeta);
// The folder dialog of Pedir_Directorio_Datos, installed by the shell:
// (title, folder first selected) -> the chosen folder, nothing when cancelled.
// Without it the choice counts as cancelled.
extern std::function<std::optional<std::string>(const std::string& titulo, const std::string& inicial)>
    Dialogo_Directorio_Datos;
// Start-up of the local edition: while DirDatos holds no data, shows the
// error and asks for another folder; writes the configuration when a valid
// folder is in place. False when the user cancels.
bool Pedir_Directorio_Datos();
// Initial folder of a file dialog: for each candidate in turn, the folder of
// an existing file or the trimmed text when it is an existing folder; else
// the program folder. Ends with "/".
std::string Directorio_De_Fichero(const std::string& ruta1, const std::string& ruta2 = {});
// The answer to the print question about `que`.
bool Confirmar_Impresion(const std::string& que);
// Asks before deleting `descripcion` when ConfirmarBorrar is on (with
// `tambienVerRegBorrar`: when ConfirmarBorrar or VerRegBorrar is on); true
// without asking otherwise.
bool Confirmar_Eliminacion(const std::string& descripcion, bool tambienVerRegBorrar = false);
// Caption background of a planner item of `prioridad`: 0xE0E0E0 when
// ColorPrioridadPlannerItem is off; else 0 0xD0FFD0, 1 0xFFFFD5, 2 0xDDDDFF;
// `actual` for any other priority.
uint32_t Color_Prioridad(int prioridad, uint32_t actual);
// Printed at the top of reports, grids and planners: TextoUsrCabInformes
// when TextoCabInformes is on, else Titulo_Programa(false).
std::string Titulo_Informes();
// "Backup <title> <version's first four characters>", then, unless
// `sinFecha`, " yyyy-mm-dd" of `fecha`, then ".bck".
std::string Nombre_Fichero_Backup(bool sinFecha, TDateTime fecha);
// Whether BdBlobs holds a blob of `tipoBlob` for the current record of a data
// set of the module (its module code and "IdRegistro"); false for a data set
// without a module code.
bool Existe_Blob_Registro(int tipoBlob, const platform::dataset::TDataSet& dataSet);
// Working hours from `inicio` to `fin`: Monday to Friday, between the hours
// of the day `horaIni` and `horaFin` (fractions of a day). 0 when `fin` is
// not after `inicio`.
double Horas_Laborables(TDateTime fin, TDateTime inicio, double horaIni, double horaFin);
// The same with HoraIniTrabajo and HoraFinTrabajo of the configuration.
double Horas_Laborables(TDateTime fin, TDateTime inicio);

}  // namespace nrv
