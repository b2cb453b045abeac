// The spreadsheet book as a BLOB: UTF-8 JSON text (RFC 8259).
//
// Why JSON: a record's spreadsheet is stored in a BLOB field and must stay
// readable by anything, now and later; JSON is an open, documented text
// format every language reads, with no binary layout of our own to version,
// and it is small for the few hundred cells a record's sheet holds. The
// writer is our own: keys in a fixed order, no blanks, numbers in their
// shortest exact form, so that saving a loaded BLOB gives the same bytes.
//
// Layout (keys in this order; a key whose value is the default is left out,
// except "format", "version", "activeSheet", "styles", "sheets", "name"):
//   {"format":"korvex-hoja-calculo","version":1,"activeSheet":0,
//    "styles":[{}, {"font":"Arial","size":12,"bold":true,"italic":true,
//               "underline":true,"strikeOut":true,"color":"#RRGGBB",
//               "fill":"#RRGGBB","align":"left"|"center"|"right",
//               "verticalAlign":"center"|"top","wrap":true,
//               "borderLeft":{"style":"thin","color":"#RRGGBB"},
//               "borderTop":..., "borderRight":..., "borderBottom":...}],
//    "sheets":[{"name":"Hoja 1","readOnly":true,
//               "columns":[{"index":0,"width":120,"hidden":true}],
//               "rows":[{"index":2,"height":30,"hidden":true}],
//               "merges":["A1:B2"],
//               "cells":[{"ref":"A1","number":1.5,"style":1},
//                        {"ref":"A2","text":"abc"},{"ref":"A3","boolean":true},
//                        {"ref":"A4","formula":"SUM(A1:A2)"},
//                        {"ref":"A5","style":2}]}]}
// Defaults of a style are those of TCellStyle (Tahoma 10, black, no fill,
// general alignment, bottom, no borders; a border's colour black). Border
// styles: "thin", "medium", "thick", "dashed", "dotted", "double". Styles
// are numbered from 0, the default style, in the order the cells first use
// them; cells come row by row. "width" and "height" are pixels.
//
// Reading checks everything against the limits: a BLOB that is not such a
// text (bad JSON, nesting deeper than 32, unknown "format" or a newer
// "version", a reference beyond the limits, a style index that does not
// exist, overlapping merges, two pages of one name) raises
// ESpreadsheetError and leaves the book as it was. Keys it does not know
// are ignored.
#pragma once

#include <string>

#include "platform/ui/spreadsheet/spreadsheet_book.h"

namespace platform::ui::spreadsheet {

inline constexpr const char* kBookFormat = "korvex-hoja-calculo";
inline constexpr int kBookVersion = 1;
// BLOBs above this size are refused unread.
inline constexpr size_t kMaxBookBytes = 64u << 20;

std::string SaveBookToBlob(const TSpreadSheetBook& book);
// Replaces the book's pages and styles (read-only flags as stored; the
// book's own flag stays) and forgets its undo history.
void LoadBookFromBlob(TSpreadSheetBook& book, const std::string& blob);

}  // namespace platform::ui::spreadsheet
