/*
 * Draws a combo box whose entries carry an image before the text, in the drop-down list and in the
 * closed box. Both paths, the list's delegate and paintEvent, end in Dibujar_Entrada, so an entry
 * looks the same in both places. The image list set by SetImageList switches this drawing on;
 * without one the standard combo box painting applies.
 */
#include "gridhelpers/img_combo_box.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QStylePainter>

#include "foundation/ui/form_base.h"
#include "gridhelpers/small_controls_rules.h"
#include "platform/ui/image_list.h"

namespace nrv {

namespace {

// Passes the painting and height of list entries to the combo, reading its image list at each call
// instead of keeping a copy.
class tDelegadoImagen : public QStyledItemDelegate {
 public:
  explicit tDelegadoImagen(TImgComboBox& combo) : QStyledItemDelegate(&combo), combo_(combo) {}

  void paint(QPainter* pintor, const QStyleOptionViewItem& opcion, const QModelIndex& indice) const override {
    combo_.Dibujar_Entrada(*pintor, indice.row(), opcion.rect, opcion.state & QStyle::State_Selected);
  }
  QSize sizeHint(const QStyleOptionViewItem& opcion, const QModelIndex& indice) const override {
    // The text width of the standard delegate plus 20 for the image; the height is the combo's,
    // not the delegate's.
    return {QStyledItemDelegate::sizeHint(opcion, indice).width() + 20, combo_.Alto_Entrada()};
  }

 private:
  TImgComboBox& combo_;
};

}  // namespace

TImgComboBox::TImgComboBox(QWidget* parent) : QComboBox(parent) {}

void TImgComboBox::SetImageList(const platform::ui::TImageList* imagenes) {
  // Only the pointer is kept, so the image list must outlive its use here.
  imagenes_ = imagenes;
  if (imagenes_) setItemDelegate(new tDelegadoImagen(*this));
  else setItemDelegate(new QStyledItemDelegate(this));
  update();
}

int TImgComboBox::Alto_Entrada() const {
  return imagenes_ ? Alto_Entrada_Imagen(imagenes_->Height()) : fontMetrics().height() + 3;
}

void TImgComboBox::Dibujar_Entrada(QPainter& pintor, int indice, const QRect& rect, bool seleccionada) const {
  // A handler replaces the whole drawing, background included.
  if (OnDrawItem) {
    OnDrawItem(pintor, indice, rect, seleccionada);
    return;
  }
  pintor.save();
  pintor.fillRect(rect, palette().color(seleccionada ? QPalette::Highlight : QPalette::Base));
  // With nothing selected the index is -1 and only the background is filled.
  if (indice >= 0 && imagenes_) {
    const tDibujoEntrada d = Dibujo_Entrada(Rect_De(rect), imagenes_->Width(), fontMetrics().height());
    // Entries beyond the last image still get their text, at the same indent.
    if (indice < imagenes_->Count()) imagenes_->Draw(pintor, d.Imagen_X, d.Imagen_Y, indice);
    pintor.setPen(palette().color(seleccionada ? QPalette::HighlightedText : QPalette::Text));
    pintor.setFont(font());
    pintor.drawText(QRect(d.Texto_X, d.Texto_Y, rect.right() - d.Texto_X, fontMetrics().height()),
                    Qt::AlignLeft | Qt::AlignTop, itemText(indice));
  }
  pintor.restore();
}

void TImgComboBox::paintEvent(QPaintEvent* evento) {
  if (!imagenes_) {
    QComboBox::paintEvent(evento);
    return;
  }
  QStylePainter pintor(this);
  QStyleOptionComboBox opcion;
  initStyleOption(&opcion);
  // Text and icon are taken out of the option so that the style cannot draw them under the entry
  // painted below.
  opcion.currentText.clear();
  opcion.currentIcon = QIcon();
  pintor.drawComplexControl(QStyle::CC_ComboBox, opcion);
  const QRect campo = style()->subControlRect(QStyle::CC_ComboBox, &opcion, QStyle::SC_ComboBoxEditField, this);
  // The closed box shows its entry in the highlight colours while it has the focus.
  Dibujar_Entrada(pintor, currentIndex(), campo, hasFocus());
}

}  // namespace nrv
