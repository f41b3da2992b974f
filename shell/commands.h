#pragma once
// The program's command table: the fifteen commands the pages invoke by name.
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/webview.h"

namespace pelto {

class CommandTable {
 public:
  // A command body: reads its arguments, runs, returns the JSON result or
  // throws CommandError with the rejection text.
  using Body = std::function<nlohmann::ordered_json(const nlohmann::json& args)>;
  enum class Runs { Synchronous, Asynchronous };

  void add(std::string name, Runs runs, Body body);

  // Serves the command NAME. Synchronous commands answer before this returns;
  // asynchronous ones run as a task of their own and answer when they end.
  // Returns false when NAME is not a command of the table (nothing answered).
  bool dispatch_command(const std::string& name, const nlohmann::json& args, const ResponderPtr& responder) const;

  // Blocks until every asynchronous task started so far has answered (tests).
  void wait_idle() const;

  // How asynchronous tasks are started: a new thread each. Tests put in a
  // starter that fails; a failure rejects the command with
  // "failed to spawn thread: REASON".
  using TaskStarter = std::function<void(std::function<void()> task)>;
  void set_task_starter(TaskStarter starter) { start_task_ = std::move(starter); }
  static void start_thread(std::function<void()> task);

 private:
  struct Entry {
    Runs runs;
    Body body;
  };
  std::map<std::string, Entry, std::less<>> commands_;
  TaskStarter start_task_ = start_thread;
};

// Serves a program command, or rejects with "Command NAME not found".
void serve_command(const CommandTable& table, const std::string& name, const nlohmann::json& args,
                   const ResponderPtr& responder);

// Runs BODY and answers RESPONDER with its result or its error text; no
// exception leaves this function.
void run_and_answer(const CommandTable::Body& body, const nlohmann::json& args, Responder& responder);

// What the program's commands are served by.
struct CommandServices {
  std::function<nlohmann::ordered_json()> get_active_window;
  std::function<nlohmann::ordered_json()> list_monitors;
  // Window commands: show_nudge, close_nudge, toggle_voice, close_voice.
  std::map<std::string, std::function<void()>, std::less<>> window_commands;
  // Model commands by name; each reads its own arguments first.
  std::map<std::string, CommandTable::Body, std::less<>> model_commands;
};

// The fifteen commands, wired to SERVICES; a missing service rejects with a
// Korean text saying that the feature is not available.
CommandTable build_command_table(const CommandServices& services);

}  // namespace pelto
