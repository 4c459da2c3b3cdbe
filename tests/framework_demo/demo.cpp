// A small program on the framework alone, for trying the window, the asset
// scheme and the command channel without the application: it serves a
// packed web folder under the framework's neutral names and knows two
// commands, "echo" and "slow".
#include "framework/app.hpp"
#include "framework/assets.hpp"
#include "packed_assets.hpp"  // written by the asset packer

#include <chrono>
#include <cstdio>
#include <thread>

int main() {
  fw::Builder builder;
  builder.plugin(fw::shell_plugin()).plugin(fw::dialog_plugin());
  builder.invoke_handler([](fw::Invocation& call) {
    if (call.command == "echo") {
      call.resolver->resolve(call.payload.is_raw ? std::to_string(call.payload.raw.size()) : call.payload.json_text);
      return true;
    }
    if (call.command == "slow") {
      auto r = call.resolver;
      std::thread([r] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        r->resolve("\"late\"");
        r->reject("ignored: the first answer wins");
      }).detach();
      return true;
    }
    return false;
  });
  fw::AppContext ctx;
  ctx.identity.product_name = "Framework Demo";
  ctx.identity.version = "0.1.0";
  ctx.identity.parsed_version = *fw::parse_semver("0.1.0");
  fw::WindowConfig w;
  w.title = "Framework Demo";
  w.width = 900;
  w.height = 700;
  w.min_width = 500;
  w.min_height = 400;
  ctx.windows.push_back(w);
  for (const char* c : {"plugin:shell|open", "plugin:shell|execute", "plugin:dialog|message", "plugin:dialog|confirm",
                        "plugin:dialog|prompt"}) {
    ctx.acl.push_back(fw::AclEntry{c, true, {"main"}, std::nullopt});
  }
  ctx.assets = std::make_shared<fw::EmbeddedAssets>(packed_assets, packed_asset_count, packed_asset_data);
  std::string err = builder.run(std::move(ctx));
  if (!err.empty()) {
    std::fprintf(stderr, "demo: %s\n", err.c_str());
    return 101;
  }
  return 0;
}
