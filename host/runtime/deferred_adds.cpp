#include "host/runtime/deferred_adds.h"

#include <string>

#include "contracts/records.h"
#include "host/db/engine_offer.h"
#include "host/schema/schema_builder.h"

namespace zorve::host {

namespace {

// The columns an add binds: the layout's, then those the host adds (the
// run log's run and employee).
std::vector<std::string> Columns(TableId id) {
  std::vector<std::string> out;
  for (const ColumnDef& c : TableColumns(SchemaTable(id))) out.emplace_back(c.name);
  return out;
}

}  // namespace

const std::vector<std::string>& LibraryReadTables() {
  static const std::vector<std::string> tables = {
      "CPR", "CPT", "EMP", "MADJ", "OGR", "NVDJ", "TIM", "VSV", "VARCPT"};
  return tables;
}

void HoldReadTables(Connection& db, const WritePath& path) {
  if (!path.hold_read_tables) return;
  // Harmless when refused: nothing is held then, the connection's clock
  // stays unstable and the reads are made as if no hold had been asked.
  ErrorState ignored;
  OfferOf(db).HoldForReading(LibraryReadTables(), ignored);
}

DeferredAdds::~DeferredAdds() {
  if (started_) {
    ErrorState ignored;
    OfferOf(db_).EndDeferredAdds(ignored);
  }
}

bool DeferredAdds::Prepare(ErrorState& err) {
  err.clear();
  if (!path_.nvn_apart) return true;
  switch (db_.engine()) {
    case Engine::kSqlite:
      return true;  // the run holds the database's only write lock already
    case Engine::kPostgres:
      break;
  }
  // Run as a script, so that the lock belongs to the transaction itself
  // and no later refused statement's rollback to a savepoint releases it.
  // A role that may only add rows cannot take it: its adds go one by one.
  ErrorState refused;
  if (!db_.ExecuteScript("LOCK TABLE NVN IN SHARE ROW EXCLUSIVE MODE", refused))
    path_.NvnAlone();
  return true;
}

bool DeferredAdds::Start(const BatchKey& batch, const NumberSet& numbers,
                         ErrorState& err) {
  err.clear();
  if (path_.nvn_apart) {
    EngineOffer::DeferredTable t;
    t.table = NVN::kLayout.table;
    t.columns = Columns(TableId::NVN);
    const std::pair<const FieldDef*, const std::string*> prefix[] = {
        {&NVN::TIPO_NOM, &batch.tipo}, {&NVN::CLASE_NOM, &batch.clase},
        {&NVN::ANO, &batch.ano},       {&NVN::MES, &batch.mes},
        {&NVN::PRD, &batch.prd},       {&NVN::ENVIO, &batch.envio}};
    for (const auto& [field, value] : prefix) {
      t.key_prefix.emplace_back(
          static_cast<std::size_t>(FieldIndex(NVN::kLayout, field->column)), Value{*value});
    }
    t.number = static_cast<std::size_t>(FieldIndex(NVN::kLayout, NVN::CONSECUTIVO.column));
    t.numbers = numbers;
    t.read_by_name_only = path_.read_by_name_only;
    t.side_reads = path_.side_connection;
    const bool deferred = OfferOf(db_).DeferAdds(t, err);
    if (!err.ok()) return false;
    if (!deferred) path_.NvnAlone();
    started_ = started_ || deferred;
  }
  if (path_.rru_apart) {
    EngineOffer::DeferredTable t;
    t.table = RRU::kLayout.table;
    t.columns = Columns(TableId::RRU);
    t.read_by_name_only = path_.read_by_name_only;
    const bool deferred = OfferOf(db_).DeferAdds(t, err);
    if (!err.ok()) return false;
    if (!deferred) path_.rru_apart = false;
    started_ = started_ || deferred;
  }
  return true;
}

bool DeferredAdds::Finish(ErrorState& err) {
  err.clear();
  if (!started_) return true;
  started_ = false;
  return OfferOf(db_).EndDeferredAdds(err);
}

}  // namespace zorve::host
