/*
 * Pure decisions for the main window: each function takes plain facts and returns an answer,
 * without touching widgets or keeping state, so the calls need no order. Reglas_Acciones works in
 * two passes, first from records and page, then from the user's rights. The others shape the
 * caption, clock and hint texts and choose the opening bounds, the first page and the backup
 * reminder.
 */
#include "app/shell/reglas_principal.h"

#include <cctype>

#include "data/derechos_usuario.h"
#include "foundation/core/textos.h"
#include "foundation/core/textos_fecha.h"

namespace nrv {

int Funcion_Pagina(int pagina) {
  switch (pagina) {
    case pgPlannerDiario:
    case pgPlannerMensual: return 2;
    case pgTareas: return 3;
    case pgEstadisticas: return 8;
    case pgFacturacion: return 9;
    default: return 0;
  }
}

tEstadoAcciones Reglas_Acciones(const tHechosAcciones& h) {
  const bool paginaTareas = h.Pagina != pgEstadisticas && h.Pagina != pgFacturacion;
  const bool registros = h.NumRegistros > 0 && paginaTareas;
  const bool planificador = h.Pagina == pgPlannerDiario || h.Pagina == pgPlannerMensual;
  // On a planner page the current task must also be the selected item; on any other page having
  // records is enough.
  const bool item = h.NumRegistros > 0 && (planificador ? h.ItemPlanificador : true);

  tEstadoAcciones e;
  // Stays enabled while a filter is active, since a filter that leaves no records would otherwise
  // disable its own command.
  e.FiltrarContenido = registros || h.FiltroContenidoActivo;
  e.InformesTareas = e.ExportarPropio = e.ExportarTexto = registros;
  e.Buscar = e.Localizar = e.ImportarExportar = registros;
  e.RepBuscar = registros && h.HayTextoBusqueda;
  e.PresentarInforme = e.EliminarDisponibles = h.NumRegistros > 0 && h.Pagina == pgTareas;
  e.Nueva = paginaTareas;
  e.Ver = e.Copiar = e.Editar = e.Eliminar = item;
  e.Documentos = e.Email = e.Historial = e.EditarHistorial = item;

  // Rights only take away: each line keeps the earlier answer and adds a condition. Rights on the
  // current task govern what acts on it; the user's own rights govern creating, copying and
  // deleting the available tasks.
  if (h.AplicarDerechos) {
    const uint16_t t = h.DerechosTarea;
    const uint16_t u = h.DerechosUsuario;
    const bool historial = Tiene_Derecho(t, drHistorialTareas);
    e.Historial = e.Historial && historial;
    e.EditarHistorial = e.EditarHistorial && historial;
    e.Nueva = e.Nueva && Tiene_Derecho(u, drCrear);
    e.Copiar = e.Copiar && Tiene_Derecho(u, drCrear);
    e.Editar = e.Editar && Tiene_Derecho(t, drModificar);
    e.Eliminar = e.Eliminar && Tiene_Derecho(t, drEliminar);
    e.InformesTareas = e.InformesTareas && Tiene_Derecho(t, drImprimir);
    e.PresentarInforme = e.PresentarInforme && Tiene_Derecho(t, drImprimir);
    e.ExportarPropio = e.ExportarPropio && Tiene_Derecho(t, drExportar);
    e.ExportarTexto = e.ExportarTexto && Tiene_Derecho(t, drExportar);
    // A user who reaches other teams needs drEliminarOtros as well as drEliminar.
    e.EliminarDisponibles = e.EliminarDisponibles && Tiene_Derecho(u, drEliminar) &&
                            (!h.UsuarioConOtrosEquipos || Tiene_Derecho(u, drEliminarOtros));
  }
  return e;
}

std::string Texto_Titulo(const tHechosTitulo& h) {
  std::string titulo = h.Titulo;
  if (!h.SesionRemota) {
    if (Mayusculas(h.DirDatos) != Mayusculas(h.DirDatosDefecto)) titulo += " [Datos en " + h.DirDatos + "]";
  } else {
    titulo += " [" + h.Usuario + " conectado a " + (h.Host.empty() ? h.Ip : h.Host) + "]";
  }
  return titulo;
}

std::string Texto_Panel_Fecha(TDateTime ahora, int anchoMonitor) {
  return anchoMonitor >= 1024 ? Fecha_Larga_Dia(ahora) : Fecha_Corta_Dia(ahora);
}

std::string Texto_Panel_Hora(TDateTime ahora) { return TimeToStr(ahora); }

// For "Guardar{<5>}" the marker starts at 7 and its digits run from 9 to 10, giving 5000 ms and
// the text "Guardar". A malformed marker leaves the text whole and the 3 seconds unchanged.
tHintMostrado Regla_Hint(const std::string& hint) {
  tHintMostrado r{hint, 3000};
  const size_t inicio = hint.find("{<");
  if (inicio == std::string::npos) return r;
  size_t fin = inicio + 2;
  while (fin < hint.size() && std::isdigit(static_cast<unsigned char>(hint[fin]))) ++fin;
  // At least one and at most six digits: 999999 times 1000 still fits a 32-bit int, and std::stoi
  // cannot fail.
  if (fin == inicio + 2 || hint.compare(fin, 2, ">}") != 0 || fin - inicio - 2 > 6) return r;
  r.Milisegundos = std::stoi(hint.substr(inicio + 2, fin - inicio - 2)) * 1000;
  // A marker in the middle sets the time but stays in the text.
  if (fin + 2 == hint.size()) r.Texto = hint.substr(0, inicio);
  return r;
}

std::string Parte_Larga_Hint(const std::string& hint) {
  const size_t barra = hint.find('|');
  // Splits at the first bar; later bars remain in the long part.
  return barra == std::string::npos ? hint : hint.substr(barra + 1);
}

tLimitesIniciales Limites_Iniciales(bool posicionVentanas, const trPosVentana& g, const tRect& monitor) {
  tLimitesIniciales r;
  if (posicionVentanas && g.Width + g.Height != 0) {
    r.Rect = Rect_Principal_En_Monitor({g.Left, g.Top, g.Width, g.Height}, monitor);
    // The rectangle keeps the normal bounds even when maximising. The 2 is the value
    // Estado_A_Guardar stores, so both must change together.
    r.Maximizar = g.Estado == 2;
    return r;
  }
  r.Rect = Rect_Ajustado_Monitor(monitor, monitor, monitor.Width <= 640 ? 100 : 95);
  r.Guardar = true;
  return r;
}

uint8_t Estado_A_Guardar(bool maximizada) { return maximizada ? 2 : 0; }

int Pagina_Inicial(int ventanaIni, int paginaActiva) {
  // The page count itself, 5, serves as the code for "last page used". The range check below
  // covers both sources: 5 with a stored page of 7 opens page 0.
  const int pagina = ventanaIni == kNumPaginasPrincipal ? paginaActiva : ventanaIni;
  return pagina >= 0 && pagina < kNumPaginasPrincipal ? pagina : pgPlannerDiario;
}

bool Recordar_Backup(bool avisar, TDateTime fechaUltBackup, TDateTime hoy, int dias) {
  // A date of 0 counts as no backup yet and gives no reminder.
  return avisar && fechaUltBackup > 0 && Dias_Entre(hoy, fechaUltBackup) >= dias;
}

}  // namespace nrv
