// The main window's rules as tables: command enabling, caption, clock
// panels, hint marker, opening bounds, first page and backup reminder.
#include "app/shell/reglas_principal.h"

#include <gtest/gtest.h>

#include "data/derechos_usuario.h"
#include "foundation/core/textos_fecha.h"

namespace nrv {
namespace {

tEstadoAcciones Todas(bool valor) {
  tEstadoAcciones e;
  e.FiltrarContenido = e.InformesTareas = e.ExportarPropio = e.ExportarTexto = e.Buscar = e.RepBuscar = valor;
  e.Localizar = e.ImportarExportar = e.PresentarInforme = e.EliminarDisponibles = e.Nueva = e.Ver = valor;
  e.Copiar = e.Editar = e.Eliminar = e.Documentos = e.Email = e.Historial = e.EditarHistorial = valor;
  return e;
}

uint16_t Bits(std::initializer_list<int> bits) {
  uint16_t mascara = 0;
  for (int bit : bits) mascara |= static_cast<uint16_t>(1u << bit);
  return mascara;
}

TEST(ReglasPrincipal, PagesGiveTheirModuleCodes) {
  const int esperado[] = {2, 2, 3, 8, 9};
  for (int pagina = 0; pagina < kNumPaginasPrincipal; ++pagina) EXPECT_EQ(Funcion_Pagina(pagina), esperado[pagina]);
  EXPECT_EQ(Funcion_Pagina(5), 0);
  EXPECT_EQ(Funcion_Pagina(-1), 0);
}

TEST(ReglasPrincipal, CommandEnablingTable) {
  struct Caso {
    const char* nombre;
    tHechosAcciones hechos;
    tEstadoAcciones esperado;
  };
  std::vector<Caso> casos;

  // Task list page with records and a search text: everything.
  casos.push_back(
      {"tareas con registros", {.NumRegistros = 5, .Pagina = pgTareas, .HayTextoBusqueda = true}, Todas(true)});
  {
    // Without a search text repeat-search waits.
    tEstadoAcciones e = Todas(true);
    e.RepBuscar = false;
    casos.push_back({"sin texto buscado", {.NumRegistros = 5, .Pagina = pgTareas}, e});
  }
  {
    // No records: only new.
    tEstadoAcciones e;
    e.Nueva = true;
    casos.push_back({"tareas sin registros", {.NumRegistros = 0, .Pagina = pgTareas}, e});
    // A content filter keeps its command on an empty list.
    e.FiltrarContenido = true;
    casos.push_back(
        {"filtro de contenido activo", {.NumRegistros = 0, .Pagina = pgTareas, .FiltroContenidoActivo = true}, e});
  }
  // Statistics and invoicing: no record commands, no new; the current item
  // still counts there.
  for (int pagina : {pgEstadisticas, pgFacturacion}) {
    tEstadoAcciones e;
    e.Ver = e.Copiar = e.Editar = e.Eliminar = e.Documentos = e.Email = e.Historial = e.EditarHistorial = true;
    casos.push_back({"estadisticas/facturacion", {.NumRegistros = 5, .Pagina = pagina}, e});
  }
  for (int pagina : {pgPlannerDiario, pgPlannerMensual}) {
    // A planner page without the current task's item selected: record
    // commands yes, item commands no, grid report and mass delete only on
    // the task list page.
    tEstadoAcciones sinItem = Todas(true);
    sinItem.RepBuscar = sinItem.PresentarInforme = sinItem.EliminarDisponibles = false;
    sinItem.Ver = sinItem.Copiar = sinItem.Editar = sinItem.Eliminar = false;
    sinItem.Documentos = sinItem.Email = sinItem.Historial = sinItem.EditarHistorial = false;
    casos.push_back({"planificador sin item", {.NumRegistros = 5, .Pagina = pagina}, sinItem});
    tEstadoAcciones conItem = Todas(true);
    conItem.RepBuscar = conItem.PresentarInforme = conItem.EliminarDisponibles = false;
    casos.push_back(
        {"planificador con item", {.NumRegistros = 5, .Pagina = pagina, .ItemPlanificador = true}, conItem});
  }
  {
    // Multi-user rights: a user who may only read and print his own.
    tHechosAcciones h{.NumRegistros = 5, .Pagina = pgTareas, .HayTextoBusqueda = true, .AplicarDerechos = true};
    h.DerechosTarea = Bits({drImprimir});
    h.DerechosUsuario = Bits({drImprimir});
    tEstadoAcciones e = Todas(true);
    e.Historial = e.EditarHistorial = false;
    e.Nueva = e.Copiar = e.Editar = e.Eliminar = false;
    e.ExportarPropio = e.ExportarTexto = false;
    e.EliminarDisponibles = false;
    casos.push_back({"derechos: solo imprimir", h, e});
  }
  {
    // Every right on the task, but the user's own mask decides new, copy and
    // mass delete.
    tHechosAcciones h{.NumRegistros = 5, .Pagina = pgTareas, .HayTextoBusqueda = true, .AplicarDerechos = true};
    h.DerechosTarea = kMascaraAdministrador;
    h.DerechosUsuario = Bits({drEliminar});
    tEstadoAcciones e = Todas(true);
    e.Nueva = e.Copiar = false;
    casos.push_back({"derechos: tarea completa, usuario solo eliminar", h, e});
    // A user who sees other teams also needs delete-for-others.
    h.UsuarioConOtrosEquipos = true;
    e.EliminarDisponibles = false;
    casos.push_back({"derechos: otros equipos sin eliminar otros", h, e});
    h.DerechosUsuario = Bits({drEliminar, drEliminarOtros});
    e.EliminarDisponibles = true;
    casos.push_back({"derechos: otros equipos con eliminar otros", h, e});
  }
  {
    // Rights count only in a remote session.
    tHechosAcciones h{.NumRegistros = 5, .Pagina = pgTareas, .HayTextoBusqueda = true};
    casos.push_back({"sin sesion remota", h, Todas(true)});
  }

  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const tEstadoAcciones e = Reglas_Acciones(caso.hechos);
    EXPECT_EQ(e.FiltrarContenido, caso.esperado.FiltrarContenido);
    EXPECT_EQ(e.InformesTareas, caso.esperado.InformesTareas);
    EXPECT_EQ(e.ExportarPropio, caso.esperado.ExportarPropio);
    EXPECT_EQ(e.ExportarTexto, caso.esperado.ExportarTexto);
    EXPECT_EQ(e.Buscar, caso.esperado.Buscar);
    EXPECT_EQ(e.RepBuscar, caso.esperado.RepBuscar);
    EXPECT_EQ(e.Localizar, caso.esperado.Localizar);
    EXPECT_EQ(e.ImportarExportar, caso.esperado.ImportarExportar);
    EXPECT_EQ(e.PresentarInforme, caso.esperado.PresentarInforme);
    EXPECT_EQ(e.EliminarDisponibles, caso.esperado.EliminarDisponibles);
    EXPECT_EQ(e.Nueva, caso.esperado.Nueva);
    EXPECT_EQ(e.Ver, caso.esperado.Ver);
    EXPECT_EQ(e.Copiar, caso.esperado.Copiar);
    EXPECT_EQ(e.Editar, caso.esperado.Editar);
    EXPECT_EQ(e.Eliminar, caso.esperado.Eliminar);
    EXPECT_EQ(e.Documentos, caso.esperado.Documentos);
    EXPECT_EQ(e.Email, caso.esperado.Email);
    EXPECT_EQ(e.Historial, caso.esperado.Historial);
    EXPECT_EQ(e.EditarHistorial, caso.esperado.EditarHistorial);
  }
}

TEST(ReglasPrincipal, CaptionNamesAForeignDataFolderOrTheConnection) {
  struct Caso {
    tHechosTitulo hechos;
    std::string esperado;
  };
  const Caso casos[] = {
      {{"Tareas NRV 6.70", false, "/opt/tareas/Datos", "/opt/tareas/Datos", "", "", ""}, "Tareas NRV 6.70"},
      // Compared in upper case.
      {{"Tareas NRV 6.70", false, "/opt/tareas/datos", "/opt/TAREAS/Datos", "", "", ""}, "Tareas NRV 6.70"},
      {{"Tareas NRV 6.70", false, "/srv/oficina", "/opt/tareas/Datos", "", "", ""},
       "Tareas NRV 6.70 [Datos en /srv/oficina]"},
      {{"Tareas NRV Multiusuario 6.70", true, "/srv/oficina", "/opt/tareas/Datos", "ana", "servidor", "10.0.0.2"},
       "Tareas NRV Multiusuario 6.70 [ana conectado a servidor]"},
      {{"Tareas NRV Multiusuario 6.70", true, "", "", "ana", "", "10.0.0.2"},
       "Tareas NRV Multiusuario 6.70 [ana conectado a 10.0.0.2]"},
  };
  for (const Caso& caso : casos) EXPECT_EQ(Texto_Titulo(caso.hechos), caso.esperado);
}

TEST(ReglasPrincipal, DatePanelIsLongFrom1024PixelsAndShortBelow) {
  const TDateTime fecha = EncodeDate(2026, 12, 16) + EncodeTime(9, 5, 0, 0);
  EXPECT_EQ(Texto_Panel_Fecha(fecha, 1024), Fecha_Larga_Dia(fecha));
  EXPECT_EQ(Texto_Panel_Fecha(fecha, 1920), Fecha_Larga_Dia(fecha));
  EXPECT_EQ(Texto_Panel_Fecha(fecha, 1023), Fecha_Corta_Dia(fecha));
  EXPECT_NE(Fecha_Larga_Dia(fecha), Fecha_Corta_Dia(fecha));
  EXPECT_EQ(Texto_Panel_Hora(fecha), "09:05");
}

TEST(ReglasPrincipal, HintMarkerSetsTheTimeAndIsRemovedAtTheEnd) {
  struct Caso {
    std::string hint;
    tHintMostrado esperado;
  };
  const Caso casos[] = {
      {"Texto normal", {"Texto normal", 3000}},
      {"Aviso largo{<90>}", {"Aviso largo", 90000}},
      {"Aviso {<90>} en medio", {"Aviso {<90>} en medio", 90000}},
      {"Cinco{<5>}", {"Cinco", 5000}},
      {"Sin cifras{<>}", {"Sin cifras{<>}", 3000}},
      {"Sin cierre{<90", {"Sin cierre{<90", 3000}},
      {"", {"", 3000}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.hint);
    EXPECT_EQ(Regla_Hint(caso.hint), caso.esperado);
  }
  EXPECT_EQ(Parte_Larga_Hint("Corto|Largo del todo"), "Largo del todo");
  EXPECT_EQ(Parte_Larga_Hint("Solo uno"), "Solo uno");
}

TEST(ReglasPrincipal, OpeningBounds) {
  const tRect monitor{0, 0, 1280, 1000};
  auto guardada = [](uint8_t estado, int l, int t, int w, int h) {
    trPosVentana p;
    p.Estado = estado;
    p.Left = l;
    p.Top = t;
    p.Width = w;
    p.Height = h;
    p.Guardado = true;
    return p;
  };
  // 95 % of the monitor, centred, stored.
  const tLimitesIniciales defecto{{32, 25, 1216, 950}, false, true};
  EXPECT_EQ(Limites_Iniciales(true, guardada(0, 0, 0, 0, 0), monitor), defecto);  // width + height 0: ignored
  EXPECT_EQ(Limites_Iniciales(false, guardada(0, 10, 10, 800, 600), monitor), defecto);
  // 100 % on a monitor of 640 pixels.
  EXPECT_EQ(Limites_Iniciales(true, guardada(0, 0, 0, 0, 0), tRect{0, 0, 640, 480}),
            (tLimitesIniciales{{0, 0, 640, 480}, false, true}));
  // Stored bounds as they are, maximised later when stored so.
  EXPECT_EQ(Limites_Iniciales(true, guardada(0, 10, 20, 800, 600), monitor),
            (tLimitesIniciales{{10, 20, 800, 600}, false, false}));
  EXPECT_EQ(Limites_Iniciales(true, guardada(2, 10, 20, 800, 600), monitor),
            (tLimitesIniciales{{10, 20, 800, 600}, true, false}));
  // Off the monitor: moved back inside, keeping the size.
  EXPECT_EQ(Limites_Iniciales(true, guardada(0, 900, 700, 800, 600), monitor),
            (tLimitesIniciales{{480, 400, 800, 600}, false, false}));
  EXPECT_EQ(Limites_Iniciales(true, guardada(0, -300, 20, 800, 600), monitor),
            (tLimitesIniciales{{0, 20, 800, 600}, false, false}));

  EXPECT_EQ(Estado_A_Guardar(true), 2);
  EXPECT_EQ(Estado_A_Guardar(false), 0);
}

TEST(ReglasPrincipal, FirstPage) {
  EXPECT_EQ(Pagina_Inicial(5, 3), 3);  // the page of the last close
  EXPECT_EQ(Pagina_Inicial(5, 0), 0);
  for (int pagina = 0; pagina < 5; ++pagina) EXPECT_EQ(Pagina_Inicial(pagina, 4), pagina);
  EXPECT_EQ(Pagina_Inicial(5, 9), 0);  // out of range: the first page
  EXPECT_EQ(Pagina_Inicial(-1, 2), 0);
}

TEST(ReglasPrincipal, BackupReminderFromExactlyTheConfiguredDays) {
  const TDateTime hoy = EncodeDate(2026, 12, 16) + 0.75;
  EXPECT_TRUE(Recordar_Backup(true, hoy - 10, hoy, 10));
  EXPECT_TRUE(Recordar_Backup(true, EncodeDate(2026, 12, 6) + 0.9, hoy, 10));  // times of day ignored
  EXPECT_FALSE(Recordar_Backup(true, hoy - 9, hoy, 10));
  EXPECT_FALSE(Recordar_Backup(false, hoy - 30, hoy, 10));
  EXPECT_FALSE(Recordar_Backup(true, 0, hoy, 10));  // never backed up
}

}  // namespace
}  // namespace nrv
