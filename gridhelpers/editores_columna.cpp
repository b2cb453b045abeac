/*
 * Gives grid columns and vertical-grid rows their editors: pictures, image combos, aligned or
 * currency texts, weekday dates and memo buttons. Most functions take the same path: check that
 * the target exists and has no editor yet, build a complete TColumnEditor, fill its items, and
 * only then write it through UpdateColumn or UpdateEditor. An invalid index or an editor already
 * present therefore makes the call do nothing. The weekday text and the memo button differ, as
 * they also work on a target that has an editor. Columns and rows share the item builders, so a
 * change there reaches both.
 */
#include "gridhelpers/editores_columna.h"

#include <exception>

#include "foundation/core/fecha_hora.h"
#include "foundation/core/textos_fecha.h"
#include "foundation/ui/message_box.h"
#include "platform/dataset/dataset.h"
#include "platform/ui/dataset_model.h"
#include "platform/ui/grid/grid_control.h"
#include "platform/ui/grid/grid_vertical.h"
#include "platform/ui/image_list.h"

namespace nrv {

using platform::ui::grid::TColumnEditor;
using platform::ui::grid::TImageComboItem;
using platform::ui::grid::TVerticalEditor;
using TKindEditor = TColumnEditor::TKind;

namespace {

// Copies the pictures in index order, so an item's image index is also its position in this
// vector. Pictures added to the list later do not reach the editor; a null list gives none.
std::vector<QPixmap> Imagenes_De(const TImageList* imagenes) {
  std::vector<QPixmap> lista;
  if (!imagenes) return lista;
  for (int i = 0; i < imagenes->Count(); ++i) lista.push_back(imagenes->Image(i));
  return lista;
}

// The left alignment belongs to the editor alone: the combo functions call Poner_Columna without
// `alinear`, so the column keeps its own.
TColumnEditor Combo(const TImageList* imagenes, bool descripciones) {
  TColumnEditor editor;
  editor.Kind = TKindEditor::ImageCombo;
  editor.Images = Imagenes_De(imagenes);
  editor.ShowDescriptions = descripciones;
  editor.Alignment = Qt::AlignLeft | Qt::AlignVCenter;
  return editor;
}

// Also the guard against replacing an editor: a column that has one is refused, so the first
// editor set stays.
bool Columna_Valida(const TGridView* vista, int columna) {
  return vista && columna >= 0 && columna < vista->ColumnCount() && vista->Column(columna).Editor.IsNone();
}

// A row can hold several editors; only the first is checked here and written by Poner_Fila, and a
// row without editors is refused.
bool Fila_Valida(const TVerticalGrid* rejilla, int fila) {
  if (!rejilla || fila < 0 || fila >= rejilla->RowCount()) return false;
  const auto& editores = rejilla->Rows()[static_cast<size_t>(fila)].Editors;
  return !editores.empty() && editores[0].Editor.IsNone();
}

// `vista` and `columna` must have passed Columna_Valida. The whole Editor is replaced. With
// `alinear` the column takes the editor's alignment too, and AlignmentSet marks it as set
// explicitly.
void Poner_Columna(TGridView* vista, int columna, const TColumnEditor& editor, bool alinear = false) {
  vista->UpdateColumn(columna, [&](platform::ui::grid::TGridColumn& c) {
    c.Editor = editor;
    if (!alinear) return;
    c.Alignment = editor.Alignment;
    c.AlignmentSet = true;
    const bool tabla = vista->Kind() == TGridView::TKind::Table || vista->Kind() == TGridView::TKind::Banded;
    const auto* nivel = vista->Level();
    // A view without a model of its own falls back on that of its grid, reached through its level.
    // The footer follows the alignment only in table and banded views over a data set model;
    // elsewhere it stays as it was.
    const QAbstractItemModel* modelo = vista->Model() ? vista->Model() : nivel && nivel->Grid ? nivel->Grid->Model() : nullptr;
    if (tabla && qobject_cast<const platform::ui::DataSetTableModel*>(modelo)) c.FooterAlignment = editor.Alignment;
  });
}

void Poner_Fila(TVerticalGrid* rejilla, int fila, const TColumnEditor& editor) {
  rejilla->UpdateEditor(fila, 0, [&](TVerticalEditor& e) { e.Editor = editor; });
}

// Only the horizontal part of `alineacion` counts: AlignRight with AlignTop becomes AlignRight
// with AlignVCenter.
TColumnEditor Alineado(TKindEditor tipo, Qt::Alignment alineacion) {
  TColumnEditor editor;
  editor.Kind = tipo;
  editor.Alignment = (alineacion & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter;
  return editor;
}

TColumnEditor Imagen() {
  TColumnEditor editor;
  editor.Kind = TKindEditor::Image;
  editor.Stretch = true;
  editor.PictureClass = QStringLiteral("TJPEGImage");
  return editor;
}

// Restores a table's open state and position whatever happens.
class tEstadoTabla {
 public:
  // Must be created before the table is opened or moved, since it notes the state found at that
  // moment.
  explicit tEstadoTabla(platform::dataset::TDataSet& tabla) : tabla_(tabla), activa_(tabla.Active()) {
    if (activa_) marca_ = tabla.GetBookmark();
  }
  // A table found closed is closed again; one found open goes back to its bookmark if that is
  // still valid. Errors are swallowed because this may run while another exception is unwinding,
  // when a second one would end the program.
  ~tEstadoTabla() {
    try {
      if (!activa_) {
        tabla_.Close();
      } else if (!marca_.empty() && tabla_.BookmarkValid(marca_)) {
        tabla_.GotoBookmark(marca_);
      }
    } catch (...) {
    }
  }
  tEstadoTabla(const tEstadoTabla&) = delete;
  tEstadoTabla& operator=(const tEstadoTabla&) = delete;

 private:
  platform::dataset::TDataSet& tabla_;
  bool activa_;
  platform::dataset::TBookmark marca_;
};

}  // namespace

// Value and image index are both the position in the list, and empty pieces still count:
// "Alta;;Baja" gives 0 for "Alta" and 2 for "Baja". An empty piece thus skips a number, and an
// empty list adds no items.
void Items_Lista(TColumnEditor& editor, const QString& lista) {
  const QStringList piezas = lista.split(u';');
  for (int i = 0; i < piezas.size(); ++i) {
    if (piezas[i].isEmpty()) continue;
    editor.Items.push_back({i, i, piezas[i]});
  }
}

// The values are booleans, and the images are fixed by position: picture 0 of the list for no,
// picture 1 for yes.
void Items_SiNo(TColumnEditor& editor, const QString& textoNo, const QString& textoSi) {
  editor.Items.push_back({false, 0, textoNo});
  editor.Items.push_back({true, 1, textoSi});
}

// Adds one item per record, in the table's current order. `desplazamiento` shifts the image index:
// an image field of 3 with a shift of 10 shows picture 13.
void Items_Tabla(TColumnEditor& editor, platform::dataset::TDataSet& tabla, const QString& campoValor,
                 const QString& campoImagen, const QString& campoDescripcion, int desplazamiento) {
  // Declared before Open so that the table is put back even when a field name is not found and
  // FieldByName throws.
  tEstadoTabla estado(tabla);
  tabla.Open();
  tabla.First();
  platform::dataset::TField& valor = tabla.FieldByName(campoValor.toStdString());
  platform::dataset::TField& imagen = tabla.FieldByName(campoImagen.toStdString());
  platform::dataset::TField& descripcion = tabla.FieldByName(campoDescripcion.toStdString());
  while (!tabla.Eof()) {
    editor.Items.push_back({qlonglong(valor.AsInteger()), desplazamiento + static_cast<int>(imagen.AsInteger()),
                            QString::fromStdString(descripcion.AsString())});
    tabla.Next();
  }
}

// Appends the weekday to the text as it came; a text that is not a date is returned unchanged. In
// "05/03/2024 10:30" the split falls at the first blank, position 10, and both halves must be
// readable, so a date followed by other words gets no weekday.
QString Texto_Dia_Semana(const QString& texto) {
  if (texto.isEmpty()) return texto;
  const std::string leido = texto.trimmed().toStdString();
  TDateTime fecha = 0;
  bool valida = TryStrToDate(leido, fecha);
  if (!valida) {
    // A date and a time: only the date counts.
    const std::string::size_type blanco = leido.find(' ');
    TDateTime hora = 0;
    valida = blanco != std::string::npos && TryStrToDate(leido.substr(0, blanco), fecha) &&
             TryStrToTime(leido.substr(blanco + 1), hora);
  }
  if (!valida) return texto;
  return texto + u' ' + QString::fromStdString(Nombre_Dia_Semana(fecha, true));
}

void Columna_Imagen(TGridView* vista, int columna) {
  if (Columna_Valida(vista, columna)) Poner_Columna(vista, columna, Imagen());
}

// The column is checked first, so the table is not read for nothing, and written last, so an error
// while reading leaves it as it was.
void Columna_ImageCombo_Tabla(TGridView* vista, int columna, const TImageList* imagenes,
                              platform::dataset::TDataSet& tabla, const QString& campoValor,
                              const QString& campoImagen, const QString& campoDescripcion, int desplazamiento) {
  if (!Columna_Valida(vista, columna)) return;
  TColumnEditor editor = Combo(imagenes, true);
  Items_Tabla(editor, tabla, campoValor, campoImagen, campoDescripcion, desplazamiento);
  Poner_Columna(vista, columna, editor);
}

void Columna_ImageCombo_SiNo(TGridView* vista, int columna, const TImageList* imagenes, bool descripciones,
                             const QString& textoNo, const QString& textoSi) {
  if (!Columna_Valida(vista, columna)) return;
  TColumnEditor editor = Combo(imagenes, descripciones);
  Items_SiNo(editor, textoNo, textoSi);
  Poner_Columna(vista, columna, editor);
}

void Columna_ImageCombo_Lista(TGridView* vista, int columna, const TImageList* imagenes, const QString& lista) {
  if (!Columna_Valida(vista, columna)) return;
  TColumnEditor editor = Combo(imagenes, true);
  Items_Lista(editor, lista);
  Poner_Columna(vista, columna, editor);
}

// Passes `alinear`, so the column, and where it applies its footer, is aligned along with the
// editor.
void Columna_Alineada(TGridView* vista, int columna, Qt::Alignment alineacion) {
  if (Columna_Valida(vista, columna)) Poner_Columna(vista, columna, Alineado(TKindEditor::Mask, alineacion), true);
}

void Columna_Moneda(TGridView* vista, int columna, Qt::Alignment alineacion) {
  if (Columna_Valida(vista, columna)) Poner_Columna(vista, columna, Alineado(TKindEditor::Currency, alineacion), true);
}

// Changes only DisplayText, so the column may already have an editor and keeps the rest of it. A
// column with a display function keeps that one, and the user gets a notice naming its field.
void Columna_Fecha_Dia_Semana(TGridView* vista, int columna) {
  if (!vista || columna < 0 || columna >= vista->ColumnCount()) return;
  if (vista->Column(columna).Editor.DisplayText) {
    Mostrar_Aviso(QString(), QStringLiteral("OnGetDisplayText ya asignado en columna cxGridDbColumn ") +
                                 vista->Column(columna).FieldName);
    return;
  }
  vista->UpdateColumn(columna, [](platform::ui::grid::TGridColumn& c) { c.Editor.DisplayText = Texto_Dia_Semana; });
}

void Fila_Imagen(TVerticalGrid* rejilla, int fila) {
  if (Fila_Valida(rejilla, fila)) Poner_Fila(rejilla, fila, Imagen());
}

// Same order as for a column: check, read the table, then write the row's first editor.
void Fila_ImageCombo_Tabla(TVerticalGrid* rejilla, int fila, const TImageList* imagenes,
                           platform::dataset::TDataSet& tabla, const QString& campoValor, const QString& campoImagen,
                           const QString& campoDescripcion, int desplazamiento) {
  if (!Fila_Valida(rejilla, fila)) return;
  TColumnEditor editor = Combo(imagenes, true);
  Items_Tabla(editor, tabla, campoValor, campoImagen, campoDescripcion, desplazamiento);
  Poner_Fila(rejilla, fila, editor);
}

// FalseShownBlank lies outside the Editor that Poner_Fila writes, so it needs a second update.
// With descriptions on and "No" as text it is false, and the row stays visible.
void Fila_ImageCombo_SiNo(TVerticalGrid* rejilla, int fila, const TImageList* imagenes, bool descripciones,
                          const QString& textoNo, const QString& textoSi) {
  if (!Fila_Valida(rejilla, fila)) return;
  TColumnEditor editor = Combo(imagenes, descripciones);
  Items_SiNo(editor, textoNo, textoSi);
  Poner_Fila(rejilla, fila, editor);
  // A "no" without a description hides the row when the value is false.
  rejilla->UpdateEditor(fila, 0, [&](TVerticalEditor& e) { e.FalseShownBlank = !descripciones || textoNo.isEmpty(); });
}

void Fila_ImageCombo_Lista(TVerticalGrid* rejilla, int fila, const TImageList* imagenes, const QString& lista) {
  if (!Fila_Valida(rejilla, fila)) return;
  TColumnEditor editor = Combo(imagenes, true);
  Items_Lista(editor, lista);
  Poner_Fila(rejilla, fila, editor);
}

// A row has no separate column or footer alignment to set here; the editor's own is all that
// changes.
void Fila_Alineada(TVerticalGrid* rejilla, int fila, Qt::Alignment alineacion) {
  if (Fila_Valida(rejilla, fila)) Poner_Fila(rejilla, fila, Alineado(TKindEditor::Mask, alineacion));
}

void Fila_Moneda(TVerticalGrid* rejilla, int fila, Qt::Alignment alineacion) {
  if (Fila_Valida(rejilla, fila)) Poner_Fila(rejilla, fila, Alineado(TKindEditor::Currency, alineacion));
}

// With a handler, adds a button to those the row's first editor has; an editor already set keeps
// its kind, and an empty one becomes a memo with a hidden cursor. Each such call adds one more
// button and one more connection.
void Fila_MemoBoton(TVerticalGrid* rejilla, int fila, const TImageList* imagenes, int indice, std::function<void()> clic) {
  if (!rejilla || fila < 0 || fila >= rejilla->RowCount()) return;
  if (rejilla->Rows()[static_cast<size_t>(fila)].Editors.empty()) return;
  // The field name identifies the row when a click arrives, so the connection does not depend on
  // the row's index. It is copied because the connection outlives this call.
  const std::string campo = rejilla->Rows()[static_cast<size_t>(fila)].Editors[0].FieldName;
  rejilla->UpdateEditor(fila, 0, [&](TVerticalEditor& e) {
    if (!clic) {
      // Without a handler: no button, and the text cannot be edited.
      e.Buttons.clear();
      if (e.Editor.IsNone()) e.Editor.Kind = TKindEditor::MemoButton;
      e.Editor.HideCursor = true;
      return;
    }
    platform::ui::grid::TEditorButton boton;
    if (e.Editor.IsNone()) {
      e.Editor.Kind = TKindEditor::MemoButton;
      e.Editor.HideCursor = true;
      boton.Glyph = true;  // the memo's own picture button
    }
    e.Buttons.push_back(boton);
    // An index outside the list leaves the button without a picture from it.
    if (imagenes && indice >= 0 && indice < imagenes->Count()) {
      e.Buttons.back().Glyph = true;
      e.Editor.ButtonPicture = imagenes->Image(indice).toImage();
    }
  });
  if (!clic) return;
  // With the grid as context, the connection ends when the grid is destroyed. The button's number
  // is ignored: a click on any button of this field calls `clic`.
  QObject::connect(rejilla, &TVerticalGrid::editorButtonClicked, rejilla,
                   [campo, clic](const QString& nombre, int) {
                     if (nombre.toStdString() == campo) clic();
                   });
}

}  // namespace nrv
