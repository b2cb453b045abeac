// The planner's one painting routine. The widget paints its viewport with
// it, printing paints the whole grid onto a printer page with it, and tests
// paint into a QImage with it: every picture of the planner comes from
// PaintPlanner and nothing else.
//
// A TPlannerScene is everything a picture depends on (layout, items and
// their segments, metrics, look, scroll offsets, selection, clock), so the
// same scene gives the same pixels. Main thread only (QPainter on widgets),
// any thread for QImage targets.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <functional>
#include <vector>

#include "platform/ui/planner/planner_layout.h"

class QPainter;

namespace platform::ui {
class TImageList;
}

namespace platform::ui::planner {

// How the planner looks; the window's settings.
struct TPlannerLook {
  QColor ActiveColor{0xFA, 0xFA, 0xFA};    // cells of the active (working) hours
  QColor InactiveColor{0xED, 0xED, 0xED};  // the other cells
  QColor LineColor{0xC8, 0xC8, 0xC8};      // row lines
  QColor HourLineColor{0x9A, 0x9A, 0x9A};  // the line at every full hour (day) or week (month)
  QColor HeaderColor{0xE4, 0xE8, 0xF0};
  QColor HeaderTextColor{0x20, 0x20, 0x20};
  QColor SideColor{0xE4, 0xE8, 0xF0};
  QColor CurrentDayColor{0xFF, 0xF4, 0xC8}; // header and side of today
  QColor SelectionColor{0x9C, 0xC3, 0xF0};
  QColor CurrentTimeColor{0xE0, 0x20, 0x20};
  QColor ShadowColor{0, 0, 0, 60};
  QColor FooterColor{0xE4, 0xE8, 0xF0};
  // The selected item's body and text; invalid: the item's own colours.
  QColor SelectedItemColor;
  QColor SelectedItemFontColor;
  QFont Font;                 // items, header and side texts
  double HourFontRatio = 1.8; // the hour number of the side bar against Font
  bool Use24Hours = true;     // the side bar's hours (12 h: "am"/"pm" beside them)
  int SideWidth = 50;         // day mode; month modes use SideWidthMonth
  int SideWidthMonth = 120;
  bool SideDayNames = true;   // month mode: the weekday after the date
  int HeaderHeight = 0;       // fixed caption height; 0 or HeaderAutoSize: from the captions
  bool HeaderAutoSize = true;
  bool HeaderCentered = true;
  int FooterHeight = 18;
  bool FooterVisible = false;      // the occupancy percentage of every position
  bool FooterWorkingBasis = false; // occupancy over the active rows instead of the shown ones
  // Header captions: a QDate format for the day of a position ("dd/MM/yyyy
  // dddd"); month mode: the side bar's date format.
  QString HeaderDateFormat = QStringLiteral("ddd dd/MM/yyyy");
  QString SideDateFormat = QStringLiteral("dd/MM ddd");
  QString CompletionFormat = QStringLiteral("%d%%");
  bool ShowCompletion = true;
  bool ShowCurrentTime = true;
  bool ShowShadow = true;
  bool IndicateHiddenItems = true;  // arrows for items outside the shown rows
  const platform::ui::TImageList* Images = nullptr;
};

// The header's caption of a position and, over positions, of a group (the
// resource of the days-per-team layout): given by the planner's owner.
struct TPlannerCaptions {
  std::function<QString(int position)> Position;  // empty: the layout's own (day, resource name, month)
  std::function<QString(int resource)> Resource;  // the name of a page resource
  std::function<bool(int position)> Bold;         // a position caption drawn bold
  std::function<bool(int row, QColor& color)> Side;  // a side-bar row's own colour
};

struct TPlannerScene {
  const TPlannerLayout* Layout = nullptr;
  const std::vector<TPlannerItem>* Items = nullptr;
  const std::vector<TSegment>* Segments = nullptr;
  TPlannerMetrics Metrics;
  const TPlannerLook* Look = nullptr;
  TPlannerCaptions Captions;
  int Width = 0;          // the whole picture
  int Height = 0;
  int ScrollX = 0;        // content pixels scrolled out at the left and top
  int ScrollY = 0;
  int SelectedItem = -1;  // index in Items
  TCellRange Selection;
  double Now = 0;         // the current moment (the current-time line)
  // The drag in progress: the item drawn at its target instead.
  int DraggedItem = -1;
  TDragTarget DragTarget;
};

// The parts of a picture: where the grid, side bar and header lie.
struct TPlannerFrame {
  int SideWidth = 0;
  int CaptionHeight = 0;  // position captions (and group captions above them)
  int BandHeight = 0;     // the header band of long items
  int FooterHeight = 0;
  int HeaderHeight() const { return CaptionHeight + BandHeight; }
};

// The frame a scene's picture has: header captions sized to the font when
// auto-sized, the band sized to its lanes.
TPlannerFrame FrameOf(const TPlannerScene& scene);
// Whether the layout shows group captions over its positions.
bool HasGroupCaptions(const TPlannerLayout& layout);

void PaintPlanner(QPainter& painter, const TPlannerScene& scene);

// Texts of the side bar's rows and of the header's positions, as painted.
QString SideText(const TPlannerLayout& layout, const TPlannerLook& look, int row, bool& major);
QString PositionCaption(const TPlannerLayout& layout, const TPlannerLook& look, int position);

}  // namespace platform::ui::planner
