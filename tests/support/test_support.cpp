#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace testing_support {

std::string sharedMidi(const std::string& file) {
    return std::string(QUILL_SHARED_MIDI_DIR) + "/" + file;
}

std::string fixture(const std::string& file) {
    return std::string(QUILL_SOURCE_DIR) + "/tests/fixtures/" + file;
}

bool sharedMidiAvailable() {
    struct stat st {};
    return stat(QUILL_SHARED_MIDI_DIR, &st) == 0 && S_ISDIR(st.st_mode);
}

host::Value lingo(const std::string& literal) {
    std::string error;
    auto value = host::Value::parse(literal, &error);
    EXPECT_TRUE(value.has_value()) << literal << ": " << error;
    return value ? *value : host::Value();
}

}  // namespace testing_support
