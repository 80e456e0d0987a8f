// TCP on the loopback address for tasks: the listener and its connections.
#include "zorvic/runtime/net.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/write.hpp>

namespace zorvic {

namespace {

using asio::experimental::as_tuple;

// An operation that ended with operation_aborted because its task was
// cancelled unwinds the task like every other cancelled wait; any other error
// (a closed socket included) is the caller's to handle.
void throw_if_cancelled_op(const std::error_code& ec, const asio::cancellation_state& cs) {
  // Both tests are needed: closing the socket also ends a pending wait with operation_aborted, but
  // then the task was not cancelled and the error goes back to the caller.
  if (ec == asio::error::make_error_code(asio::error::operation_aborted) &&
      cs.cancelled() != asio::cancellation_type::none)
    detail::throw_aborted();
}

}  // namespace

// Each step runs only if those before it left ec clear, so the first failure is the one returned.
// Port 0 lets the system choose a free port, which is why the listener gets the port read back
// from local_endpoint.
Result<TcpListener, std::error_code> TcpListener::bind_loopback(const asio::any_io_executor& ex, std::uint16_t port) {
  asio::ip::tcp::acceptor acceptor(ex);
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  std::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  asio::ip::tcp::endpoint local;
  if (!ec) local = acceptor.local_endpoint(ec);
  if (ec) return Err(ec);
  return TcpListener(std::move(acceptor), local.port());
}

asio::awaitable<Result<TcpStream, std::error_code>> TcpListener::accept() {
  co_await detail::throw_if_cancelled();
  // Fetched before the wait but read after it: cs refers to the task's live cancellation state, so
  // it shows a cancel that arrived meanwhile.
  asio::cancellation_state cs = co_await asio::this_coro::cancellation_state;
  auto [ec, socket] = co_await acceptor_.async_accept(as_tuple(asio::use_awaitable));
  if (ec) {
    throw_if_cancelled_op(ec, cs);
    co_return Err(ec);
  }
  co_return TcpStream(std::move(socket));
}

void TcpListener::close() noexcept {
  std::error_code ignored;
  acceptor_.close(ignored);
}

asio::awaitable<Result<TcpStream, std::error_code>> TcpStream::connect_loopback(std::uint16_t port) {
  co_await detail::throw_if_cancelled();
  asio::cancellation_state cs = co_await asio::this_coro::cancellation_state;
  // The socket belongs to this coroutine until it is connected, so an error or a cancel closes it
  // on the way out.
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  auto [ec] = co_await socket.async_connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                            as_tuple(asio::use_awaitable));
  if (ec) {
    throw_if_cancelled_op(ec, cs);
    co_return Err(ec);
  }
  co_return TcpStream(std::move(socket));
}

// A result of 0 means the peer has ended its side, but an empty buffer gives 0 as well. The memory
// behind buffer must stay valid until the call ends.
asio::awaitable<Result<std::size_t, std::error_code>> TcpStream::read_some(std::span<char> buffer) {
  co_await detail::throw_if_cancelled();
  asio::cancellation_state cs = co_await asio::this_coro::cancellation_state;
  auto [ec, n] =
      co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()), as_tuple(asio::use_awaitable));
  if (ec == asio::error::make_error_code(asio::error::eof)) co_return std::size_t{0};
  if (ec) {
    throw_if_cancelled_op(ec, cs);
    co_return Err(ec);
  }
  co_return n;
}

// async_write repeats partial writes until all bytes are sent or an error occurs. On an error the
// count is dropped, so the caller cannot tell how much went out.
asio::awaitable<Result<void, std::error_code>> TcpStream::write_all(std::string_view bytes) {
  co_await detail::throw_if_cancelled();
  asio::cancellation_state cs = co_await asio::this_coro::cancellation_state;
  auto [ec, n] =
      co_await asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()), as_tuple(asio::use_awaitable));
  (void)n;
  if (ec) {
    throw_if_cancelled_op(ec, cs);
    co_return Err(ec);
  }
  co_return Ok();
}

void TcpStream::close() noexcept {
  std::error_code ignored;
  // Shutdown needs a socket that is still open, so it comes first; if it fails, close still runs.
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace zorvic
