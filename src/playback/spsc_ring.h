#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <utility>

namespace qvt {

// A fixed-size queue between exactly one producer thread and one consumer thread, without locks
// and without allocating: items are moved into and out of slots made up front.
template <typename T, size_t Capacity>
class SpscRing {
public:
    // Producer only. False when the queue is full; `item` is left as it was.
    bool push(T& item) {
        const size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == Capacity) return false;
        slots_[tail % Capacity] = std::move(item);
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Consumer only. False when the queue is empty.
    bool pop(T& item) {
        const size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return false;
        item = std::move(slots_[head % Capacity]);
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    bool empty() const {
        return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
    }

private:
    std::array<T, Capacity> slots_{};
    std::atomic<size_t> head_{0};
    std::atomic<size_t> tail_{0};
};

}  // namespace qvt
