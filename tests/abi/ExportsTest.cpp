// Each plug-in file exports its entry points and nothing else of ours: no SDK, engine or
// C++ library symbol leaks into the host's symbol space.
#include "ElfExports.h"
#include "TestJournal.h"

#include <gtest/gtest.h>

namespace {

using Names = std::set<std::string>;

TEST(PluginExports, RealPluginExportsOnlyTheEntryPoint)
{
#if defined(PLINTH_PLUGIN_FILE)
    EXPECT_EQ(plinth::test::elfExports(PLINTH_PLUGIN_FILE), Names{"QZ_GetFactory"});
#else
    GTEST_SKIP() << "the plinth plug-in is not part of this build";
#endif
}

TEST(PluginExports, TestPluginsExportOnlyTheEntryPoint)
{
    const Names expected{"QZ_GetFactory"};
    for (const char* file : {QZ_TEST_PLUGIN, QZ_TEST_PLUGIN_SDK_FIRST}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(plinth::test::elfExports(file), expected);
    }
}

} // namespace
