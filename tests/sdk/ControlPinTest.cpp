// Control pins: values from pin-set events, the updated flag across a group, raw forms,
// updates sent to the host, and the text pin's UTF-8 conversion.
#include "EventList.h"
#include "RecordingHost.h"
#include "QzUtf8.h"
#include "SdkRecorders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <string>

using plinth::host::EventList;
using plinth::host::RecordingHost;
using plinth::test::Log;

namespace {

using IntPin = QzControlPin<int, orvo::QZ_DIRECTION_IN, orvo::QZ_DATATYPE_INT32>;
using Strings = std::vector<std::string>;

// Records the pins' state as onSetPins sees it.
class ControlPlugin : public plinth::test::Recorder2 {
public:
    ControlPlugin() : Recorder2(ownLog)
    {
        initializePin(0, number, nullptr);
        initializePin(1, text, nullptr);
    }
    void onSetPins() override
    {
        // An entry such as "64- 'ab'+" reads: number 64 not updated, text ab updated. Copying wide
        // characters into bytes keeps the text only where each fits in one byte, as the test's
        // ASCII does.
        seen.push_back(std::to_string(number.value) + (number.updated ? "+" : "-") + " '" +
                       std::string(text.value.begin(), text.value.end()) + "'" + (text.updated ? "+" : "-"));
    }
    Log ownLog;
    IntPin number;
    StringInPin text;
    Strings seen;
};

TEST(ControlPins, UpdatedIsRaisedForTheGroupThatBroughtTheValue)
{
    ControlPlugin p;
    EventList ev;
    // The pin-set events have different times, so each forms its own group. The flag raised at 0
    // is down in the second entry and up again at 5, although the value is 64 both times.
    ev.pinSetInt(0, 0, 64).streamingStart(2, 0).midi(3, 0, {0x90, 1, 2}).pinSetText(4, 1, L"ab").pinSetInt(5, 0, 64);
    p.process(8, ev.head());
    EXPECT_EQ(p.seen, (Strings {"64+ ''-", "64- ''-", "64- 'ab'+", "64+ 'ab'-"}))
        << "a streaming event or MIDI changes neither value nor flag; a repeated value raises the flag";
    EXPECT_FALSE(p.number.updated);
    EXPECT_FALSE(p.text.updated);

    // Post-processing clears the flag only for pin-set events.
    orvo::QzEvent other {0, orvo::QZ_EVENT_PIN_STREAMING_STOP, 0, 0, {}, nullptr, nullptr};
    p.number.updated = true;
    p.number.postProcessEvent(&other);
    EXPECT_TRUE(p.number.updated);
    // The same record with only its type changed, so the type alone decides whether the flag
    // falls.
    other.eventType = orvo::QZ_EVENT_PIN_SET;
    p.number.postProcessEvent(&other);
    EXPECT_FALSE(p.number.updated);
}

TEST(ControlPins, IntegerPinTakesAtMostItsFourBytes)
{
    const uint8_t six[] = {0x01, 0x02, 0x03, 0x04, 0xEE, 0xEE};
    const uint8_t ffff[] = {0xFF, 0xFF};
    // Each event gives its data size, the inline bytes and an external pointer. A short value
    // overwrites only the low bytes on a little-endian machine: 65536 is 0x00010000, and FF FF in
    // the low half makes 0x0001FFFF, which is 131071. The 0xEE bytes lie past the fourth byte and
    // must not show in the result.
    const struct {
        const char* name;
        int start;
        orvo::QzEvent event;
        int expected;
    } cases[] = {
        {"four inline bytes", 0, {0, 100, 0, 4, {0x40, 0, 0, 0}, nullptr, nullptr}, 64},
        {"two bytes replace the low bytes", 65536, {0, 100, 0, 2, {}, ffff, nullptr}, 131071},
        {"zero bytes", 65536, {0, 100, 0, 0, {0xFF, 0xFF}, nullptr, nullptr}, 65536},
        {"negative size", 65536, {0, 100, 0, -4, {0xFF, 0xFF}, nullptr, nullptr}, 65536},
        {"six external bytes", 0, {0, 100, 0, 6, {}, six, nullptr}, 0x04030201},
        {"oversized inline", 0, {0, 100, 0, 40, {0x01, 0, 0, 0, 0xEE}, nullptr, nullptr}, 1},
        {"external wins over inline", 0, {0, 100, 0, 2, {0x11, 0x11}, ffff, nullptr}, 0xFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct Guarded {
            IntPin pin;
            int after = 0x5A5A5A5A; // the value's neighbour stays untouched
        } g;
        g.pin.value = c.start;
        g.pin.preProcessEvent(&c.event);
        EXPECT_EQ(g.pin.value, c.expected);
        // Expected in every case, even where a zero or negative size leaves the value as it was.
        EXPECT_TRUE(g.pin.updated);
        EXPECT_EQ(g.after, 0x5A5A5A5A);
    }
}

TEST(ControlPins, RawFormsAndDirectSetters)
{
    IntPin number;
    EXPECT_EQ(number.getDatatype(), orvo::QZ_DATATYPE_INT32);
    EXPECT_EQ(number.getDirection(), orvo::QZ_DIRECTION_IN);
    const int v = -2;
    number.setValueRaw(size_t {4}, &v);
    EXPECT_EQ(number.value, -2);
    number.setValueRaw(4, nullptr);
    EXPECT_EQ(number.value, -2) << "null data change nothing";
    EXPECT_EQ(number.rawSize(), 4);
    EXPECT_EQ(number.rawData(), &number.value);

    StringInPin text;
    EXPECT_EQ(text.getDatatype(), orvo::QZ_DATATYPE_STRING);
    EXPECT_EQ(text.getDirection(), orvo::QZ_DIRECTION_IN);
    const wchar_t abc[] = L"abc";
    const int w = static_cast<int>(sizeof(wchar_t));
    // Only whole characters count: with a 4-byte wchar_t, 3 * w - 2 is 10 bytes and gives 2
    // characters; with a 2-byte one it is 4 bytes and also gives 2. Zero and negative sizes give
    // an empty text.
    const struct {
        int size;
        size_t chars;
    } sizes[] = {{3 * w, 3}, {3 * w - 2, 2}, {w + 1, 1}, {0, 0}, {-w, 0}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.size);
        // The old text is put back each round, so an empty result proves the value was replaced;
        // the integer pin keeps its value at size zero.
        text.value = L"old text";
        text.setValueRaw(s.size, abc);
        EXPECT_EQ(text.value, std::wstring(abc, s.chars));
        EXPECT_EQ(text.rawSize(), static_cast<int32_t>(s.chars) * w);
    }
    const wchar_t withZero[] = {L'x', 0, L'y'};
    text.setValueRaw(3 * w, withZero);
    EXPECT_EQ(text.value.size(), 3u) << "a zero character inside the data is part of the text";
    EXPECT_EQ(std::memcmp(text.rawData(), withZero, sizeof withZero), 0);

    // Inline text never reads past the record's 8 bytes.
    orvo::QzEvent e {0, orvo::QZ_EVENT_PIN_SET, 0, 12 * w, {'h', 0, 0, 0, 'i', 0, 0, 0}, nullptr, nullptr};
    // The event claims 12 characters but has only its inline bytes and no external pointer, so the
    // result is 2 characters of 4 bytes or 4 of 2 bytes.
    text.preProcessEvent(&e);
    EXPECT_EQ(text.value.size(), static_cast<size_t>(8 / w));
}

TEST(ControlPins, SendPinUpdateTakesTheCurrentPositionOnlyForMinusOne)
{
    RecordingHost host;
    class Out : public QzBase2 {
    public:
        QzControlPin<int, orvo::QZ_DIRECTION_OUT, orvo::QZ_DATATYPE_INT32> pin;
    };
    auto* p = new Out;
    p->setHost(host.unknown());
    p->initializePin(3, p->pin, nullptr);
    // Drops calls made during setup, so the list below holds just the three sends.
    host.clearCalls();
    p->blockPosition = 16;
    p->pin.value = 0x01020304;
    // -1 stands for the current block position, here 16, while -2 reaches the host unchanged.
    // sendFirstUpdate also lands on 16.
    p->pin.sendPinUpdate(4, &p->pin.value, -1);
    p->pin.sendPinUpdate(4, &p->pin.value, -2);
    p->pin.sendFirstUpdate();
    EXPECT_EQ(host.calls(), (Strings {"sendPinData(16, 3, 4)", "sendPinData(-2, 3, 4)", "sendPinData(16, 3, 4)"}));
    // The least significant byte comes first, as the value lies in memory on a little-endian
    // machine.
    EXPECT_EQ(host.pinData(3).back(), (std::vector<uint8_t> {4, 3, 2, 1}));
    p->release();

    IntPin unregistered;
    unregistered.sendFirstUpdate(); // no plug-in, no host: nothing to reach, no crash
}

TEST(ControlPins, TextPinConvertsToUtf8OrThrowsTheRangeError)
{
    StringInPin pin;
    // The failing values are the first and last surrogate, which UTF-8 cannot encode alone, and
    // 0x110000, one past the last code point. Where wchar_t has 16 bits, the four-byte case has to
    // be a surrogate pair.
    const struct {
        std::wstring text;
        const char* utf8; // null: the range error
    } cases[] = {
        {L"", ""},
        {L"abc", "abc"},
        {std::wstring(1, wchar_t(0xE9)), "\xC3\xA9"},
        {std::wstring(1, wchar_t(0x20AC)), "\xE2\x82\xAC"},
        {std::wstring(1, wchar_t(0xD800)), nullptr},
        {std::wstring(1, wchar_t(0xDFFF)), nullptr},
#if WCHAR_MAX > 0xFFFF
        {std::wstring(1, wchar_t(0x10FFFF)), "\xF4\x8F\xBF\xBF"},
        {std::wstring(1, wchar_t(0x110000)), nullptr},
#else
        {std::wstring {wchar_t(0xD83D), wchar_t(0xDE00)}, "\xF0\x9F\x98\x80"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8 ? c.utf8 : "range error");
        pin.value = c.text;
        if (c.utf8) {
            EXPECT_EQ(static_cast<std::string>(pin), c.utf8);
        } else {
            // A try block instead of EXPECT_THROW, because the message is checked too.
            try {
                const std::string converted = pin;
                ADD_FAILURE() << "converted to " << converted.size() << " bytes";
            } catch (const std::range_error& e) {
                EXPECT_STREQ(e.what(), "wstring_convert: to_bytes error");
            }
            // A failed conversion leaves the pin's text as it was.
            EXPECT_EQ(pin.value, c.text);
        }
    }
}

// The 16-bit rules, as the Windows build applies them to its wide characters.
TEST(ControlPins, SixteenBitUnitsJoinSurrogatePairs)
{
    // A pair joins as 0x10000 + (high - 0xD800) * 0x400 + (low - 0xDC00), so D83D DE00 gives
    // 0x1F600. The failing rows are a high unit at the end, one before an ordinary character, a
    // reversed pair, and a low unit with no high one before it. The literal "\xA9" "a" is split
    // because a joined one would take the a as another hex digit.
    const struct {
        std::u16string units;
        const char* utf8; // null: the range error
    } cases[] = {
        {u"", ""},
        {u"\u00E9a", "\xC3\xA9" "a"},
        {std::u16string {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {std::u16string {0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
        {std::u16string {0xD83D}, nullptr},
        {std::u16string {0xD83D, u'x'}, nullptr},
        {std::u16string {0xDE00, 0xD83D}, nullptr},
        {std::u16string {u'a', 0xDC00}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8 ? c.utf8 : "range error");
        if (c.utf8) {
            EXPECT_EQ(orvo::unitsToUtf8(c.units.data(), c.units.size(), orvo::Utf8Policy::Strict), c.utf8);
        } else {
            EXPECT_THROW(orvo::unitsToUtf8(c.units.data(), c.units.size(), orvo::Utf8Policy::Strict), std::range_error);
        }
    }
}

} // namespace
