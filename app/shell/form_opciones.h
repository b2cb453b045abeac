// TFormOpciones: the options dialog's Qt view. Its pages are built from the
// options table (opciones_rules.h); every control forwards its changes to
// TPresentadorOpciones and shows what it holds; the enabled states come
// from the presenter's rules.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "app/shell/presentador_opciones.h"
#include "foundation/ui/form_base.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QWidget;

namespace nrv {

class TFormOpciones : public tFormBase {
  Q_OBJECT

 public:
  TFormOpciones(tConfiguracion& configuracion, tServiciosOpciones servicios, const std::string& tituloBase,
                QWidget* owner = nullptr);
  ~TFormOpciones() override;

  TPresentadorOpciones& Presentador() { return presentador_; }
  // The control of an option (by its configuration field's name) or of
  // the dialog's own parts ("BtnAceptar", "BtnDefecto", ...).
  QWidget* Control(const std::string& nombre) const;
  QTabWidget* Paginas() const { return paginas_; }
  // Shows a page (and inner page) as the user would.
  void Ir_A_Pagina(int pagina, int interior = -1);

  // The font and colour dialogs (tests replace them): the chosen value, or
  // nothing when cancelled.
  std::function<std::optional<trFuente>(const trFuente& actual, bool impresora, bool sinEfectos)> Elegir_Fuente;
  std::function<std::optional<tColor>(tColor actual)> Elegir_Color;
  std::function<std::string(const std::string& titulo, const std::string& inicial)> Elegir_Carpeta;
  std::function<std::string(const std::string& inicial)> Elegir_Logotipo;

 protected:
  void FormShow() override;
  void done(int resultado) override;

 private:
  void Construir();
  QWidget* Pagina_De(int pagina, int interior);
  void Mostrar_Valores();
  void Actualizar_Habilitados();
  void Pagina_Cambiada();
  void Pulsar_Aceptar();
  void Mostrar_Logotipo();

  TPresentadorOpciones presentador_;
  bool multiusuario_;
  QTabWidget* paginas_ = nullptr;
  QTabWidget* ventanas_ = nullptr;
  QTabWidget* apariencia_ = nullptr;
  std::map<std::string, QWidget*> controles_;
  bool mostrando_ = false;
};

}  // namespace nrv
