#include "host/io/table_import.h"

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

#include "host/data/text_codec.h"
#include "host/io/cell_value.h"
#include "host/io/csv.h"

namespace zorve::host {

namespace {

// Prefers the driver's own words, then the general text; "refused" stands in when both are empty,
// so a message never ends in nothing.
std::string DatabaseMessage(const ErrorState& err) {
  if (!err.driver_text.empty()) return err.driver_text;
  return err.text.empty() ? std::string("refused") : err.text;
}

// Strips blanks and tabs from both ends: " CODIGO\t" has b = 1 and e = 6, giving "CODIGO". A text
// of nothing else gives an empty string, which ReadHeader reports as a column without a name.
std::string Trimmed(std::string_view s) {
  const std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const std::size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

std::string ColumnList(const TableInfo& table) {
  std::string out;
  for (const ColumnInfo& c : table.columns) {
    if (!out.empty()) out += ", ";
    out += c.name;
  }
  return out;
}

// True when the stored `a` and the imported `b` are the same value (numbers
// compared as numbers, whichever form the engine gives them in).
bool SameValue(const Value& a, const Value& b) {
  // Reads either numeric form into a double, so a stored integer 5 equals an imported 5.0. Without
  // this, unchanged rows would be counted as updated. The comparison is exact, with no tolerance;
  // values that are not both numbers must match in type and content.
  auto number = [](const Value& v, double& d) {
    if (const auto* x = std::get_if<double>(&v)) return d = *x, true;
    if (const auto* w = std::get_if<std::int64_t>(&v))
      return d = static_cast<double>(*w), true;
    return false;
  };
  double x = 0, y = 0;
  if (number(a, x) && number(b, y)) return x == y;
  return a == b;
}

// Whether `cell` is a date as spreadsheets show them, day first:
// D/M/YYYY or DD/MM/YYYY (or with '.' or '-').
bool IsDayFirstDate(std::string_view cell) {
  const std::string t = Trimmed(cell);
  std::size_t i = 0;
  auto digits = [&](std::size_t least, std::size_t most) {
    const std::size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i - from >= least && i - from <= most;
  };
  auto mark = [&](char& m) {
    if (i >= t.size() || (t[i] != '/' && t[i] != '.' && t[i] != '-')) return false;
    m = t[i++];
    return true;
  };
  char first = 0, second = 0;
  return digits(1, 2) && mark(first) && digits(1, 2) && mark(second) && first == second &&
         digits(4, 4) && i == t.size();
}

// At most this many keys of an insert's conflicts are named.
constexpr std::size_t kConflictsShown = 3;

class Importer {
 public:
  Importer(Connection& db, const TableInfo& table, const ImportOptions& options)
      : db_(db), table_(table), options_(options) {}

  ImportReport Run(std::string_view csv) {
    report_.delimiter = options_.delimiter;
    // A delimiter of 0 asks for detection; the report then says which one was found.
    if (report_.delimiter == 0) {
      report_.delimiter = csv::DetectDelimiter(csv);
      report_.delimiter_detected = true;
    }
    // Checked before anything is read, since an upsert finds the stored row by its key alone.
    if (options_.mode == ImportMode::kUpsert && table_.key.empty()) {
      report_.failure = std::string(table_.name) +
                        " has no key, so rows cannot be matched for an upsert "
                        "(use insert or replace)";
      return std::move(report_);
    }
    csv::Reader reader(csv, report_.delimiter);
    std::vector<std::string> fields;
    if (!reader.Next(fields)) {
      Error(reader.error().empty()
                ? "the file is empty: it needs a header row naming the columns"
                : reader.error());
      return std::move(report_);
    }
    if (!ReadHeader(fields, reader.line())) return std::move(report_);
    if (!Prepare()) return std::move(report_);

    ErrorState err;
    if (!db_.Begin(err)) {
      report_.failure = "cannot begin the import's transaction: " + DatabaseMessage(err);
      return std::move(report_);
    }
    // The guard's first look must come after Begin and before EmptyTable. Taken after the delete,
    // it would find an empty table, and in a replace the faults the old rows already had would
    // count as the import's.
    ImportGuard guard(db_, table_);
    if (!guard.Before(err)) {
      // The message is built before Rollback is given the same `err`, which may overwrite it.
      report_.failure = "cannot check " + std::string(table_.name) + ": " + DatabaseMessage(err);
      if (const TransactionLoss* loss = db_.transaction_loss()) report_.loss = *loss;
      db_.Rollback(err);
      return std::move(report_);
    }
    if (options_.mode == ImportMode::kReplace && !EmptyTable()) {
      if (const TransactionLoss* loss = db_.transaction_loss()) report_.loss = *loss;
      db_.Rollback(err);
      return std::move(report_);
    }
    while (reader.Next(fields)) {
      // The reader gives a blank line as one empty field; without this test it would be reported
      // as a row with too few fields.
      if (fields.size() == 1 && fields[0].empty()) continue;  // a blank line
      Row(fields, reader.line());
      // After a lost transaction further rows could not become part of this import, so reading
      // stops. A row that was merely refused does not stop the loop, and the rows after it are
      // still checked.
      if (const TransactionLoss* loss = db_.transaction_loss()) {
        report_.loss = *loss;
        break;
      }
    }
    // Next returns false both at the end of the text and at malformed CSV, so the reader's error
    // has to be looked at once the loop is over.
    if (!report_.loss && !reader.error().empty()) Error(reader.error());
    if (!report_.loss) Summaries();

    // Runs after the last row and before the commit, so that its findings can still hold the
    // import back. It is skipped when the import has already failed, as the rows would be rolled
    // back anyway.
    if (report_.ok() && !guard.After(report_.findings, err)) {
      report_.failure = "cannot check " + std::string(table_.name) + ": " + DatabaseMessage(err);
    }
    if (const TransactionLoss* loss = db_.transaction_loss())
      if (!report_.loss) report_.loss = *loss;
    report_.changes = changes_.columns();
    // Findings alone do not make the import a failure: they hold it back unless `force` is set.
    report_.held_back = report_.ok() && !report_.findings.empty() && !options_.force;
    report_.dry_run = options_.dry_run;
    if (!report_.ok()) {
      db_.Rollback(err);
      Undone();
    } else if (report_.held_back || report_.dry_run) {
      // The counts and changes are kept when this rollback succeeds, since they tell what the
      // import would have done. Only the failure paths clear them through Undone.
      if (!db_.Rollback(err)) {
        report_.failure = "cannot roll the import back: " + DatabaseMessage(err);
        Undone();
      }
    } else if (!db_.Commit(err)) {
      report_.failure = "cannot commit the import: " + DatabaseMessage(err);
      if (const TransactionLoss* loss = db_.transaction_loss()) report_.loss = *loss;
      // The commit's own error is already in the report, so whatever the rollback says is dropped.
      ErrorState ignored;
      db_.Rollback(ignored);
      Undone();
    }
    return std::move(report_);
  }

 private:
  // Past `max_errors` messages are counted but not kept, so the total can be larger than the list.
  void Error(std::string message) {
    ++report_.errors_total;
    if (report_.errors.size() < options_.max_errors)
      report_.errors.push_back(std::move(message));
  }

  // The transaction was rolled back: nothing of it stays.
  void Undone() {
    report_.inserted = report_.updated = report_.unchanged = report_.deleted = 0;
    report_.changes.clear();
  }

  // The problems counted by column rather than listed by line: reals
  // written with the other decimal mark than the one the import reads.
  void Summaries() {
    for (const auto& [where, mark] : marks_) {
      const auto& [column, damage] = where;
      const std::string values = mark.count == 1 ? "1 value of the column is"
                                                 : std::to_string(mark.count) +
                                                       " values of the column are";
      std::string cause;
      switch (damage) {
        case Damage::kDecimalMark:
          cause = std::string(" written with a decimal ") +
                  (options_.decimal_comma
                       ? "point: leave out --decimal-comma if the points are decimal points"
                       : "comma: give --decimal-comma");
          break;
        case Damage::kDayFirstDate:
          cause = " written day first (DD/MM/YYYY), as a spreadsheet shows dates: save the "
                  "column as YYYY-MM-DD (format its cells as yyyy-mm-dd before saving the "
                  "file) and import it again";
          break;
        case Damage::kNotUtf8:
          cause = " not UTF-8: the file was probably saved in a Windows code page (plain "
                  "\"CSV\"); save it as \"CSV UTF-8\" and import it again";
          break;
        case Damage::kNone:
          break;
      }
      Error("line " + std::to_string(mark.line) + ", column " + column + ": " + mark.why +
            "; " + values + cause);
    }
    if (report_.key_conflicts > 0) {
      // One key column is named once: "CODIGO 'E1', 'E2'".
      const bool one = key_positions_.size() == 1;
      const std::string column = one ? std::string(columns_[key_positions_[0]]->name) + " " : "";
      std::string keys;
      for (const std::string& k : report_.conflict_keys) {
        if (!keys.empty()) keys += one ? ", " : "; ";
        keys += one && !keys.empty() ? k.substr(column.size()) : k;
      }
      if (static_cast<std::int64_t>(report_.conflict_keys.size()) < report_.key_conflicts)
        keys += one ? ", ..." : "; ...";
      Error(std::to_string(report_.key_conflicts) +
            (report_.key_conflicts == 1 ? " row has a key " : " rows have a key ") +
            std::string(table_.name) + " already holds (" + keys + ")");
    }
  }

  // The row's key, one text (`shown`: as a person reads it).
  std::string KeyOf(const std::vector<Value>& values, std::string* shown = nullptr) const {
    // The separator after each part keeps different keys apart: "1","23" and "12","3" would
    // otherwise both become "123". Stored and imported rows go through the same formatting, so
    // their keys can be compared as text.
    std::string key;
    for (std::size_t i : key_positions_) {
      const std::string text = FormatCell(values[i]);
      key += text;
      key.push_back('\x1f');
      if (shown) {
        if (!shown->empty()) *shown += ", ";
        *shown += std::string(columns_[i]->name) + " " + QuoteCell(text);
      }
    }
    return key;
  }

  // Replace: keeps the rows of a table with a key, as the file's columns,
  // to tell what the new rows change.
  bool KeepOldRows(ErrorState& err) {
    // Selecting in header order lets KeyOf use key_positions_ on a stored row and lets Compare set
    // old[i] against values_[i].
    std::string select;
    for (const ColumnInfo* c : columns_) select += (select.empty() ? "" : ", ") + std::string(c->name);
    std::unique_ptr<Statement> st = db_.Prepare(
        "SELECT " + select + " FROM " + std::string(table_.name), StatementKind::kBuiltQuery, err);
    if (!st || !st->Run({}, err)) return false;
    while (st->Step(err)) {
      std::vector<Value> row;
      for (std::size_t i = 0; i < columns_.size(); ++i) row.push_back(st->Column(static_cast<int>(i)));
      std::string key = KeyOf(row);
      old_rows_.emplace(std::move(key), std::move(row));
    }
    return err.ok();
  }

  // The changes of a row whose stored values are `old` (in the file's
  // column order when `all`, else the upsert's other columns).
  void Compare(const std::vector<Value>& old, bool all) {
    // The two forms index `old` differently. With a header A, B, C and key A, a replace passes all
    // three values, so old[1] belongs to B; an upsert passes only B and C, so old[0] belongs to B.
    if (all) {
      for (std::size_t i = 0; i < columns_.size(); ++i)
        if (!columns_[i]->key && !SameValue(old[i], values_[i]))
          changes_.Add(columns_[i]->name, old[i], values_[i], options_.decimal_comma);
      return;
    }
    for (std::size_t c = 0; c < other_positions_.size(); ++c) {
      const std::size_t i = other_positions_[c];
      if (!SameValue(old[c], values_[i]))
        changes_.Add(columns_[i]->name, old[c], values_[i], options_.decimal_comma);
    }
  }

  // Replace: counts the rows the table holds, then deletes them.
  bool EmptyTable() {
    // The order matters: the count and the old rows have to be read before the DELETE removes
    // them. Each step runs only while `err` is clear, so one check at the end covers them all.
    const std::string name(table_.name);
    ErrorState err;
    std::unique_ptr<Statement> count =
        db_.Prepare("SELECT COUNT(*) FROM " + name, StatementKind::kBuiltQuery, err);
    if (count && count->Run({}, err) && count->Step(err)) {
      const Value n = count->Column(0);
      // The engine may give the count as an integer or as a real, so both are accepted.
      if (const auto* w = std::get_if<std::int64_t>(&n)) report_.deleted = *w;
      if (const auto* d = std::get_if<double>(&n))
        report_.deleted = static_cast<std::int64_t>(*d);
      while (count->Step(err)) {
      }
    }
    if (err.ok() && !table_.key.empty()) KeepOldRows(err);
    if (err.ok()) {
      std::unique_ptr<Statement> del = db_.Prepare("DELETE FROM " + name, err);
      if (del && del->Run({}, err)) {
        while (del->Step(err)) {
        }
      }
    }
    if (!err.ok()) {
      report_.failure = "cannot empty " + name + ": " + DatabaseMessage(err);
      report_.deleted = 0;
      return false;
    }
    return true;
  }

  bool ReadHeader(const std::vector<std::string>& names, int line) {
    const std::string at = "line " + std::to_string(line) + " (the header)";
    if (const std::string why = WrongDelimiter(names); !why.empty()) {
      Error(at + ": " + why);
      return false;
    }
    for (const std::string& raw : names) {
      std::string name = Trimmed(raw);
      if (name.starts_with(csv::kByteOrderMark)) {
        // The reader takes away one mark; a second is invisible in a
        // message but part of the name. The name is then read without it,
        // so that this is the one problem told.
        name.erase(0, csv::kByteOrderMark.size());
        Error(at + ": the file begins with a second byte-order mark (U+FEFF) before " +
              QuoteCell(name) +
              ": it was saved with the mark twice; save it again as \"CSV UTF-8\" (or take "
              "the mark away in a text editor) and import it again");
      }
      const ColumnInfo* c = name.empty() ? nullptr : table_.Find(name);
      if (name.empty()) {
        Error(at + ": a column has no name");
      } else if (!c) {
        Error(at + ": " + QuoteCell(name) + " is not a column of " +
              std::string(table_.name) + " (its columns: " + ColumnList(table_) + ")");
      } else if (std::find(columns_.begin(), columns_.end(), c) != columns_.end()) {
        Error(at + ": column " + std::string(c->name) + " is named twice");
      }
      columns_.push_back(c);
    }
    for (const ColumnInfo& c : table_.columns) {
      if (std::find(columns_.begin(), columns_.end(), &c) != columns_.end()) continue;
      if (c.key) {
        Error(at + ": column " + std::string(c.name) +
              " is missing (it is part of the key of " + std::string(table_.name) + ")");
      } else if (c.kind == FieldKind::kDate && !c.nullable) {
        Error(at + ": column " + std::string(c.name) +
              " is missing (a date that every row must give)");
      }
    }
    for (std::string_view k : table_.key) {
      for (std::size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i] && columns_[i]->name == k) key_positions_.push_back(i);
    }
    return report_.ok();
  }

  // Why the header is split wrongly: every name but empty ones holds
  // another delimiter, and split by it the first is a column. Empty when
  // the header is not so.
  std::string WrongDelimiter(const std::vector<std::string>& names) const {
    for (char d : csv::kDelimiters) {
      if (d == report_.delimiter) continue;
      bool all = !names.empty();
      for (const std::string& raw : names) {
        const std::string name = Trimmed(raw);
        if (!name.empty() && name.find(d) == std::string::npos) all = false;
      }
      if (!all) continue;
      std::string first = Trimmed(names.front());
      if (first.starts_with(csv::kByteOrderMark)) first.erase(0, csv::kByteOrderMark.size());
      first = Trimmed(std::string_view(first).substr(0, first.find(d)));
      if (!table_.Find(first)) continue;
      return "its names are separated by " + csv::DelimiterName(d) + ", not by " +
             csv::DelimiterName(report_.delimiter) +
             (report_.delimiter_detected ? "" : " (as --delimiter or --spreadsheet says)") +
             ": give --delimiter " + (d == '\t' ? std::string("tab") : std::string(1, d)) +
             " (or leave it out: it is then detected from the header)";
    }
    return "";
  }

  bool Prepare() {
    const std::string name(table_.name);
    std::string sql = "INSERT INTO " + name + " (";
    std::string values;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (i) {
        sql += ", ";
        values += ", ";
      }
      sql += columns_[i]->name;
      // Placeholders are numbered from 1 in header order, so Row can pass values_ to the INSERT as
      // it stands.
      values += db_.Placeholder(static_cast<int>(i) + 1);
    }
    sql += ") VALUES (" + values + ")";
    ErrorState err;
    insert_ = db_.Prepare(sql, err);
    // A replace needs no lookup: the table is emptied first, and keys repeated within the file are
    // caught through keys_. A table without a key has nothing to look up.
    if (insert_ && options_.mode != ImportMode::kReplace && !key_positions_.empty())
      PrepareLookup(err);
    if (!err.ok() || !insert_) {
      report_.failure = "cannot prepare the import into " + name + ": " +
                        DatabaseMessage(err);
      return false;
    }
    return true;
  }

  // The stored values of the header's other columns for a key (insert and
  // upsert), and their update (upsert). Parameters of the update: those
  // columns in header order, then the key columns.
  void PrepareLookup(ErrorState& err) {
    const std::string name(table_.name);
    // The SELECT list, the SET list and the values of a found row all follow this order.
    for (std::size_t i = 0; i < columns_.size(); ++i)
      if (!columns_[i]->key) other_positions_.push_back(i);
    std::string select = "SELECT ", set, where;
    int n = 0;
    for (std::size_t i : other_positions_) {
      if (n) {
        select += ", ";
        set += ", ";
      }
      select += columns_[i]->name;
      set += std::string(columns_[i]->name) + " = " + db_.Placeholder(++n);
    }
    // When the file has key columns only, the lookup still needs something to select, so that a
    // found row can be told from none.
    if (other_positions_.empty()) select += "1";
    std::string lookup_where;
    for (std::size_t k = 0; k < key_positions_.size(); ++k) {
      const std::string column(columns_[key_positions_[k]]->name);
      if (k) {
        where += " AND ";
        lookup_where += " AND ";
      }
      where += column + " = " + db_.Placeholder(n + static_cast<int>(k) + 1);
      // The lookup numbers its placeholders from 1, while the update's key follows its n set
      // columns. With key A and others B and C, the update binds B, C, A as 1, 2, 3 and the lookup
      // binds A as 1.
      lookup_where += column + " = " + db_.Placeholder(static_cast<int>(k) + 1);
    }
    lookup_ = db_.Prepare(select + " FROM " + name + " WHERE " + lookup_where,
                          StatementKind::kBuiltQuery, err);
    // With no other columns update_ stays null. UpdateExisting does not reach it then, because a
    // found row with nothing to compare counts as unchanged.
    if (lookup_ && !other_positions_.empty() && options_.mode == ImportMode::kUpsert)
      update_ = db_.Prepare("UPDATE " + name + " SET " + set + " WHERE " + where, err);
  }

  // Upsert: true when the row's key is found (then it was updated or left
  // as it was); false when it must be added or on a database error (then
  // `err` is set).
  bool UpdateExisting(ErrorState& err) {
    params_.clear();
    for (std::size_t i : key_positions_) params_.push_back(values_[i]);
    // False covers both a missing key and an error; Row tells them apart by `err` before it tries
    // the insert.
    if (!lookup_->Run(params_, err) || !lookup_->Step(err)) return false;
    std::vector<Value> old;
    for (std::size_t c = 0; c < other_positions_.size(); ++c)
      old.push_back(lookup_->Column(static_cast<int>(c)));
    while (lookup_->Step(err)) {
    }
    if (!err.ok()) return false;
    bool same = true;
    // A row that already holds the same values is not written again, so it counts as unchanged
    // rather than updated.
    for (std::size_t c = 0; c < other_positions_.size(); ++c)
      if (!SameValue(old[c], values_[other_positions_[c]])) same = false;
    if (same) {
      ++report_.unchanged;
      return true;
    }
    params_.clear();
    // The order must match the UPDATE's placeholders: the set columns first, then the key.
    for (std::size_t i : other_positions_) params_.push_back(values_[i]);
    for (std::size_t i : key_positions_) params_.push_back(values_[i]);
    if (!update_->Run(params_, err)) return false;
    ++report_.updated;
    // Recorded only after the UPDATE went through, so a refused row adds nothing to the changes.
    Compare(old, false);
    return true;
  }

  // Insert: true when the table holds the row's key (then it is counted as
  // a conflict); false when it does not or on a database error (then `err`
  // is set).
  bool Conflicts(const std::string& shown, ErrorState& err) {
    params_.clear();
    for (std::size_t i : key_positions_) params_.push_back(values_[i]);
    if (!lookup_->Run(params_, err) || !lookup_->Step(err)) return false;
    while (lookup_->Step(err)) {
    }
    if (!err.ok()) return false;
    // No error is raised here for the single row; Summaries turns the count and the first few keys
    // into one line, so a file of known rows does not fill the error list.
    if (report_.conflict_keys.size() < kConflictsShown) report_.conflict_keys.push_back(shown);
    ++report_.key_conflicts;
    return true;
  }

  void Row(const std::vector<std::string>& fields, int line) {
    const std::string at = "line " + std::to_string(line);
    if (fields.size() != columns_.size()) {
      Error(at + ": " + std::to_string(fields.size()) + " fields, but the header names " +
            std::to_string(columns_.size()) + " columns");
      return;
    }
    values_.resize(columns_.size());
    bool good = true;
    std::string why;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (!ParseCell(*columns_[i], fields[i], values_[i], why, options_.decimal_comma)) {
        good = false;
        Value other;
        std::string ignored;
        // Damage a spreadsheet does to a whole column: one line for the
        // column at the end, with its probable cause.
        Damage damage = Damage::kNone;
        if (columns_[i]->kind == FieldKind::kReal &&
            ParseCell(*columns_[i], fields[i], other, ignored, !options_.decimal_comma)) {
          damage = Damage::kDecimalMark;
        } else if (columns_[i]->kind == FieldKind::kDate && IsDayFirstDate(fields[i])) {
          damage = Damage::kDayFirstDate;
        } else if (columns_[i]->kind == FieldKind::kText && !IsUtf8(fields[i])) {
          damage = Damage::kNotUtf8;
        }
        if (damage != Damage::kNone) {
          Mark& mark = marks_[{std::string(columns_[i]->name), damage}];
          if (mark.count++ == 0) {
            mark.why = why;
            mark.line = line;
          }
          continue;
        }
        Error(at + ", column " + std::string(columns_[i]->name) + ": " + why);
      }
    }
    if (!good) return;
    std::string shown;
    if (!key_positions_.empty()) {
      const auto [it, added] = keys_.emplace(KeyOf(values_, &shown), line);
      if (!added) {
        Error(at + ": duplicate key (" + shown + "), first on line " +
              std::to_string(it->second));
        return;
      }
    }
    ErrorState err;
    if (lookup_ && options_.mode == ImportMode::kUpsert && UpdateExisting(err)) return;
    if (lookup_ && options_.mode == ImportMode::kInsert && Conflicts(shown, err)) return;
    if (err.ok() && insert_->Run(values_, err)) {
      ++report_.inserted;
      if (!old_rows_.empty()) {
        const auto old = old_rows_.find(KeyOf(values_));
        if (old != old_rows_.end()) Compare(old->second, true);
      }
      return;
    }
    ++report_.refused;
    Error(at + ": refused by the database: " + DatabaseMessage(err));
  }

  Connection& db_;
  const TableInfo& table_;
  const ImportOptions& options_;
  ImportReport report_;
  std::vector<const ColumnInfo*> columns_;  // one per header name
  std::vector<std::size_t> key_positions_;  // of the key columns in columns_
  std::unordered_map<std::string, int> keys_;  // key of each row -> its line
  std::vector<std::size_t> other_positions_;  // upsert: the non-key columns
  std::unique_ptr<Statement> insert_, lookup_, update_;
  std::vector<Value> values_, params_;
  // Replace: the rows the table held, by key, as the file's columns.
  std::unordered_map<std::string, std::vector<Value>> old_rows_;
  ColumnChanges changes_;
  // Per column and kind of damage, the cells so damaged: reals written
  // with the other decimal mark, dates written day first, text not in
  // UTF-8.
  enum class Damage { kNone, kDecimalMark, kDayFirstDate, kNotUtf8 };
  struct Mark {
    std::int64_t count = 0;
    std::string why;  // the first one's problem, and its line
    int line = 0;
  };
  std::map<std::pair<std::string, Damage>, Mark> marks_;
};

}  // namespace

std::string_view ImportModeName(ImportMode mode) {
  switch (mode) {
    case ImportMode::kInsert:
      return "insert";
    case ImportMode::kUpsert:
      return "upsert";
    case ImportMode::kReplace:
      return "replace";
  }
  return "insert";
}

ImportReport ImportCsv(Connection& db, const TableInfo& table,
                       std::string_view csv, const ImportOptions& options) {
  // A fresh Importer for each call, so that no keys or counts carry over from one import to the
  // next.
  return Importer(db, table, options).Run(csv);
}

}  // namespace zorve::host
