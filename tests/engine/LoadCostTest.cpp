// What a load costs: time in proportion to the SFZ text, memory in proportion to the text and the
// decoded samples, whatever the file makes regions inherit or names that the engine does not know.
#include "EngineTestSupport.h"

#include "Synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <cstdio>
#include <functional>
#include <utility>

using namespace enginetest;
using plinth::engine::Synth;

namespace {

// Seconds of one load of the file at `path`.
double loadSeconds(const std::string& path)
{
    Synth synth;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(synth.loadSfzFile(path));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The shortest times of five loads of each text, taken in turn so that both see the same load
// on the machine.
std::pair<double, double> pairedLoadSeconds(const std::string& pathA, const std::string& pathB)
{
    double bestA = 1e9, bestB = 1e9;
    for (int run = 0; run < 5; ++run) {
        bestA = std::min(bestA, loadSeconds(pathA));
        bestB = std::min(bestB, loadSeconds(pathB));
    }
    return {bestA, bestB};
}

std::pair<double, double> pairedLoadSeconds(const TempDir& dir, const std::string& a, const std::string& b)
{
    return pairedLoadSeconds(dir.write("a.sfz", a), dir.write("b.sfz", b));
}

std::string repeat(int n, const std::function<std::string(int)>& piece)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += piece(i);
    return out;
}

// A name of fixed width, so that a text of distinct names and one that repeats a few are the same size.
std::string name(const char* prefix, int i)
{
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06d", i % 1000000);
    return prefix + std::string(digits);
}

// The peak resident memory of this process, after a reset to what it holds now (Linux).
class PeakMemory {
public:
    static bool available() { return std::ifstream("/proc/self/clear_refs").good() && read("VmHWM:") > 0; }
    PeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; base = read("VmRSS:"); }
    // Growth of the peak since construction, in bytes.
    double growth() const { return (read("VmHWM:") - base) * 1024.0; }

private:
    static double read(const std::string& field)
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind(field, 0) == 0)
                return std::stod(line.substr(field.size()));
        return 0;
    }
    double base = 0;
};

} // namespace

// A file that makes thousands of regions inherit thousands of opcodes, or names tens of thousands
// of distinct things the engine does not know, must load within a small factor of a file of the
// same size that does neither (keeping the distinct names costs a few times more). Copying
// inherited opcodes into every region, or looking names up by a search through the list, costs
// about a hundred times more at these sizes.
TEST(LoadCost, TimeFollowsTheTextNotWhatItSharesOrNames)
{
    constexpr int kSame = 1 << 30; // names i % kSame: all distinct; i % 8: eight of them
    auto group = [](int regionsUnderIt) {
        return [regionsUnderIt](int n) {
            return "<group>" + repeat(n, [](int i) { return " tune=" + std::to_string(i % 50) + " " + name("g", i) + "=1"; }) +
                   "\n" + repeat(regionsUnderIt ? n : 1, [](int) { return std::string("<region> sample=*sine\n"); }) +
                   (regionsUnderIt ? "" : "<group>\n" + repeat(n - 1, [](int) { return std::string("<region> sample=*sine\n"); }));
        };
    };
    auto regionNames = [](int distinct) {
        return [distinct](int n) { return "<region> sample=*sine" + repeat(n, [=](int i) { return " " + name("u", i % distinct) + "=1"; }); };
    };
    auto headers = [](int distinct) {
        return [distinct](int n) { return repeat(n, [=](int i) { return "<" + name("h", i % distinct) + ">"; }) + "\n<region> sample=*sine\n"; };
    };
    auto controlNames = [](int distinct) {
        return [distinct](int n) {
            return "<control>" + repeat(n, [=](int i) { return " " + name("c", i % distinct) + "=1"; }) + "\n<region> sample=*sine\n";
        };
    };
    struct Pair {
        const char* name;
        std::function<std::string(int)> hostile, plain;
        int n;
    };
    const Pair pairs[] = {
        {"one group over many regions", group(1), group(0), 2000},
        {"unknown opcodes of a region", regionNames(kSame), regionNames(8), 40000},
        {"unknown headers", headers(kSame), headers(8), 40000},
        {"unknown control opcodes", controlNames(kSame), controlNames(8), 40000},
    };
    TempDir dir;
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        const std::string hostile = p.hostile(p.n), plain = p.plain(p.n);
        ASSERT_NEAR(static_cast<double>(hostile.size()), static_cast<double>(plain.size()), 0.01 * plain.size());
        const auto [hostileSeconds, plainSeconds] = pairedLoadSeconds(dir, hostile, plain);
        EXPECT_LT(hostileSeconds, 10 * std::max(plainSeconds, 1e-3)) << hostileSeconds << " s against " << plainSeconds << " s";
    }
}

// Sample names not found as written are matched without regard to case against their folder:
// thousands of such names beside thousands of files must cost about what they cost in an empty
// folder, not one reading of the folder per name.
TEST(LoadCost, NamesMatchedWithoutCaseReadTheirFolderOnce)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the system's own lookup of a missing name may scan the folder (wine does)";
#endif
    constexpr int kNames = 2000, kFiles = 2000;
    TempDir dir;
    const std::string text = repeat(kNames, [](int i) { return "<region> sample=" + name("missing", i) + ".wav\n"; }) +
                             "<region> sample=*sine\n";
    const std::string full = dir.write("full/i.sfz", text), empty = dir.write("empty/i.sfz", text);
    for (int i = 0; i < kFiles; ++i)
        std::ofstream(dir / "full" / (name("file", i) + ".wav")) << "";
    const auto [fullSeconds, emptySeconds] = pairedLoadSeconds(full, empty);
    EXPECT_LT(fullSeconds, 10 * std::max(emptySeconds, 1e-3)) << fullSeconds << " s against " << emptySeconds << " s";
}

// A file of about 200 KB: one group of ten thousand opcodes over two thousand regions. Copied into
// every region, the group takes gigabytes.
TEST(LoadCost, InheritedOpcodesAreSharedNotCopied)
{
    if (!PeakMemory::available())
        GTEST_SKIP() << "no peak memory reading on this system";
    TempDir dir;
    const std::string text = "<group>" + repeat(10000, [](int i) { return " u" + std::to_string(i) + "=1"; }) + "\n" +
                             repeat(2000, [](int) { return "<region> sample=*sine\n"; });
    const std::string path = dir.write("shared.sfz", text);
    PeakMemory peak;
    Synth synth;
    ASSERT_TRUE(synth.loadSfzFile(path));
    EXPECT_EQ(synth.numRegions(), 2000);
    EXPECT_LT(peak.growth(), 100e6) << "bytes for a file of " << text.size() << " bytes";
}

// 16-bit mono: the decoded floats take twice the file's bytes. Reading the whole file and then
// decoding it would need three times the file's size at once.
TEST(LoadCost, LargeSampleNeedsItsDecodedSizeAndOneBuffer)
{
    if (!PeakMemory::available())
        GTEST_SKIP() << "no peak memory reading on this system";
    TempDir dir;
    constexpr size_t kFrames = size_t{8} << 20;
    writeWav(dir / "large.wav", {sine(440.0, 48000, kFrames)});
    const std::string path = dir.write("large.sfz", "<region> sample=large.wav\n");
    const double decoded = kFrames * sizeof(float);
    PeakMemory peak;
    Synth synth;
    ASSERT_TRUE(synth.loadSfzFile(path));
    EXPECT_LT(peak.growth(), decoded + 8e6) << "bytes, for " << decoded << " decoded";
}
