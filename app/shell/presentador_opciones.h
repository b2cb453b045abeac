// TPresentadorOpciones: the options dialog without widgets.
//
// When the dialog shows, the whole configuration record is copied aside;
// every close other than OK copies it back, so Cancel undoes everything,
// the defaults, the appearance resets and a password set or removed
// included. The controls' values live here, one per option of
// Opciones_Programa() by its control name: filled from the record, read
// back into it on "&Aceptar" through the clamps of opciones_rules.h, after
// the data folder and the working-day times were validated.
//
// The services it asks (questions, messages, the access password, the
// work-order parameters, the countries, the data-folder check) are passed
// in so tests drive every path. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/shell/opciones_rules.h"
#include "data/config.h"
#include "foundation/core/avisos.h"

namespace nrv {

// The work-order settings of the parameters table.
struct tParametrosOT {
  std::string InfoEmpresa, Logo, Cabecera, Pie, UltNumOT;
  bool NumOTAuto = false, NumOTAutoPropio = false;
  bool operator==(const tParametrosOT&) const = default;
};

struct tServiciosOpciones {
  tServicioAvisos* Avisos = nullptr;  // null: the service in force
  bool Multiusuario = false;
  // The work-order group may be edited (the administrator right in the
  // multi-user edition; always in the local one).
  bool GrupoOT = true;
  // Reads and writes the work-order settings; null: the group shows empty
  // and nothing is written. The writer tries up to 5 times and reports
  // whether it wrote.
  std::function<tParametrosOT()> Leer_Parametros_OT;
  std::function<bool(const tParametrosOT&, bool numeroCambiado)> Grabar_Parametros_OT;
  // Countries: key and name.
  std::function<std::vector<std::pair<int, std::string>>()> Paises;
  // The access-password prompt titled `titulo`; true when right.
  std::function<bool(const std::string& titulo)> Comprobar_Clave;
  // The new-password dialog: the password, or nothing when cancelled.
  std::function<std::optional<std::string>()> Nueva_Clave;
  // The folder holds the program's data; null: Directorio_Datos_Valido.
  std::function<bool(const std::string& carpeta)> Datos_Validos;
  // After OK: the data module sets its flag fields' texts again.
  std::function<void()> Textos_Campos_Logicos;
};

using tValorOpcion = std::variant<bool, int, std::string, trFuente, tColor>;

// What the dialog's "&Aceptar" found wrong: the message, the page (and
// inner page) to show and the control to focus.
struct tErrorOpciones {
  std::string Mensaje;
  int Tipo = taError;
  int Pagina = pgoGeneral, Interior = -1;
  std::string Control;
};

inline constexpr const char* kNoHayDatos = "No hay datos del programa en el siguiente directorio:\r\r%s";
inline constexpr const char* kCampoEnBlanco = "No se puede dejar este campo en blanco";
inline constexpr const char* kHoraFinalMenor = "La hora final debe ser superior a la inicial";
inline constexpr const char* kAvisoBorradoSinConfirmar =
    "Atención: si desactiva las dos casillas de verificación de borrado de registros, el programa eliminará el "
    "registro actual de cualquier función al pulsar la tecla de borrar sin pedir confirmación.\r\rEsta configuración "
    "puede producir el borrado accidental de algún registro si pulsa la tecla de borrar por error. Utilícela con "
    "precaución.";
inline constexpr const char* kPreguntaDesencriptar =
    "Atención: si desactiva la encriptación de los datos, éstos podrán ser inspeccionados desde fuera del "
    "programa.\r\r¿Desea guardar los datos sin encriptar?";
inline constexpr const char* kPreguntaEliminarClave =
    "Atención: si elimina la clave de acceso, los datos quedarán sin protección de ningún tipo, pudiendo ser "
    "examinados por cualquier usuario con acceso al programa.\r\r¿Desea eliminar la clave de acceso?";
inline constexpr const char* kPreguntaDefecto =
    "Atención: se van a asignar valores por defecto a las opciones del programa.\r\rEsta acción puede cambiar los "
    "valores actuales e inicializará los parámetros de las ventanas a sus valores por defecto, pero respetará la "
    "información de seguridad, la palabra de acceso al programa y la encriptación de datos.\r\r¿Desea obtener los "
    "valores por defecto?";
inline constexpr const char* kPreguntaApariencia[3] = {
    "Atención: se van a asignar valores por defecto a las opciones de apariencia del programa.\r\r¿Desea obtener "
    "los valores de apariencia por defecto?",
    "Atención: se van a asignar valores por defecto a las fuentes del programa.\r\r¿Desea obtener las fuentes por "
    "defecto?",
    "Atención: se van a asignar valores por defecto a los colores del programa.\r\r¿Desea obtener los colores por "
    "defecto?"};
inline constexpr const char* kPreguntaPropagar =
    "¿Desea dejar todos los tipos de fuentes del programa igual que la fuente general? (tamaños, colores y estilos "
    "serán respetados)";

class TPresentadorOpciones {
 public:
  TPresentadorOpciones(tConfiguracion& configuracion, tServiciosOpciones servicios = {});

  // The dialog shows: the record is copied aside and the controls filled.
  void Mostrar();
  // The dialog closes with OK or not: without OK the record comes back.
  void Cerrar(bool aceptado);
  // "&Aceptar": validation, then the controls into the record, the
  // work-order settings, the file. An error keeps the dialog open.
  std::optional<tErrorOpciones> Aceptar();

  // The controls' values.
  const tValorOpcion& Valor(const std::string& control) const { return valores_.at(control); }
  bool Casilla(const std::string& control) const { return std::get<bool>(Valor(control)); }
  int Indice(const std::string& control) const { return std::get<int>(Valor(control)); }
  const std::string& Texto(const std::string& control) const { return std::get<std::string>(Valor(control)); }
  // A value the user gave; check boxes run their rules.
  void Fijar(const std::string& control, tValorOpcion valor);
  const tParametrosOT& Parametros_OT() const { return ot_; }
  void Fijar_Parametros_OT(const tParametrosOT& ot) { ot_ = ot; }
  bool Cargando() const { return cargando_; }
  bool Grupo_OT() const { return servicios_.GrupoOT; }
  std::vector<std::pair<int, std::string>> Paises() const {
    return servicios_.Paises ? servicios_.Paises() : std::vector<std::pair<int, std::string>>{};
  }

  // Pages: the user moves to a page; false when the security page was
  // refused (the view goes back to Pagina()).
  bool Cambiar_Pagina(int pagina, int ventanas, int apariencia);
  int Pagina() const { return pagina_; }
  int Pagina_Anterior() const { return anterior_; }
  int Contexto_Ayuda() const { return Ayuda_Pagina_Opciones(pagina_); }
  tHabilitadosOpciones Habilitados() const;

  void Por_Defecto();            // "De&fecto"
  void Apariencia_Por_Defecto(int tipo);  // 0 all, 1 fonts, 2 colours
  void Propagar_Fuente();
  void Introducir_Clave();       // the password button
  void Eliminar_Clave();
  void Limpiar_Pais() { Fijar("PaisDef", 0); }

  // Called after every fill and every rule that changed values.
  std::function<void()> Valores_Cambiados;

  // The pages remembered for the rest of the run (main, "Ventanas", "Apariencia").
  static int PaginasRecordadas[3];

 private:
  trConfig& Cfg() { return configuracion_.Registro(); }
  tServicioAvisos& Avisos();
  bool Preguntar(const std::string& titulo, const std::string& texto);
  void Llenar();
  void Leer_Controles();
  void Avisar_Cambio();

  tConfiguracion& configuracion_;
  tServiciosOpciones servicios_;
  trConfig copia_;
  std::string claveSesion_;
  std::map<std::string, tValorOpcion> valores_;
  tParametrosOT ot_;
  std::string numOTMostrado_;
  bool cargando_ = false;
  bool seguridadConcedida_ = false;
  bool claveSeguridadAlMostrar_ = false;
  int pagina_ = pgoGeneral, anterior_ = pgoGeneral, ventanas_ = pgvTodas, apariencia_ = pgaFuentes;
};

}  // namespace nrv
