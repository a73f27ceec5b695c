// A test module that does nothing, for factory tests: derived modules override what they
// test (creation and deletion witnesses, GUI messages).
#pragma once

#include "qz_interfaces.h"

namespace plinth::test {

// Host thread; counts its own references and deletes itself at zero. Answers no interface;
// every other entry succeeds and does nothing; receiveMessageFromGui answers 0.
class BarePlugin : public orvo::IQzPlugin2 {
public:
    BarePlugin() = default;
    BarePlugin(const BarePlugin&) = delete;
    BarePlugin& operator=(const BarePlugin&) = delete;

    int32_t queryInterface(const orvo::QzGuid&, void** result) override
    {
        if (result)
            *result = nullptr;
        return orvo::QZ_NOT_SUPPORTED;
    }
    int32_t addRef() override { return ++refs_; }
    int32_t release() override
    {
        const int32_t left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    int32_t setHost(orvo::IQzUnknown*) override { return orvo::QZ_OK; }
    int32_t open() override { return orvo::QZ_OK; }
    int32_t setBuffer(int32_t, float*) override { return orvo::QZ_OK; }
    void process(int32_t, const orvo::QzEvent*) override {}
    int32_t receiveMessageFromGui(int32_t, int32_t, const void*) override { return 0; }

protected:
    virtual ~BarePlugin() = default;

private:
    int32_t refs_ = 1;
};

} // namespace plinth::test
