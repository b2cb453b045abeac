// The record windows' enabling rules as tables: a window's actions and the
// shared ones from records and rights, import and export rights, and the
// import/export, e-mail, embedded-document and history menus.
#include "app/shell/reglas_mdi.h"

#include <gtest/gtest.h>

#include <vector>

namespace nrv {
namespace {

tHechosMdi Ventana(int numero) {
  tHechosMdi h;
  h.Funcion = 4;
  h.Numero = numero;
  h.DataSetAbierto = true;
  h.RegistrosDataSet = numero < 0 ? 0 : numero;
  h.TieneVer = h.TieneCrear = h.TieneCopiar = h.TieneEliminar = h.TieneEditar = h.TieneInformes = true;
  h.TieneFiltrar = true;
  return h;
}

// Ver, Crear, Copiar, Eliminar, Editar, Informes as one text ("VC-E--").
std::string Propias(const tEstadoAccionesMdi& e) {
  std::string t;
  t += e.Ver ? 'V' : '-';
  t += e.Crear ? 'C' : '-';
  t += e.Copiar ? 'P' : '-';
  t += e.Eliminar ? 'E' : '-';
  t += e.Editar ? 'M' : '-';
  t += e.Informes ? 'I' : '-';
  return t;
}

TEST(ReglasMdi, WindowActionsFollowRecordsAndRights) {
  struct Caso {
    const char* nombre;
    tHechosMdi hechos;
    const char* propias;
    bool historial, btnHistorial, buscar, borrar;
  };
  std::vector<Caso> casos;
  casos.push_back({"local con registros", Ventana(5), "VCPEMI", true, true, true, true});
  casos.push_back({"local sin registros", Ventana(0), "-C----", false, false, false, false});
  {
    // Counted from the grid's view, not from the data set.
    tHechosMdi h = Ventana(-1);
    h.RegistrosDataSet = 7;
    h.TieneRejilla = true;
    h.RegistrosVista = 0;
    casos.push_back({"vista vacía", h, "-C----", false, false, false, false});
    h.RegistrosVista = 2;
    casos.push_back({"vista con filas", h, "VCPEMI", true, true, true, true});
  }
  {
    // A closed data set has no records whatever the count says.
    tHechosMdi h = Ventana(5);
    h.DataSetAbierto = false;
    casos.push_back({"cerrado", h, "-C----", false, false, false, false});
  }
  {
    // Multi-user edition without a live session: nothing on records, no
    // create either; the history follows the records alone.
    tHechosMdi h = Ventana(5);
    h.Multiusuario = true;
    h.R = 0xFFFF;
    h.G = 0xFFFF;
    casos.push_back({"desconectado", h, "------", true, true, true, false});
  }
  {
    tHechosMdi h = Ventana(5);
    h.Multiusuario = true;
    h.SesionViva = true;
    h.R = 0x04 | 0x08;
    h.G = 0x4000 | 0x10;
    casos.push_back({"crear y modificar", h, "VCP-M-", true, true, true, true});
    h.R = 0x10 | 0x80;
    h.G = 0x1000;  // the task history bit does not serve other kinds
    casos.push_back({"eliminar e informes", h, "V--E-I", false, false, true, false});
    h.Funcion = 3;
    casos.push_back({"tareas con su bit", h, "V--E-I", true, true, true, false});
    h.G = 0x1000 | 0x10;
    h.UsuarioConOtrosEquipos = true;
    casos.push_back({"otros equipos sin 0x400", h, "V--E-I", true, true, true, false});
    h.G = 0x1000 | 0x10 | 0x400;
    casos.push_back({"otros equipos con 0x400", h, "V--E-I", true, true, true, true});
  }
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const tEstadoAccionesMdi e = Reglas_Acciones_Mdi(c.hechos);
    EXPECT_EQ(Propias(e), c.propias);
    EXPECT_EQ(e.Historial, c.historial);
    EXPECT_EQ(e.BtnHistorial, c.btnHistorial);
    EXPECT_EQ(e.Buscar, c.buscar);
    EXPECT_EQ(e.Localizar, c.buscar);
    EXPECT_EQ(e.BorrarDisponibles, c.borrar);
    ASSERT_TRUE(e.EditarComun.has_value());
    EXPECT_EQ(*e.EditarComun, e.Editar);
    EXPECT_EQ(*e.InformesComun, e.Informes);
  }
}

TEST(ReglasMdi, RepeatSearchAndFilterButtonNeedMoreThanRecords) {
  tHechosMdi h = Ventana(3);
  EXPECT_FALSE(Reglas_Acciones_Mdi(h).RepBuscar);
  h.HayTextoBusqueda = true;
  EXPECT_TRUE(Reglas_Acciones_Mdi(h).RepBuscar);

  h = Ventana(0);
  EXPECT_FALSE(Reglas_Acciones_Mdi(h).Filtrar);
  h.SupFiltro = true;  // a filter is set: it can still be changed on an empty list
  EXPECT_TRUE(Reglas_Acciones_Mdi(h).Filtrar);
  h.SupFiltro = false;
  EXPECT_FALSE(Reglas_Acciones_Mdi(h).Filtrar);

  // A window without its own edit and report actions leaves the shared ones.
  h = Ventana(3);
  h.TieneEditar = h.TieneInformes = false;
  EXPECT_FALSE(Reglas_Acciones_Mdi(h).EditarComun.has_value());
  EXPECT_FALSE(Reglas_Acciones_Mdi(h).InformesComun.has_value());
}

TEST(ReglasMdi, ImportAndExportRights) {
  struct Caso {
    bool multiusuario, viva;
    uint16_t g;
    bool importar, exportar;
  };
  const Caso casos[] = {
      {false, false, 0, true, true},         // local edition
      {true, false, 0, true, true},          // no live session: the right check passes
      {true, true, 0, false, false},
      {true, true, 0x20, false, false},      // bit 5 grants nothing
      {true, true, 0x40, false, true},
      {true, true, 0x04, false, false},      // create alone cannot merge
      {true, true, 0x0C, true, false},
      {true, true, 0x57DF, true, true},      // administrator
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(testing::Message() << c.multiusuario << c.viva << " g=" << c.g);
    EXPECT_EQ(Puede_Importar(c.multiusuario, c.viva, c.g), c.importar);
    EXPECT_EQ(Puede_Exportar(c.multiusuario, c.viva, c.g), c.exportar);
  }
}

TEST(ReglasMdi, SharedMenus) {
  // Import/export: text import only in the task list and the planners.
  for (int funcion : {0, 2, 3, 4, 5, 6, 7}) {
    SCOPED_TRACE(funcion);
    const tEstadoMenuImpExp e = Reglas_Menu_ImpExp(true, funcion, false, 0);
    EXPECT_TRUE(e.ImportarNrv);
    EXPECT_EQ(e.ImportarTexto, funcion == 0 || funcion == 2 || funcion == 3);
    EXPECT_TRUE(e.ExportarNrv && e.ExportarTexto && e.ExportarHtml);
  }
  EXPECT_EQ(Reglas_Menu_ImpExp(false, 3, false, 0),
            (tEstadoMenuImpExp{.ImportarNrv = true, .ImportarTexto = true}));
  EXPECT_EQ(Reglas_Menu_ImpExp(true, 3, true, 0xFFBF), (tEstadoMenuImpExp{.ImportarNrv = true, .ImportarTexto = true}));
  EXPECT_TRUE(Reglas_Menu_ImpExp(true, 3, true, 0x40).ExportarHtml);

  // E-mail: the own-format items never show.
  EXPECT_FALSE(Reglas_Menu_Email(true).VisibleNrv);
  EXPECT_TRUE(Reglas_Menu_Email(true).RegistrosTxt);
  EXPECT_EQ(Reglas_Menu_Email(false), tEstadoMenuEmail{});

  // Embedded documents.
  struct CasoOle {
    bool conDatos, tieneFlag, conOle, multiusuario;
    uint16_t r;
    tEstadoOle esperado;
  };
  const CasoOle ole[] = {
      {false, true, false, false, 0, {}},
      {true, true, false, false, 0, {.Insertar = true}},
      {true, true, true, false, 0, {.Ver = true, .Editar = true, .Eliminar = true}},
      {true, false, false, false, 0, {.Ver = true, .Editar = true, .Eliminar = true}},
      {true, true, true, true, 0x08, {.Ver = true, .Editar = true, .Eliminar = true}},
      {true, true, true, true, 0x08 | 0x800, {}},
      {true, true, false, true, 0x04, {}},
  };
  for (const CasoOle& c : ole) {
    EXPECT_EQ(Reglas_Acciones_Ole(c.conDatos, c.tieneFlag, c.conOle, c.multiusuario, c.r), c.esperado);
  }
}

TEST(ReglasMdi, HistoryMenu) {
  struct Caso {
    const char* nombre;
    tHechosMenuHistorial h;
    tEstadoMenuHistorial esperado;
  };
  const tHechosMenuHistorial base{.HayVentana = true, .Funcion = 3, .ConRegistros = true, .NumHistoriales = 2};
  std::vector<Caso> casos = {
      {"sin ventana", {}, {}},
      {"local", base, {true, true, true}},
  };
  tHechosMenuHistorial h = base;
  h.NumHistoriales = 0;
  casos.push_back({"sin historiales", h, {true, true, false}});
  h = base;
  h.CrearVentana = false;
  h.InformesVentana = false;
  casos.push_back({"ventana sin crear ni informes", h, {false, true, false}});
  h = base;
  h.Multiusuario = true;
  h.G = 0x1000 | 0x04 | 0x80;
  casos.push_back({"red con derechos", h, {true, true, true}});
  h.G = 0x4000 | 0x04 | 0x80;  // the bit of other kinds does not serve tasks
  casos.push_back({"red sin bit de tareas", h, {false, false, false}});
  h.Funcion = 6;
  h.EsTablaEquipos = true;
  casos.push_back({"equipos sin auxiliares", h, {false, false, false}});
  h.G |= 0x01;
  casos.push_back({"equipos con auxiliares", h, {true, true, true}});
  h.AccHistorial = false;
  casos.push_back({"historial deshabilitado", h, {false, false, false}});
  h = base;
  h.Multiusuario = true;
  h.G = 0x1000;
  casos.push_back({"red sin crear ni imprimir", h, {false, true, false}});
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(Reglas_Menu_Historial(c.h), c.esperado);
  }
}

TEST(ReglasMdi, ToolBarGradientColours) {
  const std::vector<uint32_t> colores = {0xF4F4F4, 0xF4F4F4, 0xC5C5FF, 0xF4F4F4, 0xBAEDFF, 0};
  struct {
    const char* Barra;
    int Funcion;
    uint32_t Esperado;
  } casos[] = {
      {"tbPpal", 4, 0xBAEDFF},      {"tbTitulo", 2, 0xC5C5FF}, {"tbFiltros", 4, 0xBAEDFF},
      {"tbFiltros1", 4, 0xF4F4F4},  // the other bars keep the neutral tone
      {"tbPpal", 5, 0},             // a kind without colour paints nothing
      {"tbFiltros2", 5, 0},         {"tbPpal", 9, 0},          {"tbPpal", -1, 0},
  };
  for (const auto& c : casos) EXPECT_EQ(Color_Barra_Mdi(c.Barra, c.Funcion, colores), c.Esperado) << c.Barra << c.Funcion;
}

}  // namespace
}  // namespace nrv
