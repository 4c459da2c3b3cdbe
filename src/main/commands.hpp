// The native commands as functions of their decoded arguments and
// the state they need. Decoding, locking order and answering belong to the
// dispatcher; each body returns its answer or its error text.
#pragma once

#include "framework/ipc.hpp"
#include "main/answer.hpp"
#include "main/app_state.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrilon {

// Workspace files and files by path.
asio::awaitable<Answer> workspace_io(std::string operation, std::optional<std::string> path,
                                     std::optional<std::vector<uint8_t>> bytes, std::optional<bool> recursive,
                                     AppStateHandle state, std::string file_manager);
asio::awaitable<Answer> read_file(std::string path, AppStateHandle state);
asio::awaitable<Answer> write_file(std::string path, std::string content, AppStateHandle state);
asio::awaitable<Answer> append_file(std::string path, std::string content, AppStateHandle state);
asio::awaitable<Answer> get_workspace_path(AppStateHandle state);

// Shell commands.
asio::awaitable<Answer> exec_command(std::string cmd, std::optional<uint64_t> timeout, AppStateHandle state);

// Export and reveal.
asio::awaitable<Answer> export_file(std::string name, std::vector<uint8_t> bytes, fw::AppHandle& app);
asio::awaitable<Answer> reveal_workspace(AppStateHandle state, fw::AppHandle& app);

// The backend link.
asio::awaitable<Answer> check_connection(AppStateHandle state);
asio::awaitable<Answer> send_message(std::string message, AppStateHandle state);
asio::awaitable<Answer> start_backend(AppStateHandle state, fw::AppHandle& app);
asio::awaitable<Answer> stop_backend(AppStateHandle state);
asio::awaitable<Answer> set_server_config(std::string url, uint16_t port, AppStateHandle state);
asio::awaitable<Answer> get_server_config(AppStateHandle state);

}  // namespace ostrilon
