// The auxiliary tables window's work (TFormBdAux, TFormEditarBdAux): the
// names of each table, the rules of its actions, and adding, changing and
// deleting one row of a private table component.
//
// Keys: a key field the engine numbers (auto-increment) is left to it; a
// key the program computes ("IdGrupo" with "IdGrupoAnt", "IdElemento" with
// "IdElementoAnt", "IdRegistro" with "IdRegistroAnt" when it is not
// auto-increment) is the largest present plus one, read and written while
// the table's semaphore 1 is held, so two users adding at once never take
// the same key.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvex::components {
class TKORVEXTable;
}

namespace nrv {

struct tNombresBdAux {
  std::string Campo;     // the text field
  std::string Singular;  // "País"
  std::string Plural;    // "Países"
};
// The names of one of the three tables; "Error" for any other.
tNombresBdAux Nombres_Bd_Aux(const std::string& tabla);

struct tClaveBdAux {
  std::string Campo, Anterior;
};
// The key the program computes for the table, nothing when it has none or
// the engine numbers it.
std::optional<tClaveBdAux> Clave_Bd_Aux(korvex::components::TKORVEXTable& tabla);

// What the actions depend on.
struct tHechosBdAux {
  bool Multiusuario = false;
  bool SesionRemota = false;
  uint16_t Derechos = 0;  // the user's rights (multi-user)
  bool HayFilas = false;
};
struct tAccionesBdAux {
  bool Anadir = false, Editar = false, Eliminar = false;
};
tAccionesBdAux Acciones_Bd_Aux(const tHechosBdAux& hechos);

// Appends a row with `texto` in the text field `campo` (open table) and
// posts it; the key as above. Returns the row's key (0 when it has none).
// Errors propagate with nothing posted.
int64_t Anadir_Fila_Bd_Aux(korvex::components::TKORVEXTable& tabla, const std::string& campo,
                           const std::string& texto);

}  // namespace nrv
