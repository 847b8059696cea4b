#pragma once

// The QtTest classes of a tests folder share one program (tolvik_qt_tests in
// cmake/TolvikModule.cmake), so the application is linked once per folder.
// A test file ends with TOLVIK_QTEST_MAIN(Class) where a lone program would
// have QTEST_MAIN(Class), or TOLVIK_QTEST_GUILESS_MAIN for QTEST_GUILESS_MAIN:
// it registers that macro's body under the file's name (panel_logic_test), and
// the program's main (QtTestMain.cpp) runs the test named by its first
// argument, one class per process as before.

#include <QTest>

namespace tolvik::testing {

using QtTestRun = int (*)(int argc, char** argv);

// Named after `file`, a source path, without its folder and extension.
bool registerQtTest(const char* file, QtTestRun run);

}  // namespace tolvik::testing

// QTEST_MAIN's body word for word: initMain, the application object with its
// attributes, then QTest::qExec. TOLVIK_QTEST_GUILESS_MAIN stands for
// QTEST_GUILESS_MAIN (a QCoreApplication).
#define TOLVIK_QTEST_MAIN(TestObject) TOLVIK_QTEST_MAIN_WITH(TestObject, QTEST_MAIN_SETUP())
#define TOLVIK_QTEST_GUILESS_MAIN(TestObject) \
    TOLVIK_QTEST_MAIN_WITH(TestObject, QTEST_QAPP_SETUP(QCoreApplication))

#define TOLVIK_QTEST_MAIN_WITH(TestObject, ...)                                  \
    namespace {                                                                  \
    int tolvikRunQtTest(int argc, char** argv) {                                 \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();       \
        __VA_ARGS__                                                              \
        TestObject tc;                                                           \
        QTEST_SET_MAIN_SOURCE_PATH                                               \
        return QTest::qExec(&tc, argc, argv);                                    \
    }                                                                            \
    [[maybe_unused]] const bool tolvikQtTestRegistered =                         \
        ::tolvik::testing::registerQtTest(__FILE__, tolvikRunQtTest);            \
    }
