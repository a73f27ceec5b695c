// Flex envelopes on their own: which `egN_*` opcodes the parser takes, and the segment cases
// the fidelity fixture does not reach (a sustain point past the last point, a note-off at the
// last point, no sustain given, a time its controller shortens while the segment runs).
#include "FlexEnvelope.h"
#include "OpcodeValues.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace {

using plinth::engine::FlexEgParams;
using plinth::engine::FlexEnvelope;

// "name=value name=value ..." applied in order; false at the first opcode not taken.
bool parse(std::vector<FlexEgParams>& egs, const std::string& opcodes)
{
    size_t pos = 0;
    while (pos < opcodes.size()) {
        size_t end = opcodes.find(' ', pos);
        if (end == std::string::npos) end = opcodes.size();
        const std::string item = opcodes.substr(pos, end - pos);
        pos = end + 1;
        const size_t eq = item.find('=');
        if (!plinth::engine::applyFlexEgOpcode(egs, 8, item.substr(0, eq), item.substr(eq + 1))) return false;
    }
    bool ampeg = false;
    plinth::engine::finalizeFlexEgs(egs, ampeg);
    return true;
}

TEST(FlexEnvelopes, ParserTakesTheEnvelopeOpcodesAndKnowsTheOnesNotPlayed)
{
    struct Case {
        const char* opcode;
        bool known;
    };
    const Case cases[] = {
        {"eg1_time1=0.5", true},          {"eg12_level3_oncc7=0.5", true}, {"eg1_cutoff2_curvecc1=3", true},
        {"eg1_resonance_cc1=3", true},    {"eg1_level1_curvecc1=2", true}, {"eg1_shape1_oncc1=2", true},
        {"eg1_loop=2", true},             {"eg1_loop_count=3", true},      {"eg1_freq_lfo1_oncc2=2", true},
        {"eg1_depth_lfo2=0.5", true},     {"eg1_eq1gain=6", true},         {"eg1_time999=1", true},
        {"eg1_volumes=1", false},         {"eg1_cutoff3=100", false},      {"eg1_time=1", false},
        {"eg_time1=1", false},            {"eg1time1=1", false},           {"egg1_time1=1", false},
        {"eg1_shape1_x=1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opcode);
        std::vector<FlexEgParams> egs;
        EXPECT_EQ(parse(egs, c.opcode), c.known);
    }

    // Beyond eight envelopes a region's further ones are taken and dropped; one that moves
    // nothing is dropped as well.
    std::vector<FlexEgParams> egs;
    std::string many;
    for (int n = 1; n <= 10; ++n) many += "eg" + std::to_string(n) + "_pitch=100 ";
    many += "eg20_time1=1";
    ASSERT_TRUE(parse(egs, many));
    ASSERT_EQ(egs.size(), 8u);
    EXPECT_EQ(egs.back().number, 8);
}

TEST(FlexEnvelopes, SegmentsHoldReleaseAndEndAsTheReferenceEnginePlaysThem)
{
    // At 1 kHz: times in seconds are thousands of frames. `checks` are (frame, level) after that
    // many frames; the note is released at `releaseAt` (never when negative), and CC 1 moves
    // to `ccTo` at `ccAt`.
    struct Case {
        const char* name;
        std::string opcodes;
        int releaseAt;
        int ccAt;
        float ccTo;
        std::vector<std::pair<int, float>> checks;
        bool finishedAtEnd;
    };
    const std::string base = "eg1_pitch=100 eg1_time1=1 eg1_level1=1 eg1_time2=1 eg1_level2=0.5";
    const Case cases[] = {
        {"sustain past the last point: runs through to 0, the note-off changes nothing", base + " eg1_sustain=5", 2500, -1, 0,
         {{500, 0.5f}, {1500, 0.75f}, {1999, 0.5005f}, {2000, 0.0f}, {3000, 0.0f}}, true},
        {"note-off at the last point as sustain: ends at once", base + " eg1_sustain=2", 2500, -1, 0,
         {{2400, 0.5f}, {2500, 0.5f}, {2510, 0.0f}}, true},
        {"no sustain given: point 0 (level 0) held, then the rest after the note-off", base, 3000, -1, 0,
         {{2000, 0.0f}, {3000, 0.0f}, {3500, 0.5f}, {4000, 1.0f}, {4500, 0.75f}}, false},
        {"a time shortened below the time run hands on the level reached", base + " eg1_sustain=2 eg1_time1_oncc1=2 eg1_dynamic=1",
         -1, 1000, 0.0f, {{990, 0.33f}, {1000, 0.333f}, {1500, 0.4165f}, {2000, 0.5f}, {4000, 0.5f}}, false},
        {"without dynamic the time stays as the segment started", base + " eg1_sustain=2 eg1_time1_oncc1=2", -1, 1000, 0.0f,
         {{1500, 0.5f}, {3000, 1.0f}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FlexEgParams> egs;
        ASSERT_TRUE(parse(egs, c.opcodes));
        ASSERT_EQ(egs.size(), 1u);
        std::array<float, plinth::engine::kNumControllers> cc{};
        cc[1] = 1.0f;
        plinth::engine::ControlState control;
        control.cc = cc.data();
        FlexEnvelope eg;
        eg.prepare(1000.0);
        eg.start(egs[0], control);
        int frame = 0;
        for (const auto& [at, level] : c.checks) {
            // Steps of at most 10 frames, stopping at the release and the controller move.
            while (frame < at) {
                if (frame == c.releaseAt) eg.release();
                if (frame == c.ccAt) cc[1] = c.ccTo;
                int next = std::min(frame + 10, at);
                for (int event : {c.releaseAt, c.ccAt})
                    if (event > frame && event < next) next = event;
                eg.advance(next - frame, control);
                frame = next;
            }
            EXPECT_NEAR(eg.value(), level, 1e-3f) << "at frame " << at;
        }
        EXPECT_EQ(eg.finished(), c.finishedAtEnd);
    }
}

} // namespace
