// What a MIDI backend's callbacks hand a client of a test: every packet list as it was delivered,
// and how many setup changes were announced. Give onRead and onSetupChanged to the backend with
// the recorder itself as their reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/midi/midi_backend.h"

namespace testing_support {

struct DeliveredPacket {
    std::vector<uint8_t> bytes;
    uint64_t timeNs = 0;
    void* connectionRef = nullptr;
    std::thread::id thread;  // the thread the callback ran on
};

struct BackendRecorder {
    // Guards what was delivered; a test that holds it keeps the backend's reader waiting.
    std::mutex mutex;
    std::vector<std::vector<DeliveredPacket>> lists;
    std::atomic<int> setupChanges{0};

    static void onRead(const platform::midi::PacketList& list, void* connectionRef, void* ref) {
        auto* self = static_cast<BackendRecorder*>(ref);
        std::vector<DeliveredPacket> packets;
        for (uint32_t i = 0; i < list.count; ++i) {
            const auto& p = list.packets[i];
            packets.push_back({std::vector<uint8_t>(p.bytes, p.bytes + p.length), p.timeNs,
                               connectionRef, std::this_thread::get_id()});
        }
        std::lock_guard<std::mutex> guard(self->mutex);
        self->lists.push_back(std::move(packets));
    }
    static void onSetupChanged(void* ref) { static_cast<BackendRecorder*>(ref)->setupChanges++; }

    // The packet lists delivered since the last take.
    std::vector<std::vector<DeliveredPacket>> take() {
        std::lock_guard<std::mutex> guard(mutex);
        return std::exchange(lists, {});
    }

    // Every packet delivered and not taken, in order, the lists run together.
    std::vector<DeliveredPacket> packets() {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<DeliveredPacket> all;
        for (const std::vector<DeliveredPacket>& list : lists)
            all.insert(all.end(), list.begin(), list.end());
        return all;
    }

    // The three-byte note-ons of key among them, on any channel.
    std::vector<DeliveredPacket> noteOns(uint8_t key) {
        std::vector<DeliveredPacket> found;
        for (DeliveredPacket& p : packets()) {
            if (p.bytes.size() == 3 && (p.bytes[0] & 0xF0) == 0x90 && p.bytes[1] == key)
                found.push_back(std::move(p));
        }
        return found;
    }
};

}  // namespace testing_support
