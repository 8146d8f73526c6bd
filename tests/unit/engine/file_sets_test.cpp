// The adjustments of the expanded package before the copy, on real files
// of a temporary folder and a real Setup.ini: locale moves paired by key,
// the two forms of the 32/64-bit file set, and taking a file of the set for
// an extension DLL.
#include "engine/file_sets.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

// Each test builds its own instance, so no file or Setup.ini carries over from one test to the
// next. Setup.ini lies beside the expand folder, not in it, and a path with one ".." from the root
// lands in the temporary folder itself. The folder member is constructed before the constructor
// body runs, which Root() relies on.
struct Expanded {
    vt::TempFolder folder;
    std::wstring Config() const { return folder / L"Setup.ini"; }
    std::wstring Root() const { return folder / L"expand"; }
    std::wstring At(const std::wstring& relative) const { return Root() + L"\\" + relative; }
    // Takes a path relative to the root and makes its parent folders first. ASSERT_TRUE returns
    // only from this helper, so a failed write is recorded but the calling test runs on.
    void Put(const std::wstring& relative, const std::string& content) const {
        const std::wstring path = At(relative);
        // The search starts behind the separator that follows the root, so only folders below it
        // are made. For File3264Setup64\bin\tool.dll these are File3264Setup64, then
        // File3264Setup64\bin; a plain name such as a.txt makes none.
        for (size_t at = path.find(L'\\', Root().size() + 1); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
            // CreateDirectoryW makes one level at a time, hence the order from the outside in. Its
            // result is ignored because a second file in the same folder finds the folder already
            // there.
            CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
        }
        ASSERT_TRUE(vt::WriteFileBytes(path, content));
    }
    void Ini(const std::string& text) const { ASSERT_TRUE(vt::WriteFileBytes(Config(), text)); }
    // Put makes only folders below the root, so the root itself has to exist before the first
    // call.
    Expanded() { CreateDirectoryW(Root().c_str(), nullptr); }
};

TEST(ApplyLocaleMoves, ChosenFilesReplaceTheDefaultOnesOfTheSameKey) {
    Expanded e;
    e.Put(L"help.chm", "default help");
    e.Put(L"de\\help.chm", "German help");
    e.Put(L"readme.txt", "default readme");
    e.Put(L"de\\readme.txt", "German readme");
    e.Put(L"a.txt", "a");
    e.Put(L"b.txt", "b");
    e.Put(L"c.txt", "c");
    e.Put(L"de\\c.txt", "German c");
    // Three chosen entries against five defaults; k1 differs from K1 only in case.
    e.Ini("[Locale-Move01]\r\nMoveFileCount=005\r\nMoveKey001=A\r\nMoveFile001=a.txt\r\nMoveKey002=B\r\n"
          "MoveFile002=b.txt\r\nMoveKey003=K1\r\nMoveFile003=help.chm\r\nMoveKey004=R\r\nMoveFile004=readme.txt\r\n"
          "MoveKey005=C\r\nMoveFile005=c.txt\r\n"
          "[Locale-Move03]\r\nMoveFileCount=003\r\nMoveKey001=K1\r\nMoveFile001=de\\help.chm\r\n"
          "MoveKey002=r\r\nMoveFile002=de\\readme.txt\r\nMoveKey003=C\r\nMoveFile003=de\\c.txt\r\n");
    // Pairing goes by key, not by number: C is entry 3 of the chosen section but entry 5 of the
    // default one. K1 and C find partners, while r against R does not, as keys are compared with
    // case.
    ApplyLocaleMoves(e.Config().c_str(), e.Root().c_str(), L"Locale-Move03");
    EXPECT_EQ(vt::ReadFileBytes(e.At(L"help.chm")), "German help");
    // The chosen file is moved, not copied, so its old place is empty afterwards.
    EXPECT_FALSE(vt::PathExists(e.At(L"de\\help.chm")));
    EXPECT_EQ(vt::ReadFileBytes(e.At(L"c.txt")), "German c") << "the fifth default entry is reached";
    EXPECT_EQ(vt::ReadFileBytes(e.At(L"readme.txt")), "default readme") << "r does not pair with R";
    EXPECT_TRUE(vt::PathExists(e.At(L"de\\readme.txt")));
    // Key A has no entry in the chosen section, so its default file stays.
    EXPECT_EQ(vt::ReadFileBytes(e.At(L"a.txt")), "a");
}

TEST(ApplyLocaleMoves, PathsThatLeaveTheFolderAreLeftAlone) {
    Expanded e;
    e.Put(L"help.chm", "default help");
    // The source really exists, so the default file can't stay unchanged merely because there was
    // nothing to move.
    ASSERT_TRUE(vt::WriteFileBytes(e.folder / L"outside.txt", "outside"));
    e.Ini("[Locale-Move01]\r\nMoveFileCount=001\r\nMoveKey001=K1\r\nMoveFile001=help.chm\r\n"
          "[Locale-Move02]\r\nMoveFileCount=001\r\nMoveKey001=K1\r\nMoveFile001=..\\outside.txt\r\n");
    ApplyLocaleMoves(e.Config().c_str(), e.Root().c_str(), L"Locale-Move02");
    EXPECT_EQ(vt::ReadFileBytes(e.At(L"help.chm")), "default help");
    EXPECT_TRUE(vt::PathExists(e.folder / L"outside.txt"));
}

TEST(ApplyBitnessFileSet, ReplaceAndRenameForms) {
    // Entry 1 is a normal one, entry 2 names a CHANGE file that the set folder lacks, and entry 3
    // leads out of the folder in both forms. TARGET003 counts from the root and ORIGINAL003 from
    // the set folder one level deeper, so both would end at escape.dll in the temporary folder.
    const std::string table =
        "[Vantor-3264]\r\nREGISTCOUNT=003\r\nTARGET001=bin\\tool.dll\r\nCHANGE001=bin\\tool.dll\r\n"
        "ORIGINAL001=bin\\tool64.dll\r\nTARGET002=bin\\missing.dll\r\nCHANGE002=bin\\missing.dll\r\n"
        "ORIGINAL002=bin\\missing64.dll\r\nTARGET003=..\\escape.dll\r\nCHANGE003=bin\\other.dll\r\n"
        "ORIGINAL003=..\\..\\escape.dll\r\n";
    for (const FileSetForm form : {FileSetForm::Replace, FileSetForm::Rename}) {
        SCOPED_TRACE(form == FileSetForm::Replace ? "replace" : "rename");
        // A fresh folder for each form, since Replace moves the set's tool.dll away and Rename
        // gives it another name.
        Expanded e;
        e.Put(L"bin\\tool.dll", "32");
        e.Put(L"bin\\missing.dll", "32 kept");
        e.Put(L"File3264Setup64\\bin\\tool.dll", "64");
        e.Put(L"File3264Setup64\\bin\\other.dll", "other");
        e.Ini(table);
        // The result is 0 even though entries 2 and 3 are passed over, so a skipped entry does not
        // count as a failure.
        EXPECT_EQ(ApplyBitnessFileSet(e.Config().c_str(), e.Root().c_str(), form, kFileSet64Name,
                                      FileSetCount(e.Config().c_str())),
                  0);
        if (form == FileSetForm::Replace) {
            EXPECT_EQ(vt::ReadFileBytes(e.At(L"bin\\tool.dll")), "64");
            EXPECT_FALSE(vt::PathExists(e.At(L"File3264Setup64\\bin\\tool.dll")));
        } else {
            // Rename leaves the package's own file alone and only changes the name inside the set
            // folder, from CHANGE to ORIGINAL.
            EXPECT_EQ(vt::ReadFileBytes(e.At(L"bin\\tool.dll")), "32");
            EXPECT_EQ(vt::ReadFileBytes(e.At(L"File3264Setup64\\bin\\tool64.dll")), "64");
        }
        EXPECT_EQ(vt::ReadFileBytes(e.At(L"bin\\missing.dll")), "32 kept") << "a missing CHANGE file changes nothing";
        EXPECT_TRUE(vt::PathExists(e.At(L"File3264Setup64\\bin\\other.dll"))) << "no move out of the folder";
        EXPECT_FALSE(vt::PathExists(e.folder / L"escape.dll"));
    }
}

TEST(TakeAlternateSetFile, FindsTheEntryWithoutRegardToAsciiCase) {
    Expanded e;
    e.Put(L"bin\\tool.dll", "the set's tool");
    // The empty first TARGET must be stepped over, not taken as the end of the list.
    e.Ini("[Vantor-3264]\r\nREGISTCOUNT=002\r\nTARGET001=\r\nTARGET002=bin\\tool.dll\r\n");
    const std::wstring destination = e.folder / L"dlls";
    CreateDirectoryW(destination.c_str(), nullptr);
    wchar_t out[280] = L"unchanged";
    // This buffer is both input and output: the call looks its text up and then overwrites it with
    // the table's spelling, so it can't be a constant.
    wchar_t text[280] = L"Bin\\Tool.DLL";
    // The copy takes the given name, Opt2.dll, not the name it has in the set.
    EXPECT_EQ(TakeAlternateSetFile(e.Config().c_str(), e.Root().c_str(), L"Opt2.dll", out, text, destination.c_str()), 0);
    EXPECT_EQ(std::wstring(text), L"bin\\tool.dll");
    EXPECT_EQ(std::wstring(out), destination + L"\\Opt2.dll");
    EXPECT_EQ(vt::ReadFileBytes(destination + L"\\Opt2.dll"), "the set's tool");

    wchar_t missing[280] = L"bin\\none.dll";
    wchar_t kept[280] = L"unchanged";
    TakeAlternateSetFile(e.Config().c_str(), e.Root().c_str(), L"Opt3.dll", kept, missing, destination.c_str());
    // With no matching entry the output path is not touched, which is how this case differs from a
    // found entry.
    EXPECT_EQ(std::wstring(kept), L"unchanged");
    EXPECT_FALSE(vt::PathExists(destination + L"\\Opt3.dll"));
}

// A set entry whose file cannot be copied leaves nothing at the destination,
// also where an earlier file of that name stood: it is never called for the set's.
TEST(TakeAlternateSetFile, AFailedCopyLeavesNoEarlierFileBehind) {
    Expanded e;
    // The entry is in the table but its file is never put in the folder, so the lookup succeeds
    // and the copy fails.
    e.Ini("[Vantor-3264]\r\nREGISTCOUNT=001\r\nTARGET001=bin\\gone.dll\r\n");
    const std::wstring destination = e.folder / L"dlls";
    CreateDirectoryW(destination.c_str(), nullptr);
    ASSERT_TRUE(vt::WriteFileBytes(destination + L"\\Opt4.dll", "the package's own DLL"));
    wchar_t out[280] = L"";
    wchar_t text[280] = L"bin\\gone.dll";
    // The result is 0 and the output path is filled in although nothing was copied; only the
    // absence of the file at that path shows the failure.
    EXPECT_EQ(TakeAlternateSetFile(e.Config().c_str(), e.Root().c_str(), L"Opt4.dll", out, text, destination.c_str()), 0);
    EXPECT_EQ(std::wstring(out), destination + L"\\Opt4.dll");
    EXPECT_FALSE(vt::PathExists(destination + L"\\Opt4.dll"));
}

TEST(FileSetFindTarget, GivesTheFirstEqualEntry) {
    Expanded e;
    e.Ini("[Vantor-3264]\r\nREGISTCOUNT=003\r\nTARGET001=bin\\a.dll\r\nTARGET002=\r\nTARGET003=BIN\\B.dll\r\n"
          "TARGET004=bin\\c.dll\r\n");
    // Results are entry numbers counted from 1, which leaves 0 free for "not found".
    EXPECT_EQ(FileSetFindTarget(e.Config().c_str(), L"Bin\\A.DLL"), 1u);
    EXPECT_EQ(FileSetFindTarget(e.Config().c_str(), L"bin\\b.dll"), 3u);
    EXPECT_EQ(FileSetFindTarget(e.Config().c_str(), L"bin\\c.dll"), 0u) << "beyond REGISTCOUNT";
    EXPECT_EQ(FileSetFindTarget(e.Config().c_str(), L"bin\\a"), 0u) << "the whole text is compared";
    // Empty text gives 0, not 2, although TARGET002 is empty as well.
    EXPECT_EQ(FileSetFindTarget(e.Config().c_str(), L""), 0u);
}

// The chosen variant's section: 522-524 their own, any other but 521 the fifth.
TEST(ApplyLocaleVariantMoves, EachVariantTakesItsSection) {
    const struct {
        int32_t variant;
        const char* content;   // of help.txt afterwards
    } cases[] = {{0, "default"}, {521, "default"}, {522, "two"}, {523, "three"}, {524, "four"}, {525, "five"},
                 {530, "five"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        Expanded e;
        std::string ini = "[Locale-Move01]\r\nMoveFileCount=001\r\nMoveKey001=H\r\nMoveFile001=help.txt\r\n";
        e.Put(L"help.txt", "default");
        const char* names[] = {"two", "three", "four", "five"};
        // Sections 02 to 05 all use key H and differ only in their file, so the content of
        // help.txt afterwards tells which section was applied. Section n takes names[n - 2], so 02
        // brings "two".
        for (int n = 2; n <= 5; ++n) {
            const std::string file = std::string(names[n - 2]) + ".txt";
            // Widening character by character is enough here because the names are plain ASCII.
            e.Put(std::wstring(file.begin(), file.end()), names[n - 2]);
            ini += "[Locale-Move0" + std::to_string(n) + "]\r\nMoveFileCount=001\r\nMoveKey001=H\r\nMoveFile001=" + file +
                   "\r\n";
        }
        e.Ini(ini);
        ApplyLocaleVariantMoves(e.Config().c_str(), e.Root().c_str(), c.variant);
        EXPECT_EQ(vt::ReadFileBytes(e.At(L"help.txt")), c.content);
    }
}

TEST(LocaleVariantMovesFile, NamesOnlyThePairedFilesOfTheChosenSection) {
    Expanded e;
    // No file is put in the folder: the answer comes from Setup.ini alone. Of the three chosen
    // entries only H has a default with a file name; R has a default with an empty one, and X has
    // none.
    e.Ini("[Locale-Move01]\r\nMoveFileCount=002\r\nMoveKey001=H\r\nMoveFile001=help.txt\r\nMoveKey002=R\r\n"
          "MoveFile002=\r\n"
          "[Locale-Move02]\r\nMoveFileCount=003\r\nMoveKey001=H\r\nMoveFile001=en\\help.txt\r\nMoveKey002=R\r\n"
          "MoveFile002=en\\readme.txt\r\nMoveKey003=X\r\nMoveFile003=en\\extra.txt\r\n");
    const std::wstring config = e.Config();
    // The path is compared without regard to case, unlike the keys that pair the entries.
    EXPECT_TRUE(LocaleVariantMovesFile(config.c_str(), 522, L"EN\\Help.txt"));
    EXPECT_FALSE(LocaleVariantMovesFile(config.c_str(), 522, L"en\\readme.txt")) << "its default has no file";
    EXPECT_FALSE(LocaleVariantMovesFile(config.c_str(), 522, L"en\\extra.txt")) << "no default of its key";
    EXPECT_FALSE(LocaleVariantMovesFile(config.c_str(), 521, L"en\\help.txt")) << "the default variant moves nothing";
    // Variant 523 looks in Locale-Move03, which this Setup.ini does not have, so a missing section
    // names no files.
    EXPECT_FALSE(LocaleVariantMovesFile(config.c_str(), 523, L"en\\help.txt")) << "another variant's section";
}

}  // namespace
