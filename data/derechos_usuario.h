// User rights and team visibility of the multi-user edition, as rules over
// one user's row of BdRedUsuarios. The data module's routines
// (modulo_datos.h, derechos_usuario.cpp) read the rows and the teams and
// apply these rules; the windows ask them before enabling their actions.
//
// The rights mask has 16 bits; bits 11, 13 and 15 are restrictions, bit 5
// is never set. An administrator gets every granting bit (0x57DF).
//
// These are the client's checks for its interface. The server enforces the
// database rights of its users and checks the address of the connection it
// accepted itself; what the client reports is never trusted there.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nrv {

enum : int {
  drAdmin = 0,
  drBdsAux = 1,
  drCrear = 2,
  drModificar = 3,
  drEliminar = 4,
  drExportar = 6,
  drImprimir = 7,
  drCrearOtros = 8,
  drModificarOtros = 9,
  drEliminarOtros = 10,
  drModificarEstado = 11,
  drHistorialTareas = 12,
  drHistorialTareasSoloPropias = 13,
  drHistorialBdsAux = 14,
  drHistorialBdsAuxSoloPropias = 15,
};

inline constexpr uint16_t kMascaraAdministrador = 0x57DF;

// The fields of a BdRedUsuarios row that decide rights and teams.
struct trUsuarioRed {
  int32_t IdRegistro = 0;
  std::optional<int32_t> pEquipo;
  bool fAdmin = false, fBdsAux = false, fCrear = false, fModificar = false, fEliminar = false;
  bool fExportar = false, fImprimir = false, fCrearOtros = false, fModificarOtros = false, fEliminarOtros = false;
  bool fModificarEstado = false, fHistorialTareas = false, fHistorialTareasSoloPropias = false;
  bool fHistorialBdsAux = false, fHistorialBdsAuxSoloPropias = false;
  bool fIpConexion = false;
  std::string sIpConexion;
  bool fGrupoUsuarios = false, fOtrosEquipos = false, fOtrosGrupos = false;
  std::string mOtrosEquipos, mOtrosGrupos;
};

// The mask of the user's own records.
uint16_t Mascara_Derechos(const trUsuarioRed& usuario);
// The mask for a task of team `equipoTarea`: for another team than the
// user's, create, modify and delete become the "others" rights (an
// administrator keeps them).
uint16_t Mascara_Derechos_Tarea(const trUsuarioRed& usuario, const std::optional<int32_t>& equipoTarea);
// The mask for a record of any other data set: without the auxiliary-records
// right only the two history bits of auxiliary records remain.
uint16_t Mascara_Derechos_Auxiliar(uint16_t mascara);
// Whether bit `bit` (0..15) is set; false for any other bit number.
bool Tiene_Derecho(uint16_t mascara, int bit);
// True without the address restriction; else only when sIpConexion equals
// the address written with three digits per group.
bool Ip_Permitida(const trUsuarioRed& usuario, const std::string& direccion);

// The whole numbers of a memo, one per line, blanks around them ignored; a
// line that is not a whole number is skipped.
std::vector<int32_t> Claves_De_Lineas(const std::string& memo);
// " in (k1, k2, ...)", or " = -1" without keys.
std::string Condicion_Lista(const std::vector<int32_t>& claves);

// What the team rules need to know of BdEquipos.
struct tConsultaEquipos {
  std::function<bool(int32_t equipo)> Existe;
  // The team's group, -1 when the team is missing or has none.
  std::function<int32_t(int32_t equipo)> Grupo;
  // The teams of a group, in table order.
  std::function<std::vector<int32_t>(int32_t grupo)> Equipos_Grupo;
};

// The filter that limits BdEquipos to the teams of `usuario` (nullptr: an
// unknown user, who sees none); empty when every team is seen.
std::string Condicion_Equipos(const trUsuarioRed* usuario, const tConsultaEquipos& equipos);

// Main-window facts the team list needs, installed by the shell: the group
// chosen in the group filter (-1 or nothing: none), and the routine that
// shows the number of teams (TFormPrincipal.Mostrar_Numero_Equipos).
extern std::function<int32_t()> Grupo_Filtro_Principal;
extern std::function<void()> Mostrar_Numero_Equipos;

inline constexpr const char* kAvisoUsuarioNoEncontrado = "No se ha podido encontrar al usuario \"%s\" en el servidor.";
inline constexpr const char* kErrorUsuariosServidor =
    "No se ha podido acceder a la base de datos de usuarios del servidor.";

}  // namespace nrv
