// What RegisterComponent tells apart before it starts the registration
// tool: a path it cannot use, a file that is no module, a module without the
// entry point of the direction asked for, and a real component (checked
// only, so nothing is registered on the test machine).
#include "system/extension_calls.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

std::wstring SystemFile(const wchar_t* name) {
    wchar_t folder[MAX_PATH] = L"";
    GetSystemDirectoryW(folder, MAX_PATH);
    return std::wstring(folder) + L"\\" + name;
}

}  // namespace

TEST(RegisterComponent, EachRefusalHasItsOwnResultAndOnlyAComponentPasses) {
    vt::TempFolder temp;
    const std::wstring text = temp / L"notes.dll";
    ASSERT_TRUE(vt::WriteFileBytes(text, "not a module"));
    // The system's automation library is a component in both directions;
    // its kernel is a module that registers nothing.
    const std::wstring component = SystemFile(L"oleaut32.dll");
    const std::wstring plain = SystemFile(L"kernel32.dll");
    const std::wstring tooLong(MAX_PATH + 10, L'a');
    const std::wstring missing = temp / L"absent.dll";
    struct Case {
        const char* name;
        const std::wstring* path;
        bool doRegister;
        int32_t result;
        bool systemError;
    } cases[] = {
        {"empty path", nullptr, true, kComponentPathBad, false},
        {"path too long", &tooLong, true, kComponentPathBad, false},
        {"missing file", &missing, true, kComponentNotLoaded, true},
        {"text file", &text, true, kComponentNotLoaded, true},
        {"module without entry point", &plain, true, kComponentNoEntryPoint, false},
        {"component, register", &component, true, kComponentToolStarted, false},
        {"component, unregister", &component, false, kComponentToolStarted, false},
    };
    for (const Case& c : cases) {
        const wchar_t* wide = c.path != nullptr ? c.path->c_str() : L"";
        DWORD error = 0;
        EXPECT_EQ(RegisterComponent(wide, true, c.doRegister, true, false, &error), c.result) << c.name;
        EXPECT_EQ(error != 0, c.systemError) << c.name;
        // The ANSI form gives the same answer.
        const std::string ansi = vt::ToAnsi(wide);
        EXPECT_EQ(RegisterComponent(ansi.c_str(), true, c.doRegister, false, false, &error), c.result) << c.name;
    }
    DWORD error = 0;
    EXPECT_EQ(RegisterComponent(nullptr, true, true, true, false, &error), kComponentPathBad);
}
