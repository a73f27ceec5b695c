// A host object for tests and tools: answers the plug-in's calls from settings and records
// each call as one line of text.
#pragma once

#include "qz_host.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace plinth::host {

// Any thread (every call is serialised by one mutex); owns its transcript and pin payloads.
// Settings are plain fields: set them before handing unknown() to a plug-in.
// The object must outlive every instance that holds one of its references.
class RecordingHost final : public IQzHost {
public:
    RecordingHost();
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;
    virtual ~RecordingHost() = default;

    // Settings.
    float sampleRate = 48000.0f;
    int32_t blockSize = 256;
    int32_t sampleRateResult = orvo::QZ_OK; // answer of querySampleRate; the rate is written only on QZ_OK
    int32_t blockSizeResult = orvo::QZ_OK;  // answer of queryBlockSize; the size is written only on QZ_OK
    bool offerHost = true;                  // answer QZ_IID_HOST (and QZ_IID_UNKNOWN)
    bool offerProcessorHost = true;         // answer QZ_IID_PROCESSOR_HOST
    // resolveFullPath's answer. Default: the name as it is, truncated to maxChars-1
    // characters plus the null, QZ_OK.
    std::function<int32_t(const wchar_t* name, int32_t maxChars, wchar_t* out)> resolver;
    bool recording = true; // false: nothing is recorded and nothing is allocated

    // What a host passes to createInstance / setHost (borrowed; carries no reference).
    orvo::IQzUnknown* unknown() { return this; }

    std::vector<std::string> calls() const;
    void clearCalls();
    int32_t hostRefs() const;          // references the plug-in holds on the host view
    int32_t processorHostRefs() const; // references the plug-in holds on the processor-host view
    std::vector<std::vector<uint8_t>> pinData(int32_t pin) const; // sendPinData payloads, in order

    // orvo::IQzUnknown
    int32_t queryInterface(const orvo::QzGuid& iid, void** result) override;
    int32_t addRef() override;
    int32_t release() override;

    // IQzHost
    int32_t sendPinData(int32_t blockPosition, int32_t pinIndex, int32_t size, const void* data) override;
    int32_t sendPinStreaming(int32_t blockPosition, int32_t pinIndex, int32_t streaming) override;
    int32_t requestSleep() override;
    int32_t unusedSlot7() override;
    int32_t queryBlockSize(int32_t* blockSize) override;
    int32_t querySampleRate(float* sampleRate) override;
    int32_t unusedSlot10() override;
    int32_t unusedSlot11() override;
    int32_t unusedSlot12() override;
    int32_t unusedSlot13() override;
    int32_t unusedSlot14() override;
    int32_t unusedSlot15() override;
    int32_t unusedSlot16() override;
    int32_t unusedSlot17() override;
    int32_t resolveFullPath(const wchar_t* fileName, int32_t maxChars, wchar_t* fullPath) override;

private:
    // The processor-host view: its own table, sharing the host's lock and transcript.
    class ProcessorView final : public IQzProcessorHost {
    public:
        explicit ProcessorView(RecordingHost& owner) : owner_(owner) {}
        virtual ~ProcessorView() = default;
        int32_t queryInterface(const orvo::QzGuid& iid, void** result) override;
        int32_t addRef() override;
        int32_t release() override;

    private:
        RecordingHost& owner_;
    };

    void record(std::string line);  // caller holds mutex_
    int32_t unexpected(int slot);

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::map<int32_t, std::vector<std::vector<uint8_t>>> pinData_;
    int32_t hostRefs_ = 0;
    int32_t processorHostRefs_ = 0;
    ProcessorView processorView_;
};

// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, upper-case hexadecimal.
std::string formatGuid(const orvo::QzGuid& id);

// UTF-8 of a null-terminated wide string (UTF-16 or UTF-32 by platform); invalid code
// units become U+FFFD. Null gives an empty string.
std::string toUtf8(const wchar_t* text);

} // namespace plinth::host
