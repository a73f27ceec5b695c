/*
 * Opens the destination of a render, hands out a FILE* for the bytes and settles what becomes of
 * them at the end. open() resolves links first, then lets the type found at the resolved path
 * choose between writing straight through and writing to a temporary sibling. temp_ carries the
 * state that matters: while it holds a name, abandon() deletes that file, so commit() clears it
 * once the rename has succeeded. The helpers at the top clear out leftovers by testing the process
 * id in their names.
 */
#include "OutputFile.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace plinth::render {
namespace fs = std::filesystem;
namespace {

unsigned long currentProcessId()
{
#if defined(_WIN32)
    return static_cast<unsigned long>(_getpid());
#else
    return static_cast<unsigned long>(getpid());
#endif
}

// Whether a process of this id still runs (or may run: when in doubt, yes).
bool processRuns(unsigned long pid)
{
#if defined(_WIN32)
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    // OpenProcess gives this error for an id that no process has; others, such as denied access,
    // count as running.
    if (!h)
        return GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    // An ended process can still be opened while someone holds a handle to it, so the exit code
    // decides.
    const bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    CloseHandle(h);
    return running;
#else
    // Signal 0 delivers nothing and only tests the id. EPERM means the process exists under
    // another user, so only ESRCH counts as gone.
    return kill(pid_t(pid), 0) == 0 || errno != ESRCH;
#endif
}

// Removes `<name>.partial-<pid>` files beside `finalPath` whose process has ended: what
// a run killed before its commit (SIGKILL, power loss) left behind.
void removeStalePartials(const fs::path& finalPath)
{
    const std::string prefix = finalPath.filename().string() + OutputFile::kPartialMarker;
    fs::path dir = finalPath.parent_path();
    if (dir.empty())
        dir = ".";
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The size test also guarantees at least one character after the prefix:
        // "a.wav.partial-4711" leaves "4711", while a bare "a.wav.partial-" is skipped before
        // stoul could throw on an empty string.
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string digits = name.substr(prefix.size());
        if (digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const unsigned long pid = std::stoul(digits);
        // Kept apart from ec, which the loop condition tests: one file that cannot be removed must
        // not end the scan.
        std::error_code typeEc;
        if (pid != currentProcessId() && !processRuns(pid) && it->is_regular_file(typeEc))
            fs::remove(it->path(), typeEc);
    }
}

} // namespace

std::FILE* openFile(const fs::path& path, const char* mode)
{
#if defined(_WIN32)
    const std::wstring wideMode(mode, mode + std::strlen(mode));
    return _wfopen(path.c_str(), wideMode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

bool followLinks(const fs::path& path, fs::path& out, std::string& error)
{
    fs::path p = path;
    // Forty checks resolve at most 39 links in a row; a longer chain gets the loop message too.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(p, ec)))
            return out = p, true;
        const fs::path next = fs::read_symlink(p, ec);
        if (ec)
            return error = "cannot follow the link '" + p.string() + "': " + ec.message(), false;
        // A relative link counts from the folder holding it: out/latest.wav pointing to take2.wav
        // gives out/take2.wav.
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    return error = "the link '" + path.string() + "' leads into a loop", false;
}

bool OutputFile::open(const fs::path& target, std::string& error)
{
    abandon();
    target_ = target;
    if (target == "-")
        return openStandardOutput(error);
    if (!followLinks(target, final_, error))
        return false;
    std::error_code ec;
    // ec goes unchecked because a failed query yields a type that the switch handles: not_found is
    // accepted, none or unknown falls to the default.
    const fs::file_status st = fs::status(final_, ec);
    switch (st.type()) {
    case fs::file_type::fifo:
    case fs::file_type::character:
        // Renaming a file over a FIFO or device would replace the node itself, so these are
        // written directly.
        return openStream(final_, error);
    case fs::file_type::directory:
        return error = "output '" + target.string() + "' is a folder", false;
    case fs::file_type::regular:
    case fs::file_type::not_found:
        break;
    default:
        return error = "output '" + target.string() + "' is not a regular file, a FIFO or a character device", false;
    }

    kind_ = Kind::Replace;
    removeStalePartials(final_);
    temp_ = final_;
    // Staying in the target's folder keeps the later rename within one directory.
    temp_ += kPartialMarker + std::to_string(currentProcessId());
    file_ = openFile(temp_, "wb");
    if (!file_) {
        error = "cannot create output file '" + target.string() + "': " + std::strerror(errno);
        // Nothing was created, so abandon() must find no name to delete.
        temp_.clear();
        return false;
    }
    if (st.type() == fs::file_type::regular) // the replacement keeps the old file's permissions
        fs::permissions(temp_, st.permissions(), fs::perm_options::replace, ec);
    return true;
}

bool OutputFile::openStream(const fs::path& path, std::string& error)
{
    kind_ = Kind::Stream;
    file_ = openFile(path, "wb");
    if (!file_)
        return error = "cannot open output '" + target_.string() + "': " + std::strerror(errno), false;
    return true;
}

// The WAV goes to the original standard output; standard output itself is pointed at
// standard error, so that nothing else printed there (the summary, or a plug-in's or
// engine's own messages) can mix into the stream.
bool OutputFile::openStandardOutput(std::string& error)
{
    kind_ = Kind::Stream;
    toStdout_ = true;
    std::fflush(stdout);
#if defined(_WIN32)
    const int fd = _dup(1);
    // _dup2 returns 0 on success, unlike POSIX dup2, which returns the new descriptor. The
    // duplicate must be taken first, or the original output would be lost.
    if (fd < 0 || _dup2(2, 1) != 0)
        return error = std::string("cannot write to standard output: ") + std::strerror(errno), false;
    // In text mode each 0x0A byte of the WAV would become 0x0D 0x0A.
    _setmode(fd, _O_BINARY);
    file_ = _fdopen(fd, "wb");
#else
    const int fd = dup(STDOUT_FILENO);
    if (fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return error = std::string("cannot write to standard output: ") + std::strerror(errno), false;
    file_ = fdopen(fd, "wb");
#endif
    if (!file_)
        return error = std::string("cannot write to standard output: ") + std::strerror(errno), false;
    return true;
}

bool OutputFile::commit(std::string& error)
{
    if (!file_)
        return error = "output file is not open", false;
    // Reads errno, so it must run straight after the call that failed.
    const auto failed = [&](const char* what) {
        error = std::string(what) + " '" + target_.string() + "': " + std::strerror(errno);
        return false;
    };
    bool ok = std::fflush(file_) == 0 || failed("cannot write output file");
    // Closes even after a failed flush, but keeps the first error's message.
    if (std::fclose(file_) != 0 && ok)
        ok = failed("cannot write output file");
    file_ = nullptr;
    if (ok && kind_ == Kind::Replace) {
        std::error_code ec;
        fs::rename(temp_, final_, ec);
        if (ec) {
            error = "cannot rename output into place as '" + target_.string() + "': " + ec.message();
            ok = false;
        }
    }
    if (ok)
        temp_.clear();
    // After a failure temp_ is still set, so this deletes the partial file.
    abandon();
    return ok;
}

void OutputFile::abandon()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temp_.empty()) {
        std::error_code ec;
        fs::remove(temp_, ec);
        temp_.clear();
    }
}

} // namespace plinth::render
