// The host's one shared state, created at start-up and kept for the life of
// the process, behind the FIFO asynchronous reader-writer lock.
#pragma once

#include "framework/rwlock.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace ostrilon {

namespace backend {
struct BackendProcess;  // main/backend/backend_process.hpp
}  // namespace backend

struct ServerConfig {
  std::string server_url = "http://localhost";
  uint16_t server_port = 5550;
};

struct AppStateData {
  ServerConfig server_config;
  std::string user_id;    // "gui_user_" + a fresh version-4 UUID
  std::string workspace;  // workspace_path() at start-up
  bool backend_running = false;
  // The child that start_backend launched, so that stop_backend can end it.
  std::shared_ptr<backend::BackendProcess> backend_process;
};

using AppState = fw::Locked<AppStateData>;
using AppStateHandle = std::shared_ptr<AppState>;

}  // namespace ostrilon
