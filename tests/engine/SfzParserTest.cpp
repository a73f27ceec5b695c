// SFZ text: headers and inheritance, opcode syntax, #define, #include, default_path, paths.
#include "EngineTestSupport.h"

#include "OpcodeValues.h"
#include "SfzParser.h"
#include "Synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace enginetest;
using plinth::engine::Instrument;
using plinth::engine::Region;
using plinth::engine::Synth;

namespace {

// Loads SFZ text beside a few silent samples and gives access to the loaded regions.
struct Loaded {
    // Members are destroyed in reverse order, so keep dir above synth: the synth then goes while
    // the folder object still exists.
    TempDir dir;
    Synth synth;
    bool ok = false;

    // The samples must be on disk before the SFZ text is loaded, because a region whose sample
    // isn't found is dropped and the region numbers used by the tests would shift. A test that
    // names other files has to list them here.
    explicit Loaded(const std::string& text, const std::vector<std::string>& samples = {"a.wav", "b.wav"})
    {
        for (const std::string& s : samples)
            writeWav(dir / s, {constant(0.25f, 64)});
        ok = synth.loadSfzFile(dir.write("root.sfz", text));
    }
    // Dereferences the instrument pointer without a check, so a test asserts ok before it calls
    // this, region() or unknown(). count() does check, and gives 0 when there is no instrument.
    const Instrument& inst() const { return *synth.currentInstrument(); }
    const Region& region(size_t i) const { return inst().regions.at(i); }
    size_t count() const { return synth.currentInstrument() ? inst().regions.size() : 0; }
    bool unknown(const std::string& opcode) const
    {
        const auto& u = inst().unknownOpcodes;
        return std::find(u.begin(), u.end(), opcode) != u.end();
    }
};

} // namespace

TEST(SfzParser, InheritanceFromGlobalMasterGroupToRegion)
{
    // Each level leaves out some opcodes on purpose, so that the value a region ends up with tells
    // which level it came from. Volume, for instance, runs -4 from the region itself, -3 from its
    // group, -2 from the master once the new group sets none, and -1 from the global once the new
    // master sets none.
    Loaded l("<global> volume=-1 pan=10 tune=5\n"
             "<master> volume=-2\n"
             "<group> volume=-3 transpose=2\n"
             "<region> sample=a.wav volume=-4\n"
             "<region> sample=a.wav\n"
             "<group> amplitude=50\n"
             "<region> sample=a.wav\n"
             "<master> pan=20\n"
             "<region> sample=a.wav\n"
             "<global>\n"
             "<region> sample=a.wav\n");
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.count(), 5u);
    EXPECT_FLOAT_EQ(l.region(0).volume, -4);
    EXPECT_FLOAT_EQ(l.region(1).volume, -3);
    EXPECT_EQ(l.region(1).transpose, 2);
    EXPECT_FLOAT_EQ(l.region(2).volume, -2) << "a new group replaces the one before";
    EXPECT_EQ(l.region(2).transpose, 0);
    EXPECT_FLOAT_EQ(l.region(2).amplitude, 50);
    EXPECT_FLOAT_EQ(l.region(3).pan, 20) << "a new master replaces master and group";
    EXPECT_FLOAT_EQ(l.region(3).volume, -1);
    // 100 is the value without any amplitude opcode: the group that set 50 went away with the old
    // master.
    EXPECT_FLOAT_EQ(l.region(3).amplitude, 100);
    EXPECT_FLOAT_EQ(l.region(3).tune, 5);
    EXPECT_FLOAT_EQ(l.region(4).tune, 0) << "a new global clears everything above the region";
}

TEST(SfzParser, OpcodeSyntax)
{
    // Seven regions come out of this text: two share the fourth line, the unknown header gives
    // none, and the last header is accepted with blanks and a capital inside its brackets.
    Loaded l("<region>sample=a.wav key=c4 // a line comment sample=b.wav\n"
             "<region> sample=b.wav /* block\n comment lokey=1 */ lokey=c#4 hikey=eb4 tune = -7\n"
             "<region> sample=My Sample #2.wav lokey=64Garbage hikey=g9 pitch_keycenter=a-1 volume=1e1\n"
             "<region> sample=sub\\dir\\c.wav<region> sample=a.wav  \t \n"
             "<region> sample=a.wav loccN=3 futureopcode=1 lochan=2 hichan=3\n"
             "<futureheader> sample=x.wav\n"
             "< Region > sample=a.wav\n",
             {"a.wav", "b.wav", "My Sample #2.wav", "sub/dir/c.wav"});
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.count(), 7u);
    EXPECT_EQ(l.region(0).lokey, 60);
    EXPECT_EQ(l.region(0).sample, "a.wav") << "line comment ends the value";
    EXPECT_EQ(l.region(1).lokey, 61) << "block comment skipped across lines";
    EXPECT_EQ(l.region(1).hikey, 63);
    EXPECT_FLOAT_EQ(l.region(1).tune, -7) << "blanks around '='";
    // Blanks and '#' belong to the value, which runs on until the next opcode name, here lokey.
    EXPECT_EQ(l.region(2).sample, "My Sample #2.wav");
    // The leading digits of 64Garbage count and the rest is ignored.
    EXPECT_EQ(l.region(2).lokey, 64);
    EXPECT_EQ(l.region(2).hikey, 127);
    // In a-1 the minus sign belongs to the octave: (-1 + 1) * 12 + 9 = 9.
    EXPECT_EQ(l.region(2).pitchKeycenter, 9);
    EXPECT_FLOAT_EQ(l.region(2).volume, 10);
    // The stored name keeps its backslashes as written. The file was created as sub/dir/c.wav, so
    // the region is here at all because the lookup treats both separators alike.
    EXPECT_EQ(l.region(3).sample, "sub\\dir\\c.wav") << "a value ends at '<'";
    EXPECT_EQ(l.region(4).sample, "a.wav") << "trailing blanks trimmed";
    EXPECT_TRUE(l.unknown("futureopcode"));
    // A controller opcode needs a number in place of N; without one its name is reported as
    // unknown, while lochan beside it is recognised.
    EXPECT_TRUE(l.unknown("loccN"));
    EXPECT_FALSE(l.unknown("lochan"));
    EXPECT_EQ(l.inst().unknownHeaders, std::vector<std::string>{"futureheader"});
}

TEST(SfzParser, NoteNamesAndNumbers)
{
    struct Case {
        const char* text;
        int key;
    };
    // A key is 12 * (octave + 1) plus the semitone, then one up or down for the accidental: Ab1 is
    // 24 + 9 - 1 = 32, and cb4 is 60 - 1 = 59, the same key as b3. The accidentals may also be the
    // UTF-8 flat and sharp signs; those literals are split before the octave digit because a hex
    // escape would otherwise take the digit in.
    const Case cases[] = {{"c4", 60}, {"C4", 60}, {"c#4", 61}, {"db4", 61}, {"a4", 69}, {"c-1", 0}, {"g9", 127},
                          {"b3", 59}, {"Ab1", 32}, {"Bb0", 22}, {"cb4", 59}, {"e\xE2\x99\xAD" "4", 63}, {"f\xE2\x99\xAF" "2", 42}, {"72", 72}, {"h4", -5}, {"", -5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The second argument comes back when the text is no key. -5 lies outside 0..127, so a
        // failure can't pass for a parsed key.
        EXPECT_EQ(plinth::engine::parseKeyValue(c.text, -5), c.key);
    }
}

TEST(SfzParser, DefinesExpandInValuesNamesAndIncludesWithRedefinition)
{
    TempDir dir;
    writeWav(dir / "v1.wav", {constant(0.25f, 64)});
    writeWav(dir / "v2.wav", {constant(0.25f, 64)});
    // $K isn't defined in this file: it gets the 50 set by the root file, which shows that defines
    // reach into included files.
    dir.write("inc_sine.sfz", "<region> sample=*sine key=$K\n");
    Synth synth;
    ASSERT_TRUE(synth.loadSfzFile(dir.write("root.sfz",
                                            "#define $K 50\n#define $KEY2 70 #define $CC 7\n"
                                            "<group> #define $V v1 lovel=1 <region> sample=$V.wav key=$K\n"
                                            "<group> #define $V v2 <region> sample=$V.wav key=$KEY2 volume_oncc$CC=3\n"
                                            "#define $NAME sine\n#include \"inc_$NAME.sfz\"\n")));
    const auto& regions = synth.currentInstrument()->regions;
    ASSERT_EQ(regions.size(), 3u);
    EXPECT_EQ(regions[0].sample, "v1.wav");
    EXPECT_EQ(regions[0].lokey, 50);
    EXPECT_EQ(regions[1].sample, "v2.wav") << "redefinition takes effect from there on";
    // The value therefore becomes 50EY2, and its leading number 50 is the key. The 70 given to
    // $KEY2 is not used.
    EXPECT_EQ(regions[1].lokey, 50) << "the shortest defined name wins: $KEY2 reads as $K then \"EY2\"";
    EXPECT_TRUE(synth.currentInstrument()->fileUsesCc7) << "variable inside an opcode name";
    EXPECT_EQ(regions[2].sample, "*sine");
    EXPECT_EQ(regions[2].lokey, 50);
}

// A define's value is expanded where it is used: it may name a define made after it, or one
// changed since. A define that names itself is cut off by the budget.
TEST(SfzParser, DefinesExpandWhereTheyAreUsed)
{
    struct Case {
        const char* text;
        const char* key;
    };
    // In the second case $A keeps the text $B, not 60, so the later redefinition to 62 shows
    // through. In the third, the literal 6 stays in front of the expanded 3.
    const Case cases[] = {
        {"#define $A $B\n#define $B 61\n", "61"},
        {"#define $B 60\n#define $A $B\n#define $B 62\n", "62"},
        {"#define $A 6$B\n#define $B 3\n", "63"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        plinth::engine::ParsedInstrument parsed;
        plinth::engine::SfzParser().parseText(std::string(c.text) + "<region> key=$A sample=*sine\n", "d.sfz", parsed);
        ASSERT_EQ(parsed.regions.size(), 1u);
        // front() is the key because the region text puts it first; keep that order when adding
        // opcodes.
        EXPECT_EQ(parsed.regions[0].opcodes.front().value, c.key);
    }
    plinth::engine::ParsedInstrument parsed;
    plinth::engine::SfzParser().parseText("#define $A $A$A\n<region> key=$A sample=*sine\n", "self.sfz", parsed);
    ASSERT_EQ(parsed.regions.size(), 1u);
    EXPECT_EQ(parsed.warnings.size(), 1u);
}

// Bytes of every opcode name and value the parse produced (a level that regions share, once).
size_t parsedBytes(const plinth::engine::ParsedInstrument& parsed)
{
    size_t bytes = 0;
    auto count = [&bytes](const plinth::engine::OpcodeList& list) {
        for (const auto& op : list)
            bytes += op.name.size() + op.value.size();
    };
    // Regions point to shared global, master and group lists. Remembering the pointers counts each
    // list once; otherwise a group over many regions would be added again for each of them and
    // inflate the total.
    std::set<const plinth::engine::OpcodeList*> levels;
    for (const auto& region : parsed.regions) {
        count(region.opcodes);
        for (const auto* level : {region.global.get(), region.master.get(), region.group.get()})
            if (level && levels.insert(level).second)
                count(*level);
    }
    return bytes;
}

TEST(SfzParser, DefineExpansionStopsAtABudgetProportionalToTheText)
{
    using plinth::engine::SfzParser;
    // Each define doubles the last: $d17 stands for 2 MiB, and the region names it eight times.
    // Two digits each, so that no name starts another.
    auto d = [](int k) { return std::string("$d") + char('0' + k / 10) + char('0' + k % 10); };
    // 16 bytes doubled 17 times is 2 MiB for $d17, so the eight labels would come to 16 MiB from a
    // very short text.
    std::string hostile = "#define $d00 0123456789abcdef\n";
    for (int k = 1; k < 18; ++k)
        hostile += "#define " + d(k) + " " + d(k - 1) + d(k - 1) + "\n";
    hostile += "<region> sample=*sine";
    for (int k = 0; k < 8; ++k)
        hostile += " label_" + std::to_string(k) + "=$d17";
    hostile += "\n<region> sample=*saw key=$d00\n";

    plinth::engine::ParsedInstrument parsed;
    SfzParser().parseText(hostile, "hostile.sfz", parsed);
    ASSERT_EQ(parsed.regions.size(), 2u) << "the file still loads";
    // The limit is the fixed minimum plus kExpansionPerTextByte for each byte of text. The extra 1
    // leaves room for names and characters that come straight from the text and not from a define.
    EXPECT_LE(parsedBytes(parsed), SfzParser::kMinExpansionBytes + (SfzParser::kExpansionPerTextByte + 1) * hostile.size());
    // Many expansions are refused after the budget runs out, yet the parse warns a single time.
    ASSERT_EQ(parsed.warnings.size(), 1u);
    EXPECT_NE(parsed.warnings[0].find("#define"), std::string::npos) << parsed.warnings[0];
    // $d00 stands for just 16 bytes and is still left alone: the budget is for the whole parse and
    // does not start afresh with a new region.
    EXPECT_EQ(parsed.regions[1].opcodes.back().value, "$d00") << "names after the budget is spent stay as written";

    // A long file that names a long path in every region expands in full, past the fixed
    // minimum: the budget grows with the text.
    const std::string path(120, 'p');
    std::string large = "#define $path " + path + "\n";
    // Each region adds 120 bytes of path, 2.4 million in all, from lines of about 30 bytes.
    for (int k = 0; k < 20000; ++k)
        large += "<region> sample=$path/" + std::to_string(k) + ".wav\n";
    plinth::engine::ParsedInstrument full;
    SfzParser().parseText(large, "large.sfz", full);
    ASSERT_EQ(full.regions.size(), 20000u);
    EXPECT_TRUE(full.warnings.empty());
    EXPECT_EQ(full.regions.back().opcodes.back().value, path + "/19999.wav");
    // Guards the test itself: if the output fitted within the minimum plus the text, full
    // expansion would not show that the budget grows.
    EXPECT_GT(parsedBytes(full), SfzParser::kMinExpansionBytes + large.size());
}

TEST(SfzParser, IncludesResolveFromTheRootFolderAndSkipCyclesAndRepeats)
{
    TempDir dir;
    writeWav(dir / "a.wav", {constant(0.25f, 64)});
    // The path starts with sub/ although this file already lies in sub, since includes are looked
    // up from the root file's folder.
    dir.write("sub/one.sfz", "<region> sample=a.wav key=1\n#include \"sub/two.sfz\"\n");
    dir.write("sub/two.sfz", "<region> sample=a.wav key=2\n#include \"sub/one.sfz\"\n#include \"root.sfz\"\n");
    dir.write("Deep/Mixed.sfz", "<region> sample=a.wav key=3\n");
    std::string chain;
    // Each file includes the next, so the chain runs deeper than the parser follows and has to be
    // cut off by depth, not by a repeat.
    for (int i = 0; i < 20; ++i)
        dir.write("d" + std::to_string(i) + ".sfz", "<region> sample=a.wav key=" + std::to_string(100 + i) +
                                                       "\n#include \"d" + std::to_string(i + 1) + ".sfz\"\n");
    Synth synth;
    // Reading order: one.sfz gives 1 and pulls in two.sfz for 2, whose includes of one.sfz and
    // root.sfz are skipped as cycles. The second line is a repeat of two.sfz under a backslash.
    // Mixed.sfz is found despite its case and gives 3, and the missing file does not fail the
    // load.
    ASSERT_TRUE(synth.loadSfzFile(dir.write("root.sfz", "#include \"sub/one.sfz\"\n"
                                                        "#include \"sub\\two.sfz\"\n"
                                                        "#include \"deep/mixed.SFZ\" #include \"missing.sfz\" "
                                                        "#include \"d0.sfz\"\n")));
    std::vector<int> keys;
    for (const Region& r : synth.currentInstrument()->regions)
        keys.push_back(r.lokey);
    std::vector<int> expected = {1, 2, 3};
    // d0.sfz counts as the first level, so kMaxIncludeDepth files of the chain contribute a
    // region. If that constant is raised to 20 or more, the chain above must be made longer, or it
    // no longer reaches the limit.
    for (int i = 0; i < plinth::engine::SfzParser::kMaxIncludeDepth; ++i)
        expected.push_back(100 + i);
    EXPECT_EQ(keys, expected);
}

TEST(SfzParser, DefaultPathPrefixesSamplesButNotGeneratorsAndResetsWithControl)
{
    // default_path is put before the sample name as plain text, which is why it ends in a
    // separator. The second control header sets no path, and b.wav lies in the root folder, so it
    // is found only if the prefix was cleared.
    Loaded l("<control> default_path=Samples\\Piano\\\n<region> sample=a.wav\n<region> sample=*sine\n"
             "<control>\n<region> sample=b.wav\n",
             {"Samples/Piano/a.wav", "b.wav"});
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.count(), 3u);
    EXPECT_EQ(l.region(0).sample, "Samples\\Piano\\a.wav");
    EXPECT_EQ(l.region(1).sample, "*sine");
    EXPECT_EQ(l.region(2).sample, "b.wav");
}

// The offsets move the keys regions answer to, keyswitches included: 2 - 12 moves key 50 to 40.
TEST(SfzParser, ControlOffsetsMoveTheRegionsKeys)
{
    Rig rig;
    ASSERT_TRUE(rig.load("<control> note_offset=2 octave_offset=-1\n"
                         "<region> key=50 sample=dc.wav\n"
                         "<region> key=70 sw_last=36 sample=dc.wav\n"));
    struct Case {
        int key;
        bool sounds;
    };
    // 36 is no switch any more, 26 is.
    const Case cases[] = {{40, true}, {50, false}, {60, false}, {36, false}, {60, false}, {26, false}, {60, true}};
    // The steps share one rig, and the last switch pressed carries over from one to the next, so
    // their order matters: 60 is tried before any switch, after 36 and after 26, and sounds the
    // last time.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        rig.synth.noteOn(0, c.key, 127);
        EXPECT_EQ(peak(rig.play(512).left) > 0.1f, c.sounds);
        rig.synth.noteOff(0, c.key, 0);
        // Lets the note die away, so that its tail isn't heard in the next step's peak.
        rig.play(4800);
    }
}

// Keyswitches moved off the keyboard can never be pressed, and a default moved off it selects
// none of them: key 96 stays silent until 86 (50 + 36) switches to the first region.
TEST(SfzParser, KeyswitchesMovedOffTheKeyboardSelectNothing)
{
    Rig rig;
    // Three octaves add 36: the keys become 96, the first switch 86, and the default and the
    // second switch both 136. If those two were compared as they are, or all values above 127 were
    // clamped to it, the default would select a sine region and the first press of 96 would sound.
    ASSERT_TRUE(rig.load("<control> octave_offset=3\n"
                         "<region> key=60 sw_last=50 sw_default=100 sample=dc.wav\n"
                         "<region> key=60 sw_last=100 sample=sine.wav\n"
                         "<region> key=60 sw_last=110 sample=sine.wav\n"));
    struct Case {
        int key;
        bool sounds;
    };
    const Case cases[] = {{96, false}, {86, false}, {96, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        rig.synth.noteOn(0, c.key, 127);
        const Stereo out = rig.play(4800);
        EXPECT_EQ(peak(out.left) > 0.1f, c.sounds);
        if (c.sounds) {
            // A constant signal has equal rms and peak, while a sine mixed in would raise the peak
            // above the rms. The window starts at frame 1000 to leave out the start of the note.
            EXPECT_NEAR(rms(out.left, 1000, 4800), peak(out.left, 1000, 4800), 1e-4) << "the first region alone";
        }
        rig.synth.noteOff(0, c.key, 0);
        rig.play(4800);
    }
}

TEST(SamplePaths, MissingOnesAreDroppedAndCaseIsMatchedFolderByFolder)
{
    TempDir dir;
    writeWav(dir / "Samples/Low/kick.wav", {constant(0.25f, 64)});
    Synth synth;
    // The first, second and fourth regions reach one file by different spellings: wrong case in
    // folder and name, backslashes, and an absolute path.
    ASSERT_TRUE(synth.loadSfzFile(dir.write("root.sfz", "<region> sample=samples/LOW/Kick.WAV\n"
                                                        "<region> sample=Samples\\Low\\kick.wav\n"
                                                        "<region> sample=Samples/Low/none.wav\n"
                                                        "<region> sample=" + (dir / "Samples/Low/kick.wav").string() + "\n"
                                                        "<region> sample=*unknown_generator\n")));
    const Instrument& inst = *synth.currentInstrument();
    EXPECT_EQ(inst.regions.size(), 3u);
    // Names are kept as the SFZ text spells them and in its order; a generator that isn't known is
    // listed like a missing file.
    EXPECT_EQ(inst.missingSamples, (std::vector<std::string>{"Samples/Low/none.wav", "*unknown_generator"}));
    // Sharing has to go by the file reached and not by the text of the opcode, since the spellings
    // differ.
    EXPECT_EQ(inst.regions[0].data, inst.regions[1].data) << "one file is decoded once and shared";
    EXPECT_EQ(inst.regions[0].data, inst.regions[2].data);
}

TEST(SamplePaths, Utf8NamesInTheFileAndInTheLoadPath)
{
    TempDir dir;
    const std::string folder = "Fl\xC3\xBCgel"; // "Flügel"
    // The literal is split before a.wav because 'a' is a hex digit and would be read as part of
    // the escape. This call also has to come before the SFZ file is written, as the stream below
    // creates no folders.
    writeWav(dir.path() / plinth::engine::pathFromUtf8(folder + "/\xC3\xA7" "a.wav"), {constant(0.25f, 64)});
    const std::string sfz = plinth::engine::utf8FromPath(dir.path() / plinth::engine::pathFromUtf8(folder + "/inst\xE2\x99\xAF.sfz"));
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the load.
    std::ofstream(plinth::engine::pathFromUtf8(sfz)) << "<region> sample=\xC3\xA7" "A.WAV\n"; // ASCII letters matched without case
    sfz::Sfizz synth;
    ASSERT_TRUE(synth.loadSfzFile(sfz));
    // A region without its sample would be dropped, so a count of 1 shows that the sample was
    // found too.
    EXPECT_EQ(synth.getNumRegions(), 1);
}
