// The access-password dialogs: the prompt TFormPassword ("Acceso") with its
// entry points Pedir_Palabra_Acceso and Comprobar_Palabra_Acceso, and the
// new-password dialog TFormPalabraAcceso ("Clave de acceso al programa").
// Their rules are tPassword and tPalabraAcceso (palabra_acceso_rules.h);
// the windows only lay out the controls and forward edits and clicks.
//
// Warnings go through the message service in force when the window is
// created (foundation/core/avisos.h).
#pragma once

#include <optional>
#include <string>

#include "data/palabra_acceso_rules.h"
#include "foundation/ui/form_base.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace nrv {

struct tEntornoConfig;

class TFormPassword : public tFormBase {
 public:
  explicit TFormPassword(QWidget* owner = nullptr);

  tPassword& Presentador() { return presentador_; }
  // Before showing: what the typed text is checked against.
  void Fijar_Opciones(tOpcionesPassword opciones);

  QWidget* PanelDatos = nullptr;
  QLabel* LblPassword = nullptr;
  QLineEdit* EditPassword = nullptr;
  QPushButton* BtnAceptar = nullptr;
  QPushButton* BtnCancelar = nullptr;

 protected:
  void FormShow() override;

 private:
  void Editado(const QString& texto);
  void Aceptar();

  tPassword presentador_;
};

class TFormPalabraAcceso : public tFormBase {
 public:
  explicit TFormPalabraAcceso(QWidget* owner = nullptr);

  tPalabraAcceso& Presentador() { return presentador_; }

  QFrame* PanelInfo = nullptr;
  QLabel* LblInfo = nullptr;
  QLabel* LblPassword = nullptr;
  QLineEdit* EditPassword = nullptr;
  QLabel* LblConfirmar = nullptr;
  QLineEdit* EditConfirmar = nullptr;
  QCheckBox* ChkEnmascarar = nullptr;
  QPushButton* BtnAceptar = nullptr;
  QPushButton* BtnCancelar = nullptr;

 protected:
  void FormShow() override;

 private:
  void Aplicar_Enmascarar();
  void Actualizar_Botones();
  void Aceptar();

  tPalabraAcceso presentador_;
};

// Shows the prompt modally, titled titulo. True when it ended with OK;
// resultado is then the text as typed (UTF-8), else empty. esperada: stored
// form of the expected password (empty: any text is accepted); intentos:
// wrong entries that end it (0: unlimited); mayusculas: 1 upper-cases what
// is typed; clave: key of esperada (empty: compared as typed).
bool Pedir_Palabra_Acceso(std::string& resultado, const std::string& titulo, const std::string& esperada,
                          int intentos, int mayusculas, const std::string& clave);
// Any text, as typed, or nothing when the prompt was cancelled (the
// packed files' and exports' passwords).
std::optional<std::string> Pedir_Palabra_Libre(const std::string& titulo);
// The same answer without the typed text.
bool Comprobar_Palabra_Acceso(const std::string& titulo, const std::string& esperada, const std::string& clave,
                              int intentos, int mayusculas);

// The wrong entries every caller of the program allows.
constexpr int kIntentosPalabraAcceso = 2;

// Installs the prompt as the configuration's password dialog
// (tEntornoConfig::Pedir_Palabra_Acceso: title, stored form and key give
// the text as typed, or nothing), with intentos wrong entries allowed.
void Instalar_Pedir_Palabra_Acceso(tEntornoConfig& entorno, int intentos = kIntentosPalabraAcceso);

}  // namespace nrv
