// TFormAcercade: the about box of the help menu and the tray menu: the
// program's icon and logo, what it is, its version, build date and
// copyright, and the maker's addresses, which open with the desktop when
// clicked. "&Aceptar" closes it.
//
// TFormAvisoDatosInseguros: the warning shown at close when the local data
// are not kept encrypted. "Obtener &ayuda " (result OK) keeps the program
// open and asks for the help; "&Cerrar el programa" and the close box
// (result Cancel) close it. Whatever the button, the configuration's
// AvisarDatosInseguros becomes the opposite of "&No volver a mostrar este
// mensaje".
#pragma once

#include <functional>
#include <string>

#include "foundation/ui/form_base.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace nrv {

class tConfiguracion;

class TFormAcercade : public tFormBase {
  Q_OBJECT

 public:
  // The edition's name for the caption (Nombre_Programa_Edicion).
  explicit TFormAcercade(const std::string& nombreEdicion, QWidget* owner = nullptr);

  QLabel* LblVersionFg = nullptr;
  QLabel* LblFechaFg = nullptr;
  QLabel* LblCopyRightFg = nullptr;
  QLabel* Lblweb = nullptr;
  QLabel* LblEmail = nullptr;
  QLabel* ImgNrvSoft = nullptr;
  QPushButton* BtnAceptar = nullptr;
  // Opens an address (tests replace it); Abrir_Documento by default.
  std::function<void(const std::string& direccion)> Abrir;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// Shows the about box modally.
void Mostrar_Acerca_De(const std::string& nombreEdicion, QWidget* owner = nullptr);

inline constexpr const char* kMensajeDatosInseguros =
    "Actualmente se va a cerrar el programa con los datos sin encriptar. Eso significa que cualquier persona con "
    "acceso al ordenador podría analizar las bases de datos con un programa adecuado y podría acceder a su "
    "información.\r\rSi desea que sus datos permanezcan seguros después de cerrar el programa, presione el botón de "
    "ayuda y siga las instrucciones que se le presentarán.";

class TFormAvisoDatosInseguros : public tFormBase {
  Q_OBJECT

 public:
  TFormAvisoDatosInseguros(tConfiguracion& configuracion, const std::string& tituloBase, QWidget* owner = nullptr);

  QLabel* LblMensaje = nullptr;
  QCheckBox* ChbNoMostrar = nullptr;
  QPushButton* BtnAyuda = nullptr;
  QPushButton* BtnCerrar = nullptr;

 protected:
  void FormShow() override;
  void done(int resultado) override;

 private:
  tConfiguracion& configuracion_;
};

// Shows the warning modally; true when the help was asked for (the
// program stays open).
bool Mostrar_Aviso_Datos_Inseguros(tConfiguracion& configuracion, const std::string& tituloBase,
                                   QWidget* owner = nullptr);

}  // namespace nrv
