// TLocaleStringList: a sorted list of texts (each with an optional object
// pointer, not owned) that orders and finds its items with a locale's
// case-insensitive comparison. Items stay in locale order; by default texts
// equal to an item (ignoring case) are not added again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvex {

enum TDuplicates : uint8_t { dupIgnore, dupAccept, dupError };

class TLocaleStringList {
 public:
  TLocaleStringList() = default;
  virtual ~TLocaleStringList() = default;

  uint32_t Locale() const { return locale_; }
  // Stores the id; the list is not re-sorted (set it while the list is empty).
  void SetLocale(uint32_t locale) { locale_ = locale; }

  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates value) { duplicates_ = value; }
  bool Sorted() const { return sorted_; }
  // Switching sorting on sorts the list.
  void SetSorted(bool value);

  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& operator[](int index) const { return items_.at(index).text; }
  const std::string& Strings(int index) const { return items_.at(index).text; }
  void* Objects(int index) const { return items_.at(index).object; }
  void SetObject(int index, void* object) { items_.at(index).object = object; }

  // Adds in locale order; returns the item's index. An equal item makes
  // dupIgnore return the existing index and dupError raise
  // platform::Exception. An unsorted list appends.
  int Add(const std::string& text) { return AddObject(text, nullptr); }
  int AddObject(const std::string& text, void* object);
  // Inserts at a position; refused (platform::Exception) on a sorted list.
  void Insert(int index, const std::string& text, void* object = nullptr);
  void Delete(int index);
  void Clear() { items_.clear(); }
  // Index of an item equal to the text, -1 when none.
  int IndexOf(const std::string& text) const;

  // Binary search with LocaleCompare(locale, item, text, whole, case-
  // insensitive). On a match returns true (with dupAccept the first of the
  // equal items); index is the match or the place the text would go.
  virtual bool Find(const std::string& text, int& index) const;
  // Sorts the items with the list's locale, case-insensitive.
  virtual void Sort();
  // As Find, except that an item ending in "*" matches every text that begins
  // with the characters before the "*".
  virtual bool FindMatchingEntry(const std::string& text, int& index) const;
  // As Find, but searching from `index` and comparing only the first `length`
  // characters (0: whole texts); index returns the position found.
  virtual bool FindPrefix(const std::string& text, int& index, int length) const;

 private:
  struct Item {
    std::string text;
    void* object = nullptr;
  };
  template <typename Compare>
  bool Search(int start, int& index, Compare compare) const;

  std::vector<Item> items_;
  uint32_t locale_ = 0;
  TDuplicates duplicates_ = dupIgnore;
  bool sorted_ = true;
};

}  // namespace korvex
