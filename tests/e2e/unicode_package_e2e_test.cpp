// A package written in UTF-8 (accented and Japanese text), packed by the
// real packaging tool and installed silently by the real installer as its
// own process: the registry values, the uninstall entry and the product's
// configuration copy hold the text exactly as written.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <string>

#include "test_support.h"

namespace {

const wchar_t kGuid[] = L"{3B7D51E2-0A41-4C6E-9F20-71A5C3D9E1F0}";
const wchar_t kValueKey[] = L"Software\\Vantor Tests\\Unicode Text";
const wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{3B7D51E2-0A41-4C6E-9F20-71A5C3D9E1F0}";
constexpr DWORD kInstallTimeoutMs = 120000;
constexpr long kInstallSucceeded = 1;

std::wstring ProgramFiles() {
    wchar_t path[MAX_PATH];
    SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, path);
    return path;
}

std::wstring RegistryText(HKEY root, const wchar_t* key, const wchar_t* name) {
    wchar_t value[512] = L"";
    DWORD bytes = sizeof(value) - sizeof(wchar_t);
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return L"(no key)";
    const LONG read = RegQueryValueExW(opened, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &bytes);
    RegCloseKey(opened);
    return read == ERROR_SUCCESS ? std::wstring(value) : L"(no value)";
}

// Everything the install makes, removed before the test and after it.
class UnicodeProduct {
public:
    UnicodeProduct()
        : install_(ProgramFiles() + L"\\Vantor Unicode Text"), data_(ProgramFiles() + L"\\QB-Vantor\\" + kGuid) {
        Clean();
    }
    ~UnicodeProduct() { Clean(); }
    UnicodeProduct(const UnicodeProduct&) = delete;
    UnicodeProduct& operator=(const UnicodeProduct&) = delete;
    const std::wstring& data() const { return data_; }

private:
    void Clean() {
        vt::RemoveTree(install_);
        vt::RemoveTree(data_);
        RegDeleteKeyW(HKEY_CURRENT_USER, kValueKey);          // best effort
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, kUninstallKey);     // best effort
    }
    std::wstring install_, data_;
};

}  // namespace

TEST(UnicodePackage, TextReachesTheMachineAsWritten) {
    UnicodeProduct product;
    const std::wstring installer = vt::ProgramFolder() + L"\\packed\\unicode_text.exe";
    ASSERT_TRUE(vt::PathExists(installer));
    ASSERT_EQ(vt::RunProcess(installer, L"", kInstallTimeoutMs), kInstallSucceeded);

    const std::wstring name = L"Dark \u00E9 \u30C0\u30FC\u30AF";
    EXPECT_EQ(RegistryText(HKEY_CURRENT_USER, kValueKey, L"Greeting"), name + L" \u2014 na\u00EFve");
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, kUninstallKey, L"DisplayName"), name);
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, kUninstallKey, L"Publisher"), L"Caf\u00E9 \u30C4\u30FC\u30EB");

    // The configuration kept for the uninstaller reads the same.
    wchar_t kept[280] = L"";
    GetPrivateProfileStringW(L"Vantor-Init", L"InstPgmName", L"", kept, 280, (product.data() + L"\\setup.ini").c_str());
    EXPECT_EQ(std::wstring(kept), name);
}
