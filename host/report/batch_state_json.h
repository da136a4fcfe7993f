// An approved or closed batch's state for a program: the same facts the
// read verbs print as their first line, as one JSON object (UTF-8), so
// that a script sees "changed since it was approved" as a person does.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "host/runtime/batch/batch_state.h"

namespace zorve::host {

// {"state", "approved_records", "approved_value", "notice", "changed_since"}:
// "changed_since" is null unless the batch's count or total now differ
// from those kept when it was approved or closed; then it holds the kept
// and the present figures and the notice that says so. Values that are
// not finite are null. `database` is named in the notice's command
// (StateNotice).
nlohmann::ordered_json BatchStateJson(const BatchStatus& status, std::string_view database = {});

}  // namespace zorve::host
