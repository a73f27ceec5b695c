/*
 * Turns the XML beside a plug-in into a PluginDescription by scanning for tags, without building a
 * document tree. readDescription loads the file and hands its text to parseDescription, which cuts
 * out one "<...>" at a time, has parseTag split it into name and attributes, and tracks whether it
 * is inside the first Plugin and how deep in Audio elements. Text between tags is ignored. A pin's
 * index is its place in the resulting list, so the choice and order of kept pins decide the
 * numbers that pinIndex and audioOutputs return.
 */
#include "Description.h"

#include <charconv>
#include <fstream>
#include <map>
#include <sstream>

namespace plinth::render {
namespace {

// A start or empty-element tag: its name and attributes, entities decoded.
struct Tag {
    std::string name;
    std::map<std::string, std::string> attributes;
};

// Makes one pass and does not look at its own output again, so "&amp;lt;" becomes "&lt;" and not
// "<". An ampersand that starts none of the five entities is copied as it stands.
std::string decodeEntities(const std::string& s)
{
    static const std::pair<const char*, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < s.size();) {
        bool replaced = false;
        if (s[i] == '&') {
            for (const auto& [text, c] : kEntities) {
                if (s.compare(i, std::char_traits<char>::length(text), text) == 0) {
                    out += c;
                    i += std::char_traits<char>::length(text);
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out += s[i++];
    }
    return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Parses the inside of "<...>" (without the brackets) as a start or empty-element tag.
bool parseTag(const std::string& body, Tag& tag)
{
    size_t i = 0;
    while (i < body.size() && !isSpace(body[i]) && body[i] != '/')
        ++i;
    tag.name = body.substr(0, i);
    if (tag.name.empty())
        return false;
    for (;;) {
        while (i < body.size() && isSpace(body[i]))
            ++i;
        // A slash here ends an empty-element tag; slashes inside quoted values are jumped over
        // together with the value.
        if (i >= body.size() || body[i] == '/')
            return true;
        const size_t nameStart = i;
        while (i < body.size() && body[i] != '=' && !isSpace(body[i]))
            ++i;
        const std::string attr = body.substr(nameStart, i - nameStart);
        while (i < body.size() && isSpace(body[i]))
            ++i;
        if (i >= body.size() || body[i] != '=')
            return false;
        ++i;
        while (i < body.size() && isSpace(body[i]))
            ++i;
        if (i >= body.size() || (body[i] != '"' && body[i] != '\''))
            return false;
        const char quote = body[i++];
        const size_t end = body.find(quote, i);
        if (end == std::string::npos)
            return false;
        // Decoding waits until the closing quote is found, so a &quot; inside the value does not
        // cut it short. A repeated attribute keeps its last value.
        tag.attributes[attr] = decodeEntities(body.substr(i, end - i));
        i = end + 1;
    }
}

// A missing attribute and an empty one both give an empty string; a caller that must tell them
// apart looks in the map itself.
std::string attribute(const Tag& t, const char* name)
{
    const auto it = t.attributes.find(name);
    return it == t.attributes.end() ? std::string() : it->second;
}

} // namespace

// Names are compared exactly, and the first of several equal names wins.
int PluginDescription::pinIndex(const std::string& pinName) const
{
    for (size_t i = 0; i < pins.size(); ++i)
        if (pins[i].name == pinName)
            return int(i);
    return -1;
}

std::vector<int> PluginDescription::audioOutputs() const
{
    std::vector<int> out;
    for (size_t i = 0; i < pins.size(); ++i)
        if (pins[i].isAudioOutput())
            out.push_back(int(i));
    return out;
}

bool parseDescription(const std::string& xml, PluginDescription& out, std::string& error)
{
    // Old contents are dropped first. After a failure `out` may hold whatever was read up to that
    // point.
    out = PluginDescription{};
    bool inPlugin = false, sawPlugin = false;
    int audioDepth = 0;
    for (size_t pos = 0;;) {
        const size_t open = xml.find('<', pos);
        if (open == std::string::npos)
            break;
        // Comments are handled before the search for '>', because they may contain '>' or whole
        // tags that must not be read.
        if (xml.compare(open, 4, "<!--") == 0) {
            const size_t end = xml.find("-->", open + 4);
            if (end == std::string::npos)
                return error = "unterminated comment", false;
            pos = end + 3;
            continue;
        }
        const size_t close = xml.find('>', open);
        if (close == std::string::npos)
            return error = "unterminated tag", false;
        const std::string body = xml.substr(open + 1, close - open - 1);
        pos = close + 1;
        if (body.empty() || body[0] == '?' || body[0] == '!')
            continue;
        if (body[0] == '/') {
            // For "/Audio " the space is at 6, so the length is 5 and the name "Audio". With no
            // space, npos - 1 is still huge and substr takes the rest.
            const std::string name = body.substr(1, body.find_first_of(" \t\r\n", 1) - 1);
            if (name == "Plugin" && inPlugin)
                inPlugin = false; // only the first module is read
            else if (name == "Audio" && audioDepth > 0)
                --audioDepth;
            continue;
        }
        Tag tag;
        if (!parseTag(body, tag))
            return error = "malformed tag <" + body + ">", false;
        // An empty element has no end tag to undo its effect, so <Plugin/> must not open the
        // module and <Audio/> must not raise the depth.
        const bool empty = body.back() == '/';
        if (tag.name == "Plugin" && !sawPlugin) {
            inPlugin = !empty;
            sawPlugin = true;
            out.id = attribute(tag, "id");
            out.name = attribute(tag, "name");
            out.category = attribute(tag, "category");
        } else if (tag.name == "Audio" && inPlugin && !empty) {
            ++audioDepth;
        } else if (tag.name == "Pin" && inPlugin && audioDepth > 0) {
            // Pins outside an Audio element are passed over and take up no index.
            PinDescription pin;
            pin.name = attribute(tag, "name");
            pin.datatype = attribute(tag, "datatype");
            // Keeps default="" distinct from no default at all.
            if (tag.attributes.count("default"))
                pin.defaultValue = attribute(tag, "default");
            pin.metadata = attribute(tag, "metadata");
            pin.rate = attribute(tag, "rate");
            pin.output = attribute(tag, "direction") == "out";
            pin.isFilename = attribute(tag, "isFilename") == "true";
            out.pins.push_back(std::move(pin));
        }
    }
    if (!sawPlugin)
        return error = "no <Plugin> element", false;
    // Only the id is required; name and category may stay empty.
    if (out.id.empty())
        return error = "the <Plugin> element has no id", false;
    return true;
}

bool readDescription(const std::filesystem::path& file, PluginDescription& out, std::string& error)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return error = "cannot read plug-in description '" + file.string() + "'", false;
    std::ostringstream text;
    text << in.rdbuf();
    // The parser's message goes into a local string so that the file name can be put in front of
    // it.
    std::string reason;
    if (!parseDescription(text.str(), out, reason))
        return error = "bad plug-in description '" + file.string() + "': " + reason, false;
    return true;
}

std::filesystem::path descriptionPathFor(const std::filesystem::path& pluginFile)
{
    std::filesystem::path p = pluginFile;
    // Only the last extension is replaced: "synth.1.dll" gives "synth.1.xml".
    p.replace_extension(".xml");
    return p;
}

std::vector<int> enumValues(const std::string& metadata)
{
    std::vector<int> values;
    std::stringstream items(metadata);
    std::string item;
    // Items that are not whole integers are dropped silently, so positions in the result need not
    // match positions in the metadata: "Off=0,x=y,4" gives 0 and 4. Spaces around a number also
    // make it fail.
    while (std::getline(items, item, ',')) {
        const size_t eq = item.find('=');
        const std::string v = eq == std::string::npos ? item : item.substr(eq + 1);
        int x = 0;
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
        if (ec == std::errc() && end == v.data() + v.size())
            values.push_back(x);
    }
    return values;
}

} // namespace plinth::render
