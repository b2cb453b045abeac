/*
 * Keeps an array of texts with object pointers in locale order and finds them by binary search.
 * The lookups share one search loop and differ only in the comparison they hand it, so a lookup
 * gives right answers only while the items are in the order that comparison expects. Adding to a
 * sorted list uses the same lookup to get its insertion place, which is how the order is kept
 * without sorting again. The locale, the sorted flag and the duplicates setting steer all of this.
 */
#include "engine/values/locale_string_list.h"

#include <algorithm>

#include "engine/values/locale_compare.h"
#include "platform/os/exceptions.h"

namespace korvex {

template <typename Compare>
bool TLocaleStringList::Search(int start, int& index, Compare compare) const {
  int low = start < 0 ? 0 : start;
  int high = Count() - 1;
  bool found = false;
  while (low <= high) {
    const int middle = (low + high) / 2;
    const int c = compare(items_[middle].text);
    // A negative result means the item sorts before the text, so the search moves right. Without a
    // match, low ends on the first item not below the text, its insertion place.
    if (c < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
      if (c == 0) {
        found = true;
        // Moving low past high ends the loop at this match. With dupAccept the search goes on
        // leftwards instead: for b in a, b, b, c it ends at 1.
        if (duplicates_ != dupAccept) low = middle;
      }
    }
  }
  index = low;
  return found;
}

bool TLocaleStringList::Find(const std::string& text, int& index) const {
  return Search(0, index, [&](const std::string& item) {
    return LocaleCompare(locale_, item, text, 0, true);
  });
}

bool TLocaleStringList::FindMatchingEntry(const std::string& text, int& index) const {
  return Search(0, index, [&](const std::string& item) {
    if (!item.empty() && item.back() == '*') {
      const int prefix = static_cast<int>(item.size()) - 1;
      // A length of 0 would make LocaleCompare compare whole texts, so this case must be caught
      // first.
      if (prefix == 0) return 0;  // "*" alone matches every text
      return LocaleCompare(locale_, item, text, prefix, true);
    }
    return LocaleCompare(locale_, item, text, 0, true);
  });
}

bool TLocaleStringList::FindPrefix(const std::string& text, int& index, int length) const {
  // The start is passed by value, so index can serve as both input and result.
  return Search(index, index, [&](const std::string& item) {
    return LocaleCompare(locale_, item, text, length, true);
  });
}

void TLocaleStringList::Sort() {
  std::stable_sort(items_.begin(), items_.end(), [this](const Item& a, const Item& b) {
    return LocaleCompare(locale_, a.text, b.text, 0, true) < 0;
  });
}

void TLocaleStringList::SetSorted(bool value) {
  if (value && !sorted_) Sort();
  sorted_ = value;
}

int TLocaleStringList::AddObject(const std::string& text, void* object) {
  int index = Count();
  // On an unsorted list Find is not called and index stays at the end; otherwise Find sets it to
  // the match or the insertion place.
  if (sorted_ && Find(text, index)) {
    if (duplicates_ == dupIgnore) return index;
    if (duplicates_ == dupError) throw platform::Exception("String list does not allow duplicates");
  }
  items_.insert(items_.begin() + index, Item{text, object});
  return index;
}

void TLocaleStringList::Insert(int index, const std::string& text, void* object) {
  if (sorted_) throw platform::Exception("Operation not allowed on sorted list");
  if (index < 0 || index > Count()) throw platform::Exception("List index out of bounds (" + std::to_string(index) + ")");
  items_.insert(items_.begin() + index, Item{text, object});
}

void TLocaleStringList::Delete(int index) {
  if (index < 0 || index >= Count()) throw platform::Exception("List index out of bounds (" + std::to_string(index) + ")");
  items_.erase(items_.begin() + index);
}

int TLocaleStringList::IndexOf(const std::string& text) const {
  if (sorted_) {
    int index = 0;
    return Find(text, index) ? index : -1;
  }
  for (int i = 0; i < Count(); ++i) {
    if (LocaleCompare(locale_, items_[i].text, text, 0, true) == 0) return i;
  }
  return -1;
}

}  // namespace korvex
