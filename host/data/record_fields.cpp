#include "host/data/record_fields.h"

#include <charconv>
#include <cstring>

#include "host/data/text_codec.h"

namespace zorve::host::fields {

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

}  // namespace zorve::host::fields
