// Field and record layout descriptions.
//
// A record layout lists the fields of one table's record buffer: where each
// starts (its byte offset), how many bytes it takes, what kind of value it
// holds and the database column it maps to. The library reads and writes
// fields through these descriptions, and the host maps the same descriptions
// to columns, so each layout is written down exactly once (records.h).
// CheckLayout lets every layout be verified at compile time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zorve {

enum class FieldKind : std::uint8_t {
  kText,       // zero-terminated text of `size` bytes (size-1 characters)
  kFixedText,  // blank-filled text of exactly `size` characters
  kReal,       // 64-bit floating point
  kDate,       // 4-byte record date
};

struct FieldDef {
  std::string_view column;  // database column, upper case
  std::uint32_t offset;     // byte position in the record buffer
  std::uint32_t size;       // bytes taken in the record buffer
  FieldKind kind;
  bool nullable = false;    // the database may hold NULL for it
};

// Typed handles, so that a text field can only be read as text, and so on.
struct TextField : FieldDef {
  constexpr TextField(std::string_view col, std::uint32_t off, std::uint32_t n,
                      bool may_be_null = false)
      : FieldDef{col, off, n, FieldKind::kText, may_be_null} {}
  constexpr std::uint32_t capacity() const { return size - 1; }
};

struct FixedTextField : FieldDef {
  constexpr FixedTextField(std::string_view col, std::uint32_t off,
                           std::uint32_t n)
      : FieldDef{col, off, n, FieldKind::kFixedText, false} {}
};

struct RealField : FieldDef {
  constexpr RealField(std::string_view col, std::uint32_t off)
      : FieldDef{col, off, 8, FieldKind::kReal, false} {}
};

struct DateField : FieldDef {
  constexpr DateField(std::string_view col, std::uint32_t off)
      : FieldDef{col, off, 4, FieldKind::kDate, false} {}
};

struct RecordLayout {
  std::string_view table;                  // database table name
  std::uint32_t size;                      // bytes in the record buffer
  std::span<const FieldDef> fields;        // in offset order
  std::span<const std::uint8_t> key;       // indexes into `fields`; may be empty
};

// True when the fields lie inside the record in increasing, non-overlapping
// order, every size fits its kind, column names are upper case and unique,
// and the key names existing fields.
constexpr bool CheckLayout(const RecordLayout& layout) {
  std::uint32_t end = 0;
  for (std::size_t i = 0; i < layout.fields.size(); ++i) {
    const FieldDef& f = layout.fields[i];
    if (f.offset < end) return false;
    if (f.size == 0 || f.offset + f.size > layout.size) return false;
    if (f.kind == FieldKind::kReal && f.size != 8) return false;
    if (f.kind == FieldKind::kDate && f.size != 4) return false;
    if (f.kind == FieldKind::kText && f.size < 2) return false;
    if (f.column.empty()) return false;
    for (char c : f.column) {
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
        return false;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (layout.fields[j].column == f.column) return false;
    }
    end = f.offset + f.size;
  }
  for (std::uint8_t k : layout.key) {
    if (k >= layout.fields.size()) return false;
  }
  return true;
}

// Index of the field named `column` in `layout`, or -1.
constexpr int FieldIndex(const RecordLayout& layout, std::string_view column) {
  for (std::size_t i = 0; i < layout.fields.size(); ++i) {
    if (layout.fields[i].column == column) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace zorve
