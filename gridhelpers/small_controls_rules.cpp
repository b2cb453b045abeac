/*
 * Works out steps, positions and tray actions for small controls, mostly from plain values.
 * Paso_Consulta also acts: it moves the list data set, once Alinear has brought it to the shown
 * text, and writes the key back to the box. tEstadoBandeja keeps state between calls.
 */
#include "gridhelpers/small_controls_rules.h"

#include "platform/dataset/dataset.h"
#include "platform/dataset/fields.h"

namespace nrv {

namespace dataset = platform::dataset;

bool Combo_UpDn_Actua(tTipoComboUpDn tipo, bool habilitado, bool visible) {
  switch (tipo) {
    case tTipoComboUpDn::Combo: return habilitado && visible;
    case tTipoComboUpDn::ComboEx:
    case tTipoComboUpDn::Consulta: return true;
    default: return false;
  }
}

// With 3 entries, down goes from -1 to 0 and from 1 to 2, and gives nothing from 2; up gives
// nothing from 0 or -1.
std::optional<int> Paso_Combo(int entradas, int actual, bool abajo) {
  if (abajo) {
    if (actual < 0) return entradas > 0 ? std::optional<int>(0) : std::nullopt;
    if (actual + 1 < entradas) return actual + 1;
    return std::nullopt;
  }
  if (actual > 0) return actual - 1;
  return std::nullopt;
}

namespace {

// Brings the list to the record whose list field is the text, ignoring
// case; the position stays where it was when there is none.
void Alinear(dataset::TDataSet& lista, const dataset::TField& campo, const QString& texto) {
  auto igual = [&] { return QString::fromStdString(campo.AsString()).compare(texto, Qt::CaseInsensitive) == 0; };
  // An exact match on the current record ends it here. This lets steps pass through records with
  // equal texts, where a search from the first would land on the same one again.
  if (QString::fromStdString(campo.AsString()) == texto) return;
  const dataset::TBookmark marca = lista.GetBookmark();
  lista.DisableControls();
  bool encontrado = false;
  try {
    for (lista.First(); !lista.Eof(); lista.Next()) {
      if (igual()) {
        encontrado = true;
        break;
      }
    }
    if (!encontrado && lista.BookmarkValid(marca)) lista.GotoBookmark(marca);
  } catch (...) {
    lista.EnableControls();
    throw;
  }
  lista.EnableControls();
}

}  // namespace

bool Paso_Consulta(tComboConsulta& combo, bool abajo) {
  dataset::TDataSet* lista = combo.Lista_Datos();
  if (!lista || !lista->Active()) return false;
  const dataset::TField& campoLista = lista->FieldByName(combo.Campo_Lista());
  const QString texto = combo.Texto();
  if (texto.isEmpty()) {
    if (!abajo) return false;
    lista->First();
  } else {
    Alinear(*lista, campoLista, texto);
    if (abajo) lista->Next();
    else lista->Prior();
  }
  // Runs even when the list had no further record, and the result is still true. Click is left to
  // the caller.
  combo.Fijar_Valor_Clave(lista->FieldByName(combo.Campo_Clave()).AsString());
  return true;
}

int Alto_Entrada_Imagen(int altoImagen) { return altoImagen + 3; }

tDibujoEntrada Dibujo_Entrada(const tRect& entrada, int anchoImagen, int altoTexto) {
  // For an entry at 0, 0 of height 19, an image 16 wide and text 13 high: image at 2, 1 and text
  // at 21, 2.
  return {entrada.Left + 2, entrada.Top + 1, entrada.Left + anchoImagen + 5,
          entrada.Top + (entrada.Height - altoTexto - 1) / 2};
}

QString Hint_Bandeja(const QString& texto) { return texto.left(kMaxHintBandeja); }

tAccionBandeja tEstadoBandeja::Actualizar(bool tomaImagen, bool iconoVacio) {
  // Clears the wish itself, so a picture given later does not bring the icon back until
  // Fijar_Visible(true) is called again.
  if (!tomaImagen && iconoVacio) visible_ = false;
  if (!anadido_ && visible_) {
    anadido_ = true;
    return tAccionBandeja::Anadir;
  }
  if (anadido_ && visible_) return tAccionBandeja::Modificar;
  if (anadido_ && !visible_) {
    anadido_ = false;
    return tAccionBandeja::Eliminar;
  }
  return tAccionBandeja::Nada;
}

}  // namespace nrv
