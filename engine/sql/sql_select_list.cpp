// The select list: its items, aggregates taken out of larger expressions,
// star expansion, types and names of the result columns, and the checks of
// ORDER BY, GROUP BY, DISTINCT, HAVING and set operations.
#include <algorithm>

#include "engine/cursor/cursor_field_front.h"
#include "engine/cursor/cursor_parts.h"
#include "engine/cursor/cursor_table_files.h"
#include "engine/expressions/expression_parser.h"
#include "engine/expressions/expression_verifier.h"
#include "engine/values/locale_compare.h"
#include "engine/values/path_names.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_resolvers.h"

namespace korvex {

namespace {

// Turns the parsed select list into numbered, typed and uniquely named result columns, and ties
// the ORDER BY, GROUP BY, DISTINCT and HAVING clauses to them. Parsing classifies each item as a
// plain column, an aggregate or a calculated expression, and lifts aggregates inside larger
// expressions into hidden columns. ValidateSelectColumns then appends the hidden columns, expands
// stars, verifies types, assigns numbers and names, and compares the list with those of the set
// queries. The clause checks and RewriteHaving read the numbers, names and types set there, so
// they have to run after it. AggregateColumns links the two phases by expression node address.
constexpr uint8_t kSelectItemFlags = pfAggregates | pfStar | pfPredicates | pfParameters | pfQualified;
// Conditions allow sub-queries but no aggregates; only the HAVING parser adds pfAggregates to this
// set.
constexpr uint8_t kConditionFlags = pfPredicates | pfParameters | pfSubQueries | pfQualified;

bool SameName(const std::string& a, const std::string& b) { return CompareShortText(a, b) == 0; }

// A function code without a case here gives agNone, and ValidateSelectColumns then treats the
// column as one without an aggregate. A new aggregate therefore needs an entry here as well as a
// prefix in NameResultColumn.
uint8_t AggregateKind(uint8_t code) {
  switch (code) {
    case fnSum:
      return agSum;
    case fnRunSum:
      return agRunSum;
    case fnCount:
      return agCount;
    case fnMin:
      return agMin;
    case fnMax:
      return agMax;
    case fnAvg:
      return agAverage;
    case fnStdDev:
      return agStdDev;
    default:
      return agNone;
  }
}

bool IsAggregateNode(const TExpToken* node) {
  return node && node->Kind == kindFunction && IsAggregateCode(node->Operator);
}

bool IsBlobType(uint8_t type) { return type == dtBlob; }

std::string Limit(int limit) { return std::to_string(limit); }

}  // namespace

// ---- item parsers ----------------------------------------------------------------------

void TParsedQuery::ParseSelectItem(TResultField& field) {
  TExpressionParser& p = Parser();
  p.MarkExpressionStart();
  field.Expression = ParseChecked(p.ParseExpression(kSelectItemFlags));
  // The text has to be taken before the correlation name is consumed, so that it covers the
  // expression alone.
  field.Text = p.GetExpressionText();
  bool aliased = false;
  if (p.IsKeyword("AS")) {
    p.NextToken();
    if (!p.IsIdentifier()) p.ErrorExpected("column correlation name", false);
    // The word AS is optional, so a following identifier is taken as the correlation name too.
    // INTO and FROM are excluded because they begin the next clause, as in SELECT Name FROM.
    aliased = true;
  } else if (p.IsIdentifier() && !p.IsKeyword("INTO") && !p.IsKeyword("FROM")) {
    aliased = true;
  }
  if (aliased) {
    p.SaveTokenPosition();
    field.AliasExpression = p.NewToken();
    field.AliasExpression->Kind = kindColumn;
    field.Alias = TrimName(p.TokenString()).substr(0, 255);
    field.AliasExpression->Name = field.Alias;
    // A provisional name: NameResultColumn may still shorten it or add a number when it clashes
    // with an earlier column.
    field.ColumnName = field.Alias;
    field.NameGenerated = false;
    p.NextToken();
  }
  TExpToken* expression = field.Expression.get();
  if (expression->Kind == kindColumn) {
    field.TableAlias = expression->TableName;
    field.SetSourceColumnName(expression->Name);
  } else if (IsAggregateNode(expression)) {
    if (ExpressionHasAggregates(expression->GetArgument(0)))
      Verifier().Error(expression, "Invalid nesting of aggregate functions");
    SetAggregateKind(field, expression);
  } else if (ExpressionHasAggregates(expression)) {
    ExtractAggregates(expression);
    field.Calculated = true;
    field.ContainsAggregates = true;
    HasCalculatedColumns = true;
    HasAggregateExpressions = true;
  } else {
    field.Calculated = true;
    HasCalculatedColumns = true;
  }
}

template <typename Item>
void TParsedQuery::ParseColumnItem(Item& item) {
  TExpressionParser& p = Parser();
  p.MarkExpressionStart();
  item.Expression = ParseChecked(p.ParseAdditive(pfQualified));
  item.Text = p.GetExpressionText();
  TExpToken* expression = item.Expression.get();
  Verifier().CheckIsFieldOrConstant(expression);
  if (expression->Kind == kindColumn) {
    item.TableAlias = expression->TableName;
    item.ColumnName = expression->Name;
  } else {
    if (expression->DataType != dtInteger) Verifier().ErrorExpected(expression, "column number");
    item.ColumnNumber = TokenIntegerValue(expression->DataType, expression->Value());
  }
}

void TParsedQuery::ParseGroupByItem(TGroupByField& field) { ParseColumnItem(field); }

void TParsedQuery::ParseOrderByItem(TOrderByField& field) {
  TExpressionParser& p = Parser();
  ParseColumnItem(field);
  if (p.IsKeyword("ASC") || p.IsKeyword("ASCENDING")) {
    p.NextToken();
  } else if (p.IsKeyword("DESC") || p.IsKeyword("DESCENDING")) {
    field.Descending = true;
    p.NextToken();
  }
}

ExpressionPtr TParsedQuery::ParseJoinConditionExpression() {
  return ParseChecked(Parser().ParseExpression(kConditionFlags));
}

ExpressionPtr TParsedQuery::ParseWhereExpression(bool) { return ParseChecked(Parser().ParseExpression(kConditionFlags)); }

ExpressionPtr TParsedQuery::ParseHavingExpression() {
  return ParseChecked(Parser().ParseExpression(kConditionFlags | pfAggregates));
}

// The table being checked is skipped by address, so it may already be in SourceTables. The error
// is placed at the other table that holds the same name.
void TParsedQuery::CheckDuplicateAlias(const std::string& alias, TSourceTable* table) {
  for (const auto& other : SourceTables) {
    if (other.get() == table || !SameName(other->AliasName, alias)) continue;
    Verifier().ErrorAt(other->Line, other->Column, "Duplicate table or table correlation name " + alias);
  }
}

// ---- aggregates ------------------------------------------------------------------------

void TParsedQuery::SetAggregateKind(TResultField& field, TExpToken* aggregate) {
  field.Aggregate = AggregateKind(aggregate->Operator);
  if (field.Aggregate == agRunSum) HasRunningSum = true;
  if (field.Aggregate == agAverage) HasAverage = true;
  if (field.Aggregate == agStdDev) HasStdDev = true;
  TExpToken* argument = aggregate->GetArgument(0);
  if (argument && argument->Kind == kindColumn) {
    field.Calculated = false;
    field.TableAlias = argument->TableName;
    field.SetSourceColumnName(argument->Name);
    field.CountStar = field.Aggregate == agCount && argument->Name == "*";
  } else {
    field.Calculated = true;
    HasCalculatedColumns = true;
  }
}

// Gives each aggregate in the expression a hidden result column of its own. SUM(Qty) / COUNT(*)
// yields two hidden columns, and the division is later evaluated on their results. A column
// outside an aggregate, such as Price in SUM(Qty) + Price, is refused here without regard to GROUP
// BY.
void TParsedQuery::ExtractAggregates(TExpToken* expression) {
  if (!expression) return;
  if (IsAggregateNode(expression)) {
    if (ExpressionHasAggregates(expression->GetArgument(0)))
      Verifier().Error(expression, "Invalid nesting of aggregate functions");
    auto hidden = std::make_unique<TResultField>(AsQuery());
    hidden->HiddenAggregate = true;
    // The hidden column needs its own copy, because ReplaceAggregates later frees the arguments of
    // the original node and turns it into a column reference.
    hidden->Expression = CopyExpression(expression);
    hidden->Text = ExpressionToSql(expression);
    SetAggregateKind(*hidden, hidden->Expression.get());
    // The key is the address of the original node, so the node must not be moved or replaced
    // before ReplaceAggregates looks it up.
    AggregateColumns[expression] = hidden.get();
    AggregateFields.push_back(std::move(hidden));
    return;
  }
  if (expression->Kind == kindColumn) Verifier().Error(expression, "Invalid use of non-aggregated column in expression");
  ExtractAggregates(expression->Left);
  ExtractAggregates(expression->Right);
  for (TExpToken* argument : expression->Arguments) ExtractAggregates(argument);
}

// Rewrites the nodes recorded by ExtractAggregates in place, which keeps the pointers in their
// parents valid. Afterwards FieldNumber is the number of a result column and no longer of a source
// field. The name, number and type are copied from the hidden column, so those must be final
// before the call.
void TDataQuery::ReplaceAggregates(TExpToken* expression) {
  if (!expression) return;
  const auto found = AggregateColumns.find(expression);
  if (found != AggregateColumns.end()) {
    const TResultField& column = *found->second;
    for (TExpToken*& argument : expression->Arguments) FreeExpression(argument);
    expression->Arguments.clear();
    expression->Kind = kindColumn;
    expression->Operator = 0;
    expression->Name = column.ColumnName;
    expression->TableName.clear();
    expression->FieldNumber = column.ResultFieldNumber;
    expression->Source = nullptr;
    expression->DataType = column.ResultType;
    expression->SubType = column.ResultSubtype;
    expression->DataSize = column.ResultSize;
    expression->Scale = column.ResultScale;
    AggregateColumns.erase(found);
    return;
  }
  ReplaceAggregates(expression->Left);
  ReplaceAggregates(expression->Right);
  for (TExpToken* argument : expression->Arguments) ReplaceAggregates(argument);
}

// ---- the select list -----------------------------------------------------------------------

int TDataQuery::VisibleColumnCount() const {
  int count = 0;
  for (const auto& field : ResultFields) count += field->HiddenAggregate ? 0 : 1;
  return count;
}

// Inserts a result column for each field that is not hidden and moves position past it, so that
// the next table or select item follows on. Field numbers still count the hidden fields: if field
// 2 is hidden, the second inserted column refers to field 3. The nodes get the line and column of
// the star, which is where later errors will point.
void TDataQuery::ExpandTableColumns(TSourceTable& table, size_t& position, int32_t line, int32_t column) {
  const TCursorFieldFront& cursor = FieldFrontOf(*table.Cursor);
  for (int n = 1; n <= cursor.FieldCount(); ++n) {
    const TCursorField& source = cursor.CursorField(n);
    if (source.Hidden) continue;
    const TFieldDefinition& definition = source.Definition;
    auto field = std::make_unique<TResultField>(this);
    field->SourceTable = &table;
    field->TableAlias = table.AliasName;
    field->SourceColumnName = definition.Name;
    // Setting the alias makes NameResultColumn start from the field name. When two joined tables
    // both have an ID field, the second becomes ID_1.
    field->Alias = definition.Name;
    field->ColumnName = definition.Name;
    field->NameGenerated = false;
    field->Text = definition.Name;
    field->SourceFieldNumber = static_cast<int16_t>(n);
    field->Expression = NewExpressionNode();
    TExpToken& node = *field->Expression;
    node.Kind = kindColumn;
    node.Name = definition.Name;
    node.TableName = table.AliasName;
    node.FieldNumber = static_cast<int16_t>(n);
    node.Text = definition.Name;
    node.Line = line;
    node.Column = column;
    node.Query = this;
    ResultFields.insert(ResultFields.begin() + static_cast<std::ptrdiff_t>(position), std::move(field));
    ++position;
  }
}

// Cuts the base from the front when the result would be too long, so the suffix always survives.
// With a limit of 10, CustomerName and 1 would keep the last 8 characters and give omerName_1.
std::string TDataQuery::MakeNumberedName(const std::string& base, int number) {
  const std::string suffix = "_" + std::to_string(number);
  if (base.size() + suffix.size() <= static_cast<size_t>(kMaxColumnNameLength)) return base + suffix;
  const size_t keep = kMaxColumnNameLength - suffix.size();
  return base.substr(base.size() - keep) + suffix;
}

std::string TDataQuery::NameResultColumn(const std::string& text, const std::string& alias, size_t fieldIndex,
                                         uint8_t kind) const {
  // Indexed by the aggregate kind, so the order must follow the numeric values of the ag constants
  // up to agCount; higher kinds get no prefix. Qty under agSum becomes "Sum Of Qty", and a
  // calculated sum without an alias becomes "Sum Of Expr".
  static const char* const kPrefixes[] = {"",           "Sum Of ",   "Running Sum Of ", "Min Of ", "Max Of ",
                                          "Average Of ", "StdDev Of ", "",               "Count Of "};
  std::string base;
  if (!alias.empty()) {
    base = alias.size() > static_cast<size_t>(kMaxColumnNameLength) ? alias.substr(alias.size() - kMaxColumnNameLength)
                                                                     : alias;
  } else if (!text.empty()) {
    base = (std::string(kPrefixes[kind <= agCount ? kind : 0]) + text).substr(0, kMaxColumnNameLength);
  } else {
    base = kind == agNone ? "Expression" : std::string(kPrefixes[kind <= agCount ? kind : 0]) + "Expr";
  }
  std::string name = base;
  int number = 0;
  // Compares the name with the columns before this one, whose names are final, and at its own
  // index with the two reserved names instead. Each clash builds a new name from the base, so
  // Total goes to Total_1 and then Total_2, not to Total_1_2.
  for (size_t j = 0; j <= fieldIndex; ++j) {
    const bool clash = j == fieldIndex ? SameName(name, "RecordID") || SameName(name, "RecordHash")
                                       : SameName(name, ResultFields[j]->ColumnName);
    if (!clash) continue;
    name = MakeNumberedName(base, ++number);
    // The unsigned index wraps to 0 on the loop's increment. The full restart is needed because
    // the new name may match a column that the previous one had already passed.
    j = static_cast<size_t>(-1);  // check again from the first column
  }
  return name;
}

void TDataQuery::ValidateSelectColumns() {
  TExpressionVerifier& verifier = Verifier();
  // Hidden columns go behind the visible ones, so the written columns keep their order and ordinal
  // numbers. Moving the owners leaves the objects at their addresses, so the pointers in
  // AggregateColumns stay valid.
  for (auto& hidden : AggregateFields) ResultFields.push_back(std::move(hidden));
  AggregateFields.clear();

  // Stars.
  for (size_t i = 0; i < ResultFields.size();) {
    if (ResultFields[i]->SourceColumnName != "*" || ResultFields[i]->Aggregate != agNone) {
      ++i;
      continue;
    }
    // The star is kept alive after its removal from the list because its expression still supplies
    // the position for errors and for the new columns.
    std::unique_ptr<TResultField> star = std::move(ResultFields[i]);
    ResultFields.erase(ResultFields.begin() + static_cast<std::ptrdiff_t>(i));
    if (!star->Alias.empty())
      verifier.Error(star->AliasExpression.get(), "Invalid use of column correlation name " + star->Alias);
    const int32_t line = star->Expression->Line;
    const int32_t column = star->Expression->Column;
    if (!star->TableAlias.empty()) {
      TSourceTable* table = FindSourceTable(star->TableAlias);
      if (!table) verifier.ErrorExpectedKind(star->Expression.get(), {kindColumn});
      ExpandTableColumns(*table, i, line, column);
    } else {
      for (const auto& table : SourceTables) ExpandTableColumns(*table, i, line, column);
    }
  }
  if (ResultFields.size() > static_cast<size_t>(kMaxResultColumns))
    verifier.Error(ResultFields[kMaxResultColumns]->Expression.get(),
                   "Maximum number of columns (" + Limit(kMaxResultColumns) + ") exceeded");

  // Types.
  verifier.SetFieldResolver(this, ResolveSourceField);
  for (auto& field : ResultFields) {
    TExpToken* expression = field->Expression.get();
    if (!expression) continue;
    verifier.Verify(expression, false, true);
    // The source type of an aggregate is that of its argument and the result type that of the
    // whole expression, since the two may differ. For SUM(Qty) the source fields describe Qty.
    const TExpToken* source = expression;
    if (IsAggregateNode(expression) && expression->GetArgument(0)) source = expression->GetArgument(0);
    field->SourceType = source->DataType;
    field->SourceSubtype = source->SubType;
    field->SourceSize = static_cast<uint16_t>(std::clamp(source->DataSize, 0, kMaxStringColumnSize + 1));
    field->SourceScale = source->Scale;
    if (source->Kind == kindColumn && source->Source && source->Name != "*") {
      field->SourceTable = static_cast<TSourceTable*>(source->Source);
      field->SourceFieldNumber = source->FieldNumber;
    }
    field->ResultType = expression->DataType;
    field->ResultSubtype = expression->SubType;
    field->ResultScale = expression->Scale;
    int32_t size = expression->DataSize;
    if (IsBlobType(expression->DataType)) {
      HasBlobColumns = true;
      if (field->Calculated) HasCalculatedBlob = true;
    }
    const auto tooLarge = [&] {
      verifier.Error(expression, "Maximum field size (" + Limit(kMaxStringColumnSize) + ") exceeded for " +
                                     "column expression " + field->Text);
    };
    // String sizes may be one larger than the column limit, while byte sizes may not. An unknown
    // size, 0 or 1 for strings and 0 for bytes, is replaced by the largest allowed one.
    if (expression->DataType == dtString) {
      if (size > kMaxStringColumnSize + 1) tooLarge();
      if (size <= 1) size = kMaxStringColumnSize + 1;
    } else if (expression->DataType == dtBytes || expression->DataType == dtVarBytes) {
      if (size > kMaxStringColumnSize) tooLarge();
      if (size == 0) size = kMaxStringColumnSize;
    }
    field->ResultSize = static_cast<uint16_t>(std::max(0, size));
    // An untyped NULL gives no column type and is refused. A statement parameter can be in the
    // same state, so parameters are recognised by the address of their node and let through.
    const auto& parameters = Statement->Parameters();
    if (expression->Kind == kindConstant && expression->IsNull && expression->DataType == dtUnknown &&
        std::find(parameters.begin(), parameters.end(), expression) == parameters.end())
      verifier.Error(expression, "Invalid column expression");
  }

  // Numbers and names.
  for (size_t i = 0; i < ResultFields.size(); ++i) {
    TResultField& field = *ResultFields[i];
    field.ResultFieldNumber = static_cast<int16_t>(i + 1);
    std::string text;
    if (field.Aggregate != agNone) {
      HasAggregateColumns = true;
      if (field.CountStar) {
        field.SourceTable = FirstSourceTable();
        text = "*";
      } else if (!field.Calculated) {
        int number = 0;
        TSourceTable* table = FindSourceTableOfField(field.TableAlias, field.SourceColumnName, number, false);
        if (!table) verifier.ErrorExpectedKind(field.Expression->GetArgument(0), {kindColumn});
        field.SourceTable = table;
        field.TableAlias = table->AliasName;
        text = field.SourceColumnName;
      }
    } else {
      // An expression without fields does not count as a non-aggregate column, so SELECT COUNT(*),
      // 5 needs no GROUP BY, whereas SELECT Name, COUNT(*) does.
      if (!field.Calculated || (!field.ContainsAggregates && ExpressionHasFields(field.Expression.get())))
        HasNonAggregateColumns = true;
      if (!field.Calculated) {
        int number = 0;
        TSourceTable* table =
            FindSourceTableOfField(field.TableAlias, field.SourceColumnName, number, false, field.SourceFieldNumber);
        if (!table) verifier.ErrorExpectedKind(field.Expression.get(), {kindColumn});
        field.SourceTable = table;
        field.TableAlias = table->AliasName;
        text = field.SourceColumnName;
      }
    }
    field.ColumnName = NameResultColumn(text, field.Alias, i, field.Aggregate);
  }

  // Has to follow the loop above, which sets the names and numbers that are copied into the
  // rewritten nodes.
  if (HasAggregateExpressions)
    for (auto& field : ResultFields)
      if (field->ContainsAggregates) ReplaceAggregates(field->Expression.get());

  if (HasAggregateColumns && HasNonAggregateColumns && !HasGroupBy) {
    for (const auto& field : ResultFields) {
      if (field->Aggregate == agNone && !field->ContainsAggregates) continue;
      verifier.Error(field->Expression.get(),
                     "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
    }
  }

  if (QueryRole == qrSubQuery && VisibleColumnCount() > 1) {
    for (const auto& field : ResultFields)
      if (!field->HiddenAggregate && field.get() != ResultFields[0].get())
        verifier.Error(field->Expression.get(), "The number of columns in an IN sub-query cannot be more than 1");
  }

  std::vector<TResultField*> own;
  for (const auto& field : ResultFields)
    if (!field->HiddenAggregate) own.push_back(field.get());
  // Columns are compared by position, without the hidden ones. The stars and result types of a
  // member query are settled by its own ValidateSelectColumns, which therefore has to come first.
  // On a count mismatch the error points at the member's first surplus column, or at its last
  // column when it has too few.
  for (const auto& member : SetQueries) {
    std::vector<TResultField*> theirs;
    for (const auto& field : member->ResultFields)
      if (!field->HiddenAggregate) theirs.push_back(field.get());
    if (theirs.size() != own.size() && !theirs.empty()) {
      TResultField* at = theirs.size() > own.size() ? theirs[own.size()] : theirs.back();
      verifier.Error(at->Expression.get(),
                     "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must "
                     "match");
    }
    const bool distinctMerge = member->SetOperation == soUnion || member->SetOperation == soIntersect ||
                               member->SetOperation == soExcept;
    for (size_t i = 0; i < own.size() && i < theirs.size(); ++i) {
      if (distinctMerge && IsBlobType(own[i]->ResultType))
        verifier.Error(own[i]->Expression.get(),
                       "You cannot perform a UNION, INTERSECT, or EXCEPT operation without the ALL clause on "
                       "queries containing BLOB columns");
      const bool ownBlob = IsBlobType(own[i]->ResultType);
      const bool theirBlob = IsBlobType(theirs[i]->ResultType);
      // Just one side is a BLOB here, so the other side is checked against a set that holds only
      // dtBlob, which places the error on the column that is not one.
      if (ownBlob != theirBlob)
        verifier.CheckTypes(ownBlob ? theirs[i]->Expression.get() : own[i]->Expression.get(), MakeTypeSet({dtBlob}),
                            ~TTypeSet(), false);
      verifier.CheckComparable(own[i]->Expression.get(), theirs[i]->Expression.get(), true);
    }
  }
}

// ---- clause checks ---------------------------------------------------------------------------

namespace {

template <typename Item>
void CheckClauseItems(TDataQuery& query, std::vector<std::unique_ptr<Item>>& items, const std::string& clause) {
  TExpressionVerifier& verifier = query.Verifier();
  if (items.size() > static_cast<size_t>(kMaxClauseColumns))
    verifier.Error(items[kMaxClauseColumns]->Expression.get(),
                   "Maximum number of " + clause + " columns (" + Limit(kMaxClauseColumns) + ") exceeded");
  for (auto& item : items) {
    TExpToken* expression = item->Expression.get();
    if (expression && expression->Kind == kindConstant) {
      if (item->ColumnNumber < 1 || item->ColumnNumber > static_cast<int32_t>(query.ResultFields.size()))
        verifier.ErrorExpected(expression, "column number");
      if (IsBlobType(query.ResultFields[static_cast<size_t>(item->ColumnNumber - 1)]->ResultType))
        verifier.Error(expression, "Invalid " + clause + " BLOB column number");
    } else {
      int number = 0;
      // With false, an aggregate column is not found by its source field but still by its result
      // name. For SUM(Qty) AS Total, an unqualified Total matches and Qty does not.
      TResultField* column = query.FindResultColumn(false, item->ColumnName, number, item->TableAlias);
      if (!column) verifier.ErrorExpected(expression, "column name");
      if (IsBlobType(column->ResultType)) verifier.Error(expression, "Invalid " + clause + " BLOB column name");
      item->ColumnNumber = number;
    }
  }
}

}  // namespace

void TDataQuery::CheckOrderBy() { CheckClauseItems(*this, OrderByFields, "ORDER BY"); }

void TDataQuery::CheckGroupBy() { CheckClauseItems(*this, GroupByFields, "GROUP BY"); }

void TDataQuery::CheckDistinct() {
  TExpressionVerifier& verifier = Verifier();
  // Indexing at the limit is valid because hidden columns stand last, so more visible columns than
  // the limit means that a visible one is at that index.
  if (VisibleColumnCount() > kMaxClauseColumns)
    verifier.Error(ResultFields[kMaxClauseColumns]->Expression.get(),
                   "Maximum number of DISTINCT columns (" + Limit(kMaxClauseColumns) + ") exceeded");
  for (const auto& field : ResultFields)
    if (!field->HiddenAggregate && IsBlobType(field->ResultType))
      verifier.Error(field->Expression.get(), "Invalid DISTINCT BLOB column");
}

// Replaces each aggregate in the condition with a reference to the result column that has the same
// expression. Hidden columns are searched too, so HAVING SUM(Qty) > 10 can use the one made for
// SUM(Qty) / 2 in the select list. The walk does not descend into a replaced node, whose arguments
// are freed.
void TDataQuery::RewriteHaving() {
  std::vector<TExpToken*> pending{HavingCondition.get()};
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    if (!node) continue;
    if (!IsAggregateNode(node)) {
      pending.push_back(node->Left);
      pending.push_back(node->Right);
      for (TExpToken* argument : node->Arguments) pending.push_back(argument);
      continue;
    }
    TResultField* column = FindColumnForExpression(node);
    if (!column) Verifier().Error(node, "Expression in HAVING clause not found in source columns");
    for (TExpToken*& argument : node->Arguments) FreeExpression(argument);
    node->Arguments.clear();
    node->Kind = kindColumn;
    node->Operator = 0;
    node->Name = column->ColumnName;
    node->TableName.clear();
    node->FieldNumber = column->ResultFieldNumber;
    node->Source = nullptr;
    node->DataType = column->ResultType;
    node->SubType = column->ResultSubtype;
    node->DataSize = column->ResultSize;
    node->Scale = column->ResultScale;
  }
}

// Accepts a single COUNT(*), or a MIN or MAX of a plain field that leads an index, from one table
// without sub-queries. Conditions and grouping are not examined here. ShortcutIndexNumber is set
// only in the MIN and MAX case.
bool TDataQuery::CanUseAggregateShortcut() {
  if (!SubQueries.empty() || SourceTables.size() != 1 || ResultFields.size() != 1) return false;
  const TResultField& field = *ResultFields[0];
  if (field.CountStar) return true;
  if ((field.Aggregate != agMin && field.Aggregate != agMax) || field.Calculated || field.SourceFieldNumber < 1)
    return false;
  const TCursorTableFiles& cursor = TableFilesOf(*SourceTables[0]->Cursor);
  for (int slot = 0; slot <= cursor.GetIndexCount(); ++slot) {
    const TIndexDefinition& index = cursor.GetIndexDef(slot);
    // Only the first key field is ordered over the whole index: one on City, Name can serve
    // MIN(City) but not MIN(Name). The first suitable slot is taken.
    if (index.KeyFieldCount > 0 && index.FieldNumbers[0] == field.SourceFieldNumber && !index.FullText) {
      ShortcutIndexNumber = static_cast<uint8_t>(slot);
      return true;
    }
  }
  return false;
}

// ---- lookups ------------------------------------------------------------------------------------

TResultField* TDataQuery::FindResultColumn(bool includeAggregates, const std::string& name, int& number,
                                           const std::string& tableAlias) const {
  for (const auto& field : ResultFields) {
    const bool allowed = includeAggregates || field->Aggregate == agNone;
    bool match;
    if (!tableAlias.empty())
      match = allowed && SameName(field->TableAlias, tableAlias) && SameName(field->SourceColumnName, name);
    else
      match = (allowed && SameName(field->SourceColumnName, name)) || SameName(field->ColumnName, name);
    if (match) {
      number = field->ResultFieldNumber;
      return field.get();
    }
  }
  return nullptr;
}

TResultField* TDataQuery::FindColumnForExpression(const TExpToken* expression) const {
  for (const auto& field : ResultFields)
    if (field->Expression && SameExpression(field->Expression.get(), expression)) return field.get();
  return nullptr;
}

TSourceTable* TDataQuery::FindSourceTable(const std::string& tableAlias) const {
  if (tableAlias.empty()) return FirstSourceTable();
  for (const auto& table : SourceTables)
    if (SameName(table->AliasName, tableAlias)) return table.get();
  return nullptr;
}

// Without an alias, the first table in SourceTables that has the field wins, and a name found in
// several tables is not reported. For a star or an allowed empty name, fieldNumber stays 0
// although a table is returned, so callers must test the pointer and not the number.
TSourceTable* TDataQuery::FindSourceTableOfField(const std::string& tableAlias, const std::string& fieldName,
                                                 int& fieldNumber, bool allowEmpty, int hint) const {
  fieldNumber = 0;
  const bool anyField = fieldName == "*" || (allowEmpty && fieldName.empty());
  if (!tableAlias.empty()) {
    TSourceTable* table = FindSourceTable(tableAlias);
    if (!table || anyField) return table;
    fieldNumber = table->FieldNumber(fieldName, hint);
    return fieldNumber > 0 ? table : nullptr;
  }
  if (anyField) return FirstSourceTable();
  for (const auto& table : SourceTables) {
    fieldNumber = table->FieldNumber(fieldName, hint);
    if (fieldNumber > 0) return table.get();
  }
  return nullptr;
}

}  // namespace korvex
