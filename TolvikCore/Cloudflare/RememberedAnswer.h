#pragma once

#include <memory>
#include <string>

#include "TolvikCore/Cloudflare/CloudflareAPI.h"
#include "TolvikCore/Cloudflare/HTTPResponse.h"

namespace tolvik {

// The last answer to one repeated request and what it decoded to. A poll
// where nothing changed gets the very bytes it got before (a scripts list, a
// latest-builds batch); decoding is a pure function of the status and the
// body, so an answer equal to the remembered one is not decoded again.
template <class T>
class RememberedAnswer {
public:
    using Envelope = CloudflareEnvelope<T>;

    // The envelope as CloudflareAPI::decodeEnvelope gives it, and throws what
    // it throws. A failing answer is not remembered.
    std::shared_ptr<const Envelope> decode(const HTTPResponse& response) {
        if (envelope_ && status_ == response.status && body_ == response.body) return envelope_;
        auto decoded = std::make_shared<const Envelope>(CloudflareAPI::decodeEnvelope<T>(response));
        status_ = response.status;
        body_ = response.body;
        envelope_ = decoded;
        return decoded;
    }

private:
    int status_ = 0;
    std::string body_;
    std::shared_ptr<const Envelope> envelope_;
};

}  // namespace tolvik
