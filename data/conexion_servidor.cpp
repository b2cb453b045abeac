/*
 * Lets the user enter a server account and address, and opens a remote engine session with them.
 * Mostrar turns the record into the texts of Campos, the window copies those into its edits, and
 * each change made there goes back into Campos. Conectar sets up the session from Campos, probes
 * that the port reached is of the kind wanted, and writes the record only if the session is still
 * open afterwards. The caller's record is replaced once the dialog has been accepted and its
 * window destroyed.
 */
#include "data/conexion_servidor.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

#include "engine/components/korvex_session.h"
#include "engine/values/engine_error.h"
#include "engine/values/engine_errors.h"
#include "foundation/core/avisos.h"
#include "foundation/core/cursor_espera.h"
#include "foundation/core/textos.h"
#include "foundation/core/util_internet.h"
#include "foundation/ui/edit_hooks.h"
#include "foundation/ui/error_handler.h"
#include "foundation/ui/form_base.h"

namespace nrv {

using korvex::components::TKORVEXSession;

void Inicializar_Datos_Conexion(trDatosConexion& datos) { datos = trDatosConexion{}; }

bool Conexion_Completa(const std::string& usuario, const std::string& clave, const std::string& host,
                       const std::string& ip, const std::string& puerto) {
  // Host and IP are alternatives, so one of them is enough. The port is tested here for blanks
  // alone; its number is worked out in Conectar.
  return !Recortar(usuario).empty() && !Recortar(clave).empty() &&
         (!Recortar(host).empty() || !Formatear_IP(IP_Tecleada(ip)).empty()) && !Recortar(puerto).empty();
}

bool Tecla_IP_Aceptada(int posicion, char tecla) {
  if (tecla == '.') return posicion != 0 && posicion != 4 && posicion != 8 && posicion != 12;
  return tecla == '\b' || (tecla >= '0' && tecla <= '9');
}

std::string IP_Tecleada(const std::string& texto) {
  std::string ip;
  for (char c : texto) {
    if (c != ' ') ip += c;
  }
  return ip == "..." ? std::string() : ip;
}

namespace {

// Gives 0 for a text that is not wholly a number. std::stoi stops at the first foreign character,
// so "80a" uses 2 of 3 characters and is refused; a blank or overflowing text throws and ends in
// the same 0.
int Puerto_Numero(const std::string& texto) {
  try {
    size_t usado = 0;
    const int numero = std::stoi(Recortar(texto), &usado);
    return usado == Recortar(texto).size() ? numero : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

std::string Cortar(const std::string& texto, size_t ancho) { return texto.substr(0, std::min(texto.size(), ancho)); }

}  // namespace

tConexionServidor::tConexionServidor(TKORVEXSession& sesion, bool conectarYa, bool mostrarClave,
                                     const trDatosConexion& datos, bool primeraConexion, bool puertoAdmin)
    : sesion_(sesion),
      conectarYa_(conectarYa),
      mostrarClave_(mostrarClave),
      primeraConexion_(primeraConexion),
      puertoAdmin_(puertoAdmin),
      datos_(datos) {}

void tConexionServidor::Mostrar() {
  Campos.Host = datos_.Host;
  Campos.IP = datos_.IP;
  Campos.Puerto = std::to_string(datos_.Puerto);
  Campos.Usuario = datos_.Usuario;
  // The password is shown when the caller asks for it, or on a first connection whose record
  // brings one. Otherwise the edit starts blank, which also keeps Primera_Pintura from connecting
  // by itself, since Conectar_Habilitado needs a password.
  Campos.Clave = mostrarClave_ || (primeraConexion_ && !datos_.Clave.empty()) ? datos_.Clave : std::string();
  // Any level other than 0 counts as Internet. Conectar writes back 6 for that type, so a record
  // holding 3 holds 6 after connecting.
  Campos.Tipo = datos_.NivelCompresion != 0 ? 1 : 0;
  // The server group opens by itself on a first connection or when the record names neither host
  // nor address; otherwise the user opens it with the configure button.
  servidorVisible_ = primeraConexion_ || (Campos.Host.empty() && Formatear_IP(IP_Tecleada(Campos.IP)).empty());
  // With the password filled in, the focus goes to the user name; without it, to the first of the
  // two edits that is blank.
  if (!Campos.Clave.empty())
    foco_ = fcUsuario;
  else
    foco_ = Campos.Usuario.empty() ? fcUsuario : fcClave;
}

bool tConexionServidor::Conectar_Habilitado() const {
  return Conexion_Completa(Campos.Usuario, Campos.Clave, Campos.Host, Campos.IP, Campos.Puerto);
}

bool tConexionServidor::Primera_Pintura() {
  if (pintada_) return false;
  // Set before processEvents, which can dispatch further events and bring control back here; the
  // notice or the connection must happen once.
  pintada_ = true;
  // Lets the window paint itself before the notice or the blocking connection attempt.
  QCoreApplication::processEvents();
  // A first connection does not connect by itself, even with conectarYa set.
  if (primeraConexion_) {
    Servicio_Avisos().Mostrar("Atención", kAvisoPrimeraConexion, taInformacion);
    return false;
  }
  return conectarYa_ && Conectar_Habilitado() && Conectar();
}

// An attempt has three stages: configure and open, probe the port, then store the record. A failed
// probe closes the session, so Active() tells the last stage whether to go on. Exceptions derived
// from std::exception end in a notice or in the global handler, and the result is then false.
bool tConexionServidor::Conectar() {
  tCursorEspera espera;
  const uint8_t compresion = Campos.Tipo == 1 ? 6 : 0;
  bool conectada = false;
  try {
    // The session may still be open from the caller or from an earlier attempt, so it is closed
    // before its settings change.
    sesion_.Close();
    sesion_.SetRemoteUser(Campos.Usuario);
    sesion_.SetRemotePassword(Campos.Clave);
    sesion_.SetRemoteHost(Recortar(Campos.Host));
    // The session gets the simplified address, while the record below keeps the formatted one.
    sesion_.SetRemoteAddress(Simplificar_IP(Formatear_IP(IP_Tecleada(Campos.IP))));
    const int puerto = Puerto_Numero(Campos.Puerto);
    // The range is checked before narrowing to 16 bits, where 70000 would wrap to 4464; a port
    // outside 1 to 65535 is passed as 0.
    sesion_.SetRemotePort(puerto > 0 && puerto <= 65535 ? static_cast<uint16_t>(puerto) : 0);
    sesion_.SetSessionType(korvex::components::stRemote);
    sesion_.SetRemoteCompression(compresion);
    sesion_.Open();
    if (sesion_.Active()) {
      if (puertoAdmin_) {
        try {
          std::string clave, descripcion;
          bool admin = false;
          uint16_t maximo = 0;
          // Asking for the user's own entry is just a probe: the values returned are dropped, and
          // an exception is taken as lack of administration rights.
          sesion_.GetRemoteUser(Campos.Usuario, clave, descripcion, admin, maximo);
        } catch (const std::exception&) {
          Servicio_Avisos().Mostrar("", kErrorSinDerechosAdministracion, taError);
          sesion_.Close();
        }
      } else {
        try {
          // Only the server's main port answers the password list requests.
          sesion_.AddPassword("xq");
          // Taken out at once, so that the probe's entry does not stay in the session's list.
          sesion_.RemovePassword("xq");
        } catch (const std::exception&) {
          Servicio_Avisos().Mostrar("", kErrorPuertoAdministracion, taError);
          sesion_.Close();
        }
      }
    }
    // Tested again because either probe may have closed the session. The lengths cut here are the
    // limits trDatosConexion states for its fields.
    if (sesion_.Active()) {
      datos_.Host = Cortar(Recortar(Campos.Host), 255);
      datos_.IP = Cortar(Formatear_IP(IP_Tecleada(Campos.IP)), 15);
      datos_.Puerto = Puerto_Numero(Campos.Puerto);
      datos_.Usuario = Cortar(Campos.Usuario, 15);
      datos_.Clave = Cortar(Campos.Clave, 15);
      datos_.NivelCompresion = compresion;
      conectada = true;
    }
  } catch (const korvex::EKORVEXEngineError& e) {
    if ((e.ErrorCode() == korvex::KORVEX_REMOTEINVREQUEST || e.ErrorCode() == korvex::KORVEX_REMOTEENCRYPTREQ) &&
        !puertoAdmin_) {
      // The server's administration port takes only encrypted connections,
      // which this program never makes, and refuses the session's opening
      // requests.
      try {
        // The failed opening may have left the session half set up. An error while closing is
        // dropped so that the notice below still appears.
        sesion_.Close();
      } catch (const std::exception&) {
      }
      Servicio_Avisos().Mostrar("", kErrorPuertoAdministracion, taError);
    } else if (e.ErrorCode() == korvex::KORVEX_REMOTECOMMLOST) {
      // A connection lost while opening is reported as a failure to connect: the context is kept,
      // its code is replaced, and a new exception carries both to the handler.
      korvex::TErrorContext contexto = e.Context();
      contexto.Code = korvex::KORVEX_REMOTECONNECT;
      Manejar_Excepcion(std::make_exception_ptr(korvex::EKORVEXEngineError(korvex::KORVEX_REMOTECONNECT, contexto)));
    } else {
      Manejar_Excepcion(std::current_exception());
    }
  } catch (const std::exception&) {
    Manejar_Excepcion(std::current_exception());
  }
  if (!conectada) foco_ = fcUsuario;
  return conectada;
}

// ---- The window

tEditIP::tEditIP(QWidget* parent) : QLineEdit(parent) { setInputMask("999.999.999.999; "); }

void tEditIP::keyPressEvent(QKeyEvent* event) {
  const QString texto = event->text();
  // The filter covers single printable characters. Arrows, which bring no text, and control
  // characters such as backspace go straight to QLineEdit. A character outside Latin-1 becomes 0
  // in toLatin1 and is refused.
  if (texto.size() == 1 && texto[0].unicode() >= 0x20 && !Tecla_IP_Aceptada(cursorPosition(), texto[0].toLatin1()))
    return;
  QLineEdit::keyPressEvent(event);
}

namespace {

// The view over tConexionServidor, held by reference, so the presenter must outlive the window.
// Data goes from Campos to the edits once, in FormShow, and from then on from the edits to Campos
// through Leer_Campos.
class TFormConexionServidor : public tFormBase {
 public:
  explicit TFormConexionServidor(tConexionServidor& presentador) : presentador_(presentador) {
    setWindowTitle(QString::fromUtf8(kTituloConexionServidor));
    Contexto_Ayuda = kHelpConexionServidor;
    Centrado_Fijo = true;
    auto* raiz = new QVBoxLayout(this);
    auto* info = new QLabel(QString::fromUtf8(kInfoConexionServidor), this);
    info->setWordWrap(true);
    info->setObjectName("PanelInfo");
    raiz->addWidget(info);

    auto* usuario = new QGroupBox(QString::fromUtf8(" Información de conexión del usuario "), this);
    auto* lu = new QVBoxLayout(usuario);
    edUsuario = Anadir_Edit(usuario, lu, "&Nombre de usuario", new QLineEdit(usuario));
    edPassword = Anadir_Edit(usuario, lu, "&Palabra de acceso", new QLineEdit(usuario));
    edPassword->setEchoMode(QLineEdit::Password);
    raiz->addWidget(usuario);

    gbServidor = new QGroupBox(QString::fromUtf8(" Información de conexión del servidor "), this);
    auto* ls = new QVBoxLayout(gbServidor);
    edHost = Anadir_Edit(gbServidor, ls, "No&mbre del ordenador", new QLineEdit(gbServidor));
    edHost->setMaxLength(255);
    edIP = Anadir_Edit(gbServidor, ls, "&Dirección IP", new tEditIP(gbServidor));
    edPuerto = Anadir_Edit(gbServidor, ls, "P&uerto de acceso", new QLineEdit(gbServidor));
    // Five digits are enough for the highest port, 65535.
    edPuerto->setMaxLength(5);
    Preparar_Edicion_Numero(edPuerto, false, false);
    auto* tipo = new QGroupBox(QString::fromUtf8(" Tipo de conexión "), gbServidor);
    auto* lt = new QHBoxLayout(tipo);
    rbRedLocal = new QRadioButton(QString::fromUtf8("&Red local"), tipo);
    rbInternet = new QRadioButton(QString::fromUtf8("&Internet"), tipo);
    lt->addWidget(rbRedLocal);
    lt->addWidget(rbInternet);
    ls->addWidget(tipo);
    raiz->addWidget(gbServidor);

    auto* botones = new QHBoxLayout();
    btnConfigurar = new QPushButton(QString::fromUtf8("Con&figurar"), this);
    btnConfigurar->setCheckable(true);
    btnConfigurar->setToolTip(QString::fromUtf8("Configuración de la conexión"));
    btnConectar = new QPushButton(QString::fromUtf8("C&onectar"), this);
    btnConectar->setToolTip(QString::fromUtf8("Conectar con el servidor seleccionado"));
    btnConectar->setDefault(true);
    btnConectar->setEnabled(false);
    btnCancelar = new QPushButton(QString::fromUtf8("&Cancelar"), this);
    btnCancelar->setToolTip(QString::fromUtf8("Cerrar el diálogo sin conectar con el servidor"));
    botones->addWidget(btnConfigurar);
    botones->addStretch();
    botones->addWidget(btnConectar);
    botones->addWidget(btnCancelar);
    raiz->addLayout(botones);

    for (QLineEdit* e : {edUsuario, edPassword, edHost, edIP, edPuerto})
      QObject::connect(e, &QLineEdit::textChanged, this, [this] { Leer_Campos(); });
    // Watching one radio button is enough: the two exclude each other within their group, so any
    // change of type toggles this one.
    QObject::connect(rbInternet, &QRadioButton::toggled, this, [this] { Leer_Campos(); });
    QObject::connect(btnConfigurar, &QPushButton::clicked, this, [this] {
      presentador_.Alternar_Servidor();
      Mostrar_Servidor();
    });
    QObject::connect(btnConectar, &QPushButton::clicked, this, [this] { Pulsar_Conectar(); });
    QObject::connect(btnCancelar, &QPushButton::clicked, this, [this] { reject(); });
  }

  QLineEdit *edUsuario, *edPassword, *edHost, *edIP, *edPuerto;
  QGroupBox* gbServidor;
  QRadioButton *rbRedLocal, *rbInternet;
  QPushButton *btnConfigurar, *btnConectar, *btnCancelar;

 protected:
  void FormShow() override {
    presentador_.Mostrar();
    const tConexionServidor::tCampos c = presentador_.Campos;
    // Each setText below fires textChanged. Without this flag Leer_Campos would copy half-filled
    // edits over Campos; the explicit call after loading brings both sides into step and sets the
    // connect button.
    cargando_ = true;
    edUsuario->setText(QString::fromStdString(c.Usuario));
    edPassword->setText(QString::fromStdString(c.Clave));
    edHost->setText(QString::fromStdString(c.Host));
    edIP->setText(QString::fromStdString(c.IP));
    edPuerto->setText(QString::fromStdString(c.Puerto));
    (c.Tipo == 1 ? rbInternet : rbRedLocal)->setChecked(true);
    cargando_ = false;
    Leer_Campos();
    Mostrar_Servidor();
    Enfocar();
    // Runs from the event loop once FormShow has returned, so that a long connection does not hold
    // up the showing of the window. The accept is posted in turn, to close the dialog outside this
    // callback.
    QTimer::singleShot(0, this, [this] {
      if (presentador_.Primera_Pintura()) QTimer::singleShot(0, this, [this] { accept(); });
    });
  }

 private:
  QLineEdit* Anadir_Edit(QWidget* padre, QVBoxLayout* capa, const char* titulo, QLineEdit* edit) {
    auto* etiqueta = new QLabel(QString::fromUtf8(titulo), padre);
    etiqueta->setBuddy(edit);
    capa->addWidget(etiqueta);
    capa->addWidget(edit);
    return edit;
  }
  void Leer_Campos() {
    if (cargando_) return;
    tConexionServidor::tCampos& c = presentador_.Campos;
    c.Usuario = edUsuario->text().toStdString();
    c.Clave = edPassword->text().toStdString();
    c.Host = edHost->text().toStdString();
    c.IP = edIP->text().toStdString();
    c.Puerto = edPuerto->text().toStdString();
    c.Tipo = rbInternet->isChecked() ? 1 : 0;
    btnConectar->setEnabled(presentador_.Conectar_Habilitado());
  }
  void Mostrar_Servidor() {
    btnConfigurar->setChecked(presentador_.Servidor_Visible());
    gbServidor->setVisible(presentador_.Servidor_Visible());
    adjustSize();
  }
  void Enfocar() {
    (presentador_.Foco() == tConexionServidor::fcClave ? edPassword : edUsuario)->setFocus();
  }
  void Pulsar_Conectar() {
    // Conectar can show notices that process events, so the buttons and the window are disabled
    // first to keep a second click from starting another attempt inside this one.
    for (QPushButton* b : {btnConfigurar, btnConectar, btnCancelar}) b->setEnabled(false);
    setEnabled(false);
    const bool conectada = presentador_.Conectar();
    setEnabled(true);
    btnConfigurar->setEnabled(true);
    btnCancelar->setEnabled(true);
    // Enables the connect button again only if the fields are still complete, which is why it is
    // not switched on with the other two above.
    Leer_Campos();
    if (conectada) {
      accept();
      return;
    }
    // Passing through the password edit makes the user edit gain the focus anew, even if it
    // already had it.
    edPassword->setFocus();
    edUsuario->setFocus();
  }

  tConexionServidor& presentador_;
  bool cargando_ = false;
};

}  // namespace

bool Dialogo_Conexion_Servidor(TKORVEXSession& sesion, bool conectarYa, bool mostrarClave, trDatosConexion& datos,
                               bool primeraConexion, bool puertoAdmin) {
  tConexionServidor presentador(sesion, conectarYa, mostrarClave, datos, primeraConexion, puertoAdmin);
  bool aceptado = false;
  {
    // The inner block destroys the window before the presenter it refers to, and before the
    // pending events are processed below.
    TFormConexionServidor ventana(presentador);
    aceptado = ventana.exec() == QDialog::Accepted;
  }
  // A cancelled dialog leaves the caller's record as it was, even if fields were edited.
  if (aceptado) datos = presentador.Datos();
  QCoreApplication::processEvents();
  return aceptado;
}

}  // namespace nrv
