// The find-text dialog: searches the records of a data set, one after
// another, for a text in one field or in all fields, and leaves the data
// set on the first record that matches (or where it stood). Called again
// in repeat mode it starts at once after the current record with the last
// conditions. When the grid that shows the data set keeps all its rows
// (not in large-table mode), the search walks the rows in the order the
// grid shows them instead.
//
// tBusquedaTexto is the search without widgets: the match of one field,
// the walk over the records or the grid's rows, and the messages.
// TFormBuscarTexto is the dialog; one lives for the whole run, so the
// typed texts, the field chosen and the check boxes survive between
// searches. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ui/form_base.h"
#include "platform/dataset/db_types.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace platform::dataset {
class TDataSet;
class TField;
}
namespace platform::ui::grid {
class TGridView;
}

namespace nrv {

// Whether one field's text matches the search text (both already
// upper-cased when case is ignored). Binary BLOB fields never match; a
// yes/no field matches when both texts are yes-words ("Sí", "si", "SÍ",
// "True") or both no-words ("No", "False"), the case of a to z ignored;
// any other field when it equals the text (exacto) or holds it.
bool Coincide_Texto_Campo(platform::dataset::TFieldType tipo, const std::string& textoCampo,
                          const std::string& buscado, bool exacto);

// The not-found message: "El texto \"%s\"\rno ha sido encontrado %s" for a
// new search from the first record, else "...no se encuentra más veces %s";
// the field part "en el campo \"%s\"" or "en ningún campo".
std::string Mensaje_No_Encontrado(const std::string& texto, bool desdeInicio, bool repetir,
                                  const std::string& nombreCampo);
// The message itself: "El texto \"%s\"\rno ha sido encontrado %s" (nueva) or
// "El texto \"%s\"\rno se encuentra más veces %s", `resto` in the second place.
std::string Texto_No_Encontrado(const std::string& texto, bool nueva, const std::string& resto);

struct tCondicionesBusqueda {
  std::string Texto;             // as typed
  std::string Campo;             // field name; empty: every field
  std::string Nombre_Campo;      // its display name, for the message
  bool Exacto = false;
  bool Mayusculas = false;       // case counts
  bool Desde_Inicio = true;
  bool Repetir = false;
};

class tBusquedaTexto {
 public:
  // Lets window messages run (so that a cancel can act); tests count it.
  std::function<void()> Procesar_Mensajes;
  // Shows the not-found warning.
  std::function<void(const std::string& texto)> Aviso;
  // Progress: maximum, then position after every record.
  std::function<void(int maximo)> Progreso_Maximo;
  std::function<void(int posicion)> Progreso;

  // Runs a search; true when a record matched (the data set, or the view's
  // focused row, stands on it); false when none did, the start restored.
  bool Buscar(platform::dataset::TDataSet& datos, platform::ui::grid::TGridView* vista,
              const tCondicionesBusqueda& condiciones);
  // Stops a running search at its next record; no message is shown.
  void Cancelar() { cancelado_ = true; }
  bool Buscando() const { return buscando_; }

 private:
  bool Registro_Coincide(platform::dataset::TDataSet& datos, const tCondicionesBusqueda& c, const std::string& buscado);

  bool cancelado_ = false;
  bool buscando_ = false;
};

// What the dialog asks of the data module.
struct tServiciosBuscarTexto {
  // Fields the lists leave out (the data module's exclusion in search mode).
  std::function<bool(const platform::dataset::TDataSet&, const platform::dataset::TField&)> Campo_Excluido;
  // The plural name of the data set's module, for the caption.
  std::function<std::string(const platform::dataset::TDataSet&)> Nombre_Modulo;
  // The Spanish name of a field's type ("Cadena de texto").
  std::function<std::string(const platform::dataset::TField&)> Nombre_Tipo_Campo;
};

class TFormBuscarTexto : public tFormBase {
  Q_OBJECT

 public:
  explicit TFormBuscarTexto(tServiciosBuscarTexto servicios = {}, QWidget* owner = nullptr);
  ~TFormBuscarTexto() override;

  // Shows the dialog modally over the data set (and the grid view that
  // shows it, or none); on return the data set stands on the record found,
  // or where it stood.
  void Buscar_En(platform::dataset::TDataSet& datos, bool repetir, platform::ui::grid::TGridView* vista,
                 const std::string& nombre);
  // Makes the dialog ready for a data set without showing it (Buscar_En
  // does this first; tests drive the dialog after it).
  void Preparar(platform::dataset::TDataSet& datos, bool repetir, platform::ui::grid::TGridView* vista,
                const std::string& nombre);
  // The dialog's own message: runs the search.
  static constexpr int kMensajeBuscar = 0x80B4;

  QWidget* PanelInfo = nullptr;
  QWidget* PanelDatos = nullptr;
  QComboBox* cbCampoBusqueda = nullptr;
  QComboBox* cbTextoBuscado = nullptr;
  QLabel* PanelTipoCampo = nullptr;
  QCheckBox* chbTextoExacto = nullptr;
  QCheckBox* chbCaseSensitive = nullptr;
  QCheckBox* chbBuscarDesdeInicio = nullptr;
  QProgressBar* ProgressBar = nullptr;
  QPushButton* BtnAceptar = nullptr;
  QPushButton* BtnCancelar = nullptr;

  // Runs the search now (what BtnAceptar does).
  void BtnAceptar_Click();
  bool Encontrado() const { return encontrado_; }

 protected:
  void FormShow() override;
  void FormClose() override;
  void customEvent(QEvent* evento) override;

 private:
  void Rellenar_Campos();
  void Campo_Elegido(int indice);

  tServiciosBuscarTexto servicios_;
  tBusquedaTexto busqueda_;
  platform::dataset::TDataSet* datos_ = nullptr;
  platform::ui::grid::TGridView* vista_ = nullptr;
  std::vector<std::string> campos_;  // parallel to cbCampoBusqueda
  bool repetir_ = false;
  bool encontrado_ = false;
};

}  // namespace nrv
