// Starts a program and prints the milliseconds from its exec to the mapping of its first
// top-level window, and its threads' time on a CPU until then; then ends it. The X server's
// MapNotify event is awaited directly: polling with `xdotool search --sync` would round the figure
// to its half-second steps.
//
//   zalvo_bench_mapwait [--timeout SECONDS] -- PROGRAM [ARGUMENTS...]

#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The monotonic clock keeps changes to the system time out of the differences taken from it.
double nowMs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    // Creates the atom when no client has yet; XCB_ATOM_NONE when there is no reply.
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

uint32_t windowPid(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t pidAtom)
{
    // Asks for one 32-bit CARDINAL; 0 when the property is missing or of another size, which never
    // equals a started child's pid.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
        nullptr);
    uint32_t pid = 0;
    if (reply && xcb_get_property_value_length(reply) == 4)
        std::memcpy(&pid, xcb_get_property_value(reply), sizeof pid);
    std::free(reply);
    return pid;
}

// Time the process's threads have spent on a CPU so far, in ms (children not included):
// a figure that, unlike the wall time, hardly depends on what else the machine runs.
double onCpuMs(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task", int(pid));
    DIR *tasks = opendir(path);
    if (!tasks)
        return -1;
    unsigned long long total = 0;
    // Sums the first schedstat field (nanoseconds on a CPU) of each thread; a thread that ends
    // before its file is opened is skipped. Threads at 3,000,000 and 1,500,000 ns give 4.5 ms.
    while (const dirent *task = readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        char file[512];
        std::snprintf(file, sizeof file, "%s/%s/schedstat", path, task->d_name);
        if (FILE *stat = std::fopen(file, "r")) {
            unsigned long long ns = 0;
            if (std::fscanf(stat, "%llu", &ns) == 1)
                total += ns;
            std::fclose(stat);
        }
    }
    closedir(tasks);
    return double(total) / 1e6;
}

// Ends the program's process group (it may have children of its own), forcefully if needed.
void stop(pid_t child)
{
    // A negative pid signals the whole group the child was made leader of. It then waits up to 500
    // × 10 ms = 5 s before SIGKILL.
    kill(-child, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        if (waitpid(child, nullptr, WNOHANG) == child)
            return;
        usleep(10000);
    }
    kill(-child, SIGKILL);
    waitpid(child, nullptr, 0);
}

} // namespace

int main(int argc, char *argv[])
{
    double timeoutMs = 30000;
    int first = 1;
    // --timeout is recognised only as the first argument: "--timeout 2.5" gives 2500 ms.
    if (first + 1 < argc && std::strcmp(argv[first], "--timeout") == 0) {
        timeoutMs = std::atof(argv[first + 1]) * 1000;
        first += 2;
    }
    if (first < argc && std::strcmp(argv[first], "--") == 0)
        ++first;
    if (first >= argc) {
        std::fprintf(stderr, "usage: %s [--timeout SECONDS] -- PROGRAM [ARGUMENTS...]\n", argv[0]);
        // 64 is the usage-error exit code of the sysexits convention.
        return 64;
    }

    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "mapwait: cannot open the display\n");
        return 2;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps to the screen the display name selected.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;
    // Substructure notification on the root reports the mapping of each of its children.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Checked, so a refusal is reported before the program is started.
    if (xcb_generic_error_t *error = xcb_request_check(
            connection,
            xcb_change_window_attributes_checked(connection, root, XCB_CW_EVENT_MASK, &mask))) {
        std::fprintf(stderr, "mapwait: cannot watch the root window\n");
        std::free(error);
        return 2;
    }
    const xcb_atom_t pidAtom = internAtom(connection, "_NET_WM_PID");
    const int fd = xcb_get_file_descriptor(connection);

    // Taken before fork, so the fork and exec count in the figure.
    const double start = nowMs();
    const pid_t child = fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        // The program must not inherit the X connection. Setting the group in both processes makes
        // it exist whichever runs first, before stop() may signal it.
        close(fd);
        setpgid(0, 0);
        execvp(argv[first], argv + first);
        std::fprintf(stderr, "mapwait: cannot run %s: %s\n", argv[first], std::strerror(errno));
        _exit(127);
    }
    setpgid(child, child);

    double mappedAt = -1;
    double cpuMs = -1;
    while (mappedAt < 0) {
        // Never blocks: with the queue empty it checks for the child's end and the deadline, then
        // waits on the socket at most 50 ms, so an exit is noticed even without X traffic.
        xcb_generic_event_t *event = xcb_poll_for_event(connection);
        if (!event) {
            if (xcb_connection_has_error(connection))
                break;
            int status = 0;
            if (waitpid(child, &status, WNOHANG) == child) {
                std::fprintf(stderr,
                             "mapwait: the program ended (status %d) before mapping a window\n",
                             status);
                return 1;
            }
            const double left = start + timeoutMs - nowMs();
            if (left <= 0)
                break;
            pollfd watched { fd, POLLIN, 0 };
            // With 12.3 ms left it waits 13 ms, not 12, so the next pass finds the deadline passed
            // instead of spinning.
            poll(&watched, 1, left < 50 ? int(left) + 1 : 50);
            continue;
        }
        // The top bit only marks events sent by another client; they are counted alike.
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            // Time taken before the property round trip, so its latency does not count.
            const double at = nowMs();
            const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
            // Windows of other programs, or of processes the program started, carry another pid
            // and are ignored.
            if (windowPid(connection, map->window, pidAtom) == uint32_t(child)) {
                mappedAt = at;
                // CPU time is read at the mapping, before stop() ends the process.
                cpuMs = onCpuMs(child);
            }
        }
        std::free(event);
    }

    stop(child);
    xcb_disconnect(connection);
    if (mappedAt < 0) {
        std::fprintf(stderr, "mapwait: no window mapped within %.0f ms\n", timeoutMs);
        return 1;
    }
    // Both figures as key=value lines, the wall time relative to just before the fork.
    std::printf("ms=%.3f\ncpu_ms=%.3f\n", mappedAt - start, cpuMs);
    return 0;
}
