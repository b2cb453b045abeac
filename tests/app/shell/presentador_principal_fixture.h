// A recording window and data module for the main window's presenter, and
// a fixture with a configuration of its own in a scratch folder.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/presentador_principal.h"
#include "data/globales.h"
#include "tests/foundation/core/carpeta_prueba.h"
#include "tests/foundation/ui/avisos_grabados.h"

namespace nrv::prueba {

// Records what the presenter asks of its window and its data module in plain fields, and builds a
// presenter over both for each test. A test sets some of these fields beforehand to steer the
// answers and reads others back afterwards. Crear joins window, data, configuration and services.
// It replaces only the configuration and the presenter, so what the window, the data module, the
// notices and the step list have recorded carries over until a test resets it.
class tVistaGrabada : public iVistaPrincipal {
 public:
  void Fijar_Titulo(const std::string& t) override { titulo = t; }
  void Mostrar_Pagina(int p) override { pagina = p; }
  void Fijar_Acciones(const tEstadoAcciones& e) override { acciones = e; }
  // Keyed by the command's number. A command the presenter never mentioned reads as false through
  // operator[], just like one it disabled.
  void Habilitar_Comando(tComando c, bool h) override { habilitados[static_cast<size_t>(c)] = h; }
  void Marcar_Comando(tComando c, bool m) override { marcados[static_cast<size_t>(c)] = m; }
  void Mostrar_Barra_Filtros(bool v) override { barraFiltros = v; }
  void Mostrar_Reloj(const std::string& f, const std::string& h) override {
    fecha = f;
    hora = h;
  }
  void Mostrar_Num_Tareas(int n) override { numTareas = n; }
  void Mostrar_Num_Equipos(int n) override { numEquipos = n; }
  void Mostrar_Usuario(const std::string& n, const std::string& h) override {
    usuario = n;
    hintUsuario = h;
  }
  void Aplicar_Apariencia(const tApariencia& a) override { apariencia = a; }
  tRect Monitor() override { return monitor; }
  tRect Limites() override { return limites; }
  void Fijar_Limites(const tRect& l) override { limites = l; }
  bool Maximizada() override { return maximizada; }
  bool Minimizada() override { return minimizada; }
  bool Visible() override { return visible; }
  // Leaves limites alone, so the normal bounds can still be read while maximised.
  void Maximizar() override { maximizada = true; }
  // Showing also ends the minimised state; hiding leaves that flag as it was.
  void Mostrar_Aplicacion(bool m) override {
    visible = m;
    if (m) minimizada = false;
  }
  void Traer_Al_Frente() override { ++alFrente; }
  void Mostrar_Icono_Bandeja(bool v, const std::string& h) override {
    iconoBandeja = v;
    hintBandeja = h;
  }
  void Menu_Bandeja(bool libre) override { menuBandeja = libre; }
  void Habilitar_Cerrar_Bandeja(bool h) override { cerrarBandeja = h; }
  bool Ventana_Habilitada() override { return habilitada; }
  void Habilitar_Ventana(bool h) override { habilitada = h; }
  // Plays a real close request: the question first, and FormClose only if it is accepted.
  // cierresPedidos therefore counts refused requests too, while cerrada needs an acceptance.
  void Cerrar() override {
    ++cierresPedidos;
    if (presentador && presentador->FormCloseQuery()) {
      cerrada = true;
      presentador->FormClose();
    }
  }
  void Terminar_Aplicacion() override { terminada = true; }
  void Repintar() override {}
  // Planner calls become text in one list, so that a test can compare their order as well as their
  // page, for example "recargar 1".
  void Refrescar_Planificador(int p, bool recargar) override {
    planificador.push_back((recargar ? "recargar " : "refrescar ") + std::to_string(p));
  }
  // Page 0 with lista and suspender both true gives "suspender 0 lista"; the matching release
  // gives "reanudar 0 lista".
  void Suspender_Planificador(int p, bool lista, bool suspender) override {
    planificador.push_back((suspender ? "suspender " : "reanudar ") + std::to_string(p) + (lista ? " lista" : ""));
  }
  void Aplicar_Opciones_Planificadores() override { planificador.push_back("opciones"); }

  // Not owned; Crear sets it. While it is null, Cerrar only counts the request.
  TPresentadorPrincipal* presentador = nullptr;
  std::vector<std::string> planificador;  // the calls into the planners
  std::string titulo, fecha, hora, usuario, hintUsuario, hintBandeja;
  // -1 is no page index, so "no page shown yet" differs from page 0.
  int pagina = -1;
  tEstadoAcciones acciones;
  std::map<size_t, bool> habilitados, marcados;
  bool barraFiltros = false;
  int numTareas = -1, numEquipos = -1;
  tApariencia apariencia;
  // The tests' expected positions are worked out from this size; its width matches Ancho_Monitor
  // in the fixture.
  tRect monitor{0, 0, 1280, 1000};
  tRect limites{100, 100, 800, 600};
  bool maximizada = false, minimizada = false, visible = true, habilitada = true;
  int alFrente = 0;
  bool iconoBandeja = false, menuBandeja = false, cerrarBandeja = false;
  int cierresPedidos = 0;
  bool cerrada = false, terminada = false;
};

class tDatosGrabados : public iDatosPrincipal {
 public:
  bool Bds_Permanentes_Abiertas() override { return abiertas; }
  // Counts the attempt even when abrirBien makes it fail.
  bool Abrir_Bases_Datos_Permanentes() override {
    ++aperturas;
    abiertas = abrirBien;
    return abrirBien;
  }
  // Throws before abiertas is cleared, so after a failed closing the tables still count as open.
  void Cerrar_Bases_Datos_Permanentes() override {
    ++cierres;
    if (fallarCierre) throw std::runtime_error("fallo al cerrar");
    abiertas = false;
  }
  // Closed tables give 0, whatever tareas holds.
  int Numero_Tareas() override { return abiertas ? tareas : 0; }
  bool Sesion_Remota_Activa() override { return remota; }
  std::string Usuario_Red() override { return "ana"; }
  std::string Servidor_Host() override { return "servidor"; }
  std::string Servidor_Ip() override { return "10.0.0.2"; }
  uint16_t Derechos_Usuario() override { return derechos; }
  uint16_t Derechos_Usuario_Tarea() override { return derechos; }
  bool Usuario_Con_Otros_Equipos() override { return false; }
  // Without a remote session each right is granted. With one, the bit decides: derechos = 1u <<
  // bit grants just that right.
  bool Usuario_Tiene_Derecho(int bit) override { return !remota || (derechos >> bit) & 1u; }
  int Equipos_Lista() override { return equipos; }
  // The count drops from 9 to 2 only on success, which lets a test see that the presenter read it
  // again.
  void Borrar_Registros_Prueba() override {
    ++borrados;
    if (fallarBorrado) throw std::runtime_error("fallo al borrar");
    tareas = 2;
  }
  void Vaciar_Buffers_Navegando() override { ++vaciados; }
  // The attempt is counted before the throw, so a failed reading still shows as 1.
  void Releer_Fecha_Modif_Tareas() override {
    ++relecturas;
    if (fallarRelectura) throw std::runtime_error("fallo al leer");
  }

  bool abiertas = false, abrirBien = true, fallarCierre = false, remota = false;
  int aperturas = 0, cierres = 0, tareas = 9, equipos = 4, borrados = 0, vaciados = 0, relecturas = 0;
  bool fallarBorrado = false, fallarRelectura = false;
  uint16_t derechos = 0;
};

class PresentadorPrincipal : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called before and after each test because the globals outlive the fixture and the presenter
    // changes some of them, such as FuncionActiva.
    Iniciar_Globales();
    Crear(false);
  }
  void TearDown() override { Iniciar_Globales(); }

  // The functions capture the fixture, so a configuration made with them must not outlive it.
  // Tests also use this to read the written file into a second tConfiguracion.
  tEntornoConfig Entorno() {
    tEntornoConfig e;
    e.Ancho_Monitor = [] { return 1280; };
    e.Version_Programa = [] { return std::string("6.70"); };
    e.Directorio_Config = [this] { return carpeta.Ruta(); };
    e.Directorio_Datos = [this] { return carpeta / "Datos"; };
    return e;
  }
  std::string Fichero() const { return carpeta / "Tareasnrv.opc"; }

  void Crear(bool multiusuario) {
    // The old presenter goes first, because it was built on the configuration that the next line
    // destroys.
    presentador.reset();
    configuracion = std::make_unique<tConfiguracion>(Fichero(), Entorno());
    bool cambiada = false;
    configuracion->Leer_Config(cambiada);
    tServiciosPrincipal s;
    s.Avisos = &avisos;
    s.Multiusuario = multiusuario;
    s.Titulo_Base = "Tareas NRV";
    s.Titulo_Programa = [](bool) { return std::string("Tareas NRV 6.70"); };
    s.Usuario_Windows = "ana";
    s.Directorio_Datos_Defecto = carpeta / "Datos";
    s.Ahora = [this] { return ahora; };
    // Draws never hit unless a test says so.
    s.Azar = [this](int n) { return azar ? azar(n) : n - 1; };
    s.Comprobar_Clave = [this](const std::string& titulo) {
      clavesPedidas.push_back(titulo);
      return claveCorrecta;
    };
    s.Abrir_Direccion = [this](const std::string& d) { direcciones.push_back(d); };
    s.Borrar_Copias_Obsoletas = [this](const std::string& c) { pasos.push_back("copias " + c); };
    s.Borrar_Directorio_Temp = [this] { pasos.push_back("Temp"); };
    s.Borrar_Directorio_DatosTemp = [this] { pasos.push_back("DatosTemp"); };
    s.Crear_Directorio_DatosTemp = [this] { pasos.push_back("crear DatosTemp"); };
    s.Contar_Tablas = [this](const std::string&) { return tablas; };
    s.Aplicar_Inicio_Programa = [this](int inicio) {
      pasos.push_back("inicio " + std::to_string(inicio));
      return inicioCorrecto;
    };
    s.Registrar_Inicio_Una_Vez = [this] {
      pasos.push_back("inicio una vez");
      return true;
    };
    // Runs after the defaults and before the presenter is made, so a test can add a service or
    // replace one set above.
    if (Servicios_Extra) Servicios_Extra(s);
    presentador = std::make_unique<TPresentadorPrincipal>(vista, datos, *configuracion, s);
    // Must be renewed with each presenter, otherwise Cerrar would call the destroyed one.
    vista.presentador = presentador.get();
  }
  trConfig& Cfg() { return configuracion->Registro(); }
  // Looked up at each draw, so a test may set it after Crear. While it is empty, a draw out of 100
  // gives 99.
  std::function<int(int)> azar;

  // The window as the program shows it: created, first shown, started.
  void Arrancar() {
    presentador->FormCreate();
    presentador->FormShow();
    // FormShow only posts the start message; the start is not finished until the message is
    // delivered here.
    presentador->Drenar_Mensajes();
  }
  std::vector<QString> Textos() const {
    std::vector<QString> textos;
    for (const auto& aviso : avisos.avisos) textos.push_back(aviso.Mensaje);
    return textos;
  }

  // Services a test adds before the presenter is made.
  std::function<void(tServiciosPrincipal&)> Servicios_Extra;
  CarpetaPrueba carpeta;
  tAvisosGrabados avisos{true};
  tVistaGrabada vista;
  tDatosGrabados datos;
  std::unique_ptr<tConfiguracion> configuracion;
  // Declared after the window, the data and the configuration it was built over, so it is
  // destroyed before them.
  std::unique_ptr<TPresentadorPrincipal> presentador;
  // A fixed clock: the window's time reads "09:05", and tests count days back from this date.
  TDateTime ahora = EncodeDate(2026, 12, 16) + EncodeTime(9, 5, 0, 0);
  bool claveCorrecta = true;
  bool inicioCorrecto = true;
  int tablas = 12;
  // The services share the one list pasos, so the order between different services can be checked.
  std::vector<std::string> clavesPedidas, direcciones, pasos;
};

}  // namespace nrv::prueba
