// The plug-in description beside the plug-in file: its exact bytes, and its agreement with
// the module's registration and pins.
#include "ModuleFixture.h"

#include <fstream>
#include <iterator>
#include <map>

namespace module_test {
namespace {

// The comparison is byte for byte, so spacing matters too, including the double space before
// isFilename. The pins stand in index order, which the pin test below relies on.
const std::string kDescription =
    "<?xml version=\"1.0\" ?>\n"
    "<PluginList>\n"
    "  <Plugin id=\"Plinth Sample Player - SFZ\" name=\"Plinth SFZ Player\" category=\"Waveform\">\n"
    "    <Audio>\n"
    "      <Pin name=\"MIDI In\" datatype=\"midi\" />\n"
    "      <Pin name=\"Filename\" datatype=\"string\"  isFilename=\"true\" metadata=\"sfz\" />\n"
    "      <Pin name=\"Voice Count\" datatype=\"int\" default=\"64\" />\n"
    "      <Pin name=\"Oversampling\" datatype=\"enum\" default=\"1\" metadata=\"1=1,2=2,4=4,8=8\" />\n"
    "      <Pin name=\"Output L\" datatype=\"float\" rate=\"audio\" direction=\"out\" />\n"
    "      <Pin name=\"Output R\" datatype=\"float\" rate=\"audio\" direction=\"out\" />\n"
    "    </Audio>\n"
    "  </Plugin>\n"
    "</PluginList>\n";

// Binary mode keeps carriage returns that a text-mode read could hide on Windows. A file that
// cannot be opened gives an empty string, which then fails the comparisons.
std::string builtDescription()
{
    std::ifstream in(PLINTH_DESCRIPTION_FILE, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using Attributes = std::map<std::string, std::string>;

// The attributes of every element named `name`, in document order: a reader for this
// document's simple shape (no comments, entities or single quotes).
std::vector<Attributes> elements(const std::string& xml, const std::string& name)
{
    std::vector<Attributes> out;
    // The trailing space makes the match cover the whole element name, so a search for Plugin does
    // not stop at PluginList.
    const std::string open = "<" + name + " ";
    for (std::size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
        // The end of the tag bounds the attribute search, which means that no attribute value may
        // contain a closing angle bracket.
        const std::size_t end = xml.find('>', at);
        Attributes attributes;
        std::size_t p = at + open.size();
        while (true) {
            const std::size_t eq = xml.find("=\"", p);
            // The search for the next attribute runs on through the document, so a hit beyond the
            // end of this tag belongs to a later element and ends the loop.
            if (eq == std::string::npos || eq > end)
                break;
            const std::size_t close = xml.find('"', eq + 2);
            // The name starts after the last space before the equals sign, so extra spaces between
            // attributes do no harm. The value starts two characters after eq, past the equals
            // sign and the opening quote.
            std::size_t nameStart = xml.find_last_of(' ', eq) + 1;
            attributes[xml.substr(nameStart, eq - nameStart)] = xml.substr(eq + 2, close - eq - 2);
            // Continuing after the closing quote keeps the contents of a value, such as 1=1,2=2,
            // from being searched for attributes.
            p = close + 1;
        }
        out.push_back(attributes);
    }
    return out;
}

// Reaches the module's pin registry.
class PinProbe : public SamplePlayerSfz {
public:
    using SamplePlayerSfz::pins;
};

TEST(Description, IsExactlyTheDocument)
{
    const std::string built = builtDescription();
    EXPECT_EQ(built.size(), 604u);
    EXPECT_EQ(built, kDescription);
    // The comparison above already covers this and the next two checks, but they name the kind of
    // difference when line endings, tabs or non-ASCII bytes slip in.
    EXPECT_EQ(built.find('\r'), std::string::npos);
    EXPECT_EQ(built.find('\t'), std::string::npos);
    // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
    // the cast.
    EXPECT_TRUE(std::all_of(built.begin(), built.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
}

TEST(Description, PinsAgreeWithTheModulesPinsInIndexOrder)
{
    const std::vector<Attributes> described = elements(builtDescription(), "Pin");
    const char* const names[] = {"MIDI In", "Filename", "Voice Count", "Oversampling", "Output L", "Output R"};
    // Both int and enum pins are 32-bit integers in the module, and the described float pins are
    // audio pins.
    const std::map<std::string, int32_t> dataTypes = {
        {"midi", orvo::QZ_DATATYPE_MIDI}, {"string", orvo::QZ_DATATYPE_STRING}, {"int", orvo::QZ_DATATYPE_INT32},
        {"enum", orvo::QZ_DATATYPE_INT32}, {"float", orvo::QZ_DATATYPE_AUDIO}};

    PinProbe module;
    // The sizes are asserted first because the loop indexes described and names without a bounds
    // check.
    ASSERT_EQ(described.size(), 6u);
    ASSERT_EQ(module.pins.size(), 6u);
    int index = 0;
    for (const auto& [pinIndex, pin] : module.pins) {
        SCOPED_TRACE(index);
        // Module indices must run from 0 without gaps, otherwise the described pin at the same
        // position would be compared with the wrong module pin.
        ASSERT_EQ(pinIndex, index);
        const Attributes& attributes = described[static_cast<std::size_t>(index)];
        EXPECT_EQ(attributes.at("name"), names[index]);
        ASSERT_TRUE(dataTypes.count(attributes.at("datatype")));
        EXPECT_EQ(pin->getDatatype(), dataTypes.at(attributes.at("datatype")));
        // A pin without a direction attribute counts as an input, as MIDI In does.
        const bool out = attributes.count("direction") && attributes.at("direction") == "out";
        EXPECT_EQ(pin->getDirection(), out ? orvo::QZ_DIRECTION_OUT : orvo::QZ_DIRECTION_IN);
        ++index;
    }
}

TEST(Description, TheDescribedIdCreatesAnInstance)
{
    const std::string built = builtDescription();
    const std::vector<Attributes> plugins = elements(built, "Plugin");
    ASSERT_EQ(plugins.size(), 1u);
    const std::string narrow = plugins[0].at("id");
    // Widening one char at a time is correct only while the id is plain ASCII, which the
    // exact-document test checks.
    const std::wstring id(narrow.begin(), narrow.end());
    RecordingHost host;
    void* out = nullptr;
    ASSERT_EQ(factory()->createInstance(id.c_str(), orvo::QZ_SUBTYPE_AUDIO, host.unknown(), &out), orvo::QZ_OK);
    ASSERT_NE(out, nullptr);
    // A result of 0 shows that the test held the last reference, so nothing else keeps the
    // instance alive.
    EXPECT_EQ(static_cast<orvo::IQzPlugin2*>(out)->release(), 0);
}

} // namespace
} // namespace module_test
