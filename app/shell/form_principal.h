// TFormPrincipal: the task manager's main window, the thin Qt view of
// TPresentadorPrincipal (presentador_principal.h).
//
// Layout: the main menu and the main tool bar; the filter panel (the filter
// bar over the program's data module) and the task tool bar with the task counter; the
// tab control of the five pages driving a stacked page control; the status
// bar with the hint, user, team counter, padlock, tray button, time and date
// panels; the tray icon with its menu. The window forwards its events, its
// actions and its timers to the presenter and shows what the presenter says.
// It is a QMainWindow: Escape never closes it; a close asks the presenter,
// and an accepted close ends the event loop.
//
// Pages whose windows are not built yet say so; "Tareas detalladas" shows the
// task browse query read-only meanwhile, inside the task record window
// (form_mdi.h) with the shared actions' pop-up menu.
// Main thread only.
#pragma once

#include <array>
#include <functional>
#include <memory>

#include <QIcon>
#include <QMainWindow>

#include "app/shell/conexion_red.h"
#include "app/shell/interfaz_principal.h"
#include "app/shell/pagina_planificador.h"
#include "app/shell/presentador_principal.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QStackedWidget;
class QTabBar;
class QTableView;
class QTimer;
class QToolBar;

namespace platform::dataset {
class TDataSource;
}
namespace platform::ui {
class DataSetTableModel;
}

namespace nrv {

class tAreaNotificacion;
class tNotifyIcon;
class TBarraFiltros;
class TFormComun;
class tFormMdi;

class TFormPrincipal;

// The task list of the "Tareas detalladas" page. The program (app/tasks)
// installs its maker in Fabrica_Lista_Tareas; without one the page shows
// the task query read-only in the interim record window.
class iListaTareas {
 public:
  virtual ~iListaTareas() = default;
  // The record window the page holds (a child of the page).
  virtual tFormMdi& Ventana() = 0;
  // A main-window command the list carries out itself (view, edit, add,
  // copy and delete tasks); false for any other.
  virtual bool Comando(tComando comando) = 0;
  // The task page became active (true) or another page did (false).
  virtual void Conectar_Datos(bool conectar) = 0;
  // Its multi-month planner page: follows the current task (recargar: its
  // items read again too), and held around long work (pairs).
  virtual void Refrescar_Planificador(bool /*recargar*/) {}
  virtual void Suspender_Planificador(bool /*suspender*/) {}
};
extern std::function<iListaTareas*(TFormPrincipal& principal, QWidget* pagina)> Fabrica_Lista_Tareas;

class TFormPrincipal : public QMainWindow, public iVentanaPrincipal, private iVistaPrincipal {
  Q_OBJECT

 public:
  // The program's window over its data module. Services left empty take the
  // program's own.
  explicit TFormPrincipal(TFormModuloDatos& datos, tConfiguracion& configuracion = Configuracion(),
                          tServiciosPrincipal servicios = {});
  // Over any data (tests): `tareas` is the task data source the task page
  // shows (may be null); `area` replaces the system's notification area.
  TFormPrincipal(std::unique_ptr<iDatosPrincipal> datos, platform::dataset::TDataSource* tareas,
                 tConfiguracion& configuracion, tServiciosPrincipal servicios,
                 std::unique_ptr<tAreaNotificacion> area = nullptr);
  ~TFormPrincipal() override;

  // ---- iVentanaPrincipal
  void Arrancar(const QString& titulo) override;
  void Arranque_Fallido() override;
  void Fijar_Motor_Actualizado(bool actualizado) override;
  void Fijar_Cerrar_Splash(std::function<void()> cerrar) override;
  void Instancia_Avisada() override;
  QWidget* Ventana() override { return this; }

  TPresentadorPrincipal& Presentador() { return *presentador_; }
  // The icon of a record kind by its module code (top bit ignored): 2 and 3
  // tasks, 4 projects, 5 clients, 6 teams, 7 jobs; none for other codes.
  QIcon Icono_Funcion(int codigo) const;
  QAction* Accion(tComando comando) const { return acciones_[static_cast<size_t>(comando)]; }
  QTabBar* TabControl() const { return tabControl_; }
  QStackedWidget* PageControl() const { return pageControl_; }
  QWidget* PanelFiltros() const { return panelFiltros_; }
  QLabel* PanelNumReg() const { return panelNumReg_; }
  QLabel* PanelHint() const { return panelHint_; }
  QLabel* PanelFecha() const { return panelFecha_; }
  QLabel* PanelHora() const { return panelHora_; }
  QTableView* Rejilla_Tareas() const { return rejillaTareas_; }
  // The record window of the task page (over the program's data module
  // only; null otherwise) and the shared actions.
  tFormMdi* Ventana_Tareas() const { return ventanaTareas_; }
  // The task list made by Fabrica_Lista_Tareas (null without one).
  iListaTareas* Lista_Tareas() const { return listaTareas_; }
  // The planner page of `pagina` (daily, monthly; null: none).
  iPaginaPlanificador* Pagina_Planificador(int pagina) const;
  TFormModuloDatos* Modulo() const { return modulo_; }
  TFormComun* Form_Comun() const { return formComun_; }
  // The filter bar (over the program's data module only; null otherwise).
  TBarraFiltros* Barra_Filtros() const { return barraFiltros_; }
  QMenu* PopupBarraTareas() const { return popupBandeja_; }
  tNotifyIcon* NotifyIcon() const { return notifyIcon_; }

 protected:
  bool event(QEvent* evento) override;
  bool eventFilter(QObject* objeto, QEvent* evento) override;
  void showEvent(QShowEvent* evento) override;
  void closeEvent(QCloseEvent* evento) override;
  void moveEvent(QMoveEvent* evento) override;
  void resizeEvent(QResizeEvent* evento) override;

 private:
  // The program's access-password prompt where none was given.
  void Completar_Servicios(tConfiguracion& configuracion);
  void Construir(platform::dataset::TDataSource* tareas, std::unique_ptr<tAreaNotificacion> area);
  void Instalar_Enlaces_Datos(TFormModuloDatos& datos);
  // Multi-user edition: the connection, its timer and the error filter.
  void Crear_Conexion_Red(TFormModuloDatos& datos, tConfiguracion& configuracion);
  void Quitar_Enlaces_Datos();
  void Crear_Acciones();
  void Crear_Menus();
  void Crear_Barras();
  void Crear_Paginas(platform::dataset::TDataSource* tareas);
  void Crear_Ventana_Tareas(QWidget* pagina);
  void Crear_Lista_Tareas(QWidget* pagina);
  // "Inicializar configuración de tablas": the task list closed and freed,
  // the automatic layouts deleted, the tables compacted (local edition or
  // an administrator; else reopened), the task list made again from its
  // design, the category filter and the page change run again.
  void Inicializar_Config_Tablas(TFormModuloDatos& datos);
  void Crear_Barra_Filtros(QFrame* panel);
  // The commands the filter bar and the content filter answer.
  bool Comando_Ventana(tComando comando);
  // The task query rebuilt with this content filter (empty: none).
  void Aplicar_Filtro_Contenido(const std::string& filtro);
  void Crear_Barra_Estado();
  void Crear_Bandeja(std::unique_ptr<tAreaNotificacion> area);
  QMenu* Crear_Menu(int indice, QWidget* padre);

  // ---- iVistaPrincipal
  void Fijar_Titulo(const std::string& titulo) override;
  void Mostrar_Pagina(int pagina) override;
  void Fijar_Acciones(const tEstadoAcciones& estado) override;
  void Habilitar_Comando(tComando comando, bool habilitado) override;
  void Marcar_Comando(tComando comando, bool marcado) override;
  void Mostrar_Barra_Filtros(bool visible) override;
  void Mostrar_Reloj(const std::string& fecha, const std::string& hora) override;
  void Mostrar_Num_Tareas(int numero) override;
  void Mostrar_Num_Equipos(int numero) override;
  void Mostrar_Usuario(const std::string& nombre, const std::string& hint) override;
  void Aplicar_Apariencia(const tApariencia& apariencia) override;
  tRect Monitor() override;
  tRect Limites() override;
  void Fijar_Limites(const tRect& limites) override;
  bool Maximizada() override;
  bool Minimizada() override;
  bool Visible() override;
  void Maximizar() override;
  void Mostrar_Aplicacion(bool mostrar) override;
  void Traer_Al_Frente() override;
  void Mostrar_Icono_Bandeja(bool visible, const std::string& hint) override;
  void Menu_Bandeja(bool libre) override;
  void Habilitar_Cerrar_Bandeja(bool habilitado) override;
  bool Ventana_Habilitada() override;
  void Habilitar_Ventana(bool habilitada) override;
  void Cerrar() override;
  void Terminar_Aplicacion() override;
  void Repintar() override;
  void Refrescar_Planificador(int pagina, bool recargar) override;
  void Suspender_Planificador(int pagina, bool incluirLista, bool suspender) override;
  void Aplicar_Opciones_Planificadores() override;
  bool Item_Planificador(int pagina) override;

  std::unique_ptr<iDatosPrincipal> datos_;
  TFormModuloDatos* modulo_ = nullptr;
  std::function<void()> quitarEnlaces_;
  tServiciosPrincipal servicios_;
  std::unique_ptr<TPresentadorPrincipal> presentador_;
  std::array<QAction*, static_cast<size_t>(tComando::Numero)> acciones_{};
  QToolBar* tbPrincipal_ = nullptr;
  QToolBar* tbPpal_ = nullptr;
  QWidget* panelFiltros_ = nullptr;
  QLabel* panelNumReg_ = nullptr;
  QTabBar* tabControl_ = nullptr;
  QStackedWidget* pageControl_ = nullptr;
  QTableView* rejillaTareas_ = nullptr;
  platform::ui::DataSetTableModel* modeloTareas_ = nullptr;
  TFormComun* formComun_ = nullptr;
  tFormMdi* ventanaTareas_ = nullptr;
  iListaTareas* listaTareas_ = nullptr;
  std::array<iPaginaPlanificador*, 2> planificadores_{};  // daily, monthly
  TBarraFiltros* barraFiltros_ = nullptr;
  QLabel* panelHint_ = nullptr;
  QLabel* panelUsuario_ = nullptr;
  QWidget* panelEquipos_ = nullptr;
  QLabel* panelNumEquipos_ = nullptr;
  QLabel* panelCandado_ = nullptr;
  QWidget* miniBarra_ = nullptr;
  QLabel* panelHora_ = nullptr;
  QLabel* panelFecha_ = nullptr;
  QMenu* popupBandeja_ = nullptr;
  QAction* bandejaTitulo_ = nullptr;
  QAction* bandejaCerrar_ = nullptr;
  tNotifyIcon* notifyIcon_ = nullptr;
  QTimer* timerHora_ = nullptr;
  QTimer* timerReposo_ = nullptr;
  std::unique_ptr<tConexionRed> red_;
  QTimer* timerRed_ = nullptr;  // TimerTareasRed
  bool maximizadaAlOcultar_ = false;
  bool mostrarHints_ = true;
  bool cerrada_ = false;
};

// The factory the start-up sequence uses to make the main window.
tFabricaPrincipal Fabrica_Principal();

// The planner pages' windows, installed by the program (app/tasks): the
// page of `pagina` (pgPlannerDiario, pgPlannerMensual), its window inside
// `padre` of the window over the program's data module; null or unset: the
// page keeps its notice.
extern std::function<iPaginaPlanificador*(int pagina, QWidget* padre, TFormPrincipal& principal)> PaginasPlanificador;

}  // namespace nrv
