// The ceiling of the HTTP stack on this machine, for bench/rest_load.sh: a
// minimal Boost.Beast server on the same number of I/O threads as the
// DataSnap server, answering every request on its I/O thread with the body
// and headers a REST ServerTime call gets, with no session, method or
// worker behind it.
//   rest-reference <port> [threads]
// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, int(ts.tv_nsec / 1000000));
  return text;
}

class TSession : public std::enable_shared_from_this<TSession> {
 public:
  explicit TSession(tcp::socket socket) : FSocket(std::move(socket)) {}
  void Read() {
    FRequest = {};
    http::async_read(FSocket, FBuffer, FRequest, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->Answer();
    });
  }

 private:
  void Answer() {
    FResponse = {};
    FResponse.result(http::status::ok);
    FResponse.version(11);
    FResponse.set(http::field::content_type, "application/json");
    FResponse.set(http::field::pragma, "dssession=0123456789abcdef0123456789abcdef,dssessionexpires=1200000");
    FResponse.body() = "{\"result\":[\"" + Now() + "\"]}";
    FResponse.keep_alive(FRequest.keep_alive());
    FResponse.prepare_payload();
    http::async_write(FSocket, FResponse, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec || !self->FResponse.keep_alive()) return;
      self->Read();
    });
  }

  tcp::socket FSocket;
  beast::flat_buffer FBuffer;
  http::request<http::string_body> FRequest;
  http::response<http::string_body> FResponse;
};

void Accept(tcp::acceptor& acceptor, asio::io_context& io) {
  acceptor.async_accept(asio::make_strand(io), [&acceptor, &io](beast::error_code ec, tcp::socket socket) {
    if (!ec) {
      socket.set_option(tcp::no_delay(true), ec);
      std::make_shared<TSession>(std::move(socket))->Read();
    }
    Accept(acceptor, io);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: rest-reference <port> [threads]\n");
    return 2;
  }
  int port = std::atoi(argv[1]);
  unsigned threads = argc > 2 ? unsigned(std::atoi(argv[2])) : std::min(4u, std::thread::hardware_concurrency());
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  Accept(acceptor, io);
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : pool) t.join();
}
