#include "cli/midi_input.h"

#include <algorithm>
#include <cctype>

#include "cli/sequencer_session.h"

namespace cli {

namespace {

// Messages that may wait for the command: a burst far beyond any player's.
constexpr size_t kMostWaiting = 1u << 20;
// A system exclusive message longer than this is cut (its length still counted by the reader).
constexpr size_t kLongestSysex = 1u << 16;

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Data bytes after a channel status.
size_t dataBytes(uint8_t status) {
    const uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

}  // namespace

std::vector<std::vector<uint8_t>> channelMessages(const uint8_t* packet, size_t size) {
    // Real-time bytes may come anywhere, even inside another message, and change nothing.
    std::vector<uint8_t> kept;
    kept.reserve(size);
    for (size_t i = 0; i < size; ++i)
        if (packet[i] < 0xF8) kept.push_back(packet[i]);
    const uint8_t* bytes = kept.data();
    const size_t length = kept.size();
    std::vector<std::vector<uint8_t>> messages;
    uint8_t running = 0;
    size_t at = 0;
    while (at < length) {
        const uint8_t byte = bytes[at];
        if (byte == 0xF0) {
            size_t end = at + 1;
            while (end < length && bytes[end] < 0x80)
                ++end;
            std::vector<uint8_t> sysex(bytes + at, bytes + std::min(end, at + kLongestSysex));
            if (sysex.back() != 0xF7) sysex.push_back(0xF7);
            messages.push_back(std::move(sysex));
            at = end < length && bytes[end] == 0xF7 ? end + 1 : end;
            running = 0;
            continue;
        }
        if (byte >= 0xF0) {  // system common: skipped with its data bytes
            running = 0;
            ++at;
            while (at < length && bytes[at] < 0x80)
                ++at;
            continue;
        }
        uint8_t status = running;
        if (byte >= 0x80) {
            status = byte;
            ++at;
        }
        if (status == 0) {  // a data byte of no message
            ++at;
            continue;
        }
        running = status;
        const size_t need = dataBytes(status);
        if (at + need > length) break;
        size_t whole = 0;
        while (whole < need && bytes[at + whole] < 0x80)
            ++whole;
        if (whole < need) {  // a status came early: read on from it
            at += whole;
            continue;
        }
        std::vector<uint8_t> message{status};
        message.insert(message.end(), bytes + at, bytes + at + need);
        messages.push_back(std::move(message));
        at += need;
    }
    return messages;
}

MidiInput::MidiInput(const std::string& clientName)
    : backend_(platform::midi::createBackendFromEnvironment()) {
    ready_ = backend_->createClient(clientName.c_str(), nullptr, nullptr) == 0 &&
             backend_->createInputPort("in", &MidiInput::onRead, this) == 0;
    waiting_.reserve(4096);
}

MidiInput::~MidiInput() {
    for (platform::midi::Endpoint source : connected_)
        backend_->disconnectSource(source);
    backend_->disposeInputPort();
    backend_->disposeClient();
}

const char* MidiInput::backendName() const {
    return backend_->name();
}

std::vector<InputPort> MidiInput::ports() {
    std::vector<InputPort> found;
    const int32_t count = backend_->sourceCount();
    for (int32_t i = 0; i < count; ++i) {
        const platform::midi::Endpoint endpoint = backend_->source(i);
        if (endpoint == platform::midi::kNoEndpoint) continue;
        found.push_back({static_cast<int>(found.size()) + 1, endpoint,
                         backend_->sourceName(endpoint).value_or("")});
    }
    return found;
}

std::vector<InputPort> MidiInput::choose(const std::string& wanted, std::string* why) {
    std::vector<InputPort> all = ports();
    if (wanted.empty()) return all;
    long long number = 0;
    if (quill::parseNumber(wanted, 1, static_cast<long long>(all.size()), &number))
        return {all[static_cast<size_t>(number - 1)]};
    for (const InputPort& port : all)
        if (lowered(port.name).find(lowered(wanted)) != std::string::npos) return {port};
    *why = "no input " + wanted + " (see quill inputs)";
    return {};
}

bool MidiInput::listen(const std::vector<InputPort>& ports, std::string* why) {
    for (const InputPort& port : ports) {
        if (backend_->connectSource(port.endpoint, nullptr) != 0) {
            *why = "cannot listen to input " + std::to_string(port.number) + " (" + port.name + ")";
            return false;
        }
        connected_.push_back(port.endpoint);
    }
    return true;
}

void MidiInput::onRead(const platform::midi::PacketList& packets, void*, void* portRef) {
    auto* self = static_cast<MidiInput*>(portRef);
    std::lock_guard<std::mutex> guard(self->mutex_);
    for (uint32_t p = 0; p < packets.count; ++p) {
        const platform::midi::Packet& packet = packets.packets[p];
        for (std::vector<uint8_t>& message : channelMessages(packet.bytes, packet.length)) {
            if (self->waiting_.size() >= kMostWaiting) {
                ++self->dropped_;
                continue;
            }
            self->waiting_.push_back({packet.timeNs, std::move(message)});
        }
    }
}

std::vector<TimedMessage> MidiInput::take() {
    std::vector<TimedMessage> taken;
    taken.reserve(4096);
    std::lock_guard<std::mutex> guard(mutex_);
    taken.swap(waiting_);
    return taken;
}

uint64_t MidiInput::nowNs() {
    return backend_->hostTimeNs();
}

uint64_t MidiInput::dropped() {
    std::lock_guard<std::mutex> guard(mutex_);
    return dropped_;
}

}  // namespace cli
