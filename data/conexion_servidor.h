// The server connection record and the dialog that edits it, configures
// an engine session from it, opens the session and checks that the chosen
// port fits the program.
//
// trDatosConexion is the run-time record: the password lives only in
// memory while the program runs. The configuration keeps the same fields in
// its own block (registro_config.h), and the caller stores there everything
// but the password, which is never written (no keyring is offered).
//
// There is no built-in account: a first connection starts with empty
// credentials and the user types those the server's administrator created.
//
// tConexionServidor is the dialog's behaviour without widgets (tests drive
// it with a real session); TFormConexionServidor, the Qt view, only shows
// its fields and forwards the user's actions. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <QLineEdit>

namespace korvex::components {
class TKORVEXSession;
}

namespace nrv {

inline constexpr int32_t kPuertoServidorDefecto = 12005;
inline constexpr int kHelpConexionServidor = 240010;

struct trDatosConexion {
  std::string Host;     // server computer name, at most 255 characters
  std::string IP;       // dotted, three digits per group, at most 15
  int32_t Puerto = kPuertoServidorDefecto;
  std::string Usuario;  // at most 15
  std::string Clave;    // at most 15; memory only
  uint8_t NivelCompresion = 0;  // 0 local network, 6 Internet
  bool operator==(const trDatosConexion&) const = default;
};

// Empty texts, the default port, no compression.
void Inicializar_Datos_Conexion(trDatosConexion& datos);

// Texts of the dialog.
inline constexpr const char* kTituloConexionServidor = "Conexión con el servidor de datos";
inline constexpr const char* kInfoConexionServidor =
    "Introduzca la información necesaria para establecer una conexión con el servidor donde se encuentran las "
    "bases de datos a las que desea acceder.";
// A first connection: the user types the account the administrator made.
inline constexpr const char* kAvisoPrimeraConexion =
    "En esta Primera Conexión al Servidor utilice el usuario y la clave que le asigne el Administrador del "
    "Servidor.\r\rIMPORTANTE: introduzca el Nombre o la Dirección IP del ordenador donde se ha instalado el "
    "Servidor del Programa.";
inline constexpr const char* kErrorPuertoAdministracion =
    "No se puede conectar al servidor por el puerto de Administración. Realice la conexión por el puerto normal.";
inline constexpr const char* kErrorSinDerechosAdministracion =
    "El usuario que ha elegido no tiene derechos de administración \ro los parámetros de conexión no son los "
    "del administrador.";

// ---- Rules
// "C&onectar" is enabled: user and password not blank, the host not blank
// or the IP not empty once formatted (all zeros is no IP), the port not
// blank.
bool Conexion_Completa(const std::string& usuario, const std::string& clave, const std::string& host,
                       const std::string& ip, const std::string& puerto);
// A key typed in the IP edit with the caret at `posicion`: digits and
// backspace always, "." except at positions 0, 4, 8 and 12; nothing else.
bool Tecla_IP_Aceptada(int posicion, char tecla);
// The IP as typed in the masked edit (blanks dropped) in the stored form.
std::string IP_Tecleada(const std::string& texto);
// The masked IP edit ("999.999.999.999", blanks as spaces) that lets
// through only the keys Tecla_IP_Aceptada accepts at the caret.
class tEditIP : public QLineEdit {
 public:
  explicit tEditIP(QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

class tConexionServidor {
 public:
  // The edits and the connection type (0 "&Red local", 1 "&Internet").
  struct tCampos {
    std::string Usuario, Clave, Host, IP, Puerto;
    int Tipo = 0;
  };
  enum tFoco { fcUsuario, fcClave };

  // `datos` is copied; the session belongs to the caller.
  tConexionServidor(korvex::components::TKORVEXSession& sesion, bool conectarYa, bool mostrarClave,
                    const trDatosConexion& datos, bool primeraConexion, bool puertoAdmin);

  // The window is shown: the edits from the record, the server group, the
  // focus.
  void Mostrar();
  // The first painting: a first connection shows its notice; otherwise,
  // with conectarYa and complete data, connects. True when the dialog is to
  // close with OK (posted, never from inside the paint).
  bool Primera_Pintura();
  // "C&onectar": configures and opens the session, checks the port; true
  // when the session is open and the record written back. Errors go to the
  // global handler (11276 as 11280) and the dialog stays.
  bool Conectar();
  void Alternar_Servidor() { servidorVisible_ = !servidorVisible_; }

  bool Conectar_Habilitado() const;
  bool Servidor_Visible() const { return servidorVisible_; }
  tFoco Foco() const { return foco_; }
  const trDatosConexion& Datos() const { return datos_; }

  tCampos Campos;

 private:
  korvex::components::TKORVEXSession& sesion_;
  bool conectarYa_, mostrarClave_, primeraConexion_, puertoAdmin_;
  trDatosConexion datos_;
  bool servidorVisible_ = false;
  tFoco foco_ = fcUsuario;
  bool pintada_ = false;
};

// The modal dialog (help topic kHelpConexionServidor); `datos` changes
// only when it ends connected. True when the session was opened and
// accepted.
bool Dialogo_Conexion_Servidor(korvex::components::TKORVEXSession& sesion, bool conectarYa, bool mostrarClave,
                               trDatosConexion& datos, bool primeraConexion, bool puertoAdmin);

}  // namespace nrv
