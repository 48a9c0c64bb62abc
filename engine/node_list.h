// The node list of the play queue and the metronome list: time-ordered doubly linked nodes in
// one owning array. Part of the engine, guarded by EngineLock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

// A link to no node.
inline constexpr int32_t kNoNode = -1;

struct QueueNode {
    int32_t time;  // ticks from the queue origin startTick
    int32_t status;
    int32_t data1;
    int32_t data2;
    int32_t track;  // 1-based; 0 for metronome nodes
    int32_t next = kNoNode;
    int32_t prev = kNoNode;
};

// Owns its nodes in one array; the links are indexes into it. A node taken from the head stays
// in the array, unlinked, until the list is cleared, so indexes stay valid while it plays.
class NodeList {
  public:
    bool empty() const { return head_ == kNoNode; }
    int32_t headIndex() const { return head_; }
    // The node inserted last (kNoNode once it was taken).
    int32_t cursorIndex() const { return cursor_; }
    const QueueNode& operator[](int32_t index) const { return nodes_[static_cast<size_t>(index)]; }
    const QueueNode* head() const {
        return empty() ? nullptr : &nodes_[static_cast<size_t>(head_)];
    }
    const QueueNode* next(const QueueNode& node) const {
        return node.next == kNoNode ? nullptr : &nodes_[static_cast<size_t>(node.next)];
    }

    // The node goes after every node whose time is <= its own; its links are the list's.
    void insertByTime(const QueueNode& node);
    // Unlinks the first node (nothing when the list is empty); the cursor is forgotten when it
    // was that node.
    void popHead();
    void clear();
    // The list (cleared first) takes over nodes in time order and links them in array order;
    // the cursor becomes nodes[cursorIndex] (the node that insertion one by one in reading order
    // would have left there). Room for one more node is kept, so the loop-end marker that
    // follows does not move the whole song.
    void adopt(std::vector<QueueNode> nodes, int64_t cursorIndex);

  private:
    std::vector<QueueNode> nodes_;
    int32_t head_ = kNoNode;
    int32_t cursor_ = kNoNode;
};

}  // namespace engine
