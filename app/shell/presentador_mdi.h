// TPresentadorMdi: the base of the record windows (task list, planners,
// projects, clients, teams, jobs, statistics, invoicing) without widgets.
//
// It binds a window to the data module's data set of its kind (BdFuncion),
// keeps the shared actions enabled from the record count and the user's
// rights, and answers the record-window messages (mensajes_registro.h)
// that the shared actions send. The parts a window has (its record-count
// panel, grid, drop-down buttons, own actions) are declared in tPartesMdi
// instead of being looked up by name. Dialogs of other parts of the
// program are reached through tServiciosMdi; one that is not there yet
// says so ("... todavía no está disponible ...").
//
// With the keep-state flag the state of BdFuncion and of the history table
// is saved at construction and restored at destruction. A refresh before a
// find or a locate (live remote session only) keeps the current record by
// the data set's own key field. The close step leaves the data set's
// handlers alone: the data set is the data module's, and its handlers are
// the module's own (a window that installs handlers takes them off itself).
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/shell/mensajes_registro.h"
#include "app/shell/reglas_mdi.h"
#include "data/util_korvex.h"

namespace nrv {

class TFormModuloDatos;
class TPresentadorComun;

// The parts a record window has.
struct tPartesMdi {
  bool PanelNumReg = false;
  bool Rejilla = false;  // its grid "cxGrid"
  bool BtnImpExp = false, BtnOle = false, BtnEmail = false, BtnHistorial = false;
  bool AccVer = false, AccCrear = false, AccCopiar = false, AccEliminar = false, AccEditar = false,
       AccInformes = false, AccFiltrar = false, AccSupFiltro = false;
};

enum class tBotonMdi : int { ImpExp, Ole, Email, Historial };

// What the presenter asks of the window.
class iVistaMdi {
 public:
  virtual ~iVistaMdi() = default;
  virtual void Mostrar_Num_Registros(int numero) = 0;
  virtual void Fijar_Acciones(const tEstadoAccionesMdi& estado) = 0;
  // Records behind the grid's view.
  virtual int Registros_Vista() = 0;
  // The grid view's filter as a condition of the engine's SQL.
  virtual std::string Condicion_Vista() = 0;
  virtual bool SupFiltro_Habilitada() = 0;
  virtual void Desplegar_Menu(tBotonMdi boton) = 0;
};

// A locate request: the kind's names, the table, the data set's filter and
// the current row condition, the description field and the key field.
struct tPeticionLocalizar {
  std::string Titulo;
  std::string Tabla;
  std::string Filtro;
  bool Filtrado = false;
  std::string Condicion;
  std::string EtiquetaDescripcion;
  std::string CampoDescripcion;
  std::string CampoClave;
};

struct tServiciosMdi {
  bool Multiusuario = false;
  std::function<bool()> Sesion_Remota_Activa;          // null: none
  std::function<uint16_t()> Derechos_Usuario;          // G; null: 0
  std::function<uint16_t()> Derechos_Usuario_Tarea;    // R; null: 0
  std::function<bool()> Usuario_Con_Otros_Equipos;     // null: false
  // The find dialog over the data set (repeat the last search); whether it
  // holds a search text.
  std::function<void(platform::dataset::TDataSet&, bool repetir)> Buscar_En;
  std::function<bool()> Hay_Texto_Busqueda;
  // The locate dialog: the key chosen, 0 or less for none.
  std::function<int32_t(const tPeticionLocalizar&)> Localizar_Registro;
  // Wizards and dialogs: (format, code, display name, field name).
  std::function<void(int, int, const std::string&, const std::string&)> Exportar_Datos;
  std::function<void(platform::dataset::TDataSet&, const std::string&, const std::string&)> Exportar_Html;
  std::function<void(int, int, const std::string&, const std::string&)> Importar_Datos;
  std::function<void(int modo, int tipo, platform::dataset::TDataSet&, const std::string& campo)> Documento_Ole;
  std::function<void(int modo, int codigo, const std::string&, const std::string&)> Enviar_Email;
  // History: add an entry (description, key, code); the history window
  // (code, key, caption); its report (code, key, description).
  std::function<void(const std::string&, int32_t, int)> Crear_Historial;
  std::function<void(int, int32_t, const std::string&)> Ver_Historial;
  std::function<void(int, int32_t, const std::string&)> Imprimir_Historial;
  // The client or project dialog (mode 0 view, 1 edit) on a key.
  std::function<void(int modo, int32_t)> Ver_Cliente;
  std::function<void(int modo, int32_t)> Ver_Proyecto;
  // The window's own 0x81C7 (add, edit, delete, report); null: not there yet.
  std::function<void(int modo)> Accion_Registro;
  // Grid layouts restored at the show step and stored at the close step.
  std::function<void()> Restaurar_Layouts;
  std::function<void()> Guardar_Layouts;
};

class TPresentadorMdi : public iVentanaRegistro {
 public:
  // `modulo` gives the data set of `funcion` and the history table;
  // `comun` the shared actions (null: PresentadorComun).
  TPresentadorMdi(iVistaMdi& vista, TFormModuloDatos& modulo, bool guardarEstado, int funcion, tPartesMdi partes,
                  tServiciosMdi servicios = {}, TPresentadorComun* comun = nullptr);
  ~TPresentadorMdi() override;
  TPresentadorMdi(const TPresentadorMdi&) = delete;
  TPresentadorMdi& operator=(const TPresentadorMdi&) = delete;

  // ---- iVentanaRegistro
  int Funcion() const override { return funcion_; }
  bool Mensaje(const tMensajeVentana& mensaje) override;
  void Cerrar() override;
  // The view's close (set by the view; null: FormClose alone).
  std::function<void()> Cerrar_Vista;

  platform::dataset::TDataSet* BdFuncion() const { return bdFuncion_; }
  bool Mostrada() const { return mostrada_; }
  const tEstadoAccionesMdi& Acciones() const { return acciones_; }

  void Mostrar_Numero_Registros(int numero);
  void Actualizar_Acciones(int numero);
  // The window became active: its kind becomes the active one.
  void Activate();
  // The show step (once until the next close) and the close step.
  void FormShow(const std::function<void()>& propio = {});
  void FormClose(const std::function<void()>& propio = {});

  // The kind's description field, its display label, and the current
  // record's description (empty without records or on any error).
  std::string Campo_Descripcion() const;
  std::string Etiqueta_Descripcion() const;
  std::string Descripcion_Actual() const;

 private:
  bool Sesion_Viva() const;
  uint16_t G() const;
  uint16_t R() const;
  bool Con_Registros() const;
  bool Avisar_Sin_Registros();
  void No_Disponible(const std::string& que);
  void Refrescar_Si_Remota();
  void Despues_Scroll();
  int32_t Id_Actual() const;

  void Buscar(bool repetir);
  void Localizar();
  void Importar_Exportar(int wparam, int lparam);

  iVistaMdi& vista_;
  TFormModuloDatos& modulo_;
  TPresentadorComun* comun_;
  tPartesMdi partes_;
  tServiciosMdi servicios_;
  platform::dataset::TDataSet* bdFuncion_ = nullptr;
  int funcionAnterior_ = 0;
  bool guardarEstado_ = false;
  int funcion_ = 0;
  bool mostrada_ = false;
  trParamBd paramBd_;
  trParamBd paramHistorial_;
  tEstadoAccionesMdi acciones_;
};

// The key field a refresh keeps the current record by: "IdRegistro", else
// "Id", else empty (nothing kept).
std::string Campo_Clave_Bd(const platform::dataset::TDataSet& dataSet);

}  // namespace nrv
