// Device contexts: CDC draws an icon; CPaintDC is the context of a window's paint handling.
#pragma once

#include "platform/win32/winuser.h"

class CWnd;

namespace mfc_impl {
// What the toolkit needs to end a painting (on Windows BeginPaint's window and its PAINTSTRUCT).
struct PaintState;
}  // namespace mfc_impl

class CDC {
public:
    CDC() = default;
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;
    virtual ~CDC() = default;

    HDC GetSafeHdc() const { return m_hDC; }
    // Draws the icon's image of the system icon size with its top-left corner at (x, y).
    BOOL DrawIcon(int x, int y, HICON hIcon);

    HDC m_hDC = nullptr;
};

// Inside the window's paint handling it paints the invalid area; elsewhere it draws on the
// window's client area.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* pWnd);
    ~CPaintDC() override;

private:
    mfc_impl::PaintState* m_state = nullptr;
};

struct CRect : RECT {
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(LONG l, LONG t, LONG r, LONG b) : RECT{l, t, r, b} {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};
