// What a test under Wine asks of the Windows desktop, as Windows itself sees it:
//   desktop type TEXT    types TEXT into the window that has the keyboard, as Windows'
//                        on-screen keyboard or an input method does: a Unicode key event
//                        per character (SendInput with KEYEVENTF_UNICODE), whatever the
//                        keyboard layout; ends with 0 when every event was taken
//   desktop foreground   prints the title of the window in front (GetForegroundWindow),
//                        in UTF-8
// Anything else ends with 2.

#include <string>
#include <vector>

#include <windows.h>

#include <shellapi.h>

#include <cstdio>

namespace {

int type(const wchar_t *text)
{
    std::vector<INPUT> inputs;
    for (const wchar_t *character = text; *character; ++character) {
        for (const DWORD flags :
             { DWORD(KEYEVENTF_UNICODE), DWORD(KEYEVENTF_UNICODE | KEYEVENTF_KEYUP) }) {
            INPUT input {};
            input.type = INPUT_KEYBOARD;
            input.ki.wScan = WORD(*character);
            input.ki.dwFlags = flags;
            inputs.push_back(input);
        }
    }
    return SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size() ? 0 : 1;
}

int printForeground()
{
    wchar_t title[512] = {};
    if (const HWND window = GetForegroundWindow())
        GetWindowTextW(window, title, int(std::size(title)));
    char utf8[2048] = {};
    WideCharToMultiByte(CP_UTF8, 0, title, -1, utf8, int(sizeof utf8), nullptr, nullptr);
    std::printf("%s\n", utf8);
    return 0;
}

} // namespace

int main()
{
    int argc = 0;
    LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    int status = 2;
    if (argv && argc == 3 && std::wstring(argv[1]) == L"type")
        status = type(argv[2]);
    else if (argv && argc == 2 && std::wstring(argv[1]) == L"foreground")
        status = printForeground();
    LocalFree(argv);
    return status;
}
