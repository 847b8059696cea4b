#pragma once

#include <cstddef>

namespace tolvik {

// The process's limit on open descriptors. A desktop session's usual soft
// limit (1,024) is far below the hard one; the MCP listener sizes its
// connection caps to what the limit leaves, so it is raised at start. Child
// processes (xdg-open, xdg-mime, a browser, a relaunched Tolvik) get the
// limit the process started with, as a program started from the desktop
// would: some of them use select(), which fails on descriptors beyond 1,024.

// Raises the soft limit towards the hard one (to `wanted` at most, never
// lowering it) and gives children forked from now on the original limit;
// once per process. The soft limit it leaves.
std::size_t raiseDescriptorLimit(std::size_t wanted = 4096);

// For a child process between fork and exec that the fork handler does not
// reach (QProcess::start clones instead of forking): gives it the limit the
// process started with. Safe to call in such a child.
void restoreDescriptorLimitInChild();

}  // namespace tolvik
