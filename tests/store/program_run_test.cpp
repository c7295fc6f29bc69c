// A run of the program holds its lock for as long as its process lives, and
// no longer: however the process ends, and also once it becomes another
// program. Every process tells a run that goes on from one that has ended,
// and the files of ended runs are cleared away.
#include "store/program_run.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "store/temp_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The run file names in the data folder's runs folder.
std::vector<std::string> run_files(const fs::path& data_dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(data_dir / kProgramRunsFolder, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool ended(const fs::path& data_dir, const std::string& id) {
  auto gone = program_run_ended(data_dir, id);
  EXPECT_TRUE(gone.ok()) << gone.error().message;
  return gone.ok() && *gone;
}

// Whether the run has ended within a few seconds.
bool ends_soon(const fs::path& data_dir, const std::string& id) {
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(10ms))
    if (ended(data_dir, id)) return true;
  return false;
}

TEST(ProgramRun, ARunEndsWithItsProcessHoweverItEndsAndWhenItBecomesAnotherProgram) {
  enum class End { Killed, Exits, Execs };
  struct Case {
    const char* name;
    End end;
  } cases[] = {{"killed", End::Killed}, {"exits", End::Exits}, {"becomes another program", End::Execs}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kv::testing::TempDir dir;
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto run = begin_program_run(dir.path());
      const std::string id = run ? *run : std::string();
      [[maybe_unused]] auto n = ::write(pipe_fds[1], id.data(), id.size());
      ::close(pipe_fds[1]);
      if (c.end == End::Exits) ::_exit(0);
      if (c.end == End::Execs) ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
      for (;;) ::pause();
    }
    ::close(pipe_fds[1]);
    char buffer[64] = {};
    pollfd ready{pipe_fds[0], POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 10000), 1);
    const std::string id(buffer, static_cast<std::size_t>(std::max<ssize_t>(0, ::read(pipe_fds[0], buffer, sizeof buffer))));
    ::close(pipe_fds[0]);
    ASSERT_EQ(id.size(), 36u) << "the child began no run";

    if (c.end == End::Killed) {
      EXPECT_FALSE(ended(dir.path(), id)) << "a live run";
      forget_ended_program_runs(dir.path());
      EXPECT_EQ(run_files(dir.path()), std::vector<std::string>{id + ".lock"}) << "a live run keeps its file";
      ::kill(child, SIGKILL);
    }
    EXPECT_TRUE(ends_soon(dir.path(), id));
    EXPECT_TRUE(run_files(dir.path()).empty()) << "the ended run's file is removed";
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
  }
}

TEST(ProgramRun, ThisProcesssRunGoesOnAndOnlyEndedRunsAreCleared) {
  kv::testing::TempDir dir;
  auto run = begin_program_run(dir.path());
  ASSERT_TRUE(run.ok()) << run.error().message;
  EXPECT_EQ(program_run_id(), *run);
  EXPECT_FALSE(ended(dir.path(), *run));

  // Files no process holds: a run that ended before its file was cleared,
  // and one that ended while it was being put in place.
  std::ofstream(dir.path() / kProgramRunsFolder / "0b7e2a5c-ended.lock") << "";
  std::ofstream(dir.path() / kProgramRunsFolder / "4d1c9f3a-unplaced.lock.new") << "";
  forget_ended_program_runs(dir.path());
  EXPECT_EQ(run_files(dir.path()), std::vector<std::string>{*run + ".lock"});
  EXPECT_TRUE(ended(dir.path(), "0b7e2a5c-ended")) << "a run without its file has ended";

  // A second run of the same process replaces the first.
  auto second = begin_program_run(dir.path());
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_NE(*second, *run);
  EXPECT_EQ(program_run_id(), *second);
  EXPECT_TRUE(ended(dir.path(), *run));
  EXPECT_FALSE(ended(dir.path(), *second));

  // What is no run id names no file of the folder.
  for (const char* bad : {"", "../x", ".lock", "a/b"}) EXPECT_FALSE(program_run_ended(dir.path(), bad).ok()) << bad;
  EXPECT_FALSE(program_run_ended("", *second).ok());
}

// What else may lie in the runs folder under a run file's name, a FIFO or a
// folder, is no run's file: clearing the folder and asking after the run it
// names neither waits on it nor removes it, and that run has no file, so it
// has ended. Asked in a child process, so that a wait shows as a failure.
TEST(ProgramRun, EntriesThatAreNoRunFilesHoldNothingUpAndAreLeftAlone) {
  kv::testing::TempDir dir;
  const fs::path runs = dir.path() / kProgramRunsFolder;
  ASSERT_TRUE(fs::create_directory(runs));
  ASSERT_EQ(::mkfifo((runs / "5f0c1e2d-fifo.lock").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((runs / "6a2b3c4d-fifo.lock.new").c_str(), 0600), 0);
  ASSERT_TRUE(fs::create_directory(runs / "7e8f9a0b-folder.lock"));

  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    forget_ended_program_runs(dir.path());
    std::string told;
    for (const char* id : {"5f0c1e2d-fifo", "7e8f9a0b-folder"}) {
      auto gone = program_run_ended(dir.path(), id);
      told += !gone ? 'E' : *gone ? 'Y' : 'N';
    }
    [[maybe_unused]] auto n = ::write(pipe_fds[1], told.data(), told.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  char buffer[8] = {};
  pollfd ready{pipe_fds[0], POLLIN, 0};
  const bool answered = ::poll(&ready, 1, 5000) == 1;
  ::kill(child, SIGKILL);
  const std::string told(buffer, static_cast<std::size_t>(std::max<ssize_t>(0, ::read(pipe_fds[0], buffer, sizeof buffer))));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(answered) << "waited on an entry that is no run file";
  EXPECT_EQ(told, "YY") << "the runs they name have no file (E: could not tell, N: going on)";
  EXPECT_EQ(run_files(dir.path()),
            (std::vector<std::string>{"5f0c1e2d-fifo.lock", "6a2b3c4d-fifo.lock.new", "7e8f9a0b-folder.lock"}));
}

// A data folder whose runs folder cannot be made: the run is not begun, and
// the reason is given in the user's words, with the path it concerns.
TEST(ProgramRun, ARunThatCannotBeBegunSaysWhyInTheUsersWords) {
  kv::testing::TempDir dir;
  std::ofstream(dir.path() / kProgramRunsFolder) << "not a folder";
  auto run = begin_program_run(dir.path());
  ASSERT_FALSE(run.ok());
  const std::string& message = run.error().message;
  EXPECT_NE(message.find((dir.path() / kProgramRunsFolder).string()), std::string::npos) << message;
  EXPECT_NE(message.find(": um componente do caminho não é uma pasta"), std::string::npos) << message;
  EXPECT_EQ(message.find("directory"), std::string::npos) << message;
}

}  // namespace
}  // namespace kv
