/*
 * Listens on a Unix socket in a directory of its own, named as the server's is, and passes bytes
 * both ways between each client and a separate connection to the server. The constructor sets up
 * the listener and starts a thread that runs Loop until the destructor wakes it through a pipe;
 * the program under test is given the URI from Through. Loop alone touches the connections, and
 * the test reads its progress from two atomics.
 */
#include "support/connection_cutter.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace zorve::testing {

namespace {

// The value of `key`= in a URI's query ("" without one).
std::string Parameter(const std::string& uri, const std::string& key) {
  // at stands on the '?' or '&' before a parameter, so only a whole name matches. For port in
  // "?host=/tmp/a&port=5433" it stops at the '&', and from is at + 4 + 2, the first '5'. For the
  // last parameter find gives npos, and substr then takes the rest.
  for (std::size_t at = uri.find('?'); at != std::string::npos;
       at = uri.find('&', at + 1)) {
    if (uri.compare(at + 1, key.size() + 1, key + "=") == 0) {
      const std::size_t from = at + key.size() + 2;
      return uri.substr(from, uri.find('&', from) - from);
    }
  }
  return "";
}

sockaddr_un SocketAddress(const std::string& dir, const std::string& port) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = dir + "/.s.PGSQL." + port;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// Sends to a socket whose peer may have gone (the program under test
// ended, or the server closed the cut connection): that is a failed send,
// never SIGPIPE, which would end the test process itself.
bool WriteAll(int fd, const char* data, ssize_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, data, static_cast<std::size_t>(n), MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= w;
  }
  return true;
}

// One client connection and its own link to the server. A client of -1 marks a closed pair, which
// Loop removes at the end of the round.
struct Pair {
  int client = -1;
  int server = -1;
  bool asking = false;    // the client sent since the server last answered
  bool cut_reply = false;  // the answer to this exchange is to be cut
};

}  // namespace

ConnectionCutter::ConnectionCutter(const std::string& server, long cut_at, Cut cut)
    : server_dir_(Parameter(server, "host")),
      port_(Parameter(server, "port").empty() ? "5432" : Parameter(server, "port")),
      cut_at_(cut_at),
      cut_(cut) {
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = SocketAddress(dir_.path(), port_);
  if (listener_ < 0 || server_dir_.empty() ||
      ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "cannot set up the proxy to " << server;
    return;
  }
  // Started last, since Loop uses the sockets and the pipe at once; after a failure above there is
  // no thread, and the destructor only closes what was opened.
  thread_ = std::thread([this] { Loop(); });
}

ConnectionCutter::~ConnectionCutter() {
  if (thread_.joinable()) {
    const char stop = 's';
    (void)!::write(wake_[1], &stop, 1);
    thread_.join();
  }
  for (int fd : {listener_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

std::string ConnectionCutter::Through(const std::string& server) const {
  std::string through = server;
  const std::size_t at = through.find("host=" + server_dir_);
  if (at != std::string::npos) through.replace(at + 5, server_dir_.size(), dir_.path());
  return through;
}

void ConnectionCutter::Loop() {
  std::vector<Pair> pairs;
  const auto close_pair = [](Pair& p) {
    ::close(p.client);
    ::close(p.server);
    p.client = p.server = -1;
  };
  char buf[65536];
  for (;;) {
    // Slot 0 is the wake pipe, slot 1 the listener, and pair i has slot 2 + 2i for its client and
    // 3 + 2i for its server.
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const Pair& p : pairs) {
      fds.push_back({p.client, POLLIN, 0});
      fds.push_back({p.server, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      Pair p;
      p.client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      p.server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_un address = SocketAddress(server_dir_, port_);
      if (p.client >= 0 && p.server >= 0 &&
          ::connect(p.server, reinterpret_cast<const sockaddr*>(&address),
                    sizeof address) == 0) {
        pairs.push_back(p);
      } else {
        if (p.client >= 0) ::close(p.client);
        if (p.server >= 0) ::close(p.server);
      }
    }
    // The pairs polled: not one accepted just now.
    const std::size_t polled = (fds.size() - 2) / 2;
    for (std::size_t i = 0; i < polled; ++i) {
      Pair& p = pairs[i];
      const short from_client = fds[2 + 2 * i].revents;
      const short from_server = fds[3 + 2 * i].revents;
      if (from_client && p.client >= 0) {
        const ssize_t n = ::read(p.client, buf, sizeof buf);
        if (n <= 0) {
          close_pair(p);
          continue;
        }
        // Only the first read after an answer opens an exchange: a query that comes in three reads
        // counts once, and the first bytes a client sends on connecting count too. The count
        // starts at 1, so a cut_at_ of 0 never matches.
        if (!p.asking) {
          p.asking = true;
          const long exchange = ++exchanges_;
          if (exchange == cut_at_) {
            if (cut_ == Cut::kRequest) {
              // Set before the sockets close, so that cut() is already true when the client can
              // notice the loss.
              cut_done_ = true;
              close_pair(p);
              continue;
            }
            p.cut_reply = true;
          }
        }
        if (!WriteAll(p.server, buf, n)) {
          close_pair(p);
          continue;
        }
      }
      if (from_server && p.server >= 0) {
        const ssize_t n = ::read(p.server, buf, sizeof buf);
        if (n <= 0) {
          close_pair(p);
          continue;
        }
        p.asking = false;
        // The server has had the request and begun its answer, but none of that answer is passed
        // on.
        if (p.cut_reply) {
          cut_done_ = true;
          close_pair(p);
          continue;
        }
        if (!WriteAll(p.client, buf, n)) close_pair(p);
      }
    }
    // Removed only now, because the indices above must match the slots that were polled.
    std::erase_if(pairs, [](const Pair& p) { return p.client < 0; });
  }
  for (Pair& p : pairs)
    if (p.client >= 0) close_pair(p);
}

}  // namespace zorve::testing
