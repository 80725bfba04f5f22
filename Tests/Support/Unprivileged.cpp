#include "Unprivileged.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool dropFileCapabilities() {
    // Out of the bounding set too: a program the body starts would otherwise get them back on exec.
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        const __u32 bit = CAP_TO_MASK(cap);
        data[CAP_TO_INDEX(cap)].effective &= ~bit;
        data[CAP_TO_INDEX(cap)].permitted &= ~bit;
        data[CAP_TO_INDEX(cap)].inheritable &= ~bit;
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

constexpr int kFailed = 1;
constexpr int kNoDrop = 2;

} // namespace

::testing::AssertionResult withoutFilePrivileges(const std::function<void()>& body) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) return ::testing::AssertionFailure() << "fork: " << std::strerror(errno);
    if (pid == 0) {
        if (!dropFileCapabilities()) {
            std::fprintf(stderr, "capset: %s\n", std::strerror(errno));
            std::fflush(stderr);
            ::_exit(kNoDrop);
        }
        const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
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
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
    if (WIFEXITED(status) && WEXITSTATUS(status) == kFailed)
        return ::testing::AssertionFailure() << "the check without file privileges failed (see above)";
    if (WIFEXITED(status))
        return ::testing::AssertionFailure() << "could not give up the file capabilities";
    return ::testing::AssertionFailure() << "the unprivileged child ended by signal " << WTERMSIG(status);
}
