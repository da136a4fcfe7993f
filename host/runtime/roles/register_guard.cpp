// The guards of the register of runs (EJE): entries are added, never
// rewritten; a run's entry is completed once, by the run itself.
#include <algorithm>
#include <cctype>
#include <string_view>

#include "host/runtime/roles/guard_parts.h"
#include "host/runtime/register/run_liveness.h"
#include "host/runtime/roles/roles.h"
#include "host/schema/run_register_schema.h"

namespace zorve::host::guard {

namespace {

// What a run's completion writes into its entry, its last link in the
// register's chain included (register_chain.h). Every other column of the
// layout (its number, action, start, batch, who, its first link) stays as
// it was added.
constexpr std::string_view kCompletion[] = {
    "FIN",       "RESULTADO",      "INTENTADOS", "ESCRITOS", "RECHAZADOS",
    "VALOR",     "RETIRADOS",      "VALOR_RETIRADO", "OPCIONES", "BIBLIOTECA",
    "MENSAJE",   "PROBLEMAS",      "ENTRADAS",   "ESLABON_FIN", "SELLO_FIN"};

// The unsigned char parameter matters: tolower is undefined for the negative values a plain char
// may hold.
std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// "ROW(NEW.id, NEW.accion, ...)" over the columns that never change, or,
// with `completion`, over those the completion writes.
std::string RowOf(const char* which, bool completion) {
  std::string out = "ROW(";
  bool first = true;
  auto add = [&](std::string_view column) {
    if (!first) out += ", ";
    first = false;
    out += std::string(which) + "." + Lower(column);
  };
  // ID is put in by hand, and among the fixed columns only, so an entry can't be renumbered.
  if (!completion) add("ID");
  for (const FieldDef& f : EJE::kFields) {
    // A column of the layout that kCompletion does not list counts as fixed: one newly added is
    // protected from the start, and a completion that writes it is refused until it is listed.
    const bool written =
        std::find(std::begin(kCompletion), std::end(kCompletion), f.column) !=
        std::end(kCompletion);
    // RESULTADO is in neither row. It is no fixed column, and the completion row serves to prove
    // that a change to "did_not_finish" touches nothing else, which could never hold if the result
    // itself were compared. So FIN goes into the completion row, RESULTADO into none.
    if (written == completion && !(completion && f.column == std::string_view("RESULTADO")))
      add(f.column);
  }
  return out + ")";
}


}  // namespace

// Sets IDENTIDAD before the owner is let through, so the owner's entries carry the session's user
// too. With 41 as the highest number only 42 is taken, and an empty register starts at 1; IS
// DISTINCT FROM also refuses a null number. Since RegisterChangeGuard accepts changes to "running"
// entries only, an action that can't be entered running is final once added.
GuardFunction RegisterAddGuard() {
  GuardFunction f;
  f.name = "zorve_guard_eje_add";
  f.body = std::string(
               "\nBEGIN\n"
               "  NEW.identidad := session_user::text;\n"
               "  IF ") + kOwnerPasses +
           " THEN\n    RETURN NEW;\n  END IF;\n"
           "  IF NEW.id IS DISTINCT FROM (SELECT COALESCE(max(e.id), 0) + 1 FROM eje e) THEN\n" +
           Refuse("format('an entry of the register takes the next number (%s), not %s', "
                  "(SELECT COALESCE(max(e.id), 0) + 1 FROM eje e), NEW.id)") +
           "  END IF;\n"
           "  IF NEW.accion NOT IN ('run', 'correct', 'reverse', 'approve', 'close', 'reopen', "
           "'setting') THEN\n" +
           Refuse("format('%s is not an action of the register', NEW.accion)") +
           "  END IF;\n"
           "  IF NEW.accion IN ('run', 'correct') AND NEW.resultado IN ('completed', "
           "'did_not_finish') THEN\n" +
           Refuse("'a run is entered running and completed by the run itself'") +
           "  END IF;\n"
           "  IF NEW.accion NOT IN ('run', 'correct') AND NEW.resultado = 'running' THEN\n" +
           Refuse("format('only a run is entered running, not a %s', NEW.accion)") +
           "  END IF;\n"
           "  IF NEW.accion = 'setting' AND NEW.resultado <> 'refused' THEN\n" +
           Refuse("'the lifecycle''s setting (four eyes) is changed by the schema''s "
                  "owner only'") +
           "  END IF;\n  RETURN NEW;\nEND;\n";
  return f;
}

// Deletion is settled first, because the later tests read NEW, which a DELETE does not have. The
// owner's branch returns OLD for the same reason: a null from a BEFORE row trigger would silently
// skip the row. The row comparisons use IS DISTINCT FROM so that two nulls count as equal. The
// body ends in a refusal, so a change that no branch accepted fails.
GuardFunction RegisterChangeGuard() {
  GuardFunction f;
  f.name = "zorve_guard_eje_change";
  const std::string lock_class = std::to_string(kRunLockClass);
  // A run's liveness is read from pg_locks. objsubid 2 marks an advisory lock taken with two
  // 32-bit keys, here the lock class and the entry's number, hence the range test on the id.
  // `held` says that some session has the lock, `mine` that this one has; bool_or over no rows is
  // null, hence the COALESCE. Say entry 57 is running and its session has died: both are false, so
  // another session may set "did_not_finish" alone, while "completed" falls through to the last
  // refusal. While the lock is held elsewhere, both are refused, even to the same user in a second
  // session.
  f.body = std::string(
               "\nDECLARE\n  mine boolean;\n  held boolean;\nBEGIN\n  IF ") +
           kOwnerPasses +
           " THEN\n    IF TG_OP = 'DELETE' THEN\n      RETURN OLD;\n    END IF;\n"
           "    RETURN NEW;\n  END IF;\n"
           "  IF TG_OP = 'DELETE' THEN\n" +
           Refuse("format('entry %s of the register is never deleted', OLD.id)") +
           "  END IF;\n"
           "  IF " + RowOf("NEW", false) + " IS DISTINCT FROM " + RowOf("OLD", false) +
           " THEN\n" +
           Refuse("format('entry %s of the register: its number, action, start, batch and "
                  "who never change', OLD.id)") +
           "  END IF;\n"
           "  IF OLD.resultado <> 'running' THEN\n" +
           Refuse("format('entry %s of the register is final (%s): it is never rewritten', "
                  "OLD.id, OLD.resultado)") +
           "  END IF;\n"
           "  SELECT COALESCE(bool_or(l.pid = pg_backend_pid()), false), count(*) > 0\n"
           "    INTO mine, held\n"
           "    FROM pg_locks l\n"
           "   WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 2\n"
           "     AND l.database = (SELECT d.oid FROM pg_database d "
           "WHERE d.datname = current_database())\n"
           "     AND l.classid = " + lock_class + "::bigint::oid\n"
           "     AND OLD.id BETWEEN 1 AND 2147483647 AND l.objid = OLD.id::bigint::oid;\n"
           "  IF NEW.resultado = 'did_not_finish' AND NOT held AND OLD.id BETWEEN 1 AND 2147483647\n"
           "     AND " + RowOf("NEW", true) + " IS NOT DISTINCT FROM " + RowOf("OLD", true) +
           " THEN\n"
           "    RETURN NEW;\n  END IF;\n"
           "  IF NEW.resultado = 'completed' AND OLD.accion IN ('run', 'correct')\n"
           "     AND NOT pg_has_role(session_user, '" + std::string(kOperatorRole) +
           "', 'MEMBER') THEN\n" +
           Refuse("format('entry %s of the register: only a member of " +
                  std::string(kOperatorRole) + " completes a run', OLD.id)") +
           "  END IF;\n"
           "  IF OLD.identidad::text = session_user::text\n"
           "     AND (mine OR OLD.id NOT BETWEEN 1 AND 2147483647) THEN\n"
           "    RETURN NEW;\n  END IF;\n" +
           Refuse("format('entry %s of the register is a run at work or one that never "
                  "finished: only the run itself completes it', OLD.id)") +
           "END;\n";
  return f;
}

// Judges the transaction's end state, so the entry may be added before LOTE's row points to it. An
// approve entry 12 passes if the row of its batch then has ejecucion 12; if a later step in the
// same transaction moved it to 13, entry 12 is refused. A reverse can't be entered running, so
// checking it on insert is enough.
GuardFunction RegisterStateGuard() {
  GuardFunction f;
  f.name = "zorve_guard_eje_state";
  f.body = std::string("\nBEGIN\n  IF ") + kOwnerPasses +
           " THEN\n    RETURN NULL;\n  END IF;\n"
           "  IF NEW.accion IN ('approve', 'close', 'reopen') AND NEW.resultado = 'done'\n"
           "     AND NOT EXISTS (SELECT 1 FROM lote l WHERE (" + BatchKeyOf("l") + ") = (" +
           BatchKeyOf("NEW") + ")\n"
           "                     AND l.ejecucion = NEW.id) THEN\n" +
           Refuse("format('entry %s of the register says %s done, but the state of its "
                  "batch was not changed with it', NEW.id, NEW.accion)") +
           "  END IF;\n"
           "  IF NEW.accion = 'reverse' AND NEW.resultado = 'completed'\n"
           "     AND EXISTS (SELECT 1 FROM nvn n WHERE (" + BatchKeyOf("n") + ") = (" +
           BatchKeyOf("NEW") + ")) THEN\n" +
           Refuse("format('entry %s of the register says its batch was withdrawn, but the "
                  "batch still holds records', NEW.id)") +
           "  END IF;\n  RETURN NULL;\nEND;\n";
  return f;
}

// The add guard must run BEFORE, as it rewrites NEW. TRUNCATE fires no row triggers and so needs a
// statement trigger of its own. The state check is a constraint trigger because PostgreSQL defers
// no other kind to commit. Dropping each one first lets the script be run again.
std::string RegisterTriggers() {
  return "DROP TRIGGER IF EXISTS zorve_guard_eje_add ON eje;\n"
         "CREATE TRIGGER zorve_guard_eje_add BEFORE INSERT ON eje\n"
         "  FOR EACH ROW EXECUTE FUNCTION zorve_guard_eje_add();\n"
         "DROP TRIGGER IF EXISTS zorve_guard_eje_change ON eje;\n"
         "CREATE TRIGGER zorve_guard_eje_change BEFORE UPDATE OR DELETE ON eje\n"
         "  FOR EACH ROW EXECUTE FUNCTION zorve_guard_eje_change();\n"
         "DROP TRIGGER IF EXISTS zorve_guard_eje_truncate ON eje;\n"
         "CREATE TRIGGER zorve_guard_eje_truncate BEFORE TRUNCATE ON eje\n"
         "  FOR EACH STATEMENT EXECUTE FUNCTION zorve_guard_owner_only();\n"
         "DROP TRIGGER IF EXISTS zorve_guard_eje_state ON eje;\n"
         "CREATE CONSTRAINT TRIGGER zorve_guard_eje_state AFTER INSERT ON eje\n"
         "  DEFERRABLE INITIALLY DEFERRED\n"
         "  FOR EACH ROW EXECUTE FUNCTION zorve_guard_eje_state();\n";
}

}  // namespace zorve::host::guard
