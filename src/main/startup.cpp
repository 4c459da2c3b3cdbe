#include "main/startup.hpp"

#include "main/os_error.hpp"
#include "main/uuid.hpp"
#include "main/workspace.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace ostrilon {

std::optional<std::string> new_user_id(std::string& error) {
  int err = 0;
  auto id = random_uuid_v4(&err);
  if (!id) {
    error = kRandomFailed + os_error_text(err);
    return std::nullopt;
  }
  return kUserIdPrefix + *id;
}

std::optional<AppStateHandle> initial_state(std::string& error) {
  auto user_id = new_user_id(error);
  if (!user_id) return std::nullopt;
  AppStateData data;
  data.user_id = std::move(*user_id);
  data.workspace = workspace_path();
  return std::make_shared<AppState>(std::move(data));
}

void end_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace ostrilon
