/*
 * Runs a finished tape through the machine check and words a warning when the program wouldn't
 * start. custom_boot_warnings only builds the list; warn prints an entry.
 */
#include "programs/reelsmith/start_warnings.h"

#include "reader/boot_run.h"

namespace reelsmith {

void warn(std::ostream& err, const StartWarning& w) {
  err << "reelsmith: " << (w.note ? "note: " : "warning: ") << w.cause << "\n";
  if (!w.fix.empty()) err << "reelsmith: " << w.fix << "\n";
}

std::vector<StartWarning> custom_boot_warnings(std::span<const std::uint8_t> tap,
                                               const std::string& tap_name) {
  const Verdict v = check_tap_run(tap);
  // Without a run there is nothing to judge, so no warning is given.
  if (!v.run) return {};
  const MachineRun& run = *v.run;
  // Any ending other than a stall stays silent, provided something ran.
  if (!run.nothing_runs && run.outcome.end != RunEnd::stalled) return {};
  return {{"the machine doesn't start the program: " +
               (run.nothing_runs ? run.handover : "its run stalls: " + run.outcome.what),
           "reelsmith-inspect " + tap_name + " shows the machine's run of the custom boot",
           false}};
}

}  // namespace reelsmith
