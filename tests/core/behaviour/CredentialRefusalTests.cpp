// Cloudflare refuses many dead tokens with 403 and its authentication error
// (code 10000) instead of 401, and refuses a token without a permission for
// one account's resource the same way. A dead token is renewed once and, when
// that fails, the user is asked to sign in again; a closed resource never
// turns into a false "Sign-in expired".

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TolvikCore/Cloudflare/HTTPTransport.h"
#include "core/behaviour/BehaviourTestSupport.h"
#include "core/workers/WorkersTestSupport.h"
#include "support/EngineSeed.h"
#include "support/EngineSeeds.h"

namespace tolvik::testing::behaviour {
namespace {

using workers::accountA;
using workers::accountB;
using workers::CloudflareAccount;
using workers::scriptsURL;
using workers::WorkersEngine;

// Cloudflare answering 403 with its authentication error to every request
// that carries a refused token, and to every request for a closed path
// whatever its token; everything else as scripted.
class RefusingCloudflare final : public HTTPTransport {
public:
    explicit RefusingCloudflare(std::shared_ptr<ScriptedTransport> scripted)
        : scripted_(std::move(scripted)) {}

    Task<HTTPResponse> send(HTTPRequest request) override {
        auto authorization = request.headers.find("Authorization");
        const bool refusedToken =
            authorization != request.headers.end() && refusedTokens.contains(authorization->second.substr(7));
        if (refusedToken || closedURLs.contains(request.url.string())) {
            ++refusals;
            return answer(authenticationError());
        }
        return scripted_->send(std::move(request));
    }

    std::set<std::string> refusedTokens;
    std::set<std::string> closedURLs;
    int refusals = 0;

private:
    static Task<HTTPResponse> answer(HTTPResponse response) { co_return response; }

    std::shared_ptr<ScriptedTransport> scripted_;
};

// User u1 (u1@example.com) owns Production and Staging, one Worker each.
struct Refusals : WorkersEngine {
    std::shared_ptr<RefusingCloudflare> cloudflare = std::make_shared<RefusingCloudflare>(transport);
    CloudflareAccount production{
        *this, accountA, {{"api-gateway", "tag-gateway", std::nullopt, {{"d1", clock->now() - 600}}, {}}}};
    CloudflareAccount staging{
        *this, accountB, {{"staging-api", std::nullopt, std::nullopt, {{"d7", clock->now() - 900}}, {}}}};

    Refusals() {
        seed(engine).api().transport = cloudflare;
        production.publish();
        staging.publish();
        scriptAccounts(*this, {{accountA, "Production"}, {accountB, "Staging"}});
    }

    User::Status status() const { return engine->user("u1")->status; }
};

TEST(CredentialRefusal, DeadTokenIsRenewedOnceAndTheRefreshGoesOn) {
    Refusals f;
    f.cloudflare->refusedTokens = {"access-u1"};
    scriptTokenAnswer(f, tokenAnswer("access-u1-renewed", "refresh-u1-renewed", 3600));

    f.refresh(accountA);
    f.executor.advance(15);
    f.refresh(accountB);
    f.run(seed(f.engine).refreshAccounts());

    EXPECT_EQ(tokenRequestCount(f), 1u);
    EXPECT_EQ(f.cloudflare->refusals, 1);
    EXPECT_TRUE(f.stored(accountA) && f.stored(accountB)) << "both refreshes went through";
    EXPECT_EQ(f.status(), User::Status::active);
    EXPECT_EQ(notices(f), std::vector<std::string>{});
}

TEST(CredentialRefusal, DeadCredentialAsksForSignInOnce) {
    // The account list asks again for a user marked for sign-in (a sign-in
    // elsewhere may have revived it), so it tries one more renewal; Workers
    // refreshes skip the marked user.
    struct Case {
        const char* name;
        bool accountLevelFirst;
        std::size_t tokenRequests;
    };
    for (const auto& c :
         {Case{"found by the account list", false, 1}, Case{"found by a Workers refresh", true, 2}}) {
        SCOPED_TRACE(c.name);
        Refusals f;
        f.cloudflare->refusedTokens = {"access-u1"};
        scriptTokenAnswer(
            f, ScriptedTransport::json(
                   400, {{"error", "invalid_grant"}, {"error_description", "The refresh token is revoked"}}));

        if (c.accountLevelFirst) f.refresh(accountA);
        f.run(seed(f.engine).refreshAccounts());
        f.executor.advance(15);
        f.refresh(accountA);
        f.refresh(accountB);

        EXPECT_EQ(f.status(), User::Status::needsReauthorization);
        EXPECT_EQ(tokenRequestCount(f), c.tokenRequests);
        EXPECT_EQ(notices(f),
                  (std::vector<std::string>{
                      "Sign-in expired — Re-authorize u1@example.com to keep monitoring its Accounts.",
                  }));
    }
}

TEST(CredentialRefusal, ClosedResourceIsNoExpiredSignIn) {
    Refusals f;
    // Staging's Workers are closed to u1, and so is one Worker's Build list.
    f.cloudflare->closedURLs = {scriptsURL(accountB), workers::buildsURL(accountA, "tag-gateway")};
    scriptTokenAnswer(f, tokenAnswer("access-u1-renewed", "refresh-u1-renewed", 3600));

    for (int poll = 0; poll < 4; ++poll) {
        f.refresh(accountA);
        f.refresh(accountB);
        f.executor.advance(15);
    }
    f.run(seed(f.engine).refreshAccounts());

    EXPECT_EQ(tokenRequestCount(f), 1u) << "one renewal shows the refusal is the resource's";
    // Staging: old token, renewed token, then once per refresh; the Build list
    // once (the Worker is kept unchanged afterwards) and never renewed for.
    EXPECT_EQ(f.cloudflare->refusals, 2 + 3 + 1);
    EXPECT_FALSE(f.stored(accountB));
    EXPECT_TRUE(f.stored(accountA));
    EXPECT_EQ(f.status(), User::Status::active);
    EXPECT_EQ(notices(f), std::vector<std::string>{});
}

}  // namespace
}  // namespace tolvik::testing::behaviour
