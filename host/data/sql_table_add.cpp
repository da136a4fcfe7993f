// Adding records (SqlTable::Add): the insert statement, the added columns,
// and what is done with a row the database refuses.
#include "host/data/sql_table.h"

#include <cstring>

#include "host/data/record_fields.h"
#include "host/data/text_codec.h"
#include "host/db/engine_offer.h"
#include "host/schema/schema_builder.h"

namespace zorve::host {

using namespace fields;

void SqlTable::SetAddedColumns(std::span<const FieldDef> columns,
                               AddedValues fill) {
  added_columns_ = columns;
  added_values_ = std::move(fill);
  insert_.reset();
  added_ = accepted_ = false;
}

void SqlTable::Add() {
  if (!RequireOpen()) return;
  const RecordLayout& layout = buffer_.layout();
  if (!insert_) {
    std::string sql = "INSERT INTO " + std::string(layout.table) + " (" +
                      ColumnList(layout);
    for (const FieldDef& f : added_columns_) sql += ", " + std::string(f.column);
    sql += ") VALUES (";
    const std::size_t n = layout.fields.size() + added_columns_.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (i) sql += ", ";
      sql += db_.Placeholder(static_cast<int>(i + 1));
    }
    sql += ")";
    insert_ = db_.Prepare(sql, error_);
    if (!insert_) {
      ++refused_adds_;
      return;
    }
  }
  // A field whose bytes and null mark are those of the last add gives the
  // value it gave then, which is still held.
  const std::size_t fields = layout.fields.size();
  std::vector<Value>& params = add_params_;
  params.resize(fields + added_columns_.size());
  changed_.assign(params.size(), 1);
  if (!added_) {
    added_bytes_.assign(buffer_.data(), layout.size);
    added_nulls_.assign(fields, 0);
  }
  for (std::size_t i = 0; i < fields; ++i) {
    const FieldDef& f = layout.fields[i];
    const char is_null = buffer_.IsNullAt(i) ? 1 : 0;
    char* held = added_bytes_.data() + f.offset;
    const char* now = buffer_.data() + f.offset;
    if (added_ && added_nulls_[i] == is_null &&
        SameBytes(held, now, f.size)) {
      changed_[i] = 0;
      continue;
    }
    BindField(buffer_, i, /*trim_text=*/false, params[i]);
    std::memcpy(held, now, f.size);
    added_nulls_[i] = is_null;
  }
  added_ = true;
  if (!added_columns_.empty()) {
    added_values_(std::span<Value>(params).subspan(fields));
  }
  EngineOffer& offer = OfferOf(db_);
  const bool sunk = add_sink_ != nullptr && *add_sink_;
  const bool deferred = !sunk && offer.Defers(layout.table);
  const bool checked = sunk || offer.checks_skipped() || deferred;
  const bool accepted = accepted_;
  accepted_ = false;
  if (checked) {
    if (!rules_) {
      rules_ = std::make_unique<RowRules>(TableRules(SchemaTable(id_), db_.engine()));
    }
    // Values the last add's check found breaking no rule are not judged
    // again.
    const std::optional<RuleFailure> broken =
        accepted ? rules_->Check(params, changed_) : rules_->Check(params);
    accepted_ = !broken;
    // With the CHECKs skipped the host refuses the row as they would.
    if (broken && (sunk || !deferred || offer.checks_skipped())) {
      rules_->Refusal(*broken, params, error_);
      ++refused_adds_;
      return;
    }
    // A row for the sink never reaches the database.
    if (sunk) {
      error_.clear();
      (*add_sink_)(params);
      if (add_observer_) add_observer_(params);
      return;
    }
    // A row the database takes is queued and counts as written. Any other
    // goes alone after the queue, so that the database gives its own
    // answer to it.
    if (deferred && !broken && offer.QueueAdd(layout.table, params, error_)) {
      if (add_observer_) add_observer_(params);
      return;
    }
    if (deferred && (!error_.ok() || !offer.SendQueuedAdds(error_))) {
      ++refused_adds_;
      return;
    }
  }
  if (!insert_->Run(params, error_)) {
    ++refused_adds_;
    return;
  }
  if (add_observer_) add_observer_(params);
}

}  // namespace zorve::host
