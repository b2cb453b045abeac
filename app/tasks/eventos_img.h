// Event types: the list window TFormEventosImg ("Tipos de eventos") over
// TblEventosEdit and its record dialog TFormEventosImgEditar, with the rules
// they follow headless, and the shared list of event types with their
// 16 x 16 icons that the task editor's event box and the planners draw.
//
// The icon stored is what the dialog's preview shows: the chosen picture
// stretched to 16 x 16 (Icono_Evento), kept in Icono as a bitmap. A type
// added without a picture has no icon; editing without choosing one keeps
// the stored icon.
//
// The list window remembers its grid's columns (restored under "R&ecordar
// sus parámetros básicos") and its size and state (under "&Recordar su
// posición y tamaño") in the configuration record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QByteArray>
#include <QImage>

#include "foundation/ui/form_base.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QToolButton;

namespace nrv {

class TFormModuloDatos;

// ---- Rules
struct tAccionesEventos {
  bool Anadir = false, Editar = false, Eliminar = false;
  bool operator==(const tAccionesEventos&) const = default;
};
// Local edition: add always, edit and delete with rows. Multi-user,
// connected: add needs 0x0002 and 0x0004, edit rows, 0x0002 and 0x0008,
// delete rows, 0x0002 and 0x0010. Multi-user, not connected: none.
tAccionesEventos Acciones_Eventos(bool multiusuario, bool conectado, uint16_t derechos, int filas);
// "Editar tipo de evento", "Añadir tipo de evento", "Eliminar tipo de evento".
std::string Titulo_Editor_Evento(int modo);
// The picture as the preview shows it: stretched to 16 x 16.
QImage Icono_Evento(const QImage& imagen);
// A bitmap's bytes for the Icono field; empty for a null image.
QByteArray Bytes_Icono(const QImage& icono);

inline constexpr const char* kFiltroImagenesEvento =
    "All (*.jpg;*.jpeg;*.bmp;*.emf;*.wmf)|*.jpg;*.jpeg;*.bmp;*.emf;*.wmf|JPEG Image File (*.jpg)|*.jpg|JPEG Image "
    "File (*.jpeg)|*.jpeg|Bitmaps (*.bmp)|*.bmp|Enhanced Metafiles (*.emf)|*.emf|Metafiles (*.wmf)|*.wmf";
inline constexpr const char* kPreguntaEliminarIcono =
    "Al eliminar el gráfico desaparecerá del programa. Si desea utilizarlo más tarde, debe grabarlo en un fichero "
    "en disco antes de eliminarlo.\r\r¿Desea eliminar el gráfico ahora?";

// ---- The shared list
struct tTipoEvento {
  int32_t Clave = 0;
  std::string Nombre;
  QImage Icono;  // null without icon
};
// Rebuilds the list from BdEventosImg in name order, renumbering IndIcono
// (cleared for a row without icon); ListaEventos (data/globales.h) follows.
// Errors go to the global handler and leave the list as it was.
void Cargar_Iconos_Eventos(TFormModuloDatos& modulo);
const std::vector<tTipoEvento>& Tipos_Evento();

// ---- Windows
class TFormEventosImgEditar : public tFormBase {
  Q_OBJECT

 public:
  explicit TFormEventosImgEditar(TFormModuloDatos& modulo, QWidget* owner = nullptr);
  // Runs the dialog on the current row of TblEventosEdit (1 edit, 2 add,
  // 3 delete); true when it closed with OK (or deleted without showing).
  bool Editar_Registro(int modo);
  // Its first half: the row put into edit, append or delete state and the
  // dialog filled; false when there is nothing to show (a delete done at
  // once, Borrado() tells).
  bool Preparar(int modo);
  bool Borrado() const { return borrado_; }

  // The picture file to load (the view's "&Buscar" asks for one; tests call
  // it directly).
  bool Cargar_Imagen(const QString& fichero);
  void Eliminar_Imagen();
  bool Aceptar();

  QLineEdit* EdEvento = nullptr;
  QLabel* ImgPreview = nullptr;
  QPushButton* BtnBuscar = nullptr;
  QPushButton* BtnEliminar = nullptr;
  QPushButton* BtnGrabar = nullptr;
  QPushButton* BtnAceptar = nullptr;
  QPushButton* BtnCancelar = nullptr;

 public:
  // Closing without OK asks first when there are changes; the row's
  // pending edit is cancelled.
  void reject() override;

 protected:
  void done(int resultado) override;
  bool eventFilter(QObject* objeto, QEvent* evento) override;

 private:
  void Mostrar_Preview();
  void Nombre_Cambiado();
  void Buscar();
  void Grabar_Fichero();

  TFormModuloDatos& modulo_;
  int modo_ = 0;
  bool imagenElegida_ = false;
  bool mostrado_ = false;
  bool cambiado_ = false;
  bool aceptado_ = false;
  bool borrado_ = false;
  QImage imagen_;
};

class TFormEventosImg : public tFormBase {
  Q_OBJECT

 public:
  explicit TFormEventosImg(TFormModuloDatos& modulo, QWidget* owner = nullptr);
  ~TFormEventosImg() override;

  void Actualizar_Acciones();
  void Anadir();
  void Editar();
  void Eliminar();
  tAccionesEventos Acciones() const { return acciones_; }
  TFormEventosImgEditar* Editor() const { return editor_; }

  QTableWidget* Grid = nullptr;
  QLabel* PanelNumReg = nullptr;
  QAction* AccAnadir = nullptr;
  QAction* AccEditar = nullptr;
  QAction* AccEliminar = nullptr;
  QAction* AccCerrar = nullptr;
  // The grid's pop-up menu: edit (default), add, delete, close.
  QMenu* MenuGrid = nullptr;
  QToolButton* BtnAnadir = nullptr;
  QToolButton* BtnEditar = nullptr;
  QToolButton* BtnEliminar = nullptr;
  QToolButton* BtnCerrar = nullptr;

 protected:
  void FormShow() override;
  void FormClose() override;

 private:
  void Llenar();
  void Ir_A_Fila();
  void Resaltar_Nombre(QTableWidgetItem* nombre) const;

  TFormModuloDatos& modulo_;
  bool nombresResaltados_ = false;
  TFormEventosImgEditar* editor_ = nullptr;
  tAccionesEventos acciones_;
};

}  // namespace nrv
