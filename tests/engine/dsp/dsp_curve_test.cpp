/*
 * Checks how controller curves are built and read: from a built-in number, from listed points, or
 * from parsed curve headers gathered in a set. Point n lies at n/127, straight lines join
 * neighbouring points, and eval clamps its input to 0..1. The last test carries the set on into
 * curvedValue, where a linear curve lets a bipolar source through unchanged.
 */
#include "Controllers.h"
#include "Curve.h"
#include "OpcodeValues.h"
#include "SfzParser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace plinth::engine {
namespace {

TEST(Curve, BuiltInShapes)
{
    struct Case {
        int index;
        float at0, atHalf, at1;
    };
    const float half = 63.5f / 127.0f; // between points 63 and 64
    // The half values are means of points 63 and 64, not the ideal formula: for curve 4 that is
    // 4032.5/16129 = 0.25002 instead of 0.25, a gap wider than the 1e-6 allowed.
    const Case cases[] = {
        {0, 0.0f, 0.5f, 1.0f},
        {1, -1.0f, 0.0f, 1.0f},
        {2, 1.0f, 0.5f, 0.0f},
        {3, 1.0f, 0.0f, -1.0f},
        {4, 0.0f, (63.0f * 63.0f + 64.0f * 64.0f) / 2.0f / (127.0f * 127.0f), 1.0f},
        {5, 0.0f, (std::sqrt(63.0f / 127.0f) + std::sqrt(64.0f / 127.0f)) / 2.0f, 1.0f},
        {6, 1.0f, (std::sqrt(64.0f / 127.0f) + std::sqrt(63.0f / 127.0f)) / 2.0f, 0.0f},
        {99, 0.0f, 0.5f, 1.0f}, // unknown numbers are linear
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const Curve curve = Curve::builtIn(c.index);
        EXPECT_NEAR(curve.eval(0.0f), c.at0, 1e-6f);
        EXPECT_NEAR(curve.eval(half), c.atHalf, 1e-6f);
        EXPECT_NEAR(curve.eval(1.0f), c.at1, 1e-6f);
        EXPECT_EQ(curve.eval(-3.0f), curve.eval(0.0f)) << "clamped below";
        EXPECT_EQ(curve.eval(7.0f), curve.eval(1.0f)) << "clamped above";
        EXPECT_EQ(curve.eval(NAN), curve.eval(0.0f));
    }
}

TEST(Curve, PointsJoinWithStraightLines)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, float>> points;
        float x, expect;
    };
    // An end that is not given defaults to 0 at point 0 and 1 at point 127. In the third case x is
    // point 95.5, halfway from 64 to 127, so the result is 0.25 + 0.75 * 0.5 = 0.625.
    const Case cases[] = {
        {"no points: linear 0 to 1", {}, 32.0f / 127.0f, 32.0f / 127.0f},
        {"one inner point", {{64, 0.25f}}, 32.0f / 127.0f, 0.125f},
        {"past the inner point", {{64, 0.25f}}, 1.0f - 0.5f * 63.0f / 127.0f, 0.25f + 0.75f * (63.0f - 31.5f) / 63.0f},
        {"ends given", {{0, 1.0f}, {127, 0.5f}}, 64.0f / 127.0f, 1.0f - 0.5f * 64.0f / 127.0f},
        {"values beyond 0..1 stay", {{64, 2.0f}}, 64.0f / 127.0f, 2.0f},
        {"point numbers outside 0..127 ignored", {{128, 5.0f}, {-1, 5.0f}}, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(Curve::fromPoints(c.points).eval(c.x), c.expect, 1e-5f);
    }
}

TEST(Curve, HeadersDefineAndReplaceCurves)
{
    const std::vector<std::vector<Opcode>> headers = {
        {{"curve_index", "9"}, {"v064", "0.25"}},
        {{"curve_index", "4"}, {"v127", "0.5"}}, // replaces a built-in curve
        {{"v064", "1"}},                         // no index: defines nothing
        {{"curve_index", "300"}, {"v000", "1"}}, // outside 0..255
    };
    const CurveSet set = curvesFromHeaders(headers);
    const float x = 64.0f / 127.0f;
    EXPECT_NEAR(set.get(9).eval(x), 0.25f, 1e-6f);
    // Replacing drops the old shape entirely: curve 4 is now a straight line from 0 to 0.5.
    EXPECT_NEAR(set.get(4).eval(1.0f), 0.5f, 1e-6f);
    EXPECT_NEAR(set.get(1).eval(0.0f), -1.0f, 1e-6f) << "built-ins stay";
    EXPECT_NEAR(set.get(8).eval(x), x, 1e-6f) << "an undefined index between defined ones is linear";
    EXPECT_NEAR(set.get(200).eval(x), x, 1e-6f);
    EXPECT_TRUE(set.isIdentity(0));
    EXPECT_FALSE(set.isIdentity(9));

    // Through the linear curve 0 the bipolar and unbounded sources keep their sign and size.
    float cc[kNumControllers] = {};
    cc[kCcPitchBend] = -0.5f;
    // The state holds pointers to cc and set, so both must outlive it.
    const ControlState state{cc, 0.0f, nullptr, &set};
    EXPECT_FLOAT_EQ(curvedValue(state, {kCcPitchBend, 1.0f, 0}), -0.5f);
    EXPECT_FLOAT_EQ(curvedValue(state, {kCcPitchBend, 1.0f, 4}), 0.0f) << "other curves clamp to 0..1";
}

} // namespace
} // namespace plinth::engine
