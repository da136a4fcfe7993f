// SqlTable: a table of the data layer over a database connection.
//
// Maps the record buffer's fields to the columns of the same name (result
// columns are matched by name, case-insensitively; columns the layout does
// not know are ignored), converts text between Windows-1252 and UTF-8 and
// dates between record dates and ISO text. Each table prepares each distinct
// statement once and keeps its own statements, so the rows still to come
// from one table are never disturbed by another.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "contracts/table.h"
#include "host/db/connection.h"

namespace zorve::host {

class SqlTable final : public Table {
 public:
  SqlTable(TableId id, Connection& db);
  ~SqlTable() override;

  TableId id() const override { return id_; }
  RecordBuffer& buffer() override { return buffer_; }
  int FetchByKey() override;
  void Execute(std::string_view sql) override;
  int Next() override;
  void Add() override;
  std::uint32_t Status() const override { return open_ ? 1u : 0u; }
  void Open(std::uint8_t mode) override;
  void Close(std::uint8_t mode) override;
  const ErrorState& error() const override { return error_; }

 private:
  struct Query;  // a prepared pass-through statement and its column map

  TableId id_;
  Connection& db_;
  RecordBuffer buffer_;
  bool open_ = false;
  ErrorState error_;
  std::unique_ptr<Statement> fetch_;   // by key
  std::unique_ptr<Statement> insert_;  // add
  std::map<std::string, std::unique_ptr<Query>, std::less<>> queries_;
  Query* current_ = nullptr;  // statement whose rows Next() returns
};

}  // namespace zorve::host
