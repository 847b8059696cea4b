// The least a server must do per connection, for the listener benchmark's
// "what the system allows" row: one thread, blocking sockets, no event loop,
// no parsing beyond finding the end of the request. Accepts on 127.0.0.1,
// reads until the head and its content-length of body are in, sends a fixed
// answer in one call and closes.
//   bare_server PORT BODY_FILE      (prints "listening" once it listens)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "bare_request.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bare_server PORT BODY_FILE\n");
        return 2;
    }
    std::ifstream file(argv[2], std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;

    int listening = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening, 128) != 0) {
        std::perror("bare_server");
        return 1;
    }
    std::printf("listening\n");
    std::fflush(stdout);

    std::string received;
    char chunk[65536];
    for (;;) {
        int connection = ::accept(listening, nullptr, nullptr);
        if (connection < 0) continue;
        received.clear();
        for (;;) {
            auto n = ::recv(connection, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            received.append(chunk, static_cast<std::size_t>(n));
            if (bare::isComplete(received)) {
                ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
                break;
            }
        }
        ::close(connection);
    }
}
