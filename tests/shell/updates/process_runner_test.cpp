#include <gtest/gtest.h>

#include "shell/updates/process_runner.h"
#include "support/inheritable_descriptors.h"

namespace kv {
namespace {

// The installer's helpers (tar) get none of the program's descriptors, such
// as the local server's listening socket, which Asio opens without
// close-on-exec: only 0, 1 and 2.
TEST(ProcessRunner, AHelperInheritsOnlyItsStandardDescriptors) {
  testing::InheritableDescriptors held;
  ASSERT_TRUE(held.ok());
  auto ran = run_process(testing::kListOwnDescriptors);
  ASSERT_TRUE(ran.ok()) << ran.error().message;
  EXPECT_EQ(ran->exit_code, 0) << ran->err;
  EXPECT_EQ(ran->out, "0\n1\n2\n");
}

}  // namespace
}  // namespace kv
