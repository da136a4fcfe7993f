/*
 * Sorts the problem lines of a run log into groups by message. Add tries the known openings, then
 * the form of a refused record, and otherwise takes the whole line as the message; it then finds
 * or opens that message's group, counts the line and notes its code. Both lists are capped, and
 * what goes past a cap is counted, not stored.
 */
#include "host/report/problem_groups.h"

#include "contracts/text.h"

namespace zorve::host {

namespace {

struct KnownMessage {
  std::string_view start;  // the line begins with it; a code may follow
  std::string_view meaning;
};

// The messages a generation logs, by the text they begin with.
constexpr KnownMessage kKnown[] = {
    {" Concepto No Definido ", "a master row names a concept that CPT does not hold"},
    {"no encontrado empleado ", "a grouping row names an employee that EMP does not hold"},
    {" Error Revise GRabacion de Produccion",
     "an employee got no dated value: no production in the period, or no table row applies"},
    {" Error Debe definir las variables Dtj:CodigoNVDJ1,Dtj:CodigoNVDJ2",
     "a composite concept lacks one of its two novelty codes"},
    {" TABLA QOGR SIN REGISTROS", "nobody was selected"},
    {" Error Generacion No Realizada - REVISE", "the run generated no record"},
};

// A record the database refused: "Error <text> -grabando NVN- <code> <driver text>".
constexpr std::string_view kRefusedRecord = " -grabando NVN- ";

}  // namespace

void ProblemGrouper::Add(std::string_view raw) {
  // Leading blanks stay, since some known openings begin with one.
  const std::string_view line = RTrim(raw);
  std::string message, meaning, subject;
  bool found = false;
  for (const KnownMessage& k : kKnown) {
    if (line.starts_with(k.start)) {
      message = std::string(RTrim(k.start));
      meaning = std::string(k.meaning);
      subject = std::string(line.substr(k.start.size()));
      found = true;
      break;
    }
  }
  if (!found && line.starts_with("Error ") && line.find(kRefusedRecord) != std::string_view::npos) {
    const std::size_t at = line.find(kRefusedRecord);
    // Keeps the text up to "NVN-" without the blank after it. The subject is the code with the
    // driver text, so one code refused for two reasons makes two subjects.
    message = std::string(line.substr(0, at + kRefusedRecord.size() - 1));
    meaning = "the database refused a novelty record";
    subject = std::string(line.substr(at + kRefusedRecord.size()));
    found = true;
  }
  if (!found) message = std::string(line);

  ProblemGroup* group = nullptr;
  for (ProblemGroup& g : groups_) {
    if (g.message == message) group = &g;
  }
  if (!group) {
    // Groups already open still take lines after this point; only new messages go to others_.
    if (groups_.size() == kMaxGroups) {
      ++others_;
      return;
    }
    groups_.push_back(ProblemGroup{message, meaning, 0, {}, 0});
    // Taken after push_back, which may move the groups in memory.
    group = &groups_.back();
  }
  ++group->lines;
  if (subject.empty()) return;
  for (const std::string& s : group->subjects) {
    if (s == subject) return;
  }
  if (group->subjects.size() < kMaxSubjects) {
    group->subjects.push_back(std::move(subject));
  } else {
    // Codes past the cap are not remembered, so a thirteenth code on three lines adds three.
    ++group->more_subjects;
  }
}

}  // namespace zorve::host
