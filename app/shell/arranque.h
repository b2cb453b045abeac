// Programa_Principal: the main program from the moment the process starts
// to the end of its message loop.
//
// Order: the single-instance guard (a later copy warns, hands over to the
// running one and ends); the global initialisation (the configuration read
// and counted, its fonts and colours applied); the splash; the data module
// and the main window; then, in the local edition, each step only when the
// one before succeeded:
//   1. with ClaveAlArrancar, a 2-second pause with the splash in view;
//   2. the data folder (Comprobar_Directorio_Datos): a new user gets the
//      default folder with a new database; an unusable folder is asked for
//      again; on any error the default folder is taken and the database is
//      connected to it before anything opens;
//   3. the access password, when ClaveAlArrancar is set;
//   4. the packed data file (Comprobar_Datos_Encriptados);
//   5. the tables' engine format and locale (Comprobar_Formato_Tablas,
//      Cambiar_Version_Interna_Bds; its result tells the main window
//      whether the engine upgraded a table);
//   6. the data module's Datos_Preparados.
// A ready start captions and shows the main window and runs the loop; any
// other is told to the main window (disabled, its first showing ends the
// program) before the loop. The multi-user edition skips the local steps:
// the main window's first showing connects to the server (conexion_red.h).
//
// Every outside service is injected (tServiciosArranque), so each path runs
// in a test without a display: messages go through the foundation's message
// service (Servicio_Avisos), the configuration is the global one
// (Configuracion()).
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QString>

#include "app/shell/interfaz_principal.h"
#include "data/datos_empaquetados.h"

class QWidget;

namespace nrv {

class TFormModuloDatos;
class tSharedMem;

// Texts of this unit.
inline constexpr const char* kAvisoYaEjecutando = "El programa ya se está ejecutando.";

// The splash window as the start-up sees it.
class iSplash {
 public:
  virtual ~iSplash() = default;
  // Shows the title and copyright, as a normal (not stay-on-top) window, and
  // keeps it up until Cerrar.
  virtual void Mostrar(const std::string& titulo, const std::string& copyright) = 0;
  virtual void Cerrar() = 0;
};

struct tServiciosArranque {
  // Folder of the single-instance lock and socket (empty: the user's
  // runtime folder).
  QString CarpetaInstancia;
  // Waits that many milliseconds, keeping windows painted.
  std::function<void(int ms)> Esperar;
  // The splash (nothing: none shown).
  std::function<std::unique_ptr<iSplash>()> Crear_Splash;
  // The main window over the data module.
  tFabricaPrincipal Crear_Principal;
  // The folder browser of the data folder: (title, first folder) -> the
  // chosen folder, nothing when cancelled.
  std::function<std::optional<std::string>(const std::string&, const std::string&)> Elegir_Carpeta;
  // The access-password prompt: (title, stored form, key) -> the accepted
  // text, nothing when cancelled or refused.
  std::function<std::optional<std::string>(const std::string&, const std::string&, const std::string&)>
      Pedir_Palabra_Acceso;
  // The installation's edition (empty: Es_Multiusuario).
  std::function<bool()> Multiusuario;
  // Points the data module's database at the configured data folder and
  // opens it; raises on failure (empty: TFormModuloDatos::Conectar_Base_Datos).
  std::function<void(TFormModuloDatos&)> Conectar_Base_Datos;
  // The backup dialog the engine-format upgrade offers first, over the
  // data module and the main window (empty: no offer).
  std::function<void(TFormModuloDatos&, QWidget*)> Hacer_Copia_Seguridad;
  // The packed data file's progress window and password prompt (empty:
  // none shown; the password through Pedir_Palabra_Acceso).
  std::function<tServiciosPak()> Servicios_Pak;
  // The message loop; its result is the process's (empty: none, 0).
  std::function<int()> Bucle;
};

class tProgramaPrincipal {
 public:
  explicit tProgramaPrincipal(tServiciosArranque servicios);
  ~tProgramaPrincipal();
  tProgramaPrincipal(const tProgramaPrincipal&) = delete;
  tProgramaPrincipal& operator=(const tProgramaPrincipal&) = delete;

  // The whole life; returns the process's exit code.
  int Ejecutar();

  // The steps, for Ejecutar and the tests.
  void Inicializar_Globales();
  bool Comprobar_Directorio_Datos();
  bool Comprobar_Datos_Encriptados();
  bool Comprobar_Formato_Tablas();

  // After Ejecutar: whether the start was ready, and what it made (the data
  // module and main window stay until this object goes).
  bool Arranque_Listo() const { return listo_; }
  bool Otra_Instancia() const { return otraInstancia_; }
  TFormModuloDatos* Datos() const { return datos_.get(); }
  iVentanaPrincipal* Principal() const { return principal_.get(); }

 private:
  bool Arranque_Local();
  void Conectar(TFormModuloDatos& datos);

  tServiciosArranque servicios_;
  std::unique_ptr<tSharedMem> instancia_;
  std::unique_ptr<iSplash> splash_;
  std::unique_ptr<TFormModuloDatos> datos_;
  std::unique_ptr<iVentanaPrincipal> principal_;
  bool listo_ = false;
  bool otraInstancia_ = false;
  bool principalAvisable_ = false;
  bool motorActualizado_ = false;
  bool avisoPendiente_ = false;
};

// Runs the program with these services.
int Programa_Principal(tServiciosArranque servicios);

}  // namespace nrv
