// Item sources: where the planner's items come from and where a moved or
// resized item goes.
//
// TPlannerItemSource is the interface the planner (TPlanner) reads through:
// it asks for the items of the period it shows whenever that period, the
// source's data or the page changes, and hands it every finished drag.
//
// TDBItemSource is the data-bound source over a platform::dataset data set
// (through a TDataSource) with a field map. Reading the period:
//   1. OnSetFilter(data set, from, to): the window saves what it must and
//      narrows the data set; when FilterText is set, the source then sets
//      the data set's filter to FilterText(from, to) and switches filtering
//      on (the filter, filtering and the current record are given back
//      before step 3);
//   2. every row is read without moving the current record (the data set's
//      rows for controls), and for each: the times from the start and end
//      fields, the key, caption (subject) and text (notes) fields;
//      OnResourceToPosition decides the row's resource (or refuses the row);
//      a row with a recurrence text is expanded by OnExpandRecurrence into
//      one item per occurrence in view; then OnFieldsToItem adjusts each
//      item (colours, image, fixed flags) while the row is shown;
//   3. OnResetFilter(data set) after the last row, also after an error.
// Writing back: the source never writes by itself. WriteItem calls
// OnWriteItem, and the window decides; WriteFields is the standard write
// (locate by key, edit, times, resource, caption, text, recurrence and its
// range, post) that a window's OnWriteItem may call, so every write goes
// through the data set's own edit and post rules.
//
// Main thread only; the data set must outlive the source's reads.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dataset/data_source.h"
#include "platform/ui/planner/planner_layout.h"

namespace platform::ui::planner {

class TPlannerItemSource {
 public:
  // Tells the planner reading it (OnDestroyed), which then reads nothing.
  virtual ~TPlannerItemSource() {
    if (OnDestroyed) OnDestroyed();
  }
  // Whether the source gives items now; an inactive source gives none.
  virtual bool Active() const = 0;
  // The items of the layout's period (replacing `items`).
  virtual void ReadItems(const TPlannerLayout& layout, std::vector<TPlannerItem>& items) = 0;
  // Writes a dragged item's new times and resource; false when refused
  // (nothing written).
  virtual bool WriteItem(const TPlannerLayout& layout, const TPlannerItem& item, const TDragTarget& target) = 0;
  // The header caption of a page's resource (0-based); empty: none.
  virtual std::string ResourceName(int resource) { (void)resource; return {}; }
  // Told when the source's data or settings changed (the planner re-reads).
  std::function<void()> OnChanged;
  // Told when the source goes (set by the planner that reads it).
  std::function<void()> OnDestroyed;
};

// The fields a data-bound source reads and writes; empty names are unused.
struct TItemFieldMap {
  std::string StartField;       // date-time
  std::string EndField;         // date-time
  std::string KeyField;
  std::string ResourceField;
  std::string SubjectField;     // the item's caption text
  std::string NotesField;       // the item's text
  std::string RecurrencyField;  // recurrence rule text
  std::string MinTimeField;     // first start of the recurrence
  std::string MaxTimeField;     // last end of the recurrence
};

class TDBItemSource : public TPlannerItemSource {
 public:
  using TDataSet = platform::dataset::TDataSet;
  using TOccurrences = std::vector<std::pair<double, double>>;

  TDBItemSource() = default;
  TDBItemSource(const TDBItemSource&) = delete;
  TDBItemSource& operator=(const TDBItemSource&) = delete;

  platform::dataset::TDataSource* DataSource() const { return dataSource_; }
  void SetDataSource(platform::dataset::TDataSource* dataSource);
  TItemFieldMap Fields;
  // Refuses every write (WriteItem answers false without calling the window).
  bool ReadOnly = false;

  bool Active() const override { return active_; }
  // Activating tells the planner to read; deactivating empties it.
  void SetActive(bool active);
  // Tells the planner to read again (after the data changed).
  void Refresh();

  void ReadItems(const TPlannerLayout& layout, std::vector<TPlannerItem>& items) override;
  bool WriteItem(const TPlannerLayout& layout, const TPlannerItem& item, const TDragTarget& target) override;
  std::string ResourceName(int resource) override;

  // The standard write of a dragged item (see the file comment); returns
  // false when the key is not found. Errors of the data set's edit and post
  // pass to the caller (its error events have run by then).
  bool WriteFields(const TPlannerLayout& layout, const TPlannerItem& item, const TDragTarget& target);

  // ---- Events (the window's)
  std::function<void(TDataSet& dataSet, double from, double to)> OnSetFilter;
  std::function<void(TDataSet& dataSet)> OnResetFilter;
  std::function<std::string(double from, double to)> FilterText;
  // The current row's resource of the page; accept false leaves the row out.
  // Unset: the resource field's integer value, or 0.
  std::function<void(TDataSet& dataSet, int& resource, bool& accept)> OnResourceToPosition;
  // Writes the resource of a page position into the row being edited.
  std::function<void(TDataSet& dataSet, int resource)> OnPositionToResource;
  std::function<void(TDataSet& dataSet, TPlannerItem& item)> OnFieldsToItem;
  std::function<void(int resource, std::string& name)> OnGetResourceName;
  // The occurrences in [from, to) of a recurrence starting at start..end.
  std::function<TOccurrences(const std::string& rule, double start, double end, double from, double to)>
      OnExpandRecurrence;
  // The first start and the last end of a recurrence (written to the
  // MinTime and MaxTime fields); unset: the item's own times.
  std::function<void(const std::string& rule, double start, double end, double& first, double& last)>
      OnRecurrenceRange;
  std::function<bool(TDataSet& dataSet, const TPlannerLayout& layout, const TPlannerItem& item,
                     const TDragTarget& target)>
      OnWriteItem;

 private:
  TDataSet* DataSet() const { return dataSource_ ? dataSource_->DataSet() : nullptr; }
  void ReadRow(TDataSet& dataSet, double from, double to, std::vector<TPlannerItem>& items);
  void Changed();

  platform::dataset::TDataSource* dataSource_ = nullptr;
  bool active_ = false;
};

}  // namespace platform::ui::planner
