// The per-user layouts of grids, tree lists, vertical grids and tool bars,
// kept in table BdConfig: the routines of the layout store the grid helpers
// call, over the stored items of a control (one per grid view, else one).
//
// Rows are keyed by user, form, named-or-not, component and name
// (pUsuario;sForm;fUsuario;sComponente;sNombre, without case): "Defecto"
// (the layout as designed), "Ultima" (the layout at the last close) and
// the names the user gave. The layout text goes straight from the control
// into the BLOB bConfig and back, through memory: no file is written. A
// stored "Ultima" layout whose item count differs from the control's is
// not applied; the "Defecto" one is. NumCampos of an "Ultima" row is only
// ever raised.
//
// Every routine opens its own table on BdConfig (the data module's session
// and database) and closes it at the end; a read-only table makes them do
// nothing. Failures while applying are shown through the message service
// and fall back to "Defecto". The naming and choosing dialogs are reached
// through tDialogosConfig, so the routines run in tests without a display.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QString>

class QMainWindow;
class QWidget;

#include "foundation/core/fecha_hora.h"
#include "gridhelpers/config_grid.h"

namespace nrv {

inline constexpr const char* kConfigDefecto = "Defecto";
inline constexpr const char* kConfigUltima = "Ultima";
inline constexpr const char* kErrorRestaurarUltima =
    "Se ha producido un error al restaurar la configuración de la siguiente tabla, por lo que se va a intentar "
    "cargar su configuración por defecto:\r\r%s";
inline constexpr const char* kErrorRestaurarDefecto =
    "Se ha producido un error al restaurar la configuración por defecto de esta tabla:\r\r%s";
inline constexpr const char* kErrorRestaurarBarras =
    "Se ha producido un error al restaurar la configuración de las barras de herramientas del módulo, por lo que se "
    "va a intentar cargar su configuración por defecto";
inline constexpr const char* kPreguntaSobreescribir =
    "Se va a guardar la configuración de la tabla en el siguiente registro:\r\r\"%s\"\r\r¿Desea sobreescribirlo?";
inline constexpr const char* kPreguntaRestaurar = "¿Desea restaurar la siguiente configuración de tabla?\r\r\"%s\"";

// A named layout row as the dialogs show it.
struct tConfigNombrada {
  int32_t Id = 0;
  std::string Nombre;
  std::string Notas;
  TDateTime FechaModif = 0;
  TDateTime FechaCreacion = 0;
};

// The dialogs: the name to store a layout under (with its notes; nothing
// when cancelled), and the named layout to apply (its Id; nothing when
// cancelled). Both get the names that exist; the naming dialog accepts a
// name only when `confirmar` says so (an existing name asks whether to
// overwrite it; "No" keeps the dialog open).
struct tDialogosConfig {
  using tConfirmar = std::function<bool(const std::string& nombre)>;
  std::function<std::optional<std::pair<std::string, std::string>>(const std::vector<tConfigNombrada>& existentes,
                                                                    const tConfirmar& confirmar)>
      Nombrar;
  std::function<std::optional<int32_t>(const std::string& titulo, const std::vector<tConfigNombrada>& existentes)>
      Elegir;
};

class TConfigTablas {
 public:
  explicit TConfigTablas(tDialogosConfig dialogos = {});

  // ---- The routines on a control's items (form: the owner form's name)
  void Grabar_Defecto(const std::string& form, const std::vector<tElementoConfig>& items, bool forzar, int usuario);
  void Grabar_Ultima(const std::string& form, const std::vector<tElementoConfig>& items, int usuario);
  // `titulo` names the table in the error messages.
  void Restaurar_Ultima(const std::string& form, const std::vector<tElementoConfig>& items, bool forzar, int usuario,
                        const std::string& titulo);
  void Restaurar_Defecto(const std::string& form, const tElementoConfig& item, int usuario,
                         const std::string& titulo);
  // A tool-bar manager's rows: "Defecto" stored when missing and rewritten
  // only with `forzar` (the bar count is not compared); "Ultima" applied
  // whatever its count, "Defecto" after a failure.
  void Grabar_Defecto_Barras(const std::string& form, const tElementoConfig& barras, bool forzar, int usuario);
  void Restaurar_Ultima_Barras(const std::string& form, const tElementoConfig& barras, bool forzar, int usuario);
  // The naming dialog, then the layout under the name chosen (an existing
  // name only after the overwrite question); true when stored.
  bool Grabar_Con_Nombre(const std::string& form, const tElementoConfig& item, int usuario);
  // The chooser, then the layout chosen ("Defecto" when it cannot be
  // applied); true when one was applied.
  bool Restaurar_Con_Nombre(const std::string& form, const tElementoConfig& item, int usuario,
                            const std::string& titulo);
  // The named layouts of a component, by name.
  std::vector<tConfigNombrada> Nombradas(const std::string& form, const std::string& componente, int usuario);
  // Deletes a named layout.
  void Eliminar_Nombrada(int32_t id);
  // Renames a named layout and replaces its notes.
  void Editar_Nombrada(int32_t id, const std::string& nombre, const std::string& notas);

  tDialogosConfig& Dialogos() { return dialogos_; }

 private:
  tDialogosConfig dialogos_;
};

// The layout store of the running program over BdConfig: every call of
// the grid helpers' wrappers lands in a TConfigTablas routine, keyed by the
// control's record window (the nearest ancestor whose name begins with
// "Form", else its top window) and titled by the control's holder. The
// program gives it the naming and choosing windows (Dialogos_Config,
// form_config.h).
class tAlmacenConfigBd : public tAlmacenConfig {
 public:
  explicit tAlmacenConfigBd(tDialogosConfig dialogos = {});
  TConfigTablas& Tablas() { return tablas_; }

  void Grabar_Config_Tabla_Defecto(QWidget* control, bool forzar, int usuario) override;
  void Restaurar_Config_Tabla_Defecto(QWidget* control, int usuario) override;
  void Grabar_Config_Tabla_Ultima(QWidget* control, int usuario) override;
  void Restaurar_Config_Tabla_Ultima(QWidget* control, bool forzar, int usuario) override;
  void Grabar_Config_Tabla_Con_Nombre(QWidget* control, int usuario) override;
  void Restaurar_Config_Tabla_Con_Nombre(QWidget* control, int usuario) override;
  void Grabar_Config_Barras_Defecto(QMainWindow* gestor, bool forzar, int usuario) override;
  void Grabar_Config_Barras_Ultima(QMainWindow* gestor, int usuario) override;
  void Restaurar_Config_Barras_Ultima(QMainWindow* gestor, bool forzar, int usuario) override;

 private:
  TConfigTablas tablas_;
};
// The form name a control's rows carry.
std::string Form_Config(const QWidget* control);

// Deletes the automatic rows ("Defecto", "Ultima") of the user, or of every
// user for user 0; named rows stay. Errors go to the error log only.
void Vaciar_BdConfig_NoUsuario(int usuario);


}  // namespace nrv
