// TFormEditarTarea: the task editor dialog, a thin view over TEditorTarea
// (editar_tarea.h). Pages "Descripción", "Planificación", "Periodicidad"
// (TEditorRecurrencia), "Orden de trabajo", "Documento" and "Imagen"; a
// tool bar with the record navigator and the shared find, find-again and
// locate commands (view mode only; they search the task list, which the
// editor then follows); "&Aceptar" and "&Cancelar". The controls take the
// colours of the mode (read-only, editable, to be deleted) and the dialog
// its remembered bounds (PosEditarTarea).
//
// The rich-text tool panel of the "Documento" page comes later: the page
// says so and the task's document is kept as it is.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "app/shell/mensajes_registro.h"
#include "app/tasks/editar_tarea.h"
#include "foundation/ui/form_base.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSpinBox;
class QTabWidget;
class QToolButton;

namespace nrv {

class TEditorRecurrencia;
class tNumeracionModulo;

inline constexpr const char* kPanelRtfPendiente =
    "El panel de herramientas de texto enriquecido todavía no está disponible en esta versión del programa.\n\n"
    "El documento de la tarea se conserva tal como está.";

class TFormEditarTarea : public tFormBase {
  Q_OBJECT

 public:
  TFormEditarTarea(TFormModuloDatos& modulo, QWidget* owner = nullptr);
  ~TFormEditarTarea() override;

  // Opens the task; false when nothing is shown (see TEditorTarea::Abrir).
  bool Preparar(const tAperturaTarea& apertura);
  // Preparar and the modal dialog; true when a task was saved or deleted.
  bool Editar_Registro(const tAperturaTarea& apertura);
  TEditorTarea& Editor() { return *editor_; }

  // The values the controls hold now.
  tCamposEditor Recoger() const;
  void Mostrar(const tCamposEditor& valores);
  // "&Aceptar".
  void Aceptar();
  // "&Cancelar", Esc and closing: asks first when there are changes.
  void reject() override;

  QTabWidget* Paginas = nullptr;
  QLineEdit* EdDescripcion = nullptr;
  QComboBox* CbEvento = nullptr;
  QComboBox* CbPrioridad = nullptr;
  QLineEdit* EdFechaIntro = nullptr;
  QComboBox* CbEquipo = nullptr;
  QComboBox* CbCliente = nullptr;
  QComboBox* CbProyecto = nullptr;
  QComboBox* CbTrabajo = nullptr;
  QLineEdit* EdNumOT = nullptr;
  QCheckBox* ChkOTImprimida = nullptr;
  QCheckBox* ChkOcultarRecurrencia = nullptr;
  QComboBox* CbCreadaPor = nullptr;
  QPlainTextEdit* MemoNotas = nullptr;
  QLineEdit* EdEspIni = nullptr;
  QLineEdit* EdHoraEspIni = nullptr;
  QLineEdit* EdEspFin = nullptr;
  QLineEdit* EdHoraEspFin = nullptr;
  QButtonGroup* GrupoEstado = nullptr;
  QLineEdit* EdIni = nullptr;
  QLineEdit* EdHoraIni = nullptr;
  QSpinBox* SpinPorcHecho = nullptr;
  QLineEdit* EdFin = nullptr;
  QLineEdit* EdHoraFin = nullptr;
  QLineEdit* EdHorasFacturadas = nullptr;
  QLineEdit* EdImporteFacturado = nullptr;
  QLineEdit* EdFechaFacturacion = nullptr;
  QLabel* LbHorasReales = nullptr;
  QLabel* LbHorasLaborables = nullptr;
  QLabel* LbImporteSugerido = nullptr;
  TEditorRecurrencia* Recurrencia = nullptr;
  QPlainTextEdit* MemoNotasOT = nullptr;
  QCheckBox* ChkNoImprimirOT = nullptr;
  QLabel* LbDocumento = nullptr;
  QPushButton* BtnBuscarImagen = nullptr;
  QPushButton* BtnEliminarImagen = nullptr;
  QLabel* LbTamanioImagen = nullptr;
  QLabel* ImgImagen = nullptr;
  std::array<QToolButton*, 4> Navegador{};
  // "Buscar texto", "Repetir búsqueda", "Localizar un registro".
  std::array<QToolButton*, 3> Busqueda{};
  // The record window that finds and locates tasks (the task list); null
  // leaves the three commands disabled. Default: the main window's task
  // list, else the active record window when it shows tasks.
  std::function<iVentanaRegistro*()> Ventana_Busqueda;
  QPushButton* BtnAceptar = nullptr;
  QPushButton* BtnCancelar = nullptr;

 protected:
  void FormShow() override;
  void FormClose() override;

 private:
  QWidget* Pagina_Descripcion();
  QWidget* Pagina_Planificacion();
  QWidget* Pagina_Periodicidad();
  QWidget* Pagina_Orden_Trabajo();
  QWidget* Pagina_Documento();
  QWidget* Pagina_Imagen();
  QLabel* Descripcion_Solo_Lectura(QWidget* pagina);
  void Llenar_Listas();
  void Cambio();
  void Estado_Elegido(int estado);
  void Aplicar_Edicion();
  void Mostrar_Horas();
  void Marcar_Paginas();
  void Mostrar_Imagen(const std::string& bytes);
  void Buscar_Imagen();
  void Eliminar_Imagen();
  void Navegar(int boton);
  void Buscar(int comando);
  QWidget* Control(tControlTarea control) const;

  TFormModuloDatos& modulo_;
  std::unique_ptr<tNumeracionModulo> numeracion_;
  std::unique_ptr<TEditorTarea> editor_;
  std::vector<QLabel*> descripciones_;
  std::string imagen_;
  bool mostrado_ = false;
  bool cerrandoOk_ = false;
};

// Opens the editor from the main window on the current task of the task
// query (QryTareas); true when a task was saved or deleted.
bool Editar_Registro_Tarea(TFormModuloDatos& modulo, const tAperturaTarea& apertura, QWidget* owner);

}  // namespace nrv
