/*
 * Finds windows by enumeration and drives them with messages, so the target may belong to another
 * process. The enumeration callbacks receive a search struct through their LPARAM, and the helpers
 * that take a control id resolve it with FindControl first. Text and check state are queried with
 * a time limit, while clicks are posted and return at once. For pictures, SaveWindowPicture lets
 * the window settle, copies its screen area and passes the RGB rows to EncodePng, which builds the
 * file without a compression library.
 */
#include "window_driver.h"

#include "test_support.h"

#include <cstdint>
#include <vector>

namespace vt {

namespace {

// Limits a single message, so WindowText, which sends two, can take about twice as long.
constexpr DWORD kSendTimeoutMs = 5000;
constexpr DWORD kPollMs = 20;
// Settling rounds before a picture: each round lets the window's thread
// handle what is queued (paints come after sent and posted messages).
constexpr int kSettleRounds = 5;
constexpr DWORD kSettleMs = 30;

// Carries the criteria into MatchTopWindow and the answer out; found stays null until a window
// matches.
struct TopSearch {
    DWORD processId;
    const wchar_t* className;
    const wchar_t* title;
    HWND found;
};

// Returning TRUE moves on to the next window; FALSE ends the enumeration with the match in found.
BOOL CALLBACK MatchTopWindow(HWND window, LPARAM context) {
    TopSearch* search = reinterpret_cast<TopSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId || !IsWindowVisible(window)) return TRUE;
    if (search->className != nullptr) {
        wchar_t className[256] = L"";
        GetClassNameW(window, className, 256);
        if (lstrcmpW(className, search->className) != 0) return TRUE;
    }
    if (search->title != nullptr) {
        // The title is tested last because reading it sends messages to the window, which can wait
        // on a busy thread.
        const std::wstring title = WindowText(window);
        // Compares only the beginning: "Setup - Finish" matches "Setup", but a title shorter than
        // the wanted text does not.
        if (title.compare(0, lstrlenW(search->title), search->title) != 0) return TRUE;
    }
    search->found = window;
    return FALSE;
}

// Keeps the first match of either kind in any, as the fallback when no visible control has the id.
struct ControlSearch {
    int id;
    HWND visible;
    HWND any;
};

BOOL CALLBACK MatchControl(HWND child, LPARAM context) {
    ControlSearch* search = reinterpret_cast<ControlSearch*>(context);
    if (GetDlgCtrlID(child) != search->id) return TRUE;
    if (search->any == nullptr) search->any = child;
    // IsWindowVisible is also false when a parent is hidden, so a control on a hidden page does
    // not win over its twin on the page being shown.
    if (IsWindowVisible(child)) {
        search->visible = child;
        return FALSE;
    }
    return TRUE;
}

// The CRC that PNG chunks carry, computed bit by bit. Pass 0 to start; because of the inversion at
// both ends, passing an earlier result continues it over more bytes.
uint32_t Crc32(const unsigned char* bytes, size_t size, uint32_t crc) {
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG fields and the zlib checksum put the highest byte first: 0x01020304 becomes 01 02 03 04.
void PutBigEndian(std::string* out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The length counts the data alone, while the CRC covers type and data. An empty chunk such as
// IEND therefore takes 12 bytes.
void PutChunk(std::string* out, const char* type, const std::string& data) {
    PutBigEndian(out, static_cast<uint32_t>(data.size()));
    std::string body(type, 4);
    body += data;
    out->append(body);
    PutBigEndian(out, Crc32(reinterpret_cast<const unsigned char*>(body.data()), body.size(), 0));
}

// zlib stream of `raw` in stored (uncompressed) deflate blocks.
std::string StoredZlib(const std::string& raw) {
    // The two header bytes read as one big-endian number must be divisible by 31: 0x7801 is 30721
    // = 31 x 991.
    std::string out("\x78\x01", 2);
    // Adler-32 sums of the uncompressed bytes. The single byte 97 gives a = 98 and b = 98, stored
    // as 0x00620062.
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    size_t offset = 0;
    // The block length field has 16 bits, so 70000 bytes become blocks of 65535 and 4465. The loop
    // runs once even for empty input, because the stream needs a final block.
    do {
        const size_t size = raw.size() - offset < 65535 ? raw.size() - offset : 65535;
        const bool last = offset + size == raw.size();
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<char>(size & 0xFF));
        out.push_back(static_cast<char>(size >> 8));
        // A stored block repeats its length inverted: size 5 is written as 05 00 FA FF.
        out.push_back(static_cast<char>(~size & 0xFF));
        out.push_back(static_cast<char>((~size >> 8) & 0xFF));
        out.append(raw, offset, size);
        offset += size;
    } while (offset < raw.size());
    PutBigEndian(&out, (b << 16) | a);
    return out;
}

void Settle(HWND window) {
    DWORD_PTR ignored = 0;
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    for (int round = 0; round < kSettleRounds; ++round) {
        // WM_NULL does nothing, but the send returns only once the window's thread has answered or
        // the time limit ends.
        SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &ignored);
        // The window may belong to this thread: let it paint.
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(kSettleMs);
    }
}

}  // namespace

HWND WaitForTopWindow(DWORD processId, const wchar_t* className, const wchar_t* title, DWORD timeoutMs) {
    TopSearch search = {processId, className, title, nullptr};
    // WaitUntil tests before it looks at the time, so a timeout of 0 makes a single lookup.
    WaitUntil(
        [&] {
            EnumWindows(MatchTopWindow, reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
        },
        timeoutMs);
    return search.found;
}

HWND FindControl(HWND root, int id) {
    ControlSearch search = {id, nullptr, nullptr};
    if (root == nullptr) return nullptr;
    // EnumChildWindows also descends into child dialogs, which GetDlgItem would not; root itself
    // is never a match.
    EnumChildWindows(root, MatchControl, reinterpret_cast<LPARAM>(&search));
    return search.visible != nullptr ? search.visible : search.any;
}

std::wstring WindowText(HWND window) {
    DWORD_PTR length = 0;
    if (window == nullptr ||
        !SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &length)) {
        return std::wstring();
    }
    // The buffer starts zeroed, so a WM_GETTEXT that times out yields an empty string.
    std::vector<wchar_t> text(length + 2, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                        kSendTimeoutMs, &copied);
    text.back() = L'\0';
    return text.data();
}

std::wstring ControlText(HWND root, int id) { return WindowText(FindControl(root, id)); }

bool SetControlText(HWND root, int id, const std::wstring& text) {
    HWND control = FindControl(root, id);
    DWORD_PTR result = 0;
    if (control == nullptr) return false;
    // The return value tells whether the message was handled in time, result whether the control
    // accepted the text; both must be nonzero.
    return SendMessageTimeoutW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG,
                               kSendTimeoutMs, &result) != 0 &&
           result != 0;
}

bool IsControlEnabled(HWND root, int id) {
    HWND control = FindControl(root, id);
    return control != nullptr && IsWindowEnabled(control);
}

bool IsControlChecked(HWND root, int id) {
    HWND control = FindControl(root, id);
    DWORD_PTR state = 0;
    if (control == nullptr) return false;
    SendMessageTimeoutW(control, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &state);
    // A timeout leaves state at 0, which reads as unchecked; the indeterminate state also gives
    // false.
    return state == BST_CHECKED;
}

bool PressButton(HWND root, int id) {
    HWND button = FindControl(root, id);
    if (button == nullptr || !IsWindowEnabled(button)) return false;
    // True only means that the click was queued, so callers must wait for its effect.
    return PostMessageW(button, BM_CLICK, 0, 0) != 0;
}

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (condition()) return true;
        if (GetTickCount() - start >= timeoutMs) return false;
        Sleep(kPollMs);
    }
}

bool SaveWindowPicture(HWND window, const std::wstring& pngPath) {
    RECT frame = {};
    if (window == nullptr || !IsWindow(window) || !GetWindowRect(window, &frame)) return false;
    Settle(window);
    // Settle lets messages run that may move or resize the window, so the rectangle is read again.
    GetWindowRect(window, &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    if (width <= 0 || height <= 0) return false;

    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a pixel the rows need no padding, so the loop below can walk the whole picture as
    // one run.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP picture = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (memory != nullptr && picture != nullptr) {
        HGDIOBJ old = SelectObject(memory, picture);
        ok = BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY) != 0;
        // GDI may batch drawing; the flush completes the copy before bits is read directly.
        GdiFlush();
        // A bitmap must not be selected into a device context when it is deleted.
        SelectObject(memory, old);
    }
    if (ok) {
        std::string rgb;
        rgb.reserve(static_cast<size_t>(width) * height * 3);
        const unsigned char* pixel = static_cast<const unsigned char*>(bits);
        for (int i = 0; i < width * height; ++i, pixel += 4) {
            // The DIB stores blue, green, red and an unused byte, so the order is reversed for
            // PNG.
            rgb.push_back(static_cast<char>(pixel[2]));
            rgb.push_back(static_cast<char>(pixel[1]));
            rgb.push_back(static_cast<char>(pixel[0]));
        }
        ok = WriteFileBytes(pngPath, EncodePng(rgb, width, height));
    }
    if (picture != nullptr) DeleteObject(picture);
    if (memory != nullptr) DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok;
}

std::wstring ScreenshotPath(const std::wstring& name) {
    std::wstring folder = ProgramFolder();
    // Steps up one level from the program's folder: C:\b\tests leads to C:\b\screenshots.
    const size_t slash = folder.find_last_of(L'\\');
    if (slash != std::wstring::npos) folder = folder.substr(0, slash);  // the tests sit in <tree>\tests
    folder += L"\\screenshots";
    CreateDirectoryW(folder.c_str(), nullptr);  // may exist already
    return folder + L"\\" + name + L".png";
}

// Expects width * height * 3 bytes in rgb. Each row gains a filter byte, so a 2 x 2 picture has 2
// x (1 + 6) = 14 raw bytes.
std::string EncodePng(const std::string& rgb, int width, int height) {
    std::string raw;
    const size_t row = static_cast<size_t>(width) * 3;
    raw.reserve((row + 1) * height);
    for (int y = 0; y < height; ++y) {
        raw.push_back('\0');  // filter: none
        raw.append(rgb, y * row, row);
    }
    std::string header;
    PutBigEndian(&header, static_cast<uint32_t>(width));
    PutBigEndian(&header, static_cast<uint32_t>(height));
    // The explicit length keeps the zero bytes, which would otherwise end the string after the
    // second byte.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter set, no interlace
    std::string png("\x89PNG\r\n\x1a\n", 8);
    PutChunk(&png, "IHDR", header);
    PutChunk(&png, "IDAT", StoredZlib(raw));
    PutChunk(&png, "IEND", std::string());
    return png;
}

}  // namespace vt
