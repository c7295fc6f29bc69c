/*
 * Checks restart_program, which replaces the running process with another program. On success the
 * caller becomes that program and never returns, so each case forks, lets only the child call it,
 * and has the parent judge the child's exit status. The first case checks that the test binary's
 * own arguments are carried over and that an open descriptor is not inherited. The second checks
 * that a missing program gives back an error result.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "shell/updates/bundle_installer.h"
#include "shell/updates/minisign_tool.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Splits /proc/self/cmdline on its NUL separators. For "a\0b\0" the pieces are "a" (0..1) and "b"
// (2..3), after which start reaches the size and the loop ends.
std::vector<std::string> own_arguments() {
  auto all = test::read_file("/proc/self/cmdline");
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// A child process restarts into a script that reports its arguments and
// whether a descriptor the child held open was inherited.
TEST(RestartProgramTest, ExecsTheProgramWithTheSameArgumentsAndNoInheritedDescriptors) {
  fs::path dir = test::make_temp_dir("restart");
  fs::path report = dir / "report";
  fs::path script = dir / "kivrotan";
  test::write_file(script, "#!/bin/sh\n"
                           "if [ -e /proc/$$/fd/50 ]; then echo herdado; else echo limpo; fi > '" +
                               report.string() + "'\n"
                               "for a in \"$@\"; do echo \"$a\"; done >> '" +
                               report.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // Reaching the _exit(99) below means restart_program returned instead of replacing the process,
  // so the parent sees 99 rather than the script's 0.
  if (pid == 0) {
    int fd = ::open("/dev/null", O_RDONLY);  // no close-on-exec
    ::dup2(fd, 50);
    (void)restart_program(script);
    ::_exit(99);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::string expected = "limpo\n";
  auto args = own_arguments();
  // Index 0 is skipped because the script prints only "$@", which leaves out its own name.
  for (std::size_t i = 1; i < args.size(); ++i) expected += args[i] + "\n";
  EXPECT_EQ(test::read_file(report), expected);
  fs::remove_all(dir);
}

TEST(RestartProgramTest, MissingProgramIsReportedNotFatal) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto r = restart_program("/nonexistent/kivrotan");
    ::_exit(!r.ok() && !r.error().message.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kv
