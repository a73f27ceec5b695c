/*
 * Checks the reader of the plug-in's XML description, first on the full text shared with the
 * render tests, then on small documents that exercise its XML handling. A pin's position in the
 * document is its index, and the lookups by name, by audio output and by enum choice are tested
 * against that order.
 */
#include "Description.h"
#include "PluginDescriptionText.h"

#include <gtest/gtest.h>

using namespace plinth::render;
using plinth::test::kDescription;

TEST(Description, ReadsModuleAndPinsInIndexOrder)
{
    PluginDescription d;
    std::string error;
    ASSERT_TRUE(parseDescription(kDescription, d, error)) << error;
    EXPECT_EQ(d.id, "Plinth Sample Player - SFZ");
    EXPECT_EQ(d.name, "Plinth SFZ Player");
    EXPECT_EQ(d.category, "Waveform");
    ASSERT_EQ(d.pins.size(), 6u);
    // In index order. A null default means the pin must have no default at all, which is different
    // from an empty one.
    const struct { const char* name; const char* datatype; const char* def; bool output; } expected[] = {
        {"MIDI In", "midi", nullptr, false},   {"Filename", "string", nullptr, false}, {"Voice Count", "int", "64", false},
        {"Oversampling", "enum", "1", false}, {"Output L", "float", nullptr, true},   {"Output R", "float", nullptr, true}};
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(d.pins[i].name, expected[i].name);
        EXPECT_EQ(d.pins[i].datatype, expected[i].datatype);
        EXPECT_EQ(d.pins[i].output, expected[i].output);
        EXPECT_EQ(d.pins[i].defaultValue.has_value(), expected[i].def != nullptr);
        // The optional is read only where a default is expected.
        if (expected[i].def) {
            EXPECT_EQ(*d.pins[i].defaultValue, expected[i].def);
        }
    }
    EXPECT_TRUE(d.pins[1].isFilename);
    // Lookups return the document index, or -1 for an unknown name. The two outputs are the last
    // of six pins, hence 4 and 5, and the enum metadata "1=1,2=2,4=4,8=8" yields the values 1, 2,
    // 4 and 8.
    EXPECT_EQ(d.pinIndex("Voice Count"), 2);
    EXPECT_EQ(d.pinIndex("Nope"), -1);
    EXPECT_EQ(d.audioOutputs(), (std::vector<int>{4, 5}));
    EXPECT_EQ(enumValues(d.pins[3].metadata), (std::vector<int>{1, 2, 4, 8}));
}

TEST(Description, EntitiesCommentsAndBadDocuments)
{
    PluginDescription d;
    std::string error;
    // The Plugin tag inside the comment must be skipped, or the id would read "no". The attributes
    // mix single and double quotes, and entities are decoded in both the id and the pin name.
    ASSERT_TRUE(parseDescription("<!-- <Plugin id=\"no\"> --><PluginList><Plugin id='a &amp; b' name=\"x\"><Audio>"
                                 "<Pin name=\"&lt;in&gt;\" datatype=\"midi\"/></Audio></Plugin></PluginList>",
                                 d, error))
        << error;
    EXPECT_EQ(d.id, "a & b");
    ASSERT_EQ(d.pins.size(), 1u);
    EXPECT_EQ(d.pins[0].name, "<in>");

    // No plug-in element, no id, an unclosed or missing quote, and an unclosed comment must each
    // fail with a message.
    for (const char* bad : {"", "<PluginList></PluginList>", "<Plugin name=\"no id\"/>", "<Plugin id=\"x>", "<Plugin id=x>",
                            "<!-- open"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseDescription(bad, d, error));
        EXPECT_FALSE(error.empty());
    }
}
