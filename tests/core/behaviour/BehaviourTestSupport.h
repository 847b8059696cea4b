#pragma once

#include <string>
#include <vector>

#include "TolvikCore/Cloudflare/HTTPResponse.h"
#include "support/EngineFixture.h"
#include "support/Fixtures.h"
#include "support/ScriptedTransport.h"

// What the behaviour scenarios share: answers kept as fixture files in
// Cloudflare's own shape, and the notices as the user reads them.
namespace tolvik::testing::behaviour {

inline HTTPResponse fixtureAnswer(const std::string& name, int status = 200) {
    return ScriptedTransport::json(status, fixtureJson("behaviour/" + name));
}

// Cloudflare's refusal of a credential: 403 with error code 10000.
inline HTTPResponse authenticationError() {
    return fixtureAnswer("authentication-error.json", 403);
}

// "title — body" of every notice posted so far, in order.
inline std::vector<std::string> notices(const EngineFixture& f) {
    std::vector<std::string> texts;
    for (const auto& notice : f.notifications->posted()) texts.push_back(notice.title + " — " + notice.body);
    return texts;
}

}  // namespace tolvik::testing::behaviour
