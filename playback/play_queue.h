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

// Takes ownership of node (made with new): it goes after every node whose time is <= its own.
void insertByTime(NodeList& list, QueueNode* node);
void clearQueue(NodeList& list);
void buildMetronome(int32_t originTick);

// A new unlinked node, owned by the caller until it is put into a list.
QueueNode* makeNode(int32_t time, int32_t status, int32_t data1, int32_t data2, int32_t track);
// Unlinks the first node and hands it to the caller (null when the list is empty); the cursor
// is forgotten when it was that node.
QueueNode* takeHead(NodeList& list);
// Links nodes, already in time order, as the whole content of an empty list; cursor becomes
// the node given by lastInserted (the one that insertion in list order would have left there).
void adoptOrdered(NodeList& list, QueueNode* const* nodes, int64_t count, QueueNode* lastInserted);

// Repeat length of the metronome list: 120 quarter notes.
inline constexpr int32_t kMetronomeClicks = 120;
inline constexpr int32_t kTicksPerQuarter = 480;
inline constexpr int32_t kMetronomeRepeatTicks = kMetronomeClicks * kTicksPerQuarter;

}  // namespace playback
