// The two processing bases: a block is cut at its events' offsets into spans, each
// rendered by the sub-process routine in force, and the events of one offset are
// dispatched as a group between two spans. The same machinery lets a plug-in fall asleep:
// while it may sleep, a pre-sleep routine renders sleepCount more samples through the
// normal routine and then, in the block's final span, asks the host to sleep.
//
// may sleep: sleepMode 1, or sleepMode -1 with streamingPinCount exactly 0.
// States: awake (currentSubProcess == savedSubProcess); otherwise the pre-sleep routine is
// in force: winding down (may sleep, sleepCount > 0), spent (may sleep, sleepCount <= 0)
// or waking (may not sleep; the next span hands back to savedSubProcess).
//
// Offsets the host got wrong never take a span outside the block: a negative count is 0,
// an event offset below 0 counts as 0 and one above count as count (which ends the walk
// like an event at count). Everything here runs on the audio thread, allocates nothing
// and takes no lock; a span costs one indirect call.
#pragma once

#include "QzPluginBase.h"

#include <cstdint>

// Processing base whose routines receive the span's first sample as an argument.
// Audio thread; owns nothing beyond QzPluginBase.
class QzBase : public QzPluginBase {
public:
    // Renders sampleFrames samples from sample bufferOffset of the block.
    using SubProcess = void (QzBase::*)(int bufferOffset, int sampleFrames);

    // Both routine fields: a routine of QzBase that renders nothing (awake).
    QzBase();
    ~QzBase() override;

    // [audio thread, open] The block walk. An exception from a routine, a pin or a hook
    // ends the block there and does not leave process; the events of the group it arose
    // in are post-processed first, so their pins' flags are cleared.
    void process(int32_t count, const orvo::QzEvent* events) override;
    // streamingPinCount +1 or -1; then the pre-sleep routine when the count is 0 or
    // sleepMode is 1, else savedSubProcess.
    void OnPinStreamingChange(bool streaming) override;

    // savedSubProcess = routine; currentSubProcess too when awake. A derived routine is
    // passed as static_cast<QzBase::SubProcess>(&Derived::render).
    void setSubProcess(SubProcess routine);
    // true: the pre-sleep routine comes into force and sleepMode = 1. false: sleepMode = 0
    // (a pre-sleep routine in force hands over at the next span).
    void setSleep(bool sleep);
    // The pre-sleep routine.
    void subProcessPreSleep(int bufferOffset, int sampleFrames);

    SubProcess currentSubProcess;  // renders the next span
    SubProcess savedSubProcess;    // the normal routine

private:
    void subProcessNothing(int bufferOffset, int sampleFrames);
    void walk(int count, const orvo::QzEvent* events);
};

// Processing base whose routines render from sample blockPosition of the block.
// Audio thread; owns nothing beyond QzPluginBase.
class QzBase2 : public QzPluginBase {
public:
    // Renders sampleFrames samples from sample blockPosition of the block.
    using SubProcess = void (QzBase2::*)(int sampleFrames);

    // currentSubProcess = subProcessPreSleep, savedSubProcess = subProcessNothing (spent).
    QzBase2();
    ~QzBase2() override;

    // [audio thread, open] The block walk; exceptions as in QzBase::process.
    void process(int32_t count, const orvo::QzEvent* events) override;
    // As QzBase::OnPinStreamingChange.
    void OnPinStreamingChange(bool streaming) override;

    // As QzBase::setSleep.
    void setSleep(bool sleep);
    // The pre-sleep routine.
    void subProcessPreSleep(int sampleFrames);
    // Renders nothing and changes nothing.
    void subProcessNothing(int sampleFrames);

    SubProcess currentSubProcess;  // renders the next span
    // The normal routine. A derived class installs its own by assigning
    // static_cast<QzBase2::SubProcess>(&Derived::render) here (and to currentSubProcess
    // when it wants it in force at once).
    SubProcess savedSubProcess;

private:
    void walk(int count, const orvo::QzEvent* events);
};
