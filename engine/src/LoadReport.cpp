/*
 * Gathers what a load had to leave out and turns it into warning lines. droppedRegion finds a
 * cause for the sample's file, remembers it in `seen`, and counts the region in the group of that
 * cause, while warn keeps other texts in order of arrival. Once the load has reported everything,
 * lines builds the text from both stores, groups first, and writeTo prints that text to a
 * terminal.
 */
#include "LoadReport.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#define PLINTH_ISATTY(f) _isatty(_fileno(f))
#else
#include <unistd.h>
#define PLINTH_ISATTY(f) isatty(fileno(f))
#endif

namespace plinth::engine {
namespace fs = std::filesystem;
namespace {

constexpr size_t kNamesShown = 3;

const char* describe(LoadReport::Cause cause)
{
    switch (cause) {
    case LoadReport::Cause::NotFound:
        return "sample file not found";
    case LoadReport::Cause::Unreadable:
        return "sample file cannot be read";
    case LoadReport::Cause::NotDecodable:
        break;
    }
    return "sample not in a format the engine reads, or damaged";
}

} // namespace

// Finds the cause by elimination: a file that exists, is not a folder and opens for reading must
// have failed in decoding. `reason` is filled only for Unreadable.
LoadReport::Cause LoadReport::classify(const fs::path& file, std::string& reason)
{
    std::error_code ec;
    const fs::file_status st = fs::status(file, ec);
    if (st.type() == fs::file_type::not_found)
        return Cause::NotFound;
    if (st.type() == fs::file_type::directory) {
        reason = "a folder";
        return Cause::Unreadable;
    }
#if defined(_WIN32)
    std::FILE* f = _wfopen(file.c_str(), L"rb");
#else
    std::FILE* f = std::fopen(file.c_str(), "rb");
#endif
    if (!f) {
        // errno has to be read before another library call can change it.
        reason = std::strerror(errno);
        return Cause::Unreadable;
    }
    std::fclose(f);
    return Cause::NotDecodable;
}

void LoadReport::droppedRegion(const std::string& written, const fs::path& file)
{
    // An empty `file` skips the lookup, so generators and embedded samples are counted as
    // NotDecodable.
    Cause cause = Cause::NotDecodable;
    std::string reason;
    if (!file.empty()) {
        auto known = seen.find(file);
        if (known == seen.end())
            known = seen.emplace(file, classify(file, reason)).first;
        cause = known->second;
    }
    Group& g = groups[cause];
    ++g.regions;
    // The group keeps the first reason it gets; a file already in `seen` leaves `reason` empty
    // here.
    if (g.reason.empty())
        g.reason = reason;
    // insert reports true only for a name new to the group, so ten regions sharing one sample list
    // it once.
    if (g.samples.insert(written).second && g.firstSamples.size() < kNamesShown)
        g.firstSamples.push_back(written);
}

void LoadReport::warn(const std::string& text)
{
    if (otherTexts.insert(text).second)
        others.push_back(text);
}

std::vector<std::string> LoadReport::lines(const fs::path& sfzFile) const
{
    const std::string prefix = sfzFile.filename().string() + ": ";
    std::vector<std::string> out;
    for (const auto& [cause, g] : groups) {
        std::string line = prefix + std::to_string(g.regions) + (g.regions == 1 ? " region" : " regions") + " dropped, " +
                           describe(cause) + (g.reason.empty() ? "" : " (" + g.reason + ")") + ": ";
        for (size_t i = 0; i < g.firstSamples.size(); ++i)
            line += (i ? ", '" : "'") + g.firstSamples[i] + "'";
        // With five distinct names, three are listed and the line ends in "and 2 more".
        if (g.samples.size() > kNamesShown)
            line += " and " + std::to_string(g.samples.size() - kNamesShown) + " more";
        out.push_back(std::move(line));
    }
    for (const std::string& text : others)
        out.push_back(prefix + text);
    return out;
}

void LoadReport::writeTo(std::FILE* out, const fs::path& sfzFile) const
{
    // The null test comes first because fileno needs a valid stream.
    if (!out || !PLINTH_ISATTY(out))
        return;
    for (const std::string& line : lines(sfzFile))
        std::fprintf(out, "plinth engine: warning: %s\n", line.c_str());
    std::fflush(out);
}

} // namespace plinth::engine
