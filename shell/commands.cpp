#include "shell/commands.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ipc/args.h"
#include "ipc/command_error.h"
#include "shell/auth_token.h"

namespace pelto {

namespace {

// Counts running tasks so tests can wait for them.
std::mutex g_tasks_mutex;
std::condition_variable g_tasks_cv;
int g_running_tasks = 0;

}  // namespace

void CommandTable::add(std::string name, Runs runs, Body body) {
  commands_[std::move(name)] = Entry{runs, std::move(body)};
}

void run_and_answer(const CommandTable::Body& body, const nlohmann::json& args, Responder& responder) {
  try {
    responder.resolve(body(args));
  } catch (const CommandError& e) {
    responder.reject(e.what());
  } catch (const std::exception& e) {
    spdlog::error("command failed: {}", e.what());
    responder.reject(e.what());
  } catch (...) {
    responder.reject("알 수 없는 오류");
  }
}

bool CommandTable::dispatch_command(const std::string& name, const nlohmann::json& args,
                                    const ResponderPtr& responder) const {
  // Exact, case-sensitive, whole-name match.
  auto it = commands_.find(name);
  if (it == commands_.end()) return false;
  const Entry& entry = it->second;
  if (entry.runs == Runs::Synchronous) {
    run_and_answer(entry.body, args, *responder);
    return true;
  }
  {
    std::lock_guard lock(g_tasks_mutex);
    ++g_running_tasks;
  }
  auto end_task = [] {
    std::lock_guard lock(g_tasks_mutex);
    if (--g_running_tasks == 0) g_tasks_cv.notify_all();
  };
  try {
    start_task_([body = entry.body, args, responder, end_task] {
      run_and_answer(body, args, *responder);
      end_task();
    });
  } catch (const std::exception& e) {
    // No thread (the system is out of them): this command fails, the
    // program goes on.
    end_task();
    responder->reject(std::string("failed to spawn thread: ") + e.what());
  }
  return true;
}

void CommandTable::start_thread(std::function<void()> task) {
  // Each task gets a thread of its own: model calls have no time-out, so a
  // hung one must never hold up the others.
  std::thread(std::move(task)).detach();
}

void serve_command(const CommandTable& table, const std::string& name, const nlohmann::json& args,
                   const ResponderPtr& responder) {
  if (!table.dispatch_command(name, args, responder)) responder->reject("Command " + name + " not found");
}

void CommandTable::wait_idle() const {
  std::unique_lock lock(g_tasks_mutex);
  g_tasks_cv.wait(lock, [] { return g_running_tasks == 0; });
}

namespace {

[[noreturn]] void unavailable(std::string_view name) {
  throw CommandError("아직 사용할 수 없는 기능이에요 (" + std::string(name) + ")");
}

// The model commands' arguments, in checking order, for commands whose
// service is missing: arguments are still checked first.
void check_model_args(std::string_view name, const nlohmann::json& args) {
  using namespace pelto::args;
  auto turns = [](const Json& v) {
    return read_list(v, [](const Json& t) {
      if (!t.is_object()) mismatch(t, "struct ChatTurn");
      for (const char* k : {"role", "text"}) {
        if (!t.contains(k)) throw TypeMismatch(std::string("missing field `") + k + "`");
        read_string(t.at(k));
      }
      return 0;
    });
  };
  if (name == "chat" || name == "chat_act") {
    string(args, name, "mainTask");
    string(args, name, "activity");
    get(args, name, "history", turns);
    string(args, name, "userTitle");
    string(args, name, "tone");
    if (name == "chat_act") string(args, name, "today");
  } else if (name == "judge_activity") {
    for (const char* k : {"mainTask", "timeline", "context", "userTitle", "tone"}) string(args, name, k);
  } else if (name == "digest_activity") {
    for (const char* k : {"mainTask", "timeline"}) string(args, name, k);
  } else if (name == "small_talk") {
    for (const char* k : {"activity", "userTitle", "tone", "sensitivity"}) string(args, name, k);
  } else if (name == "extract_tasks") {
    string(args, name, "message");
  } else if (name == "screen_coach") {
    indices(args, name, "monitors");
    for (const char* k : {"mainTask", "userTitle", "tone"}) string(args, name, k);
  } else if (name == "synthesize_speech") {
    for (const char* k : {"text", "voice"}) string(args, name, k);
  }
}

}  // namespace

CommandTable build_command_table(const CommandServices& services) {
  CommandTable t;
  using Runs = CommandTable::Runs;
  using OJ = nlohmann::ordered_json;

  t.add("set_auth_token", Runs::Synchronous, [](const nlohmann::json& a) -> OJ {
    AuthToken::instance().set(args::string(a, "set_auth_token", "token"));
    return nullptr;
  });
  t.add("get_active_window", Runs::Synchronous, [s = services.get_active_window](const nlohmann::json&) -> OJ {
    if (!s) unavailable("get_active_window");
    return s();
  });
  t.add("list_monitors", Runs::Synchronous, [s = services.list_monitors](const nlohmann::json&) -> OJ {
    if (!s) unavailable("list_monitors");
    return s();
  });
  for (const char* name : {"show_nudge", "close_nudge", "toggle_voice", "close_voice"}) {
    auto it = services.window_commands.find(name);
    std::function<void()> body = it == services.window_commands.end() ? nullptr : it->second;
    t.add(name, Runs::Asynchronous, [body, name](const nlohmann::json&) -> OJ {
      if (!body) unavailable(name);
      body();
      return nullptr;
    });
  }
  for (const char* name : {"chat", "chat_act", "judge_activity", "digest_activity", "small_talk", "extract_tasks",
                           "screen_coach", "synthesize_speech"}) {
    auto it = services.model_commands.find(name);
    if (it != services.model_commands.end()) {
      t.add(name, Runs::Asynchronous, it->second);
    } else {
      t.add(name, Runs::Asynchronous, [name](const nlohmann::json& a) -> OJ {
        check_model_args(name, a);
        get_token();
        unavailable(name);
      });
    }
  }
  return t;
}

}  // namespace pelto
