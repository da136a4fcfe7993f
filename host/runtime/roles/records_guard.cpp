// The guard of NVN: no record of an approved or closed batch is added,
// changed or deleted, but in a transaction that can never commit (a
// rehearsal: dry runs and explanations change the batch and roll back);
// and written by operators only (another role only rehearses). It runs
// once per statement over the statement's transition tables, so a run's COPY of a million records pays one pass
// over them, not a lookup per record; and not even that pass while no batch
// is approved or closed.
#include "host/runtime/roles/guard_parts.h"
#include "host/runtime/roles/roles.h"

namespace zorve::host::guard {

namespace {

// The no-op update of an approved or closed batch's state that queues the
// check refusing every commit of a rehearsal (RehearsalGuard).
std::string Doom(const std::string& which) {
  return "    PERFORM set_config('" + std::string(kRehearsalSetting) + "', 'on', true);\n"
         "    UPDATE lote SET estado = estado WHERE " + which + ";\n";
}

// The first approved or closed batch among the rows of `rows` (a
// transition table), into `b`.
std::string FirstHeld(const std::string& rows) {
  return "  SELECT l.tipo_nom::text AS tipo, l.clase_nom::text AS clase, "
         "l.ano::text AS ano, l.mes::text AS mes, l.prd::text AS prd, "
         "l.envio::text AS envio, l.estado::text AS estado, l.ejecucion AS entrada\n"
         "    INTO b\n"
         "    FROM (SELECT DISTINCT tipo_nom, clase_nom, ano, mes, prd, envio FROM " +
         rows + ") n\n"
         "    JOIN lote l ON l.tipo_nom = n.tipo_nom AND l.clase_nom = n.clase_nom\n"
         "     AND l.ano = n.ano AND l.mes = n.mes AND l.prd = n.prd AND l.envio = n.envio\n"
         "   WHERE l.estado IN ('approved', 'closed')\n"
         "   LIMIT 1;\n"
         "  IF FOUND AND current_setting('" + std::string(kRehearsalSetting) +
         "', true) = 'on' THEN\n" +
         // A transaction that only rehearses (a dry run, an explanation)
         // may go on, once it can never commit: the no-op update of the
         // batch's state queues the check that refuses every commit of it.
         Doom("tipo_nom = b.tipo AND clase_nom = b.clase AND ano = b.ano AND mes = b.mes "
              "AND prd = b.prd AND envio = b.envio") +
         "  ELSIF FOUND THEN\n" +
         Refuse("format('batch %s of %s/%s %s-%s period %s is %s (register entry %s): "
                "its records are not changed (zorve reopen takes it back to written)', "
                "b.envio, b.tipo, b.clase, b.ano, b.mes, b.prd, b.estado, b.entrada)") +
         "  END IF;\n";
}

}  // namespace

std::string OnlyOperatorsWrite() {
  return std::string("  IF NOT pg_has_role(session_user, '") + kOperatorRole +
         "', 'MEMBER') THEN\n"
         "    IF current_setting('" + kRehearsalSetting + "', true) = 'on'\n"
         "       AND EXISTS (SELECT 1 FROM lote WHERE estado IN ('approved', 'closed')) THEN\n" +
         Doom("ctid = (SELECT ctid FROM lote WHERE estado IN ('approved', 'closed') LIMIT 1)") +
         "      RETURN NULL;\n    END IF;\n" +
         Refuse(std::string("format('only a member of ") + kOperatorRole +
                " writes %s; another role only rehearses on an approved or closed batch, "
                "which is never kept', upper(TG_TABLE_NAME))") +
         "  END IF;\n";
}

GuardFunction LogGuard() {
  GuardFunction f;
  f.name = "zorve_guard_rru";
  f.body = std::string("\nBEGIN\n  IF ") + kOwnerPasses + " THEN\n    RETURN NULL;\n  END IF;\n" +
           OnlyOperatorsWrite() + "  RETURN NULL;\nEND;\n";
  return f;
}

GuardFunction RecordsGuard() {
  GuardFunction f;
  f.name = "zorve_guard_nvn";
  f.body = std::string("\nDECLARE\n  b record;\nBEGIN\n  IF ") + kOwnerPasses +
           " THEN\n    RETURN NULL;\n  END IF;\n" +
           OnlyOperatorsWrite() +
           "  IF NOT EXISTS (SELECT 1 FROM lote WHERE estado IN ('approved', 'closed')) THEN\n"
           "    RETURN NULL;\n  END IF;\n"
           "  IF TG_OP = 'TRUNCATE' THEN\n" +
           Refuse("'NVN holds approved or closed batches: it is not truncated'") +
           "  END IF;\n"
           "  IF TG_OP IN ('INSERT', 'UPDATE') THEN\n" +
           FirstHeld("zorve_nuevas") +
           "  END IF;\n"
           "  IF TG_OP IN ('DELETE', 'UPDATE') THEN\n" +
           FirstHeld("zorve_viejas") +
           "  END IF;\n  RETURN NULL;\nEND;\n";
  return f;
}

GuardFunction RehearsalGuard() {
  GuardFunction f;
  f.name = "zorve_guard_ensayo";
  f.body = "\nBEGIN\n" +
           Refuse("'a rehearsal (a dry run, an explanation) changed the records of an "
                  "approved or closed batch: it is never kept'") +
           "END;\n";
  return f;
}

std::string RecordsTriggers() {
  return "DROP TRIGGER IF EXISTS zorve_guard_nvn_add ON nvn;\n"
         "CREATE TRIGGER zorve_guard_nvn_add AFTER INSERT ON nvn\n"
         "  REFERENCING NEW TABLE AS zorve_nuevas\n"
         "  FOR EACH STATEMENT EXECUTE FUNCTION zorve_guard_nvn();\n"
         "DROP TRIGGER IF EXISTS zorve_guard_nvn_change ON nvn;\n"
         "CREATE TRIGGER zorve_guard_nvn_change AFTER UPDATE ON nvn\n"
         "  REFERENCING OLD TABLE AS zorve_viejas NEW TABLE AS zorve_nuevas\n"
         "  FOR EACH STATEMENT EXECUTE FUNCTION zorve_guard_nvn();\n"
         "DROP TRIGGER IF EXISTS zorve_guard_nvn_remove ON nvn;\n"
         "CREATE TRIGGER zorve_guard_nvn_remove AFTER DELETE ON nvn\n"
         "  REFERENCING OLD TABLE AS zorve_viejas\n"
         "  FOR EACH STATEMENT EXECUTE FUNCTION zorve_guard_nvn();\n"
         "DROP TRIGGER IF EXISTS zorve_guard_nvn_truncate ON nvn;\n"
         "CREATE TRIGGER zorve_guard_nvn_truncate BEFORE TRUNCATE ON nvn\n"
         "  FOR EACH STATEMENT EXECUTE FUNCTION zorve_guard_nvn();\n"
         "DROP TRIGGER IF EXISTS zorve_guard_rru_add ON rru;\n"
         "CREATE TRIGGER zorve_guard_rru_add AFTER INSERT ON rru\n"
         "  FOR EACH STATEMENT EXECUTE FUNCTION zorve_guard_rru();\n"
         "DROP TRIGGER IF EXISTS zorve_guard_ensayo ON lote;\n"
         "CREATE CONSTRAINT TRIGGER zorve_guard_ensayo AFTER UPDATE ON lote\n"
         "  DEFERRABLE INITIALLY DEFERRED FOR EACH ROW\n"
         "  WHEN (current_setting('" + std::string(kRehearsalSetting) +
         "', true) = 'on')\n"
         "  EXECUTE FUNCTION zorve_guard_ensayo();\n";
}

}  // namespace zorve::host::guard
