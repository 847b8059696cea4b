#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace tolvik::testing {

// Sets the locale variables the formatting reads (LC_ALL, LC_TIME,
// LC_NUMERIC, LC_COLLATE, LANG) for the life of the object: the given ones to
// their values, the others unset. Restores what was there before.
class ScopedLocaleEnvironment {
public:
    explicit ScopedLocaleEnvironment(const std::map<std::string, std::string>& values) {
        for (const char* name : {"LC_ALL", "LC_TIME", "LC_NUMERIC", "LC_COLLATE", "LANG"}) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            auto value = values.find(name);
            if (value != values.end()) {
                setenv(name, value->second.c_str(), 1);
            } else {
                unsetenv(name);
            }
        }
    }
    ScopedLocaleEnvironment(const ScopedLocaleEnvironment&) = delete;
    ScopedLocaleEnvironment& operator=(const ScopedLocaleEnvironment&) = delete;

    ~ScopedLocaleEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace tolvik::testing
