// The run log and the query-failure stop.
#include <string>

#include "run/run_state.h"

namespace zorve {

// The message goes into the log line field as it is (blank-filled, cut to
// its length) and the record is added; the buffer is not cleared first and
// the outcome of the add is not looked at.
void Generation::Log(std::string_view message) {
  Table& rru = table(TableId::RRU);
  rru.buffer().Set(RRU::LINEA, message);
  rru.Add();
}

void Generation::QueryRun(Table& t) {
  t.Execute(LOC.SQL.trimmed());
  if (!t.error().ok()) QueryFailureStop(t);
}

// The statement goes to the clipboard, then the operator sees the error and
// the statement and ends the program or continues.
void Generation::QueryFailureStop(Table& t) {
  const std::string_view statement = LOC.SQL.trimmed();
  host_.SetClipboard(statement);
  const ErrorState& e = t.error();
  std::string message;
  message.reserve(e.text.size() + e.driver_text.size() + statement.size() + 2);
  message.append(e.text).append(" ").append(e.driver_text).append(" ");
  message.append(statement);
  host_.StopDialog(message);
}

}  // namespace zorve
