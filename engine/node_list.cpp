// Time-ordered insertion into a node list.
#include "engine/node_list.h"

#include <cstddef>
#include <limits>
#include <utility>

namespace engine {

namespace {

// Links are 32-bit indexes; a list never holds more nodes than they reach.
constexpr size_t kMaxNodes = static_cast<size_t>(std::numeric_limits<int32_t>::max());

}  // namespace

void NodeList::insertByTime(const QueueNode& value) {
    if (nodes_.size() >= kMaxNodes) return;
    const auto index = static_cast<int32_t>(nodes_.size());
    nodes_.push_back(value);
    const auto at = [this](int32_t i) -> QueueNode& { return nodes_[static_cast<size_t>(i)]; };
    QueueNode& node = at(index);
    if (head_ == kNoNode) {
        node.next = kNoNode;
        node.prev = kNoNode;
        head_ = index;
        cursor_ = index;
        return;
    }
    // Events of one part arrive in ascending time, so starting at the node inserted last makes
    // each of them a constant-time step.
    int32_t from = cursor_ != kNoNode ? cursor_ : head_;
    while (from != kNoNode && at(from).time > node.time)
        from = at(from).prev;
    if (from == kNoNode) {
        node.prev = kNoNode;
        node.next = head_;
        at(head_).prev = index;
        head_ = index;
    } else {
        while (at(from).next != kNoNode && at(at(from).next).time <= node.time)
            from = at(from).next;
        node.prev = from;
        node.next = at(from).next;
        if (node.next != kNoNode) at(node.next).prev = index;
        at(from).next = index;
    }
    cursor_ = index;
}

void NodeList::popHead() {
    if (head_ == kNoNode) return;
    QueueNode& node = nodes_[static_cast<size_t>(head_)];
    if (cursor_ == head_) cursor_ = kNoNode;
    head_ = node.next;
    if (head_ != kNoNode) nodes_[static_cast<size_t>(head_)].prev = kNoNode;
    node.next = kNoNode;
    node.prev = kNoNode;
}

void NodeList::clear() {
    // The memory goes too: a long song's nodes are not kept for the next, shorter one.
    std::vector<QueueNode>().swap(nodes_);
    head_ = kNoNode;
    cursor_ = kNoNode;
}

void NodeList::adopt(std::vector<QueueNode> nodes, int64_t cursorIndex) {
    clear();
    if (nodes.size() > kMaxNodes - 1) nodes.resize(kMaxNodes - 1);
    const auto count = static_cast<int64_t>(nodes.size());
    if (count == 0) return;
    for (int64_t i = 0; i < count; ++i) {
        QueueNode& node = nodes[static_cast<size_t>(i)];
        node.prev = static_cast<int32_t>(i - 1);
        node.next = i + 1 < count ? static_cast<int32_t>(i + 1) : kNoNode;
    }
    nodes.reserve(nodes.size() + 1);
    nodes_ = std::move(nodes);
    head_ = 0;
    cursor_ =
        static_cast<int32_t>(cursorIndex >= 0 && cursorIndex < count ? cursorIndex : count - 1);
}

}  // namespace engine
