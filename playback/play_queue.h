// The play queue and the metronome list: time-ordered doubly linked nodes, built by qxPlay and
// consumed by the player task. Guarded by EngineLock.
#pragma once

#include <cstdint>

namespace playback {

struct QueueNode {
    int32_t time;  // ticks from the queue origin startTick
    int32_t status;
    int32_t data1;
    int32_t data2;
    int32_t track;  // 1-based; 0 for metronome nodes
    QueueNode* next;
    QueueNode* prev;
};

struct NodeList {
    QueueNode* head = nullptr;
    QueueNode* cursor = nullptr;  // the node inserted last
};

NodeList& playQueue();
NodeList& metronomeList();

void insertByTime(NodeList& list, QueueNode* node);
void clearQueue(NodeList& list);
void buildMetronome(int32_t originTick);

}  // namespace playback
