// The entry of a program that holds several QtTest classes (QtTestMain.h).
// It runs one of them per process:
//   app_panel_tests panel_logic_test [QtTest options and test functions]
// A test that starts its own program again (to play a second instance, say)
// passes only QtTest arguments; the child finds its test in the environment,
// where the parent left it.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "QtTestMain.h"

namespace tolvik::testing {
namespace {

constexpr const char* selectedVariable = "TOLVIK_QT_TEST";

std::map<std::string, QtTestRun>& registry() {
    static std::map<std::string, QtTestRun> tests;
    return tests;
}

std::string testName(const char* file) {
    std::string name = file;
    if (const auto slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
    if (const auto dot = name.find_last_of('.'); dot != std::string::npos) name.erase(dot);
    return name;
}

}  // namespace

bool registerQtTest(const char* file, QtTestRun run) {
    const bool added = registry().emplace(testName(file), run).second;
    if (!added) {
        std::fprintf(stderr, "two QtTest classes are named %s\n", testName(file).c_str());
        std::abort();
    }
    return true;
}

}  // namespace tolvik::testing

int main(int argc, char** argv) {
    const auto& tests = tolvik::testing::registry();
    std::string name;
    if (argc > 1 && tests.contains(argv[1])) {
        name = argv[1];
        // QtTest sees the program name, then its own arguments.
        for (int i = 1; i + 1 < argc; ++i) argv[i] = argv[i + 1];
        argv[--argc] = nullptr;
    } else if (const char* inherited = std::getenv(tolvik::testing::selectedVariable)) {
        name = inherited;
    } else if (argc > 1) {
        name = argv[1];  // named no test: said below
    }
    const auto test = tests.find(name);
    if (test == tests.end()) {
        if (!name.empty()) std::fprintf(stderr, "no test named %s\n", name.c_str());
        std::fprintf(stderr, "usage: %s TEST [QtTest arguments]\ntests:\n", argv[0]);
        for (const auto& [known, run] : tests) std::fprintf(stderr, "  %s\n", known.c_str());
        return 2;
    }
    setenv(tolvik::testing::selectedVariable, name.c_str(), 1);
    return test->second(argc, argv);
}
