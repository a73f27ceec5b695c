#include "qz_sdk_common.h"

#include <atomic>
#include <cstring>

namespace {

constexpr int32_t kSdkVersion = 30800;

#define QZ_WIDEN2(text) L##text
#define QZ_WIDEN(text) QZ_WIDEN2(text)
#define QZ_STRINGIZE2(value) #value
#define QZ_STRINGIZE(value) QZ_STRINGIZE2(value)

// Compiler label, version number and build kind, composed at compile time so that
// answering never allocates.
#if defined(_WIN32)
#define QZ_SDK_COMPILER_LABEL "MS Compiler V"
#define QZ_SDK_COMPILER_NUMBER 1933
#else
#define QZ_SDK_COMPILER_LABEL "GCC Compiler V"
#define QZ_SDK_COMPILER_NUMBER 1002
#endif
constexpr wchar_t kSdkText[] =
    QZ_WIDEN(QZ_SDK_COMPILER_LABEL) QZ_WIDEN(QZ_STRINGIZE(QZ_SDK_COMPILER_NUMBER)) L" (Release)";
constexpr int32_t kSdkTextChars = int32_t(sizeof kSdkText / sizeof kSdkText[0]) - 1;
#if defined(_WIN32)
static_assert(kSdkTextChars == 27);
#else
static_assert(kSdkTextChars == 28);
#endif

// The singleton. Constant-initialised to null, so it holds null before any static
// initialiser of the file runs, whichever registers first. Set once, never reset.
std::atomic<QzFactory*> theFactory{nullptr};
static_assert(std::atomic<QzFactory*>::is_always_lock_free);

bool isFactoryId(const orvo::QzGuid& iid) noexcept
{
    return iid == orvo::QZ_IID_UNKNOWN || iid == orvo::QZ_IID_FACTORY || iid == orvo::QZ_IID_FACTORY2;
}

// The one clean-up object: its construction does nothing; its destruction, with the
// file's other static objects, deletes the factory.
factory_deleter_helper grim_reaper;

} // namespace

namespace orvo::detail {
void (*factoryDeletedHook)() = nullptr;
} // namespace orvo::detail

QzFactory* Factory() noexcept
{
    QzFactory* factory = theFactory.load(std::memory_order_acquire);
    if (factory)
        return factory;
    QzFactory* created = nullptr;
    try {
        created = new QzFactory;
    } catch (...) {
        return nullptr; // out of memory: no factory yet, the next call tries again
    }
    // Two threads racing for the first call: the first store wins, the other copy goes.
    if (theFactory.compare_exchange_strong(factory, created, std::memory_order_acq_rel))
        return created;
    delete created;
    return factory;
}

int32_t RegisterPlugin(int subType, const wchar_t* id, QzCreateFunction create) noexcept
{
    if (QzFactory* factory = Factory())
        factory->RegisterPlugin(id, subType, create);
    return orvo::QZ_OK;
}

int32_t RegisterPluginXml(const char*) noexcept
{
    return 0;
}

extern "C" QZ_EXPORT int32_t QZ_GetFactory(void** result) noexcept
{
    if (!result)
        return orvo::QZ_FAIL;
    QzFactory* factory = Factory();
    if (!factory) {
        *result = nullptr;
        return orvo::QZ_FAIL;
    }
    return factory->queryInterface(orvo::QZ_IID_UNKNOWN, result);
}

factory_deleter_helper::~factory_deleter_helper()
{
    if (QzFactory* factory = theFactory.load(std::memory_order_acquire)) {
        delete factory;
        if (orvo::detail::factoryDeletedHook)
            orvo::detail::factoryDeletedHook();
    }
}

QzFactory::~QzFactory() = default;

int32_t QzFactory::RegisterPlugin(const wchar_t* id, int subType, QzCreateFunction create) noexcept
{
    if (!id)
        return orvo::QZ_OK;
    try {
        const KeyView key{subType, id};
        if (registry.find(key) == registry.end())
            registry.emplace(Key{subType, std::wstring(key.id)}, create);
    } catch (...) {
        // Out of memory while the file loads: the module stays unregistered.
    }
    return orvo::QZ_OK;
}

int32_t QzFactory::queryInterface(const orvo::QzGuid& iid, void** result) noexcept
{
    if (!result)
        return orvo::QZ_FAIL;
    if (!isFactoryId(iid)) {
        *result = nullptr;
        return orvo::QZ_NOT_SUPPORTED;
    }
    *result = static_cast<orvo::IQzFactory2*>(this);
    addRef();
    return orvo::QZ_OK;
}

int32_t QzFactory::addRef() noexcept
{
    return 1;
}

int32_t QzFactory::release() noexcept
{
    return 1;
}

QzCreateFunction QzFactory::find(const wchar_t* id, int subType) const noexcept
{
    // Looked up through a view: no copy of the identifier, so nothing here can throw.
    auto found = registry.find(KeyView{subType, id});
    return found == registry.end() ? nullptr : found->second;
}

int32_t QzFactory::creatorFor(const wchar_t* id, int32_t subType, void** result,
                              QzCreateFunction& create) const noexcept
{
    if (!result)
        return orvo::QZ_FAIL;
    *result = nullptr;
    if (!id)
        return orvo::QZ_NOT_SUPPORTED;
    create = find(id, subType);
    if (!create)
        return orvo::QZ_NOT_SUPPORTED;
    return orvo::QZ_OK;
}

int32_t QzFactory::createInstance(const wchar_t* id, int32_t subType, orvo::IQzUnknown* host,
                                  void** result) noexcept
{
    QzCreateFunction create = nullptr;
    if (const int32_t code = creatorFor(id, subType, result, create); code != orvo::QZ_OK)
        return code;
    try {
        orvo::IQzUnknown* instance = create();
        *result = instance;
        // A run-time type check of the complete object, not queryInterface.
        if (auto* legacy = dynamic_cast<orvo::IQzLegacyInitialization*>(instance))
            legacy->setHost(host);
    } catch (...) {
        // A throwing setHost leaves the instance in result, with its one reference.
        return orvo::QZ_FAIL;
    }
    return orvo::QZ_OK;
}

int32_t QzFactory::createInstance2(const wchar_t* id, int32_t subType, void** result) noexcept
{
    QzCreateFunction create = nullptr;
    if (const int32_t code = creatorFor(id, subType, result, create); code != orvo::QZ_OK)
        return code;
    try {
        *result = create();
    } catch (...) {
        return orvo::QZ_FAIL;
    }
    return orvo::QZ_OK;
}

int32_t QzFactory::getSdkInformation(int32_t& sdkVersion, int32_t maxChars, wchar_t* text) noexcept
{
    sdkVersion = kSdkVersion;
    if (!text || maxChars < 1)
        return orvo::QZ_OK;
    if (kSdkTextChars + 1 <= maxChars)
        std::memcpy(text, kSdkText, sizeof kSdkText);
    else
        text[0] = L'\0';
    return orvo::QZ_OK;
}

// QzBlob

QzBlob::QzBlob(const QzBlob& other) : size(other.size)
{
    if (other.data) {
        data = new uint8_t[other.size];
        if (other.size)
            std::memcpy(data, other.data, other.size);
    }
}

QzBlob::QzBlob(QzBlob&& other) noexcept : size(other.size), data(other.data)
{
    other.size = 0;
    other.data = nullptr;
}

QzBlob& QzBlob::operator=(QzBlob&& other) noexcept
{
    if (this != &other) {
        delete[] data;
        size = other.size;
        data = other.data;
        other.size = 0;
        other.data = nullptr;
    }
    return *this;
}

QzBlob::~QzBlob()
{
    delete[] data;
}

void QzBlob::replaceWithCopy(uint64_t count, const void* bytes)
{
    uint8_t* fresh = nullptr;
    try {
        fresh = new uint8_t[count];
    } catch (...) {
        delete[] data;
        data = nullptr;
        size = 0;
        throw;
    }
    // Copied before the old array goes, so bytes may lie inside it.
    if (count)
        std::memcpy(fresh, bytes, count);
    delete[] data;
    data = fresh;
    size = count;
}

void QzBlob::setValueRaw(uint64_t count, const void* bytes)
{
    if (count != size)
        replaceWithCopy(count, bytes);
    else if (count)
        std::memmove(data, bytes, count);
}

void QzBlob::resize(int32_t newSize)
{
    if (newSize < 0)
        return;
    const auto wanted = uint64_t(newSize);
    if (size < wanted) {
        uint8_t* fresh = nullptr;
        try {
            fresh = new uint8_t[wanted]; // content not carried over, bytes not initialised
        } catch (...) {
            delete[] data;
            data = nullptr;
            size = 0;
            throw;
        }
        delete[] data;
        data = fresh;
    }
    size = wanted;
}

QzBlob& QzBlob::operator=(const QzBlob& other)
{
    if (this != &other)
        setValueRaw(other.size, other.data);
    return *this;
}

int32_t QzBlob::getSize() const noexcept
{
    return int32_t(uint32_t(size));
}

bool QzBlob::operator==(const QzBlob& other) const noexcept
{
    if (size != other.size)
        return false;
    return size == 0 || std::memcmp(data, other.data, size) == 0;
}

bool QzBlob::compare(const void* bytes, int32_t count) const noexcept
{
    if (count < 0 || uint64_t(count) != size)
        return false;
    return size == 0 || std::memcmp(data, bytes, size) == 0;
}
