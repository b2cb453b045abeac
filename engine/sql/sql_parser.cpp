// The statement parser: recognises the statement kind by its first words and
// runs the clause parsers of that kind over the statement's expression
// parser, filling the query's members and clause lists.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/expressions/exp_errors.h"
#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/expression_parser.h"
#include "engine/expressions/expression_verifier.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/values/literal_texts.h"
#include "engine/values/locale_compare.h"
#include "engine/values/path_names.h"
#include "engine/values/text_primitives.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace korvex {

namespace {

// Words that end a bare correlation name after a table, by place. FULL is
// among them everywhere so that "a FULL JOIN b" is refused instead of read
// as a table with the correlation name FULL, and JOINOPTIMIZECOSTS so that
// the clause is not swallowed as a correlation name.
const char* const kSelectFollowers[] = {"EXCLUSIVE", "LEFT",   "RIGHT",          "INNER",     "JOIN",
                                        "WHERE",     "ORDER",  "GROUP",          "HAVING",    "TOP",
                                        "RANGE",     "ENCRYPTED", "LOCALE",      "NOJOINOPTIMIZE", "UNION",
                                        "INTERSECT", "EXCEPT", "FULL",           "JOINOPTIMIZECOSTS", nullptr};
// Holds COMMIT on top of the SELECT words, because the INSERT's own commit clause follows its
// source: in "INSERT INTO a SELECT * FROM b COMMIT FLUSH" the word would otherwise become the
// correlation name of b.
const char* const kInsertSourceFollowers[] = {
    "EXCLUSIVE", "LEFT",   "RIGHT",  "INNER",          "JOIN",  "WHERE",     "ORDER",  "GROUP",
    "HAVING",    "TOP",    "RANGE",  "ENCRYPTED",      "LOCALE", "NOJOINOPTIMIZE", "UNION", "INTERSECT",
    "EXCEPT",    "COMMIT", "FULL",   "JOINOPTIMIZECOSTS", nullptr};
// After a joined table the condition must follow, so ON is the word to stop at.
const char* const kJoinFollowers[] = {"EXCLUSIVE", "ON", nullptr};
const char* const kInsertFollowers[] = {"EXCLUSIVE", "VALUES", "SELECT", nullptr};
const char* const kUpdateFollowers[] = {"EXCLUSIVE", "SET", nullptr};
// Shared by DELETE and by the FROM of an UPDATE. COMMIT is listed because both statements can end
// in a commit clause.
const char* const kChangeFromFollowers[] = {"EXCLUSIVE", "LEFT",           "RIGHT",             "INNER",
                                            "JOIN",      "WHERE",          "COMMIT",            "NOJOINOPTIMIZE",
                                            "FULL",      "JOINOPTIMIZECOSTS", nullptr};
// Words where a column definition of CREATE TABLE cannot start.
const char* const kColumnListEnd[] = {"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE", "TEXT",
                                      "DESCRIPTION", "BLOB",   "LOCALE", "ENCRYPTED", "USER", nullptr};
// Words after a REDEFINE column that are no new column name.
const char* const kRedefineStops[] = {"AT",      "DESCRIPTION", "NOT",     "NULLABLE", "DEFAULT", "MIN",
                                      "MINIMUM", "MAX",         "MAXIMUM", "CHARCASE", "COMPRESS", "TEXT",
                                      "STOP",    "SPACE",       "INCLUDE", "INDEX",    "BLOB",    "LOCALE",
                                      "ENCRYPTED", "USER",      "LAST",    "NOBACKUP", nullptr};
// The key clause reads [CONSTRAINT name] [UNIQUE] [NOCASE] PRIMARY KEY, and since the leading
// parts are optional, any of these four words can open it.
const char* const kPrimaryKeyStarts[] = {"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE", nullptr};

// Parse flags of the clauses.
constexpr uint8_t kSelectItemFlags = pfAggregates | pfStar | pfPredicates | pfParameters | pfQualified;
// Of the flag sets here, only this one and the HAVING set built on it hold pfSubQueries, so a
// value or select item is parsed without that flag.
constexpr uint8_t kConditionFlags = pfPredicates | pfParameters | pfSubQueries | pfQualified;
constexpr uint8_t kHavingFlags = kConditionFlags | pfAggregates;
constexpr uint8_t kInsertValueFlags = pfPredicates | pfParameters;
constexpr uint8_t kUpdateValueFlags = pfPredicates | pfParameters | pfQualified;

// The lists carry no length: the loop stops at the closing nullptr, which every list passed here
// must have.
bool IsAnyKeyword(const TExpressionParser& parser, const char* const* words) {
  for (; *words; ++words)
    if (parser.IsKeyword(*words)) return true;
  return false;
}

std::string UpperText(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char above 127 can have.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A missing node, a NULL, a value of another type and an empty string all give an empty text, so
// callers cannot tell them apart. The length is bounded by DataSize in case no zero byte ends the
// value.
std::string ConstantText(const TExpToken* node) {
  if (!node || node->IsNull || node->DataType != dtString || !node->Value()) return std::string();
  return std::string(reinterpret_cast<const char*>(node->Value()),
                     strnlen(reinterpret_cast<const char*>(node->Value()), static_cast<size_t>(node->DataSize)));
}

// A parser's Query link that is put back when the scope ends, also on a raise.
class CurrentQueryScope {
 public:
  CurrentQueryScope(TExpressionParser& parser, TDataQuery* query) : parser_(parser), saved_(parser.Query) {
    parser_.Query = query;
  }
  ~CurrentQueryScope() { parser_.Query = saved_; }
  CurrentQueryScope(const CurrentQueryScope&) = delete;
  CurrentQueryScope& operator=(const CurrentQueryScope&) = delete;

 private:
  TExpressionParser& parser_;
  void* saved_;
};

// The same for the statement mark of a nested statement.
class StatementMarkScope {
 public:
  // ParseStatement moves the mark to its own first word and reads its text from there at the end.
  // Without putting the mark back, an outer query's StatementText would start at the last query
  // nested in it.
  explicit StatementMarkScope(TExpressionParser& parser) : parser_(parser), saved_(parser.StatementMark()) {}
  ~StatementMarkScope() { parser_.RestoreStatementMark(saved_); }
  StatementMarkScope(const StatementMarkScope&) = delete;
  StatementMarkScope& operator=(const StatementMarkScope&) = delete;

 private:
  TExpressionParser& parser_;
  size_t saved_;
};

int32_t ReadInteger(TExpressionParser& parser) {
  int32_t value = 0;
  // A number too large for 32 bits fails the conversion and raises the same error as a token of
  // another type. As everywhere in this parser, the lines after a check rely on the error call not
  // returning.
  if (!parser.IsTokenType(tokInteger) || !TryStrToInt(parser.TokenText(), value)) parser.ErrorExpected("Integer", false);
  parser.NextToken();
  return value;
}

}  // namespace

// ---- statement ---------------------------------------------------------------------

void TParsedQuery::ParseStatement(TDataQuery* parentQuery) {
  // A query that has been executed keeps its members; parsing again would append to its clause
  // lists.
  if (AsQuery()->Executed) return;
  TExpressionParser& p = Parser();
  ParentQuery = parentQuery;
  // The outermost query has level 0 and each nested one is a level deeper than its parent, so
  // level 32 is still accepted and 33 raises. Members of one UNION chain are all children of the
  // first query and share a level.
  NestingLevel = parentQuery ? parentQuery->NestingLevel + 1 : 0;
  if (NestingLevel > kMaxQueryNesting) p.ErrorMessage("Queries nested too deeply");
  // Only a SELECT may stand in parentheses. The marks are set after the parenthesis so that the
  // query's text starts at SELECT, and Parenthesised makes ParseSelect ask for the closing one.
  if (p.IsTokenType('(')) {
    p.NextToken();
    p.MarkStatementStart();
    p.MarkExpressionStart();
    Parenthesised = true;
    if (!p.IsKeyword("SELECT")) p.ErrorExpected("SELECT", false);
    StatementKind = skSelect;
  } else {
    p.MarkStatementStart();
    p.MarkExpressionStart();
    if (p.IsKeyword("SELECT")) {
      StatementKind = skSelect;
    } else if (p.IsKeyword("INSERT")) {
      StatementKind = skInsert;
    } else if (p.IsKeyword("UPDATE")) {
      StatementKind = skUpdate;
    } else if (p.IsKeyword("DELETE")) {
      StatementKind = skDelete;
    } else if (p.IsKeyword("CREATE")) {
      // Each branch leaves the last word it recognised as the current token, and the single
      // NextToken after the whole chain steps past it. For CREATE UNIQUE and CREATE NOCASE that
      // word is the option, so INDEX is still unread when ParseCreateIndex starts.
      p.NextToken();
      if (p.IsKeyword("TABLE")) {
        StatementKind = skCreateTable;
      } else if (p.IsKeyword("INDEX")) {
        StatementKind = skCreateIndex;
      } else if (p.IsKeyword("UNIQUE")) {
        StatementKind = skCreateIndex;
        IndexUnique = true;
      } else if (p.IsKeyword("NOCASE")) {
        StatementKind = skCreateIndex;
        IndexNoCase = true;
      } else {
        p.ErrorExpected("TABLE, INDEX, UNIQUE, or NOCASE", false);
      }
    } else if (p.IsKeyword("DROP")) {
      p.NextToken();
      if (p.IsKeyword("TABLE"))
        StatementKind = skDropTable;
      else if (p.IsKeyword("INDEX"))
        StatementKind = skDropIndex;
      else
        p.ErrorExpected("TABLE or INDEX", false);
    } else if (p.IsKeyword("START")) {
      p.NextToken();
      if (!p.IsKeyword("TRANSACTION")) p.ErrorExpected("TRANSACTION", false);
      StatementKind = skStartTransaction;
    } else if (p.IsKeyword("ROLLBACK")) {
      StatementKind = skRollback;
    } else if (p.IsKeyword("COMMIT")) {
      StatementKind = skCommit;
    } else {
      static const struct {
        const char* word;
        uint8_t kind;
      } kTableWords[] = {{"ALTER", skAlterTable},     {"EMPTY", skEmptyTable},     {"OPTIMIZE", skOptimizeTable},
                         {"EXPORT", skExportTable},   {"IMPORT", skImportTable},   {"VERIFY", skVerifyTable},
                         {"REPAIR", skRepairTable},   {"UPGRADE", skUpgradeTable}, {"RENAME", skRenameTable}};
      // The words differ, so at most one entry matches. An unknown first word leaves StatementKind
      // at its initial 0, which is what raises the error below.
      for (const auto& entry : kTableWords)
        if (p.IsKeyword(entry.word)) StatementKind = entry.kind;
      if (StatementKind == 0)
        p.ErrorExpected(
            "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, "
            "REPAIR, UPGRADE, START, ROLLBACK, or COMMIT",
            false);
      p.NextToken();
      p.CheckKeyword("TABLE");
    }
  }
  p.NextToken();
  // The expression mark still stands at the statement's first word, so the text covers the words
  // read so far: "create table" becomes "CREATE TABLE SQL statement" in later messages.
  Statement->SetErrorContext(UpperText(p.GetExpressionText()) + " SQL statement");

  switch (StatementKind) {
    case skSelect:
      ParseSelect();
      break;
    case skInsert:
      ParseInsert();
      break;
    case skUpdate:
      ParseUpdate();
      break;
    case skDelete:
      ParseDelete();
      break;
    case skCreateTable:
      ParseCreateTable();
      break;
    case skCreateIndex:
      ParseCreateIndex();
      break;
    case skAlterTable:
      ParseAlterTable();
      break;
    case skStartTransaction:
      ParseStartTransaction();
      break;
    case skRollback:
    case skCommit:
      ParseTransactionEnd();
      break;
    // The remaining kinds share one layout, an optional IF EXISTS and a table name, and differ
    // only in what follows it.
    default:
      ParseMaintenance();
      break;
  }
  // Taken last, when the clause parsers have moved past everything that belongs to this query.
  StatementText = p.GetStatementText();
}

// ---- common pieces -------------------------------------------------------------------

std::string TParsedQuery::ParseTableName() {
  TExpressionParser& p = Parser();
  if (!p.IsIdentifier()) p.ErrorExpected("table name", false);
  std::string name = TrimName(p.TokenString());
  p.NextToken();
  // One backslash may join two names, as in sales\orders; each part is trimmed and the result is
  // kept as one name. A second backslash is left unread for the caller's next check to refuse.
  if (p.IsTokenType('\\')) {
    p.NextToken();
    if (!p.IsIdentifier()) p.ErrorExpected("table name", false);
    name += "\\" + TrimName(p.TokenString());
    p.NextToken();
  }
  // The limit covers the joined name, not each part.
  return name.substr(0, 255);
}

void TParsedQuery::ParseEndOfStatement() {
  TExpressionParser& p = Parser();
  // The semicolon is optional, but nothing may follow it.
  p.SkipTokenType(';');
  if (!p.IsTokenType(tokEnd)) p.ErrorExpected("end of statement", false);
}

int TParsedQuery::ParseOpenParentheses() {
  TExpressionParser& p = Parser();
  // The caller hands this count to ParseJoins, which matches the closing parentheses against it.
  int count = 0;
  while (p.SkipTokenType('(')) ++count;
  return count;
}

bool TParsedQuery::IsFollower(const char* const* followers) const { return IsAnyKeyword(Parser(), followers); }

TSourceTable* TParsedQuery::AddSourceTable(bool positioned) {
  TExpressionParser& p = Parser();
  auto table = std::make_unique<TSourceTable>(AsQuery());
  // Numbers start at 1 and follow the order of the tables in the text, since the size is read
  // before the table is appended.
  table->Number = static_cast<uint16_t>(SourceTables.size() + 1);
  // Callers come here before reading the name, so the position is that of the name's first token.
  // Without the flag Line and Column keep their defaults.
  if (positioned) {
    table->Line = p.TokenLine();
    table->Column = p.TokenColumn();
  }
  SourceTables.push_back(std::move(table));
  // The pointer stays good while more tables are added, because the vector moves its unique_ptrs
  // and not the tables.
  return SourceTables.back().get();
}

void TParsedQuery::ParseCorrelation(TSourceTable& table, const char* const* followers) {
  TExpressionParser& p = Parser();
  // After AS the next word is taken as the name even if it is a follower word. Without AS a
  // follower word means there is no correlation name: "a LEFT JOIN b" leaves LEFT for ParseJoins.
  if (p.IsKeyword("AS")) {
    p.NextToken();
    if (!p.IsIdentifier()) p.ErrorExpected("table correlation name", false);
  } else if (!p.IsIdentifier() || IsFollower(followers)) {
    return;
  }
  table.SetAliasName(TrimName(p.TokenString()).substr(0, 255));
  p.NextToken();
}

TSourceTable* TParsedQuery::ParseFromItem(const char* const* followers, bool positioned) {
  TExpressionParser& p = Parser();
  // Parentheses are counted ahead of the first table only, as in ((a JOIN b ON ...) JOIN c ON
  // ...), where open is 2 before a is read.
  int open = ParseOpenParentheses();
  TSourceTable* table = AddSourceTable(positioned);
  table->SetTableName(ParseTableName());
  ParseCorrelation(*table, followers);
  if (p.IsKeyword("EXCLUSIVE")) {
    table->Exclusive = true;
    p.NextToken();
  }
  CheckDuplicateAlias(table->AliasName, table);
  ParseJoins(open);
  return table;
}

// Reads joins until a word that starts none. The count is shared by reference with the caller and
// lowered as groups close.
void TParsedQuery::ParseJoins(int& openParentheses) {
  TExpressionParser& p = Parser();
  bool joined = false;
  for (;;) {
    // No full outer join exists: refuse the word instead of reading past it.
    if (p.IsKeyword("FULL")) p.ErrorInvalid(false);
    uint8_t kind = jkInner;
    if (p.IsKeyword("JOIN")) {
      p.NextToken();
    } else if (p.IsKeyword("INNER") || p.IsKeyword("LEFT") || p.IsKeyword("RIGHT")) {
      kind = p.IsKeyword("INNER") ? jkInner : p.IsKeyword("LEFT") ? jkLeftOuter : jkRightOuter;
      p.NextToken();
      // OUTER is optional and only taken after LEFT or RIGHT; "INNER OUTER JOIN" fails at the
      // check for JOIN.
      if (kind != jkInner && p.IsKeyword("OUTER")) p.NextToken();
      p.CheckKeyword("JOIN");
      p.NextToken();
    } else {
      break;
    }
    joined = true;
    // The table is added and named before its ON condition is parsed, so it is already among
    // SourceTables while the condition is read.
    TSourceTable* table = AddSourceTable(true);
    table->SetTableName(ParseTableName());
    ParseCorrelation(*table, kJoinFollowers);
    if (p.IsKeyword("EXCLUSIVE")) {
      table->Exclusive = true;
      p.NextToken();
    }
    CheckDuplicateAlias(table->AliasName, table);
    p.CheckKeyword("ON");
    p.NextToken();
    ExpressionPtr condition = ParseJoinConditionExpression();
    HasJoins = true;
    JoinExpressions.push_back(std::make_unique<TJoinExpression>(AsQuery(), kind, std::move(condition), table));
    // A closing parenthesis is taken only after a join condition and only while one is open. In
    // ((a JOIN b ON ...) JOIN c ON ...) the count goes from 2 to 1 after b and to 0 after c. With
    // a count of 0 the parenthesis is left alone, because it may end the enclosing sub-query,
    // which ParseSelect checks.
    while (openParentheses > 0 && p.IsTokenType(')')) {
      p.NextToken();
      --openParentheses;
    }
  }
  if (joined && openParentheses > 0) p.ErrorExpectedChar(')');
}

void TParsedQuery::ParseWhere() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("WHERE")) return;
  p.NextToken();
  HasWhere = true;
  WhereCondition = ParseWhereExpression(false);
}

void TParsedQuery::ParseGroupBy() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("GROUP")) return;
  p.NextToken();
  p.CheckKeyword("BY");
  p.NextToken();
  HasGroupBy = true;
  do {
    // The item joins the list only once it is parsed; if parsing raises, the unique_ptr frees the
    // unfinished one.
    auto item = std::make_unique<TGroupByField>(AsQuery());
    ParseGroupByItem(*item);
    GroupByFields.push_back(std::move(item));
  } while (p.SkipTokenType(','));
}

void TParsedQuery::ParseHaving() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("HAVING")) return;
  p.NextToken();
  HasHaving = true;
  HavingCondition = ParseHavingExpression();
}

void TParsedQuery::ParseOrderBy() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("ORDER")) return;
  p.NextToken();
  p.CheckKeyword("BY");
  p.NextToken();
  // ParseSelect gives a sub-query without ORDER BY an order of its own, and a written one can
  // still follow after set operations. The made-up item is dropped here, or the written fields
  // would only sort within column 1.
  if (ImplicitOrderBy) {
    OrderByFields.clear();
    ImplicitOrderBy = false;
  }
  HasOrderBy = true;
  do {
    auto item = std::make_unique<TOrderByField>(AsQuery());
    ParseOrderByItem(*item);
    OrderByFields.push_back(std::move(item));
  } while (p.SkipTokenType(','));
  // NOCASE stands after the last item and sets one flag for the whole list.
  if (p.IsKeyword("NOCASE")) {
    OrderByNoCase = true;
    p.NextToken();
  }
}

void TParsedQuery::ParseLocale() {
  TExpressionParser& p = Parser();
  TDataEngine& engine = Session().Engine();
  p.NextToken();
  // Two forms are read: LOCALE CODE with a number, and LOCALE with a name. The word CODE always
  // selects the first.
  if (p.IsKeyword("CODE")) {
    p.NextToken();
    int32_t code = 0;
    // The tests run in order: the code must be a number and not negative before it is cast to
    // unsigned and looked up.
    if (!p.IsTokenType(tokInteger) || !TryStrToInt(p.TokenText(), code) || code < 0 ||
        !engine.IsLocaleSupported(static_cast<uint32_t>(code)))
      p.ErrorExpected("locale code", false);
    LocaleId = static_cast<uint32_t>(code);
  } else {
    if (!p.IsIdentifier() || !engine.LocaleExists(TrimName(p.TokenString()))) p.ErrorExpected("locale constant", false);
    LocaleId = engine.FindLocaleByName(TrimName(p.TokenString()));
  }
  LocaleGiven = true;
  p.NextToken();
}

void TParsedQuery::ParseEncryptedWith() {
  TExpressionParser& p = Parser();
  p.NextToken();
  p.CheckKeyword("WITH");
  p.NextToken();
  if (!p.IsStringLiteral()) p.ErrorExpected("String", false);
  Password = p.TokenString().substr(0, 255);
  // An empty string leaves Encrypted false while EncryptionGiven is still set, so "written without
  // a password" can be told from "not written".
  Encrypted = !Password.empty();
  EncryptionGiven = true;
  p.NextToken();
}

void TParsedQuery::ParseTrailingClauses() {
  TExpressionParser& p = Parser();
  // The clauses are optional but have a fixed order: TOP, LOCALE, ENCRYPTED, then the join
  // options. One written out of order is not picked up here and stays as the current token for the
  // caller's next check.
  if (p.IsKeyword("TOP")) {
    p.NextToken();
    TopCount = ReadInteger(p);
  }
  if (p.IsKeyword("LOCALE")) ParseLocale();
  if (p.IsKeyword("ENCRYPTED")) ParseEncryptedWith();
  ParseJoinOptimizeOptions();
}

void TParsedQuery::ParseCommitClause() {
  TExpressionParser& p = Parser();
  if (!p.IsKeyword("COMMIT")) return;
  p.NextToken();
  // Accepted are COMMIT INTERVAL n, the same with FLUSH after it, and COMMIT FLUSH. COMMIT alone
  // is refused, as is FLUSH before INTERVAL, which leaves INTERVAL unread.
  if (p.IsKeyword("INTERVAL")) {
    p.NextToken();
    CommitInterval = ReadInteger(p);
    CommitIntervalGiven = true;
    if (p.IsKeyword("FLUSH")) {
      CommitFlush = true;
      p.NextToken();
    }
  } else if (p.IsKeyword("FLUSH")) {
    CommitFlush = true;
    p.NextToken();
  } else {
    p.ErrorExpected("INTERVAL and/or FLUSH", false);
  }
}

bool TParsedQuery::ParseIfExists() {
  TExpressionParser& p = Parser();
  // Without IF nothing is consumed, so callers can try this anywhere. Once IF is read there is no
  // way back to treating it as a name, and EXISTS must follow.
  if (!p.IsKeyword("IF")) return false;
  p.NextToken();
  p.CheckKeyword("EXISTS");
  p.NextToken();
  return true;
}

bool TParsedQuery::ParseIfNotExists() {
  TExpressionParser& p = Parser();
  // As in ParseIfExists, only a missing IF is a quiet false; a half-written clause raises.
  if (!p.IsKeyword("IF")) return false;
  p.NextToken();
  p.CheckKeyword("NOT");
  p.NextToken();
  p.CheckKeyword("EXISTS");
  p.NextToken();
  return true;
}

// The constant is kept as text and not converted here. mode picks the wording of the error from
// kWhat and must be 0, 1 or 2, as ParseColumnOptions passes it.
std::string TParsedQuery::ParseDefaultConstant(int mode) {
  static const char* const kWhat[] = {"default expression", "minimum expression", "maximum expression"};
  static const char* const kWords[] = {"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_GUID",
                                       "TRUE",         "FALSE",        nullptr};
  TExpressionParser& p = Parser();
  std::string sign;
  if (p.IsTokenType('-') || p.IsTokenType('+')) {
    sign = p.TokenText();
    p.NextToken();
    if (p.IsTokenType(tokEnd)) p.ErrorExpected(kWhat[mode], false);
  } else if (!IsAnyKeyword(p, kWords) && !p.IsStringLiteral() && !p.IsTokenType(tokInteger) &&
             !p.IsTokenType(tokReal)) {
    p.ErrorExpected(kWhat[mode], false);
  }
  // The sign is a token of its own and is joined to the number without the blanks between them, so
  // "- 5" is stored as "-5".
  std::string text = sign + (p.IsStringLiteral() ? p.TokenString() : p.TokenText());
  p.NextToken();
  return text.substr(0, 255);
}

// ---- SELECT --------------------------------------------------------------------------

void TParsedQuery::ParseSelect() {
  TExpressionParser& p = Parser();
  // @@IDENTITY arrives as two '@' tokens and a word. This form has no FROM, so the method returns
  // before any result field or source table is made.
  if (p.IsTokenType('@')) {
    p.NextToken();
    p.ExpectTokenType('@');
    p.CheckKeyword("IDENTITY");
    p.NextToken();
    SelectIdentity = true;
    if (Parenthesised) p.ExpectTokenType(')');
    // Only an outermost statement must reach the end of the text; for a nested query or a set
    // member the rest belongs to the query around it.
    if (QueryRole == qrStatement && SetOperation == soNone) ParseEndOfStatement();
    return;
  }
  // ALL names the default, so it is skipped without setting anything.
  if (p.IsKeyword("ALL")) p.NextToken();
  if (p.IsKeyword("DISTINCT")) {
    Distinct = true;
    p.NextToken();
  }
  do {
    auto field = std::make_unique<TResultField>(AsQuery());
    ParseSelectItem(*field);
    ResultFields.push_back(std::move(field));
  } while (p.SkipTokenType(','));
  // True only for a lone, unqualified star: "SELECT *, a", "SELECT t.*" and "SELECT COUNT(*)" all
  // leave it false.
  SelectAll = ResultFields.size() == 1 && ResultFields[0]->SourceColumnName == "*" &&
              ResultFields[0]->TableAlias.empty() && ResultFields[0]->Aggregate == agNone;
  if (p.IsKeyword("INTO")) {
    // Later members of a UNION have SetOperation set, so INTO can stand in the first SELECT but
    // not in them.
    if (QueryRole != qrStatement || SetOperation != soNone) p.ErrorInvalid(false);
    p.NextToken();
    TargetTableName = ParseTableName();
  }
  p.CheckKeyword("FROM");
  p.NextToken();
  // QueryRole must be set before ParseStatement is called, because it chooses the words that may
  // not become a correlation name.
  const char* const* followers = QueryRole == qrInsertSource ? kInsertSourceFollowers : kSelectFollowers;
  ParseFromItem(followers, true);
  ParseMoreFromItems(followers, true);
  ParseWhere();
  ParseGroupBy();
  ParseHaving();
  // A member leaves ORDER BY unread, since in "SELECT a FROM t UNION SELECT a FROM u ORDER BY a"
  // the order applies to the combined rows. ParseSetOperations of the first query reads it after
  // the last member.
  const bool member = SetOperation != soNone;
  if (!member) {
    ParseOrderBy();
    if (!HasOrderBy && QueryRole == qrSubQuery) {
      // A sub-query's rows are kept in the order of its first column.
      auto item = std::make_unique<TOrderByField>(AsQuery());
      // Builds the item that a written "ORDER BY 1" stands for: an integer constant with the
      // column number 1. SetDataSize comes before the copy, because Value must have room for the
      // four bytes.
      item->Expression = NewExpressionNode();
      item->Expression->Kind = kindConstant;
      item->Expression->DataType = dtInteger;
      item->Expression->SetDataSize(4);
      const int32_t one = 1;
      std::memcpy(item->Expression->Value(), &one, sizeof one);
      item->Expression->Text = "1";
      item->Expression->Query = AsQuery();
      item->ColumnNumber = 1;
      item->Text = "1";
      OrderByFields.push_back(std::move(item));
      HasOrderBy = true;
      // Marks the order as made up, which lets set operations still follow and a written ORDER BY
      // replace it.
      ImplicitOrderBy = true;
      OrderByNoCase = false;
    }
  }
  ParseTrailingClauses();
  // The closing parenthesis comes before any set operation, so in "(SELECT ...) UNION ..." the
  // UNION lies outside it.
  if (Parenthesised) p.ExpectTokenType(')');
  if (member) return;
  // After a written ORDER BY no set operation is read, and a UNION there fails at the
  // end-of-statement check of an outermost query.
  if (!HasOrderBy || ImplicitOrderBy) ParseSetOperations();
  if (QueryRole == qrStatement) ParseEndOfStatement();
}

void TParsedQuery::ParseSetOperations() {
  TExpressionParser& p = Parser();
  bool any = false;
  // Members are collected in one flat list, left to right: "a UNION b EXCEPT c" gives the query a
  // the two members b and c, with no precedence between the operations.
  while (p.IsKeyword("UNION") || p.IsKeyword("INTERSECT") || p.IsKeyword("EXCEPT")) {
    uint8_t operation = p.IsKeyword("UNION") ? soUnion : p.IsKeyword("INTERSECT") ? soIntersect : soExcept;
    p.NextToken();
    if (p.IsKeyword("ALL")) {
      // Relies on the numbering of the set operations, where each ALL form directly follows its
      // plain one: soUnion 1 becomes soUnionAll 2, soIntersect 3 becomes 4, soExcept 5 becomes 6.
      ++operation;
      p.NextToken();
    } else if (p.IsKeyword("DISTINCT")) {
      p.NextToken();
    }
    auto member = std::make_unique<TDataQuery>(Statement);
    member->RequestLive = true;
    // Has to be set before the member is parsed: ParseSelect tells by it that this is a member and
    // leaves ORDER BY, further set operations and the end of the text to this query.
    member->SetOperation = operation;
    TDataQuery* raw = member.get();
    // Ownership passes to this query before parsing, so a raise in the middle leaves no loose
    // member; raw is used from here on.
    AddSetQuery(std::move(member));
    {
      // The inner block ends both scopes before the next word is read, so what follows the member
      // is parsed for this query again.
      CurrentQueryScope scope(p, raw);
      StatementMarkScope mark(p);
      raw->ParseStatement(AsQuery());
    }
    any = true;
  }
  if (!any) return;
  // Read only after at least one member, since otherwise ParseSelect has already had its turn at
  // these clauses. They apply to this first query, which stands for the combined result.
  ParseOrderBy();
  ParseTrailingClauses();
}

// ---- INSERT, UPDATE, DELETE -------------------------------------------------------------

void TParsedQuery::ParseInsert() {
  TExpressionParser& p = Parser();
  RequestLive = true;
  p.CheckKeyword("INTO");
  p.NextToken();
  TSourceTable* target = AddSourceTable(true);
  target->SetTableName(ParseTableName());
  ParseCorrelation(*target, kInsertFollowers);
  if (p.IsKeyword("EXCLUSIVE")) {
    target->Exclusive = true;
    p.NextToken();
  }
  CheckDuplicateAlias(target->AliasName, target);
  // Stands in for a missing column list, as in "INSERT INTO t VALUES (1, 2)": a single update
  // field named "*" is added in place of the named ones.
  auto allColumns = [this, &p]() {
    auto field = std::make_unique<TUpdateField>(AsQuery());
    field->ColumnName = "*";
    field->Text = "*";
    p.SaveTokenPosition();
    field->Expression = p.NewToken();
    field->Expression->Kind = kindColumn;
    field->Expression->Name = "*";
    field->Expression->Text = "*";
    UpdateFields.push_back(std::move(field));
  };
  if (p.SkipTokenType('(')) {
    if (p.IsKeyword("SELECT")) {
      allColumns();
    } else {
      do {
        auto field = std::make_unique<TUpdateField>(AsQuery());
        ParseUpdateField(*field);
        UpdateFields.push_back(std::move(field));
      } while (p.SkipTokenType(','));
      p.ExpectTokenType(')');
    }
  } else {
    allColumns();
  }
  if (p.IsKeyword("VALUES")) {
    p.NextToken();
    p.ExpectTokenType('(');
    // Values are stored in the order written, and their place in UpdateValues is all that ties
    // them to the update fields.
    do {
      auto value = std::make_unique<TUpdateValue>(AsQuery());
      ParseValue(*value, kInsertValueFlags);
      UpdateValues.push_back(std::move(value));
    } while (p.SkipTokenType(','));
    p.ExpectTokenType(')');
  } else {
    if (!p.IsKeyword("SELECT")) p.ErrorExpected("VALUES or SELECT", false);
    auto source = std::make_unique<TDataQuery>(Statement);
    source->RequestLive = true;
    // Set before parsing, because ParseSelect uses the role to stop at COMMIT, to refuse INTO and
    // to leave the end of the text to this INSERT.
    source->QueryRole = qrInsertSource;
    TDataQuery* raw = source.get();
    AddSubQuery(std::move(source));
    // Both scopes end with this branch, so the commit clause and the end of the statement are read
    // with the INSERT as the parser's query again.
    CurrentQueryScope scope(p, raw);
    StatementMarkScope mark(p);
    raw->ParseStatement(AsQuery());
  }
  ParseCommitClause();
  ParseEndOfStatement();
}

void TParsedQuery::ParseUpdate() {
  TExpressionParser& p = Parser();
  RequestLive = true;
  if (!p.IsIdentifier()) p.ErrorExpected("table name", false);
  TSourceTable* target = AddSourceTable(true);
  target->SetTableName(ParseTableName());
  ParseCorrelation(*target, kUpdateFollowers);
  if (p.IsKeyword("EXCLUSIVE")) {
    target->Exclusive = true;
    p.NextToken();
  }
  CheckDuplicateAlias(target->AliasName, target);
  p.CheckKeyword("SET");
  p.NextToken();
  // Each pass adds one field and one value, which keeps UpdateFields and UpdateValues the same
  // length: entry i of one is assigned from entry i of the other.
  do {
    auto field = std::make_unique<TUpdateField>(AsQuery());
    ParseUpdateField(*field);
    UpdateFields.push_back(std::move(field));
    p.ExpectTokenType('=');
    auto value = std::make_unique<TUpdateValue>(AsQuery());
    ParseValue(*value, kUpdateValueFlags);
    UpdateValues.push_back(std::move(value));
  } while (p.SkipTokenType(','));
  if (p.IsKeyword("FROM")) {
    p.NextToken();
    int open = ParseOpenParentheses();
    // The first item names the UPDATE table again.
    const int32_t line = p.TokenLine();
    // The position is saved before the name is read; by the time the names are compared the parser
    // has moved on, and the error should point at the name.
    const int32_t column = p.TokenColumn();
    const std::string name = ParseTableName();
    // The name may be written with a path or with the table file's extension, so it is reduced to
    // its base name before it is compared with the target's.
    const std::string extension = Session().Engine().Settings().TableDataExtension;
    if (CompareShortText(ExtractFileBaseName(NormalizePathDelimiters(name), extension), target->TableName) != 0)
      RaiseExpressionError(p.ErrorCode, ExpectedMessage("UPDATE table name", name, p.ErrorContext), line, column,
                           p.TableName, p.DatabaseName);
    // The correlation name may be left out here, but one that is given must equal the target's. No
    // new source table is made for this item; the one added for the UPDATE target serves for it.
    const bool hasAlias = p.IsKeyword("AS") || (p.IsIdentifier() && !IsFollower(kChangeFromFollowers));
    if (hasAlias) {
      if (p.IsKeyword("AS")) {
        p.NextToken();
        if (!p.IsIdentifier()) p.ErrorExpected("table correlation name", false);
      }
      if (CompareShortText(TrimName(p.TokenString()), target->AliasName) != 0)
        p.ErrorExpected("UPDATE table correlation name", false);
      p.NextToken();
    }
    if (p.IsKeyword("EXCLUSIVE")) {
      target->Exclusive = true;
      p.NextToken();
    }
    // The parentheses counted before the repeated table name are closed here, so the UPDATE table
    // can be the first table of a parenthesised join.
    ParseJoins(open);
    ParseMoreFromItems(kChangeFromFollowers, true);
  }
  ParseDataChangeEnd();
}

void TParsedQuery::ParseMoreFromItems(const char* const* followers, bool positioned) {
  while (Parser().SkipTokenType(',')) {
    // A comma makes a join without a condition, so the flag is set though no join expression is
    // added.
    HasJoins = true;
    ParseFromItem(followers, positioned);
  }
}

void TParsedQuery::ParseJoinOptimizeOptions() {
  TExpressionParser& p = Parser();
  // Both options may be given, but only in this order.
  if (p.IsKeyword("NOJOINOPTIMIZE")) {
    NoJoinOptimize = true;
    p.NextToken();
  }
  if (p.IsKeyword("JOINOPTIMIZECOSTS")) {
    JoinOptimizeCosts = true;
    p.NextToken();
  }
}

void TParsedQuery::ParseDataChangeEnd() {
  // UPDATE and DELETE share this order: WHERE, then COMMIT, then the join options. "NOJOINOPTIMIZE
  // COMMIT FLUSH" therefore fails at the end-of-statement check.
  ParseWhere();
  ParseCommitClause();
  ParseJoinOptimizeOptions();
  ParseEndOfStatement();
}

void TParsedQuery::ParseDelete() {
  TExpressionParser& p = Parser();
  RequestLive = true;
  p.CheckKeyword("FROM");
  p.NextToken();
  ParseFromItem(kChangeFromFollowers, false);
  ParseMoreFromItems(kChangeFromFollowers, false);
  ParseDataChangeEnd();
}

// ---- CREATE TABLE, CREATE INDEX, ALTER TABLE -----------------------------------------------

void TParsedQuery::ParseIndexColumns(TCreateIndex& index) {
  TExpressionParser& p = Parser();
  // At least one column is needed, as the loop parses an item before it looks for a comma; empty
  // parentheses raise.
  p.ExpectTokenType('(');
  do {
    auto column = std::make_unique<TCreateIndexField>(AsQuery());
    ParseIndexColumn(*column);
    index.Columns.push_back(std::move(column));
  } while (p.SkipTokenType(','));
  p.ExpectTokenType(')');
}

uint8_t TParsedQuery::ParseCompression() {
  TExpressionParser& p = Parser();
  // Called with COMPRESS as the current token, which is stepped over first.
  p.NextToken();
  uint8_t compression = 0;
  if (p.IsKeyword("FULL"))
    compression = 3;
  else if (p.IsKeyword("DUPBYTE"))
    compression = 1;
  else if (p.IsKeyword("TRAILBYTE"))
    compression = 2;
  else if (!p.IsKeyword("NONE"))
    p.ErrorExpected("FULL, DUPBYTE, TRAILBYTE, or NONE", false);
  p.NextToken();
  return compression;
}

void TParsedQuery::ParsePrimaryKey(TCreateIndex& index) {
  TExpressionParser& p = Parser();
  index.Line = p.TokenLine();
  index.Column = p.TokenColumn();
  if (p.IsKeyword("CONSTRAINT")) {
    p.NextToken();
    // The test for the end keeps the parser from stepping past the text when CONSTRAINT is its
    // last word; the check for PRIMARY then reports the error.
    if (!p.IsTokenType(tokEnd)) p.NextToken();  // the constraint's name is not kept
  }
  // UNIQUE and NOCASE are both optional here, but NOCASE cannot come first.
  if (p.IsKeyword("UNIQUE")) {
    index.Unique = true;
    p.NextToken();
  }
  if (p.IsKeyword("NOCASE")) {
    index.NoCase = true;
    p.NextToken();
  }
  p.CheckKeyword("PRIMARY");
  p.NextToken();
  p.CheckKeyword("KEY");
  p.NextToken();
  ParseIndexColumns(index);
  if (p.IsKeyword("COMPRESS")) index.Compression = ParseCompression();
}

void TParsedQuery::ParseTableOptions() {
  TExpressionParser& p = Parser();
  // Every option is optional and they are read in one fixed order. Most also set a Given flag,
  // which tells a value that was written from a member that merely holds its default.
  if (p.IsKeyword("TEXT")) {
    p.NextToken();
    p.CheckKeyword("INDEX");
    p.NextToken();
    TextIndex = std::make_unique<TCreateIndex>(AsQuery());
    TextIndex->Line = p.TokenLine();
    TextIndex->Column = p.TokenColumn();
    p.ExpectTokenType('(');
    // Empty parentheses are allowed and leave TextIndex set but without columns, which differs
    // from a null TextIndex, where the clause was not written.
    if (!p.IsTokenType(')')) {
      do {
        auto column = std::make_unique<TCreateIndexField>(AsQuery());
        ParseIndexColumn(*column);
        TextIndex->Columns.push_back(std::move(column));
      } while (p.SkipTokenType(','));
    }
    p.ExpectTokenType(')');
    if (p.IsKeyword("STOP")) {
      p.NextToken();
      p.CheckKeyword("WORDS");
      p.NextToken();
      const std::string words = ParseStringValue();
      StopWords = std::make_unique<std::vector<std::string>>();
      size_t start = 0;
      // Splits at blanks and drops empty pieces, so "a  the " gives "a" and "the". After a blank
      // at the very end, start equals the size, the last piece is empty and the loop ends.
      while (start <= words.size()) {
        const size_t blank = words.find(' ', start);
        const std::string word = words.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
        if (!word.empty()) StopWords->push_back(word);
        if (blank == std::string::npos) break;
        start = blank + 1;
      }
      StopWordsGiven = true;
    }
    if (p.IsKeyword("SPACE")) {
      p.NextToken();
      p.CheckKeyword("CHARS");
      p.NextToken();
      SpaceChars = StringToCharSet(ParseStringValue());
      SpaceCharsGiven = true;
    }
    if (p.IsKeyword("INCLUDE")) {
      p.NextToken();
      p.CheckKeyword("CHARS");
      p.NextToken();
      IncludeChars = StringToCharSet(ParseStringValue());
      IncludeCharsGiven = true;
    }
  }
  if (p.IsKeyword("DESCRIPTION")) {
    p.NextToken();
    if (p.IsTokenType(tokEnd)) p.ErrorExpected("String", false);
    Description = (p.IsStringLiteral() ? p.TokenString() : p.TokenText()).substr(0, 255);
    DescriptionGiven = true;
    p.NextToken();
  }
  if (p.IsKeyword("INDEX")) {
    p.NextToken();
    p.CheckKeyword("PAGE");
    p.NextToken();
    p.CheckKeyword("SIZE");
    p.NextToken();
    // Negative numbers become 0 before the cast, which would otherwise turn them into huge
    // unsigned sizes.
    IndexPageSize = static_cast<uint32_t>(std::max(0, ReadInteger(p)));
    IndexPageSizeGiven = true;
  }
  if (p.IsKeyword("BLOB")) {
    p.NextToken();
    p.CheckKeyword("BLOCK");
    p.NextToken();
    p.CheckKeyword("SIZE");
    p.NextToken();
    BlobBlockSize = static_cast<uint32_t>(std::max(0, ReadInteger(p)));
    BlobBlockSizeGiven = true;
  }
  if (p.IsKeyword("LOCALE")) ParseLocale();
  if (p.IsKeyword("ENCRYPTED")) ParseEncryptedWith();
  // Two passes let MAJOR and MINOR come in either order, with one or both missing. If the same one
  // is written twice, the second value stands.
  for (int i = 0; i < 2 && p.IsKeyword("USER"); ++i) {
    p.NextToken();
    const bool major = p.IsKeyword("MAJOR");
    if (!major && !p.IsKeyword("MINOR")) p.ErrorExpected("MAJOR or MINOR", false);
    p.NextToken();
    p.CheckKeyword("VERSION");
    p.NextToken();
    const uint16_t version = static_cast<uint16_t>(ReadInteger(p));
    if (major) {
      UserMajorVersion = version;
      UserMajorVersionGiven = true;
    } else {
      UserMinorVersion = version;
      UserMinorVersionGiven = true;
    }
  }
  if (p.IsKeyword("LAST")) {
    p.NextToken();
    p.CheckKeyword("AUTOINC");
    p.NextToken();
    LastAutoInc = ReadInteger(p);
    LastAutoIncGiven = true;
    TableOptionsChanged = true;
  }
}

void TParsedQuery::ParseCreateTable() {
  TExpressionParser& p = Parser();
  IfNotExists = ParseIfNotExists();
  TargetTableName = ParseTableName();
  p.ExpectTokenType('(');
  // A column list can end at a comma as well as without one: after "a INTEGER," the word PRIMARY
  // stops the loop instead of being read as a column name.
  while (!p.IsTokenType(')') && !IsAnyKeyword(p, kColumnListEnd)) {
    auto field = std::make_unique<TCreateField>(AsQuery());
    ParseColumnDefinition(*field, true);
    // May itself add to CreateIndexes, so an index from a column's own PRIMARY KEY or UNIQUE comes
    // before the one from the key clause below.
    if (!p.IsTokenType(',')) ParseColumnOptions(*field);
    CreateFields.push_back(std::move(field));
    if (!p.SkipTokenType(',')) break;
  }
  if (IsAnyKeyword(p, kPrimaryKeyStarts)) {
    auto index = std::make_unique<TCreateIndex>(AsQuery());
    ParsePrimaryKey(*index);
    CreateIndexes.push_back(std::move(index));
    // The comma between the key clause and the table options is optional.
    p.SkipTokenType(',');
  }
  ParseTableOptions();
  p.ExpectTokenType(')');
  ParseEndOfStatement();
}

void TParsedQuery::ParseIndexOptions() {
  TExpressionParser& p = Parser();
  // Takes UNIQUE and NOCASE in any order; repeating one changes nothing.
  while (p.IsKeyword("UNIQUE") || p.IsKeyword("NOCASE")) {
    (p.IsKeyword("UNIQUE") ? IndexUnique : IndexNoCase) = true;
    p.NextToken();
  }
}

void TParsedQuery::ParseCreateIndex() {
  TExpressionParser& p = Parser();
  // ParseStatement has already consumed the first of UNIQUE or NOCASE and set its flag, so the
  // other one and INDEX can still follow. In a plain CREATE INDEX the word INDEX itself was
  // consumed there and must not be asked for again.
  if (IndexUnique || IndexNoCase) {
    ParseIndexOptions();
    p.CheckKeyword("INDEX");
    p.NextToken();
  }
  IfNotExists = ParseIfNotExists();
  auto index = std::make_unique<TCreateIndex>(AsQuery());
  index->Line = p.TokenLine();
  index->Column = p.TokenColumn();
  if (!p.IsIdentifier()) p.ErrorExpected("index name", false);
  index->IndexName = TrimName(p.TokenString()).substr(0, 255);
  p.NextToken();
  p.CheckKeyword("ON");
  p.NextToken();
  TargetTableName = ParseTableName();
  index->Unique = IndexUnique;
  index->NoCase = IndexNoCase;
  ParseIndexColumns(*index);
  if (p.IsKeyword("COMPRESS")) index->Compression = ParseCompression();
  CreateIndexes.push_back(std::move(index));
  ParseEndOfStatement();
}

void TParsedQuery::ParseAlterTable() {
  TExpressionParser& p = Parser();
  IfExists = ParseIfExists();
  TargetTableName = ParseTableName();
  while (p.IsKeyword("ADD") || p.IsKeyword("REDEFINE") || p.IsKeyword("DROP")) {
    const bool add = p.IsKeyword("ADD");
    const bool redefine = p.IsKeyword("REDEFINE");
    p.NextToken();
    // ADD and REDEFINE accept all the words that can open a key clause. For DROP only CONSTRAINT
    // and PRIMARY mean the key, and after any other word a column is read.
    const bool primaryKey = add || redefine ? IsAnyKeyword(p, kPrimaryKeyStarts)
                                            : p.IsKeyword("CONSTRAINT") || p.IsKeyword("PRIMARY");
    if (primaryKey) {
      auto index = std::make_unique<TCreateIndex>(AsQuery());
      index->IsAdd = add;
      index->IsRedefine = redefine;
      // Exactly one of the three marks ends up true, here and for a column below.
      index->IsDrop = !add && !redefine;
      if (index->IsDrop) {
        index->Line = p.TokenLine();
        index->Column = p.TokenColumn();
        if (p.IsKeyword("CONSTRAINT")) {
          p.NextToken();
          if (!p.IsTokenType(tokEnd)) p.NextToken();
        }
        p.CheckKeyword("PRIMARY");
        p.NextToken();
        p.CheckKeyword("KEY");
        p.NextToken();
      } else {
        ParsePrimaryKey(*index);
      }
      CreateIndexes.push_back(std::move(index));
    } else {
      auto field = std::make_unique<TCreateField>(AsQuery());
      field->IsAdd = add;
      field->IsRedefine = redefine;
      field->IsDrop = !add && !redefine;
      if (p.IsKeyword("COLUMN")) p.NextToken();
      // Adding asks that the column be absent, redefining and dropping that it be there, hence the
      // two different clauses.
      if (add)
        field->IfNotExists = ParseIfNotExists();
      else
        field->IfExists = ParseIfExists();
      // Only ADD must state a type; REDEFINE may leave it out and DROP needs none.
      ParseColumnDefinition(*field, add);
      // REDEFINE can name a new column after the old one: in "REDEFINE a b INTEGER" the first call
      // stores a and this one stores b with the type. The stop words keep "REDEFINE a DESCRIPTION
      // 'x'" from taking DESCRIPTION as the new name.
      if (redefine && !p.IsTokenType(tokEnd) && !p.IsTokenType(';') && !p.IsTokenType(',') &&
          !IsAnyKeyword(p, kRedefineStops))
        ParseColumnDefinition(*field, false);
      if (!field->IsDrop && !p.IsTokenType(',')) {
        if (p.IsKeyword("AT")) {
          p.NextToken();
          // Clamped to what 16 bits hold: -1 becomes 0 and 70000 becomes 65535.
          field->Position = static_cast<uint16_t>(std::clamp(ReadInteger(p), 0, 65535));
        }
        ParseColumnOptions(*field);
      }
      CreateFields.push_back(std::move(field));
    }
    // Each further change starts with its own ADD, REDEFINE or DROP. After a comma with none of
    // these the loop ends and the table options are tried.
    if (!p.IsTokenType(',')) break;
    p.NextToken();
  }
  ParseTableOptions();
  if (p.IsKeyword("NOBACKUP")) {
    NoBackup = true;
    p.NextToken();
  }
  ParseEndOfStatement();
}

// ---- maintenance and transactions ------------------------------------------------------

void TParsedQuery::ParseImportExportOptions() {
  TExpressionParser& p = Parser();
  // As with the table options, the order is fixed: delimiter, headers, columns, date, time,
  // decimal.
  if (p.IsKeyword("DELIMITER")) {
    p.NextToken();
    Delimiter = ParseCharValue();
  }
  if (p.IsKeyword("WITH")) {
    p.NextToken();
    p.CheckKeyword("HEADERS");
    p.NextToken();
    WithHeaders = true;
  }
  if (p.IsKeyword("COLUMNS")) {
    p.NextToken();
    p.ExpectTokenType('(');
    ColumnNames = std::make_unique<std::vector<std::string>>();
    do {
      if (!p.IsIdentifier()) p.ErrorExpected("column name", false);
      ColumnNames->push_back(TrimName(p.TokenString()).substr(0, 255));
      p.NextToken();
    } while (p.SkipTokenType(','));
    p.ExpectTokenType(')');
  }
  if (p.IsKeyword("DATE")) {
    p.NextToken();
    if (!p.IsStringLiteral()) p.ErrorExpected("date format string", false);
    DateFormat = p.TokenString().substr(0, 255);
    p.NextToken();
  }
  if (p.IsKeyword("TIME")) {
    p.NextToken();
    if (!p.IsStringLiteral()) p.ErrorExpected("time format string", false);
    TimeFormat = p.TokenString().substr(0, 255);
    p.NextToken();
  }
  if (p.IsKeyword("DECIMAL")) {
    p.NextToken();
    DecimalSeparator = ParseCharValue();
  }
}

void TParsedQuery::ParseMaintenance() {
  TExpressionParser& p = Parser();
  IfExists = ParseIfExists();
  TargetTableName = ParseTableName();
  // Kinds without a case here, such as DROP TABLE or VERIFY TABLE, take nothing after the table
  // name, so they go straight to the end check.
  switch (StatementKind) {
    case skOptimizeTable:
      if (p.IsKeyword("ON")) {
        p.NextToken();
        if (!p.IsIdentifier()) p.ErrorExpected("index name", false);
        IndexName = TrimName(p.TokenString()).substr(0, 255);
        p.NextToken();
      }
      if (p.IsKeyword("NOBACKUP")) {
        NoBackup = true;
        p.NextToken();
      }
      break;
    case skExportTable:
    case skImportTable:
      if (p.IsKeyword("EXCLUSIVE")) {
        ExclusiveImportExport = true;
        p.NextToken();
      }
      // The direction word depends on the kind: EXPORT TABLE t TO file, IMPORT TABLE t FROM file.
      p.CheckKeyword(StatementKind == skExportTable ? "TO" : "FROM");
      p.NextToken();
      if (!p.IsIdentifier()) p.ErrorExpected("file name", false);
      FileName = TrimName(p.TokenString()).substr(0, 255);
      p.NextToken();
      ParseImportExportOptions();
      break;
    case skRepairTable:
      if (p.IsKeyword("FORCEINDEXREBUILD")) {
        ForceIndexRebuild = true;
        p.NextToken();
      }
      break;
    case skRenameTable:
      p.CheckKeyword("TO");
      p.NextToken();
      NewTableName = ParseTableName();
      break;
    case skDropIndex:
      // The index is written as table.index. Without the dot IndexName is not set here.
      if (p.SkipTokenType('.')) {
        if (!p.IsIdentifier()) p.ErrorExpected("index name", false);
        IndexName = TrimName(p.TokenString()).substr(0, 255);
        p.NextToken();
      }
      break;
    default:
      break;
  }
  ParseEndOfStatement();
}

void TParsedQuery::ParseStartTransaction() {
  TExpressionParser& p = Parser();
  if (p.IsKeyword("WITH")) {
    p.NextToken();
    // The list is made or emptied only when WITH is written, so without WITH this method leaves
    // the pointer as it was.
    if (TransactionTables)
      TransactionTables->clear();
    else
      TransactionTables = std::make_unique<std::vector<std::string>>();
    do {
      TransactionTables->push_back(ParseTableName());
    } while (p.SkipTokenType(','));
  }
  ParseEndOfStatement();
}

void TParsedQuery::ParseTransactionEnd() {
  TExpressionParser& p = Parser();
  if (p.IsKeyword("WORK")) p.NextToken();
  // FLUSH belongs to COMMIT alone; after ROLLBACK it stays unread and the end check raises.
  if (StatementKind == skCommit && p.IsKeyword("FLUSH")) {
    CommitFlush = true;
    p.NextToken();
  }
  ParseEndOfStatement();
}

// ---- item parsers of data changes and definitions ----------------------------------------

ExpressionPtr TParsedQuery::ParseChecked(ExpressionPtr tree) {
  // A sub-query's trees are read below an outer level, where the grammar does
  // not measure them.
  if (ExpressionDepth(tree.get()) > kMaxExpressionDepth) Parser().ErrorMessage("Expression nested too deeply");
  // Callers become the owners of the tree.
  return tree;
}

void TParsedQuery::ParseUpdateField(TUpdateField& field) {
  TExpressionParser& p = Parser();
  p.MarkExpressionStart();
  // Only a primary is parsed, not a whole expression: in "SET a = 1" the '=' must stay for
  // ParseUpdate to consume and not be read as a comparison.
  field.Expression = ParseChecked(p.ParsePrimary(pfQualified));
  Verifier().CheckIsField(field.Expression.get());
  field.Text = p.GetExpressionText();
  field.TableAlias = field.Expression->TableName;
  field.ColumnName = field.Expression->Name;
}

void TParsedQuery::ParseValue(TUpdateValue& value, uint8_t parserFlags) {
  TExpressionParser& p = Parser();
  p.MarkExpressionStart();
  value.Expression = ParseChecked(p.ParseExpression(parserFlags));
  // The text runs from the mark set above to where parsing stopped, so it must be read before
  // anything sets the mark again.
  value.Text = p.GetExpressionText();
}

void TParsedQuery::ParseDataTypeInto(TCreateField& field, bool typeRequired) {
  TExpressionParser& p = Parser();
  // A type written after a REDEFINE's new name belongs to that name's node; otherwise the first
  // name's node takes it.
  TExpToken* node = field.NewNameExpression ? field.NewNameExpression.get() : field.NameExpression.get();
  // When the type is optional and none is there, the field keeps what it had, and TypeGiven stays
  // unset.
  if (!p.ParseDataType(node, 0, !typeRequired)) return;
  Verifier().ApplyTypeSize(node);
  field.TypeGiven = true;
  field.DataType = node->DataType;
  field.Subtype = node->SubType;
  // Cleared first, since a REDEFINE can come here twice and the later type must not keep the size
  // or scale of the earlier one.
  field.Size = 0;
  field.Scale = 0;
  // A string's data size counts one byte more than its declared length: a DataSize of 21 gives
  // Size 20, and 0 gives 0 instead of -1. Byte types use the data size as it is.
  if (node->DataType == dtString)
    field.Size = static_cast<uint16_t>(std::max(0, node->DataSize - 1));
  else if (node->DataType == dtDecimal)
    field.Scale = node->Scale;
  else if (node->DataType == dtBytes || node->DataType == dtVarBytes)
    field.Size = static_cast<uint16_t>(node->DataSize);
}

void TParsedQuery::ParseColumnDefinition(TCreateField& field, bool typeRequired) {
  TExpressionParser& p = Parser();
  // The first call for a field stores its name and a second call the new name; whether
  // NameExpression is already set tells the two apart.
  const bool second = field.NameExpression != nullptr;
  p.MarkExpressionStart();
  ExpressionPtr name = ParseChecked(p.ParsePrimary(0));
  if (name->Kind != kindColumn || name->Name.empty() || name->Name == "*")
    Verifier().ErrorExpectedKind(name.get(), {kindColumn});
  // Copied before the node is moved into the field below.
  const std::string columnName = name->Name.substr(0, 255);
  if (second) {
    field.NewNameExpression = std::move(name);
    field.NewColumnName = columnName;
  } else {
    field.NameExpression = std::move(name);
    field.ColumnName = columnName;
  }
  ParseDataTypeInto(field, typeRequired);
  field.Text = p.GetExpressionText();
}

void TParsedQuery::ParseColumnOptions(TCreateField& field) {
  TExpressionParser& p = Parser();
  if (p.IsKeyword("DESCRIPTION")) {
    p.NextToken();
    if (!p.IsStringLiteral()) p.ErrorExpected("String", false);
    field.Description = p.TokenString().substr(0, 255);
    field.DescriptionGiven = true;
    p.NextToken();
  }
  // NOT NULL and NULLABLE both set RequiredGiven, so a column made optional on purpose differs
  // from one that says nothing.
  if (p.IsKeyword("NOT")) {
    p.NextToken();
    p.CheckKeyword("NULL");
    p.NextToken();
    field.Required = true;
    field.RequiredGiven = true;
  } else if (p.IsKeyword("NULLABLE")) {
    p.NextToken();
    field.Required = false;
    field.RequiredGiven = true;
  }
  // A key written on the column becomes an ordinary entry in CreateIndexes with this one column,
  // as a separate clause would give. UNIQUE names the index after the column; PRIMARY KEY leaves
  // the name unset.
  if (p.IsKeyword("PRIMARY") || p.IsKeyword("UNIQUE")) {
    auto index = std::make_unique<TCreateIndex>(AsQuery());
    index->Line = p.TokenLine();
    index->Column = p.TokenColumn();
    if (p.IsKeyword("PRIMARY")) {
      p.NextToken();
      p.CheckKeyword("KEY");
    } else {
      index->Unique = true;
      index->IndexName = field.ColumnName;
    }
    // Steps past KEY in the one case and past UNIQUE in the other.
    p.NextToken();
    auto column = std::make_unique<TCreateIndexField>(AsQuery());
    // Copied because the field keeps its own node; each item owns and frees its tree.
    column->Expression = CopyExpression(field.NameExpression.get());
    column->ColumnName = field.ColumnName;
    column->Text = field.ColumnName;
    index->Columns.push_back(std::move(column));
    CreateIndexes.push_back(std::move(index));
  }
  if (p.IsKeyword("DEFAULT")) {
    p.NextToken();
    field.DefaultText = ParseDefaultConstant(0);
    field.DefaultGiven = true;
  }
  if (p.IsKeyword("MIN") || p.IsKeyword("MINIMUM")) {
    p.NextToken();
    field.MinimumText = ParseDefaultConstant(1);
    field.MinimumGiven = true;
  }
  if (p.IsKeyword("MAX") || p.IsKeyword("MAXIMUM")) {
    p.NextToken();
    field.MaximumText = ParseDefaultConstant(2);
    field.MaximumGiven = true;
  }
  if (p.IsKeyword("CHARCASE")) {
    p.NextToken();
    if (p.IsKeyword("UPPER"))
      field.CharCase = 2;
    else if (p.IsKeyword("LOWER"))
      field.CharCase = 1;
    else if (p.IsKeyword("NOCHANGE"))
      field.CharCase = 0;
    else
      p.ErrorExpected("UPPER, LOWER, or NOCHANGE", false);
    field.CharCaseGiven = true;
    p.NextToken();
  }
  if (p.IsKeyword("COMPRESS")) {
    p.NextToken();
    // Here COMPRESS takes a number, unlike the word after an index's COMPRESS. It is clamped to
    // fit one byte, so 300 becomes 255.
    field.Compression = static_cast<uint8_t>(std::clamp(ReadInteger(p), 0, 255));
    field.CompressionGiven = true;
  }
}

void TParsedQuery::ParseIndexColumn(TCreateIndexField& field) {
  TExpressionParser& p = Parser();
  p.MarkExpressionStart();
  field.Expression = ParseChecked(p.ParsePrimary(0));
  if (field.Expression->Kind != kindColumn || field.Expression->Name == "*")
    Verifier().ErrorExpectedKind(field.Expression.get(), {kindColumn});
  field.ColumnName = field.Expression->Name;
  // Taken before the direction is read, so ASC or DESC is not part of the text.
  field.Text = p.GetExpressionText();
  // Ascending is the default and leaves Descending untouched.
  if (p.IsKeyword("ASC") || p.IsKeyword("ASCENDING")) {
    p.NextToken();
  } else if (p.IsKeyword("DESC") || p.IsKeyword("DESCENDING")) {
    field.Descending = true;
    p.NextToken();
  }
}

std::string TParsedQuery::ParseStringValue() {
  TExpressionParser& p = Parser();
  ExpressionPtr value = ParseChecked(p.ParseAdditive(0));
  // The text is worked out now, without a row, so a column anywhere in the expression is refused.
  if (TExpToken* field = FindFieldToken(value.get())) Verifier().ErrorExpectedKind(field, {kindConstant});
  TExpressionVerifier& verifier = Verifier();
  verifier.SetFieldResolver(nullptr, nullptr);
  verifier.Verify(value.get(), false, true);
  if (value->DataType != dtUnknown) verifier.CheckString(value.get(), false);
  // Evaluates in place: the result lands in the top node, where ConstantText reads it. A NULL
  // result comes back as an empty string.
  EvaluateExpression(value.get(), nullptr, AsQuery(), 0, nullptr);
  return ConstantText(value.get()).substr(0, 255);
}

char TParsedQuery::ParseCharValue() {
  TExpressionParser& p = Parser();
  ExpressionPtr value = ParseChecked(p.ParseAdditive(0));
  // Unlike ParseStringValue, nothing is evaluated here, so the value must already be a constant.
  Verifier().CheckIsConstant(value.get());
  if (!value->IsNull) Verifier().CheckString(value.get(), false);
  const std::string text = ConstantText(value.get());
  // Only the first character counts; NULL and an empty string give the zero character.
  return text.empty() ? '\0' : text[0];
}

}  // namespace korvex
