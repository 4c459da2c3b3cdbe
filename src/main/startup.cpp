#include "main/startup.hpp"

#include "main/uuid.hpp"
#include "main/workspace.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace ostrilon {

fw::Result<std::string> new_user_id() {
  auto id = random_uuid_v4();
  if (!id) return fw::fail(kRandomFailed + id.error());
  return kUserIdPrefix + *id;
}

fw::Result<AppStateHandle> initial_state() {
  auto user_id = new_user_id();
  if (!user_id) return fw::fail(user_id.take_error());
  AppStateData data;
  data.user_id = std::move(*user_id);
  data.workspace = workspace_path();
  return std::make_shared<AppState>(std::move(data));
}

void end_process(int status) {
  // _Exit need not flush stdio buffers, so the flush has to come first.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace ostrilon
