// The command's own reading of a MIDI file's chunks: chunks of any size found whole, chunks of
// unknown types skipped as the loader skips them, and the bank selects read through it.
#include "cli/smf_chunk_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli/smf_banks.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string scratch(const std::string& name) {
    return ::testing::TempDir() + "quill-chunks-" + std::to_string(getpid()) + "-" + name;
}

void put32(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void putVarLen(Bytes& out, uint32_t value) {
    Bytes groups;
    do {
        groups.insert(groups.begin(), static_cast<uint8_t>(value & 0x7F));
        value >>= 7;
    } while (value != 0);
    for (size_t i = 0; i + 1 < groups.size(); ++i)
        groups[i] |= 0x80;
    out.insert(out.end(), groups.begin(), groups.end());
}

Bytes header() {
    return {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0};
}

void putChunk(Bytes& file, const char* type, const Bytes& body) {
    file.insert(file.end(), type, type + 4);
    put32(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
}

// A chunk body of exactly size bytes: one text meta event filling it (below 5 bytes, filler).
Bytes bodyOf(size_t size) {
    Bytes body;
    if (size < 5) return Bytes(size, 0x00);
    for (size_t text = size - 3;; --text) {
        body = {0x00, 0xFF, 0x01};
        putVarLen(body, static_cast<uint32_t>(text));
        if (body.size() + text == size) break;
    }
    body.resize(size, 'x');
    return body;
}

const Bytes kNote = {0x00, 0x91, 0x3C, 0x40, 0x60, 0x81, 0x3C, 0x00};

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

TEST(SmfChunkReader, ChunksOfEverySizeAreReadWholeAndTheNextOneFound) {
    for (const size_t size :
         {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{16} << 20}) {
        Bytes file = header();
        putChunk(file, "MTrk", bodyOf(size));
        putChunk(file, "MTrk", kNote);
        const std::string path = scratch("sized.mid");
        writeFile(path, file);
        Bytes bytes;
        ASSERT_TRUE(cli::readFileBytes(path, &bytes)) << size;
        std::remove(path.c_str());
        EXPECT_TRUE(bytes == file) << size << ": " << bytes.size() << " of " << file.size();
        const std::vector<cli::SmfChunk> chunks = cli::trackChunks(bytes);
        ASSERT_EQ(chunks.size(), 2u) << size;
        EXPECT_EQ(chunks[0].begin, 22u) << size;
        EXPECT_EQ(chunks[0].end, 22u + size) << size;
        EXPECT_EQ(chunks[1].end, file.size()) << size;

        cli::SmfEvent event;
        cli::ChunkEvents first(bytes, chunks[0]);
        if (size >= 5) {
            ASSERT_TRUE(first.next(&event)) << size;
            EXPECT_EQ(event.metaType, 0x01) << size;
            EXPECT_EQ(event.dataEnd, chunks[0].end) << size;
        }
        EXPECT_FALSE(first.next(&event)) << size;
        cli::ChunkEvents second(bytes, chunks[1]);
        ASSERT_TRUE(second.next(&event)) << size;
        EXPECT_EQ(event.status, 0x91) << size;
        ASSERT_TRUE(second.next(&event)) << size;
        EXPECT_EQ(event.delta, 0x60u) << size;
        EXPECT_EQ(event.status, 0x81) << size;
    }
}

// Chunks of other types with printable names are passed over by their length; any other name
// ends the chunks, as a skip out of the file does.
TEST(SmfChunkReader, ChunksOfUnknownTypesAreSkipped) {
    const Bytes vendor(10, 0xAB);
    struct Case {
        const char* name;
        Bytes file;
        size_t chunks;  // track chunks found
    };
    std::vector<Case> cases;
    auto file = [&](const std::vector<std::pair<const char*, Bytes>>& parts) {
        Bytes out = header();
        for (const auto& [type, body] : parts)
            putChunk(out, type, body);
        return out;
    };
    cases.push_back({"vendor chunk first", file({{"XFIH", vendor}, {"MTrk", kNote}}), 1});
    cases.push_back(
        {"empty vendor chunk between", file({{"MTrk", kNote}, {"Junk", {}}, {"MTrk", kNote}}), 2});
    cases.push_back({"a second header is skipped", file({{"MThd", vendor}, {"MTrk", kNote}}), 1});
    cases.push_back({"spaces and digits", file({{"a 1~", vendor}, {"MTrk", kNote}}), 1});
    cases.push_back(
        {"a control byte in the name", file({{"MTr\x01", vendor}, {"MTrk", kNote}}), 0});
    cases.push_back({"a byte over 0x7E", file({{"MTr\xC3", vendor}, {"MTrk", kNote}}), 0});
    cases.push_back(
        {"lower case mtrk is another type", file({{"mtrk", kNote}, {"MTrk", kNote}}), 1});
    {
        Bytes past = file({{"MTrk", kNote}});
        past.insert(past.end(), {'X', 'X', 'X', 'X', 0x7F, 0xFF, 0xFF, 0xFF, 1, 2});
        putChunk(past, "MTrk", kNote);
        cases.push_back({"a skip out of the file ends reading", past, 1});
    }
    {
        Bytes cut = file({{"MTrk", kNote}});
        cut.insert(cut.end(), {'X', 'X', 'X'});
        cases.push_back({"a type cut off", cut, 1});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(cli::trackChunks(c.file).size(), c.chunks) << c.name;
        const std::string path = scratch("unknown.mid");
        writeFile(path, c.file);
        Bytes bytes;
        ASSERT_TRUE(cli::readFileBytes(path, &bytes)) << c.name;
        std::remove(path.c_str());
        const std::vector<cli::SmfChunk> chunks = cli::trackChunks(bytes);
        ASSERT_EQ(chunks.size(), c.chunks) << c.name;
        for (const cli::SmfChunk& chunk : chunks) {
            cli::ChunkEvents events(bytes, chunk);
            cli::SmfEvent event;
            ASSERT_TRUE(events.next(&event)) << c.name;
            EXPECT_EQ(event.status, 0x91) << c.name;
        }
    }
}

TEST(SmfChunkReader, OnlyARegularFileIsRead) {
    Bytes bytes;
    EXPECT_FALSE(cli::readFileBytes("/dev/zero", &bytes));
    EXPECT_FALSE(cli::readFileBytes(scratch("missing.mid"), &bytes));
    EXPECT_FALSE(cli::readFileBytes(::testing::TempDir(), &bytes));
}

// The bank selects of a track behind a chunk longer than 64 KiB, and of a chunk that continues
// the running status of the one before, are found.
TEST(SmfChunkReader, BankSelectsAreReadThroughLargeChunks) {
    Bytes file = header();
    putChunk(file, "MTrk", bodyOf(70000));
    Bytes banked = bodyOf(70000);
    banked.insert(banked.end(), {0x00, 0xB2, 0x00, 0x05, 0x00, 0x20, 0x07, 0x00, 0xC2, 0x30});
    putChunk(file, "MTrk", banked);
    putChunk(file, "Junk", {1, 2, 3});
    putChunk(file, "MTrk", {0x00, 0x30, 0x31});  // running status 0xC2 from the chunk before
    const std::string path = scratch("banks.mid");
    writeFile(path, file);
    EXPECT_EQ(cli::scanBankSelects(path), (std::vector<std::string>{"5:7", "5:7"}));
    std::remove(path.c_str());
}

}  // namespace
