// The content filter without widgets: the condition the dialog
// "Filtrar ..." builds from a search text, a field (or all of them), a
// comparison and the special conditions, and the rules of its controls.
//
// The condition is the text of an SQL WHERE clause without the word. What
// the user typed only ever reaches it as data: texts through the engine's
// quoting (QuotedFilterText; LIKE patterns through QuotedLikeText, with
// "%" and "_" made literal), numbers re-written from a strict reading of
// the text, dates and times in the engine's literal formats, booleans as
// True or False. A text that is no valid value of a field's kind leaves
// that field out.
#pragma once

#include <string>
#include <vector>

namespace nrv {

// A field offered by the dialog: its name, display name and value kind
// (foundation/ui/edit_rules.h: 0 text ... 9 anything else).
struct tCampoFiltro {
  std::string Nombre;
  std::string Etiqueta;
  int Tipo = 0;
};

// Comparisons by index: " = ", " < ", " <= ", " > ", " >= ".
inline constexpr const char* kOperacionesFiltro[] = {" = ", " < ", " <= ", " > ", " >= "};
// Text positions: anywhere, exact, at the beginning, at the end.
enum : int { ptCualquiera = 0, ptExacta = 1, ptPrincipio = 2, ptFinal = 3 };

struct tOpcionesFiltro {
  int Campo = 0;  // 0: all fields; else 1 + the index of the field
  std::string Texto;
  int Operacion = 0;
  int Posicion = ptCualquiera;
  bool Mayusculas = false;  // "Tener en cuenta mayúsculas y minúsculas"
  bool NoMemo = false;      // "No buscar en los campos memo"
  bool NoSelec = false;     // select the records that do NOT match
  // Special conditions ticked, and whether the optional ones are enabled.
  bool Notas = false, Historial = false, DocRtf = false, HojaCalc = false, DocIncrustado = false, Imagen = false;
  bool HistorialHabilitado = true, DocIncrustadoHabilitado = false, ImagenHabilitada = false;
  std::string CampoNotas;  // the kind's notes field
};

// The condition; empty when nothing could be built (the dialog then says
// kTextoIncompatible).
std::string Construir_Filtro(const std::vector<tCampoFiltro>& campos, const tOpcionesFiltro& opciones);

// The typed value of a field of kind `tipo` as it goes into a condition
// (after the comparison), or empty when the text is no valid value of that
// kind. Numbers: an optional sign, digits and at most one decimal
// separator ("," or ".") for reals; nothing else.
std::string Valor_Filtro(const std::string& texto, int tipo, bool mayusculas);

// The controls of the dialog.
struct tHechosPedirFiltro {
  int Campo = 0;
  int TipoCampo = 0;  // of the chosen field
  bool HayTexto = false;
  int Operacion = 0;
  bool Notas = false, Historial = false, DocRtf = false, HojaCalc = false, DocIncrustado = false, Imagen = false;
  bool HistorialHabilitado = true, DocIncrustadoHabilitado = false, ImagenHabilitada = false;
};
struct tEstadoPedirFiltro {
  bool Posicion = false;  // the text-position group
  bool NoMemo = false;
  bool Aceptar = false;
  bool operator==(const tEstadoPedirFiltro&) const = default;
};
tEstadoPedirFiltro Reglas_Pedir_Filtro(const tHechosPedirFiltro& h);

inline constexpr const char* kTextoIncompatible = "El texto introducido no es compatible con el campo seleccionado";

}  // namespace nrv
