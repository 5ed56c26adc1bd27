#include "HostOutput.h"

#include <cerrno>
#include <cstring>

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
#else
int Dup(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 3); }
int Dup2(int from, int to) { return dup2(from, to); }
int Close(int fd) { return close(fd); }
int OpenLog(const char* path) { return open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644); }
int OpenNull() { return open("/dev/null", O_WRONLY | O_CLOEXEC); }
int FileNumber(std::FILE* stream) { return fileno(stream); }
std::FILE* OpenStream(int fd) { return fdopen(fd, "w"); }
#endif

}  // namespace

std::FILE* SeparateProgramOutput(DiagnosticsTarget target, const std::string& logPath,
                                 std::string& error) {
    std::fflush(stdout);
    int diagnostics = -1;
    switch (target) {
    case DiagnosticsTarget::Discard: diagnostics = OpenNull(); break;
    case DiagnosticsTarget::StandardError: diagnostics = Dup(FileNumber(stderr)); break;
    case DiagnosticsTarget::File: diagnostics = OpenLog(logPath.c_str()); break;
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
