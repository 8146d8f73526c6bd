/*
 * Creates a starter package folder: settles a product name, draws a random GUID, then writes the
 * configuration, two texts and a sample product file. PackInit checks the folder and name and
 * draws the GUID first, so a refusal at that stage has touched nothing on disk. Both helpers
 * return false with a reason in the caller's error text, which PackInit passes on unchanged. After
 * a failed write it tries to remove what was made.
 */
#include "package_init.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "path_names.h"

namespace fs = std::filesystem;

namespace {

bool RandomGuid(std::string* guid, std::string* error) {
    unsigned char bytes[16];
    std::ifstream random("/dev/urandom", std::ios::binary);
    if (!random.read(reinterpret_cast<char*>(bytes), sizeof(bytes))) {
        *error = "no product GUID: /dev/urandom cannot be read";
        return false;
    }
    // Only the top bits are fixed: 0xA7 in byte 6 becomes 0x47, and 0xFF in byte 8 becomes 0xBF.
    // The bytes are printed in order, so these two open the third and fourth groups.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4, random
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    // Braces, 32 hex digits and 4 dashes make 38 characters, 39 with the closing zero.
    char text[40];
    std::snprintf(text, sizeof(text), "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    *guid = text;
    return true;
}

bool WriteText(const fs::path& path, const std::string& text, std::string* error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffered bytes, so a full disk may show only here; the stream must be
    // tested after it.
    out.close();
    if (!out) {
        *error = "cannot write " + path.string();
        return false;
    }
    return true;
}

}  // namespace

bool PackInit(const std::string& folder, const std::string& productName, std::string* error) {
    std::error_code ec;
    const fs::path dir(folder);
    if (fs::exists(dir, ec) && !(fs::is_directory(dir, ec) && fs::is_empty(dir, ec))) {
        *error = folder + ": exists and is not an empty folder; init writes only into a new or empty one";
        return false;
    }
    std::string name = productName;
    if (name.empty()) name = fs::absolute(dir, ec).lexically_normal().filename().string();
    if (name.empty() || !PathNameProblem(name).empty()) {
        if (!productName.empty()) {
            *error = "product name \"" + productName + "\" " + PathNameProblem(productName) + "; it names the install folder";
            return false;
        }
        // Reached only for a name taken from the folder, such as "a:b"; a bad name given by the
        // caller was refused above.
        name = "My Product";
    }
    std::string guid;
    if (!RandomGuid(&guid, error)) return false;
    // Must be read before the folders are created: it decides below whether a failed write may
    // remove the whole folder.
    const bool made = !fs::exists(dir, ec);
    // A false return alone is no failure, since it also means the folder was already there; the
    // error code decides.
    if (!fs::create_directories(dir / "files", ec) && ec) {
        *error = "cannot create " + (dir / "files").string() + ": " + ec.message();
        return false;
    }
    // The name goes in unescaped. PathNameProblem has refused control characters, so it cannot
    // break a line and start a key of its own.
    const std::string ini =
        "[Vantor-Init]\r\n"
        "; The product: its name, its own GUID (never reuse one) and its version.\r\n"
        "InstPgmName=" + name + "\r\n"
        "InstallGUID=" + guid + "\r\n"
        "InstVerMajor=1\r\n"
        "InstVerMinor=0\r\n"
        "InstVerBuild=1\r\n"
        "; Every Windows version the installer knows may run it.\r\n"
        "InstOsVer=111111111111111111111111\r\n"
        "InstOptLogfile=1\r\n"
        "; The wizard shows licence.txt and offers readme.txt at the end.\r\n"
        "InstLicenseCall=1\r\n"
        "InstReadMeCall=1\r\n"
        "InstGuiTitle=" + name + " Setup\r\n"
        "\r\n"
        "[Vantor-Copy-Base]\r\n"
        "; Installed into Program Files\\" + name + "; the user may choose another folder.\r\n"
        "InstFolderBase=4\r\n"
        "InstFolderNext=" + name + "\r\n"
        "InstFolderSelect=1\r\n"
        "\r\n"
        "[Vantor-StartMenu]\r\n"
        "InstStartGroupName=" + name + "\r\n"
        "\r\n"
        "[Vantor-UnInstall]\r\n"
        "; The entry in the system's list of installed programs.\r\n"
        "UnInstallSetup=1\r\n"
        "UnInstallDspName=" + name + "\r\n"
        "UnInstallCoName=" + name + "\r\n";
    const bool ok =
        WriteText(dir / "Setup.ini", ini, error) &&
        WriteText(dir / "licence.txt",
                  "Licence for " + name + "\r\n\r\nReplace this text with the licence of your product. The user must "
                  "accept it before the install goes on.\r\n",
                  error) &&
        WriteText(dir / "readme.txt",
                  name + "\r\n\r\nReplace this text with what a user should read after the install.\r\n", error) &&
        WriteText(dir / "files" / "welcome.txt",
                  "This file stands for your product. Put your product's files and folders into files/: they are "
                  "installed below the install folder as they stand there.\r\n",
                  error);
    if (!ok) {
        // A folder that existed before stays and loses only the names written here; it was empty
        // when checked above.
        if (made) fs::remove_all(dir, ec);  // best effort
        else for (const char* leaf : {"Setup.ini", "licence.txt", "readme.txt", "files"}) fs::remove_all(dir / leaf, ec);
        return false;
    }
    return true;
}
