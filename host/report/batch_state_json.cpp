/*
 * Builds the object's keys in the order written, from the status and two notice texts made
 * elsewhere.
 */
#include "host/report/batch_state_json.h"

#include <cmath>
#include <string>

namespace zorve::host {

namespace {

using json = nlohmann::ordered_json;

// JSON has no NaN or infinity, so a total that is one becomes null, while a total of 0 stays 0 and
// can be told from it.
json Number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

}  // namespace

json BatchStateJson(const BatchStatus& status, std::string_view database) {
  // An empty text here is the sole sign that nothing changed; no figures are compared below.
  const std::string changed = ChangedNotice(status);
  const std::string state(StateName(status.state));
  return {{"state", state},
          {"approved_records", status.approved_records},
          {"approved_value", Number(status.approved_value)},
          {"notice", StateNotice(status, database)},
          {"changed_since", changed.empty() ? json(nullptr)
                                            : json{{"state", state},
                                                   {"approved_records", status.approved_records},
                                                   {"approved_value", Number(status.approved_value)},
                                                   {"records", status.records},
                                                   {"value", Number(status.value)},
                                                   {"notice", changed}}}};
}

}  // namespace zorve::host
