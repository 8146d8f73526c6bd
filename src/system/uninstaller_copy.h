// The uninstaller program: a copy of this very program, staged during the
// install in the product data folder's "MoveFile" subfolder and turned into
// "vtuninst.exe" when the installed-file record is saved.
#pragma once

#include <windows.h>

#include <cstdint>

// 1 for the 32-bit build, 2 for the 64-bit build; selects the stub name.
constexpr int kModuleBitness = sizeof(void*) == 8 ? 2 : 1;
extern const wchar_t kStubName32[];  // "uninstAbYzk32.exe"
extern const wchar_t kStubName64[];  // "uninstAbYzk64.exe"

// Results of CopyUninstallerStub.
constexpr int32_t kStubCopied = 0;
constexpr int32_t kStubSourceMissing = 1;
constexpr int32_t kStubSourceNotOpened = 2;
constexpr int32_t kStubDestinationNotCreated = 3;
constexpr int32_t kStubReadFailed = 4;
constexpr int32_t kStubWriteFailed = 5;
constexpr int32_t kStubManifestSeekFailed = 6;
constexpr int32_t kStubManifestReadFailed = 7;
constexpr int32_t kStubManifestRewindFailed = 8;
constexpr int32_t kStubManifestWriteFailed = 9;

// Copies `sourcePath` (the running program) to `expandFolder`\<stub name>:
// the whole file with `wholeFile`, else the first `programBytes` bytes (the
// program without an appended payload). When `Inst-asInvokert` of
// `configPath` is on, the copy's manifest level "asInvoker" (the value of a
// level attribute) in its last 40960 bytes becomes "requireAdministrator". Returns a kStub… result.
int32_t CopyUninstallerStub(const wchar_t* sourcePath, bool wholeFile, uint32_t programBytes,
                            const wchar_t* expandFolder, const wchar_t* configPath);

// Writes `sourcePath` (the running program, its package items in its
// resources) to `expandFolder`\<stub name> without those items
// (StubWriteWithoutPackage); a file not laid out for that is copied whole.
// The manifest level is raised as by CopyUninstallerStub. Returns a kStub…
// result (a failed read or write of the cut program gives kStubWriteFailed).
int32_t CopyUninstallerStubWithoutPackage(const wchar_t* sourcePath, const wchar_t* expandFolder,
                                          const wchar_t* configPath);

// The transaction's stub staging: a relaunched child copies its whole file,
// a compact package its program part, any other run its program without the
// package items; then each stub found in `expandFolder` is moved into
// `productDataFolder`\MoveFile. Errors are ignored: a missing uninstaller
// shows at uninstall time, never stops the install.
void StageUninstallerStub(const wchar_t* programPath, bool relaunchChild, bool compact, uint32_t programBytes,
                          const wchar_t* expandFolder, const wchar_t* productDataFolder,
                          const wchar_t* configPath);
