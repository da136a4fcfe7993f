// SqlTable: a table of the data layer over a database connection.
//
// Maps the record buffer's fields to the columns of the same name (result
// columns are matched by name, case-insensitively; columns the layout does
// not know are ignored), converts text between Windows-1252 and UTF-8 and
// dates between record dates and ISO text. Each table prepares each distinct
// statement once and keeps its own statements, so the rows still to come
// from one table are never disturbed by another. The queries the table
// builds itself (the probe of Open, the fetch by key) are prepared as
// StatementKind::kBuiltQuery; pass-through text never is.
//
// Every operation but Open, Close, Status and Clear needs the table open;
// on a closed table it runs nothing and fails with "table not open" (code 1).
//
// Reading a row: the buffer is cleared, then each mapped column fills its
// field: text converted to Windows-1252 and cut to the field (a character
// with no single-byte form becomes '?'), an ISO date becomes a record date,
// NULL leaves the cleared value and marks the field null.
// Adding: every field of the layout is sent; text as UTF-8 (a fixed text
// without its trailing blanks), a field marked null and an empty date as
// NULL. While the connection skips its CHECKs, the row is first checked in
// the host with the schema's rules, and one they refuse is not sent: the
// table's error is then the one the database would have given.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/table.h"
#include "host/data/read_ahead.h"
#include "host/data/read_cache.h"
#include "host/db/connection.h"
#include "host/schema/column_rules.h"

namespace zorve::host {

class SqlTable final : public Table {
 public:
  // `cache`, when given, serves rows read before again while they are
  // exact (read_cache.h); it is shared by the tables of one connection and
  // outlives the table.
  SqlTable(TableId id, Connection& db, ReadCache* cache = nullptr);
  ~SqlTable() override;

  TableId id() const override { return id_; }
  RecordBuffer& buffer() override { return buffer_; }
  // Binds the key fields with their trailing blanks removed. 0 found (the
  // buffer cleared, then filled), 1 not found (buffer untouched), 2 failed.
  int FetchByKey() override;
  // Only statements that read are passed through; anything else is refused
  // and runs nothing. After a refusal or failure Next() gives no row. A
  // plain query of one table ordered by some of its columns gets the
  // table's stored order as its last sort key (stored_order.h).
  void Execute(std::string_view sql) override;
  int Next() override;
  void Add() override;
  std::uint32_t Status() const override { return open_ ? 1u : 0u; }
  // Open checks that the table and every column of the layout exist;
  // failing, the table stays closed (see error()). Close drops the rows
  // still to come.
  void Open(std::uint8_t mode) override;
  void Close(std::uint8_t mode) override;
  const ErrorState& error() const override { return error_; }

  // Adds that failed since the table was made.
  std::int64_t refused_adds() const { return refused_adds_; }
  // Statements FetchByKey has run since the table was made: none for a
  // fetch the cache serves, one for a block read ahead.
  std::int64_t fetch_statements() const { return fetch_statements_; }
  // Whether fetches walked in key order read the next rows ahead while
  // the cache keeps rows (read_ahead.h). Off until set: the session sets
  // it for its tables as the run's write path says (write_path.h).
  void set_read_ahead(bool on) { read_ahead_on_ = on; }

  // Columns outside the record layout that every Add also sends, with the
  // values `fill` gives at the time of the add (one per column). Set it
  // before the first Add.
  using AddedValues = std::function<void(std::span<Value> values)>;
  void SetAddedColumns(std::span<const FieldDef> columns, AddedValues fill);
  // Called by every FetchByKey before it runs, with the buffer holding the
  // key that is looked up (found or not).
  using FetchObserver = std::function<void(const RecordBuffer& key)>;
  void SetFetchObserver(FetchObserver observer) {
    fetch_observer_ = std::move(observer);
  }
  // Called by every Next before it reads, whether a row comes or not.
  using NextObserver = std::function<void()>;
  void SetNextObserver(NextObserver observer) {
    next_observer_ = std::move(observer);
  }
  // Called by every Add that writes its row (or queues it, where the
  // connection defers the table's adds), with the values sent: the
  // layout's fields in order, then the added columns. Not called for an
  // add that is refused.
  using AddObserver = std::function<void(std::span<const Value> row)>;
  void SetAddObserver(AddObserver observer) {
    add_observer_ = std::move(observer);
  }
  // Adds that go to `*sink` instead of the database while it is set (the
  // function, read at each add, not empty): each row is checked against
  // the table's column rules in the host, as with the database's checks
  // skipped (a row that breaks one is refused with the rule's text, and
  // counts as refused), and a row that breaks none is handed to the sink,
  // then to the observer, and counts as written. For a caller that wants
  // the rows a run computes without keeping them, on a table where the
  // database would take every row the rules take (nothing of the
  // operator's on it, no key the rows could meet).
  using AddSink = std::function<void(std::span<const Value> row)>;
  void SetAddSink(const AddSink* sink) { add_sink_ = sink; }

 private:
  struct Query;  // a prepared statement and its column map

  bool RequireOpen();
  void Fail(std::string_view text, std::string_view detail);
  void MapColumns(Query& q);
  void FillRow(const Query& q);
  void DropCurrent();
  void EvictOne();
  // A filled buffer as a cache row (the fields that differ from a cleared
  // buffer, and the null marks), and back.
  std::string SaveRow() const;
  void LoadRow(std::string_view row);
  // Keeps the rows of the current statement for the cache under key_, and
  // stores them at their end with the tables the statement read (none when
  // the engine cannot tell them).
  void StartKeeping();
  void KeepRow();
  void StoreKept(const std::vector<std::string>* tables);
  // The fetch by key from the database; `keep`: the result goes to the
  // cache under key_.
  int FetchFromDatabase(bool keep);
  // Reads up to `rows` rows from the bound key on, in key order, and keeps
  // each as the result of the fetch of its own key. 0: the key's row was
  // among them (the buffer filled); 2: failed; kNotRead: the key was not
  // among them or nothing could be kept (the buffer untouched).
  static constexpr int kNotRead = -1;
  int FetchAhead(std::size_t rows);

  TableId id_;
  Connection& db_;
  RecordBuffer buffer_;
  bool open_ = false;
  ErrorState error_;
  std::int64_t refused_adds_ = 0;
  std::unique_ptr<Query> fetch_;       // by key
  std::unique_ptr<Query> ahead_;       // rows from a key on, in key order
  bool ahead_refused_ = false;         // the engine would not prepare it
  bool read_ahead_on_;
  ReadAhead read_ahead_;
  std::uint64_t ahead_read_at_ = 0;    // when the last block was read
  // Cache keys of the last block's rows: a walk in key order does not come
  // back to them, so they go when the next block is read.
  std::vector<std::string> ahead_keys_;
  std::int64_t fetch_statements_ = 0;
  std::unique_ptr<Statement> insert_;  // add
  std::unique_ptr<RowRules> rules_;    // the host's check of an add
  std::vector<Value> params_;          // reused by fetch
  // The values of the last add, the buffer bytes and null marks of its
  // fields (made again only for a field whose bytes or mark changed), and
  // which of them this add made anew (the added columns always).
  std::vector<Value> add_params_;
  std::string added_bytes_;
  std::vector<char> added_nulls_;
  std::vector<char> changed_;
  bool added_ = false;    // add_params_ hold the values of added_bytes_
  bool accepted_ = false; // and the host's check found they break no rule
  std::span<const FieldDef> added_columns_;
  AddedValues added_values_;
  FetchObserver fetch_observer_;
  AddObserver add_observer_;
  const AddSink* add_sink_ = nullptr;
  NextObserver next_observer_;
  // Pass-through statements by their text, at most kMaxQueries; the least
  // recently run is dropped to make room.
  std::map<std::string, std::unique_ptr<Query>, std::less<>> queries_;
  std::uint64_t runs_ = 0;
  Query* current_ = nullptr;  // statement whose rows Next() returns

  ReadCache* cache_;
  std::string cleared_;        // a cleared buffer's bytes
  std::string key_;            // cache key being looked up or filled
  ReadCache::Rows served_;     // rows Next() returns from the cache
  std::size_t served_next_ = 0;
  // Rows of the current statement being kept for the cache.
  bool keeping_ = false;
  std::uint64_t kept_at_ = 0;
  std::size_t kept_bytes_ = 0;
  std::vector<std::string> kept_;
};

}  // namespace zorve::host
