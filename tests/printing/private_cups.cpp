/*
 * Runs a throwaway CUPS scheduler for the printing tests, built entirely inside a fresh temporary
 * folder and reached through a local socket there. The constructor writes configuration, a capture
 * backend, a driver description and three queues. It then starts cupsd in the foreground and waits
 * until lpstat lists the Captura queue; any failure stores a message in error_ and returns early.
 * Later calls reach the server either by setting CUPS_SERVER for child programs or by connecting
 * with the CUPS client library. Jobs sent to a capture queue surface as numbered PDF files in the
 * jobs folder. The destructor stops the scheduler, clears CUPS_SERVER and removes the folder.
 */
#include "private_cups.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "printing/child_process.h"

extern char** environ;

namespace kv::printing::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Installed locations. The helpers are linked into the private server folder rather than copied.
constexpr const char* kCupsd = "/usr/sbin/cupsd";
constexpr const char* kCupsDaemonHelpers = "/usr/lib/cups/daemon";

// Replaces any earlier file, then sets the mode explicitly so the umask does not decide it.
void write_file(const fs::path& path, const std::string& text, fs::perms mode) {
  std::ofstream(path) << text;
  fs::permissions(path, mode);
}

constexpr auto kDirMode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;  // 0755
constexpr auto kFileMode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read;  // 0644

fs::path make_dir(const fs::path& path) {
  fs::create_directories(path);
  fs::permissions(path, kDirMode);
  return path;
}

// lpstat through the same client library the runner uses.
bool queue_listed(const std::string& server) {
  ::setenv("CUPS_SERVER", server.c_str(), 1);
  ChildLimits limits;
  limits.deadline = 5s;
  // Ready means lpstat exited 0 within 5 s and printed the Captura queue.
  auto run = run_child({"/usr/bin/lpstat", "-v"}, "", limits);
  return run.kind == ChildOutcome::Kind::Exited && run.exit_code == 0 &&
         run.out.find("Captura") != std::string::npos;
}

}  // namespace

PrivateCups::PrivateCups() {
  // mkdtemp rewrites the six X's in place, so pattern becomes the new folder's path.
  std::string pattern = (fs::temp_directory_path() / "kv-cups-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    error_ = "mkdtemp falhou";
    return;
  }
  dir_ = pattern;
  // Checked after dir_ is set, so the destructor still removes the folder when cupsd is absent.
  if (::access(kCupsd, X_OK) != 0) {
    error_ = std::string(kCupsd) + " não está instalado (scripts/install-deps.sh)";
    return;
  }
  // A Unix socket path, used both as the Listen address and as CUPS_SERVER for clients.
  server_ = (dir_ / "cups.sock").string();

  fs::path root = make_dir(dir_ / "etc");
  fs::path bin = make_dir(dir_ / "lib");
  fs::path backend = make_dir(bin / "backend");
  // Backends are private to this folder, while the scheduler's own helpers come from the system
  // through this link.
  fs::create_directory_symlink(kCupsDaemonHelpers, bin / "daemon");
  fs::path out = make_dir(dir_ / "jobs");
  for (const char* d : {"spool", "cache", "state", "tmp", "log"}) make_dir(dir_ / d);

  // The capture backend: the job's file (or its standard input) becomes
  // job-N.pdf in the folder named by the device URI, renamed into place
  // when whole. Without arguments it lists no devices.
  write_file(backend / "capture",
             "#!/bin/sh\n"
             "[ $# -eq 0 ] && exit 0\n"
             "dir=\"${DEVICE_URI#capture:}\"\n"
             "if [ -n \"$6\" ]; then cat \"$6\" > \"$dir/job-$1.part\"; else cat > \"$dir/job-$1.part\"; fi || exit 1\n"
             "mv \"$dir/job-$1.part\" \"$dir/job-$1.pdf\"\n",
             fs::perms::owner_all);  // 0700: run as the scheduler's own user
  // Points the root, spool, cache, state, temp, log and printcap locations into the temporary
  // folder, so the scheduler writes nothing outside it.
  write_file(root / "cups-files.conf",
             "ServerRoot " + root.string() + "\nServerBin " + bin.string() + "\nRequestRoot " +
                 (dir_ / "spool").string() + "\nCacheDir " + (dir_ / "cache").string() + "\nStateDir " +
                 (dir_ / "state").string() + "\nTempDir " + (dir_ / "tmp").string() + "\nErrorLog " +
                 (dir_ / "log" / "error_log").string() + "\nAccessLog " + (dir_ / "log" / "access_log").string() +
                 "\nPageLog " + (dir_ / "log" / "page_log").string() + "\nPrintcap " + (dir_ / "printcap").string() + "\nSystemGroup root\nFileDevice No\n",
             kFileMode);
  // Listens only on the private socket. MaxJobs 0 lifts the job limit, and PreserveJobFiles No
  // drops spooled files once printed.
  write_file(root / "cupsd.conf",
             "Listen " + server_ +
                 "\nLogLevel info\nBrowsing No\nWebInterface No\nMaxJobs 0\nPreserveJobFiles No\n"
                 "<Location />\n  Order allow,deny\n  Allow from 127.0.0.1\n</Location>\n",
             kFileMode);
  // "Bobina" has a driver description: an 80 mm roll by default, of which
  // 4 mm on each side cannot be printed. It is never given a job.
  make_dir(root / "ppd");
  // 226.77 by 283.46 points is 80 by 100 mm. The imageable area runs from 11.34 points (4 mm) to
  // 215.43, that is 226.77 - 11.34.
  write_file(root / "ppd" / "Bobina.ppd",
             "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
             "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n*PCFileName: \"BOBINA.PPD\"\n"
             "*Manufacturer: \"Teste\"\n*Product: \"(Bobina)\"\n*ModelName: \"Bobina\"\n"
             "*ShortNickName: \"Bobina\"\n*NickName: \"Bobina\"\n*PSVersion: \"(3010.000) 0\"\n"
             "*ColorDevice: False\n*DefaultColorSpace: Gray\n"
             "*cupsFilter2: \"application/pdf application/pdf 0 -\"\n"
             "*OpenUI *PageSize/Media Size: PickOne\n*DefaultPageSize: Roll80\n"
             "*PageSize Roll80/80 mm: \"<</PageSize[226.77 283.46]>>setpagedevice\"\n*CloseUI: *PageSize\n"
             "*OpenUI *PageRegion: PickOne\n*DefaultPageRegion: Roll80\n"
             "*PageRegion Roll80/80 mm: \"<</PageSize[226.77 283.46]>>setpagedevice\"\n*CloseUI: *PageRegion\n"
             "*DefaultImageableArea: Roll80\n*ImageableArea Roll80/80 mm: \"11.34 0 215.43 283.46\"\n"
             "*DefaultPaperDimension: Roll80\n*PaperDimension Roll80/80 mm: \"226.77 283.46\"\n",
             kFileMode);
  // A raw queue (no driver): the PDF reaches the backend as it was sent.
  // "Arquivo" writes to a file and must never be offered for tickets.
  write_file(root / "printers.conf",
             "<Printer Captura>\nDeviceURI capture:" + out.string() +
                 "\nState Idle\nAccepting Yes\n</Printer>\n"
                 "<Printer Bobina>\nDeviceURI capture:" + out.string() +
                 "\nState Idle\nAccepting Yes\n</Printer>\n"
                 "<Printer Arquivo>\nDeviceURI file:///dev/null\nState Idle\nAccepting Yes\n</Printer>\n",
             fs::perms::owner_read | fs::perms::owner_write);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = (dir_ / "log" / "cupsd.out").string();
  // Input comes from /dev/null, and both outputs go to cupsd.out, which log_tail reads.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const std::string conf = (root / "cupsd.conf").string(), files = (root / "cups-files.conf").string();
  // -f keeps cupsd in the foreground, so pid_ is the scheduler itself and can be signalled and
  // reaped. -c and -s name the two config files.
  std::vector<char*> argv{const_cast<char*>(kCupsd), const_cast<char*>("-f"), const_cast<char*>("-c"),
                          const_cast<char*>(conf.c_str()), const_cast<char*>("-s"), const_cast<char*>(files.c_str()),
                          nullptr};
  int e = ::posix_spawn(&pid_, kCupsd, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0) {
    pid_ = -1;
    error_ = "cupsd não iniciou";
    return;
  }
  // Polls every 100 ms for up to 20 s. If the child is reaped, cupsd ended while starting and pid_
  // is cleared. On a timeout pid_ stays set, so the destructor still stops it.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!queue_listed(server_)) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "cupsd terminou ao iniciar";
      return;
    }
    if (std::chrono::steady_clock::now() > until) {
      error_ = "cupsd não respondeu em 20 s";
      return;
    }
    std::this_thread::sleep_for(100ms);
  }
}

// SIGTERM first, then up to 10 s of polling before SIGKILL and a blocking wait. A started
// scheduler is therefore reaped before its folder is removed.
PrivateCups::~PrivateCups() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + 10s;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  ::unsetenv("CUPS_SERVER");
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

// An empty string means success. Otherwise the text names the program and carries the system error
// and both outputs.
std::string PrivateCups::admin(const std::vector<std::string>& argv) const {
  ::setenv("CUPS_SERVER", server_.c_str(), 1);
  ChildLimits limits;
  limits.deadline = 20s;
  auto run = run_child(argv, "", limits);
  if (run.kind == ChildOutcome::Kind::Exited && run.exit_code == 0) return "";
  return argv[0] + " falhou: " + run.system_error + run.out + run.err;
}

std::string PrivateCups::add_capture_queue(const std::string& name) const {
  // -E enables the queue and makes it accept jobs; it shares the jobs folder through the capture
  // backend.
  return admin({"/usr/sbin/lpadmin", "-p", name, "-v", "capture:" + (dir_ / "jobs").string(), "-E"});
}

std::vector<int> PrivateCups::job_states() const {
  std::vector<int> states;
  // Port 0 with a socket path, no encryption, blocking, and a 5000 ms timeout. Without a
  // connection the list is empty.
  http_t* http = httpConnect2(server_.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
  if (!http) return states;
  cups_job_t* jobs = nullptr;
  // CUPS_WHICHJOBS_ALL includes finished jobs as well as active ones.
  const int count = cupsGetJobs2(http, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
  std::vector<std::pair<int, int>> by_id;
  for (int i = 0; i < count; ++i) by_id.emplace_back(jobs[i].id, jobs[i].state);
  cupsFreeJobs(count, jobs);
  httpClose(http);
  // Asking took the client settings of the moment; later calls of this
  // thread read them afresh (CUPS_SERVER may name another server by then).
  cupsSetServer(nullptr);
  // Pairs sort by id first, so states come out in job-id order.
  std::sort(by_id.begin(), by_id.end());
  for (const auto& [id, state] : by_id) states.push_back(state);
  return states;
}

// Releases each held job by its URI, then polls every 50 ms for up to 20 s. It stops once every
// state is canceled or later, and returns the last states seen either way.
std::vector<int> PrivateCups::release_held_jobs_and_settle() const {
  if (http_t* http = httpConnect2(server_.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr)) {
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(http, &jobs, nullptr, 0, CUPS_WHICHJOBS_ACTIVE);
    for (int i = 0; i < count; ++i) {
      if (jobs[i].state != IPP_JSTATE_HELD) continue;
      ipp_t* request = ippNewRequest(IPP_OP_RELEASE_JOB);
      const std::string uri = "ipp://localhost/jobs/" + std::to_string(jobs[i].id);
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
      // The response is deleted at once; only the release's effect matters here.
      ippDelete(cupsDoRequest(http, request, "/jobs/"));
    }
    cupsFreeJobs(count, jobs);
    httpClose(http);
    cupsSetServer(nullptr);
  }
  std::vector<int> states = job_states();
  for (auto until = std::chrono::steady_clock::now() + 20s;
       std::any_of(states.begin(), states.end(), [](int state) { return state < IPP_JSTATE_CANCELED; }) &&
       std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(50ms))
    states = job_states();
  return states;
}

std::vector<fs::path> PrivateCups::captured() const {
  std::vector<fs::path> jobs;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir_ / "jobs", ec))
    if (entry.path().extension() == ".pdf") jobs.push_back(entry.path());
  std::sort(jobs.begin(), jobs.end(), [](const fs::path& a, const fs::path& b) {
    // substr(4) drops "job-" and stoi reads N, so job-10 sorts after job-9, not by text.
    return std::stoi(a.stem().string().substr(4)) < std::stoi(b.stem().string().substr(4));
  });
  return jobs;
}

// Returns whatever exists when 20 s pass, even if fewer than count.
std::vector<fs::path> PrivateCups::wait_for_captured(std::size_t count) const {
  std::vector<fs::path> jobs = captured();
  for (auto until = std::chrono::steady_clock::now() + 20s; jobs.size() < count && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(50ms))
    jobs = captured();
  return jobs;
}

std::string PrivateCups::log_tail() const {
  std::ifstream in(dir_ / "log" / "error_log");
  std::stringstream all;
  all << in.rdbuf() << std::ifstream(dir_ / "log" / "cupsd.out").rdbuf();
  std::string text = all.str();
  // The last 4000 bytes of the error log followed by cupsd's own output.
  return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
}

// Unset on destruction rather than restored to any earlier value.
CupsServerVariable::CupsServerVariable(const std::string& server) { ::setenv("CUPS_SERVER", server.c_str(), 1); }
CupsServerVariable::~CupsServerVariable() { ::unsetenv("CUPS_SERVER"); }

std::string pdf_text(const fs::path& pdf) {
  ChildLimits limits;
  limits.deadline = 20s;
  auto run = run_child({"/usr/bin/pdftotext", "-enc", "UTF-8", pdf.string(), "-"}, "", limits);
  // On failure, a marker plus pdftotext's error output is returned instead of text.
  return run.kind == ChildOutcome::Kind::Exited && run.exit_code == 0 ? run.out : "pdftotext falhou: " + run.err;
}

}  // namespace kv::printing::testing
