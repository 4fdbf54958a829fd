// The frame every window of the Win32 program is built on: one window class
// per C++ class, a static window procedure that finds the object the window
// belongs to and hands each message to its HandleMessage.
#pragma once

#include <windows.h>

template <typename Derived> class BaseWindow {
public:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        Derived *self = nullptr;
        if (message == WM_NCCREATE) {
            // The object rides in on the creation parameters; from here on the window holds it.
            auto *create = reinterpret_cast<CREATESTRUCTW *>(lParam);
            self = static_cast<Derived *>(create->lpCreateParams);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
            self->hwnd_ = hwnd;
        } else {
            self = reinterpret_cast<Derived *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        }
        if (!self)
            return DefWindowProcW(hwnd, message, wParam, lParam);
        return self->HandleMessage(message, wParam, lParam);
    }

    /// Registers the window class (once) and creates the window.
    bool Create(const wchar_t *caption, DWORD style, DWORD exStyle, HMENU menu, HICON icon, HICON smallIcon)
    {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW windowClass {};
        if (!GetClassInfoExW(instance, Derived::kClassName, &windowClass)) {
            windowClass.cbSize = sizeof windowClass;
            windowClass.lpfnWndProc = &BaseWindow::WindowProc;
            windowClass.hInstance = instance;
            windowClass.hIcon = icon;
            windowClass.hIconSm = smallIcon;
            windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
            windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
            windowClass.lpszClassName = Derived::kClassName;
            if (!RegisterClassExW(&windowClass))
                return false;
        }
        CreateWindowExW(exStyle, Derived::kClassName, caption, style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
            CW_USEDEFAULT, nullptr, menu, instance, static_cast<Derived *>(this));
        return hwnd_ != nullptr;
    }

    HWND Window() const { return hwnd_; }

protected:
    BaseWindow() = default;
    ~BaseWindow() = default;
    BaseWindow(const BaseWindow &) = delete;
    BaseWindow &operator=(const BaseWindow &) = delete;

    HWND hwnd_ = nullptr;
};
