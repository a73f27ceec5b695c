/*
 * Decodes a Standard MIDI File into one list of channel messages timed in seconds. readMidiFile
 * loads the bytes and parseMidiFile checks the header, then runs a TrackReader over each track
 * chunk; the readers append to one shared event list and raise one shared end tick. Events carry
 * ticks at first, because a tempo change in one track also affects the others. Only after the
 * tracks are merged and sorted can a single walk turn ticks into seconds, so reading, sorting and
 * timing must stay in that order.
 */
#include "MidiFile.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace plinth::render {
namespace {

constexpr uint32_t kDefaultMicrosPerQuarter = 500000; // 120 beats per minute
// 64 MiB, or 67108864 bytes; bounds the buffer that readMidiFile allocates.
constexpr std::uintmax_t kMaxFileBytes = 64u << 20;

// The bytes are widened before shifting, since a first byte of 0x80 or more would not fit a signed
// int once shifted by 24.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// An event of one track before timing: either a channel message or a tempo change.
struct TickEvent {
    uint64_t tick;
    // With the track index in the high half, ties at one tick go by track first and by place in
    // the track second.
    uint64_t order; // track index << 32 | position in track, keeps the merge stable
    uint32_t microsPerQuarter; // 0 for a channel message
    uint8_t bytes[3];
    uint8_t size;
};

// Reads one track chunk's events. Answers false with `error` set on damage.
class TrackReader {
public:
    TrackReader(std::span<const uint8_t> data, uint32_t trackIndex) : data_(data), track_(trackIndex) {}

    // Appends to `out` and only ever raises `endTick`, so one pair can be passed through
    // successive tracks. Throughout, pos_ stays at or below the chunk size, which keeps the
    // subtractions data_.size() - pos_ from wrapping.
    bool read(std::vector<TickEvent>& out, uint64_t& endTick, std::string& error)
    {
        uint64_t tick = 0;
        uint8_t running = 0;
        uint32_t position = 0;
        while (pos_ < data_.size()) {
            uint32_t delta = 0;
            if (!readVarLen(delta))
                return fail(error, "bad delta time");
            tick += delta;
            // Done before the event is looked at, so the wait before an end-of-track event counts
            // towards the song's length.
            endTick = std::max(endTick, tick);
            if (pos_ >= data_.size())
                return fail(error, "event missing after delta time");
            uint8_t status = data_[pos_];
            // The byte is not consumed here: under running status it is read again below as data.
            // `running` is set only from channel messages, so it can't lead into the meta or
            // system exclusive branches.
            if (status < 0x80) {
                if (running == 0)
                    return fail(error, "data byte without a status byte");
                status = running; // running status: the byte is the first data byte
            } else {
                ++pos_;
            }
            if (status == 0xFF) {
                if (pos_ >= data_.size())
                    return fail(error, "truncated meta event");
                const uint8_t type = data_[pos_++];
                uint32_t length = 0;
                // readVarLen must run first, as it moves pos_ to the start of the body that the
                // length is compared with.
                if (!readVarLen(length) || length > data_.size() - pos_)
                    return fail(error, "truncated meta event");
                const uint8_t* body = data_.data() + pos_;
                pos_ += length;
                if (type == 0x2F)
                    return true; // end of track: anything after it is not part of the track
                if (type == 0x51) {
                    if (length != 3)
                        return fail(error, "tempo event of wrong length");
                    // Three bytes, high byte first: 07 A1 20 is 500000 microseconds per quarter
                    // note, or 120 beats per minute.
                    const uint32_t micros = uint32_t(body[0]) << 16 | uint32_t(body[1]) << 8 | body[2];
                    // Zero also marks a channel message in TickEvent, so a zero tempo let through
                    // would be taken for a message later.
                    if (micros == 0)
                        return fail(error, "tempo of zero");
                    out.push_back({tick, order(position++), micros, {0, 0, 0}, 0});
                }
                continue; // running status stays in force across meta events
            }
            // Both kinds state their length, so the payload is skipped unread.
            if (status == 0xF0 || status == 0xF7) {
                uint32_t length = 0;
                if (!readVarLen(length) || length > data_.size() - pos_)
                    return fail(error, "truncated system exclusive event");
                pos_ += length;
                continue;
            }
            if (status >= 0xF0)
                return fail(error, "unexpected system message in a track");
            running = status;
            const uint8_t kind = status & 0xF0;
            // Program change and channel pressure carry one data byte, the other channel messages
            // two; the message size is therefore 2 or 3.
            const uint8_t dataBytes = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
            if (data_.size() - pos_ < dataBytes)
                return fail(error, "truncated channel message");
            TickEvent e{tick, order(position++), 0, {status, 0, 0}, uint8_t(1 + dataBytes)};
            for (uint8_t i = 0; i < dataBytes; ++i) {
                const uint8_t b = data_[pos_++];
                if (b >= 0x80)
                    return fail(error, "status byte where a data byte belongs");
                e.bytes[1 + i] = b;
            }
            out.push_back(e);
        }
        return true; // a track without an end-of-track event ends with its chunk
    }

private:
    uint64_t order(uint32_t position) const { return uint64_t(track_) << 32 | position; }

    // Reads seven bits per byte, high group first, while the top bit is set: 81 48 gives 1 * 128 +
    // 72 = 200. Four bytes reach at most 268435455, so the value can't overflow.
    bool readVarLen(uint32_t& value)
    {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (pos_ >= data_.size())
                return false;
            const uint8_t b = data_[pos_++];
            value = value << 7 | (b & 0x7F);
            if (!(b & 0x80))
                return true;
        }
        return false; // more than four bytes
    }

    bool fail(std::string& error, const char* what) const
    {
        error = "track " + std::to_string(track_ + 1) + ": " + what + " at byte " + std::to_string(pos_) + " of the track";
        return false;
    }

    std::span<const uint8_t> data_;
    uint32_t track_;
    size_t pos_ = 0;
};

} // namespace

bool parseMidiFile(std::span<const uint8_t> data, MidiSong& song, std::string& error)
{
    // The song is filled only after the last check has passed, so a failed parse leaves it empty.
    song = MidiSong{};
    if (data.size() < 14 || !std::equal(data.begin(), data.begin() + 4, "MThd"))
        return error = "not a Standard MIDI File (no MThd header)", false;
    const uint32_t headerLength = be32(data.data() + 4);
    // The size is at least 14 here, so subtracting 8 can't wrap. A header longer than 6 bytes is
    // accepted and its extra bytes are skipped.
    if (headerLength < 6 || headerLength > data.size() - 8)
        return error = "damaged MIDI file header", false;
    const int format = be16(data.data() + 8);
    const int trackCount = be16(data.data() + 10);
    const uint16_t division = be16(data.data() + 12);
    if (format > 1)
        return error = "MIDI file format " + std::to_string(format) + " is not supported (only formats 0 and 1)", false;
    if (trackCount == 0)
        return error = "MIDI file has no tracks", false;

    // Seconds per tick: fixed for SMPTE division, from the tempo map for metrical division.
    double smpteSecondsPerTick = 0.0;
    uint32_t ticksPerQuarter = 0;
    if (division & 0x8000) {
        // The high byte is the negative frame rate in two's complement. Division 0xE728 has -25
        // there and 40 ticks per frame below, so 1000 ticks per second. A rate of 29 stands for
        // 29.97.
        const int fps = -int8_t(division >> 8);
        const int ticksPerFrame = division & 0xFF;
        if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || ticksPerFrame == 0)
            return error = "damaged MIDI file header (bad SMPTE division)", false;
        smpteSecondsPerTick = 1.0 / ((fps == 29 ? 29.97 : fps) * ticksPerFrame);
    } else {
        ticksPerQuarter = division;
        if (ticksPerQuarter == 0)
            return error = "damaged MIDI file header (zero ticks per quarter note)", false;
    }

    std::vector<TickEvent> events;
    uint64_t endTick = 0;
    size_t pos = 8 + headerLength;
    int tracksRead = 0;
    // Each pass uses up at least the 8 bytes of a chunk header, so the loop ends even when no
    // track chunk is left.
    while (tracksRead < trackCount) {
        if (data.size() - pos < 8)
            return error = "MIDI file ends after " + std::to_string(tracksRead) + " of " + std::to_string(trackCount) + " tracks", false;
        const uint32_t length = be32(data.data() + pos + 4);
        const bool isTrack = std::equal(data.begin() + pos, data.begin() + pos + 4, "MTrk");
        pos += 8;
        if (length > data.size() - pos)
            return error = "truncated MIDI track chunk", false;
        if (isTrack) {
            TrackReader reader(data.subspan(pos, length), uint32_t(tracksRead));
            if (!reader.read(events, endTick, error))
                return false;
            ++tracksRead;
        } // chunks of other types are skipped, as the format asks
        pos += length;
    }

    std::stable_sort(events.begin(), events.end(), [](const TickEvent& a, const TickEvent& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });

    // Walk the merged list once, accumulating time across tempo changes.
    uint64_t lastTick = 0;
    double lastSeconds = 0.0;
    uint32_t micros = kDefaultMicrosPerQuarter;
    // Needs a tick at or after lastTick, since the subtraction is unsigned; the sort ensures this.
    // At 480 ticks per quarter and the default tempo, tick 480 is 0.5 s; if the tempo becomes
    // 250000 there, tick 960 is 0.5 + 0.25 = 0.75 s. With SMPTE division ticksPerQuarter is 0 and
    // tempo has no effect.
    auto secondsAt = [&](uint64_t tick) {
        if (ticksPerQuarter == 0)
            return double(tick) * smpteSecondsPerTick;
        return lastSeconds + double(tick - lastTick) * micros / (1e6 * ticksPerQuarter);
    };
    song.messages.reserve(events.size());
    for (const TickEvent& e : events) {
        const double seconds = secondsAt(e.tick);
        // The change's own time is worked out with the old tempo, then becomes the base from which
        // the new one counts.
        if (e.microsPerQuarter != 0) {
            lastSeconds = seconds;
            lastTick = e.tick;
            micros = e.microsPerQuarter;
            continue;
        }
        MidiMessage m;
        m.seconds = seconds;
        std::copy(e.bytes, e.bytes + 3, m.bytes);
        m.size = e.size;
        song.messages.push_back(m);
    }
    song.format = format;
    song.trackCount = trackCount;
    // endTick is not below the tick of the last tempo change, so secondsAt may still be used here.
    song.lengthSeconds = std::max(secondsAt(endTick), song.messages.empty() ? 0.0 : song.messages.back().seconds);
    return true;
}

bool readMidiFile(const std::filesystem::path& file, MidiSong& song, std::string& error)
{
    std::error_code ec;
    // The size is checked before memory is allocated for it. If the file can't be read, `song`
    // keeps its former contents.
    const auto size = std::filesystem::file_size(file, ec);
    if (ec)
        return error = "cannot read MIDI file '" + file.string() + "': " + ec.message(), false;
    if (size > kMaxFileBytes)
        return error = "MIDI file '" + file.string() + "' is too large", false;
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size())))
        return error = "cannot read MIDI file '" + file.string() + "'", false;
    std::string reason;
    if (!parseMidiFile(bytes, song, reason))
        return error = "'" + file.string() + "': " + reason, false;
    return true;
}

} // namespace plinth::render
