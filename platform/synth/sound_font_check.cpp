#include "platform/synth/sound_font_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace platform::synth {

namespace {

struct ChunkHeader {
    std::array<char, 4> id{};
    uint32_t size = 0;
};

bool readAt(int fd, uint64_t offset, void* into, size_t size) {
    auto* bytes = static_cast<char*>(into);
    size_t done = 0;
    while (done < size) {
        const ssize_t got =
            ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

bool readHeader(int fd, uint64_t offset, ChunkHeader& header) {
    unsigned char bytes[8];
    if (!readAt(fd, offset, bytes, sizeof bytes)) return false;
    std::memcpy(header.id.data(), bytes, 4);
    header.size = static_cast<uint32_t>(bytes[4]) | static_cast<uint32_t>(bytes[5]) << 8 |
                  static_cast<uint32_t>(bytes[6]) << 16 | static_cast<uint32_t>(bytes[7]) << 24;
    return true;
}

bool is(const std::array<char, 4>& id, std::string_view name) {
    return std::string_view(id.data(), id.size()) == name;
}

// The preset data's tables and the size of one record of each; every one must be there, whole.
struct Table {
    std::string_view id;
    uint32_t recordSize;
};
constexpr Table kTables[] = {{"phdr", 38}, {"pbag", 4},  {"pmod", 10}, {"pgen", 4}, {"inst", 22},
                             {"ibag", 4},  {"imod", 10}, {"igen", 4},  {"shdr", 46}};

// Walks the chunks of the list body [from, end); false when one runs past end.
template <typename Visit>
bool walk(int fd, uint64_t from, uint64_t end, Visit visit) {
    uint64_t at = from;
    while (at + 8 <= end) {
        ChunkHeader header;
        if (!readHeader(fd, at, header)) return false;
        const uint64_t body = at + 8;
        const uint64_t next = body + header.size + (header.size & 1u);
        if (body + header.size > end) return false;
        if (!visit(header, body)) return false;
        at = next;
    }
    return true;
}

std::string structureProblem(int fd, uint64_t fileSize) {
    ChunkHeader riff;
    char form[4];
    if (!readHeader(fd, 0, riff) || !is(riff.id, "RIFF") || !readAt(fd, 8, form, 4) ||
        std::string_view(form, 4) != "sfbk") {
        return "not a SoundFont";
    }
    const uint64_t end = 8 + static_cast<uint64_t>(riff.size);
    if (end > fileSize) return "cut short";
    bool info = false;
    bool samples = false;
    bool presets = false;
    unsigned tablesSeen = 0;
    const bool whole = walk(fd, 12, end, [&](const ChunkHeader& list, uint64_t body) {
        if (!is(list.id, "LIST") || list.size < 4) return false;
        char type[4];
        if (!readAt(fd, body, type, 4)) return false;
        const std::string_view kind(type, 4);
        if (kind == "INFO") info = true;
        if (kind == "sdta") samples = true;
        if (kind != "pdta") return true;
        presets = true;
        return walk(fd, body + 4, body + list.size, [&](const ChunkHeader& table, uint64_t) {
            for (size_t i = 0; i < std::size(kTables); ++i) {
                if (!is(table.id, kTables[i].id)) continue;
                if (table.size == 0 || table.size % kTables[i].recordSize != 0) return false;
                tablesSeen |= 1u << i;
            }
            return true;
        });
    });
    if (!whole || !info || !samples || !presets || tablesSeen != (1u << std::size(kTables)) - 1)
        return "damaged";
    return {};
}

}  // namespace

std::string soundFontProblem(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::strerror(errno);
    struct stat file {};
    std::string problem;
    if (::fstat(fd, &file) != 0) {
        problem = std::strerror(errno);
    } else if (!S_ISREG(file.st_mode)) {
        problem = "not a regular file";
    } else {
        problem = structureProblem(fd, static_cast<uint64_t>(file.st_size));
    }
    ::close(fd);
    return problem;
}

}  // namespace platform::synth
