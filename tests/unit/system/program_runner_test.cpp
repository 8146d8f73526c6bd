// The parameters of a package program: its companion-file placeholders, and
// what stays as written.
#include "system/program_runner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(ProgramParameters, PlaceholdersBecomeQuotedPathsWithBlanksAround) {
    char files[3][256] = {};
    std::strcpy(files[0], "C:\\Work\\one.dat");
    std::strcpy(files[1], "C:\\Work\\two words.dat");
    struct Case {
        const char* parameters;
        const wchar_t* expected;
    } cases[] = {
        {"/log $FILE1$ /q", L"/log  \"C:\\Work\\one.dat\"  /q"},
        {"$file2$", L" \"C:\\Work\\two words.dat\" "},
        {"$FiLe1$$FILE2$", L" \"C:\\Work\\one.dat\"  \"C:\\Work\\two words.dat\" "},
        {"$FILE3$", L" \"\" "},
        {"$FILE4$ $FILE1 $ FILE1$", L"$FILE4$ $FILE1 $ FILE1$"},
        {"", L""},
    };
    for (const Case& c : cases) {
        wchar_t text[512];
        ASSERT_TRUE(ProgramParametersBuild(c.parameters, files, text, 512)) << c.parameters;
        EXPECT_EQ(std::wstring(text), c.expected) << c.parameters;
    }
}

TEST(ProgramParameters, TextThatDoesNotFitIsRefused) {
    char files[3][256] = {};
    std::strcpy(files[0], "C:\\Work\\one.dat");
    wchar_t text[16];
    EXPECT_TRUE(ProgramParametersBuild("0123456789abcde", files, text, 16));
    EXPECT_FALSE(ProgramParametersBuild("0123456789abcdef", files, text, 16));
    EXPECT_FALSE(ProgramParametersBuild("$FILE1$", files, text, 16)) << "a path is never cut";
}

}  // namespace
