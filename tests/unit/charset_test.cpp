// The host's character set as the locale variables name it.
#include <cstdlib>
#include <string>

#include "test_fixture.h"

namespace {

TEST(CharsetTest, LocaleNamesWithAUtf8Codeset) {
    struct Case {
        const char *name;
        int utf8;
    } cases[] = {
        {"en_US.UTF-8", 1}, {"de_DE.utf8", 1},       {"xx_YY.Utf-8@euro", 1},
        {"C.UTF-8", 1},     {"de_DE.UTF8", 1},       {"de_DE", 0},
        {"UTF-8", 0},       {"de_DE.ISO-8859-1", 0}, {"xx.UTF-16", 0},
        {"xx.UTF-8x", 0},   {"xx.@UTF-8", 0},        {"", 0},
        {nullptr, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(locale_name_is_utf8(c.name), c.utf8) << (c.name ? c.name : "(none)");
}

// The variables are read when the answer is asked for again; the locale is
// surely not installed, so only its name can make the host a UTF-8 one.
TEST(CharsetTest, FirstSetVariableDecidesWhenTheLocaleIsMissing) {
    struct Case {
        const char *lc_all, *lc_ctype, *lang;
        int utf8;
    } cases[] = {
        {nullptr, nullptr, "xx_YY.UTF-8", 1}, {nullptr, "xx_YY.utf8", "C", 1},
        {"", "", "xx_YY.UTF-8", 1},  // empty ones do not count
        {"C", nullptr, "xx_YY.UTF-8", 0},     {nullptr, "xx_YY.ISO-8859-1", "xx_YY.UTF-8", 0},
        {nullptr, nullptr, nullptr, 0},
    };
    VariablesForCases variables({"LC_ALL", "LC_CTYPE", "LANG"});
    for (const Case &c : cases) {
        variables.set({c.lc_all, c.lc_ctype, c.lang});
        set_host_utf8(-1);
        EXPECT_EQ(host_is_utf8(), c.utf8)
            << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
            << (c.lang ? c.lang : "-");
    }
    set_host_utf8(0);
}

}  // namespace
