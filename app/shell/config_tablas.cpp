/*
 * Stores control layouts as rows of BdConfig and applies them again. TConfigTablas does the work
 * on text items, and tAlmacenConfigBd turns a widget into a form name and items before calling it.
 * Each routine goes through a local tTablaConfig: locate the row by its five-part key, edit or
 * append it, then post the layout text or cancel. Restoring the last layout first makes sure a
 * default row exists, because that row is the fallback when the stored layout is refused or no
 * longer fits. The routines share no open table or cursor, so each one positions its own row
 * before reading or writing.
 */
#include "app/shell/config_tablas.h"

#include <memory>
#include <stdexcept>

#include <QApplication>
#include <QMainWindow>
#include <QString>
#include <QWidget>

#include "data/modulo_datos.h"
#include "engine/components/korvex_table.h"
#include "foundation/core/avisos.h"
#include "foundation/core/textos_fecha.h"
#include "foundation/ui/error_handler.h"
#include "gridhelpers/info_cxgrid.h"

namespace nrv {

namespace {

using korvex::components::TKORVEXTable;
using platform::dataset::TFieldValue;

// The order here must match the value list built in Localizar, since Locate pairs fields and
// values by position.
constexpr const char* kClaves = "pUsuario;sForm;fUsuario;sComponente;sNombre";

// Replaces only the first %s; a pattern without one comes back unchanged. The inserted text is not
// scanned again, so a title that itself contains %s is shown as it is.
std::string Formato(const char* patron, const std::string& texto) {
  std::string resultado = patron;
  const size_t at = resultado.find("%s");
  if (at != std::string::npos) resultado.replace(at, 2, texto);
  return resultado;
}

// The routines' own table on BdConfig, open; closed when it goes.
class tTablaConfig {
 public:
  // Session and database must be named before Open. If Open throws, the exception reaches the
  // routine that declared the object, and the destructor does not run.
  tTablaConfig() {
    tabla_.SetSessionName(NombreSesionBds);
    tabla_.SetDatabaseName(NombreBaseDatosBds);
    tabla_.SetTableName("BdConfig");
    tabla_.Open();
  }
  ~tTablaConfig() {
    try {
      // An edit or append left halfway by an exception is dropped before closing. The Active test
      // keeps Cancel away from a table that is not open, whose state is not dsBrowse either.
      // Nothing may leave a destructor, hence the catch-all.
      if (tabla_.State() != platform::dataset::dsBrowse && tabla_.Active()) tabla_.Cancel();
      tabla_.Close();
    } catch (...) {
    }
  }
  TKORVEXTable& operator*() { return tabla_; }
  TKORVEXTable* operator->() { return &tabla_; }
  // The restoring routines test this too, although they only read, so a read-only table leaves the
  // controls as they are.
  bool Escribible() const { return tabla_.CanModify() && !tabla_.ReadOnly(); }
  // On success the cursor stays on the row found, and Num_Campos, Texto and Guardar then work on
  // that row. The case-insensitive search makes "ventas" and "Ventas" the same name.
  bool Localizar(int usuario, const std::string& form, bool nombrada, const std::string& componente,
                 const std::string& nombre) {
    return tabla_.Locate(kClaves,
                         {TFieldValue(static_cast<int64_t>(usuario)), TFieldValue(form), TFieldValue(nombrada),
                          TFieldValue(componente), TFieldValue(nombre)},
                         platform::dataset::loCaseInsensitive);
  }
  // Leaves the new row unposted. The caller must end with Guardar, which posts or cancels it.
  // fBorrar is written as false because Nombradas skips rows where it is true.
  void Anadir(int usuario, const std::string& form, bool nombrada, const std::string& componente,
              const std::string& nombre, int numCampos) {
    tabla_.Append();
    tabla_.FieldByName("pUsuario").SetAsInteger(usuario);
    tabla_.FieldByName("sForm").SetAsString(form);
    tabla_.FieldByName("fUsuario").SetAsBoolean(nombrada);
    tabla_.FieldByName("fBorrar").SetAsBoolean(false);
    tabla_.FieldByName("sComponente").SetAsString(componente);
    tabla_.FieldByName("sNombre").SetAsString(nombre);
    tabla_.FieldByName("NumCampos").SetAsInteger(numCampos);
  }
  // A null count reads as 0, so it differs from that of a control with items: the default row is
  // then rewritten and the last layout is not applied.
  int Num_Campos() const {
    const auto& campo = tabla_.FieldByName("NumCampos");
    return campo.IsNull() ? 0 : static_cast<int>(campo.AsInteger());
  }
  // The layout text of the item into the positioned row, posted; a control
  // that wrote nothing leaves the row as it was.
  void Guardar(const tElementoConfig& item) {
    // Needs an Edit or Anadir in progress. Cancel also discards a row just appended, so an item
    // without text never creates an empty row.
    const QString texto = item.Texto ? item.Texto() : QString();
    if (texto.isEmpty()) {
      tabla_.Cancel();
      return;
    }
    tabla_.FieldByName("bConfig").SetAsString(texto.toStdString());
    tabla_.Post();
  }
  QString Texto() const { return QString::fromStdString(tabla_.FieldByName("bConfig").AsString()); }

 private:
  TKORVEXTable tabla_;
};

// Items marked Grafico store 0, and the routines that compare counts leave them out of the
// comparison.
int Cuenta(const tElementoConfig& item) { return item.Grafico ? 0 : item.NumCampos; }

// Applies the positioned row to the item; false when it holds no layout.
bool Aplicar(tTablaConfig& t, const tElementoConfig& item) {
  // An empty text counts as success, so callers show no error and do not fall back. False means
  // the item has no Aplicar function or that function refused the text.
  const QString texto = t.Texto();
  if (texto.isEmpty()) return true;  // nothing stored: the control stays as it is
  return item.Aplicar && item.Aplicar(texto);
}

// Logs the text before showing it, so the log already has the entry while the message is on
// screen.
void Mostrar_Error(const std::string& texto) {
  Registrar_Error(QString::fromStdString(texto));
  Servicio_Avisos().Mostrar("Error", texto, taError);
}

// Applies the "Defecto" row; a failure is only shown.
void Aplicar_Defecto(tTablaConfig& t, const std::string& form, const tElementoConfig& item, int usuario,
                     const std::string& titulo) {
  // A missing default row is silent, since && stops before Aplicar. A refused layout is thrown so
  // that it ends in the same message as an engine error.
  try {
    if (t.Localizar(usuario, form, false, item.Componente.toStdString(), kConfigDefecto) && !Aplicar(t, item)) {
      throw std::runtime_error("configuración no válida");
    }
  } catch (const std::exception&) {
    Mostrar_Error(Formato(kErrorRestaurarDefecto, titulo));
  }
}

// Applies the positioned row; on failure says so and applies "Defecto".
void Aplicar_Con_Defecto(tTablaConfig& t, const std::string& form, const tElementoConfig& item, int usuario,
                         const std::string& titulo, const char* mensaje = kErrorRestaurarUltima) {
  // The row must already be positioned. A refusal and an exception are handled alike. The fallback
  // moves the cursor to the default row, so callers must not count on the old position afterwards.
  bool aplicada = false;
  try {
    aplicada = Aplicar(t, item);
  } catch (const std::exception&) {
    aplicada = false;
  }
  if (aplicada) return;
  Mostrar_Error(Formato(mensaje, titulo));
  Aplicar_Defecto(t, form, item, usuario, titulo);
}

std::string Titulo_Item(const tElementoConfig& item) { return item.Componente.toStdString(); }

}  // namespace

TConfigTablas::TConfigTablas(tDialogosConfig dialogos) : dialogos_(std::move(dialogos)) {}

// Captures the control as it looks at the moment of the call, so it has to run before any stored
// layout is applied; otherwise the user's layout would be saved as the default.
void TConfigTablas::Grabar_Defecto(const std::string& form, const std::vector<tElementoConfig>& items, bool forzar,
                                   int usuario) {
  tTablaConfig t;
  if (!t.Escribible()) return;
  for (const tElementoConfig& item : items) {
    const std::string componente = item.Componente.toStdString();
    if (t.Localizar(usuario, form, false, componente, kConfigDefecto)) {
      // Without forzar, a default is rewritten only when the item count changed: with 12 stored, a
      // control of 12 is skipped and one of 14 is saved again. A Grafico default, once stored,
      // changes only with forzar.
      if (!forzar && (item.Grafico || t.Num_Campos() == Cuenta(item))) continue;
      t->Edit();
      t->FieldByName("NumCampos").SetAsInteger(Cuenta(item));
    } else {
      t.Anadir(usuario, form, false, componente, kConfigDefecto, Cuenta(item));
    }
    t.Guardar(item);
  }
}

void TConfigTablas::Grabar_Ultima(const std::string& form, const std::vector<tElementoConfig>& items, int usuario) {
  tTablaConfig t;
  if (!t.Escribible()) return;
  for (const tElementoConfig& item : items) {
    // Checked before touching the table, so an item that gives no text keeps its earlier last
    // layout and gets no new row.
    if (!item.Texto || item.Texto().isEmpty()) continue;
    const std::string componente = item.Componente.toStdString();
    if (t.Localizar(usuario, form, false, componente, kConfigUltima)) {
      t->Edit();
      // Never lowered: a control that lost items falls back to its default.
      if (!item.Grafico && t.Num_Campos() < item.NumCampos) {
        t->FieldByName("NumCampos").SetAsInteger(item.NumCampos);
      }
    } else {
      t.Anadir(usuario, form, false, componente, kConfigUltima, Cuenta(item));
    }
    t.Guardar(item);
  }
}

// The default is saved first, while the control is still untouched. Grabar_Defecto closes its own
// table before this routine opens another, and the search then sees the rows it posted.
void TConfigTablas::Restaurar_Ultima(const std::string& form, const std::vector<tElementoConfig>& items, bool forzar,
                                     int usuario, const std::string& titulo) {
  Grabar_Defecto(form, items, forzar, usuario);
  tTablaConfig t;
  if (!t.Escribible()) return;
  for (const tElementoConfig& item : items) {
    const std::string componente = item.Componente.toStdString();
    const std::string nombre = titulo.empty() ? Titulo_Item(item) : titulo;
    // No last layout yet, as on a first run: the control keeps its current look and nothing is
    // shown.
    if (!t.Localizar(usuario, form, false, componente, kConfigUltima)) continue;
    // With 14 stored and 12 items now, the last layout is left out and the default applied,
    // without an error message. Grabar_Ultima keeps the 14, so this repeats until the control has
    // 14 items again.
    if (item.Grafico || t.Num_Campos() == item.NumCampos) {
      Aplicar_Con_Defecto(t, form, item, usuario, nombre);
    } else {
      Aplicar_Defecto(t, form, item, usuario, nombre);
    }
  }
}

// Leaves the last-layout row alone; it changes only when Grabar_Ultima next runs.
void TConfigTablas::Restaurar_Defecto(const std::string& form, const tElementoConfig& item, int usuario,
                                      const std::string& titulo) {
  tTablaConfig t;
  if (!t.Escribible()) return;
  Aplicar_Defecto(t, form, item, usuario, titulo.empty() ? Titulo_Item(item) : titulo);
}

// Unlike Grabar_Defecto, an existing row ends the routine even if the number of bars changed, so
// the count stored here can be older than the current bars.
void TConfigTablas::Grabar_Defecto_Barras(const std::string& form, const tElementoConfig& barras, bool forzar,
                                          int usuario) {
  tTablaConfig t;
  if (!t.Escribible()) return;
  const std::string componente = barras.Componente.toStdString();
  if (t.Localizar(usuario, form, false, componente, kConfigDefecto)) {
    if (!forzar) return;
    t->Edit();
    t->FieldByName("NumCampos").SetAsInteger(barras.NumCampos);
  } else {
    t.Anadir(usuario, form, false, componente, kConfigDefecto, barras.NumCampos);
  }
  t.Guardar(barras);
}

// Follows the order of Restaurar_Ultima, default first and then the last layout, but has its own
// fallback because the bar message carries no title to fill in.
void TConfigTablas::Restaurar_Ultima_Barras(const std::string& form, const tElementoConfig& barras, bool forzar,
                                            int usuario) {
  Grabar_Defecto_Barras(form, barras, forzar, usuario);
  tTablaConfig t;
  if (!t.Escribible()) return;
  const std::string componente = barras.Componente.toStdString();
  if (!t.Localizar(usuario, form, false, componente, kConfigUltima)) return;
  bool aplicada = false;
  try {
    aplicada = Aplicar(t, barras);
  } catch (const std::exception&) {
  }
  if (aplicada) return;
  Mostrar_Error(kErrorRestaurarBarras);
  try {
    // A failing default shows the same message a second time and the bars stay as they are.
    // Without a default row nothing more is shown.
    if (t.Localizar(usuario, form, false, componente, kConfigDefecto) && !Aplicar(t, barras)) {
      Mostrar_Error(kErrorRestaurarBarras);
    }
  } catch (const std::exception&) {
    Mostrar_Error(kErrorRestaurarBarras);
  }
}

std::vector<tConfigNombrada> TConfigTablas::Nombradas(const std::string& form, const std::string& componente,
                                                      int usuario) {
  std::vector<tConfigNombrada> filas;
  tTablaConfig t;
  // The index gives the list its order. It is set on this routine's own table, so no other table's
  // order changes.
  t->SetIndexName("IndNombre");
  for (t->First(); !t->Eof(); t->Next()) {
    // Walks the whole table and filters here, leaving out other users' rows, automatic rows and
    // rows marked fBorrar. Form and component are compared without case, as Localizar does.
    if (t->FieldByName("pUsuario").AsInteger() != usuario || !t->FieldByName("fUsuario").AsBoolean() ||
        t->FieldByName("fBorrar").AsBoolean()) {
      continue;
    }
    if (QString::fromStdString(t->FieldByName("sForm").AsString())
                .compare(QString::fromStdString(form), Qt::CaseInsensitive) != 0 ||
        QString::fromStdString(t->FieldByName("sComponente").AsString())
                .compare(QString::fromStdString(componente), Qt::CaseInsensitive) != 0) {
      continue;
    }
    tConfigNombrada n;
    n.Id = static_cast<int32_t>(t->FieldByName("Id").AsInteger());
    n.Nombre = t->FieldByName("sNombre").AsString();
    n.Notas = t->FieldByName("mNotas").AsString();
    // A null date becomes 0, so callers must read 0 as no date.
    n.FechaModif = t->FieldByName("FechaModif").IsNull() ? 0 : t->FieldByName("FechaModif").AsFloat();
    n.FechaCreacion = t->FieldByName("FechaCreacion").IsNull() ? 0 : t->FieldByName("FechaCreacion").AsFloat();
    filas.push_back(std::move(n));
  }
  return filas;
}

void TConfigTablas::Eliminar_Nombrada(int32_t id) {
  tTablaConfig t;
  if (!t.Escribible()) return;
  // The Id alone picks the row, so fUsuario is checked as well: the Id of a "Defecto" or "Ultima"
  // row deletes nothing.
  if (t->Locate("Id", {TFieldValue(static_cast<int64_t>(id))}) && t->FieldByName("fUsuario").AsBoolean()) {
    t->Delete();
  }
}

void TConfigTablas::Editar_Nombrada(int32_t id, const std::string& nombre, const std::string& notas) {
  tTablaConfig t;
  if (!t.Escribible()) return;
  // Automatic rows are refused here too, because renaming one would hide it from the searches for
  // "Defecto" and "Ultima". The stored layout and its item count are not touched.
  if (!t->Locate("Id", {TFieldValue(static_cast<int64_t>(id))}) || !t->FieldByName("fUsuario").AsBoolean()) return;
  t->Edit();
  t->FieldByName("sNombre").SetAsString(nombre);
  t->FieldByName("mNotas").SetAsString(notas);
  t->FieldByName("FechaModif").SetAsFloat(Ahora_Sin_Milisegundos());
  t->Post();
}

// Reads the existing names, lets the dialog choose, then writes. Without a naming dialog, or when
// it is cancelled, it returns false before opening the table for writing.
bool TConfigTablas::Grabar_Con_Nombre(const std::string& form, const tElementoConfig& item, int usuario) {
  if (!dialogos_.Nombrar) return false;
  const std::string componente = item.Componente.toStdString();
  const std::vector<tConfigNombrada> existentes = Nombradas(form, componente, usuario);
  // The dialog calls this for each name it wants to accept. An empty name is refused without a
  // question, a new one passes, and an existing one depends on the answer. It refers to the local
  // list, so it must not be kept after this routine returns.
  auto confirmar = [&existentes](const std::string& nombre) {
    if (nombre.empty()) return false;
    for (const tConfigNombrada& n : existentes) {
      if (QString::fromStdString(n.Nombre).compare(QString::fromStdString(nombre), Qt::CaseInsensitive) == 0) {
        return Servicio_Avisos().Preguntar("", Formato(kPreguntaSobreescribir, n.Nombre), false, taConfirmacion,
                                           baSiNo);
      }
    }
    return true;
  };
  const auto eleccion = dialogos_.Nombrar(existentes, confirmar);
  if (!eleccion) return false;
  const auto& [nombre, notas] = *eleccion;
  // Checked again because a dialog may return a name without having called confirmar.
  if (nombre.empty()) return false;
  tTablaConfig t;
  if (!t.Escribible()) return false;
  const TDateTime ahora = Ahora_Sin_Milisegundos();
  // Searching with fUsuario true keeps the user's names apart from the automatic rows: a layout
  // the user calls "Ultima" does not overwrite the automatic one.
  if (t.Localizar(usuario, form, true, componente, nombre)) {
    t->Edit();
    t->FieldByName("NumCampos").SetAsInteger(Cuenta(item));
  } else {
    t.Anadir(usuario, form, true, componente, nombre, Cuenta(item));
    t->FieldByName("FechaCreacion").SetAsFloat(ahora);
  }
  // Needed for an existing row as well: the match ignores case, so saving as "VENTAS" over
  // "Ventas" updates the spelling. FechaCreacion is set only for new rows.
  t->FieldByName("sNombre").SetAsString(nombre);
  t->FieldByName("mNotas").SetAsString(notas);
  t->FieldByName("FechaModif").SetAsFloat(ahora);
  t.Guardar(item);
  return true;
}

// The chosen layout is applied whatever its item count, unlike in Restaurar_Ultima. Only a refusal
// or an exception leads to the default.
bool TConfigTablas::Restaurar_Con_Nombre(const std::string& form, const tElementoConfig& item, int usuario,
                                         const std::string& titulo) {
  if (!dialogos_.Elegir) return false;
  const std::string caption = "Configuraciones de la tabla: " + (titulo.empty() ? Titulo_Item(item) : titulo);
  const auto id = dialogos_.Elegir(caption, Nombradas(form, item.Componente.toStdString(), usuario));
  if (!id) return false;
  tTablaConfig t;
  if (!t.Escribible()) return false;
  // The search runs after the dialog closes, so a row deleted in the meantime gives false and
  // leaves the control unchanged.
  if (!t->Locate("Id", {TFieldValue(static_cast<int64_t>(*id))})) return false;
  Aplicar_Con_Defecto(t, form, item, usuario, caption);
  return true;
}

void Vaciar_BdConfig_NoUsuario(int usuario) {
  try {
    tTablaConfig t;
    // For user 3 the filter is "(pUsuario = 3) and not fUsuario"; for user 0 the user condition is
    // left out.
    t->SetFilter(usuario != 0 ? "(pUsuario = " + std::to_string(usuario) + ") and not fUsuario" : "not fUsuario");
    t->SetFiltered(true);
    // The loop has no Next because Delete already leaves the cursor on the following row;
    // advancing as well would skip every other row.
    t->First();
    while (!t->Eof()) t->Delete();
  } catch (const std::exception& error) {
    Registrar_Error(QString("Excepción Vaciar_BdConfig_NoUsuario: ") + QString::fromStdString(error.what()));
  }
}

// ---- The store of the running program

std::string Form_Config(const QWidget* control) {
  // The search starts at the control itself and the prefix is case-sensitive. A null control gives
  // an empty name. Since the result is part of the row key, renaming a form widget leaves its
  // stored layouts unfound.
  for (const QWidget* w = control; w; w = w->parentWidget()) {
    if (w->objectName().startsWith("Form")) return w->objectName().toStdString();
  }
  return control && control->window() ? control->window()->objectName().toStdString() : std::string();
}

tAlmacenConfigBd::tAlmacenConfigBd(tDialogosConfig dialogos) : tablas_(std::move(dialogos)) {}

void tAlmacenConfigBd::Grabar_Config_Tabla_Defecto(QWidget* control, bool forzar, int usuario) {
  tablas_.Grabar_Defecto(Form_Config(control), Elementos_Config(control), forzar, usuario);
}

void tAlmacenConfigBd::Restaurar_Config_Tabla_Defecto(QWidget* control, int usuario) {
  const std::string titulo = Titulo_cxGrid(control).toStdString();
  // Each item is restored through its own table, so a failure in one view shows its message and
  // the next views are still handled.
  for (const tElementoConfig& item : Elementos_Config(control)) {
    tablas_.Restaurar_Defecto(Form_Config(control), item, usuario, titulo);
  }
}

void tAlmacenConfigBd::Grabar_Config_Tabla_Ultima(QWidget* control, int usuario) {
  tablas_.Grabar_Ultima(Form_Config(control), Elementos_Config(control), usuario);
}

void tAlmacenConfigBd::Restaurar_Config_Tabla_Ultima(QWidget* control, bool forzar, int usuario) {
  tablas_.Restaurar_Ultima(Form_Config(control), Elementos_Config(control), forzar, usuario,
                           Titulo_cxGrid(control).toStdString());
}

void tAlmacenConfigBd::Grabar_Config_Tabla_Con_Nombre(QWidget* control, int usuario) {
  // The dialog opens once for each item returned, and not at all when the list is empty. The
  // result is ignored, so a cancelled dialog ends quietly.
  for (const tElementoConfig& item : Elemento_Activo_Config(control)) {
    tablas_.Grabar_Con_Nombre(Form_Config(control), item, usuario);
  }
}

void tAlmacenConfigBd::Restaurar_Config_Tabla_Con_Nombre(QWidget* control, int usuario) {
  for (const tElementoConfig& item : Elemento_Activo_Config(control)) {
    tablas_.Restaurar_Con_Nombre(Form_Config(control), item, usuario, Titulo_cxGrid(control).toStdString());
  }
}

void tAlmacenConfigBd::Grabar_Config_Barras_Defecto(QMainWindow* gestor, bool forzar, int usuario) {
  tablas_.Grabar_Defecto_Barras(Form_Config(gestor), Elemento_Config_Barras(gestor), forzar, usuario);
}

void tAlmacenConfigBd::Grabar_Config_Barras_Ultima(QMainWindow* gestor, int usuario) {
  // Bars go through the grid routine as a list of one, so they follow the same rules: no text, no
  // write, and the count is never lowered.
  tablas_.Grabar_Ultima(Form_Config(gestor), {Elemento_Config_Barras(gestor)}, usuario);
}

void tAlmacenConfigBd::Restaurar_Config_Barras_Ultima(QMainWindow* gestor, bool forzar, int usuario) {
  const std::string form = Form_Config(gestor);
  tablas_.Restaurar_Ultima_Barras(form, Elemento_Config_Barras(gestor), forzar, usuario);
  // Must come after the restore, so that it works on the bars with their stored layout already
  // applied.
  Guardar_Titulos_Barras(gestor, QString::fromStdString(form));
}

}  // namespace nrv
