/*
 * Computes which commands, menu entries and bar colours a window should offer, purely from facts
 * passed in as arguments. No state is kept and nothing is applied here, so a caller has to ask
 * again whenever records, session or rights change. The usual path is to decide first whether
 * there are records to act on, then in the multi-user edition to narrow that result with bits of
 * the rights masks.
 */
#include "app/shell/reglas_mdi.h"

namespace nrv {

tEstadoAccionesMdi Reglas_Acciones_Mdi(const tHechosMdi& h) {
  tEstadoAccionesMdi e;
  bool valor = false;
  // Numero -1 means no count was supplied, so records are counted from the grid's view or, without
  // a grid, from the open data set. Any other Numero is taken as the count itself.
  if (h.Numero == -1) {
    valor = h.TieneRejilla ? h.RegistrosVista > 0 : h.DataSetAbierto && h.RegistrosDataSet > 0;
  } else {
    valor = h.DataSetAbierto && h.Numero > 0;
  }
  e.Historial = e.BtnHistorial = e.EditarHistorial = valor;

  bool restringido = false;
  uint16_t r = 0;
  uint16_t g = 0;
  bool valorRestringido = valor;
  if (h.Multiusuario) {
    restringido = true;
    if (h.SesionViva) {
      r = h.R;
      g = h.G;
      const uint16_t bitHistorial = h.Funcion == 3 ? 0x1000 : 0x4000;
      e.Historial = e.Historial && (g & bitHistorial) != 0;
      e.BtnHistorial = e.BtnHistorial && e.Historial;
    } else {
      // With no live session r and g also stay 0, so every permite() test below fails.
      valorRestringido = false;
    }
  }
  // Outside the multi-user edition every bit passes. Otherwise r = 0x0C, for example, allows
  // creating, copying and editing but neither deleting (0x10) nor reports (0x80).
  auto permite = [&](uint16_t bit) { return !restringido || (r & bit) != 0; };
  e.Ver = valorRestringido;
  e.Crear = permite(0x04);
  e.Copiar = valorRestringido && permite(0x04);
  e.Eliminar = valorRestringido && permite(0x10);
  e.Editar = valorRestringido && permite(0x08);
  e.Informes = valorRestringido && permite(0x80);
  // An active filter keeps this enabled even when it leaves no records.
  e.Filtrar = valor || (h.SupFiltro.has_value() && *h.SupFiltro);

  e.Localizar = e.Buscar = valor;
  e.RepBuscar = valor && h.HayTextoBusqueda;
  if (h.TieneEditar) e.EditarComun = e.Editar;
  if (h.TieneInformes) e.InformesComun = e.Informes;

  e.BorrarDisponibles = valor;
  if (h.Multiusuario) {
    e.BorrarDisponibles = e.BorrarDisponibles && (g & 0x10) != 0;
    if (h.UsuarioConOtrosEquipos) e.BorrarDisponibles = e.BorrarDisponibles && (g & 0x400) != 0;
  }
  return e;
}

bool Puede_Importar(bool multiusuario, bool sesionViva, uint16_t g) {
  // Every bit of the import mask must be present, whereas exporting accepts any bit of its own.
  return !multiusuario || !sesionViva || (g & kDerechoImportar) == kDerechoImportar;
}

bool Puede_Exportar(bool multiusuario, bool sesionViva, uint16_t g) {
  return !multiusuario || !sesionViva || (g & kDerechoExportar) != 0;
}

tEstadoMenuImpExp Reglas_Menu_ImpExp(bool conDatos, int funcionActiva, bool multiusuario, uint16_t g) {
  tEstadoMenuImpExp e;
  e.ExportarNrv = e.ExportarTexto = e.ExportarHtml = conDatos;
  e.ImportarNrv = e.ImportarTexto = true;
  // 0 leaves text import enabled; 1, for example, disables it.
  if (funcionActiva != 0) e.ImportarTexto = funcionActiva == 2 || funcionActiva == 3;
  if (multiusuario && (g & kDerechoExportar) == 0) e.ExportarNrv = e.ExportarTexto = e.ExportarHtml = false;
  return e;
}

tEstadoMenuEmail Reglas_Menu_Email(bool conDatos) {
  tEstadoMenuEmail e;
  e.RegistroInfo = e.RegistroNrv = e.RegistroTxt = e.RegistrosNrv = e.RegistrosTxt = conDatos;
  e.VisibleNrv = false;
  return e;
}

tEstadoOle Reglas_Acciones_Ole(bool conDatos, bool tieneFlag, bool conOle, bool multiusuario, uint16_t r) {
  tEstadoOle e;
  if (!conDatos) return e;
  e.Insertar = tieneFlag && !conOle;
  // Negated before the rights are applied, so a user denied insertion does not gain the other
  // three commands.
  e.Ver = e.Editar = e.Eliminar = !e.Insertar;
  if (multiusuario) {
    // Bit 0x800 vetoes bit 0x08: r = 0x08 passes, r = 0x808 does not.
    const bool permitido = (r & 0x08) != 0 && (r & 0x800) == 0;
    e.Insertar = e.Insertar && permitido;
    e.Ver = e.Ver && permitido;
    e.Editar = e.Editar && permitido;
    e.Eliminar = e.Eliminar && permitido;
  }
  return e;
}

tEstadoMenuHistorial Reglas_Menu_Historial(const tHechosMenuHistorial& h) {
  tEstadoMenuHistorial e;
  if (!h.HayVentana) return e;
  e.Crear = e.Editar = true;
  e.Informe = h.ConRegistros && h.NumHistoriales > 0;
  if (h.Multiusuario) {
    const uint16_t bitHistorial = h.Funcion == 3 ? 0x1000 : 0x4000;
    if ((h.G & bitHistorial) == 0 || (h.EsTablaEquipos && (h.G & 0x01) == 0)) e.Crear = e.Editar = e.Informe = false;
    // Editar does not depend on this bit: G = 0x80 plus the history bit leaves editing and reports
    // but no creation.
    e.Crear = e.Crear && (h.G & 0x04) != 0;
    e.Informe = e.Informe && (h.G & 0x80) != 0;
    if (!h.AccHistorial) e.Crear = e.Editar = e.Informe = false;
  } else {
    e.Crear = e.Crear && h.CrearVentana;
    e.Informe = e.Informe && h.InformesVentana;
  }
  return e;
}

uint32_t Color_Barra_Mdi(const std::string& barra, int funcion, const std::vector<uint32_t>& colores) {
  // The negative test must precede the size_t cast, which would turn -1 into a huge index.
  if (funcion < 0 || funcion >= static_cast<int>(colores.size())) return 0;
  const uint32_t propio = colores[static_cast<size_t>(funcion)];
  if (propio == 0) return 0;
  for (const char* principal : {"tbTitulo", "tbPpal", "tbPpal2", "tbPrincipal", "tbFiltros"}) {
    if (barra == principal) return propio;
  }
  return 0xF4F4F4;
}

}  // namespace nrv
