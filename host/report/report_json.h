// The report of one batch as one JSON document (UTF-8): the figures the
// page shows, as plain numbers (no grouping), with every list the page
// cuts short given whole but for the largest changes of employees.
#pragma once

#include <string>

#include "host/report/batch_report.h"

namespace zorve::host {

std::string ReportJson(const BatchReport& report);

}  // namespace zorve::host
