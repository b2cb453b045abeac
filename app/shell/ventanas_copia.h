// The windows of the data's safety: the backup dialog TFormHacerBackup
// ("Realizar una copia de seguridad"), the restore dialog
// TFormRestaurarBackup ("Restaurar una copia de seguridad") and the
// compact and repair dialog TFormReindexarBD. Their work and rules are the
// presenters of data/copia_seguridad.h and data/reindexar_bd.h; the windows
// lay out the controls and forward edits and clicks. While a presenter is
// busy the window refuses to close.
#pragma once

#include <memory>

#include "data/copia_seguridad.h"
#include "data/datos_empaquetados.h"
#include "data/reindexar_bd.h"
#include "foundation/ui/form_base.h"

class QButtonGroup;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace nrv {

class TFormModuloDatos;

// What the three dialogs share: a fixed, centred dialog with its title and
// help topic, its progress bar, its action and "&Cancelar" buttons, and no
// closing while its presenter works.
class tFormCopia : public tFormBase {
 public:
  QProgressBar* Progreso = nullptr;
  QPushButton* BtnCancelar = nullptr;

 protected:
  // Titled `titulo` with help topic `ayuda` (both left for later when the
  // title is empty).
  tFormCopia(const char* nombre, const std::string& titulo, int ayuda, QWidget* owner);
  virtual bool Ocupado() const = 0;
  void reject() override;
  // The services with the presenter's percent shown on the progress bar.
  tServiciosCopia Con_Progreso(tServiciosCopia servicios);
  // The progress bar (0 to 100 when `porcentaje`).
  QProgressBar* Crear_Progreso(bool porcentaje);
  // The group " Última copia de seguridad " with its highlighted text.
  QGroupBox* Grupo_Ultima(QLabel*& fecha);
  // The sunken information panel with its text.
  QLabel* Panel_Info(const QString& texto);
  // The action button and "&Cancelar" (which rejects), centred.
  QHBoxLayout* Fila_Accion(QPushButton*& accion, const char* nombre, const char* texto, const char* hint);
};

class TFormHacerBackup : public tFormCopia {
 public:
  TFormHacerBackup(tConfiguracion& configuracion, tServiciosCopia servicios, QWidget* owner = nullptr);
  tHacerBackup& Presentador() { return presentador_; }

  QLineEdit* edDirBackup = nullptr;
  QPushButton* BtnDirBackup = nullptr;
  QLabel* LblCandado = nullptr;
  QButtonGroup* rgNombreFich = nullptr;
  QLabel* LblFechaUltBackup = nullptr;
  QLabel* LblNombreFich = nullptr;
  QPushButton* BtnAceptar = nullptr;

 protected:
  void FormShow() override;
  bool Ocupado() const override { return presentador_.Ocupado(); }

 private:
  void Actualizar();
  tHacerBackup presentador_;
};

class TFormRestaurarBackup : public tFormCopia {
 public:
  TFormRestaurarBackup(tConfiguracion& configuracion, tServiciosCopia servicios, QWidget* owner = nullptr);
  tRestaurarBackup& Presentador() { return presentador_; }

  QLineEdit* edFichBackup = nullptr;
  QPushButton* BtnBuscar = nullptr;
  QLabel* LblFechaUltBackup = nullptr;
  QLabel* LblInfo = nullptr;
  QPushButton* BtnRestaurar = nullptr;

 protected:
  void FormShow() override;
  bool Ocupado() const override { return presentador_.Ocupado(); }

 private:
  void Actualizar();
  tRestaurarBackup presentador_;
};

class TFormReindexarBD : public tFormCopia {
 public:
  TFormReindexarBD(tModoReindexar modo, tServiciosReindexar servicios, QWidget* owner = nullptr);
  tReindexarBD& Presentador() { return presentador_; }

  QLabel* LblInfo = nullptr;
  QPushButton* BtnAccion = nullptr;

 protected:
  void FormShow() override;
  bool Ocupado() const override { return presentador_.Ocupado(); }

 private:
  tReindexarBD presentador_;
};

// The packed data file's progress window (TFormProgresoPackDatos) and
// password prompt.
tServiciosPak Servicios_Pak();
// The services of the dialogs over the program's data module.
tServiciosCopia Servicios_Copia(TFormModuloDatos& datos);
// Hacer_Copia_Seguridad: the backup dialog, shown modally.
void Hacer_Copia_Seguridad(tConfiguracion& configuracion, TFormModuloDatos& datos, QWidget* owner);
// The restore dialog, shown modally; true when the data were restored.
bool Restaurar_Copia_Seguridad(tConfiguracion& configuracion, TFormModuloDatos& datos, QWidget* owner);
// Compactar_Datos and Reparar_Datos: the dialog in that mode, shown
// modally. With `conTablas` the permanent tables are closed around the work
// and opened again; without it (they are closed already) they are left.
// True when the work was done.
bool Reindexar_Datos(tModoReindexar modo, TFormModuloDatos& datos, QWidget* owner, bool conTablas);

}  // namespace nrv
