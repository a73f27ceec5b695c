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

// Exported by the test plug-ins: copies what happened so far into journal and appends
// every later event there too, up to and including the file's unloading.
using AttachJournalFunction = void (*)(Journal* journal);
inline constexpr const char* kAttachJournalSymbol = "PlinthTestAttachJournal";

// receiveMessageFromGui(0, 0, nullptr) answers the kind of the test instance.
enum InstanceKind : int32_t {
    kKindModule = 1,
    kKindSecondOfNull = 2,
    kKindFirstOfTwice = 3,
    kKindSecondOfTwice = 4,
    kKindThrowingSetHost = 5,
    kKindPlain = 6,
};

} // namespace plinth::testplugin
