// Table columns by the width text takes on screen, and counts with their noun.
#include "cli/text_layout.h"

#include <gtest/gtest.h>

namespace {

using cli::counted;
using cli::displayWidth;
using cli::pad;
using cli::padLeft;

TEST(TextLayout, WidthCountsCharactersNotBytes) {
    struct Case {
        const char* text;
        size_t width;
    } cases[] = {
        {"", 0},
        {"Lead", 4},
        {"Bart\xC3\xB3k", 6},             // one accented letter, two bytes
        {"e\xCC\x81t\xC3\xA9", 3},        // a combining accent takes no column
        {"\xE6\x97\xA5\xE6\x9C\xAC", 4},  // two wide characters
        {"\xD0\x9C\xD1\x83\xD0\xB7\xD1\x8B\xD0\xBA\xD0\xB0", 6},  // Cyrillic
        {"\xFF\xC3", 2},                                          // not UTF-8: one column a byte
    };
    for (const Case& c : cases)
        EXPECT_EQ(displayWidth(c.text), c.width) << c.text;
}

TEST(TextLayout, PaddingFillsAndCutsToTheColumn) {
    EXPECT_EQ(pad("Bart\xC3\xB3k", 8), "Bart\xC3\xB3k  ");
    EXPECT_EQ(padLeft("\xC3\xA9t\xC3\xA9", 5), "  \xC3\xA9t\xC3\xA9");
    EXPECT_EQ(pad("Standard MIDI", 6), "Stand~");
    // A cut never splits a character, and a wide one that does not fit leaves a space.
    EXPECT_EQ(pad("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3), "\xC3\xA9\xC3\xA9~");
    EXPECT_EQ(pad("a\xE6\x97\xA5\xE6\x9C\xAC", 4), "a\xE6\x97\xA5~");
    EXPECT_EQ(pad("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 4), "\xE6\x97\xA5~ ");
    for (const char* text : {"a\xE6\x97\xA5\xE6\x9C\xAC", "Bart\xC3\xB3k Concerto", "x"})
        for (size_t width : {1u, 2u, 5u, 9u})
            EXPECT_EQ(displayWidth(pad(text, width)), width) << text << " in " << width;
}

TEST(TextLayout, CountsTakeTheirNounInTheRightNumber) {
    EXPECT_EQ(counted(1, "track"), "1 track");
    EXPECT_EQ(counted(0, "track"), "0 tracks");
    EXPECT_EQ(counted(36, "bar"), "36 bars");
    EXPECT_EQ(counted(2, "child", "children"), "2 children");
}

}  // namespace
