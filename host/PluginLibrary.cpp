/*
 * Opens a plug-in binary and hands out its factory, hiding the Windows and dlopen calls behind
 * three small wrappers. load() builds an object only once the file is open and its entry point is
 * found, so the other methods can rely on a valid handle. The factory is fetched on first use and
 * cached, and it is released before the file is unloaded.
 */
#include "PluginLibrary.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace plinth::host {

namespace {

// UTF-8 for messages; path::string() may throw on Windows for characters outside the code page.
std::string displayName(const std::filesystem::path& file)
{
    const std::u8string text = file.u8string();
    return std::string(text.begin(), text.end());
}

#if defined(_WIN32)
void* openFile(const std::filesystem::path& file, std::string& error)
{
    HMODULE module = LoadLibraryW(file.wstring().c_str());
    if (!module)
        error = "LoadLibraryW failed with error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(module);
}

void* findSymbol(void* handle, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void closeFile(void* handle)
{
    FreeLibrary(static_cast<HMODULE>(handle));
}
#else
void* openFile(const std::filesystem::path& file, std::string& error)
{
    // RTLD_NOW makes unresolved functions fail here instead of at their first call. RTLD_LOCAL
    // keeps this file's exports from resolving symbols in libraries loaded later.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror() clears its message when read, so it is called once and the result kept.
        const char* reason = dlerror();
        error = reason ? reason : "dlopen failed";
    }
    return handle;
}

void* findSymbol(void* handle, const char* name)
{
    return dlsym(handle, name);
}

void closeFile(void* handle)
{
    dlclose(handle);
}
#endif

} // namespace

std::unique_ptr<PluginLibrary> PluginLibrary::load(const std::filesystem::path& file, std::string& error)
{
    error.clear();
    void* handle = openFile(file, error);
    if (!handle) {
        // The right side is built first, so the reason from openFile() is still in error when it
        // is appended.
        error = "cannot load " + displayName(file) + ": " + error;
        return nullptr;
    }
    if (!findSymbol(handle, "QZ_GetFactory")) {
        // No PluginLibrary exists yet to close the handle in its destructor.
        closeFile(handle);
        error = displayName(file) + " does not export QZ_GetFactory";
        return nullptr;
    }
    return std::unique_ptr<PluginLibrary>(new PluginLibrary(handle, file));
}

PluginLibrary::PluginLibrary(void* handle, std::filesystem::path file)
    : handle_(handle), file_(std::move(file))
{
}

PluginLibrary::~PluginLibrary()
{
    // The code behind release() lives in the loaded file, so this must come before closeFile().
    if (factory_)
        factory_->release();
    closeFile(handle_);
}

orvo::IQzFactory2* PluginLibrary::factory()
{
    // Only success is cached; after a failure the next call asks the entry point again.
    if (factory_)
        return factory_;
    auto entry = reinterpret_cast<QzGetFactoryFunction>(symbol("QZ_GetFactory"));
    void* unknown = nullptr;
    if (!entry || entry(&unknown) != orvo::QZ_OK || !unknown)
        return nullptr;
    auto* base = static_cast<orvo::IQzUnknown*>(unknown);
    void* factory = nullptr;
    if (base->queryInterface(orvo::QZ_IID_FACTORY2, &factory) == orvo::QZ_OK)
        factory_ = static_cast<orvo::IQzFactory2*>(factory);
    // Drops the entry point's own reference whether or not the query succeeded. The one gained
    // from queryInterface stays in factory_ until the destructor.
    base->release();
    return factory_;
}

void* PluginLibrary::symbol(const char* name) const
{
    return findSymbol(handle_, name);
}

} // namespace plinth::host
