// Validation of a parsed statement: its tables opened, the rights of a
// server user checked, columns resolved and expressions type-checked, and
// for CREATE TABLE, CREATE INDEX and ALTER TABLE the field and index
// definitions built and held to their limits, all before anything is
// written.
#include <algorithm>

#include "engine/cursor/data_cursor.h"
#include "engine/expressions/exp_operators.h"
#include "engine/expressions/expression_verifier.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/values/engine_errors.h"
#include "engine/values/locale_compare.h"
#include "engine/values/path_names.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_resolvers.h"

namespace korvex {

namespace {

// Takes a parsed statement from names to checked definitions. ValidateStatement validates nested
// queries first and then sends the statement down one of three paths: SELECT, data change or table
// statement. The first two open their source tables before resolving anything, because columns,
// types and the default locale come from the open cursors; the third names its target table and,
// for the kinds that define fields or indexes, builds those definitions in memory. The query's
// verifier is shared by the steps, so each step sets the field resolver it needs before verifying.
// Problems are raised as errors, which end the validation where they occur.
bool SameName(const std::string& a, const std::string& b) { return CompareShortText(a, b) == 0; }

// Statement kinds without a case need no right of their own: they give an empty result, which
// CheckStatementRights takes as nothing to check.
std::optional<TDatabaseRight> RightOfKind(uint8_t kind) {
  switch (kind) {
    case skSelect:
    case skExportTable:
      return rtRead;
    case skInsert:
    case skImportTable:
      return rtInsert;
    case skUpdate:
      return rtUpdate;
    case skDelete:
    case skEmptyTable:
      return rtDelete;
    case skCreateTable:
    case skCreateIndex:
      return rtCreate;
    case skAlterTable:
      return rtAlter;
    case skDropTable:
    case skDropIndex:
      return rtDrop;
    case skRenameTable:
      return rtRename;
    case skOptimizeTable:
    case skVerifyTable:
    case skRepairTable:
    case skUpgradeTable:
      return rtMaintain;
    default:
      return std::nullopt;
  }
}

// Closes a cursor that validation opened, also when validation fails.
class CursorCloser {
 public:
  // Create it only after the cursor has been opened. It closes the cursor but does not own it, so
  // the query's ResultCursor object stays in place.
  explicit CursorCloser(TDataCursor& cursor) : cursor_(cursor) {}
  ~CursorCloser() {
    // The destructor may run while another error is unwinding the stack, where an exception
    // leaving it would end the program. An error from closing is therefore dropped.
    try {
      cursor_.CloseCursor();
    } catch (...) {
    }
  }
  // A copy would close the same cursor a second time.
  CursorCloser(const CursorCloser&) = delete;
  CursorCloser& operator=(const CursorCloser&) = delete;

 private:
  TDataCursor& cursor_;
};

}  // namespace

// Nested queries come first because the outer statement builds on them: an INSERT takes its values
// from the result fields of its first sub-query.
void TDataQuery::ValidateStatement() {
  for (auto& query : SubQueries) query->ValidateStatement();
  for (auto& query : SetQueries) query->ValidateStatement();
  switch (StatementKind) {
    case skSelect:
      ValidateSelect();
      break;
    case skInsert:
    case skUpdate:
    case skDelete:
      ValidateDataChange();
      break;
    // Transaction statements have no expressions or definitions to check here.
    case skStartTransaction:
    case skRollback:
    case skCommit:
      break;
    default:
      ValidateTableStatement();
      break;
  }
}

// Only server sessions are checked; in other sessions the call returns at once. The right is asked
// for on the database that the directory's name stands for.
void TDataQuery::CheckStatementRights(TDataDirectory& directory, std::optional<TDatabaseRight> right) {
  TDataSession& session = Session();
  if (!right || !session.IsServerSession()) return;
  session.CheckRights(*right, directory.Name());
}

// ---- sources ----------------------------------------------------------------------------

void TDataQuery::OpenSourceTables() {
  for (size_t i = 0; i < SourceTables.size(); ++i) {
    TSourceTable& table = *SourceTables[i];
    // Positions count from 1, in the order of the source tables.
    table.Position = static_cast<uint16_t>(i + 1);
    table.Open(RequestLive);
  }
  // Without a locale in the text, the first table's locale is used, which can be read only after
  // the loop has opened it.
  if (!LocaleGiven && !SourceTables.empty()) LocaleId = SourceTables[0]->Cursor->Locale();
}

// Tables that are already open are left alone, so a repeated validation does not open them twice.
void TDataQuery::OpenAutoIncTables() {
  for (auto& table : AutoIncTables)
    if (!table->Cursor || !table->Cursor->IsOpen()) table->Open(false);
}

void TDataQuery::AllocateSourceBuffers() {
  for (auto& table : SourceTables) table->AllocateRecordBuffer();
}

// Splits the target into folder and table name, hands the name back through tableName and opens
// the directory that the folder stands for. The caller gets the session's directory and closes it
// through the session if it is needed only for a moment.
TDataDirectory* TDataQuery::OpenTargetDirectory(const std::string& target, std::string& tableName) {
  TDataSession& session = Session();
  const std::string path = NormalizePathDelimiters(target);
  tableName = ExtractFileBaseName(path, session.Engine().Settings().TableDataExtension);
  // A server's session names its databases; a remote session's statements
  // never run here (the server runs them).
  const bool byName = session.IsServerSession();
  TOpenDirectoryOptions options;
  options.KeepTablesOpen = Directory().KeepTablesOpen();
  if (IsPathName(path)) {
    const size_t last = path.find_last_of("/\\:");
    // A drive colon belongs to the folder, while a slash does not: "C:orders" gives the folder
    // "C:", but "data/orders" gives "data".
    const std::string folder = TrimName(path.substr(0, path[last] == ':' ? last + 1 : last));
    // In a server session the part before the table is a database name, and the session supplies
    // the directory behind it.
    if (byName) {
      const std::string database = NormalizeDirectoryName(folder);
      std::string directory;
      session.GetDatabaseDirectory(database, directory);
      options.MatchName = true;
      TDataDirectory* opened = session.OpenDataDirectory(database, directory, options);
      uint32_t rights = 0;
      session.GetDatabaseRights(database, rights);
      return opened;
    }
    if (IsMemoryDirectory(folder)) {
      std::string directory;
      session.GetDatabaseDirectory(std::string(kMemoryDirectoryName), directory);
      return session.OpenDataDirectory(std::string(kMemoryDirectoryName), directory, options);
    }
    return session.OpenDataDirectory(std::string(), StripTrailingBackslashes(folder), options);
  }
  // A bare table name refers to the query's own directory.
  options.MatchName = byName;
  return session.OpenDataDirectory(Directory().Name(), Directory().Path(), options);
}

// A second call keeps the first cursor. The cursor is only given its table name here; the builders
// that need the existing table's structure open it themselves.
void TDataQuery::OpenAnswerCursor() {
  if (ResultCursor) return;
  std::string tableName;
  ResultDirectory = OpenTargetDirectory(TargetTableName, tableName);
  ResultCursor = std::make_unique<TDataCursor>(*ResultDirectory);
  ResultCursor->SetTableName(tableName);
}

// ---- expressions ---------------------------------------------------------------------------

void TDataQuery::VerifyWhere() {
  if (!WhereCondition) return;
  TExpressionVerifier& verifier = Verifier();
  // The verifier may still hold the resolver of an earlier step, so it is set before each use.
  verifier.SetFieldResolver(this, ResolveSourceField);
  verifier.Verify(WhereCondition.get(), true, true);
  verifier.CheckCondition(WhereCondition.get(), true);
}

namespace {

// Strings, byte fields and BLOBs fall to the default, which keeps parameters of those types out of
// the shortcut that skips verification.
bool IsFixedSizeType(uint8_t type) {
  switch (type) {
    case dtBoolean:
    case dtSmallInt:
    case dtWord:
    case dtInteger:
    case dtLargeInt:
    case dtFloat:
    case dtDecimal:
    case dtDate:
    case dtTime:
    case dtTimeStamp:
      return true;
    default:
      return false;
  }
}

// A parameter the verifier only type-checks: an operand of a comparison, of
// an IN list or of BETWEEN, holding a value of fixed size.
bool IsPlainWhereParameter(const TExpToken& node) {
  // The direct parent decides. In "a = :p" it is the comparison and the parameter is plain; in "a
  // = :p + 1" it is the addition, so the condition has to be verified again for new values.
  const TExpToken* parent = node.Parent;
  if (parent == nullptr || node.IsNull != 0 || node.OutOfRange != 0 || !IsFixedSizeType(node.DataType)) return false;
  if (parent->Kind == kindBinary) return IsComparisonOperator(parent->Operator);
  return parent->Kind == kindExtended && (parent->Operator == opInList || parent->Operator == opNotInList ||
                                          parent->Operator == opBetween || parent->Operator == opNotBetween);
}

}  // namespace

// Skips the verification when the parameters still look as they did the last time. The old record
// is cleared before verifying, so an error thrown on the way cannot leave a record that would let
// the next run skip the check.
void TDataQuery::VerifyWhereForParameters() {
  if (WhereParametersUnchanged()) return;
  WhereParametersPlain = false;
  WhereParameters.clear();
  VerifyWhere();
  RecordWhereParameters();
}

// Compares what type checking depends on, not the values: changing 5 to 7 passes, changing 5 to
// NULL does not. A plain condition without parameters has an empty list and passes as well.
bool TDataQuery::WhereParametersUnchanged() const {
  if (!WhereParametersPlain) return false;
  for (const TWhereParameter& known : WhereParameters) {
    const TExpToken& token = *known.Token;
    if (token.DataType != known.DataType || token.SubType != known.SubType || token.Scale != known.Scale ||
        token.DataSize != known.DataSize || token.IsNull != 0 || token.OutOfRange != 0)
      return false;
  }
  return true;
}

// Walks the verified WHERE tree and notes the type data of each parameter. One parameter that is
// not plain, or a sub-query, drops the whole record, since a partial one would let a changed
// condition through.
void TDataQuery::RecordWhereParameters() {
  WhereParametersPlain = false;
  WhereParameters.clear();
  if (!WhereCondition || !SubQueries.empty()) return;
  const std::vector<TExpToken*>& parameters = Statement->Parameters();
  // The list serves as a stack in place of recursion; missing children are pushed too and skipped
  // when taken off.
  std::vector<const TExpToken*> pending{WhereCondition.get()};
  while (!pending.empty()) {
    const TExpToken* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (node->Kind == kindExtended && (node->Operator == opInSubQuery || node->Operator == opNotInSubQuery)) {
      WhereParameters.clear();
      return;
    }
    // Parameters are recognised by node address, so a constant that looks the same is not mistaken
    // for one.
    if (std::find(parameters.begin(), parameters.end(), node) != parameters.end()) {
      if (!IsPlainWhereParameter(*node)) {
        WhereParameters.clear();
        return;
      }
      // The record points into the statement's tree, so it is valid only as long as those nodes
      // are.
      WhereParameters.push_back({const_cast<TExpToken*>(node), node->DataType, node->SubType, node->Scale,
                                 node->DataSize});
    }
    pending.push_back(node->Left);
    pending.push_back(node->Right);
    for (const TExpToken* argument : node->Arguments) pending.push_back(argument);
  }
  // Reached only after the whole tree has been walked without meeting an obstacle.
  WhereParametersPlain = true;
}

void TDataQuery::VerifyJoinConditions() {
  TExpressionVerifier& verifier = Verifier();
  verifier.SetFieldResolver(this, ResolveSourceField);
  for (auto& join : JoinExpressions) {
    // A join may carry no condition, and then there is nothing to verify.
    if (!join->Condition) continue;
    verifier.Verify(join->Condition.get(), true, true);
    verifier.CheckCondition(join->Condition.get(), true);
  }
}

// Runs twice for a SELECT: first with the names as the HAVING clause wrote them, then, after
// RewriteHaving, against the result columns.
void TDataQuery::VerifyHaving(bool resultColumns) {
  if (!HavingCondition) return;
  TExpressionVerifier& verifier = Verifier();
  verifier.SetFieldResolver(this, resultColumns ? ResolveResultField : ResolveHavingField);
  verifier.Verify(HavingCondition.get(), true, true);
  verifier.CheckCondition(HavingCondition.get(), true);
}

// ---- SELECT --------------------------------------------------------------------------------

void TDataQuery::ValidateSelect() {
  // This form reads no source table, so opening and resolving are skipped.
  if (SelectIdentity) {
    PrepareSelectResult();
    return;
  }
  TExpressionVerifier& verifier = Verifier();
  if (Distinct && HasGroupBy) Distinct = false;
  OpenSourceTables();
  ValidateSelectColumns();
  if (!HasGroupBy) {
    // Tested before the line below can set HasGroupBy; otherwise an aggregate-only SELECT with
    // HAVING would pass as if it had a GROUP BY clause.
    if (HasHaving)
      verifier.Error(HavingCondition.get(), "A GROUP BY clause must exist in order to use the HAVING clause");
    // A SELECT of aggregates alone, such as SELECT COUNT(*) FROM t, is handled as one group over
    // the whole input. SingleGroupedRow keeps it apart from a written GROUP BY, which also has
    // grouping columns to check.
    SingleGroupedRow = IsAggregateOnly();
    if (SingleGroupedRow) HasGroupBy = true;
    AggregateShortcut = CanUseAggregateShortcut();
  }
  if (HasOrderBy) CheckOrderBy();
  if (HasWhere) VerifyWhere();
  if (!JoinExpressions.empty()) VerifyJoinConditions();
  if (HasHaving) {
    VerifyHaving(false);
    // The text is taken before the rewrite, so it keeps the condition in terms of the original
    // expressions.
    HavingText = ExpressionToSql(HavingCondition.get());
    RewriteHaving();
    VerifyHaving(true);
  }
  // A single implied group has no GROUP BY list to check, so it passes on to the DISTINCT test.
  if (HasGroupBy && !SingleGroupedRow)
    CheckGroupBy();
  else if (Distinct)
    CheckDistinct();
  if (!TargetTableName.empty() && Session().IsServerSession()) {
    // SELECT ... INTO creates its table, and replaces one that exists.
    std::string tableName;
    TDataDirectory* target = OpenTargetDirectory(TargetTableName, tableName);
    try {
      CheckStatementRights(*target, rtCreate);
      // Creating the table needs one right; replacing an existing one needs the drop right as
      // well.
      if (target->TableExists(tableName, false, false)) CheckStatementRights(*target, rtDrop);
    } catch (...) {
      // The directory was opened only for this check, so it is closed on the error path as well as
      // on the normal one.
      Session().CloseDataDirectory(target, false);
      throw;
    }
    Session().CloseDataDirectory(target, false);
  }
  OpenAutoIncTables();
  // The join graph is built once the WHERE and join conditions have been verified and their
  // columns resolved.
  BuildJoinGraph();
  PrepareSelectResult();
}

// ---- INSERT, UPDATE, DELETE ------------------------------------------------------------------

void TDataQuery::ResolveUpdateFields(bool allowStar) {
  TExpressionVerifier& verifier = Verifier();
  TSourceTable* target = FirstSourceTable();
  TDataCursor& cursor = *target->Cursor;
  // The new list is built aside because a star can turn one entry into several while UpdateFields
  // is still being walked.
  std::vector<std::unique_ptr<TUpdateField>> resolved;
  for (auto& field : UpdateFields) {
    if (field->ColumnName == "*") {
      // The caller allows a star for INSERT only.
      if (!allowStar) verifier.ErrorExpectedKind(field->Expression.get(), {kindColumn});
      for (int n = 1; n <= cursor.FieldCount(); ++n) {
        const TCursorField& source = cursor.CursorField(n);
        // Hidden columns get no entry, so the star counts just the visible ones when columns are
        // matched with values.
        if (source.Hidden) continue;
        auto column = std::make_unique<TUpdateField>(this);
        column->ColumnName = source.Definition.Name;
        column->Text = source.Definition.Name;
        column->TableAlias = target->AliasName;
        column->Expression = NewExpressionNode();
        column->Expression->Kind = kindColumn;
        column->Expression->Name = source.Definition.Name;
        column->Expression->Text = source.Definition.Name;
        // The generated column takes the star's position in the text, so a later error points at
        // something the user wrote.
        column->Expression->Line = field->Expression ? field->Expression->Line : 0;
        column->Expression->Column = field->Expression ? field->Expression->Column : 0;
        column->Expression->Query = this;
        column->FieldNumber = static_cast<int16_t>(n);
        column->DataType = source.Definition.DataType;
        column->SubType = source.Definition.SubType;
        column->Size = source.Definition.PhysicalSize;
        column->Scale = source.Definition.Scale;
        resolved.push_back(std::move(column));
      }
      continue;
    }
    int number = 0;
    TSourceTable* table = FindSourceTableOfField(field->TableAlias, field->ColumnName, number, false);
    if (!table) verifier.ErrorExpectedKind(field->Expression.get(), {kindColumn});
    // The lookup covers the joined tables too, so a column of another table is found and refused
    // with its own message instead of being reported as unknown.
    if (table != target)
      verifier.Error(field->Expression.get(), "Only columns from the table being updated can be assigned a value");
    const TFieldDefinition& definition = cursor.GetFieldDef(number);
    // From here on the name has the table's own spelling, whatever case the statement used.
    field->ColumnName = definition.Name;
    field->FieldNumber = static_cast<int16_t>(number);
    field->DataType = definition.DataType;
    field->SubType = definition.SubType;
    field->Size = definition.PhysicalSize;
    field->Scale = definition.Scale;
    resolved.push_back(std::move(field));
  }
  UpdateFields = std::move(resolved);
  if (UpdateFields.size() != UpdateValues.size()) {
    // Chooses where the error points. With three columns and two values it is the third column,
    // the first one without a value; with too many values it is the last column; without columns
    // it is the target table.
    TUpdateField* at = UpdateFields.size() > UpdateValues.size() ? UpdateFields[UpdateValues.size()].get()
                       : UpdateFields.empty()                    ? nullptr
                                                                 : UpdateFields.back().get();
    const std::string message = "The number of columns must match match the number of values";
    if (at)
      verifier.Error(at->Expression.get(), message);
    else
      verifier.ErrorAt(target->Line, target->Column, message);
  }
  for (const auto& field : UpdateFields)
    if (field->DataType == dtBlob) HasBlobColumns = true;
}

void TDataQuery::VerifyUpdateValues() {
  TExpressionVerifier& verifier = Verifier();
  const bool insertSelect = StatementKind == skInsert && !SubQueries.empty();
  // The values of INSERT ... SELECT are copies of expressions that the sub-query has already
  // verified against its own tables. They cannot be resolved against the target table.
  if (insertSelect) return;
  for (size_t i = 0; i < UpdateValues.size() && i < UpdateFields.size(); ++i) {
    TExpToken* value = UpdateValues[i]->Expression.get();
    if (StatementKind == skInsert) {
      // A VALUES list has no row to read from, so a column name in it is an error.
      if (TExpToken* field = FindFieldToken(value)) verifier.ErrorExpectedKind(field, {kindConstant});
      // No field resolves; LASTAUTOINC() still names its table to the query.
      verifier.SetFieldResolver(this, nullptr);
    } else {
      verifier.SetFieldResolver(this, ResolveSourceField);
    }
    verifier.Verify(value, false, true);
    const TUpdateField& field = *UpdateFields[i];
    // A temporary node describes the target column, so that the verifier can compare it with the
    // value as it would compare two operands.
    ExpressionPtr column = NewExpressionNode();
    column->Kind = kindColumn;
    column->Name = field.ColumnName;
    column->Text = field.ColumnName;
    column->Line = field.Expression ? field.Expression->Line : 0;
    column->Column = field.Expression ? field.Expression->Column : 0;
    column->DataType = field.DataType;
    column->SubType = field.SubType;
    column->DataSize = field.Size;
    column->Scale = field.Scale;
    // Conversion comes first, so that the comparison sees a date or time constant in its converted
    // form.
    verifier.ConvertDateTimeConstant(column.get(), value);
    verifier.CheckComparable(column.get(), value, true);
  }
}

void TDataQuery::ValidateDataChange() {
  OpenSourceTables();
  AllocateSourceBuffers();
  TSourceTable* target = FirstSourceTable();
  // The rights check needs the target's directory, which is known once the sources are open.
  CheckStatementRights(*target->Directory, RightOfKind(StatementKind));
  if (StatementKind == skInsert && !SubQueries.empty()) {
    // One value per visible column of the source SELECT.
    UpdateValues.clear();
    for (const auto& column : SubQueries[0]->ResultFields) {
      // Hidden aggregates serve the SELECT internally and have no target column.
      if (column->HiddenAggregate) continue;
      auto value = std::make_unique<TUpdateValue>(this);
      value->Text = column->Text;
      value->Expression = CopyExpression(column->Expression.get());
      UpdateValues.push_back(std::move(value));
    }
  }
  // DELETE has no column list and no values to resolve.
  if (StatementKind != skDelete) {
    ResolveUpdateFields(StatementKind == skInsert);
    VerifyUpdateValues();
  }
  if (HasWhere) VerifyWhere();
  if (!JoinExpressions.empty()) VerifyJoinConditions();
  OpenAutoIncTables();
  // INSERT takes no part in this, as it has no rows of its own to find through joins.
  if (StatementKind == skUpdate || StatementKind == skDelete) BuildJoinGraph();
}

// ---- table statements ---------------------------------------------------------------------

void TDataQuery::ValidateTableStatement() {
  OpenAnswerCursor();
  // The rights are checked on the directory that OpenAnswerCursor has just found, before any
  // definition is built.
  CheckStatementRights(*ResultDirectory, RightOfKind(StatementKind));
  switch (StatementKind) {
    case skCreateTable:
      BuildCreateDefinitions();
      break;
    case skCreateIndex:
      BuildCreateIndexDefinition();
      break;
    case skAlterTable:
      BuildAlterDefinitions();
      break;
    default:
      break;
  }
}

// Starts from an empty definition, so nothing of an earlier one survives. Size is taken only for
// string and byte types and scale only for decimals; for other types they keep their defaults.
// Texts beyond the length limits are cut, not refused.
void TDataQuery::FillFieldDefinition(TFieldDefinition& definition, const TCreateField& field, int number) {
  definition = TFieldDefinition();
  definition.FieldNumber = number;
  definition.Name = field.ColumnName.substr(0, kMaxFieldNameLength);
  definition.Description = field.Description.substr(0, kMaxDescriptionLength);
  definition.DataType = field.DataType;
  definition.SubType = field.Subtype;
  if (field.DataType == dtString || field.DataType == dtBytes || field.DataType == dtVarBytes)
    definition.Size = field.Size;
  if (field.DataType == dtDecimal) definition.Scale = field.Scale;
  definition.Required = field.Required;
  definition.CharCase = static_cast<TFieldCharCase>(field.CharCase);
  definition.MinValue = field.MinimumText.substr(0, kMaxFieldValueTextLength);
  definition.MaxValue = field.MaximumText.substr(0, kMaxFieldValueTextLength);
  definition.DefaultValue = field.DefaultText.substr(0, kMaxFieldValueTextLength);
  definition.Compression = field.Compression;
  definition.Calculated = false;
}

// Turns the column names of an index clause into field numbers, looked up in the given fields. The
// fields must therefore already be in the form the index is to refer to.
void TDataQuery::ResolveIndexColumns(TIndexDefinition& index, const TCreateIndex& source, bool descending,
                                     const std::vector<TFieldDefinition>& fields) {
  index = TIndexDefinition();
  index.Name = source.IndexName.substr(0, kMaxFieldNameLength);
  index.Unique = source.Unique;
  index.CaseInsensitive = source.NoCase;
  index.Compression = source.Compression;
  // The limit itself is refused too, so an index has at most kMaxKeyFields - 1 columns.
  if (source.Columns.size() >= static_cast<size_t>(kMaxKeyFields))
    Session().Engine().RaiseError(KORVEX_INDEXLIMIT,
                                  {.DatabaseName = Directory().GetDisplayName(), .TableName = TargetTableName});
  uint8_t count = 0;
  for (const auto& column : source.Columns) {
    // Zero stands for "not found" and is reported below. The two record names are tried first and
    // so take precedence over a field of the same name.
    int16_t number = 0;
    if (SameName(column->ColumnName, "RecordID")) {
      number = static_cast<int16_t>(kRecordIdFieldNumber);
    } else if (SameName(column->ColumnName, "RecordHash")) {
      number = static_cast<int16_t>(kRecordHashFieldNumber);
    } else {
      for (const TFieldDefinition& field : fields)
        if (SameName(field.Name, column->ColumnName)) number = static_cast<int16_t>(field.FieldNumber);
    }
    if (number == 0) Verifier().ErrorExpectedKind(column->Expression.get(), {kindColumn});
    // The full text index passes false and ignores descending marks. For an index on (A, B DESC),
    // the second round sets FieldDescending[1] and the flag of the whole index.
    if (descending && column->Descending) {
      index.FieldDescending[count] = 1;
      index.Descending = true;
    }
    index.FieldNumbers[count++] = number;
  }
  index.KeyFieldCount = count;
}

// Both limits are checked before anything is sized or filled. The fields are built before the
// indexes, which look their columns up in them.
void TDataQuery::BuildCreateDefinitions() {
  const TErrorNames names{.DatabaseName = Directory().GetDisplayName(), .TableName = TargetTableName};
  FieldDefinitions.clear();
  IndexDefinitionCount = 0;
  if (CreateFields.size() > static_cast<size_t>(kMaxDefinedFields))
    Session().Engine().RaiseError(KORVEX_FLDLIMIT, names);
  if (CreateIndexes.size() > static_cast<size_t>(kMaxDefinedIndexes))
    Session().Engine().RaiseError(KORVEX_INDEXLIMIT, names);
  FieldDefinitions.resize(CreateFields.size());
  for (size_t i = 0; i < CreateFields.size(); ++i) {
    // Fields are numbered from 1 in the order of the text.
    CreateFields[i]->FieldNumber = static_cast<uint16_t>(i + 1);
    FillFieldDefinition(FieldDefinitions[i], *CreateFields[i], static_cast<int>(i + 1));
  }
  IndexDefinitions.Clear();
  for (size_t i = 0; i < CreateIndexes.size(); ++i)
    ResolveIndexColumns(IndexDefinitions[i], *CreateIndexes[i], true, FieldDefinitions);
  // Slot 0 is the primary index and is not counted: three index clauses give an
  // IndexDefinitionCount of 2. Without any clause the slot gets the default primary index and the
  // count stays 0.
  if (CreateIndexes.empty())
    IndexDefinitions[0] = MakeDefaultPrimaryIndex();
  else
    IndexDefinitionCount = static_cast<int>(CreateIndexes.size()) - 1;
  TextIndexDefinition = MakeEmptyFullTextIndex();
  // Name, uniqueness, case handling and compression are fixed for the full text index, so whatever
  // the clause set for them is replaced after its columns are resolved.
  if (TextIndex) {
    ResolveIndexColumns(TextIndexDefinition, *TextIndex, false, FieldDefinitions);
    TextIndexDefinition.Name = "Sys Text";
    TextIndexDefinition.Unique = false;
    TextIndexDefinition.CaseInsensitive = false;
    TextIndexDefinition.Compression = 3;
    TextIndexDefinition.FullText = true;
  }
  DefinitionsBuilt = true;
}

// The table exists already, so its fields are read from the opened cursor and copied before the
// cursor closes on return.
void TDataQuery::BuildCreateIndexDefinition() {
  TDataCursor& cursor = *ResultCursor;
  cursor.Modes().Exclusive = true;
  cursor.Modes().Uncounted = true;
  cursor.Modes().Temporary = false;
  cursor.Modes().Answer = false;
  cursor.OpenCursor();
  CursorCloser closer(cursor);
  std::vector<TFieldDefinition> fields;
  for (int n = 1; n <= cursor.FieldCount(); ++n) fields.push_back(cursor.GetFieldDef(n));
  IndexDefinitions.Clear();
  // Slot 0 only carries the one new index here; it does not mean that the index is primary.
  ResolveIndexColumns(IndexDefinitions[0], *CreateIndexes[0], true, fields);
  IndexDefinitionCount = 0;
  DefinitionsBuilt = true;
}

// Fills in the options the text left out, so that the later work finds a complete set, and notes
// whether any option was given at all.
void TDataQuery::ApplyExistingTableOptions(TCursorTableInfo& cursor) {
  // An option given changes the table; one not given keeps its value.
  const auto keep = [this](bool given, auto& value, const auto& current) {
    if (given)
      TableOptionsChanged = true;
    else
      value = current();
  };
  // One flag covers both the encryption setting and its password; they are kept or changed
  // together.
  keep(EncryptionGiven, Encrypted, [&] { return cursor.GetEncrypted(); });
  keep(EncryptionGiven, Password, [&] { return cursor.GetPassword(); });
  keep(LocaleGiven, LocaleId, [&] { return cursor.GetLocale(); });
  keep(IndexPageSizeGiven, IndexPageSize, [&] { return cursor.GetIndexPageSize(); });
  keep(BlobBlockSizeGiven, BlobBlockSize, [&] { return cursor.GetBlobBlockSize(); });
  keep(DescriptionGiven, Description, [&] { return cursor.GetDescription(); });
  keep(UserMajorVersionGiven, UserMajorVersion, [&] { return cursor.GetUserMajorVersion(); });
  keep(UserMinorVersionGiven, UserMinorVersion, [&] { return cursor.GetUserMinorVersion(); });
  if (StopWordsGiven || SpaceCharsGiven || IncludeCharsGiven) TableOptionsChanged = true;
}

// Changes only the attributes the clause names; the rest keep the values of the definition passed
// in. Each change also sets TableOptionsChanged.
void TDataQuery::RedefineField(TFieldDefinition& definition, const TCreateField& field) {
  if (field.TypeGiven) {
    definition.DataType = field.DataType;
    definition.SubType = field.Subtype;
    // Cleared first, so the length of a former string column does not remain on, say, an integer.
    definition.Size = 0;
    definition.Scale = 0;
    if (field.DataType == dtString || field.DataType == dtBytes || field.DataType == dtVarBytes)
      definition.Size = field.Size;
    if (field.DataType == dtDecimal) definition.Scale = field.Scale;
    TableOptionsChanged = true;
  }
  if (!field.NewColumnName.empty()) {
    definition.Name = field.NewColumnName.substr(0, kMaxFieldNameLength);
    TableOptionsChanged = true;
  }
  if (field.DescriptionGiven) {
    definition.Description = field.Description.substr(0, kMaxDescriptionLength);
    TableOptionsChanged = true;
  }
  if (field.CharCaseGiven) {
    definition.CharCase = static_cast<TFieldCharCase>(field.CharCase);
    TableOptionsChanged = true;
  }
  if (field.RequiredGiven) {
    definition.Required = field.Required;
    TableOptionsChanged = true;
  }
  if (field.DefaultGiven) {
    definition.DefaultValue = field.DefaultText.substr(0, kMaxFieldValueTextLength);
    TableOptionsChanged = true;
  }
  if (field.MinimumGiven) {
    definition.MinValue = field.MinimumText.substr(0, kMaxFieldValueTextLength);
    TableOptionsChanged = true;
  }
  if (field.MaximumGiven) {
    definition.MaxValue = field.MaximumText.substr(0, kMaxFieldValueTextLength);
    TableOptionsChanged = true;
  }
  if (field.CompressionGiven) {
    definition.Compression = field.Compression;
    TableOptionsChanged = true;
  }
  definition.Calculated = false;
}

void TDataQuery::BuildAlterDefinitions() {
  TExpressionVerifier& verifier = Verifier();
  TDataCursor& cursor = *ResultCursor;
  // With IF EXISTS a missing table is not an error. The return comes before the open, and
  // DefinitionsBuilt is not set on this path.
  if (IfExists && !ResultDirectory->TableExists(cursor.TableName(), false, false)) return;
  cursor.Modes().Exclusive = true;
  cursor.Modes().Uncounted = true;
  cursor.Modes().Temporary = false;
  cursor.Modes().Answer = false;
  cursor.OpenCursor();
  CursorCloser closer(cursor);
  const TErrorNames names{.DatabaseName = Directory().GetDisplayName(), .TableName = TargetTableName};

  ApplyExistingTableOptions(cursor);
  FieldDefinitions.clear();
  // New columns are numbered above the largest existing number, and drops do not lower it. With
  // the numbers 1, 2 and 5 an added column gets 6, so a number is not reused for a different
  // column.
  int32_t largest = 0;
  for (int n = 1; n <= cursor.FieldCount(); ++n) {
    FieldDefinitions.push_back(cursor.GetFieldDef(n));
    largest = std::max(largest, FieldDefinitions.back().FieldNumber);
  }
  // Searches the list as changed so far, so a clause sees the additions, renames and drops of the
  // clauses before it. The result is an index into the list, or -1.
  const auto findField = [this](const std::string& name) {
    for (size_t i = 0; i < FieldDefinitions.size(); ++i)
      if (SameName(FieldDefinitions[i].Name, name)) return static_cast<int>(i);
    return -1;
  };
  for (const auto& field : CreateFields) {
    const int at = findField(field->ColumnName);
    if (field->IsAdd) {
      if (at >= 0) {
        if (!field->IfNotExists)
          verifier.Error(field->NameExpression.get(), "Duplicate " + field->ColumnName + " column not allowed");
        continue;
      }
      if (FieldDefinitions.size() >= static_cast<size_t>(kMaxDefinedFields))
        Session().Engine().RaiseError(KORVEX_FLDLIMIT, names);
      TableOptionsChanged = true;
      TFieldDefinition definition;
      FillFieldDefinition(definition, *field, ++largest);
      // Positions count from 1. In a table of three columns, position 2 inserts before the second
      // and position 4 appends; a zero or larger position appends too.
      const size_t count = FieldDefinitions.size() + 1;
      if (field->Position >= 1 && field->Position <= count)
        FieldDefinitions.insert(FieldDefinitions.begin() + (field->Position - 1), definition);
      else
        FieldDefinitions.push_back(definition);
      field->FieldNumber = static_cast<uint16_t>(definition.FieldNumber);
    } else if (field->IsRedefine) {
      if (at < 0) {
        if (!field->IfExists) verifier.ErrorExpectedKind(field->NameExpression.get(), {kindColumn});
        continue;
      }
      // A copy, because moving the column erases the original from the list.
      TFieldDefinition definition = FieldDefinitions[static_cast<size_t>(at)];
      RedefineField(definition, *field);
      if (field->Position >= 1) {
        // Erased first, so the new position counts in the list without this column: moving A to
        // position 3 in A, B, C gives B, C, A.
        FieldDefinitions.erase(FieldDefinitions.begin() + at);
        if (field->Position <= FieldDefinitions.size() + 1)
          FieldDefinitions.insert(FieldDefinitions.begin() + (field->Position - 1), definition);
        else
          FieldDefinitions.push_back(definition);
        TableOptionsChanged = true;
      } else {
        FieldDefinitions[static_cast<size_t>(at)] = definition;
      }
      field->FieldNumber = static_cast<uint16_t>(definition.FieldNumber);
    } else if (field->IsDrop) {
      if (at < 0) {
        if (!field->IfExists) verifier.ErrorExpectedKind(field->NameExpression.get(), {kindColumn});
        continue;
      }
      TableOptionsChanged = true;
      FieldDefinitions.erase(FieldDefinitions.begin() + at);
    }
  }

  // Indexes follow the fields because new index columns are looked up in the final field list,
  // with added and renamed columns in it.
  IndexDefinitions.Clear();
  IndexDefinitionCount = cursor.GetIndexCount();
  // The count leaves out slot 0, so the loop includes the count itself: two further indexes fill
  // slots 0 to 2.
  for (int slot = 0; slot <= IndexDefinitionCount && slot < kMaxDefinedIndexes; ++slot)
    IndexDefinitions[static_cast<size_t>(slot)] = cursor.GetIndexDef(slot);
  // Lets one statement drop the primary index and then add a new one, although the open cursor
  // still reports the old index.
  bool primaryDropped = false;
  for (const auto& index : CreateIndexes) {
    TableOptionsChanged = true;
    if (index->IsDrop) {
      IndexDefinitions[0] = MakeDefaultPrimaryIndex();
      primaryDropped = true;
      continue;
    }
    if (index->IsAdd && !cursor.HasDefaultPrimaryIndex() && !primaryDropped)
      verifier.ErrorAt(index->Line, index->Column, "Cannot REDEFINE an existing primary index using the ADD keyword");
    ResolveIndexColumns(IndexDefinitions[0], *index, true, FieldDefinitions);
  }
  // The table's own full text definition is the starting point and stays unless the statement
  // gives a new one.
  TextIndexDefinition = cursor.GetIndexDef(kFullTextSlot);
  if (TextIndex) {
    ResolveIndexColumns(TextIndexDefinition, *TextIndex, false, FieldDefinitions);
    TextIndexDefinition.Name = "Sys Text";
    TextIndexDefinition.Compression = 3;
    TextIndexDefinition.FullText = true;
    TableOptionsChanged = true;
  }
  DefinitionsBuilt = true;
}

}  // namespace korvex
