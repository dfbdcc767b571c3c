// The lexical judgement of a link target: does it climb out of the root,
// seen from the link's own directory?
#include <gtest/gtest.h>

#include "pelko.h"
#include "extract/links.h"

namespace {

struct ClimbCase {
    const char *link;  // the link's path below the root
    const char *target;
    int leaves;
};

const ClimbCase climb_cases[] = {
    {"l", "file", 0},
    {"l", "sub/dir/file", 0},
    {"l", ".", 0},
    {"l", "", 0},
    {"l", "..", 1},
    {"l", "../x", 1},
    {"l", "./../x", 1},
    {"l", "sub/../../x", 1},
    {"l", "sub/../x", 0},
    {"l", "sub//..//x", 0},
    {"d/l", "..", 0},
    {"d/l", "../x", 0},
    {"d/l", "../../x", 1},
    {"d/l", "../d/../../x", 1},
    {"a/b/c/l", "../../../lib/x", 0},
    {"a/b/c/l", "../../../../lib/x", 1},
    {"a/b/c/l", "x/y/../../../../../../z", 1},
    {"a/b/c/l", "x/y/../../../../../z", 0},
    {"a/./b/l", "../../x", 0},  // "." below the root counts as no component
    {"a//b/l", "../../x", 0},   // nor does an empty one
    {"a/./b/l", "../../../x", 1},
    {"l", "/etc/passwd", 1},  // absolute
    {"d/l", "/", 1},
    {"l", "...", 0},  // an ordinary name
    {"l", "..x/../y", 0},
    {"l", "x/..", 0},
    {"l", "x/../..", 1},
    {"l", "../", 1},
};

class LinkClimb : public ::testing::TestWithParam<ClimbCase> {};

TEST_P(LinkClimb, JudgedFromTheLinksDirectory) {
    const ClimbCase &c = GetParam();
    EXPECT_EQ(link_target_leaves_root(c.link, c.target), c.leaves) << c.link << " -> " << c.target;
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkClimb, ::testing::ValuesIn(climb_cases));

}  // namespace
