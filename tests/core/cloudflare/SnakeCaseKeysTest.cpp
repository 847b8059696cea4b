/*
 * Checks how JSON keys in snake case become camel-case field names, first for single keys and then
 * for whole documents. Documents are converted at every depth, and the last test settles which
 * member survives when several keys end up with the same name.
 */
#include <gtest/gtest.h>

#include "TolvikCore/Cloudflare/SnakeCaseKeys.h"

namespace tolvik {
namespace {

// Underscores at either end are kept and inner runs only separate words: "__a_b__" is "__", then
// "a" and "B", then "__". The first word is lowercased and later ones are capitalised, so
// "URL_PATH" gives "urlPath". A key without an inner underscore keeps its capitals, as
// "alreadyCamel" does.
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

// "my_worker" looks like a key but is a value, so it must survive unchanged.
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

// The losing member is dropped with everything below it, not merged: with "perPage" present, the
// object under "per_page" disappears.
TEST(SnakeCaseKeysTest, KeyAlreadyInFieldFormWinsOverAConvertedDuplicate) {
    // Of two snake-case twins the first in key order wins ("PER_PAGE" <
    // "per__page" < "per_page"); renamed members land before and after the
    // ones still to visit, and their values are converted once either way.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {R"({"per_page": 2, "perPage": 1})", R"({"perPage": 1})"},
        {R"({"perPage": 1, "per_page": {"a_b": 2}})", R"({"perPage": 1})"},
        {R"({"per_page": 2, "PER_PAGE": 3, "per__page": 4})", R"({"perPage": 3})"},
        {R"({"per_page": 2, "per__page": 4})", R"({"perPage": 4})"},
        {R"({"z_a": {"x_y": [{"p_q": 1}]}, "a": {"b_c": 2}, "zz": 3})",
         R"({"zA": {"xY": [{"pQ": 1}]}, "a": {"bC": 2}, "zz": 3})"},
        {R"({"a_z": {"x_y": 1}, "aa": 2, "b_b": {"c_c": 3}})",
         R"({"aZ": {"xY": 1}, "aa": 2, "bB": {"cC": 3}})"},
        {R"({"A_b": {"c_d": [{"e_f": 1}]}, "Zed": {"g_h": 2}})",
         R"({"aB": {"cD": [{"eF": 1}]}, "Zed": {"gH": 2}})"},
        {R"({"_": 1, "__a__": 2, "_x_y_": 3})", R"({"_": 1, "__a__": 2, "_xY_": 3})"},
    };
    for (const auto& [document, expected] : cases) {
        EXPECT_EQ(convertKeysFromSnakeCase(Json::parse(document)), Json::parse(expected)) << document;
        // The call above takes a temporary, this one a const document the caller keeps; both must
        // give the same result.
        const Json kept = Json::parse(document);
        EXPECT_EQ(convertKeysFromSnakeCase(kept), Json::parse(expected)) << document;
        EXPECT_EQ(kept, Json::parse(document)) << "the borrowed document is left as it was";
    }
}

}  // namespace
}  // namespace tolvik
