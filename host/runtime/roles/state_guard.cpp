// The guards of a batch's state (LOTE) and of the lifecycle's setting
// (AJUSTE): a state changes only by the lifecycle's own steps, each with
// its entry in the register, four eyes checked by the server from what the
// server recorded; the setting only by the schema's owner.
#include "host/runtime/deferred_adds.h"
#include "host/runtime/roles/guard_parts.h"
#include "host/schema/batch_state_schema.h"

namespace zorve::host::guard {

namespace {



// "batch 01 of 01/OBR 2026-11 period 01", of NEW.
constexpr char kBatchName[] =
    "format('batch %s of %s/%s %s-%s period %s', NEW.envio::text, NEW.tipo_nom::text, "
    "NEW.clase_nom::text, NEW.ano::text, NEW.mes::text, NEW.prd::text)";

}  // namespace

GuardFunction BatchStateGuard() {
  GuardFunction f;
  f.name = "zorve_guard_lote";
  const std::string name = kBatchName;
  f.body =
      std::string(
          "\nDECLARE\n  e record;\n  w record;\n  was text;\n  kept boolean;\nBEGIN\n  IF ") +
      kOwnerPasses +
      " THEN\n    IF TG_OP = 'DELETE' THEN\n      RETURN OLD;\n    END IF;\n"
      "    RETURN NEW;\n  END IF;\n"
      // The no-op update by which the NVN guard dooms a rehearsal.
      "  IF TG_OP = 'UPDATE' AND NEW IS NOT DISTINCT FROM OLD THEN\n    RETURN NEW;\n  END IF;\n"
      "  IF TG_OP = 'DELETE' THEN\n" +
      Refuse("'the state of a batch is never deleted (zorve reopen takes it back to written)'") +
      "  END IF;\n"
      // An add of a batch that has a state already meets its key: the
      // update it turns into (ON CONFLICT) is checked as an update.
      "  IF TG_OP = 'INSERT' AND EXISTS (SELECT 1 FROM lote l WHERE (" + BatchKeyOf("l") +
      ") = (" + BatchKeyOf("NEW") + ")) THEN\n    RETURN NEW;\n  END IF;\n"
      "  IF TG_OP = 'UPDATE' AND (" + BatchKeyOf("NEW") + ") IS DISTINCT FROM (" + BatchKeyOf("OLD") +
      ") THEN\n" +
      Refuse("'the state of a batch stays with its batch'") +
      "  END IF;\n"
      "  SELECT r.id, r.accion::text AS accion, r.escritos, r.valor INTO e FROM eje r\n"
      "   WHERE r.id = NEW.ejecucion AND r.resultado = 'done'\n"
      "     AND r.identidad::text = session_user::text\n"
      "     AND (" + BatchKeyOf("r") + ") = (" + BatchKeyOf("NEW") + ");\n"
      "  IF NOT FOUND OR (TG_OP = 'UPDATE' AND NEW.ejecucion <= OLD.ejecucion) THEN\n" +
      Refuse("format('the state of %s changes only with its own new entry in the register, "
             "made by the one who changes it (zorve approve, close, reopen)', " + name + ")") +
      "  END IF;\n"
      "  was := CASE WHEN TG_OP = 'INSERT' THEN 'written' ELSE OLD.estado::text END;\n"
      "  kept := TG_OP = 'UPDATE' AND NEW.registros IS NOT DISTINCT FROM OLD.registros\n"
      "          AND NEW.valor IS NOT DISTINCT FROM OLD.valor\n"
      "          AND NEW.huella IS NOT DISTINCT FROM OLD.huella;\n"
      "  IF e.accion = 'approve' THEN\n"
      "    IF was <> 'written' OR NEW.estado <> 'approved' OR NEW.registros <> e.escritos\n"
      "       OR NEW.valor <> e.valor THEN\n" +
      Refuse("format('%s is %s: approve makes a written batch approved, keeping the "
             "records and value its entry %s names', " + name + ", was, e.id)") +
      "    END IF;\n"
      "    IF NOT EXISTS (SELECT 1 FROM ajuste a WHERE a.nombre = 'AUTOAPROBACION'\n"
      "                   AND a.valor = 'S') THEN\n"
      "      SELECT r.id, r.identidad::text AS identidad INTO w FROM eje r\n"
      "       WHERE (" + BatchKeyOf("r") + ") = (" + BatchKeyOf("NEW") + ")\n"
      "         AND r.resultado = 'completed'\n"
      "         AND (r.accion = 'run' OR (r.accion = 'correct' AND r.escritos > 0))\n"
      "       ORDER BY r.id DESC LIMIT 1;\n"
      "      IF FOUND AND w.identidad = session_user::text THEN\n" +
      Refuse("format('%s ran the batch (run %s) and may not approve it too: four eyes', "
             "session_user, w.id)") +
      "      END IF;\n"
      "    END IF;\n"
      "  ELSIF e.accion = 'close' THEN\n"
      "    IF was <> 'approved' OR NEW.estado <> 'closed' OR NOT kept THEN\n" +
      Refuse("format('%s is %s: close makes an approved batch closed, with the figures "
             "kept at its approval', " + name + ", was)") +
      "    END IF;\n"
      "  ELSIF e.accion = 'reopen' THEN\n"
      "    IF was NOT IN ('approved', 'closed') OR NEW.estado <> 'written' OR NOT kept THEN\n" +
      Refuse("format('%s is %s: reopen makes an approved or closed batch written, with "
             "the figures kept at its approval', " + name + ", was)") +
      "    END IF;\n"
      "  ELSE\n" +
      Refuse("format('entry %s of the register is not a change of a batch''s state', e.id)") +
      "  END IF;\n  RETURN NEW;\nEND;\n";
  return f;
}

GuardFunction OwnerOnlyGuard() {
  GuardFunction f;
  f.name = "zorve_guard_owner_only";
  f.body = std::string("\nBEGIN\n  IF ") + kOwnerPasses +
           " THEN\n    IF TG_LEVEL = 'STATEMENT' THEN\n      RETURN NULL;\n    END IF;\n"
           "    IF TG_OP = 'DELETE' THEN\n      RETURN OLD;\n    END IF;\n"
           "    RETURN NEW;\n  END IF;\n"
           "  IF TG_TABLE_NAME = 'ajuste' THEN\n" +
           Refuse("'the lifecycle''s setting (four eyes) is changed by the schema''s "
                  "owner only'") +
           "  END IF;\n" +
           Refuse("format('%s is emptied by the schema''s owner only', upper(TG_TABLE_NAME))") +
           "END;\n";
  return f;
}

namespace {

// The operator holds TRUNCATE on the tables the library reads only for the
// lock a run takes on them (role_grants.h): emptying them is the owner's.
std::string ReadTablesTriggers() {
  std::string sql;
  for (const std::string& table : LibraryReadTables()) {
    std::string t;
    for (char c : table) t += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // (A table the operator made a view of has no TRUNCATE to guard.)
    sql += "DO $zorve_guard$ BEGIN\n"
           "  IF (SELECT relkind FROM pg_class WHERE oid = '" + t + "'::regclass) = 'r' THEN\n"
           "    DROP TRIGGER IF EXISTS zorve_guard_" + t + "_truncate ON " + t + ";\n"
           "    CREATE TRIGGER zorve_guard_" + t + "_truncate BEFORE TRUNCATE ON " + t + "\n"
           "      FOR EACH STATEMENT EXECUTE FUNCTION zorve_guard_owner_only();\n"
           "  END IF;\nEND $zorve_guard$;\n";
  }
  return sql;
}

}  // namespace

std::string StateTriggers() {
  return "DROP TRIGGER IF EXISTS zorve_guard_lote ON lote;\n"
         "CREATE TRIGGER zorve_guard_lote BEFORE INSERT OR UPDATE OR DELETE ON lote\n"
         "  FOR EACH ROW EXECUTE FUNCTION zorve_guard_lote();\n"
         "DROP TRIGGER IF EXISTS zorve_guard_lote_truncate ON lote;\n"
         "CREATE TRIGGER zorve_guard_lote_truncate BEFORE TRUNCATE ON lote\n"
         "  FOR EACH STATEMENT EXECUTE FUNCTION zorve_guard_owner_only();\n"
         "DROP TRIGGER IF EXISTS zorve_guard_ajuste ON ajuste;\n"
         "CREATE TRIGGER zorve_guard_ajuste BEFORE INSERT OR UPDATE OR DELETE ON ajuste\n"
         "  FOR EACH ROW EXECUTE FUNCTION zorve_guard_owner_only();\n"
         "DROP TRIGGER IF EXISTS zorve_guard_ajuste_truncate ON ajuste;\n"
         "CREATE TRIGGER zorve_guard_ajuste_truncate BEFORE TRUNCATE ON ajuste\n"
         "  FOR EACH STATEMENT EXECUTE FUNCTION zorve_guard_owner_only();\n" +
         ReadTablesTriggers();
}

}  // namespace zorve::host::guard
