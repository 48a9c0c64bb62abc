#include "cli/smf_banks.h"

#include <array>
#include <cstdint>
#include <vector>

#include "cli/smf_chunk_reader.h"

namespace cli {

std::vector<std::string> scanBankSelects(const std::string& path) {
    std::vector<std::string> banks;
    std::vector<uint8_t> bytes;
    if (!readFileBytes(path, &bytes) || bytes.size() < 14) return banks;
    // Bank selects count per channel for the whole file, as the loader keeps them.
    std::array<int, 16> msb;
    std::array<int, 16> lsb;
    msb.fill(-1);
    lsb.fill(-1);
    int running = 0;
    for (const SmfChunk& chunk : trackChunks(bytes)) {
        ChunkEvents events(bytes, chunk, running);
        int chunkChannel = -1;
        std::string bank = "-";
        SmfEvent event;
        while (events.next(&event)) {
            if (event.status >= 0xF0) continue;
            // Every message of a chunk plays on the channel of its first, as the loader has it
            // for the command (channel 1 kept).
            if (chunkChannel < 0) chunkChannel = event.status & 0x0F;
            const int kind = event.status & 0xF0;
            const int data1 = bytes[event.dataBegin];
            if (kind == 0xC0) {
                if (msb[chunkChannel] >= 0 && lsb[chunkChannel] >= 0)
                    bank =
                        std::to_string(msb[chunkChannel]) + ":" + std::to_string(lsb[chunkChannel]);
            } else if (kind == 0xB0 && (data1 == 0 || data1 == 32)) {
                (data1 == 0 ? msb : lsb)[chunkChannel] = bytes[event.dataBegin + 1];
            }
        }
        running = events.runningStatus();
        if (chunkChannel >= 0) banks.push_back(bank);
    }
    return banks;
}

}  // namespace cli
