// The record windows' enabling rules without widgets: the actions of a
// record window and the shared actions it drives, the import/export,
// e-mail, embedded-document and history menus, and the rights of import
// and export. The presenters (presentador_mdi.h, presentador_comun.h)
// gather the facts and apply the answers.
//
// Rights: R are the connected user's rights on the current record, G the
// user's general rights (data/derechos_usuario.h). Outside the multi-user
// edition nothing is restricted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <optional>

namespace nrv {

// What a record window's action enabling depends on.
struct tHechosMdi {
  int Funcion = 0;          // module code of the window
  int Numero = -1;          // record count given, or -1: counted here
  bool TieneRejilla = false;  // the window has its grid
  int RegistrosVista = 0;     // records behind the grid's view
  bool DataSetAbierto = false;
  int RegistrosDataSet = 0;
  bool Multiusuario = false;
  bool SesionViva = false;  // a live remote session
  uint16_t R = 0;
  uint16_t G = 0;
  bool UsuarioConOtrosEquipos = false;  // fOtrosEquipos, fGrupoUsuarios or fOtrosGrupos
  bool HayTextoBusqueda = false;        // the find dialog holds a search text
  // The window's own actions it has; AccSupFiltro with its enabled state.
  bool TieneVer = false, TieneCrear = false, TieneCopiar = false, TieneEliminar = false, TieneEditar = false,
       TieneInformes = false, TieneFiltrar = false;
  std::optional<bool> SupFiltro;
};

struct tEstadoAccionesMdi {
  // The window's own actions (only those it has are applied).
  bool Ver = false, Crear = false, Copiar = false, Eliminar = false, Editar = false, Informes = false,
       Filtrar = false;
  // Shared actions.
  bool Historial = false, BtnHistorial = false, EditarHistorial = false;
  bool Localizar = false, Buscar = false, RepBuscar = false;
  std::optional<bool> EditarComun, InformesComun;  // as the window's, when it has them
  bool BorrarDisponibles = false;
  bool operator==(const tEstadoAccionesMdi&) const = default;
};

tEstadoAccionesMdi Reglas_Acciones_Mdi(const tHechosMdi& h);

// ---- Import and export

// The general-rights bit a user needs to export: bit 6.
inline constexpr uint16_t kDerechoExportar = 0x40;
// Importing merges records into the list: new ones are created and
// existing ones may be replaced, so it needs create and modify (bits 2 and
// 3). The right number 5 named for it is never granted to anyone.
inline constexpr uint16_t kDerechoImportar = 0x04 | 0x08;
// Whether the user may import (export): always outside a live remote
// session of the multi-user edition.
bool Puede_Importar(bool multiusuario, bool sesionViva, uint16_t g);
bool Puede_Exportar(bool multiusuario, bool sesionViva, uint16_t g);

struct tEstadoMenuImpExp {
  bool ExportarNrv = false, ExportarTexto = false, ExportarHtml = false;
  bool ImportarNrv = false, ImportarTexto = false;
  bool operator==(const tEstadoMenuImpExp&) const = default;
};
// conDatos: the data set exists and is not empty; funcionActiva: the
// module code of the active record window, 0 when the active window is not
// one. Text import only for the planners and tasks (2, 3).
tEstadoMenuImpExp Reglas_Menu_ImpExp(bool conDatos, int funcionActiva, bool multiusuario, uint16_t g);

struct tEstadoMenuEmail {
  bool RegistroInfo = false, RegistroNrv = false, RegistroTxt = false, RegistrosNrv = false, RegistrosTxt = false;
  bool VisibleNrv = false;  // the own-format items are always hidden
  bool operator==(const tEstadoMenuEmail&) const = default;
};
tEstadoMenuEmail Reglas_Menu_Email(bool conDatos);

struct tEstadoOle {
  bool Insertar = false, Ver = false, Editar = false, Eliminar = false;
  bool operator==(const tEstadoOle&) const = default;
};
// tieneFlag: the data set has the field "fBlobOle"; conOle: its value.
tEstadoOle Reglas_Acciones_Ole(bool conDatos, bool tieneFlag, bool conOle, bool multiusuario, uint16_t r);

struct tHechosMenuHistorial {
  bool HayVentana = false;
  int Funcion = 0;
  bool ConRegistros = false;      // the active kind's data set has records
  int NumHistoriales = 0;         // of its current record
  bool Multiusuario = false;
  uint16_t G = 0;
  bool EsTablaEquipos = false;
  bool AccHistorial = true;       // the shared AccHistorial is enabled
  // Local edition: the window's "AccCrear" (or AccEditar) and "AccInformes".
  bool CrearVentana = true;
  bool InformesVentana = true;
};
struct tEstadoMenuHistorial {
  bool Crear = false, Editar = false, Informe = false;
  bool operator==(const tEstadoMenuHistorial&) const = default;
};
tEstadoMenuHistorial Reglas_Menu_Historial(const tHechosMenuHistorial& h);

// The base colour (0xBBGGRR) of a record window's tool-bar gradient: the
// kind's colour (ColoresFuncion) for "tbTitulo", "tbPpal", "tbPpal2",
// "tbPrincipal" and "tbFiltros", 0xF4F4F4 for the other bars; 0 (no
// gradient) for every bar when the kind's colour is 0 or unknown.
uint32_t Color_Barra_Mdi(const std::string& barra, int funcion, const std::vector<uint32_t>& colores);
// The bars a record window paints.
inline constexpr const char* kBarrasMdi[] = {"tbPrincipal", "tbPpal",     "tbPpal2",   "tbTitulo",
                                             "tbFiltros",   "tbFiltros1", "tbFiltros2"};

}  // namespace nrv
