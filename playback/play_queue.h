// The play queue and the metronome list: time-ordered doubly linked nodes, built by qxPlay and
// consumed by the player task. Guarded by EngineLock.
#pragma once

#include <cstdint>

#include "song/midi_constants.h"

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
    // Nodes made in one allocation (a whole song's events), owned by the list as one block and
    // freed with it; nodes outside it are single allocations.
    QueueNode* block = nullptr;
    int64_t blockSize = 0;
};

NodeList& playQueue();
NodeList& metronomeList();

// Takes ownership of node (made with new): it goes after every node whose time is <= its own.
void insertByTime(NodeList& list, QueueNode* node);
void clearQueue(NodeList& list);
void buildMetronome(int32_t originTick);

// A new unlinked node, owned by the caller until it is put into a list.
QueueNode* makeNode(int32_t time, int32_t status, int32_t data1, int32_t data2, int32_t track);
// Unlinks the first node (null when the list is empty); the cursor is forgotten when it was that
// node. The node stays the list's: give it back with deleteNode.
QueueNode* takeHead(NodeList& list);
// Frees a node taken from the list (nodes of the list's block go with the block).
void deleteNode(NodeList& list, QueueNode* node);
// The list (cleared first) takes over count nodes made with new[], in time order and already
// linked in array order; the cursor becomes nodes[cursorIndex] (the node that insertion one by
// one in reading order would have left there).
void adoptBlock(NodeList& list, QueueNode* nodes, int64_t count, int64_t cursorIndex);

// Repeat length of the metronome list: 120 quarter notes.
inline constexpr int32_t kMetronomeClicks = 120;
using song::kTicksPerQuarter;
inline constexpr int32_t kMetronomeRepeatTicks = kMetronomeClicks * kTicksPerQuarter;

}  // namespace playback
