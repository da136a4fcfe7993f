// The problem lines of a run log grouped by what they report: the lines of
// one known message (" Concepto No Definido ", "no encontrado empleado ",
// a refused NVN record, ...) form one group whatever code follows it, and
// list the codes; any other line groups with the lines of the same text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorve::host {

struct ProblemGroup {
  std::string message;  // the message without its code, trailing blanks removed
  std::string meaning;  // in plain words; empty for a line of unknown text
  std::int64_t lines = 0;
  std::vector<std::string> subjects;  // the first codes it names, in log order
  std::int64_t more_subjects = 0;     // lines naming codes past those
};

class ProblemGrouper {
 public:
  // Adds one log line (trace lines are left out by the caller).
  void Add(std::string_view line);

  // The groups in order of their first line. At most kMaxGroups; the lines
  // past them are counted in `others`.
  const std::vector<ProblemGroup>& groups() const { return groups_; }
  std::int64_t others() const { return others_; }

  static constexpr std::size_t kMaxGroups = 40;
  static constexpr std::size_t kMaxSubjects = 12;

 private:
  std::vector<ProblemGroup> groups_;
  std::int64_t others_ = 0;
};

}  // namespace zorve::host
