#pragma once
#include <functional>
#include <gtest/gtest.h>

// Runs `body` in a forked child that has given up the capabilities to read, search and write past
// file permissions (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), for the programs it starts as well, so a
// test running as root (as CI does) meets a folder without permissions as any user would. The child
// keeps its user id, so the fixture's files stay its own. Test failures inside the child are printed
// there and fail the result; so does a child that could not give the capabilities up or ended by a
// signal.
//
//     ::chmod(locked, 0);
//     EXPECT_TRUE(withoutFilePrivileges([&] { EXPECT_EQ(measure(folder), readablePart); }));
::testing::AssertionResult withoutFilePrivileges(const std::function<void()>& body);

// Runs `body` in a forked child that has given up the right to take leases on files of other users
// (CAP_LEASE), as any user but root. Failures are reported as above.
::testing::AssertionResult withoutLeaseRights(const std::function<void()>& body);

// Runs `body` in a forked child where renaming with a flag (RENAME_NOREPLACE) fails with EINVAL, for
// the programs it starts as well: as on file systems that lack it (FUSE mounts such as NTFS through
// ntfs-3g, sshfs). Failures are reported as above.
::testing::AssertionResult withoutRenameFlags(const std::function<void()>& body);

// Runs `body` in a forked child under a user id that has no passwd entry (root only: the caller
// skips otherwise). Failures are reported as above.
::testing::AssertionResult asUnnamedUser(const std::function<void()>& body);
