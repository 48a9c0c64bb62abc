// How the program that runs the sequencer learns that the MIDI destination selected went away,
// even when it comes back before the program looks: a pipe whose write end the program names in
// a setting before the engine starts (platform/host_settings.h), and into which the device layer
// writes one byte each time a selected destination is found gone. The quill command reads it
// (cli/output_watch.h); a host that names no pipe gets nothing.
#pragma once

namespace platform::midi {

inline constexpr const char* kOutputLossVariable = "QUILL_OUTPUT_LOSS_FD";

// The write end the setting names, when it is an open pipe; -1 otherwise.
int outputLossNoticeFd();

// One byte into the pipe, never waiting: a full pipe tells of a loss already.
void noticeOutputLoss(int fd);

// The reading side: a pipe made by the program, whose write end it names in the setting. It is
// never closed (the engine may hold its write end until the process ends), so it is made once,
// before the engine starts, and kept.
class OutputLossListener {
  public:
    // Makes the pipe; without one nothing is heard.
    OutputLossListener();
    // The write end to name, or -1.
    int writeEnd() const { return write_; }
    OutputLossListener(const OutputLossListener&) = delete;
    OutputLossListener& operator=(const OutputLossListener&) = delete;

    // Whether a loss was noticed since the last call (what came before is taken with it).
    bool heard();

  private:
    int read_ = -1;
    int write_ = -1;
};

}  // namespace platform::midi
