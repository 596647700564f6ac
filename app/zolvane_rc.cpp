// The program's resources: the three dialog templates, the string table and icon 128, in the
// language Chinese (Simplified, PRC). Positions and sizes are in dialog units.
#include <cstddef>

#include "app/resource.h"
#include "platform/mfc/resources.h"

extern const unsigned char kZolvaneIcon[];
extern const std::size_t kZolvaneIconSize;

namespace {

constexpr DWORD kAboutStyle =
    DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | WS_POPUP | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kMainStyle =
    DS_SETFONT | DS_FIXEDSYS | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU;
static_assert(kAboutStyle == 0x80C800C8);
static_assert(kMainStyle == 0x90C80048);
constexpr DWORD kProgressStyle =
    DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | WS_POPUP | WS_CAPTION | WS_SYSMENU;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

const AFX_DLGITEM kAboutItems[] = {
    {L"STATIC", IDC_STATIC, nullptr, kChild | SS_ICON, 0, 14, 14, 21, 20, IDR_MAINFRAME},
    {L"STATIC", IDC_STATIC, L"Zolvane，1.0 版", kChild | SS_LEFT | SS_NOPREFIX | WS_GROUP, 0, 42,
     14, 114, 8, 0},
    {L"STATIC", IDC_STATIC, L"将本地文件上传到云存储", kChild | SS_LEFT | WS_GROUP, 0, 42, 26, 114,
     8, 0},
    {L"BUTTON", IDOK, L"确定", kChild | BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 0, 113, 41, 50,
     14, 0},
};

const AFX_DLGITEM kMainItems[] = {
    {L"BUTTON", IDOK, L"上传文件", kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 62, 87, 50, 14, 0},
    {L"STATIC", IDC_STATIC, L"上传文件名：", kChild | SS_LEFT | WS_GROUP, 0, 12, 20, 42, 8, 0},
    {L"STATIC", IDC_STATIC, L"下载文件名：", WS_CHILD | SS_LEFT | WS_GROUP, 0, 11, 56, 42, 8, 0},
    {L"EDIT", IDC_EDIT_UPLOAD_KEY, L"", kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, 53, 18,
     90, 14, 0},
    {L"EDIT", IDC_EDIT_DOWNLOAD_KEY, L"", WS_CHILD | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, 53,
     54, 90, 14, 0},
    {L"STATIC", IDC_STATIC, L"本地文件名：", kChild | SS_LEFT | WS_GROUP, 0, 11, 39, 42, 8, 0},
    {L"EDIT", IDC_EDIT_LOCAL_FILE, L"", kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, 53, 36,
     90, 14, 0},
    {L"BUTTON", IDC_BUTTON_DOWNLOAD, L"下载文件", WS_CHILD | BS_PUSHBUTTON | WS_TABSTOP, 0, 111, 96,
     50, 14, 0},
    {L"EDIT", IDC_EDIT_MULTILINE, L"",
     WS_CHILD | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL, 0, 12, 78, 144,
     24, 0},
};

// The file name is a read-only edit without a border: it reads as a label, scrolls when the name
// is long, and takes the focus so that Enter presses no button.
const AFX_DLGITEM kProgressItems[] = {
    {L"EDIT", IDC_PROGRESS_FILE, L"", kChild | ES_READONLY | ES_AUTOHSCROLL | WS_TABSTOP, 0, 10, 8,
     220, 14, 0},
    {L"STATIC", IDC_PROGRESS_STAGE, L"", kChild | SS_LEFT | SS_NOPREFIX, 0, 10, 26, 220, 8, 0},
    {L"msctls_progress32", IDC_PROGRESS_BAR, L"", kChild | WS_BORDER, 0, 10, 38, 220, 10, 0},
    {L"STATIC", IDC_PROGRESS_AMOUNT, L"", kChild | SS_LEFT | SS_NOPREFIX, 0, 10, 52, 220, 8, 0},
    {L"STATIC", IDC_PROGRESS_SPEED, L"", kChild | SS_LEFT | SS_NOPREFIX, 0, 10, 64, 220, 8, 0},
    {L"BUTTON", IDCANCEL, L"取消", kChild | BS_PUSHBUTTON | WS_TABSTOP, 0, 180, 80, 50, 14, 0},
};

const AFX_DLGTEMPLATE kDialogs[] = {
    {IDD_ABOUTBOX, kAboutStyle, 0, 0, 0, 170, 62, L"关于 Zolvane", L"MS Shell Dlg", 9, 0, 0, 1,
     kAboutItems},
    {IDD_ZOLVANE_DIALOG, kMainStyle, WS_EX_APPWINDOW, 0, 0, 168, 117, L"ZolvaneDemo",
     L"MS Shell Dlg", 9, 0, 0, 1, kMainItems},
    {IDD_UPLOAD_PROGRESS, kProgressStyle, 0, 0, 0, 240, 102, L"正在上传", L"MS Shell Dlg", 9, 0, 0,
     1, kProgressItems},
};

const AFX_STRINGRES kStrings[] = {
    {IDS_ABOUTBOX, L"关于 Zolvane(&A)..."},
};

const AFX_ICONRES kIcons[] = {
    {IDR_MAINFRAME, {kZolvaneIcon, kZolvaneIconSize}},
};

const AFX_RESOURCES kResources = {kDialogs, kStrings, kIcons};

const AfxResourceRegistration registration(&kResources);

}  // namespace
