// TXlsxWriter: an Office Open XML workbook (.xlsx) written through Debian's
// libxlsxwriter, for the grid's export and the spreadsheet book. No Qt:
// texts are UTF-8, dates and times are day counts from 30 December 1899
// (the fraction is the time of day), which is also the workbook's own
// date serial, so they go in unchanged.
//
// Protocol: open, add sheets and formats, write cells, Close(). The file
// appears only when Close() succeeds: the workbook is written to a
// temporary name in the target folder and then renamed over the target, so
// a process killed meanwhile leaves the earlier file (or none) and a stray
// temporary one. A writer destroyed without Close() leaves no file.
//
// Memory: with ConstantMemory each row goes to a temporary file as soon as
// a later row is started, so any number of rows costs one row of memory;
// cells must then be written row by row, in order (a cell of an earlier row
// is refused), and merges are not available. Without it (a small book with
// merges, cells written in any order) the whole sheet is held until
// Close(). Errors are sticky: after the first one every call does nothing
// and Close() reports it. Not thread-safe; one writer per thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform::xlsx {

enum class THorizontalAlign { General, Left, Centre, Right };
enum class TVerticalAlign { Bottom, Top, Centre };

// A cell's look. Colours are 0xRRGGBB; kNoColour leaves the default.
inline constexpr uint32_t kNoColour = 0xFFFFFFFFu;
struct TCellFormat {
  std::string NumberFormat;  // "0.00", "dd/mm/yyyy", "hh:mm", ... ; empty: General
  bool Bold = false, Italic = false, Underline = false;
  std::string FontName;      // empty: the workbook's default
  double FontSize = 0;       // points; 0: the default
  uint32_t FontColour = kNoColour;
  uint32_t Fill = kNoColour;
  THorizontalAlign Align = THorizontalAlign::General;
  TVerticalAlign VerticalAlign = TVerticalAlign::Bottom;
  bool Wrap = false;
  bool Border = false;       // a thin line round the cell
  bool Locked = true;        // matters when the sheet is protected
  bool operator==(const TCellFormat&) const = default;
};

struct TXlsxOptions {
  bool ConstantMemory = true;
  std::string TempFolder;  // for the row files of ConstantMemory; empty: the system's
};

class TXlsxWriter {
 public:
  // Nothing is written to `path` before Close(); a folder that cannot take
  // the file shows as an error then (or at once, when the temporary
  // workbook cannot be created).
  explicit TXlsxWriter(const std::string& path, const TXlsxOptions& options = TXlsxOptions());
  ~TXlsxWriter();
  TXlsxWriter(const TXlsxWriter&) = delete;
  TXlsxWriter& operator=(const TXlsxWriter&) = delete;

  // A new sheet at the end; its number (0, 1, ...). Names longer than 31
  // characters or holding []:*?/\ are refused by the format.
  int AddSheet(const std::string& name);
  // A format id for cells, rows and columns (equal formats share one id);
  // -1 is the default format.
  int AddFormat(const TCellFormat& format);

  // Cells, rows and columns are 0-based. A cell outside the sheet's limits
  // (1,048,576 rows, 16,384 columns) is an error.
  void WriteNumber(int sheet, int row, int column, double value, int format = -1);
  void WriteText(int sheet, int row, int column, const std::string& utf8, int format = -1);
  void WriteBoolean(int sheet, int row, int column, bool value, int format = -1);
  // A date or time serial; give it a format with a date or time pattern.
  void WriteDateTime(int sheet, int row, int column, double serial, int format = -1);
  // A formula ("=SUM(A1:A3)") with the value shown until the file is recalculated.
  void WriteFormula(int sheet, int row, int column, const std::string& formula, double result, int format = -1);
  void WriteBlank(int sheet, int row, int column, int format = -1);
  // Width in characters of the default font; height in points.
  void SetColumn(int sheet, int firstColumn, int lastColumn, double width, int format = -1, bool hidden = false);
  void SetRow(int sheet, int row, double height, int format = -1, bool hidden = false);
  // Not with ConstantMemory.
  void Merge(int sheet, int firstRow, int firstColumn, int lastRow, int lastColumn, const std::string& utf8,
             int format = -1);
  void FreezePanes(int sheet, int row, int column);
  // The sheet refuses edits in the spreadsheet program (cells whose format
  // is not Locked stay editable).
  void Protect(int sheet);

  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  // Writes the workbook and moves it to its place; false with Error() set
  // when anything failed (then no file is left at the target's place that
  // was not there before). Further calls do nothing.
  bool Close();

 private:
  struct TState;
  void Fail(const std::string& what, int code);
  bool Check(int code, const char* what);
  void* Sheet(int sheet);

  std::unique_ptr<TState> state_;
  std::string path_, temporary_;
  std::string error_;
  bool closed_ = false;
};

}  // namespace platform::xlsx
