#include "shell/app.h"

#include <gtk/gtk.h>
#include <pthread.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "config/context.h"
#include "shell/commands.h"
#include "shell/dotenv.h"
#include "shell/facilities.h"
#include "shell/global_shortcuts.h"
#include "shell/logging.h"
#include "shell/services.h"
#include "shell/ui_thread.h"
#include "shell/webview.h"

namespace pelto {

namespace {

constexpr size_t kContextThreadStack = 8 * 1024 * 1024;

struct ContextJob {
  const config::AssetTable* assets;
  std::optional<config::AppContext> context;
  std::string error;
};

void* context_thread_body(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context.emplace(config::build_context(*job->assets));
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown failure";
  }
  return nullptr;
}

// Builds the application context on a thread with an 8 MiB stack. A failure
// there ends the process with status 101 before any window exists.
config::AppContext build_context_on_thread(const config::AssetTable& assets) {
  ContextJob job{&assets, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  if (pthread_create(&thread, &attr, &context_thread_body, &job) != 0) {
    fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::abort();
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.context) {
    fprintf(stderr, "failed to build the generated application context: %s\n", job.error.c_str());
    fflush(stderr);
    std::exit(101);
  }
  return std::move(*job.context);
}

struct App {
  config::AppContext context;
  std::unique_ptr<Shell> shell;
  std::unique_ptr<GlobalShortcuts> shortcuts;
  std::unique_ptr<Facilities> facilities;
  CommandTable commands;
  std::unique_ptr<AppServices> services;
};

// The setup hook: runs once on the UI thread after the main window exists.
void setup_app(App& app) {
  if (spdlog::default_logger()->should_log(spdlog::level::info))
    logger_for("app_lib")->info("PELTO 백엔드 시작 — 파일 로깅 활성화");
  app.services->start(*app.shell);
}

}  // namespace

RunOptions parse_options(int argc, char** argv) {
  RunOptions o;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) o.automation = true;
  return o;
}

int run_app(const config::AssetTable& assets, const RunOptions& options) {
  load_dotenv();  // optional; problems are ignored
  init_logging(log_dir());

  App app{build_context_on_thread(assets), nullptr, nullptr, nullptr, {}, nullptr};

  // Our windows identify themselves as "tovu" (WM_CLASS), so the activity
  // data can tell them apart from the user's work.
  g_set_prgname("tovu");
  gdk_set_program_class("tovu");
  if (!gtk_init_check(nullptr, nullptr)) {
    fprintf(stderr, "running the application failed: cannot open the display\n");
    return 1;
  }
  ui::mark_ui_thread();
  {
    const auto& icon = app.context.default_icon;
    GdkPixbuf* pix = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr,
                                              nullptr);
    gtk_window_set_default_icon(pix);
    g_object_unref(pix);
  }

  app.shell = std::make_unique<Shell>(app.context, options.automation);
  app.shortcuts = std::make_unique<GlobalShortcuts>(*app.shell);
  app.facilities = std::make_unique<Facilities>(*app.shell, app.shortcuts.get());
  app.services = std::make_unique<AppServices>();
  app.commands = build_command_table(app.services->command_services(*app.shell));
  app.shell->set_dispatcher([&app](const Invocation& inv, ResponderPtr r) {
    if (app.facilities->handle(inv, r)) return;
    serve_command(app.commands, inv.command, inv.args, r);
  });

  try {
    for (const auto& w : app.context.windows) app.shell->create_window(w);
  } catch (const std::exception& e) {
    fprintf(stderr, "running the application failed: %s\n", e.what());
    return 1;
  }
  setup_app(app);
  gtk_main();
  return 0;
}

}  // namespace pelto
