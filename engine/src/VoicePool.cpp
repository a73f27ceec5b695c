#include "VoicePool.h"

#include <algorithm>

namespace plinth::engine {
namespace {

struct Crowd {
    int playing = 0;
    Voice* victim = nullptr;
};

// Counts the playing voices (neither free nor fading) that `member` accepts, and picks the one
// to make room among those `mayGo` accepts: the oldest, a released one first when `releasedFirst`.
template <class Member, class MayGo>
Crowd crowdOf(std::vector<Voice>& voices, Member member, MayGo mayGo, bool releasedFirst) noexcept
{
    Crowd c;
    for (Voice& v : voices) {
        if (v.isFree() || v.isFading() || !member(v))
            continue;
        ++c.playing;
        if (!mayGo(v))
            continue;
        if (!c.victim) {
            c.victim = &v;
        } else if (releasedFirst && v.isReleased() != c.victim->isReleased()) {
            if (v.isReleased())
                c.victim = &v;
        } else if (v.order() < c.victim->order()) {
            c.victim = &v;
        }
    }
    return c;
}

bool startedByNoteOff(const Region& r) noexcept
{
    return r.trigger == Trigger::Release || r.trigger == Trigger::ReleaseKey;
}

} // namespace

void VoicePool::resize(int count) noexcept
{
    if (count <= 0)
        return;
    count = std::min(count, kMaxVoices);
    // Hosts send the same count again (the module's worker applies both of its values on
    // every change of either): keep the pool, and the notes sounding in it.
    if (count == limit && !voices.empty())
        return;
    try {
        std::vector<Voice> pool(2 * static_cast<size_t>(count));
        voices.swap(pool);
        limit = count;
    } catch (...) {
        killAll();
    }
}

int VoicePool::numActive() const noexcept
{
    int n = 0;
    for (const Voice& v : voices)
        n += (!v.isFree() && !v.isFading()) ? 1 : 0;
    return n;
}

void VoicePool::turnOff(Voice& v, float rate) noexcept
{
    const RegionFx& fx = v.region()->fx;
    switch (fx.offMode) {
    case OffMode::Fast: v.fadeOut(kOffFastSeconds, rate); break;
    case OffMode::Normal: v.release(); break;
    case OffMode::Time: v.fadeOut(fx.offTime, rate); break;
    }
}

bool VoicePool::admit(const Region& r, int key, int velocity, uint64_t eventOrder, float rate) noexcept
{
    const int64_t group = r.fx.group;
    // Choke: voices whose off_by names this region's group, started before this event. Voices
    // started by a note-off (release noises) are not choked, as in the reference engine.
    for (Voice& v : voices) {
        if (v.isFree() || v.isFading() || v.order() > eventOrder || startedByNoteOff(*v.region()))
            continue;
        const RegionFx& other = v.region()->fx;
        if (other.hasOffBy && other.offBy == group)
            turnOff(v, rate);
    }
    auto inGroup = [group](const Voice& v) { return v.region()->fx.group == group; };

    // Group polyphony: the oldest voice of the group (released ones first) makes room.
    const int groupLimit = r.fx.polyphony;
    if (groupLimit == 0)
        return false;
    if (groupLimit > 0) {
        const Crowd c = crowdOf(voices, inGroup, [](const Voice&) { return true; }, true);
        if (c.playing >= groupLimit && c.victim)
            c.victim->fadeOut(kOffFastSeconds, rate);
    }

    // Note polyphony: the oldest voice of this key in the group, if it is not louder, makes room;
    // a quieter note plays on top of louder ones.
    const int noteLimit = r.fx.notePolyphony;
    if (noteLimit == 0)
        return false;
    if (noteLimit > 0) {
        const Crowd c = crowdOf(
            voices, [&](const Voice& v) { return v.key() == key && inGroup(v); },
            [velocity](const Voice& v) { return v.velocity() <= velocity; }, false);
        if (c.playing >= noteLimit && c.victim)
            c.victim->fadeOut(kOffFastSeconds, rate);
    }
    return true;
}

Voice* VoicePool::allocate(float rate) noexcept
{
    Voice* freeSlot = nullptr;
    Voice* oldestFading = nullptr;
    for (Voice& v : voices) {
        if (v.isFree()) {
            if (!freeSlot)
                freeSlot = &v;
        } else if (v.isFading() && (!oldestFading || v.order() < oldestFading->order())) {
            oldestFading = &v;
        }
    }
    auto any = [](const Voice&) { return true; };
    const Crowd c = crowdOf(voices, any, any, true);
    if (c.playing >= limit && c.victim) {
        c.victim->fadeOut(kOffFastSeconds, rate);
        if (!freeSlot && !oldestFading)
            oldestFading = c.victim;
    }
    if (!freeSlot && oldestFading) {
        oldestFading->kill();
        freeSlot = oldestFading;
    }
    return freeSlot;
}

void VoicePool::killAll() noexcept
{
    for (Voice& v : voices)
        v.kill();
}

std::vector<const Region*> VoicePool::activeRegions() const
{
    std::vector<const Voice*> playing;
    for (const Voice& v : voices)
        if (!v.isFree() && !v.isFading())
            playing.push_back(&v);
    std::sort(playing.begin(), playing.end(), [](const Voice* a, const Voice* b) { return a->order() < b->order(); });
    std::vector<const Region*> out;
    for (const Voice* v : playing)
        out.push_back(v->region());
    return out;
}

} // namespace plinth::engine
