#include "QzBase.h"

#include <exception>

namespace {

bool isPinChange(int32_t type) noexcept
{
    return type == orvo::QZ_EVENT_PIN_SET || type == orvo::QZ_EVENT_PIN_STREAMING_START
        || type == orvo::QZ_EVENT_PIN_STREAMING_STOP;
}

// An event's offset brought into the block: below 0 counts as 0, above count as count.
int clampOffset(int32_t offset, int count) noexcept
{
    return offset < 0 ? 0 : (offset > count ? count : offset);
}

bool maySleep(const QzPluginBase& p) noexcept
{
    return p.sleepMode == 1 || (p.sleepMode == -1 && p.streamingPinCount == 0);
}

// Holds blockLength at the block's length for the duration of a walk.
class BlockLengthScope {
public:
    BlockLengthScope(int32_t& field, int count) noexcept : field_(field) { field_ = count; }
    ~BlockLengthScope() { field_ = 0; }
    BlockLengthScope(const BlockLengthScope&) = delete;
    BlockLengthScope& operator=(const BlockLengthScope&) = delete;

private:
    int32_t& field_;
};

// One block: blockLength held at the block's length (a negative count is 0) while
// walk(count) runs. No exception reaches the host: the rest of the block is dropped.
template <class Walk>
void runBlock(QzPluginBase& p, int32_t count, const Walk& walk)
{
    if (count < 0)
        count = 0;
    BlockLengthScope lengthScope(p.blockLength, count);
    try {
        walk(count);
    } catch (...) {
        p.lastSpanOfBlock = true;
    }
}

// Post-processes every event of [head, end). One event's exception keeps none of the others
// from clearing its pin's flags; the first is passed on after the loop.
void postProcessGroup(QzPluginBase& p, const orvo::QzEvent* head, const orvo::QzEvent* end)
{
    std::exception_ptr failure;
    for (const orvo::QzEvent* e = head; e != end; e = e->next) {
        try {
            p.postProcessEvent(e);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Dispatches the group that starts at head: head and the directly following events whose
// clamped offset is `offset`. Every pre-hook, then every event, then onSetPins once if any
// of them changed a pin, then every post-hook. The post-hooks also run when an earlier step
// throws, so that no pin stays marked as just set (updated, streamingChanged) into later
// groups; the exception then goes on. Answers the first event after the group.
const orvo::QzEvent* dispatchGroup(QzPluginBase& p, const orvo::QzEvent* head, int count, int offset)
{
    const orvo::QzEvent* end = head->next;
    while (end && clampOffset(end->frameOffset, count) == offset)
        end = end->next;

    try {
        bool pinChange = false;
        for (const orvo::QzEvent* e = head; e != end; e = e->next) {
            p.preProcessEvent(e);
            pinChange = pinChange || isPinChange(e->eventType);
        }
        for (const orvo::QzEvent* e = head; e != end; e = e->next)
            p.processEvent(e);
        if (pinChange)
            p.onSetPins();
    } catch (...) {
        try {
            postProcessGroup(p, head, end);
        } catch (...) {
        }
        throw;
    }
    postProcessGroup(p, head, end);
    return end;
}

// The sleep state changes both bases share, over their own routine types.
template <class Base>
void streamingChanged(Base& b, bool streaming) noexcept
{
    b.streamingPinCount += streaming ? 1 : -1;
    if (b.streamingPinCount == 0 || b.sleepMode == 1)
        b.currentSubProcess = &Base::subProcessPreSleep;
    else
        b.currentSubProcess = b.savedSubProcess;
}

template <class Base>
void sleepChanged(Base& b, bool sleep) noexcept
{
    if (sleep) {
        b.currentSubProcess = &Base::subProcessPreSleep;
        b.sleepMode = 1;
    } else {
        b.sleepMode = 0;
    }
}

} // namespace

// ---- QzBase ----

QzBase::QzBase() : currentSubProcess(&QzBase::subProcessNothing), savedSubProcess(&QzBase::subProcessNothing) {}

QzBase::~QzBase() = default;

void QzBase::subProcessNothing(int, int) {}

// The walk. nextSpan is the first sample of the next span; blockPosition holds the offset
// of the group last dispatched (0 before the first). A group is its start event with the
// directly following events of the start event's offset. An event at count (after
// clamping) ends the walk before its group, with no final span.
void QzBase::process(int32_t count, const orvo::QzEvent* events)
{
    runBlock(*this, count, [&](int n) { walk(n, events); });
}

void QzBase::walk(int count, const orvo::QzEvent* events)
{
    blockPosition = 0;
    int nextSpan = 0;
    int remaining = count;

    const orvo::QzEvent* head = events;
    while (head) {
        const int offset = clampOffset(head->frameOffset, count);
        const int delta = offset - nextSpan;
        if (delta > 0) {
            lastSpanOfBlock = false;
            (this->*currentSubProcess)(nextSpan, delta);
            lastSpanOfBlock = true;
            remaining -= delta;
            if (remaining <= 0)
                return;
            nextSpan = offset;
        }
        blockPosition = offset;
        head = dispatchGroup(*this, head, count, offset);
    }
    (this->*currentSubProcess)(nextSpan, remaining);
}

void QzBase::OnPinStreamingChange(bool streaming)
{
    streamingChanged(*this, streaming);
}

void QzBase::setSubProcess(SubProcess routine)
{
    if (currentSubProcess == savedSubProcess)
        currentSubProcess = routine;
    savedSubProcess = routine;
}

void QzBase::setSleep(bool sleep)
{
    sleepChanged(*this, sleep);
}

void QzBase::subProcessPreSleep(int bufferOffset, int sampleFrames)
{
    for (;;) {
        if (!maySleep(*this)) {
            currentSubProcess = savedSubProcess;
            if (sampleFrames > 0)
                (this->*savedSubProcess)(bufferOffset, sampleFrames);
            return;
        }
        if (sleepCount <= 0) {
            if (lastSpanOfBlock) {
                if (host)
                    host->requestSleep();
                return;
            }
            sleepCount = sampleFrames;
        }
        if (sampleFrames <= 0)
            return;
        const int k = sleepCount < sampleFrames ? sleepCount : sampleFrames;
        sleepCount -= k;
        sampleFrames -= k;
        (this->*savedSubProcess)(bufferOffset, k);
        bufferOffset += k;
    }
}

// ---- QzBase2 ----

QzBase2::QzBase2() : currentSubProcess(&QzBase2::subProcessPreSleep), savedSubProcess(&QzBase2::subProcessNothing) {}

QzBase2::~QzBase2() = default;

void QzBase2::subProcessNothing(int) {}

// The walk. blockPosition is the first sample of the next span and the offset at which a
// group is dispatched. A group is its start event with the directly following events whose
// offset equals blockPosition, so an event out of order joins the current position. An
// event at count (after clamping) ends the walk before its group, with no final span.
void QzBase2::process(int32_t count, const orvo::QzEvent* events)
{
    runBlock(*this, count, [&](int n) { walk(n, events); });
}

void QzBase2::walk(int count, const orvo::QzEvent* events)
{
    blockPosition = 0;
    int remaining = count;

    const orvo::QzEvent* head = events;
    while (head) {
        const int delta = clampOffset(head->frameOffset, count) - blockPosition;
        if (delta > 0) {
            lastSpanOfBlock = false;
            (this->*currentSubProcess)(delta);
            lastSpanOfBlock = true;
            remaining -= delta;
            if (remaining <= 0)
                return;
            blockPosition += delta;
        }
        head = dispatchGroup(*this, head, count, blockPosition);
    }
    (this->*currentSubProcess)(remaining);
}

void QzBase2::OnPinStreamingChange(bool streaming)
{
    streamingChanged(*this, streaming);
}

void QzBase2::setSleep(bool sleep)
{
    sleepChanged(*this, sleep);
}

void QzBase2::subProcessPreSleep(int sampleFrames)
{
    const int start = blockPosition;
    for (;;) {
        if (!maySleep(*this)) {
            currentSubProcess = savedSubProcess;
            if (sampleFrames > 0)
                (this->*savedSubProcess)(sampleFrames);
            break;
        }
        if (sleepCount <= 0) {
            if (lastSpanOfBlock) {
                if (host)
                    host->requestSleep();
                break;
            }
            sleepCount = sampleFrames;
        }
        if (sampleFrames <= 0)
            break;
        const int k = sleepCount < sampleFrames ? sleepCount : sampleFrames;
        sleepCount -= k;
        sampleFrames -= k;
        (this->*savedSubProcess)(k);
        blockPosition += k;
    }
    blockPosition = start;
}
