#include "host/data/sql_table.h"

#include <cstring>

#include "host/data/record_fields.h"
#include "host/data/stored_order.h"
#include "host/data/text_codec.h"

namespace zorve::host {

using namespace fields;

namespace {

constexpr std::size_t kMaxQueries = 64;

// Rows of one statement kept for the cache at most; a longer result is
// read through and not kept.
constexpr std::size_t kMaxKeptBytes = ReadCache::kDefaultCapBytes / 8;

// What a row kept by a read-ahead costs the cache besides its bytes.
constexpr std::size_t kKeptRowOverhead = 320;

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
      read_ahead_on_(false),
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
  if (next_observer_) next_observer_();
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

}  // namespace zorve::host
