// The program's own parameter slot block: read at run time through the
// accessor, and present exactly once in the program file, where the
// packaging tool's slot search finds it.
#include "package/parameter_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

TEST(ParameterBlock, ReadsTheShippedValues) {
    for (uint8_t tag : kParameterSlotTags) {
        EXPECT_EQ(ParameterBlockRead(tag, kSlotValue8), kSlotNotFilled) << int(tag);
        EXPECT_EQ(ParameterBlockRead(tag, kSlotValue12), 0xFCFFFFFFu) << int(tag);
        for (size_t offset : {kSlotValue16, kSlotValue20, kSlotValue24, kSlotValue28}) {
            EXPECT_EQ(ParameterBlockRead(tag, offset), 0xFFFFFF7Fu) << int(tag) << " +" << offset;
        }
    }
}

TEST(ParameterBlock, UnknownRequestsReadAsNotFilled) {
    EXPECT_EQ(ParameterBlockRead(0xF5, kSlotValue12), kSlotNotFilled);
    EXPECT_EQ(ParameterBlockRead(kSlotF2, 0), kSlotNotFilled);
    EXPECT_EQ(ParameterBlockRead(kSlotF2, 13), kSlotNotFilled);
    EXPECT_EQ(ParameterBlockRead(kSlotF2, 32), kSlotNotFilled);
}

TEST(ParameterBlock, ProgramFileHoldsEachSlotOnceWithTheValuesReadAtRunTime) {
    wchar_t path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
    bool ok = false;
    std::string file = vt::ReadFileBytes(path, &ok);
    ASSERT_TRUE(ok);
    const uint8_t* image = reinterpret_cast<const uint8_t*>(file.data());
    size_t previous = kParameterSlotNotFound;
    for (uint8_t tag : kParameterSlotTags) {
        size_t slot = ParameterSlotFind(image, file.size(), tag);
        ASSERT_NE(slot, kParameterSlotNotFound) << int(tag);
        EXPECT_EQ(ParameterSlotFind(image, file.size(), tag, slot + 1), kParameterSlotNotFound)
            << int(tag);
        // One contiguous block: each slot follows the one before.
        if (previous != kParameterSlotNotFound) {
            EXPECT_EQ(slot, previous + kParameterSlotBytes);
        }
        previous = slot;
        for (size_t offset = kSlotValue8; offset <= kSlotValue28; offset += 4) {
            uint32_t value = 0;
            ASSERT_TRUE(ParameterSlotRead(image, file.size(), slot, offset, &value));
            EXPECT_EQ(value, ParameterBlockRead(tag, offset));
        }
    }
}

// Run only inside a patched copy of this program (below): it reports through
// its exit code what the accessor reads there.
constexpr uint32_t kPatchedValue = 0x11223344;
constexpr UINT kChildSawPatch = 42;
constexpr UINT kChildSawShipped = 43;

TEST(ParameterBlockChild, DISABLED_ReportValue) {
    ExitProcess(ParameterBlockRead(kSlotF3, kSlotValue20) == kPatchedValue ? kChildSawPatch
                                                                           : kChildSawShipped);
}

TEST(ParameterBlock, PatchedProgramFileReadsThePatchedValue) {
    // What the packaging tool does to a stub: patch the file, then the
    // program must read the new value, not the pattern it was compiled with.
    wchar_t path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
    bool ok = false;
    std::string file = vt::ReadFileBytes(path, &ok);
    ASSERT_TRUE(ok);
    uint8_t* image = reinterpret_cast<uint8_t*>(&file[0]);
    size_t slot = ParameterSlotFind(image, file.size(), kSlotF3);
    ASSERT_NE(slot, kParameterSlotNotFound);
    ASSERT_TRUE(ParameterSlotWrite(image, file.size(), slot, kSlotValue20, kPatchedValue));
    vt::TempFolder folder;
    std::wstring patched = folder / L"patched.exe";
    ASSERT_TRUE(vt::WriteFileBytes(patched, file));
    const std::wstring arguments =
        L"--gtest_also_run_disabled_tests --gtest_filter=ParameterBlockChild.DISABLED_ReportValue";
    EXPECT_EQ(vt::RunProcess(patched, arguments), static_cast<long>(kChildSawPatch));
    EXPECT_EQ(vt::RunProcess(path, arguments), static_cast<long>(kChildSawShipped));
}

}  // namespace
