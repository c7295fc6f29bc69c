// Runs the real program headless in its own temporary home and data folder,
// with standard output and error captured to files.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kvtest {

namespace fs = std::filesystem;

inline fs::path make_temp_dir(const std::string& tag) {
  std::random_device rd;
  fs::path dir = fs::temp_directory_path() / ("kv-app-" + tag + "-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(dir);
  return dir;
}

inline std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class Program {
 public:
  // env: variables to set (an empty optional removes the variable);
  // launcher: a command that is given the program's path as its last
  // argument and runs it (empty: the program is started itself).
  Program(const fs::path& home, std::map<std::string, std::optional<std::string>> env = {},
          fs::path program = KIVROTAN_PROGRAM, std::vector<std::string> launcher = {})
      : home_(home) {
    static int counter = 0;
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++counter);
    out_ = home / ("stdout-" + tag + ".txt");
    err_ = home / ("stderr-" + tag + ".txt");

    std::map<std::string, std::optional<std::string>> vars;
    for (char** e = environ; *e; ++e) {
      std::string kv(*e);
      auto eq = kv.find('=');
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    vars["HOME"] = home.string();
    vars["XDG_DATA_HOME"] = (home / "data").string();
    vars["KIVROTAN_HEADLESS"] = "1";
    vars["KIVROTAN_DESKTOP_URL"] = std::nullopt;
    vars["KIVROTAN_LEGACY_SYNC"] = std::nullopt;
    for (auto& [k, v] : env) vars[k] = v;
    std::vector<std::string> strings;
    for (auto& [k, v] : vars)
      if (v) strings.push_back(k + "=" + *v);
    std::vector<char*> envp;
    for (auto& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Nothing of the test's own reaches the program: what it holds, it opened.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<std::string> words = std::move(launcher);
    words.push_back(program.string());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }

  ~Program() {
    if (pid_ > 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  std::string out() const { return read_text(out_); }
  std::string err() const { return read_text(err_); }

  // The port from the "http://127.0.0.1:<port>" line, once the program
  // listens; 0 when it ended or did not get there in time.
  int wait_for_port(int timeout_ms = 60000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string text = out();
      auto at = text.find("Servidor local: http://127.0.0.1:");
      if (at != std::string::npos) {
        auto start = at + std::string("Servidor local: http://127.0.0.1:").size();
        auto end = text.find('\n', start);
        if (end != std::string::npos) return std::stoi(text.substr(start, end - start));
      }
      if (poll_exit()) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }

  // The exit status once the program ended, waiting up to timeout_ms;
  // -1 when it is still running, 128+N for a signal.
  int wait_exit(int timeout_ms = 30000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!poll_exit()) {
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return *exit_code_;
  }

  void signal(int sig) {
    if (pid_ > 0 && !exit_code_) ::kill(pid_, sig);
  }

 private:
  bool poll_exit() {
    if (exit_code_) return true;
    if (pid_ <= 0) {
      exit_code_ = -2;
      return true;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    return false;
  }

  fs::path home_, out_, err_;
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

}  // namespace kvtest
