// RecordBuffer: the bytes of one record of a table, with typed field access.
//
// The buffer belongs to the host's data layer (one per table and thread); the
// library fills and reads it through the field handles of records.h. Text is
// single-byte (Windows-1252). Each field also carries a null mark: clearing
// marks the nullable fields null, and writing a field marks it not null.
#pragma once

#include <cstring>
#include <string_view>
#include <vector>

#include "contracts/field.h"
#include "contracts/record_date.h"
#include "contracts/text.h"

namespace zorve {

class RecordBuffer {
 public:
  explicit RecordBuffer(const RecordLayout& layout)
      : layout_(&layout),
        bytes_(layout.size),
        null_(layout.fields.size()),
        index_by_offset_(layout.size, -1) {
    for (std::size_t i = 0; i < layout.fields.size(); ++i)
      index_by_offset_[layout.fields[i].offset] = static_cast<int>(i);
    Clear();
  }

  const RecordLayout& layout() const { return *layout_; }

  // Texts blank, numbers and dates 0; nullable fields marked null.
  void Clear() {
    std::memset(bytes_.data(), 0, bytes_.size());
    for (std::size_t i = 0; i < layout_->fields.size(); ++i) {
      const FieldDef& f = layout_->fields[i];
      if (f.kind == FieldKind::kFixedText)
        std::memset(bytes_.data() + f.offset, ' ', f.size);
      null_[i] = f.nullable;
    }
  }

  std::string_view Get(const TextField& f) const {
    return TerminatedView(At(f), f.size);
  }
  std::string_view Get(const FixedTextField& f) const {
    return std::string_view(At(f), f.size);
  }
  double Get(const RealField& f) const {
    double v;
    std::memcpy(&v, At(f), sizeof v);
    return v;
  }
  RecordDate Get(const DateField& f) const {
    RecordDate d;
    std::memcpy(&d, At(f), sizeof d);
    return d;
  }

  void Set(const TextField& f, std::string_view v) {
    AssignTerminated(At(f), f.size, v);
    MarkNotNull(f);
  }
  void Set(const FixedTextField& f, std::string_view v) {
    AssignFixed(At(f), f.size, v);
    MarkNotNull(f);
  }
  void Set(const RealField& f, double v) {
    std::memcpy(At(f), &v, sizeof v);
    MarkNotNull(f);
  }
  void Set(const DateField& f, RecordDate d) {
    std::memcpy(At(f), &d, sizeof d);
    MarkNotNull(f);
  }

  // Null marks, by field handle or by index into the layout's fields.
  // A handle that is not a field of this layout reads as not null and
  // ignores being marked.
  bool IsNull(const FieldDef& f) const {
    const int i = IndexOf(f);
    return i >= 0 && null_[i];
  }
  void SetNotNull(const FieldDef& f) { Mark(f, false); }
  void SetNull(const FieldDef& f) { Mark(f, true); }
  bool IsNullAt(std::size_t i) const { return null_[i]; }
  void SetNullAt(std::size_t i, bool is_null) { null_[i] = is_null; }

  const char* data() const { return bytes_.data(); }
  char* data() { return bytes_.data(); }

 private:
  char* At(const FieldDef& f) { return bytes_.data() + f.offset; }
  const char* At(const FieldDef& f) const { return bytes_.data() + f.offset; }
  void MarkNotNull(const FieldDef& f) { Mark(f, false); }
  void Mark(const FieldDef& f, bool is_null) {
    const int i = IndexOf(f);
    if (i >= 0) null_[i] = is_null;
  }

  // Fields are identified by their offset, which is unique in a layout.
  int IndexOf(const FieldDef& f) const {
    return f.offset < index_by_offset_.size() ? index_by_offset_[f.offset]
                                              : -1;
  }

  const RecordLayout* layout_;
  std::vector<char> bytes_;
  std::vector<bool> null_;
  std::vector<int> index_by_offset_;
};

}  // namespace zorve
