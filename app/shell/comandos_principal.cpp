/*
 * Holds the fixed tables that describe the commands, menus and tool bar, with the rules that
 * enable or silence a command, and the queue of posted messages. The tables are tied together by
 * position: a tComando value is the row of its description, and a sub-menu item carries the row of
 * its menu. Info_Comando is the look-up that Comando_Inerte relies on, while Comando_Habilitado
 * decides from the facts passed in alone. The accessors return views of static tables, so callers
 * may keep them for the whole run. Only the message queue has changing state.
 */
#include "app/shell/comandos_principal.h"

#include <array>
#include <cassert>

namespace nrv {

namespace {

using C = tComando;

// Indexed directly by tComando, so a new command needs its row at the same position as its
// enumerator. A row in the wrong place would give one command the caption, key and start-up rule
// of another.
constexpr tInfoComando kComandos[] = {
    {C::Conectar, "AccConectar", "Conectar con el servidor", "", "", 0, false},
    {C::Desconectar, "AccDesconectar", "Desconectar del servidor", "", "", 0, false},
    {C::VerTarea, "AccVer", "&Ver tareas", "Ver tareas|Ver información de tareas", "Ctrl+J", 0, false},
    {C::EditarTarea, "AccEditar", "&Editar tarea", "Editar tarea|Editar una tarea", "", 0, false},
    {C::NuevaTarea, "AccCrear", "&Añadir tarea", "Añadir tarea|Añadir una nueva tarea", "", 0, false},
    {C::CopiarTarea, "AccCopiar", "Copiar tarea",
     "Copiar tarea|Añadir una nueva tarea con los datos del registro actual", "", 0, false},
    {C::Historial, "AccHistorialTareas", "Historial", "Historial|Historial de la tarea actual", "", 0, false},
    {C::Documentos, "AccMenuOle", "&Documento incrustado", "", "", 0, false},
    {C::Email, "AccMenuEmail", "Enviar datos por Email", "", "", 0, false},
    {C::EliminarTarea, "AccEliminar", "E&liminar tarea", "Eliminar tarea|Eliminar una tarea", "", 0, false},
    {C::EliminarDisponibles, "AccBorrarDisponibles", "Eliminar registros disponibles", "", "", 0, false},
    {C::PresentarInforme, "AccInformesGrid", "Presentar informe", "", "", 0, false},
    {C::InformesTareas, "AccInformes", "&Informes de Tareas", "Informes de tareas|Presentar informes de tareas",
     "Ctrl+P", 0, false},
    {C::ImportarExportar, "AccImpExp", "E&xportar/Importar datos", "", "", 0, false},
    {C::Equipos, "AccEquipos", "Equipos", "Equipos|Equipos de trabajo", "", 0, false},
    {C::Trabajos, "AccTrabajos", "Trabajos", "Trabajos|Trabajos", "", 0, false},
    {C::Proyectos, "AccProyectos", "Proyectos", "Proyectos|Proyectos", "", 0, false},
    {C::Clientes, "AccClientes", "Clientes", "Clientes|Clientes", "", 0, false},
    {C::BdAux, "AccBdAux", "Auxiliares", "Auxiliares|Bases de datos auxiliares", "", 510, false},
    {C::EditarGruposUsuarios, "AccEditarGruposUsuarios", "Editar grupos de usuarios", "", "", 0, true},
    {C::EditarEventos, "AccEditarEventosImg", "Editar tipos de eventos", "", "", 0, true},
    {C::EditarHistorialGrupos, "AccEditarHistorialGrupos", "Editar grupos de historial", "", "", 0, true},
    {C::EditarPaises, "AccEditarPaises", "Editar &países", "", "", 510, true},
    {C::ConfigImpresora, "AccConfigImpresora", "&Configurar impresora", "", "", 0, true},
    {C::Salir, "AccSalir", "&Salir", "Salir|Terminar la ejecución del programa", "", 215, false},
    {C::VerBarraFiltros, "AccVerBarraFiltros", "Barra de &filtros",
     "Barra de filtros|Mostrar u ocultar la barra de filtros", "", 0, false},
    {C::SupFiltrosCategorias, "AccSupFiltrosCategorias", "Suprimir filtros de categorías",
     "Suprimir filtros de categorías|Suprimir todos los filtros de categorías", "", 0, false},
    {C::Filtrar, "AccFiltrar", "Filtrar por contenido", "Filtrar por contenido|Filtrar registros por su contenido",
     "Ctrl+T", 0, false},
    {C::SupFiltroContenido, "AccSupFiltroContenido", "Suprimir filtro de contenido",
     "Suprimir filtro de contenido|Suprimir el filtro de contenido", "", 0, false},
    {C::Buscar, "AccBuscar", "&Buscar texto", "Buscar texto|Buscar un texto en los registros", "Ctrl+F", 2470,
     false},
    {C::RepBuscar, "AccRepBuscar", "&Repetir búsqueda", "Repetir búsqueda|Repetir la última búsqueda", "Ctrl+R",
     2470, false},
    {C::Localizar, "AccLocalizar", "&Localizar un registro",
     "Localizar un registro|Localizar un registro determinado por su descripción", "Ctrl+L", 0, false},
    {C::Opciones, "AccOpciones", "&Opciones", "Opciones|Opciones del programa", "Ctrl+O", 4105, true},
    {C::Ortografia, "AccOrtografia", "Opciones de Ortografía",
     "Opciones de Ortografía|Configurar las opciones del Corrector Ortográfico", "", 4210, false},
    {C::Backup, "AccBackup", "Realizar &copia de seguridad", "", "", 420, true},
    {C::Restore, "AccRestore", "Re&staurar copia de seguridad", "", "", 430, true},
    {C::WPTools, "AccWPTools", "Procesador de textos", "", "", 470, true},
    {C::HojaCalc, "AccHojaCalc", "Hoja de cálculo", "", "", 47030, true},
    {C::VerImagenes, "AccVerImagenes", "Visualizador de imágenes", "", "", 47011, false},
    {C::Calculadora, "AccCalculadora", "C&alculadora", "", "", 450, true},
    {C::CalculadoraWin, "AccCalculadoraWin", "Calculadora de &Windows", "", "", 0, false},
    {C::BlocNotas, "AccBlocNotas", "&Bloc de notas de Windows", "", "", 0, false},
    {C::Compactar, "AccCompactar", "Co&mpactar las bases de datos", "", "", 530, true},
    {C::Reparar, "AccReparar", "Reparar las bases de datos", "", "", 532, true},
    {C::LimpiarBdConfig, "AccLimpiarBdConfig", "Inicializar configuración de tablas", "", "", 534, false},
    {C::BorrarRegistrosPrueba, "AccBorrarRegistrosPrueba", "Borrar registros de prueba", "", "", 536, false},
    {C::CentrarVentana, "AccCentrarVentanaPrograma", "C&entrar ventana programa", "", "", 0, true},
    {C::BarraTareas, "AccBarraTareas", "Minimizar programa como &Icono",
     "Minimizar como icono|Minimizar el programa como icono de la barra de tareas", "Ctrl+I", 0, true},
    {C::PaginaWeb, "AccPaginaWeb", "Visitar nuestra página web", "", "", 0, false},
    {C::Noticias, "AccNoticias", "Recibir noticias sobre el programa", "", "", 0, false},
    {C::Descargas, "AccDownloads", "Descargar nuestros programas", "", "", 0, false},
    {C::Contenidos, "AccContenidos", "&Contenidos", "", "", 0, false},
    {C::Indice, "AccIndice", "&Indice", "", "", 0, false},
    {C::GuiaRapida, "AccGuiaRapida", "Guía rápida", "Guía rápida|Aprender a manejar el programa en 5 minutos", "",
     15010, false},
    {C::Faq, "AccFaq", "Preguntas más frecuentes", "", "", 15110, false},
    {C::AcercaDe, "AccAcercaDe", "&Acerca de", "", "", 0, true},
    {C::F1, "AccF1", "Ayuda", "", "F1", 210, false},
    {C::EditarHistorial, "AccHistorial", "Editar historial", "", "Ctrl+H", 0, false},
};
// Catches a missing or surplus row when compiling. Two swapped rows pass it; those are caught by
// the assert in Info_Comando.
static_assert(std::size(kComandos) == static_cast<size_t>(tComando::Numero));

// Both members keep their defaults: Comando is Numero and SubMenu is -1.
constexpr tItemMenu S{};  // separator
constexpr tItemMenu I(C c) { return {c, -1}; }
// Comando is Numero here as it is in a separator, so a reader of the tables must look at SubMenu
// to tell the two apart: Sub(8) gives {Numero, 8}, S gives {Numero, -1}.
constexpr tItemMenu Sub(int menu) { return {C::Numero, menu}; }

// Sub-menus, after the seven menus of the bar.
enum : int { kMenuConexion = 7, kMenuTareas = 8, kMenuBdAux = 9 };

// The menu tables hold neither BdAux, which is only a tool bar button, nor F1 and EditarHistorial,
// which have a key in kComandos but no menu entry.
constexpr tItemMenu kFicheros[] = {Sub(kMenuConexion), S, Sub(kMenuTareas), S, I(C::Equipos), I(C::Trabajos),
                                   I(C::Proyectos), I(C::Clientes), S, Sub(kMenuBdAux), S, I(C::ConfigImpresora),
                                   S, I(C::Salir)};
constexpr tItemMenu kEditar[] = {I(C::VerBarraFiltros), I(C::SupFiltrosCategorias), S, I(C::Filtrar),
                                 I(C::SupFiltroContenido), S, I(C::Buscar), I(C::RepBuscar), I(C::Localizar)};
constexpr tItemMenu kHerramientas[] = {I(C::Opciones), I(C::Ortografia), S, I(C::Backup), I(C::Restore), S,
                                       I(C::WPTools), I(C::HojaCalc), I(C::VerImagenes), S, I(C::Calculadora), S,
                                       I(C::CalculadoraWin), I(C::BlocNotas)};
constexpr tItemMenu kMantenimiento[] = {I(C::Compactar), I(C::Reparar), S, I(C::LimpiarBdConfig),
                                        I(C::BorrarRegistrosPrueba)};
constexpr tItemMenu kVentanas[] = {I(C::CentrarVentana), S, I(C::BarraTareas)};
constexpr tItemMenu kInternet[] = {I(C::PaginaWeb), S, I(C::Noticias), I(C::Descargas)};
constexpr tItemMenu kAyuda[] = {I(C::Contenidos), I(C::Indice), S, I(C::GuiaRapida), I(C::Faq), S, I(C::AcercaDe)};
// Both commands are listed together; Comando_Habilitado enables at most one of them at a time.
constexpr tItemMenu kConexion[] = {I(C::Conectar), I(C::Desconectar)};
constexpr tItemMenu kTareas[] = {I(C::VerTarea), I(C::EditarTarea), I(C::NuevaTarea), I(C::CopiarTarea), S,
                                 I(C::Historial), I(C::Documentos), I(C::Email), S, I(C::EliminarTarea),
                                 I(C::EliminarDisponibles), S, I(C::PresentarInforme), I(C::InformesTareas), S,
                                 I(C::ImportarExportar)};
constexpr tItemMenu kBdAux[] = {I(C::EditarGruposUsuarios), S, I(C::EditarEventos), I(C::EditarHistorialGrupos),
                                I(C::EditarPaises)};

// The order is part of the contract: rows 0 to 6 are the bar, rows 7, 8 and 9 are the sub-menus
// named by kMenuConexion, kMenuTareas and kMenuBdAux. Adding a menu to the bar shifts the
// sub-menus, so those three constants and the count in Menus_Barra must change with it. The items
// are spans over the arrays above, which are static and so outlive every reader.
const tMenuPrincipal kMenus[] = {
    {"&Ficheros", kFicheros},
    {"&Editar", kEditar},
    {"&Herramientas", kHerramientas},
    {"&Mantenimiento", kMantenimiento},
    {"&Ventanas", kVentanas},
    {"&Internet", kInternet},
    {"Ay&uda", kAyuda},
    {"Conexión con el servidor", kConexion, true},
    {"Tareas", kTareas},
    {"Bases de datos auxiliares", kBdAux},
};

constexpr tComando kBotones[] = {C::Conectar, C::Equipos, C::Trabajos, C::Proyectos,
                                 C::Clientes, C::BdAux,   C::Opciones, C::Salir};

}  // namespace

std::span<const tInfoComando> Comandos_Principal() { return kComandos; }

// Requires a real command: Numero is one past the last row and would read outside the table. The
// assert checks that the row found belongs to the command, in builds where asserts are active.
const tInfoComando& Info_Comando(tComando comando) {
  const tInfoComando& info = kComandos[static_cast<size_t>(comando)];
  assert(info.Id == comando);
  return info;
}

std::span<const tMenuPrincipal> Menus_Principal() { return kMenus; }
// Equals kMenuConexion, the index of the first sub-menu.
int Menus_Barra() { return 7; }
int Menu_Bds_Auxiliares() { return kMenuBdAux; }
std::span<const tComando> Botones_Principal() { return kBotones; }

// Before the start has finished, Backup gives true because its row has SoloTrasArranque set, while
// Salir gives false and works at once. Once arranqueTerminado is true the answer is false for
// every command.
bool Comando_Inerte(tComando comando, bool arranqueTerminado) {
  return !arranqueTerminado && Info_Comando(comando).SoloTrasArranque;
}

// Works on the facts alone, without asking the session or the configuration, so the caller must
// evaluate it again when one of them changes. In a remote session without any right, Compactar,
// LimpiarBdConfig and Backup are all disabled; with Administrador set, Compactar becomes enabled,
// but LimpiarBdConfig still waits for Eliminar.
bool Comando_Habilitado(tComando comando, const tHechosComandos& h) {
  const bool local = !h.SesionRemota;
  switch (comando) {
    // With Multiusuario set, exactly one of Conectar and Desconectar is enabled; without it,
    // neither is.
    case C::Conectar: return h.Multiusuario && !h.SesionRemota;
    case C::Desconectar: return h.Multiusuario && h.SesionRemota;
    case C::Reparar:
    case C::Compactar:
    case C::BorrarRegistrosPrueba: return local || h.Administrador;
    case C::LimpiarBdConfig: return local || h.Eliminar;
    case C::Backup:
    // No right lifts this one: a remote session disables both, even for an administrator.
    case C::Restore: return local;
    case C::BarraTareas: return h.BarraTareas;
    default: return true;
  }
}

// Needs a non-null, zero-terminated text. Working byte by byte does not damage accented letters,
// since the bytes of a multi-byte UTF-8 character never equal "&" or a blank. Each "&" is dropped,
// so a doubled one leaves nothing behind.
std::string Titulo_Limpio(const char* titulo) {
  std::string limpio;
  for (const char* c = titulo; *c; ++c) {
    if (*c != '&') limpio += *c;
  }
  // The blanks are sought after the "&" marks are gone, so a blank that stood behind a leading
  // mark is trimmed too.
  const size_t inicio = limpio.find_first_not_of(' ');
  // A text that is empty or all blanks ends here; substr would throw with npos as its start.
  if (inicio == std::string::npos) return {};
  // For " Ver tareas " the first letter is at 1 and the last at 10, so 10 - 1 + 1 = 10 characters
  // are kept, the inner blank among them.
  return limpio.substr(inicio, limpio.find_last_not_of(' ') - inicio + 1);
}

// The message is stored before Despertar runs, so a callback that calls Sacar at once already
// finds it. Equal messages are not merged: posting one twice queues two and wakes twice. Without a
// callback the message simply waits.
void tColaMensajes::Postar(int mensaje) {
  cola_.push_back(mensaje);
  if (Despertar) Despertar();
}

// Messages come out in the order posted. When the queue is empty, mensaje is left as it was, so
// only the result tells whether it may be used. The message leaves the queue before the caller
// acts on it, so a handler that posts or takes further messages does not meet it again.
bool tColaMensajes::Sacar(int& mensaje) {
  if (cola_.empty()) return false;
  mensaje = cola_.front();
  cola_.pop_front();
  return true;
}

}  // namespace nrv
