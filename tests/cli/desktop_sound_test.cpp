// quill play through real sound servers, recorded where the sound comes out and compared with
// quill render of the same song: a headless PipeWire with its PulseAudio server and a null sink
// (scripts/sound-session.sh), and a JACK server on the dummy driver with a recorder client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/platform/jack_server.h"

namespace {

// The play tests and the render both take this one file, so what is recorded and what it is
// compared with hold the same notes.
const std::string kSong = std::string(QUILL_SHARED_MIDI_DIR) + "/c-major-scale-f0-96.mid";
// Handed to play and render alike through QUILL_SOUNDFONT, since a different sound font would
// change the loudness curve that is compared. Tests that need it are skipped when it can't be
// read.
constexpr const char* kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// The process id keeps two test processes running at once apart. Within one process the same name
// gives the same path again, which the tests use to remove a file they named earlier.
std::string scratch(const std::string& name) {
    return "/tmp/quill-sound-test-" + std::to_string(getpid()) + "-" + name;
}

// Text to splice into a shell command; the subcommand and its arguments follow it.
std::string quillCommand() {
    return std::string(QUILL_BIN_DIR) + "/quill --xtras " + QUILL_XTRAS_DIR;
}

// What shell() gives back. The status stays -1 when the command did not exit by itself, which no
// test expects, so such a run fails the status check.
struct ShellRun {
    int status = -1;
    std::string out;
    std::string err;
    double seconds = 0;
};

// A shell command with its output caught; a hang ends it (status 124).
ShellRun shell(const std::string& command) {
    // Every call uses the same two names. That works because std::system waits for the command and
    // both files are read and removed before the function returns, so calls must not overlap.
    const std::string out = scratch("stdout");
    const std::string err = scratch("stderr");
    const auto began = std::chrono::steady_clock::now();
    // The command stands between single quotes and so must hold none itself; longer scripts go to
    // a file and are run by name. A command still there after 120 s gets TERM, and KILL 5 s later.
    // Standard input is /dev/null, so nothing waits for a key.
    const int raw = std::system(
        ("timeout -k 5 120 sh -c '" + command + "' >" + out + " 2>" + err + " </dev/null").c_str());
    ShellRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // A raw status is not an exit code: exit 1 comes back encoded, so it is unpacked here. A run
    // ended by a signal, or one that could not be started, becomes -1.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = jack_test::readFile(out);
    run.err = jack_test::readFile(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return run;
}

// One recording or render, reduced to what the comparison needs. The channels are averaged into
// mono, one value per frame; the peak is taken before averaging, because a clipped channel beside
// a quiet one would no longer show in the average.
struct Sound {
    double rate = 0;
    std::vector<float> mono;
    float peak = 0;  // over every channel
};

// A file that can't be opened gives an empty Sound with rate 0. Callers must look at mono's size
// before they divide by the rate.
Sound readSound(const std::string& path) {
    Sound sound;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return sound;
    std::vector<float> frames(static_cast<size_t>(info.frames * info.channels));
    // Fewer frames may arrive than the header announces. The loop below runs to this count, so the
    // unread rest of the buffer does not count as silence.
    const sf_count_t got = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    sound.rate = info.samplerate;
    for (sf_count_t i = 0; i < got; ++i) {
        float sum = 0;
        for (int c = 0; c < info.channels; ++c) {
            // Samples are interleaved: with two channels, the right sample of frame 3 is at 3 * 2
            // + 1 = 7.
            const float v = frames[static_cast<size_t>(i * info.channels + c)];
            sum += v;
            sound.peak = std::max(sound.peak, std::fabs(v));
        }
        sound.mono.push_back(sum / static_cast<float>(info.channels));
    }
    return sound;
}

// RMS level in windows of that length.
std::vector<double> envelope(const Sound& sound, double windowSeconds) {
    // The window is counted in the sound's own frames, 480 for 10 ms at 48000 Hz and 441 at 44100
    // Hz, so envelopes of sounds with different rates still line up in time. The minimum of 1
    // keeps the loop below advancing when the rate is 0.
    const auto window = static_cast<size_t>(std::max(1.0, std::round(sound.rate * windowSeconds)));
    std::vector<double> levels;
    // A last window that is not full is dropped: 1000 frames in windows of 480 give two levels,
    // from 0 and from 480.
    for (size_t start = 0; start + window <= sound.mono.size(); start += window) {
        double energy = 0;
        for (size_t i = start; i < start + window; ++i)
            energy += static_cast<double>(sound.mono[i]) * sound.mono[i];
        levels.push_back(std::sqrt(energy / static_cast<double>(window)));
    }
    return levels;
}

// Pearson's correlation, from -1 to 1. The means are taken off and the spread divided out, so a
// recording that is merely quieter still scores 1; loudness has to be judged apart. For {1, 2, 3}
// and {10, 20, 30}, ab is 20, aa 2 and bb 200, and 20 / sqrt(400) is 1.
double correlation(const double* a, const double* b, size_t n) {
    double meanA = 0, meanB = 0;
    for (size_t i = 0; i < n; ++i) {
        meanA += a[i];
        meanB += b[i];
    }
    meanA /= static_cast<double>(n);
    meanB /= static_cast<double>(n);
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        ab += (a[i] - meanA) * (b[i] - meanB);
        aa += (a[i] - meanA) * (a[i] - meanA);
        bb += (b[i] - meanB) * (b[i] - meanB);
    }
    // A constant series, silence for one, has no spread. It counts as unrelated instead of
    // dividing by 0.
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// How a recording of a performance matches its render. Both are first lined up at their first
// note (the recording starts whenever the recorder did); offsetMs is where their 10 ms levels
// then match best, and correlation that of their loudness in quarter-second windows there (a
// note played a few milliseconds late on a busy machine moves a window's loudness but little).
struct Likeness {
    // The defaults are those of a failed comparison: when compare() returns early, the offset is
    // far out of bounds and no time was compared, so the expectations fail.
    double offsetMs = 1e9;
    double correlation = 0;
    double levelRatio = 0;  // the recording's loudness over the render's
    double comparedSeconds = 0;
};

// Lets the expectations print all four figures when one of them fails.
std::ostream& operator<<(std::ostream& out, const Likeness& l) {
    return out << "offset " << l.offsetMs << " ms, loudness correlation " << l.correlation
               << ", level ratio " << l.levelRatio << ", over " << l.comparedSeconds << " s";
}

// Works on levels in 10 ms windows: finds the first note in each sound, tries lags around it and
// keeps the best, then compares loudness in coarser windows at that lag. At most the given seconds
// are compared, less when either sound is shorter; too little sound returns the failing defaults.
Likeness compare(const Sound& played, const Sound& rendered, double seconds) {
    constexpr int kSearch = 30;             // windows of 10 ms either way
    constexpr size_t kLoudnessWindow = 25;  // of them
    Likeness result;
    const std::vector<double> a = envelope(played, 0.01);
    const std::vector<double> b = envelope(rendered, 0.01);
    // The onset search below dereferences the largest element, which an empty envelope does not
    // have.
    if (a.empty() || b.empty()) return result;
    // The first window with a tenth of the sound's own loudest level, so a quiet recording and a
    // loud render begin at the same note. In total silence the threshold is 0 and each window
    // would reach it; v > 0 prevents that, and the result is then the envelope's size.
    const auto onset = [](const std::vector<double>& levels) {
        const double loudest = *std::max_element(levels.begin(), levels.end());
        return static_cast<size_t>(
            std::find_if(levels.begin(), levels.end(),
                         [&](double v) { return v >= 0.1 * loudest && v > 0; }) -
            levels.begin());
    };
    const size_t startA = onset(a);
    const size_t startB = onset(b);
    if (startA >= a.size() || startB >= b.size()) return result;
    // The span is counted in 10 ms windows: 3.5 s are 350.
    size_t span = std::min<size_t>(static_cast<size_t>(seconds * 100), b.size() - startB);
    // This has to come before the next line, whose unsigned subtraction would wrap to a huge span
    // if 30 windows or fewer followed the onset.
    if (a.size() - startA <= static_cast<size_t>(kSearch)) return result;
    // Keeps 30 windows free at the end, so that the greatest lag still reads inside the recording,
    // and rounds down to whole loudness windows: 347 becomes 13 * 25 = 325.
    span = std::min(span, a.size() - startA - kSearch) / kLoudnessWindow * kLoudnessWindow;
    // Less than a second would leave fewer than four loudness windows, too few for a correlation
    // to mean much.
    if (span < 100) return result;
    int best = 0;
    // Below any possible correlation, so the first lag tried is taken even if it scores -1.
    double bestCorrelation = -2;
    // A recording that begins right at its first note leaves no room before it.
    for (int lag = -std::min<int>(kSearch, static_cast<int>(startA)); lag <= kSearch; ++lag) {
        // The lag may be negative: from an onset at 40, a lag of -30 starts at 10. The loop's
        // lower bound keeps the sum from going below 0.
        const double c = correlation(&a[startA + lag], &b[startB], span);
        // Of equally good lags the earliest stays.
        if (c > bestCorrelation) {
            bestCorrelation = c;
            best = lag;
        }
    }
    std::vector<double> loudA, loudB;
    // The squares of 25 levels of 10 ms, averaged and rooted, give the RMS level of the whole
    // quarter second, so the samples need not be read again.
    for (size_t w = 0; w < span; w += kLoudnessWindow) {
        double ea = 0, eb = 0;
        for (size_t i = w; i < w + kLoudnessWindow; ++i) {
            ea += a[startA + best + i] * a[startA + best + i];
            eb += b[startB + i] * b[startB + i];
        }
        loudA.push_back(std::sqrt(ea / kLoudnessWindow));
        loudB.push_back(std::sqrt(eb / kLoudnessWindow));
    }
    double energyA = 0, energyB = 0;
    for (size_t i = 0; i < loudA.size(); ++i) {
        energyA += loudA[i] * loudA[i];
        energyB += loudB[i] * loudB[i];
    }
    // One lag step is one window: a best lag of 3 is 30 ms. The search can report at most 300 ms
    // either way.
    result.offsetMs = best * 10.0;
    result.correlation = correlation(loudA.data(), loudB.data(), loudA.size());
    // The ratio of the two total levels at the chosen lag; 1 means equally loud. A silent render
    // gives 0, which the callers' lower bound refuses.
    result.levelRatio = energyB > 0 ? std::sqrt(energyA / energyB) : 0;
    result.comparedSeconds = static_cast<double>(span) / 100;
    return result;
}

// The song rendered as quill render makes it.
Sound rendered(const std::string& name) {
    const std::string wav = scratch(name);
    const ShellRun run =
        shell("env -u QUILL_AUDIO QUILL_MIDI=virtual QUILL_SOUNDFONT=" + std::string(kSoundFont) +
              " " + quillCommand() + " render " + kSong + " " + wav);
    // The function returns a value, so a fatal assertion can't be used here. After a failed render
    // the Sound comes back empty, and expectSoundsAsRendered stops on that.
    EXPECT_EQ(run.status, 0) << run.err;
    Sound sound = readSound(wav);
    std::remove(wav.c_str());
    return sound;
}

// The fatal assertions below leave this function but not the test that called it, so it is the
// last step of its callers.
void expectSoundsAsRendered(const Sound& played, const Sound& reference, const std::string& what) {
    ASSERT_GT(played.mono.size(), 0u) << what << ": nothing was recorded";
    ASSERT_GT(reference.mono.size(), 0u) << what << ": nothing was rendered";
    // Asks for 3.5 s and requires 3.0 below, which leaves room for the rounding to quarter seconds
    // and for a recording that ends a little early.
    const Likeness likeness = compare(played, reference, 3.5);
    SCOPED_TRACE(what + ": recorded " + std::to_string(played.mono.size() / played.rate) +
                 " s, peak " + std::to_string(played.peak) + "; rendered " +
                 std::to_string(reference.mono.size() / reference.rate) + " s");
    // Printed on success too, so that the log shows how near the bounds a passing run came.
    std::printf("%s: %s\n", what.c_str(), (std::ostringstream() << likeness).str().c_str());
    EXPECT_GE(likeness.comparedSeconds, 3.0) << what << ": " << likeness;
    // The onsets are already lined up, so this offset is what remains between the two
    // performances, not the recorder's head start.
    EXPECT_LE(std::fabs(likeness.offsetMs), 100.0) << what << ": " << likeness;
    EXPECT_GE(likeness.correlation, 0.95) << what << ": " << likeness;
    // The server passes the level through unchanged; nothing reaches full scale.
    EXPECT_GT(likeness.levelRatio, 0.5) << what << ": " << likeness;
    // The correlation ignores loudness, so a wrong gain is caught here: up to a factor of two
    // either way is accepted.
    EXPECT_LT(likeness.levelRatio, 2.0) << what << ": " << likeness;
    EXPECT_GT(played.peak, 0.01f) << what;
    EXPECT_LT(played.peak, 0.999f) << what << ": clipped";
}

// A prefix: the words put after it are the command to run inside the session, with the script's
// own options before them.
std::string soundSession() {
    return "bash " + std::string(QUILL_SOURCE_DIR) + "/scripts/sound-session.sh";
}

// On false, missing holds the first program not found, for the skip message; on true it is left
// alone.
bool soundServerInstalled(std::string& missing) {
    for (const char* program :
         {"dbus-daemon", "pipewire", "pipewire-pulse", "wireplumber", "pactl", "parecord"}) {
        if (!jack_test::installed(program)) {
            missing = program;
            return false;
        }
    }
    return true;
}

// Used to check that a message is said exactly once, where a plain find would not notice a repeat.
// The search goes on one character after each match, so overlapping matches count too.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(DesktopSound, PlayFindsThePulseServerAndTheSinkHearsWhatTheRenderHolds) {
    std::string missing;
    if (!soundServerInstalled(missing)) GTEST_SKIP() << missing << " is not installed";
    if (access(kSoundFont, R_OK) != 0) GTEST_SKIP() << kSoundFont << " is not installed";
    const std::string recording = scratch("sink.wav");
    // The recorder starts first and stops a moment after the play has rung out.
    const std::string script = scratch("record.sh");
    // The play's status is saved before the recorder is stopped and handed on by the last exit, so
    // a failed play is not hidden. INT lets the recorder end in order, and the wait holds the
    // script until it has, before the WAV file is read. The temporary stream closes at the end of
    // this statement, so the script is complete when it runs.
    std::ofstream(script) << "parecord --device=quill_sink.monitor --file-format=wav "
                             "--format=float32le --channels=2 --rate=48000 "
                          << recording << " &\nrecorder=$!\nsleep 0.5\n"
                          << "env -u QUILL_AUDIO QUILL_MIDI=virtual QUILL_SOUNDFONT=" << kSoundFont
                          << " " << quillCommand() << " play " << kSong << "\nstatus=$?\n"
                          << "sleep 0.3\nkill -INT $recorder\nwait $recorder\nexit $status\n";
    // Recorder and play run inside one session, so both reach the same server.
    const ShellRun run = shell(soundSession() + " bash " + script);
    std::remove(script.c_str());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // The first thing said names the driver and the server.
    EXPECT_EQ(run.err.rfind("quillXtra: sound through pulseaudio (PulseAudio (on PipeWire", 0), 0u)
        << run.err;
    EXPECT_NE(run.out.find("played 0:04"), std::string::npos) << run.out;
    const Sound played = readSound(recording);
    std::remove(recording.c_str());
    expectSoundsAsRendered(played, rendered("pulse-render.wav"), "the null sink's monitor");
}

TEST(DesktopSound, AServerThatNeverReadiesAStreamIsSkippedWithOneLine) {
    std::string missing;
    if (!soundServerInstalled(missing)) GTEST_SKIP() << missing << " is not installed";
    if (access(kSoundFont, R_OK) != 0) GTEST_SKIP() << kSoundFont << " is not installed";
    // Without the session manager, the PulseAudio server connects but never links a stream; the
    // library's own wait would last 20 s. With no other device here, the WAV fallback takes it.
    const std::string song = scratch("skipped.mid");
    // The fallback writes its WAV file beside the song, under the song's name. Playing a copy
    // keeps it out of the shared MIDI folder and gives it a name the test can remove.
    ASSERT_EQ(std::system(("cp " + kSong + " " + song).c_str()), 0);
    const ShellRun run = shell(soundSession() + " --no-session-manager env -u QUILL_AUDIO " +
                               "QUILL_MIDI=virtual QUILL_SOUNDFONT=" + kSoundFont + " " +
                               quillCommand() + " play " + song + " --seconds 0.5");
    const std::string wav = scratch("skipped.wav");
    std::remove(song.c_str());
    std::remove(wav.c_str());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(occurrences(run.err, "did not take a stream within 2000 ms; skipped\n"), 1u)
        << run.err;
    // Lower than the 20 s the library would wait, so the run passes only if the shorter bound took
    // effect.
    EXPECT_LT(run.seconds, 15.0) << run.err;
    // Forced, the server is all there is: given up after the same bound, with one line.
    const ShellRun forced = shell(soundSession() + " --no-session-manager env " +
                                  "QUILL_AUDIO=driver:pulseaudio QUILL_MIDI=virtual " +
                                  "QUILL_SOUNDFONT=" + kSoundFont + " " + quillCommand() +
                                  " play " + kSong + " --seconds 0.5");
    EXPECT_EQ(forced.status, 1) << forced.err;
    EXPECT_EQ(occurrences(forced.err, "cannot open the pulseaudio driver: the sound server "), 1u)
        << forced.err;
    // The line break directly after "ms" tells this message from the one above, which goes on with
    // "; skipped".
    EXPECT_EQ(occurrences(forced.err, "did not take a stream within 2000 ms\n"), 1u) << forced.err;
    EXPECT_LT(forced.seconds, 15.0) << forced.err;
}

TEST(DesktopSound, AServerThatGoesAwayMidPlayIsReportedAsTheSynthesizerGoingAway) {
    std::string missing;
    if (!soundServerInstalled(missing)) GTEST_SKIP() << missing << " is not installed";
    if (access(kSoundFont, R_OK) != 0) GTEST_SKIP() << kSoundFont << " is not installed";
    // The session's own PulseAudio server (the one with this runtime folder) is killed once the
    // song plays; the song loops, so it would play on for 20 s.
    const std::string script = scratch("server-dies.sh");
    // Entries in /proc's environ end in a zero byte; tr makes them lines, so that grep -x can
    // match the whole variable. This spares a PulseAudio server of the desktop the test may run
    // on. The script ends with the wait, so its status is that of quill.
    std::ofstream(script)
        << "env -u QUILL_AUDIO QUILL_MIDI=virtual QUILL_SOUNDFONT=" << kSoundFont << " "
        << quillCommand() << " play " << kSong << " --loop 1 2 --seconds 20 &\nquill=$!\n"
        << "sleep 1.5\nfor p in $(pgrep -x pipewire-pulse); do\n"
        << "  if tr \"\\0\" \"\\n\" </proc/$p/environ 2>/dev/null | "
        << "grep -qx \"XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR\"; then kill -KILL $p; fi\ndone\n"
        << "wait $quill\n";
    const ShellRun run = shell(soundSession() + " bash " + script);
    std::remove(script.c_str());
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(occurrences(run.err,
                          "quillXtra: the sound device (driver pulseaudio) stopped taking "
                          "sound"),
              1u)
        << run.err;
    EXPECT_NE(run.err.find("quill: the MIDI output Internal Synthesizer went away\n"),
              std::string::npos)
        << run.err;
    // Well under the 20 s asked for, so the play ended because the sound was lost and not because
    // its time was up.
    EXPECT_LT(run.seconds, 15.0) << run.err;
}

// A device whose open never ends, as a hung ALSA plugin's: the default device writes into a
// FIFO that no one reads, and opening it for writing waits for a reader.
class HangingAlsaDevice {
  public:
    // The "!" in the configuration replaces ALSA's default device instead of adding to it. A
    // constructor can't use fatal assertions, so a FIFO that could not be made is kept in ready_
    // for the test to assert.
    HangingAlsaDevice() : fifo_(scratch("hang.fifo")), config_(scratch("asound.conf")) {
        ready_ = mkfifo(fifo_.c_str(), 0600) == 0;
        std::ofstream(config_) << "pcm.!default {\n type file\n slave.pcm { type null }\n file \""
                               << fifo_ << "\"\n format raw\n}\n";
    }
    ~HangingAlsaDevice() {
        // A reader lets an open still waiting go on.
        const int reader = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
        // With O_NONBLOCK, opening a FIFO for reading returns at once even when no writer is
        // there; a plain open would leave the destructor itself waiting.
        if (reader >= 0) close(reader);
        std::remove(fifo_.c_str());
        std::remove(config_.c_str());
    }
    bool ready() const { return ready_; }
    // Goes into the environment of the command under test alone, so the test process keeps its own
    // ALSA configuration.
    std::string environment() const { return "ALSA_CONFIG_PATH=" + config_; }

  private:
    std::string fifo_;
    std::string config_;
    bool ready_ = false;
};

TEST(DesktopSound, ADeviceThatNeverOpensIsGivenUpWithinItsBoundWithOneLine) {
    if (access(kSoundFont, R_OK) != 0) GTEST_SKIP() << kSoundFont << " is not installed";
    HangingAlsaDevice device;
    ASSERT_TRUE(device.ready());
    // A copy again, since the first case writes a WAV file beside the song.
    const std::string song = scratch("hanging.mid");
    ASSERT_EQ(std::system(("cp " + kSong + " " + song).c_str()), 0);
    struct Case {
        const char* audio;  // QUILL_AUDIO, or null for unset
        int status;
        const char* said;
    } cases[] = {
        // Followed to ALSA's default, which hangs: the WAV fallback takes it.
        {nullptr, 0,
         "quillXtra: internal synthesizer unavailable: the audio device (driver alsa) "
         "did not open within 5000 ms"},
        // Forced, there is no other: the command ends.
        {"driver:alsa", 1,
         "quillXtra: internal synthesizer unavailable: the audio device "
         "(driver alsa) did not open within 5000 ms"},
    };
    for (const Case& c : cases) {
        // For the unset case this is empty. Otherwise it stands after "env -u QUILL_AUDIO", and
        // env removes names before it sets any, so the forced value holds.
        const std::string audio = c.audio ? std::string("QUILL_AUDIO=") + c.audio : "";
        // The PulseAudio address leads nowhere, so a server running on the desktop can't take the
        // sound before ALSA is tried.
        const ShellRun run =
            shell("env -u QUILL_AUDIO PULSE_SERVER=unix:/nonexistent QUILL_MIDI=virtual " +
                  device.environment() + " " + audio + " QUILL_SOUNDFONT=" + kSoundFont + " " +
                  quillCommand() + " play " + song + " --seconds 0.5");
        const std::string what = c.audio ? c.audio : "(unset)";
        EXPECT_EQ(run.status, c.status) << what << ": " << run.err;
        EXPECT_EQ(occurrences(run.err, c.said), 1u) << what << ": " << run.err;
        EXPECT_LT(run.seconds, 15.0) << what << ": " << run.err;
    }
    std::remove(song.c_str());
    std::remove(scratch("hanging.wav").c_str());
}

// A JACK client of the test's own with two inputs, recording what reaches them.
class JackRecorder {
  public:
    // Frames per channel: 20 s at 48000 Hz, 960000 in all. The buffers get this size up front
    // because the process callback must not allocate.
    static constexpr size_t kFrames = 48000 * 20;

    explicit JackRecorder(const std::string& name)
        : client_(name), left_(kFrames), right_(kFrames) {
        if (!client_.ready()) return;
        in_[0] =
            jack_port_register(client_.get(), "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        in_[1] =
            jack_port_register(client_.get(), "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        // The callback and both ports have to be in place before activation, since JACK may call
        // process from its own thread as soon as the client is active.
        jack_set_process_callback(client_.get(), &JackRecorder::process, this);
        ready_ = in_[0] && in_[1] && jack_activate(client_.get()) == 0;
    }
    // The client goes first, also when finish was never called (a failed assertion): its
    // process callback writes into the buffers.
    ~JackRecorder() { client_.close(); }
    // JACK holds a pointer to this object as the callback's argument, so a copy would not be the
    // one that records.
    JackRecorder(const JackRecorder&) = delete;
    JackRecorder& operator=(const JackRecorder&) = delete;

    bool ready() const { return ready_; }
    jack_client_t* client() const { return client_.get(); }

    // Stops recording; what was recorded, at the server's rate.
    Sound finish() {
        // The rate has to be asked for while the client is still open.
        const double rate = client_.ready() ? jack_get_sample_rate(client_.get()) : 0;
        // Once the client is closed the callback no longer runs, so the buffers can be read below
        // without a lock. The destructor closes it again later.
        client_.close();
        Sound sound;
        sound.rate = rate;
        const size_t frames = frames_.load();
        for (size_t i = 0; i < frames; ++i) {
            // Averaged as readSound averages its channels, so a recording from JACK and a render
            // from a file compare alike.
            sound.mono.push_back((left_[i] + right_[i]) / 2);
            sound.peak = std::max({sound.peak, std::fabs(left_[i]), std::fabs(right_[i])});
        }
        return sound;
    }

  private:
    // Runs on JACK's real-time thread: it copies into memory already there and takes no lock,
    // since a delay here would disturb the whole server.
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackRecorder*>(arg);
        const auto* left = static_cast<const float*>(jack_port_get_buffer(self->in_[0], frames));
        const auto* right = static_cast<const float*>(jack_port_get_buffer(self->in_[1], frames));
        // This thread is the sole writer of the count, so reading its own last value needs no
        // ordering.
        const size_t at = self->frames_.load(std::memory_order_relaxed);
        // A full buffer drops further sound: with 959900 frames held and 256 offered, 100 are
        // kept, and after that none. The count thus stays within kFrames and the subtraction can't
        // wrap.
        const size_t count = std::min<size_t>(frames, kFrames - at);
        std::copy(left, left + count, self->left_.begin() + static_cast<std::ptrdiff_t>(at));
        std::copy(right, right + count, self->right_.begin() + static_cast<std::ptrdiff_t>(at));
        // Stored after the copies with release order, so whoever loads the new count also sees the
        // samples it covers.
        self->frames_.store(at + count, std::memory_order_release);
        return 0;
    }

    // Declared before the buffers and therefore destroyed after them, which is why the destructor
    // closes the client explicitly.
    jack_test::TestClient client_;
    jack_port_t* in_[2] = {nullptr, nullptr};
    std::vector<float> left_;
    std::vector<float> right_;
    std::atomic<size_t> frames_{0};
    bool ready_ = false;
};

// Where a port is connected, by full port name.
std::vector<std::string> connectionsOf(jack_client_t* client, const std::string& port) {
    // An unknown port and an unconnected one both give an empty list, so a caller that expects no
    // connections must first make sure the port exists.
    std::vector<std::string> names;
    jack_port_t* handle = jack_port_by_name(client, port.c_str());
    if (!handle) return names;
    // This call also answers for ports of other clients, which the watcher needs; it returns null
    // when there are no connections. The array belongs to the caller and is freed with jack_free.
    if (const char** all = jack_port_get_all_connections(client, handle)) {
        for (const char** p = all; *p; ++p)
            names.emplace_back(*p);
        jack_free(all);
    }
    return names;
}

// The environment of a quill run on the test's JACK server: no PulseAudio server to find first.
const char* kOnJack = "env -u QUILL_AUDIO PULSE_SERVER=unix:/nonexistent QUILL_MIDI=jack";

TEST(JackSound, PlayOnJackMidiTakesJackForItsSoundAndTheRecorderHearsTheRender) {
    if (!jack_test::installed("jackd")) GTEST_SKIP() << "jackd is not installed";
    if (access(kSoundFont, R_OK) != 0) GTEST_SKIP() << kSoundFont << " is not installed";
    ASSERT_TRUE(jack_test::server().running()) << jack_test::server().why();
    // Made before quill starts, so that its ports exist when quill looks for something to connect
    // to. The setting below ends in "in_", which fits both in_1 and in_2.
    JackRecorder recorder("quill-test-recorder");
    ASSERT_TRUE(recorder.ready());
    const ShellRun run =
        shell(std::string(kOnJack) +
              " QUILL_JACK_CONNECT=quill-test-recorder:in_ QUILL_SOUNDFONT=" + kSoundFont + " " +
              quillCommand() + " play " + kSong);
    const Sound played = recorder.finish();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.rfind("quillXtra: sound through jack (client quill, 48000 Hz, 256 frames", 0),
              0u)
        << run.err;
    expectSoundsAsRendered(played, rendered("jack-render.wav"), "the recorder's ports");
}

TEST(JackSound, ThePortsGoToTheSystemPlaybackUnlessToldOtherwise) {
    if (!jack_test::installed("jackd")) GTEST_SKIP() << "jackd is not installed";
    if (access(kSoundFont, R_OK) != 0) GTEST_SKIP() << kSoundFont << " is not installed";
    ASSERT_TRUE(jack_test::server().running()) << jack_test::server().why();
    // A client of the test's own, needed to ask the server about quill's ports from outside.
    jack_test::TestClient probe("quill-test-watcher");
    ASSERT_TRUE(probe.ready());
    struct Case {
        const char* setting;  // QUILL_JACK_CONNECT, or null for unset
        std::vector<std::string> left;
        std::vector<std::string> right;
        const char* said;  // on standard error, or null
    } cases[] = {
        {nullptr, {"system:playback_1"}, {"system:playback_2"}, nullptr},
        {"none", {}, {}, nullptr},
        {"system:playback_2", {"system:playback_2"}, {"system:playback_2"}, nullptr},
        {"nothing-by-this-name", {}, {}, "no JACK audio input matches"},
    };
    for (const Case& c : cases) {
        // Started as a process beside the test and not through shell(), which would return after
        // the ports were gone. Removing QUILL_JACK_CONNECT first keeps an inherited value out of
        // the unset case.
        std::vector<std::string> arguments{"env",
                                           "-u",
                                           "QUILL_AUDIO",
                                           "-u",
                                           "QUILL_JACK_CONNECT",
                                           "PULSE_SERVER=unix:/nonexistent",
                                           "QUILL_MIDI=jack",
                                           std::string("QUILL_SOUNDFONT=") + kSoundFont};
        if (c.setting) arguments.push_back(std::string("QUILL_JACK_CONNECT=") + c.setting);
        for (const char* part : {"play", kSong.c_str(), "--seconds", "1.5"})
            arguments.emplace_back(part);
        // Puts the program before the last four words, "play" to "1.5", and after the variables,
        // since env runs the first word that is not an assignment. Without a setting there are 12
        // words and the program goes in at index 8; with one, 13 and index 9.
        arguments.insert(arguments.begin() + static_cast<std::ptrdiff_t>(arguments.size() - 4),
                         {std::string(QUILL_BIN_DIR) + "/quill", "--xtras", QUILL_XTRAS_DIR});
        const std::string log = scratch("connect.log");
        jack_test::Process quill(arguments, log);
        std::vector<std::string> left, right;
        // Connected once the client is active; looked at while it plays.
        ASSERT_TRUE(jack_test::eventually([&] {
            return jack_port_by_name(probe.get(), "quill:left") != nullptr &&
                   jack_test::readFile(log).find("playing") != std::string::npos;
        })) << jack_test::readFile(log);
        // Read while quill still plays: once it ends its ports disappear, and the empty lists
        // would look like the "none" case.
        left = connectionsOf(probe.get(), "quill:left");
        right = connectionsOf(probe.get(), "quill:right");
        // Waiting for the end completes the log and frees the name "quill" on the server for the
        // next case.
        EXPECT_TRUE(
            jack_test::eventually([&] { return !quill.running(); }, std::chrono::seconds(30)));
        const std::string said = jack_test::readFile(log);
        std::remove(log.c_str());
        const std::string what = c.setting ? c.setting : "(unset)";
        EXPECT_EQ(left, c.left) << what;
        EXPECT_EQ(right, c.right) << what;
        if (c.said) {
            EXPECT_NE(said.find(c.said), std::string::npos) << what << ": " << said;
        }
        // Sound that is connected nowhere must not be taken for a device that was lost.
        EXPECT_EQ(said.find("went away"), std::string::npos) << what << ": " << said;
    }
}

TEST(JackSound, AServerThatDiesMidPlayIsReportedAsTheSynthesizerGoingAway) {
    if (!jack_test::installed("jackd")) GTEST_SKIP() << "jackd is not installed";
    if (access(kSoundFont, R_OK) != 0) GTEST_SKIP() << kSoundFont << " is not installed";
    // Copied into a string, because a later setenv may invalidate the pointer getenv returned. It
    // is put back at the end so that later tests find the server they share.
    const char* shared = std::getenv("JACK_DEFAULT_SERVER");
    const std::string restore = shared ? shared : "";
    // A script that never chooses an output sounds through the synthesizer all the same.
    const std::string script = scratch("sounds.ls");
    // Sends a note-on (144 is 0x90) before it says "playing", the word the test waits for with
    // both commands. The loop keeps the script running while the server is killed.
    std::ofstream(script) << "qxSendMIDI([144, 60, 100])\nput \"playing\"\n"
                             "repeat with i = 1 to 30\n  wait 100\nend repeat\n";
    struct Case {
        const char* what;
        std::string arguments;
        const char* stopped;  // what the command says when it ends, or null
    } cases[] = {
        {"play", "play " + kSong + " --seconds 30", "stopped after"},
        {"run", "run " + script, nullptr},
    };
    for (const Case& c : cases) {
        jack_test::JackServer server;  // a server of its own for each, since it dies
        ASSERT_TRUE(server.running()) << server.why();
        const std::string log = scratch("dies.log");
        // MIDI on the virtual backend: the sound server alone goes away.
        jack_test::Process quill(
            {"sh", "-c",
             "env QUILL_AUDIO=driver:jack QUILL_MIDI=virtual QUILL_SOUNDFONT=" +
                 std::string(kSoundFont) + " " + quillCommand() + " " + c.arguments +
                 "; echo status $?"},
            log);
        // The server may be killed only once quill plays; earlier, the test would see a failed
        // open instead of a loss.
        ASSERT_TRUE(jack_test::eventually(
            [&] { return jack_test::readFile(log).find("playing") != std::string::npos; },
            std::chrono::seconds(20)))
            << c.what << ": " << jack_test::readFile(log);
        server.kill();
        // The play case asks for 30 s, so ending within 20 s shows that the loss stopped it.
        ASSERT_TRUE(
            jack_test::eventually([&] { return !quill.running(); }, std::chrono::seconds(20)))
            << c.what << ": " << jack_test::readFile(log);
        const std::string said = jack_test::readFile(log);
        std::remove(log.c_str());
        EXPECT_NE(said.find("quill: the MIDI output Internal Synthesizer went away\n"),
                  std::string::npos)
            << c.what << ": " << said;
        if (c.stopped) {
            EXPECT_NE(said.find(c.stopped), std::string::npos) << c.what << ": " << said;
        }
        // The line comes from the echo after the command, which carries quill's exit status into
        // the log.
        EXPECT_NE(said.find("status 1\n"), std::string::npos) << c.what << ": " << said;
    }
    std::remove(script.c_str());
    if (!restore.empty()) setenv("JACK_DEFAULT_SERVER", restore.c_str(), 1);
}

}  // namespace
