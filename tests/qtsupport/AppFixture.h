#pragma once

#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <memory>

#include "Tolvik/Common/EngineBridge.h"
#include "Tolvik/Common/Preferences.h"
#include "Tolvik/Common/SignInState.h"
#include "Tolvik/Common/ViewContext.h"
#include "qtsupport/Screenshots.h"
#include "support/EngineFixture.h"

namespace tolvik::testing {

// What a view needs, on fakes: the engine of an EngineFixture (virtual time,
// scripted transport), its bridge, user defaults in a temporary file and the
// published sign-in state, gathered in a ViewContext.
struct AppFixture {
    EngineFixture core;
    QTemporaryDir folder;
    Preferences preferences{folder.filePath(QStringLiteral("preferences.ini"))};
    EngineBridge bridge{*core.engine};
    SignInState signIn{&core.executor};
    ViewContext context{*core.engine, bridge, preferences, *core.clock, &signIn};

    // The popover's views at the text size of the test's look.
    AppFixture() { context.panelScale = testPanelScale(); }

    MonitorEngine& engine() { return *core.engine; }

    // The browser came back with the sign-in of `page` (an authorization page
    // a button opened), as the application delegate takes it: completed when
    // `failure` is empty, else failed with that text.
    void finishSignIn(const QUrl& page, const QString& failure = {}) {
        const std::string state = QUrlQuery(page).queryItemValue(QStringLiteral("state")).toStdString();
        signIn.takeCallback(state);
        signIn.settleCallback(state, failure);
    }
};

}  // namespace tolvik::testing
