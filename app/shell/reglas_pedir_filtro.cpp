/*
 * Turns the choices of the filter dialog into one SQL condition and decides which of its controls
 * are enabled. Construir_Filtro asks Condicion_Campo for a condition per field, joins those with
 * "or", builds a second "or" group from the special conditions and combines both groups with
 * "and". Condicion_Campo writes text kinds itself and sends the other kinds through Valor_Filtro.
 * An empty string means "no condition" at every level, so a value that does not fit a field drops
 * that field and not the whole filter. Nothing is kept between calls.
 */
#include "app/shell/reglas_pedir_filtro.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "data/util_korvex.h"
#include "engine/components/korvex_dataset.h"
#include "engine/values/literal_texts.h"
#include "foundation/core/fecha_hora.h"
#include "foundation/core/textos.h"
#include "foundation/ui/edit_rules.h"

namespace nrv {

namespace {

using korvex::components::QuotedFilterText;
using korvex::components::QuotedLikeText;
using korvex::components::TLikeMatch;

// An optional sign and digits, with at most one decimal separator when
// `real`; the value read, or false.
bool Leer_Numero(const std::string& texto, bool real, double& valor, int64_t& entero) {
  // The text is first copied into `normal` in the form from_chars reads, then converted. Only the
  // output matching `real` is written: `valor` for reals, `entero` otherwise. For example " +1,5 "
  // read as a real becomes "1.5".
  const std::string t = Recortar(texto);
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t digitos = 0;
  int separadores = 0;
  // from_chars accepts a leading minus but no plus, so a plus is dropped here.
  std::string normal = t.substr(0, i) == "+" ? std::string() : t.substr(0, i);
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      ++digitos;
      normal += c;
    } else if (real && (c == ',' || c == '.') && separadores == 0) {
      ++separadores;
      normal += '.';
    } else {
      return false;
    }
  }
  // Rejects a sign or a separator standing alone, such as "-" or ",".
  if (digitos == 0) return false;
  if (!real) {
    // A number too large for 64 bits comes back as an error, so the field is left out and no
    // wrapped value is compared.
    const auto [fin, error] = std::from_chars(normal.data(), normal.data() + normal.size(), entero);
    return error == std::errc() && fin == normal.data() + normal.size();
  }
  const auto [fin, error] = std::from_chars(normal.data(), normal.data() + normal.size(), valor);
  return error == std::errc() && fin == normal.data() + normal.size() && std::isfinite(valor);
}

// "Sí", "si" and "SÍ" are True, "No" False (and the engine's own words).
std::string Logico(const std::string& texto) {
  const std::string t = Mayusculas(Recortar(texto));
  if (t == "SÍ" || t == "SI" || t == "TRUE") return "True";
  if (t == "NO" || t == "FALSE") return "False";
  // Any other word gives an empty value, which makes Condicion_Campo leave the field out.
  return {};
}

// tvOtro does not count as text: with a search text it goes to Valor_Filtro, which has no literal
// for it, so such a field can only be tested for NULL.
bool Es_Texto(int tipo) { return tipo == tvTexto || tipo == tvMemo; }

// The left side of the comparison, which must match how the value is written. Date-time fields are
// cast to Date because Valor_Filtro keeps only the date of what was typed. Upper() pairs with the
// upper-casing of the search text in Condicion_Campo; changing one without the other breaks
// searches that ignore case.
std::string Expresion_Campo(const tCampoFiltro& campo, bool mayusculas) {
  if (campo.Tipo == tvFechaHora) return "cast(" + campo.Nombre + " as Date)";
  if ((campo.Tipo == tvTexto || campo.Tipo == tvMemo || campo.Tipo == tvOtro) && !mayusculas) {
    return "Upper(" + campo.Nombre + ")";
  }
  return campo.Nombre;
}

// ptCualquiera and any unknown position search anywhere in the text.
TLikeMatch Coincidencia(int posicion) {
  switch (posicion) {
    case ptExacta: return TLikeMatch::Whole;
    case ptPrincipio: return TLikeMatch::StartsWith;
    case ptFinal: return TLikeMatch::EndsWith;
    default: return TLikeMatch::Contains;
  }
}

// The condition of one field, or empty when it is left out.
std::string Condicion_Campo(const tCampoFiltro& campo, const tOpcionesFiltro& o) {
  if (o.NoMemo && campo.Tipo == tvMemo) return {};
  // The index goes straight into the five entries of kOperacionesFiltro, so anything outside 0 to
  // 4 falls back to " = ".
  const int operacion = o.Operacion >= 0 && o.Operacion <= 4 ? o.Operacion : 0;
  const std::string expresion = Expresion_Campo(campo, o.Mayusculas);
  // An empty text asks for fields without a value, whatever comparison is chosen. This is reached
  // only for a single chosen field, since Construir_Filtro skips the search over all fields when
  // there is no text.
  if (o.Texto.empty()) return expresion + " = NULL";
  if (Es_Texto(campo.Tipo)) {
    const std::string t = o.Mayusculas ? o.Texto : Mayusculas(o.Texto);
    try {
      // Only "equal" uses LIKE and the text position; the other four comparisons take the whole
      // text and ignore the position.
      if (operacion == 0) return expresion + " like " + QuotedLikeText(t, Coincidencia(o.Posicion));
      return expresion + kOperacionesFiltro[operacion] + QuotedFilterText(t);
    } catch (const std::exception&) {
      return {};  // a text the engine cannot write as a literal fits no field
    }
  }
  const std::string valor = Valor_Filtro(o.Texto, campo.Tipo, o.Mayusculas);
  if (valor.empty()) return {};
  return expresion + kOperacionesFiltro[operacion] + valor;
}

}  // namespace

// Gives a value only for the kinds that are not text. Text, memo and other kinds end in the
// default branch as empty, because Condicion_Campo quotes texts itself.
std::string Valor_Filtro(const std::string& texto, int tipo, bool) {
  double real = 0;
  int64_t entero = 0;
  TDateTime fecha = 0;
  switch (tipo) {
    case tvEntero:
      // Writing the parsed number back, not the typed text, normalises it: "+007" becomes "7".
      return Leer_Numero(texto, false, real, entero) ? std::to_string(entero) : std::string();
    case tvReal:
    case tvMoneda:
      return Leer_Numero(texto, true, real, entero) ? korvex::FloatToEngineText(real) : std::string();
    case tvFecha: {
      const std::string t = Recortar(texto);
      return TryStrToDate(t, fecha) ? QuotedFilterText(Fecha_Sql(fecha)) : std::string();
    }
    case tvFechaHora: {
      // The date of the typed date and time.
      const QString q = QString::fromStdString(texto);
      // The whole text must be a valid date and time before its time part is dropped.
      if (!Valor_Valido(q, tvFechaHora)) return {};
      const std::string t = Recortar(texto);
      const size_t blanco = t.find(' ');
      // Without a blank, find returns npos and substr takes the whole text.
      return TryStrToDate(t.substr(0, blanco), fecha) ? QuotedFilterText(Fecha_Sql(fecha)) : std::string();
    }
    case tvHora: {
      TDateTime hora = 0;
      return TryStrToTime(Recortar(texto), hora) ? QuotedFilterText(korvex::TimeToEngineText(true, hora))
                                                 : std::string();
    }
    case tvLogico: return Logico(texto);
    default: return {};
  }
}

std::string Construir_Filtro(const std::vector<tCampoFiltro>& campos, const tOpcionesFiltro& o) {
  std::string parteCampos;
  auto anadir = [&parteCampos](const std::string& condicion) {
    if (condicion.empty()) return;
    if (!parteCampos.empty()) parteCampos += " or ";
    parteCampos += condicion;
  };
  // Campo counts from 1, so 1 is campos[0]. A number outside the list adds no field condition, but
  // the special conditions still apply.
  if (o.Campo > 0 && o.Campo <= static_cast<int>(campos.size())) {
    anadir(Condicion_Campo(campos[static_cast<size_t>(o.Campo - 1)], o));
  } else if (o.Campo == 0 && !o.Texto.empty()) {
    // Fields of kinds the text does not fit drop out: "abc" is compared with text fields but not
    // with integer ones.
    for (const tCampoFiltro& campo : campos) anadir(Condicion_Campo(campo, o));
  }

  std::string especial;
  auto especialSi = [&especial](bool marcado, const std::string& termino) {
    if (!marcado) return;
    if (!especial.empty()) especial += " or ";
    especial += termino;
  };
  // Optional conditions count only when ticked and also enabled, so a tick left on a disabled box
  // has no effect.
  especialSi(o.Notas && !o.CampoNotas.empty(), "not (" + o.CampoNotas + " = NULL)");
  especialSi(o.Historial && o.HistorialHabilitado, "(NumHistoriales > 0)");
  especialSi(o.DocRtf, "not (mDocRtf = NULL)");
  especialSi(o.HojaCalc, "fHojaCalc");
  especialSi(o.DocIncrustado && o.DocIncrustadoHabilitado, "not (BlobOle = NULL)");
  especialSi(o.Imagen && o.ImagenHabilitada, "not (Imagen = NULL)");

  std::string filtro;
  if (!parteCampos.empty() && !especial.empty()) {
    // "and" binds tighter than "or", so both groups need their own parentheses.
    filtro = "(" + parteCampos + ") and (" + especial + ")";
  } else if (!especial.empty()) {
    filtro = especial;
  } else {
    filtro = parteCampos;
  }
  // Must come before the negation, which would otherwise produce "not ()".
  if (filtro.empty()) return {};
  if (o.NoSelec) filtro = "not (" + filtro + ")";
  return "(" + filtro + ")";
}

tEstadoPedirFiltro Reglas_Pedir_Filtro(const tHechosPedirFiltro& h) {
  tEstadoPedirFiltro e;
  // The position matters only where Condicion_Campo uses LIKE: comparison 0 on a text kind, which
  // a search over all fields may include.
  e.Posicion = h.Operacion == 0 && (h.Campo == 0 || Es_Texto(h.TipoCampo));
  e.NoMemo = h.Campo == 0;
  // A chosen field is enough without any text, because the empty text becomes a NULL test. Over
  // all fields, a text or an effective special condition is needed.
  e.Aceptar = h.Campo > 0 || h.HayTexto || h.Notas || (h.Historial && h.HistorialHabilitado) ||
              (h.DocIncrustado && h.DocIncrustadoHabilitado) || (h.Imagen && h.ImagenHabilitada) || h.DocRtf ||
              h.HojaCalc;
  return e;
}

}  // namespace nrv
