// The export and import wizards' windows: TFormExportarDatos and
// TFormImportarDatos. Their pages, rules and work are the presenters of
// data/exportar_asistente.h and data/importar_asistente.h; the windows lay
// out the pages (without tabs), show what the presenters say and forward
// edits and clicks. While a presenter is busy the window refuses to close.
#pragma once

#include <memory>

#include "data/exportar_asistente.h"
#include "data/importar_asistente.h"
#include "foundation/ui/form_base.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTableWidget;

namespace nrv {

class TFormModuloDatos;
class tConfiguracion;

class TFormExportarDatos : public tFormBase {
 public:
  TFormExportarDatos(int formato, int funcion, const std::string& etiqueta, const std::string& campo,
                     TFormModuloDatos& modulo, tConfiguracion& configuracion, QWidget* owner = nullptr);
  ~TFormExportarDatos() override;
  tAsistenteExportar& Presentador() { return *presentador_; }

  QLabel* LblInfo = nullptr;
  QStackedWidget* Paginas = nullptr;
  QTableWidget* Rejilla = nullptr;
  QListWidget* ListaCampos = nullptr;
  QLabel* LblMarcados = nullptr;
  QCheckBox* ChkCabecera = nullptr;
  QButtonGroup* rgSeparador = nullptr;
  QLineEdit* EdSeparador = nullptr;
  QCheckBox* ChkDelimitador = nullptr;
  QLineEdit* EdDelimitador = nullptr;
  QLineEdit* EdDirectorio = nullptr;
  QPushButton* BtnBuscar = nullptr;
  QLineEdit* EdFichero = nullptr;
  QProgressBar* Progreso = nullptr;
  QCheckBox* ChkProteger = nullptr;
  QCheckBox* ChkHistorial = nullptr;
  QPushButton* BtnAnterior = nullptr;
  QPushButton* BtnSiguiente = nullptr;
  QPushButton* BtnExportar = nullptr;
  QPushButton* BtnCancelar = nullptr;

 protected:
  void FormShow() override;
  void reject() override;
  void done(int resultado) override;

 private:
  void Construir();
  void Mostrar_Campos();
  void Actualizar();
  std::unique_ptr<tBarraProgreso> barra_;
  std::unique_ptr<tAsistenteExportar> presentador_;
  bool mostrando_ = false;
};

class TFormImportarDatos : public tFormBase {
 public:
  TFormImportarDatos(int formato, int funcion, const std::string& etiqueta, const std::string& campo,
                     TFormModuloDatos& modulo, tConfiguracion& configuracion, QWidget* owner = nullptr);
  ~TFormImportarDatos() override;
  tAsistenteImportar& Presentador() { return *presentador_; }

  QLabel* LblInfo = nullptr;
  QStackedWidget* Paginas = nullptr;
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
  QButtonGroup* rgSeparador = nullptr;
  QLineEdit* EdSeparador = nullptr;
  QCheckBox* ChkDelimitador = nullptr;
  QLineEdit* EdDelimitador = nullptr;
  QLineEdit* EdPrimeraLinea = nullptr;
  QProgressBar* Progreso = nullptr;
  QCheckBox* ChkModificar = nullptr;
  QPushButton* BtnAnterior = nullptr;
  QPushButton* BtnSiguiente = nullptr;
  QPushButton* BtnImportar = nullptr;
  QPushButton* BtnCancelar = nullptr;

 protected:
  void FormShow() override;
  void reject() override;
  void done(int resultado) override;

 private:
  void Construir();
  void Mostrar_Listas();
  void Actualizar();
  void Buscar_Fichero();
  std::unique_ptr<tBarraProgreso> barra_;
  std::unique_ptr<tAsistenteImportar> presentador_;
  bool cerrado_ = false;
};

// Exportar_Datos and Importar_Datos: the wizard of that kind (0 own format,
// 1 text) for a module code, with the display name and field name of its
// describing field; shown modally over the program's data module.
void Exportar_Datos(int formato, int funcion, const std::string& etiqueta, const std::string& campo);
void Importar_Datos(int formato, int funcion, const std::string& etiqueta, const std::string& campo);

}  // namespace nrv
