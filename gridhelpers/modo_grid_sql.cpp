/*
 * Writes the SQL text of grid mode from field descriptors, filter trees and values; it runs
 * nothing and keeps no state between calls. A filter goes down through Nodo_Sql to Condicion_Sql
 * for each condition and to Literal_Sql for each value, which picks the form by field type. The
 * finished condition then passes to the builders of the count, totals and value list statements. A
 * value or field that does not fit throws EErrorModoGrid, so callers get a whole condition or
 * none. Table names are inserted as given and must already be in SQL form.
 */
#include "gridhelpers/modo_grid_sql.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <cmath>

#include "engine/components/korvex_dataset.h"
#include "foundation/core/textos.h"
#include "platform/dataset/fields.h"

namespace nrv {

using platform::dataset::TFieldType;
using platform::ui::grid::TFilterCondition;
using platform::ui::grid::TFilterJoin;
using platform::ui::grid::TFilterNode;
using platform::ui::grid::TFilterOperator;
using platform::ui::grid::TSummaryKind;
namespace ds = platform::dataset;

// The count, totals and value list statements all name this one table after "into", so the result
// of one has to be read before the next is run.
const char* const kTablaResultadoModoGrid = "\"\\memory\\Bd\"";

namespace {

// Also decides what blank means in Condicion_Sql: for these types an empty string counts as well
// as NULL.
bool EsTexto(TFieldType tipo) {
  return tipo == ds::ftString || tipo == ds::ftFixedChar || tipo == ds::ftWideString || tipo == ds::ftMemo ||
         tipo == ds::ftFmtMemo;
}

bool EsEntero(TFieldType tipo) {
  return tipo == ds::ftSmallint || tipo == ds::ftInteger || tipo == ds::ftWord || tipo == ds::ftAutoInc ||
         tipo == ds::ftLargeint;
}

bool EsDecimal(TFieldType tipo) {
  return tipo == ds::ftFloat || tipo == ds::ftCurrency || tipo == ds::ftBCD || tipo == ds::ftFMTBcd;
}

// Marked noreturn so that functions with a result, such as Booleano_De, can end in this call.
[[noreturn]] void Rechazar(const QVariant& valor, const char* tipo) {
  throw EErrorModoGrid("El valor \"" + valor.toString().toStdString() + "\" no es " + tipo + ".");
}

// A text as quoted pieces joined by the line breaks it holds.
std::string Texto_Sql(const QString& texto) {
  // "uno", a "\r\n" and "dos" give the quoted uno, then +#13+#10+, then the quoted dos. Going byte
  // by byte is sound because in UTF-8 the two break characters do not occur inside a longer
  // character.
  const std::string utf8 = texto.toStdString();
  std::string resultado;
  std::string pieza;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    if (c != '\r' && c != '\n') {
      pieza += c;
      continue;
    }
    // "\r\n" and "\n\r" are one break of two characters; a lone one is one.
    std::string salto = c == '\r' ? "#13" : "#10";
    // Only two different characters make a pair: "\n\n" stays two breaks, with an empty quoted
    // piece between them.
    if (i + 1 < utf8.size() && (utf8[i + 1] == '\r' || utf8[i + 1] == '\n') && utf8[i + 1] != c) {
      salto += utf8[i + 1] == '\r' ? "+#13" : "+#10";
      ++i;
    }
    resultado += korvex::components::QuotedFilterText(pieza) + "+" + salto + "+";
    pieza.clear();
  }
  // The last piece is added even when empty, so an empty text is still a literal and a text ending
  // in a break does not end in a bare "+".
  return resultado + korvex::components::QuotedFilterText(pieza);
}

std::string Numero_Sql(const QVariant& valor, bool entero) {
  bool ok = false;
  double numero = 0;
  if (valor.typeId() == QMetaType::QString) {
    QString texto = valor.toString().trimmed();
    // Only the first comma becomes a point: "12,5" is read as 12.5, while "1.234,5" turns into
    // "1.234.5", is no number and is refused.
    const qsizetype coma = texto.indexOf(',');
    if (coma >= 0) texto[coma] = '.';
    numero = texto.toDouble(&ok);
  } else {
    numero = valor.toDouble(&ok);
  }
  if (!ok || !std::isfinite(numero)) Rechazar(valor, "un número");
  if (entero) {
    // The limit lies just under the largest long long, about 9.22e18, so the cast below cannot
    // overflow.
    if (numero != std::trunc(numero) || std::fabs(numero) > 9.2e18) Rechazar(valor, "un número entero");
    return std::to_string(static_cast<long long>(numero));
  }
  // Seventeen significant digits are enough to give back the same double when read again.
  return QString::number(numero, 'g', 17).toStdString();
}

// Doubles no quotes inside the text, so it is only for the dates and times formatted by Fecha_Sql,
// which hold none.
std::string Entre_Comillas(const QString& texto) { return "'" + texto.toStdString() + "'"; }

// A time without a day is placed on 30 December 1899, the day zero of day-number dates; Fecha_Sql
// recognises it by that day. What cannot be read gives an invalid QDateTime, which Fecha_Sql
// refuses.
QDateTime Fecha_Hora_De(const QVariant& valor) {
  switch (valor.typeId()) {
    case QMetaType::QDate: return QDateTime(valor.toDate(), QTime(0, 0));
    case QMetaType::QTime: return QDateTime(QDate(1899, 12, 30), valor.toTime());
    case QMetaType::QDateTime: return valor.toDateTime();
    case QMetaType::QString: {
      const QString texto = valor.toString().trimmed();
      // The formats are tried in turn and the whole text must match one. A date alone in the
      // "yyyy-MM-dd" form gets midnight as its time.
      for (const char* formato : {"dd/MM/yyyy HH:mm:ss", "dd/MM/yyyy H:mm:ss", "dd/MM/yyyy HH:mm", "dd/MM/yyyy H:mm",
                                  "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd"}) {
        const QDateTime leida = QDateTime::fromString(texto, formato);
        if (leida.isValid()) return leida;
      }
      const QDate fecha = QDate::fromString(texto, "dd/MM/yyyy");
      if (fecha.isValid()) return QDateTime(fecha, QTime(0, 0));
      const QTime hora = QTime::fromString(texto, "HH:mm:ss");
      if (hora.isValid()) return QDateTime(QDate(1899, 12, 30), hora);
      return {};
    }
    default: {
      // Any other type is read as days since day zero, with the time as the fraction: 2.5 is 1
      // January 1900 at 12:00.
      bool ok = false;
      const double dias = valor.toDouble(&ok);
      if (!ok || !std::isfinite(dias) || std::fabs(dias) > 3e6) return {};
      const double entero = std::trunc(dias);
      // The fraction counts forward from midnight even for negative numbers: -1.25 is 29 December
      // 1899 at 06:00. Rounding can reach 86400000, as for 0.999999999, which is no time of day;
      // hence the cap below.
      const int ms = static_cast<int>(std::llround(std::fabs(dias - entero) * 86400000.0));
      return QDateTime(QDate(1899, 12, 30).addDays(static_cast<qint64>(entero)),
                       QTime::fromMSecsSinceStartOfDay(std::min(ms, 86399999)));
    }
  }
}

std::string Fecha_Sql(const QVariant& valor, TFieldType tipo) {
  const QDateTime momento = Fecha_Hora_De(valor);
  if (!momento.isValid()) Rechazar(valor, "una fecha");
  // For a date and time field, 08:30 on day zero is written '08:30:00', 5 March 2024 at midnight
  // '2024-03-05', and the same day at 08:30 '2024-03-05 08:30:00'. A time field gives only the
  // time, even at midnight.
  const bool sinDia = momento.date() == QDate(1899, 12, 30);
  const bool conHora = momento.time() > QTime(0, 0);
  if (tipo == ds::ftTime || (sinDia && conHora)) return Entre_Comillas(momento.time().toString("HH:mm:ss"));
  if (tipo == ds::ftDate || !conHora) return Entre_Comillas(momento.date().toString("yyyy-MM-dd"));
  return Entre_Comillas(momento.toString("yyyy-MM-dd HH:mm:ss"));
}

bool Booleano_De(const QVariant& valor) {
  if (valor.typeId() == QMetaType::Bool) return valor.toBool();
  // Numbers are read through their text, so 1 is true and 0 false, but 2 is in neither list and is
  // refused.
  const QString texto = valor.toString().trimmed();
  for (const char* si : {"Sí", "Si", "True", "1", "S"}) {
    if (texto.compare(QString::fromUtf8(si), Qt::CaseInsensitive) == 0) return true;
  }
  for (const char* no : {"No", "False", "0", "N"}) {
    if (texto.compare(QString::fromUtf8(no), Qt::CaseInsensitive) == 0) return false;
  }
  Rechazar(valor, "un valor de sí o no");
}

void Exigir_Campo_Datos(const tCampoSql& campo) {
  if (campo.Nombre.empty()) throw EErrorModoGrid("La columna no está enlazada a ningún campo.");
  // The conditions are applied to the table itself, where lookup and calculated fields have no
  // column.
  if (campo.Clase != ds::fkData) {
    throw EErrorModoGrid("El campo \"" + campo.Nombre + "\" no está en la tabla y no puede filtrarse en ella.");
  }
}

std::string Condicion_Sql(const TFilterCondition& condicion, const tCampoSql& campo) {
  Exigir_Campo_Datos(campo);
  const std::string nombre = Nombre_Campo_Sql(campo.Nombre);
  const bool vacio = !condicion.Value.isValid() || condicion.Value.isNull() ||
                     (condicion.Value.typeId() == QMetaType::QString && condicion.Value.toString().isEmpty());
  // The brackets let a leading "not " negate both halves; without them it would reach only the IS
  // NULL part.
  const std::string esVacio =
      EsTexto(campo.Tipo) ? "(" + nombre + " IS NULL or " + nombre + " = '')" : nombre + " IS NULL";
  const auto literal = [&](const QVariant& v) { return Literal_Sql(v, campo.Tipo); };
  const auto comparar = [&](const char* op) { return nombre + " " + op + " " + literal(condicion.Value); };
  switch (condicion.Operator) {
    // Equal to nothing means blank, because in SQL a comparison with NULL is not true for any
    // record.
    case TFilterOperator::Equal: return vacio ? esVacio : comparar("=");
    case TFilterOperator::NotEqual: return vacio ? "not " + esVacio : comparar("<>");
    case TFilterOperator::Less: return comparar("<");
    case TFilterOperator::LessEqual: return comparar("<=");
    case TFilterOperator::Greater: return comparar(">");
    case TFilterOperator::GreaterEqual: return comparar(">=");
    case TFilterOperator::Like:
    case TFilterOperator::NotLike: {
      // The pattern's "%" and "_" are the user's; only quotes are data.
      const std::string patron = Texto_Sql(condicion.Value.toString().toUpper());
      return std::string(condicion.Operator == TFilterOperator::NotLike ? "not " : "") + "Upper(" + nombre +
             ") LIKE " + patron;
    }
    case TFilterOperator::Between:
    case TFilterOperator::NotBetween:
      return std::string(condicion.Operator == TFilterOperator::NotBetween ? "not " : "") + "(" + nombre +
             " BETWEEN " + literal(condicion.Value) + " AND " + literal(condicion.Value2) + ")";
    case TFilterOperator::IsBlank: return esVacio;
    case TFilterOperator::IsNotBlank: return "not " + esVacio;
  }
  throw EErrorModoGrid("Operador de filtro desconocido.");
}

// Each item gets its own brackets, so nested groups do not depend on the precedence of "and" and
// "or". An Or group of A = 1 and an And group of B = 2 and C = 3 gives "(A = 1) or ((B = 2) and (C
// = 3))".
std::string Nodo_Sql(const TFilterNode& nodo, const std::function<tCampoSql(int)>& campo) {
  if (!nodo.IsGroup) return Condicion_Sql(nodo.Condition, campo(nodo.Condition.Column));
  const bool o = nodo.Join == TFilterJoin::Or || nodo.Join == TFilterJoin::NotOr;
  std::string texto;
  for (const TFilterNode& item : nodo.Items) {
    // An empty group would otherwise leave "()" in the text, which is not valid SQL.
    if (item.IsGroup && item.IsEmpty()) continue;
    if (!texto.empty()) texto += o ? " or " : " and ";
    texto += "(" + Nodo_Sql(item, campo) + ")";
  }
  if (texto.empty()) return {};
  if (nodo.Join == TFilterJoin::NotAnd || nodo.Join == TFilterJoin::NotOr) return "not (" + texto + ")";
  return texto;
}

// The key fields of a field for a count of its non-empty values.
std::vector<std::string> Campos_Clave(const tCampoSql& campo) {
  std::vector<std::string> lista;
  // A lookup field has no column in the table, but its key fields do, so they stand for it.
  if (campo.Clase != ds::fkLookup) {
    lista.push_back(campo.Nombre);
    return lista;
  }
  Separar_Lista(campo.Claves, lista);
  std::erase_if(lista, [](const std::string& nombre) { return Recortar(nombre).empty(); });
  for (std::string& nombre : lista) nombre = Recortar(nombre);
  return lista;
}

std::string Con_Condicion(std::string sql, const std::string& condicion) {
  // The condition must come without its own "where"; a blank one leaves the statement selecting
  // every record.
  if (!Recortar(condicion).empty()) sql += "\r\nwhere " + condicion;
  return sql;
}

}  // namespace

// Leaves Tabla_Busqueda empty, even for a lookup; tModoGridConsulta::Campo_Columna fills it in.
tCampoSql Campo_Sql(const ds::TField& campo) {
  tCampoSql sql;
  sql.Nombre = campo.FieldName();
  sql.Tipo = campo.DataType();
  sql.Clase = campo.FieldKind();
  if (campo.FieldKind() == ds::fkLookup) {
    sql.Claves = campo.KeyFields;
    sql.Claves_Busqueda = campo.LookupKeyFields;
    sql.Campo_Resultado = campo.LookupResultField;
  }
  return sql;
}

// Only ASCII letters, digits and underscores, with no digit first, pass unquoted: Fecha_Alta stays
// as it is, while Año and 2Trimestre are quoted. An empty name goes to the quoting too.
std::string Nombre_Campo_Sql(const std::string& nombre) {
  bool simple = !nombre.empty() && !(nombre[0] >= '0' && nombre[0] <= '9');
  for (const char c : nombre) {
    simple = simple && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
  }
  return simple ? nombre : korvex::components::QuotedSqlName(nombre);
}

std::string Nombre_Funcion_Sql(int tipo) {
  switch (tipo & 0x7F) {
    // The mask drops the bits above the low seven, so 0x81 gives SUM just as 1 does. Sql_Totales
    // casts TSummaryKind to this number, so the cases must keep step with that enum; an empty
    // result means no total.
    case 1: return "SUM";
    case 2: return "MIN";
    case 3: return "MAX";
    case 4: return "Count";
    case 5: return "AVG";
    default: return {};
  }
}

std::string Literal_Sql(const QVariant& valor, TFieldType tipo) {
  // Tested before the type, so an empty value gives NULL for every field type instead of being
  // refused as a bad number or date.
  if (!valor.isValid() || valor.isNull()) return "NULL";
  if (tipo == ds::ftBoolean) return Booleano_De(valor) ? "TRUE" : "FALSE";
  if (EsEntero(tipo)) return Numero_Sql(valor, true);
  if (EsDecimal(tipo)) return Numero_Sql(valor, false);
  if (tipo == ds::ftDate || tipo == ds::ftTime || tipo == ds::ftDateTime || tipo == ds::ftTimeStamp) {
    return Fecha_Sql(valor, tipo);
  }
  if (EsTexto(tipo)) return Texto_Sql(valor.toString());
  // Reached by types with no literal form here, such as ftBlob and ftGraphic.
  throw EErrorModoGrid("Los valores de este tipo de campo no pueden compararse en la base de datos.");
}

std::string Condicion_Filtro_Sql(const platform::ui::grid::TGridFilter& filtro,
                                 const std::function<tCampoSql(int columna)>& campo) {
  // An empty text tells the callers to write no condition at all.
  if (!filtro.Filtering()) return {};
  return Nodo_Sql(filtro.AsTree(), campo);
}

std::string Orden_Sql(const std::vector<platform::ui::grid::TSortKey>& claves,
                      const std::function<tCampoSql(int columna)>& campo) {
  std::string orden;
  for (const auto& clave : claves) {
    const tCampoSql c = campo(clave.Column);
    if (c.Nombre.empty()) continue;
    if (!orden.empty()) orden += ", ";
    orden += Nombre_Campo_Sql(c.Nombre) + (clave.Order == Qt::AscendingOrder ? " ASC" : " DESC");
  }
  return orden;
}

std::string Orden_Lista_Campos(const std::string& lista) {
  std::vector<std::string> nombres;
  Separar_Lista(lista, nombres);
  std::string orden;
  for (const std::string& bruto : nombres) {
    const std::string nombre = Recortar(bruto);
    if (nombre.empty()) continue;
    // The first letter carries the direction: "Nombre" sorts ascending and "fecha" descending, as
    // does a name starting with a digit or an underscore. Ñ takes two bytes in UTF-8, so it is
    // tested as a prefix and not as one character.
    const bool ascendente = (nombre[0] >= 'A' && nombre[0] <= 'Z') || nombre.rfind("Ñ", 0) == 0;
    if (!orden.empty()) orden += ", ";
    orden += Nombre_Campo_Sql(nombre) + (ascendente ? " ASC" : " DESC");
  }
  return orden;
}

std::string Condicion_Vista_Sql(const std::vector<tClaveDetalle>& claves, const std::string& condicionFiltro) {
  std::string condicion;
  for (const tClaveDetalle& clave : claves) {
    Exigir_Campo_Datos(clave.Campo);
    if (!condicion.empty()) condicion += " and ";
    const std::string nombre = Nombre_Campo_Sql(clave.Campo.Nombre);
    // A null master value needs IS NULL, since "= NULL" would select no detail record.
    condicion += clave.Valor.isNull() || !clave.Valor.isValid()
                     ? nombre + " IS NULL"
                     : nombre + " = " + Literal_Sql(clave.Valor, clave.Campo.Tipo);
  }
  if (!Recortar(condicionFiltro).empty()) condicion += (condicion.empty() ? "" : " and ") + condicionFiltro;
  const size_t where = Minusculas(condicion).find("where ");
  if (where != std::string::npos) condicion.erase(where, 6);
  return condicion;
}

// "a = 1 or b = 2" joined with "c = 3" gives "(a = 1 or b = 2) and (c = 3)"; without the brackets
// the "and" would bind to b = 2 alone. If one side is blank, the other comes back unchanged.
std::string Unir_Condiciones(const std::string& primera, const std::string& segunda) {
  if (Recortar(primera).empty()) return segunda;
  if (Recortar(segunda).empty()) return primera;
  return "(" + primera + ") and (" + segunda + ")";
}

std::string Sql_Contar(const std::string& tabla, const std::string& condicion) {
  return Con_Condicion(std::string("select count(*) into ") + kTablaResultadoModoGrid + " from " + tabla, condicion);
}

// Puts the ordinary totals in one main statement and each count of non-empty values in its own.
// For the sum of Importe, a count of Nombre ignoring blanks and the maximum of Fecha, the sum is
// statement 0 field 0, the count statement 1 field 0, and the maximum statement 0 field 1.
tSqlTotales Sql_Totales(const std::vector<tElementoTotal>& elementos, const std::string& tabla,
                        const std::string& condicion, bool ignorarVacios) {
  tSqlTotales totales;
  std::string lista;
  int campos = 0;
  // Positions in Lecturas served by the main statement. They are kept apart because, until that
  // statement is inserted, the first separate count also has index 0.
  std::vector<size_t> enLaPrincipal;
  for (const tElementoTotal& e : elementos) {
    tSqlTotales::tLectura lectura;
    const bool recuento = e.Tipo == TSummaryKind::Count;
    const std::string funcion = Nombre_Funcion_Sql(static_cast<int>(e.Tipo));
    if (funcion.empty() || (!recuento && (e.Campo.Clase != ds::fkData || e.Campo.Nombre.empty()))) {
      // An element without a total still gets its entry, so that Lecturas keeps the positions of
      // elementos.
      totales.Lecturas.push_back(lectura);
      continue;
    }
    if (recuento && ignorarVacios && !e.Campo.Nombre.empty()) {
      // A count of the non-empty values of its own: the other totals stay
      // those of every record the view selects.
      std::string noVacios;
      // With several key fields, all of them must be filled in for a record to be counted.
      for (const std::string& clave : Campos_Clave(e.Campo)) {
        noVacios = Unir_Condiciones(noVacios, Nombre_Campo_Sql(clave) + " IS NOT NULL");
      }
      totales.Sentencias.push_back(Con_Condicion(std::string("Select Count(*) into ") + kTablaResultadoModoGrid +
                                                     " from " + tabla,
                                                 Unir_Condiciones(condicion, noVacios)));
      lectura.Sentencia = static_cast<int>(totales.Sentencias.size()) - 1;
      lectura.Campo = 0;
      totales.Lecturas.push_back(lectura);
      continue;
    }
    lista += recuento ? "Count(*), " : funcion + "(" + Nombre_Campo_Sql(e.Campo.Nombre) + "), ";
    lectura.Sentencia = 0;  // the main statement, placed first below
    lectura.Campo = campos++;
    enLaPrincipal.push_back(totales.Lecturas.size());
    totales.Lecturas.push_back(lectura);
  }
  if (campos > 0) {
    // Cuts off the ", " that follows the last total.
    lista.resize(lista.size() - 2);
    totales.Sentencias.insert(
        totales.Sentencias.begin(),
        Con_Condicion("Select " + lista + " into " + kTablaResultadoModoGrid + " from " + tabla, condicion));
    for (size_t i = 0; i < totales.Lecturas.size(); ++i) {
      const bool principal = std::find(enLaPrincipal.begin(), enLaPrincipal.end(), i) != enLaPrincipal.end();
      // The main statement now stands first, so each separate count has moved one place on;
      // entries without a statement are left alone.
      if (!principal && totales.Lecturas[i].Sentencia >= 0) ++totales.Lecturas[i].Sentencia;
    }
  }
  return totales;
}

std::string Sql_Valores_Filtro(const tCampoSql& campo, const std::string& tabla, const std::string& condicion) {
  // Memo, blob and graphic fields are read without DISTINCT, so their rows may repeat;
  // FilterValues drops the repeated entries.
  const std::string distinct =
      campo.Tipo == ds::ftMemo || campo.Tipo == ds::ftFmtMemo || campo.Tipo == ds::ftBlob || campo.Tipo == ds::ftGraphic
          ? ""
          : "DISTINCT ";
  std::string sql;
  if (campo.Clase == ds::fkLookup) {
    const std::vector<std::string> claves = Campos_Clave(campo);
    // The join below compares a single pair of fields, so a lookup with several keys, or with any
    // part of its description missing, gets no statement.
    if (claves.size() != 1 || Recortar(campo.Claves_Busqueda).empty() || campo.Tabla_Busqueda.empty() ||
        campo.Campo_Resultado.empty()) {
      return {};
    }
    const std::string clave = Nombre_Campo_Sql(claves[0]);
    // The outer join keeps keys that have no row in the lookup table; their second field comes
    // back null, and FilterValues then shows the key.
    sql = "select " + distinct + "a." + clave + ", b." + Nombre_Campo_Sql(campo.Campo_Resultado) + " into " +
          kTablaResultadoModoGrid + " from " + tabla + " as a left outer join " + campo.Tabla_Busqueda +
          " as b on (a." + clave + " = b." + Nombre_Campo_Sql(Recortar(campo.Claves_Busqueda)) + ")";
  } else if (campo.Clase == ds::fkData) {
    sql = "Select " + distinct + Nombre_Campo_Sql(campo.Nombre) + " into " + kTablaResultadoModoGrid + " from " +
          tabla;
  } else {
    // Fields of other kinds, such as calculated ones, have no column to read values from.
    return {};
  }
  return Con_Condicion(sql, condicion);
}

}  // namespace nrv
