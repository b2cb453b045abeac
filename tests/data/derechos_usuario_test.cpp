// User rights and team visibility: the masks, the address check, the memo
// lists and the seven team rules as tables, then the data module's side
// over a database (teams of a group, the shown-team list, the local
// edition's answers).
#include "data/derechos_usuario.h"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "data/esquema_bd.h"
#include "data/modulo_datos.h"
#include "engine/components/korvex_engine.h"
#include "platform/dataset/fields.h"
#include "tests/data/modulo_prueba.h"

namespace nrv {
namespace {

namespace fs = std::filesystem;

// Leaves out administrator, fModificarEstado and the two SoloPropias flags, so the mask is 0x57DE:
// bits 1 to 4, 6 and 7 give 0xDE, bits 8, 9, 10, 12 and 14 give 0x5700.
trUsuarioRed Todo_Concedido() {
  trUsuarioRed u;
  u.fBdsAux = u.fCrear = u.fModificar = u.fEliminar = u.fExportar = u.fImprimir = true;
  u.fCrearOtros = u.fModificarOtros = u.fEliminarOtros = u.fHistorialTareas = u.fHistorialBdsAux = true;
  return u;
}

TEST(DerechosUsuario, MasksFromTheUserRow) {
  trUsuarioRed admin;
  admin.fAdmin = true;
  // An administrator's mask is fixed, not summed: these flags stand for bits 11, 13 and 15, yet
  // 0x57DF has all three clear.
  admin.fModificarEstado = admin.fHistorialTareasSoloPropias = admin.fHistorialBdsAuxSoloPropias = true;
  EXPECT_EQ(Mascara_Derechos(admin), 0x57DF);
  EXPECT_EQ(Mascara_Derechos(Todo_Concedido()), 0x57DE);

  // Bit 0, the administrator's, and bit 5, which no flag here sets, have no entry.
  struct Caso {
    bool trUsuarioRed::*campo;
    uint16_t bit;
  } casos[] = {
      {&trUsuarioRed::fBdsAux, 1 << 1},          {&trUsuarioRed::fCrear, 1 << 2},
      {&trUsuarioRed::fModificar, 1 << 3},       {&trUsuarioRed::fEliminar, 1 << 4},
      {&trUsuarioRed::fExportar, 1 << 6},        {&trUsuarioRed::fImprimir, 1 << 7},
      {&trUsuarioRed::fCrearOtros, 1 << 8},      {&trUsuarioRed::fModificarOtros, 1 << 9},
      {&trUsuarioRed::fEliminarOtros, 1 << 10},  {&trUsuarioRed::fModificarEstado, 1 << 11},
      {&trUsuarioRed::fHistorialTareas, 1 << 12}, {&trUsuarioRed::fHistorialTareasSoloPropias, 1 << 13},
      {&trUsuarioRed::fHistorialBdsAux, 1 << 14}, {&trUsuarioRed::fHistorialBdsAuxSoloPropias, 1 << 15},
  };
  for (const Caso& c : casos) {
    trUsuarioRed u;
    u.*c.campo = true;
    EXPECT_EQ(Mascara_Derechos(u), c.bit);
  }
}

TEST(DerechosUsuario, TasksOfOtherTeamsTakeTheOthersRights) {
  trUsuarioRed u;
  u.pEquipo = 1;
  u.fCrear = u.fModificar = u.fEliminar = u.fModificarEstado = true;
  u.fModificarOtros = true;
  const uint16_t propia = Mascara_Derechos_Tarea(u, 1);
  EXPECT_EQ(propia, (1 << 2) | (1 << 3) | (1 << 4) | (1 << 9) | (1 << 11));
  // For another team's task, bits 2, 3 and 4 come from the Otros flags. Only fModificarOtros is
  // set, so bit 3 stays while 2 and 4 fall; bits 9 and 11 are untouched.
  const uint16_t ajena = Mascara_Derechos_Tarea(u, 2);
  EXPECT_EQ(ajena, (1 << 3) | (1 << 9) | (1 << 11));
  // A task with no team counts as another team's, not as the user's own.
  EXPECT_EQ(Mascara_Derechos_Tarea(u, std::nullopt), ajena);
  trUsuarioRed admin;
  admin.fAdmin = true;
  admin.pEquipo = 1;
  EXPECT_EQ(Mascara_Derechos_Tarea(admin, 2), kMascaraAdministrador);

  // Without the auxiliary-records right only its history bits remain.
  trUsuarioRed sinAux = Todo_Concedido();
  // The mask 0x57DE becomes 0xD7DC: bit 1 goes and bit 15 comes. With bit 1 clear only 14 and 15
  // get through; with it set, as in 0x57DE below, the mask passes unchanged.
  sinAux.fBdsAux = false;
  sinAux.fHistorialBdsAuxSoloPropias = true;
  EXPECT_EQ(Mascara_Derechos_Auxiliar(Mascara_Derechos(sinAux)), (1 << 14) | (1 << 15));
  EXPECT_EQ(Mascara_Derechos_Auxiliar(0x57DE), 0x57DE);

  EXPECT_TRUE(Tiene_Derecho(0x57DF, drAdmin));
  // The second argument is a bit number, not a mask. Bit 5 is clear in 0x57DF; 16 and -1 lie
  // outside the 16 bits and are refused even with every bit set.
  EXPECT_FALSE(Tiene_Derecho(0x57DF, 5));
  EXPECT_FALSE(Tiene_Derecho(0xFFFF, 16));
  EXPECT_FALSE(Tiene_Derecho(0xFFFF, -1));
}

TEST(DerechosUsuario, AddressComparedZeroPadded) {
  trUsuarioRed u;
  EXPECT_TRUE(Ip_Permitida(u, "10.0.0.1"));
  u.fIpConexion = true;
  // The stored and the given address match whether or not their parts are padded to three digits.
  // Once fIpConexion is on, an empty address is refused.
  u.sIpConexion = "192.168.001.010";
  EXPECT_TRUE(Ip_Permitida(u, "192.168.1.10"));
  EXPECT_TRUE(Ip_Permitida(u, "192.168.001.010"));
  EXPECT_FALSE(Ip_Permitida(u, "192.168.1.11"));
  EXPECT_FALSE(Ip_Permitida(u, ""));
}

TEST(DerechosUsuario, MemoLinesAreWholeNumbersOrSkipped) {
  // Blanks around a number are dropped, but a line with anything else in it is skipped whole, so
  // "3) or (1=1" gives no 3 and no text of it can reach a condition. 99999999999 doesn't fit in 32
  // bits and is skipped too.
  EXPECT_EQ(Claves_De_Lineas("1\r\n x \n 12 \n\n3) or (1=1\n-4\n99999999999\n7"),
            (std::vector<int32_t>{1, 12, -4, 7}));
  // An empty list still has to give a valid condition, which "in ()" would not be.
  EXPECT_EQ(Condicion_Lista({}), " = -1");
  EXPECT_EQ(Condicion_Lista({1, 12}), " in (1, 12)");
}

TEST(DerechosUsuario, TheSevenTeamRules) {
  // Teams and their groups; team 9 has no group.
  const std::map<int32_t, int32_t> grupos{{1, 10}, {2, 10}, {3, 20}, {12, 20}, {9, -1}};
  const tConsultaEquipos consulta{
      [&](int32_t e) { return grupos.count(e) > 0; },
      [&](int32_t e) { return grupos.count(e) ? grupos.at(e) : -1; },
      [&](int32_t g) {
        // The map is walked in key order, so a group's teams come out ascending: group 20 gives 3,
        // 12.
        std::vector<int32_t> claves;
        for (const auto& [e, grupo] : grupos)
          if (grupo == g) claves.push_back(e);
        return claves;
      },
  };
  const auto usuario = [](std::optional<int32_t> equipo) {
    trUsuarioRed u;
    u.pEquipo = equipo;
    return u;
  };
  trUsuarioRed admin = usuario(1);
  admin.fAdmin = true;
  trUsuarioRed otrosVacio = usuario(1);
  otrosVacio.fOtrosEquipos = true;
  // A memo with only blanks counts as no list and lifts the restriction, while a memo with text
  // but no usable team, as "zz" below, shows nothing.
  otrosVacio.mOtrosEquipos = " \r\n";
  trUsuarioRed otros = usuario(1);
  otros.fOtrosEquipos = true;
  // The own team 1 goes first, then the memo's order: 12 is kept, 77 doesn't exist, x is no
  // number, 3 is kept.
  otros.mOtrosEquipos = "12\r\n77\r\nx\r\n3";
  trUsuarioRed otrosSinPropio = usuario(55);
  otrosSinPropio.fOtrosEquipos = true;
  otrosSinPropio.mOtrosEquipos = "zz";
  trUsuarioRed grupo = usuario(3);
  grupo.fGrupoUsuarios = true;
  trUsuarioRed grupoSinGrupo = usuario(9);
  grupoSinGrupo.fGrupoUsuarios = true;
  trUsuarioRed otrosGrupos = usuario(1);
  otrosGrupos.fOtrosGrupos = true;
  // The listed group 20 gives 3 and 12, then the own team's group 10 adds 1 and 2.
  otrosGrupos.mOtrosGrupos = "20\r\nbad\r\n";
  trUsuarioRed otrosGruposSinNada = usuario(9);
  // With no groups listed and -1 as the own team's group, the rule falls back to the own team
  // alone.
  otrosGruposSinNada.fOtrosGrupos = true;
  trUsuarioRed propio = usuario(2);
  trUsuarioRed sinEquipo = usuario(std::nullopt);

  struct Caso {
    const char* nombre;
    const trUsuarioRed* usuario;
    const char* condicion;
  } casos[] = {
      {"unknown user", nullptr, "IdRegistro = -1"},
      {"administrator", &admin, ""},
      {"other teams, none listed", &otrosVacio, ""},
      {"other teams listed, missing and bad lines skipped", &otros, "IdRegistro in (1, 12, 3)"},
      {"other teams, nothing qualifies", &otrosSinPropio, "IdRegistro = -1"},
      {"the own team's group", &grupo, "IdRegistro in (3, 12)"},
      {"the own team has no group", &grupoSinGrupo, "IdRegistro = 9"},
      {"other groups plus the own group", &otrosGrupos, "IdRegistro in (3, 12, 1, 2)"},
      {"other groups, none and no own group", &otrosGruposSinNada, "IdRegistro = 9"},
      {"own team only", &propio, "IdRegistro = 2"},
      {"no team", &sinEquipo, "IdRegistro = -1"},
  };
  for (const Caso& c : casos) EXPECT_EQ(Condicion_Equipos(c.usuario, consulta), c.condicion) << c.nombre;
}

// Runs the rules against the module's real tables. Moving team 3 leaves teams 1, 2 and 4 in group
// 1 and makes group 2 a group of one, which the tests below count on.
class DerechosModulo : public prueba::ModuloConBaseDatos {
 protected:
  DerechosModulo() : ModuloConBaseDatos("nrv_derechos") {}
  void SetUp() override {
    ModuloConBaseDatos::SetUp();
    // Team 3 moves to group 2.
    auto& equipos = *modulo->TblEquipos;
    equipos.Open();
    ASSERT_TRUE(equipos.Locate("IdRegistro", {int64_t{3}}));
    equipos.Edit();
    equipos.FieldByName("pGrupo").SetAsInteger(2);
    equipos.Post();
  }
  void TearDown() override {
    // Both hooks are globals and one holds a reference to a test's local counter, so they are
    // emptied before the base teardown can set off a call.
    Grupo_Filtro_Principal = nullptr;
    Mostrar_Numero_Equipos = nullptr;
    ModuloConBaseDatos::TearDown();
  }
};

TEST_F(DerechosModulo, TeamQueriesKeepTheTableWhereItWas) {
  auto& equipos = *modulo->TblEquipos;
  equipos.SetFilter("IdRegistro < 4");
  equipos.SetFiltered(true);
  ASSERT_TRUE(equipos.Locate("IdRegistro", {int64_t{2}}));
  EXPECT_EQ(modulo->Grupo_Equipo(3), 2);
  EXPECT_EQ(modulo->Grupo_Equipo(99), -1);
  // Team 4 is listed although the filter set above hides it: the query has to look past the
  // filter, then put back the filter and the current row checked below.
  EXPECT_EQ(modulo->Condicion_Equipos_Grupo(1, false), " in (1, 2, 4)");
  EXPECT_EQ(modulo->Condicion_Equipos_Grupo(7, false), " = -1");
  EXPECT_EQ(equipos.FieldByName("IdRegistro").AsInteger(), 2);
  EXPECT_EQ(equipos.Filter(), "IdRegistro < 4");
  EXPECT_TRUE(equipos.Filtered());
  // An unknown connected user sees no team.
  modulo->TblRedUsuarios->Open();
  EXPECT_EQ(modulo->Condicion_Equipos_Usuario(), "IdRegistro = -1");
}

TEST_F(DerechosModulo, ShownTeamsFollowTheTableAndTheGroupFilter) {
  int avisos = 0;
  Mostrar_Numero_Equipos = [&] { ++avisos; };
  auto& equipos = *modulo->TblEquipos;
  equipos.Close();
  EXPECT_TRUE(ListaEquiposGrupo.empty());
  equipos.Open();
  EXPECT_EQ(ListaEquiposGrupo, (std::vector<int32_t>{1, 2, 3, 4}));
  Grupo_Filtro_Principal = [] { return 2; };
  modulo->Lista_Equipos_Grupo();
  EXPECT_EQ(ListaEquiposGrupo, (std::vector<int32_t>{3}));
  // The count covers a Close, an Open and an explicit refresh, so not every one of the three gives
  // notice.
  EXPECT_EQ(avisos, 2);
  equipos.Close();
  EXPECT_TRUE(ListaEquiposGrupo.empty());
}

TEST_F(DerechosModulo, LocalEditionGrantsEverythingAndReportsNoMask) {
  for (int bit = 0; bit <= 15; ++bit) EXPECT_TRUE(modulo->Usuario_Tiene_Derecho("ana", bit));
  // The mask is 0 although every single right is granted, so in this edition a caller must ask
  // Usuario_Tiene_Derecho; testing bits of the mask would read as no rights.
  EXPECT_EQ(modulo->Derechos_Usuario("ana"), 0);
  EXPECT_EQ(modulo->Derechos_Usuario_Tarea("ana", modulo->QryClientes), 0);
  EXPECT_FALSE(modulo->Ip_Conexion_Permitida("ana", "10.0.0.1"));
  EXPECT_EQ(modulo->Id_Usuario_Red("ana"), 0);
  EXPECT_TRUE(modulo->Refrescar_Usuarios_Red());
}

}  // namespace
}  // namespace nrv
