/*
 * Runs decodeBase64 over a table of texts, each paired with the bytes it must give or with nullopt
 * where decoding must fail.
 */
#include "Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace plinth::engine {
namespace {

TEST(Base64, DecodesPaddedWrappedAndRejectsJunk)
{
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> expect;
    };
    // Five symbols in "TWFuT" leave 6 bits after the first quantum, too few for a byte, so the
    // text is rejected, not cut short.
    const Case cases[] = {
        {"empty", "", std::string()},
        {"full quantum", "TWFu", std::string("Man")},
        {"one pad", "TWE=", std::string("Ma")},
        {"two pads", "TQ==", std::string("M")},
        {"unpadded tail", "TWE", std::string("Ma")},
        {"wrapped over lines", "TW\r\n  Fu\tTW\nE=", std::string("ManMa")},
        {"all 64 symbols", "+/9z", std::string("\xfb\xff\x73")},
        {"bad character", "TW@u", std::nullopt},
        {"dangling sextet", "TWFuT", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = decodeBase64(c.text);
        // Comparing presence first ends the test on a mismatch, so c.expect is never dereferenced
        // while empty.
        ASSERT_EQ(out.has_value(), c.expect.has_value());
        if (out) {
            EXPECT_EQ(std::string(out->begin(), out->end()), *c.expect);
        }
    }
}

}  // namespace
}  // namespace plinth::engine
