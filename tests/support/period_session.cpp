/*
 * Opens a further connection to a test database and wraps it in a session whose period globals
 * already name the plant's period.
 */
#include "support/period_session.h"

#include <gtest/gtest.h>

#include "host/db/open.h"

namespace zorve::testing {

std::unique_ptr<host::Session> OpenPeriodSession(TestDatabase& db,
                                                 const std::string& target) {
  ErrorState err;
  const std::string to = target.empty() ? db.target() : target;
  auto conn = host::OpenDatabase(to, host::OpenMode::kExisting, err);
  if (!conn) {
    ADD_FAILURE() << "cannot open " << to << ": " << err.text << " "
                  << err.driver_text;
    // ADD_FAILURE does not end the test, so a caller must check for null before using the session.
    return nullptr;
  }
  auto session = std::make_unique<host::Session>(std::move(conn));
  Globals& g = session->GLO();
  g.TIPO_NOM = "01";
  g.CLASE_NOM = "OBR";
  g.ANO = "2026";
  g.MES = "11";
  g.PRD = "01";
  g.ENVIO = "01";
  return session;
}

}  // namespace zorve::testing
