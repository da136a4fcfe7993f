// ConnectionCutter: a proxy between the `zorve` program and the PostgreSQL
// test server's Unix socket that cuts a connection at one exchange, as a
// network or a server that goes away does.
//
// An exchange is what a client sends before the server answers (a query, a
// prepared statement's messages with their Sync, a COPY's rows), counted
// over every connection made through the proxy, in the order they come.
// With cut_at N the N-th exchange is cut: before the server gets it
// (Cut::kRequest), or once the server has it, before the client gets its
// answer (Cut::kReply). Both ends of that connection are then closed; the
// other connections go on. With cut_at 0 nothing is cut: the exchanges are
// only counted.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace zorve::testing {

class ConnectionCutter {
 public:
  enum class Cut { kRequest, kReply };

  // `server` is a PostgreSQL URI with host= the server's socket folder.
  ConnectionCutter(const std::string& server, long cut_at, Cut cut);
  ~ConnectionCutter();
  ConnectionCutter(const ConnectionCutter&) = delete;
  ConnectionCutter& operator=(const ConnectionCutter&) = delete;

  // `server` with the proxy's socket folder in its stead.
  std::string Through(const std::string& server) const;
  // The exchanges so far.
  long exchanges() const { return exchanges_.load(); }
  // Whether the connection was cut.
  bool cut() const { return cut_done_.load(); }

 private:
  void Loop();

  TempDir dir_;
  std::string server_dir_;
  std::string port_;
  long cut_at_;
  Cut cut_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<long> exchanges_{0};
  std::atomic<bool> cut_done_{false};
  std::thread thread_;
};

}  // namespace zorve::testing
