#include <array>
#include <cstddef>
#include <cwchar>
#include <optional>
#include <utility>

#include "platform/process.hpp"
#include "platform/windows.hpp"
#include "platform/windows_command_line.hpp"

namespace corvel::platform {
namespace {

SystemError os_error(DWORD code) { return SystemError::os(static_cast<std::int32_t>(code)); }

// The value of the environment variable PATH; empty when it is unset.
std::wstring path_variable() {
  std::wstring value(256, L'\0');
  while (true) {
    DWORD length = ::GetEnvironmentVariableW(L"PATH", value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return {};
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);  // the size needed, terminating NUL included
  }
}

// The absolute form of `path`, resolved against the current directory.
std::optional<std::wstring> full_path(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  while (true) {
    DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return std::nullopt;
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);
  }
}

// Whether `path` names a file that exists (not a folder).
bool is_file(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The program file that `program` names: a path as it stands, a bare name the first
// `program`.exe in a directory of PATH (see program_search_candidates).
std::expected<std::wstring, SystemError> find_program(std::string_view program) {
  std::optional<std::wstring> found;
  if (program.find_first_of("\\/") != std::string_view::npos) {
    std::optional<std::wstring> wide = wtf8_to_wide(program);
    if (wide && is_file(*wide)) found = std::move(wide);
  } else {
    for (const std::string& candidate : program_search_candidates(wide_to_wtf8(path_variable()), program)) {
      std::optional<std::wstring> wide = wtf8_to_wide(candidate);
      if (wide && is_file(*wide)) {
        found = std::move(wide);
        break;
      }
    }
  }
  if (!found) return std::unexpected(program_not_found());
  // Absolute, so that CreateProcessW does no search of its own.
  std::optional<std::wstring> full = full_path(*found);
  if (!full) return std::unexpected(last_os_error());
  return *full;
}

// The standard handles a child starts with. Each is inheritable, or null for none.
struct ChildStreams {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
};

// A PROC_THREAD_ATTRIBUTE_LIST that names the only handles a child inherits.
class InheritedHandleList {
 public:
  explicit InheritedHandleList(const ChildStreams& streams) {
    for (HANDLE handle : {streams.input, streams.output, streams.error}) {
      // The list must not name a handle twice (standard output and error may be one).
      if (UniqueHandle::is_valid(handle) && !contains(handle)) handles_[count_++] = handle;
    }
  }
  InheritedHandleList(const InheritedHandleList&) = delete;
  InheritedHandleList& operator=(const InheritedHandleList&) = delete;
  ~InheritedHandleList() {
    if (initialized_) ::DeleteProcThreadAttributeList(list());
  }

  [[nodiscard]] bool empty() const { return count_ == 0; }

  // Build the attribute list; call once, and only when the list is not empty.
  [[nodiscard]] std::expected<LPPROC_THREAD_ATTRIBUTE_LIST, SystemError> attributes() {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);  // fails, telling the size
    storage_.assign(size, std::byte{});
    if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size)) return std::unexpected(last_os_error());
    initialized_ = true;
    if (!::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     count_ * sizeof(HANDLE), nullptr, nullptr))
      return std::unexpected(last_os_error());
    return list();
  }

 private:
  [[nodiscard]] bool contains(HANDLE handle) const {
    for (std::size_t i = 0; i < count_; ++i)
      if (handles_[i] == handle) return true;
    return false;
  }
  LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

  std::array<HANDLE, 3> handles_{};
  std::size_t count_ = 0;
  std::vector<std::byte> storage_;
  bool initialized_ = false;
};

// A started child, and the job that holds it.
struct Child {
  UniqueHandle process;
  // Closing the last handle of this job ends every process in it. Only we hold one (it is not
  // inheritable), and the system closes it when we end, however we end: so R can't outlive
  // us. Empty when R could not be put in a job; it then runs as before.
  UniqueHandle job;
};

// A job whose processes end when it is closed; nothing when the system refuses one.
UniqueHandle kill_on_close_job() {
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return {};
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) return {};
  return job;
}

// While we wait for R, a Ctrl+C or Ctrl+Break at the console is R's to handle (it gets the
// event too); ending ourselves would close the job and kill R halfway. Closing the window,
// logging off and shutting down still end us, and R with us.
BOOL WINAPI leave_interrupt_to_child(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

// Our console control handler for as long as a child runs.
class ConsoleInterruptsToChild {
 public:
  ConsoleInterruptsToChild() : installed_(::SetConsoleCtrlHandler(leave_interrupt_to_child, TRUE) != 0) {}
  ~ConsoleInterruptsToChild() {
    if (installed_) ::SetConsoleCtrlHandler(leave_interrupt_to_child, FALSE);
  }
  ConsoleInterruptsToChild(const ConsoleInterruptsToChild&) = delete;
  ConsoleInterruptsToChild& operator=(const ConsoleInterruptsToChild&) = delete;

 private:
  bool installed_;
};

// Our environment block with `extra` added, each replacing ours of its name (names compare
// without regard to case, as Windows has them); nothing when a text is not Unicode.
std::optional<std::wstring> environment_block(std::span<const EnvironmentEntry> extra) {
  std::vector<std::string> ours;
  LPWCH block = ::GetEnvironmentStringsW();
  for (LPWCH entry = block; entry != nullptr && *entry != L'\0'; entry += std::wcslen(entry) + 1)
    ours.push_back(wide_to_wtf8(entry));
  if (block != nullptr) ::FreeEnvironmentStringsW(block);
  const std::vector<std::string_view> views(ours.begin(), ours.end());
  std::wstring merged;
  for (const std::string& entry : merge_environment(views, extra, EnvironmentNames::ignoring_ascii_case)) {
    std::optional<std::wstring> wide = wtf8_to_wide(entry);
    if (!wide) return std::nullopt;
    merged.append(*wide).push_back(L'\0');
  }
  merged.push_back(L'\0');
  return merged;
}

// Start `program` with `args` and `streams`; the child inherits those handles and no other.
std::expected<Child, SystemError> start_process(std::string_view program, const std::vector<std::string>& args,
                                                const ChildStreams& streams,
                                                std::span<const EnvironmentEntry> extra_environment = {}) {
  for (const std::string& arg : args) {
    // A NUL would silently cut the command line short.
    if (arg.find('\0') != std::string::npos) return std::unexpected(os_error(ERROR_INVALID_PARAMETER));
  }
  auto path = find_program(program);
  if (!path) return std::unexpected(path.error());

  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.push_back(wide_to_wtf8(*path));
  words.insert(words.end(), args.begin(), args.end());
  std::optional<std::wstring> command_line = wtf8_to_wide(windows_command_line(words));
  if (!command_line) return std::unexpected(os_error(ERROR_NO_UNICODE_TRANSLATION));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = streams.input;
  startup.StartupInfo.hStdOutput = streams.output;
  startup.StartupInfo.hStdError = streams.error;
  InheritedHandleList inherited(streams);
  // Suspended until it is in its job, so that nothing it starts can escape the job.
  DWORD flags = CREATE_SUSPENDED;
  if (!inherited.empty()) {
    auto attributes = inherited.attributes();
    if (!attributes) return std::unexpected(attributes.error());
    startup.lpAttributeList = *attributes;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  PROCESS_INFORMATION info{};
  std::optional<std::wstring> environment;
  if (!extra_environment.empty()) {
    environment = environment_block(extra_environment);
    if (!environment) return std::unexpected(os_error(ERROR_NO_UNICODE_TRANSLATION));
    flags |= CREATE_UNICODE_ENVIRONMENT;
  }

  // CreateProcessW may write into the command line, so it gets our own mutable copy.
  if (!::CreateProcessW(path->c_str(), command_line->data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE, flags,
                        environment ? environment->data() : nullptr, nullptr, &startup.StartupInfo, &info))
    return std::unexpected(last_os_error());
  UniqueHandle thread(info.hThread);
  Child child{UniqueHandle(info.hProcess), kill_on_close_job()};
  // Before Windows 8 a process that is in a job already (as we may be) can't join another;
  // R then runs outside one.
  if (child.job && !::AssignProcessToJobObject(child.job.get(), child.process.get())) child.job.reset();
  if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    SystemError failure = last_os_error();
    ::TerminateProcess(child.process.get(), 1);
    return std::unexpected(failure);
  }
  return child;
}

std::expected<ExitStatus, SystemError> wait_for(const UniqueHandle& process) {
  if (::WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED) return std::unexpected(last_os_error());
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) return std::unexpected(last_os_error());
  return ExitStatus{code};
}

// An inheritable copy of our standard handle `which`, for a child that shares our streams;
// nothing when we have no such stream, so the child has none either.
UniqueHandle inheritable_standard_handle(DWORD which) {
  HANDLE handle = ::GetStdHandle(which);
  if (!UniqueHandle::is_valid(handle)) return {};
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return {};
  return UniqueHandle(copy);
}

// A pipe whose read end is ours alone and whose write end a child may inherit.
struct Pipe {
  UniqueHandle read;
  UniqueHandle write;
};

std::expected<Pipe, SystemError> make_output_pipe() {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, nullptr, 0)) return std::unexpected(last_os_error());
  Pipe pipe{UniqueHandle(read), UniqueHandle(write)};
  if (!::SetHandleInformation(write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return std::unexpected(last_os_error());
  return pipe;
}

// The null device, opened for reading by a child that inherits it.
std::expected<UniqueHandle, SystemError> open_null_input() {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (null == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error());
  return UniqueHandle(null);
}

// One captured stream, read to its end on a thread of its own.
struct Drain {
  explicit Drain(HANDLE read_end) : pipe(read_end) {}

  HANDLE pipe;
  std::string bytes;
  DWORD error = ERROR_SUCCESS;

  void run() {
    std::array<char, 65536> buffer;
    while (true) {
      DWORD count = 0;
      if (!::ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr)) {
        // A broken pipe is the end of the stream: every writer has closed its end.
        DWORD failure = ::GetLastError();
        if (failure != ERROR_BROKEN_PIPE) error = failure;
        return;
      }
      if (count == 0) return;
      bytes.append(buffer.data(), count);
    }
  }

  static DWORD WINAPI thread_main(LPVOID drain) {
    static_cast<Drain*>(drain)->run();
    return 0;
  }
};

}  // namespace

// Windows has no signals to end a child with: the job ends it with us, and `ending` goes unused.
std::expected<ExitStatus, SystemError> run_program(std::string_view program, const std::vector<std::string>& args,
                                                   const EndingPlan& /*ending*/,
                                                   std::span<const EnvironmentEntry> extra_environment,
                                                   ChildOutput output) {
  UniqueHandle input = inheritable_standard_handle(STD_INPUT_HANDLE);
  UniqueHandle error = inheritable_standard_handle(STD_ERROR_HANDLE);
  // The child's output to our error is the one handle in both places (the list of inherited
  // handles names it once).
  UniqueHandle own_output;
  if (output == ChildOutput::ours) own_output = inheritable_standard_handle(STD_OUTPUT_HANDLE);
  const HANDLE child_output = output == ChildOutput::ours ? own_output.get() : error.get();
  ConsoleInterruptsToChild interrupts;
  auto child = start_process(program, args, {input.get(), child_output, error.get()}, extra_environment);
  if (!child) return std::unexpected(child.error());
  return wait_for(child->process);
}

std::expected<CapturedRun, SystemError> run_program_captured(std::string_view program,
                                                             const std::vector<std::string>& args,
                                                             const EndingPlan& /*ending*/,
                                                             std::span<const EnvironmentEntry> extra_environment) {
  auto out_pipe = make_output_pipe();
  if (!out_pipe) return std::unexpected(out_pipe.error());
  auto err_pipe = make_output_pipe();
  if (!err_pipe) return std::unexpected(err_pipe.error());
  auto null_input = open_null_input();
  if (!null_input) return std::unexpected(null_input.error());

  ConsoleInterruptsToChild interrupts;
  auto child = start_process(program, args, {null_input->get(), out_pipe->write.get(), err_pipe->write.get()},
                             extra_environment);
  // Our copies of the child's ends must go now, or we would never see the end of the output.
  null_input->reset();
  out_pipe->write.reset();
  err_pipe->write.reset();
  if (!child) return std::unexpected(child.error());
  const UniqueHandle& process = child->process;

  Drain out(out_pipe->read.get());
  Drain err(err_pipe->read.get());
  UniqueHandle err_thread(::CreateThread(nullptr, 0, Drain::thread_main, &err, 0, nullptr));
  if (!err_thread) {
    DWORD failure = ::GetLastError();
    // With our read ends closed the child can't block on a full pipe; reap it, then fail.
    out_pipe->read.reset();
    err_pipe->read.reset();
    (void)wait_for(process);
    return std::unexpected(os_error(failure));
  }
  out.run();
  if (out.error != ERROR_SUCCESS) out_pipe->read.reset();  // so the child can't stall on it
  ::WaitForSingleObject(err_thread.get(), INFINITE);

  auto status = wait_for(process);
  if (out.error != ERROR_SUCCESS) return std::unexpected(os_error(out.error));
  if (err.error != ERROR_SUCCESS) return std::unexpected(os_error(err.error));
  if (!status) return std::unexpected(status.error());
  return CapturedRun{*status, std::move(out.bytes), std::move(err.bytes)};
}

}  // namespace corvel::platform
