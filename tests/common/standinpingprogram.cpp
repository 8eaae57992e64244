// The stand-in ping as a program, for Windows, where stand-ins cannot be shell scripts (see
// StandInPing): it appends "pid arguments..." to runs.log beside itself, then does what
// behaviour.txt beside itself says: "online" exits 0, "hang" waits five minutes, anything
// else exits 1.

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
    folder.erase(folder.find_last_of("\\/") + 1);
    {
        std::ofstream log(folder + "runs.log", std::ios::app | std::ios::binary);
        log << GetCurrentProcessId();
        for (int i = 1; i < argc; ++i)
            log << ' ' << argv[i];
        log << '\n';
    }
    std::string behaviour;
    std::ifstream(folder + "behaviour.txt") >> behaviour;
    if (behaviour == "hang")
        std::this_thread::sleep_for(std::chrono::minutes(5));
    return behaviour == "online" ? 0 : 1;
}
