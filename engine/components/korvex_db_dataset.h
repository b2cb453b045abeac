// TKORVEXDBDataSet: the common parent of the engine's tables and queries. It
// names the session and database a data set works in and holds a counted
// reference to the database component exactly while the data set needs it:
// one operation bit per use (0 the open cursor or a running statement, 3 a
// table operation or information read, 4 field definitions, 5 index
// definitions, 6 a provider transaction or statement). The first bit set
// opens the database through the session; the last one cleared releases it
// (the database stays open only with KeepConnection).
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/components/component.h"
#include "engine/components/korvex_dataset.h"

namespace korvex::components {

class TKORVEXDatabase;
class TKORVEXParams;
class TKORVEXQuery;

class TKORVEXDBDataSet : public TKORVEXDataSet, public TComponent {
 public:
  explicit TKORVEXDBDataSet(TComponent* owner = nullptr);
  ~TKORVEXDBDataSet() override;

  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const std::string& name);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);
  TKORVEXDatabase* Database() const { return database_; }
  uint32_t OperationFlags() const { return operations_; }

  // Sets or clears one bit (0 to 15; others are ignored and answer false);
  // answers whether it was set before.
  virtual bool SetOperationFlag(int bit, bool on);
  // Closes the data set (a query also gives up its statement).
  virtual void CloseDataSet();

  // ---- Provider calls
  bool PSIsSQLBased() const { return false; }
  char PSGetQuoteChar() const { return '"'; }
  bool PSInTransaction() const;
  void PSStartTransaction();
  void PSEndTransaction(bool commit);
  // Runs SQL on the database; with `resultSet` the query that ran it is
  // handed back (open when it gave rows).
  int PSExecuteStatement(const std::string& sql, const TKORVEXParams* params = nullptr,
                         std::unique_ptr<TKORVEXQuery>* resultSet = nullptr);

 protected:
  // The cursor of the descendant, opened with the database held (the
  // engine data set's open and close unless replaced).
  virtual void OpenDataSetCursor() { TKORVEXDataSet::InternalOpen(); }
  virtual void CloseDataSetCursor() { TKORVEXDataSet::InternalClose(); }
  // A query gives up its prepared statement before a name changes.
  virtual void ReleaseStatement() {}
  // A property that names what the data set shows changed.
  virtual void PropertyChanged() { DataEvent(platform::dataset::dePropertyChange); }
  void InternalOpen() final;
  void InternalClose() final;

 private:
  void BindDatabase();
  void ReleaseDatabase();

  uint32_t operations_ = 0;
  TKORVEXDatabase* database_ = nullptr;
  std::string databaseName_;
  std::string sessionName_;
};

// Holds one operation bit for a scope: the database stays open meanwhile
// and is released at the end unless the bit was held before.
class TOperationScope {
 public:
  TOperationScope(TKORVEXDBDataSet& dataSet, int bit)
      : dataSet_(dataSet), bit_(bit), wasSet_(dataSet.SetOperationFlag(bit, true)) {}
  ~TOperationScope() {
    if (wasSet_) return;
    try {
      dataSet_.SetOperationFlag(bit_, false);
    } catch (...) {
    }
  }
  TOperationScope(const TOperationScope&) = delete;
  TOperationScope& operator=(const TOperationScope&) = delete;

 private:
  TKORVEXDBDataSet& dataSet_;
  int bit_;
  bool wasSet_;
};

}  // namespace korvex::components
