// The export and import wizards' windows: TFormExportarDatos and
// TFormImportarDatos. Their pages, rules and work are the presenters of
// data/exportar_asistente.h and data/importar_asistente.h; the windows lay
// out the pages (without tabs), show what the presenters say and forward
// edits and clicks. While a presenter is busy the window refuses to close.
#pragma once

#include <functional>
#include <memory>

#include <QStyle>

#include "data/exportar_asistente.h"
#include "data/importar_asistente.h"
#include "foundation/ui/form_base.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QVBoxLayout;

namespace nrv {

class TFormModuloDatos;
class tConfiguracion;

// What both wizard windows have: the information panel over the pages, the
// text format's separator and delimiter, the progress bar and the row of
// back, next, the wizard's action and cancel, wired to the presenters'
// shared part (data/asistente_datos.h).
class tFormAsistenteDatos : public tFormBase {
 public:
  ~tFormAsistenteDatos() override;

  QLabel* LblInfo = nullptr;
  QStackedWidget* Paginas = nullptr;
  QButtonGroup* rgSeparador = nullptr;
  QLineEdit* EdSeparador = nullptr;
  QCheckBox* ChkDelimitador = nullptr;
  QLineEdit* EdDelimitador = nullptr;
  QProgressBar* Progreso = nullptr;
  QPushButton* BtnAnterior = nullptr;
  QPushButton* BtnSiguiente = nullptr;
  QPushButton* BtnCancelar = nullptr;

 protected:
  tFormAsistenteDatos(const char* nombre, QWidget* owner);
  // The window's layout: the information panel with its icon, then the
  // pages.
  QVBoxLayout* Empezar(QStyle::StandardPixmap icono);
  // A text page's separator group and delimiter row.
  QGroupBox* Grupo_Separador(QWidget* padre);
  QHBoxLayout* Fila_Delimitador(QWidget* padre);
  // The last page's progress group.
  QGroupBox* Grupo_Progreso(QWidget* padre, const char* titulo);
  // The button row under the pages, with its action button; back runs
  // `anterior`, the action runs `trabajo` (true closes with OK) with every
  // button off, cancel rejects. Also wires the separator and delimiter.
  QPushButton* Fila_Botones_Asistente(QVBoxLayout* capa, const char* nombre, const char* texto, const char* hint,
                                      std::function<void()> anterior, std::function<bool()> trabajo);
  // The presenter's services over this window's progress bar.
  tServiciosAsistente Servicios();
  // The presenter once made: its title and help topic.
  void Enlazar(tAsistenteDatos& asistente, const std::string& titulo, int ayuda);
  // The separator and delimiter edits from the presenter.
  void Mostrar_Separador();
  // The edits that follow the separator and delimiter, and (unless the
  // presenter is busy) the three buttons.
  void Habilitar(bool anterior, bool siguiente, bool accion);
  virtual void Actualizar() = 0;
  // Closing is refused while the presenter works; `Al_Cerrar` runs first.
  virtual void Al_Cerrar(bool conOk) = 0;
  void reject() override;
  void done(int resultado) override;

 private:
  tAsistenteDatos* asistente_ = nullptr;
  QPushButton* accion_ = nullptr;
  std::unique_ptr<tBarraProgreso> barra_;
};

class TFormExportarDatos : public tFormAsistenteDatos {
 public:
  TFormExportarDatos(int formato, int funcion, const std::string& etiqueta, const std::string& campo,
                     TFormModuloDatos& modulo, tConfiguracion& configuracion, QWidget* owner = nullptr);
  ~TFormExportarDatos() override;
  tAsistenteExportar& Presentador() { return *presentador_; }

  QTableWidget* Rejilla = nullptr;
  QListWidget* ListaCampos = nullptr;
  QLabel* LblMarcados = nullptr;
  QCheckBox* ChkCabecera = nullptr;
  QLineEdit* EdDirectorio = nullptr;
  QPushButton* BtnBuscar = nullptr;
  QLineEdit* EdFichero = nullptr;
  QCheckBox* ChkProteger = nullptr;
  QCheckBox* ChkHistorial = nullptr;
  QPushButton* BtnExportar = nullptr;

 protected:
  void FormShow() override;
  void Actualizar() override;
  void Al_Cerrar(bool conOk) override;

 private:
  void Construir();
  void Mostrar_Campos();
  std::unique_ptr<tAsistenteExportar> presentador_;
  bool mostrando_ = false;
};

class TFormImportarDatos : public tFormAsistenteDatos {
 public:
  TFormImportarDatos(int formato, int funcion, const std::string& etiqueta, const std::string& campo,
                     TFormModuloDatos& modulo, tConfiguracion& configuracion, QWidget* owner = nullptr);
  ~TFormImportarDatos() override;
  tAsistenteImportar& Presentador() { return *presentador_; }

  QLineEdit* EdFichero = nullptr;
  QPushButton* BtnBuscar = nullptr;
  QTableWidget* Rejilla = nullptr;
  QLabel* LblTexto = nullptr;
  QPlainTextEdit* MemoTexto = nullptr;
  QListWidget* ListaIzquierda = nullptr;
  QListWidget* ListaDerecha = nullptr;
  QPushButton* BtnIncluir = nullptr;
  QPushButton* BtnIncluirTodos = nullptr;
  QPushButton* BtnExcluir = nullptr;
  QPushButton* BtnExcluirTodos = nullptr;
  QPushButton* BtnSubir = nullptr;
  QPushButton* BtnBajar = nullptr;
  QCheckBox* ChkIgnorar = nullptr;
  QLineEdit* EdPrimeraLinea = nullptr;
  QCheckBox* ChkModificar = nullptr;
  QPushButton* BtnImportar = nullptr;

 protected:
  void FormShow() override;
  void Actualizar() override;
  void Al_Cerrar(bool conOk) override;

 private:
  void Construir();
  void Mostrar_Listas();
  void Buscar_Fichero();
  std::unique_ptr<tAsistenteImportar> presentador_;
  bool cerrado_ = false;
};

// Exportar_Datos and Importar_Datos: the wizard of that kind (0 own format,
// 1 text) for a module code, with the display name and field name of its
// describing field; shown modally over the program's data module.
void Exportar_Datos(int formato, int funcion, const std::string& etiqueta, const std::string& campo);
void Importar_Datos(int formato, int funcion, const std::string& etiqueta, const std::string& campo);

}  // namespace nrv
