/*
 * Gives each cause the fixed wording a reader sees. The strings are literals, so the pointers stay
 * valid and no result is null.
 */
#include "host/report/outlier_causes.h"

namespace zorve::host {

const char* CauseName(OutlierCause cause) {
  switch (cause) {
    case OutlierCause::kNone:
      return "";
    case OutlierCause::kStartedInPeriod:
      return "started in the period";
    case OutlierCause::kStartedInCompared:
      return "started in the period compared";
    case OutlierCause::kNewConcept:
      return "paid under a new concept";
    case OutlierCause::kDaysOutside:
      return "paid on days outside the pattern";
  }
  return "";
}

}  // namespace zorve::host
