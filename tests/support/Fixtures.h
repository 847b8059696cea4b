#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "TolvikCore/Support/Json.h"

namespace tolvik::testing {

// A file under tests/fixtures, by its path there ("usage/widget-data.json"). A
// missing file fails the test by name instead of reading as an empty answer.
inline std::string fixtureText(const std::string& path) {
    std::ifstream file(std::string(TOLVIK_FIXTURES_DIR) + "/" + path);
    EXPECT_TRUE(file.good()) << "missing fixture " << path;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline Json fixtureJson(const std::string& path) {
    return parseJson(fixtureText(path));
}

}  // namespace tolvik::testing
