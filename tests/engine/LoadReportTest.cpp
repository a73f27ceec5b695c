// The warnings of a load: dropped regions grouped by cause, one line per cause however many
// regions share it, and the load's other warnings once each.
#include "EngineTestSupport.h"
#include "InstrumentLoader.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace enginetest;
using plinth::engine::InstrumentLoader;

namespace {

// True only if one single line contains all the words as substrings; words spread over different
// lines do not count, so a cause, its count and its file names are checked together.
bool hasLine(const std::vector<std::string>& lines, const std::vector<std::string>& words)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return std::all_of(words.begin(), words.end(), [&](const std::string& w) { return l.find(w) != std::string::npos; });
    });
}

} // namespace

TEST(LoadReport, DroppedRegionsAreGroupedByCause)
{
    TempDir dir;
    writeWav(dir / "good.wav", {constant(0.5f, 480)});
    writeBytes(dir / "text.wav", {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
    // A directory with a sample's name exists on disk yet cannot be read as a file, which keeps
    // this cause apart from a missing one.
    fs::create_directory(dir / "folder.wav");
    std::string sfz = "<region> sample=good.wav\n";
    for (int i = 0; i < 5000; ++i) // many regions of few files: still one line per cause
        sfz += "<region> sample=missing" + std::to_string(i % 50) + ".wav key=" + std::to_string(i % 128) + "\n"
               "<region> sample=text.wav\n";
    sfz += "<region> sample=folder.wav\n<region> sample=*nosuchgenerator\n";
    dir.write("many.sfz", sfz);

    InstrumentLoader loader;
    ASSERT_TRUE(loader.load((dir / "many.sfz").string())); // the good region still loads
    const auto lines = loader.report().lines(dir / "many.sfz");
    ASSERT_EQ(lines.size(), 3u);
    // The count is of regions, the names are of distinct files: 5000 regions share 50 names, three
    // are shown and 47 remain. They stand in order of first use; sorted as text, 'missing10.wav'
    // would come third.
    EXPECT_TRUE(hasLine(lines, {"many.sfz: ", "5000 regions dropped", "not found", "'missing0.wav', 'missing1.wav', 'missing2.wav' and 47 more"}));
    EXPECT_TRUE(hasLine(lines, {"1 region dropped", "cannot be read (a folder)", "'folder.wav'"}));
    // The 5000 uses of text.wav and the one unknown generator share a cause: 5001.
    EXPECT_TRUE(hasLine(lines, {"5001 regions dropped", "not in a format", "'text.wav', '*nosuchgenerator'"}));
    // Listing all 50 missing names would take well over 200 characters.
    for (const auto& line : lines)
        EXPECT_LT(line.size(), 200u) << line;
}

TEST(LoadReport, AFailedLoadStillReportsAndOtherWarningsCountOnce)
{
    TempDir dir;
    dir.write("none.sfz", "<region> sample=gone.wav\n");
    InstrumentLoader loader;
    // The only region is dropped, so the load fails, but the loader's report must remain readable
    // afterwards.
    EXPECT_FALSE(loader.load((dir / "none.sfz").string()));
    EXPECT_EQ(loader.report().lines(dir / "none.sfz"), std::vector<std::string>{"none.sfz: 1 region dropped, sample file not found: 'gone.wav'"});

    plinth::engine::LoadReport report;
    report.warn("a warning");
    report.warn("a warning");
    EXPECT_EQ(report.lines("x.sfz"), std::vector<std::string>{"x.sfz: a warning"});
}
