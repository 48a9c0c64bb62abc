// The MIDI output a command sends to, and whether it is still there. A destination that goes
// away (its JACK server died, its program ended) leaves the sequencer's output list, and the
// sequencer goes on to its internal synthesizer without a word to the script; the internal
// synthesizer leaves it when its sound server goes away. The command says so and ends with
// status 1.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "host/host.h"

namespace cli {

class OutputWatch {
  public:
    // Made before the sequencer's engine starts, so that the engine tells it of each time the
    // selected destination goes away (platform/midi/output_loss_notice.h): one that comes back
    // before the watch looks is still seen to have gone.
    OutputWatch();
    // Output number was chosen (qxSetOutput): its name is kept, unless it is no output.
    void chose(host::Xtra& xtra, int32_t number);
    // Follows every qxSetOutput of the sequencer that the host's callers make; until the first,
    // output 1, which the sequencer selects when it opens its outputs.
    void followCalls(host::Host& host);
    // The destination chosen last went away since it was chosen, or is no longer among the
    // outputs (or was not, when the sequencer shut down).
    bool wentAway();
    // "quill: the MIDI output NAME went away"
    std::string report();

  private:
    // Takes the verdict of wentAway as it stands before the sequencer shuts down.
    void settle();

    std::mutex mutex_;
    bool settled_ = false;
    bool settledGone_ = false;
    host::Xtra* xtra_ = nullptr;
    std::string name_;   // empty: no destination chosen
    bool lost_ = false;  // the engine told of a loss since the choice
};

}  // namespace cli
