/*
 * Turns data set rows into planner items for the shown period and writes a dragged item back into
 * its record. ReadItems narrows the data set, reads rows in blocks and passes them to ReadRow,
 * relying on two guard objects, whose construction order matters, to undo the narrowing. ReadRow
 * works on the data set's fields, whether they show a row of a block or the current record. A new
 * data source or active state ends in Changed, which asks the listener to read again. Writing runs
 * the other way, from WriteItem to the window's handler, which may call WriteFields.
 */
#include "platform/ui/planner/planner_source.h"

#include <exception>
#include <memory>

#include "platform/dataset/fields.h"

namespace platform::ui::planner {

namespace {

using platform::dataset::TBookmark;
using platform::dataset::TDataSet;
using platform::dataset::TField;
using platform::dataset::TRecordValues;

constexpr int kReadBlock = 256;

// An unmapped field has an empty name and gives null without a lookup; callers test the pointer
// and skip the field.
TField* FieldOf(TDataSet& dataSet, const std::string& name) {
  return name.empty() ? nullptr : dataSet.FindField(name);
}

// The data set's filter and current record as they were, given back
// however the read ends.
class FilterRestore {
 public:
  // The old state is saved before the first change. A constructor that throws gets no destructor
  // call, so a failure while setting the filter is undone here before the error passes on.
  FilterRestore(TDataSet& dataSet, const std::string& filter) : dataSet_(dataSet) {
    bookmark_ = dataSet.GetBookmark();
    oldFilter_ = dataSet.Filter();
    oldFiltered_ = dataSet.Filtered();
    try {
      dataSet.SetFilter(filter);
      if (!dataSet.Filtered()) dataSet.SetFiltered(true);
    } catch (...) {
      Restore();
      throw;
    }
  }
  ~FilterRestore() { Restore(); }
  FilterRestore(const FilterRestore&) = delete;
  FilterRestore& operator=(const FilterRestore&) = delete;

 private:
  // The filter goes back before the bookmark, since the narrower filter may hide the saved record.
  void Restore() {
    try {
      dataSet_.SetFilter(oldFilter_);
      if (dataSet_.Filtered() != oldFiltered_) dataSet_.SetFiltered(oldFiltered_);
      if (!bookmark_.empty() && dataSet_.BookmarkValid(bookmark_)) dataSet_.GotoBookmark(bookmark_);
    } catch (...) {
      // A destructor may not throw; the data set reports its own errors.
    }
  }

  TDataSet& dataSet_;
  TBookmark bookmark_;
  std::string oldFilter_;
  bool oldFiltered_ = false;
};

// Runs OnResetFilter however the read ends. Its own error passes when the
// read went well; after a failed read the read's error is the one that
// passes.
class ResetAtEnd {
 public:
  ResetAtEnd(const std::function<void(TDataSet&)>& reset, TDataSet& dataSet)
      : reset_(reset), dataSet_(dataSet), uncaught_(std::uncaught_exceptions()) {}
  // Destructors are noexcept by default, and an error from reset_ would then end the program.
  // Comparing counts instead of testing for zero also works when the read itself runs during
  // another unwinding: with one exception already in flight, a good read ends with 1 against 1, a
  // failed one with 2 against 1.
  ~ResetAtEnd() noexcept(false) {
    if (!reset_) return;
    if (std::uncaught_exceptions() == uncaught_) {
      reset_(dataSet_);
      return;
    }
    try {
      reset_(dataSet_);
    } catch (...) {
    }
  }
  ResetAtEnd(const ResetAtEnd&) = delete;
  ResetAtEnd& operator=(const ResetAtEnd&) = delete;

 private:
  const std::function<void(TDataSet&)>& reset_;
  TDataSet& dataSet_;
  int uncaught_;
};

}  // namespace

void TDBItemSource::SetDataSource(platform::dataset::TDataSource* dataSource) {
  if (dataSource_ == dataSource) return;
  dataSource_ = dataSource;
  Changed();
}

void TDBItemSource::SetActive(bool active) {
  if (active_ == active) return;
  active_ = active;
  Changed();
}

void TDBItemSource::Refresh() { Changed(); }

void TDBItemSource::Changed() {
  if (OnChanged) OnChanged();
}

std::string TDBItemSource::ResourceName(int resource) {
  std::string name;
  if (OnGetResourceName) OnGetResourceName(resource, name);
  return name;
}

// Appends nothing, one item, or one per occurrence. A refused row, an unmapped time field or a
// null start gives nothing; a null end makes an item of zero length.
void TDBItemSource::ReadRow(TDataSet& dataSet, double from, double to, std::vector<TPlannerItem>& items) {
  const TItemFieldMap& f = Fields;
  TPlannerItem item;
  int resource = 0;
  bool accept = true;
  if (OnResourceToPosition) {
    OnResourceToPosition(dataSet, resource, accept);
  } else if (TField* field = FieldOf(dataSet, f.ResourceField); field && !field->IsNull()) {
    resource = static_cast<int>(field->AsInteger());
  }
  if (!accept) return;
  TField* start = FieldOf(dataSet, f.StartField);
  TField* end = FieldOf(dataSet, f.EndField);
  if (!start || !end || start->IsNull()) return;
  item.Start = start->AsDateTime();
  item.End = end->IsNull() ? item.Start : end->AsDateTime();
  item.Resource = resource;
  if (TField* key = FieldOf(dataSet, f.KeyField)) item.Key = key->AsString();
  if (TField* subject = FieldOf(dataSet, f.SubjectField)) item.CaptionText = subject->AsString();
  if (TField* notes = FieldOf(dataSet, f.NotesField)) item.Text = notes->AsString();
  if (TField* rule = FieldOf(dataSet, f.RecurrencyField)) item.Recurrence = rule->AsString();

  // OnFieldsToItem runs last, on a filled item, so what it sets stands; times it changes are not
  // tested against the period again.
  auto add = [&](TPlannerItem& added) {
    if (OnFieldsToItem) OnFieldsToItem(dataSet, added);
    items.push_back(std::move(added));
  };
  // A recurring row skips the period test below, as its own times may lie long before an
  // occurrence in view. Copying keeps item intact for the next occurrence, because add moves from
  // what it is given. Without OnExpandRecurrence the row counts as a single item.
  if (!item.Recurrence.empty() && OnExpandRecurrence) {
    for (const auto& [occurrenceStart, occurrenceEnd] :
         OnExpandRecurrence(item.Recurrence, item.Start, item.End, from, to)) {
      TPlannerItem occurrence = item;
      occurrence.Occurrence = true;
      occurrence.RecurrenceStart = item.Start;
      occurrence.RecurrenceEnd = item.End;
      occurrence.Start = occurrenceStart;
      occurrence.End = occurrenceEnd;
      add(occurrence);
    }
    return;
  }
  // With from 100 and to 101, an item from 99.5 to 100 stays, as does a zero-length one at 100,
  // while one starting at 101 is left out.
  if (item.End < from || item.Start >= to) return;
  add(item);
}

void TDBItemSource::ReadItems(const TPlannerLayout& layout, std::vector<TPlannerItem>& items) {
  items.clear();
  TDataSet* dataSet = DataSet();
  if (!active_ || !dataSet || !dataSet->Active()) return;
  const double from = layout.PeriodStart();
  const double to = layout.PeriodEnd();
  if (OnSetFilter) OnSetFilter(*dataSet, from, to);
  // Locals are destroyed in reverse order, so the filter guard created below restores the old
  // filter before this one calls OnResetFilter. Swapping them would run the handler on the still
  // filtered data set.
  ResetAtEnd reset(OnResetFilter, *dataSet);
  std::unique_ptr<FilterRestore> filter;
  if (FilterText) filter = std::make_unique<FilterRestore>(*dataSet, FilterText(from, to));

  std::vector<TRecordValues> rows;
  if (dataSet->IsSequenced()) {
    // Record numbers go 1, 257, 513. A short block ends the read, so exactly 256 rows cost one
    // more call; a negative count leads to the walk at the end.
    for (int first = 1;; first += kReadBlock) {
      rows.clear();
      int read = dataSet->ReadRecords(first, kReadBlock, rows);
      if (read < 0) break;
      for (const TRecordValues& row : rows) {
        TDataSet::TRowView view(*dataSet, row);
        ReadRow(*dataSet, from, to, items);
      }
      if (read < kReadBlock) return;
    }
  } else {
    TBookmark mark;
    // Without record numbers a block starts from a bookmark: the empty one at offset 0, then
    // offset 1 from the last row read, which would otherwise come twice.
    for (int offset = 0;; offset = 1) {
      rows.clear();
      int read = dataSet->ReadRecordsFrom(mark, offset, kReadBlock, rows);
      if (read < 0) break;
      for (const TRecordValues& row : rows) {
        TDataSet::TRowView view(*dataSet, row);
        ReadRow(*dataSet, from, to, items);
      }
      if (read < kReadBlock) return;
      mark = rows.back().Bookmark;
    }
  }
  // A data set that cannot read rows for controls: walk it with its
  // controls disabled and come back to the record it stood on.
  items.clear();
  // The list was emptied because the walk starts over at the first row and would double items from
  // blocks already read.
  dataSet->DisableControls();
  TBookmark current = dataSet->GetBookmark();
  try {
    for (dataSet->First(); !dataSet->Eof(); dataSet->Next()) ReadRow(*dataSet, from, to, items);
    if (!current.empty() && dataSet->BookmarkValid(current)) dataSet->GotoBookmark(current);
  } catch (...) {
    dataSet->EnableControls();
    throw;
  }
  dataSet->EnableControls();
}

bool TDBItemSource::WriteItem(const TPlannerLayout& layout, const TPlannerItem& item, const TDragTarget& target) {
  TDataSet* dataSet = DataSet();
  if (ReadOnly || !OnWriteItem || !dataSet || !dataSet->Active()) return false;
  return OnWriteItem(*dataSet, layout, item, target);
}

bool TDBItemSource::WriteFields(const TPlannerLayout& layout, const TPlannerItem& item, const TDragTarget& target) {
  TDataSet* dataSet = DataSet();
  if (!dataSet || !dataSet->Active() || Fields.KeyField.empty()) return false;
  if (!dataSet->Locate(Fields.KeyField, {item.Key})) return false;
  dataSet->Edit();
  try {
    if (TField* start = FieldOf(*dataSet, Fields.StartField)) start->SetAsDateTime(target.Start);
    if (TField* end = FieldOf(*dataSet, Fields.EndField)) end->SetAsDateTime(target.End);
    const TPlannerPeriod& period = layout.Period();
    // In the other layouts a position is a day or a month, so the target's resource says nothing
    // about the record and its own is kept.
    bool byResource = period.Mode == TPlannerMode::Month ||
                      (period.Mode == TPlannerMode::Day && period.Layout != TDayLayout::Days);
    if (byResource) {
      if (OnPositionToResource) OnPositionToResource(*dataSet, target.Resource);
      else if (TField* resource = FieldOf(*dataSet, Fields.ResourceField)) resource->SetAsInteger(target.Resource);
    }
    if (TField* subject = FieldOf(*dataSet, Fields.SubjectField); subject && subject->CanModify())
      subject->SetAsString(item.CaptionText);
    if (TField* notes = FieldOf(*dataSet, Fields.NotesField); notes && notes->CanModify())
      notes->SetAsString(item.Text);
    if (TField* rule = FieldOf(*dataSet, Fields.RecurrencyField); rule && rule->CanModify())
      rule->SetAsString(item.Recurrence);
    // Without a recurrence or a handler the range is simply the target's start and end.
    double first = target.Start, last = target.End;
    if (!item.Recurrence.empty() && OnRecurrenceRange) OnRecurrenceRange(item.Recurrence, target.Start, target.End, first, last);
    if (TField* minTime = FieldOf(*dataSet, Fields.MinTimeField); minTime && minTime->CanModify())
      minTime->SetAsDateTime(first);
    if (TField* maxTime = FieldOf(*dataSet, Fields.MaxTimeField); maxTime && maxTime->CanModify())
      maxTime->SetAsDateTime(last);
    dataSet->Post();
  } catch (...) {
    // The state is tested because the error may come after the edit has ended.
    if (dataSet->State() == platform::dataset::dsEdit) dataSet->Cancel();
    throw;
  }
  return true;
}

}  // namespace platform::ui::planner
