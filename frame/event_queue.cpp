#include "frame/event_queue.h"

#include <new>

#include "frame/planted_faults.h"
#include "frame/sample_clock.h"

namespace levelscope {

namespace {

bool earlier(const QueuedEvent* a, const QueuedEvent* b) {
    return a->due < b->due || (a->due == b->due && a->arrival < b->arrival);
}

// Merges two lists sorted by due sample; on a tie a's node goes first, which
// keeps the sort stable when a holds the earlier part.
QueuedEvent* mergeByDue(QueuedEvent* a, QueuedEvent* b) {
    QueuedEvent* head = nullptr;
    QueuedEvent** link = &head;
    while (a != nullptr && b != nullptr) {
        QueuedEvent*& from = b->due < a->due ? b : a;
        *link = from;
        link = &from->next;
        from = from->next;
    }
    *link = a != nullptr ? a : b;
    return head;
}

// A stable bottom-up merge sort of a linked list: bin k holds a sorted run of
// 2^k nodes, older runs in higher bins. No allocation, O(n log n).
QueuedEvent* sortByDue(QueuedEvent* list) {
    QueuedEvent* bins[64] = {};
    while (list != nullptr) {
        QueuedEvent* carry = list;
        list = list->next;
        carry->next = nullptr;
        int k = 0;
        for (; bins[k] != nullptr; ++k) {
            carry = mergeByDue(bins[k], carry);
            bins[k] = nullptr;
        }
        bins[k] = carry;
    }
    QueuedEvent* sorted = nullptr;
    for (QueuedEvent* bin : bins)
        if (bin != nullptr) sorted = mergeByDue(bin, sorted);
    return sorted;
}

void deleteList(QueuedEvent* list) {
    while (list != nullptr) {
        QueuedEvent* next = list->next;
        delete list;
        list = next;
    }
}

}  // namespace

EventQueue::~EventQueue() {
    // Queued events are discarded unhandled; a deferred call's routine lives
    // in its node and goes with it.
    deleteList(drain());
    deleteList(freeList_);
}

QueuedEvent* EventQueue::insert(const Event& source) {
    QueuedEvent* node = freeList_;
    if (node != nullptr) {
        freeList_ = node->next;
    } else {
        // Room in the heap for every node there is, so that queuing a node
        // from the free list never allocates.
        if (!heap_.reserve(nodesMade_ + 1)) return nullptr;
        node = new (std::nothrow) QueuedEvent;
        if (node == nullptr) return nullptr;
        ++nodesMade_;
    }
    node->timeStamp = source.timeStamp;
    node->type = source.type;
    node->values = QueuedEvent::Values{source.value1, source.value2, source.pointer};
    node->due = clock_ + clockDistance(source.timeStamp, clock());
    node->arrival = arrivals_++;
    node->next = nullptr;

    if constexpr (planted::kSerialOrder) {
        // The old queue: one list, walked by comparing stamps with each other.
        const uint32_t stamp = source.timeStamp;
        QueuedEvent** link = &listHead_;
        while (*link != nullptr && !clockBefore(stamp, (*link)->timeStamp)) link = &(*link)->next;
        node->next = *link;
        *link = node;
        if (node->next == nullptr) listTail_ = node;
        return node;
    }
    if (listTail_ == nullptr || node->due >= listTail_->due) {
        placeInOrder(node);
    } else if (node->due < listHead_->due) {
        // Before everything in the list: the list stays sorted, and a host
        // sending latest first never reaches the heap.
        node->next = listHead_;
        listHead_ = node;
    } else {
        heap_.push(node);
    }
    return node;
}

void EventQueue::placeInOrder(QueuedEvent* node) {
    (listTail_ == nullptr ? listHead_ : listTail_->next) = node;
    listTail_ = node;
}

QueuedEvent* EventQueue::front() const {
    QueuedEvent* first = heap_.top();
    if (first == nullptr) return listHead_;
    if (listHead_ == nullptr) return first;
    return earlier(first, listHead_) ? first : listHead_;
}

QueuedEvent* EventQueue::popFront() {
    QueuedEvent* node = front();
    if (node == nullptr) return nullptr;
    if (node == heap_.top()) {
        heap_.pop();
    } else {
        listHead_ = node->next;
        if (listHead_ == nullptr) listTail_ = nullptr;
        node->next = nullptr;
    }
    return node;
}

void EventQueue::recycle(QueuedEvent* node) {
    node->next = freeList_;
    freeList_ = node;
}

QueuedEvent* EventQueue::drain() {
    QueuedEvent* all = nullptr;
    QueuedEvent** link = &all;
    while (QueuedEvent* node = popFront()) {
        *link = node;
        link = &node->next;
    }
    return all;
}

void EventQueue::moveClock(uint32_t clock, bool raiseLate) {
    QueuedEvent* all = drain();
    clock_ = (int64_t{1} << 32) + clock;
    for (QueuedEvent* node = all; node != nullptr; node = node->next) {
        if (raiseLate && clockBefore(node->timeStamp, clock)) node->timeStamp = clock;
        node->due = clock_ + clockDistance(node->timeStamp, clock);
    }
    // Drained in the old order, so equal distances keep it.
    if constexpr (!planted::kSerialOrder && !planted::kResumeUnordered) all = sortByDue(all);
    arrivals_ = 0;
    while (all != nullptr) {
        QueuedEvent* node = all;
        all = all->next;
        node->next = nullptr;
        node->arrival = arrivals_++;
        placeInOrder(node);
    }
}

}  // namespace levelscope
