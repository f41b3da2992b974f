#include "live_stream.h"

#include <algorithm>
#include <utility>

namespace pelto::backend {

std::size_t FrameCounter::feed(const uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n && !over_) {
    if (payload_left_ > 0) {
      uint64_t take = std::min<uint64_t>(payload_left_, n - i);
      i += static_cast<std::size_t>(take);
      payload_left_ -= take;
      continue;
    }
    const std::size_t header_start = i;
    while (i < n && header_len_ < sizeof header_) {
      header_[header_len_++] = p[i++];
      if (header_len_ < 2) continue;
      const uint8_t len7 = header_[1] & 0x7f;
      const std::size_t need = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + ((header_[1] & 0x80) ? 4 : 0);
      if (header_len_ == need) break;
    }
    if (header_len_ < 2) return n;  // the rest of the header comes later
    const uint8_t len7 = header_[1] & 0x7f;
    const std::size_t need = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + ((header_[1] & 0x80) ? 4 : 0);
    if (header_len_ < need) return n;
    uint64_t length = len7;
    if (len7 == 126) length = (uint64_t{header_[2]} << 8) | header_[3];
    if (len7 == 127) {
      length = 0;
      for (int k = 2; k < 10; ++k) length = (length << 8) | header_[k];
    }
    header_len_ = 0;
    payload_left_ = length;
    const uint8_t opcode = header_[0] & 0x0f;
    if (opcode & 0x08) continue;  // control frames are not part of a message
    if (opcode != 0) message_ = 0;  // a new message starts
    if (length > limit_ - std::min(message_, limit_)) {
      over_ = true;
      return header_start;
    }
    message_ += length;
  }
  return over_ ? i : n;
}

namespace {

struct Holder {
  std::shared_ptr<LiveStreamState> state;
};

// ---------------------------------------------------------------- input

struct CountedInput {
  GFilterInputStream parent;
  Holder* holder;
};
struct CountedInputClass {
  GFilterInputStreamClass parent_class;
};

void counted_input_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(CountedInput, counted_input, G_TYPE_FILTER_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, counted_input_pollable_init))

CountedInput* as_input(gpointer p) { return reinterpret_cast<CountedInput*>(p); }

GInputStream* base_of(gpointer p) { return g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(p)); }

void call_too_big(LiveStreamState& st) {
  if (std::exchange(st.too_big_called, true)) return;
  if (st.too_big) st.too_big();
}

gssize would_block(GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "over the message limit");
  return -1;
}

// Once a message has passed the limit (and the close has been sent), what
// the client sends is read and dropped, so that the connection ends
// cleanly when the close is answered or times out; the library gets
// nothing more of it.
gssize drop(GPollableInputStream* base, GError** error) {
  char scrap[16 * 1024];
  gssize n = g_pollable_input_stream_read_nonblocking(base, scrap, sizeof scrap, nullptr, error);
  return n > 0 ? would_block(error) : n;
}

// Of `n` bytes just read, those the library gets: all of them, or those
// before the frame that takes a message past the limit.
gssize pass_on(CountedInput* self, gssize n, const void* buffer, GError** error) {
  LiveStreamState& st = *self->holder->state;
  if (n <= 0) return n;
  std::size_t keep = st.frames.feed(static_cast<const uint8_t*>(buffer), static_cast<std::size_t>(n));
  if (!st.frames.over()) return n;
  if (keep > 0) return static_cast<gssize>(keep);
  call_too_big(st);
  return would_block(error);
}

gssize counted_input_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  CountedInput* self = as_input(stream);
  if (self->holder->state->frames.over()) {
    call_too_big(*self->holder->state);
    return 0;
  }
  gssize n = g_input_stream_read(base_of(stream), buffer, count, cancellable, error);
  return pass_on(self, n, buffer, error);
}

gboolean counted_input_can_poll(GPollableInputStream* stream) {
  GInputStream* base = base_of(stream);
  return G_IS_POLLABLE_INPUT_STREAM(base) && g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(base));
}

gboolean counted_input_is_readable(GPollableInputStream* stream) {
  return g_pollable_input_stream_is_readable(G_POLLABLE_INPUT_STREAM(base_of(stream)));
}

GSource* counted_input_create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  GSource* base = g_pollable_input_stream_create_source(G_POLLABLE_INPUT_STREAM(base_of(stream)), cancellable);
  GSource* src = g_pollable_source_new_full(stream, base, cancellable);
  g_source_unref(base);
  return src;
}

gssize counted_input_read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error) {
  CountedInput* self = as_input(stream);
  auto* base = G_POLLABLE_INPUT_STREAM(base_of(stream));
  if (self->holder->state->frames.over()) {
    call_too_big(*self->holder->state);
    return drop(base, error);
  }
  gssize n = g_pollable_input_stream_read_nonblocking(base, buffer, count, nullptr, error);
  return pass_on(self, n, buffer, error);
}

void counted_input_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = counted_input_can_poll;
  iface->is_readable = counted_input_is_readable;
  iface->create_source = counted_input_create_source;
  iface->read_nonblocking = counted_input_read_nonblocking;
}

void counted_input_finalize(GObject* obj) {
  delete as_input(obj)->holder;
  G_OBJECT_CLASS(counted_input_parent_class)->finalize(obj);
}

void counted_input_class_init(CountedInputClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = counted_input_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = counted_input_read;
}

void counted_input_init(CountedInput* self) { self->holder = new Holder(); }

// ---------------------------------------------------------------- output

struct CountedOutput {
  GFilterOutputStream parent;
  Holder* holder;
};
struct CountedOutputClass {
  GFilterOutputStreamClass parent_class;
};

void counted_output_pollable_init(GPollableOutputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(CountedOutput, counted_output, G_TYPE_FILTER_OUTPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_OUTPUT_STREAM, counted_output_pollable_init))

CountedOutput* as_output(gpointer p) { return reinterpret_cast<CountedOutput*>(p); }

GOutputStream* out_base_of(gpointer p) { return g_filter_output_stream_get_base_stream(G_FILTER_OUTPUT_STREAM(p)); }

gssize counted(CountedOutput* self, gssize n) {
  if (n > 0) self->holder->state->written += static_cast<uint64_t>(n);
  return n;
}

gssize counted_output_write(GOutputStream* stream, const void* buffer, gsize count, GCancellable* cancellable,
                            GError** error) {
  return counted(as_output(stream), g_output_stream_write(out_base_of(stream), buffer, count, cancellable, error));
}

gboolean counted_output_can_poll(GPollableOutputStream* stream) {
  GOutputStream* base = out_base_of(stream);
  return G_IS_POLLABLE_OUTPUT_STREAM(base) && g_pollable_output_stream_can_poll(G_POLLABLE_OUTPUT_STREAM(base));
}

gboolean counted_output_is_writable(GPollableOutputStream* stream) {
  return g_pollable_output_stream_is_writable(G_POLLABLE_OUTPUT_STREAM(out_base_of(stream)));
}

GSource* counted_output_create_source(GPollableOutputStream* stream, GCancellable* cancellable) {
  GSource* base = g_pollable_output_stream_create_source(G_POLLABLE_OUTPUT_STREAM(out_base_of(stream)), cancellable);
  GSource* src = g_pollable_source_new_full(stream, base, cancellable);
  g_source_unref(base);
  return src;
}

gssize counted_output_write_nonblocking(GPollableOutputStream* stream, const void* buffer, gsize count,
                                        GError** error) {
  return counted(as_output(stream), g_pollable_output_stream_write_nonblocking(
                                        G_POLLABLE_OUTPUT_STREAM(out_base_of(stream)), buffer, count, nullptr, error));
}

void counted_output_pollable_init(GPollableOutputStreamInterface* iface) {
  iface->can_poll = counted_output_can_poll;
  iface->is_writable = counted_output_is_writable;
  iface->create_source = counted_output_create_source;
  iface->write_nonblocking = counted_output_write_nonblocking;
}

void counted_output_finalize(GObject* obj) {
  delete as_output(obj)->holder;
  G_OBJECT_CLASS(counted_output_parent_class)->finalize(obj);
}

void counted_output_class_init(CountedOutputClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = counted_output_finalize;
  G_OUTPUT_STREAM_CLASS(klass)->write_fn = counted_output_write;
}

void counted_output_init(CountedOutput* self) { self->holder = new Holder(); }

}  // namespace

GIOStream* counted_live_stream(GIOStream* base, const std::shared_ptr<LiveStreamState>& state) {
  auto* in = as_input(g_object_new(counted_input_get_type(), "base-stream", g_io_stream_get_input_stream(base),
                                   "close-base-stream", FALSE, nullptr));
  in->holder->state = state;
  auto* out = as_output(g_object_new(counted_output_get_type(), "base-stream", g_io_stream_get_output_stream(base),
                                     "close-base-stream", FALSE, nullptr));
  out->holder->state = state;
  GIOStream* io = g_simple_io_stream_new(G_INPUT_STREAM(in), G_OUTPUT_STREAM(out));
  g_object_unref(in);
  g_object_unref(out);
  return io;
}

}  // namespace pelto::backend
