#pragma once
// A host that answers each request with bytes given word for word, as no
// HTTP library would send them: bodies that end with the connection, that
// break off with a reset or a stall, or that say more or less than they
// hold.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

class ScriptedHost
{
public:
    enum class End { Close, Reset, Stall };
    struct Answer
    {
        // Sent at once, then the rest after a pause (so that the first part
        // has been passed on before the end comes).
        std::string first, rest;
        End end = End::Close;
    };

    // answers: by request path.
    explicit ScriptedHost(std::map<std::string, Answer> answers) : m_answers(std::move(answers))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(m_listen, 64);
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &length);
        port = ntohs(a.sin_port);
        m_accepting = std::thread([this] { accept(); });
    }
    ~ScriptedHost()
    {
        m_stopping = true;
        ::shutdown(m_listen, SHUT_RDWR);
        m_accepting.join();
        for (std::thread &t : m_serving)
            t.join();
        ::close(m_listen);
    }
    int port = 0;

private:
    void accept()
    {
        for (;;) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0 || m_stopping) {
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            m_serving.emplace_back([this, fd] { serve(fd); });
        }
    }
    void serve(int fd)
    {
        std::string request;
        char block[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, block, sizeof block, 0);
            if (n <= 0) {
                ::close(fd);
                return;
            }
            request.append(block, size_t(n));
        }
        const size_t from = request.find(' ') + 1;
        const auto found = m_answers.find(request.substr(from, request.find(' ', from) - from));
        if (found != m_answers.end()) {
            const Answer &a = found->second;
            ::send(fd, a.first.data(), a.first.size(), MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::send(fd, a.rest.data(), a.rest.size(), MSG_NOSIGNAL);
            if (a.end == End::Stall)
                while (!m_stopping)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (a.end == End::Reset) {
                const linger cut{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &cut, sizeof cut);
            } else {
                ::shutdown(fd, SHUT_WR);
            }
        }
        ::close(fd);
    }

    const std::map<std::string, Answer> m_answers;
    int m_listen = -1;
    std::atomic<bool> m_stopping{false};
    std::thread m_accepting;
    std::vector<std::thread> m_serving;
};
