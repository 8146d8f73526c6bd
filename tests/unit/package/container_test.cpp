// ContainerExpand on real files: good containers with and without the
// trailer, the trailer test, open and create failures, and truncated or
// malformed streams, which must fail rather than leave a "good" file.
#include "package/container.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "format/container_codec.h"
#include "test_support.h"

namespace {

// Runs ContainerExpand on files in a temporary folder and compares the result code, the
// destination's bytes and whether it exists with what the case expects. Good input comes from
// ContainerEncode over text from a fixed seed, so a failure comes back with the same bytes. Bad
// input is such a container with its end cut off, or a size field and stream bytes put together by
// hand. Two parameterized suites run one table row per test; the plain tests cover old
// destinations, ANSI paths, files that cannot be opened or created, and a source held open
// elsewhere.
std::string Encode(const std::string& data, bool withTrailer) {
    std::vector<uint8_t> container =
        ContainerEncode(reinterpret_cast<const uint8_t*>(data.data()), data.size(), withTrailer);
    return std::string(container.begin(), container.end());
}

// The standard fixes the output of mt19937, so a size, seed and flag name the same text in every
// run.
std::string RandomText(size_t size, uint32_t seed, bool wordsOnly) {
    static const char* const kWords[] = {"[Vantor-Init]", "InstLicenseComp=1", "setup", "file",
                                         "copy", "the", "folder", "\r\n", "value", "="};
    std::mt19937 generator(seed);
    std::string text;
    while (text.size() < size) {
        // With wordsOnly the short circuit draws no number for the choice, so the same seed gives
        // different words in the two modes. Otherwise about one step in four adds a single
        // arbitrary byte, which may be zero.
        if (wordsOnly || generator() % 4 != 0) {
            text += kWords[generator() % 10];
            text += ' ';
        } else {
            text += static_cast<char>(generator());
        }
    }
    // The last word usually overshoots: for size 5 a first "[Vantor-Init] " of 14 characters is
    // cut back to "[Vant".
    text.resize(size);
    return text;
}

// Spelled out instead of taken from ContainerEncode, so the test that appends it also pins the
// bytes ContainerExpand accepts.
const std::string kTrailer("\x21\x0B\xF0\xFE", 4);

// Low byte first: 10 becomes 0A 00 00 00 and -5 becomes FB FF FF FF. The shifts work on the
// unsigned value, so a negative size needs no signed shift.
std::string SizeField(int32_t size) {
    uint32_t value = static_cast<uint32_t>(size);
    return std::string{static_cast<char>(value), static_cast<char>(value >> 8),
                       static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct GoodCase {
    const char* name;
    std::string data;
};

class ContainerExpandGoodTest : public ::testing::TestWithParam<GoodCase> {};

TEST_P(ContainerExpandGoodTest, ExpandsToTheExactBytes) {
    vt::TempFolder folder;
    const std::string& data = GetParam().data;
    struct Mode {
        bool written;
        bool tested;
    };
    // The fourth combination, no trailer but tested, must fail and is the row "trailer_missing"
    // below. The rounds share their file names, so the later ones also overwrite an earlier
    // result.
    for (Mode mode : {Mode{true, true}, Mode{true, false}, Mode{false, false}}) {
        std::wstring source = folder / L"item.cmp";
        std::wstring destination = folder / L"item.out";
        ASSERT_TRUE(vt::WriteFileBytes(source, Encode(data, mode.written)));
        ASSERT_EQ(ContainerExpand(source.c_str(), destination.c_str(), mode.tested), kExpandOk)
            << "trailer written " << mode.written << ", tested " << mode.tested;
        bool ok = false;
        std::string out = vt::ReadFileBytes(destination, &ok);
        // For the empty case the bytes alone could not tell an empty file from a missing one.
        ASSERT_TRUE(ok);
        ASSERT_EQ(out.size(), data.size());
        // A plain comparison keeps a failure from printing up to 300000 bytes.
        EXPECT_TRUE(out == data);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ContainerFiles, ContainerExpandGoodTest,
    ::testing::Values(GoodCase{"empty", ""}, GoodCase{"one_byte", "x"},
                      GoodCase{"configuration_text", RandomText(5000, 1, true)},
                      // Many input refills and output flushes, and window wraps.
                      GoodCase{"large_mixed", RandomText(300000, 2, false)},
                      GoodCase{"long_run", std::string(200000, '\0')},
                      GoodCase{"binary", RandomText(40000, 3, false)}),
    [](const ::testing::TestParamInfo<GoodCase>& info) { return info.param.name; });

TEST(ContainerExpand, SizeZeroWithTrailerGivesAnEmptyFile) {
    vt::TempFolder folder;
    std::wstring source = folder / L"empty.cmp";
    std::wstring destination = folder / L"empty.out";
    // Eight bytes in all: size 0 and the trailer, with no stream between them.
    ASSERT_TRUE(vt::WriteFileBytes(source, std::string(4, '\0') + kTrailer));
    ASSERT_TRUE(vt::WriteFileBytes(destination, "old content that must go"));
    EXPECT_EQ(ContainerExpand(source.c_str(), destination.c_str(), true), kExpandOk);
    bool ok = false;
    EXPECT_EQ(vt::ReadFileBytes(destination, &ok), "");
    EXPECT_TRUE(ok);
}

TEST(ContainerExpand, ReplacesALongerExistingDestination) {
    vt::TempFolder folder;
    std::wstring source = folder / L"a.cmp";
    std::wstring destination = folder / L"a.out";
    ASSERT_TRUE(vt::WriteFileBytes(source, Encode("short", true)));
    // Of 5000 old bytes 4995 would remain behind "short" if the destination were not cut.
    ASSERT_TRUE(vt::WriteFileBytes(destination, std::string(5000, 'z')));
    ASSERT_EQ(ContainerExpand(source.c_str(), destination.c_str(), true), kExpandOk);
    EXPECT_EQ(vt::ReadFileBytes(destination), "short");
}

// The files are written and read under wide names but expanded through ANSI ones, so the folder's
// path must survive the conversion.
TEST(ContainerExpand, AnsiPathsExpandAlike) {
    vt::TempFolder folder;
    std::string data = RandomText(3000, 4, true);
    std::string source = vt::ToAnsi(folder / L"ansi.cmp");
    std::string destination = vt::ToAnsi(folder / L"ansi.out");
    ASSERT_TRUE(vt::WriteFileBytes(folder / L"ansi.cmp", Encode(data, true)));
    ASSERT_EQ(ContainerExpand(source.c_str(), destination.c_str(), true), kExpandOk);
    EXPECT_EQ(vt::ReadFileBytes(folder / L"ansi.out"), data);
    EXPECT_EQ(ContainerExpand((source + "-missing").c_str(), destination.c_str(), false),
              kExpandSourceNotOpened);
}

struct BadCase {
    const char* name;
    std::string source;   // content of the source file
    bool checkTrailer;
    int32_t expected;
    bool destinationMade;  // whether the destination is created before the failure
};

class ContainerExpandBadTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(ContainerExpandBadTest, FailsWithItsResult) {
    const BadCase& c = GetParam();
    vt::TempFolder folder;
    std::wstring source = folder / L"bad.cmp";
    std::wstring destination = folder / L"bad.out";
    ASSERT_TRUE(vt::WriteFileBytes(source, c.source));
    EXPECT_EQ(ContainerExpand(source.c_str(), destination.c_str(), c.checkTrailer), c.expected);
    // Later failures leave the destination in place, so only the result code tells a caller that
    // its content is no good.
    EXPECT_EQ(vt::PathExists(destination), c.destinationMade);
}

// drop must not exceed the length: the unsigned difference would wrap and substr would return the
// whole text.
std::string Cut(const std::string& text, size_t drop) { return text.substr(0, text.size() - drop); }

const std::string kSample = RandomText(20000, 5, false);

// The last column shows the order of work: the trailer is tested before the destination is
// created, the size field and stream are read after. Literals with zero bytes need their length,
// since "\x05\x00\x00" without it would give one byte.
INSTANTIATE_TEST_SUITE_P(
    ContainerFiles, ContainerExpandBadTest,
    ::testing::Values(
        BadCase{"trailer_missing", Encode("abc", false), true, kExpandTrailerMismatch, false},
        BadCase{"trailer_damaged", Cut(Encode("abc", true), 1) + "\xFF", true,
                kExpandTrailerMismatch, false},
        // Too short to hold a trailer: the move to 4 bytes before the end fails.
        BadCase{"shorter_than_trailer", std::string("\x01\x00", 2), true, kExpandTrailerSeekFailed,
                false},
        BadCase{"empty_file", "", false, kExpandSizeReadFailed, true},
        BadCase{"size_field_cut", std::string("\x05\x00\x00", 3), false, kExpandSizeReadFailed,
                true},
        BadCase{"size_without_stream", SizeField(10), false, kExpandDecodeFault, true},
        BadCase{"stream_cut_in_first_block", Cut(Encode(kSample.substr(0, 500), false), 1), false,
                kExpandDecodeFault, true},
        BadCase{"stream_cut_after_refills", Cut(Encode(kSample, false), 7), false,
                kExpandDecodeFault, true},
        BadCase{"stream_cut_to_half", Cut(Encode(kSample, false), Encode(kSample, false).size() / 2),
                false,
                kExpandDecodeFault, true},
        BadCase{"negative_size", SizeField(-5) + std::string(8, '\0'), false, kExpandDecodeFault,
                true},
        // Flag 1 as the very first token: a copy out of an empty window.
        BadCase{"copy_from_unwritten_window", SizeField(3) + std::string("\x80\x00\x00", 3),
                false, kExpandDecodeFault, true},
        BadCase{"huge_size_small_stream", SizeField(0x7FFFFFFF) + std::string(3000, '\0'), false,
                kExpandDecodeFault, true}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return info.param.name; });

TEST(ContainerExpand, MissingSourceAndUncreatableDestination) {
    vt::TempFolder folder;
    std::wstring source = folder / L"there.cmp";
    ASSERT_TRUE(vt::WriteFileBytes(source, Encode("abc", true)));
    EXPECT_EQ(ContainerExpand((folder / L"absent.cmp").c_str(), (folder / L"x.out").c_str(), true),
              kExpandSourceNotOpened);
    EXPECT_FALSE(vt::PathExists(folder / L"x.out"));
    EXPECT_EQ(ContainerExpand(source.c_str(), (folder / L"no-such-folder\\x.out").c_str(), true),
              kExpandDestinationNotCreated);
}

// The same file is refused and then accepted, so the flag alone decides.
TEST(ContainerExpand, TrailerIsOnlyTestedWhenAsked) {
    vt::TempFolder folder;
    std::wstring source = folder / L"plain.cmp";
    std::wstring destination = folder / L"plain.out";
    ASSERT_TRUE(vt::WriteFileBytes(source, Encode("library bytes", false)));
    EXPECT_EQ(ContainerExpand(source.c_str(), destination.c_str(), true), kExpandTrailerMismatch);
    EXPECT_EQ(ContainerExpand(source.c_str(), destination.c_str(), false), kExpandOk);
    EXPECT_EQ(vt::ReadFileBytes(destination), "library bytes");
}

TEST(ContainerExpand, SourceOpenElsewhereForWritingStillExpands) {
    vt::TempFolder folder;
    std::wstring source = folder / L"shared.cmp";
    std::wstring destination = folder / L"shared.out";
    ASSERT_TRUE(vt::WriteFileBytes(source, Encode("shared", true)));
    // While this handle has write access, another open succeeds only if its own share mode allows
    // writing; that is what ContainerExpand must ask for.
    HANDLE writer = CreateFileW(source.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ContainerExpand(source.c_str(), destination.c_str(), true), kExpandOk);
    // The handle does not share deletion, so it must be closed before the file can be removed.
    CloseHandle(writer);
    EXPECT_EQ(vt::ReadFileBytes(destination), "shared");
}

}  // namespace
