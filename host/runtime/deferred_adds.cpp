#include "host/runtime/deferred_adds.h"

#include <string>

#include "contracts/records.h"
#include "host/db/schema_builder.h"

namespace zorve::host {

namespace {

// Constraints and objects on the table `$1` (lower case, as the server
// folds the schema's names) besides its primary key and CHECKs, and its
// CHECKs.
constexpr const char* kExtrasSql = R"sql(
SELECT (SELECT count(*) FROM pg_trigger WHERE tgrelid = c.oid AND NOT tgisinternal)
     + (SELECT count(*) FROM pg_rewrite WHERE ev_class = c.oid)
     + (SELECT count(*) FROM pg_constraint
          WHERE conrelid = c.oid AND contype NOT IN ('p', 'c', 'n'))
     + (SELECT count(*) FROM pg_index WHERE indrelid = c.oid AND NOT indisprimary)
     + (SELECT count(*) FROM pg_depend d JOIN pg_rewrite r ON r.oid = d.objid
          WHERE d.classid = 'pg_rewrite'::regclass AND d.refobjid = c.oid
            AND r.ev_class <> c.oid)
     + (SELECT count(*) FROM pg_inherits WHERE inhparent = c.oid OR inhrelid = c.oid)
     + CASE WHEN c.relkind = 'r' AND NOT c.relrowsecurity THEN 0 ELSE 1 END,
       (SELECT count(*) FROM pg_constraint WHERE conrelid = c.oid AND contype = 'c')
FROM pg_class c WHERE c.oid = to_regclass($1)
)sql";

std::int64_t Whole(const Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  return -1;
}

// CHECKs the schema gives the table.
std::int64_t SchemaChecks(TableId id) {
  const std::string sql = CreateTableSql(SchemaTable(id), Engine::kPostgres);
  std::int64_t n = 0;
  for (std::size_t at = sql.find("CHECK ("); at != std::string::npos;
       at = sql.find("CHECK (", at + 1))
    ++n;
  return n;
}

// Whether the table carries exactly the schema's own constraints.
bool OnlyOwnConstraints(Connection& db, TableId id, bool& own, ErrorState& err) {
  own = false;
  std::unique_ptr<Statement> st = db.Prepare(kExtrasSql, err);
  std::string name(LayoutOf(id).table);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const Value params[] = {Value{name}};
  if (!st || !st->Run(params, err)) return false;
  if (st->Step(err)) {
    own = Whole(st->Column(0)) == 0 && Whole(st->Column(1)) == SchemaChecks(id);
    while (st->Step(err)) {
    }
  }
  return err.ok();
}

std::vector<std::string> Columns(const RecordLayout& layout) {
  std::vector<std::string> out;
  for (const FieldDef& f : layout.fields) out.emplace_back(f.column);
  return out;
}

}  // namespace

DeferredAdds::~DeferredAdds() {
  if (started_) {
    ErrorState ignored;
    db_.EndDeferredAdds(ignored);
  }
}

bool DeferredAdds::Prepare(ErrorState& err) {
  err.clear();
  if (db_.engine() != Engine::kPostgres) return true;
  if (!OnlyOwnConstraints(db_, TableId::NVN, nvn_, err) ||
      !OnlyOwnConstraints(db_, TableId::RRU, rru_, err))
    return false;
  // Run as a script, so that the lock belongs to the transaction itself
  // and no later refused statement's rollback to a savepoint releases it.
  return !nvn_ || db_.ExecuteScript("LOCK TABLE NVN IN SHARE ROW EXCLUSIVE MODE", err);
}

bool DeferredAdds::Start(const BatchKey& batch, const std::set<double>& numbers,
                         ErrorState& err) {
  err.clear();
  if (nvn_) {
    Connection::DeferredTable t;
    t.table = NVN::kLayout.table;
    t.columns = Columns(NVN::kLayout);
    const std::pair<const FieldDef*, const std::string*> prefix[] = {
        {&NVN::TIPO_NOM, &batch.tipo}, {&NVN::CLASE_NOM, &batch.clase},
        {&NVN::ANO, &batch.ano},       {&NVN::MES, &batch.mes},
        {&NVN::PRD, &batch.prd},       {&NVN::ENVIO, &batch.envio}};
    for (const auto& [field, value] : prefix) {
      t.key_prefix.emplace_back(
          static_cast<std::size_t>(FieldIndex(NVN::kLayout, field->column)), Value{*value});
    }
    t.number = static_cast<std::size_t>(FieldIndex(NVN::kLayout, NVN::CONSECUTIVO.column));
    t.numbers.assign(numbers.begin(), numbers.end());
    started_ = db_.DeferAdds(t, err) || started_;
    if (!err.ok()) return false;
  }
  if (rru_) {
    Connection::DeferredTable t;
    t.table = RRU::kLayout.table;
    t.columns = Columns(RRU::kLayout);
    started_ = db_.DeferAdds(t, err) || started_;
    if (!err.ok()) return false;
  }
  return true;
}

bool DeferredAdds::Finish(ErrorState& err) {
  err.clear();
  if (!started_) return true;
  started_ = false;
  return db_.EndDeferredAdds(err);
}

}  // namespace zorve::host
