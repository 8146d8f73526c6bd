// How long the update notice of a patch run is waited for, from the
// package's Show_Mode and Show_Time_Cnt.
#include <gtest/gtest.h>

#include "wizard/patch_start.h"

namespace {

struct WaitCase {
    const wchar_t* mode;
    const wchar_t* count;
    bool untilClosed;
    uint32_t seconds;
};

TEST(PatchNoticeWait, ModeAndCountGiveThePlan) {
    const WaitCase cases[] = {
        {L"1", L"5", true, 0},       // "1" waits until the viewer is closed, whatever the count
        {L"12", L"", true, 0},       // only the first character counts
        {L"0", L"2", false, 2},
        {L"", L"7", false, 7},
        {L"0", L"", false, 0},       // no count: the viewer is not waited for
        {L"2", L"1234", false, 123}, // at most three digits
        {L"0", L"9s", false, 9},     // the leading digits
        {L"0", L"x9", false, 0},
    };
    for (const WaitCase& c : cases) {
        const PatchNoticeWait plan = PatchNoticeWaitPlan(c.mode, c.count);
        EXPECT_EQ(plan.UntilClosed, c.untilClosed) << c.mode << " / " << c.count;
        EXPECT_EQ(plan.Seconds, c.seconds) << c.mode << " / " << c.count;
    }
}

}  // namespace
