// A stand-in for an outside program that the installed zalvo.exe starts under Wine: it
// appends "name|working folder|arguments..." (separated by "|") to runs.log beside itself.
// Installed as powershell.exe it does what the program asks of PowerShell,
// "-Command Start-Process PATH -Wait ...": starts PATH, waits for it and ends with 0 (1 when
// it cannot start it). Any other name waits until a file "close" appears beside itself, at
// most five minutes.

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <windows.h>

int main(int argc, char *argv[])
{
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    const std::string name = folder.substr(folder.find_last_of("\\/") + 1);
    folder.erase(folder.find_last_of("\\/") + 1);
    char current[MAX_PATH];
    const DWORD currentLength = GetCurrentDirectoryA(MAX_PATH, current);
    {
        std::ofstream log(folder + "runs.log", std::ios::app | std::ios::binary);
        log << name << '|' << std::string(current, currentLength);
        for (int i = 1; i < argc; ++i)
            log << '|' << argv[i];
        log << '\n';
    }
    if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, name.c_str(), -1, "powershell.exe", -1)
        == CSTR_EQUAL) {
        for (int i = 1; i + 1 < argc; ++i) {
            if (std::string(argv[i]) != "Start-Process")
                continue;
            std::string command = std::string("\"") + argv[i + 1] + "\"";
            STARTUPINFOA startup = {};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION process = {};
            if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                &startup, &process))
                return 1;
            WaitForSingleObject(process.hProcess, INFINITE);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
            return 0;
        }
        return 1;
    }
    for (int i = 0; i < 3000; ++i) {
        if (GetFileAttributesA((folder + "close").c_str()) != INVALID_FILE_ATTRIBUTES)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}
