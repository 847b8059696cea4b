#pragma once

#include <QString>
#include <optional>

#include "Tolvik/Display/AppGroupContainer.h"

namespace tolvik {

// The build's app group (the shared folder's name, see AppGroupContainer.h);
// empty when the build sets none.
const QString& appGroupIdentifier();

// The application's URL scheme: the build's, else "tolvik".
const QString& urlScheme();

// The shared folder of this build's group, made user-only when it does not
// exist yet (the application's writers); nothing without a group or a data
// home, or when the folder cannot be made.
std::optional<QString> makeAppGroupContainer();

}  // namespace tolvik
