// TReportPreview: the one preview window of every report (band reports and
// grid report links): the pages drawn at a zoom, page navigation (first,
// previous, next, last, a page box), zoom (whole page, 100 %, page width,
// out and in by 20 between 50 and 300 %), printing, printer set-up, page
// set-up (reports that have one), saving as PDF, and for generated band
// reports saving the pages (our saved-pages file, plain text, CSV, HTML)
// and loading saved pages.
//
// The rules (zoom steps, the page a typed number goes to, the captions,
// which commands are enabled) are plain functions; the window only draws
// and forwards. The services it asks (file dialogs, questions, messages,
// the printer) are replaceable so tests drive it without dialogs.
//
// Restricted mode: when the window shows while the program is minimised
// or its main window hidden, it stays on top and offers no file command
// and no printer set-up (printing only).
// Esc closes the window, except the Esc right after a dialog of the window
// was cancelled: that one only arms the next.
#pragma once

#include <QDialog>
#include <QPoint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/ui/report/band_report.h"
#include "platform/ui/report/report_document.h"

class QAction;
class QLabel;
class QPrinter;
class QScrollArea;
class QSpinBox;

namespace platform::ui::report {

// Zoom steps: in adds 20 up to 300, out takes 20 down to 50.
int ZoomIn(int percent);
int ZoomOut(int percent);
// The page a typed number goes to: 1 .. pages, else the current page.
int PageOfTypedNumber(int typed, int current, int pages);
// " <title>" and 15 blanks; " Informe sin título" and 15 blanks without one.
QString PreviewTitlePart(const QString& title);
// A loaded file's caption: "<title> - 3 páginas" ("1 página").
QString LoadedCaption(const QString& title, int pages);
// The caption while a report is generated: the title part followed by
// "(generando el informe; por favor, espere...)" before the first page
// (page 0), by "(procesando la página N)" while page N is laid out.
QString GenerationCaption(const QString& title, int page);

struct TPreviewOptions {
  bool AllowPrint = true;
  bool AllowSave = true;
};

// What the save dialog chose: the file and the filter (1 saved pages,
// 2 text, 3 CSV, 4 HTML, 5 PDF); an empty file when cancelled.
struct TSaveChoice {
  QString File;
  int Filter = 1;
};
// The file name a save filter writes: the extension replaced by the
// filter's (".qrp", ".txt", ".csv", ".htm", ".pdf").
QString SaveFileName(const QString& chosen, int filter);

class TReportPreview : public QDialog {
  Q_OBJECT

 public:
  enum class TZoomMode { Page, Normal, Width, Percent };

  explicit TReportPreview(TReportPages& pages, TPreviewOptions options = {}, QWidget* parent = nullptr);
  ~TReportPreview() override;

  int Page() const { return page_; }  // 1-based
  int PageCount() const { return pages_->PageCount(); }
  void GoToPage(int page);
  int ZoomPercent() const { return zoom_; }
  TZoomMode ZoomMode() const { return mode_; }
  void SetZoomMode(TZoomMode mode);
  void SetZoomPercent(int percent);
  // The page panel's text: " Página 2 de 5".
  QString PagePanelText() const;
  // The pages shown: the report's, or those loaded from a file.
  const TReportPages& Pages() const { return *pages_; }
  bool Restricted() const { return restricted_; }
  // A report generated while the window shows: the caption tells how far
  // it went, every command waits and the window cannot close (a close asked
  // by the program, done() or reject(), waits for the end); the pages come
  // at the end (EndGeneration) and the caption is the title part.
  void BeginGeneration();
  void GeneratingPage(int page);
  void EndGeneration(TReportPages& pages);
  bool Generating() const { return generating_; }
  bool CloseOnEsc() const { return closeOnEsc_; }

  void PrintReport();   // asks, then prints to the printer
  void PrintSetup();    // the print dialog; confirming prints at once
  void SavePdf();
  void SaveReport();    // the save dialog's formats
  void LoadReport();
  void ShowPageSetup();

  // Folders the file dialogs start in (the shell gives its configuration's).
  QString StartFolder;
  QString PdfFolder;

  // Services (tests replace them).
  std::function<QString()> ChoosePdfFile;
  std::function<void(const QString& folder)> PdfFolderChosen;
  std::function<TSaveChoice()> ChooseSaveFile;
  std::function<QString()> ChooseLoadFile;
  std::function<bool(const QString& question, const QString& title)> Confirm;
  std::function<void(const QString& text)> ShowMessage;
  std::function<void(const QString& text)> ShowError;
  std::function<int(QDialog& dialog)> ExecDialog = [](QDialog& dialog) { return dialog.exec(); };
  // Sets up the printer before a print without dialog (tests direct it to a file).
  std::function<void(QPrinter& printer)> PreparePrinter;
  // The pages to print, when printing needs its own run of the report
  // (a band report generated for the printer); none: the pages shown.
  std::function<std::unique_ptr<TReportPages>()> PagesForPrinter;
  // Told after the printer took every page of a print: the pages printed
  // (0-based; -1 the last). Not told when the print failed or was cancelled.
  std::function<void(int firstPage, int lastPage)> Printed;
  // Whether the program is minimised or its main window hidden, asked when the window shows.
  std::function<bool()> ProgramHidden;

  // Parts, for tests.
  QAction* Action(const QString& name) const;
  QLabel& PageImage() const { return *image_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void done(int result) override;

 private:
  void Rebuild();
  void Redraw();
  void UpdateCommands();
  void Print(QPrinter& printer);
  void FirstPage();
  double FitPercent(bool width) const;
  const TReportDocument* Document() const;

  TReportPages* pages_;
  std::unique_ptr<TReportDocument> loaded_;
  TPreviewOptions options_;
  int page_ = 1;
  int zoom_ = 100;
  TZoomMode mode_ = TZoomMode::Width;
  bool restricted_ = false;
  bool printing_ = false;
  bool generating_ = false;
  std::optional<int> doneAfterGeneration_;
  bool closeOnEsc_ = true;
  bool panning_ = false;
  QPoint panFrom_;
  QScrollArea* scroll_ = nullptr;
  QLabel* image_ = nullptr;
  QSpinBox* pageBox_ = nullptr;
  QLabel* panel_ = nullptr;
  std::vector<QAction*> actions_;
};

// Generates the report into `pages` (the document the preview was made
// on) while the preview shows, modal when it was hidden: the captions tell
// how far it went, and between pages the event loop turns without user
// input so the window is painted. The preview then shows the pages. An
// error of the generation leaves `pages` as they were, the preview usable,
// and goes on to the caller.
void GenerateInPreview(TBandReport& report, TReportPreview& preview, TDestination destination,
                       TReportDocument& pages);

}  // namespace platform::ui::report
