// Names of what an install keeps in its product data folder
// (ProgramFilesFolder "\QB-Vantor\" ProductGuid): read back by later installs,
// the uninstall and the update, so each name is written down once here.
#pragma once

// The folder below ProgramFilesFolder that holds every product's data folder.
inline constexpr wchar_t kProductDataBaseName[] = L"QB-Vantor";

inline constexpr wchar_t kDataConfigName[] = L"Setup.ini";        // the installed configuration copy
inline constexpr wchar_t kDataConfigWrittenName[] = L"setup.ini"; // the same file, as the install writes it
inline constexpr wchar_t kDataConfigBackupSuffix[] = L".back.ini"; // its backup while an install runs over it
inline constexpr wchar_t kDataRecordName[] = L"instcopy.list";    // the installed-file record
inline constexpr wchar_t kDataJoinListName[] = L"joinlist.txt";   // products that joined this one
inline constexpr wchar_t kDataUninstallerName[] = L"vtuninst.exe";
inline constexpr wchar_t kDataIconName[] = L"vtuninst.ico";       // the uninstaller's pictures
inline constexpr wchar_t kDataSidePictureName[] = L"vtuninst1.bin";
inline constexpr wchar_t kDataBannerName[] = L"vtuninst2.bin";
inline constexpr wchar_t kDataCatalogueName[] = L"Locale_Expand.ini.Msg";
inline constexpr wchar_t kDataMoveFolderName[] = L"MoveFile";
