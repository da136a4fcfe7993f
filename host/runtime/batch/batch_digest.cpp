#include "host/runtime/batch/batch_digest.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <variant>

#include <fmt/core.h>
// The hash is compiled in from the library's header (its inline mode): no
// state is allocated and the program needs no shared library for it.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "contracts/records.h"

namespace zorve::host {

namespace {

// Each value goes in as a kind byte, then its bytes: a text with its
// length first, so that no two rows of different columns hash alike.
void AddValue(XXH3_state_t* state, const Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        unsigned char kind = 0;
        if constexpr (std::is_same_v<T, std::string>) {
          kind = 1;
          const std::uint64_t size = x.size();
          XXH3_64bits_update(state, &kind, 1);
          XXH3_64bits_update(state, &size, sizeof size);
          XXH3_64bits_update(state, x.data(), x.size());
        } else if constexpr (std::is_same_v<T, double>) {
          kind = 2;
          // -0 and 0 are the same amount.
          const double d = x == 0 ? 0.0 : x;
          std::uint64_t bits = 0;
          std::memcpy(&bits, &d, sizeof bits);
          XXH3_64bits_update(state, &kind, 1);
          XXH3_64bits_update(state, &bits, sizeof bits);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          // An integral number is hashed as the same number stored as a
          // real, so that the engine's choice of type does not count.
          AddValue(state, Value{static_cast<double>(x)});
        } else {
          kind = 0;
          XXH3_64bits_update(state, &kind, 1);
        }
      },
      v);
}

// Every row of `st`, already run, into `state`.
bool AddRows(Statement& st, XXH3_state_t* state, ErrorState& err) {
  const int n = st.ColumnCount();
  while (st.Step(err)) {
    for (int i = 0; i < n; ++i) AddValue(state, st.Column(i));
  }
  return err.ok();
}

}  // namespace

bool ReadRowsDigest(Connection& db, std::span<const std::string> queries,
                    std::string& digest, ErrorState& err) {
  digest.clear();
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  for (const std::string& sql : queries) {
    AddValue(&state, Value{sql});
    std::unique_ptr<Statement> st = db.Prepare(sql, StatementKind::kBuiltScan, err);
    if (!st || !st->Run({}, err) || !AddRows(*st, &state, err)) return false;
  }
  digest = fmt::format("{:016x}", XXH3_64bits_digest(&state));
  return true;
}

bool ReadBatchDigest(Connection& db, const BatchKey& key, std::string& digest,
                     ErrorState& err) {
  digest.clear();
  std::string columns;
  for (const FieldDef& f : NVN::kFields) {
    if (!columns.empty()) columns += ", ";
    columns += f.column;
  }
  std::unique_ptr<Statement> st = db.Prepare(
      "SELECT " + columns + " FROM NVN" + BatchCondition(db) + " ORDER BY CONSECUTIVO",
      StatementKind::kBuiltScan, err);
  if (!st || !st->Run(BatchValues(key), err)) return false;
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  if (!AddRows(*st, &state, err)) return false;
  digest = fmt::format("{:016x}", XXH3_64bits_digest(&state));
  return true;
}

}  // namespace zorve::host
