// User rights and team visibility in the multi-user edition: the rules of
// derechos_usuario.h, and the data module's routines that read the user's
// row of TblRedUsuarios and the teams of TblEquipos for them. Every routine
// that moves TblEquipos gives its state back (Guardar_Param_Bd), so a window
// showing teams does not move.
#include "data/derechos_usuario.h"

#include <QString>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <sstream>

#include "data/globales.h"
#include "foundation/core/ajustes_instalacion.h"
#include "data/modulo_datos.h"
#include "foundation/core/avisos.h"
#include "foundation/core/cursor_espera.h"
#include "foundation/core/textos.h"
#include "foundation/core/util_internet.h"
#include "foundation/ui/error_handler.h"
#include "platform/dataset/fields.h"

namespace nrv {

// Both hooks may stay empty. Lista_Equipos_Grupo tests each one before calling it, because calling
// an empty std::function throws.
std::function<int32_t()> Grupo_Filtro_Principal;
std::function<void()> Mostrar_Numero_Equipos;

// ---- Rules

uint16_t Mascara_Derechos(const trUsuarioRed& u) {
  // The row's other flags are not looked at here, so a restriction ticked for an administrator
  // (bits 11, 13 and 15, absent from the constant) has no effect.
  if (u.fAdmin) return kMascaraAdministrador;
  const std::pair<int, bool> bits[] = {
      {drBdsAux, u.fBdsAux},
      {drCrear, u.fCrear},
      {drModificar, u.fModificar},
      {drEliminar, u.fEliminar},
      {drExportar, u.fExportar},
      {drImprimir, u.fImprimir},
      {drCrearOtros, u.fCrearOtros},
      {drModificarOtros, u.fModificarOtros},
      {drEliminarOtros, u.fEliminarOtros},
      {drModificarEstado, u.fModificarEstado},
      {drHistorialTareas, u.fHistorialTareas},
      {drHistorialTareasSoloPropias, u.fHistorialTareasSoloPropias},
      {drHistorialBdsAux, u.fHistorialBdsAux},
      {drHistorialBdsAuxSoloPropias, u.fHistorialBdsAuxSoloPropias},
  };
  // fCrear and fImprimir alone give (1 << 2) | (1 << 7) = 0x84. Bit 0 can only come from the
  // administrator's constant, as the table above has no entry for it.
  uint16_t mascara = 0;
  for (const auto& [bit, valor] : bits)
    if (valor) mascara |= static_cast<uint16_t>(1u << bit);
  return mascara;
}

// Starts from the user's own mask and rewrites three bits for another team's task. Two empty
// optionals compare equal, so a task without a team counts as own for a user without one, and as
// another team's for a user who has one. With fCrear, fModificar and fModificarOtros set, 0x020C
// becomes 0x0208: fCrearOtros is off, so bit 2 goes.
uint16_t Mascara_Derechos_Tarea(const trUsuarioRed& u, const std::optional<int32_t>& equipoTarea) {
  uint16_t mascara = Mascara_Derechos(u);
  if (u.fAdmin || equipoTarea == u.pEquipo) return mascara;
  // Clears as well as sets: the own right is already in the mask, and or-ing alone would leave it
  // there when the "others" right is off.
  const auto fijar = [&mascara](int bit, bool valor) {
    mascara = static_cast<uint16_t>(valor ? mascara | (1u << bit) : mascara & ~(1u << bit));
  };
  fijar(drCrear, u.fCrearOtros);
  fijar(drModificar, u.fModificarOtros);
  fijar(drEliminar, u.fEliminarOtros);
  return mascara;
}

uint16_t Mascara_Derechos_Auxiliar(uint16_t mascara) {
  if (Tiene_Derecho(mascara, drBdsAux)) return mascara;
  // The two kept bits make 0xC000, so a mask of 0x400C, which lacks bit 1, comes out as 0x4000.
  return mascara & static_cast<uint16_t>((1u << drHistorialBdsAux) | (1u << drHistorialBdsAuxSoloPropias));
}

// The range is tested before the shift because shifting by a negative count, or past the width of
// the type, is undefined.
bool Tiene_Derecho(uint16_t mascara, int bit) { return bit >= 0 && bit <= 15 && (mascara >> bit) & 1u; }

bool Ip_Permitida(const trUsuarioRed& u, const std::string& direccion) {
  // Texts are compared, so the stored address must already be padded: a last group of 5 is
  // compared as 005.
  return !u.fIpConexion || u.sIpConexion == Formatear_IP(direccion);
}

// Keeps the order and the repeats of the memo: the lines "7", "12a", a blank one and "-3" give {7,
// -3}.
std::vector<int32_t> Claves_De_Lineas(const std::string& memo) {
  std::vector<int32_t> claves;
  std::istringstream lineas(memo);
  for (std::string linea; std::getline(lineas, linea);) {
    const std::string texto = Recortar(linea);
    if (texto.empty()) continue;
    size_t usados = 0;
    try {
      const long long valor = std::stoll(texto, &usados, 10);
      // std::stoll stops quietly at the first character that is not a digit, so the count of used
      // characters is what rejects "12a". The range test keeps a longer number from being cut down
      // to some other team's 32-bit key. Text without digits, or too long for long long, throws
      // and is skipped below.
      if (usados == texto.size() && valor >= INT32_MIN && valor <= INT32_MAX)
        claves.push_back(static_cast<int32_t>(valor));
    } catch (const std::exception&) {
    }
  }
  return claves;
}

// The text begins with a blank because the field name goes before it: keys 3 and 5 after
// "IdRegistro" give "IdRegistro in (3, 5)". Without keys a comparison with -1 takes the place of
// an empty list.
std::string Condicion_Lista(const std::vector<int32_t>& claves) {
  if (claves.empty()) return " = -1";
  std::string texto = " in (";
  for (size_t i = 0; i < claves.size(); ++i) texto += (i ? ", " : "") + std::to_string(claves[i]);
  return texto + ")";
}

// The first rule that applies decides: unknown user, administrator, fOtrosEquipos, fGrupoUsuarios,
// fOtrosGrupos, and last the own team alone. An empty result lifts the limit, so a user who may
// see no team must get "IdRegistro = -1" and not an empty text.
std::string Condicion_Equipos(const trUsuarioRed* u, const tConsultaEquipos& equipos) {
  if (u == nullptr) return "IdRegistro = -1";
  const std::string propio = u->pEquipo ? "IdRegistro = " + std::to_string(*u->pEquipo) : "IdRegistro = -1";
  if (u->fAdmin) return {};
  if (u->fOtrosEquipos) {
    // A blank memo here means every team. A memo with text but no usable key is not blank, and
    // leaves at most the user's own team.
    if (Recortar(u->mOtrosEquipos).empty()) return {};
    std::vector<int32_t> claves;
    if (u->pEquipo && equipos.Existe(*u->pEquipo)) claves.push_back(*u->pEquipo);
    for (int32_t clave : Claves_De_Lineas(u->mOtrosEquipos))
      if (equipos.Existe(clave)) claves.push_back(clave);
    return "IdRegistro" + Condicion_Lista(claves);
  }
  // -1 covers a user without a team as well as a team without a group; the rules below then fall
  // back on the own team.
  const int32_t grupo = u->pEquipo ? equipos.Grupo(*u->pEquipo) : -1;
  if (u->fGrupoUsuarios) {
    if (grupo < 0) return propio;
    return "IdRegistro" + Condicion_Lista(equipos.Equipos_Grupo(grupo));
  }
  if (u->fOtrosGrupos) {
    if (grupo < 0 && Recortar(u->mOtrosGrupos).empty()) return propio;
    std::vector<int32_t> grupos = Claves_De_Lineas(u->mOtrosGrupos);
    // The user's own group joins those of the memo. For team 4 of group 1 and a memo "2", the
    // groups are {2, 1}: the teams of 2 come first, then those of 1, and team 4 is added only if
    // it is not yet there.
    if (grupo >= 0 && std::find(grupos.begin(), grupos.end(), grupo) == grupos.end()) grupos.push_back(grupo);
    std::vector<int32_t> claves;
    const auto anadir = [&claves](int32_t clave) {
      if (std::find(claves.begin(), claves.end(), clave) == claves.end()) claves.push_back(clave);
    };
    for (int32_t g : grupos)
      for (int32_t clave : equipos.Equipos_Grupo(g)) anadir(clave);
    if (u->pEquipo) anadir(*u->pEquipo);
    return "IdRegistro" + Condicion_Lista(claves);
  }
  return propio;
}

// ---- The data module's side

namespace {

using platform::dataset::TDataSet;
using platform::dataset::TField;

// Keeps a null apart from 0, which Mascara_Derechos_Tarea needs when it compares the task's team
// with the user's.
std::optional<int32_t> Entero_Opcional(const TField& campo) {
  if (campo.IsNull()) return std::nullopt;
  return static_cast<int32_t>(campo.AsInteger());
}

// Copies the current row whole, so the rules work on values that no later move of the table can
// change. The names must match the fields of BdRedUsuarios in esquema_bd.cpp.
trUsuarioRed Leer_Usuario(const TDataSet& t) {
  const auto b = [&t](const char* campo) { return t.FieldByName(campo).AsBoolean(); };
  trUsuarioRed u;
  u.IdRegistro = static_cast<int32_t>(t.FieldByName("IdRegistro").AsInteger());
  u.pEquipo = Entero_Opcional(t.FieldByName("pEquipo"));
  u.fAdmin = b("fAdmin");
  u.fBdsAux = b("fBdsAux");
  u.fCrear = b("fCrear");
  u.fModificar = b("fModificar");
  u.fEliminar = b("fEliminar");
  u.fExportar = b("fExportar");
  u.fImprimir = b("fImprimir");
  u.fCrearOtros = b("fCrearOtros");
  u.fModificarOtros = b("fModificarOtros");
  u.fEliminarOtros = b("fEliminarOtros");
  u.fModificarEstado = b("fModificarEstado");
  u.fHistorialTareas = b("fHistorialTareas");
  u.fHistorialTareasSoloPropias = b("fHistorialTareasSoloPropias");
  u.fHistorialBdsAux = b("fHistorialBdsAux");
  u.fHistorialBdsAuxSoloPropias = b("fHistorialBdsAuxSoloPropias");
  u.fIpConexion = b("fIpConexion");
  u.sIpConexion = t.FieldByName("sIpConexion").AsString();
  u.fGrupoUsuarios = b("fGrupoUsuarios");
  u.fOtrosEquipos = b("fOtrosEquipos");
  u.fOtrosGrupos = b("fOtrosGrupos");
  u.mOtrosEquipos = t.FieldByName("mOtrosEquipos").AsString();
  u.mOtrosGrupos = t.FieldByName("mOtrosGrupos").AsString();
  return u;
}

// The user's row (sUsuario without case); nothing, after the error message,
// when there is none. Read errors propagate.
std::optional<trUsuarioRed> Localizar_Usuario(TFormModuloDatos& m, const std::string& usuario, bool avisar = true) {
  if (m.TblRedUsuarios->Locate("sUsuario", {usuario}, platform::dataset::loCaseInsensitive))
    return Leer_Usuario(*m.TblRedUsuarios);
  if (avisar) {
    char texto[256];
    std::snprintf(texto, sizeof texto, kAvisoUsuarioNoEncontrado, usuario.c_str());
    Servicio_Avisos().Mostrar("", texto, taError);
  }
  return std::nullopt;
}

// To be called from inside a catch block only: elsewhere std::current_exception() returns a null
// pointer.
void Error_Usuarios() { Manejar_Excepcion(std::current_exception(), kErrorUsuariosServidor); }

// TblEquipos's state kept, and its controls disabled, for the life of the
// object.
class tEstadoEquipos {
 public:
  explicit tEstadoEquipos(TDataSet& equipos) : equipos_(equipos) {
    Guardar_Param_Bd(&equipos_, param_);
    // Restaurar_Param_Bd enables them again.
    equipos_.DisableControls();
  }
  // Nothing may leave the destructor: an exception thrown from it would end the program.
  ~tEstadoEquipos() {
    try {
      Restaurar_Param_Bd(&equipos_, param_);
    } catch (const std::exception&) {
    }
  }
  tEstadoEquipos(const tEstadoEquipos&) = delete;
  tEstadoEquipos& operator=(const tEstadoEquipos&) = delete;

 private:
  TDataSet& equipos_;
  trParamBd param_;
};

// Drops the filter first, since Equipos_Del_Grupo leaves its own one set and the team may be of
// another group. It also moves the cursor, so callers hold a tEstadoEquipos.
bool Localizar_Equipo(TDataSet& equipos, int32_t equipo) {
  equipos.SetFiltered(false);
  if (!equipos.Active()) equipos.Open();
  return equipos.Locate("IdRegistro", {int64_t{equipo}});
}

// Leaves the filter on and the cursor at the end, for the caller's tEstadoEquipos to undo. A null
// `limite` sets no limit, while an empty list lets no team through.
std::vector<int32_t> Equipos_Del_Grupo(TDataSet& equipos, int32_t grupo, const std::vector<int32_t>* limite) {
  equipos.SetFilter("pGrupo = " + std::to_string(grupo));
  equipos.SetFiltered(true);
  if (!equipos.Active()) equipos.Open();
  std::vector<int32_t> claves;
  for (equipos.First(); !equipos.Eof(); equipos.Next()) {
    const auto clave = static_cast<int32_t>(equipos.FieldByName("IdRegistro").AsInteger());
    if (limite && std::find(limite->begin(), limite->end(), clave) == limite->end()) continue;
    claves.push_back(clave);
  }
  return claves;
}

int32_t Grupo_De(TDataSet& equipos, int32_t equipo) {
  if (!Localizar_Equipo(equipos, equipo)) return -1;
  const TField& grupo = equipos.FieldByName("pGrupo");
  return grupo.IsNull() ? -1 : static_cast<int32_t>(grupo.AsInteger());
}

}  // namespace

void TFormModuloDatos::Conectar_Derechos_Usuario() {
  TblEquipos->AfterOpen = [this](TDataSet& d) { TblEquiposAfterOpen(d); };
  TblEquipos->AfterClose = [this](TDataSet& d) { TblEquiposAfterClose(d); };
}

void TFormModuloDatos::TblEquiposAfterOpen(TDataSet&) { Lista_Equipos_Grupo(); }

void TFormModuloDatos::TblEquiposAfterClose(TDataSet&) { ListaEquiposGrupo.clear(); }

uint16_t TFormModuloDatos::Derechos_Usuario(const std::string& usuario) {
  if (!Sesion_Remota_Activa()) return 0;
  try {
    const auto fila = Localizar_Usuario(*this, usuario);
    return fila ? Mascara_Derechos(*fila) : 0;
  } catch (const std::exception&) {
    Error_Usuarios();
    return 0;
  }
}

// A data set other than the two task queries goes by the auxiliary rule. For a task query that is
// closed or empty the answer is 0, as there is no current row whose team could be compared.
uint16_t TFormModuloDatos::Derechos_Usuario_Tarea(const std::string& usuario, TDataSet* dataSet) {
  if (dataSet != QryTareas && dataSet != QryTareasVivo) return Mascara_Derechos_Auxiliar(Derechos_Usuario(usuario));
  if (!Sesion_Remota_Activa() || dataSet == nullptr || !dataSet->Active() || dataSet->IsEmpty()) return 0;
  try {
    const auto fila = Localizar_Usuario(*this, usuario);
    if (!fila) return 0;
    return Mascara_Derechos_Tarea(*fila, Entero_Opcional(dataSet->FieldByName("pEquipo")));
  } catch (const std::exception&) {
    Error_Usuarios();
    return 0;
  }
}

bool TFormModuloDatos::Usuario_Tiene_Derecho(const std::string& usuario, int bit) {
  // Without a remote session the answer is yes, whereas Derechos_Usuario gives 0 and
  // Ip_Conexion_Permitida gives false in the same case.
  if (!Sesion_Remota_Activa()) return true;
  try {
    const auto fila = Localizar_Usuario(*this, usuario);
    return fila && Tiene_Derecho(Mascara_Derechos(*fila), bit);
  } catch (const std::exception&) {
    Error_Usuarios();
    return false;
  }
}

bool TFormModuloDatos::Ip_Conexion_Permitida(const std::string& usuario, const std::string& direccion) {
  if (!Sesion_Remota_Activa()) return false;
  try {
    const auto fila = Localizar_Usuario(*this, usuario);
    return fila && Ip_Permitida(*fila, direccion);
  } catch (const std::exception&) {
    Error_Usuarios();
    return false;
  }
}

int32_t TFormModuloDatos::Id_Usuario_Red(const std::string& usuario) {
  if (!Sesion_Remota_Activa()) return 0;
  try {
    const auto fila = Localizar_Usuario(*this, usuario);
    return fila ? fila->IdRegistro : 0;
  } catch (const std::exception&) {
    Error_Usuarios();
    return 0;
  }
}

// Asks without the "not found" message. An unknown user and a failed read both leave `fila` empty,
// and the filter then shows no team.
std::string TFormModuloDatos::Condicion_Equipos_Usuario() {
  std::optional<trUsuarioRed> fila;
  try {
    fila = Localizar_Usuario(*this, SesionBds->RemoteUser(), false);
  } catch (const std::exception&) {
    Error_Usuarios();
  }
  // One guard covers all the lookups below, which change filter and cursor freely; it restores the
  // table once the returned text has been built.
  tEstadoEquipos estado(*TblEquipos);
  const tConsultaEquipos consulta{
      [this](int32_t equipo) { return Localizar_Equipo(*TblEquipos, equipo); },
      [this](int32_t equipo) { return Grupo_De(*TblEquipos, equipo); },
      [this](int32_t grupo) { return Equipos_Del_Grupo(*TblEquipos, grupo, nullptr); },
  };
  return Condicion_Equipos(fila ? &*fila : nullptr, consulta);
}

std::string TFormModuloDatos::Condicion_Equipos_Grupo(int32_t grupo, bool limitar) {
  // Copied before the table is touched, because opening it runs TblEquiposAfterOpen, which clears
  // and refills ListaEquiposGrupo.
  const std::vector<int32_t> limite = ListaEquiposGrupo;
  tEstadoEquipos estado(*TblEquipos);
  return Condicion_Lista(Equipos_Del_Grupo(*TblEquipos, grupo, limitar && Es_Multiusuario() ? &limite : nullptr));
}

int32_t TFormModuloDatos::Grupo_Equipo(int32_t equipo) {
  tEstadoEquipos estado(*TblEquipos);
  return Grupo_De(*TblEquipos, equipo);
}

void TFormModuloDatos::Lista_Equipos_Grupo() {
  ListaEquiposGrupo.clear();
  if (TblEquipos->Active()) {
    const int32_t grupo = Grupo_Filtro_Principal ? Grupo_Filtro_Principal() : -1;
    tEstadoEquipos estado(*TblEquipos);
    tCursorEspera reloj;
    for (TblEquipos->First(); !TblEquipos->Eof(); TblEquipos->Next()) {
      const TField& grupoEquipo = TblEquipos->FieldByName("pGrupo");
      // Once a group is chosen, teams without a group are left out too; a negative group lets
      // every row through.
      if (grupo >= 0 && (grupoEquipo.IsNull() || grupoEquipo.AsInteger() != grupo)) continue;
      ListaEquiposGrupo.push_back(static_cast<int32_t>(TblEquipos->FieldByName("IdRegistro").AsInteger()));
    }
  }
  if (Mostrar_Numero_Equipos) Mostrar_Numero_Equipos();
}

bool TFormModuloDatos::Refrescar_Usuarios_Red() {
  if (Sesion_Remota_Activa()) {
    tCursorEspera reloj;
    TblRedUsuarios->Close();
    TblRedUsuarios->Open();
  }
  return true;
}

}  // namespace nrv
