/*
 * Turns a five-character SQLSTATE into the number and short text of an ErrorState, and later reads
 * that number back to explain why a transaction was lost. SetError fills the three fields through
 * SqlStateText, SqlStateCode and OneLine. ExplainTransactionFailure works from the stored number,
 * so its comparisons put their own SQLSTATEs through SqlStateCode too; a change to the numbering
 * must keep its numeric range for class 08 true. Both tables are scanned from the start, so the
 * order of their entries carries no meaning. Nothing here keeps state between calls.
 */
#include "host/db/postgres/postgres_errors.h"

#include <array>
#include <utility>

namespace zorve::host::pg {

namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// The conditions a data layer meets most, by their full SQLSTATE.
constexpr std::array<Entry, 28> kConditions{{
    {"07001", "wrong number of parameters"},
    {"08001", "cannot connect to the database server"},
    {"08006", "connection to the database server lost"},
    {"22001", "value too long"},
    {"22003", "numeric value out of range"},
    {"22007", "invalid date or time format"},
    {"22008", "date or time out of range"},
    {"22021", "character not in repertoire"},
    {"22P02", "invalid text representation"},
    {"23502", "not null violation"},
    {"23503", "foreign key violation"},
    {"23505", "unique violation"},
    {"23514", "check violation"},
    {"25001", "a transaction is already open"},
    {"25006", "read-only transaction: the statement may only read"},
    {"25P01", "no transaction is open"},
    {"25P02", "transaction aborted"},
    {"28P01", "password authentication failed"},
    {"3D000", "database does not exist"},
    {"40001", "serialization failure"},
    {"40P01", "deadlock detected"},
    {"42501", "insufficient privilege"},
    {"42601", "syntax error"},
    {"42703", "column does not exist"},
    {"42883", "function does not exist"},
    {"42P01", "table does not exist"},
    {"55000", "object not in prerequisite state"},
    {"57P01", "server shut down the session"},
}};

// Every class, by the first two characters of a SQLSTATE.
constexpr std::array<Entry, 44> kClasses{{
    {"00", "successful completion"},
    {"01", "warning"},
    {"02", "no data"},
    {"03", "SQL statement not yet complete"},
    {"08", "connection exception"},
    {"09", "triggered action exception"},
    {"0A", "feature not supported"},
    {"0B", "invalid transaction initiation"},
    {"0F", "locator exception"},
    {"0L", "invalid grantor"},
    {"0P", "invalid role specification"},
    {"0Z", "diagnostics exception"},
    {"20", "case not found"},
    {"21", "cardinality violation"},
    {"22", "data exception"},
    {"23", "integrity constraint violation"},
    {"24", "invalid cursor state"},
    {"25", "invalid transaction state"},
    {"26", "invalid SQL statement name"},
    {"27", "triggered data change violation"},
    {"28", "invalid authorization specification"},
    {"2B", "dependent privilege descriptors still exist"},
    {"2D", "invalid transaction termination"},
    {"2F", "SQL routine exception"},
    {"34", "invalid cursor name"},
    {"38", "external routine exception"},
    {"39", "external routine invocation exception"},
    {"3B", "savepoint exception"},
    {"3D", "invalid catalog name"},
    {"3F", "invalid schema name"},
    {"40", "transaction rollback"},
    {"42", "syntax error or access rule violation"},
    {"44", "WITH CHECK OPTION violation"},
    {"53", "insufficient resources"},
    {"54", "program limit exceeded"},
    {"55", "object not in prerequisite state"},
    {"57", "operator intervention"},
    {"58", "system error"},
    {"72", "snapshot failure"},
    {"F0", "configuration file error"},
    {"HV", "foreign data wrapper error"},
    {"P0", "procedure raised an error"},
    {"XX", "internal error"},
    {"07", "dynamic SQL error"},
}};

// Digits give 0 to 9 and capitals 10 to 35. Lower-case letters are refused with -1, which makes
// SqlStateCode treat the whole state as malformed.
int Base36(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Builds both readings in one pass and picks one at the end, since a letter may come as late as
// the last character. 42P01 has the digit values 4, 2, 25, 0, 1, which make 6844177 in base 36,
// and 100000 is added. The largest base-36 value, 60466175, leaves room for that in 32 bits.
std::int32_t SqlStateCode(std::string_view sqlstate) {
  if (sqlstate.size() != 5) return 0;
  bool digits = true;
  std::int32_t decimal = 0;
  std::int32_t base36 = 0;
  for (char c : sqlstate) {
    const int v = Base36(c);
    if (v < 0) return 0;
    if (v > 9) digits = false;
    // A letter counts as 0 here only to keep the loop simple: once one is seen, the decimal
    // reading is not used.
    decimal = decimal * 10 + (v > 9 ? 0 : v);
    base36 = base36 * 36 + v;
  }
  // Five decimal digits reach at most 99999, so adding 100000 keeps the two kinds of code in
  // separate ranges.
  return digits ? decimal : 100000 + base36;
}

// The exact condition is tried before the class, so 23505 gives "unique violation", while 23001,
// which has no entry of its own, falls back to class 23, "integrity constraint violation". A state
// whose class is unknown too is quoted in the text.
std::string SqlStateText(std::string_view sqlstate) {
  for (const Entry& e : kConditions) {
    if (e.first == sqlstate) return std::string(e.second);
  }
  if (sqlstate.size() >= 2) {
    for (const Entry& e : kClasses) {
      if (e.first == sqlstate.substr(0, 2)) return std::string(e.second);
    }
  }
  return "database error " + std::string(sqlstate);
}

std::string OneLine(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c == '\n' || c == '\r') {
      // The break and all blanks and further breaks after it are consumed together, so "a\r\n  b"
      // becomes "a b" with one blank, and empty lines leave no extra ones. Blanks inside a line
      // are kept as they are.
      while (i + 1 < message.size() &&
             (message[i + 1] == ' ' || message[i + 1] == '\t' ||
              message[i + 1] == '\n' || message[i + 1] == '\r'))
        ++i;
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  // A message ending in a line break has just gained a blank from the loop above; it is removed
  // here.
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t'))
    out.pop_back();
  return out;
}

void SetError(ErrorState& err, std::string_view sqlstate,
              std::string_view driver_text) {
  err.text = SqlStateText(sqlstate);
  err.code = SqlStateCode(sqlstate);
  err.driver_text = OneLine(driver_text);
  if (err.text.empty()) err.text = "database error";
}

// Starts from `fatal` being true and lets only the last branch clear it, so a new cause added
// above that branch counts as fatal unless it says otherwise.
TransactionLoss ExplainTransactionFailure(const ErrorState& failure, bool& fatal) {
  TransactionLoss loss;
  fatal = true;
  const std::int32_t code = failure.code;
  if (code == SqlStateCode("53100")) {
    loss.cause = "the database server's disk is full";
  } else if (code == SqlStateCode("53200")) {
    loss.cause = "the database server is out of memory";
  } else if (code == SqlStateCode("XX001") || code == SqlStateCode("XX002")) {
    loss.cause = "the database is damaged";
    // The leading zero of class 08 is lost in the number, 08006 being stored as 8006, so this
    // range takes in the class's all-digit states.
    loss.damaged = true;
  } else if (code >= 8000 && code <= 8999) {
    loss.cause = "the connection to the database server was lost";
    loss.disconnected = true;
  } else if (code == SqlStateCode("57014")) {
    loss.cause = "interrupted";
  } else {
    // Other codes land here, including 0 for a malformed state. The failure's own text goes into
    // the cause, as in "the database server ended the transaction (deadlock detected)" for 40P01.
    fatal = false;
    loss.cause = "the database server ended the transaction (" + failure.text + ")";
  }
  return loss;
}

}  // namespace zorve::host::pg
