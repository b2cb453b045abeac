/*
 * Turns the recorded facts of a query plan into readable text. PlanLines hands the plan's items in
 * turn to a TPlanWriter, whose overload for the item's type appends entries to one shared vector.
 * The writer sends its text through Line, which wraps it with WrapPlanText, so the overloads need
 * not care about width. SQL text is masked before it gets there. The writer remembers nothing
 * between items, so the order of the items alone decides where headings, rules and expressions
 * land.
 */
#include "engine/sql/sql_plan_text.h"

#include <cctype>
#include <string_view>
#include <type_traits>

#include "engine/values/literal_texts.h"
#include "engine/values/text_primitives.h"
#include "engine/sql/sql_query_plan.h"

namespace korvex {

namespace {

constexpr size_t kPlanWidth = 80;

// Appends one line, already free of line breaks, to out in pieces. The caller shares first between
// all lines of a text, so that CR LF goes between pieces and not before the first one.
void AppendWrapped(std::string_view line, std::string& out, bool& first) {
  // The body runs once even for an empty line, which is how blank lines of the text survive as
  // empty pieces.
  do {
    size_t take = line.size();
    if (take > kPlanWidth) {
      take = 0;
      // Scans back from the 80th character. i counts the characters kept, so the break character
      // stays at the end of its piece: with the last break at index 76, take is 77 and the next
      // piece starts at index 77.
      for (size_t i = kPlanWidth; i > 0; --i) {
        const char c = line[i - 1];
        if (c == ' ' || c == ',' || c == '-') {
          take = i;
          break;
        }
      }
      // A take of zero would remove nothing from the line and the loop would not end.
      if (take == 0) take = kPlanWidth;
    }
    if (!first) out += "\r\n";
    first = false;
    out.append(line.substr(0, take));
    line.remove_prefix(take);
  } while (!line.empty());
}

// Tests for a whole word at position at, ignoring the case of the text. Only the text is
// upper-cased, so word must be given in capitals. A position at or past the end of the text gives
// false.
bool MatchWord(const std::string& text, size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  const size_t end = at + word.size();
  const auto identifier = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  // The neighbours on both sides must not be identifier characters, so ENCRYPTED is not found
  // inside UNENCRYPTED or ENCRYPTED_AT.
  if (at > 0 && identifier(text[at - 1])) return false;
  return end >= text.size() || !identifier(text[end]);
}

size_t SkipBlanks(const std::string& text, size_t at) {
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  return at;
}

}  // namespace

std::string WrapPlanText(const std::string& text) {
  std::string out;
  bool first = true;
  size_t start = 0;
  while (true) {
    const size_t brk = text.find_first_of("\r\n", start);
    const std::string_view line =
        std::string_view(text).substr(start, brk == std::string::npos ? std::string::npos : brk - start);
    AppendWrapped(line, out, first);
    if (brk == std::string::npos) break;
    start = brk + 1;
    // CR LF counts as one break; without this step "a\r\nb" would gain an empty line in the
    // middle. A text that ends in a break still yields a last empty piece.
    if (text[brk] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return out;
}

// Copies the text in stretches: copied is the first character not yet written to out. For
// ENCRYPTED WITH 'a''b' X the opening quote is at 15 and the closing one at 20, so characters 0 to
// 14 are copied, the mask is written and copied becomes 21. The mask has a fixed length, so it
// does not show how long the password was.
std::string MaskPasswordsInSql(const std::string& sql) {
  std::string out;
  size_t copied = 0;
  for (size_t at = 0; at < sql.size(); ++at) {
    if (!MatchWord(sql, at, "ENCRYPTED")) continue;
    size_t next = SkipBlanks(sql, at + 9);
    if (!MatchWord(sql, next, "WITH")) continue;
    next = SkipBlanks(sql, next + 4);
    // Nothing has been written at this point, so giving up on a partial match loses no text; the
    // scan goes on at the next character.
    if (next >= sql.size() || (sql[next] != '\'' && sql[next] != '"')) continue;
    const char quote = sql[next];
    size_t end = next + 1;
    while (end < sql.size()) {
      if (sql[end] == quote) {
        // A doubled quote is a quote inside the string, not its end. Stopping here would leave the
        // rest of the password in the output.
        if (end + 1 < sql.size() && sql[end + 1] == quote) {
          end += 2;
          continue;
        }
        break;
      }
      ++end;
    }
    out.append(sql, copied, next - copied);
    out += quote;
    out += "********";
    out += quote;
    // A string without a closing quote is masked to the end of the text.
    copied = end < sql.size() ? end + 1 : sql.size();
    // The loop's own increment then lands on copied, the first character after the string, so the
    // password itself is not searched for keywords.
    at = copied - 1;
  }
  out.append(sql, copied, std::string::npos);
  return out;
}

namespace {

// Both rules are exactly kPlanWidth long, so Line leaves them in one piece.
const std::string kDoubleRule(80, '=');
const std::string kSingleRule(80, '-');

// Drops trailing blanks and control characters. The unsigned comparison keeps bytes above 127,
// which could be negative as plain char.
std::string RightTrimmed(std::string text) {
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  return text;
}

std::string TableText(const std::string& table, const std::string& alias) {
  return table + " table (" + alias + ")";
}

class TPlanWriter {
 public:
  explicit TPlanWriter(std::vector<std::string>& lines) : lines_(lines) {}

  // Statement takes precedence over SubQuery, and SetOperation is read only when both are false.
  void operator()(const TPlanQueryStart& item) {
    const std::string& rule = item.Statement ? kDoubleRule : kSingleRule;
    Line(rule);
    if (item.Statement)
      Line("SQL statement (Executed with 4.26 Build 3)");
    else
      Line(item.SubQuery ? std::string("Sub-query") : SetOperationText(item.SetOperation) + " query");
    Line(rule);
    Line("");
    // Masking must come before the wrapping in Line, which could otherwise put a line break inside
    // a keyword or the password. Trimming first keeps trailing line breaks from becoming empty
    // lines.
    Line(MaskPasswordsInSql(RightTrimmed(item.Sql)));
    Line("");
  }

  void operator()(const TPlanQueryEnd& item) {
    // Only the statement's own end reports rows and time; a nested query just closes with a single
    // rule.
    if (!item.Statement) {
      Line(kSingleRule);
      Line("");
      return;
    }
    Line(kDoubleRule);
    Line(">>>>> " + std::to_string(item.RowsAffected) + " rows affected in " + FloatToPlatformText(item.Seconds) +
         " seconds");
    Line(kDoubleRule);
  }

  void operator()(const TPlanTables& item) {
    Section("Tables Involved");
    for (const TPlanTables::TTable& table : item.Tables)
      Line(table.Name + " (" + table.Alias + ") table opened " + (table.Exclusive ? "exclusive" : "shared") +
           ", has " + std::to_string(table.Rows) + " rows");
    Line("");
  }

  void operator()(const TPlanResultSet& item) {
    Section("Result Set Generation");
    // A live result reports nothing but its order, so the grouping, HAVING and merge fields are
    // ignored. IndexOrder is written whatever OrderedByIndex says; its default slot 255 reads as
    // physical record order.
    if (item.Live) {
      Line("Result set will be live");
      Line("");
      Line("Result set will consist of one or more rows");
      Line("");
      IndexOrder(item.IndexOrder);
      return;
    }
    Line("Result set will be canned");
    Line("");
    switch (item.Rows) {
      case TPlanResultSet::TRows::OneGroupedRow:
        Line("Result set will consist of one grouped row");
        Line("");
        break;
      case TPlanResultSet::TRows::GroupedRows:
        Line("Result set will consist of one or more grouped rows");
        Line("");
        Line("Result set will be grouped by the following column(s) using a temporary index:");
        Line("");
        for (const std::string& column : item.GroupColumns) Line(column);
        Line("");
        if (!item.Having.empty()) {
          Line("The expression:");
          Line("");
          Line(item.Having);
          Line("");
          Line("will be applied to each grouped row in the result set after the result set is generated");
          Line("");
        }
        break;
      case TPlanResultSet::TRows::DistinctRows:
        Line("Result set will consist of one or more distinct rows");
        Line("");
        Line("Duplicate result set rows will be removed using a temporary index on all of the result set columns");
        Line("");
        break;
      case TPlanResultSet::TRows::Rows:
        Line("Result set will consist of one or more rows");
        Line("");
        break;
    }
    // At most one order is described: an index wins over temporary-index columns, and those over
    // the grouping. With none of the flags set, no order is mentioned.
    if (item.OrderedByIndex) {
      IndexOrder(item.IndexOrder);
    } else if (item.OrderedByColumns) {
      Line(item.OrderNoCase
               ? "Result set will be ordered by the following column(s) using a case-insensitive temporary index:"
               : "Result set will be ordered by the following column(s) using a case-sensitive temporary index:");
      Line("");
      for (const std::string& column : item.OrderColumns) Line(column);
      Line("");
    } else if (item.OrderedByGrouping) {
      Line("Result set will be ordered by the temporary index created for the grouping");
      Line("");
    }
    if (item.Merged) {
      Line("Result set will be merged with another result set by the UNION, INTERSECT, or EXCEPT operations, and any "
           "distinct merging will use a temporary index");
      Line("");
    }
  }

  void operator()(const TPlanWhere& item) {
    Section("WHERE Clause Execution");
    Notes(item);
  }

  // Writes the expression followed by a sentence on how it is decided. Only a sub-query opens its
  // own section; the other uses continue under whatever heading the earlier items wrote.
  void operator()(const TPlanCondition& item) {
    using TUse = TPlanCondition::TUse;
    if (item.Use == TUse::SubQuery) Section("Sub-Query Execution");
    if (item.Use == TUse::JoinFilter) Notes(item.Notes);
    Line("The expression:");
    Line("");
    Line(item.Expression);
    Line("");
    // Used by the cases that report item.Level; the remaining cases word their sentence without
    // regard to Rewritten.
    const std::string is = item.Rewritten ? "has been rewritten and is " : "is ";
    switch (item.Use) {
      case TUse::EachCandidateRow:
        Line("is " + OptimizationLevelText(0) + " and will be applied to each candidate row in the " +
             TableText(item.Table, item.Alias) + " as the result set is generated");
        break;
      case TUse::AfterOuterJoin:
        Line("will be applied to each candidate row in the result set as the result set is generated due to the " +
             TableText(item.Table, item.Alias) + " being the target of an OUTER join");
        break;
      case TUse::BeforeJoins:
        Line(is + OptimizationLevelText(item.Level) + ", covers " + std::to_string(item.Rows) +
             " rows or index keys, costs " + std::to_string(item.Cost) + " bytes, and will be applied to the " +
             TableText(item.Table, item.Alias) + " before any joins");
        break;
      case TUse::JoinFilter:
      case TUse::JoinByValue:
        // The cost appears here only with CostShown, whereas the sub-query case below gives it
        // every time.
        Line(is + OptimizationLevelText(item.Level) +
             (item.CostShown ? " and is estimated to cost " + std::to_string(item.Cost) + " bytes per candidate row"
                             : std::string()));
        break;
      case TUse::JoinResidual:
        Line("is UN-OPTIMIZED");
        break;
      case TUse::SubQuery:
        Line(is + OptimizationLevelText(item.Level) + " and is estimated to cost " + std::to_string(item.Cost) +
             " bytes per candidate row");
        break;
    }
    Line("");
  }

  void operator()(const TPlanScanExpression& item) {
    Section("Scan Expression Execution");
    Line("The expression:");
    Line("");
    Line(item.Expression);
    Line("");
    Line("is UN-OPTIMIZED and will be applied to each candidate row in the result set as the result set is "
         "generated");
    Line("");
  }

  void operator()(const TPlanJoinOrder& item) {
    Section("Join Ordering");
    Line(item.Description);
    Line("");
    if (!item.Reorderable) return;
    Line("Optimizer will attempt to re-order the joins to a more optimal order");
    Line("Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the optimizer to leave the joins in "
         "their declared order");
    Line("");
  }

  // Only a changed order gets a heading and a description; the other outcomes add one sentence to
  // the section before them.
  void operator()(const TPlanJoinReorder& item) {
    switch (item.Outcome) {
      case TPlanJoinReorder::TOutcome::Reordered:
        Section("Optimized Join Ordering");
        Line(item.Description);
        break;
      case TPlanJoinReorder::TOutcome::NotAttempted:
        Line("The joins have not been attempted to be optimized due to the inclusion of the NOJOINOPTIMIZE clause");
        break;
      case TPlanJoinReorder::TOutcome::AlreadyOptimal:
        Line("The joins are already in optimal order and cannot be optimized any further");
        break;
    }
    Line("");
  }

  void operator()(const TPlanJoinExecution& item) {
    Section("Join Execution");
    if (item.Costs) {
      Line("Costs ARE being taken into account when executing this join");
      Line("Remove the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to stop "
           "considering costs when optimizing this join");
    } else {
      Line("Costs ARE NOT being taken into account when executing this join");
      Line("Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to consider costs "
           "when optimizing this join");
    }
    Line("");
  }

 private:
  // Adds exactly one entry per call. A long text stays a single entry with CR LF inside it, so the
  // number of entries can be lower than the number of lines displayed.
  void Line(const std::string& text) { lines_.push_back(WrapPlanText(text)); }

  // The underline matches the title's length, so "Join Execution" gets 14 hyphens.
  void Section(const std::string& title) {
    Line(title);
    Line(std::string(title.size(), '-'));
    Line("");
  }

  // Shared by the WHERE item and by join filters, which carry the same two flags in their Notes.
  void Notes(const TPlanWhere& notes) {
    if (notes.TextSearch) {
      Line("NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for any I/O costs");
      Line("");
    }
    if (notes.Not) {
      Line("NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to the need for "
           "an additional record scan to remove deleted records");
      Line("");
    }
  }

  void IndexOrder(const TPlanIndexOrder& order) {
    // Slot 255 is tested first, so Reversed has no effect on physical order. Slot 0 is the primary
    // index and any other slot is a secondary one: slot 2 with IndexName ByDate and Table orders
    // gives "ordered by the secondary index ByDate for the table orders".
    if (order.Slot == 255)
      Line("Result set will be in physical record order for the table " + order.Table);
    else if (order.Slot == 0 && order.Reversed)
      Line("Result set will be ordered by the primary index in reverse for the table " + order.Table);
    else if (order.Slot == 0)
      Line("Result set will be ordered by the primary index for the table " + order.Table);
    else if (order.Reversed)
      Line("Result set will be ordered by the secondary index " + order.IndexName + " in reverse for the table " +
           order.Table);
    else
      Line("Result set will be ordered by the secondary index " + order.IndexName + " for the table " + order.Table);
    Line("");
  }

  // Owned by the caller and must outlive the writer.
  std::vector<std::string>& lines_;
};

}  // namespace

std::vector<std::string> PlanLines(const TQueryPlan& plan) {
  std::vector<std::string> lines;
  TPlanWriter writer(lines);
  // std::visit picks the overload by the item's type, so a type added to TPlanItem needs an
  // operator() here or this line does not compile.
  for (const TPlanItem& item : plan.Items()) std::visit(writer, item);
  return lines;
}

}  // namespace korvex
