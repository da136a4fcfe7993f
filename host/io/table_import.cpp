#include "host/io/table_import.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "host/io/cell_value.h"
#include "host/io/csv.h"

namespace zorve::host {

namespace {

std::string DatabaseMessage(const ErrorState& err) {
  if (!err.driver_text.empty()) return err.driver_text;
  return err.text.empty() ? std::string("refused") : err.text;
}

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

class Importer {
 public:
  Importer(Connection& db, const TableInfo& table, std::size_t max_errors)
      : db_(db), table_(table), max_errors_(max_errors) {}

  ImportReport Run(std::string_view csv) {
    csv::Reader reader(csv);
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
    while (reader.Next(fields)) {
      if (fields.size() == 1 && fields[0].empty()) continue;  // a blank line
      Row(fields, reader.line());
      if (const TransactionLoss* loss = db_.transaction_loss()) {
        report_.loss = *loss;
        break;
      }
    }
    if (!report_.loss && !reader.error().empty()) Error(reader.error());

    if (const TransactionLoss* loss = db_.transaction_loss())
      if (!report_.loss) report_.loss = *loss;
    if (!report_.ok()) {
      db_.Rollback(err);
      report_.rows = 0;
    } else if (!db_.Commit(err)) {
      report_.failure = "cannot commit the import: " + DatabaseMessage(err);
      if (const TransactionLoss* loss = db_.transaction_loss()) report_.loss = *loss;
      ErrorState ignored;
      db_.Rollback(ignored);
      report_.rows = 0;
    }
    return std::move(report_);
  }

 private:
  void Error(std::string message) {
    ++report_.errors_total;
    if (report_.errors.size() < max_errors_)
      report_.errors.push_back(std::move(message));
  }

  bool ReadHeader(const std::vector<std::string>& names, int line) {
    const std::string at = "line " + std::to_string(line) + " (the header)";
    for (const std::string& raw : names) {
      const std::string name = Trimmed(raw);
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

  bool Prepare() {
    std::string sql = "INSERT INTO " + std::string(table_.name) + " (";
    std::string values;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (i) {
        sql += ", ";
        values += ", ";
      }
      sql += columns_[i]->name;
      values += db_.Placeholder(static_cast<int>(i) + 1);
    }
    sql += ") VALUES (" + values + ")";
    ErrorState err;
    insert_ = db_.Prepare(sql, err);
    if (!insert_) {
      report_.failure = "cannot prepare the insert into " +
                        std::string(table_.name) + ": " + DatabaseMessage(err);
      return false;
    }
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
      if (!ParseCell(*columns_[i], fields[i], values_[i], why)) {
        Error(at + ", column " + std::string(columns_[i]->name) + ": " + why);
        good = false;
      }
    }
    if (!good) return;
    if (!key_positions_.empty()) {
      std::string key, shown;
      for (std::size_t i : key_positions_) {
        const std::string text = FormatCell(values_[i]);
        key += text;
        key.push_back('\x1f');
        if (!shown.empty()) shown += ", ";
        shown += std::string(columns_[i]->name) + " " + QuoteCell(text);
      }
      const auto [it, added] = keys_.emplace(std::move(key), line);
      if (!added) {
        Error(at + ": duplicate key (" + shown + "), first on line " +
              std::to_string(it->second));
        return;
      }
    }
    ErrorState err;
    if (!insert_->Run(values_, err)) {
      Error(at + ": refused by the database: " + DatabaseMessage(err));
      return;
    }
    ++report_.rows;
  }

  Connection& db_;
  const TableInfo& table_;
  const std::size_t max_errors_;
  ImportReport report_;
  std::vector<const ColumnInfo*> columns_;  // one per header name
  std::vector<std::size_t> key_positions_;  // of the key columns in columns_
  std::unordered_map<std::string, int> keys_;  // key of each row -> its line
  std::unique_ptr<Statement> insert_;
  std::vector<Value> values_;
};

}  // namespace

ImportReport ImportCsv(Connection& db, const TableInfo& table,
                       std::string_view csv, std::size_t max_errors) {
  return Importer(db, table, max_errors).Run(csv);
}

}  // namespace zorve::host
