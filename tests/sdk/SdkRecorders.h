// Recording pins and plug-ins for the SDK base class tests: every call of interest becomes
// one line of a shared log, tagged with the plug-in's blockPosition at that moment.
#pragma once

#include "QzBase.h"
#include "QzPins.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plinth::test {

using Log = std::vector<std::string>;

inline std::string eventTag(const orvo::QzEvent* e)
{
    return std::to_string(e->frameOffset) + ":" + std::to_string(e->pinIndex);
}

// An input pin that logs its three event steps as "pre 16:2@16".
class LoggingPin final : public QzPinBase {
public:
    explicit LoggingPin(Log& log) : log_(log) {}
    void setBuffer(float*) override { log_.push_back("setBuffer"); }
    void preProcessEvent(const orvo::QzEvent* e) override { note("pre ", e); }
    void processEvent(const orvo::QzEvent* e) override { note("process ", e); }
    void postProcessEvent(const orvo::QzEvent* e) override { note("post ", e); }
    int32_t getDatatype() const override { return orvo::QZ_DATATYPE_INT32; }
    int32_t getDirection() const override { return direction; }
    QzEventHandler getDefaultEventHandler() override
    {
        ++defaultHandlerAsked;
        return nullptr;
    }
    void sendFirstUpdate() override { log_.push_back("firstUpdate " + std::to_string(id)); }

    int32_t direction = orvo::QZ_DIRECTION_IN;
    int defaultHandlerAsked = 0;

private:
    void note(const char* step, const orvo::QzEvent* e)
    {
        log_.push_back(step + eventTag(e) + "@" + std::to_string(plugin ? plugin->blockPosition : -99));
    }
    Log& log_;
};

// Shared recording of the plug-in hooks; Base is QzBase or QzBase2.
template <class Base>
class RecorderBase : public Base {
public:
    explicit RecorderBase(Log& log) : log(log) {}
    void onSetPins() override { log.push_back("onSetPins@" + std::to_string(this->blockPosition)); }
    void onGraphStart() override
    {
        log.push_back("onGraphStart@" + std::to_string(this->blockPosition));
        Base::onGraphStart();
    }
    void OnPinStreamingChange(bool streaming) override
    {
        log.push_back(std::string("OnPinStreamingChange(") + (streaming ? "1" : "0") + ")");
        Base::OnPinStreamingChange(streaming);
    }
    Log& log;
};

// QzBase2 whose normal routine logs "span 16 last=0@0" (frames, lastSpanOfBlock, blockPosition).
class Recorder2 : public RecorderBase<QzBase2> {
public:
    explicit Recorder2(Log& log, bool awake = true) : RecorderBase(log)
    {
        savedSubProcess = static_cast<SubProcess>(&Recorder2::render);
        if (awake)
            currentSubProcess = savedSubProcess;
    }
    void render(int frames)
    {
        log.push_back("span " + std::to_string(frames) + " last=" + (lastSpanOfBlock ? "1" : "0") + "@" +
                      std::to_string(blockPosition));
    }
};

// QzBase whose normal routine logs "span 0+16 last=0@0" (bufferOffset, frames, lastSpanOfBlock, blockPosition).
class Recorder1 : public RecorderBase<QzBase> {
public:
    explicit Recorder1(Log& log) : RecorderBase(log) { setSubProcess(static_cast<SubProcess>(&Recorder1::render)); }
    void render(int offset, int frames)
    {
        log.push_back("span " + std::to_string(offset) + "+" + std::to_string(frames) + " last=" +
                      (lastSpanOfBlock ? "1" : "0") + "@" + std::to_string(blockPosition));
    }
};

} // namespace plinth::test
