#pragma once
// The real host behind the local prefix, as far as the tests need one: it
// records what reaches it and answers with the method, path and body it got
// and a cookie of its own. "/api/slow" answers after 12 s (as a long poll
// would), "/api/events" is an event stream of four events a second apart,
// "/api/stall" sends its head and then nothing until the host stops,
// "/api/bigheader" answers with a header field of 20,000 bytes, and
// "/api/chunked" answers {"a":1} in chunks (of a type it does not
// compress).
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

class Network
{
public:
    // threads: requests it answers at once (a stalled one holds one).
    explicit Network(size_t threads = 8)
    {
        m_server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
        m_server.Get("/api/stall", [this](const httplib::Request &req, httplib::Response &res) {
            record(req);
            res.set_content_provider(1000, "text/plain", [this](size_t, size_t, httplib::DataSink &) {
                while (!m_stopping)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return false;
            });
        });
        m_server.Get("/api/bigheader", [this](const httplib::Request &req, httplib::Response &res) {
            record(req);
            res.set_header("X-Big", std::string(20000, 'z'));
            res.set_content("big", "text/plain");
        });
        m_server.Get("/api/chunked", [this](const httplib::Request &req, httplib::Response &res) {
            record(req);
            res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink &sink) {
                sink.write("{\"a\":1}", 7);
                sink.done();
                return true;
            });
        });
        m_server.Get("/api/slow", [this](const httplib::Request &req, httplib::Response &res) {
            record(req);
            for (int i = 0; i < 120 && !m_stopping; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            res.set_content("network slow", "text/plain");
        });
        m_server.Get("/api/events", [this](const httplib::Request &req, httplib::Response &res) {
            record(req);
            res.set_header("Cache-Control", "no-cache");
            res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink &sink) {
                for (int i = 1; i <= 4 && !m_stopping; ++i) {
                    const std::string event = "data: event " + std::to_string(i) + "\n\n";
                    if (!sink.write(event.data(), event.size()))
                        return false;
                    if (i < 4)
                        std::this_thread::sleep_for(std::chrono::seconds(1));
                }
                sink.done();
                return true;
            });
        });
        m_server.Get(".*", [this](const httplib::Request &req, httplib::Response &res) { answer(req, res); });
        m_server.Post(".*", [this](const httplib::Request &req, httplib::Response &res) { answer(req, res); });
        port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::yield();
    }
    ~Network()
    {
        m_stopping = true;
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
    void record(const httplib::Request &req)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_seen.push_back(req);
    }
    void answer(const httplib::Request &req, httplib::Response &res)
    {
        record(req);
        if (req.path == "/local/moved.html") {
            res.set_redirect("http://ui.oxa.example.com/local/a.html");
            return;
        }
        res.set_header("Set-Cookie", "net=1; Path=/");
        res.status = req.path == "/local/gone.html" ? 404 : 200;
        res.set_content("network " + req.method + " " + req.path + " body=" + req.body, "text/plain");
    }
    httplib::Server m_server;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<httplib::Request> m_seen;
};

