/*
 * Runs a test body in a forked child after a setup step has taken some privilege away, and turns
 * how the child ended into a gtest result. Each public entry hands inChild one setup function:
 * dropping capabilities, installing a seccomp filter that refuses rename flags, or switching to a
 * user and group id with no passwd or group entry. The child exits with 0, kFailed when the body
 * added a failed test part, or kNoSetup when setup failed. The parent waits for it and maps exit
 * codes and signals to messages.
 */
#include "Unprivileged.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <initializer_list>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Drops each capability from the bounding set first, then clears it from the effective, permitted
// and inheritable sets; returns false at the first failing call, with errno as that call left it.
bool dropCapabilities(std::initializer_list<int> caps) {
    // Out of the bounding set too: a program the body starts would otherwise get them back on exec.
    for (const int cap : caps)
        if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    // Reading the current sets first means only the named bits change in the capset call below.
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (const int cap : caps) {
        // CAP_TO_INDEX picks the 32-bit word and CAP_TO_MASK the bit in it: CAP_LEASE, 28, clears
        // bit 1<<28 of word 0.
        const __u32 bit = CAP_TO_MASK(cap);
        data[CAP_TO_INDEX(cap)].effective &= ~bit;
        data[CAP_TO_INDEX(cap)].permitted &= ~bit;
        data[CAP_TO_INDEX(cap)].inheritable &= ~bit;
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

bool dropFileCapabilities() {
    return dropCapabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH});
}

bool dropLeaseCapability() {
    return dropCapabilities({CAP_LEASE});
}

// Renaming with any flag (RENAME_NOREPLACE among them) fails with EINVAL, as on a file system that
// does not take flags; plain renames still work.
bool refuseRenameFlags() {
#if defined(__x86_64__)
    constexpr __u32 arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr __u32 arch = AUDIT_ARCH_AARCH64;
#else
    constexpr __u32 arch = 0;
    if (!arch) return false;
#endif
    // A call from another architecture kills the process, since syscall numbers differ between
    // them. For renameat2, args[4] is the flags: zero jumps to ALLOW, anything else returns
    // EINVAL. Any other syscall takes the false jump of 3 to ALLOW.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // No-new-privs must be set before a process without CAP_SYS_ADMIN may install a filter.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Becomes a user id the system has no name for (no passwd entry), as under a container's numeric user.
bool becomeUnnamedUser() {
    for (uid_t id = 4242; id < 4242 + 1000; ++id) {
        // Skips any id that has a passwd entry or a group entry of the same number.
        if (::getpwuid(id) || ::getgrgid(gid_t(id))) continue;
        // Groups and gid change before setuid, because after setuid the process no longer has the
        // right to change them.
        return ::setgroups(0, nullptr) == 0 && ::setgid(gid_t(id)) == 0 && ::setuid(id) == 0;
    }
    // ESRCH gives the child's setup message a reason when all 1000 ids are taken.
    errno = ESRCH;
    return false;
}

constexpr int kFailed = 1;
constexpr int kNoSetup = 2;

// Runs `body` in a forked child after `setup`; its test failures fail the result.
::testing::AssertionResult inChild(bool (*setup)(), const char* what, const std::function<void()>& body) {
    // Flushing before fork keeps buffered output from being written by both processes.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) return ::testing::AssertionFailure() << "fork: " << std::strerror(errno);
    if (pid == 0) {
        if (!setup()) {
            std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno));
            std::fflush(stderr);
            ::_exit(kNoSetup);
        }
        const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
        // Only parts the body adds count, so failures recorded before the fork do not fail the
        // child.
        const int before = result->total_part_count();
        body();
        bool failed = false;
        for (int i = before; i < result->total_part_count(); ++i)
            failed = failed || result->GetTestPartResult(i).failed();
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(failed ? kFailed : 0);
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
    if (WIFEXITED(status) && WEXITSTATUS(status) == kFailed)
        return ::testing::AssertionFailure() << "the check " << what << " failed (see above)";
    if (WIFEXITED(status)) return ::testing::AssertionFailure() << "could not set the child up: " << what;
    return ::testing::AssertionFailure() << "the child " << what << " ended by signal " << WTERMSIG(status);
}

} // namespace

::testing::AssertionResult withoutFilePrivileges(const std::function<void()>& body) {
    return inChild(dropFileCapabilities, "without file privileges", body);
}

::testing::AssertionResult withoutLeaseRights(const std::function<void()>& body) {
    return inChild(dropLeaseCapability, "without the right to lease others' files", body);
}

::testing::AssertionResult withoutRenameFlags(const std::function<void()>& body) {
    return inChild(refuseRenameFlags, "without rename flags", body);
}

::testing::AssertionResult asUnnamedUser(const std::function<void()>& body) {
    return inChild(becomeUnnamedUser, "as a user without a name", body);
}
