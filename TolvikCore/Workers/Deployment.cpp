/*
 * Turns a decoded deployment record into a Deployment and hashes the result. The source text is
 * lower-cased and matched against a fixed set of words, text that matches none is carried along as
 * received, and a rollback annotation is applied last so that it wins. The hashes take in the same
 * fields that the defaulted equality compares, so equal values hash alike.
 */
#include "TolvikCore/Workers/Deployment.h"

#include <stdexcept>

#include "TolvikCore/Support/Hashing.h"
#include "TolvikCore/Support/Localization.h"
#include "TolvikCore/Support/Text.h"
#include "TolvikCore/Workers/DeploymentRecord.h"

namespace tolvik {

namespace {

// Lower-casing for comparison with ASCII words. Of all non-ASCII characters
// only the Kelvin sign lower-cases to plain ASCII ("k"); every other one stays
// non-ASCII and so cannot make a match, whatever its lower-case form.
std::string lowercasedForMatching(std::string_view text) {
    static constexpr std::string_view kelvinSign = "\xE2\x84\xAA";
    std::string lowered;
    lowered.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Near the end of the text substr returns fewer than three bytes, which cannot equal the
        // sign, so no separate bounds check is needed.
        if (text.substr(i, kelvinSign.size()) == kelvinSign) {
            lowered += 'k';
            // The loop's own increment takes the last step: 2 here plus 1 there passes the sign's
            // three bytes.
            i += kelvinSign.size() - 1;
            continue;
        }
        char c = text[i];
        // Only A to Z change; the bytes of multi-byte characters pass through as they are, and no
        // locale is involved.
        lowered += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return lowered;
}

}  // namespace

Deployment::Source::Source(Kind kind) : kind_(kind) {
    if (kind == Kind::other) throw std::invalid_argument("Deployment::Source: other needs its text");
}

Deployment::Source Deployment::Source::other(std::string text) {
    // Built from the default source, because the Kind constructor throws for `other`.
    Source source;
    source.kind_ = Kind::other;
    source.otherText_ = std::move(text);
    return source;
}

Deployment::Source Deployment::Source::fromText(std::string_view text) {
    std::string lowered = lowercasedForMatching(text);
    if (lowered == "wrangler") return Kind::wrangler;
    if (lowered == "dash" || lowered == "dashboard") return Kind::dashboard;
    if (lowered == "api") return Kind::api;
    if (lowered == "terraform") return Kind::terraform;
    if (lowered == "rollback") return Kind::rollback;
    // Keeps the text received, not the lowered copy: "GitHub" stays "GitHub".
    return other(std::string(text));
}

std::string Deployment::Source::name() const {
    switch (kind_) {
        case Kind::wrangler:
            return "Wrangler";
        case Kind::dashboard:
            return tr("Dashboard");
        case Kind::api:
            return "API";
        case Kind::terraform:
            return "Terraform";
        case Kind::rollback:
            return tr("Rollback");
        case Kind::other:
            return otherText_;
    }
    return otherText_;
}

Deployment Deployment::fromRecord(const DeploymentRecord& record) {
    Deployment deployment;
    deployment.id = record.id;
    deployment.createdOn = record.createdOn;
    deployment.source = Source::fromText(record.source.value_or("unknown"));
    deployment.authorEmail = record.authorEmail;
    if (record.annotations) {
        deployment.message = record.annotations->message;
        const auto& trigger = record.annotations->triggeredBy;
        // Must come after the source is set from the text: "dash" with a "rollback" trigger first
        // becomes dashboard, then rollback.
        if (trigger && toLower(*trigger) == "rollback") deployment.source = Source::Kind::rollback;
    }
    return deployment;
}

}  // namespace tolvik

std::size_t std::hash<tolvik::Deployment::Source>::operator()(
    const tolvik::Deployment::Source& source) const noexcept {
    std::size_t seed = 0;
    tolvik::hashCombineValue(seed, source.kind());
    // Two `other` sources differ only in this text; for the named kinds it is empty.
    tolvik::hashCombineValue(seed, source.otherText());
    return seed;
}

std::size_t std::hash<tolvik::Deployment>::operator()(const tolvik::Deployment& deployment) const noexcept {
    std::size_t seed = 0;
    tolvik::hashCombineValue(seed, deployment.id);
    tolvik::hashCombineValue(seed, deployment.createdOn);
    tolvik::hashCombineValue(seed, deployment.source);
    tolvik::hashCombineValue(seed, deployment.authorEmail);
    tolvik::hashCombineValue(seed, deployment.message);
    return seed;
}
