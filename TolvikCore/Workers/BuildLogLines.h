#pragma once

#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

#include "TolvikCore/Workers/BuildLogLine.h"

namespace tolvik {

// The lines of one Build's log read so far, oldest first: a value that shares
// its lines with every copy of it. A follower appends a page at a time while
// the engine's cache keeps a copy of what the follower had at its last cycle;
// that copy costs nothing, and the follower's later pages are not in it.
//
// Lines are only ever appended. Copies share one store as long as each one
// appends only when it holds every line of the store; one that is behind (the
// cache's copy, or a second reader starting from it) first takes its own copy
// of its lines. So a line is copied at most once per diverging reader, never
// per cycle, and a copy never sees lines appended after it was made.
//
// The store is kept in chunks of a fixed number of lines, each allocated
// whole: appending never moves a line already there, and what growth leaves
// unused is at most one chunk (10 kB).
//
// Main thread only, like everything holding it.
class BuildLogLines {
public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = BuildLogLine;
        using difference_type = std::ptrdiff_t;
        using pointer = const BuildLogLine*;
        using reference = const BuildLogLine&;

        const_iterator() = default;
        reference operator*() const { return (*lines_)[index_]; }
        pointer operator->() const { return &(*lines_)[index_]; }
        reference operator[](difference_type offset) const { return *(*this + offset); }
        const_iterator& operator++() { return ++index_, *this; }
        const_iterator operator++(int) { return const_iterator(lines_, index_++); }
        const_iterator& operator--() { return --index_, *this; }
        const_iterator operator--(int) { return const_iterator(lines_, index_--); }
        const_iterator& operator+=(difference_type offset) {
            index_ = static_cast<std::size_t>(static_cast<difference_type>(index_) + offset);
            return *this;
        }
        const_iterator& operator-=(difference_type offset) { return *this += -offset; }
        friend const_iterator operator+(const_iterator it, difference_type offset) { return it += offset; }
        friend const_iterator operator+(difference_type offset, const_iterator it) { return it += offset; }
        friend const_iterator operator-(const_iterator it, difference_type offset) { return it -= offset; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.index_ == b.index_;
        }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
            return a.index_ <=> b.index_;
        }

    private:
        friend class BuildLogLines;
        const_iterator(const BuildLogLines* lines, std::size_t index) : lines_(lines), index_(index) {}
        const BuildLogLines* lines_ = nullptr;
        std::size_t index_ = 0;
    };
    using iterator = const_iterator;
    using value_type = BuildLogLine;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = const BuildLogLine&;
    using const_reference = const BuildLogLine&;

    // Lines per chunk of the store (a power of two).
    static constexpr std::size_t chunkLines = 256;

    BuildLogLines() = default;
    // Takes the lines over (moved, not copied).
    BuildLogLines(std::vector<BuildLogLine> lines);  // NOLINT: a list of lines is a log
    BuildLogLines(std::initializer_list<BuildLogLine> lines)
        : BuildLogLines(std::vector<BuildLogLine>(lines)) {}

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const BuildLogLine& operator[](std::size_t index) const {
        return store_->chunks[index / chunkLines][index % chunkLines];
    }
    const BuildLogLine& front() const { return (*this)[0]; }
    const BuildLogLine& back() const { return (*this)[count_ - 1]; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, count_); }

    // Appends the lines after the last one, moving them in.
    void append(std::vector<BuildLogLine> lines);
    void clear() { *this = BuildLogLines(); }

    // Whether both hold their lines in the same store (the shorter one's lines
    // are then the longer one's first lines, the very same objects).
    bool sharesLinesWith(const BuildLogLines& other) const { return store_ && store_ == other.store_; }

    friend bool operator==(const BuildLogLines& a, const BuildLogLines& b);
    friend bool operator==(const BuildLogLines& a, const std::vector<BuildLogLine>& b);

private:
    struct Store {
        std::vector<std::vector<BuildLogLine>> chunks;
        std::size_t size = 0;
    };
    // This value's own store with every line of it, for appending.
    Store& ownStore();

    std::shared_ptr<Store> store_;
    std::size_t count_ = 0;
};

}  // namespace tolvik
