#include "frame/event_queue.h"

#include <initializer_list>
#include <new>

#include "frame/sample_clock.h"

namespace levelscope {

EventQueue::~EventQueue() {
    // Queued events are discarded unhandled; deferred closures live in their
    // nodes and go with them.
    for (QueuedEvent* list : {head_, freeList_}) {
        while (list != nullptr) {
            QueuedEvent* next = list->next;
            delete list;
            list = next;
        }
    }
}

QueuedEvent* EventQueue::insert(const Event& source) {
    QueuedEvent* node = freeList_;
    if (node != nullptr) {
        freeList_ = node->next;
    } else {
        node = new (std::nothrow) QueuedEvent;
        if (node == nullptr) return nullptr;
    }
    node->event.timeStamp = source.timeStamp;
    node->event.type = source.type;
    node->event.value1 = source.value1;
    node->event.value2 = source.value2;
    node->event.pointer = source.pointer;
    node->event.next = nullptr;
    node->closure = DeferredCall{nullptr, nullptr};
    node->next = nullptr;

    const uint32_t stamp = source.timeStamp;
    if (tail_ == nullptr || !clockBefore(stamp, tail_->event.timeStamp)) {
        (tail_ == nullptr ? head_ : tail_->next) = node;
        tail_ = node;
        return node;
    }
    QueuedEvent** link = &head_;
    while (!clockBefore(stamp, (*link)->event.timeStamp)) link = &(*link)->next;
    node->next = *link;
    *link = node;
    return node;
}

QueuedEvent* EventQueue::popFront() {
    QueuedEvent* node = head_;
    if (node != nullptr) {
        head_ = node->next;
        if (head_ == nullptr) tail_ = nullptr;
        node->next = nullptr;
    }
    return node;
}

void EventQueue::recycle(QueuedEvent* node) {
    node->next = freeList_;
    freeList_ = node;
}

void EventQueue::restampBefore(uint32_t clock) {
    for (QueuedEvent* node = head_; node != nullptr; node = node->next) {
        if (clockBefore(node->event.timeStamp, clock)) node->event.timeStamp = clock;
    }
}

}  // namespace levelscope
