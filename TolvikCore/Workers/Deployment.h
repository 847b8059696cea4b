#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "TolvikCore/Support/Date.h"

namespace tolvik {

struct DeploymentRecord;

// A new version of a Worker put live.
struct Deployment {
    // The tool or channel a deployment came from. `other` carries Cloudflare's
    // text as sent, so `other` carrying "wrangler" is not `wrangler`.
    class Source {
    public:
        enum class Kind { wrangler, dashboard, api, terraform, rollback, other };

        Source() = default;  // wrangler
        // One of the five named kinds; `other` needs its text (use Source::other).
        Source(Kind kind);
        static Source other(std::string text);

        // Cloudflare's free text: lower-cased, "wrangler", "dash" or "dashboard",
        // "api", "terraform" and "rollback" name their kinds; any other text,
        // surrounding spaces included, is `other` with the text as received.
        static Source fromText(std::string_view text);

        Kind kind() const { return kind_; }
        // The text of `other`; empty for the named kinds.
        const std::string& otherText() const { return otherText_; }
        // "Wrangler", "Dashboard", "API", "Terraform", "Rollback" ("Dashboard" and
        // "Rollback" translated), or the text of `other` unchanged.
        std::string name() const;

        bool operator==(const Source&) const = default;

    private:
        Kind kind_ = Kind::wrangler;
        std::string otherText_;
    };

    std::string id;  // as Cloudflare gives it
    Date createdOn;
    Source source;
    std::optional<std::string> authorEmail{};  // of the person who deployed
    std::optional<std::string> message{};

    // Field by field; a record without a source comes from "unknown" (an `other`
    // source), the message from the "workers/message" annotation. A record whose
    // "workers/triggered_by" annotation says "rollback" is a rollback, whatever
    // its source says.
    static Deployment fromRecord(const DeploymentRecord& record);

    bool operator==(const Deployment&) const = default;
};

}  // namespace tolvik

template <>
struct std::hash<tolvik::Deployment::Source> {
    std::size_t operator()(const tolvik::Deployment::Source& source) const noexcept;
};

template <>
struct std::hash<tolvik::Deployment> {
    std::size_t operator()(const tolvik::Deployment& deployment) const noexcept;
};
