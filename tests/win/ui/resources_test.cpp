// The setup program's resources as the program carries them: dialog 100 byte for byte from its
// template and as the dialog manager creates it, the artwork, the icon group, the manifest, and
// the version information of the built Setup.exe.
#include <gtest/gtest.h>

#include "dialog_fixture.h"
#include "resources/resource_ids.h"

#include <shlwapi.h>
#include <winver.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Control {
    int id;
    const char* className;
    uint16_t atom;   // the template's predefined class
    DWORD style;
    short x, y, cx, cy;
    const char* text;   // null: the template names bitmap 1 instead of a text
};

const DWORD Child = WS_CHILD | WS_VISIBLE;
const Control Controls[] = {
    {IDC_INSTALL, "Button", 0x80, Child | BS_PUSHBUTTON | WS_TABSTOP, 62, 216, 100, 18, "OK"},
    {IDC_EXIT, "Button", 0x80, Child | BS_PUSHBUTTON | WS_TABSTOP, 178, 216, 100, 18, ""},
    {IDC_TITLE, "Static", 0x82, Child | SS_CENTER | SS_CENTERIMAGE, 3, 10, 324, 35, ""},
    {-1, "Static", 0x82, Child | SS_BITMAP, 39, 55, 137, 95, nullptr},
    {IDC_FOLDER_LABEL, "Static", 0x82, Child | SS_RIGHT, 13, 162, 73, 10, ""},
    {IDC_FOLDER, "Edit", 0x81, Child | WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP, 94, 161, 204, 12, ""},
    {IDC_BROWSE, "Button", 0x80, Child | BS_PUSHBUTTON | WS_TABSTOP, 300, 161, 13, 13, "..."},
    {IDC_LANGUAGE_GROUP, "Button", 0x80, Child | BS_GROUPBOX, 197, 74, 100, 74, ""},
    {IDC_GERMAN, "Button", 0x80, Child | BS_AUTOCHECKBOX | WS_TABSTOP, 209, 94, 80, 10, "Deutsch"},
    {IDC_ENGLISH, "Button", 0x80, Child | BS_AUTOCHECKBOX | WS_TABSTOP, 209, 112, 80, 10, "English"},
    {IDC_OTHER_LANGUAGES, "Button", 0x80, Child | BS_AUTOCHECKBOX | WS_TABSTOP, 209, 130, 85, 10, ""},
    {IDC_START_MENU, "Button", 0x80, Child | BS_AUTOCHECKBOX | WS_TABSTOP, 94, 180, 149, 10, ""},
    {IDC_DESKTOP, "Button", 0x80, Child | BS_AUTOCHECKBOX | WS_TABSTOP, 94, 198, 149, 10, ""},
    {IDC_STATUS, "Static", 0x82, WS_CHILD | SS_LEFT, 64, 186, 243, 10, ""},   // hidden
};
const size_t ControlCount = sizeof Controls / sizeof Controls[0];

std::string Resource(LPCSTR type, int id) {
    HRSRC found = FindResourceA(NULL, MAKEINTRESOURCEA(id), type);
    if (!found) return std::string();
    const char* data = static_cast<const char*>(LockResource(LoadResource(NULL, found)));
    return std::string(data, SizeofResource(NULL, found));
}

// Reads the little-endian fields of a dialog template in order.
class TemplateReader {
public:
    explicit TemplateReader(const std::string& bytes) : bytes_(bytes) {}
    uint16_t Word() {
        uint16_t v = 0;
        if (pos_ + 2 <= bytes_.size()) memcpy(&v, bytes_.data() + pos_, 2);
        pos_ += 2;
        return v;
    }
    uint32_t Dword() {
        uint32_t low = Word();
        return low | uint32_t(Word()) << 16;
    }
    uint8_t Byte() { return pos_ < bytes_.size() ? uint8_t(bytes_[pos_++]) : (pos_++, 0); }
    std::string Text() {   // UTF-16 text; the tests only use ASCII
        std::string s;
        for (uint16_t c; (c = Word()) != 0 && pos_ <= bytes_.size();) s += char(c);
        return s;
    }
    // A name or an ordinal: 0xFFFF followed by the number, returned as "#number".
    std::string NameOrOrdinal() {
        size_t start = pos_;
        if (Word() == 0xFFFF) return "#" + std::to_string(Word());
        pos_ = start;
        return Text();
    }
    void AlignDword() { pos_ = (pos_ + 3) & ~size_t(3); }
    bool Overrun() const { return pos_ > bytes_.size(); }

private:
    const std::string& bytes_;
    size_t pos_ = 0;
};

TEST(SetupResources, DialogTemplate) {
    std::string bytes = Resource(RT_DIALOG, IDD_SETUP);
    ASSERT_FALSE(bytes.empty());
    TemplateReader t(bytes);
    EXPECT_EQ(t.Word(), 1);        // extended template
    EXPECT_EQ(t.Word(), 0xFFFF);
    EXPECT_EQ(t.Dword(), 0u);      // help id
    EXPECT_EQ(t.Dword(), DWORD(WS_EX_TOPMOST));
    EXPECT_EQ(t.Dword(), DWORD(WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_SETFONT | DS_3DLOOK));
    ASSERT_EQ(t.Word(), ControlCount);
    EXPECT_EQ(t.Word(), 0);
    EXPECT_EQ(t.Word(), 0);
    EXPECT_EQ(t.Word(), 330);
    EXPECT_EQ(t.Word(), 237);
    EXPECT_EQ(t.NameOrOrdinal(), "");   // menu
    EXPECT_EQ(t.NameOrOrdinal(), "");   // class
    EXPECT_EQ(t.Text(), "");            // caption
    EXPECT_EQ(t.Word(), 8);             // points
    EXPECT_EQ(t.Word(), 400);           // weight
    EXPECT_EQ(t.Byte(), 0);             // italic
    EXPECT_EQ(t.Byte(), 1);             // DEFAULT_CHARSET
    EXPECT_EQ(t.Text(), "MS Sans Serif");
    for (const Control& c : Controls) {
        SCOPED_TRACE(c.id);
        t.AlignDword();
        EXPECT_EQ(t.Dword(), 0u);   // help id
        EXPECT_EQ(t.Dword(), 0u);   // extended style
        EXPECT_EQ(t.Dword(), c.style);
        EXPECT_EQ(short(t.Word()), c.x);
        EXPECT_EQ(short(t.Word()), c.y);
        EXPECT_EQ(short(t.Word()), c.cx);
        EXPECT_EQ(short(t.Word()), c.cy);
        EXPECT_EQ(short(t.Dword()), c.id);
        EXPECT_EQ(t.NameOrOrdinal(), "#" + std::to_string(c.atom));
        EXPECT_EQ(t.NameOrOrdinal(), c.text ? c.text : "#1");
        EXPECT_EQ(t.Word(), 0);     // no creation data
    }
    EXPECT_FALSE(t.Overrun());
}

// The dialog as the dialog manager builds it: children in template (tab) order, their classes,
// places and visibility; a caption without system menu; topmost.
TEST(SetupResources, CreatedDialog) {
    HWND dialog = CreateTemplateDialog();
    ASSERT_NE(dialog, nullptr);
    LONG style = GetWindowLongA(dialog, GWL_STYLE);
    EXPECT_EQ(style & WS_SYSMENU, 0);
    EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
    EXPECT_NE(GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    RECT expectedClient = {0, 0, 330, 237}, client;
    MapDialogRect(dialog, &expectedClient);
    GetClientRect(dialog, &client);
    EXPECT_EQ(client.right, expectedClient.right);
    EXPECT_EQ(client.bottom, expectedClient.bottom);

    size_t i = 0;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT), ++i) {
        ASSERT_LT(i, ControlCount);
        const Control& c = Controls[i];
        SCOPED_TRACE(c.id);
        EXPECT_EQ(short(GetDlgCtrlID(child)), c.id);
        char className[64];
        GetClassNameA(child, className, sizeof className);
        EXPECT_STRCASEEQ(className, c.className);
        // The dialog manager converts place and size separately.
        RECT place = {c.x, c.y, c.cx, c.cy}, actual;
        MapDialogRect(dialog, &place);
        GetWindowRect(child, &actual);
        MapWindowPoints(NULL, dialog, reinterpret_cast<POINT*>(&actual), 2);
        EXPECT_EQ(actual.left, place.left);
        EXPECT_EQ(actual.top, place.top);
        if (c.text) {   // a bitmap static takes the size of its bitmap
            EXPECT_EQ(actual.right - actual.left, place.right);
            EXPECT_EQ(actual.bottom - actual.top, place.bottom);
        } else {
            EXPECT_EQ(actual.right - actual.left, 205);
            EXPECT_EQ(actual.bottom - actual.top, 154);
        }
        EXPECT_EQ(IsWindowVisible(child) != FALSE, (c.style & WS_VISIBLE) != 0);
        EXPECT_EQ((GetWindowLongA(child, GWL_STYLE) & WS_TABSTOP) != 0, (c.style & WS_TABSTOP) != 0);
        if (!c.text) {
            EXPECT_NE(SendMessageA(child, STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
        }
    }
    EXPECT_EQ(i, ControlCount);
    DestroyWindow(dialog);
}

TEST(SetupResources, ArtworkIs205By154In16Colours) {
    std::string bytes = Resource(RT_BITMAP, IDB_ARTWORK);
    ASSERT_GE(bytes.size(), sizeof(BITMAPINFOHEADER));
    BITMAPINFOHEADER header;
    memcpy(&header, bytes.data(), sizeof header);
    EXPECT_EQ(header.biSize, 40u);
    EXPECT_EQ(header.biWidth, 205);
    EXPECT_EQ(header.biHeight, 154);
    EXPECT_EQ(header.biBitCount, 4);
    EXPECT_EQ(header.biCompression, DWORD(BI_RGB));
    // Header, 16 palette entries, 154 rows of 104 bytes (205 pixels in nibbles, padded to 4).
    EXPECT_EQ(bytes.size(), 40u + 16 * 4 + 154 * 104);
    // Real artwork, not one flat colour: most of the palette is in use.
    bool used[16] = {};
    for (size_t i = 40 + 64; i < bytes.size(); ++i) {
        used[uint8_t(bytes[i]) >> 4] = used[bytes[i] & 15] = true;
    }
    EXPECT_GE(std::count(used, used + 16, true), 12);
}

#pragma pack(push, 2)
struct GroupIconEntry {
    BYTE width, height, colourCount, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

TEST(SetupResources, IconGroupHoldsFourImages) {
    std::string group = Resource(RT_GROUP_ICON, IDI_SETUP);
    ASSERT_GE(group.size(), 6u);
    TemplateReader r(group);
    EXPECT_EQ(r.Word(), 0);
    EXPECT_EQ(r.Word(), 1);
    ASSERT_EQ(r.Word(), 4);
    ASSERT_EQ(group.size(), 6 + 4 * sizeof(GroupIconEntry));
    std::vector<std::pair<int, int>> images;
    for (int i = 0; i < 4; ++i) {
        GroupIconEntry e;
        memcpy(&e, group.data() + 6 + i * sizeof e, sizeof e);
        images.push_back({e.width, e.bitCount});
        std::string image = Resource(RT_ICON, e.id);
        ASSERT_EQ(image.size(), e.bytes);
        BITMAPINFOHEADER header;
        memcpy(&header, image.data(), sizeof header);
        EXPECT_EQ(header.biWidth, e.width);
        EXPECT_EQ(header.biHeight, 2 * e.width);   // colour rows and mask rows
        EXPECT_EQ(header.biBitCount, e.bitCount);
    }
    std::sort(images.begin(), images.end());
    EXPECT_EQ(images, (std::vector<std::pair<int, int>>{{16, 4}, {16, 8}, {32, 4}, {32, 8}}));
    HICON icon = static_cast<HICON>(LoadImageA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(IDI_SETUP), IMAGE_ICON, 32, 32, 0));
    EXPECT_NE(icon, nullptr);
    if (icon) DestroyIcon(icon);
}

TEST(SetupResources, ManifestAsksForCommonControls6) {
    std::string manifest = Resource(MAKEINTRESOURCEA(24), 1);
    ASSERT_FALSE(manifest.empty());
    for (const char* part : {"name=\"Setup.exe\"", "version=\"5.1.0.0\"", "type=\"win32\"", "<description>Setup</description>",
                             "name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"", "language=\"*\""}) {
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    }
#ifdef _WIN64
    const char* architecture = "processorArchitecture=\"amd64\"";
#else
    const char* architecture = "processorArchitecture=\"x86\"";
#endif
    size_t first = manifest.find(architecture);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(manifest.find(architecture, first + 1), std::string::npos);   // program and dependency
}

// The manifest takes effect: comctl32 comes from the side-by-side store, version 6 (the
// version number in the library itself is no proof: wine's answers 5 in both forms).
TEST(SetupResources, CommonControls6AreActive) {
    // Loaded by name, the library comes through the program's activation context.
    HMODULE comctl = LoadLibraryA("comctl32.dll");
    ASSERT_NE(comctl, nullptr);
    char path[MAX_PATH] = "";
    GetModuleFileNameA(comctl, path, sizeof path);
    std::string lower(path);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(tolower(c)); });
    EXPECT_NE(lower.find("\\winsxs\\"), std::string::npos) << path;
    EXPECT_NE(lower.find("microsoft.windows.common-controls_6595b64144ccf1df_6.0."), std::string::npos) << path;
}

}  // namespace

#ifdef KSRN_SETUP_PROGRAM_FILE
// What the file's properties show, read back from a built program as the system reads it.
static void ExpectVersionInformation(const std::string& unixPath) {
    std::string path = "Z:" + unixPath;   // the build tree, seen through wine's drive Z:
    std::replace(path.begin(), path.end(), '/', '\\');
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    ASSERT_GT(size, 0u) << path;
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, (3u << 16) | 87u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, (3u << 16) | 87u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileType, DWORD(VFT_APP));
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);   // neither debug nor pre-release

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    ASSERT_GE(length, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1252);

    struct Text {
        const char* name;
        const char* value;
    };
    for (Text t : {Text{"ProductName", "Kestrune"}, Text{"FileDescription", "Kestrune Setup"},
                   Text{"ProductVersion", "3.87"}, Text{"FileVersion", "3.87"}, Text{"OriginalFilename", "Setup.exe"}}) {
        std::string query = std::string("\\StringFileInfo\\040904E4\\") + t.name;
        char* value = nullptr;
        ASSERT_TRUE(VerQueryValueA(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) << t.name;
        EXPECT_STREQ(value, t.value) << t.name;
    }
}

TEST(SetupResources, VersionInformationOfTheBuiltProgram) {
    ExpectVersionInformation(KSRN_SETUP_PROGRAM_FILE);
}

// The product itself is the 32-bit build (scripts/build.sh win32, made before the tests run).
TEST(SetupResources, VersionInformationOfThe32BitProduct) {
    const std::string product = KSRN_SOURCE_DIR "/build/win32/src/setup/Setup.exe";
    std::string path = "Z:" + product;
    std::replace(path.begin(), path.end(), '/', '\\');
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "no 32-bit build at " << product;
    ExpectVersionInformation(product);
}
#endif
