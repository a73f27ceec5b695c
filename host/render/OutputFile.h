// Where a rendered file goes. `-` is standard output; a symbolic link is followed to the
// file it names; a FIFO or a character device receives the bytes as they come; a regular
// file or a new name is written under a temporary name beside it and renamed into place
// only once complete, so a failed or interrupted render never leaves half a file there.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace plinth::render {

// Host thread; owns the open file (and the temporary file until commit or destruction).
class OutputFile {
public:
    enum class Kind {
        Replace, // temporary file renamed over the target by commit()
        Stream,  // written in place, in one pass: no seeking back
    };

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { abandon(); }

    // Opens `target` for writing (see above). For a Replace target it first removes the
    // temporary files that earlier runs killed before their commit left beside it.
    bool open(const std::filesystem::path& target, std::string& error);

    // Flushes and closes; a Replace target is renamed into place.
    bool commit(std::string& error);

    // Closes; a Replace target's temporary file is removed, the target is not touched.
    void abandon();

    std::FILE* file() const { return file_; }
    Kind kind() const { return kind_; }
    bool toStandardOutput() const { return toStdout_; }
    // The name to show in messages: the target as given.
    const std::filesystem::path& target() const { return target_; }
    // The temporary file of a Replace target while it is open (empty otherwise).
    const std::filesystem::path& temporaryPath() const { return temp_; }

    // Marker that temporary names carry after the target's name, followed by the process id.
    static constexpr const char* kPartialMarker = ".partial-";

private:
    bool openStream(const std::filesystem::path& path, std::string& error);
    bool openStandardOutput(std::string& error);

    std::FILE* file_ = nullptr;
    Kind kind_ = Kind::Replace;
    bool toStdout_ = false;
    std::filesystem::path target_;   // as given
    std::filesystem::path final_;    // where a Replace target is renamed to (links followed)
    std::filesystem::path temp_;
};

// std::fopen for a path in the system's own encoding (wide on Windows); `mode` is ASCII.
std::FILE* openFile(const std::filesystem::path& path, const char* mode);

// The file a chain of symbolic links at `path` ends in (the path itself when it is no
// link). A link to a name that does not exist yet gives that name. False on a loop.
bool followLinks(const std::filesystem::path& path, std::filesystem::path& out, std::string& error);

} // namespace plinth::render
