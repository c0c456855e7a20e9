#include "tests/reliability/update_harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "archive/archive_access.h"
#include "archive/archive.h"
#include "archive/directory.h"
#include "archive/extraction.h"
#include "platform/dos.h"
#include "tests/archive/lzhuf_sample_text.h"
#include "tests/common/archive_bytes.h"
#include "tests/common/archive_reading.h"

extern char** environ;

namespace velm::reliability {

namespace fs = std::filesystem;

// --- Host files --------------------------------------------------------------


ScratchRoot::ScratchRoot() {
  std::random_device rd;
  const fs::path p = fs::temp_directory_path() /
                     ("velm-rely-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  fs::create_directories(p);
  path_ = fs::canonical(p).string();
}

ScratchRoot::~ScratchRoot() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::vector<std::string> EntryNames(const std::string& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string name = fs::relative(e.path(), dir).string();
    if (e.is_directory()) name += '/';
    out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// --- The library and its payload ----------------------------------------------

namespace {

std::string TextOf(std::size_t length, std::uint32_t seed) {
  std::string body = testing::PascalLikeText(length, seed);
  body.resize(length);
  return body + '\x1a';
}

std::string MemberName(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d.PAS", n);
  return buf;
}


}  // namespace

LibraryPlan MakeLibraryPlan() {
  LibraryPlan plan;
  plan.titles = {{"CRC.VLM", "16/32 BIT CRC ROUTINES"},
                 {"SORTING.VLM", "SORTING ROUTINES"},
                 {"MISC.VLM", "ANYTHING NOT OTHERWISE CLASSIFIED"},
                 {"CMDLINE.VLM", "COMMAND LINE ROUTINES"},
                 {"FILES.VLM", "FILE HANDLING ROUTINES"},
                 {"STRINGS.VLM", "STRING HANDLING ROUTINES"},
                 {"DATETIME.VLM", "DATE & TIME ROUTINES"},
                 {"CRT.VLM", "CRT ROUTINES"}};
  // Each library archive: topic, its name on disk, how many snippets, and
  // the withdrawn keys it holds (placed among the others).
  struct Layout {
    const char* topic;
    const char* hostName;
    int count;
    std::vector<std::uint32_t> withdrawn;
  };
  const Layout layouts[] = {
      {"CRC.VLM", "CRC.VLM", 6, {0xAFACF224}},
      {"SORTING.VLM", "SORTING.VLM", 9, {0xEE2ECC1E, 0x65882E33, 0xF42A778A}},
      {"MISC.VLM", "MISC.VLM", 2, {0xEAC4C320, 0xCB18005D}},  // nothing else
      {"CMDLINE.VLM", "CMDLINE.VLM", 5, {0x11844F9E, 0xDE4433E7}},
      {"FILES.VLM", "FILES.VLM", 14, {}},
      {"STRINGS.VLM", "strings.vlm", 7, {}},
      {"DATETIME.VLM", "DATETIME.VLM", 4, {0x3CCC6C91}},
  };
  std::uint32_t seed = 1;
  std::set<std::uint32_t> withdrawnKeys;
  for (const Layout& l : layouts) {
    TopicArchive a{l.topic, l.hostName, {}};
    for (int i = 1; i <= l.count; ++i) {
      SnippetSpec s;
      s.category = l.topic;
      s.member = MemberName(i);
      s.subject = std::string("Library snippet ") + std::to_string(seed);
      // Mostly short texts, some spanning several 4096-byte blocks.
      s.text = TextOf(seed % 5 == 0 ? 9000 + seed * 13 : 500 + (seed * 389) % 2500, seed);
      s.key = testing::KeyOf(s.text);
      a.snippets.push_back(s);
      ++seed;
    }
    // Give the withdrawn keys to every other snippet (all of them where
    // the archive holds nothing else).
    std::size_t w = 0;
    for (std::size_t i = 0; i < a.snippets.size() && w < l.withdrawn.size(); ++i) {
      if (l.count == static_cast<int>(l.withdrawn.size()) || i % 2 == 1) {
        a.snippets[i].key = l.withdrawn[w];
        withdrawnKeys.insert(l.withdrawn[w]);
        ++w;
      }
    }
    plan.archives.push_back(a);
  }
  for (const TopicArchive& a : plan.archives) {
    for (const SnippetSpec& s : a.snippets) {
      if (withdrawnKeys.count(s.Key()) == 0) plan.expected[a.topic].insert({s.Key(), s.text});
    }
  }
  // The payload: new snippets for existing topics, for the emptied MISC and
  // for the missing CRT, mixed with copies of snippets already present.
  const char* const newTopics[] = {"FILES.VLM", "STRINGS.VLM", "SORTING.VLM", "MISC.VLM",
                                   "CRT.VLM",   "CRC.VLM",     "FILES.VLM",   "CRT.VLM"};
  int member = 1;
  for (int round = 0; round < 3; ++round) {
    for (const char* topic : newTopics) {
      SnippetSpec s;
      s.category = topic;
      s.member = MemberName(member++);
      s.subject = "Update snippet " + std::to_string(seed);
      s.text = TextOf(seed % 7 == 0 ? 7000 + seed * 11 : 400 + (seed * 557) % 3000, seed);
      s.key = testing::KeyOf(s.text);
      plan.payload.push_back(s);
      plan.expected[topic].insert({s.Key(), s.text});
      ++seed;
    }
    // A snippet the library holds already, under another member name.
    const std::size_t holders[] = {4, 5, 3};  // FILES, STRINGS, CMDLINE
    SnippetSpec copy = plan.archives[holders[round]].snippets[static_cast<std::size_t>(round) * 2];
    copy.member = MemberName(member++);
    copy.subject = "Already there";
    plan.payload.push_back(copy);
  }
  return plan;
}

void WriteLibrary(const LibraryPlan& plan, const std::string& libDir) {
  for (const TopicArchive& a : plan.archives) {
    WriteHostFile(libDir + "/" + a.hostName, testing::ArchiveBytes(a.snippets, plan.titles.at(a.topic)));
  }
}

std::string PayloadBytes(const std::vector<SnippetSpec>& payload) { return testing::ArchiveBytes(payload, "UPDATE"); }

void MakeUpdateProgram(const std::string& payload, const std::string& path) {
  const char* bin = std::getenv("VELM_BIN_DIR");
  const std::string updater = std::string(bin != nullptr ? bin : VELM_BIN_DIR) + "/velmupd";
  // A new file renamed over the old one: a program that has just ended can
  // keep its file busy a moment after its end is reported, and writing it
  // in place would then fail and leave the last program in place.
  const std::string fresh = path + ".new";
  WriteHostFile(fresh, ReadHostFile(updater) + payload);
  ::chmod(fresh.c_str(), 0755);
  fs::rename(fresh, path);
}

// --- Running the update --------------------------------------------------------

namespace {

struct TracedCall {
  long number;
  const char* name;
};

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
// Calls that change a file or a directory, always stopped.
const TracedCall kAlwaysTraced[] = {
    {SYS_write, "write"},         {SYS_pwrite64, "pwrite64"},   {SYS_writev, "writev"},
    {SYS_pwritev, "pwritev"},     {SYS_rename, "rename"},       {SYS_renameat, "renameat"},
    {SYS_renameat2, "renameat2"}, {SYS_link, "link"},           {SYS_linkat, "linkat"},
    {SYS_unlink, "unlink"},       {SYS_unlinkat, "unlinkat"},   {SYS_truncate, "truncate"},
    {SYS_ftruncate, "ftruncate"}, {SYS_mkdir, "mkdir"},         {SYS_mkdirat, "mkdirat"},
    {SYS_rmdir, "rmdir"},         {SYS_creat, "creat"},         {SYS_fallocate, "fallocate"},
    {SYS_symlink, "symlink"},     {SYS_symlinkat, "symlinkat"}, {SYS_copy_file_range, "copy_file_range"},
};
// Calls that make written data or directory entries durable, stopped only
// for a watcher of the run's calls.
const TracedCall kSyncCalls[] = {
    {SYS_fsync, "fsync"},   {SYS_fdatasync, "fdatasync"}, {SYS_sync, "sync"},
    {SYS_syncfs, "syncfs"}, {SYS_sync_file_range, "sync_file_range"}, {SYS_msync, "msync"},
};
#endif

const char* CallName(long nr) {
#if defined(__x86_64__)
  for (const TracedCall& c : kAlwaysTraced) {
    if (c.number == nr) return c.name;
  }
  for (const TracedCall& c : kSyncCalls) {
    if (c.number == nr) return c.name;
  }
  if (nr == SYS_openat) return "openat";
  if (nr == SYS_open) return "open";
#endif
  return "?";
}

// The filter the child installs before it starts the program: stop at the
// calls above (the syncs too when asked), and at opens that create or
// truncate; let everything else run without a stop.
std::vector<sock_filter> TraceFilter(bool syncs = false) {
  std::vector<sock_filter> f;
#if defined(__x86_64__)
  std::vector<TracedCall> traced(std::begin(kAlwaysTraced), std::end(kAlwaysTraced));
  if (syncs) traced.insert(traced.end(), std::begin(kSyncCalls), std::end(kSyncCalls));
  const std::size_t n = traced.size();
  // Layout: 0 load arch; 1 arch test; 2 allow; 3 load nr; 4..4+n-1 traced
  // calls; then open/openat with their flags; allow; trace.
  const std::size_t openatAt = 4 + n;
  const std::size_t allowAt = openatAt + 6;
  const std::size_t traceAt = allowAt + 1;
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0));
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = 4 + i;
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(traced[i].number),
                         static_cast<std::uint8_t>(traceAt - at - 1), 0));
  }
  // openatAt + 0: openat? flags in args[2]; + 3: open? flags in args[1].
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 2));
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])));
  f.push_back(BPF_STMT(BPF_JMP | BPF_JA | BPF_K, 2));
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_open, 0, 2));
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])));
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_CREAT | O_TRUNC, 1, 0));
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
  if (f.size() != traceAt + 1) f.clear();
#endif
  return f;
}

// Only system calls between fork and exec: the test may run trials from
// several threads, and another thread may hold the allocator's lock.
bool InstallFilter(const std::vector<sock_filter>& f) {
  if (f.empty()) return false;
  sock_fprog prog{static_cast<unsigned short>(f.size()), const_cast<sock_filter*>(f.data())};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// Everything the child needs, made before the fork.
struct ChildPlan {
  std::vector<std::string> env;
  std::vector<char*> envp;
  std::vector<char*> argv;
  std::vector<sock_filter> filter;

  ChildPlan(const RunSpec& spec, bool traced, bool syncs = false) {
    std::string asan;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string v = *e;
      if (v.starts_with("VELM=") || v.starts_with("TMPDIR=") || v.starts_with("VELM_DRIVES=") ||
          v.starts_with("TERM=") || v.starts_with("VELM_MERGE_BATCH=")) {
        continue;
      }
      if (v.starts_with("ASAN_OPTIONS=")) {
        asan = v.substr(13);
        continue;
      }
      env.push_back(v);
    }
    // The leak checker of a sanitized build cannot work under a tracer; the
    // untraced runs still have it.
    if (traced) asan += std::string(asan.empty() ? "" : ":") + "detect_leaks=0";
    if (!asan.empty()) env.push_back("ASAN_OPTIONS=" + asan);
    env.push_back("VELM=" + spec.library);
    env.push_back("TMPDIR=" + spec.tmpdir);
    env.push_back("TERM=xterm");
    env.insert(env.end(), spec.environment.begin(), spec.environment.end());
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    argv = {const_cast<char*>(spec.program.c_str()), nullptr};
    if (traced) filter = TraceFilter(syncs);
  }
};

// Closes every descriptor above standard error; only calls that are safe
// after a fork in a threaded process.
void CloseInheritedFiles() {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
#endif
  const long last = ::sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < (last > 0 ? last : 1024); ++fd) ::close(static_cast<int>(fd));
}

// In the child after fork: standard input from a pipe holding the input,
// standard output to /dev/null, standard error to errFd; then the program.
// A pipe the tracer holds open (input), else one filled and closed here.
[[noreturn]] void StartChild(const RunSpec& spec, const ChildPlan& plan, int errFd, bool traced, int input = -1) {
  // No controlling terminal either, or the program would draw on the one
  // the tests were started from.
  ::setsid();
  if (input >= 0) {
    ::dup2(input, 0);
  } else {
    int in[2];
    if (::pipe(in) != 0) ::_exit(120);
    const ssize_t put = ::write(in[1], spec.input.data(), spec.input.size());
    if (put != static_cast<ssize_t>(spec.input.size())) ::_exit(121);
    ::close(in[1]);
    ::dup2(in[0], 0);
    ::close(in[0]);
  }
  const int devnull = ::open("/dev/null", O_WRONLY);
  ::dup2(devnull, 1);
  ::dup2(errFd, 2);
  // Other threads of the test open files on their own disks without
  // close-on-exec; a program that kept one open would hold the pages of a
  // file its owner deletes, and fill that disk from afar.
  CloseInheritedFiles();
  if (::chdir(spec.cwd.c_str()) != 0) ::_exit(122);
  if (traced) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(123);
    ::raise(SIGSTOP);
    if (!InstallFilter(plan.filter)) ::_exit(124);
  }
  ::execve(plan.argv[0], plan.argv.data(), plan.envp.data());
  ::_exit(127);
}

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  return out;
}

// Kills a program that has not ended in time.
class Watchdog {
 public:
  Watchdog(pid_t pid, int seconds) : thread_([this, pid, seconds] {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!done_cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
      fired_ = true;
      ::kill(pid, SIGKILL);
    }
  }) {}
  ~Watchdog() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }
  bool Fired() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

// The first line of a sanitizer's report in what a run wrote to standard
// error, or "" when there is none.
std::string SanitizerReport(const std::string& errors) {
  for (const char* mark : {"Sanitizer", "runtime error:"}) {
    const std::size_t at = errors.find(mark);
    if (at == std::string::npos) continue;
    const std::size_t begin = errors.rfind('\n', at);
    const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
    return errors.substr(from, errors.find('\n', at) - from);
  }
  return "";
}

// A sanitizer's report fails the test whatever the test expects of the run.
void CheckForSanitizerReport(const RunSpec& spec, const RunResult& r) {
  const std::string report = SanitizerReport(r.errors);
  if (!report.empty()) ADD_FAILURE() << "the run in " << spec.cwd << " reported: " << report;
}

void Finish(int status, RunResult& r) {
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
}

std::string Readlink(const std::string& link) {
  char buf[4096];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

// A NUL-ended string from the tracee's memory.
std::string PeekString(int memFd, std::uint64_t address) {
  std::string out;
  char buf[256];
  while (out.size() < 8192) {
    const ssize_t n = ::pread(memFd, buf, sizeof buf, static_cast<off_t>(address + out.size()));
    if (n <= 0) break;
    const void* nul = std::memchr(buf, 0, static_cast<std::size_t>(n));
    if (nul != nullptr) {
      out.append(buf, static_cast<std::size_t>(static_cast<const char*>(nul) - buf));
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// The path a call names, made absolute against its directory descriptor.
std::string PathArg(pid_t pid, int memFd, long dirFd, std::uint64_t address) {
  std::string p = PeekString(memFd, address);
  if (!p.empty() && p[0] == '/') return p;
  const std::string base = dirFd == AT_FDCWD ? Readlink("/proc/" + std::to_string(pid) + "/cwd")
                                             : Readlink("/proc/" + std::to_string(pid) + "/fd/" +
                                                        std::to_string(dirFd));
  return base + "/" + p;
}

std::string FdPath(pid_t pid, long fd) {
  return Readlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd));
}

#if defined(__x86_64__)
FileEvent DescribeCall(pid_t pid, int memFd, const user_regs_struct& regs) {
  FileEvent ev;
  ev.number = static_cast<long>(regs.orig_rax);
  ev.name = CallName(ev.number);
  const long a0 = static_cast<long>(regs.rdi), a2 = static_cast<long>(regs.rdx);
  const std::uint64_t p0 = regs.rdi, p1 = regs.rsi, p2 = regs.rdx, p3 = regs.r10;
  switch (ev.number) {
    case SYS_write: case SYS_pwrite64:
      ev.bytes = regs.rdx;
      ev.paths.push_back(FdPath(pid, a0));
      break;
    case SYS_writev: case SYS_pwritev: case SYS_ftruncate: case SYS_fallocate:
    case SYS_fsync: case SYS_fdatasync: case SYS_syncfs: case SYS_sync_file_range:
      ev.paths.push_back(FdPath(pid, a0));
      break;
    case SYS_sync: case SYS_msync:
      break;
    case SYS_copy_file_range:
      ev.paths.push_back(FdPath(pid, a2));
      break;
    case SYS_rename: case SYS_link: case SYS_symlink:
      ev.paths.push_back(PathArg(pid, memFd, AT_FDCWD, p0));
      ev.paths.push_back(PathArg(pid, memFd, AT_FDCWD, p1));
      break;
    case SYS_renameat: case SYS_renameat2: case SYS_linkat:
      ev.paths.push_back(PathArg(pid, memFd, a0, p1));
      ev.paths.push_back(PathArg(pid, memFd, static_cast<long>(regs.rdx), p3));
      break;
    case SYS_symlinkat:
      ev.paths.push_back(PathArg(pid, memFd, static_cast<long>(regs.rsi), p2));
      break;
    case SYS_unlinkat: case SYS_mkdirat: case SYS_openat:
      ev.paths.push_back(PathArg(pid, memFd, a0, p1));
      break;
    default:  // unlink, truncate, mkdir, rmdir, creat, open
      ev.paths.push_back(PathArg(pid, memFd, AT_FDCWD, p0));
      break;
  }
  return ev;
}
#endif

}  // namespace


bool TracingAvailable(std::string& reason) {
#if !defined(__x86_64__)
  reason = "the system-call tracer knows only x86-64";
  return false;
#else
  const std::vector<sock_filter> filter = TraceFilter();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(2);
    ::raise(SIGSTOP);
    ::_exit(InstallFilter(filter) ? 0 : 3);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFSTOPPED(status)) {
    reason = "ptrace is refused here";
    return false;
  }
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESECCOMP | PTRACE_O_EXITKILL));
  ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    reason = "a seccomp filter cannot be installed here";
    return false;
  }
  return true;
#endif
}

RunResult RunUpdate(const RunSpec& spec) {
  RunResult r;
  const ChildPlan plan(spec, false);
  const int errFd = ::memfd_create("velm-stderr", MFD_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid == 0) StartChild(spec, plan, errFd, false);
  int status = 0;
  {
    Watchdog watchdog(pid, spec.timeoutSeconds);
    ::waitpid(pid, &status, 0);
    r.timedOut = watchdog.Fired();
  }
  Finish(status, r);
  r.errors = ReadAll(errFd);
  ::close(errFd);
  CheckForSanitizerReport(spec, r);
  return r;
}

RunResult RunTraced(const RunSpec& spec, const EventHook& hook) { return RunWatched(spec, hook, nullptr); }

RunResult RunWatched(const RunSpec& spec, const EventHook& hook, const ReturnWatcher& watch) {
  RunResult r;
#if defined(__x86_64__)
  const ChildPlan plan(spec, true, static_cast<bool>(watch));
  // Input typed late goes through a pipe this end keeps open until then.
  int in[2] = {-1, -1};
  auto endInput = [&in] {
    for (int& fd : in) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  };
  if (!spec.lateInput.empty()) {
    if (::pipe2(in, O_CLOEXEC) != 0 ||
        ::write(in[1], spec.input.data(), spec.input.size()) != static_cast<ssize_t>(spec.input.size())) {
      ADD_FAILURE() << "no pipe for the run's input";
      endInput();
      return r;
    }
  }
  const int errFd = ::memfd_create("velm-stderr", MFD_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid == 0) StartChild(spec, plan, errFd, true, in[0]);
  if (in[0] >= 0) {
    ::close(in[0]);
    in[0] = -1;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);  // the stop before the filter goes in
  // The program's threads are traced too: a traced call in a thread
  // without a tracer would fail instead of stopping. A watcher's returns
  // are system-call stops, told from signals by the flag TRACESYSGOOD sets.
  long options = PTRACE_O_TRACESECCOMP | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC | PTRACE_O_TRACECLONE;
  if (watch) options |= PTRACE_O_TRACESYSGOOD;
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(options));
  ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  int memFd = -1;
  long returned = 0;
  std::map<pid_t, long> returnedAtEntry;  // by thread, for the call it is in
  std::map<pid_t, std::vector<std::string>> pathsAtEntry;
  Watchdog watchdog(pid, spec.timeoutSeconds);
  for (;;) {
    // Only this thread's children and tracees: trials run side by side,
    // each from a thread of its own.
    const pid_t who = ::waitpid(-1, &status, __WALL | __WNOTHREAD);
    if (who < 0) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (who != pid) continue;  // one of its threads
      Finish(status, r);
      break;
    }
    if (!WIFSTOPPED(status)) continue;
    const int sig = WSTOPSIG(status);
    const int event = status >> 16;
    if (sig == SIGTRAP && event == PTRACE_EVENT_SECCOMP) {
      if (memFd < 0) memFd = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
      user_regs_struct regs{};
      ::ptrace(PTRACE_GETREGS, who, nullptr, &regs);
      FileEvent ev = DescribeCall(pid, memFd, regs);
      ev.index = ++r.events;
      const Verdict v = hook ? hook(ev) : Verdict::kProceed;
      if (v == Verdict::kKill) {
        r.killed = true;
        ::kill(pid, SIGKILL);
        continue;
      }
      if (v == Verdict::kFault) {
        r.faulted = true;
        ::kill(pid, spec.faultSignal);
      }
      if (v == Verdict::kType && in[1] >= 0) {
        r.typed = ::write(in[1], spec.lateInput.data(), spec.lateInput.size()) ==
                  static_cast<ssize_t>(spec.lateInput.size());
        endInput();
      }
      if (v == Verdict::kNoSpace) {
        // A system call number of -1 skips the call; its result is then
        // what the return register holds.
        regs.orig_rax = static_cast<unsigned long long>(-1);
        regs.rax = static_cast<unsigned long long>(-ENOSPC);
        ::ptrace(PTRACE_SETREGS, who, nullptr, &regs);
      }
      // Restarted from its seccomp stop by PTRACE_SYSCALL, the thread stops
      // next as the call returns.
      if (watch && v != Verdict::kNoSpace) {
        returnedAtEntry[who] = returned;
        pathsAtEntry[who] = ev.paths;
        ::ptrace(PTRACE_SYSCALL, who, nullptr, nullptr);
      } else {
        ::ptrace(PTRACE_CONT, who, nullptr, nullptr);
      }
    } else if (sig == (SIGTRAP | 0x80)) {
      user_regs_struct regs{};
      ::ptrace(PTRACE_GETREGS, who, nullptr, &regs);
      ReturnedCall call;
      call.process = pid;
      call.thread = who;
      call.memory = memFd;
      call.number = static_cast<long>(regs.orig_rax);
      call.name = CallName(call.number);
      const unsigned long long args[6] = {regs.rdi, regs.rsi, regs.rdx, regs.r10, regs.r8, regs.r9};
      std::copy(std::begin(args), std::end(args), call.args);
      call.result = static_cast<long>(regs.rax);
      call.returnedAtEntry = returnedAtEntry[who];
      call.paths = std::move(pathsAtEntry[who]);
      ++returned;
      watch(call);
      ::ptrace(PTRACE_CONT, who, nullptr, nullptr);
    } else if (sig == SIGTRAP && event != 0) {
      if (event == PTRACE_EVENT_EXEC && memFd >= 0) {
        ::close(memFd);
        memFd = -1;
      }
      ::ptrace(PTRACE_CONT, who, nullptr, nullptr);
    } else if (sig == SIGSTOP && who != pid) {
      // A new thread's first stop.
      ::ptrace(PTRACE_CONT, who, nullptr, nullptr);
    } else {
      ::ptrace(PTRACE_CONT, who, nullptr, reinterpret_cast<void*>(static_cast<long>(sig)));
    }
  }
  if (memFd >= 0) ::close(memFd);
  endInput();
  r.timedOut = watchdog.Fired();
  r.errors = ReadAll(errFd);
  ::close(errFd);
  CheckForSanitizerReport(spec, r);
#else
  (void)spec;
  (void)hook;
  (void)watch;
#endif
  return r;
}

// --- Checks --------------------------------------------------------------------

ArchiveContents ReadArchive(const std::string& root, const std::string& dosPath) {
  const testing::ArchiveReadBack read = testing::ReadBack(root, dosPath);
  ArchiveContents out;
  auto fail = [&out](const std::string& what) {
    if (out.problem.empty()) out.problem = what;
  };
  if (!read.directory.ok()) fail("directory read ends with status " + std::to_string(read.directory.code()));
  for (const testing::ReadEntry& e : read.entries) {
    out.members.push_back(e.header.memberName.str());
    if (!e.status.ok()) {
      fail("entry " + e.header.memberName.str() + " unpacks with status " + std::to_string(e.status.code()));
    }
    out.snippets.insert({e.header.snippetKey, e.text});
  }
  std::set<std::string> names(out.members.begin(), out.members.end());
  if (names.size() != out.members.size()) fail("two entries share a member name");
  if (out.problem.empty()) {
    if (!read.trailerStatus.ok()) fail("no valid trailer (status " + std::to_string(read.trailerStatus.code()) + ")");
    if (!read.trailerEndsFile) fail("the trailer does not follow the end byte and end the file");
    out.title = read.trailer.title.str();
    out.count = read.trailer.entryCount;
    if (out.count != static_cast<int>(out.members.size())) {
      fail("trailer count " + std::to_string(out.count) + " for " + std::to_string(out.members.size()) +
           " entries");
    }
  }
  return out;
}


bool Under(const std::string& path, const std::string& dir) { return path.starts_with(dir + "/"); }

void UpdateTest::SetUp() {
  std::string reason;
  if (!TracingAvailable(reason)) GTEST_SKIP() << reason;
  plan_ = MakeLibraryPlan();
  program_ = root_.File("velm9611");
  MakeUpdateProgram(PayloadBytes(plan_.payload), program_);
}

std::string CheckLibrary(const LibraryPlan& plan, const std::string& root, const std::string& libRel) {
  std::set<std::string> onDisk;
  for (const auto& e : fs::directory_iterator(root + "/" + libRel)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file()) return "unexpected entry " + name;
    if (!onDisk.insert(UpperAscii(name)).second) return "two spellings of " + name;
  }
  for (const std::string& name : onDisk) {
    if (plan.expected.count(name) == 0 || plan.expected.at(name).empty()) return "unexpected file " + name;
  }
  for (const auto& [topic, snippets] : plan.expected) {
    if (snippets.empty()) continue;
    if (onDisk.count(topic) == 0) return topic + " is missing";
    const ArchiveContents a = ReadArchive(root, "C:\\" + libRel + "\\" + topic);
    if (!a.problem.empty()) return topic + ": " + a.problem;
    if (a.title != plan.titles.at(topic)) return topic + ": title \"" + a.title + "\"";
    if (a.snippets != snippets) {
      std::size_t missing = 0, extra = 0;
      for (const auto& s : snippets) missing += a.snippets.count(s) < snippets.count(s);
      for (const auto& s : a.snippets) extra += snippets.count(s) < a.snippets.count(s);
      return topic + ": " + std::to_string(a.snippets.size()) + " snippets where " +
             std::to_string(snippets.size()) + " belong (" + std::to_string(missing) + " missing or short, " +
             std::to_string(extra) + " extra or doubled)";
    }
  }
  return "";
}

std::vector<std::string> Leftovers(const std::string& cwd, const std::string& libDir, const std::string& tmpdir) {
  std::vector<std::string> out;
  for (const std::string& name : EntryNames(tmpdir)) out.push_back("tmp/" + name);
  for (const std::string& name : EntryNames(libDir)) {
    const std::string upper = UpperAscii(name);
    if (upper.find(')') != std::string::npos || upper.ends_with(".PAS") || upper.ends_with('/')) {
      out.push_back("lib/" + name);
    }
  }
  for (const auto& e : fs::directory_iterator(cwd)) {
    const std::string upper = UpperAscii(e.path().filename().string());
    if (upper == "VELM9611.DDD" || upper.ends_with(".PAS") || upper.find(')') != std::string::npos) {
      out.push_back(e.path().filename().string());
    }
  }
  return out;
}

long EnvNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : fallback;
}

}  // namespace velm::reliability
