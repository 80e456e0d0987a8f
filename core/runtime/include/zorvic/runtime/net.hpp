#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <system_error>

#include <asio/ip/tcp.hpp>

#include "zorvic/runtime.hpp"

namespace zorvic {

// One TCP connection.
class TcpStream {
 public:
  explicit TcpStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
  TcpStream(TcpStream&&) noexcept = default;
  TcpStream& operator=(TcpStream&&) noexcept = default;

  // Connects to 127.0.0.1:port (for tests and loopback peers).
  static asio::awaitable<Result<TcpStream, std::error_code>> connect_loopback(std::uint16_t port);

  // Reads what is there (at least one byte, waiting for it); 0 when the peer
  // has closed its side. Cancellable.
  asio::awaitable<Result<std::size_t, std::error_code>> read_some(std::span<char> buffer);
  // Writes every byte. Cancellable.
  asio::awaitable<Result<void, std::error_code>> write_all(std::string_view bytes);
  // Shuts down both directions and closes; errors are ignored.
  void close() noexcept;

  asio::ip::tcp::socket& socket() noexcept { return socket_; }

 private:
  asio::ip::tcp::socket socket_;
};

// A TCP listener on the loopback address 127.0.0.1. Closing it (or destroying
// it) makes the system refuse later connections.
class TcpListener {
 public:
  // Binds 127.0.0.1:port (0: the system chooses a free port) and listens.
  static Result<TcpListener, std::error_code> bind_loopback(const asio::any_io_executor& ex, std::uint16_t port = 0);
  TcpListener(TcpListener&&) noexcept = default;
  TcpListener& operator=(TcpListener&&) noexcept = default;

  // The bound port.
  std::uint16_t port() const noexcept { return port_; }
  // The next connection. Cancellable.
  asio::awaitable<Result<TcpStream, std::error_code>> accept();
  void close() noexcept;

 private:
  TcpListener(asio::ip::tcp::acceptor acceptor, std::uint16_t port) : acceptor_(std::move(acceptor)), port_(port) {}
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_;
};

}  // namespace zorvic
