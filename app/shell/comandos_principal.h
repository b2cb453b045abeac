// The main window's commands: its menus, tool bars and accelerators, each
// with its caption, hint, key and help topic, and the custom messages the
// window answers, with the queue that delivers posted ones. No widgets: the
// view builds its actions and menus from these tables.
#pragma once

#include <deque>
#include <functional>
#include <span>
#include <string>

namespace nrv {

enum class tComando : int {
  // "&Ficheros"
  Conectar,
  Desconectar,
  VerTarea,
  EditarTarea,
  NuevaTarea,
  CopiarTarea,
  Historial,
  Documentos,
  Email,
  EliminarTarea,
  EliminarDisponibles,
  PresentarInforme,
  InformesTareas,
  ImportarExportar,
  Equipos,
  Trabajos,
  Proyectos,
  Clientes,
  BdAux,
  EditarGruposUsuarios,
  EditarEventos,
  EditarHistorialGrupos,
  EditarPaises,
  ConfigImpresora,
  Salir,
  // "&Editar"
  VerBarraFiltros,
  SupFiltrosCategorias,
  Filtrar,
  SupFiltroContenido,
  Buscar,
  RepBuscar,
  Localizar,
  // "&Herramientas"
  Opciones,
  Ortografia,
  Backup,
  Restore,
  WPTools,
  HojaCalc,
  VerImagenes,
  Calculadora,
  CalculadoraWin,
  BlocNotas,
  // "&Mantenimiento"
  Compactar,
  Reparar,
  LimpiarBdConfig,
  BorrarRegistrosPrueba,
  // "&Ventanas"
  CentrarVentana,
  BarraTareas,
  // "&Internet"
  PaginaWeb,
  Noticias,
  Descargas,
  // "Ay&uda"
  Contenidos,
  Indice,
  GuiaRapida,
  Faq,
  AcercaDe,
  F1,
  EditarHistorial,  // Ctrl+H: the shared "Editar historial"
  Numero
};

struct tInfoComando {
  tComando Id;
  const char* Nombre;  // the action's name ("AccSalir")
  const char* Titulo;  // caption with its "&"
  const char* Hint;    // "short|long", may be empty
  const char* Atajo;   // key sequence in portable text ("Ctrl+I"), may be empty
  int Ayuda;           // help topic, 0 none
  // Does nothing until the start message has been handled.
  bool SoloTrasArranque;
};

// Every command, in the order of tComando.
std::span<const tInfoComando> Comandos_Principal();
const tInfoComando& Info_Comando(tComando comando);

// A menu: its caption and items; tComando::Numero stands for a separator,
// and an item with a sub-menu names it by index in Menus_Principal.
struct tItemMenu {
  tComando Comando = tComando::Numero;
  int SubMenu = -1;
};
struct tMenuPrincipal {
  const char* Titulo;
  std::span<const tItemMenu> Items;
  bool SoloMultiusuario = false;
};
// The main menu's bar is Menus_Principal()[0..Menus_Barra()-1]; the rest are
// sub-menus.
std::span<const tMenuPrincipal> Menus_Principal();
int Menus_Barra();
// Index of the "Bases de datos auxiliares" sub-menu (the "Auxiliares" button
// drops down a copy of it).
int Menu_Bds_Auxiliares();

// The main tool bar's buttons, left to right (Conectar only in the
// multi-user edition).
std::span<const tComando> Botones_Principal();

// A command that does nothing until the start message has been handled
// (options, backup, restore, the editors, the own calculator, printer
// set-up, compact, repair, the auxiliary-table editors, the about box,
// centring the window and sending it to the tray).
bool Comando_Inerte(tComando comando, bool arranqueTerminado);

// What the enabling of the main window's commands depends on.
struct tHechosComandos {
  bool Multiusuario = false;
  bool SesionRemota = false;
  bool Administrador = false;  // right 0 of the connected user
  bool Eliminar = false;       // the delete right
  bool BarraTareas = true;     // the option "Per&mitir iconizar el programa"
};
// Whether the command is enabled; commands without a rule always are.
bool Comando_Habilitado(tComando comando, const tHechosComandos& hechos);

// The caption without "&" and without blanks at its ends.
std::string Titulo_Limpio(const char* titulo);

// Custom messages of the main window.
enum tMensajePrincipal : int {
  wmInstanciaAvisada = 0x8005,
  wmInicio = 0x801E,
  wmAplicarOpciones = 0x8032,
  wmEditarPaises = 0x805A,
  wmRestaurarBandeja = 0x8154,
  wmEditarHistorialGrupos = 0x8186,
  wmEditarEventos = 0x81AE,
  wmAyudaDatosInseguros = 0x81B3,
  wmCerrarSinPregunta = 0x81BD,
  wmReconectar = 0x81C2,
};

// Posted messages wait here until the event loop delivers them (the view
// asks Despertar to schedule one delivery per post); tests drain the queue
// themselves.
class tColaMensajes {
 public:
  std::function<void()> Despertar;
  void Postar(int mensaje);
  // The oldest message, removed; false when none waits.
  bool Sacar(int& mensaje);
  int Pendientes() const { return static_cast<int>(cola_.size()); }

 private:
  std::deque<int> cola_;
};

}  // namespace nrv
