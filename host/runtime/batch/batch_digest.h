// The digest of one batch's records: 16 hexadecimal digits that change
// whenever any column of any record of the batch changes, a record is
// added or one is taken away, even when the count and the total value stay
// the same (a value moved to another employee or date).
//
// It is computed by the program, not the database: the batch's records are
// read once, in the order of their key (CONSECUTIVO), and the columns the
// digest covers, as the engine gives them, go into one hash (value_hash.h):
// SHA-256, of which the digest keeps the first 16 digits (version 2; version
// 1, kept before, was an XXH3 64-bit checksum and is still read), while the same read counts them and adds up their
// values. A kept digest says its version and the NVN columns it covers, in
// order (LOTE.HUELLA_VERSION, HUELLA_COLUMNAS): a later schema that adds a
// column to NVN computes an old batch's digest over the columns it was
// kept for, so every batch approved before stays comparable, in the
// version it was kept in. It is not a signature: whoever may write NVN may
// write LOTE too; the register's chain (register_chain.h) keeps each
// digest in an entry that cannot be rewritten unnoticed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/db/connection.h"
#include "host/runtime/batch/batch.h"

namespace zorve::host {

// The version of the digest this program computes.
inline constexpr int kDigestVersion = 2;

// A digest as kept: its digits, version and columns; `digits` empty when
// none was kept (a batch approved before digests were kept).
struct KeptDigest {
  std::string digits;
  int version = 0;
  std::string columns;  // NVN columns, comma-separated, in order
  bool empty() const { return digits.empty(); }
};

// NVN's columns now, comma-separated in the schema's order: what a digest
// made now covers.
const std::string& DigestColumnsNow();

// What one read of a batch finds.
struct BatchFacts {
  std::int64_t records = 0;
  double value = 0;  // the sum of VALOR, added in key order
  std::string digest;
};

// Reads every record of batch `key` once, in key order (streamed a row at a
// time on PostgreSQL too, so that the client never holds the batch), and
// sets `facts`: the count, the total and the digest of `version` over
// `columns` (a kept digest's; DigestColumnsNow() for a new one). Refused
// (false, `err` set) for a version this program does not know, or a
// column NVN does not have. An empty batch has a digest too.
bool ReadBatchFacts(Connection& db, const BatchKey& key, int version,
                    std::string_view columns, BatchFacts& facts, ErrorState& err);

// The same with the digest made now.
bool ReadBatchFacts(Connection& db, const BatchKey& key, BatchFacts& facts,
                    ErrorState& err);

// The digest alone, made now.
bool ReadBatchDigest(Connection& db, const BatchKey& key, std::string& digest,
                     ErrorState& err);

// The short form of a digest that people compare: its first 12 digits
// (the whole of a shorter one).
std::string Fingerprint(std::string_view digest);

// Whether `given` names `digest`: its fingerprint or the whole digest,
// upper or lower case.
bool FingerprintMatches(std::string_view given, std::string_view digest);
// The same hash over every row of each of `queries` in turn (built queries
// without parameters, each read once in its order, streamed), each query's
// text hashed before its rows.
bool ReadRowsDigest(Connection& db, std::span<const std::string> queries,
                    std::string& digest, ErrorState& err);

}  // namespace zorve::host
