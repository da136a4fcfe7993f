/*
 * Writes and reads the rows of EJE, turning a RunEntry into column values and back by one shared
 * field order. A generation passes through StartRun, then UpdateRun once its outcome is known,
 * then ReleaseRun; releasing earlier would let PostgreSQL readers take the row, still "running",
 * for a run that did not finish. An entry that is final at once goes through InsertRun or
 * InsertRunApart. Each write seals the row's values before the statement runs and copies the links
 * back into the entry afterwards. Readers correct a stale "running" only in the entries they
 * return; StartRun is what stores that correction.
 */
#include "host/runtime/register/run_register.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <ctime>
#include <memory>

#include "contracts/text.h"
#include "host/data/text_codec.h"
#include "host/db/transaction.h"
#include "host/db/value_cast.h"
#include "host/runtime/register/run_liveness.h"
#include "host/runtime/stop_text.h"
#include "host/schema/register_chain.h"
#include "host/schema/run_register_schema.h"

namespace zorve::host {

namespace {

const std::string& Table() {
  static const std::string name(EJE::kLayout.table);
  return name;
}

// The columns in the order of EJE::kFields, without ID. Values and FromRow follow this order by
// position, so a field added or moved in the layout must be added or moved in both.
std::string ColumnList() {
  std::string out;
  for (const FieldDef& f : EJE::kFields) {
    if (!out.empty()) out += ", ";
    out += f.column;
  }
  return out;
}

// `text` as UTF-8 of at most `capacity` characters: text that is not
// UTF-8 is taken as single-byte text, and a longer text is cut between
// characters.
std::string Fit(std::string_view text, std::uint32_t capacity) {
  std::string s = IsUtf8(text) ? std::string(text) : Cp1252ToUtf8(text);
  std::uint32_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A byte of the form 10xxxxxx continues a character and is not counted. With capacity 3,
    // "añoX" is five bytes: a, ñ (two bytes) and o bring the count to 3, and X at index 4 cuts the
    // string to four bytes, "año".
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (chars++ == capacity) {
      s.resize(i);
      break;
    }
  }
  return s;
}

// The row's values in the order of EJE::kFields.
std::vector<Value> Values(const RunEntry& e) {
  // These must match the text fields that open EJE::kFields, in number and order: the loop below
  // takes one for each field until the first that is not text.
  const std::string_view texts[] = {
      e.action,      e.started,     e.ended,       e.batch.tipo,
      e.batch.clase, e.batch.ano,   e.batch.mes,   e.batch.prd,
      e.batch.envio, e.outcome};
  std::vector<Value> v;
  std::size_t t = 0;
  for (const FieldDef& f : EJE::kFields) {
    if (f.kind != FieldKind::kText) break;
    v.emplace_back(Fit(texts[t++], f.size - 1));
  }
  // From here the values are placed by hand, one per remaining field. Counts travel as double,
  // which holds whole numbers exactly up to 2^53, and FromRow turns them back with IntOf.
  v.emplace_back(static_cast<double>(e.attempted));
  v.emplace_back(static_cast<double>(e.written));
  v.emplace_back(static_cast<double>(e.refused));
  v.emplace_back(e.value);
  v.emplace_back(static_cast<double>(e.withdrawn));
  v.emplace_back(e.value_withdrawn);
  v.emplace_back(Fit(e.options, EJE::OPCIONES.capacity()));
  v.emplace_back(Fit(e.library, EJE::BIBLIOTECA.capacity()));
  v.emplace_back(Fit(e.user, EJE::USUARIO.capacity()));
  v.emplace_back(Fit(e.host, EJE::EQUIPO.capacity()));
  v.emplace_back(Fit(e.message, EJE::MENSAJE.capacity()));
  v.emplace_back(static_cast<double>(e.problems));
  v.emplace_back(Fit(e.identity, EJE::IDENTIDAD.capacity()));
  v.emplace_back(static_cast<double>(e.process));
  v.emplace_back(Fit(e.inputs, EJE::ENTRADAS.capacity()));
  v.emplace_back(static_cast<double>(e.link));
  // The seals and the digest's digits are stored as they are, without passing through Fit.
  v.emplace_back(e.seal);
  v.emplace_back(static_cast<double>(e.last_link));
  v.emplace_back(e.last_seal);
  v.emplace_back(e.digest.digits);
  v.emplace_back(static_cast<double>(e.digest.version));
  v.emplace_back(Fit(e.digest.columns, EJE::HUELLA_COLUMNAS.capacity()));
  return v;
}

// Sets the entry's chain fields from its row's values (EJE::kFields order).
void TakeLinks(RunEntry& e, const std::vector<Value>& v) {
  // The links are found by column name, so this does not depend on where they stand in the layout.
  // The sealing calls put them in the row's values, not in the entry, hence this copy back.
  for (std::size_t i = 0; i < std::size(EJE::kFields); ++i) {
    const std::string_view c = EJE::kFields[i].column;
    if (c == EJE::ESLABON.column) e.link = IntOf(v[i]);
    if (c == EJE::SELLO.column) e.seal = TextOf(v[i]);
    if (c == EJE::ESLABON_FIN.column) e.last_link = IntOf(v[i]);
    if (c == EJE::SELLO_FIN.column) e.last_seal = TextOf(v[i]);
  }
}

// A row read as "SELECT ID, <EJE::kFields>".
RunEntry FromRow(const Statement& st) {
  RunEntry e;
  // Column 0 is the ID, so field i of EJE::kFields is at column i + 1. Each read advances the
  // counter, so the order of these statements is the order of the columns.
  int c = 0;
  e.id = IntOf(st.Column(c++));
  std::string* texts[] = {&e.action,      &e.started,   &e.ended,
                          &e.batch.tipo,  &e.batch.clase, &e.batch.ano,
                          &e.batch.mes,   &e.batch.prd, &e.batch.envio,
                          &e.outcome};
  for (std::string* t : texts) *t = TextOf(st.Column(c++));
  e.attempted = IntOf(st.Column(c++));
  e.written = IntOf(st.Column(c++));
  e.refused = IntOf(st.Column(c++));
  e.value = RealOf(st.Column(c++));
  e.withdrawn = IntOf(st.Column(c++));
  e.value_withdrawn = RealOf(st.Column(c++));
  e.options = TextOf(st.Column(c++));
  e.library = TextOf(st.Column(c++));
  e.user = TextOf(st.Column(c++));
  e.host = TextOf(st.Column(c++));
  e.message = TextOf(st.Column(c++));
  e.problems = IntOf(st.Column(c++));
  e.identity = TextOf(st.Column(c++));
  e.process = IntOf(st.Column(c++));
  e.inputs = TextOf(st.Column(c++));
  e.link = IntOf(st.Column(c++));
  e.seal = TextOf(st.Column(c++));
  e.last_link = IntOf(st.Column(c++));
  e.last_seal = TextOf(st.Column(c++));
  e.digest.digits = TextOf(st.Column(c++));
  e.digest.version = static_cast<int>(IntOf(st.Column(c++)));
  e.digest.columns = TextOf(st.Column(c++));
  return e;
}

// Takes the register's lock until the transaction ends (PostgreSQL; on
// SQLite the transaction's write lock is it) and gives the next ID.
bool NextId(Connection& db, std::int64_t& id, ErrorState& err) {
  // The lock must come before the MAX: two sessions reading the same highest ID would otherwise
  // both take the next one. An empty table gives 0 and so ID 1; a highest ID of 41 gives 42.
  if (!LockRegister(db, err)) return false;
  std::unique_ptr<Statement> st =
      db.Prepare("SELECT COALESCE(MAX(ID), 0) FROM " + Table(), err);
  if (!st || !st->Run({}, err)) return false;
  id = 0;
  if (st->Step(err)) id = IntOf(st->Column(0)) + 1;
  while (st->Step(err)) {
  }
  // A number found is at least 1 when IDs are positive, so 0 here means that the query gave no
  // row. The text set makes err report a failure.
  if (err.ok() && id == 0) err.text = "the register gave no number for the run";
  return err.ok();
}

// A row that says "running" of a run that no longer works is given as
// "did_not_finish".
bool SettleOutcome(Connection& db, RunEntry& e, ErrorState& err) {
  // Only rows that say "running" cost a check of the process or the lock; any other outcome stands
  // as stored.
  if (e.outcome != kOutcomeRunning) return true;
  bool working = true;
  if (!RunStillWorking(db, e, working, err)) return false;
  if (!working) e.outcome = kOutcomeDidNotFinish;
  return true;
}

// Writes "did_not_finish" down for the rows of runs that never ended.
bool MarkUnfinished(Connection& db, ErrorState& err) {
  std::unique_ptr<Statement> st = db.Prepare(
      "SELECT ID, " + ColumnList() + " FROM " + Table() +
          " WHERE RESULTADO = " + db.Placeholder(1),
      err);
  const Value running{std::string(kOutcomeRunning)};
  if (!st || !st->Run({&running, 1}, err)) return false;
  std::vector<RunEntry> rows;
  while (st->Step(err)) rows.push_back(FromRow(*st));
  // The rows are all read before the first is checked, so the liveness queries and the updates do
  // not run in the middle of this result.
  if (!err.ok()) return false;
  std::unique_ptr<Statement> mark;
  for (RunEntry& e : rows) {
    if (!SettleOutcome(db, e, err)) return false;
    if (e.outcome != kOutcomeDidNotFinish) continue;
    // Prepared on the first row that needs it and used again for the others; most starts find
    // nothing to mark.
    if (!mark) {
      // Only RESULTADO changes: the end time and the links stay as they were written. The
      // condition on the old outcome leaves alone a row that has stopped saying "running" since it
      // was read.
      mark = db.Prepare("UPDATE " + Table() + " SET RESULTADO = " +
                            db.Placeholder(1) + " WHERE ID = " +
                            db.Placeholder(2) + " AND RESULTADO = " +
                            db.Placeholder(3),
                        err);
      if (!mark) return false;
    }
    const Value params[] = {Value{std::string(kOutcomeDidNotFinish)}, Value{e.id},
                            running};
    if (!mark->Run(params, err)) return false;
  }
  return true;
}

}  // namespace

bool DatabaseIdentity(Connection& db, std::string& identity, ErrorState& err) {
  switch (db.engine()) {
    case Engine::kSqlite: {
      // No logins of its own: the user of the process.
      RunEntry who;
      SetWho(who);
      identity = who.user;
      return true;
    }
    case Engine::kPostgres:
      break;
  }
  // session_user is the role that logged in; current_user would follow a SET ROLE.
  std::unique_ptr<Statement> st = db.Prepare("SELECT session_user::text", err);
  if (!st || !st->Run({}, err)) return false;
  identity.clear();
  if (st->Step(err)) identity = TextOf(st->Column(0));
  while (st->Step(err)) {
  }
  return err.ok();
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

void SetWho(RunEntry& entry) {
  // The name found points into buf, so it is copied into the entry before the function ends. A
  // user without a passwd entry gives success with a null result, and is then named by number,
  // such as "1001".
  const uid_t uid = ::geteuid();
  std::array<char, 4096> buf{};
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 &&
      found != nullptr && found->pw_name != nullptr) {
    entry.user = found->pw_name;
  } else {
    entry.user = std::to_string(uid);
  }
  std::array<char, 256> name{};
  // One byte less than the buffer is offered, so the zero at its end remains and a cut name is
  // still terminated. On SQLite this name also decides whether a run belongs to this host.
  if (::gethostname(name.data(), name.size() - 1) == 0) {
    entry.host = name.data();
  } else {
    entry.host.clear();
  }
}

bool InsertRun(Connection& db, RunEntry& entry, ErrorState& err) {
  // Identity and process are filled before Values is called, so that they are part of the row that
  // is sealed.
  if (entry.identity.empty() && !DatabaseIdentity(db, entry.identity, err))
    return false;
  if (entry.process == 0) entry.process = static_cast<std::int64_t>(::getpid());
  std::int64_t id = 0;
  if (!NextId(db, id, err)) return false;
  std::string sql =
      "INSERT INTO " + Table() + " (ID, " + ColumnList() + ") VALUES (" +
      db.Placeholder(1);
  // Placeholder 1 is the ID, so field 0 takes placeholder 2.
  for (std::size_t i = 0; i < std::size(EJE::kFields); ++i)
    sql += ", " + db.Placeholder(static_cast<int>(i + 2));
  sql += ")";
  std::unique_ptr<Statement> st = db.Prepare(sql, err);
  std::vector<Value> row = Values(entry);
  // Runs after NextId, which holds the register's lock, so no other entry can join the chain
  // between this seal and the insert. An outcome other than "running" makes the entry final at
  // once.
  if (!st || !SealNewEntry(db, id, entry.outcome != kOutcomeRunning, row, err))
    return false;
  std::vector<Value> values{Value{id}};
  for (const Value& v : row) values.push_back(v);
  if (!st->Run(values, err)) return false;
  // Set only after the insert succeeds; StartRun uses a nonzero ID to tell that there may be a
  // lock to release.
  entry.id = id;
  TakeLinks(entry, row);
  return true;
}

bool StartRun(Connection& db, RunEntry& entry, ErrorState& err) {
  entry.outcome = kOutcomeRunning;
  entry.ended.clear();
  // The order matters. Marking comes first because the new row, not yet held on PostgreSQL, would
  // look like a run that had died. Holding comes before the commit, so that other sessions find
  // the lock as soon as they can see the row.
  const bool started = InTransaction(db, err, [&] {
    return MarkUnfinished(db, err) && InsertRun(db, entry, err) &&
           HoldRunWorking(db, entry.id, err);
  });
  // A rollback does not undo a session lock, so it is released by hand, and the ID of a row that
  // was not kept is cleared.
  if (!started && entry.id != 0) {
    ReleaseRunWorking(db, entry.id);
    entry.id = 0;
  }
  return started;
}

void ReleaseRun(Connection& db, std::int64_t id) {
  if (id != 0) ReleaseRunWorking(db, id);
}

bool InsertRunApart(Connection& db, RunEntry& entry, ErrorState& err) {
  // Set before the insert so that the end time is in the sealed row.
  entry.ended = UtcNow();
  return InTransaction(db, err, [&] { return InsertRun(db, entry, err); });
}

bool UpdateRun(Connection& db, RunEntry& entry, ErrorState& err) {
  std::vector<Value> row = Values(entry);
  // Seals the complete new row, so every change to the entry must be made before this call.
  if (!SealFinalEntry(db, entry.id, row, err)) return false;
  // The first link was written with the row and stays as it is.
  std::string sql = "UPDATE " + Table() + " SET ";
  std::vector<Value> values;
  for (std::size_t i = 0; i < std::size(EJE::kFields); ++i) {
    const FieldDef& f = EJE::kFields[i];
    if (f.column == EJE::ESLABON.column || f.column == EJE::SELLO.column) continue;
    if (!values.empty()) sql += ", ";
    values.push_back(row[i]);
    // Numbered by the values taken so far, not by i, because the two skipped columns leave a gap:
    // the field at index 27 takes placeholder 26.
    sql += std::string(f.column) + " = " + db.Placeholder(static_cast<int>(values.size()));
  }
  sql += " WHERE ID = " + db.Placeholder(static_cast<int>(values.size() + 1));
  values.emplace_back(entry.id);
  std::unique_ptr<Statement> st = db.Prepare(sql, err);
  if (!st || !st->Run(values, err)) return false;
  TakeLinks(entry, row);
  return true;
}

bool ReadRuns(Connection& db, const std::optional<BatchKey>& period,
              std::vector<RunEntry>& runs, ErrorState& err) {
  std::string sql = "SELECT ID, " + ColumnList() + " FROM " + Table();
  std::vector<Value> params;
  if (period) {
    const std::pair<const char*, const std::string*> keys[] = {
        {"TIPO_NOM", &period->tipo}, {"CLASE_NOM", &period->clase},
        {"ANO", &period->ano},       {"MES", &period->mes},
        {"PRD", &period->prd},       {"ENVIO", &period->envio}};
    for (const auto& [column, value] : keys) {
      // ENVIO stands last, so stopping here drops only that condition, and an empty one gives
      // every batch of the period.
      if (column == std::string_view("ENVIO") && value->empty()) break;
      sql += params.empty() ? " WHERE " : " AND ";
      params.emplace_back(*value);
      sql += std::string(column) + " = " +
             db.Placeholder(static_cast<int>(params.size()));
    }
  }
  sql += " ORDER BY ID";
  std::unique_ptr<Statement> st = db.Prepare(sql, err);
  if (!st || !st->Run(params, err)) return false;
  runs.clear();
  while (st->Step(err)) runs.push_back(FromRow(*st));
  if (!err.ok()) return false;
  // Checked after the query has been read to its end, since each "running" row may need a query of
  // its own on the same connection.
  for (RunEntry& e : runs) {
    if (!SettleOutcome(db, e, err)) return false;
  }
  return true;
}

bool LastRunId(Connection& db, std::string_view action, std::int64_t& id,
               ErrorState& err) {
  // The pattern is the prefix followed by %, so a row with options "explain --employee E" is
  // passed over and an earlier ordinary run is given instead.
  std::unique_ptr<Statement> st = db.Prepare(
      "SELECT MAX(ID) FROM " + Table() + " WHERE ACCION = " + db.Placeholder(1) +
          " AND OPCIONES NOT LIKE " + db.Placeholder(2),
      err);
  const Value params[] = {Value{std::string(action)},
                          Value{std::string(kExplainOptionsPrefix) + "%"}};
  if (!st || !st->Run(params, err)) return false;
  id = 0;
  if (st->Step(err)) id = IntOf(st->Column(0));
  while (st->Step(err)) {
  }
  return err.ok();
}

bool ReadRun(Connection& db, std::int64_t id, RunEntry& entry, bool& found,
             ErrorState& err) {
  std::unique_ptr<Statement> st = db.Prepare(
      "SELECT ID, " + ColumnList() + " FROM " + Table() + " WHERE ID = " +
          db.Placeholder(1),
      err);
  const Value param{id};
  if (!st || !st->Run({&param, 1}, err)) return false;
  found = st->Step(err);
  if (found) entry = FromRow(*st);
  while (st->Step(err)) {
  }
  // The outcome is settled only when a row was read; otherwise the entry keeps what the caller had
  // in it.
  return err.ok() && (!found || SettleOutcome(db, entry, err));
}

}  // namespace zorve::host
