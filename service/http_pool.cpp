#include "service/http_pool.hpp"

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#endif

#include "service/http.hpp"

namespace quenvar::service::http {
namespace {

// More idle handles than this are closed rather than kept: a few workers at once is the
// most the program runs.
constexpr std::size_t MAX_IDLE_HANDLES = 4;

#ifndef _WIN32
// Kept connections must not leak into the programs the tunnel starts (a wireguard-go
// daemon outlives its parent and would hold them open).
int close_on_exec(void*, curl_socket_t fd, curlsocktype) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  return CURL_SOCKOPT_OK;
}
#endif

class Pool {
 public:
  Pool() {
    // curl_global_init is not thread-safe; the pool is made once, under a static's guard.
    const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) throw std::runtime_error(std::string("HTTP client could not start: ") + curl_easy_strerror(rc));
    share_ = curl_share_init();
    if (share_ == nullptr) throw std::runtime_error("HTTP client could not start.");
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }

  CURL* take() {
    CURL* h = nullptr;
    {
      std::lock_guard guard(mutex_);
      if (!idle_.empty()) {
        h = idle_.back();
        idle_.pop_back();
      }
    }
    if (h == nullptr) {
      h = curl_easy_init();
      if (h == nullptr) throw std::runtime_error("HTTP client could not start.");
    }
    // curl_easy_reset keeps the share, but sets every option back to its default.
    curl_easy_setopt(h, CURLOPT_SHARE, share_);
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, IDLE_REUSE_SECONDS);
#ifndef _WIN32
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, close_on_exec);
#endif
    return h;
  }

  void give_back(CURL* h) {
    // Forgets the last request's options (they point into memory that is gone) and keeps
    // its live connections, as curl_easy_reset does.
    curl_easy_reset(h);
    {
      std::lock_guard guard(mutex_);
      if (idle_.size() < MAX_IDLE_HANDLES) {
        idle_.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }

  void forget() {
    std::vector<CURL*> gone;
    {
      std::lock_guard guard(mutex_);
      gone.swap(idle_);
    }
    for (CURL* h : gone) curl_easy_cleanup(h);
  }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Pool*>(user)->locks_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Pool*>(user)->locks_[index(data)].unlock(); }
  static std::size_t index(curl_lock_data data) {
    const auto i = static_cast<std::size_t>(data);
    return i < CURL_LOCK_DATA_LAST ? i : 0;
  }

  CURLSH* share_ = nullptr;
  std::mutex locks_[CURL_LOCK_DATA_LAST];
  std::mutex mutex_;
  std::vector<CURL*> idle_;
};

// Made on the first request, so a program that never asks the service sets up nothing.
// Never destroyed: a detached worker may still give its handle back while the process
// ends.
Pool& pool() {
  static Pool* const instance = new Pool();
  return *instance;
}

}  // namespace

Lease::Lease() : handle_(pool().take()) {}

Lease::~Lease() { pool().give_back(handle_); }

void forget_connections() { pool().forget(); }

}  // namespace quenvar::service::http
