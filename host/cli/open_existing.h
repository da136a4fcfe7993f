// Opening the database a verb works on: it must exist and hold the zorve
// schema.
#pragma once

#include <memory>
#include <string>

#include "host/db/connection.h"

namespace zorve::cli {

// The open database, or null after printing why (the code is then in
// `exit_code`: kExitDatabase).
std::unique_ptr<host::Connection> OpenExisting(const std::string& target,
                                               int& exit_code);

}  // namespace zorve::cli
