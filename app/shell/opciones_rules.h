// The program options' rules without widgets: the table of every option
// (its page, group, caption, kind and configuration field), how a typed
// value is stored (clamps and defaults), and which controls are enabled.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace nrv {

// Pages of the dialog, in order, and the inner pages of "Ventanas" and
// "Apariencia".
enum tPaginaOpciones : int { pgoServidor, pgoGeneral, pgoVentanas, pgoApariencia, pgoDirectorios, pgoInicio, pgoSeguridad };
enum tPaginaVentanas : int { pgvTodas, pgvPlanificadores, pgvOrdenTrabajo, pgvClientes, pgvFacturacion, pgvInformes };
enum tPaginaApariencia : int { pgaFuentes, pgaColores };

enum class tTipoOpcion : uint8_t {
  Casilla,  // a check box on a bool field
  Lista,    // radio buttons or a list: the item index (plus Desfase) in a u8 or i32 field
  Texto,    // an edit of a text field of Ancho characters
  Entero,   // digits, at most Ancho, stored as i32 through the option's clamp
  Hora,     // "hh:mm", stored as the fraction of a day
  Real,     // a number, stored as f64 (0 shown empty)
  Ip,       // "999.999.999.999", stored formatted
  Carpeta,  // a folder's path
  Pais,     // a country's key (u16), 0 none
  Fuente,   // a font record
  Color,    // a colour
};

enum class tEdicionOpcion : uint8_t { Ambas, Local, Multiusuario };

struct tOpcion {
  const char* Control;  // the field's name in the configuration
  int Pagina;
  int Interior;  // inner page, -1 none
  const char* Grupo;
  const char* Titulo;
  tTipoOpcion Tipo;
  uint32_t Offset;
  int Ancho;     // texts: capacity; Entero: digits; Lista: 1 (u8) or 4 (i32)
  const char* Elementos = "";  // Lista: the items, separated by "|"
  int Desfase = 0;             // Lista: stored as index + Desfase
  tEdicionOpcion Edicion = tEdicionOpcion::Ambas;
};

// Every option of the dialog, page by page.
std::span<const tOpcion> Opciones_Programa();
const tOpcion& Opcion(const char* control);

// Typed numbers as they are stored: digits only and no more than the
// field's; anything else gives the default, then the clamp.
int32_t Puerto_Opcion(const std::string& texto);               // default 0
int32_t Segundos_Refresco_Opcion(const std::string& texto);    // default 10, at least 5
int32_t Minutos_Tarea_Opcion(const std::string& texto);        // default 60, at least 1
int32_t Intervalo_Planner_Opcion(const std::string& texto);    // default 30, 1 to 60
double Importe_Hora_Opcion(const std::string& texto);          // default 0
int32_t Dias_Backup_Opcion(const std::string& texto);          // default 10, 1 to 99
int32_t Entero_Opcion(const char* control, const std::string& texto);
// The end of the working day after the interval is stored: an interval
// longer than the day moves the end to the start plus the interval.
double Hora_Fin_Ajustada(double inicio, double fin, int32_t intervaloMinutos);

struct tHechosOpciones {
  bool Multiusuario = false;
  int Pagina = pgoGeneral;
  int PaginaVentanas = pgvTodas;
  int PaginaApariencia = pgaFuentes;
  bool RefrescarTareasRed = true;
  bool Botonera = true;
  bool BarraTareas = true;
  bool AvisarBackup = true;
  bool NumOTAuto = false;
  bool TextoPieInformes = false;
  bool TextoCabInformes = false;
  bool HayClaveAcceso = false;
  bool GrupoOT = true;  // the work-order group (administrators only in the multi-user edition)
};

struct tHabilitadosOpciones {
  bool NumSegRefrescoTareas = false, PosBotonera = false, NombresBotones = false, IconizarInicio = false;
  bool DiasBackup = false, UltNumOT = false, NumOTAutoPropio = false;
  bool TextoUsrPieInformes = false, TextoUsrCabInformes = false;
  bool LimpiarPais = false, Logotipo = false;
  bool InicializarApariencia = false, InicializarFuentes = false, PropagarFuente = false;
  bool InicializarColores = false, PrimerColor = false;
  bool BuscarDirectorios = false;
  bool GrupoClave = false, DatosEncriptados = false;
  bool BotonClave = false, EliminarClave = false;
  bool BotonClaveModificar = false;  // its caption: "Modificar" rather than "Introducir"
  bool operator==(const tHabilitadosOpciones&) const = default;
};
tHabilitadosOpciones Habilitar_Opciones(const tHechosOpciones& hechos);

// The help topic of a page.
int Ayuda_Pagina_Opciones(int pagina);

}  // namespace nrv
