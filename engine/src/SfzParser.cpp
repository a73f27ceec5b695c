/*
 * Turns SFZ text into a ParsedInstrument in one forward pass. Each text, root or include, first
 * has its sample blocks lifted out, then its comments stripped, and is then cut line by line into
 * headers, directives and opcodes. A header sets the scope that decides where the opcodes after it
 * go; an include is processed on the spot and shares that scope with the text around it. A region
 * is stored only when the next header or the end of the root text flushes it. Defines, visited
 * files and the expansion budget belong to the parser object and carry across includes.
 */
#include "SfzParser.h"

#include "Base64.h"
#include "OpcodeValues.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string_view>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace plinth::engine {
namespace fs = std::filesystem;
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }
bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool readWholeFile(const fs::path& path, std::string& out)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // An empty file inserts nothing, which only sets the fail state of s, so it still counts as
    // read and yields an empty text.
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

bool startsWith(const std::string& s, size_t at, const char* word)
{
    // `at` may equal s.size() but not exceed it, or compare throws; a remainder shorter than the
    // word just compares unequal.
    return s.compare(at, std::char_traits<char>::length(word), word) == 0;
}

// Removes block and line comments; newlines survive so every line keeps its own opcodes.
// An unterminated block comment runs to the end of the text.
std::string stripComments(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0, n = text.size();
    while (i < n) {
        if (text[i] == '/' && i + 1 < n && text[i + 1] == '*') {
            size_t end = text.find("*/", i + 2);
            size_t stop = end == std::string::npos ? n : end + 2;
            for (size_t k = i; k < stop; ++k)
                if (text[k] == '\n')
                    out.push_back('\n');
            out.push_back(' ');
            i = stop;
        } else if (text[i] == '/' && i + 1 < n && text[i + 1] == '/') {
            // Stops in front of the newline, which the next round copies like any other character.
            while (i < n && text[i] != '\n')
                ++i;
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

// True when an opcode (`name=`, blanks allowed before '=') or a directive starts at `at`.
bool tokenStartsAt(const std::string& line, size_t at)
{
    if (startsWith(line, at, "#define") || startsWith(line, at, "#include"))
        return true;
    size_t k = at;
    while (k < line.size() && isNameChar(line[k]))
        ++k;
    // A bare '=' with no name before it does not start an opcode, so it stays part of the value
    // being read.
    if (k == at)
        return false;
    while (k < line.size() && isSpace(line[k]))
        ++k;
    return k < line.size() && line[k] == '=';
}

std::string trimRight(std::string s)
{
    while (!s.empty() && (isSpace(s.back()) || s.back() == '\n'))
        s.pop_back();
    return s;
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

fs::path pathFromUtf8(const std::string& utf8)
{
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8FromPath(const fs::path& path)
{
    const std::u8string u = path.u8string();
    return std::string(u.begin(), u.end());
}

std::string fileIdentity(const fs::path& path)
{
#if defined(_WIN32)
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(path, ec);
    if (ec)
        canonical = path;
    return lower(utf8FromPath(canonical));
#else
    // stat follows links, so a link and its target get the same key. The "file " and "path "
    // prefixes keep the two kinds of key from ever being equal.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        return "file " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    return "path " + utf8FromPath(path.lexically_normal());
#endif
}

const fs::path* FolderIndex::find(const fs::path& folder, const std::string& lowerName)
{
    // The listing is created before the folder is read, so a folder that cannot be opened is
    // remembered as empty and not tried again. Entries are not removed, and the maps keep their
    // elements in place when they grow, so returned pointers hold as long as the index does.
    auto [listing, added] = folders.try_emplace(utf8FromPath(folder));
    if (added) {
        std::error_code ec;
        // When two entries differ only in case, try_emplace keeps the one the system listed first.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            listing->second.try_emplace(lower(utf8FromPath(it->path().filename())), it->path());
    }
    const auto entry = listing->second.find(lowerName);
    return entry != listing->second.end() ? &entry->second : nullptr;
}

fs::path resolveSfzPath(const fs::path& baseDir, const std::string& written, FolderIndex* index)
{
    std::string generic = written;
    std::replace(generic.begin(), generic.end(), '\\', '/');
    fs::path relative = pathFromUtf8(generic);
    fs::path full = relative.is_absolute() ? relative : baseDir / relative;
    std::error_code ec;
    if (fs::exists(full, ec))
        return full;

    // Match each level without regard to case, starting from the part that exists.
    FolderIndex once;
    FolderIndex& folders = index ? *index : once;
    fs::path current = relative.is_absolute() ? relative.root_path() : baseDir;
    // With Samples\KICK.wav written and samples/kick.wav on disk, the first round finds no Samples
    // and moves to samples, and the second finds kick.wav there. Each match becomes the folder for
    // the next level.
    for (const fs::path& part : relative.relative_path()) {
        fs::path exact = current / part;
        // Folder iteration does not report "." and "..", so a lookup in the index would miss them;
        // they are taken as written.
        if (part == "." || part == ".." || fs::exists(exact, ec)) {
            current = exact;
            continue;
        }
        const fs::path* entry = folders.find(current, lower(utf8FromPath(part)));
        // One level without a match ends the search, and the caller gets the path as written,
        // which does not exist.
        if (!entry)
            return full;
        current = *entry;
    }
    return current;
}

bool SfzParser::parseFile(const fs::path& root, ParsedInstrument& out)
{
    std::string text;
    if (!readWholeFile(root, text))
        return false;
    // Marked before parsing, so an include that leads back to the root file is skipped.
    visited.insert(fileIdentity(root));
    parseText(text, root, out);
    return true;
}

void SfzParser::parseText(const std::string& text, const fs::path& virtualRoot, ParsedInstrument& out)
{
    result = &out;
    // Includes at every depth resolve against this one folder, not against the folder of the file
    // that names them.
    rootDir = virtualRoot.parent_path();
    processText(text, 0);
    // The last region has no header after it to flush it. This must come before result is cleared,
    // since flushRegion writes through it.
    flushRegion();
    result = nullptr;
}

// A <sample> block runs to the next header or the end of the text. Its opcodes are `name`, and the
// data as `base64data=...` or `encoding=base64 data=...`; the data may be wrapped over lines.
std::string SfzParser::extractEmbeddedSamples(const std::string& text)
{
    static constexpr std::string_view kHeader = "<sample>";
    if (text.find(kHeader) == std::string::npos)
        return text;
    std::string rest;
    size_t pos = 0;
    while (true) {
        const size_t at = text.find(kHeader, pos);
        if (at == std::string::npos) {
            rest.append(text, pos, std::string::npos);
            break;
        }
        rest.append(text, pos, at - pos);
        const size_t bodyStart = at + kHeader.size();
        size_t bodyEnd = text.find('<', bodyStart);
        if (bodyEnd == std::string::npos)
            bodyEnd = text.size();
        // Resumes at the '<' itself, so the next header stays in the remaining text. What follows
        // a removed block is thus a header or the end, and no opcode can slip into the scope that
        // was open before it.
        pos = bodyEnd;

        // Whitespace-separated words; a word that starts a known opcode opens it, others continue it.
        std::string name, data, encoding;
        std::string* current = nullptr;
        bool dataIsBase64 = false;
        size_t i = bodyStart;
        while (i < bodyEnd) {
            while (i < bodyEnd && std::isspace(static_cast<unsigned char>(text[i])))
                ++i;
            size_t j = i;
            while (j < bodyEnd && !std::isspace(static_cast<unsigned char>(text[j])))
                ++j;
            if (j == i)
                break;
            std::string_view word(text.data() + i, j - i);
            i = j;
            // On a match the key is cut from the word, so the append below adds only the start of
            // the value.
            auto opens = [&word](std::string_view key) {
                if (word.substr(0, key.size()) != key)
                    return false;
                word.remove_prefix(key.size());
                return true;
            };
            if (opens("name=")) {
                current = &name;
                name.clear();
            } else if (opens("base64data=")) {
                current = &data;
                data.clear();
                dataIsBase64 = true;
            } else if (opens("data=")) {
                current = &data;
                data.clear();
            } else if (opens("encoding=")) {
                current = &encoding;
                encoding.clear();
            } else if (current == &name) {
                // name=My Kick.wav arrives as two words and is joined again as "My Kick.wav"; a
                // run of blanks becomes one space. Words of data are joined with nothing between
                // them, which undoes the line wrapping.
                name.push_back(' '); // a file name with spaces
            }
            if (current)
                current->append(word);
        }
        // Judged after the whole block is read, so encoding may stand before or after data.
        if (encoding == "base64")
            dataIsBase64 = true;
        if (name.empty() || !dataIsBase64)
            continue;
        // Data that does not decode leaves no entry, and a later block of the same name replaces
        // the earlier one.
        if (auto bytes = decodeBase64(data))
            result->embeddedSamples[name] = std::move(*bytes);
    }
    return rest;
}

void SfzParser::processText(std::string text, int depth)
{
    // Counted before any line is processed, so the expansion budget already covers this text when
    // its first $name is met.
    textBytes += text.size();
    // The whole text gives up its sample blocks before its first line is processed, so a region
    // may name an embedded sample that stands further down in the same text.
    std::string clean = stripComments(extractEmbeddedSamples(text));
    size_t start = 0;
    while (start <= clean.size()) {
        size_t end = clean.find('\n', start);
        if (end == std::string::npos)
            end = clean.size();
        processLine(clean.substr(start, end - start), depth);
        start = end + 1;
    }
}

void SfzParser::processLine(const std::string& line, int depth)
{
    size_t i = 0, n = line.size();
    while (i < n) {
        while (i < n && isSpace(line[i]))
            ++i;
        if (i >= n)
            break;

        if (line[i] == '<') {
            size_t close = line.find('>', i + 1);
            // An unclosed header drops the rest of its line.
            if (close == std::string::npos)
                return;
            handleHeader(line.substr(i + 1, close - i - 1));
            i = close + 1;
            continue;
        }

        if (startsWith(line, i, "#define")) {
            i += 7;
            while (i < n && isSpace(line[i]))
                ++i;
            if (i >= n || line[i] != '$')
                continue;
            // Steps over the '$', so names are stored without it and expandInto looks them up the
            // same way.
            size_t nameStart = ++i;
            while (i < n && isIdentChar(line[i]))
                ++i;
            std::string name = line.substr(nameStart, i - nameStart);
            while (i < n && isSpace(line[i]))
                ++i;
            // The value ends at the first blank and may be empty. In "#define $KEY 60 key=$KEY"
            // the value is 60, and the rest of the line is read on as an opcode.
            size_t valueStart = i;
            while (i < n && !isSpace(line[i]))
                ++i;
            if (!name.empty())
                defineValue(name, line.substr(valueStart, i - valueStart));
            continue;
        }

        if (startsWith(line, i, "#include")) {
            i += 8;
            while (i < n && isSpace(line[i]))
                ++i;
            if (i >= n || line[i] != '"')
                continue;
            size_t close = line.find('"', i + 1);
            if (close == std::string::npos)
                return;
            // Runs the included text to its end before the rest of this line, so its headers and
            // defines are in force for what follows here.
            handleInclude(line.substr(i + 1, close - i - 1), depth);
            i = close + 1;
            continue;
        }

        // An opcode: name, '=', and a value that runs to the next opcode, a header or the line end.
        size_t nameStart = i;
        while (i < n && isNameChar(line[i]))
            ++i;
        size_t nameEnd = i;
        while (i < n && isSpace(line[i]))
            ++i;
        if (nameEnd == nameStart || i >= n || line[i] != '=') {
            // Not an opcode: skip the word.
            i = std::max(i, nameStart + 1);
            while (i < n && !isSpace(line[i]) && line[i] != '<')
                ++i;
            continue;
        }
        ++i;
        while (i < n && isSpace(line[i]))
            ++i;
        size_t valueStart = i;
        // In "sample=My Kick.wav key=60" the first blank is followed by "Kick.wav", where no '='
        // follows the name characters, so the value goes on; the second is followed by "key=" and
        // ends it. Inner blanks are kept as written.
        while (i < n) {
            if (line[i] == '<')
                break;
            if (isSpace(line[i])) {
                size_t k = i;
                while (k < n && isSpace(line[k]))
                    ++k;
                if (k >= n || tokenStartsAt(line, k))
                    break;
                i = k;
                continue;
            }
            ++i;
        }
        // Substitution comes after the line is cut up, so a define's value can fill in a name or a
        // value but cannot open a header, a directive or another opcode.
        std::string name = expand(line.substr(nameStart, nameEnd - nameStart));
        // The trim matters when a header ends the value: the blank before its '<' has been taken
        // in by then.
        handleOpcode(name, expand(trimRight(line.substr(valueStart, i - valueStart))));
    }
}

void SfzParser::defineValue(const std::string& name, const std::string& value)
{
    defines[name] = value;
    // Defines are replaced but not removed, so each length in the set belongs to at least one
    // defined name.
    defineNameLengths.insert(name.size());
}

// A define's value is expanded where it is used, as in sfizz: it may name a define made after
// it, and a define it names may change in between. Each level of names can double the text a
// name stands for: the bytes substitution adds are held to a multiple of the text read, and once
// the budget is spent every later $name stays as written. A define that names itself stops
// kMaxDefineDepth levels down.
std::string SfzParser::expand(const std::string& text)
{
    if (expansionStopped || text.find('$') == std::string::npos)
        return text;
    std::string out;
    expandInto(text, out, 0);
    return out;
}

void SfzParser::expandInto(std::string_view text, std::string& out, int depth)
{
    // Worked out anew on each call because includes raise textBytes. Up to 131072 bytes of text
    // the 1 MiB minimum rules; 200000 bytes allow 1600000.
    const size_t budget = std::max(kMinExpansionBytes, kExpansionPerTextByte * textBytes);
    size_t i = 0, n = text.size();
    while (i < n) {
        // Past either limit the '$' is copied like any other character, so the name behind it
        // comes through unchanged.
        if (text[i] != '$' || expansionStopped || depth >= kMaxDefineDepth) {
            out.push_back(text[i++]);
            continue;
        }
        size_t runEnd = i + 1;
        while (runEnd < n && isIdentChar(text[runEnd]))
            ++runEnd;
        // The shortest defined name that starts here wins, as in sfizz and the players SFZ
        // files are written for: with `$Key` and `$KeyLow` both defined, `$KeyLow` reads as
        // `$Key` followed by "Low"; `$foo_x` finds `$foo`.
        const std::string_view run = text.substr(i + 1, runEnd - i - 1);
        auto found = defines.end();
        // The lengths run in ascending order, so the first hit is the shortest name; once a length
        // exceeds the run, no later one can match.
        for (size_t len : defineNameLengths) {
            if (len <= run.size() && (found = defines.find(run.substr(0, len))) != defines.end())
                break;
        }
        if (found == defines.end()) {
            out.push_back(text[i++]);
            continue;
        }
        const size_t written = 1 + found->first.size();
        // Only growth is charged: $KEY becoming 60 costs nothing, $K becoming "sample" costs 6 - 2
        // = 4 bytes. A value shorter than its name gives nothing back.
        const size_t added = found->second.size() > written ? found->second.size() - written : 0;
        // The subtraction cannot wrap: expansionBytes grows only after passing this test, and the
        // budget never shrinks because textBytes only rises.
        if (added > budget - expansionBytes) {
            expansionStopped = true;
            result->warnings.push_back("#define: substitution stopped after adding " + std::to_string(expansionBytes)
                                       + " bytes, the most allowed for " + std::to_string(textBytes)
                                       + " bytes of SFZ text; every later $name is left as written");
            // Copies the rest of this level, the current $name included. The levels above then
            // copy their own remainders through the expansionStopped test, so no text is lost and
            // the warning is given once.
            out.append(text.substr(i));
            return;
        }
        expansionBytes += added;
        expandInto(found->second, out, depth + 1);
        // Skips just the matched name; characters of the run behind it are copied by the following
        // rounds.
        i += written;
    }
}

void SfzParser::handleHeader(const std::string& written)
{
    size_t first = 0, last = written.size();
    while (first < last && isSpace(written[first]))
        ++first;
    while (last > first && isSpace(written[last - 1]))
        --last;
    const std::string rawName = written.substr(first, last - first);
    std::string name = lower(rawName);
    // Must come before the scope and the levels change: flushRegion looks at the old scope and
    // takes the levels the finished region was written under.
    flushRegion();
    if (name == "region") {
        scope = Scope::Region;
        region.clear();
    } else if (name == "group") {
        scope = Scope::Group;
        group.clear();
    } else if (name == "master") {
        // Opening an outer level also empties the levels inside it, so a region after a new master
        // inherits nothing from the group before it.
        scope = Scope::Master;
        master.clear();
        group.clear();
    } else if (name == "global") {
        scope = Scope::Global;
        global.clear();
        master.clear();
        group.clear();
    } else if (name == "control") {
        scope = Scope::Control;
        // Earlier opcodes keep their path, since the prefix was joined to their values when they
        // were read.
        defaultPath.clear();
    } else if (name == "curve") {
        scope = Scope::Curve;
        // Added even if no opcode follows, so a curve's place in the list matches the order of the
        // curve headers.
        result->curves.emplace_back();
    } else {
        scope = Scope::Ignored;
        // Each spelling is reported once, in order of first appearance; the set only answers
        // whether it was seen.
        if (unknownHeaderSet.insert(rawName).second)
            result->unknownHeaders.push_back(rawName);
    }
}

void SfzParser::handleOpcode(const std::string& name, std::string value)
{
    // The prefix is joined as plain text with no separator: "Samples/" and "kick.wav" give
    // "Samples/kick.wav". Values starting with '*' and names of embedded samples already read are
    // not prefixed. This runs in any scope, so a sample set on a group gets the path in force
    // there.
    if (name == "sample" && !value.empty() && value[0] != '*' && !result->embeddedSamples.count(value))
        value = defaultPath + value;

    switch (scope) {
    // Opcodes before the first header have no level to belong to and are dropped.
    case Scope::None:
    case Scope::Ignored:
        return;
    case Scope::Control: {
        int number = 0;
        if (name == "default_path") {
            defaultPath = value;
        } else if (name == "note_offset") {
            result->noteOffset = std::clamp(parseIntValue(value, 0), -127, 127);
        } else if (name == "octave_offset") {
            result->octaveOffset = std::clamp(parseIntValue(value, 0), -10, 10);
        } else if (splitNumberSuffix(name, "set_cc", number)) {
            // Values here run from 0 to 127 and are scaled, so 64 is stored as about 0.504; the
            // two forms below are already on the 0 to 1 scale and are only clamped.
            if (number >= 0 && number < kNumControllers)
                result->setCc.emplace_back(number, std::clamp(parseFloatValue(value, 0.0f), 0.0f, 127.0f) / 127.0f);
        } else if (splitNumberSuffix(name, "set_hdcc", number) || splitNumberSuffix(name, "set_realcc", number)) {
            if (number >= 0 && number < kNumControllers)
                result->setCc.emplace_back(number, std::clamp(parseFloatValue(value, 0.0f), 0.0f, 1.0f));
        } else if (name.rfind("label_", 0) == 0 || name.rfind("hint_", 0) == 0) {
            // Labels and hints carry no sound.
        } else {
            if (unknownOpcodeSet.insert(name).second)
                result->unknownOpcodes.push_back(name);
        }
        return;
    }
    case Scope::Global:
        global.add({name, std::move(value)});
        return;
    case Scope::Master:
        master.add({name, std::move(value)});
        return;
    case Scope::Group:
        group.add({name, std::move(value)});
        return;
    case Scope::Region:
        region.push_back({name, std::move(value)});
        return;
    case Scope::Curve:
        // back() is valid because this scope is entered only by a curve header, which has just
        // added a list.
        result->curves.back().push_back({name, std::move(value)});
        return;
    }
}

void SfzParser::handleInclude(const std::string& rawPath, int depth)
{
    // The root text has depth 0, so includes down to depth 16 are read and one named at depth 16
    // is ignored.
    if (depth + 1 > kMaxIncludeDepth)
        return;
    fs::path path = resolveSfzPath(rootDir, expand(rawPath), &folders);
    // Entered before the file is read, so a file that includes itself finds its own key here and
    // stops.
    if (!visited.insert(fileIdentity(path)).second)
        return; // a cycle, or a file included before
    std::string text;
    if (!readWholeFile(path, text))
        return;
    result->includedFiles.push_back(path);
    processText(text, depth + 1);
}

void SfzParser::Level::clear()
{
    opcodes.clear();
    // Drops only this level's hold on the list; regions that took it keep it alive.
    shared.reset();
}

void SfzParser::Level::add(Opcode op)
{
    opcodes.push_back(std::move(op));
    // A list handed out is const and stays as it was; the next snapshot copies the opcodes anew.
    shared.reset();
}

const std::shared_ptr<const OpcodeList>& SfzParser::Level::snapshot()
{
    // The copy is made at the first region that needs it, so a group with 100 regions copies its
    // opcodes once.
    if (!shared && !opcodes.empty())
        shared = std::make_shared<const OpcodeList>(opcodes);
    return shared;
}

void SfzParser::flushRegion()
{
    if (scope != Scope::Region)
        return;
    // The levels can be read this late because handleHeader flushes before it clears any of them.
    result->regions.push_back({global.snapshot(), master.snapshot(), group.snapshot(), std::move(region)});
    // A moved-from vector has no specified content, so it is emptied explicitly.
    region.clear();
    // Leaves the region scope, so a second flush cannot store the region twice.
    scope = Scope::None;
}

} // namespace plinth::engine
