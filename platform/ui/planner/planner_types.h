// The planner's vocabulary, shared by the pure layout engine, the item
// sources and the widget: what an item is, what period the planner shows
// and how. No Qt here: colours are 0xAARRGGBB numbers (the form QRgb takes),
// 0 meaning "no colour"; times are date-times (days since 30 December 1899,
// the fraction the time of day).
#pragma once

#include <cstdint>
#include <string>

namespace platform::ui::planner {

using TColor = uint32_t;
constexpr TColor kNoColor = 0;
constexpr TColor Rgb(int red, int green, int blue) {
  return 0xFF000000u | (static_cast<TColor>(red & 0xFF) << 16) | (static_cast<TColor>(green & 0xFF) << 8) |
         static_cast<TColor>(blue & 0xFF);
}

// One minute and one millisecond as fractions of a day.
constexpr double kMinute = 1.0 / 1440.0;
constexpr double kMillisecond = 1.0 / 86400000.0;

// What the planner shows.
//  - Day: columns ("positions") of time rows, DisplayUnit minutes each; the
//    layout says what a position is (below).
//  - Month: one row per day of the month, one position per resource.
//  - MultiMonth: one position per month, 31 day rows (days past a month's
//    end are no cells).
enum class TPlannerMode { Day, Month, MultiMonth };

// The positions of the day mode.
//  - Days: one per day; every resource's items together.
//  - Teams: one per resource, all on the first day.
//  - DaysPerTeam: the days of each resource in turn,
//    position = day + resource * Days.
enum class TDayLayout { Days, Teams, DaysPerTeam };

enum class TCompletionDisplay { None, Vertical, Horizontal };

// The period and geometry of time that the planner shows. Rows are counted
// from the start of the day (row r of a day starts r * DisplayUnit minutes
// after midnight); the rows DisplayStart..DisplayEnd are shown, the rows
// ActiveStart..ActiveEnd - 1 are painted as active (working) hours.
struct TPlannerPeriod {
  TPlannerMode Mode = TPlannerMode::Day;
  TDayLayout Layout = TDayLayout::Days;
  double Day = 0;          // the first day shown (day mode); whole days
  int Days = 1;            // days shown (day mode), 1..366
  int Resources = 1;       // resources per page (Teams, DaysPerTeam, Month)
  int Year = 2000;         // the month shown (Month) or the first one (MultiMonth)
  int Month = 1;
  int Months = 1;          // months shown (MultiMonth)
  int DisplayUnit = 30;    // minutes per row (day mode), 1..60
  int DisplayStart = 0;    // first row shown
  int DisplayEnd = -1;     // last row shown; below 0: the day's last row
  int ActiveStart = 16;    // first active row
  int ActiveEnd = 36;      // first row after the active ones
};

// One item of the planner. The item source fills it; the planner lays it
// out and paints it and never changes the stored record itself.
struct TPlannerItem {
  std::string Key;            // the record's key, as text
  double Start = 0;
  double End = 0;
  int Resource = 0;           // 0-based resource of the page; <0 or >= page: not shown (resource layouts)
  std::string CaptionText;    // the bold caption bar
  std::string Text;           // the body
  std::string Recurrence;     // the recurrence rule text of a periodic record
  bool Occurrence = false;    // an expanded occurrence of a recurrence
  double RecurrenceStart = 0; // the record's own start and end when Occurrence
  double RecurrenceEnd = 0;
  int ImageIndex = -1;
  int Completion = 0;         // 0..100
  TCompletionDisplay CompletionDisplay = TCompletionDisplay::None;
  TColor Color = Rgb(255, 255, 255);      // body
  TColor TrackColor = Rgb(0, 0, 255);     // the bar at the left edge
  TColor TrackSelectColor = Rgb(0, 0, 255);
  TColor CaptionBkg = Rgb(224, 224, 224);
  TColor CaptionBkgTo = kNoColor;         // gradient end; kNoColor: plain
  TColor FontColor = Rgb(0, 0, 0);
  std::string Attachment;     // a short mark drawn at the top right ("*")
  bool FixedPosition = false; // may not be moved
  bool FixedSize = false;     // may not be resized
  void* Tag = nullptr;        // the source's own use
};

}  // namespace platform::ui::planner
