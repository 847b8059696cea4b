#include <gtest/gtest.h>

#include "TolvikCore/Cloudflare/SnakeCaseKeys.h"

namespace tolvik {
namespace {

TEST(SnakeCaseKeysTest, ConvertsKeysToFieldNames) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"result_info", "resultInfo"},
        {"total_count", "totalCount"},
        {"build_uuid", "buildUuid"},
        {"external_script_id", "externalScriptId"},
        {"success", "success"},
        {"alreadyCamel", "alreadyCamel"},
        {"URL_PATH", "urlPath"},
        {"per_Page", "perPage"},
        {"a__b", "aB"},
        {"x_1", "x1"},
        {"_private_key", "_privateKey"},
        {"__a_b__", "__aB__"},
        {"_leading", "_leading"},
        {"_", "_"},
        {"", ""},
    };
    for (const auto& [key, expected] : cases) EXPECT_EQ(convertFromSnakeCase(key), expected) << key;
}

TEST(SnakeCaseKeysTest, ConvertsObjectKeysAtEveryDepthButNotValues) {
    Json document = Json::parse(R"({
        "result_info": {"total_pages": 2},
        "result": [{"script_name": "my_worker", "routes": [{"zone_id": "z"}]}]
    })");
    Json expected = Json::parse(R"({
        "resultInfo": {"totalPages": 2},
        "result": [{"scriptName": "my_worker", "routes": [{"zoneId": "z"}]}]
    })");
    EXPECT_EQ(convertKeysFromSnakeCase(document), expected);
}

TEST(SnakeCaseKeysTest, KeyAlreadyInFieldFormWinsOverAConvertedDuplicate) {
    EXPECT_EQ(convertKeysFromSnakeCase(Json::parse(R"({"per_page": 2, "perPage": 1})")),
              Json::parse(R"({"perPage": 1})"));
}

}  // namespace
}  // namespace tolvik
