/*
 * Numbers and seals the entries of EJE so that each link's SHA-256 takes in the seal before it,
 * and recomputes those seals to find what no longer agrees. Writers read the head, hash the
 * entry's columns on top of its seal and leave the new number and seal in the caller's `values`;
 * ChainUnchainedEntries() also stores them. The head read and the write that follows belong in one
 * transaction under LockRegister(), or two sessions could extend the same link.
 */
#include "host/schema/register_chain.h"

#include <openssl/evp.h>

#include <algorithm>
#include <map>
#include <memory>

#include <fmt/core.h>

#include "host/db/value_cast.h"
#include "host/db/value_hash.h"
#include "host/schema/run_register_schema.h"

namespace zorve::host {

namespace {

// What every seal begins with: the chain's form, which never changes (a
// new form would be a new name).
constexpr std::string_view kChainForm = "zorve register chain 1";

// The columns a first link covers. Adding or removing one would change the recomputed seal of
// existing entries that hold a value in it, and CheckChain() would report them. The order here has
// no effect: Seal() goes by EJE::kFields.
constexpr std::string_view kUnchanging[] = {
    EJE::ACCION.column, EJE::INICIO.column,  EJE::TIPO_NOM.column,
    EJE::CLASE_NOM.column, EJE::ANO.column,  EJE::MES.column,
    EJE::PRD.column,    EJE::ENVIO.column,   EJE::USUARIO.column,
    EJE::EQUIPO.column, EJE::IDENTIDAD.column, EJE::PROCESO.column};

// A seal cannot cover its own column; the other three are left out too, so it does not matter
// whether they are set before or after Seal() runs.
bool ChainColumn(std::string_view c) {
  return c == EJE::ESLABON.column || c == EJE::SELLO.column ||
         c == EJE::ESLABON_FIN.column || c == EJE::SELLO_FIN.column;
}

bool Unchanging(std::string_view c) {
  return std::find(std::begin(kUnchanging), std::end(kUnchanging), c) !=
         std::end(kUnchanging);
}

// The place of a column in an entry's `values`, found by name. A field outside EJE::kFields would
// give 0, the place of ACCION, so pass only fields of EJE.
std::size_t IndexOf(const FieldDef& field) {
  for (std::size_t i = 0; i < std::size(EJE::kFields); ++i) {
    if (EJE::kFields[i].column == field.column) return i;
  }
  return 0;
}

// NULL, empty text and 0 all count as default, so an entry hashes the same whichever of them the
// database gives back for an unset column.
bool IsDefault(const Value& v) {
  if (std::holds_alternative<std::monostate>(v)) return true;
  if (const auto* s = std::get_if<std::string>(&v)) return s->empty();
  return RealOf(v) == 0;
}

// The seal of link `number` of entry `id` after `previous`, over its
// columns `values` (in the order of EJE::kFields): the first link's or,
// `last`, the last's.
std::string Seal(std::string_view previous, std::int64_t number, std::int64_t id,
                 bool last, const std::vector<Value>& values) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                              &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  auto add = [&](const void* data, std::size_t size) {
    EVP_DigestUpdate(ctx.get(), data, size);
  };
  AddValueBytes(add, Value{std::string(kChainForm)});
  AddValueBytes(add, Value{std::string(last ? "last" : "first")});
  AddValueBytes(add, Value{number});
  AddValueBytes(add, Value{id});
  AddValueBytes(add, Value{std::string(previous)});
  // The name goes in before the value, so a value moved to another column changes the seal. With
  // `last` false, columns such as FIN and ESCRITOS are skipped, and a run can fill them in later
  // without breaking its first link.
  for (std::size_t i = 0; i < std::size(EJE::kFields) && i < values.size(); ++i) {
    const std::string_view c = EJE::kFields[i].column;
    if (ChainColumn(c) || (!last && !Unchanging(c)) || IsDefault(values[i])) continue;
    AddValueBytes(add, Value{std::string(c)});
    AddValueBytes(add, values[i]);
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &size);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

std::string ColumnList() {
  std::string out = "ID";
  for (const FieldDef& f : EJE::kFields) out += ", " + std::string(f.column);
  return out;
}

// One entry as read: its ID and its columns in the order of EJE::kFields.
struct Row {
  std::int64_t id = 0;
  std::vector<Value> values;
  std::int64_t Number(const FieldDef& f) const { return IntOf(values[IndexOf(f)]); }
  std::string Text(const FieldDef& f) const { return TextOf(values[IndexOf(f)]); }
};

bool ReadRows(Connection& db, std::string_view where, std::vector<Row>& rows,
              ErrorState& err) {
  std::unique_ptr<Statement> st = db.Prepare(
      "SELECT " + ColumnList() + " FROM EJE" + std::string(where) + " ORDER BY ID", err);
  if (!st || !st->Run({}, err)) return false;
  rows.clear();
  while (st->Step(err)) {
    Row r;
    r.id = IntOf(st->Column(0));
    for (std::size_t i = 0; i < std::size(EJE::kFields); ++i)
      r.values.push_back(st->Column(static_cast<int>(i + 1)));
    rows.push_back(std::move(r));
  }
  return err.ok();
}

bool Final(std::string_view outcome) {
  return outcome != "running" && outcome != "did_not_finish";
}

}  // namespace

bool LockRegister(Connection& db, ErrorState& err) {
  switch (db.engine()) {
    case Engine::kSqlite:
      return true;  // the transaction holds the database's only write lock
    case Engine::kPostgres:
      break;
  }
  // This mode conflicts with itself and with the locks that inserts and updates take, so a second
  // writer waits while plain reads go on. PostgreSQL accepts LOCK TABLE only inside a transaction.
  return db.ExecuteScript("LOCK TABLE EJE IN SHARE ROW EXCLUSIVE MODE", err);
}

// The newest link can be a first or a last one, so the query gets the highest of each and the loop
// keeps the greater: 5 in ESLABON and 6 in ESLABON_FIN give head 6. An empty table gives no row,
// and unchained entries give 0, so the head stays empty.
bool ReadChainHead(Connection& db, ChainLink& head, ErrorState& err) {
  head = ChainLink{};
  std::unique_ptr<Statement> st = db.Prepare(
      "SELECT ESLABON, SELLO FROM EJE WHERE ESLABON = (SELECT MAX(ESLABON) FROM EJE) "
      "UNION ALL SELECT ESLABON_FIN, SELLO_FIN FROM EJE WHERE ESLABON_FIN = "
      "(SELECT MAX(ESLABON_FIN) FROM EJE)",
      err);
  if (!st || !st->Run({}, err)) return false;
  while (st->Step(err)) {
    const std::int64_t n = IntOf(st->Column(0));
    if (n > head.number) {
      head.number = n;
      head.seal = TextOf(st->Column(1));
    }
  }
  return err.ok();
}

// With the head at 4, a final entry takes links 5 and 6, the second sealed over the first; a
// running one takes only 5, and 6 is open to whichever link comes next. If the head cannot be
// read, `values` is left untouched.
bool SealNewEntry(Connection& db, std::int64_t id, bool final,
                  std::vector<Value>& values, ErrorState& err) {
  ChainLink head;
  if (!ReadChainHead(db, head, err)) return false;
  const std::int64_t first = head.number + 1;
  const std::string seal = Seal(head.seal, first, id, false, values);
  values[IndexOf(EJE::ESLABON)] = static_cast<double>(first);
  values[IndexOf(EJE::SELLO)] = seal;
  if (final) {
    values[IndexOf(EJE::ESLABON_FIN)] = static_cast<double>(first + 1);
    values[IndexOf(EJE::SELLO_FIN)] = Seal(seal, first + 1, id, true, values);
  } else {
    values[IndexOf(EJE::ESLABON_FIN)] = 0.0;
    values[IndexOf(EJE::SELLO_FIN)] = std::string();
  }
  return true;
}

bool SealFinalEntry(Connection& db, std::int64_t id, std::vector<Value>& values,
                    ErrorState& err) {
  ChainLink head;
  if (!LockRegister(db, err) || !ReadChainHead(db, head, err)) return false;
  // Other entries may have been chained since this one began: an entry with first link 5 gets last
  // link 9 when the head is 8. The seal follows the head's, not the entry's own first.
  values[IndexOf(EJE::ESLABON_FIN)] = static_cast<double>(head.number + 1);
  values[IndexOf(EJE::SELLO_FIN)] = Seal(head.seal, head.number + 1, id, true, values);
  return true;
}

bool ChainUnchainedEntries(Connection& db, ErrorState& err) {
  std::vector<Row> rows;
  if (!LockRegister(db, err) || !ReadRows(db, " WHERE ESLABON = 0", rows, err))
    return false;
  if (rows.empty()) return true;
  std::unique_ptr<Statement> update = db.Prepare(
      "UPDATE EJE SET ESLABON = " + db.Placeholder(1) + ", SELLO = " + db.Placeholder(2) +
          ", ESLABON_FIN = " + db.Placeholder(3) + ", SELLO_FIN = " + db.Placeholder(4) +
          " WHERE ID = " + db.Placeholder(5),
      err);
  if (!update) return false;
  for (Row& r : rows) {
    // SealNewEntry() reads the head from the table for each entry, so the update below must run
    // before the next turn. From an empty chain, a finished entry takes links 1 and 2, and the one
    // after it starts at 3.
    if (!SealNewEntry(db, r.id, Final(r.Text(EJE::RESULTADO)), r.values, err))
      return false;
    const Value params[] = {r.values[IndexOf(EJE::ESLABON)], r.values[IndexOf(EJE::SELLO)],
                            r.values[IndexOf(EJE::ESLABON_FIN)],
                            r.values[IndexOf(EJE::SELLO_FIN)], Value{r.id}};
    if (!update->Run(params, err)) return false;
  }
  return true;
}

bool CheckChain(Connection& db, ChainCheck& check, ErrorState& err) {
  check = ChainCheck{};
  std::vector<Row> rows;
  if (!ReadRows(db, "", rows, err)) return false;
  check.entries = static_cast<std::int64_t>(rows.size());
  struct Link {
    const Row* row;
    bool last;
  };
  // Keyed by number, so the walk below follows the chain and not the IDs; several holders of one
  // number are kept to be reported.
  std::map<std::int64_t, std::vector<Link>> links;
  std::vector<std::pair<std::int64_t, std::string>> found;  // (entry, what)
  for (const Row& r : rows) {
    const std::int64_t first = r.Number(EJE::ESLABON), last = r.Number(EJE::ESLABON_FIN);
    if (first > 0) links[first].push_back({&r, false});
    if (last > 0) links[last].push_back({&r, true});
    const std::string outcome = r.Text(EJE::RESULTADO);
    if (first <= 0) {
      found.emplace_back(r.id, "is not in the chain: it was not written by zorve, or its "
                               "links were taken out");
    } else if (last <= 0 && Final(outcome)) {
      found.emplace_back(r.id, fmt::format("says \"{}\" but has no last link: it was "
                                           "changed after it was written",
                                           outcome));
    } else if (last > 0 && !Final(outcome)) {
      found.emplace_back(r.id, fmt::format("says \"{}\" but was completed (link {}): it "
                                           "was changed after it was written",
                                           outcome, last));
    }
  }
  std::string previous;
  std::int64_t expected = 1;
  for (const auto& [number, at] : links) {
    // With links 1, 2 and 5 present, 3 is expected when 5 comes, and links 3 to 4 are reported.
    if (number != expected) {
      found.emplace_back(0, expected + 1 == number
                                ? fmt::format("link {} is missing: an entry was deleted "
                                              "or its link taken out",
                                              expected)
                                : fmt::format("links {} to {} are missing: entries were "
                                              "deleted or their links taken out",
                                              expected, number - 1));
      previous.clear();
    }
    expected = number + 1;
    if (at.size() > 1) {
      std::string ids;
      for (const Link& l : at) ids += (ids.empty() ? "" : ", ") + std::to_string(l.row->id);
      found.emplace_back(at[0].row->id,
                         fmt::format("link {} is held by several entries ({})", number, ids));
    }
    const Link& l = at[0];
    const std::string kept = l.row->Text(l.last ? EJE::SELLO_FIN : EJE::SELLO);
    // After a gap the seal this link was made over is gone, so it cannot be recomputed and is not
    // compared; its kept seal then serves to check the next. Link 1 also has an empty `previous`,
    // but it was sealed over just that.
    const bool after_gap = previous.empty() && number > 1;
    if (!after_gap && Seal(previous, number, l.row->id, l.last, l.row->values) != kept) {
      found.emplace_back(
          l.row->id,
          fmt::format("does not match its {} link ({}): {}", l.last ? "last" : "first",
                      number,
                      l.last ? "one of its columns was changed after it was final, or an "
                               "entry before it was"
                             : "its action, start, batch or who ran it was changed, or "
                               "an entry before it was"));
    }
    // Goes on from the stored seal, not the recomputed one, so that one changed entry does not
    // make every later link fail too.
    previous = kept;
    check.head = ChainLink{number, kept};
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [entry, what] : found) check.findings.push_back({entry, std::move(what)});
  return true;
}

}  // namespace zorve::host
