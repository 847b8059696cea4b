#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <cerrno>
#include <string>
#include <string_view>

namespace tolvik::testing {

// A port on 127.0.0.1 that nothing listens on right now, chosen by the system
// (the listener itself refuses port 0).
inline int freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Lets the listener's event loop run for a moment.
inline void pumpEvents(int ms = 5) {
    QTest::qWait(ms);
}

// A raw TCP client on the test's own thread: every wait keeps the Qt event loop
// (and so the listener) running.
class LoopbackClient {
public:
    explicit LoopbackClient(int port, const char* host = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, host, &address.sin_addr);
        // Connecting to a listening loopback socket completes in the kernel,
        // before the listener accepts.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~LoopbackClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connected() const { return connected_; }

    // Sends everything, letting the listener read while the system's buffer is
    // full (and taking in its answer meanwhile unless told not to). False when
    // the connection failed first.
    bool send(std::string_view bytes, bool readMeanwhile = true, int timeoutMs = 5000) {
        QElapsedTimer timer;
        timer.start();
        while (!bytes.empty()) {
            auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && timer.elapsed() < timeoutMs) {
                if (readMeanwhile) poll();
                pumpEvents(1);
                continue;
            }
            return false;
        }
        return true;
    }

    void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

    // Takes in what has arrived; true once the listener has closed.
    bool poll() {
        char chunk[65536];
        while (!closed_) {
            auto n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n > 0) {
                received_.append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0) {
                closed_ = true;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            } else if (errno != EINTR) {
                closed_ = true;
                reset_ = true;
            }
        }
        return closed_;
    }

    bool waitUntilClosed(int timeoutMs = 5000) {
        QElapsedTimer timer;
        timer.start();
        while (!poll() && timer.elapsed() < timeoutMs) pumpEvents(2);
        return closed_;
    }

    bool waitForBytes(std::size_t count, int timeoutMs = 5000) {
        QElapsedTimer timer;
        timer.start();
        while (!poll() && received_.size() < count && timer.elapsed() < timeoutMs) pumpEvents(2);
        return received_.size() >= count;
    }

    const std::string& received() const { return received_; }
    bool closed() const { return closed_; }
    bool wasReset() const { return reset_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    bool reset_ = false;
    std::string received_;
};

// One request, its answer and the close, start to end.
inline std::string roundTrip(int port, std::string_view request) {
    LoopbackClient client(port);
    if (!client.connected() || !client.send(request) || !client.waitUntilClosed()) return "<no answer>";
    return client.received();
}

}  // namespace tolvik::testing
