// Reads SFZ text (headers, opcodes, comments, #define, #include) into flat region opcode lists.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace plinth::engine {

struct Opcode {
    std::string name;
    std::string value;
};

using OpcodeList = std::vector<Opcode>;

// One <region>: the opcodes it inherits from its <global>, <master> and <group>, shared with the
// other regions under them (null for an empty level), and its own. Applied in that order, a
// later opcode overrides an earlier one. `sample` values already carry default_path.
struct ParsedRegion {
    std::shared_ptr<const OpcodeList> global, master, group;
    OpcodeList opcodes;
};

// Control thread; a value type filled by SfzParser::parseFile.
struct ParsedInstrument {
    std::vector<ParsedRegion> regions;
    std::vector<std::pair<int, float>> setCc; // controller, normalised value 0..1
    int noteOffset = 0;
    int octaveOffset = 0;
    std::vector<std::string> unknownHeaders;
    std::vector<std::string> unknownOpcodes; // of <control>; region opcodes are judged later
    std::vector<std::filesystem::path> includedFiles;
    // Each <curve> header's opcodes, in order.
    std::vector<std::vector<Opcode>> curves;
    // <sample> blocks: the name a region's `sample` gives, and the decoded file bytes.
    std::map<std::string, std::vector<uint8_t>> embeddedSamples;
    // What the load had to leave out, one line each, for the user to read.
    std::vector<std::string> warnings;
};

// The entries of folders by their lower-cased names, each folder listed once, so that a load
// resolving many spellings against one folder reads it once, not once per spelling. Control
// thread; owned by whoever resolves (the parser, the loader).
class FolderIndex {
public:
    // The first entry of `folder` named `lowerName` without regard to case; null when none.
    const std::filesystem::path* find(const std::filesystem::path& folder, const std::string& lowerName);

private:
    std::unordered_map<std::string, std::unordered_map<std::string, std::filesystem::path>> folders;
};

// Control thread; one parse per instance.
class SfzParser {
public:
    static constexpr int kMaxIncludeDepth = 16;
    // $-substitution may add at most this many times the SFZ text read (root and includes),
    // and never less than kMinExpansionBytes; past it, names are left as written.
    static constexpr size_t kExpansionPerTextByte = 8;
    static constexpr size_t kMinExpansionBytes = size_t(1) << 20;
    static constexpr int kMaxDefineDepth = 32; // defines expanded within defines, at most

    // False when the root file cannot be read.
    bool parseFile(const std::filesystem::path& root, ParsedInstrument& out);
    // Parses `text` as if it were the file `virtualRoot` (includes resolve against its folder).
    void parseText(const std::string& text, const std::filesystem::path& virtualRoot, ParsedInstrument& out);

private:
    enum class Scope { None, Control, Global, Master, Group, Region, Curve, Ignored };

    void processText(std::string text, int depth);
    // Takes the <sample> blocks out of `text` (before comments are stripped: base64 may hold "//").
    std::string extractEmbeddedSamples(const std::string& text);
    void processLine(const std::string& line, int depth);
    void handleHeader(const std::string& name);
    void handleOpcode(const std::string& name, std::string value);
    void handleInclude(const std::string& rawPath, int depth);
    void flushRegion();
    // `text` with each $name replaced by its #define value, within the expansion budget.
    std::string expand(const std::string& text);
    void expandInto(std::string_view text, std::string& out, int depth);
    void defineValue(const std::string& name, const std::string& value);

    ParsedInstrument* result = nullptr;
    std::filesystem::path rootDir;
    std::unordered_set<std::string> visited; // file identities of the files read
    FolderIndex folders;                     // for include paths
    std::map<std::string, std::string, std::less<>> defines;
    std::set<size_t> defineNameLengths; // distinct, shortest first
    size_t textBytes = 0;      // SFZ text read so far
    size_t expansionBytes = 0; // bytes substitution has added so far
    bool expansionStopped = false;
    Scope scope = Scope::None;
    std::string defaultPath;
    // Opcodes of the open headers; each level is snapshot once for the regions that share it.
    struct Level {
        OpcodeList opcodes;
        std::shared_ptr<const OpcodeList> shared;
        void clear();
        void add(Opcode op);
        const std::shared_ptr<const OpcodeList>& snapshot();
    };
    Level global, master, group;
    OpcodeList region;
    std::unordered_set<std::string> unknownHeaderSet, unknownOpcodeSet;
};

// Paths in SFZ text and in the API are UTF-8; these convert without the system code page.
std::filesystem::path pathFromUtf8(const std::string& utf8);
std::string utf8FromPath(const std::filesystem::path& path);

// A key naming one file whatever the spelling, so a file reached by two spellings (or links) is
// read once: its device and file number where the system has them, else the canonical path,
// lower-cased where the file system ignores case (Windows). A missing file keys by its path.
std::string fileIdentity(const std::filesystem::path& path);

// Sample or include path as written in an SFZ file, turned into a path on disk: backslashes become
// folder separators, relative paths start at `baseDir`, and when the file is not found as written
// each folder level is matched without regard to case (through `index` when given, so that each
// folder is listed once).
std::filesystem::path resolveSfzPath(const std::filesystem::path& baseDir, const std::string& written,
                                     FolderIndex* index = nullptr);

} // namespace plinth::engine
