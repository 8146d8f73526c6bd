// The uninstall run of the real program, started as its own process with
// "-UnInstall/" and the product GUID: the packed installer refuses (it is no
// installed uninstaller), touches none of the installed files and leaves no
// work files behind. The installed uninstaller, which passes and opens the
// uninstall wizard, is driven in uninstall_wizard_e2e_test.cpp.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <set>
#include <string>
#include <vector>

#include "box_driver.h"
#include "e2e_support.h"
#include "test_support.h"

namespace {

const wchar_t kHelloGuid[] = L"{6F1C2B3A-8E2D-4B6F-9A11-5C3D2E1F0A77}";
const wchar_t kNotAnUninstaller[] = L"This program is not an installed uninstaller and cannot remove a product.";
constexpr DWORD kInstallTimeoutMs = 120000;

using vt_e2e::ProgramFiles;

std::set<std::wstring> WorkPrefixFiles() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::set<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((std::wstring(temp) + L"Vnt*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do names.insert(entry.cFileName);
    while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

std::wstring BoxesText(const std::vector<vt::AnsweredBox>& boxes) {
    std::wstring text;
    for (const vt::AnsweredBox& box : boxes) text += L"[" + box.caption + L": " + box.text + L"] ";
    return text;
}

class UninstallMode : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    void Clear() {
        vt::RemoveTree(installFolder_);
        vt::RemoveTree(dataFolder_);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, entry_.c_str());  // absent is fine
    }
    // The sample installed silently by its packed installer.
    void InstallSample() {
        std::vector<vt::AnsweredBox> boxes;
        ASSERT_EQ(vt::RunProcessAnsweringBoxes(installer_, L"", &boxes, IDOK, kInstallTimeoutMs), 1);
        ASSERT_TRUE(boxes.empty()) << vt::ToAnsi(BoxesText(boxes));
        ASSERT_TRUE(vt::PathExists(dataFolder_ + L"\\vtuninst.exe"));
    }
    long RunUninstall(const std::wstring& program, std::vector<vt::AnsweredBox>* boxes) {
        return vt::RunProcessAnsweringBoxes(program, std::wstring(L"-UnInstall/") + kHelloGuid, boxes, IDOK,
                                            kInstallTimeoutMs);
    }

    std::wstring installer_ = vt::ProgramFolder() + L"\\packed\\hello.exe";
    std::wstring installFolder_ = ProgramFiles() + L"\\Hello Vantor";
    std::wstring dataFolder_ = ProgramFiles() + L"\\QB-Vantor\\" + kHelloGuid;
    std::wstring entry_ = std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kHelloGuid;
};

}  // namespace

TEST_F(UninstallMode, TheInstallerItselfIsNoUninstaller) {
    const std::set<std::wstring> before = WorkPrefixFiles();
    // Nothing is installed: there is no installation to remove.
    std::vector<vt::AnsweredBox> boxes;
    EXPECT_EQ(RunUninstall(installer_, &boxes), 1);
    ASSERT_EQ(boxes.size(), 1u) << vt::ToAnsi(BoxesText(boxes));
    EXPECT_EQ(boxes[0].caption, L"Error-Message");
    EXPECT_EQ(boxes[0].text, kNotAnUninstaller);

    // Installed, the installer finds the installation, but its slot says it
    // is not the uninstaller; the installation stays as it was.
    InstallSample();
    const std::string record = vt::ReadFileBytes(dataFolder_ + L"\\instcopy.list");
    boxes.clear();
    EXPECT_EQ(RunUninstall(installer_, &boxes), 1);
    ASSERT_EQ(boxes.size(), 1u) << vt::ToAnsi(BoxesText(boxes));
    EXPECT_EQ(boxes[0].caption, L"Error-Message");
    EXPECT_EQ(boxes[0].text, kNotAnUninstaller);
    EXPECT_EQ(vt::ReadFileBytes(dataFolder_ + L"\\instcopy.list"), record);
    EXPECT_TRUE(vt::PathExists(installFolder_ + L"\\bin\\hello.cmd"));
    EXPECT_EQ(WorkPrefixFiles(), before);
}
