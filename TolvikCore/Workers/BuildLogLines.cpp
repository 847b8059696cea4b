/*
 * Appends to and compares line lists whose copies share one chunked store. Each value keeps its
 * own count, and an append first compares it with the store's size: when they are equal the value
 * extends the store in place, otherwise another holder has gone ahead and the value continues in a
 * store of its own.
 */
#include "TolvikCore/Workers/BuildLogLines.h"

#include <algorithm>
#include <utility>

namespace tolvik {

namespace {

// A chunk is allocated whole, so that no line ever moves once appended.
void pushLine(std::vector<std::vector<BuildLogLine>>& chunks, BuildLogLine line) {
    // When the outer vector grows, only the chunks' headers move; the lines stay at their
    // addresses.
    if (chunks.empty() || chunks.back().size() == BuildLogLines::chunkLines) {
        chunks.emplace_back();
        chunks.back().reserve(BuildLogLines::chunkLines);
    }
    chunks.back().push_back(std::move(line));
}

}  // namespace

BuildLogLines::BuildLogLines(std::vector<BuildLogLine> lines) {
    if (lines.empty()) return;
    store_ = std::make_shared<Store>();
    count_ = store_->size = lines.size();
    // Rounded up: 300 lines need (300 + 255) / 256 = 2 chunks.
    store_->chunks.reserve((lines.size() + chunkLines - 1) / chunkLines);
    for (auto& line : lines) pushLine(store_->chunks, std::move(line));
}

BuildLogLines::Store& BuildLogLines::ownStore() {
    if (!store_) {
        store_ = std::make_shared<Store>();
    } else if (store_->size != count_) {
        // Someone who shares the store has appended past our lines: from here
        // on our lines go their own way.
        auto own = std::make_shared<Store>();
        own->chunks.reserve(count_ / chunkLines + 1);
        for (std::size_t first = 0; first < count_; first += chunkLines) {
            const auto& chunk = store_->chunks[first / chunkLines];
            const std::size_t taken = std::min(chunkLines, count_ - first);
            auto& copy = own->chunks.emplace_back();
            copy.reserve(chunkLines);
            // Stays within the reserved capacity, so filling up a partial last chunk later does
            // not reallocate it.
            copy.assign(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(taken));
        }
        own->size = count_;
        store_ = std::move(own);
    }
    return *store_;
}

void BuildLogLines::append(std::vector<BuildLogLine> lines) {
    if (lines.empty()) return;
    Store& store = ownStore();
    for (auto& line : lines) pushLine(store.chunks, std::move(line));
    // Moved-from elements still count here. Other holders keep their smaller count, which is how
    // their next append notices the difference.
    store.size += lines.size();
    count_ = store.size;
}

bool operator==(const BuildLogLines& a, const BuildLogLines& b) {
    if (a.count_ != b.count_) return false;
    // Lines in a store never change, so an equal count of them is the same lines.
    if (a.store_ == b.store_) return true;
    return std::equal(a.begin(), a.end(), b.begin());
}

bool operator==(const BuildLogLines& a, const std::vector<BuildLogLine>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace tolvik
