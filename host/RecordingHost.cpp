/*
 * Plays the host side of the plug-in interface, answering from the public settings and keeping a
 * transcript for later inspection. Interface calls take the mutex and, while recording is on, add
 * one line. The host and its processor view count references separately but share the lock, the
 * transcript and a single queryInterface. The counts are tallies only: reaching zero destroys
 * nothing. The getters return copies made under the lock, so they can be read while a plug-in
 * calls from another thread.
 */
#include "RecordingHost.h"

#include "WideText.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace plinth::host {

namespace {

int32_t copyName(const wchar_t* name, int32_t maxChars, wchar_t* out)
{
    // Without room for even the terminator nothing is written, yet the answer is still QZ_OK.
    if (!out || maxChars < 1)
        return orvo::QZ_OK;
    size_t length = name ? std::wcslen(name) : 0;
    // One place is kept for the null: "abcdef" with maxChars 4 is cut to length 3, and the
    // terminator goes to out[3].
    if (length > size_t(maxChars - 1))
        length = size_t(maxChars - 1);
    if (length)
        std::wmemcpy(out, name, length);
    out[length] = L'\0';
    return orvo::QZ_OK;
}

} // namespace

std::string formatGuid(const orvo::QzGuid& id)
{
    // The text takes 32 digits, four dashes and two braces, 38 characters, plus the null.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(id.data1),
                  unsigned(id.data2), unsigned(id.data3), id.data4[0], id.data4[1], id.data4[2], id.data4[3],
                  id.data4[4], id.data4[5], id.data4[6], id.data4[7]);
    return text;
}

std::string toUtf8(const wchar_t* text)
{
    return text ? wideToUtf8(text) : std::string();
}

// The view stores a reference to this object, so a copied host would have a view still reporting
// to the old one; the deleted copy operations prevent that.
RecordingHost::RecordingHost() : resolver(copyName), processorView_(*this)
{
}

// Must not lock here: std::mutex is not recursive, and the callers already hold it. They also test
// recording themselves, because building the argument string would allocate before the test inside
// could stop it.
void RecordingHost::record(std::string line)
{
    if (recording)
        calls_.push_back(std::move(line));
}

std::vector<std::string> RecordingHost::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

// The reference counts are left alone, so they still balance for references taken before the
// reset.
void RecordingHost::clearCalls()
{
    std::lock_guard lock(mutex_);
    calls_.clear();
    pinData_.clear();
}

int32_t RecordingHost::hostRefs() const
{
    std::lock_guard lock(mutex_);
    return hostRefs_;
}

int32_t RecordingHost::processorHostRefs() const
{
    std::lock_guard lock(mutex_);
    return processorHostRefs_;
}

std::vector<std::vector<uint8_t>> RecordingHost::pinData(int32_t pin) const
{
    std::lock_guard lock(mutex_);
    // find() rather than operator[], which would insert an entry for an unknown pin and cannot be
    // used in a const method.
    auto found = pinData_.find(pin);
    return found == pinData_.end() ? std::vector<std::vector<uint8_t>>{} : found->second;
}

// Serves both views, and records a query even when the answer is a refusal. An interface whose
// offer flag is off is recorded under its name but gets a null pointer and QZ_NOT_SUPPORTED.
int32_t RecordingHost::queryInterface(const orvo::QzGuid& iid, void** result)
{
    std::lock_guard lock(mutex_);
    void* answer = nullptr;
    if (iid == orvo::QZ_IID_HOST) {
        if (recording)
            record("queryInterface(HOST)");
        if (offerHost) {
            // Cast to the interface before it becomes void*, since the caller will use the raw
            // address as an IQzHost.
            answer = static_cast<IQzHost*>(this);
            ++hostRefs_;
        }
    } else if (iid == orvo::QZ_IID_PROCESSOR_HOST) {
        if (recording)
            record("queryInterface(PROCESSOR_HOST)");
        if (offerProcessorHost) {
            answer = static_cast<IQzProcessorHost*>(&processorView_);
            ++processorHostRefs_;
        }
    } else {
        if (recording)
            record("queryInterface(" + formatGuid(iid) + ")");
        // A query for the base interface gives the host pointer even when it arrives through the
        // processor view, so both views show one identity. The reference is therefore counted on
        // the host side.
        if (iid == orvo::QZ_IID_UNKNOWN && offerHost) {
            answer = static_cast<IQzHost*>(this);
            ++hostRefs_;
        }
    }
    if (result)
        *result = answer;
    return answer ? orvo::QZ_OK : orvo::QZ_NOT_SUPPORTED;
}

int32_t RecordingHost::addRef()
{
    std::lock_guard lock(mutex_);
    if (recording)
        record("addRef(HOST)");
    return ++hostRefs_;
}

int32_t RecordingHost::release()
{
    std::lock_guard lock(mutex_);
    if (recording)
        record("release(HOST)");
    // The count is not clamped, so one release too many shows up as -1.
    return --hostRefs_;
}

int32_t RecordingHost::ProcessorView::queryInterface(const orvo::QzGuid& iid, void** result)
{
    // The owner takes the lock itself; locking here first would deadlock.
    return owner_.queryInterface(iid, result);
}

int32_t RecordingHost::ProcessorView::addRef()
{
    std::lock_guard lock(owner_.mutex_);
    if (owner_.recording)
        owner_.record("addRef(PROCESSOR_HOST)");
    return ++owner_.processorHostRefs_;
}

int32_t RecordingHost::ProcessorView::release()
{
    std::lock_guard lock(owner_.mutex_);
    if (owner_.recording)
        owner_.record("release(PROCESSOR_HOST)");
    return --owner_.processorHostRefs_;
}

int32_t RecordingHost::sendPinData(int32_t blockPosition, int32_t pinIndex, int32_t size, const void* data)
{
    std::lock_guard lock(mutex_);
    if (recording) {
        record("sendPinData(" + std::to_string(blockPosition) + ", " + std::to_string(pinIndex) + ", " +
               std::to_string(size) + ")");
        std::vector<uint8_t> payload;
        // A null pointer or a size of zero or less leaves the payload empty. It is still stored,
        // so the payloads of a pin line up with its recorded calls: size 4 with null data is
        // logged as 4 but kept as zero bytes.
        if (size > 0 && data) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            payload.assign(bytes, bytes + size);
        }
        pinData_[pinIndex].push_back(std::move(payload));
    }
    return orvo::QZ_OK;
}

int32_t RecordingHost::sendPinStreaming(int32_t blockPosition, int32_t pinIndex, int32_t streaming)
{
    std::lock_guard lock(mutex_);
    if (recording)
        record("sendPinStreaming(" + std::to_string(blockPosition) + ", " + std::to_string(pinIndex) + ", " +
               std::to_string(streaming) + ")");
    return orvo::QZ_OK;
}

int32_t RecordingHost::requestSleep()
{
    std::lock_guard lock(mutex_);
    if (recording)
        record("requestSleep()");
    return orvo::QZ_OK;
}

int32_t RecordingHost::queryBlockSize(int32_t* size)
{
    std::lock_guard lock(mutex_);
    if (recording)
        record("queryBlockSize()");
    // On a failing result the caller's variable keeps its earlier value, which lets a test see
    // whether the plug-in checks the result.
    if (size && blockSizeResult == orvo::QZ_OK)
        *size = blockSize;
    return blockSizeResult;
}

int32_t RecordingHost::querySampleRate(float* rate)
{
    std::lock_guard lock(mutex_);
    if (recording)
        record("querySampleRate()");
    if (rate && sampleRateResult == orvo::QZ_OK)
        *rate = sampleRate;
    return sampleRateResult;
}

// Only the recording is serialised, so several threads can be inside the resolver at once. If
// resolver has been set to an empty function, the default copy is used.
int32_t RecordingHost::resolveFullPath(const wchar_t* fileName, int32_t maxChars, wchar_t* fullPath)
{
    {
        std::lock_guard lock(mutex_);
        if (recording)
            record("resolveFullPath(" + toUtf8(fileName) + ", " + std::to_string(maxChars) + ")");
    }
    // Outside the lock: a resolver may look at this host.
    return resolver ? resolver(fileName, maxChars, fullPath) : copyName(fileName, maxChars, fullPath);
}

// Shared answer of the unused slots. Each passes the number in its own name, so a line such as
// unexpected(12) tells which one was called.
int32_t RecordingHost::unexpected(int slot)
{
    std::lock_guard lock(mutex_);
    if (recording)
        record("unexpected(" + std::to_string(slot) + ")");
    return orvo::QZ_FAIL;
}

int32_t RecordingHost::unusedSlot7() { return unexpected(7); }
int32_t RecordingHost::unusedSlot10() { return unexpected(10); }
int32_t RecordingHost::unusedSlot11() { return unexpected(11); }
int32_t RecordingHost::unusedSlot12() { return unexpected(12); }
int32_t RecordingHost::unusedSlot13() { return unexpected(13); }
int32_t RecordingHost::unusedSlot14() { return unexpected(14); }
int32_t RecordingHost::unusedSlot15() { return unexpected(15); }
int32_t RecordingHost::unusedSlot16() { return unexpected(16); }
int32_t RecordingHost::unusedSlot17() { return unexpected(17); }

} // namespace plinth::host
