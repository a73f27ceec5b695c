// Loads a plug-in file the way a host does and reaches its factory.
#pragma once

#include "qz_interfaces.h"

#include <filesystem>
#include <memory>
#include <string>

namespace plinth::host {

// Host thread; owns the loaded file (unloaded by the destructor) and the factory
// reference obtained through factory(). Pointers it hands out die with it.
class PluginLibrary {
public:
    // Loads the file (dlopen / LoadLibraryW). Null, with the reason in error, when the file
    // cannot be loaded or does not export QZ_GetFactory.
    static std::unique_ptr<PluginLibrary> load(const std::filesystem::path& file, std::string& error);

    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // The factory: QZ_GetFactory, then queryInterface(QZ_IID_FACTORY2). Null when either
    // fails. The pointer is borrowed: valid while this object lives.
    orvo::IQzFactory2* factory();

    // Address of an exported symbol, or null.
    void* symbol(const char* name) const;

    const std::filesystem::path& file() const { return file_; }

private:
    PluginLibrary(void* handle, std::filesystem::path file);

    void* handle_ = nullptr;
    std::filesystem::path file_;
    orvo::IQzFactory2* factory_ = nullptr;
};

// Signature of the exported entry point.
using QzGetFactoryFunction = int32_t (*)(void** result);

} // namespace plinth::host
