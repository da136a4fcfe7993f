// The records of one period's batch in NVN, and the facts about a period
// that a run report gives: queries with bound parameters only.
//
// A batch is named by the period globals and the batch code (GLO.TIPO_NOM,
// CLASE_NOM, ANO, MES, PRD, ENVIO), compared as the novelty writer stores
// them: the globals' text, converted to UTF-8, exactly.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/globals.h"
#include "host/db/connection.h"
#include "host/db/number_set.h"

namespace zorve::host {

// The six key values of a batch, UTF-8, as NVN stores them.
struct BatchKey {
  std::string tipo, clase, ano, mes, prd, envio;
};
BatchKey BatchOf(const Globals& g);
// Whether `a` and `b` name the same batch, as the database compares texts
// (trailing blanks aside).
bool SameBatch(const BatchKey& a, const BatchKey& b);

// The columns of NVN that name a batch, in key order.
inline constexpr const char* kBatchColumns[] = {"TIPO_NOM", "CLASE_NOM", "ANO",
                                                "MES",      "PRD",       "ENVIO"};

// " WHERE TIPO_NOM = <placeholder 1> AND ... AND ENVIO = <placeholder 6>",
// each column after `prefix` (a table alias and its point, or nothing), and
// the values it takes, in order.
std::string BatchCondition(const Connection& db, std::string_view prefix = {});
std::vector<Value> BatchValues(const BatchKey& key);

// Serialises the work on one batch: takes a lock on the batch that lasts
// until the open transaction ends, waiting while another transaction holds
// it. Taken before the batch is counted, it makes a second run of the same
// batch wait for the first and then see what the first wrote. PostgreSQL:
// a transaction-level advisory lock on the batch's key; SQLite: nothing to
// do, the run's transaction already holds the database's write lock.
bool LockBatch(Connection& db, const BatchKey& key, ErrorState& err);

// Records of the batch.
bool CountBatch(Connection& db, const BatchKey& key, std::int64_t& count,
                ErrorState& err);

// Deletes the batch's records, inside the caller's transaction; `deleted`
// is how many went, `value` the sum of their values, both counted in the
// database (the records never cross into the host).
bool DeleteBatch(Connection& db, const BatchKey& key, std::int64_t& deleted,
                 double& value, ErrorState& err);

// The record numbers (CONSECUTIVO) the batch holds, read row by row.
bool BatchNumbers(Connection& db, const BatchKey& key, NumberSet& numbers,
                  ErrorState& err);

// The records of one concept among those counted, UTF-8.
struct ConceptTotals {
  std::string concept_code;  // NVN.CONCEPTO
  std::string description;   // CPT.DESCRIPCION; empty when the code is not in CPT
  std::int64_t employees = 0;  // distinct NVN.EMPLEADO
  std::int64_t records = 0;
  double value = 0;  // sum of NVN.VALOR
};

// Totals of the batch's records, one per concept in code order: of every
// record when `only` is null, else of those whose number is in `only` (the
// numbers a run's adds took: no other session's row can hold one of them,
// the number being part of the key). The records are read in number
// order.
bool SummariseBatch(Connection& db, const BatchKey& key, const NumberSet* only,
                    std::vector<ConceptTotals>& concepts, ErrorState& err);

// Whether the batch's period has its CPR row.
bool PeriodExists(Connection& db, const BatchKey& key, bool& exists,
                  ErrorState& err);

// The bonus master rows (MADJ).
bool CountMasterRows(Connection& db, std::int64_t& count, ErrorState& err);

// Makes the plans of the rest of the open transaction read a table
// through an index wherever one serves, for a read of one batch in its
// key's order (the digest, the records listed): the key's index gives
// them in that order, streamed, with no sort of the batch, however many
// batches NVN holds and whatever its statistics say (a heap written batch
// by batch is read in its own order). PostgreSQL: enable_seqscan off for
// the transaction; SQLite: nothing to do.
bool ReadBatchesOnTheirKey(Connection& db, ErrorState& err);

// Plans the rest of the open transaction's reads for a read of the rows of
// `batches` in no order (added up, grouped, counted or deleted), from the
// database's own facts: the planner's count of NVN's rows
// (pg_class.reltuples, from its last ANALYZE) against the batches' highest
// record numbers (one seek of the key each). Batches that are a third of
// the table or more are left to the planner (a scan of the whole table,
// in parallel, costs no more than reading them by the key); smaller ones,
// a batch among a year of them, are read on their key's range only
// (enable_seqscan off, as ReadBatchesOnTheirKey), since the planner's
// figures say how much of the table they are, not that their rows lie
// together, and its plan from them scans every batch of the history. A
// table never analyzed is read on the key. It changes how the rows are
// read, never which. SQLite: nothing to do.
bool PlanBatchRead(Connection& db, std::span<const BatchKey> batches, ErrorState& err);

// Gives the session the memory to group a batch's records without
// spilling to disk: PostgreSQL's memory for one sort or hash (work_mem)
// raised to 64 MB for the session when it is less; SQLite: nothing to do.
bool RaiseGroupingMemory(Connection& db, ErrorState& err);

// Gives the rest of the open transaction's plans back to the planner
// (enable_seqscan as the session has it), after a read that PlanBatchRead
// planned, in a transaction whose other work (a run's library reading its
// inputs) must not be planned so. SQLite: nothing to do.
bool EndBatchRead(Connection& db, ErrorState& err);

// Brings the planner's statistics of NVN up to date, in a transaction of
// its own, after a committed transaction changed a batch's records: a
// plan made from figures of before the batch was written misjudges how
// much of the table a batch is, and reads every batch of its history.
// PostgreSQL: ANALYZE NVN (a sample of the table, the same cost however
// many batches it holds), given up when the table's lock is not had
// within a second (an ANALYZE or VACUUM of another session then refreshes
// them). Only the table's owner may analyze it: a session that does not
// own it calls kRefreshStatisticsFunction instead, when the schema of NVN
// holds it as `zorve roles` makes it (SECURITY DEFINER, owned by the
// table's owner) and the session may execute it; otherwise the server
// skips the ANALYZE with a warning. SQLite: nothing to do, its plans read
// a batch on its range of the primary key whatever its statistics say.
bool RefreshBatchStatistics(Connection& db, ErrorState& err);

// The function by which a role that does not own NVN refreshes its
// statistics (RefreshBatchStatistics), made by `zorve roles`.
inline constexpr char kRefreshStatisticsFunction[] = "zorve_analyze_nvn";

}  // namespace zorve::host
