// Table: what the library needs of one table of the host's data layer.
//
// Every operation works on the table's record buffer. Operations that can
// fail leave their outcome in the error state (error() is empty text on
// success) or return 0 for success, as each one says. Instances are per
// thread: the host hands each thread its own tables and buffers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "contracts/record_buffer.h"
#include "contracts/records.h"

namespace zorve {

// Error state of a table's last operation.
struct ErrorState {
  std::string text;         // empty when the operation succeeded
  std::int32_t code = 0;    // the data layer's numeric code; 0 on success
  std::string driver_text;  // the database driver's own message

  bool ok() const { return text.empty(); }
  // Back to the state of a successful operation.
  void clear() {
    text.clear();
    code = 0;
    driver_text.clear();
  }
};

class Table {
 public:
  virtual ~Table() = default;

  virtual TableId id() const = 0;
  virtual RecordBuffer& buffer() = 0;

  // Texts blank, numbers and dates 0.
  void Clear() { buffer().Clear(); }

  // Access object: reads the record whose key fields equal those in the
  // buffer (trailing blanks ignored) into the buffer. 0 when found; anything
  // else means not found or failed (see error()).
  virtual int FetchByKey() = 0;

  // SQL pass-through: runs a query; its rows then come back through Next()
  // in the statement's order. Success leaves error() empty. A new statement
  // replaces the rows still to come from the previous one of this table
  // only; other tables keep theirs.
  virtual void Execute(std::string_view sql) = 0;

  // Access object: reads the next row of the last statement into the
  // buffer. 0 when a row was read; anything else ends the rows.
  virtual int Next() = 0;

  // The table's own add: the buffer becomes a new record. Failure is told
  // by error().
  virtual void Add() = 0;

  // 0 when the table is closed; callers look at the low four bits only.
  virtual std::uint32_t Status() const = 0;

  // Relation object: opens and closes the table. The argument is 0 for
  // every caller; results are not read (failures land in error()).
  virtual void Open(std::uint8_t mode) = 0;
  virtual void Close(std::uint8_t mode) = 0;

  bool IsNull(const FieldDef& f) { return buffer().IsNull(f); }
  void SetNotNull(const FieldDef& f) { buffer().SetNotNull(f); }

  virtual const ErrorState& error() const = 0;
};

}  // namespace zorve
