#include "host/data/sql_table.h"

#include <charconv>
#include <cstring>

#include "host/data/stored_order.h"
#include "host/data/text_codec.h"
#include "host/schema/schema_builder.h"

namespace zorve::host {

namespace {

constexpr std::size_t kMaxQueries = 64;

// Rows of one statement kept for the cache at most; a longer result is
// read through and not kept.
constexpr std::size_t kMaxKeptBytes = ReadCache::kDefaultCapBytes / 8;

// What a row kept by a read-ahead costs the cache besides its bytes.
constexpr std::size_t kKeptRowOverhead = 320;

// Appends a parameter value to a cache key, tagged by its type.
void AppendKeyValue(const Value& v, std::string& key) {
  key += static_cast<char>('0' + v.index());
  if (const auto* s = std::get_if<std::string>(&v)) {
    const auto n = static_cast<std::uint32_t>(s->size());
    key.append(reinterpret_cast<const char*>(&n), sizeof n);
    key += *s;
  } else if (const auto* d = std::get_if<double>(&v)) {
    key.append(reinterpret_cast<const char*>(d), sizeof *d);
  } else if (const auto* w = std::get_if<std::int64_t>(&v)) {
    key.append(reinterpret_cast<const char*>(w), sizeof *w);
  }
}

// The cache key of the fetch of `table` by `values` (the bound key).
void FetchCacheKey(TableId table, std::span<const Value> values,
                   std::string& key) {
  key.assign(1, static_cast<char>(table)).append(1, 'F');
  for (const Value& v : values) AppendKeyValue(v, key);
}

// Characters a text field holds.
std::size_t Capacity(const FieldDef& f) {
  return f.kind == FieldKind::kText ? f.size - 1 : f.size;
}

std::string& AsString(Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return v.emplace<std::string>();
}

// "YYYY-MM-DD" of a record date, with no check: a date that does not exist
// reaches the database as written, which refuses it.
void FormatIsoDate(const RecordDate& d, std::string& out) {
  char text[16];
  auto put = [&](char* p, unsigned v, int digits) {
    for (int i = digits - 1; i >= 0; --i, v /= 10) p[i] = char('0' + v % 10);
  };
  const unsigned year = d.year;
  const int year_digits = year > 9999 ? 5 : 4;
  put(text, year, year_digits);
  char* p = text + year_digits;
  *p++ = '-';
  put(p, d.month, 2);
  p += 2;
  *p++ = '-';
  put(p, d.day, 2);
  p += 2;
  out.assign(text, p);
}

// Reads "YYYY-MM-DD" (anything after it, such as a time, is ignored).
bool ParseIsoDate(std::string_view s, RecordDate& d) {
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return false;
  auto number = [&](std::size_t at, std::size_t len, unsigned& v) {
    const auto r = std::from_chars(s.data() + at, s.data() + at + len, v);
    return r.ec == std::errc() && r.ptr == s.data() + at + len;
  };
  unsigned year, month, day;
  if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day)) {
    return false;
  }
  const RecordDate parsed{static_cast<std::uint8_t>(day),
                          static_cast<std::uint8_t>(month),
                          static_cast<std::uint16_t>(year)};
  if (!IsValidDate(parsed)) return false;
  d = parsed;
  return true;
}

// Text form of a number met in a text column.
std::string_view NumberText(const Value& v, char (&buf)[32]) {
  std::to_chars_result r{};
  if (const auto* d = std::get_if<double>(&v)) {
    r = std::to_chars(buf, buf + sizeof buf, *d);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, std::get<std::int64_t>(v));
  }
  return std::string_view(buf, r.ptr - buf);
}

// Fills one field of a cleared buffer from a non-NULL column value.
void FillField(const FieldDef& f, const Value& v, char* p) {
  switch (f.kind) {
    case FieldKind::kText:
    case FieldKind::kFixedText: {
      const std::size_t cap = Capacity(f);
      if (const auto* s = std::get_if<std::string>(&v)) {
        Utf8ToCp1252Into(*s, p, cap);
      } else {
        char buf[32];
        const std::string_view t = NumberText(v, buf);
        std::memcpy(p, t.data(), std::min(t.size(), cap));
      }
      break;
    }
    case FieldKind::kReal: {
      double d = 0;
      if (const auto* r = std::get_if<double>(&v)) {
        d = *r;
      } else if (const auto* w = std::get_if<std::int64_t>(&v)) {
        d = static_cast<double>(*w);
      } else if (const auto* s = std::get_if<std::string>(&v)) {
        std::from_chars(s->data(), s->data() + s->size(), d);
      }
      std::memcpy(p, &d, sizeof d);
      break;
    }
    case FieldKind::kDate: {
      RecordDate d;
      if (const auto* s = std::get_if<std::string>(&v)) ParseIsoDate(*s, d);
      std::memcpy(p, &d, sizeof d);
      break;
    }
  }
}

// The parameter value of one field of `buf`. `trim_text`: zero-terminated
// text without its trailing blanks too (key lookups).
void BindField(const RecordBuffer& buf, std::size_t i, bool trim_text,
               Value& v) {
  const FieldDef& f = buf.layout().fields[i];
  if (buf.IsNullAt(i)) {
    v = std::monostate{};
    return;
  }
  const char* p = buf.data() + f.offset;
  switch (f.kind) {
    case FieldKind::kText: {
      std::string_view t = TerminatedView(p, f.size);
      if (trim_text) t = RTrim(t);
      std::string& s = AsString(v);
      s.clear();
      AppendCp1252AsUtf8(t, s);
      break;
    }
    case FieldKind::kFixedText: {
      std::string& s = AsString(v);
      s.clear();
      AppendCp1252AsUtf8(RTrim(std::string_view(p, f.size)), s);
      break;
    }
    case FieldKind::kReal: {
      double d;
      std::memcpy(&d, p, sizeof d);
      v = d;
      break;
    }
    case FieldKind::kDate: {
      RecordDate d;
      std::memcpy(&d, p, sizeof d);
      if (d.empty()) {
        v = std::monostate{};
      } else {
        FormatIsoDate(d, AsString(v));
      }
      break;
    }
  }
}

// Whether the `n` bytes at `a` and at `b` are equal, compared a word at a
// time (fields are a few words long: a call to memcmp would cost more).
bool SameBytes(const char* a, const char* b, std::size_t n) {
  std::uint64_t x, y;
  if (n >= sizeof x) {
    for (std::size_t i = 0; i + sizeof x <= n; i += sizeof x) {
      std::memcpy(&x, a + i, sizeof x);
      std::memcpy(&y, b + i, sizeof y);
      if (x != y) return false;
    }
    // The last word, overlapping the one before it.
    std::memcpy(&x, a + n - sizeof x, sizeof x);
    std::memcpy(&y, b + n - sizeof y, sizeof y);
    return x == y;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

std::string ColumnList(const RecordLayout& layout) {
  std::string out;
  for (std::size_t i = 0; i < layout.fields.size(); ++i) {
    if (i) out += ", ";
    out += layout.fields[i].column;
  }
  return out;
}

}  // namespace

struct SqlTable::Query {
  std::unique_ptr<Statement> stmt;
  std::string_view text;    // the cache key (stable while cached)
  std::vector<int> fields;  // per result column: layout field index or -1
  bool mapped = false;      // `fields` built (after the first run)
  bool active = false;      // rows may still be to come
  std::uint64_t last_run = 0;
};

SqlTable::SqlTable(TableId id, Connection& db, ReadCache* cache)
    : id_(id),
      db_(db),
      buffer_(LayoutOf(id)),
      read_ahead_on_(db.engine() == Engine::kPostgres),
      cache_(cache) {
  buffer_.Clear();
  cleared_.assign(buffer_.data(), buffer_.layout().size);
}

// Layout: one byte per field, its null mark; then, for each field whose
// bytes differ from a cleared buffer's, its index (1 byte), the length n of
// the prefix that differs (2 bytes) and those n bytes. Loading clears the
// buffer and puts them back, so the bytes after each prefix are the
// cleared ones, as they were.
std::string SqlTable::SaveRow() const {
  const RecordLayout& layout = buffer_.layout();
  std::string row;
  row.reserve(layout.fields.size() + 64);
  for (std::size_t i = 0; i < layout.fields.size(); ++i)
    row += buffer_.IsNullAt(i) ? '\1' : '\0';
  for (std::size_t i = 0; i < layout.fields.size(); ++i) {
    const FieldDef& f = layout.fields[i];
    const char* now = buffer_.data() + f.offset;
    const char* blank = cleared_.data() + f.offset;
    std::uint32_t n = f.size;
    while (n > 0 && now[n - 1] == blank[n - 1]) --n;
    if (n == 0) continue;
    const auto len = static_cast<std::uint16_t>(n);
    row += static_cast<char>(i);
    row.append(reinterpret_cast<const char*>(&len), sizeof len);
    row.append(now, n);
  }
  return row;
}

void SqlTable::LoadRow(std::string_view row) {
  const RecordLayout& layout = buffer_.layout();
  std::memcpy(buffer_.data(), cleared_.data(), cleared_.size());
  const std::size_t fields = layout.fields.size();
  for (std::size_t i = 0; i < fields; ++i) buffer_.SetNullAt(i, row[i] != 0);
  for (std::size_t at = fields; at < row.size();) {
    const FieldDef& f = layout.fields[static_cast<unsigned char>(row[at])];
    std::uint16_t len;
    std::memcpy(&len, row.data() + at + 1, sizeof len);
    std::memcpy(buffer_.data() + f.offset, row.data() + at + 3, len);
    at += 3 + len;
  }
}

void SqlTable::StartKeeping() {
  keeping_ = cache_ != nullptr && cache_->clock().stable();
  kept_.clear();
  kept_bytes_ = 0;
  if (keeping_) kept_at_ = cache_->clock().now();
}

void SqlTable::KeepRow() {
  if (!keeping_) return;
  kept_.push_back(SaveRow());
  kept_bytes_ += kept_.back().size();
  if (kept_bytes_ > kMaxKeptBytes) {
    keeping_ = false;
    kept_.clear();
  }
}

void SqlTable::StoreKept(const std::vector<std::string>* tables) {
  if (keeping_ && tables != nullptr)
    cache_->Store(key_, *tables, kept_at_, std::move(kept_));
  keeping_ = false;
  kept_.clear();
}

SqlTable::~SqlTable() = default;

void SqlTable::Fail(std::string_view text, std::string_view detail) {
  error_.text.assign(text);
  error_.code = 1;
  error_.driver_text.assign(detail);
}

bool SqlTable::RequireOpen() {
  if (open_) return true;
  Fail("table not open",
       std::string(buffer_.layout().table) + " must be opened first");
  return false;
}

void SqlTable::Open(std::uint8_t) {
  // A constant probe: the layout's own table and columns, no rows.
  const RecordLayout& layout = buffer_.layout();
  const std::string probe = "SELECT " + ColumnList(layout) + " FROM " +
                            std::string(layout.table) + " WHERE 1 = 0";
  std::unique_ptr<Statement> stmt =
      db_.Prepare(probe, StatementKind::kBuiltQuery, error_);
  open_ = stmt && stmt->Run({}, error_);
}

void SqlTable::Close(std::uint8_t) {
  DropCurrent();
  open_ = false;
  error_.clear();
}

// Stops returning the rows of the current statement; one left half-read is
// dropped, so that it holds nothing of the database any longer.
void SqlTable::DropCurrent() {
  served_.reset();
  keeping_ = false;
  kept_.clear();
  if (current_ != nullptr && current_->active) {
    queries_.erase(queries_.find(current_->text));
  }
  current_ = nullptr;
}

void SqlTable::EvictOne() {
  auto victim = queries_.end();
  for (auto it = queries_.begin(); it != queries_.end(); ++it) {
    if (it->second.get() == current_) continue;
    if (victim == queries_.end() ||
        it->second->last_run < victim->second->last_run) {
      victim = it;
    }
  }
  if (victim != queries_.end()) queries_.erase(victim);
}

void SqlTable::MapColumns(Query& q) {
  const RecordLayout& layout = buffer_.layout();
  const int n = q.stmt->ColumnCount();
  q.fields.assign(static_cast<std::size_t>(n), -1);
  std::vector<bool> taken(layout.fields.size());
  for (int c = 0; c < n; ++c) {
    const int i = FieldIndex(layout, AsciiUpper(q.stmt->ColumnName(c)));
    // The first column of a name fills the field; later ones are ignored.
    if (i >= 0 && !taken[static_cast<std::size_t>(i)]) {
      taken[static_cast<std::size_t>(i)] = true;
      q.fields[static_cast<std::size_t>(c)] = i;
    }
  }
  q.mapped = true;
}

void SqlTable::FillRow(const Query& q) {
  buffer_.Clear();
  const RecordLayout& layout = buffer_.layout();
  for (std::size_t c = 0; c < q.fields.size(); ++c) {
    const int i = q.fields[c];
    if (i < 0) continue;
    const Value v = q.stmt->Column(static_cast<int>(c));
    const auto fi = static_cast<std::size_t>(i);
    if (std::holds_alternative<std::monostate>(v)) {
      buffer_.SetNullAt(fi, true);
      continue;
    }
    const FieldDef& f = layout.fields[fi];
    FillField(f, v, buffer_.data() + f.offset);
    buffer_.SetNullAt(fi, false);
  }
}

void SqlTable::SetAddedColumns(std::span<const FieldDef> columns,
                               AddedValues fill) {
  added_columns_ = columns;
  added_values_ = std::move(fill);
  insert_.reset();
  added_ = accepted_ = false;
}

int SqlTable::FetchByKey() {
  if (!RequireOpen()) return 2;
  if (fetch_observer_) fetch_observer_(buffer_);
  const RecordLayout& layout = buffer_.layout();
  if (layout.key.empty()) {
    Fail("table has no key", std::string(layout.table));
    return 2;
  }
  if (!fetch_) {
    std::string sql = "SELECT * FROM " + std::string(layout.table) + " WHERE ";
    for (std::size_t k = 0; k < layout.key.size(); ++k) {
      if (k) sql += " AND ";
      sql += layout.fields[layout.key[k]].column;
      sql += " = " + db_.Placeholder(static_cast<int>(k + 1));
    }
    std::unique_ptr<Statement> stmt =
        db_.Prepare(sql, StatementKind::kBuiltQuery, error_);
    if (!stmt) return 2;
    fetch_ = std::make_unique<Query>();
    fetch_->stmt = std::move(stmt);
  }
  params_.resize(layout.key.size());
  for (std::size_t k = 0; k < layout.key.size(); ++k) {
    BindField(buffer_, layout.key[k], /*trim_text=*/true, params_[k]);
  }
  // A fetch keeps its own row apart from the current statement's.
  const bool keeping = keeping_;
  std::vector<std::string> kept = std::move(kept_);
  std::string key = std::move(key_);
  const bool cached = cache_ != nullptr && cache_->clock().stable();
  // Fetches of a one-column text key may be read ahead (read_ahead.h).
  const std::string* ahead_key = nullptr;
  if (cached && read_ahead_on_ && layout.key.size() == 1 && !ahead_refused_)
    ahead_key = std::get_if<std::string>(&params_[0]);
  int result = kNotRead;
  if (cached) {
    FetchCacheKey(id_, params_, key_);
    if (ahead_key != nullptr) read_ahead_.Fetching(*ahead_key);
    if (const ReadCache::Rows rows = cache_->Find(key_)) {
      error_.clear();
      if (rows->empty()) {
        result = 1;
      } else {
        LoadRow(rows->front());
        result = 0;
      }
      if (ahead_key != nullptr) read_ahead_.Served();
    }
  }
  if (result == kNotRead && ahead_key != nullptr) {
    const std::vector<std::string>* read = ahead_ ? ahead_->stmt->ReadTables() : nullptr;
    const bool block_exact =
        read != nullptr && cache_->clock().UnchangedSince(*read, ahead_read_at_);
    if (const std::size_t rows = read_ahead_.RowsToRead(block_exact))
      result = FetchAhead(rows);
  }
  if (result == kNotRead)
    result = FetchFromDatabase(cached && cache_->SeenBefore(key_));
  keeping_ = keeping;
  kept_ = std::move(kept);
  key_ = std::move(key);
  return result;
}

int SqlTable::FetchAhead(std::size_t rows) {
  const RecordLayout& layout = buffer_.layout();
  if (!ahead_) {
    const std::string column(layout.fields[layout.key[0]].column);
    const std::string sql = "SELECT * FROM " + std::string(layout.table) +
                            " WHERE " + column + " >= " + db_.Placeholder(1) +
                            " ORDER BY " + column + " LIMIT " + db_.Placeholder(2);
    ErrorState refused;
    std::unique_ptr<Statement> stmt =
        db_.Prepare(sql, StatementKind::kBuiltQuery, refused);
    if (!stmt) {
      ahead_refused_ = true;
      return kNotRead;
    }
    ahead_ = std::make_unique<Query>();
    ahead_->stmt = std::move(stmt);
  }
  // Rows are read ahead only to be kept.
  const std::vector<std::string>* tables = ahead_->stmt->ReadTables();
  if (tables == nullptr) return kNotRead;
  for (const std::string& k : ahead_keys_) cache_->Drop(k);
  ahead_keys_.clear();
  const std::uint64_t read_at = cache_->clock().now();
  ahead_read_at_ = read_at;
  const Value params[] = {params_[0], static_cast<std::int64_t>(rows)};
  ++fetch_statements_;
  if (!ahead_->stmt->Run(params, error_)) return 2;
  if (!ahead_->mapped) MapColumns(*ahead_);
  int key_column = -1;
  for (std::size_t c = 0; c < ahead_->fields.size(); ++c) {
    if (ahead_->fields[c] == static_cast<int>(layout.key[0])) key_column = static_cast<int>(c);
  }
  // Each row is kept under the cache key the fetch of its own key builds:
  // the key's text exactly as stored (a fetch binds its key without
  // trailing blanks, and stored keys have none).
  const std::string& wanted = std::get<std::string>(params_[0]);
  const std::string before = SaveRow();
  std::string found;
  bool key_found = false;
  std::size_t read = 0;
  std::size_t kept = 0;
  std::size_t bytes = 0;
  std::string last;
  std::string row_key;
  while (ahead_->stmt->Step(error_)) {
    ++read;
    if (key_column < 0 || bytes > kMaxKeptBytes) continue;  // read through
    const Value v = ahead_->stmt->Column(key_column);
    const auto* text = std::get_if<std::string>(&v);
    if (text == nullptr) continue;
    FillRow(*ahead_);
    std::string row = SaveRow();
    FetchCacheKey(id_, std::span<const Value>(&v, 1), row_key);
    bytes += row.size() + 2 * row_key.size() + kKeptRowOverhead;
    if (*text == wanted) {
      key_found = true;
      found = row;
    }
    std::vector<std::string> one;
    one.push_back(std::move(row));
    cache_->Store(row_key, *tables, read_at, std::move(one));
    ahead_keys_.push_back(row_key);
    ++kept;
    last = *text;
  }
  const bool failed = !error_.ok();
  read_ahead_.BlockRead(kept, last, read < rows && kept == read);
  if (failed || !key_found) {
    LoadRow(before);
    return failed ? 2 : kNotRead;
  }
  LoadRow(found);
  read_ahead_.Served();
  return 0;
}

int SqlTable::FetchFromDatabase(bool keep) {
  const std::uint64_t read_at = keep ? cache_->clock().now() : 0;
  ++fetch_statements_;
  if (!fetch_->stmt->Run(params_, error_)) return 2;
  if (!fetch_->mapped) MapColumns(*fetch_);
  const bool found = fetch_->stmt->Step(error_);
  if (!found && !error_.ok()) return 2;
  if (found) {
    FillRow(*fetch_);
    // Runs the statement to its end so that it holds nothing of the
    // database between fetches; the key is unique, so there is no second
    // row.
    ErrorState ignored;
    while (fetch_->stmt->Step(ignored)) {
    }
  }
  const std::vector<std::string>* tables = fetch_->stmt->ReadTables();
  if (keep && tables != nullptr) {
    std::vector<std::string> rows;
    if (found) rows.push_back(SaveRow());
    cache_->Store(key_, *tables, read_at, std::move(rows));
  }
  return found ? 0 : 1;
}

void SqlTable::Execute(std::string_view sql) {
  if (!RequireOpen()) {
    DropCurrent();
    return;
  }
  served_.reset();
  const bool cached = cache_ != nullptr && cache_->clock().stable();
  if (cached) {
    key_.assign(1, static_cast<char>(id_)).append(1, 'Q').append(sql);
    if (ReadCache::Rows rows = cache_->Find(key_)) {
      DropCurrent();
      served_ = std::move(rows);
      served_next_ = 0;
      error_.clear();
      return;
    }
  }
  Query* q;
  auto it = queries_.find(sql);
  if (it != queries_.end()) {
    q = it->second.get();
  } else {
    // Rows that tie on the query's sort keys come in the order they were
    // stored; a query that the engine refuses in that form runs as given.
    const std::string text = Cp1252ToUtf8(sql);
    const std::string ordered = WithStoredOrder(text);
    std::unique_ptr<Statement> stmt;
    if (!ordered.empty()) stmt = db_.Prepare(ordered, error_);
    if (!stmt) stmt = db_.Prepare(text, error_);
    if (!stmt) {
      DropCurrent();
      return;
    }
    if (!stmt->ReadOnly()) {
      Fail("only queries may be passed through",
           "the statement would change data or the schema");
      DropCurrent();
      return;
    }
    if (queries_.size() >= kMaxQueries) EvictOne();
    auto entry = std::make_unique<Query>();
    entry->stmt = std::move(stmt);
    q = entry.get();
    it = queries_.emplace(std::string(sql), std::move(entry)).first;
    q->text = it->first;
  }
  if (current_ != q) DropCurrent();
  current_ = nullptr;
  q->last_run = ++runs_;
  q->active = false;
  // Rows whose tables the engine would first have to be asked for are
  // kept from the second run of their text on.
  if (cached && (q->stmt->ReadTablesKnown() || cache_->SeenBefore(key_)))
    StartKeeping();
  if (!q->stmt->Run({}, error_)) {
    keeping_ = false;
    return;
  }
  if (!q->mapped) MapColumns(*q);
  q->active = true;
  current_ = q;
}

int SqlTable::Next() {
  if (!RequireOpen()) return 1;
  if (served_) {
    if (served_next_ < served_->size()) {
      LoadRow((*served_)[served_next_++]);
      return 0;
    }
    served_.reset();
    return 1;
  }
  if (current_ == nullptr) return 1;
  if (!current_->stmt->Step(error_)) {
    if (error_.ok()) StoreKept(current_->stmt->ReadTables());
    keeping_ = false;
    current_->active = false;
    current_ = nullptr;
    return 1;
  }
  FillRow(*current_);
  KeepRow();
  return 0;
}

void SqlTable::Add() {
  if (!RequireOpen()) return;
  const RecordLayout& layout = buffer_.layout();
  if (!insert_) {
    std::string sql = "INSERT INTO " + std::string(layout.table) + " (" +
                      ColumnList(layout);
    for (const FieldDef& f : added_columns_) sql += ", " + std::string(f.column);
    sql += ") VALUES (";
    const std::size_t n = layout.fields.size() + added_columns_.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (i) sql += ", ";
      sql += db_.Placeholder(static_cast<int>(i + 1));
    }
    sql += ")";
    insert_ = db_.Prepare(sql, error_);
    if (!insert_) {
      ++refused_adds_;
      return;
    }
  }
  // A field whose bytes and null mark are those of the last add gives the
  // value it gave then, which is still held.
  const std::size_t fields = layout.fields.size();
  std::vector<Value>& params = add_params_;
  params.resize(fields + added_columns_.size());
  changed_.assign(params.size(), 1);
  if (!added_) {
    added_bytes_.assign(buffer_.data(), layout.size);
    added_nulls_.assign(fields, 0);
  }
  for (std::size_t i = 0; i < fields; ++i) {
    const FieldDef& f = layout.fields[i];
    const char is_null = buffer_.IsNullAt(i) ? 1 : 0;
    char* held = added_bytes_.data() + f.offset;
    const char* now = buffer_.data() + f.offset;
    if (added_ && added_nulls_[i] == is_null &&
        SameBytes(held, now, f.size)) {
      changed_[i] = 0;
      continue;
    }
    BindField(buffer_, i, /*trim_text=*/false, params[i]);
    std::memcpy(held, now, f.size);
    added_nulls_[i] = is_null;
  }
  added_ = true;
  if (!added_columns_.empty()) {
    added_values_(std::span<Value>(params).subspan(fields));
  }
  const bool deferred = db_.Defers(layout.table);
  const bool checked = db_.checks_skipped() || deferred;
  const bool accepted = accepted_;
  accepted_ = false;
  if (checked) {
    if (!rules_) {
      rules_ = std::make_unique<RowRules>(TableRules(SchemaTable(id_), db_.engine()));
    }
    // Values the last add's check found breaking no rule are not judged
    // again.
    const std::optional<RuleFailure> broken =
        accepted ? rules_->Check(params, changed_) : rules_->Check(params);
    accepted_ = !broken;
    // With the CHECKs skipped the host refuses the row as they would.
    if (broken && (!deferred || db_.checks_skipped())) {
      rules_->Refusal(*broken, params, error_);
      ++refused_adds_;
      return;
    }
    // A row the database takes is queued and counts as written. Any other
    // goes alone after the queue, so that the database gives its own
    // answer to it.
    if (deferred && !broken && db_.QueueAdd(layout.table, params, error_)) {
      if (add_observer_) add_observer_(params);
      return;
    }
    if (deferred && (!error_.ok() || !db_.SendQueuedAdds(error_))) {
      ++refused_adds_;
      return;
    }
  }
  if (!insert_->Run(params, error_)) {
    ++refused_adds_;
    return;
  }
  if (add_observer_) add_observer_(params);
}

}  // namespace zorve::host
