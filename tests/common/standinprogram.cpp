// A stand-in for an outside program (the maintenance tool, the player, PowerShell, ping),
// compiled, so that it runs where shell scripts cannot (Windows). Copied under the name of
// the program it replaces, it runs the steps of the file beside itself with the same name
// and the extension ".standin" (see StandIn, which writes it), one step a line, then ends
// with 0. A line "?ARG STEP" runs STEP only when the first argument is ARG. Steps:
//   arguments FILE   appends the arguments, separated by spaces, as one line
//   pid FILE         appends its process id as one line
//   run FILE         appends its process id and its arguments, separated by spaces
//   parent FILE      appends its parent's process id as one line
//   directory FILE   appends its working directory as one line
//   print TEXT       writes TEXT and a line end to standard output
//   sleep MS         waits MS milliseconds
//   wait FILE        waits until FILE exists
//   exit CODE        ends with CODE
//   crash            ends as a crashed program does
//   start-process    as PowerShell's Start-Process: starts the program named after the
//                    argument "Start-Process" (relative to the working directory), waits
//                    for it when "-Wait" is among the arguments and ends with 0; ends with
//                    1 when it cannot be started
// Files are named in UTF-8.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which they need.
#include <direct.h>
#include <shellapi.h>
#include <tlhelp32.h>
#else
#include <climits>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

std::vector<std::string> arguments;

#ifdef _WIN32
std::string utf8(const wchar_t *text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(size_t(size > 0 ? size - 1 : 0), '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, &result[0], size, nullptr, nullptr);
    return result;
}

std::wstring wide(const std::string &text)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring result(size_t(size > 0 ? size - 1 : 0), L'\0');
    if (size > 1)
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &result[0], size);
    return result;
}
#endif

FILE *openFile(const std::string &path, const char *mode)
{
#ifdef _WIN32
    return _wfopen(wide(path).c_str(), wide(mode).c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

bool exists(const std::string &path)
{
#ifdef _WIN32
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
#endif
}

std::string ownPath()
{
#ifdef _WIN32
    wchar_t path[32768];
    const DWORD length = GetModuleFileNameW(nullptr, path, 32768);
    return utf8(std::wstring(path, length).c_str());
#else
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    return std::string(path, size_t(length > 0 ? length : 0));
#endif
}

std::string workingDirectory()
{
#ifdef _WIN32
    wchar_t *path = _wgetcwd(nullptr, 0);
    const std::string result = path ? utf8(path) : std::string();
#else
    char *path = ::getcwd(nullptr, 0);
    const std::string result = path ? path : "";
#endif
    std::free(path);
    return result;
}

unsigned long processId()
{
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

unsigned long parentId()
{
#ifdef _WIN32
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    unsigned long parent = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId())
            parent = entry.th32ParentProcessID;
    }
    CloseHandle(snapshot);
    return parent;
#else
    return static_cast<unsigned long>(::getppid());
#endif
}

void appendLine(const std::string &path, const std::string &line)
{
    if (FILE *file = openFile(path, "ab")) {
        std::fwrite(line.data(), 1, line.size(), file);
        std::fputc('\n', file);
        std::fclose(file);
    }
}

[[noreturn]] void crash()
{
#ifdef _WIN32
    // What a process ends with when an access violation goes unhandled, without the
    // debugger Wine would start for a real one.
    TerminateProcess(GetCurrentProcess(), EXCEPTION_ACCESS_VIOLATION);
#else
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
#endif
    std::abort();
}

int startProcess()
{
    std::string program;
    bool wait = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "Start-Process" && i + 1 < arguments.size())
            program = arguments[i + 1];
        wait = wait || arguments[i] == "-Wait";
    }
#ifdef _WIN32
    for (char &c : program) {
        if (c == '/')
            c = '\\';
    }
    std::wstring commandLine = L"\"" + wide(program) + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (program.empty()
        || !CreateProcessW(wide(program).c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0,
                           nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "Start-Process: cannot start %s\n", program.c_str());
        return 1;
    }
    if (wait)
        WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
#else
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "Start-Process: cannot start %s\n", program.c_str());
        return 1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    if (wait && child > 0)
        ::waitpid(child, nullptr, 0);
    return child > 0 ? 0 : 1;
#endif
}

// Runs one step; true when the program ends with code.
bool run(const std::string &step, const std::string &value, int &code)
{
    if (step == "arguments" || step == "run") {
        std::string line = step == "run" ? std::to_string(processId()) : "";
        for (size_t i = 0; i < arguments.size(); ++i)
            line += (i || step == "run" ? " " : "") + arguments[i];
        appendLine(value, line);
    } else if (step == "pid") {
        appendLine(value, std::to_string(processId()));
    } else if (step == "parent") {
        appendLine(value, std::to_string(parentId()));
    } else if (step == "directory") {
        appendLine(value, workingDirectory());
    } else if (step == "print") {
        std::fwrite(value.data(), 1, value.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    } else if (step == "sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(value.c_str())));
    } else if (step == "wait") {
        while (!exists(value))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else if (step == "exit") {
        code = std::atoi(value.c_str());
        return true;
    } else if (step == "crash") {
        crash();
    } else if (step == "start-process") {
        code = startProcess();
        return true;
    } else {
        std::fprintf(stderr, "stand-in: unknown step %s\n", step.c_str());
        code = 2;
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    wchar_t **words = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; i < count; ++i)
        arguments.push_back(utf8(words[i]));
    LocalFree(words);
#else
    arguments.assign(argv + 1, argv + argc);
#endif

    std::string description = ownPath();
    const size_t folder = description.find_last_of("\\/") + 1;
    const size_t dot = description.rfind('.');
    if (dot != std::string::npos && dot > folder)
        description.erase(dot);
    description += ".standin";

    FILE *file = openFile(description, "rb");
    if (!file) {
        std::fprintf(stderr, "stand-in: no %s\n", description.c_str());
        return 2;
    }
    std::string text;
    char buffer[4096];
    for (size_t read; (read = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, read);
    std::fclose(file);

    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (line[0] == '?') {
            const size_t space = line.find(' ');
            if (space == std::string::npos)
                continue;
            if (arguments.empty() || arguments[0] != line.substr(1, space - 1))
                continue;
            line.erase(0, space + 1);
        }
        const size_t space = line.find(' ');
        const std::string step = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        int code = 0;
        if (run(step, value, code))
            return code;
    }
    return 0;
}
