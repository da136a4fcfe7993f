// A runtime session for the tests that drive generations in-process.
#pragma once

#include <memory>
#include <string>

#include "host/runtime/session.h"
#include "support/test_database.h"

namespace zorve::testing {

// A session on a connection of its own to `db` (through `target` when
// given, such as another role's), its period globals set to the test
// plants' period: 01/OBR 2026-11 period 01, batch 01. Null, with a test
// failure, when the database cannot be opened.
std::unique_ptr<host::Session> OpenPeriodSession(TestDatabase& db,
                                                 const std::string& target = "");

}  // namespace zorve::testing
