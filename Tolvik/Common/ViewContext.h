#pragma once

namespace tolvik {

class EngineFace;
class EngineBridge;
class EngineClock;
class Preferences;
class SignInState;
class PopoverRouter;
class Updater;
class MCPListener;

// What every view is given (the views' environment): the engine and the
// bridge that signals its changes, the user defaults, the published sign-in
// state, and the application's long-lived objects where they exist. Views keep
// no copies of engine state; they read it through `engine` when a signal says
// it changed. The pointers may be null in tests that do not need them.
struct ViewContext {
    EngineFace& engine;
    EngineBridge& bridge;
    Preferences& preferences;
    // The engine's clock: what views show as "now" agrees with the engine's
    // deadlines (and runs in virtual time under tests).
    const EngineClock& clock;
    SignInState* signIn = nullptr;
    PopoverRouter* router = nullptr;
    Updater* updater = nullptr;
    MCPListener* listener = nullptr;
    // Multiplies every scaled length and font inside the popover; 1.0 elsewhere.
    double panelScale = 1.0;
};

}  // namespace tolvik
