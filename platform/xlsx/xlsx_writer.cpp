/*
 * Wraps libxlsxwriter behind plain integer handles: sheet numbers and format ids are positions in
 * two vectors of the private state. Calls that work on a sheet fetch it through Sheet(), which
 * yields null once an error is recorded or the writer is closed, so later calls fall through. The
 * first error is kept as text and decides the result of Close(). The library works on a temporary
 * file beside the target, and Close() finishes it, syncs it to disk and renames it into place.
 */
#include "platform/xlsx/xlsx_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <vector>

namespace platform::xlsx {

// Keeps the library's types out of the header. The sheet and format pointers belong to Book and
// become invalid when workbook_close frees it.
struct TXlsxWriter::TState {
  lxw_workbook* Book = nullptr;
  std::vector<lxw_worksheet*> Sheets;
  // Each look is stored beside the library format built from it, so AddFormat can find an equal
  // one; the position is the id callers hold.
  std::vector<std::pair<TCellFormat, lxw_format*>> Formats;
  std::string TempFolder;
  bool ConstantMemory = false;
};

namespace {

// The same folder is used because rename cannot move a file across file systems. For
// "/data/a.xlsx" and process 42 the name is "/data/.a.xlsx.42.tmp"; a path without a slash stays
// in the current folder.
std::string TemporaryBeside(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return folder + "." + name + "." + std::to_string(::getpid()) + ".tmp";
}

// The file's bytes reach the disk before it is renamed over the target.
bool SyncFile(const std::string& path) {
  // The library has already closed the file, so it is opened again just to sync it; a read-only
  // descriptor is enough for fsync.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

}  // namespace

TXlsxWriter::TXlsxWriter(const std::string& path, const TXlsxOptions& options)
    : state_(std::make_unique<TState>()), path_(path), temporary_(TemporaryBeside(path)) {
  state_->TempFolder = options.TempFolder;
  state_->ConstantMemory = options.ConstantMemory;
  // Zeroed first, so options not set below keep the library's defaults.
  lxw_workbook_options settings{};
  settings.constant_memory = options.ConstantMemory ? LXW_TRUE : LXW_FALSE;
  // A null folder lets the library choose the system's temporary one.
  settings.tmpdir = state_->TempFolder.empty() ? nullptr : state_->TempFolder.data();
  // Allows a workbook whose parts pass the 4 GB limit of plain zip files.
  settings.use_zip64 = LXW_TRUE;
  state_->Book = workbook_new_opt(temporary_.c_str(), &settings);
  if (!state_->Book) Fail("cannot create the workbook", LXW_ERROR_MEMORY_MALLOC_FAILED);
}

// Does nothing after Close(), or when the workbook could not be created. The target path is not
// touched here.
TXlsxWriter::~TXlsxWriter() {
  if (closed_ || !state_->Book) return;
  // Abandoned: the library still frees itself by closing; its file goes.
  workbook_close(state_->Book);
  std::remove(temporary_.c_str());
}

// Keeps the first error only, because later ones are often just its consequences.
void TXlsxWriter::Fail(const std::string& what, int code) {
  if (!error_.empty()) return;
  error_ = what + ": " + lxw_strerror(static_cast<lxw_error>(code));
}

bool TXlsxWriter::Check(int code, const char* what) {
  if (code == LXW_NO_ERROR) return true;
  Fail(what, code);
  return false;
}

// The gate for calls on a sheet. After an error or Close() it returns null without recording
// anything new; a wrong number is itself recorded as an error. It returns void* because the header
// does not know the library's type, so callers cast it back.
void* TXlsxWriter::Sheet(int sheet) {
  if (!Ok() || closed_) return nullptr;
  if (sheet < 0 || sheet >= static_cast<int>(state_->Sheets.size())) {
    Fail("no such sheet", LXW_ERROR_PARAMETER_VALIDATION);
    return nullptr;
  }
  return state_->Sheets[static_cast<size_t>(sheet)];
}

int TXlsxWriter::AddSheet(const std::string& name) {
  if (!Ok() || closed_) return -1;
  // Checked beforehand because adding a worksheet reports failure only as null, while validation
  // gives the reason, such as a name too long or already used.
  const lxw_error valid = workbook_validate_sheet_name(state_->Book, name.c_str());
  if (!Check(valid, "invalid sheet name")) return -1;
  lxw_worksheet* sheet = workbook_add_worksheet(state_->Book, name.c_str());
  if (!sheet) {
    Fail("cannot add the sheet", LXW_ERROR_MEMORY_MALLOC_FAILED);
    return -1;
  }
  state_->Sheets.push_back(sheet);
  return static_cast<int>(state_->Sheets.size()) - 1;
}

// Searches the known looks first, so asking twice for bold text gives the same id. Only properties
// that differ from the defaults are passed to the library.
int TXlsxWriter::AddFormat(const TCellFormat& wanted) {
  if (!Ok() || closed_) return -1;
  for (size_t i = 0; i < state_->Formats.size(); ++i) {
    if (state_->Formats[i].first == wanted) return static_cast<int>(i);
  }
  lxw_format* format = workbook_add_format(state_->Book);
  if (!format) {
    Fail("cannot add a format", LXW_ERROR_MEMORY_MALLOC_FAILED);
    return -1;
  }
  if (!wanted.NumberFormat.empty()) format_set_num_format(format, wanted.NumberFormat.c_str());
  if (wanted.Bold) format_set_bold(format);
  if (wanted.Italic) format_set_italic(format);
  if (wanted.Underline) format_set_underline(format, LXW_UNDERLINE_SINGLE);
  if (!wanted.FontName.empty()) format_set_font_name(format, wanted.FontName.c_str());
  if (wanted.FontSize > 0) format_set_font_size(format, wanted.FontSize);
  if (wanted.FontColour != kNoColour) format_set_font_color(format, static_cast<lxw_color_t>(wanted.FontColour));
  if (wanted.Fill != kNoColour) {
    format_set_pattern(format, LXW_PATTERN_SOLID);
    format_set_bg_color(format, static_cast<lxw_color_t>(wanted.Fill));
  }
  switch (wanted.Align) {
    case THorizontalAlign::Left: format_set_align(format, LXW_ALIGN_LEFT); break;
    case THorizontalAlign::Centre: format_set_align(format, LXW_ALIGN_CENTER); break;
    case THorizontalAlign::Right: format_set_align(format, LXW_ALIGN_RIGHT); break;
    // General sets nothing and leaves the library's default, as Bottom does in the vertical
    // switch.
    default: break;
  }
  switch (wanted.VerticalAlign) {
    case TVerticalAlign::Top: format_set_align(format, LXW_ALIGN_VERTICAL_TOP); break;
    case TVerticalAlign::Centre: format_set_align(format, LXW_ALIGN_VERTICAL_CENTER); break;
    default: break;
  }
  if (wanted.Wrap) format_set_text_wrap(format);
  if (wanted.Border) format_set_border(format, LXW_BORDER_THIN);
  // Cells are locked by default in the format, so only the exception is set; it has an effect once
  // the sheet is protected.
  if (!wanted.Locked) format_set_unlocked(format);
  state_->Formats.emplace_back(wanted, format);
  return static_cast<int>(state_->Formats.size()) - 1;
}

namespace {

// A negative or unknown id gives null, which the library takes as the default format, so a wrong
// id is no error.
lxw_format* FormatOf(const std::vector<std::pair<TCellFormat, lxw_format*>>& formats, int format) {
  return format >= 0 && format < static_cast<int>(formats.size()) ? formats[static_cast<size_t>(format)].second : nullptr;
}

// Tested on the int values, before the casts to the library's narrower unsigned types: column
// 65536 would otherwise turn into column 0. The limits are exclusive, so the last valid row is
// 1,048,575.
bool InSheet(int row, int column) { return row >= 0 && row < LXW_ROW_MAX && column >= 0 && column < LXW_COL_MAX; }

}  // namespace

// The shared body of the cell writers. It uses their parameters sheet, row, column and format by
// name and declares target and look, which the call passed in refers to; that call runs last,
// after the checks. Its returns leave the writer method itself, and its declarations allow one use
// per method.
#define KORVEX_XLSX_CELL(call, what)                                   \
  auto* target = static_cast<lxw_worksheet*>(Sheet(sheet));           \
  if (!target) return;                                                \
  if (!InSheet(row, column)) {                                        \
    Fail(what, LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);               \
    return;                                                           \
  }                                                                   \
  lxw_format* look = FormatOf(state_->Formats, format);               \
  Check(call, what)

void TXlsxWriter::WriteNumber(int sheet, int row, int column, double value, int format) {
  KORVEX_XLSX_CELL(worksheet_write_number(target, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column), value, look),
                   "cannot write a number");
}

// An empty text becomes a blank, so without a format it leaves no cell at all.
void TXlsxWriter::WriteText(int sheet, int row, int column, const std::string& utf8, int format) {
  if (utf8.empty()) return WriteBlank(sheet, row, column, format);
  KORVEX_XLSX_CELL(
      worksheet_write_string(target, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column), utf8.c_str(), look),
      "cannot write a text");
}

void TXlsxWriter::WriteBoolean(int sheet, int row, int column, bool value, int format) {
  KORVEX_XLSX_CELL(worksheet_write_boolean(target, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column), value, look),
                   "cannot write a yes/no value");
}

// Stored as an ordinary number: a serial ending in .25 means 06:00, but shows as a bare number
// unless the format has a date or time pattern.
void TXlsxWriter::WriteDateTime(int sheet, int row, int column, double serial, int format) {
  KORVEX_XLSX_CELL(worksheet_write_number(target, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column), serial, look),
                   "cannot write a date");
}

void TXlsxWriter::WriteFormula(int sheet, int row, int column, const std::string& formula, double result, int format) {
  KORVEX_XLSX_CELL(worksheet_write_formula_num(target, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column),
                                               formula.c_str(), look, result),
                   "cannot write a formula");
}

// Even when there is nothing to write, the sheet number and position are still checked, so a wrong
// position fails with or without a format.
void TXlsxWriter::WriteBlank(int sheet, int row, int column, int format) {
  if (format < 0) {
    // A blank without a look is no cell at all.
    if (Sheet(sheet) && !InSheet(row, column)) Fail("cannot write a blank", LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);
    return;
  }
  KORVEX_XLSX_CELL(worksheet_write_blank(target, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column), look),
                   "cannot write a blank");
}

#undef KORVEX_XLSX_CELL

// Both ends of the column range are included. Width and visibility go in one call, so a caller
// changing one must pass the other again.
void TXlsxWriter::SetColumn(int sheet, int firstColumn, int lastColumn, double width, int format, bool hidden) {
  auto* target = static_cast<lxw_worksheet*>(Sheet(sheet));
  if (!target) return;
  lxw_row_col_options options{};
  options.hidden = hidden ? LXW_TRUE : LXW_FALSE;
  Check(worksheet_set_column_opt(target, static_cast<lxw_col_t>(firstColumn), static_cast<lxw_col_t>(lastColumn), width,
                                 FormatOf(state_->Formats, format), &options),
        "cannot set a column");
}

void TXlsxWriter::SetRow(int sheet, int row, double height, int format, bool hidden) {
  auto* target = static_cast<lxw_worksheet*>(Sheet(sheet));
  if (!target) return;
  lxw_row_col_options options{};
  options.hidden = hidden ? LXW_TRUE : LXW_FALSE;
  Check(worksheet_set_row_opt(target, static_cast<lxw_row_t>(row), height, FormatOf(state_->Formats, format), &options),
        "cannot set a row");
}

// The text goes into the first cell. To show a number or formula there, write that cell after
// merging. The library refuses a range of a single cell, which then becomes the writer's error.
void TXlsxWriter::Merge(int sheet, int firstRow, int firstColumn, int lastRow, int lastColumn, const std::string& utf8,
                        int format) {
  auto* target = static_cast<lxw_worksheet*>(Sheet(sheet));
  if (!target) return;
  // A merge writes cells over several rows, which does not fit a mode that keeps just the current
  // row.
  if (state_->ConstantMemory) {
    Fail("merges need the whole sheet in memory", LXW_ERROR_PARAMETER_VALIDATION);
    return;
  }
  Check(worksheet_merge_range(target, static_cast<lxw_row_t>(firstRow), static_cast<lxw_col_t>(firstColumn),
                              static_cast<lxw_row_t>(lastRow), static_cast<lxw_col_t>(lastColumn), utf8.c_str(),
                              FormatOf(state_->Formats, format)),
        "cannot merge cells");
}

// The position is the first cell that still scrolls: row 1, column 0 freezes the top row alone.
void TXlsxWriter::FreezePanes(int sheet, int row, int column) {
  if (auto* target = static_cast<lxw_worksheet*>(Sheet(sheet)))
    worksheet_freeze_panes(target, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column));
}

// The nulls mean no password and the library's default set of permissions.
void TXlsxWriter::Protect(int sheet) {
  if (auto* target = static_cast<lxw_worksheet*>(Sheet(sheet))) worksheet_protect(target, nullptr, nullptr);
}

bool TXlsxWriter::Close() {
  // A repeated call does no work and gives the first call's result again.
  if (closed_) return Ok();
  closed_ = true;
  // Creation failed in the constructor, so the error is already set and there is nothing to free.
  if (!state_->Book) return false;
  if (state_->Sheets.empty() && Ok()) AddSheet("Hoja1");  // a workbook holds a sheet at least
  // Called even after an error, because it is also what frees the workbook; the pointer is dropped
  // at once so that nobody uses it again.
  const lxw_error closed = workbook_close(state_->Book);
  state_->Book = nullptr;
  if (Ok()) Check(closed, "cannot write the workbook");
  // Synced before the rename; otherwise a power cut could leave the target name on a file whose
  // contents never reached the disk.
  if (Ok() && !SyncFile(temporary_)) error_ = "cannot write the workbook: " + path_;
  // rename replaces an earlier file in one step, so readers see either the old workbook or the
  // complete new one.
  if (Ok() && std::rename(temporary_.c_str(), path_.c_str()) != 0) error_ = "cannot put the workbook in place: " + path_;
  // On failure just the temporary file goes; an earlier file at the target stays as it was.
  if (!Ok()) std::remove(temporary_.c_str());
  return Ok();
}

}  // namespace platform::xlsx
