#pragma once
// The real host behind the local prefix, as far as the tests need one: it
// records what reaches it and answers with the method, path and body it got
// and a cookie of its own.
#include <httplib.h>

#include <mutex>
#include <thread>
#include <vector>

class Network
{
public:
    Network()
    {
        m_server.Get(".*", [this](const httplib::Request &req, httplib::Response &res) { answer(req, res); });
        m_server.Post(".*", [this](const httplib::Request &req, httplib::Response &res) { answer(req, res); });
        port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::yield();
    }
    ~Network()
    {
        m_server.stop();
        m_thread.join();
    }
    std::vector<httplib::Request> seen()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_seen;
    }
    int port = 0;

private:
    void answer(const httplib::Request &req, httplib::Response &res)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_seen.push_back(req);
        }
        if (req.path == "/local/moved.html") {
            res.set_redirect("http://ui.oxa.example.com/local/a.html");
            return;
        }
        res.set_header("Set-Cookie", "net=1; Path=/");
        res.status = req.path == "/local/gone.html" ? 404 : 200;
        res.set_content("network " + req.method + " " + req.path + " body=" + req.body, "text/plain");
    }
    httplib::Server m_server;
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<httplib::Request> m_seen;
};

