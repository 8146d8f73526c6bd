// The package in a program's resources, against real modules: resource-only
// DLLs built from .rc files stand for packaged programs and are loaded with
// the system loader. Work files go to a private temporary folder; compressed
// items are made with the container encoder the packaging tool uses.
#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>
#include <olectl.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "format/check_value.h"
#include "format/container_codec.h"
#include "package/package_payload.h"
#include "format/parameter_slots.h"
#include "base/file_access.h"
#include "package/container.h"
#include "test_support.h"

namespace {

// Runs the package functions on resource-only DLLs and on items built in memory, then checks the
// status, the detail, the files in a temporary folder and the loaded icon and pictures. Helpers
// make the input: ItemOf wraps bytes as an item, Compressed packs them, and StateIn prepares a
// state with its work file names. The tests go from loading items and settling the catalogue
// through the unpack step to the icon, pictures, extension DLLs and payload. Many of them loop
// over a table within one folder, so a round has to delete or overwrite whatever could mislead the
// next.
std::wstring FixturePath(const wchar_t* name) { return vt::ProgramFolder() + L"\\package_" + name + L".dll"; }

// Source files of the fixtures, read through the Wine drive that maps "/".
std::string SourceFile(const std::string& relative) {
    // An unreadable file records a failure here, so the empty string it may give cannot pass
    // unnoticed as an expected value.
    bool ok = false;
    std::string bytes = vt::ReadFileBytes(vt::FromAnsi("Z:" VANTOR_SOURCE_DIR "/" + relative), &ok);
    EXPECT_TRUE(ok) << relative;
    return bytes;
}
std::string FixtureFile(const std::string& name) { return SourceFile("tests/unit/package/package_fixtures/" + name); }
std::string ResourceFile(const std::string& name) { return SourceFile("src/resources/" + name); }

// A loaded fixture module, freed at the end of the test.
class Fixture {
public:
    // A failed load leaves module_ null instead of throwing, so a test that needs the module has
    // to assert on it.
    explicit Fixture(const wchar_t* name) : path_(FixturePath(name)), module_(LoadLibraryW(path_.c_str())) {}
    // The object owns one load of the module. The tables therefore hold pointers to fixtures,
    // because a copy would free the same load a second time.
    ~Fixture() {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    HMODULE module() const { return module_; }
    const std::wstring& path() const { return path_; }

private:
    // Must stay above module_: members are initialized in the order of their declaration, and the
    // load reads path_.
    std::wstring path_;
    HMODULE module_;
};

// An item made from bytes in memory, as if loaded from a resource.
PackageItem ItemOf(const std::string& bytes) {
    PackageItem item = {};
    // No resource lies behind this value; it only makes the handle non-null, so that the item
    // counts as present.
    item.Handle = reinterpret_cast<HGLOBAL>(1);
    // The item borrows the bytes, so the string must outlive it. A temporary passed within a
    // single call lasts long enough, since it lives to the end of the full expression.
    item.Data = reinterpret_cast<const uint8_t*>(bytes.data());
    item.Size = static_cast<DWORD>(bytes.size());
    return item;
}

// An absent item and one of length zero both give an empty string, so a test that must tell them
// apart looks at Handle as well.
std::string ItemBytes(const PackageItem& item) {
    if (item.Data == nullptr) return std::string();
    return std::string(reinterpret_cast<const char*>(item.Data), item.Size);
}

// The trailer is on by default because the configuration and text items are expanded only with it;
// tests pass false to get a container that these steps must refuse.
std::string Compressed(const std::string& plain, bool withTrailer = true) {
    std::vector<uint8_t> packed =
        ContainerEncode(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), withTrailer);
    return std::string(packed.begin(), packed.end());
}

// One call over the whole buffer from the start value 0. This is the reference for the values that
// the package functions compute or compare.
uint32_t CheckOf(const std::string& bytes) { return CheckValueUpdate(0, bytes.data(), bytes.size()); }

// A path buffer of the size the installer's paths have.
struct PathBuffer {
    wchar_t text[kPathChars];
    // lstrcpynW copies at most kPathChars - 1 characters and ends the text with a zero, so a
    // longer value is cut without notice.
    explicit PathBuffer(const std::wstring& value = L"") { lstrcpynW(text, value.c_str(), kPathChars); }
};

// Returns bare names, so a caller must put the folder in front again. The search is finished and
// closed before the names are handed out, which lets callers delete the files while they loop over
// the result. A folder that cannot be searched gives an empty list, just like an empty one.
std::vector<std::wstring> FilesIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        // Drops subfolders, and with them the entries "." and "..".
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(entry.cFileName);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

// The images of an icon file (their sizes and bytes), after checking that
// every directory entry points inside the file.
struct IconImage {
    int width;
    int height;
    std::string bytes;
    // Lets whole vectors of images be compared with EXPECT_EQ. Offsets are left out on purpose of
    // the comparison: two files with the same images in a different layout count as equal.
    bool operator==(const IconImage& other) const {
        return width == other.width && height == other.height && bytes == other.bytes;
    }
};
// Walks the directory of an icon file: a header of 6 bytes, then 16 bytes for each image with its
// size and the place of its data. A broken file records a failure and returns the images read so
// far, so the caller's comparison still runs without reading past the end.
std::vector<IconImage> IconImages(const std::string& file) {
    std::vector<IconImage> images;
    if (file.size() < 6) {
        ADD_FAILURE() << "icon file shorter than its header";
        return images;
    }
    const uint8_t* at = reinterpret_cast<const uint8_t*>(file.data());
    // The count is stored low byte first, so 02 00 means two images.
    const size_t count = at[4] | (at[5] << 8);
    for (size_t i = 0; i < count; ++i) {
        // With two images the entries begin at 6 and 22, and the directory ends at 38.
        const size_t entry = 6 + 16 * i;
        if (entry + 16 > file.size()) {
            ADD_FAILURE() << "entry " << i << " outside the file";
            return images;
        }
        uint32_t bytes = 0, offset = 0;
        // Copied rather than read through a pointer, because the fields are not aligned: the first
        // entry has its byte count at offset 14.
        std::memcpy(&bytes, at + entry + 8, 4);
        std::memcpy(&offset, at + entry + 12, 4);
        // The sum is made in 64 bits. In 32 bits an offset of 0xFFFFFFF0 with 0x20 bytes would
        // wrap to 0x10 and pass the test.
        if (static_cast<uint64_t>(offset) + bytes > file.size()) {
            ADD_FAILURE() << "image " << i << " outside the file";
            return images;
        }
        // Width and height have one byte each, so the format writes 256 as 0.
        images.push_back({at[entry] == 0 ? 256 : at[entry], at[entry + 1] == 0 ? 256 : at[entry + 1],
                          file.substr(offset, bytes)});
    }
    return images;
}

// The size of a loaded picture, in pixels of the screen.
SIZE PictureSize(IPicture* picture) {
    OLE_XSIZE_HIMETRIC width = 0;
    OLE_YSIZE_HIMETRIC height = 0;
    picture->get_Width(&width);
    picture->get_Height(&height);
    HDC screen = GetDC(nullptr);
    // The picture gives its size in hundredths of a millimetre, 2540 to the inch. At 96 dots per
    // inch a width of 3969 gives 3969 * 96 / 2540, rounded to 150 pixels. Loading rounds as well,
    // which is why the callers allow a difference of one pixel.
    SIZE pixels = {MulDiv(width, GetDeviceCaps(screen, LOGPIXELSX), 2540),
                   MulDiv(height, GetDeviceCaps(screen, LOGPIXELSY), 2540)};
    ReleaseDC(nullptr, screen);
    return pixels;
}

// Work files of a state whose prefix lies in `folder`, as the entry point names them.
std::unique_ptr<InstallerState> StateIn(const vt::TempFolder& folder, HMODULE module) {
    // The position in this list is the index into WorkFiles, so the order must agree with the
    // kWork constants. A missing name would leave a null pointer that the loop below then reads.
    static const wchar_t* const kNames[kWorkFileCount] = {
        L"InsPm.dat", L"Setup.ini", L"ico1.ico", L"gif1.gif", L"gif2.gif", L"Lic1.txt", L"Rme1.txt",
        L"Upd1.txt",  L"Opt1.dll",  L"Opt2.dll", L"Opt3.dll", L"Opt4.dll", L"OptX.dll"};
    std::unique_ptr<InstallerState> state(new InstallerState);
    // Comes before the assignments below, so that the values set here are the ones that stand.
    InstallerStateInitialize(state.get());
    state->Instance = module;
    // Only names are made here, no files. With this prefix the configuration becomes
    // Vnt1.tmp.Setup.ini in the test's folder.
    lstrcpynW(state->WorkPrefix, (folder / L"Vnt1.tmp").c_str(), kPathChars);
    for (int i = 0; i < kWorkFileCount; ++i) {
        lstrcpynW(state->WorkFiles[i], (std::wstring(state->WorkPrefix) + L"." + kNames[i]).c_str(), kPathChars);
    }
    state->ConfigPath = state->WorkFiles[kWorkConfig];
    return state;
}

// At 34 bytes this is longer than the 16-byte limit that a case below names, so it is not taken as
// plain merely for being short.
const char kPlainConfig[] = "[Vantor-Init]\r\nProductName=Plain\r\n";

}  // namespace

// --- loading the items and settling the catalogue ----------------------------

TEST(PackageItems, PackageItemsWinOverTheDefaultsAndDefaultsFillTheGaps) {
    // The first module carries its own items; the second has none of them but does have the two
    // default pictures. Comparing both shows which slots are filled from defaults and which stay
    // empty.
    Fixture full(L"full");
    Fixture defaults(L"defaults");
    ASSERT_NE(full.module(), nullptr);
    ASSERT_NE(defaults.module(), nullptr);
    struct Case {
        const Fixture* module;
        int slot;
        std::string expected;  // empty: the slot stays empty
    } cases[] = {
        {&full, kSlotConfiguration, FixtureFile("config_plain.ini")},
        {&full, kSlotLicence, FixtureFile("licence.txt")},
        {&full, kSlotReadMe, FixtureFile("readme.txt")},
        {&full, kSlotIcon, ResourceFile("vantor.ico")},
        {&full, kSlotSidePicture, ResourceFile("vantor_side.gif")},
        {&full, kSlotBanner, ResourceFile("vantor_banner.gif")},
        {&full, kSlotCatalogue, FixtureFile("catalogue.txt")},
        {&full, kSlotUpdateText, FixtureFile("update.txt")},
        {&defaults, kSlotConfiguration, ""},
        {&defaults, kSlotLicence, ""},
        {&defaults, kSlotIcon, ""},  // the icon step takes the program's icon group
        {&defaults, kSlotSidePicture, ResourceFile("vantor_side.gif")},
        {&defaults, kSlotBanner, ResourceFile("vantor_banner.gif")},
        {&defaults, kSlotCatalogue, ""},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so no item from the round before can fill a slot that this load
        // left empty.
        PackageItem items[kPackageItemSlots] = {};
        PackageLoadItems(c.module->module(), items);
        EXPECT_EQ(ItemBytes(items[c.slot]), c.expected) << "slot " << c.slot;
        // The bytes alone would not show whether an item is absent or merely empty; the handle
        // does.
        EXPECT_EQ(items[c.slot].Handle != nullptr, !c.expected.empty()) << "slot " << c.slot;
        // The bytes are compared before this call, because the item must not be used once its
        // handle is released.
        PackageReleaseItems(items);
        EXPECT_EQ(items[c.slot].Handle, nullptr);
    }
}

// The cases fix the order of choice. A path from the command line wins in a layout run, even over
// a packaged catalogue. Without one, a packaged catalogue goes to the work copy, and a relaunched
// child names that same copy without writing it. What remains is Msg1.txt in the folder of the
// module, and the fixture lies beside the test program.
TEST(PackageItems, CatalogueComesFromThePackageTheParentTheCommandLineOrTheProgramFolder) {
    vt::TempFolder folder;
    Fixture full(L"full");
    const std::string catalogue = FixtureFile("catalogue.txt");
    const std::wstring prefix = folder / L"Vnt5.tmp";
    const std::wstring workCopy = prefix + L".Msg1.txt";
    const std::wstring programFolderCopy = vt::ProgramFolder() + L"\\Msg1.txt";
    const std::wstring commandLinePath = L"C:\\given\\catalogue.txt";
    struct Case {
        bool packaged;
        RelaunchState relaunch;
        LayoutMode layout;
        std::wstring given;  // the path the command line gave
        std::wstring expected;
    } cases[] = {
        {true, RelaunchState::None, LayoutMode::None, L"", workCopy},
        // The preview of an outside catalogue shows that one, also beside a packaged one.
        {true, RelaunchState::None, LayoutMode::LocaleLayout, commandLinePath, commandLinePath},
        {false, RelaunchState::Child, LayoutMode::None, L"", workCopy},
        {false, RelaunchState::None, LayoutMode::LocaleLayout, commandLinePath, commandLinePath},
        {false, RelaunchState::None, LayoutMode::LocaleLayout, L"", programFolderCopy},
        {false, RelaunchState::None, LayoutMode::TestLayout, L"", programFolderCopy},
        {false, RelaunchState::None, LayoutMode::None, L"", programFolderCopy},
    };
    int index = 0;
    for (const Case& c : cases) {
        // Without this the copy from the first case would still be there, and later cases that
        // must not write one would seem to have done so.
        DeleteFileW(workCopy.c_str());
        // The buffer serves both ways: it brings in the path from the command line and takes back
        // the chosen one.
        PathBuffer path(c.given);
        PackageItem item = c.packaged ? ItemOf(catalogue) : PackageItem{};
        // Both outputs start at values that count as wrong, so the zeros expected below prove that
        // the call sets them.
        int32_t detail = -1;
        DWORD systemError = 1;
        EXPECT_EQ(PackageSettleCatalogPath(item, c.relaunch, c.layout, prefix.c_str(), full.module(), path.text,
                                           &detail, &systemError),
                  0)
            << "case " << index;
        EXPECT_EQ(detail, 0);
        EXPECT_EQ(systemError, 0u);
        EXPECT_EQ(std::wstring(path.text), c.expected) << "case " << index;
        // Only the package's own catalogue is written, and with its bytes.
        const bool written = c.packaged && c.expected == workCopy;
        EXPECT_EQ(vt::ReadFileBytes(workCopy), written ? catalogue : std::string()) << "case " << index;
        ++index;
    }
}

// Item 507 as older packaging tools stored it (plain text) and as the tool
// stores it when that is smaller (a container with its trailer); a damaged
// container, or a work copy that cannot be written, ends with its status
// and leaves no work copy behind, whole or partial.
TEST(PackageItems, CatalogueItemIsTakenPlainOrExpandedAndAFailureLeavesNoWorkCopy) {
    vt::TempFolder folder;
    const std::string catalogue = SourceFile("tools/pack/catalog/en.txt");
    const std::string compressed = Compressed(catalogue);
    // The cases below rest on this: if the encoder's result were not recognized as compressed, the
    // damaged variants would be stored as plain text and would succeed.
    ASSERT_TRUE(ContainerIsCompressedText(reinterpret_cast<const uint8_t*>(compressed.data()), compressed.size()));
    // A stream cut in the middle, its trailer kept: the expansion runs out of
    // tokens before the stated size.
    const std::string truncated = compressed.substr(0, compressed.size() / 2) + compressed.substr(compressed.size() - 4);
    // A first token that copies from a window position not yet written.
    std::string badCopy = compressed;
    // Offset 4 is the first byte of the stream, right behind the size field, which stays correct.
    badCopy[4] = static_cast<char>(0xFF);
    badCopy[5] = static_cast<char>(0xFF);
    // A container that states more bytes than its stream holds.
    std::string overstated = compressed;
    // Byte 2 of the size counts units of 65536, so adding 1 asks for 65536 bytes more than the
    // stream can give, as long as that byte was not 0xFF.
    overstated[2] = static_cast<char>(overstated[2] + 1);
    // Text with the trailer's bytes at its end is still text: its fourth byte is no zero.
    const std::string textEndingLikeATrailer = catalogue + std::string("\x21\x0B\xF0\xFE", 4);
    const std::wstring goodPrefix = folder / L"Vnt7.tmp";
    const std::wstring missingPrefix = folder / L"no such folder\\Vnt8.tmp";
    struct Case {
        const char* name;
        std::string item;
        std::wstring prefix;
        int32_t status;
        int32_t detail;
        std::string workCopy;  // empty: no work copy, and the path is empty
    } cases[] = {
        {"plain, as older tools stored it", catalogue, goodPrefix, 0, 0, catalogue},
        {"plain, ending in the trailer's bytes", textEndingLikeATrailer, goodPrefix, 0, 0, textEndingLikeATrailer},
        {"compressed", compressed, goodPrefix, 0, 0, catalogue},
        {"compressed, stream cut short", truncated, goodPrefix, kStatusCatalogueNotExpanded, kExpandDecodeFault, ""},
        {"compressed, copy from an unwritten position", badCopy, goodPrefix, kStatusCatalogueNotExpanded,
         kExpandDecodeFault, ""},
        {"compressed, size overstated", overstated, goodPrefix, kStatusCatalogueNotExpanded, kExpandDecodeFault, ""},
        {"compressed, work copy's folder missing", compressed, missingPrefix, kStatusCatalogueNotWritten,
         kFilePathNotFound, ""},
        {"plain, work copy's folder missing", catalogue, missingPrefix, kStatusCatalogueNotWritten, kFilePathNotFound,
         ""},
        {"no work prefix", compressed, L"", kStatusCatalogueNotWritten, kFilePathBad, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PathBuffer path;
        int32_t detail = 0;
        DWORD systemError = 0;
        // The module may be null because these cases all bring an item, so no program folder has
        // to be found.
        EXPECT_EQ(PackageSettleCatalogPath(ItemOf(c.item), RelaunchState::None, LayoutMode::None, c.prefix.c_str(),
                                           nullptr, path.text, &detail, &systemError),
                  c.status);
        EXPECT_EQ(detail, c.detail);
        if (c.workCopy.empty()) {
            // A failure also empties the path, so a caller cannot go on to open a catalogue that
            // was not written.
            EXPECT_STREQ(path.text, L"");
        } else {
            EXPECT_EQ(std::wstring(path.text), c.prefix + L".Msg1.txt");
            EXPECT_EQ(vt::ReadFileBytes(path.text), c.workCopy);
            // Removes the one file a good case may leave, so that the empty-folder check below
            // holds for good and bad cases alike.
            DeleteFileW(path.text);
        }
        // Neither the work copy nor the expansion's own file stays behind.
        const std::vector<std::wstring> left = FilesIn(folder.path());
        EXPECT_TRUE(left.empty()) << vt::ToAnsi(left.empty() ? L"" : left[0]);
    }
}

TEST(PackageItems, NoWorkPrefixGivesNoWorkCopy) {
    // Starts with text in the buffer, so the empty result shows that the function clears it and
    // does not just leave it alone.
    PathBuffer path(L"unchanged");
    PackageCatalogWorkCopyPath(L"", path.text);
    EXPECT_STREQ(path.text, L"");
    // The prefix alone would fit, but with the nine characters of ".Msg1.txt" it comes to
    // kPathChars + 4. The result must be empty, not a shortened name that could point to some
    // other file.
    PackageCatalogWorkCopyPath(std::wstring(kPathChars - 5, L'a').c_str(), path.text);
    EXPECT_STREQ(path.text, L"") << "a name that does not fit is no name";
}

// --- the configuration file ------------------------------------------------------

TEST(PackageConfiguration, PlainFilesAreTakenAsStoredAndOthersAreExpanded) {
    vt::TempFolder folder;
    const std::string plain = kPlainConfig;
    // The byte order mark takes 2 bytes and the 13 characters of the section name take 26, hence
    // 28. The length must be given, because the text holds zero bytes and would otherwise end
    // after the first bracket.
    const std::string wide("\xFF\xFE[\0V\0a\0n\0t\0o\0r\0-\0I\0n\0i\0t\0]\0", 28);
    struct Case {
        const char* name;
        std::string stored;
        int32_t status;
        std::string written;  // the work Setup.ini afterwards
    } cases[] = {
        {"plain", plain, 0, plain},
        {"plain with switches", std::string(kPlainConfig) + "InstSizeCompact=1\r\nInstLicenseComp=1\r\n", 0,
         std::string(kPlainConfig) + "InstSizeCompact=1\r\nInstLicenseComp=1\r\n"},
        {"compressed", Compressed(plain), 0, plain},
        {"shorter than 16 bytes", "[Other]\r\nA=1\r\n", 0, "[Other]\r\nA=1\r\n"},
        {"UTF-16 is taken for compressed", wide, kStatusConfigNotExpanded, wide},
        {"compressed without trailer", Compressed(plain, false), kStatusConfigNotExpanded,
         Compressed(plain, false)},
    };
    for (const Case& c : cases) {
        const std::wstring config = folder / L"Vnt1.tmp.Setup.ini";
        uint32_t check = 1;
        int32_t detail = 0;
        DWORD systemError = 0;
        // When the expansion fails, the stored bytes stay in the work file as they were; that is
        // why the two failing rows expect their own input back.
        EXPECT_EQ(PackageWriteConfiguration(ItemOf(c.stored), config.c_str(), &check, &detail, &systemError),
                  c.status)
            << c.name;
        EXPECT_EQ(vt::ReadFileBytes(config), c.written) << c.name;
        EXPECT_FALSE(vt::PathExists(config + L".e.ini")) << c.name << ": expansion file left behind";
        if (c.status == 0) {
            // The value covers the item as stored, so in the compressed row it belongs to the
            // container and not to the text that the file holds afterwards.
            EXPECT_EQ(check, CheckOf(c.stored)) << c.name << ": check value of the stored item";
        }
        if (c.status == kStatusConfigNotExpanded) {
            // Only that there is a reason is checked here, not which one.
            EXPECT_NE(detail, 0) << c.name;
        }
    }
}

// An absent item and an empty one end with the same status, before any file is needed. A
// configuration that exists but cannot be written has a status of its own and a negative detail
// from the file layer.
TEST(PackageConfiguration, MissingOrUnwritableConfigurationStopsTheRun) {
    vt::TempFolder folder;
    const std::string plain = kPlainConfig;
    struct Case {
        const char* name;
        PackageItem item;
        std::wstring path;
        int32_t status;
    } cases[] = {
        {"absent", PackageItem{}, folder / L"a.ini", kStatusNoConfiguration},
        {"empty", ItemOf(std::string()), folder / L"b.ini", kStatusNoConfiguration},
        {"folder missing", ItemOf(plain), folder / L"missing\\c.ini", kStatusConfigNotWritten},
        {"no work prefix", ItemOf(plain), L"", kStatusConfigNotWritten},
    };
    for (const Case& c : cases) {
        uint32_t check = 0;
        int32_t detail = 0;
        DWORD systemError = 0;
        EXPECT_EQ(PackageWriteConfiguration(c.item, c.path.c_str(), &check, &detail, &systemError), c.status)
            << c.name;
        if (c.status == kStatusConfigNotWritten) {
            EXPECT_LT(detail, 0) << c.name << ": file-layer result";
        }
    }
}

// --- text items ---------------------------------------------------------------------

TEST(PackageTextItems, TextsAreWrittenExpandedOrDropped) {
    vt::TempFolder folder;
    const std::string text = "Licence text of the package.\r\n";
    const std::wstring config = folder / L"Setup.ini";
    struct Case {
        const char* name;
        bool present;
        std::string stored;
        bool switchOn;
        bool kept;
        std::string written;
    } cases[] = {
        {"plain", true, text, false, true, text},
        {"compressed", true, Compressed(text), true, true, text},
        {"switch on, item not compressed", true, text, true, false, ""},
        {"switch on, no trailer", true, Compressed(text, false), true, false, ""},
        {"empty item", true, "", false, false, ""},
        {"absent item", false, "", false, false, ""},
    };
    for (const Case& c : cases) {
        // The switch is on when its key has a value and off when the value is empty. The file is
        // written anew for each case because the function reads the switch from it.
        ASSERT_TRUE(vt::WriteFileBytes(
            config, std::string("[Vantor-Init]\r\nInstLicenseComp=") + (c.switchOn ? "1" : "") + "\r\n"));
        const std::wstring work = folder / L"Vnt1.tmp.Lic1.txt";
        // An old file under the same name shows that a dropped item also removes what was there,
        // and that a kept one replaces it.
        ASSERT_TRUE(vt::WriteFileBytes(work, "left from before"));
        PathBuffer path(work);
        // With the switch on the item must be a container with its trailer. Anything else is
        // dropped rather than stored as it is, so a user is never shown packed bytes as text.
        PackageWriteTextItem(c.present ? ItemOf(c.stored) : PackageItem{}, config.c_str(), L"InstLicenseComp",
                             path.text);
        // The path is the signal for the later steps: it keeps its name when the text was written
        // and is emptied when it was dropped.
        EXPECT_EQ(std::wstring(path.text), c.kept ? work : std::wstring()) << c.name;
        EXPECT_EQ(vt::PathExists(work), c.kept) << c.name;
        if (c.kept) {
            EXPECT_EQ(vt::ReadFileBytes(work), c.written) << c.name;
        }
        EXPECT_FALSE(vt::PathExists(work + L".tmp")) << c.name << ": expansion file left behind";
    }
}

// --- the unpack step of a first run ----------------------------------------------

TEST(PackageUnpack, FirstRunWritesEveryItemAndLoadsTheDecoration) {
    vt::TempFolder folder;
    Fixture full(L"full");
    ASSERT_NE(full.module(), nullptr);
    // The two non-empty command texts skip the read-me and the update text, while the
    // configuration, licence, icon and pictures are still written.
    struct Case {
        const char* commandText;
        bool textsWritten;  // read-me and update text
    } cases[] = {{"", true}, {"/?", false}, {"TEST-LAYOUT", false}};
    for (const Case& c : cases) {
        std::unique_ptr<InstallerState> state = StateIn(folder, full.module());
        // sizeof gives the right count here because CommandText is an array of char, one byte for
        // each character.
        lstrcpynA(state->CommandText, c.commandText, sizeof(state->CommandText));
        // Must come before PackageUnpack, which works from the items held in the state and does
        // not load them itself.
        PackageLoadItems(full.module(), state->PackageItems);
        EXPECT_EQ(PackageUnpack(state.get()), 0) << c.commandText;
        EXPECT_EQ(vt::ReadFileBytes(state->WorkFiles[kWorkConfig]), FixtureFile("config_plain.ini"));
        EXPECT_EQ(state->ConfigCheckValue, CheckOf(FixtureFile("config_plain.ini")));
        EXPECT_EQ(vt::ReadFileBytes(state->WorkFiles[kWorkLicence]), FixtureFile("licence.txt"));
        EXPECT_EQ(vt::ReadFileBytes(state->WorkFiles[kWorkIcon]), ResourceFile("vantor.ico"));
        EXPECT_EQ(vt::ReadFileBytes(state->WorkFiles[kWorkSidePicture]), ResourceFile("vantor_side.gif"));
        EXPECT_EQ(vt::ReadFileBytes(state->WorkFiles[kWorkBanner]), ResourceFile("vantor_banner.gif"));
        EXPECT_EQ(vt::PathExists(state->WorkFiles[kWorkReadMe]), c.textsWritten) << c.commandText;
        EXPECT_EQ(vt::PathExists(state->WorkFiles[kWorkUpdateText]), c.textsWritten) << c.commandText;
        if (c.textsWritten) {
            EXPECT_EQ(vt::ReadFileBytes(state->WorkFiles[kWorkReadMe]), FixtureFile("readme.txt"));
            EXPECT_EQ(vt::ReadFileBytes(state->WorkFiles[kWorkUpdateText]), FixtureFile("update.txt"));
        }
        EXPECT_NE(state->WizardIcon, nullptr);
        ASSERT_NE(state->SideImage, nullptr);
        ASSERT_NE(state->BannerImage, nullptr);
        SIZE side = PictureSize(state->SideImage);
        SIZE banner = PictureSize(state->BannerImage);
        EXPECT_NEAR(side.cx, 150, 1);
        EXPECT_NEAR(side.cy, 308, 1);
        EXPECT_NEAR(banner.cx, 480, 1);
        EXPECT_NEAR(banner.cy, 69, 1);
        // A second call with everything already loaded must succeed as well.
        EXPECT_EQ(PackageLoadDecoration(state.get()), 0);
        // Done in each round while the state still exists, since its pointers are the test's only
        // way to the pictures. The call also sets them to null, so a later release would find
        // nothing.
        PackageReleasePictures(&state->SideImage, &state->BannerImage);
        EXPECT_EQ(state->SideImage, nullptr);
        // Empties the folder for the next command text. A read-me left from the first round would
        // otherwise look as if the "/?" run had written it.
        for (const std::wstring& name : FilesIn(folder.path())) DeleteFileW((folder / name).c_str());
    }
}

// The unpack step asks whether the wizard's icon and pictures are wanted once
// the configuration file is there (the answer may depend on it); a run that
// shows no wizard gets every work file and no loaded object.
TEST(PackageUnpack, RunWithoutWizardWritesTheDecorationFilesAndLoadsNone) {
    vt::TempFolder folder;
    Fixture full(L"full");
    ASSERT_NE(full.module(), nullptr);
    // Wants the decoration only while the configuration file is missing.
    const PackageDecorationWanted wantedWithoutConfig = [](const InstallerState* asked) {
        return GetFileAttributesW(asked->WorkFiles[kWorkConfig]) == INVALID_FILE_ATTRIBUTES;
    };
    std::unique_ptr<InstallerState> state = StateIn(folder, full.module());
    PackageLoadItems(full.module(), state->PackageItems);
    EXPECT_EQ(PackageUnpack(state.get(), wantedWithoutConfig), 0);
    EXPECT_EQ(vt::ReadFileBytes(state->WorkFiles[kWorkConfig]), FixtureFile("config_plain.ini"));
    EXPECT_EQ(vt::ReadFileBytes(state->WorkFiles[kWorkIcon]), ResourceFile("vantor.ico"));
    EXPECT_EQ(vt::ReadFileBytes(state->WorkFiles[kWorkSidePicture]), ResourceFile("vantor_side.gif"));
    EXPECT_EQ(vt::ReadFileBytes(state->WorkFiles[kWorkBanner]), ResourceFile("vantor_banner.gif"));
    EXPECT_EQ(vt::ReadFileBytes(state->WorkFiles[kWorkLicence]), FixtureFile("licence.txt"));
    EXPECT_EQ(state->WizardIcon, nullptr);
    EXPECT_EQ(state->SideImage, nullptr);
    EXPECT_EQ(state->BannerImage, nullptr);
    // Asking again for files only must neither fail nor load anything, although the work files are
    // now there to load from.
    EXPECT_EQ(PackageLoadDecoration(state.get(), PackageDecoration::FilesOnly), 0);
    EXPECT_EQ(state->WizardIcon, nullptr);
    EXPECT_EQ(state->SideImage, nullptr);
    EXPECT_EQ(state->BannerImage, nullptr);
    // The same run with the wizard after all loads what was left.
    EXPECT_EQ(PackageLoadDecoration(state.get()), 0);
    EXPECT_NE(state->WizardIcon, nullptr);
    EXPECT_NE(state->SideImage, nullptr);
    EXPECT_NE(state->BannerImage, nullptr);
    PackageReleasePictures(&state->SideImage, &state->BannerImage);
}

TEST(PackageUnpack, OnlyALicenceLongerThanFourBytesIsWritten) {
    vt::TempFolder folder;
    Fixture full(L"full");
    // Lengths 0, 4 and 5 stand on both sides of the limit: four bytes are still dropped, five are
    // written.
    const std::string licences[] = {"", "1234", "12345"};
    for (const std::string& licence : licences) {
        std::unique_ptr<InstallerState> state = StateIn(folder, full.module());
        PackageLoadItems(full.module(), state->PackageItems);
        // Replaces the licence that the module brought, after loading and before unpacking, so the
        // other items stay those of the fixture.
        state->PackageItems[kSlotLicence] = licence.empty() ? PackageItem{} : ItemOf(licence);
        // Copied before the unpack step, because that empties the path in the state when no
        // licence is written, and the check for a file still needs the name.
        const std::wstring work = state->WorkFiles[kWorkLicence];
        EXPECT_EQ(PackageUnpack(state.get()), 0);
        const bool written = licence.size() > 4;
        EXPECT_EQ(vt::PathExists(work), written) << licence;
        EXPECT_EQ(state->WorkFiles[kWorkLicence][0] != L'\0', written) << licence;
        if (written) {
            EXPECT_EQ(vt::ReadFileBytes(work), licence);
        }
        PackageReleasePictures(&state->SideImage, &state->BannerImage);
    }
}

TEST(PackageUnpack, ProgramWithoutConfigurationEndsWith101) {
    vt::TempFolder folder;
    Fixture defaults(L"defaults");
    std::unique_ptr<InstallerState> state = StateIn(folder, defaults.module());
    PackageLoadItems(defaults.module(), state->PackageItems);
    // This module has no configuration item, and no default fills that slot, so the run stops here
    // with nothing written for it.
    EXPECT_EQ(PackageUnpack(state.get()), kStatusNoConfiguration);
    EXPECT_FALSE(vt::PathExists(state->WorkFiles[kWorkConfig]));
}

TEST(PackageUnpack, AppendedPackageNeedsTheProgramLength) {
    vt::TempFolder folder;
    const std::wstring on = folder / L"on.ini";
    const std::wstring off = folder / L"off.ini";
    // The value 0 still turns the switch on: what counts is that the key has a value, not which
    // one. The other file leaves the value empty, and then the program length does not matter at
    // all.
    ASSERT_TRUE(vt::WriteFileBytes(on, "[Vantor-Init]\r\nInstSizeCompact=0\r\n"));
    ASSERT_TRUE(vt::WriteFileBytes(off, "[Vantor-Init]\r\nInstSizeCompact=\r\n"));
    struct Case {
        // Points to one of the two paths above, which outlive the table.
        const std::wstring* config;
        uint32_t programBytes;
        int32_t status;
    } cases[] = {
        {&on, 0, kStatusPackageOffsetMissing},
        {&on, kSlotNotFilled, kStatusPackageOffsetMissing},
        {&on, kSlotShipped12, 0},  // the shipped pattern does not count as unfilled
        {&on, 4096, 0},
        {&off, 0, 0},
        {&off, kSlotNotFilled, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PackageCheckAppendedOffset(c.config->c_str(), c.programBytes), c.status)
            << std::hex << c.programBytes;
    }
}

// --- icon ----------------------------------------------------------------------------

TEST(PackageIcon, PackageIconIsWrittenAndShownOrTheProgramIconStandsIn) {
    vt::TempFolder folder;
    Fixture full(L"full");
    const std::string packageIcon = ResourceFile("vantor.ico");
    // The module's icon group holds the same images as this file. A file rebuilt from the group
    // may be laid out differently, so it is compared image by image and not byte by byte.
    const std::vector<IconImage> programImages = IconImages(ResourceFile("vantor.ico"));
    struct Case {
        const char* name;
        bool present;
        std::string stored;
        std::string fileAfter;  // "program" for the program's icon group as a file; empty for no file
    } cases[] = {
        {"package icon", true, packageIcon, packageIcon},
        {"empty item", true, "", "program"},
        {"no item", false, "", "program"},
    };
    // A run without the wizard gets the same file and no icon.
    const PackageDecoration decorations[] = {PackageDecoration::Loaded, PackageDecoration::FilesOnly};
    for (const PackageDecoration decoration : decorations) {
        const bool load = decoration == PackageDecoration::Loaded;
        for (const Case& c : cases) {
            const std::string name = std::string(c.name) + (load ? "" : ", files only");
            const std::wstring path = folder / L"Vnt1.tmp.ico1.ico";
            // The cases share one name, so the file must go first; otherwise the package icon of
            // the first case could pass for the result of the next.
            DeleteFileW(path.c_str());
            HICON icon = nullptr;
            PackageWriteIcon(c.present ? ItemOf(c.stored) : PackageItem{}, full.module(), path.c_str(), &icon,
                             decoration);
            // Whether an icon object comes back depends only on the decoration asked for. The file
            // is written in both modes, which the comparison below checks.
            EXPECT_EQ(icon != nullptr, load) << name;
            if (c.fileAfter == "program") {
                EXPECT_EQ(IconImages(vt::ReadFileBytes(path)), programImages) << name;
            } else {
                EXPECT_EQ(vt::ReadFileBytes(path), c.fileAfter) << name;
            }
            // Only the destination remains: the numbered files are gone.
            std::vector<std::wstring> files = FilesIn(folder.path());
            EXPECT_EQ(files.size(), c.fileAfter.empty() ? 0u : 1u) << name;
        }
    }
}

TEST(PackageIcon, IconGroupsAreRebuiltAsIconFiles) {
    vt::TempFolder folder;
    const std::string notAModule = "this is text, not a program";
    // A file that exists but is no module, so that its result can be told from that of a missing
    // file.
    ASSERT_TRUE(vt::WriteFileBytes(folder / L"text.dll", notAModule));
    const std::vector<IconImage> vantor = IconImages(ResourceFile("vantor.ico"));
    const std::vector<IconImage> small = IconImages(FixtureFile("small.ico"));
    // Different counts, two and one, make sure the requested group and the first group standing in
    // for it cannot be mixed up below.
    ASSERT_EQ(vantor.size(), 2u);
    ASSERT_EQ(small.size(), 1u);
    struct Case {
        std::wstring module;
        int32_t result;
        const std::vector<IconImage>* images;  // null: no destination written
    } cases[] = {
        {FixturePath(L"full"), kIconGroupOk, &vantor},
        {FixturePath(L"defaults"), kIconGroupIdNotFound, &small},  // the first group stands in
        {folder / L"missing.dll", kIconGroupModuleNotLoaded, nullptr},
        {folder / L"text.dll", kIconGroupNotModule, nullptr},
        {FixturePath(L"no_icons"), kIconGroupTypeNotFound, nullptr},
        {FixturePath(L"bad_icons"), kIconGroupOther, nullptr},
        {FixturePath(L"missing_image"), kIconGroupDataNotFound, nullptr},
    };
    for (const Case& c : cases) {
        const std::string name = vt::ToAnsi(c.module);
        const std::wstring destination = folder / L"out.ico";
        DeleteFileW(destination.c_str());
        // The function takes a path and loads the module by itself, so these cases need no Fixture
        // object.
        EXPECT_EQ(PackageExtractIconGroup(c.module.c_str(), destination.c_str(), kProgramIcon), c.result) << name;
        // A result other than kIconGroupOk does not always mean that there is no file: when the id
        // is not found, the first group is still written. The table's image pointer, not the
        // result, says which to expect.
        if (c.images != nullptr) {
            EXPECT_EQ(IconImages(vt::ReadFileBytes(destination)), *c.images) << name;
            // The real loader takes the file as an icon.
            HICON loaded = static_cast<HICON>(
                LoadImageW(nullptr, destination.c_str(), IMAGE_ICON, 32, 32, LR_LOADFROMFILE));
            EXPECT_NE(loaded, nullptr) << name;
            // An icon loaded from a file without LR_SHARED belongs to the caller and must be
            // destroyed.
            if (loaded != nullptr) DestroyIcon(loaded);
        } else {
            EXPECT_FALSE(vt::PathExists(destination)) << name;
        }
        for (const std::wstring& file : FilesIn(folder.path())) {
            // The rebuild goes through numbered files in the same folder; they must be gone after
            // failures too, for instance when one image of the group is missing.
            EXPECT_EQ(file.find(L"QbZIcon"), std::wstring::npos) << name << ": numbered file left behind";
        }
    }
}

// --- pictures ------------------------------------------------------------------------

TEST(PackagePictures, PicturesLoadFromTheirWorkFilesAndCompressedOnesAfterExpansion) {
    vt::TempFolder folder;
    const std::string side = ResourceFile("vantor_side.gif");
    const std::string banner = ResourceFile("vantor_banner.gif");
    struct Case {
        // Names the way the side picture is stored; the banner is plain in each case and shows
        // that trouble with one picture leaves the other alone.
        const char* name;
        std::string sideStored;
        bool sideSwitch;
        bool child;
        int32_t status;
        std::string sideAfter;
    } cases[] = {
        {"plain", side, false, false, 0, side},
        {"compressed, switch on", Compressed(side), true, false, 0, side},
        {"compressed, switch off", Compressed(side), false, false, kStatusPicturesNotLoaded, Compressed(side)},
        {"compressed in a child: the parent expands", Compressed(side), true, true, kStatusPicturesNotLoaded,
         Compressed(side)},
        {"not a picture", "GIF89a but nothing else", false, false, kStatusPicturesNotLoaded,
         "GIF89a but nothing else"},
    };
    // A run without the wizard gets the same files, no loaded picture and no
    // status: nothing of it shows a picture.
    const PackageDecoration decorations[] = {PackageDecoration::Loaded, PackageDecoration::FilesOnly};
    for (const PackageDecoration decoration : decorations) {
        const bool load = decoration == PackageDecoration::Loaded;
        for (const Case& c : cases) {
            const std::string name = std::string(c.name) + (load ? "" : ", files only");
            const std::wstring config = folder / L"Setup.ini";
            // Here the value is the word "on", elsewhere "1" or "0": having any value turns the
            // switch on. Only the side picture's key is in the file.
            ASSERT_TRUE(vt::WriteFileBytes(
                config, std::string("[Vantor-Init]\r\nInstExeBmpComp1=") + (c.sideSwitch ? "on" : "") + "\r\n"));
            const std::wstring sidePath = folder / L"gif1.gif";
            const std::wstring bannerPath = folder / L"gif2.gif";
            IPicture* sidePicture = nullptr;
            IPicture* bannerPicture = nullptr;
            // The item is stored as it is and a load is tried at once. For a compressed picture
            // that load gives nothing, and the pointer stays null until PackageCompletePictures
            // expands the file.
            PackageWritePicture(ItemOf(c.sideStored), sidePath.c_str(), &sidePicture, decoration);
            PackageWritePicture(ItemOf(banner), bannerPath.c_str(), &bannerPicture, decoration);
            EXPECT_EQ(bannerPicture != nullptr, load) << name;
            // Second step: a picture still missing is expanded if its switch is on and this is no
            // relaunched child, and then loaded again. If it stays missing the call returns a
            // status, but the stored bytes remain in the work file.
            EXPECT_EQ(PackageCompletePictures(config.c_str(), c.child, sidePath.c_str(), bannerPath.c_str(),
                                              &sidePicture, &bannerPicture, decoration),
                      load ? c.status : 0)
                << name;
            EXPECT_EQ(sidePicture != nullptr, load && c.status == 0) << name;
            EXPECT_EQ(bannerPicture != nullptr, load) << name;
            EXPECT_EQ(vt::ReadFileBytes(sidePath), c.sideAfter) << name;
            EXPECT_EQ(vt::ReadFileBytes(bannerPath), banner) << name;
            EXPECT_FALSE(vt::PathExists(sidePath + L".ing")) << name;
            // Both pointers are local to this round, so the pictures must be released here.
            PackageReleasePictures(&sidePicture, &bannerPicture);
        }
    }
}

TEST(PackagePictures, MissingWorkFileGivesNoPicture) {
    vt::TempFolder folder;
    IPicture* picture = nullptr;
    // Neither an item nor a work file exists here, so there is nothing to load.
    PackageWritePicture(PackageItem{}, (folder / L"gif1.gif").c_str(), &picture);
    EXPECT_EQ(picture, nullptr);
    PackageWritePicture(ItemOf(ResourceFile("vantor_side.gif")), (folder / L"missing\\gif1.gif").c_str(), &picture);
    EXPECT_EQ(picture, nullptr) << "a picture that could not be written is not loaded from elsewhere";
}

// --- extension DLLs --------------------------------------------------------------------

TEST(PackageOptionDll, ExtensionDllsAreWrittenReferencedOrRefused) {
    vt::TempFolder folder;
    Fixture full(L"full");
    Fixture defaults(L"defaults");
    const std::wstring config = folder / L"Setup.ini";
    // Keys 01 and 02 have a value and 03 has none. The function looks at the key passed to it,
    // which need not carry the number of the DLL, so the rows can pair keys and items freely.
    ASSERT_TRUE(vt::WriteFileBytes(config, "[Vantor-Opt-Call]\r\nInstallExtDllName01=First\r\n"
                                           "InstallExtDllName02=Second\r\nInstallExtDllName03=\r\n"));
    // An item whose content is "222" or "333" is written to its own destination, but the path is
    // then changed to name Opt2.dll or Opt3.dll. In the second row Opt4.dll holds the three bytes
    // while the path ends up naming Opt2.dll. This is why the expected path and the expected bytes
    // are separate columns.
    struct Case {
        const char* name;
        const Fixture* module;
        const wchar_t* key;
        int id;
        int destination;
        bool folderMissing;  // the destination cannot be written
        int32_t result;
        int32_t detail;      // 1: any negative file-layer result
        int pathAfter;       // work file the path names afterwards; -1 emptied
        std::string written; // bytes at the destination's own name; empty: no file
    } cases[] = {
        {"written", &full, L"InstallExtDllName01", kItemOptionDll1, kWorkOptDll1, false, 0, 0, kWorkOptDll1,
         FixtureFile("option1.bin")},
        {"\"222\" refers to Opt2.dll", &full, L"InstallExtDllName02", kItemOptionDll2, kWorkOptDll4, false, 0, 0,
         kWorkOptDll2, "222"},
        {"\"333\" refers to Opt3.dll", &full, L"InstallExtDllName02", kItemOptionDll3, kWorkOptDllX, false, 0, 0,
         kWorkOptDll3, FixtureFile("option3.bin")},
        {"key empty", &full, L"InstallExtDllName03", kItemOptionDll3, kWorkOptDll3, false, 0, 0, -1, ""},
        {"first DLL missing", &defaults, L"InstallExtDllName01", kItemOptionDll1, kWorkOptDll1, false,
         kStatusExtensionNotWritten, kDetailItemNotFound, kWorkOptDll1, ""},
        {"later DLL missing", &defaults, L"InstallExtDllName02", kItemOptionDll2, kWorkOptDll2, false,
         kOptionDllNotFound, kDetailItemNotFound, kWorkOptDll2, ""},
        {"DLL X missing never fails", &defaults, L"InstallExtDllName01", kItemOptionDllX, kWorkOptDllX, false, 0,
         kDetailItemNotFound, kWorkOptDllX, ""},
        {"first DLL not written", &full, L"InstallExtDllName01", kItemOptionDll1, kWorkOptDll1, true,
         kStatusExtensionNotWritten, 1, -1, ""},
        {"later DLL not written", &full, L"InstallExtDllName02", kItemOptionDll4, kWorkOptDll4, true,
         kOptionDllNotWritten, 1, -1, ""},
        {"DLL X not written never fails", &full, L"InstallExtDllName01", kItemOptionDllX, kWorkOptDllX, true, 0, 1,
         -1, ""},
    };
    // In the order of the work files from kWorkOptDll1 on, because the loop below adds the index
    // to that constant.
    static const wchar_t* const kNames[] = {L"Opt1.dll", L"Opt2.dll", L"Opt3.dll", L"Opt4.dll", L"OptX.dll"};
    for (const Case& c : cases) {
        wchar_t workFiles[kWorkFileCount][kPathChars] = {};
        for (int i = 0; i < 5; ++i) {
            // The folder "missing" is never created, so writing any file in it must fail.
            const std::wstring base = c.folderMissing ? folder / L"missing" : folder.path();
            lstrcpynW(workFiles[kWorkOptDll1 + i], (base + L"\\Vnt1.tmp." + kNames[i]).c_str(), kPathChars);
        }
        // A copy, because the call may empty the path or make it name another DLL, and the checks
        // below still need the original name.
        const std::wstring ownName = workFiles[c.destination];
        // Also taken before the call, for the same reason. A pathAfter of -1 leaves it empty.
        wchar_t expectedPath[kPathChars] = L"";
        if (c.pathAfter >= 0) lstrcpynW(expectedPath, workFiles[c.pathAfter], kPathChars);
        // A file from before: an empty key removes it, a failed write leaves none.
        if (!c.folderMissing) {
            ASSERT_TRUE(vt::WriteFileBytes(ownName, "old"));
        }
        // In rows that fail or find no item the old file is removed again, so a file seen after
        // the call can only come from the call.
        if (c.result != 0 || c.detail != 0) DeleteFileW(ownName.c_str());

        int32_t detail = 0;
        DWORD systemError = 0;
        EXPECT_EQ(PackageExtractOptionDll(c.module->module(), config.c_str(), c.key, c.id, workFiles, c.destination,
                                          &detail, &systemError),
                  c.result)
            << c.name;
        // The value 1 is only a mark in the table: the detail must be negative, but the exact code
        // of the file layer is left open.
        if (c.detail == 1) {
            EXPECT_LT(detail, 0) << c.name;
        } else {
            EXPECT_EQ(detail, c.detail) << c.name;
        }
        EXPECT_EQ(std::wstring(workFiles[c.destination]), std::wstring(expectedPath)) << c.name;
        EXPECT_EQ(vt::PathExists(ownName), !c.written.empty()) << c.name;
        if (!c.written.empty()) {
            EXPECT_EQ(vt::ReadFileBytes(ownName), c.written) << c.name;
        }
        for (const std::wstring& file : FilesIn(folder.path())) {
            // The configuration is written once for the whole table, so it has to survive the
            // clearing between rounds.
            if (file != L"Setup.ini") DeleteFileW((folder / file).c_str());
        }
    }
}

// --- payload -------------------------------------------------------------------------------

TEST(PackagePayload, PayloadResourceIsWrittenAndChecked) {
    vt::TempFolder folder;
    Fixture full(L"full");
    Fixture defaults(L"defaults");
    const std::string payload =
        vt::ReadFileBytes(vt::FromAnsi("Z:" VANTOR_BINARY_DIR "/tests/unit/package/package_fixtures/payload.bin"));
    // More than two blocks, so that writing and checking have to cross block boundaries.
    ASSERT_GT(payload.size(), 2 * kPayloadBlockBytes);
    struct Case {
        const char* name;
        const Fixture* module;
        uint32_t expected;
        std::wstring path;
        int32_t status;
        int32_t detail;
    } cases[] = {
        {"written", &full, CheckOf(payload), folder / L"InsPm.dat", 0, 0},
        {"check value differs", &full, CheckOf(payload) ^ 1, folder / L"InsPm.dat", kStatusPayloadChecksum,
         kDetailPayloadChecksum},
        {"missing", &defaults, 0, folder / L"InsPm.dat", kStatusPayloadMissing, kDetailPayloadMissing},
        {"not written", &full, CheckOf(payload), folder / L"missing\\InsPm.dat", kStatusPayloadNotWritten,
         kDetailPayloadNotWritten},
    };
    for (const Case& c : cases) {
        // A payload from an earlier row would have the right bytes and could hide that this row
        // wrote nothing.
        DeleteFileW(c.path.c_str());
        int32_t detail = 0;
        DWORD systemError = 0;
        // An empty program path, no appended package and offset 0: the payload has to come from
        // the module's resource.
        EXPECT_EQ(PackageWritePayload(c.module->module(), L"", false, 0, c.expected, c.path.c_str(), &detail,
                                      &systemError),
                  c.status)
            << c.name;
        EXPECT_EQ(detail, c.detail) << c.name;
        // A wrong check value is found only after writing, so the whole payload is on disk even
        // though it was refused. The status, not the file, decides whether it may be used.
        if (c.status == 0 || c.status == kStatusPayloadChecksum) {
            EXPECT_EQ(vt::ReadFileBytes(c.path), payload);
        }
        if (c.status == kStatusPayloadMissing || c.status == kStatusPayloadChecksum) {
            // In these two cases no system call has failed, so no system error may be reported.
            EXPECT_EQ(systemError, 0u);
        }
    }
}

// The check of a payload read in place runs on its own thread; its verdict
// is that of the whole bytes, given once the check is finished, and again
// on a second finish.
TEST(PackagePayload, PayloadCheckBesideTheExpansionGivesTheWholeVerdict) {
    const std::string payload =
        vt::ReadFileBytes(vt::FromAnsi("Z:" VANTOR_BINARY_DIR "/tests/unit/package/package_fixtures/payload.bin"));
    ASSERT_GT(payload.size(), 2 * kPayloadBlockBytes);
    std::string changedLast = payload;
    // A change in the very last byte shows that the check covers the data to its end and not just
    // its full blocks.
    changedLast.back() = static_cast<char>(changedLast.back() ^ 0x40);
    std::string changedFirst = payload;
    changedFirst[0] = static_cast<char>(changedFirst[0] ^ 1);
    const uint32_t expected = CheckOf(payload);
    struct Case {
        const char* name;
        const std::string* bytes;
        uint32_t expected;
        int32_t status;
    } cases[] = {
        {"the payload as packed", &payload, expected, 0},
        {"its last byte changed", &changedLast, expected, kStatusPayloadChecksum},
        {"its first byte changed", &changedFirst, expected, kStatusPayloadChecksum},
        {"another check value", &payload, expected ^ 0x80000000u, kStatusPayloadChecksum},
        {"nothing, checked as nothing", nullptr, 0, 0},
        {"nothing, checked as something", nullptr, expected, kStatusPayloadChecksum},
    };
    for (const Case& c : cases) {
        PayloadCheck check = {};
        // With no bytes the pointer still leads to a valid empty text, and the size of 0 keeps it
        // from being read.
        const char* data = c.bytes != nullptr ? c.bytes->data() : "";
        const DWORD size = c.bytes != nullptr ? static_cast<DWORD>(c.bytes->size()) : 0;
        // The bytes are read by another thread from here on, so they must stay in place and
        // unchanged until PayloadCheckFinish returns. The three strings live outside the loop for
        // that reason.
        PayloadCheckStart(&check, data, size, c.expected);
        // The first finish waits for the thread and closes it. The second finds no thread and must
        // repeat the stored verdict, not report success.
        for (int finish = 0; finish < 2; ++finish) {
            int32_t detail = 0;
            EXPECT_EQ(PayloadCheckFinish(&check, &detail), c.status) << c.name << ", finish " << finish;
            EXPECT_EQ(detail, c.status == 0 ? 0 : kDetailPayloadChecksum) << c.name;
            EXPECT_EQ(check.Thread, nullptr) << c.name << ": the thread is ended and closed";
        }
    }
    // A check never started has no verdict to refuse.
    PayloadCheck none = {};
    int32_t detail = 0;
    EXPECT_EQ(PayloadCheckFinish(&none, &detail), 0);
    EXPECT_EQ(detail, 0);
}

TEST(PackagePayload, AppendedPayloadIsCopiedFromTheProgramFile) {
    vt::TempFolder folder;
    std::string archive;
    // Numbered pieces make the blocks differ from one another, so a block copied twice, left out
    // or put in the wrong place changes the bytes. The length is at least three blocks and 17
    // bytes, which forces several reads.
    for (int i = 0; archive.size() < 3 * kPayloadBlockBytes + 17; ++i) archive += "archive block " + std::to_string(i) + ";";
    // The appended part begins at offset 4096 with four bytes of length, so the payload itself
    // starts at 4100.
    const std::string program = std::string(4096, 'P');
    const std::string tail = "bytes after the payload";
    // Writes the number as it lies in memory, low byte first on Windows machines: 5 becomes 05 00
    // 00 00. With that length only the bytes 4100 to 4104 of the file are copied.
    auto lengthWord = [](uint32_t n) { return std::string(reinterpret_cast<const char*>(&n), 4); };
    // In the row whose length goes one byte beyond the end, the check value is that of the
    // complete archive. The refusal therefore rests on the missing byte and not on a wrong
    // checksum.
    struct Case {
        const char* name;
        std::string file;
        uint32_t offset;
        std::string copied;  // what the payload becomes, and whose check value is expected
        int32_t status;
    } cases[] = {
        {"stated length", program + lengthWord(static_cast<uint32_t>(archive.size())) + archive + tail, 4096, archive,
         0},
        {"length 0: to the end of the file", program + lengthWord(0) + archive + tail, 4096, archive + tail, 0},
        {"small stated length", program + lengthWord(5) + archive, 4096, archive.substr(0, 5), 0},
        {"stated length beyond the end", program + lengthWord(static_cast<uint32_t>(archive.size() + 1)) + archive,
         4096, archive, kStatusPayloadNotCopied},
        {"offset at the end of the file", program, 4096, "", kStatusPayloadNotCopied},
        {"offset beyond the end", program, 100000, "", kStatusPayloadNotCopied},
        {"shipped slot pattern as offset", program, kSlotShipped12, "", kStatusPayloadNotCopied},
    };
    for (const Case& c : cases) {
        const std::wstring programPath = folder / L"setup.exe";
        const std::wstring payloadPath = folder / L"InsPm.dat";
        ASSERT_TRUE(vt::WriteFileBytes(programPath, c.file));
        DeleteFileW(payloadPath.c_str());
        int32_t detail = 0;
        DWORD systemError = 0;
        // The module is null because an appended payload is read from the program file by its path
        // and needs no resource.
        EXPECT_EQ(PackageWritePayload(nullptr, programPath.c_str(), true, c.offset, CheckOf(c.copied),
                                      payloadPath.c_str(), &detail, &systemError),
                  c.status)
            << c.name;
        EXPECT_EQ(detail, c.status == 0 ? 0 : kDetailPayloadNotCopied) << c.name;
        if (c.status == 0) {
            EXPECT_EQ(vt::ReadFileBytes(payloadPath), c.copied) << c.name;
        }
    }

    // The copy is checked like the resource.
    const std::wstring programPath = folder / L"setup.exe";
    // Length 0 means up to the end of the file, and without a tail that is exactly the archive.
    // Only the check value passed below is wrong.
    ASSERT_TRUE(vt::WriteFileBytes(programPath, program + lengthWord(0) + archive));
    int32_t detail = 0;
    DWORD systemError = 0;
    EXPECT_EQ(PackageWritePayload(nullptr, programPath.c_str(), true, 4096, CheckOf(archive) + 1,
                                  (folder / L"InsPm.dat").c_str(), &detail, &systemError),
              kStatusPayloadChecksum);
    EXPECT_EQ(detail, kDetailPayloadChecksum);
    // A missing program file is a failed copy.
    EXPECT_EQ(PackageWritePayload(nullptr, (folder / L"none.exe").c_str(), true, 4096, 0,
                                  (folder / L"InsPm.dat").c_str(), &detail, &systemError),
              kStatusPayloadNotCopied);
}

// Both halves use the same state, and only Relaunch changes. The child must leave the file alone,
// because its parent has already written it; the first run must replace it.
TEST(PackagePayload, RelaunchedChildLeavesTheParentsPayload) {
    vt::TempFolder folder;
    Fixture full(L"full");
    std::unique_ptr<InstallerState> state = StateIn(folder, full.module());
    state->Relaunch = RelaunchState::Child;
    ASSERT_TRUE(vt::WriteFileBytes(state->WorkFiles[kWorkPayload], "the parent's payload"));
    int32_t detail = 1;
    DWORD systemError = 1;
    EXPECT_EQ(PackageExtractPayload(state.get(), &detail, &systemError), 0);
    EXPECT_EQ(vt::ReadFileBytes(state->WorkFiles[kWorkPayload]), "the parent's payload");

    // A first run writes it from the program's resource.
    state->Relaunch = RelaunchState::None;
    // The file has no InstSizeCompact key, so the payload is taken from the module's resource and
    // not from the end of the program file.
    ASSERT_TRUE(vt::WriteFileBytes(state->WorkFiles[kWorkConfig], "[Vantor-Init]\r\n"));
    int32_t status = PackageExtractPayload(state.get(), &detail, &systemError);
    // The test program's slots are the shipped ones: F1 +8 unfilled never
    // matches, so the payload is written and then refused.
    EXPECT_EQ(status, kStatusPayloadChecksum);
    // The refused payload is complete on disk and has replaced the parent's text, which shows that
    // this run really wrote it.
    EXPECT_EQ(vt::ReadFileBytes(state->WorkFiles[kWorkPayload]),
              vt::ReadFileBytes(vt::FromAnsi("Z:" VANTOR_BINARY_DIR "/tests/unit/package/package_fixtures/payload.bin")));
}
