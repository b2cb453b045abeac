/*
 * Supports small auxiliary tables: naming them for display, finding which key the program must
 * number itself, deciding which row actions are allowed, and adding a row. The insert asks the key
 * lookup first, and its answer picks one of two paths. Without a key to number, the row is simply
 * posted; otherwise the new key is computed and posted while a table semaphore is held.
 */
#include "data/bd_aux.h"

#include <algorithm>
#include <stdexcept>

#include "engine/components/korvex_table.h"
#include "foundation/core/textos.h"
#include "platform/dataset/fields.h"

namespace nrv {

using korvex::components::TKORVEXTable;

namespace {

constexpr uint16_t kDerechoBdsAux = 2;
constexpr uint16_t kDerechoCrear = 4;
constexpr uint16_t kDerechoModificar = 8;
constexpr uint16_t kDerechoBorrar = 16;

// Releases the semaphore however the work ends.
class tSemaforo {
 public:
  explicit tSemaforo(TKORVEXTable& tabla) : tabla_(tabla) {
    if (!tabla_.LockSemaphore(1))
      throw std::runtime_error("La tabla " + tabla_.TableName() + " está bloqueada por otro usuario");
  }
  // Destructors are noexcept by default, so an exception escaping here would end the program. When
  // the constructor throws, this never runs, so a lock that was not obtained is not released.
  ~tSemaforo() {
    try {
      tabla_.UnlockSemaphore(1);
    } catch (...) {
    }
  }
  tSemaforo(const tSemaforo&) = delete;
  tSemaforo& operator=(const tSemaforo&) = delete;

 private:
  TKORVEXTable& tabla_;
};

}  // namespace

tNombresBdAux Nombres_Bd_Aux(const std::string& tabla) {
  const std::string t = Mayusculas(tabla);
  // Already in lower case with a capital first letter.
  if (t == "BDPAISES") return {"Pais", "País", "Países"};
  if (t == "BDGRUPOSUSUARIOS") return {"sGrupo", "Grupo de usuarios", "Grupos de usuarios"};
  if (t == "BDHISTORIALGRUPOS") return {"Grupo", "Grupo", "Grupos de historial"};
  return {"Error", "Error", "Error"};
}

std::optional<tClaveBdAux> Clave_Bd_Aux(TKORVEXTable& tabla) {
  if (tabla.FieldCount() == 0) tabla.FieldDefs().Update();
  auto campo = [&tabla](const char* nombre) { return tabla.FindField(nombre); };
  // Order matters: the first key field present decides, and later pairs are not tried. An empty
  // result tells the insert not to assign a key.
  for (const auto& [clave, anterior] : {std::pair{"IdGrupo", "IdGrupoAnt"}, std::pair{"IdElemento", "IdElementoAnt"},
                                        std::pair{"IdRegistro", "IdRegistroAnt"}}) {
    platform::dataset::TField* f = campo(clave);
    if (!f) continue;
    if (f->DataType() == platform::dataset::ftAutoInc) return std::nullopt;
    if (std::string(clave) == "IdRegistro" && !campo(anterior)) return std::nullopt;
    return tClaveBdAux{clave, campo(anterior) ? anterior : ""};
  }
  return std::nullopt;
}

// In multiuser mode kDerechoBdsAux is a precondition for the other rights: 22 (2+4+16) allows
// creating and, if rows exist, deleting, but not modifying; 20 allows nothing.
tAccionesBdAux Acciones_Bd_Aux(const tHechosBdAux& h) {
  if (!h.Multiusuario) return {true, h.HayFilas, h.HayFilas};
  if (!h.SesionRemota || !(h.Derechos & kDerechoBdsAux)) return {};
  return {(h.Derechos & kDerechoCrear) != 0, h.HayFilas && (h.Derechos & kDerechoModificar),
          h.HayFilas && (h.Derechos & kDerechoBorrar)};
}

int64_t Anadir_Fila_Bd_Aux(TKORVEXTable& tabla, const std::string& campo, const std::string& texto) {
  const std::optional<tClaveBdAux> clave = Clave_Bd_Aux(tabla);
  if (!clave) {
    tabla.Append();
    tabla.FieldByName(campo).SetAsString(texto);
    tabla.Post();
    platform::dataset::TField* id = tabla.FindField("IdRegistro");
    return id ? id->AsInteger() : 0;
  }
  // Held from before the refresh until after the post, so two users inserting through here cannot
  // compute the same key.
  tSemaforo semaforo(tabla);
  // Other users' rows, then the largest key among them.
  tabla.Refresh();
  // Starting at 0 gives an empty table key 1; keys 3 and 7 give 8, leaving gaps unfilled.
  int64_t mayor = 0;
  for (tabla.First(); !tabla.Eof(); tabla.Next()) mayor = std::max(mayor, tabla.FieldByName(clave->Campo).AsInteger());
  const int64_t nueva = mayor + 1;
  tabla.Append();
  try {
    tabla.FieldByName(clave->Campo).SetAsInteger(nueva);
    if (!clave->Anterior.empty()) tabla.FieldByName(clave->Anterior).SetAsInteger(nueva);
    tabla.FieldByName(campo).SetAsString(texto);
    tabla.Post();
  } catch (...) {
    tabla.Cancel();
    throw;
  }
  return nueva;
}

}  // namespace nrv
