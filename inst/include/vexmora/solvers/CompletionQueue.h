// The pending completions of delayed reactions in one realization: a binary
// min-heap of (time, delayed reaction) over storage that is kept between
// realizations, so that once it has grown to the most completions a
// realization holds at once, pushing and popping allocate nothing.
//
// Completions at the same time leave in the order they were pushed (a
// sequence number breaks ties), so the order never depends on the heap's
// layout.  Not thread-safe: one queue per solver.
#ifndef VEXMORA_SOLVERS_COMPLETIONQUEUE_H
#define VEXMORA_SOLVERS_COMPLETIONQUEUE_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace vexmora {

struct Completion {
    double time;
    std::uint32_t reaction;  // index among the model's delayed reactions
    std::uint64_t order;     // push count, for ties
};

class CompletionQueue {
public:
    bool empty() const { return heap.empty(); }
    std::size_t size() const { return heap.size(); }

    // the time of the earliest completion, infinity when there is none
    double nextTime() const { return heap.empty() ? std::numeric_limits<double>::infinity() : heap[0].time; }

    const Completion& top() const { return heap[0]; }

    // forgets every completion, keeping the storage
    void clear() {
        heap.clear();
        pushed = 0;
    }

    void push(double time, std::uint32_t reaction) {
        heap.push_back(Completion{time, reaction, pushed++});
        std::size_t i = heap.size() - 1;
        const Completion c = heap[i];
        while (i > 0) {
            const std::size_t parent = (i - 1) / 2;
            if (!before(c, heap[parent])) break;
            heap[i] = heap[parent];
            i = parent;
        }
        heap[i] = c;
    }

    // removes the earliest completion (the queue must not be empty)
    void pop() {
        const Completion last = heap.back();
        heap.pop_back();
        const std::size_t n = heap.size();
        if (n == 0) return;
        std::size_t i = 0;
        for (;;) {
            const std::size_t left = 2 * i + 1;
            if (left >= n) break;
            std::size_t child = left;
            if (left + 1 < n && before(heap[left + 1], heap[left])) child = left + 1;
            if (!before(heap[child], last)) break;
            heap[i] = heap[child];
            i = child;
        }
        heap[i] = last;
    }

private:
    static bool before(const Completion& a, const Completion& b) {
        return a.time < b.time || (a.time == b.time && a.order < b.order);
    }

    std::vector<Completion> heap;
    std::uint64_t pushed = 0;
};

}  // namespace vexmora

#endif
