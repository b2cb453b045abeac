// Small editors put on grid columns and vertical-grid rows: pictures, icons
// with descriptions from a lookup table, a yes/no pair or a fixed list,
// aligned numbers and amounts, dates followed by their weekday, and memo
// rows with a picture button. Every helper leaves a column or row that
// already has an editor alone.
//
// A column is a view and the column's index; a row is a vertical grid and
// the index of an editor row (its first editor).
#pragma once

#include <QString>
#include <Qt>
#include <functional>

namespace platform::dataset {
class TDataSet;
}
namespace platform::ui {
class TImageList;
}
namespace platform::ui::grid {
class TGridView;
class TVerticalGrid;
struct TColumnEditor;
}  // namespace platform::ui::grid

namespace nrv {

using platform::ui::TImageList;
using platform::ui::grid::TGridView;
using platform::ui::grid::TVerticalGrid;

// The image combo items of a fixed ";"-separated list: one per non-empty
// piece, value and image = the piece's position among all pieces.
void Items_Lista(platform::ui::grid::TColumnEditor& editor, const QString& lista);
// The two items of a yes/no image combo: image 0 "no", image 1 "yes".
void Items_SiNo(platform::ui::grid::TColumnEditor& editor, const QString& textoNo, const QString& textoSi);
// One item per record of the lookup table (read from the first record to
// the end; the table's state and position are put back afterwards).
void Items_Tabla(platform::ui::grid::TColumnEditor& editor, platform::dataset::TDataSet& tabla,
                 const QString& campoValor, const QString& campoImagen, const QString& campoDescripcion,
                 int desplazamiento);
// The weekday display: an empty text stays empty; a date (or a date and
// time, of which the date counts) gets a blank and its weekday with a
// capital first letter; anything else is left as it is.
QString Texto_Dia_Semana(const QString& texto);

void Columna_Imagen(TGridView* vista, int columna);
void Columna_ImageCombo_Tabla(TGridView* vista, int columna, const TImageList* imagenes,
                              platform::dataset::TDataSet& tabla, const QString& campoValor,
                              const QString& campoImagen, const QString& campoDescripcion, int desplazamiento);
void Columna_ImageCombo_SiNo(TGridView* vista, int columna, const TImageList* imagenes, bool descripciones,
                             const QString& textoNo, const QString& textoSi);
void Columna_ImageCombo_Lista(TGridView* vista, int columna, const TImageList* imagenes, const QString& lista);
// The footer takes the alignment too when the view is a table or banded
// view bound to a data set.
void Columna_Alineada(TGridView* vista, int columna, Qt::Alignment alineacion);
void Columna_Moneda(TGridView* vista, int columna, Qt::Alignment alineacion);
// A column that already rewrites its texts keeps doing so, and the user is
// told "OnGetDisplayText ya asignado en columna cxGridDbColumn " and the
// column's field name.
void Columna_Fecha_Dia_Semana(TGridView* vista, int columna);

void Fila_Imagen(TVerticalGrid* rejilla, int fila);
void Fila_ImageCombo_Tabla(TVerticalGrid* rejilla, int fila, const TImageList* imagenes,
                           platform::dataset::TDataSet& tabla, const QString& campoValor, const QString& campoImagen,
                           const QString& campoDescripcion, int desplazamiento);
void Fila_ImageCombo_SiNo(TVerticalGrid* rejilla, int fila, const TImageList* imagenes, bool descripciones,
                          const QString& textoNo, const QString& textoSi);
void Fila_ImageCombo_Lista(TVerticalGrid* rejilla, int fila, const TImageList* imagenes, const QString& lista);
void Fila_Alineada(TVerticalGrid* rejilla, int fila, Qt::Alignment alineacion);
void Fila_Moneda(TVerticalGrid* rejilla, int fila, Qt::Alignment alineacion);
// A memo with a picture button: with a handler the button always shows and
// calls it; without one the row shows no button. A row that has an editor
// gets one more button. With an image list and an index below its count,
// the last button shows that picture.
void Fila_MemoBoton(TVerticalGrid* rejilla, int fila, const TImageList* imagenes, int indice,
                    std::function<void()> clic);

}  // namespace nrv
