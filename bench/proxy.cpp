// TCP relay for bench/run.sh: accepts on 127.0.0.1:LISTEN and forwards every connection to
// 127.0.0.1:TARGET, both ways, optionally holding every chunk back for half of an added
// round trip in each direction and cutting every connection once it has passed a number of
// bytes to the client. One thread per connection, poll(2) over both sockets.
//
//   zalvo_bench_proxy --listen PORT --target PORT [--rtt-ms MS] [--cut-after BYTES]
//                     [--lifetime SECONDS] [--ready-file PATH]
//
// --listen 0 picks a free port; the port is written to --ready-file once it listens. On
// SIGTERM, SIGINT or the end of its lifetime (default 900 s) it prints its counters and
// ends; it also ends when its parent does.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

std::atomic<bool> stopping { false };
std::atomic<uint64_t> connections { 0 };
std::atomic<uint64_t> cuts { 0 };
std::atomic<uint64_t> bytesToClient { 0 };
std::atomic<uint64_t> bytesToServer { 0 };

int targetPort = 0;
int64_t halfRttNs = 0;
uint64_t cutAfter = 0;

int64_t nowNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void abortiveClose(int fd)
{
    // A reset, as when a link drops, rather than an orderly end of the stream.
    linger hard { 1, 0 };
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);
}

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// One direction of a connection: a ring of bytes read and not yet written, and for every
// read the position it ends at and the time it may leave.
struct Direction {
    int from = -1;
    int to = -1;
    std::unique_ptr<char[]> ring; // left unfilled: only what is used gets touched
    size_t size = 0;
    uint64_t readPos = 0;
    uint64_t writePos = 0;
    uint64_t releasedPos = 0;
    uint64_t readLimit = UINT64_MAX;
    struct Mark {
        uint64_t end;
        int64_t due;
    };
    std::deque<Mark> marks;
    bool eof = false;
    bool shut = false;
    std::atomic<uint64_t> *counter = nullptr;

    size_t space() const
    {
        const uint64_t free = size - (readPos - writePos);
        return size_t(std::min<uint64_t>(free, readLimit - readPos));
    }

    void release(int64_t now)
    {
        while (!marks.empty() && marks.front().due <= now) {
            releasedPos = marks.front().end;
            marks.pop_front();
        }
    }

    // false: the connection failed.
    bool readSome(int64_t now)
    {
        const size_t at = size_t(readPos % size);
        const size_t want = space();
        iovec parts[2];
        parts[0].iov_base = ring.get() + at;
        parts[0].iov_len = std::min(want, size - at);
        parts[1].iov_base = ring.get();
        parts[1].iov_len = want - parts[0].iov_len;
        const ssize_t got = readv(from, parts, parts[1].iov_len ? 2 : 1);
        if (got < 0)
            return wouldBlock(errno);
        if (got == 0) {
            eof = true;
            return true;
        }
        readPos += uint64_t(got);
        marks.push_back({ readPos, now + halfRttNs });
        return true;
    }

    bool writeSome()
    {
        const size_t at = size_t(writePos % size);
        const size_t want = size_t(releasedPos - writePos);
        iovec parts[2];
        parts[0].iov_base = ring.get() + at;
        parts[0].iov_len = std::min(want, size - at);
        parts[1].iov_base = ring.get();
        parts[1].iov_len = want - parts[0].iov_len;
        const ssize_t put = writev(to, parts, parts[1].iov_len ? 2 : 1);
        if (put < 0)
            return wouldBlock(errno);
        writePos += uint64_t(put);
        counter->fetch_add(uint64_t(put), std::memory_order_relaxed);
        return true;
    }

    bool drained() const { return eof && writePos == readPos; }
};

void setSocketOptions(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int connectTarget()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (cutAfter > 0) {
        // What the server counts as sent but the cut throws away sits in this buffer (and
        // the server's send buffer): loopback would let it grow to megabytes.
        const int size = 128 * 1024;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(targetPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void relay(int client)
{
    const int server = connectTarget();
    if (server < 0) {
        abortiveClose(client);
        return;
    }
    setSocketOptions(client);
    setSocketOptions(server);

    // With a delay the ring must hold what arrives while it waits, or it would slow the flow.
    const size_t ringSize = halfRttNs > 0 ? 32u << 20 : 1u << 20;
    Direction up; // client to server
    up.from = client;
    up.to = server;
    up.ring.reset(new char[ringSize]);
    up.size = ringSize;
    up.counter = &bytesToServer;
    Direction down; // server to client
    down.from = server;
    down.to = client;
    down.ring.reset(new char[ringSize]);
    down.size = ringSize;
    down.counter = &bytesToClient;
    if (cutAfter > 0)
        down.readLimit = cutAfter;

    bool failed = false;
    bool cut = false;
    Direction *directions[2] = { &up, &down };
    while (!failed && !stopping.load(std::memory_order_relaxed)) {
        const int64_t now = nowNs();
        pollfd fds[2] = { { client, 0, 0 }, { server, 0, 0 } };
        int64_t wait = 200 * 1000000LL;
        for (Direction *d : directions) {
            d->release(now);
            pollfd &in = d->from == client ? fds[0] : fds[1];
            pollfd &out = d->to == client ? fds[0] : fds[1];
            if (!d->eof && d->space() > 0)
                in.events |= POLLIN;
            if (d->releasedPos > d->writePos)
                out.events |= POLLOUT;
            if (!d->marks.empty())
                wait = std::min(wait, std::max<int64_t>(d->marks.front().due - now, 0));
        }
        if (down.writePos == down.readLimit) {
            cut = true;
            break;
        }
        if (up.shut && down.shut)
            break;
        const timespec timeout { time_t(wait / 1000000000), long(wait % 1000000000) };
        if (ppoll(fds, 2, &timeout, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            failed = true;
            break;
        }
        const int64_t after = nowNs();
        for (Direction *d : directions) {
            const pollfd &in = d->from == client ? fds[0] : fds[1];
            const pollfd &out = d->to == client ? fds[0] : fds[1];
            if ((in.revents & (POLLIN | POLLHUP | POLLERR)) && (in.events & POLLIN))
                failed |= !d->readSome(after);
            d->release(after);
            if ((out.revents & (POLLOUT | POLLERR | POLLHUP)) && d->releasedPos > d->writePos)
                failed |= !d->writeSome();
            if (d->drained() && !d->shut) {
                shutdown(d->to, SHUT_WR);
                d->shut = true;
            }
        }
    }
    if (cut) {
        cuts.fetch_add(1);
        // A reset throws away what the kernel has not sent yet: the client gets all N bytes
        // first.
        for (int i = 0; i < 3000; ++i) {
            int unsent = 0;
            if (ioctl(client, SIOCOUTQ, &unsent) != 0 || unsent == 0)
                break;
            usleep(1000);
        }
    }
    if (failed || cut) {
        abortiveClose(client);
        abortiveClose(server);
    } else {
        close(client);
        close(server);
    }
}

void onSignal(int)
{
    stopping.store(true);
}

int usage()
{
    std::fprintf(stderr,
                 "usage: zalvo_bench_proxy --listen PORT --target PORT [--rtt-ms MS] "
                 "[--cut-after BYTES] [--lifetime SECONDS] [--ready-file PATH]\n");
    return 64;
}

} // namespace

int main(int argc, char *argv[])
{
    int listenPort = -1;
    double rttMs = 0;
    long lifetime = 900;
    std::string readyFile;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char *value = argv[i + 1];
        if (option == "--listen")
            listenPort = std::atoi(value);
        else if (option == "--target")
            targetPort = std::atoi(value);
        else if (option == "--rtt-ms")
            rttMs = std::atof(value);
        else if (option == "--cut-after")
            cutAfter = std::strtoull(value, nullptr, 10);
        else if (option == "--lifetime")
            lifetime = std::atol(value);
        else if (option == "--ready-file")
            readyFile = value;
        else
            return usage();
    }
    if (argc % 2 != 1 || listenPort < 0 || listenPort > 65535 || targetPort <= 0
        || targetPort > 65535 || rttMs < 0 || lifetime <= 0)
        return usage();
    halfRttNs = int64_t(rttMs * 1e6 / 2);

    prctl(PR_SET_PDEATHSIG, SIGTERM);
    signal(SIGPIPE, SIG_IGN);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(listenPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || listen(listener, 128) != 0
        || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        std::fprintf(stderr, "zalvo_bench_proxy: cannot listen on port %d: %s\n", listenPort,
                     std::strerror(errno));
        return 1;
    }
    if (!readyFile.empty()) {
        const std::string temporary = readyFile + ".tmp";
        FILE *ready = std::fopen(temporary.c_str(), "w");
        if (!ready)
            return 1;
        std::fprintf(ready, "%d\n", int(ntohs(address.sin_port)));
        std::fclose(ready);
        std::rename(temporary.c_str(), readyFile.c_str());
    }

    const int64_t end = nowNs() + int64_t(lifetime) * 1000000000;
    while (!stopping.load() && nowNs() < end) {
        pollfd fd { listener, POLLIN, 0 };
        if (poll(&fd, 1, 100) <= 0)
            continue;
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        connections.fetch_add(1);
        std::thread(relay, client).detach();
    }
    stopping.store(true);
    std::printf("connections=%llu\ncuts=%llu\nbytes_to_client=%llu\nbytes_to_server=%llu\n",
                static_cast<unsigned long long>(connections.load()),
                static_cast<unsigned long long>(cuts.load()),
                static_cast<unsigned long long>(bytesToClient.load()),
                static_cast<unsigned long long>(bytesToServer.load()));
    std::fflush(stdout);
    // Relays still open are cut with the process.
    std::_Exit(0);
}
