// Windows-only checks of the built plug-in file, made the way a Windows host makes them:
// the file is loaded with LoadLibraryW (through PluginLibrary) and its description is read
// back through the resource API.
#include "PluginLibrary.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<char> readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The module handle of the loaded plug-in file, found from its entry point.
HMODULE moduleOf(plinth::host::PluginLibrary& library)
{
    HMODULE module = nullptr;
    void* entry = library.symbol("QZ_GetFactory");
    if (entry)
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(entry), &module);
    return module;
}

class WindowsPluginFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        library = plinth::host::PluginLibrary::load(PLINTH_PLUGIN_FILE, error);
        ASSERT_NE(library, nullptr) << error;
        module = moduleOf(*library);
        ASSERT_NE(module, nullptr);
    }

    std::unique_ptr<plinth::host::PluginLibrary> library;
    HMODULE module = nullptr;
};

TEST_F(WindowsPluginFile, DescriptionResourceHoldsTheXmlBytesExactly)
{
    const std::vector<char> expected = readFile(PLINTH_DESCRIPTION_FILE);
    ASSERT_FALSE(expected.empty()) << "cannot read " << PLINTH_DESCRIPTION_FILE;

    HRSRC found = FindResourceExW(module, L"ORVXML", MAKEINTRESOURCEW(1), 1033);
    ASSERT_NE(found, nullptr) << "no ORVXML resource 1 in language 1033";
    HGLOBAL loaded = LoadResource(module, found);
    ASSERT_NE(loaded, nullptr);
    const char* bytes = static_cast<const char*>(LockResource(loaded));
    ASSERT_NE(bytes, nullptr);
    // The size is the document's own: a terminating zero would make it one byte longer.
    ASSERT_EQ(SizeofResource(module, found), expected.size());
    EXPECT_EQ(std::vector<char>(bytes, bytes + expected.size()), expected);
}

TEST_F(WindowsPluginFile, DescriptionIsTheOnlyResourceOfItsType)
{
    std::vector<ULONG_PTR> names;
    EnumResourceNamesW(
        module, L"ORVXML",
        [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR out) -> BOOL {
            // A name given as text would not be resource 1; record it as 0.
            reinterpret_cast<std::vector<ULONG_PTR>*>(out)->push_back(
                IS_INTRESOURCE(name) ? reinterpret_cast<ULONG_PTR>(name) : 0);
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&names));
    EXPECT_EQ(names, std::vector<ULONG_PTR>{1});

    std::vector<WORD> languages;
    EnumResourceLanguagesW(
        module, L"ORVXML", MAKEINTRESOURCEW(1),
        [](HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR out) -> BOOL {
            reinterpret_cast<std::vector<WORD>*>(out)->push_back(language);
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&languages));
    EXPECT_EQ(languages, std::vector<WORD>{1033});
}

// The Windows deliverable's own information text: 27 characters, so a capacity of 28 holds
// it with its null and 27 gives the empty text.
TEST_F(WindowsPluginFile, FactoryAnswersTheWindowsSdkText)
{
    orvo::IQzFactory2* factory = library->factory();
    ASSERT_NE(factory, nullptr);
    const std::wstring expected = L"MS Compiler V1933 (Release)";
    ASSERT_EQ(expected.size(), 27u);
    for (const auto& [capacity, text] : {std::pair{28, expected}, std::pair{27, std::wstring()}}) {
        SCOPED_TRACE(capacity);
        std::vector<wchar_t> area(64, L'#');
        int32_t version = 0;
        EXPECT_EQ(factory->getSdkInformation(version, capacity, area.data()), orvo::QZ_OK);
        EXPECT_EQ(version, 30800);
        EXPECT_EQ(std::wstring(area.data()), text);
    }
}

// Windows hosts keep plug-ins in folders named by users; the loader takes the path as
// UTF-16, so a name outside the basic plane (a surrogate pair) must load too.
TEST(WindowsPluginPath, LoadsFromFolderWithSurrogatePairInItsName)
{
    const fs::path folder = fs::temp_directory_path() / fs::path(L"plinth-\U0001F3B9-\u00e9");
    std::error_code ec;
    fs::remove_all(folder, ec);
    ASSERT_TRUE(fs::create_directories(folder));
    const fs::path copy = folder / L"plinth.dll";
    fs::copy_file(PLINTH_PLUGIN_FILE, copy);
    {
        std::string error;
        auto library = plinth::host::PluginLibrary::load(copy, error);
        ASSERT_NE(library, nullptr) << error;
        EXPECT_NE(library->factory(), nullptr);
    }
    fs::remove_all(folder, ec);
}

} // namespace
