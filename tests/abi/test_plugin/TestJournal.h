// What the test plug-ins report to the test that loads them. The journal lives in the
// test's memory, so it survives the unloading of the file.
#pragma once

#include <cstdint>

namespace plinth::testplugin {

enum JournalEvent : int32_t {
    kModuleRegistered = 1, // the module's static initialiser ran its registrations
    kCreated = 2,          // a creation function was called
    kFactoryDeleted = 3,   // the clean-up object deleted the factory
    kModuleUnloaded = 4,   // the module's own static object was destroyed
    kInstanceDeleted = 5,  // an instance's count reached 0
};

struct Journal {
    int32_t count = 0;
    int32_t events[128] = {};
};

// The test plug-ins export nothing but QZ_GetFactory, so the journal is attached through
// the interface tables: an instance of kJournalModuleId, sent the GUI message
// kAttachJournalMessage with the journal's address as data, copies what happened so far
// into the journal and appends every later event there too, up to and including the
// file's unloading. Creating and releasing that instance is not journalled.
inline constexpr const wchar_t* kJournalModuleId = L"Test Journal";
inline constexpr int32_t kAttachJournalMessage = 0x4A524E4C;

// receiveMessageFromGui(0, 0, nullptr) answers the kind of the test instance.
enum InstanceKind : int32_t {
    kKindModule = 1,
    kKindSecondOfNull = 2,
    kKindFirstOfTwice = 3,
    kKindSecondOfTwice = 4,
    kKindThrowingSetHost = 5,
    kKindPlain = 6,
    kKindJournal = 7,
};

} // namespace plinth::testplugin
