// What a load left out, as warnings a user can act on: the regions dropped because their
// sample did not load, grouped by cause (one line per cause however many regions share
// it), and the other warnings of the load, once each.
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

namespace plinth::engine {

// Control thread; one per load, owned by the loader.
class LoadReport {
public:
    enum class Cause { NotFound, Unreadable, NotDecodable };

    // A region dropped because its sample, written `written` in the SFZ file, did not load
    // from `file` (empty for a generator or an embedded sample). Each file is looked at once.
    void droppedRegion(const std::string& written, const std::filesystem::path& file);
    // Any other warning; the same text twice counts once.
    void warn(const std::string& text);

    // The warning lines, each prefixed with the SFZ file's name.
    std::vector<std::string> lines(const std::filesystem::path& sfzFile) const;

    // Writes the lines to `out` when it is a terminal: a host without one (an audio
    // application, a test run, a fuzzer) hears nothing from the engine.
    void writeTo(std::FILE* out, const std::filesystem::path& sfzFile) const;

private:
    struct Group {
        size_t regions = 0;
        std::unordered_set<std::string> samples; // distinct names as written
        std::vector<std::string> firstSamples;   // the first few of them, in order
        std::string reason;                      // the system's, for the first unreadable file
    };
    Cause classify(const std::filesystem::path& file, std::string& reason);

    std::map<Cause, Group> groups;
    std::map<std::filesystem::path, Cause> seen;
    std::vector<std::string> others;
    std::unordered_set<std::string> otherTexts;
};

} // namespace plinth::engine
