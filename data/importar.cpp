/*
 * Merges tasks into the program's tasks table from two kinds of source: a file in the program's
 * own export format and a delimited text. An own-format file is first unpacked into the temporary
 * folder by Extraer_Fichero_Exportado, and tImportar then reads the tables left there;
 * tImportarTxt reads its text file directly, line by line. Both merges run inside En_Transaccion,
 * which commits only when the user accepts the report built from the shared counters. A failing
 * row is cancelled and counted while the rest go on, whereas an error outside the row loop undoes
 * the whole import. The temporary folder is removed at the end of either merge.
 */
#include "data/importar.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "data/config.h"
#include "data/copia_seguridad.h"
#include "data/estructura_bd.h"
#include "data/exportar.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"
#include "foundation/core/avisos.h"
#include "foundation/core/claves.h"
#include "foundation/core/cursor_espera.h"
#include "foundation/core/directorios_trabajo.h"
#include "foundation/core/fecha_hora.h"
#include "foundation/core/flujo_cifrado.h"
#include "foundation/core/rutas.h"
#include "foundation/core/textos.h"
#include "foundation/ui/error_handler.h"
#include "platform/os/codepage.h"

namespace fs = std::filesystem;
using korvex::components::GetDefaultSession;
using korvex::components::TKORVEXTable;
using platform::dataset::TDataSet;
using platform::dataset::TField;
using platform::dataset::TFieldValue;

namespace nrv {

namespace {

// Value of pFuncion that marks the history rows belonging to tasks; Filtro_Historial combines it
// with the task's key.
constexpr int kFuncionTareas = 3;

// Replaces only the first "%s" of the template; a template without one comes back unchanged.
std::string Con(const std::string& plantilla, const std::string& valor) {
  std::string texto = plantilla;
  const size_t s = texto.find("%s");
  if (s != std::string::npos) texto.replace(s, 2, valor);
  return texto;
}

// A table of the "Temp" folder (on this computer in every edition).
std::unique_ptr<TKORVEXTable> Tabla_Temp(const std::string& nombre) {
  auto tabla = std::make_unique<TKORVEXTable>();
  // The default session is the one that receives the table password during extraction, so these
  // tables must be opened through it.
  tabla->SetSessionName(GetDefaultSession().SessionName());
  tabla->SetDatabaseName(Directorio_Temp());
  tabla->SetTableName(nombre);
  return tabla;
}

// Looks for the table's data file, its extension compared without case. The import uses it to tell
// which optional tables the export brought.
bool Existe_Tabla_Temp(const std::string& nombre) {
  for (const std::string& f : Ficheros_Tabla(Directorio_Temp(), nombre)) {
    if (Mayusculas(fs::path(f).extension().string()) == ".DAT") return true;
  }
  return false;
}

// Called from exception handlers, so its own failures are swallowed to keep the first error. Null
// is accepted because the history tables exist only when the export has history.
void Cancelar_Pendiente(TDataSet* d) {
  if (!d) return;
  try {
    if (d->State() == platform::dataset::dsEdit || d->State() == platform::dataset::dsInsert) d->Cancel();
  } catch (...) {
  }
}

// The matching task edited, or a new one appended; false (counted as
// rejected) when it exists and may not be modified.
bool Editar_O_Anadir(TDataSet& tareas, bool existe, bool modificar, tCuentasImportacion& cuentas) {
  // On true the data set is left in edit or insert state and the caller must fill and post it. For
  // an existing task, Edit works on the current record, so the Locate that found it must come
  // immediately before.
  if (existe && !modificar) {
    ++cuentas.Rechazados;
    return false;
  }
  if (existe) {
    tareas.Edit();
  } else {
    tareas.Append();
  }
  return true;
}

// Walks the data set as currently filtered, so only rows that pass the filter count. The cursor
// ends past the last row.
int Contar(TDataSet& d) {
  int n = 0;
  for (d.First(); !d.Eof(); d.Next()) ++n;
  return n;
}

// For key 25 this gives "(pFuncion = 3) and (pRegistro = 25)". Both conditions are needed because
// the history key is paired with a module code.
std::string Filtro_Historial(int64_t clave) {
  return "(pFuncion = " + std::to_string(kFuncionTareas) + ") and (pRegistro = " + std::to_string(clave) + ")";
}

// Replaces any earlier filter and leaves the new one active after returning; the history merge and
// the later row count depend on that.
void Filtrar(TDataSet& d, const std::string& filtro) {
  d.SetFiltered(false);
  d.SetFilter(filtro);
  d.SetFiltered(true);
}

// The report; true when the user keeps the changes.
bool Informe(const tCuentasImportacion& c, bool texto) {
  tServicioAvisos& avisos = Servicio_Avisos();
  std::string cuentas = "Número de registros insertados: " + std::to_string(c.Insertados) +
                        "\rNúmero de registros modificados: " + std::to_string(c.Modificados) +
                        "\r\rNúmero de modificaciones rechazadas: " + std::to_string(c.Rechazados);
  if (texto) {
    cuentas += "\rNúmero de errores de formato en el texto: " + std::to_string(c.ErroresFormato) +
               "\rNúmero de errores al grabar datos: " + std::to_string(c.ErroresGrabacion);
  } else {
    cuentas += "\rNúmero de errores encontrados: " + std::to_string(c.Errores);
  }
  // The user is asked only when at least one task was inserted or modified. Otherwise the result
  // is false and the caller rolls back, which also undoes event types added for tasks that were
  // then rejected.
  if (c.Insertados + c.Modificados != 0)
    return avisos.Preguntar("", cuentas + "\r\r¿Desea hacer efectivos los cambios de la importación?", false,
                            taConfirmacion, baSiNo);
  // Format errors get their own advice only when no row got through; with some accepted rows they
  // appear just as a count in the question above.
  if (texto && c.ErroresFormato > 0) {
    avisos.Mostrar("", cuentas + "\r\rHay errores de formato en el texto; revise los campos que ha seleccionado, el "
                                 "orden de los mismos así como los caracteres delimitadores y vuelva a intentarlo.\r\r"
                                 "No se ha realizado ningún cambio en la base de datos.",
                   taAtencion);
  } else {
    avisos.Mostrar("", cuentas + "\r\rNo se ha realizado ningún cambio en la base de datos.", taAtencion);
  }
  return false;
}

void Error_Importacion(const std::string& mensaje, const std::string& archivo) {
  Servicio_Avisos().Mostrar("", "Se ha producido este error:\r\r" + mensaje +
                                    "\r\rdurante la importación del siguiente fichero:\r\r" + archivo +
                                    "\r\rNo se ha realizado ningún cambio en la base de datos.",
                            taError);
}

// Runs the merge `trabajo` in a transaction on the module's database, shows
// the report and commits or rolls back. True when the changes were kept.
bool En_Transaccion(TFormModuloDatos& modulo, const std::string& archivo, const tCuentasImportacion& cuentas,
                    bool texto, const std::function<void()>& trabajo) {
  // The counters come by reference and are read by the report after the work has filled them. The
  // transaction stays open while the user answers, so the decision covers all the rows written.
  korvex::components::TKORVEXDatabase& base = *modulo.DbBds;
  bool enTransaccion = false;
  try {
    base.StartTransaction();
    enTransaccion = true;
    trabajo();
    const bool guardar = Informe(cuentas, texto);
    // From here the transaction is being ended by Commit or Rollback, so the handler must not roll
    // it back again. An exception in the work or in the report still finds the flag set.
    enTransaccion = false;
    if (guardar) {
      base.Commit(true);
      return true;
    }
    base.Rollback();
    return false;
  } catch (const std::exception& error) {
    if (enTransaccion) {
      // A failing rollback is swallowed so that the message below still shows the error that
      // stopped the import.
      try {
        base.Rollback();
      } catch (...) {
      }
    }
    Error_Importacion(error.what(), archivo);
    return false;
  }
}

}  // namespace

// ---- Delimited text

std::vector<std::string> Separar_Valores_Linea(const std::string& linea, char separador, char delimitador) {
  // With ';' and '"', the line "a;b";c gives two values, a;b and c, because the separator inside
  // the delimiters does not split. A separator at the end of the line adds no empty value: a;b;
  // gives two values, not three. Splitting stops at kMaxValoresLinea and the remainder is dropped.
  std::vector<std::string> valores;
  size_t pos = 0;
  while (pos < linea.size() && static_cast<int>(valores.size()) < kMaxValoresLinea) {
    std::string valor;
    size_t siguiente;  // where the rest begins after the value and its separator
    if (delimitador != 0 && linea[pos] == delimitador) {
      const std::string fin{delimitador, separador};
      // A delimited value ends at a delimiter directly followed by the separator. The search
      // starts after the opening delimiter, so an empty value such as "";x closes at its second
      // character.
      size_t cierre = linea.find(fin, pos + 1);
      // Without such a pair this is the last value and takes the rest of the line; its closing
      // delimiter, if present, is removed further down.
      if (cierre == std::string::npos) {
        valor = linea.substr(pos);
        siguiente = linea.size();
      } else {
        valor = linea.substr(pos, cierre + 1 - pos);
        // Skips both the closing delimiter and the separator.
        siguiente = cierre + 2;
      }
    } else {
      const size_t s = linea.find(separador, pos);
      if (s == std::string::npos) {
        valor = linea.substr(pos);
        siguiente = linea.size();
      } else {
        valor = linea.substr(pos, s - pos);
        siguiente = s + 1;
      }
    }
    // At least two characters are required so that a lone delimiter is not taken for both the
    // opening and the closing one.
    if (delimitador != 0 && valor.size() >= 2 && valor.front() == delimitador && valor.back() == delimitador) {
      valor = valor.substr(1, valor.size() - 2);
      // The text writer doubles a delimiter inside a value.
      const std::string doble{delimitador, delimitador};
      // The search resumes one position after the delimiter that was kept, so each pair shrinks to
      // one: four in a row become two, not one.
      for (size_t d = valor.find(doble); d != std::string::npos; d = valor.find(doble, d + 1)) valor.erase(d, 1);
    }
    valores.push_back(std::move(valor));
    pos = siguiente;
  }
  return valores;
}

// Anything not recognised as true reads as false, including misspellings. The fixed words are
// compared after raising only ASCII letters; the last comparison accepts the program's own word
// for yes in either case.
bool Leer_Booleano_Texto(const std::string& valor) {
  std::string v = valor;
  for (char& c : v) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const char* cierto : {"T", "TRUE", "Y", "YES", "S", "SI"}) {
    if (v == cierto) return true;
  }
  return Mayusculas(valor) == Mayusculas(ListaSiNo.front());
}

// The position in ListaTiposTarea is the number stored in the task. An unknown name gives -1,
// which Rellenar writes as it is.
int Leer_Tipo_Tarea(const std::string& valor) {
  for (size_t i = 0; i < ListaTiposTarea.size(); ++i) {
    if (Mayusculas(ListaTiposTarea[i]) == Mayusculas(valor)) return static_cast<int>(i);
  }
  return -1;
}

// ---- Extraction

bool Extraer_Fichero_Exportado(const std::string& archivo, const std::string& tablaModulo,
                               const std::string& nombreModulo, tConfiguracion& configuracion,
                               const std::function<std::optional<std::string>(const std::string&)>& pedir,
                               const TProgressEvent& progreso, const std::function<void()>& procesarMensajes) {
  tServicioAvisos& avisos = Servicio_Avisos();
  const std::string kTituloAcceso = "Acceso a fichero exportado";
  // Common exit for failures: it empties the temporary folder before showing the message, so no
  // partly extracted table remains for a later import.
  const auto fallo = [&] {
    Vaciar_Directorio_Temp();
    avisos.Mostrar("", "No se han podido extraer los datos contenidos en el siguiente fichero:\r\r" + archivo,
                   taError);
    return false;
  };
  Crear_Directorio_Temp();
  tCursorEspera espera;
  try {
    // This first read has no password and serves to learn whether the file exists, whether it is
    // encrypted and whether it carries the old form of password.
    tInfoCopia info = Leer_Info_Copia(archivo, {}, ".dat");
    if (!info.Existe) return fallo();
    tAperturaCopia apertura;
    if (info.Cifrada) {
      apertura.Palabra = Palabra_Correcta_Archivo(
          configuracion, pedir, kTituloAcceso,
          [&](const std::string& p) { return Clave_Fichero_Cifrado_Correcta(archivo, p); }, "");
      // No password means the request was given up, so the function ends without an error message;
      // nothing has been extracted yet.
      if (!apertura.Palabra) return false;
      // Read again with the accepted password, since the title checked below is taken from this
      // result.
      info = Leer_Info_Copia(archivo, apertura.Palabra, ".dat");
    } else if (!info.ClaveAntigua.empty()) {
      // The old form: the password's old stored form follows the title.
      if (!Palabra_Correcta_Archivo(
              configuracion, pedir, kTituloAcceso,
              [&](const std::string& p) { return Forma_Antigua_Clave(p) == info.ClaveAntigua; }, ""))
        return false;
      apertura.ClaveAntigua = info.ClaveAntigua;
    }
    // The title without its extension is the table name: "Tabla.dat" gives "Tabla". A title with
    // no dot is taken whole, since find then returns npos.
    const std::string tabla = info.Titulo.substr(0, info.Titulo.find('.'));
    if (info.Titulo.empty()) return fallo();
    // The title is in code page 1252 and the program's texts are UTF-8, so it is converted before
    // comparing. Checking the table here avoids extracting data that belongs to another module.
    if (Mayusculas(platform::os::Cp1252ToUtf8(tabla)) != Mayusculas(tablaModulo)) {
      avisos.Mostrar("", "El fichero \"" + archivo + "\" no contiene datos de la función \"" + nombreModulo + "\"",
                     taError);
      return false;
    }
    if (!Extraer_Archivo(archivo, Directorio_Temp(), apertura, progreso, procesarMensajes)) return fallo();
    // An extraction that reports success must still have left the module's table behind, because
    // the import opens it by name.
    if (!Existe_Tabla_Temp(tablaModulo)) return fallo();
    // The password has to be in the session before the extracted tables are touched by the
    // structure step and later by the import.
    GetDefaultSession().AddPassword(Clave_Tablas());
    // A non-empty result counts as a failure and the extracted tables are discarded.
    if (!Cambiar_Estructura_Bds(Directorio_Temp(), false, false, {}).empty()) return fallo();
    return true;
  } catch (const std::exception& error) {
    Registrar_Error(QString::fromStdString("Extracción de " + archivo + ": " + error.what()));
    return fallo();
  }
}

// ---- Own-format import

tImportar::tImportar(std::string archivo, tBarraProgreso* barra, bool modificar, TDataSet& /*dataSet*/,
                     std::string tabla, TFormModuloDatos& modulo)
    : archivo_(std::move(archivo)), barra_(barra), modificar_(modificar), tabla_(std::move(tabla)), modulo_(modulo) {}

// Expects the extracted tables to be already in the temporary folder, and removes them whether the
// import is kept, refused or fails. To run it again the file must be extracted again. True only
// when the user kept the changes.
bool tImportar::Importar() {
  cuentas_ = {};
  if (barra_) barra_->Fijar_Maximo(0);
  if (Mayusculas(tabla_) != Mayusculas(kTablaExportacion)) {
    Servicio_Avisos().Mostrar("", Con(kSinInformacionImportacion, archivo_), taError);
    Borrar_Directorio_Temp();
    return false;
  }
  tCursorEspera espera;
  std::unique_ptr<TKORVEXTable> tareas, origen, eventos, eventosOrigen, historial, grupos, historialOrigen,
      gruposOrigen;
  bool hecho = false;
  try {
    tareas = Tabla_Programa(modulo_, kTablaExportacion);
    eventos = Tabla_Programa(modulo_, "BdEventosImg");
    origen = Tabla_Temp(kTablaExportacion);
    tareas->Open();
    eventos->Open();
    origen->Open();
    // Event types are optional in an export; without this table the imported tasks end up with no
    // event.
    if (Existe_Tabla_Temp("BdEventosImg")) {
      eventosOrigen = Tabla_Temp("BdEventosImg");
      eventosOrigen->Open();
    }
    int32_t ultimoGrupo = 0;
    if (Existe_Tabla_Temp("BdHistorial")) {
      historial = Tabla_Programa(modulo_, "BdHistorial");
      grupos = Tabla_Programa(modulo_, "BdHistorialGrupos");
      historialOrigen = Tabla_Temp("BdHistorial");
      gruposOrigen = Tabla_Temp("BdHistorialGrupos");
      historial->Open();
      grupos->Open();
      historialOrigen->Open();
      gruposOrigen->Open();
      // Kept in memory and raised before each new group: if the last number is 7, the first group
      // added gets 8 and the next 9.
      ultimoGrupo = modulo_.Ultimo_Id_Tabla(*grupos);
    }

    // The program's event type for the extracted one (added when the
    // program has none of that name); nothing for none.
    const auto evento_programa = [&](const TField& pEvento) -> std::optional<int64_t> {
      if (!eventosOrigen || pEvento.IsNull()) return std::nullopt;
      // The task holds the key its event had in the exporting database, which may mean another
      // event here. The key is therefore used only to find the name, and the name is what is
      // matched in the program.
      if (!eventosOrigen->Locate("IdRegistro", {TFieldValue(pEvento.AsInteger())})) return std::nullopt;
      const std::string nombre = eventosOrigen->FieldByName("sEvento").AsString();
      if (!eventos->Locate("sEvento", {TFieldValue(nombre)}, platform::dataset::loCaseInsensitive)) {
        eventos->Append();
        Copiar_Campos_Datos(*eventosOrigen, *eventos);
        eventos->Post();
      }
      // Valid for both cases: the current record is either the one Locate found or the one just
      // posted.
      return eventos->FieldByName("IdRegistro").AsInteger();
    };

    // The extracted task's history into the program's task `clave`; the
    // number of rows added.
    const auto fusionar_historial = [&](int64_t claveOrigen, int64_t clave) {
      int anadidas = 0;
      // Both sides are limited to one task, so the duplicate search below compares only rows of
      // that task. The filter on the program's table is still in place when the caller counts its
      // rows.
      Filtrar(*historialOrigen, Filtro_Historial(claveOrigen));
      Filtrar(*historial, Filtro_Historial(clave));
      for (historialOrigen->First(); !historialOrigen->Eof(); historialOrigen->Next()) {
        const TField& pGrupo = historialOrigen->FieldByName("pGrupo");
        std::optional<std::string> nombreGrupo;
        if (!pGrupo.IsNull() && gruposOrigen->Locate("IdGrupo", {TFieldValue(pGrupo.AsInteger())}))
          nombreGrupo = gruposOrigen->FieldByName("Grupo").AsString();
        TFieldValue grupo;  // null: no group
        bool nueva = false;
        // Groups are matched by name, as the export's group numbers mean nothing here. A missing
        // group is created with the next number.
        if (nombreGrupo &&
            !grupos->Locate("Grupo", {TFieldValue(*nombreGrupo)}, platform::dataset::loCaseInsensitive)) {
          ++ultimoGrupo;
          grupos->Append();
          grupos->FieldByName("Grupo").SetAsString(*nombreGrupo);
          grupos->FieldByName("IdGrupo").SetAsInteger(ultimoGrupo);
          grupos->FieldByName("IdGrupoAnt").SetAsInteger(ultimoGrupo);
          grupos->Post();
          grupo = TFieldValue(static_cast<int64_t>(ultimoGrupo));
          // No existing row can belong to a group created just now, so the duplicate search is
          // skipped.
          nueva = true;
        } else if (nombreGrupo) {
          grupo = TFieldValue(grupos->FieldByName("IdGrupo").AsInteger());
        }
        if (!nueva) {
          // A history row is a duplicate when date, group and description coincide, text without
          // regard to case. This makes importing the same file twice add no history the second
          // time.
          nueva = !historial->Locate("Fecha;pGrupo;sDescripcion",
                                     {historialOrigen->FieldByName("Fecha").Value(), grupo,
                                      historialOrigen->FieldByName("sDescripcion").Value()},
                                     platform::dataset::loCaseInsensitive);
        }
        if (!nueva) continue;
        historial->Append();
        Copiar_Campos_Datos(*historialOrigen, *historial);
        // Group and task keys must be set after the copy, which brings the values of the exporting
        // database.
        historial->FieldByName("pGrupo").SetValue(grupo);
        historial->FieldByName("pRegistro").SetAsInteger(clave);
        historial->Post();
        ++anadidas;
      }
      return anadidas;
    };

    hecho = En_Transaccion(modulo_, archivo_, cuentas_, false, [&] {
      int total = 0;
      // A separate pass gives the progress bar its maximum before the first task is handled.
      for (origen->First(); !origen->Eof(); origen->Next()) ++total;
      if (barra_) barra_->Fijar_Maximo(total);
      for (origen->First(); !origen->Eof(); origen->Next()) {
        if (barra_) barra_->Avanzar();
        // One failing task is counted and skipped without stopping the loop; rows already posted
        // stay in the transaction until the user decides.
        try {
          const std::optional<int64_t> evento = evento_programa(origen->FieldByName("pEvento"));
          // Date and description together identify a task. If the export holds the same pair
          // twice, the second row finds the one just inserted and is modified or rejected like any
          // existing task.
          const bool existe = tareas->Locate(
              "FechaClave;Descripcion",
              {origen->FieldByName("FechaClave").Value(), origen->FieldByName("Descripcion").Value()},
              platform::dataset::loCaseInsensitive);
          if (!Editar_O_Anadir(*tareas, existe, modificar_, cuentas_)) continue;
          // The history count is the program's own: it is counted below.
          Copiar_Campos_Datos(*origen, *tareas, {"NumHistoriales"});
          // Replaces the copied event key with the program's own. When the export gives no usable
          // event the field is cleared, even in a task that had one.
          if (evento) {
            tareas->FieldByName("pEvento").SetAsInteger(*evento);
          } else {
            tareas->FieldByName("pEvento").Clear();
          }
          // A modified task keeps its count; a new one starts at zero and is corrected below if
          // history rows are added.
          if (!existe) tareas->FieldByName("NumHistoriales").SetAsInteger(0);
          tareas->FieldByName("FechaModif").SetAsDateTime(Now());
          tareas->Post();
          // The key is read after posting, when a new task's record is complete; the history rows
          // are tied to it.
          const int64_t clave = tareas->FieldByName("IdRegistro").AsInteger();
          const TField& numOrigen = origen->FieldByName("NumHistoriales");
          if (historial && !numOrigen.IsNull() && numOrigen.AsInteger() > 0 &&
              fusionar_historial(origen->FieldByName("IdRegistro").AsInteger(), clave) > 0) {
            // Counts old and new rows together. With 2 rows in the program and 3 in the export,
            // one of them a duplicate, 2 are added and the count becomes 4.
            const int filas = Contar(*historial);
            // Located again by key so that the count is written to this very task, whatever record
            // is current after the first Post.
            if (!tareas->Locate("IdRegistro", {TFieldValue(clave)})) throw platform::Exception("Tarea perdida");
            tareas->Edit();
            tareas->FieldByName("NumHistoriales").SetAsInteger(filas);
            tareas->Post();
          }
          // Counted last, so a task whose history fails is reported as an error and not also as
          // inserted or modified.
          if (existe) {
            ++cuentas_.Modificados;
          } else {
            ++cuentas_.Insertados;
          }
        } catch (const std::exception& error) {
          // The error may have left any of the four program tables in edit or insert state, and
          // the next task needs them free.
          for (TKORVEXTable* t : {tareas.get(), eventos.get(), historial.get(), grupos.get()}) Cancelar_Pendiente(t);
          Registrar_Error(QString::fromStdString("Importación de " + archivo_ + ": " + error.what()));
          ++cuentas_.Errores;
        }
      }
    });
  } catch (const std::exception& error) {
    // Reached when a table cannot be opened or prepared; errors inside the transaction have
    // already been reported by En_Transaccion.
    Error_Importacion(error.what(), archivo_);
    hecho = false;
  }
  // The tables must be closed before their files in the temporary folder are deleted. Each close
  // is tried separately so that one failure does not leave the others open.
  for (auto* t : {origen.get(), eventosOrigen.get(), historialOrigen.get(), gruposOrigen.get(), tareas.get(),
                  eventos.get(), historial.get(), grupos.get()}) {
    if (!t) continue;
    try {
      t->Close();
    } catch (...) {
    }
  }
  origen.reset();
  eventosOrigen.reset();
  historialOrigen.reset();
  gruposOrigen.reset();
  try {
    Borrar_Tablas_Directorio(Directorio_Temp());
  } catch (...) {
  }
  Borrar_Directorio_Temp();
  return hecho;
}

// ---- Text import

tImportarTxt::tImportarTxt(TDataSet& /*dataSet*/, tBarraProgreso* barra, std::vector<tCampoLista> campos,
                           bool modificar, bool ignorarPrimeraLinea, char delimitador, char separador,
                           int numLineas, std::string archivo, std::string tabla, TFormModuloDatos& modulo)
    : barra_(barra),
      campos_(std::move(campos)),
      modificar_(modificar),
      ignorarPrimeraLinea_(ignorarPrimeraLinea),
      delimitador_(delimitador),
      separador_(separador),
      numLineas_(numLineas),
      archivo_(std::move(archivo)),
      tabla_(std::move(tabla)),
      modulo_(modulo) {}

// Values and fields are paired by position; surplus ones on either side are ignored. The record
// must already be in edit or insert state, and posting is left to the caller.
void tImportarTxt::Rellenar(TDataSet& tarea, const std::vector<std::string>& valores) const {
  for (size_t i = 0; i < valores.size() && i < campos_.size(); ++i) {
    // An empty value writes nothing, so a modified task keeps what it had in that field.
    if (valores[i].empty() || !campos_[i].Campo) continue;
    // Only fields the tasks table has are written.
    TField* campo = tarea.FindField(campos_[i].Campo->FieldName());
    if (!campo || campo->FieldKind() != platform::dataset::fkData) continue;
    if (campo->DataType() == platform::dataset::ftBoolean) {
      campo->SetAsBoolean(Leer_Booleano_Texto(valores[i]));
    } else if (Mayusculas(campo->FieldName()) == "TIPO") {
      campo->SetAsInteger(Leer_Tipo_Tarea(valores[i]));
    } else {
      campo->SetAsString(valores[i]);
    }
  }
  // The day the task was noted: today when the text gives none.
  TField& anotada = tarea.FieldByName("FechaIntro");
  // Checked after the values are written, so a date from the text, or one already in an existing
  // task, is respected.
  if (anotada.IsNull()) anotada.SetAsDateTime(Date());
  tarea.FieldByName("FechaModif").SetAsDateTime(Now());
}

// Reads the text once from start to end and matches tasks by description alone, unlike the
// own-format import, which also uses the date. True only when the user kept the changes.
bool tImportarTxt::Importar() {
  cuentas_ = {};
  if (barra_) barra_->Fijar_Maximo(0);
  if (Mayusculas(tabla_) != Mayusculas(kTablaExportacion)) {
    Servicio_Avisos().Mostrar("", Con(kSinInformacionImportacion, archivo_), taError);
    return false;
  }
  // Position of the description among the chosen fields, -1 when absent. It is required because it
  // is the key for finding existing tasks; if chosen twice, the last position counts.
  int clave = -1;
  for (size_t i = 0; i < campos_.size(); ++i) {
    if (campos_[i].Campo && Mayusculas(campos_[i].Campo->FieldName()) == "DESCRIPCION") clave = static_cast<int>(i);
  }
  tCursorEspera espera;
  bool hecho = false;
  std::unique_ptr<TKORVEXTable> tareas;
  try {
    if (clave < 0) throw platform::Exception("Falta el campo \"Descripción\" entre los campos importados");
    std::ifstream fichero(archivo_, std::ios::binary);
    if (!fichero) throw platform::Exception("No se puede abrir el fichero \"" + archivo_ + "\"");
    tareas = Tabla_Programa(modulo_, kTablaExportacion);
    // The task rules of the module's task query: the list date and the
    // planners' span follow the imported dates; stamps.
    tareas->BeforePost = [this](TDataSet& d) { modulo_.QryTareasBeforePost(d); };
    tareas->Open();
    hecho = En_Transaccion(modulo_, archivo_, cuentas_, true, [&] {
      if (barra_) barra_->Fijar_Maximo(numLineas_);
      std::string linea;
      bool primera = true;
      while (std::getline(fichero, linea)) {
        if (barra_) barra_->Avanzar();
        // The file is opened in binary mode, so a line ending in CR LF keeps its CR after getline;
        // left there, it would become part of the last value.
        if (!linea.empty() && linea.back() == '\r') linea.pop_back();
        if (primera && ignorarPrimeraLinea_) {
          primera = false;
          continue;
        }
        primera = false;
        try {
          const std::vector<std::string> valores =
              Separar_Valores_Linea(platform::os::Cp1252ToUtf8(linea), separador_, delimitador_);
          // One value fewer than the fields is accepted, because the splitter returns no value for
          // an empty last column. With 4 fields, 3 values pass and 2 count as a format error.
          if (valores.size() + 1 < campos_.size()) {
            ++cuentas_.ErroresFormato;
            continue;
          }
          // When the description is the last field and its value is the missing one, it is taken
          // as empty.
          const std::string descripcion = static_cast<size_t>(clave) < valores.size() ? valores[clave] : "";
          const bool existe =
              tareas->Locate("Descripcion", {TFieldValue(descripcion)}, platform::dataset::loCaseInsensitive);
          if (!Editar_O_Anadir(*tareas, existe, modificar_, cuentas_)) continue;
          Rellenar(*tareas, valores);
          tareas->Tag = 1;
          tareas->Post();
          if (existe) {
            ++cuentas_.Modificados;
          } else {
            ++cuentas_.Insertados;
          }
        } catch (const std::exception& error) {
          // Frees the table from the unfinished edit or insert so that the next line can be
          // processed.
          Cancelar_Pendiente(tareas.get());
          Registrar_Error(QString::fromStdString("Importación de " + archivo_ + ": " + error.what()));
          ++cuentas_.ErroresGrabacion;
        }
      }
    });
  } catch (const std::exception& error) {
    Error_Importacion(error.what(), archivo_);
    hecho = false;
  }
  // The table is still null when the description field was missing or the text file could not be
  // opened.
  if (tareas) {
    try {
      tareas->Close();
    } catch (...) {
    }
  }
  Borrar_Directorio_Temp();
  return hecho;
}

}  // namespace nrv
