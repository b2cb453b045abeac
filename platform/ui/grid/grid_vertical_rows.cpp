/*
 * Decides which rows of a vertical grid have something to show for the current record, and how an
 * editor's text is aligned. RowsWithData asks the caller for each value it needs, judges it with
 * EditorHasData and passes visibility up to the categories. It changes no row: the caller applies
 * the returned display.
 */
#include "platform/ui/grid/grid_vertical_rows.h"

#include <cassert>

namespace platform::ui::grid {

Qt::Alignment EditorAlignment(const TVerticalEditor& editor, Qt::Alignment fieldAlignment) {
  const Qt::Alignment own = editor.Editor.Kind == TColumnEditor::TKind::ImageCombo ? editor.Editor.Alignment
                                                                                    : fieldAlignment;
  // Only the horizontal bits survive; an alignment with vertical bits alone becomes AlignLeft.
  return own & Qt::AlignHorizontal_Mask ? own & Qt::AlignHorizontal_Mask : Qt::AlignLeft;
}

bool EditorHasData(const TVerticalEditor& editor, const TEditorValue& value) {
  switch (value.Kind) {
    case TValueKind::Null: return false;
    case TValueKind::Boolean: return value.Boolean || !editor.FalseShownBlank;
    case TValueKind::Text: return !value.TextEmpty;
    case TValueKind::Other: return true;
  }
  return false;
}

std::optional<TRowsDisplay> RowsWithData(const std::vector<TVerticalRow>& rows, TVerticalDataState state,
                                         bool hasRecords,
                                         const std::function<TEditorValue(const TVerticalEditor&)>& valueOf) {
  if (state == TVerticalDataState::ControlsDisabled) return std::nullopt;
  TRowsDisplay display;
  display.Visible.assign(rows.size(), false);
  display.FirstButtonEnabled.resize(rows.size());
  // The slots start as nullopt, which leaves a button's state undecided.
  for (size_t i = 0; i < rows.size(); ++i) display.FirstButtonEnabled[i].resize(rows[i].Editors.size());
  if (state == TVerticalDataState::NoData) return display;

  for (size_t i = 0; i < rows.size(); ++i) {
    const TVerticalRow& row = rows[i];
    assert(row.Parent < static_cast<int>(i));
    if (row.Kind == TVerticalRowKind::Category) continue;
    bool any = false;
    for (size_t e = 0; e < row.Editors.size(); ++e) {
      const TVerticalEditor& editor = row.Editors[e];
      // Without records the && stops before valueOf, so no value is requested.
      bool has = hasRecords && EditorHasData(editor, valueOf(editor));
      any = any || has;
      if (row.Kind == TVerticalRowKind::MultiEditor && !editor.Buttons.empty() && editor.Buttons.front().Glyph)
        display.FirstButtonEnabled[i][e] = has;
    }
    display.Visible[i] = any;
  }
  // With category 0 holding category 1 holding editor 2, a visible 2 shows 1, and 1 then shows 0;
  // a forward walk would miss 0.
  for (size_t i = rows.size(); i-- > 0;) {
    int parent = rows[i].Parent;
    if (parent >= 0 && display.Visible[i]) display.Visible[static_cast<size_t>(parent)] = true;
  }
  return display;
}

}  // namespace platform::ui::grid
