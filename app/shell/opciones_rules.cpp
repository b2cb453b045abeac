/*
 * Keeps the option dialog's knowledge as a static table and pure functions. The table says how an
 * option is shown and where it is stored; the converters turn typed text into a value fit to
 * store, falling back to a default instead of failing. Entero_Opcion picks the converter by the
 * option's name, so the names it compares must match the table's. Habilitar_Opciones turns the
 * dialog's facts into enabled flags. No state is kept between calls, so they can come in any
 * order.
 */
#include "app/shell/opciones_rules.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "data/registro_config.h"

namespace nrv {

namespace {

using T = tTipoOpcion;
using E = tEdicionOpcion;

// Rows of kOpciones in the same group name the same constant, so a title changes for the whole
// group at once. The texts keep a space at both ends.
constexpr const char* kGrupoConexionUsuario = " Información de conexión del usuario ";
constexpr const char* kGrupoConexionServidor = " Información de conexión del servidor remoto ";
constexpr const char* kGrupoRefresco = " Actualización de las tareas de red ";
constexpr const char* kGrupoPantalla = " Configuración de la pantalla principal ";
constexpr const char* kGrupoVentanaInicial = " Presentar la siguiente ventana al abrir el programa ";
constexpr const char* kGrupoVentanas = " Configuración de las ventanas ";
constexpr const char* kGrupoBorrado = " Confirmación de borrado de registros ";
constexpr const char* kGrupoPlanificadores = " Configuración de los planificadores ";
constexpr const char* kGrupoClientes = " Valores iniciales para nuevos clientes ";
constexpr const char* kGrupoCodPostal = " Posición del código postal ";
constexpr const char* kGrupoFacturacion = " Importe de facturación de cada hora trabajada ";
constexpr const char* kGrupoPie = " Texto en el pie de página de los informes ";
constexpr const char* kGrupoCabecera = " Texto en la cabecera de página de los informes ";
constexpr const char* kGrupoPantallaFuentes = " En pantalla ";
constexpr const char* kGrupoImpresora = " En impresora ";
constexpr const char* kGrupoColores = " Colores de los controles del programa ";
constexpr const char* kGrupoDirectorios = " Directorios iniciales ";
constexpr const char* kGrupoArrancar = " Arrancar el programa ";
constexpr const char* kGrupoBackup = " Copia de seguridad ";
constexpr const char* kGrupoClave = " Solicitar la clave de acceso ";
constexpr const char* kGrupoEncriptar = " Encriptar datos ";

// A row that stops after Ancho takes tOpcion's defaults: no items, Desfase 0, both editions. The
// offset comes from the cfg entry of the same name, so the two change together. Ancho follows the
// kind: PosBotonera has 1, a single byte, and VentanaIni has 4, an i32. PosBotonera also sets
// Desfase 1, so "Arriba", item 0, is stored as 1 and "Derecha", item 3, as 4. Reordering a list's
// items changes what the stored values mean.
const tOpcion kOpciones[] = {
    {"ServidorUsuario", pgoServidor, -1, kGrupoConexionUsuario, "&Nombre de usuario", T::Texto, cfg::ServidorUsuario.offset, 15},
    {"ServidorIP", pgoServidor, -1, kGrupoConexionServidor, "&Dirección IP", T::Ip, cfg::ServidorIP.offset, 15},
    {"ServidorPuerto", pgoServidor, -1, kGrupoConexionServidor, "&Puerto de acceso", T::Entero, cfg::ServidorPuerto.offset, 5},
    {"ServidorHost", pgoServidor, -1, kGrupoConexionServidor, "No&mbre del ordenador", T::Texto, cfg::ServidorHost.offset, 255},
    {"ServidorCompresion", pgoServidor, -1, kGrupoConexionServidor, " Tipo de conexión ", T::Lista,
     cfg::ServidorCompresion.offset, 1, "&Red local|&Internet"},
    {"RefrescarTareasRed", pgoServidor, -1, kGrupoRefresco, "Ac&tualizar las tareas periódicamente", T::Casilla,
     cfg::RefrescarTareasRed.offset, 1},
    {"NumSegRefrescoTareas", pgoServidor, -1, kGrupoRefresco, "Actuali&zarlas cada", T::Entero,
     cfg::NumSegRefrescoTareas.offset, 2},
    {"Botonera", pgoGeneral, -1, kGrupoPantalla, "&Presentar la botonera principal", T::Casilla, cfg::Botonera.offset, 1},
    {"PosBotonera", pgoGeneral, -1, kGrupoPantalla, "P&osición", T::Lista, cfg::PosBotonera.offset, 1,
     "Arriba|Abajo|Izquierda|Derecha", 1},
    {"NombresBotones", pgoGeneral, -1, kGrupoPantalla, "Presenta&r los nombres de los botones", T::Casilla,
     cfg::NombresBotones.offset, 1},
    {"BarraTareas", pgoGeneral, -1, kGrupoPantalla, "Per&mitir iconizar el programa", T::Casilla, cfg::BarraTareas.offset, 1},
    {"IconizarInicio", pgoGeneral, -1, kGrupoPantalla, "Arrancar el programa iconi&zado", T::Casilla,
     cfg::IconizarInicio.offset, 1},
    {"ShowHint", pgoGeneral, -1, kGrupoPantalla, "Presentar ayu&da sensible al ratón", T::Casilla, cfg::ShowHint.offset, 1},
    {"BarraEstado", pgoGeneral, -1, kGrupoPantalla, "Presen&tar la barra de estado", T::Casilla, cfg::BarraEstado.offset, 1},
    {"AvisarDatosInseguros", pgoGeneral, -1, kGrupoPantalla,
     "Presentar un a&viso al cerrar el programa si los datos no se guardan encriptados", T::Casilla,
     cfg::AvisarDatosInseguros.offset, 1, "", 0, E::Local},
    {"VentanaIni", pgoGeneral, -1, kGrupoVentanaInicial, "", T::Lista, cfg::VentanaIni.offset, 4,
     "Planificador &Diario|Planificador &Mensual|&Tareas detalladas|&Estadísticas|&Facturación|"
     "&La que se estuviera presentando al cerrar el programa"},
    {"PosicionVentanas", pgoVentanas, pgvTodas, kGrupoVentanas, "&Recordar su posición y tamaño", T::Casilla,
     cfg::PosicionVentanas.offset, 1},
    {"ParamVentanas", pgoVentanas, pgvTodas, kGrupoVentanas, "R&ecordar sus parámetros básicos", T::Casilla,
     cfg::ParamVentanas.offset, 1},
    {"GridsBold", pgoVentanas, pgvTodas, kGrupoVentanas, "Resaltar te&xto importante en las zonas de datos", T::Casilla,
     cfg::GridsBold.offset, 1},
    {"WrapToolBars", pgoVentanas, pgvTodas, kGrupoVentanas, "&Barras de herramientas autoajustables", T::Casilla,
     cfg::WrapToolBars.offset, 1},
    {"SemanasEnFechas", pgoVentanas, pgvTodas, kGrupoVentanas, "&Incluir el número de la semana en algunas fechas",
     T::Casilla, cfg::SemanasEnFechas.offset, 1},
    {"VerTabsInfo", pgoVentanas, pgvTodas, kGrupoVentanas, "Presen&tar el nombre de las ventanas de información",
     T::Casilla, cfg::VerTabsInfo.offset, 1},
    {"MaximizarMemos", pgoVentanas, pgvTodas, kGrupoVentanas, "Maximizar l&os campos memo con doble click del ratón",
     T::Casilla, cfg::MaximizarMemos.offset, 1},
    {"CambiarVentanaInfo", pgoVentanas, pgvTodas, kGrupoVentanas,
     "Ca&mbiar de ventana de información según el contenido del registro actual", T::Casilla,
     cfg::CambiarVentanaInfo.offset, 1},
    {"DibujarGradiente", pgoVentanas, pgvTodas, kGrupoVentanas, "Barras de &herramientas con aspecto tridimensional",
     T::Casilla, cfg::DibujarGradiente.offset, 1},
    {"VerRegBorrar", pgoVentanas, pgvTodas, kGrupoBorrado, "Pre&sentar los datos del registro a borrar", T::Casilla,
     cfg::VerRegBorrar.offset, 1},
    {"ConfirmarBorrar", pgoVentanas, pgvTodas, kGrupoBorrado, "Pe&dir confirmación antes de borrar un registro",
     T::Casilla, cfg::ConfirmarBorrar.offset, 1},
    {"HoraIniTrabajo", pgoVentanas, pgvPlanificadores, kGrupoPlanificadores, "&Hora de comienzo de la jornada de trabajo",
     T::Hora, cfg::HoraIniTrabajo.offset, 5},
    {"HoraFinTrabajo", pgoVentanas, pgvPlanificadores, kGrupoPlanificadores,
     "H&ora de finalización de la jornada de trabajo", T::Hora, cfg::HoraFinTrabajo.offset, 5},
    {"MinutosTareaDef", pgoVentanas, pgvPlanificadores, kGrupoPlanificadores, "&Duración de las tareas por defecto",
     T::Entero, cfg::MinutosTareaDef.offset, 3},
    {"DisplayUnitPlannerDiario", pgoVentanas, pgvPlanificadores, kGrupoPlanificadores,
     "&Intervalo de tiempo en el planificador diario", T::Entero, cfg::DisplayUnitPlannerDiario.offset, 2},
    {"OcupacionPlanner", pgoVentanas, pgvPlanificadores, kGrupoPlanificadores,
     "&Porcentaje de ocupación en el planificador diario", T::Lista, cfg::OcupacionPlanner.offset, 1,
     "Del día completo|De la jornada de trabajo"},
    {"NumOrdenEquipos", pgoVentanas, pgvPlanificadores, kGrupoPlanificadores,
     "Presentar el nú&mero de orden de los equipos de trabajo", T::Casilla, cfg::NumOrdenEquipos.offset, 1},
    {"ColorPrioridadPlannerItem", pgoVentanas, pgvPlanificadores, kGrupoPlanificadores,
     "Pi&ntar la cabecera de las tareas con el color correspondiente a su prioridad", T::Casilla,
     cfg::ColorPrioridadPlannerItem.offset, 1},
    {"PaisDef", pgoVentanas, pgvClientes, kGrupoClientes, "&País", T::Pais, cfg::PaisDef.offset, 2},
    {"PoblacionDef", pgoVentanas, pgvClientes, kGrupoClientes, "P&oblación", T::Texto, cfg::PoblacionDef.offset, 40},
    {"ProvinciaDef", pgoVentanas, pgvClientes, kGrupoClientes, "P&rovincia", T::Texto, cfg::ProvinciaDef.offset, 30},
    {"PosCodPostal", pgoVentanas, pgvClientes, kGrupoCodPostal, "", T::Lista, cfg::PosCodPostal.offset, 1,
     "A la i&zquierda de la Población|A la &derecha de la Población|A la izq&uierda de la Provincia|"
     "A la derec&ha de la Provincia"},
    {"ImporteHoraFacturada", pgoVentanas, pgvFacturacion, kGrupoFacturacion, "I&mporte", T::Real,
     cfg::ImporteHoraFacturada.offset, 13},
    {"TextoPieInformes", pgoVentanas, pgvInformes, kGrupoPie,
     "P&resentar este texto en la parte inferior izquierda de los informes", T::Casilla, cfg::TextoPieInformes.offset, 1},
    {"TextoUsrPieInformes", pgoVentanas, pgvInformes, kGrupoPie, "Te&xto", T::Texto, cfg::TextoUsrPieInformes.offset, 50},
    {"TextoCabInformes", pgoVentanas, pgvInformes, kGrupoCabecera,
     "&Presentar este texto en la parte superior derecha de los informes", T::Casilla, cfg::TextoCabInformes.offset, 1},
    {"TextoUsrCabInformes", pgoVentanas, pgvInformes, kGrupoCabecera, "&Texto", T::Texto, cfg::TextoUsrCabInformes.offset, 50},
    {"FuenteGrids", pgoApariencia, pgaFuentes, kGrupoPantallaFuentes, "Fu&ente de los grids de datos", T::Fuente,
     cfg::FuenteGrids.offset, 0},
    {"FuenteForms", pgoApariencia, pgaFuentes, kGrupoPantallaFuentes, "F&uente general de todas las ventanas", T::Fuente,
     cfg::FuenteForms.offset, 0},
    {"FuenteEdicion", pgoApariencia, pgaFuentes, kGrupoPantallaFuentes, "Fue&nte de los campos de edición", T::Fuente,
     cfg::FuenteEdicion.offset, 0},
    {"FuenteInfo", pgoApariencia, pgaFuentes, kGrupoPantallaFuentes, "Fuente de &los campos de información", T::Fuente,
     cfg::FuenteInfo.offset, 0},
    {"FuenteEdicionMemo", pgoApariencia, pgaFuentes, kGrupoPantallaFuentes, "Fuen&te de los campos memo ampliados",
     T::Fuente, cfg::FuenteEdicionMemo.offset, 0},
    {"FuenteMemoImp", pgoApariencia, pgaFuentes, kGrupoImpresora, "Fuente de l&os campos Notas en los informes",
     T::Fuente, cfg::FuenteMemoImp.offset, 0},
    {"FuenteImp", pgoApariencia, pgaFuentes, kGrupoImpresora, "Fuente general de los infor&mes", T::Fuente,
     cfg::FuenteImp.offset, 0},
    {"ColorTextoResaltado", pgoApariencia, pgaColores, kGrupoColores, "C&olor para resaltar el texto importante",
     T::Color, cfg::ColorTextoResaltado.offset, 0},
    {"ColorGrids", pgoApariencia, pgaColores, kGrupoColores, "Co&lor de los grids de datos", T::Color,
     cfg::ColorGrids.offset, 0},
    {"ColorEspecialGrids", pgoApariencia, pgaColores, kGrupoColores, "Colo&r de columnas especiales en grids de datos",
     T::Color, cfg::ColorEspecialGrids.offset, 0},
    {"ColorCamposConFoco", pgoApariencia, pgaColores, kGrupoColores, "Color &de los campos de edición con foco",
     T::Color, cfg::ColorCamposConFoco.offset, 0},
    {"ColorControlesInfo", pgoApariencia, pgaColores, kGrupoColores, "Color de los ca&mpos de información", T::Color,
     cfg::ColorControlesInfo.offset, 0},
    {"DirBackup", pgoDirectorios, -1, kGrupoDirectorios, "D&irectorio de las copias de seguridad", T::Carpeta,
     cfg::DirBackup.offset, 255, "", 0, E::Local},
    {"DirDatos", pgoDirectorios, -1, kGrupoDirectorios, "&Directorio donde están los datos locales del programa",
     T::Carpeta, cfg::DirDatos.offset, 255, "", 0, E::Local},
    {"InicioProg", pgoInicio, -1, kGrupoArrancar, "", T::Lista, cfg::InicioProg.offset, 1,
     "Cuando &sea ejecutado desde el menú de inicio de Windows|Ca&da vez que se inicie Windows|"
     "C&uando se inicie Windows si el programa estaba ejecutándose al cerrar Windows"},
    {"AvisarBackup", pgoInicio, -1, kGrupoBackup,
     "Avisar al i&nicio del programa de la necesidad de hacer una copia de seguridad de los datos", T::Casilla,
     cfg::AvisarBackup.offset, 1, "", 0, E::Local},
    {"DiasBackup", pgoInicio, -1, kGrupoBackup, "&Presentar el aviso si han pasado más de", T::Entero,
     cfg::DiasBackup.offset, 2, "", 0, E::Local},
    {"ClaveAlArrancar", pgoSeguridad, -1, kGrupoClave, "Al arra&ncar el programa", T::Casilla,
     cfg::ClaveAlArrancar.offset, 1, "", 0, E::Local},
    {"ClaveAlRestaurar", pgoSeguridad, -1, kGrupoClave, "Al &restaurar el programa desde la barra de tareas",
     T::Casilla, cfg::ClaveAlRestaurar.offset, 1},
    {"ClaveOpciones", pgoSeguridad, -1, kGrupoClave, "Para cam&biar las opciones del programa", T::Casilla,
     cfg::ClaveOpciones.offset, 1},
    {"ClaveSeguridad", pgoSeguridad, -1, kGrupoClave, "Para cambiar las opciones de seg&uridad", T::Casilla,
     cfg::ClaveSeguridad.offset, 1},
    {"DatosEncriptados", pgoSeguridad, -1, kGrupoEncriptar, "&Guardar los datos encriptados", T::Casilla,
     cfg::DatosEncriptados.offset, 1, "", 0, E::Local},
};

// Digits only, no more than `digitos`: the number; otherwise none.
bool Leer_Digitos(const std::string& texto, int digitos, int32_t& valor) {
  // The length test also guards the sum below: callers pass at most 9 digits, and 999999999 fits
  // an int32_t, so it cannot overflow.
  if (texto.empty() || static_cast<int>(texto.size()) > digitos) return false;
  int32_t v = 0;
  for (char c : texto) {
    if (c < '0' || c > '9') return false;
    // Leading zeros use up digits but add nothing: "007" gives 0, 0, then 7.
    v = v * 10 + (c - '0');
  }
  // Written once the whole text has passed. On false the caller's value is untouched, and Entero
  // and Entero_Opcion rely on that for their defaults.
  valor = v;
  return true;
}

// A text that is too long counts as unreadable, not as too large: with 2 digits, default 10 and
// range 5 to 99, "100" gives 10, "3" gives 5 and "42" stays 42.
int32_t Entero(const std::string& texto, int digitos, int32_t defecto, int32_t minimo, int32_t maximo) {
  int32_t valor = defecto;
  Leer_Digitos(texto, digitos, valor);
  // The default is clamped too, so the result is in range whatever the text. std::clamp needs
  // minimo to be no greater than maximo.
  return std::clamp(valor, minimo, maximo);
}

}  // namespace

std::span<const tOpcion> Opciones_Programa() { return kOpciones; }

// Searches the table in order and compares names exactly, case included. The reference points into
// the static table, so callers may keep it. The name must not be null.
const tOpcion& Opcion(const char* control) {
  for (const tOpcion& opcion : kOpciones) {
    if (std::strcmp(opcion.Control, control) == 0) return opcion;
  }
  // An unknown name is a programming error and stops a build with assertions on. With assertions
  // off the first row, ServidorUsuario, is returned.
  assert(false && "unknown option");
  return kOpciones[0];
}

// In these five the digit count repeats the row's Ancho in kOpciones, so the two have to change
// together. Five digits cannot exceed 99999, so the upper limit has no effect here.
int32_t Puerto_Opcion(const std::string& texto) { return Entero(texto, 5, 0, 0, 99999); }
int32_t Segundos_Refresco_Opcion(const std::string& texto) { return Entero(texto, 2, 10, 5, 99); }
int32_t Minutos_Tarea_Opcion(const std::string& texto) { return Entero(texto, 3, 60, 1, 999); }
// Here the upper limit does matter, since two digits reach 99: "75" gives 60, "0" gives 1 and an
// empty text 30.
int32_t Intervalo_Planner_Opcion(const std::string& texto) { return Entero(texto, 2, 30, 1, 60); }
int32_t Dias_Backup_Opcion(const std::string& texto) { return Entero(texto, 2, 10, 1, 99); }

// Reads a decimal number written with a comma or a point. The limit of 13 characters is the row's
// Ancho, and a longer text gives 0 rather than being cut.
double Importe_Hora_Opcion(const std::string& texto) {
  if (texto.empty() || texto.size() > 13) return 0;
  std::string numero = texto;
  // "12,50" is read as "12.50". A text with a thousands separator is refused: "1.234,50" becomes
  // "1.234.50", the reading stops at the second point, and the result is 0.
  std::replace(numero.begin(), numero.end(), ',', '.');
  size_t usado = 0;
  // std::stod throws when the text does not start with a number or when the number is out of a
  // double's range; both end as 0.
  try {
    const double valor = std::stod(numero, &usado);
    // usado is the count of characters read, so trailing text is refused: for "12x" it is 2 of 3.
    // isfinite refuses "inf" and "nan", which std::stod accepts.
    return usado == numero.size() && std::isfinite(valor) ? valor : 0;
  } catch (...) {
    return 0;
  }
}

// A new whole-number option with its own default or range needs a line here, or it gets the plain
// reading at the end.
int32_t Entero_Opcion(const char* control, const std::string& texto) {
  const std::string nombre = control;
  if (nombre == "ServidorPuerto") return Puerto_Opcion(texto);
  if (nombre == "NumSegRefrescoTareas") return Segundos_Refresco_Opcion(texto);
  if (nombre == "MinutosTareaDef") return Minutos_Tarea_Opcion(texto);
  if (nombre == "DisplayUnitPlannerDiario") return Intervalo_Planner_Opcion(texto);
  if (nombre == "DiasBackup") return Dias_Backup_Opcion(texto);
  // The remaining names have no range: up to nine digits are taken as they stand, and an
  // unreadable text gives 0.
  int32_t valor = 0;
  Leer_Digitos(texto, 9, valor);
  return valor;
}

// Times are fractions of a day. From 9:00 (0.375) to 9:15 with an interval of 30, the day lasts 15
// minutes, so the end moves to 0.375 + 30/1440, about 0.3958, which is 9:30.
double Hora_Fin_Ajustada(double inicio, double fin, int32_t intervaloMinutos) {
  // Rounded to whole minutes because such fractions are inexact: a day of 30 minutes could come
  // out as 29.999999 and seem shorter than an interval of 30.
  const double jornada = std::round((fin - inicio) * 24 * 60);
  // Equal lengths leave the end alone. An end before the start gives a negative length, so an
  // interval of 0 or more moves it as well. The divisor must stay floating point: in whole numbers
  // 30/1440 would be 0.
  if (intervaloMinutos > jornada) return inicio + intervaloMinutos / (24.0 * 60.0);
  return fin;
}

// The flags start false and depend on the facts alone, so the caller has to pass fresh facts after
// a change of page or check box for the controls to follow.
tHabilitadosOpciones Habilitar_Opciones(const tHechosOpciones& h) {
  tHabilitadosOpciones e;
  e.NumSegRefrescoTareas = h.RefrescarTareasRed;
  e.PosBotonera = e.NombresBotones = h.Botonera;
  e.IconizarInicio = h.BarraTareas;
  e.DiasBackup = h.AvisarBackup;
  // Both facts are needed: automatic numbering enables nothing while the work-order group itself
  // is off.
  e.UltNumOT = e.NumOTAutoPropio = h.GrupoOT && h.NumOTAuto;
  e.TextoUsrPieInformes = h.TextoPieInformes;
  e.TextoUsrCabInformes = h.TextoCabInformes;
  // The outer page is tested along with the inner one, because PaginaVentanas and PaginaApariencia
  // hold a value even while another page is shown.
  const bool ventanas = h.Pagina == pgoVentanas, apariencia = h.Pagina == pgoApariencia;
  e.LimpiarPais = ventanas && h.PaginaVentanas == pgvClientes;
  e.Logotipo = h.GrupoOT && ventanas && h.PaginaVentanas == pgvOrdenTrabajo;
  e.InicializarApariencia = apariencia;
  e.InicializarFuentes = e.PropagarFuente = apariencia && h.PaginaApariencia == pgaFuentes;
  e.InicializarColores = e.PrimerColor = apariencia && h.PaginaApariencia == pgaColores;
  // Tied to the single-user edition, like the two folder rows of the table, which are marked
  // E::Local.
  e.BuscarDirectorios = !h.Multiusuario && h.Pagina == pgoDirectorios;
  // Without an access password there is nothing to ask for, so these stay disabled until one
  // exists.
  e.GrupoClave = e.DatosEncriptados = h.HayClaveAcceso;
  // Depends on the page alone, since the button also serves to enter a first password;
  // EliminarClave needs an existing one too.
  e.BotonClave = h.Pagina == pgoSeguridad;
  e.BotonClaveModificar = h.HayClaveAcceso;
  e.EliminarClave = h.Pagina == pgoSeguridad && h.HayClaveAcceso;
  return e;
}

// The numbers follow no step from page to page, so a new page needs its own case. A value outside
// the enum, such as -1, gets 4105.
int Ayuda_Pagina_Opciones(int pagina) {
  switch (pagina) {
    case pgoServidor: return 41102;
    case pgoGeneral: return 4110;
    case pgoVentanas: return 4112;
    case pgoApariencia: return 4113;
    case pgoDirectorios: return 4114;
    case pgoInicio: return 4120;
    case pgoSeguridad: return 4150;
    default: return 4105;
  }
}

}  // namespace nrv
