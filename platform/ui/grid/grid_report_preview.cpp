/*
 * Shows a report link's pages one at a time in a dialog, with commands to move between pages,
 * zoom, print, save a PDF and change the page set-up. Page, zoom and set-up changes end in
 * Redraw(), which paints the current page into an image, puts it in the scroll area and brings the
 * page box, the page text and the commands up to date. Rebuild() comes first when the layout
 * itself changes. The dialog keeps a reference to the link, which has to outlive it.
 */
#include "platform/ui/grid/grid_report_preview.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "platform/ui/grid/grid_texts.h"

namespace platform::ui::grid {

// The fitting zooms can go as low as 10 percent, so a step in from 20 lands on 50, and one from
// 290 stops at 300.
int ZoomIn(int percent) { return std::min(300, std::max(50, percent + 20)); }
int ZoomOut(int percent) { return std::max(50, std::min(300, percent - 20)); }

int PageOfTypedNumber(int typed, int current, int pages) { return typed >= 1 && typed <= pages ? typed : current; }

namespace {

// Screen pixels per point at 100 %.
double ScreenScale(const QWidget& widget) { return widget.logicalDpiX() / 72.0; }

}  // namespace

// The order matters at the end: Rebuild() draws at once and needs the page box, the page text, the
// image label and all named actions to exist.
TReportPreview::TReportPreview(TGridReportLink& link, QWidget* parent) : QDialog(parent), link_(link) {
  setWindowFlag(Qt::WindowMaximizeButtonHint);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setSizeGripEnabled(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* tools = new QToolBar(this);
  tools->setIconSize(QSize(20, 20));
  tools->setToolButtonStyle(Qt::ToolButtonIconOnly);
  layout->addWidget(tools);

  // Puts the action on the tool bar and on the dialog, and in actions_, where Action() finds it by
  // its object name.
  auto add = [&](const char* name, const char* caption, const char* hint, QStyle::StandardPixmap icon, QKeySequence key,
                 const std::function<void()>& run) {
    auto* action = new QAction(style()->standardIcon(icon), caption, this);
    action->setObjectName(name);
    action->setToolTip(hint);
    action->setStatusTip(hint);
    if (!key.isEmpty()) action->setShortcut(key);
    connect(action, &QAction::triggered, this, run);
    tools->addAction(action);
    addAction(action);
    actions_.push_back(action);
    return action;
  };
  auto* label = new QLabel(textos::kPaginaEtiqueta, tools);
  tools->addWidget(label);
  pageBox_ = new QSpinBox(tools);
  pageBox_->setObjectName("sePage");
  pageBox_->setMinimum(1);
  pageBox_->setButtonSymbols(QAbstractSpinBox::NoButtons);
  pageBox_->setFixedWidth(56);
  label->setBuddy(pageBox_);
  tools->addWidget(pageBox_);
  connect(pageBox_, &QSpinBox::valueChanged, this, [this](int typed) { GoToPage(PageOfTypedNumber(typed, page_, PageCount())); });
  panel_ = new QLabel(tools);
  panel_->setObjectName("PanelPagina");
  QFont bold = panel_->font();
  bold.setBold(true);
  panel_->setFont(bold);
  // Measured after the bold font is set and for four-digit numbers, so that the tools to its right
  // keep their place as the numbers grow.
  panel_->setMinimumWidth(panel_->fontMetrics().horizontalAdvance(" Página 9999 de 9999 "));
  tools->addWidget(panel_);
  tools->addSeparator();
  add("AccPagPrimera", textos::kPagPrimera, textos::kPagPrimeraHint, QStyle::SP_MediaSkipBackward, Qt::Key_Home,
      [this] { GoToPage(1); });
  add("AccPagAnterior", textos::kPagAnterior, textos::kPagAnteriorHint, QStyle::SP_MediaSeekBackward, Qt::Key_PageUp,
      [this] { GoToPage(page_ - 1); });
  add("AccPagSiguiente", textos::kPagSiguiente, textos::kPagSiguienteHint, QStyle::SP_MediaSeekForward, Qt::Key_PageDown,
      [this] { GoToPage(page_ + 1); });
  add("AccPagUltima", textos::kPagUltima, textos::kPagUltimaHint, QStyle::SP_MediaSkipForward, Qt::Key_End,
      [this] { GoToPage(PageCount()); });
  tools->addSeparator();
  auto* modes = new QActionGroup(this);
  for (auto [name, caption, hint, mode] :
       {std::tuple{"AccZoomToFit", textos::kZoomPagina, textos::kZoomPaginaHint, TZoomMode::Page},
        std::tuple{"AccZoomTo100", textos::kZoom100, textos::kZoom100Hint, TZoomMode::Normal},
        std::tuple{"AccZoomToWidth", textos::kZoomAncho, textos::kZoomAnchoHint, TZoomMode::Width}}) {
    const QStyle::StandardPixmap icon = mode == TZoomMode::Page     ? QStyle::SP_FileDialogContentsView
                                        : mode == TZoomMode::Normal ? QStyle::SP_FileIcon
                                                                    : QStyle::SP_TitleBarMaxButton;
    QAction* action = add(name, caption, hint, icon, {}, [this, mode = mode] { SetZoomMode(mode); });
    action->setCheckable(true);
    modes->addAction(action);
  }
  add("AccZoomOut", textos::kZoomMenos, textos::kZoomMenos, QStyle::SP_ArrowDown, Qt::Key_Minus,
      [this] { SetZoomPercent(ZoomOut(zoom_)); });
  add("AccZoomIn", textos::kZoomMas, textos::kZoomMas, QStyle::SP_ArrowUp, Qt::Key_Plus,
      [this] { SetZoomPercent(ZoomIn(zoom_)); });
  tools->addSeparator();
  add("BtnCrearPDF", textos::kGrabarPdf, textos::kGrabarPdfHint, QStyle::SP_DialogSaveButton, {}, [this] { SavePdf(); });
  add("AccPageSetup", textos::kConfigurarPagina, textos::kConfigurarPaginaHint, QStyle::SP_FileDialogDetailedView, {},
      [this] { ShowPageSetup(); });
  add("AccPrint", textos::kImprimir, textos::kImprimir, QStyle::SP_DesktopIcon, QKeySequence::Print, [this] { PrintReport(); });
  tools->addSeparator();
  add("AccSalir", textos::kCerrarVentana, textos::kCerrarVentanaHint, QStyle::SP_DialogCloseButton, {}, [this] { reject(); });

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("QRPreview");
  scroll_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  scroll_->setBackgroundRole(QPalette::Dark);
  // Created without a parent because setWidget() makes the scroll area its owner.
  image_ = new QLabel;
  image_->setAlignment(Qt::AlignCenter);
  scroll_->setWidget(image_);
  scroll_->viewport()->installEventFilter(this);
  layout->addWidget(scroll_, 1);

  ChoosePdfFile = [this] {
    return QFileDialog::getSaveFileName(this, textos::kSeleccionePdf, QString(), textos::kFiltroPdf);
  };
  Confirm = [this](const QString& question) {
    return QMessageBox::question(this, windowTitle(), QString(question).replace("\r", "\n")) == QMessageBox::Yes;
  };
  ShowMessage = [this](const QString& text) { QMessageBox::information(this, windowTitle(), text); };

  const QString title = link_.Settings.Title.isEmpty() ? textos::kInformeSinTitulo : link_.Settings.Title;
  setWindowTitle(QString(" %1").arg(title));
  if (const QScreen* screen = QGuiApplication::primaryScreen()) resize(screen->availableGeometry().size() * 0.9);
  // setChecked() does not emit triggered(), so this only marks the button; the first drawing comes
  // from Rebuild().
  Action("AccZoomToWidth")->setChecked(true);
  Rebuild();
}

// Gives null for an unknown name. UpdateCommands() uses the result directly, so its names have to
// stay those given in the constructor.
QAction* TReportPreview::Action(const QString& name) const {
  for (QAction* action : actions_) {
    if (action->objectName() == name) return action;
  }
  return nullptr;
}

void TReportPreview::Rebuild() {
  link_.Build();
  // A lower maximum can change the box's value and so enter GoToPage() at once, which is why
  // Build() comes before it. The floor of 1 keeps the range valid when there are no pages.
  pageBox_->setMaximum(std::max(1, PageCount()));
  page_ = std::clamp(page_, 1, std::max(1, PageCount()));
  Redraw();
}

QString TReportPreview::PagePanelText() const { return QString(textos::kPaginaDe).arg(page_).arg(PageCount()); }

void TReportPreview::GoToPage(int page) {
  page = std::clamp(page, 1, std::max(1, PageCount()));
  // The box is compared too: when it shows another number than the current page, Redraw() has to
  // write the right one back.
  if (page == page_ && pageBox_->value() == page) return;
  page_ = page;
  Redraw();
  scroll_->verticalScrollBar()->setValue(0);
}

// Leaves 24 pixels free around the sheet. At 96 dots per inch a sheet 600 points wide takes 800
// pixels, so a viewport 1024 wide gives 1000 / 800, or 125 percent.
double TReportPreview::FitPercent(bool width) const {
  const QSizeF sheet = link_.Settings.Page.SizePoints() * ScreenScale(*this);
  const QSize room = scroll_->viewport()->size() - QSize(24, 24);
  const double across = room.width() / sheet.width();
  const double percent = width ? across : std::min(across, room.height() / sheet.height());
  return std::clamp(percent * 100, 10.0, 300.0);
}

void TReportPreview::SetZoomMode(TZoomMode mode) {
  mode_ = mode;
  if (mode == TZoomMode::Normal) zoom_ = 100;
  if (QAction* action = Action(mode == TZoomMode::Page ? "AccZoomToFit" : mode == TZoomMode::Normal ? "AccZoomTo100" : "AccZoomToWidth"))
    action->setChecked(true);
  Redraw();
}

void TReportPreview::SetZoomPercent(int percent) {
  // The same percent still counts as a change when a fitting mode gave it, because the zoom must
  // then stop following the window's size.
  if (percent == zoom_ && mode_ == TZoomMode::Percent) return;
  // The scroll bars keep their relative place.
  QScrollBar* bars[] = {scroll_->horizontalScrollBar(), scroll_->verticalScrollBar()};
  double places[2];
  // Read before Redraw() changes the ranges: a bar at 50 of 200 keeps 0.25 and lands on 100 when
  // the maximum becomes 400.
  for (int i = 0; i < 2; ++i) places[i] = bars[i]->maximum() > 0 ? double(bars[i]->value()) / bars[i]->maximum() : 0;
  mode_ = TZoomMode::Percent;
  zoom_ = percent;
  for (QAction* action : actions_) {
    if (action->isCheckable()) action->setChecked(false);
  }
  Redraw();
  for (int i = 0; i < 2; ++i) bars[i]->setValue(static_cast<int>(std::lround(places[i] * bars[i]->maximum())));
}

void TReportPreview::Redraw() {
  // Cut to a whole percent exactly as in eventFilter(), which compares its own result with this
  // one.
  if (mode_ == TZoomMode::Page || mode_ == TZoomMode::Width) zoom_ = static_cast<int>(FitPercent(mode_ == TZoomMode::Width));
  const double scale = ScreenScale(*this) * zoom_ / 100.0;
  const QSizeF sheet = link_.Settings.Page.SizePoints();
  const qreal ratio = devicePixelRatioF();
  // The image has device pixels, while drawing and layout count in logical ones. A sheet 600
  // points wide at 96 dots per inch and 100 percent is 800 logical pixels, and 1600 in the image
  // when the ratio is 2.
  QImage picture(QSize(static_cast<int>(sheet.width() * scale * ratio), static_cast<int>(sheet.height() * scale * ratio)),
                 QImage::Format_RGB32);
  picture.setDevicePixelRatio(ratio);
  picture.fill(Qt::white);
  {
    // The inner block ends the painter before the image is turned into a pixmap.
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(scale, scale);
    // page_ counts from 1 and RenderPage() from 0. Without pages it draws nothing and the sheet
    // stays white.
    link_.RenderPage(painter, page_ - 1);
  }
  image_->setPixmap(QPixmap::fromImage(picture));
  // The scroll area does not resize its widget by itself, so the label has to take the picture's
  // size for the scroll ranges to follow.
  image_->resize(image_->sizeHint());
  {
    // Without the blocker the new value would come back through GoToPage() in the middle of a
    // redraw.
    QSignalBlocker block(pageBox_);
    pageBox_->setValue(page_);
  }
  panel_->setText(PagePanelText());
  UpdateCommands();
}

void TReportPreview::UpdateCommands() {
  Action("AccPagPrimera")->setEnabled(page_ > 1);
  Action("AccPagAnterior")->setEnabled(page_ > 1);
  Action("AccPagSiguiente")->setEnabled(page_ < PageCount());
  Action("AccPagUltima")->setEnabled(page_ < PageCount());
  Action("AccZoomIn")->setEnabled(zoom_ < 300);
  // Below 50, which the fitting zooms can reach, ZoomOut() would return 50 and enlarge the page,
  // so the command is off there.
  Action("AccZoomOut")->setEnabled(zoom_ > 50);
}

void TReportPreview::PrintReport() {
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageLayout(link_.Settings.Page.Layout());
  printer.setDocName(link_.Settings.Title);
  // Offers the whole report as the range, and setMinMax() below holds the user's choice to pages
  // that exist.
  printer.setFromTo(1, PageCount());
  QPrintDialog dialog(&printer, this);
  dialog.setMinMax(1, PageCount());
  if (ExecDialog(dialog) != QDialog::Accepted) return;
  if (!link_.Print(printer)) ShowMessage(textos::kNoSeImprime);
}

void TReportPreview::SavePdf() {
  QString path = ChoosePdfFile();
  if (path.isEmpty()) return;
  // Only a name with no ending gets one: "informe" becomes "informe.pdf", while "informe.v2" stays
  // as typed.
  if (QFileInfo(path).suffix().isEmpty()) path += ".pdf";
  // Asked after the ending is added, because that is the name about to be written.
  if (QFileInfo::exists(path) && !Confirm(QString(textos::kPdfYaExiste).arg(path))) return;
  QString error;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool saved = link_.SavePdf(path, &error);
  // Restored before the message, so that the box does not open under the wait cursor.
  QApplication::restoreOverrideCursor();
  // Both values go into one arg() call, so a path that itself contains "%2" is not filled with the
  // error text.
  ShowMessage(saved ? QString(textos::kPdfGrabado) : QString(textos::kNoSeGrabaPdf).arg(path, error));
}

void TReportPreview::ShowPageSetup() {
  QPrinter printer;
  printer.setPageLayout(QPageLayout(QPageSize(link_.Settings.Page.Paper), link_.Settings.Page.Orientation,
                                    link_.Settings.Page.MarginsMm, QPageLayout::Millimeter));
  QPageSetupDialog dialog(&printer, this);
  if (ExecDialog(dialog) != QDialog::Accepted) return;
  const QPageLayout chosen = printer.pageLayout();
  // Only the size's id is kept, and a custom id says nothing about dimensions, so the former paper
  // stays. Orientation and margins are taken over in either case.
  link_.Settings.Page.Paper = chosen.pageSize().id() == QPageSize::Custom ? link_.Settings.Page.Paper : chosen.pageSize().id();
  link_.Settings.Page.Orientation = chosen.orientation();
  link_.Settings.Page.MarginsMm = chosen.margins(QPageLayout::Millimeter);
  Rebuild();
}

// Up and down move 30 single steps, and setValue() stops at the ends. P selects the page number so
// that typing replaces it; other keys go to QDialog, which closes on Escape.
void TReportPreview::keyPressEvent(QKeyEvent* event) {
  QScrollBar* vertical = scroll_->verticalScrollBar();
  switch (event->key()) {
    case Qt::Key_Up: vertical->setValue(vertical->value() - 30 * vertical->singleStep()); return;
    case Qt::Key_Down: vertical->setValue(vertical->value() + 30 * vertical->singleStep()); return;
    case Qt::Key_P: pageBox_->setFocus(); pageBox_->selectAll(); return;
    default: QDialog::keyPressEvent(event);
  }
}

// Redrawing resizes the image, which can show or hide a scroll bar and so resize the viewport
// again; comparing with zoom_ skips the redraws that would change nothing.
bool TReportPreview::eventFilter(QObject* watched, QEvent* event) {
  // The fitting zooms follow the room the page has.
  if (watched == scroll_->viewport() && event->type() == QEvent::Resize && mode_ != TZoomMode::Percent &&
      mode_ != TZoomMode::Normal && static_cast<int>(FitPercent(mode_ == TZoomMode::Width)) != zoom_)
    Redraw();
  return QDialog::eventFilter(watched, event);
}

}  // namespace platform::ui::grid
