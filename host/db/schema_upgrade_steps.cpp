// The schema's version steps, one per version after the first, in order.
// A step's code runs inside the upgrade's transaction; on SQLite the tables
// are then rebuilt into the current definitions (schema_upgrade.h), so a
// step that only changes definitions needs no SQLite code.
#include "host/db/schema_upgrade.h"
#include "host/db/schema_version.h"

namespace zorve::host {

namespace {

constexpr UpgradeStep kSteps[] = {
    {2, "texts compare without their trailing blanks", nullptr, nullptr},
};

static_assert(std::size(kSteps) == kSchemaVersion - 1,
              "one step per version after the first");

constexpr bool StepsInOrder() {
  for (std::size_t i = 0; i < std::size(kSteps); ++i) {
    if (kSteps[i].to_version != static_cast<int>(i) + 2) return false;
  }
  return true;
}
static_assert(StepsInOrder(), "steps numbered 2, 3, ... in order");

}  // namespace

std::span<const UpgradeStep> UpgradeSteps() { return kSteps; }

}  // namespace zorve::host
