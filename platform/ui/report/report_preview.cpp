/*
 * Shows one page at a time as an image in a scroll area, with commands to move, zoom, load, save
 * and print. The pages shown belong to the caller or, after a load, to the dialog itself. Commands
 * change the page, zoom or mode and then call Redraw, which paints the image and refreshes the
 * page box, the page panel and the enabled state of the actions. Actions are found by object name,
 * by the menu and the keys alike. While a report is being laid out, BeginGeneration,
 * GeneratingPage and EndGeneration must be called in that order, as GenerateInPreview does.
 */
#include "platform/ui/report/report_preview.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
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

#include "platform/ui/report/report_texts.h"

namespace platform::ui::report {

// Goes up in steps of 20 within 50 to 300: 290 gives 300, and a fitted zoom of 23 jumps to 50.
int ZoomIn(int percent) { return std::min(300, std::max(50, percent + 20)); }
int ZoomOut(int percent) { return std::max(50, std::min(300, percent - 20)); }

// A number outside the report gives back the current page, and GoToPage then restores it in the
// page box.
int PageOfTypedNumber(int typed, int current, int pages) { return typed >= 1 && typed <= pages ? typed : current; }

QString PreviewTitlePart(const QString& title) {
  return (title.isEmpty() ? QString(" ") + textos::kInformeSinTitulo : " " + title) + QString(15, ' ');
}

// Nothing is put between the number and the word, so any blank there has to come from the texts.
QString LoadedCaption(const QString& title, int pages) {
  return title + " - " + QString::number(pages) + (pages == 1 ? textos::kPagina : textos::kPaginas);
}

// Page 0 means that layout has begun but no page has started yet.
QString GenerationCaption(const QString& title, int page) {
  return PreviewTitlePart(title) + (page <= 0 ? QString(textos::kGenerando) : QString(textos::kProcesandoPagina).arg(page));
}

// The filter counts from 1 and decides the extension, replacing the one typed: "ventas.txt" with
// filter 3 becomes "ventas.csv", and "ventas" with filter 5 becomes "ventas.pdf".
QString SaveFileName(const QString& chosen, int filter) {
  static const char* const kExtensions[] = {"qrp", "txt", "csv", "htm", "pdf"};
  // The clamp turns filter 0, which ChooseSaveFile gives for an unknown filter, into the report's
  // own format, matching the default case in SaveReport.
  const QString extension = kExtensions[std::clamp(filter, 1, 5) - 1];
  const QFileInfo info(chosen);
  if (info.suffix().isEmpty()) return chosen + "." + extension;
  return chosen.left(chosen.size() - info.suffix().size()) + extension;
}

namespace {

// Screen pixels per point at 100 %.
double ScreenScale(const QWidget& widget) { return widget.logicalDpiX() / 72.0; }

// A program without a main window is never hidden.
bool MainWindowHidden() {
  // Tells a program without main windows, which counts as not hidden, from one whose main windows
  // are all hidden or minimized.
  bool hasMain = false;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (!qobject_cast<QMainWindow*>(widget)) continue;
    hasMain = true;
    if (widget->isVisible() && !widget->isMinimized()) return false;
  }
  return hasMain;
}

}  // namespace

// The pages are borrowed and must stay alive while they are shown. The actions have to exist
// before the menu is built and before Rebuild, because both use the result of Action() without
// testing it.
TReportPreview::TReportPreview(TReportPages& pages, TPreviewOptions options, QWidget* parent)
    : QDialog(parent), pages_(&pages), options_(options) {
  setWindowFlag(Qt::WindowMaximizeButtonHint);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setSizeGripEnabled(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* tools = new QToolBar(this);
  tools->setObjectName("tbPrincipal");
  tools->setIconSize(QSize(20, 20));
  tools->setToolButtonStyle(Qt::ToolButtonIconOnly);
  layout->addWidget(tools);

  // Makes an action, puts it on the tool bar and on the dialog, and records it for Action(). The
  // calls below pass no shortcut; keys are handled in keyReleaseEvent.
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
  pageBox_->setMaximum(99999);
  pageBox_->setButtonSymbols(QAbstractSpinBox::NoButtons);
  pageBox_->setFixedWidth(56);
  pageBox_->setEnabled(false);
  label->setBuddy(pageBox_);
  tools->addWidget(pageBox_);
  // Runs on each change of the number. Redraw blocks this signal while it sets the box, so the two
  // do not call each other in a loop.
  connect(pageBox_, &QSpinBox::valueChanged, this, [this](int typed) { GoToPage(PageOfTypedNumber(typed, page_, PageCount())); });
  panel_ = new QLabel(tools);
  panel_->setObjectName("PanelPagina");
  QFont bold = panel_->font();
  bold.setBold(true);
  panel_->setFont(bold);
  panel_->setAutoFillBackground(true);
  QPalette white = panel_->palette();
  white.setColor(QPalette::Window, Qt::white);
  white.setColor(QPalette::WindowText, palette().color(QPalette::Highlight));
  panel_->setPalette(white);
  // Room for four-digit numbers, so that the tools to the right keep their place as the page
  // number grows.
  panel_->setMinimumWidth(panel_->fontMetrics().horizontalAdvance(" Página 9999 de 9999 "));
  tools->addWidget(panel_);
  tools->addSeparator();
  add("AccPagPrimera", textos::kPagPrimera, textos::kPagPrimeraHint, QStyle::SP_MediaSkipBackward, {}, [this] { GoToPage(1); });
  add("AccPagAnterior", textos::kPagAnterior, textos::kPagAnteriorHint, QStyle::SP_MediaSeekBackward, {},
      [this] { GoToPage(page_ - 1); });
  add("AccPagSiguiente", textos::kPagSiguiente, textos::kPagSiguienteHint, QStyle::SP_MediaSeekForward, {},
      [this] { GoToPage(page_ + 1); });
  add("AccPagUltima", textos::kPagUltima, textos::kPagUltimaHint, QStyle::SP_MediaSkipForward, {},
      [this] { GoToPage(PageCount()); });
  tools->addSeparator();
  // The group keeps at most one of the three modes checked; SetZoomPercent unchecks them when a
  // plain percentage is in force.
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
  tools->addSeparator();
  add("AccZoomOut", textos::kZoomMenos, textos::kZoomMenos, QStyle::SP_ArrowDown, {}, [this] { SetZoomPercent(ZoomOut(zoom_)); });
  add("AccZoomIn", textos::kZoomMas, textos::kZoomMas, QStyle::SP_ArrowUp, {}, [this] { SetZoomPercent(ZoomIn(zoom_)); });
  tools->addSeparator();
  add("AccCargar", textos::kCargar, textos::kCargarHint, QStyle::SP_DialogOpenButton, {}, [this] { LoadReport(); });
  add("AccGrabar", textos::kGrabar, textos::kGrabarHint, QStyle::SP_DialogSaveButton, {}, [this] { SaveReport(); });
  add("AccGrabarPDF", textos::kGrabarPdf, textos::kGrabarPdfHint, QStyle::SP_DriveFDIcon, {}, [this] { SavePdf(); });
  tools->addSeparator();
  QAction* pageSetup = add("AccPageSetup", textos::kConfigurarPagina, textos::kConfigurarPaginaHint,
                           QStyle::SP_FileDialogDetailedView, {}, [this] { ShowPageSetup(); });
  pageSetup->setVisible(pages_->EditablePageSetup() != nullptr);
  add("AccPrintSetup", textos::kConfigurarImpresora, textos::kConfigurarImpresora, QStyle::SP_ComputerIcon, {},
      [this] { PrintSetup(); });
  add("AccPrint", textos::kImprimir, textos::kImprimir, QStyle::SP_DesktopIcon, {}, [this] { PrintReport(); });
  tools->addSeparator();
  add("AccSalir", textos::kCerrarVentana, textos::kCerrarVentanaHint, QStyle::SP_DialogCloseButton, {}, [this] { close(); });

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("QRPreview");
  scroll_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  scroll_->setBackgroundRole(QPalette::Dark);
  image_ = new QLabel;
  image_->setAlignment(Qt::AlignCenter);
  // The scroll area takes ownership of the label. It does not resize its widget by default, so
  // Redraw has to set the label's size.
  scroll_->setWidget(image_);
  // Mouse and resize events go to the viewport, not to the dialog, so they are picked up by a
  // filter.
  scroll_->viewport()->installEventFilter(this);
  // Without focus the scroll area does not take the arrow and page keys, which the dialog handles
  // itself.
  scroll_->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(scroll_, 1);

  // The pop-up menu of the preview area.
  auto* menu = new QMenu(this);
  // An empty name stands for a separator. The menu shares the tool bar's actions, so both are
  // enabled and checked together.
  for (const char* name : {"AccZoomToFit", "AccZoomTo100", "AccZoomToWidth", "", "AccZoomOut", "AccZoomIn", "", "AccCargar",
                           "AccGrabar", "AccGrabarPDF", "", "AccPrintSetup", "AccPrint", "", "AccSalir"}) {
    if (*name == '\0') {
      menu->addSeparator();
    } else {
      menu->addAction(Action(name));
    }
  }
  scroll_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(scroll_, &QWidget::customContextMenuRequested, this,
          [this, menu](const QPoint& at) { menu->popup(scroll_->mapToGlobal(at)); });

  // A folder that does not exist is passed as empty, leaving the starting place to the file
  // dialog.
  auto fileDialogFolder = [](const QString& folder) { return QFileInfo(folder).isDir() ? folder : QString(); };
  ChoosePdfFile = [this, fileDialogFolder] {
    return QFileDialog::getSaveFileName(this, textos::kSeleccionePdf, fileDialogFolder(PdfFolder), textos::kFiltroPdf);
  };
  ChooseSaveFile = [this, fileDialogFolder] {
    // The order must match the extensions in SaveFileName and the cases in SaveReport, which know
    // a filter by its position from 1.
    const QStringList filters{textos::kFiltroInformes, textos::kFiltroTexto, textos::kFiltroCsv, textos::kFiltroHtml,
                              textos::kFiltroPdf};
    QString selected = filters.front();
    const QString file =
        QFileDialog::getSaveFileName(this, textos::kGrabar, fileDialogFolder(StartFolder), filters.join(";;"), &selected);
    return TSaveChoice{file, static_cast<int>(filters.indexOf(selected)) + 1};
  };
  ChooseLoadFile = [this, fileDialogFolder] {
    return QFileDialog::getOpenFileName(this, textos::kCargar, fileDialogFolder(StartFolder), textos::kFiltroInformes);
  };
  Confirm = [this](const QString& question, const QString& title) {
    return QMessageBox::question(this, title.isEmpty() ? windowTitle() : title, QString(question).replace("\r", "\n")) ==
           QMessageBox::Yes;
  };
  ShowMessage = [this](const QString& text) { QMessageBox::information(this, windowTitle(), text); };
  ShowError = [this](const QString& text) { QMessageBox::critical(this, windowTitle(), text); };
  ProgramHidden = MainWindowHidden;

  setWindowTitle(PreviewTitlePart(pages_->ReportTitle()));
  if (const QScreen* screen = QGuiApplication::primaryScreen()) resize(screen->availableGeometry().size() * 0.9);
  Action("AccZoomToWidth")->setChecked(true);
  Rebuild();
  FirstPage();
}

TReportPreview::~TReportPreview() = default;

// Gives null for an unknown name. Callers here use names created in the constructor, so renaming
// an action means changing each place that looks it up.
QAction* TReportPreview::Action(const QString& name) const {
  for (QAction* action : actions_) {
    if (action->objectName() == name) return action;
  }
  return nullptr;
}

// Null when the pages are of another kind. Saving in the report's own format or as text needs a
// document; a PDF can be made from any pages.
const TReportDocument* TReportPreview::Document() const { return dynamic_cast<const TReportDocument*>(pages_); }

// A new layout may have fewer pages: on page 9, a report rebuilt with 5 shows page 5. With no
// pages the number stays 1.
void TReportPreview::Rebuild() {
  pages_->Build();
  page_ = std::clamp(page_, 1, std::max(1, PageCount()));
  Redraw();
}

void TReportPreview::FirstPage() {
  page_ = 1;
  SetZoomMode(TZoomMode::Width);
  pageBox_->setEnabled(PageCount() > 0);
}

QString TReportPreview::PagePanelText() const { return QString(textos::kPaginaDe).arg(page_).arg(PageCount()); }

void TReportPreview::GoToPage(int page) {
  // Pending events run first and may change the page themselves, so the clamp and the comparison
  // come after them.
  QApplication::processEvents();
  page = std::clamp(page, 1, std::max(1, PageCount()));
  // The box is compared too: when it holds a refused number the page is unchanged, but Redraw must
  // still put the right number back.
  if (page == page_ && pageBox_->value() == page) return;
  page_ = page;
  Redraw();
  scroll_->verticalScrollBar()->setValue(0);
}

// The zoom at which the sheet fits. A4 at 96 dots per inch is about 793 by 1123 pixels; with 1000
// by 800 free, fitting the width gives 126 and fitting the page 71. The result is held within 10
// to 300, so it can be lower than the 50 where the zoom steps stop.
double TReportPreview::FitPercent(bool width) const {
  const QSizeF sheet = pages_->SheetPoints() * ScreenScale(*this);
  const QSize room = scroll_->viewport()->size() - QSize(24, 24);
  const double across = room.width() / sheet.width();
  const double percent = width ? across : std::min(across, room.height() / sheet.height());
  return std::clamp(percent * 100, 10.0, 300.0);
}

// Only Normal sets the zoom here; Page and Width leave it to Redraw, which works it out from the
// room there is.
void TReportPreview::SetZoomMode(TZoomMode mode) {
  mode_ = mode;
  if (mode == TZoomMode::Normal) zoom_ = 100;
  if (QAction* action = Action(mode == TZoomMode::Page ? "AccZoomToFit" : mode == TZoomMode::Normal ? "AccZoomTo100" : "AccZoomToWidth"))
    action->setChecked(true);
  Redraw();
}

void TReportPreview::SetZoomPercent(int percent) {
  if (percent == zoom_) return;
  // Each scroll bar keeps its relative place.
  QScrollBar* bars[] = {scroll_->horizontalScrollBar(), scroll_->verticalScrollBar()};
  // Read before Redraw, because resizing the image changes the range of both bars. A bar at 100 of
  // 400 goes to 250 when its new range is 1000.
  int oldValue[2], oldExtent[2];
  for (int i = 0; i < 2; ++i) {
    oldValue[i] = bars[i]->value();
    oldExtent[i] = bars[i]->maximum();
  }
  // Leaving the fitting modes stops Redraw and window resizes from replacing the chosen
  // percentage.
  mode_ = TZoomMode::Percent;
  zoom_ = percent;
  for (QAction* action : actions_) {
    if (action->isCheckable()) action->setChecked(false);
  }
  Redraw();
  for (int i = 0; i < 2; ++i) {
    const int extent = bars[i]->maximum();
    // A bar that had no range goes to 0, which also avoids dividing by zero.
    bars[i]->setValue(oldExtent[i] > 0 ? std::min(extent, static_cast<int>(std::lround(double(extent) * oldValue[i] / oldExtent[i])))
                                       : 0);
  }
}

void TReportPreview::Redraw() {
  // Cut to a whole number in the same way as in eventFilter, whose comparison decides whether a
  // resize needs a new drawing.
  if (mode_ == TZoomMode::Page || mode_ == TZoomMode::Width) zoom_ = static_cast<int>(FitPercent(mode_ == TZoomMode::Width));
  const double scale = ScreenScale(*this) * zoom_ / 100.0;
  const QSizeF sheet = pages_->SheetPoints();
  const qreal ratio = devicePixelRatioF();
  // The image is made in device pixels: A4 at 100 %, 96 dots per inch and a ratio of 2 is 1586
  // wide instead of 793. Since the image knows its ratio, the painter below scales by the zoom
  // alone.
  QImage picture(QSize(static_cast<int>(sheet.width() * scale * ratio), static_cast<int>(sheet.height() * scale * ratio)),
                 QImage::Format_RGB32);
  picture.setDevicePixelRatio(ratio);
  picture.fill(Qt::white);
  if (PageCount() > 0) {
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(scale, scale);
    // The dialog counts pages from 1, RenderPage from 0.
    pages_->RenderPage(painter, page_ - 1);
  }
  image_->setPixmap(QPixmap::fromImage(picture));
  image_->resize(image_->sizeHint());
  {
    // Without the block, setting the number would call GoToPage from inside the drawing.
    QSignalBlocker block(pageBox_);
    pageBox_->setValue(page_);
  }
  panel_->setText(PagePanelText());
  UpdateCommands();
}

// Derives what is allowed from the current state, so it must run after each change to the page,
// the zoom or the flags. Most commands test their own action before doing anything, which makes
// this the one place where the rules live.
void TReportPreview::UpdateCommands() {
  if (generating_) {
    for (QAction* action : actions_) action->setEnabled(false);
    pageBox_->setEnabled(false);
    return;
  }
  Action("AccPagPrimera")->setEnabled(page_ > 1);
  Action("AccPagAnterior")->setEnabled(page_ > 1);
  Action("AccPagSiguiente")->setEnabled(page_ < PageCount());
  Action("AccPagUltima")->setEnabled(page_ < PageCount());
  Action("AccZoomIn")->setEnabled(zoom_ < 300);
  Action("AccZoomOut")->setEnabled(zoom_ > 50);
  // Loading and saving are off while the program is hidden, while printing, or when the options
  // forbid them.
  const bool files = options_.AllowSave && !restricted_ && !printing_;
  const bool hasPages = PageCount() > 0;
  Action("AccCargar")->setEnabled(files);
  Action("AccGrabar")->setEnabled(files && hasPages && Document() != nullptr);
  Action("AccGrabarPDF")->setEnabled(files && hasPages);
  Action("AccPrintSetup")->setEnabled(options_.AllowPrint && !restricted_ && !printing_ && hasPages);
  Action("AccPageSetup")->setEnabled(!restricted_ && !printing_);
  // Unlike the printer set-up, plain printing stays available while the program is hidden.
  Action("AccPrint")->setEnabled(options_.AllowPrint && !printing_ && hasPages);
  // Disabling this action also stops the keys in keyReleaseEvent and makes closeEvent refuse to
  // close.
  Action("AccSalir")->setEnabled(!printing_);
}

void TReportPreview::showEvent(QShowEvent* event) {
  closeOnEsc_ = true;
  // Decided afresh at each showing and needed before UpdateCommands. With no function set, nothing
  // is restricted.
  restricted_ = ProgramHidden && ProgramHidden();
  if (restricted_) {
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setAttribute(Qt::WA_ShowWithoutActivating);
  }
  // The window covers its whole monitor.
  if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
    setGeometry(screen->availableGeometry());
  UpdateCommands();
  QDialog::showEvent(event);
}

void TReportPreview::Print(QPrinter& printer) {
  // Printing counts as busy: the commands that could change the pages or print again are off until
  // it ends.
  printing_ = true;
  UpdateCommands();
  // The caller may supply separate pages for the printer; they live until this method returns.
  // Without them the pages on screen are printed.
  std::unique_ptr<TReportPages> own = PagesForPrinter ? PagesForPrinter() : nullptr;
  const TReportPages& pages = own ? *own : *pages_;
  printer.setDocName(pages.ReportTitle());
  const bool printed = pages.Print(printer);
  printing_ = false;
  UpdateCommands();
  if (!printed) {
    ShowMessage(textos::kNoSeImprime);
    return;
  }
  if (Printed) {
    // Repeats the conversion made in TReportPages::Print, so the listener hears the requested
    // range: pages 2 to 4 are reported as 1 and 3, a whole report as 0 and -1.
    const bool range = printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0;
    Printed(range ? printer.fromPage() - 1 : 0, range && printer.toPage() > 0 ? printer.toPage() - 1 : -1);
  }
}

void TReportPreview::PrintReport() {
  if (!Action("AccPrint")->isEnabled()) return;
  if (!Confirm(QString(textos::kImprimirPregunta).arg(textos::kElInforme), textos::kTituloImprimir)) return;
  QPrinter printer(QPrinter::HighResolution);
  if (PreparePrinter) PreparePrinter(printer);
  Print(printer);
}

// Accepting the dialog prints at once, without the question PrintReport asks.
void TReportPreview::PrintSetup() {
  if (!Action("AccPrintSetup")->isEnabled()) return;
  QPrinter printer(QPrinter::HighResolution);
  if (PreparePrinter) PreparePrinter(printer);
  // Set after PreparePrinter, so the sheet of the pages shown prevails over a layout chosen there.
  printer.setPageLayout(pages_->SheetLayout());
  printer.setFromTo(1, PageCount());
  QPrintDialog dialog(&printer, this);
  dialog.setMinMax(1, PageCount());
  if (ExecDialog(dialog) != QDialog::Accepted) {
    // The Esc that cancels a dialog can be released over this window. Clearing the flag makes
    // keyReleaseEvent swallow that release instead of closing the preview; the other cancelled
    // dialogs do the same.
    closeOnEsc_ = false;
    return;
  }
  Print(printer);
}

void TReportPreview::SavePdf() {
  if (!Action("AccGrabarPDF")->isEnabled()) return;
  QString path = ChoosePdfFile();
  if (path.isEmpty()) {
    closeOnEsc_ = false;
    return;
  }
  if (QFileInfo(path).suffix().isEmpty()) path += ".pdf";
  // The folder is reported before the overwrite question, so it is passed on even if the user then
  // answers no.
  if (PdfFolderChosen) PdfFolderChosen(QFileInfo(path).absolutePath());
  // Asked about the final name, because adding ".pdf" may lead to an existing file other than the
  // one picked in the dialog.
  if (QFileInfo::exists(path) && !Confirm(QString(textos::kPdfYaExiste).arg(path), QString())) return;
  QString error;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool saved = pages_->SavePdf(path, &error);
  QApplication::restoreOverrideCursor();
  ShowMessage(saved ? QString(textos::kPdfGrabado) : QString(textos::kNoSeGrabaPdf).arg(path, error));
}

void TReportPreview::SaveReport() {
  const TReportDocument* document = Document();
  if (!Action("AccGrabar")->isEnabled() || !document) return;
  const TSaveChoice choice = ChooseSaveFile();
  if (choice.File.isEmpty()) {
    closeOnEsc_ = false;
    return;
  }
  const QString path = SaveFileName(choice.File, choice.Filter);
  QString error;
  bool saved = false;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The cases follow the filter order of ChooseSaveFile; 1 and anything unknown save in the
  // report's own format.
  switch (choice.Filter) {
    case 2: saved = document->Export(TExportKind::Text, path, &error); break;
    case 3: saved = document->Export(TExportKind::Csv, path, &error); break;
    case 4: saved = document->Export(TExportKind::Html, path, &error); break;
    case 5: saved = document->SavePdf(path, &error); break;
    default: saved = document->Save(path, &error); break;
  }
  QApplication::restoreOverrideCursor();
  if (!saved) ShowError(QString(textos::kNoSeGraba).arg(path, error));
}

void TReportPreview::LoadReport() {
  if (!Action("AccCargar")->isEnabled()) return;
  const QString path = ChooseLoadFile();
  if (path.isEmpty()) {
    closeOnEsc_ = false;
    return;
  }
  // A missing path or a folder is treated like a damaged file, with the same message.
  std::optional<TReportDocument> document = QFileInfo(path).isFile() ? TReportDocument::Load(path) : std::nullopt;
  if (!document) {
    ShowError(QString(textos::kNoSeCarga).arg(path));
    return;
  }
  if (document->Title.isEmpty()) document->Title = QFileInfo(path).fileName();
  // This destroys a document loaded earlier, to which pages_ may still point, so pages_ must be
  // set before anything reads it.
  loaded_ = std::make_unique<TReportDocument>(std::move(*document));
  pages_ = loaded_.get();
  // A loaded document has fixed pages and offers no set-up to edit.
  Action("AccPageSetup")->setVisible(false);
  setWindowTitle(LoadedCaption(loaded_->Title, loaded_->PageCount()));
  FirstPage();
}

// The printer here only carries the layout in and out of the dialog. The choice is written
// straight into the set-up owned by the pages, and Rebuild then lays them out again.
void TReportPreview::ShowPageSetup() {
  TPageSetup* setup = pages_->EditablePageSetup();
  if (!setup) return;
  QPrinter printer;
  printer.setPageLayout(QPageLayout(QPageSize(setup->Paper), setup->Orientation, setup->MarginsMm, QPageLayout::Millimeter));
  QPageSetupDialog dialog(&printer, this);
  if (ExecDialog(dialog) != QDialog::Accepted) {
    closeOnEsc_ = false;
    return;
  }
  const QPageLayout chosen = printer.pageLayout();
  // The set-up can hold only a standard paper size, so a custom one leaves the previous paper in
  // place.
  setup->Paper = chosen.pageSize().id() == QPageSize::Custom ? setup->Paper : chosen.pageSize().id();
  setup->Orientation = chosen.orientation();
  setup->MarginsMm = chosen.margins(QPageLayout::Millimeter);
  Rebuild();
}

void TReportPreview::keyPressEvent(QKeyEvent* event) {
  // Keys act on release; Esc must not reach the dialog's own reject.
  if (event->modifiers() & Qt::AltModifier) return;
  // This list must match the keys handled in keyReleaseEvent: one missing here would reach QDialog
  // when pressed and act again when released.
  switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_PageDown:
    case Qt::Key_PageUp:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Plus:
    case Qt::Key_Minus:
    case Qt::Key_P: event->accept(); return;
    default: QDialog::keyPressEvent(event);
  }
}

void TReportPreview::keyReleaseEvent(QKeyEvent* event) {
  // Releases generated by auto-repeat are passed on, so holding a key down acts once, when it is
  // let go.
  if (!Action("AccSalir")->isEnabled() || event->isAutoRepeat()) return QDialog::keyReleaseEvent(event);
  if (event->modifiers() & Qt::AltModifier) return;
  auto scrollBy = [](QScrollBar* bar, int steps) {
    bar->setValue(std::clamp(bar->value() + steps * bar->singleStep(), 0, bar->maximum()));
  };
  const bool keypad = event->modifiers() & Qt::KeypadModifier;
  switch (event->key()) {
    case Qt::Key_Escape:
      // After a cancelled dialog the first Esc only sets the flag again; the next one closes the
      // window.
      if (closeOnEsc_) {
        close();
      } else {
        closeOnEsc_ = true;
      }
      return;
    // Triggering a disabled action does nothing, so the limits at the first and last page come
    // from UpdateCommands.
    case Qt::Key_PageDown: Action("AccPagSiguiente")->trigger(); return;
    case Qt::Key_PageUp: Action("AccPagAnterior")->trigger(); return;
    case Qt::Key_End: Action("AccPagUltima")->trigger(); return;
    case Qt::Key_Home: Action("AccPagPrimera")->trigger(); return;
    case Qt::Key_Minus:
      // Only the keypad's plus and minus zoom; those of the main keyboard are swallowed.
      if (keypad) SetZoomPercent(ZoomOut(zoom_));
      return;
    case Qt::Key_Plus:
      if (keypad) SetZoomPercent(ZoomIn(zoom_));
      return;
    case Qt::Key_Up: scrollBy(scroll_->verticalScrollBar(), -30); return;
    case Qt::Key_Down: scrollBy(scroll_->verticalScrollBar(), 30); return;
    case Qt::Key_Left: scrollBy(scroll_->horizontalScrollBar(), -30); return;
    case Qt::Key_Right: scrollBy(scroll_->horizontalScrollBar(), 30); return;
    case Qt::Key_P:
      if (pageBox_->isEnabled()) {
        pageBox_->setFocus();
        pageBox_->selectAll();
      }
      return;
    default: QDialog::keyReleaseEvent(event);
  }
}

void TReportPreview::BeginGeneration() {
  generating_ = true;
  UpdateCommands();
  setWindowTitle(GenerationCaption(pages_->ReportTitle(), 0));
}

void TReportPreview::GeneratingPage(int page) { setWindowTitle(GenerationCaption(pages_->ReportTitle(), page)); }

void TReportPreview::EndGeneration(TReportPages& pages) {
  // Cleared first, since UpdateCommands, reached through Rebuild, would otherwise keep the
  // commands disabled. FirstPage then enables the page box again.
  generating_ = false;
  pages_ = &pages;
  Action("AccPageSetup")->setVisible(pages_->EditablePageSetup() != nullptr);
  Rebuild();
  FirstPage();
  UpdateCommands();
  setWindowTitle(PreviewTitlePart(pages_->ReportTitle()));
  // A close requested during layout is carried out now. The stored result is cleared before done()
  // so that it cannot be used twice.
  if (doneAfterGeneration_) {
    const int result = *doneAfterGeneration_;
    doneAfterGeneration_.reset();
    QDialog::done(result);
  }
}

void TReportPreview::done(int result) {
  // The layout is still running further up the call stack and reports to this window, so the
  // result is kept until EndGeneration.
  if (generating_) {
    doneAfterGeneration_ = result;
    return;
  }
  QDialog::done(result);
}

// Lays the report out while the preview shows progress. It returns when layout is complete, and
// the pages must outlive their use by the preview.
void GenerateInPreview(TBandReport& report, TReportPreview& preview, TDestination destination,
                       TReportDocument& pages) {
  // Lets the window repaint between pages but holds back mouse and keyboard input, which could
  // otherwise start commands in the middle of the layout.
  auto turn = [] { QApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };
  preview.BeginGeneration();
  if (!preview.isVisible()) {
    // Qt applies a change of modality when a window is shown, so this comes before show().
    preview.setWindowModality(Qt::ApplicationModal);
    preview.show();
  }
  turn();
  // The function refers to a local variable, so it must be removed on both ways out, before this
  // call ends.
  report.PageStarted = [&preview, &turn](int page) {
    preview.GeneratingPage(page);
    turn();
  };
  try {
    // Built in a local document first: if the layout throws, the caller's pages keep their earlier
    // content and the preview shows that.
    TReportDocument generated = report.Generate(destination);
    pages = std::move(generated);
  } catch (...) {
    report.PageStarted = nullptr;
    // Needed on failure too, or the commands would stay disabled and a postponed close would be
    // lost.
    preview.EndGeneration(pages);
    throw;
  }
  report.PageStarted = nullptr;
  preview.EndGeneration(pages);
}

void TReportPreview::closeEvent(QCloseEvent* event) {
  if (generating_ || printing_ || !Action("AccSalir")->isEnabled()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
  done(QDialog::Rejected);
}

bool TReportPreview::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_->viewport()) {
    switch (event->type()) {
      case QEvent::Resize:
        // The fitting zooms follow the room the page has.
        if ((mode_ == TZoomMode::Page || mode_ == TZoomMode::Width) &&
            static_cast<int>(FitPercent(mode_ == TZoomMode::Width)) != zoom_)
          Redraw();
        break;
      case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
          panning_ = true;
          panFrom_ = mouse->position().toPoint();
          scroll_->viewport()->setCursor(Qt::SizeAllCursor);
        }
        break;
      }
      case QEvent::MouseMove:
        if (panning_) {
          const QPoint moved = static_cast<QMouseEvent*>(event)->position().toPoint() - panFrom_;
          for (auto [bar, by] : {std::pair{scroll_->horizontalScrollBar(), moved.x()}, std::pair{scroll_->verticalScrollBar(), moved.y()}})
            bar->setValue(std::clamp(bar->value() - by, 0, bar->maximum()));
        }
        break;
      // Releasing any button ends the drag and gives the normal cursor back.
      case QEvent::MouseButtonRelease:
        panning_ = false;
        scroll_->viewport()->unsetCursor();
        break;
      default: break;
    }
  }
  // The filter only watches: the events handled above still go on to the viewport.
  return QDialog::eventFilter(watched, event);
}

}  // namespace platform::ui::report
