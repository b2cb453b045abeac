// The memo viewer: a large modal window that shows one memo field of a
// record in full, to read it (the record browsed) or to edit it (the
// record edited). It finds text (with repeat), prints through the report
// preview and remembers its size. On closing, an edited text goes back to
// the memo control it was opened from; a read-only viewer never writes.
//
// The texts (caption, report title, printed lines) and the find are plain
// functions; TFormVerMemo shows them. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QColor>

#include "foundation/ui/form_base.h"

class QAction;
class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QToolBar;

namespace platform::dataset {
class TDataSource;
}
namespace platform::ui {
class TDBMemo;
}

namespace nrv {

// "Ver campo \"Notas\" del módulo \"Tareas\"" (module code 0: without the
// module part); the verb is "Editar" when the text may be edited.
std::string Titulo_Ver_Memo(bool editable, const std::string& campo, int codigoModulo, const std::string& modulo);
// "Contenido del campo \"%s\" del módulo \"%s\"", or without the module.
std::string Titulo_Informe_Memo(const std::string& campo, int codigoModulo, const std::string& modulo);
// The printed title: the description, and a CR and the subtitle when given.
std::string Titulo_Impreso_Memo(const std::string& descripcion, const std::string& subtitulo);
// Where the text is found from `desde` on (-1 when it is not): whole words
// only and case respected when asked.
int Buscar_En_Texto(const QString& texto, const QString& buscado, int desde, bool palabraEntera, bool mayusculas);

// What the viewer reads from and leaves in the program's settings.
struct tServiciosVerMemo {
  bool Recordar_Tamanio = false;
  bool Maximizar_Doble_Click = false;
  // The saved size and state of the window (width + height 0: none).
  int Ancho = 0, Alto = 0;
  bool Maximizada = false;
  std::function<void(int ancho, int alto, bool maximizada)> Guardar_Tamanio;
  // The module code of the data set and the module's plural name.
  std::function<int(const platform::dataset::TDataSource&)> Codigo_Modulo;
  std::function<std::string(int codigo)> Nombre_Modulo;
  // The program's report title, and the preview of a prepared report.
  std::string Titulo_Informes;
  std::function<void(const std::string& titulo, const std::string& cabecera, const std::vector<std::string>& lineas)>
      Vista_Previa;
  // Shows a warning (the message box).
  std::function<void(const std::string& texto)> Aviso;
  // The program's shared memo-maximising flag (null: none): a double click
  // closes the viewer while it is up; cleared on show and on close.
  bool* Maximizando = nullptr;
  // Gives the viewer's text the pop-up menu its control has (null: none).
  std::function<void(QPlainTextEdit& memo)> Preparar_Menu;
  // The viewer opened (true) and closed (false): the shared memo menu's
  // maximise entry reads "&Restaurar" meanwhile.
  std::function<void(bool abierto)> Al_Abrir;
  // Font of enlarged memo fields (null: the control's, two points larger)
  // and the colour of information fields (invalid: the control's).
  std::function<void(QPlainTextEdit& memo)> Fuente_Memo;
  QColor Color_Informacion;
  // The program is minimised or its main window hidden: stay on top.
  std::function<bool()> Programa_Oculto;
};

class TFormVerMemo : public tFormBase {
  Q_OBJECT

 public:
  TFormVerMemo(QPlainTextEdit& control, platform::dataset::TDataSource& fuente, const std::string& campo,
               const std::string& subtitulo, const std::string& campoDescripcion, tServiciosVerMemo servicios,
               QWidget* owner = nullptr);
  ~TFormVerMemo() override;

  platform::ui::TDBMemo* DbMemo = nullptr;
  QLineEdit* edDescripcion = nullptr;
  QToolBar* tbPrincipal = nullptr;
  QAction *AccBuscar = nullptr, *AccRepBuscar = nullptr, *AccImprimir = nullptr, *AccCerrar = nullptr;
  // The find dialog's state: the text, whole words, case.
  QString Texto_Buscado;
  bool Palabra_Entera = false;
  bool Mayusculas = false;

  void Buscar_Texto(bool repetir);
  void Imprimir();
  bool Editable() const { return editable_; }
  bool Modificado() const { return modificado_; }

 protected:
  void FormShow() override;
  void FormClose() override;
  bool eventFilter(QObject* objeto, QEvent* evento) override;

 private:
  void Preparar();
  void Abrir_Busqueda();

  QPlainTextEdit& control_;
  platform::dataset::TDataSource& fuente_;
  std::string campo_, nombreCampo_, subtitulo_, campoDescripcion_;
  tServiciosVerMemo s_;
  int codigoModulo_ = 0;
  std::string modulo_;
  bool cargado_ = false;
  bool modificado_ = false;
  bool editable_ = false;
};

// Shows the viewer modally for the memo control and frees it.
void Ver_Memo(QPlainTextEdit& control, platform::dataset::TDataSource& fuente, const std::string& campo,
              const std::string& subtitulo, const std::string& campoDescripcion, const tServiciosVerMemo& servicios);

}  // namespace nrv
