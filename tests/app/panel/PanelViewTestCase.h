#pragma once

#include <QObject>

namespace tolvik::testing {

// Base of the popover's view tests: the fixed test fonts, English from the
// start, and English again after every test function, so that a screenshot in
// Chinese leaves no language behind for the next test.
class PanelViewTestCase : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
};

}  // namespace tolvik::testing
