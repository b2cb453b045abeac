// A memory data set that counts the records it reads: one per fetch of the
// current record, one per row of a block read.
#pragma once

#include <string>
#include <vector>

#include "platform/dataset/memory_dataset.h"

namespace testing_support {

class CountingDataSet : public platform::dataset::TMemoryDataSet {
 public:
  // Code and Nombre columns, `rows` records (code i + 1, "fila <i + 1>").
  void Fill(int rows) {
    using namespace platform::dataset;
    FieldDefs() = {{"Codigo", ftInteger}, {"Nombre", ftString, 30}};
    Open();
    DisableControls();
    for (int i = 1; i <= rows; ++i) AppendRecord({int64_t{i}, "fila " + std::to_string(i)});
    First();
    EnableControls();
    Close();
    reads = blockReads = 0;
  }
  long reads = 0;
  long blockReads = 0;

 protected:
  platform::dataset::TGetResult GetRecord(platform::dataset::TGetMode mode, bool doCheck) override {
    const auto result = TMemoryDataSet::GetRecord(mode, doCheck);
    if (result == platform::dataset::grOK) ++reads;
    return result;
  }
  int GetRecords(int first, int count, std::vector<platform::dataset::TRecordValues>& rows) override {
    const int read = TMemoryDataSet::GetRecords(first, count, rows);
    if (read > 0) reads += read;
    ++blockReads;
    return read;
  }
};

}  // namespace testing_support
