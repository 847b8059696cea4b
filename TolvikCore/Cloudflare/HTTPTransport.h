#pragma once

#include "TolvikCore/Async/Task.h"
#include "TolvikCore/Cloudflare/HTTPRequest.h"
#include "TolvikCore/Cloudflare/HTTPResponse.h"

namespace tolvik {

// The network port.
//
// send() delivers the request unchanged (method, URL, every header, the body
// when present) and returns the answer whatever its status: 4xx and 5xx are
// results, judged by the caller. It throws only when no answer arrives at all
// (no connection, time-out); the error may be of any type. It neither retries
// nor inspects the answer.
//
// Thread: called on the main thread; the exchange itself may run elsewhere, and
// the returned task resumes its awaiter on the main thread. Several sends may be
// in flight at once, so implementations must allow concurrent calls.
// Ownership: the engine owns its transport for its whole life and shares it
// with its Cloudflare client.
class HTTPTransport {
public:
    virtual ~HTTPTransport() = default;
    virtual Task<HTTPResponse> send(HTTPRequest request) = 0;
};

}  // namespace tolvik
