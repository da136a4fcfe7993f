#include "host/runtime/batch/batch_digest.h"

#include <cctype>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <openssl/evp.h>
// The hash of digest version 1 is compiled in from the library's header
// (its inline mode): no state is allocated and the program needs no shared
// library for it.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "contracts/records.h"
#include "host/db/signal_free_thread.h"
#include "host/db/value_cast.h"
#include "host/db/value_hash.h"

namespace zorve::host {

namespace {

// The columns named in `list`, each one of NVN's; false naming the first
// that is not.
bool ParseColumns(std::string_view list, std::vector<std::string_view>& columns,
                  std::string& unknown) {
  columns.clear();
  std::size_t at = 0;
  while (at <= list.size()) {
    std::size_t end = list.find(',', at);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view name = list.substr(at, end - at);
    const FieldDef* found = nullptr;
    for (const FieldDef& f : NVN::kFields) {
      if (f.column == name) found = &f;
    }
    if (found == nullptr) {
      unknown = std::string(name);
      return false;
    }
    columns.push_back(found->column);
    at = end + 1;
  }
  return !columns.empty();
}

// The hash a digest of `version` is made with, fed the same bytes either
// way. Version 1 is XXH3 64-bit: quick, but a checksum, which whoever
// writes the records could match on purpose. Version 2 is SHA-256, of which
// the first 64 bits are kept (the 16 digits LOTE.HUELLA holds): matching a
// kept digest with other records then takes about 2^64 tries.
class RowHash {
 public:
  explicit RowHash(int version) : version_(version) {
    if (version_ == 1) {
      XXH3_64bits_reset(&xxh_);
    } else {
      sha_.reset(EVP_MD_CTX_new());
      ok_ = sha_ && EVP_DigestInit_ex(sha_.get(), EVP_sha256(), nullptr) == 1;
    }
  }
  void Add(const void* data, std::size_t size) {
    if (version_ == 1) {
      XXH3_64bits_update(&xxh_, data, size);
    } else if (ok_) {
      ok_ = EVP_DigestUpdate(sha_.get(), data, size) == 1;
    }
  }
  // The digest's 16 digits; false when the hash could not be made (no
  // memory for its state).
  bool Finish(std::string& digits) {
    if (version_ == 1) {
      digits = fmt::format("{:016x}", XXH3_64bits_digest(&xxh_));
      return true;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!ok_ || EVP_DigestFinal_ex(sha_.get(), md, &size) != 1 || size < 8) return false;
    digits.clear();
    for (unsigned int i = 0; i < 8; ++i) digits += fmt::format("{:02x}", md[i]);
    return true;
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  int version_;
  XXH3_state_t xxh_{};
  std::unique_ptr<EVP_MD_CTX, Free> sha_;
  bool ok_ = true;
};

bool KnownVersion(int version) { return version == 1 || version == 2; }

// Feeds a RowHash the bytes it is given in blocks of kBlock, hashed on a
// thread of its own while the caller reads the next rows, so that a
// digest whose hash is slower than a check (SHA-256) costs the read no
// more than handing the bytes over. The hash sees the same bytes in the
// same order, in blocks instead of rows, which gives the same digest. When
// no thread can be started, the blocks are hashed on the caller's.
class BlockHasher {
 public:
  BlockHasher(RowHash& hash, bool apart) : hash_(hash) {
    block_.reserve(kBlock);
    if (apart) StartSignalFreeThread(thread_, [this] { Work(); });
  }
  ~BlockHasher() { Stop(); }
  BlockHasher(const BlockHasher&) = delete;
  BlockHasher& operator=(const BlockHasher&) = delete;

  void Add(const void* data, std::size_t size) {
    block_.append(static_cast<const char*>(data), size);
    if (block_.size() >= kBlock) Hand();
  }

  // Every byte given hashed: afterwards the hash may be finished.
  void Finish() {
    Hand();
    Stop();
  }

 private:
  static constexpr std::size_t kBlock = 1 << 20;

  void Hand() {
    if (block_.empty()) return;
    if (!thread_.joinable()) {
      hash_.Add(block_.data(), block_.size());
      block_.clear();
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !handed_; });
    pending_.swap(block_);
    handed_ = true;
    changed_.notify_all();
    lock.unlock();
    block_.clear();
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return handed_ || stopping_; });
      if (!handed_) return;
      working_.swap(pending_);
      handed_ = false;
      changed_.notify_all();
      lock.unlock();
      hash_.Add(working_.data(), working_.size());
      working_.clear();
      lock.lock();
    }
  }

  // Hashes what was handed over, then ends the thread.
  void Stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  RowHash& hash_;
  std::string block_;    // being filled by the caller
  std::string pending_;  // handed over, not yet taken (handed_)
  std::string working_;  // being hashed
  bool handed_ = false, stopping_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

// Every row of `st`, already run, into `state`.
bool AddRows(Statement& st, XXH3_state_t* state, ErrorState& err) {
  auto add = [state](const void* data, std::size_t size) {
    XXH3_64bits_update(state, data, size);
  };
  const int n = st.ColumnCount();
  while (st.Step(err)) {
    for (int i = 0; i < n; ++i) AddValueBytes(add, st.Column(i));
  }
  return err.ok();
}

}  // namespace

bool ReadRowsDigest(Connection& db, std::span<const std::string> queries,
                    std::string& digest, ErrorState& err) {
  digest.clear();
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  auto add = [&state](const void* data, std::size_t size) {
    XXH3_64bits_update(&state, data, size);
  };
  for (const std::string& sql : queries) {
    AddValueBytes(add, Value{sql});
    std::unique_ptr<Statement> st = db.Prepare(sql, StatementKind::kBuiltScan, err);
    if (!st || !st->Run({}, err) || !AddRows(*st, &state, err)) return false;
  }
  digest = fmt::format("{:016x}", XXH3_64bits_digest(&state));
  return true;
}

const std::string& DigestColumnsNow() {
  static const std::string columns = [] {
    std::string out;
    for (const FieldDef& f : NVN::kFields) {
      if (!out.empty()) out += ",";
      out += f.column;
    }
    return out;
  }();
  return columns;
}

bool ReadBatchFacts(Connection& db, const BatchKey& key, int version,
                    std::string_view columns, BatchFacts& facts, ErrorState& err) {
  facts = BatchFacts{};
  if (!KnownVersion(version)) {
    err.text = fmt::format("digest version {} is not one this program knows", version);
    return false;
  }
  std::vector<std::string_view> names;
  std::string unknown;
  if (!ParseColumns(columns, names, unknown)) {
    err.text = "the digest names a column NVN does not have";
    err.driver_text = "\"" + unknown + "\"";
    return false;
  }
  // The names go into the statement only as NVN's own (checked above).
  std::string select;
  int value_at = -1;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) select += ", ";
    select += names[i];
    if (names[i] == NVN::VALOR.column) value_at = static_cast<int>(i);
  }
  const int hashed = static_cast<int>(names.size());
  if (value_at < 0) {
    select += ", VALOR";
    value_at = hashed;
  }
  if (!ReadBatchesOnTheirKey(db, err)) return false;
  std::unique_ptr<Statement> st = db.Prepare(
      "SELECT " + select + " FROM NVN" + BatchCondition(db) + " ORDER BY CONSECUTIVO",
      StatementKind::kBuiltScan, err);
  if (!st || !st->Run(BatchValues(key), err)) return false;
  RowHash hash(version);
  // The rows' bytes go into the hash in blocks (the same hash as value by
  // value), SHA-256's on a thread of its own.
  BlockHasher blocks(hash, version != 1);
  auto add = [&blocks](const void* data, std::size_t size) { blocks.Add(data, size); };
  // The total is added with its rounding error carried (Neumaier), as the
  // database's own SUM does, so that it does not depend on the count.
  double sum = 0, carried = 0;
  auto total = [&](double x) {
    const double t = sum + x;
    carried += std::fabs(sum) >= std::fabs(x) ? (sum - t) + x : (x - t) + sum;
    sum = t;
  };
  while (st->Step(err)) {
    for (int i = 0; i < hashed; ++i) {
      const Value v = st->Column(i);
      AddValueBytes(add, v);
      if (i == value_at) total(RealOf(v));
    }
    if (value_at == hashed) total(RealOf(st->Column(value_at)));
    ++facts.records;
  }
  if (!err.ok()) return false;
  blocks.Finish();
  facts.value = sum + carried;
  if (!hash.Finish(facts.digest)) {
    err.text = "the batch's digest could not be made (out of memory)";
    return false;
  }
  return true;
}

bool ReadBatchFacts(Connection& db, const BatchKey& key, BatchFacts& facts,
                    ErrorState& err) {
  return ReadBatchFacts(db, key, kDigestVersion, DigestColumnsNow(), facts, err);
}

bool ReadBatchDigest(Connection& db, const BatchKey& key, std::string& digest,
                     ErrorState& err) {
  BatchFacts facts;
  if (!ReadBatchFacts(db, key, facts, err)) return false;
  digest = std::move(facts.digest);
  return true;
}

std::string Fingerprint(std::string_view digest) {
  return std::string(digest.substr(0, 12));
}

bool FingerprintMatches(std::string_view given, std::string_view digest) {
  if (given.empty() || digest.empty()) return false;
  if (given.size() != 12 && given.size() != digest.size()) return false;
  if (given.size() > digest.size()) return false;
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(given[i])) != digest[i]) return false;
  }
  return true;
}

}  // namespace zorve::host
