// The position of a name among many (species, parameters), for reading
// models of 10^5 reactions: an open-addressing table of 64-bit slots (a hash
// tag and a position) over a copy of the names kept end to end in one
// buffer, so that filling it makes no allocation per name and a lookup reads
// one slot and one stretch of that buffer in the usual case, where a
// node-based map reads a bucket, a node and the name, each elsewhere in
// memory (and names held by the host, such as R's strings, lie scattered
// over its heap).
//
// A name given twice keeps its first position; an index holds fewer than
// 2^31 names.  Plain C++; an index is filled by one thread and may then be
// read by any.
#ifndef VEXMORA_MODEL_NAMEINDEX_H
#define VEXMORA_MODEL_NAMEINDEX_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexmora {

class NameIndex {
public:
    NameIndex() = default;

    // Names (anything a std::string_view is made from) at positions 0, 1, ...
    template <typename Names>
    explicit NameIndex(const Names& names) {
        reserve(names.size());
        // the slot of a name a few ahead is fetched while this one goes in:
        // the slots of a large table are scattered over megabytes
        constexpr std::size_t ahead = 16;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i + ahead < names.size()) prefetchSlot(hash(std::string_view(names[i + ahead])));
            add(std::string_view(names[i]));
        }
    }

    void reserve(std::size_t count) {
        std::size_t size = 16;
        while (size < 2 * count) size *= 2;
        if (size <= slots.size()) return;
        ends.reserve(count);
        rebuild(size);
    }

    // `name` at the next position; false when the name is there already
    // (it then keeps its first position, and the new one finds nothing).
    bool add(std::string_view name) {
        if (2 * (ends.size() + 1) > slots.size()) rebuild(slots.empty() ? 16 : 2 * slots.size());
        text.append(name.data(), name.size());
        ends.push_back(text.size());
        const bool added = insert(ends.size() - 1);
        if (!added) repeated = true;
        return added;
    }

    // the position of `name`, or -1
    long find(std::string_view name) const {
        if (slots.empty()) return -1;
        const std::uint64_t h = hash(name);
        std::size_t at = static_cast<std::size_t>(h) & (slots.size() - 1);
        while (slots[at] != 0) {
            if (matches(slots[at], h, name)) return static_cast<long>((slots[at] & 0xFFFFFFFFu) - 1);
            at = (at + 1) & (slots.size() - 1);
        }
        return -1;
    }

    // The same, trying the position `guess` first: lists generated in order
    // look up the next name after the last one, which costs one comparison
    // of names already in the cache instead of a slot far away.
    long find(std::string_view name, long guess) const {
        if (!repeated && guess >= 0 && static_cast<std::size_t>(guess) < ends.size() &&
            key(static_cast<std::size_t>(guess)) == name)
            return guess;
        return find(name);
    }

    bool contains(std::string_view name) const { return find(name) >= 0; }

    // Asks the processor for the slot where `name` would be looked up, for
    // a series of lookups that know the names a few lookups ahead.
    void prefetch(std::string_view name) const {
        if (!slots.empty()) prefetchSlot(hash(name));
    }
    std::size_t size() const { return ends.size(); }

private:
    std::string text;               // the names, end to end, by position (repeated ones included)
    std::vector<std::size_t> ends;  // where each name ends in `text`
    bool repeated = false;          // whether a name was given twice
    // 0 empty, else the high half of the name's hash and its position + 1
    std::vector<std::uint64_t> slots;

    // FNV-1a, then a final mix so that the low bits (the slot) and the high
    // bits (the tag) both depend on every byte
    static std::uint64_t hash(std::string_view s) {
        std::uint64_t h = 0xcbf29ce484222325ULL;
        for (const char c : s) {
            h ^= static_cast<unsigned char>(c);
            h *= 0x100000001b3ULL;
        }
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        return h;
    }
    void prefetchSlot(std::uint64_t h) const {
#if defined(__GNUC__)
        __builtin_prefetch(&slots[static_cast<std::size_t>(h) & (slots.size() - 1)], 1);
#else
        (void)h;
#endif
    }
    static std::uint64_t slot(std::uint64_t h, std::size_t positionPlusOne) {
        return (h & 0xFFFFFFFF00000000ULL) | static_cast<std::uint64_t>(positionPlusOne);
    }
    bool matches(std::uint64_t s, std::uint64_t h, std::string_view name) const {
        return (s >> 32) == (h >> 32) && key(static_cast<std::size_t>((s & 0xFFFFFFFFu) - 1)) == name;
    }
    std::string_view key(std::size_t position) const {
        const std::size_t from = position == 0 ? 0 : ends[position - 1];
        return std::string_view(text.data() + from, ends[position] - from);
    }
    bool insert(std::size_t position) {
        const std::string_view name = key(position);
        const std::uint64_t h = hash(name);
        std::size_t at = static_cast<std::size_t>(h) & (slots.size() - 1);
        while (slots[at] != 0) {
            if (matches(slots[at], h, name)) return false;
            at = (at + 1) & (slots.size() - 1);
        }
        slots[at] = slot(h, position + 1);
        return true;
    }
    void rebuild(std::size_t size) {
        slots.assign(size, 0);
        for (std::size_t i = 0; i < ends.size(); ++i) insert(i);
    }
};

}  // namespace vexmora

#endif
