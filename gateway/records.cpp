#include "gateway/records.h"

#include <iterator>
#include <optional>

#include "gateway/json_error.h"
#include "gateway/utf8.h"
#include "ipc/args.h"

namespace pelto::records {

using nlohmann::json;
using nlohmann::ordered_json;

// ---- writers ----------------------------------------------------------------

void to_json(ordered_json& j, const ChatTurn& r) { j = ordered_json{{"role", r.role}, {"text", r.text}}; }

void to_json(ordered_json& j, const Judgement& r) {
  j = ordered_json{{"related", r.related}, {"reason", r.reason}, {"nudge", r.nudge}};
}

void to_json(ordered_json& j, const DigestSession& r) {
  j = ordered_json{{"label", r.label}, {"category", r.category}, {"start", r.start}, {"end", r.end}, {"apps", r.apps}};
}

void to_json(ordered_json& j, const Digest& r) {
  j = ordered_json{{"sessions", r.sessions},
                   {"currentFocus", r.currentFocus},
                   {"status", r.status},
                   {"escapeSignal", r.escapeSignal},
                   {"oneLiner", r.oneLiner}};
}

void to_json(ordered_json& j, const SmallTalk& r) { j = ordered_json{{"talk", r.talk}}; }

void to_json(ordered_json& j, const ExtractedTasks& r) { j = ordered_json{{"tasks", r.tasks}}; }

void to_json(ordered_json& j, const ToolAction& r) { j = ordered_json{{"name", r.name}, {"args", ordered_json(r.args)}}; }

void to_json(ordered_json& j, const ChatActResult& r) { j = ordered_json{{"text", r.text}, {"actions", r.actions}}; }

void to_json(ordered_json& j, const SpeechAudio& r) { j = ordered_json{{"data", r.data}, {"sampleRate", r.sampleRate}}; }

// ---- extract_json -----------------------------------------------------------

std::string_view extract_json(std::string_view text) {
  const auto first = text.find('{');
  const auto last = text.rfind('}');
  if (first == std::string_view::npos || last == std::string_view::npos || first >= last) return text;
  return text.substr(first, last - first + 1);
}

// ---- the strict reader --------------------------------------------------------

namespace {

enum class Kind { String, Bool, StringList, Record, RecordList };

struct Schema;

struct Field {
  const char* name;
  Kind kind;
  bool required;
  const Schema* record = nullptr;  // for Record and RecordList
};

struct Schema {
  const char* name;         // "struct Judgement"
  const char* length_text;  // "struct Judgement with 3 elements"
  std::vector<Field> fields;
};

const Schema kJudgement{"struct Judgement",
                        "struct Judgement with 3 elements",
                        {{"related", Kind::Bool, true}, {"reason", Kind::String, true}, {"nudge", Kind::String, true}}};

const Schema kDigestSession{"struct DigestSession",
                            "struct DigestSession with 5 elements",
                            {{"label", Kind::String, true},
                             {"category", Kind::String, true},
                             {"start", Kind::String, true},
                             {"end", Kind::String, true},
                             {"apps", Kind::StringList, false}}};

const Schema kDigest{"struct Digest",
                     "struct Digest with 5 elements",
                     {{"sessions", Kind::RecordList, false, &kDigestSession},
                      {"currentFocus", Kind::String, false},
                      {"status", Kind::String, false},
                      {"escapeSignal", Kind::String, false},
                      {"oneLiner", Kind::String, false}}};

const Schema kSmallTalk{"struct SmallTalk", "struct SmallTalk with 1 element", {{"talk", Kind::String, true}}};

const Schema kExtractedTasks{"struct ExtractedTasks",
                             "struct ExtractedTasks with 1 element",
                             {{"tasks", Kind::StringList, true}}};

const Schema kChatTurn{"struct ChatTurn",
                       "struct ChatTurn with 2 elements",
                       {{"role", Kind::String, true}, {"text", Kind::String, true}}};

std::string expected_text(Kind kind, const Schema* schema) {
  switch (kind) {
    case Kind::String: return "a string";
    case Kind::Bool: return "a boolean";
    case Kind::StringList:
    case Kind::RecordList: return "a sequence";
    case Kind::Record: return schema->name;
  }
  return "a value";
}

ordered_json default_value(Kind kind) {
  switch (kind) {
    case Kind::String: return "";
    case Kind::Bool: return false;
    default: return ordered_json::array();
  }
}

// Walks the input and tells how many bytes the parser has taken so far.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* base, const char* p, std::size_t* taken) : base_(base), p_(p), taken_(taken) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    *taken_ = static_cast<std::size_t>(p_ - base_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

 private:
  const char* base_;
  const char* p_;
  std::size_t* taken_;
};

// A SAX handler that reads the events against a record schema and builds
// the record as an ordered object, failing at the first fault.
class Reader {
 public:
  Reader(std::string_view text, const Schema& root) : text_(text), root_schema_(root) {}

  ordered_json read() {
    const char* base = text_.data();
    CountingIterator first(base, base, &taken_), last(base, base + text_.size(), &taken_);
    const bool ok = json::sax_parse(first, last, this, json::input_format_t::json, true);
    if (!ok || !done_) throw ReadError(utf8::make_valid(error_.empty() ? "invalid JSON" + where(taken_) : error_));
    return std::move(result_);
  }

  // -- SAX events --
  bool null() { return scalar(nullptr); }
  bool boolean(bool v) { return scalar(v); }
  bool number_integer(json::number_integer_t v) { return scalar(v, true); }
  bool number_unsigned(json::number_unsigned_t v) { return scalar(v, true); }
  bool number_float(json::number_float_t v, const std::string&) { return scalar(v, true); }
  bool string(std::string& v) { return scalar(std::move(v)); }
  bool binary(json::binary_t&) { return fail("unexpected binary value", taken_); }

  bool start_object(std::size_t) {
    Target t;
    if (!expect(t)) return false;
    if (t.skip) return begin_skip();
    if (t.kind != Kind::Record) return fail("invalid type: map, expected " + expected_text(t.kind, t.schema), taken_);
    push_record(*t.schema, false);
    return true;
  }

  bool start_array(std::size_t) {
    Target t;
    if (!expect(t)) return false;
    if (t.skip) return begin_skip();
    Frame f;
    switch (t.kind) {
      case Kind::Record: push_record(*t.schema, true); return true;
      case Kind::StringList:
        f.type = Frame::List;
        f.element = Kind::String;
        break;
      case Kind::RecordList:
        f.type = Frame::List;
        f.element = Kind::Record;
        f.schema = t.schema;
        break;
      default: return fail("invalid type: sequence, expected " + expected_text(t.kind, t.schema), taken_);
    }
    f.value = ordered_json::array();
    stack_.push_back(std::move(f));
    return true;
  }

  bool key(std::string& k) {
    Frame& top = stack_.back();
    if (top.type == Frame::Skip) return true;
    const auto& fields = top.schema->fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (k == fields[i].name) {
        if (top.seen[i]) return fail("duplicate field `" + k + "`", taken_);
        top.field = i;
        top.skip_next = false;
        return true;
      }
    }
    top.skip_next = true;
    return true;
  }

  bool end_object() { return end_container(); }
  bool end_array() { return end_container(); }

  bool parse_error(std::size_t position, const std::string&, const json::exception& e) {
    if (done_) {
      // The value was complete: the first byte after it that is not white
      // space is the fault.
      std::size_t at = root_end_;
      while (at < text_.size() && is_space(text_[at])) ++at;
      return fail("trailing characters", at + 1);
    }
    const std::size_t at = std::min(position, text_.size());
    bool blank = true;
    for (char c : text_) blank = blank && is_space(c);
    if (blank) return fail("EOF while parsing a value", at);
    // Keep the library's description of the fault (a syntax error, or a
    // number beyond the double range), without its tag and position (ours
    // follows).
    std::string what = json_error::reason(e);
    if (auto colon = what.find(": "); what.rfind("parse error", 0) == 0 && colon != std::string::npos)
      what.erase(0, colon + 2);
    return fail(what, at);
  }

 private:
  struct Frame {
    enum Type { Record, List, Skip } type = Record;
    const Schema* schema = nullptr;  // Record: its schema; List of records: the element schema
    bool array_form = false;
    std::vector<ordered_json> slots;
    std::vector<bool> seen;
    std::size_t field = 0;    // object form: the field of the last key
    bool skip_next = false;   // object form: the last key is not a field
    std::size_t index = 0;    // array form: the next position
    Kind element = Kind::String;
    ordered_json value;       // List: the elements so far
    int depth = 0;            // Skip: open containers
  };

  struct Target {
    bool skip = false;
    Kind kind = Kind::Record;
    const Schema* schema = nullptr;
  };

  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  std::string where(std::size_t offset) const {
    offset = std::min(offset, text_.size());
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < offset; ++i)
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
  }

  bool fail(const std::string& message, std::size_t offset) {
    error_ = message + where(offset);
    return false;
  }

  // After a number the parser has looked one byte past it.
  std::size_t number_end() const {
    std::size_t at = taken_;
    if (at > 0 && at <= text_.size()) {
      const char c = text_[at - 1];
      const bool part = (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
      if (!part) --at;
    }
    return at;
  }

  // What the next value must be.
  bool expect(Target& t) {
    if (stack_.empty()) {
      t.kind = Kind::Record;
      t.schema = &root_schema_;
      return true;
    }
    Frame& top = stack_.back();
    switch (top.type) {
      case Frame::Skip: t.skip = true; return true;
      case Frame::List:
        t.kind = top.element;
        t.schema = top.schema;
        return true;
      case Frame::Record:
        if (!top.array_form) {
          if (top.skip_next) {
            t.skip = true;
            return true;
          }
          const Field& f = top.schema->fields[top.field];
          t.kind = f.kind;
          t.schema = f.record;
          return true;
        }
        if (top.index >= top.schema->fields.size())
          return fail(std::string("too many elements, expected ") + top.schema->length_text, taken_);
        t.kind = top.schema->fields[top.index].kind;
        t.schema = top.schema->fields[top.index].record;
        return true;
    }
    return true;
  }

  bool scalar(json v, bool number = false) {
    Target t;
    if (!expect(t)) return false;
    if (t.skip) {
      if (stack_.back().type == Frame::Record) stack_.back().skip_next = false;
      return true;
    }
    const bool fits = (t.kind == Kind::String && v.is_string()) || (t.kind == Kind::Bool && v.is_boolean());
    if (!fits)
      return fail("invalid type: " + args::describe(v) + ", expected " + expected_text(t.kind, t.schema),
                  number ? number_end() : taken_);
    return deliver(ordered_json(std::move(v)));
  }

  bool begin_skip() {
    Frame& top = stack_.back();
    if (top.type == Frame::Skip) {
      ++top.depth;
    } else {
      Frame f;
      f.type = Frame::Skip;
      f.depth = 1;
      stack_.push_back(std::move(f));
    }
    return true;
  }

  void push_record(const Schema& schema, bool array_form) {
    Frame f;
    f.type = Frame::Record;
    f.schema = &schema;
    f.array_form = array_form;
    f.slots.resize(schema.fields.size());
    f.seen.assign(schema.fields.size(), false);
    stack_.push_back(std::move(f));
  }

  bool end_container() {
    Frame& top = stack_.back();
    if (top.type == Frame::Skip) {
      if (--top.depth == 0) {
        stack_.pop_back();
        stack_.back().skip_next = false;
      }
      return true;
    }
    if (top.type == Frame::List) {
      ordered_json value = std::move(top.value);
      stack_.pop_back();
      return deliver(std::move(value));
    }
    const auto& fields = top.schema->fields;
    ordered_json record = ordered_json::object();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (top.seen[i]) {
        record[fields[i].name] = std::move(top.slots[i]);
      } else if (fields[i].required) {
        if (top.array_form)
          return fail("invalid length " + std::to_string(top.index) + ", expected " + top.schema->length_text, taken_);
        return fail(std::string("missing field `") + fields[i].name + "`", taken_);
      } else {
        record[fields[i].name] = default_value(fields[i].kind);
      }
    }
    stack_.pop_back();
    return deliver(std::move(record));
  }

  bool deliver(ordered_json value) {
    if (stack_.empty()) {
      result_ = std::move(value);
      done_ = true;
      root_end_ = taken_;
      return true;
    }
    Frame& top = stack_.back();
    if (top.type == Frame::List) {
      top.value.push_back(std::move(value));
    } else if (top.array_form) {
      top.slots[top.index] = std::move(value);
      top.seen[top.index] = true;
      ++top.index;
    } else {
      top.slots[top.field] = std::move(value);
      top.seen[top.field] = true;
    }
    return true;
  }

  std::string_view text_;
  const Schema& root_schema_;
  std::size_t taken_ = 0;
  std::vector<Frame> stack_;
  ordered_json result_;
  bool done_ = false;
  std::size_t root_end_ = 0;
  std::string error_;
};

std::vector<std::string> strings(const ordered_json& v) { return v.get<std::vector<std::string>>(); }

DigestSession session_from(const ordered_json& v) {
  return {v["label"].get<std::string>(), v["category"].get<std::string>(), v["start"].get<std::string>(),
          v["end"].get<std::string>(), strings(v["apps"])};
}

}  // namespace

Judgement read_judgement(std::string_view text) {
  const ordered_json v = Reader(text, kJudgement).read();
  return {v["related"].get<bool>(), v["reason"].get<std::string>(), v["nudge"].get<std::string>()};
}

Digest read_digest(std::string_view text) {
  const ordered_json v = Reader(text, kDigest).read();
  Digest d;
  for (const auto& s : v["sessions"]) d.sessions.push_back(session_from(s));
  d.currentFocus = v["currentFocus"].get<std::string>();
  d.status = v["status"].get<std::string>();
  d.escapeSignal = v["escapeSignal"].get<std::string>();
  d.oneLiner = v["oneLiner"].get<std::string>();
  return d;
}

SmallTalk read_small_talk(std::string_view text) {
  const ordered_json v = Reader(text, kSmallTalk).read();
  return {v["talk"].get<std::string>()};
}

ExtractedTasks read_extracted_tasks(std::string_view text) {
  const ordered_json v = Reader(text, kExtractedTasks).read();
  return {strings(v["tasks"])};
}

ChatTurn read_chat_turn(const json& value) {
  const auto& fields = kChatTurn.fields;
  std::string slot[2];
  if (value.is_object()) {
    // Values are checked in document order, missing keys afterwards.
    bool seen[2] = {false, false};
    for (const auto& [k, v] : value.items()) {
      for (std::size_t i = 0; i < 2; ++i) {
        if (k != fields[i].name) continue;
        slot[i] = args::read_string(v);
        seen[i] = true;
      }
    }
    for (std::size_t i = 0; i < 2; ++i)
      if (!seen[i]) throw args::TypeMismatch(std::string("missing field `") + fields[i].name + "`");
  } else if (value.is_array()) {
    if (value.size() < 2)
      throw args::TypeMismatch("invalid length " + std::to_string(value.size()) + ", expected " +
                               kChatTurn.length_text);
    if (value.size() > 2) throw args::TypeMismatch(std::string("too many elements, expected ") + kChatTurn.length_text);
    for (std::size_t i = 0; i < 2; ++i) slot[i] = args::read_string(value[i]);
  } else {
    args::mismatch(value, kChatTurn.name);
  }
  return {std::move(slot[0]), std::move(slot[1])};
}

}  // namespace pelto::records
