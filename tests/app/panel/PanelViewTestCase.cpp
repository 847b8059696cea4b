/*
 * Qt Test runs initTestCase once before the first test function and cleanup after each one.
 */
#include "PanelViewTestCase.h"

#include "qtsupport/Screenshots.h"

namespace tolvik::testing {

void PanelViewTestCase::initTestCase() {
    useTestFonts();
    useLanguage(AppLanguage::english);
}

void PanelViewTestCase::cleanup() {
    useLanguage(AppLanguage::english);
}

}  // namespace tolvik::testing
