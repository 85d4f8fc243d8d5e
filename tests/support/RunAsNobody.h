// Runs the current test once more as an unprivileged user, for checks that mean nothing to root
// (root opens any folder, whatever its permissions).
#pragma once

namespace tarvix::test {

// Whether this process runs as root, so a permission check needs rerunCurrentTestAsNobody().
bool runsAsRoot();

// Runs this test program again, as the user "nobody" (uid and gid 65534, no other groups), with
// only the current test selected, and returns its exit status (-1 when it died of a signal).
// The program and the leak suppressions it is given are copied to a folder of its own under
// /tmp first, since the build may sit where that user cannot reach it (under /root); HOME and
// the XDG folders point there too. Needs root.
int rerunCurrentTestAsNobody();

}  // namespace tarvix::test
