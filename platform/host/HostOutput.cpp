#include "HostOutput.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace kve::platform {

namespace {

#ifdef _WIN32
int Dup(int fd) { return _dup(fd); }
int Dup2(int from, int to) { return _dup2(from, to); }
int Close(int fd) { return _close(fd); }
int OpenLog(const char* path) { return _open(path, _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY, 0644); }
int OpenNull() { return _open("NUL", _O_WRONLY); }
int FileNumber(std::FILE* stream) { return _fileno(stream); }
std::FILE* OpenStream(int fd) { return _fdopen(fd, "w"); }
int Pipe(int ends[2]) { return _pipe(ends, 65536, _O_BINARY | _O_NOINHERIT); }
long Read(int fd, char* buffer, unsigned size) { return _read(fd, buffer, size); }
long Write(int fd, const char* buffer, unsigned size) { return _write(fd, buffer, size); }
std::string ProgramName() {
    char path[MAX_PATH] = {};
    std::string name(path, GetModuleFileNameA(nullptr, path, MAX_PATH));
    name = name.substr(name.find_last_of("\\/") + 1);
    if (name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".exe") == 0) name.resize(name.size() - 4);
    return name;
}
#else
int Dup(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 3); }
int Dup2(int from, int to) { return dup2(from, to); }
int Close(int fd) { return close(fd); }
int OpenLog(const char* path) { return open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644); }
int OpenNull() { return open("/dev/null", O_WRONLY | O_CLOEXEC); }
int FileNumber(std::FILE* stream) { return fileno(stream); }
std::FILE* OpenStream(int fd) { return fdopen(fd, "w"); }
int Pipe(int ends[2]) { return pipe2(ends, O_CLOEXEC); }
long Read(int fd, char* buffer, unsigned size) { return read(fd, buffer, size); }
long Write(int fd, const char* buffer, unsigned size) { return write(fd, buffer, size); }
std::string ProgramName() { return program_invocation_short_name; }
#endif

// The log file behind the library's diagnostics. The library writes into a pipe and a thread copies
// what comes to the file: a log that cannot be written is told once on standard error, and the
// library's writes go on, never failing or stopping on the log's account. At exit, once the
// library's own teardown has written its last lines, the pipe is closed and the thread has copied
// everything before the process ends.
class LogRelay {
public:
    // The pipe's write end for the library, or -1 with errno set.
    static int Start(int logFile, const std::string& path) {
        int ends[2];
        if (Pipe(ends) != 0) return -1;
        relay = new LogRelay(ends[0], logFile, path);
        std::atexit(Finish);
        return ends[1];
    }

    // Closes the pipe and waits until everything written to it is in the log; once.
    static void Finish() {
        if (relay != nullptr && !relay->ended.exchange(true)) relay->End();
    }

private:
    LogRelay(int pipe_, int logFile_, std::string path_)
        : pipe(pipe_), logFile(logFile_), path(std::move(path_)), copier([this] { Copy(); }) {}

    void Copy() {
        char buffer[4096];
        bool told = false;
        for (;;) {
            const long got = Read(pipe, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            if (!WriteAll(buffer, static_cast<unsigned>(got)) && !told) {
                told = true;
                std::fprintf(stderr, "%s: cannot write the log %s: %s\n", ProgramName().c_str(),
                             path.c_str(), std::strerror(errno));
            }
        }
        Close(pipe);
        Close(logFile);
    }

    bool WriteAll(const char* data, unsigned size) {
        while (size > 0) {
            const long written = Write(logFile, data, size);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                if (written == 0) errno = EIO;
                return false;
            }
            data += written;
            size -= static_cast<unsigned>(written);
        }
        return true;
    }

    // Standard output is pointed at the null device, which closes the pipe's last write end: the
    // copier reads to the end and stops. Library threads that still write lose nothing of their
    // own: their lines are dropped as with no log.
    void End() {
        std::fflush(stdout);
        const int null = OpenNull();
        if (null >= 0) {
            Dup2(null, FileNumber(stdout));
            Close(null);
        } else {
            Close(FileNumber(stdout));
        }
        copier.join();
    }

    int pipe;
    int logFile;
    std::string path;
    std::thread copier;
    std::atomic<bool> ended{false};
    static LogRelay* relay;
};
LogRelay* LogRelay::relay = nullptr;

}  // namespace

std::FILE* SeparateProgramOutput(DiagnosticsTarget target, const std::string& logPath,
                                 std::string& error) {
    std::fflush(stdout);
    int diagnostics = -1;
    switch (target) {
    case DiagnosticsTarget::Discard: diagnostics = OpenNull(); break;
    case DiagnosticsTarget::StandardError: diagnostics = Dup(FileNumber(stderr)); break;
    case DiagnosticsTarget::File: {
        const int log = OpenLog(logPath.c_str());
        if (log < 0) break;
        diagnostics = LogRelay::Start(log, logPath);
        if (diagnostics < 0) {
            const int cause = errno;
            Close(log);
            errno = cause;
            error = std::string("cannot relay the diagnostics to the log: ") + std::strerror(errno);
            return nullptr;
        }
        break;
    }
    }
    if (diagnostics < 0) {
        error = target == DiagnosticsTarget::File ? "cannot open " + logPath + ": " + std::strerror(errno)
                                                  : std::string("cannot redirect the diagnostics: ") +
                                                        std::strerror(errno);
        return nullptr;
    }
    const int program = Dup(FileNumber(stdout));
    std::FILE* stream = program >= 0 ? OpenStream(program) : nullptr;
    if (stream == nullptr || Dup2(diagnostics, FileNumber(stdout)) < 0) {
        error = std::string("cannot separate standard output: ") + std::strerror(errno);
        if (stream != nullptr) std::fclose(stream);
        else if (program >= 0) Close(program);
        Close(diagnostics);
        return nullptr;
    }
    Close(diagnostics);
    return stream;
}

void FinishDiagnostics() { LogRelay::Finish(); }

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

unsigned TerminalColumns(std::FILE* stream) {
    if (!IsTerminal(stream)) return 0;
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (!GetConsoleScreenBufferInfo(handle, &info)) return 0;
    return static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1);
#else
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
#endif
}

}  // namespace kve::platform
