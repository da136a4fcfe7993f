// The register's chain: every entry of EJE is sealed into one chain, so
// that an entry rewritten, deleted or added by hand shows (zorve verify).
//
// Links are numbered 1, 2, ... in the order they are written. Each has a
// seal: the SHA-256 (64 hexadecimal digits) of the previous link's seal,
// the link's number, the entry's ID and the entry's columns the link
// covers (each column by its name and value; a column holding its default,
// an empty text or 0, is left out, so that a column a later schema adds
// leaves the seals written before it as they are). An entry has two links:
//  - its first (EJE.ESLABON, SELLO), written with the entry, covers the
//    columns that never change once it is written: ACCION, INICIO, the
//    batch, USUARIO, EQUIPO, IDENTIDAD, PROCESO;
//  - its last (ESLABON_FIN, SELLO_FIN), written when the entry is final
//    (with it, or when a run that was "running" completes), covers every
//    column but the four of the chain.
// A run that never finished ("running", "did_not_finish") has only its
// first. The head is the link of the highest number: kept outside the
// database, it shows a history rewritten from some entry on, seals
// included, as a different head.
//
// Links are written under the register's lock (run_register.h), so two
// sessions never take the same number. Not a signature: it proves nothing
// to someone who keeps no head.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/db/connection.h"

namespace zorve::host {

struct ChainLink {
  std::int64_t number = 0;  // 0: the chain is empty
  std::string seal;
};

// The head of the chain; number 0 when no entry is chained.
bool ReadChainHead(Connection& db, ChainLink& head, ErrorState& err);

// Seals an entry about to be inserted: `values` are its columns in the
// order of EJE::kFields; its chain columns are set. `final` (an entry that
// is not "running") takes its last link too. Call it under the register's
// lock, in the transaction that inserts the entry.
bool SealNewEntry(Connection& db, std::int64_t id, bool final,
                  std::vector<Value>& values, ErrorState& err);

// Seals the last link of a "running" entry that is now final, from its
// columns as they will be written (`values` in the order of EJE::kFields;
// ESLABON_FIN and SELLO_FIN are set). Takes the register's lock
// (PostgreSQL) for the rest of the transaction.
bool SealFinalEntry(Connection& db, std::int64_t id, std::vector<Value>& values,
                    ErrorState& err);

// Seals every entry not chained yet, in the order of their IDs (the
// upgrade to the version that brought the chain).
bool ChainUnchainedEntries(Connection& db, ErrorState& err);

// What a check of the whole chain found.
struct ChainFinding {
  std::int64_t entry = 0;  // 0: none can be named (a link missing)
  std::string what;
};
struct ChainCheck {
  ChainLink head;
  std::int64_t entries = 0;
  std::vector<ChainFinding> findings;  // in the order of the entries
};

// Reads every entry and recomputes every seal.
bool CheckChain(Connection& db, ChainCheck& check, ErrorState& err);

// Takes the register's lock until the transaction ends (PostgreSQL: LOCK
// TABLE EJE; SQLite: the transaction's write lock already is).
bool LockRegister(Connection& db, ErrorState& err);

}  // namespace zorve::host
