#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace tolvik {

// Removes its callback when destroyed.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }
    void reset() {
        if (auto cancel = std::exchange(cancel_, {})) cancel();
    }

private:
    std::function<void()> cancel_;
};

// Per-property change callbacks of an observable object. Main thread only.
// Callbacks may subscribe or unsubscribe while being notified; one subscribed
// during a notification is first called by the next one.
template <class Key>
class ObservationRegistrar {
public:
    ObservationRegistrar() : state_(std::make_shared<State>()) {}
    ObservationRegistrar(const ObservationRegistrar&) = delete;
    ObservationRegistrar& operator=(const ObservationRegistrar&) = delete;

    [[nodiscard]] Subscription subscribe(Key key, std::function<void()> callback) {
        auto id = state_->nextID++;
        state_->callbacks[key].emplace(id, std::make_shared<std::function<void()>>(std::move(callback)));
        std::weak_ptr<State> weak = state_;
        return Subscription([weak, key, id] {
            if (auto s = weak.lock()) {
                auto it = s->callbacks.find(key);
                if (it != s->callbacks.end()) it->second.erase(id);
            }
        });
    }

    // Calls the key's callbacks subscribed before the notification began, each
    // only if it is still subscribed when its turn comes: an observer may
    // unsubscribe (or destroy) another one, which must not be called after.
    void notify(Key key) {
        // An observer may destroy the observed object, and this registrar with it.
        auto state = state_;
        auto entries = state->callbacks.find(key);
        if (entries == state->callbacks.end()) return;
        std::vector<std::uint64_t> ids;
        ids.reserve(entries->second.size());
        for (const auto& entry : entries->second) ids.push_back(entry.first);
        for (auto id : ids) {
            auto found = entries->second.find(id);
            if (found == entries->second.end()) continue;
            // Held while it runs: the callback may unsubscribe itself.
            auto fn = found->second;
            (*fn)();
        }
    }

private:
    struct State {
        std::map<Key, std::map<std::uint64_t, std::shared_ptr<std::function<void()>>>> callbacks;
        std::uint64_t nextID = 1;
    };
    std::shared_ptr<State> state_;
};

// A stored property that compares before it stores: writing an equal value
// (sets and maps compare by value, whatever their order of insertion) tells
// nobody. In-place changes through `mutableValue` are the caller's to report.
template <class T>
class Observed {
public:
    Observed() = default;
    explicit Observed(T initial) : value_(std::move(initial)) {}

    const T& get() const { return value_; }
    operator const T&() const { return value_; }

    // Returns true when the value changed (and observers must be told).
    bool set(T value) {
        if (value_ == value) return false;
        value_ = std::move(value);
        return true;
    }
    T& mutableValue() { return value_; }

private:
    T value_{};
};

}  // namespace tolvik
