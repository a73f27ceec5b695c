// The plug-in file's common code: the factory with its registry of creation functions,
// module registration, the exported entry point, SDK information and the byte blob.
//
// Lifecycle: static initialisers register modules (RegisterPlugin / orvo::Register) while
// the file loads; the host then calls QZ_GetFactory and the factory's operations any number
// of times; unloading the file deletes the factory (grim_reaper). Registration after
// loading is not provided for: the factory takes no lock.
#pragma once

#include "qz_interfaces.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#if defined(_WIN32)
#define QZ_EXPORT __declspec(dllexport)
#else
#define QZ_EXPORT __attribute__((visibility("default")))
#endif

// A module's creation function: answers a new instance carrying one reference, which
// passes to the caller, or null.
using QzCreateFunction = orvo::IQzUnknown* (*)();

// Any thread once loaded (registry read-only then); owns its registry keys. Created on
// first use by Factory(), deleted by grim_reaper when the file unloads; addRef and
// release never end it.
class QzFactory final : public orvo::IQzFactory2 {
public:
    QzFactory() = default;
    QzFactory(const QzFactory&) = delete;
    QzFactory& operator=(const QzFactory&) = delete;
    // Frees the keys only: no creation function is called, no instance touched.
    virtual ~QzFactory();

    // [static initialisation] Enters the key (subType, id) with create, null included,
    // unless the key is present: the first registration wins. Always QZ_OK; a null id
    // or exhausted memory registers nothing.
    int32_t RegisterPlugin(const wchar_t* id, int subType, QzCreateFunction create) noexcept;

    // QZ_IID_UNKNOWN, QZ_IID_FACTORY and QZ_IID_FACTORY2 all answer this object.
    // A null result answers QZ_FAIL and stores nothing.
    int32_t queryInterface(const orvo::QzGuid& iid, void** result) noexcept override;
    // The factory keeps no count: both answer 1.
    int32_t addRef() noexcept override;
    int32_t release() noexcept override;
    // out: result first gets null, then the new instance (its one reference passes to the
    // caller), which is bound to host through IQzLegacyInitialization::setHost when it has
    // that base. QZ_NOT_SUPPORTED for a key not registered or registered without a
    // function (also a null id); QZ_FAIL when creation or setHost throws, or result is null.
    int32_t createInstance(const wchar_t* id, int32_t subType, orvo::IQzUnknown* host,
                           void** result) noexcept override;
    // sdkVersion = 30800; text gets the information text when it fits into maxChars
    // characters with its null, else an empty text (nothing when maxChars < 1 or text is null).
    int32_t getSdkInformation(int32_t& sdkVersion, int32_t maxChars, wchar_t* text) noexcept override;
    // As createInstance, without setHost: the caller binds the instance before open.
    int32_t createInstance2(const wchar_t* id, int32_t subType, void** result) noexcept override;

private:
    struct Key {
        int subType;
        std::wstring id;
    };
    struct KeyView {
        int subType;
        std::wstring_view id;
    };
    struct KeyLess {
        using is_transparent = void;
        template <class A, class B>
        bool operator()(const A& a, const B& b) const noexcept
        {
            if (a.subType != b.subType)
                return a.subType < b.subType;
            return std::wstring_view(a.id) < std::wstring_view(b.id);
        }
    };

    // Null when the key is absent or was registered without a function.
    QzCreateFunction find(const wchar_t* id, int subType) const noexcept;
    // The creation entries' first steps: a null result is QZ_FAIL; else *result is nulled, and a
    // null id or a key find() has no function for is QZ_NOT_SUPPORTED. QZ_OK sets create.
    int32_t creatorFor(const wchar_t* id, int32_t subType, void** result, QzCreateFunction& create) const noexcept;

    std::map<Key, QzCreateFunction, KeyLess> registry;
};

// The factory singleton, created on the first call (null only if memory ran out then).
QzFactory* Factory() noexcept;

// Factory(), then its RegisterPlugin(id, subType, create). Always QZ_OK.
int32_t RegisterPlugin(int subType, const wchar_t* id, QzCreateFunction create) noexcept;

// Takes a description text and does nothing with it. Always 0.
int32_t RegisterPluginXml(const char* xml) noexcept;

// The exported entry point: result receives the factory as its orvo::IQzUnknown (no
// count is kept). QZ_OK; QZ_FAIL, storing nothing, for a null result.
extern "C" QZ_EXPORT int32_t QZ_GetFactory(void** result) noexcept;

// Deletes the factory when the plug-in file unloads. Its one object is grim_reaper.
class factory_deleter_helper {
public:
    ~factory_deleter_helper();
};

namespace orvo {

// Registers module T under QZ_SUBTYPE_AUDIO. Call once from a static initialiser:
//   [[maybe_unused]] const bool registered = orvo::Register<MyModule>::withId(L"My Module");
template <class T>
class Register {
public:
    // Answers false; nothing examines it.
    static bool withId(const wchar_t* id)
    {
        ::RegisterPlugin(QZ_SUBTYPE_AUDIO, id, &create);
        return false;
    }

private:
    // A new T (count 1 for a QzPluginBase) as its IQzPlugin2 view. An exception from T's
    // constructor frees the memory and leaves this function; the factory catches it.
    static IQzUnknown* create() { return static_cast<IQzPlugin2*>(new T); }
};

namespace detail {
// Test seam: when set, called right after the clean-up object deletes the factory.
// Null in every real plug-in file.
extern void (*factoryDeletedHook)();
} // namespace detail

} // namespace orvo

// A run of bytes of any length that owns its array. Any one thread at a time; owns its
// array. Allocation failures reach the caller as std::bad_alloc and leave the blob empty
// (size 0, no array).
class QzBlob {
public:
    QzBlob() = default;
    QzBlob(const QzBlob& other);            // its own copy of the other's bytes
    QzBlob(QzBlob&& other) noexcept;        // takes the other's array; the other is left empty
    QzBlob& operator=(const QzBlob& other); // as setValueRaw with the other's bytes
    QzBlob& operator=(QzBlob&& other) noexcept;
    ~QzBlob();

    // Holds a copy of the count bytes at bytes (which must be readable). Reuses the array
    // when count equals the size, else replaces it (also for 0 bytes: an empty array).
    void setValueRaw(uint64_t count, const void* bytes);
    // Shrinking (or the same size) keeps the array and its first newSize bytes; growing
    // replaces the array with uninitialised bytes. A negative size changes nothing.
    void resize(int32_t newSize);
    // The size's low 32 bits.
    int32_t getSize() const noexcept;
    // The blob's array (null before the first allocation); the blob keeps it.
    uint8_t* getData() noexcept { return data; }
    const uint8_t* getData() const noexcept { return data; }

    bool operator==(const QzBlob& other) const noexcept;
    bool operator!=(const QzBlob& other) const noexcept { return !(*this == other); }
    // True when the blob holds exactly the count bytes at bytes; a negative count never matches.
    bool compare(const void* bytes, int32_t count) const noexcept;

private:
    void replaceWithCopy(uint64_t count, const void* bytes);

    uint64_t size = 0;
    uint8_t* data = nullptr;
};
