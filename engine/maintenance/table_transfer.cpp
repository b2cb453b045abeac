/*
 * Moves a cursor's records to and from delimited text. Both entry points check their arguments
 * first, then either hand the whole job to the server when the cursor is remote, or work on a
 * local file. Import reads the file in blocks, cuts them at line ends, and lets a token loop fill
 * one reused record that is appended at the line's end. Export fetches records in cursor order and
 * collects their text in a buffer that is written out when nearly full. Columns are matched to the
 * cursor's fields by name and handled from then on as field positions.
 */
#include "engine/maintenance/table_transfer.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote_table_ops.h"
#include "engine/expressions/import_parser.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/maintenance/percent_progress.h"
#include "engine/storage/engine_file.h"
#include "engine/values/engine_errors.h"
#include "engine/values/literal_texts.h"
#include "engine/values/text_primitives.h"
#include "engine/values/value_conversion.h"

namespace korvex {

namespace {

constexpr const char* kImportContext = "import data";

// The cursor's field position of a table field (by name); 9985 when absent.
int FieldPosition(const TCursorFieldFront& cursor, const TFieldDefinition& field) {
  // Positions count from 1, which leaves 0 free to mean a skipped column in the importer.
  const auto& fields = cursor.Codec().Fields();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (SameShortName(fields[i].Definition.Name, field.Name)) return static_cast<int>(i) + 1;
  }
  cursor.GetFieldDefByName(field.Name);  // raises 9985
  return 0;
}

// Import and export through the server: the file lies in the database's
// exchange folder there.
int32_t TransferRemote(TDataCursor& cursor, bool import, const std::string& fileName, const TTransferFormat& format,
                       const std::vector<const TFieldDefinition*>& fields, bool fieldNames) {
  TRemoteTransfer transfer;
  transfer.FileName = fileName;
  transfer.Delimiter = format.Delimiter;
  // A skipped column travels as an empty definition, so the entries behind it keep their column
  // numbers.
  for (const TFieldDefinition* field : fields) transfer.Fields.push_back(field != nullptr ? *field : TFieldDefinition{});
  transfer.DateFormat = format.DateFormat;
  transfer.TimeFormat = format.TimeFormat;
  transfer.DecimalSeparator = format.DecimalSeparator;
  transfer.FieldNames = fieldNames;
  transfer.WantProgress = static_cast<bool>(cursor.ProgressEvent());
  return RemoteTransferTable(*cursor.Remote(), import, transfer);
}

// The date and time settings of the table's locale: a "/" or ":" in a
// format written out stands for its separators, so that a table's file reads
// back with the same format.
TFormatSettings TableSettings(const TCursorRecordFront& cursor) {
  return cursor.Directory().Engine().GetLocaleSettings(cursor.Fields().Locale());
}

// Value bytes large enough for any field's value or its text.
using TValueBuffer = std::array<uint8_t, 2 * kTransferValueLength + 16>;

// Turns text into appended records. Run supplies blocks of whole lines and ParseChunk walks their
// tokens. The column, the content flag, the line number and the half-filled record are members
// because they have to outlive a single block. The format is held by reference, so the caller's
// object must outlive the importer.
class TImporter {
 public:
  TImporter(TDataCursor& cursor, const TTransferFormat& format, const std::vector<const TFieldDefinition*>& fields,
            bool namesInFirstLine)
      : cursor_(cursor), format_(format), namesInFirstLine_(namesInFirstLine), parser_(&cursor) {
    for (const TFieldDefinition* field : fields) {
      columns_.push_back(field == nullptr ? 0 : FieldPosition(cursor, *field));
    }
    // With a line of names the caller's list is dropped, and that line builds the columns instead.
    // The list has been looked up by then, so an unknown field in it still raises its error.
    if (namesInFirstLine_) columns_.clear();
    parser_.Delimiter = format.Delimiter;
    parser_.ErrorCode = static_cast<int16_t>(KORVEX_IMPORTERROR);
    parser_.TableName = cursor.GetDisplayTableName();
    parser_.DatabaseName = cursor.Directory().GetDisplayName();
    parser_.ErrorContext = kImportContext;
    record_ = cursor.NewRecord();
    cursor.InitRecord(record_.data());
  }

  int32_t Run(TEngineFile& file) {
    const int64_t size = file.GetSize();
    TPercentProgress progress(cursor_);
    // The extra byte leaves room for the terminating zero when a block is completely filled.
    std::vector<char> chunk(kImportChunkSize + 1, 0);
    int32_t held = 0;  // bytes of an unfinished line kept from the last read
    int64_t read = 0;
    bool last = false;
    while (!last) {
      int32_t got = 0;
      {
        // The access object lives in this inner block, so it is gone before the lines are parsed
        // and appended.
        TFileAccess access(file);
        // The offset counts the bytes fetched so far, not the bytes parsed; the unparsed rest is
        // already at the front of the chunk.
        file.Seek(0, read);
        got = file.ReadBuffer(chunk.data() + held, kImportChunkSize - held, true);
      }
      read += got;
      // A short read marks the end of the file. A file of exactly 65536 bytes fills the first
      // request, so a second read that returns 0 bytes ends the loop.
      last = got < kImportChunkSize - held;
      int32_t filled = held + got;
      // The part parsed now ends behind the last line end (everything at the
      // end of the file).
      int32_t end = filled;
      // Cutting behind a line feed keeps a carriage return and its line feed in the same block. If
      // the last line feed of a full block is at index 65499, end is 65500, 36 bytes are held, and
      // the next read asks for 65500 bytes.
      if (!last) {
        end = 0;
        for (int32_t i = filled; i > 0; --i) {
          if (chunk[i - 1] == '\n') {
            end = i;
            break;
          }
        }
        // No line feed in a completely filled block means the line cannot fit. Raising here also
        // keeps held below the chunk size, so the next request asks for at least one byte.
        if (end == 0) {
          parser_.SetLine("");
          parser_.SetLineNumber(line_);
          parser_.Error("Line longer than " + std::to_string(kImportChunkSize) + " bytes");
        }
      }
      // The terminator overwrites the first byte of the held rest, so that byte is saved here and
      // put back before the rest is moved to the front.
      const char kept = chunk[end];
      chunk[end] = 0;
      // The parser gets zero-terminated text, so a zero byte within the data would end the block
      // early and drop the lines behind it. A length that differs from end reveals one and is
      // refused.
      if (static_cast<int32_t>(std::strlen(chunk.data())) != end) {
        parser_.SetLine("");
        parser_.SetLineNumber(line_);
        parser_.ErrorInvalid();
      }
      ParseChunk(chunk.data(), last);
      chunk[end] = kept;
      held = filled - end;
      std::memmove(chunk.data(), chunk.data() + end, static_cast<size_t>(held));
      std::memset(chunk.data() + held, 0, static_cast<size_t>(kImportChunkSize + 1 - held));
      progress.Report(read, size);
    }
    progress.Finish();
    return appended_;
  }

 private:
  // Runs until the parser reports the end of the block. Tokens are tested in a fixed order: line
  // end, end of text, delimiter, then a field name or a value depending on whether the line of
  // names is still being read.
  void ParseChunk(const char* text, bool last) {
    parser_.SetLine(text);
    parser_.SetLineNumber(line_);
    parser_.NextToken();
    if (columns_.empty() && !namesInFirstLine_) parser_.Error("No fields specified");
    for (;;) {
      const int type = parser_.TokenType();
      if (type == itCarriageReturn || type == itLineFeed) {
        if (type == itCarriageReturn) {
          parser_.NextToken();
          if (!parser_.IsTokenType(itLineFeed)) parser_.ErrorExpected('\n');
        }
        EndLine();
        parser_.NextLine();
        ++line_;
        parser_.NextToken();
      } else if (type == itEnd) {
        // A last line without a line end gets its record here, as EndLine is not reached for it. A
        // file holding just an unfinished line of names appends nothing.
        if (last && hasContent_ && !(namesInFirstLine_ && firstLine_)) Append();
        return;
      } else if (type == static_cast<unsigned char>(format_.Delimiter)) {
        // A delimiter counts as content: the line "," appends a record of defaults, while an empty
        // line appends none.
        hasContent_ = true;
        ++column_;
        parser_.NextToken();
      } else if (namesInFirstLine_ && firstLine_) {
        const std::string name = parser_.TokenString();
        const TFieldDefinition& field = cursor_.GetFieldDefByName(name);
        // Gaps are filled with 0 and so become skipped columns: the names "A,,B" give the position
        // of A, 0, and the position of B.
        if (static_cast<int>(columns_.size()) <= column_) columns_.resize(static_cast<size_t>(column_) + 1, 0);
        columns_[static_cast<size_t>(column_)] = FieldPosition(cursor_, field);
        hasContent_ = true;
        parser_.NextToken();
      } else {
        // The check is made when a value arrives, not at the delimiter. With two columns "1,2,"
        // passes and "1,2,3" is refused; a line with too few values leaves the remaining fields at
        // their defaults.
        if (column_ >= static_cast<int>(columns_.size())) parser_.Error("Invalid number of fields");
        const int position = columns_[static_cast<size_t>(column_)];
        if (position != 0) {
          hasContent_ = true;
          SetValue(position, parser_.TokenString());
        }
        parser_.NextToken();
      }
    }
  }

  // Closes a line and prepares the state for the next one. Resetting the record matters because it
  // is reused: without it, a column missing from the next line would keep this line's value.
  void EndLine() {
    if (namesInFirstLine_ && firstLine_) {
      if (!hasContent_ || columns_.empty()) parser_.Error("No fields specified");
    } else if (hasContent_) {
      Append();
    }
    firstLine_ = false;
    column_ = 0;
    hasContent_ = false;
    cursor_.InitRecord(record_.data());
  }

  void Append() {
    cursor_.AppendRecord(record_.data());
    ++appended_;
  }

  // Converts the text in place within one zeroed buffer and stores the result in the record. The
  // cut to 512 bytes leaves zeros behind the text, so it is terminated without further work.
  void SetValue(int position, std::string text) {
    const TFieldDefinition& field = cursor_.GetFieldDef(position);
    if (field.DataType == dtBlob) {
      cursor_.SetFieldData(position, record_.data(), false, false, nullptr);
      return;
    }
    if (text.size() > static_cast<size_t>(kTransferValueLength)) text.resize(kTransferValueLength);
    TValueBuffer value{};
    std::memcpy(value.data(), text.data(), text.size());
    bool ok = true;
    if (IsDateTimeType(field.DataType)) {
      ok = FormattedTextToDateTimeValue(value.data(), field.DataType, format_.DateFormat, format_.TimeFormat);
    } else if (field.DataType == dtFloat || field.DataType == dtDecimal) {
      ok = FormattedTextToNumberValue(value.data(), field.DataType, field.PhysicalScale, format_.DecimalSeparator);
    } else {
      ok = ConvertFieldValue(dtString, kTransferValueLength + 1, 0, field.DataType, field.PhysicalSize,
                             field.PhysicalScale, value.data());
    }
    if (!ok) parser_.ErrorInvalid();
    cursor_.SetFieldData(position, record_.data(), false, false, value.data());
  }

  TDataCursor& cursor_;
  const TTransferFormat& format_;
  bool namesInFirstLine_;
  TImportParser parser_;
  std::vector<int> columns_;
  std::vector<uint8_t> record_;
  int column_ = 0;
  bool hasContent_ = false;
  bool firstLine_ = true;
  int32_t line_ = 1;
  int32_t appended_ = 0;
};

// Refuses characters that already have a meaning in the text: the terminator, both line end
// characters and both quotes. The code passed in tells an import error from an export error.
void CheckDelimiter(const TCursorRecordFront& cursor, char delimiter, uint16_t code) {
  if (delimiter == 0 || delimiter == '\r' || delimiter == '\n' || delimiter == '"' || delimiter == '\'') {
    cursor.RaiseError(code, "Invalid delimiter");
  }
}

}  // namespace

int32_t ImportTable(TDataCursor& cursor, const std::string& fileName, const TTransferFormat& format,
                    const std::vector<const TFieldDefinition*>& fields, bool fieldNamesInFirstLine) {
  cursor.CheckNotReadOnly();
  if (!cursor.IsOpen()) cursor.RaiseError(KORVEX_OSENOENT, {});
  CheckDelimiter(cursor, format.Delimiter, KORVEX_IMPORTERROR);
  if (cursor.Remote() != nullptr) return TransferRemote(cursor, true, fileName, format, fields, fieldNamesInFirstLine);
  TEngineFile file;
  file.FileName = fileName;
  file.ReadOnly = true;
  file.Open();
  int32_t appended = 0;
  try {
    // Built inside the try block because its constructor looks up the fields and can raise; the
    // file is then closed as for an error in the middle of the run.
    TImporter importer(cursor, format, fields, fieldNamesInFirstLine);
    appended = importer.Run(file);
  } catch (...) {
    file.Close();
    // Records appended before the error stay in the table, so the cursor is resynchronized on this
    // path just as after success.
    cursor.Resync();
    throw;
  }
  file.Close();
  cursor.Resync();
  return appended;
}

namespace {

// Collects the text of values and writes it to the file in large pieces. Nothing is flushed on
// destruction, so the caller must call Flush after the last Put.
class TExporter {
 public:
  TExporter(const TCursorRecordFront& cursor, const TTransferFormat& format, TEngineFile& file)
      : cursor_(cursor), fields_(cursor.Fields()), format_(format), settings_(TableSettings(cursor)), file_(file) {
    buffer_.reserve(kImportChunkSize + 1);
  }

  void Put(const std::string& value, bool lastField) {
    // The 2 reserves room for the line end, the longer of the two possible endings. Flushing
    // before a large value is written directly also keeps the earlier text ahead of it in the
    // file.
    if (buffer_.size() + value.size() + 2 > static_cast<size_t>(kImportChunkSize - 1)) Flush();
    if (value.size() + 2 > static_cast<size_t>(kImportChunkSize - 1)) {
      Write(value.data(), value.size());
    } else {
      buffer_ += value;
    }
    if (lastField) {
      buffer_ += "\r\n";
    } else {
      buffer_ += format_.Delimiter;
    }
  }

  // Null and BLOB values return before any quoting and give no text at all, whereas an empty
  // string gives a pair of quotes, so the two differ in the file.
  std::string ValueText(int position, const uint8_t* record) {
    const TFieldDefinition& field = fields_.GetFieldDef(position);
    if (field.DataType == dtBlob) return {};
    TValueBuffer value{};
    bool isNull = false;
    fields_.GetFieldData(position, record, isNull, value.data());
    if (isNull) return {};
    bool ok = true;
    if (IsDateTimeType(field.DataType)) {
      ok = DateTimeValueToFormattedText(value.data(), kTransferValueLength + 1, field.DataType, format_.DateFormat,
                                        format_.TimeFormat, settings_);
    } else if (field.DataType == dtFloat || field.DataType == dtDecimal) {
      ok = NumberValueToFormattedText(value.data(), kTransferValueLength + 1, field.DataType,
                                      format_.DecimalSeparator);
    } else {
      // The same buffer holds the stored value on entry and its text on return, which is why it is
      // sized for either.
      ok = ConvertFieldValue(field.DataType, field.PhysicalSize, field.PhysicalScale, dtString,
                             kTransferValueLength + 1, 0, value.data());
    }
    if (!ok) cursor_.RaiseError(KORVEX_EXPORTERROR, "Error exporting data value");
    std::string text(reinterpret_cast<const char*>(value.data()),
                     strnlen(reinterpret_cast<const char*>(value.data()), kTransferValueLength));
    if (field.DataType != dtString) return text;
    std::string quoted = "\"";
    // Doubling the quote keeps it from ending the value: a"b is written as "a""b".
    for (char c : text) {
      quoted += c;
      if (c == '"') quoted += '"';
    }
    return quoted + '"';
  }

  void Flush() {
    Write(buffer_.data(), buffer_.size());
    buffer_.clear();
  }

 private:
  void Write(const char* data, size_t size) {
    if (size == 0) return;
    TFileAccess access(file_);
    // The exporter keeps its own write offset and seeks to it, so it does not depend on where the
    // file was last positioned.
    file_.Seek(0, written_);
    file_.WriteBuffer(data, static_cast<int32_t>(size));
    written_ += static_cast<int64_t>(size);
  }

  const TCursorRecordFront& cursor_;
  const TCursorFieldFront& fields_;
  const TTransferFormat& format_;
  const TFormatSettings settings_;
  TEngineFile& file_;
  std::string buffer_;
  int64_t written_ = 0;
};

}  // namespace

int32_t ExportTable(TDataCursor& cursor, const std::string& fileName, const TTransferFormat& format,
                    const std::vector<const TFieldDefinition*>& fields, bool writeFieldNames) {
  if (fields.empty()) cursor.RaiseError(KORVEX_EXPORTERROR, "No fields specified for export data");
  if (!cursor.IsOpen()) cursor.RaiseError(KORVEX_OSENOENT, {});
  CheckDelimiter(cursor, format.Delimiter, KORVEX_EXPORTERROR);
  if (cursor.Remote() != nullptr) return TransferRemote(cursor, false, fileName, format, fields, writeFieldNames);
  std::vector<int> positions;
  for (const TFieldDefinition* field : fields) {
    if (field == nullptr) cursor.RaiseError(KORVEX_EXPORTERROR, "No fields specified for export data");
    positions.push_back(FieldPosition(cursor, *field));
  }
  TEngineFile file;
  file.FileName = fileName;
  // The arguments and field names are checked before this point, so a refused local call leaves an
  // existing file as it was. An error later closes the file but keeps what was already written.
  file.CreateFile();
  int32_t lines = 0;
  try {
    TExporter exporter(cursor, format, file);
    TPercentProgress progress(cursor);
    std::vector<uint8_t> record = cursor.NewRecord();
    cursor.SetToBegin();
    const int32_t count = cursor.GetRecordCount();
    // Pass 0 writes the names if wanted and fetches the first record; pass n writes record n and
    // fetches the next. With three records the fetch fails in pass 3, after the third was written,
    // so n is the record count and the line of names is not included.
    for (int32_t n = 0;; ++n) {
      if (n > 0 || writeFieldNames) {
        for (size_t i = 0; i < positions.size(); ++i) {
          const bool lastField = i + 1 == positions.size();
          exporter.Put(n == 0 ? cursor.GetFieldDef(positions[i]).Name : exporter.ValueText(positions[i], record.data()),
                       lastField);
        }
      }
      if (count > 0) progress.Report(n, count);
      if (cursor.GetNextRecord(record.data()) != TDataCursor::kResultOk) {
        lines = n;
        break;
      }
    }
    exporter.Flush();
    progress.Finish();
  } catch (...) {
    file.Close();
    throw;
  }
  file.Close();
  return lines;
}

}  // namespace korvex
