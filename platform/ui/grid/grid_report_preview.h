// TReportPreview: the preview window of a grid report: the pages drawn at a
// zoom, page navigation (first, previous, next, last, a page box), zoom
// (whole page, 100 %, page width, out and in by 20 between 50 and 300 %),
// page set-up (paper, orientation, margins), printing and saving as PDF.
// The rules (zoom steps, the page a typed number goes to) are plain
// functions; the window only draws and forwards. The services it asks (the
// PDF file, the overwrite question, messages, dialogs) are replaceable.
#pragma once

#include <QDialog>
#include <functional>

#include "platform/ui/grid/grid_report.h"

class QAction;
class QLabel;
class QScrollArea;
class QSpinBox;

namespace platform::ui::grid {

// Zoom steps: in adds 20 up to 300, out takes 20 down to 50.
int ZoomIn(int percent);
int ZoomOut(int percent);
// The page a typed number goes to: 1 .. pages, else the current page.
int PageOfTypedNumber(int typed, int current, int pages);

class TReportPreview : public QDialog {
  Q_OBJECT

 public:
  enum class TZoomMode { Page, Normal, Width, Percent };

  // The link is built when the window opens, and again after a page set-up.
  explicit TReportPreview(TGridReportLink& link, QWidget* parent = nullptr);

  int Page() const { return page_; }  // 1-based
  int PageCount() const { return link_.PageCount(); }
  void GoToPage(int page);
  int ZoomPercent() const { return zoom_; }
  TZoomMode ZoomMode() const { return mode_; }
  void SetZoomMode(TZoomMode mode);
  void SetZoomPercent(int percent);
  // The page panel's text: " Página 2 de 5".
  QString PagePanelText() const;

  // Prints through the print dialog; saves as PDF through the services.
  void PrintReport();
  void SavePdf();
  void ShowPageSetup();

  // Services (tests replace them).
  std::function<QString()> ChoosePdfFile;
  std::function<bool(const QString& question)> Confirm;
  std::function<void(const QString& text)> ShowMessage;
  std::function<int(QDialog& dialog)> ExecDialog = [](QDialog& dialog) { return dialog.exec(); };

  // Parts, for tests.
  QAction* Action(const QString& name) const;
  QLabel& PageImage() const { return *image_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Rebuild();
  void Redraw();
  void UpdateCommands();
  double FitPercent(bool width) const;

  TGridReportLink& link_;
  int page_ = 1;
  int zoom_ = 100;
  TZoomMode mode_ = TZoomMode::Width;
  QScrollArea* scroll_ = nullptr;
  QLabel* image_ = nullptr;
  QSpinBox* pageBox_ = nullptr;
  QLabel* panel_ = nullptr;
  std::vector<QAction*> actions_;
};

}  // namespace platform::ui::grid
