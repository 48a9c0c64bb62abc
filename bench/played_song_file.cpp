#include "bench/played_song_file.h"

#include <cstddef>

#include "timebase/variable_length.h"

namespace bench {

namespace {

struct Event {
    uint32_t delta = 0;
    uint8_t status = 0;  // 0: meta or system exclusive, kept byte for byte in raw
    std::vector<uint8_t> raw;
};

class Reader {
  public:
    Reader(const std::vector<uint8_t>& bytes, size_t begin, size_t end)
        : bytes_(bytes), at_(begin), end_(end) {}
    bool done() const { return at_ >= end_; }
    bool byte(uint8_t* out) {
        if (at_ >= end_) return false;
        *out = bytes_[at_++];
        return true;
    }
    bool varLen(uint32_t* out) {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t b = 0;
            if (!byte(&b)) return false;
            value = value << 7 | (b & 0x7Fu);
            if ((b & 0x80) == 0) {
                *out = value;
                return true;
            }
        }
        return false;
    }
    size_t at() const { return at_; }
    bool skip(uint32_t count) {
        if (count > end_ - at_) return false;
        at_ += count;
        return true;
    }

  private:
    const std::vector<uint8_t>& bytes_;
    size_t at_;
    size_t end_;
};

uint32_t bigEndian(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
           static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

bool readChunk(const std::vector<uint8_t>& bytes, size_t begin, size_t end,
               std::vector<Event>* events) {
    Reader in(bytes, begin, end);
    uint8_t running = 0;
    while (!in.done()) {
        Event event;
        if (!in.varLen(&event.delta)) return false;
        const size_t start = in.at();
        uint8_t first = 0;
        if (!in.byte(&first)) return false;
        if (first == 0xFF || first == 0xF0 || first == 0xF7) {
            uint8_t type = 0;
            if (first == 0xFF && !in.byte(&type)) return false;
            uint32_t length = 0;
            if (!in.varLen(&length) || !in.skip(length)) return false;
            event.raw.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                             bytes.begin() + static_cast<std::ptrdiff_t>(in.at()));
            events->push_back(std::move(event));
            continue;
        }
        uint8_t data = first;
        if ((first & 0x80) != 0) {
            running = first;
            if (!in.byte(&data)) return false;
        }
        if (running < 0x80 || running >= 0xF0) return false;
        event.status = running;
        event.raw.push_back(data);
        const uint8_t kind = running & 0xF0;
        if (kind != 0xC0 && kind != 0xD0) {
            uint8_t second = 0;
            if (!in.byte(&second)) return false;
            event.raw.push_back(second);
        }
        events->push_back(std::move(event));
    }
    return true;
}

}  // namespace

bool playedSongFile(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* out,
                    std::string* error) {
    if (bytes.size() < 14 || bytes[0] != 'M' || bytes[1] != 'T' || bytes[2] != 'h' ||
        bytes[3] != 'd') {
        *error = "no MThd header";
        return false;
    }
    const size_t headerEnd = 8 + bigEndian(bytes, 4);
    if (headerEnd > bytes.size()) {
        *error = "header cut off";
        return false;
    }
    std::vector<std::vector<uint8_t>> chunks;
    std::vector<uint8_t> setup;
    for (size_t at = headerEnd; at + 8 <= bytes.size();) {
        const uint32_t length = bigEndian(bytes, at + 4);
        const size_t begin = at + 8;
        if (length > bytes.size() - begin) {
            *error = "chunk cut off";
            return false;
        }
        at = begin + length;
        if (bytes[begin - 8] != 'M' || bytes[begin - 7] != 'T' || bytes[begin - 6] != 'r' ||
            bytes[begin - 5] != 'k')
            continue;
        std::vector<Event> events;
        if (!readChunk(bytes, begin, begin + length, &events)) {
            *error = "cannot read track chunk " + std::to_string(chunks.size() + 1);
            return false;
        }
        int channel = -1;
        int program = 0;
        for (const Event& event : events) {
            if (event.status == 0) continue;
            if (channel < 0) channel = event.status & 0x0F;
            if ((event.status & 0xF0) == 0xC0) program = event.raw[0];
        }
        std::vector<uint8_t> body;
        uint32_t carried = 0;  // the delta of a program change left out goes to the next event
        for (const Event& event : events) {
            if (event.status != 0 && (event.status & 0xF0) == 0xC0) {
                carried += event.delta;
                continue;
            }
            timebase::appendVarLen(body, event.delta + carried);
            carried = 0;
            if (event.status != 0)
                body.push_back(static_cast<uint8_t>((event.status & 0xF0) | channel));
            body.insert(body.end(), event.raw.begin(), event.raw.end());
        }
        if (channel >= 0) {
            const auto nibble = static_cast<uint8_t>(channel);
            const uint8_t setupBytes[] = {
                0,  static_cast<uint8_t>(0xC0 | nibble), static_cast<uint8_t>(program),
                0,  static_cast<uint8_t>(0xB0 | nibble), 7,
                127};
            setup.insert(setup.end(), std::begin(setupBytes), std::end(setupBytes));
        }
        chunks.push_back(std::move(body));
    }
    if (chunks.empty()) {
        *error = "no track chunk";
        return false;
    }
    out->assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(headerEnd));
    for (size_t i = 0; i < chunks.size(); ++i) {
        std::vector<uint8_t> body = i == 0 ? setup : std::vector<uint8_t>();
        body.insert(body.end(), chunks[i].begin(), chunks[i].end());
        const auto length = static_cast<uint32_t>(body.size());
        const uint8_t head[] = {'M',
                                'T',
                                'r',
                                'k',
                                static_cast<uint8_t>(length >> 24),
                                static_cast<uint8_t>(length >> 16),
                                static_cast<uint8_t>(length >> 8),
                                static_cast<uint8_t>(length)};
        out->insert(out->end(), std::begin(head), std::end(head));
        out->insert(out->end(), body.begin(), body.end());
    }
    return true;
}

}  // namespace bench
