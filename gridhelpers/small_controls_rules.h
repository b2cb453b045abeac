// The rules of the small controls without widgets: how the up-down arrows
// step a combo box or a lookup combo box, where an image combo box draws an
// entry, and when the tray icon is added to, changed in or removed from the
// notification area.
#pragma once

#include <optional>
#include <string>

#include <QString>

#include "foundation/ui/screen_rules.h"

namespace platform::dataset {
class TDataSet;
}

namespace nrv {

// ---- Up-down arrows of a combo box

enum class tTipoComboUpDn { Ninguno, Combo, ComboEx, Consulta };

// Combo boxes act only when enabled and visible; extended and lookup combo
// boxes in any state.
bool Combo_UpDn_Actua(tTipoComboUpDn tipo, bool habilitado, bool visible);

// The entry the arrow moves a combo box to, or nothing when it does not
// move: down from no entry to the first, else to the next one; up to the
// previous one.
std::optional<int> Paso_Combo(int entradas, int actual, bool abajo);

// What the arrows need of a data-aware lookup combo box.
class tComboConsulta {
 public:
  virtual ~tComboConsulta() = default;
  // The list data set (null without one).
  virtual platform::dataset::TDataSet* Lista_Datos() const = 0;
  virtual std::string Campo_Lista() const = 0;
  virtual std::string Campo_Clave() const = 0;
  // The text the box shows.
  virtual QString Texto() const = 0;
  // The box's key value becomes that of the record reached.
  virtual void Fijar_Valor_Clave(const std::string& clave) = 0;
  // The box's click event, after the arrows moved it.
  virtual void Click() = 0;
};

// Steps the lookup's list data set (only while it is open): aligned first
// on the record whose list field is the box's text (ignoring case), down
// moves to the next record unless at the last, up to the previous unless at
// the first; an empty box goes to the first record. The box's key value
// then becomes the key of the record reached. False when nothing moved (the
// list is not open, or up on an empty box).
bool Paso_Consulta(tComboConsulta& combo, bool abajo);

// ---- Image combo box

// Fixed entry height for images of a height.
int Alto_Entrada_Imagen(int altoImagen);
struct tDibujoEntrada {
  int Imagen_X = 0, Imagen_Y = 0;
  int Texto_X = 0, Texto_Y = 0;
};
tDibujoEntrada Dibujo_Entrada(const tRect& entrada, int anchoImagen, int altoTexto);

// ---- Tray icon

// At most 63 characters of tooltip.
constexpr int kMaxHintBandeja = 63;
QString Hint_Bandeja(const QString& texto);

// What the notification area is asked to do.
enum class tAccionBandeja { Nada, Anadir, Modificar, Eliminar };

// The tray icon's state: Actualizar decides, from whether an icon can be
// shown and whether it is wanted, the notification area's call.
class tEstadoBandeja {
 public:
  bool Visible() const { return visible_; }
  bool Anadido() const { return anadido_; }
  void Fijar_Visible(bool visible) { visible_ = visible; }
  // hayImagenes / indice: Images is set and IconIndex > 0 (the icon is then
  // taken from it); iconoVacio: Icon holds no picture.
  tAccionBandeja Actualizar(bool tomaImagen, bool iconoVacio);

 private:
  bool visible_ = false;
  bool anadido_ = false;
};

// Mouse events the shell reports for the icon.
enum class tEventoBandeja { Mover, IzquierdoAbajo, IzquierdoArriba, DobleClick, DerechoAbajo, Otro };

}  // namespace nrv
