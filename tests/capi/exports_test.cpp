// Every function the public header declares resolves in the shared library by
// its symbol name, as a host looks it up with dlsym.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "host_library.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace capi_exports_test {

namespace {

// The symbol names of the header's declarations: the name before the
// parameter list, or the name an __asm__ label gives.
std::vector<std::string> declared_names() {
    std::ifstream in(DOVRAKIN_CORE_HEADER);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    const std::regex declaration(R"re(\nDOVRAKIN_API\s+[^;(]*?(\w+)\s*\([^;]*?\)\s*(__asm__\s*\(\s*"(\w+)"\s*\))?\s*;)re");
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), declaration); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[3].matched ? (*it)[3].str() : (*it)[1].str());
    return names;
}

TEST(Exports, EveryDeclaredNameResolves) {
    const std::vector<std::string> names = declared_names();
    ASSERT_FALSE(names.empty()) << "no declarations read from " << DOVRAKIN_CORE_HEADER;
    const std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), names.size()) << "a name is declared twice";
    for (const std::string& name : names) EXPECT_NE(qel::test::host().symbol(name.c_str()), nullptr) << name;
    for (const char* name : {"select", "cut", "extend", "extend_apply", "lines"})
        EXPECT_TRUE(distinct.contains(name)) << name;
    // The host's interface is exactly these 68 functions; a lost or extra declaration breaks hosts.
    EXPECT_EQ(names.size(), 68u);
}

}  // namespace

}  // namespace capi_exports_test
