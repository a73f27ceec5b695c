// Interfaces the host implements and the plug-in consumes. The plug-in obtains them in
// setHost through queryInterface (QZ_IID_PROCESSOR_HOST, then QZ_IID_HOST), holds one
// reference to each and releases both when the instance is destroyed.
#pragma once

#include "qz_interfaces.h"

// Implemented by the host. Every operation answers a result code; the plug-in examines
// only resolveFullPath's. Slots the plug-in never calls carry names of our own.
class IQzHost : public orvo::IQzUnknown {
public:
    // 4: the pin's value as of sample blockPosition of the current block; data valid only during the call.
    virtual int32_t sendPinData(int32_t blockPosition, int32_t pinIndex, int32_t size, const void* data) = 0;
    // 5: streaming notice for an output pin (1 streaming, 0 not).
    virtual int32_t sendPinStreaming(int32_t blockPosition, int32_t pinIndex, int32_t streaming) = 0;
    // 6: the plug-in would like to sleep; it relies on no effect.
    virtual int32_t requestSleep() = 0;
    virtual int32_t unusedSlot7() = 0;
    // 8: out: the host's block size in samples.
    virtual int32_t queryBlockSize(int32_t* blockSize) = 0;
    // 9: out: the sample rate in samples per second.
    virtual int32_t querySampleRate(float* sampleRate) = 0;
    virtual int32_t unusedSlot10() = 0;
    virtual int32_t unusedSlot11() = 0;
    virtual int32_t unusedSlot12() = 0;
    virtual int32_t unusedSlot13() = 0;
    virtual int32_t unusedSlot14() = 0;
    virtual int32_t unusedSlot15() = 0;
    virtual int32_t unusedSlot16() = 0;
    virtual int32_t unusedSlot17() = 0;
    // 18: out: fullPath receives a null-terminated path of at most maxChars characters,
    // null included; QZ_OK on success, anything else is a failure and fullPath is not read.
    virtual int32_t resolveFullPath(const wchar_t* fileName, int32_t maxChars, wchar_t* fullPath) = 0;
};

// Implemented by the host; obtained and released by the plug-in, never called.
class IQzProcessorHost : public orvo::IQzUnknown {
};
