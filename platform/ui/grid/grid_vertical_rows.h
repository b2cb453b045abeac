// The rows of a vertical grid, without widgets: category rows that group
// other rows, editor rows that show one field of the current record and
// multi-editor rows that show several fields side by side; and the rule
// that decides which rows hold data for the current record.
//
// Rows live in one list in display order; a row's Parent is the index of
// the category row that holds it (-1 at the top), and always comes before
// it, so walking the list backwards meets every child before its category.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/grid/grid_editors.h"

namespace platform::ui::grid {

enum class TVerticalRowKind { Category, Editor, MultiEditor };

// A button of an editor (the "..." of a button editor, or a picture).
struct TEditorButton {
  QString Caption;
  // A glyph button: in a multi-editor row it is enabled only while its
  // editor holds data.
  bool Glyph = false;
  bool Enabled = true;
};

// One field shown in a row.
struct TVerticalEditor {
  std::string FieldName;
  QString Caption;  // header text; empty: the field's display name
  // A button editor: in a read-only grid its buttons stay clickable.
  std::vector<TEditorButton> Buttons;
  // A yes/no field shown through a picture list whose "no" item has no
  // description: false counts as no data.
  bool FalseShownBlank = false;
  int Tag = 0;
  // How the value is shown (Kind None: the field's display text).
  TColumnEditor Editor;
  bool IsButtonEditor() const { return !Buttons.empty(); }
};

struct TVerticalRow {
  TVerticalRowKind Kind = TVerticalRowKind::Editor;
  QString Caption;                       // a category's title; an editor row's header when set
  std::vector<TVerticalEditor> Editors;  // one for an editor row, several for a multi-editor row
  int Parent = -1;
  int Tag = 0;
  bool Visible = true;
  bool Expanded = true;  // categories only
};

// What the rule needs of an editor's value.
enum class TValueKind { Null, Boolean, Text, Other };
struct TEditorValue {
  TValueKind Kind = TValueKind::Null;
  bool Boolean = false;    // a Boolean's value
  bool TextEmpty = false;  // a Text that is empty
};

// The editor has something to show: not null, not a false shown blank, not
// an empty text.
bool EditorHasData(const TVerticalEditor& editor, const TEditorValue& value);

// Where an editor's text stands across its cell: an image combo shows its
// items' descriptions, placed by the editor; any other editor the field's
// value, placed as the field says (`fieldAlignment`).
Qt::Alignment EditorAlignment(const TVerticalEditor& editor, Qt::Alignment fieldAlignment);

// Where the grid's data stands.
enum class TVerticalDataState {
  NoData,            // no data source, no data set, or the data set is closed
  ControlsDisabled,  // the data set's controls are disabled: nothing changes
  Open,
};

struct TRowsDisplay {
  std::vector<bool> Visible;  // per row
  // Per row and editor: the first button's enabled state when that button
  // is a glyph button of a multi-editor row; nullopt elsewhere.
  std::vector<std::vector<std::optional<bool>>> FirstButtonEnabled;
};

// The rows that hold data for the current record. Open: an editor row is
// visible when there are records and its editor has data; a multi-editor
// row when there are records and one of its editors has data; then, from
// the last row to the first, a category is visible when one of its
// children is. NoData: every row hidden. ControlsDisabled: nullopt.
std::optional<TRowsDisplay> RowsWithData(const std::vector<TVerticalRow>& rows, TVerticalDataState state,
                                         bool hasRecords,
                                         const std::function<TEditorValue(const TVerticalEditor&)>& valueOf);

}  // namespace platform::ui::grid
