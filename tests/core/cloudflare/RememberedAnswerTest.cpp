/*
 * Checks a one-entry memory of decoded replies. A response that repeats the remembered status and
 * body gets the envelope handed out before; any other one is decoded, and replaces the remembered
 * one only if that succeeds.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TolvikCore/Cloudflare/CloudflareError.h"
#include "TolvikCore/Cloudflare/RememberedAnswer.h"
#include "support/ScriptedTransport.h"

namespace tolvik {
namespace {

using Names = std::vector<std::string>;

// Wraps the names in a success envelope and sets the status apart from it, so two answers can
// share a body and differ in status alone.
HTTPResponse namesAnswer(const Names& names, int status = 200) {
    HTTPResponse response = ScriptedTransport::envelope(Json(names));
    response.status = status;
    return response;
}

TEST(RememberedAnswer, DecodesOnlyAnswersThatDifferFromTheRememberedOne) {
    RememberedAnswer<Names> remembered;
    const auto first = remembered.decode(namesAnswer({"a", "b"}));
    ASSERT_TRUE(first->result);
    EXPECT_EQ(*first->result, (Names{"a", "b"}));
    EXPECT_EQ(remembered.decode(namesAnswer({"a", "b"})), first) << "the same bytes: not decoded again";

    const auto changed = remembered.decode(namesAnswer({"a", "c"}));
    EXPECT_NE(changed, first);
    EXPECT_EQ(*changed->result, (Names{"a", "c"}));
    EXPECT_EQ(*first->result, (Names{"a", "b"})) << "an envelope handed out stays as it was";

    // The same body with another status is judged again: a 2xx other than 200
    // decodes alike, an error status throws and is not remembered.
    const auto accepted = remembered.decode(namesAnswer({"a", "c"}, 203));
    EXPECT_NE(accepted, changed);
    EXPECT_EQ(*accepted->result, (Names{"a", "c"}));
    EXPECT_THROW(remembered.decode(namesAnswer({"a", "c"}, 500)), CloudflareError);
    // The failed 500 in between did not push out the 203 answer, so the earlier envelope comes
    // back.
    EXPECT_EQ(remembered.decode(namesAnswer({"a", "c"}, 203)), accepted);

    HTTPResponse broken = namesAnswer({"a"});
    // The status stays 200, so only the unreadable body can cause the error.
    broken.body = "{not json";
    EXPECT_THROW(remembered.decode(broken), CloudflareError);
    EXPECT_THROW(remembered.decode(broken), CloudflareError) << "a failure is judged each time";
}

}  // namespace
}  // namespace tolvik
