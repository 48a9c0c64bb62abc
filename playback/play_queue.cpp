// Time-ordered insertion into the play queue and the metronome list.
#include "playback/play_queue.h"

namespace playback {

NodeList& playQueue() {
    static NodeList list;
    return list;
}

NodeList& metronomeList() {
    static NodeList list;
    return list;
}

QueueNode* makeNode(int32_t time, int32_t status, int32_t data1, int32_t data2, int32_t track) {
    return new QueueNode{time, status, data1, data2, track, nullptr, nullptr};
}

void insertByTime(NodeList& list, QueueNode* node) {
    if (node == nullptr) return;
    if (list.head == nullptr) {
        node->next = nullptr;
        node->prev = nullptr;
        list.head = node;
        list.cursor = node;
        return;
    }
    // Events of one part arrive in ascending time, so starting at the node inserted last makes
    // each of them a constant-time step.
    QueueNode* at = list.cursor != nullptr ? list.cursor : list.head;
    while (at != nullptr && at->time > node->time)
        at = at->prev;
    if (at == nullptr) {
        node->prev = nullptr;
        node->next = list.head;
        list.head->prev = node;
        list.head = node;
    } else {
        while (at->next != nullptr && at->next->time <= node->time)
            at = at->next;
        node->prev = at;
        node->next = at->next;
        if (at->next != nullptr) at->next->prev = node;
        at->next = node;
    }
    list.cursor = node;
}

namespace {

bool inBlock(const NodeList& list, const QueueNode* node) {
    return list.block != nullptr && node >= list.block && node < list.block + list.blockSize;
}

}  // namespace

void clearQueue(NodeList& list) {
    QueueNode* node = list.head;
    while (node != nullptr) {
        QueueNode* next = node->next;
        if (!inBlock(list, node)) delete node;
        node = next;
    }
    delete[] list.block;
    list = NodeList{};
}

QueueNode* takeHead(NodeList& list) {
    QueueNode* node = list.head;
    if (node == nullptr) return nullptr;
    list.head = node->next;
    if (list.head != nullptr) list.head->prev = nullptr;
    if (list.cursor == node) list.cursor = nullptr;
    node->next = nullptr;
    node->prev = nullptr;
    return node;
}

void deleteNode(NodeList& list, QueueNode* node) {
    if (node != nullptr && !inBlock(list, node)) delete node;
}

void adoptBlock(NodeList& list, QueueNode* nodes, int64_t count, int64_t cursorIndex) {
    clearQueue(list);
    if (count <= 0) {
        delete[] nodes;
        return;
    }
    list.head = nodes;
    list.cursor = &nodes[cursorIndex >= 0 && cursorIndex < count ? cursorIndex : count - 1];
    list.block = nodes;
    list.blockSize = count;
}

}  // namespace playback
