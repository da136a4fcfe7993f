/*
 * Runs one prepared statement on a PostgreSQL session and hands out its rows one at a time as
 * typed values. The constructor settles the access, and Send picks the path from it: a scan
 * streams through stream_, a query of any text arrives in blocks that cursor_ continues, and the
 * rest comes back whole in rows_. Step then moves to the next row, which Column reads and converts
 * by its type. ReadTables stands apart from this and tells which held tables the query depends on.
 */
#include "host/db/postgres/postgres_statement.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "host/db/postgres/postgres_errors.h"

namespace zorve::host::pg {

namespace {

// Type identifiers of the server's built-in types (pg_type.oid).
constexpr Oid kBool = 16;
constexpr Oid kInt8 = 20;
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kOid = 26;
constexpr Oid kFloat4 = 700;
constexpr Oid kFloat8 = 701;
constexpr Oid kNumeric = 1700;

// Without a precision, to_chars writes the shortest text that reads back as the same double, so
// 0.1 goes out as "0.1".
std::string RealText(double v) {
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  if (ec != std::errc()) return std::to_string(v);
  return std::string(buffer, end);
}

// A number counts only when the parse succeeds and uses the whole text. Otherwise the switch is
// left and the value stays text, so a numeric beyond the range of a double is not cut or rounded
// to infinity.
Value ColumnValue(const char* text, int length, Oid type) {
  const std::string_view s(text, static_cast<std::size_t>(length));
  switch (type) {
    case kBool:
      return Value{std::int64_t{s == "t" ? 1 : 0}};
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid: {
      std::int64_t v = 0;
      const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      if (ec == std::errc() && end == s.data() + s.size()) return Value{v};
      break;
    }
    case kFloat4:
    case kFloat8:
    case kNumeric: {
      double v = 0;
      const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      if (ec == std::errc() && end == s.data() + s.size()) return Value{v};
      break;
    }
    default:
      break;
  }
  return Value{std::string(s)};
}

}  // namespace

PgStatement::PgStatement(std::shared_ptr<Session> session,
                         std::shared_ptr<const Prepared> prepared,
                         StatementKind kind)
    : session_(std::move(session)), prepared_(std::move(prepared)) {
  // A text that does not begin as a query may write, whatever its caller
  // says of it.
  if (!prepared_->query || kind == StatementKind::kBuiltWrite) {
    access_ = Access::kWrite;
  } else if (kind == StatementKind::kBuiltQuery ||
             kind == StatementKind::kBuiltScan) {
    access_ = Access::kRead;
    scan_ = kind == StatementKind::kBuiltScan;
  } else {
    access_ = Access::kReadOnly;
  }
}

PgStatement::~PgStatement() {
  session_->CloseCursor(cursor_);
  session_->DropRows(stream_);
}

bool PgStatement::Run(std::span<const Value> params, ErrorState& err) {
  return Send(params, true, err);
}

// Differs from Run only for a scan, since Send passes `wait` on to StartRows alone.
bool PgStatement::Start(std::span<const Value> params, ErrorState& err) {
  return Send(params, false, err);
}

bool PgStatement::Send(std::span<const Value> params, bool wait, ErrorState& err) {
  rows_.reset();
  row_ = -1;
  if (scan_) session_->DropRows(stream_);
  // Sized once and never grown: values points into these strings, and a reallocation would leave
  // those pointers dangling.
  std::vector<std::string> texts(params.size());
  std::vector<const char*> values(params.size(), nullptr);
  for (std::size_t i = 0; i < params.size(); ++i) {
    const Value& v = params[i];
    if (const auto* s = std::get_if<std::string>(&v)) {
      // Parameters travel as C strings, so the text would otherwise end silently at its first NUL.
      if (s->find('\0') != std::string::npos) {
        SetError(err, kSyntaxError, "a text parameter holds a NUL byte");
        return false;
      }
      values[i] = s->c_str();
      continue;
    }
    if (const auto* d = std::get_if<double>(&v)) {
      texts[i] = RealText(*d);
    } else if (const auto* w = std::get_if<std::int64_t>(&v)) {
      texts[i] = std::to_string(*w);
    } else {
      continue;  // NULL
    }
    values[i] = texts[i].c_str();
  }
  if (scan_) return session_->StartRows(*prepared_, values, stream_, err, wait);
  rows_ = access_ == Access::kReadOnly
              ? session_->RunInBlocks(*prepared_, values, cursor_, err)
              : session_->Execute(*prepared_, access_, values, err);
  return rows_ != nullptr;
}

bool PgStatement::Step(ErrorState& err) {
  if (scan_) return session_->NextRow(stream_, err);
  err.clear();
  if (!rows_) return false;
  // A loop, because a fetched block may be empty. With two rows, row_ 1 gives 2 >= 2 and asks for
  // the next block.
  while (row_ + 1 >= PQntuples(rows_.get())) {
    if (cursor_.name.empty()) {
      // Parked past the last row, so Column gives NULL and a further Step returns false again.
      row_ = PQntuples(rows_.get());
      return false;
    }
    // The block is read: the next one replaces it.
    rows_.reset();
    row_ = -1;
    rows_ = session_->FetchBlock(cursor_, err);
    if (!rows_) return false;
  }
  ++row_;
  return true;
}

const std::vector<std::string>* PgStatement::ReadTables() const {
  if (!session_->clock().stable() || access_ == Access::kWrite) return nullptr;
  if (access_ == Access::kRead && !known_) {
    // The data layer builds its queries as "SELECT ... FROM TABLE ...".
    const std::string& text = prepared_->text;
    const std::size_t from = text.find(" FROM ");
    // A parenthesis before FROM may be a call or a subquery that reads other tables, so such a
    // query gets no answer.
    if (!text.starts_with("SELECT ") || from == std::string::npos ||
        text.find('(') < from)
      return nullptr;
    // Skips the six characters of " FROM ". In "SELECT A FROM EMP WHERE B = $1", from is 8, at 14
    // and end 17, which yields EMP.
    const std::size_t at = from + 6;
    const std::size_t end = text.find(' ', at);
    tables_.assign(1, text.substr(at, end == std::string::npos ? end : end - at));
    // Only a query of that one table: nothing after it reads another.
    std::string rest = end == std::string::npos ? "" : text.substr(end);
    for (char& c : rest) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (rest.find("FROM") != std::string::npos ||
        rest.find("JOIN") != std::string::npos ||
        rest.find("SELECT") != std::string::npos)
      return nullptr;
    known_ = true;
  } else if (access_ == Access::kReadOnly && !planned_) {
    // Set before asking, so a failed lookup is not repeated on later calls.
    planned_ = true;
    ErrorState ignored;
    known_ = session_->PlannedTables(*prepared_, tables_, ignored);
  }
  if (!known_) return nullptr;
  // Checked on every call, as only the names are cached, not whether the session holds them.
  for (const std::string& t : tables_) {
    if (!session_->Holds(t)) return nullptr;
  }
  return &tables_;
}

int PgStatement::ColumnCount() const { return PQnfields(Columns()); }

std::string PgStatement::ColumnName(int i) const {
  const char* name = PQfname(Columns(), i);
  return name ? name : "";
}

Value PgStatement::Column(int i) const {
  if (scan_) {
    std::string_view text;
    if (!stream_.At(i, text)) return Value{};
    // A scan leaves rows_ empty, so the column type comes from the prepared description.
    return ColumnValue(text.data(), static_cast<int>(text.size()),
                       PQftype(prepared_->description.get(), i));
  }
  // PQgetvalue returns an empty string for NULL, so only PQgetisnull tells the two apart.
  if (!rows_ || row_ < 0 || row_ >= PQntuples(rows_.get()) || i < 0 ||
      i >= PQnfields(rows_.get()) || PQgetisnull(rows_.get(), row_, i)) {
    return Value{};
  }
  return ColumnValue(PQgetvalue(rows_.get(), row_, i),
                     PQgetlength(rows_.get(), row_, i),
                     PQftype(rows_.get(), i));
}

}  // namespace zorve::host::pg
